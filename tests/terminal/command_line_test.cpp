// The built controller asked --help, --version and --clear-supply from a
// shell: an answer on standard output and exit code 0, with no file made
// (no settings, no log, no lock) and nothing waited for.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_harness.h"

namespace {

namespace fs = std::filesystem;

struct Answer {
  std::string out;
  int code = -1;
};

// Runs the controller with one word, no terminal and a drive C: of its own
// that holds an empty C:\VARN and a GPIB.CFG for the simulated bench.
Answer Ask(const std::string& word, const fs::path& drive_c) {
  const std::string command = "cd " + drive_c.string() +
                              " && env VARN_DRIVE_C=" + drive_c.string() +
                              " GPIBDIR=" + (drive_c / "VARN").string() + " setsid timeout 10 " +
                              VARN_BINARY_DIR + "/varn " + word + " </dev/null 2>&1";
  Answer answer;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) answer.out.append(buffer, n);
    const int status = pclose(pipe);
    answer.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return answer;
}

TEST(CommandLine, HelpAndVersionAnswerWithoutStartingTheController) {
  const fs::path drive_c = varn_test::MakeDriveC();
  std::ofstream(drive_c / "VARN" / "GPIB.CFG")
      << "GPIB.CFG 1\nbackend simbench\nboard GPIB0 index 0\n"
         "device power board GPIB0 pad 5\ndevice prema1 board GPIB0 pad 7\n";
  struct Case {
    const char* word;
    std::string begins;
  };
  const Case cases[] = {
      {"--help", "Usage: varn [led | cold | --clear-supply | --help | --version]\n"},
      {"--version", std::string("varn ") + VARN_VERSION + "\n"},
      {"--clear-supply", "Power supply cleared\n"},
  };
  for (const Case& c : cases) {
    const Answer answer = Ask(c.word, drive_c);
    EXPECT_EQ(answer.code, 0) << c.word << ":\n" << answer.out;
    EXPECT_EQ(answer.out.substr(0, c.begins.size()), c.begins) << c.word;
    // No settings record, no event log: only the configuration is there.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(drive_c / "VARN"))
      files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"GPIB.CFG"}) << c.word;
  }
  EXPECT_EQ(Ask("--version", drive_c).out, std::string("varn ") + VARN_VERSION + "\n");
  // A clear that cannot go out says so, with exit code 1.
  fs::remove(drive_c / "VARN" / "GPIB.CFG");
  const Answer failed = Ask("--clear-supply", drive_c);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "Power supply could not be cleared!\n");
  std::error_code ignored;
  fs::remove_all(drive_c, ignored);
}

// Under nohup, cron or a service the controller has no terminal: it says
// so on standard error and ends with code 1, before it makes any file.
TEST(CommandLine, WithoutATerminalTheControllerSaysSoAndEnds) {
  const fs::path drive_c = varn_test::MakeDriveC();
  const Answer answer = Ask("", drive_c);
  EXPECT_EQ(answer.code, 1);
  EXPECT_EQ(answer.out,
            "varn: no terminal: the controller is a full-screen program and needs a terminal of "
            "at least 80 x 25\n");
  // Nothing but the bench's lock, which the guard takes before the
  // controller starts: no settings, no log.
  for (const auto& entry : fs::directory_iterator(drive_c / "VARN"))
    EXPECT_EQ(entry.path().filename(), "VARN.LCK");
  std::error_code ignored;
  fs::remove_all(drive_c, ignored);
}

}  // namespace
