// The built controller in a real terminal (tmux): keys sent, the screen
// captured, every way out leaving the terminal as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/program_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBinary = std::string(VARN_BINARY_DIR) + "/varn";
constexpr auto kPatience = 10s;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

bool TmuxInstalled() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// One tmux server of its own, with one window of the given size running
// a shell script in a fresh directory that also holds drive C:.
class TmuxSession {
 public:
  TmuxSession() {
    char pattern[] = "/tmp/varn-term-XXXXXX";
    dir_ = mkdtemp(pattern);
    socket_ = "varn-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_);
    std::ofstream(dir_ / "tmux.conf") << "set -g status off\n";
    fs::create_directories(dir_ / "gpib");
  }
  ~TmuxSession() {
    Run(Tmux("kill-server") + " 2>/dev/null");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  const fs::path& dir() const { return dir_; }
  fs::path drive_c() const { return dir_ / "c"; }

  // The script runs the program, then notes its exit code and the
  // terminal's modes before and after, then stays so the pane stays.
  void Start(const std::string& program_command, int columns = 80, int rows = 25) {
    std::ofstream script(dir_ / "run.sh");
    script << "cd " << Quoted(dir_) << "\n"
           << "stty -g > stty.before\n"
           << "VARN_DRIVE_C=" << Quoted(drive_c()) << " GPIBDIR=" << Quoted(dir_ / "gpib") << " "
           << program_command << "\n"
           << "code=$?\n"
           << "stty -g > stty.after\n"
           << "echo $code > exit.code.new && mv exit.code.new exit.code\n"
           << "exec sleep 120\n";
    script.close();
    Run(Tmux("-f " + Quoted(dir_ / "tmux.conf") + " new-session -d -s t -x " +
             std::to_string(columns) + " -y " + std::to_string(rows) + " " +
             Quoted("sh " + (dir_ / "run.sh").string())));
  }
  std::string Screen() { return Run(Tmux("capture-pane -p -t t")); }
  void Keys(const std::string& keys) { Run(Tmux("send-keys -t t " + keys)); }
  void Resize(int columns, int rows) {
    Run(Tmux("resize-window -t t -x " + std::to_string(columns) + " -y " + std::to_string(rows)));
  }
  void KillSession() { Run(Tmux("kill-session -t t")); }

  bool WaitForScreen(const std::string& text) {
    return WaitFor([&] { return Screen().find(text) != std::string::npos; });
  }
  // Answers every screen before the status screen with Enter.
  bool EnterUntilIdle() {
    return WaitFor([&] {
      if (Screen().find("Present program state: Idle") != std::string::npos) return true;
      Keys("Enter");
      return false;
    });
  }
  // Answers the non-fatal screens before a fatal one with Enter.
  bool EnterUntilFatalScreen() {
    return WaitFor([&] {
      if (Screen().find("fatal error! Programm aborted!") != std::string::npos) return true;
      if (Screen().find("Press any Key") != std::string::npos) Keys("Enter");
      return false;
    });
  }
  // The exit code the script noted, or -1 if the program did not end.
  int ExitCode() {
    if (!WaitFor([&] { return fs::exists(dir_ / "exit.code"); })) return -1;
    return std::stoi(Slurp(dir_ / "exit.code"));
  }
  bool ModesRestored() {
    const std::string before = Slurp(dir_ / "stty.before");
    return !before.empty() && before == Slurp(dir_ / "stty.after");
  }

  static bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return done();
  }

 private:
  std::string Tmux(const std::string& args) const { return "tmux -u -L " + socket_ + " " + args; }

  fs::path dir_;
  std::string socket_;
  static inline int count_ = 0;
};

class RealTerminal : public testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(fs::exists(kBinary)) << kBinary << " is not built";
  }
};

TEST_F(RealTerminal, ColdStartShowsTheStatusScreenAndXEndsWithCodeZero) {
  TmuxSession tmux;
  fs::create_directories(tmux.drive_c() / "VARN");
  tmux.Start(Quoted(kBinary) + " cold");
  ASSERT_TRUE(tmux.EnterUntilIdle()) << tmux.Screen();
  tmux.Keys("z");  // no command: the status screen stays
  std::this_thread::sleep_for(200ms);
  EXPECT_NE(tmux.Screen().find("Present program state: Idle"), std::string::npos) << tmux.Screen();
  tmux.Keys("x");
  EXPECT_EQ(tmux.ExitCode(), 0) << tmux.Screen();
  EXPECT_TRUE(tmux.ModesRestored());
  // The farewell stays in view on the terminal's normal screen.
  EXPECT_NE(tmux.Screen().find("Programm erfolgreich beendet. Danke."), std::string::npos)
      << tmux.Screen();
  EXPECT_NE(Slurp(tmux.drive_c() / "VARN" / "VARN.LOG").find("Programm verlassen"),
            std::string::npos);
}

TEST_F(RealTerminal, MissingInstallDirectoryShowsTheFatalScreenInUtf8) {
  TmuxSession tmux;
  fs::create_directories(tmux.drive_c());
  tmux.Start(Quoted(kBinary) + " cold");
  ASSERT_TRUE(
      tmux.WaitForScreen("Taste dr\xc3\xbc"
                         "cken..."))
      << tmux.Screen();
  EXPECT_NE(tmux.Screen().find("\xe2\x94\x80>\xc2\xbb Path \"C:\\VARN\" does not exist!"),
            std::string::npos)
      << tmux.Screen();
  tmux.Keys("x");
  EXPECT_EQ(tmux.ExitCode(), 1) << tmux.Screen();
  EXPECT_TRUE(tmux.ModesRestored());
}

TEST_F(RealTerminal, RenamedProgramFileIsReported) {
  TmuxSession tmux;
  fs::create_directories(tmux.drive_c() / "VARN");
  fs::copy_file(kBinary, tmux.dir() / "varn-copy");
  tmux.Start("./varn-copy cold");
  ASSERT_TRUE(tmux.WaitForScreen("This Program was executed as ./varn-copy and not as VARN.EXE"))
      << tmux.Screen();
  tmux.Keys("x");
  EXPECT_EQ(tmux.ExitCode(), 2) << tmux.Screen();
  EXPECT_TRUE(tmux.ModesRestored());
}

TEST_F(RealTerminal, SmallWindowShowsANoticeAndTheScreenComesBack) {
  TmuxSession tmux;
  fs::create_directories(tmux.drive_c() / "VARN");
  tmux.Start(Quoted(kBinary) + " cold", 60, 20);
  ASSERT_TRUE(tmux.WaitForScreen("Terminal too small: 60 x 20")) << tmux.Screen();
  tmux.Resize(80, 25);
  ASSERT_TRUE(tmux.EnterUntilIdle()) << tmux.Screen();
  tmux.Keys("x");
  EXPECT_EQ(tmux.ExitCode(), 0) << tmux.Screen();
  EXPECT_TRUE(tmux.ModesRestored());
}

// The fatal screen's cause stays readable after the end: the terminal is
// put back and the same lines come on standard error, here the terminal.
TEST_F(RealTerminal, AFaultOfGpibCfgIsNamedOnTheTerminalAfterTheEnd) {
  TmuxSession tmux;
  fs::create_directories(tmux.drive_c() / "VARN");
  std::ofstream(tmux.dir() / "gpib" / "GPIB.CFG")
      << "GPIB.CFG 1\nbackend simbench\nboard GPIB0 index 0\n"
         "devce power board GPIB0 pad 5\ndevice prema1 board GPIB0 pad 7\n";
  tmux.Start(Quoted(kBinary));
  ASSERT_TRUE(tmux.EnterUntilFatalScreen()) << tmux.Screen();
  // The lines wrap at the 80th column; the end of the cause is on the last.
  const std::string cause = "\"devce\"\n";
  EXPECT_NE(tmux.Screen().find("GPIB.CFG, line 4: unknown"), std::string::npos) << tmux.Screen();
  EXPECT_NE(tmux.Screen().find(cause), std::string::npos) << tmux.Screen();
  tmux.Keys("x");
  EXPECT_EQ(tmux.ExitCode(), 1) << tmux.Screen();
  EXPECT_TRUE(tmux.ModesRestored());
  const std::string after = tmux.Screen();
  const size_t said = after.find(
      "varn: fatal error: GPIB Initialisation Failed!\nvarn: Error in "
      "GPIB.CFG file ");
  ASSERT_NE(said, std::string::npos) << after;
  EXPECT_NE(after.find(cause, said), std::string::npos) << after;
}

TEST_F(RealTerminal, StopFromOutsideRestoresTheTerminal) {
  TmuxSession tmux;
  fs::create_directories(tmux.drive_c() / "VARN");
  tmux.Start(Quoted(kBinary) + " cold & echo $! > pid; wait $!");
  ASSERT_TRUE(tmux.EnterUntilIdle()) << tmux.Screen();
  const pid_t pid = std::stoi(Slurp(tmux.dir() / "pid"));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(tmux.ExitCode(), 1) << tmux.Screen();
  EXPECT_TRUE(tmux.ModesRestored());
}

// The window closes under the idle program: the terminal is gone, and the
// program (not measuring) ends on its own instead of waiting for ever.
TEST_F(RealTerminal, LostTerminalIsNoticed) {
  TmuxSession tmux;
  fs::create_directories(tmux.drive_c() / "VARN");
  tmux.Start(Quoted(kBinary) + " cold & echo $! > pid; wait $!");
  ASSERT_TRUE(tmux.EnterUntilIdle()) << tmux.Screen();
  const pid_t pid = std::stoi(Slurp(tmux.dir() / "pid"));
  tmux.KillSession();
  EXPECT_TRUE(TmuxSession::WaitFor([&] { return kill(pid, 0) != 0; }));
  EXPECT_NE(Slurp(tmux.drive_c() / "VARN" / "VARN.LOG").find("Terminal lost"), std::string::npos);
}

// A crash while the instruments are set up: the terminal comes back and
// the power supply still gets its device clear before the process dies.
// The bus is the linux-gpib backend on a fake driver library that writes
// every call it gets to a file.
TEST_F(RealTerminal, CrashClearsThePowerSupply) {
#if defined(__SANITIZE_THREAD__)
  // The crash path's last bus call is a best effort outside what a signal
  // handler may do; ThreadSanitizer reports exactly that and ends the process.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  const std::string fake = std::string(VARN_BINARY_DIR) + "/fixture_lib/libfake_gpib.so";
  ASSERT_TRUE(fs::exists(fake)) << fake;
  TmuxSession tmux;
  fs::create_directories(tmux.drive_c() / "VARN");
  varn_test::WriteSettings(tmux.drive_c().string(), varn_test::BenchSettings());
  std::ofstream(tmux.dir() / "gpib" / "GPIB.CFG")
      << "GPIB.CFG 1\nbackend linux-gpib\nlinux_gpib.library " << fake << "\n"
      << "board GPIB0 index 0\n"
      << "device power board GPIB0 pad 5 timeout_ms 3000\n"
      << "device prema1 board GPIB0 pad 7 timeout_ms 3000\n";
  const fs::path calls = tmux.dir() / "calls.log";
  const fs::path driver_config = tmux.dir() / "gpib.conf";
  std::ofstream(driver_config) << "interface {\n  minor = 0\n}\n";
  tmux.Start("IB_CONFIG=" + Quoted(driver_config) + " FAKE_GPIB_BENCH=1 FAKE_GPIB_LOG=" +
             Quoted(calls) + " " + Quoted(kBinary) + " & echo $! > pid; wait $!");
  ASSERT_TRUE(tmux.EnterUntilIdle()) << tmux.Screen();
  const auto clears = [&] {
    const std::string log = Slurp(calls);
    size_t count = 0;
    for (size_t at = log.find("ibclr "); at != std::string::npos; at = log.find("ibclr ", at + 1))
      ++count;
    return count;
  };
  const size_t before = clears();
  ASSERT_GE(before, 2u);  // the set-up clears both instruments
  const pid_t pid = std::stoi(Slurp(tmux.dir() / "pid"));
  ASSERT_EQ(kill(pid, SIGSEGV), 0);
  EXPECT_TRUE(TmuxSession::WaitFor([&] { return kill(pid, 0) != 0; }));
  EXPECT_EQ(clears(), before + 1) << Slurp(calls);
  EXPECT_EQ(tmux.ExitCode(), 128 + SIGSEGV);
  EXPECT_TRUE(tmux.ModesRestored());
}

}  // namespace
