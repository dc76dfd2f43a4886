// A crash at any instant of a settings rewrite leaves the old record or the
// new one on disk, never a torn, short or empty file: a real process that
// rewrites the record in a loop is killed with SIGKILL at random instants.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "files/settings_file.h"
#include "tests/support/files_fixture.h"
#include "tests/files/fixture_lib/rewriter_records.h"
#include "tests/support/program_harness.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string Encoded(bool second) {
  const InfoRecordBytes bytes = EncodeInfoRecord(rewriter::Record(second));
  return std::string(bytes.begin(), bytes.end());
}

struct Rewriter {
  pid_t pid = -1;
  int out = -1;  // the rewriter's stdout
};

Rewriter Start(const std::string& drive) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string program = VARN_SETTINGS_REWRITER;
  char* argv[] = {program.data(), const_cast<char*>(drive.c_str()), nullptr};
  Rewriter r;
  if (posix_spawn(&r.pid, program.c_str(), &actions, nullptr, argv, environ) != 0) r.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  r.out = pipe_fds[0];
  return r;
}

// Waits for the given number of bytes from the rewriter; false on timeout or its end.
bool Await(const Rewriter& r, int count, int timeout_ms) {
  for (int got = 0; got < count;) {
    pollfd p{r.out, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[64];
    const ssize_t n =
        ::read(r.out, buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(count - got)));
    if (n <= 0) return false;
    got += static_cast<int>(n);
  }
  return true;
}

TEST(SettingsCrash, KilledAtAnyInstantTheRecordIsOldOrNew) {
  const std::string drive = varn_test::MakeDriveC();
  const std::string first = Encoded(false);
  const std::string second = Encoded(true);
  ASSERT_NE(first, second);
  files_test::PutHostFile(drive, "VARN/VARN.INF", first);

  const char* given = std::getenv("VARN_SEED");
  const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                         : std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed << " (rerun with VARN_SEED=" << seed << ")");
  std::mt19937 random(seed);

  // About one rewrite's duration, learnt as the runs go, so that the kills
  // fall all over a rewrite whatever the disk's speed.
  double rewrite_us = 1000;
  int runs = 0, saw_first = 0, saw_second = 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(6);
  for (; runs < 200 && Clock::now() < deadline; ++runs) {
    Rewriter r = Start(drive);
    ASSERT_GT(r.pid, 0) << "cannot start " << VARN_SETTINGS_REWRITER;
    ASSERT_TRUE(Await(r, 1, 10000)) << "the rewriter did not start";
    const Clock::time_point began = Clock::now();
    const int completed = std::uniform_int_distribution<int>(0, 2)(random);
    ASSERT_TRUE(Await(r, completed, 10000)) << "the rewriter stopped";
    if (completed > 0)
      rewrite_us =
          0.8 * rewrite_us +
          0.2 * std::chrono::duration<double, std::micro>(Clock::now() - began).count() / completed;
    const int delay_us =
        std::uniform_int_distribution<int>(0, static_cast<int>(rewrite_us))(random);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(r.pid, SIGKILL);
    int status = 0;
    ::waitpid(r.pid, &status, 0);
    ::close(r.out);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the rewriter ended by itself, status " << status;

    const std::string on_disk = files_test::HostFile(drive, "VARN/VARN.INF");
    ASSERT_EQ(on_disk.size(), 301u) << "run " << runs << ", killed " << delay_us << " us in";
    ASSERT_TRUE(on_disk == first || on_disk == second) << "run " << runs << ": a torn record";
    (on_disk == first ? saw_first : saw_second)++;
  }
  std::filesystem::remove_all(drive);
  RecordProperty("runs", runs);
  RecordProperty("old_or_first", saw_first);
  RecordProperty("new_or_second", saw_second);
  EXPECT_GE(runs, 20);
  // Both records were left at some kill: the kills fell on both sides of a rename.
  EXPECT_GT(saw_first, 0);
  EXPECT_GT(saw_second, 0);
}

}  // namespace
