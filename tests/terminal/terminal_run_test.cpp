// The controller on a real terminal: the README's run command under tmux
// on the simulated bench, a short measurement started by keys, the status
// screen read back as a person sees it (ß and the box lines as they should
// appear), then quit during the run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/program_harness.h"

namespace varn_test {
namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

class TmuxSession {
 public:
  TmuxSession() : socket_("varn-operator-" + std::to_string(::getpid())) {}
  ~TmuxSession() { Tmux("kill-server"); }
  bool Start(const std::string& command) {
    // The pane stays after the program's end, to read its farewell.
    return Tmux("new-session -d -x 80 -y 25 " + Quoted(command) +
                " \\; set-option remain-on-exit on") == 0;
  }
  int Tmux(const std::string& args) {
    return std::system(("tmux -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
  }
  void Keys(const std::string& keys) { Tmux("send-keys -l " + Quoted(keys)); }
  void Key(const std::string& name) { Tmux("send-keys " + name); }
  std::string Screen() { return Output("tmux -L " + socket_ + " capture-pane -p 2>/dev/null"); }
  // With the lines that scrolled out of the pane.
  std::string History() {
    return Output("tmux -L " + socket_ + " capture-pane -p -S - 2>/dev/null");
  }
  // Waits (in real time) until the pane (or its history) shows the text.
  bool WaitFor(const std::string& text, int timeout_s = 40) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
      if (History().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  std::string socket_;
};

std::string Line(const std::string& screen, int row) {
  size_t start = 0;
  for (int r = 1; r < row && start != std::string::npos; ++r) {
    start = screen.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return "";
  return screen.substr(start, screen.find('\n', start) - start);
}

TEST(TerminalRun, MeasurementStartedByKeysAndQuit) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  const std::string drive_c = varn_test::MakeDriveC();
  std::ofstream(drive_c + "/VARN/GPIB.CFG") << SimBenchConfig();
  WriteSettings(drive_c, BenchSettings());

  TmuxSession tmux;
  const std::string command =
      "env TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 VARN_BUILD_DIR=" +
      std::string(VARN_BINARY_DIR) + " VARN_DRIVE_C=" + drive_c + " GPIBDIR=" + drive_c + "/VARN " +
      VARN_SOURCE_DIR + "/run.sh";
  ASSERT_TRUE(tmux.Start(command));

  // The first start makes the event log.
  ASSERT_TRUE(tmux.WaitFor("currently not exists!")) << tmux.Screen();
  tmux.Key("Enter");
  ASSERT_TRUE(tmux.WaitFor("Present program state: Idle")) << tmux.Screen();

  // A name with ß, typed as UTF-8.
  tmux.Keys("u");
  ASSERT_TRUE(tmux.WaitFor("Ist das Ihr Benutzername?")) << tmux.Screen();
  tmux.Keys("n");
  ASSERT_TRUE(tmux.WaitFor("Bitte Geben Sie Ihren Namen ein:")) << tmux.Screen();
  tmux.Keys("Weiß");
  tmux.Key("Enter");
  ASSERT_TRUE(tmux.WaitFor("> Weiß <")) << tmux.Screen();
  tmux.Keys("j");
  ASSERT_TRUE(tmux.WaitFor("Aktueller Benutzer: Weiß")) << tmux.Screen();

  // The start.
  tmux.Keys("s");
  ASSERT_TRUE(tmux.WaitFor("temperature measurements?")) << tmux.Screen();
  tmux.Keys("n");
  ASSERT_TRUE(tmux.WaitFor("upwards?")) << tmux.Screen();
  tmux.Keys("j");
  ASSERT_TRUE(tmux.WaitFor("downwards?")) << tmux.Screen();
  tmux.Keys("n");
  for (const char* value : {"1", "2", "1"}) {
    ASSERT_TRUE(tmux.WaitFor("Please enter")) << tmux.Screen();
    tmux.Keys(value);
    tmux.Key("Enter");
  }
  ASSERT_TRUE(tmux.WaitFor("Expected measurement time: 2276 seconds")) << tmux.Screen();
  tmux.Keys(" ");
  ASSERT_TRUE(tmux.WaitFor("Do you go confirm")) << tmux.Screen();
  tmux.Keys("j");
  ASSERT_TRUE(tmux.WaitFor("Please enter filename for your personal output file."))
      << tmux.Screen();
  tmux.Key("Enter");
  ASSERT_TRUE(tmux.WaitFor("Please enter env. temp. in deg. C")) << tmux.Screen();
  tmux.Keys("21");
  tmux.Key("Enter");
  ASSERT_TRUE(tmux.WaitFor("Is this present environment temp?")) << tmux.Screen();
  tmux.Keys("j");

  // The status screen of the run, as the terminal shows it.
  ASSERT_TRUE(tmux.WaitFor("Measurement Time in seconds: 1")) << tmux.Screen();
  const std::string screen = tmux.Screen();
  std::string box_line;
  for (int i = 0; i < 80; ++i) box_line += "\u2500";
  const std::string row1 = Line(screen, 1);
  ASSERT_GT(row1.size(), 5u);
  EXPECT_EQ(row1.substr(0, row1.size() - 5),
            "Aktueller Benutzer: Weiß                                Systemuhrzeit: ");
  EXPECT_EQ(Line(screen, 3), "Present program state: Start");
  EXPECT_EQ(Line(screen, 2), box_line);
  EXPECT_EQ(Line(screen, 23), box_line);
  EXPECT_EQ(Line(screen, 4).substr(0, 29), "Measurement Time in seconds: ");
  EXPECT_NE(screen.find("User Weiß startet a new Measurement! Date: "), std::string::npos);
  EXPECT_EQ(Line(screen, 25),
            "<u> change User  <h> Shunt resistance <m> set max temp. <i> MeasInt   <x> Exit");

  // Quit during the run: asked first, then the farewell.
  tmux.Keys("x");
  ASSERT_TRUE(tmux.WaitFor("Measurement is in progress?")) << tmux.Screen();
  tmux.Keys("j");
  ASSERT_TRUE(tmux.WaitFor("Programm erfolgreich beendet. Danke.")) << tmux.History();

  std::ifstream log(drive_c + "/VARN/VARN.LOG", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find(" - Neuer User: Wei\xE1\r\n"), std::string::npos);
  EXPECT_NE(all.find(" - Programm verlassen\r\n"), std::string::npos);
  std::error_code ignored;
  std::filesystem::remove_all(drive_c, ignored);
}

}  // namespace
}  // namespace varn_test
