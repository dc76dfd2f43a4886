// The varn-monitor command as a user starts it: on a log that is not
// there yet, announcing with --on-event once per event, also across a
// restart, and its command line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "monitor_fixtures.h"

extern char** environ;

namespace varn_monitor {
namespace {

using nlohmann::json;
using testing::Append;
using testing::Fixture;
using testing::Get;
using testing::LinesOf;
using testing::OutputDir;
using testing::ReadBytes;
using testing::WaitUntil;
using testing::Write;

// The built varn-monitor, its first line read for the port it serves on.
class MonitorProcess {
 public:
  MonitorProcess(std::vector<std::string> args, const std::vector<std::string>& environment,
                 const std::filesystem::path& err) {
    args.insert(args.begin(), VARN_MONITOR_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~MonitorProcess() {
    if (pid_ > 0) Stop();
    ::close(out_);
  }
  // The first line: "varn-monitor: following ..., serving http://127.0.0.1:PORT/".
  int Port() {
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0 || ::read(out_, &c, 1) != 1) break;
      line += c;
    }
    const size_t at = line.rfind(':');
    return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 1);
  }
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
};

// The events the script was run for, one environment each.
std::vector<std::string> Announced(const std::filesystem::path& file) {
  std::vector<std::string> events;
  const std::string text = ReadBytes(file);
  size_t from = 0;
  for (size_t end; (end = text.find("---\n", from)) != std::string::npos; from = end + 4)
    events.push_back(text.substr(from, end - from));
  return events;
}

std::string Time(const std::string& environment) {
  const size_t at = environment.find("VARN_EVENT_TIME=") + 16;
  return environment.substr(at, environment.find('\n', at) - at);
}

json Status(int port) { return json::parse(Get(port, "/api/status").body); }

// A log that comes with its lines, as a copy put in place does: written
// beside it and renamed, the monitor never sees it empty or in part (a
// file truncated, then written, may be read in between, and what it then
// holds would count as news).
void Place(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path part = path.string() + ".part";
  Write(part, bytes);
  std::filesystem::rename(part, path);
}

TEST(MonitorCommand, FollowsALogThatComesLaterAndAnnouncesEachEventOnce) {
  const auto dir = OutputDir();
  const auto log = dir / "drive" / "VARN" / "VARN.LOG";  // no VARN directory yet
  const auto events = dir / "events.txt";
  const auto script = dir / "on-event.sh";
  Write(script,
        "#!/bin/sh\n{ env | grep '^VARN_EVENT_' | sort; echo ---; } >> \"$VARN_TEST_EVENTS\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::vector<std::string> args{
      "--log",      log.string(),    "--listen",    "127.0.0.1:0",
      "--on-event", script.string(), "--state-dir", (dir / "state").string()};
  const std::vector<std::string> env{"VARN_TEST_EVENTS=" + events.string(),
                                     "VARN_DRIVE_C=" + (dir / "drive").string()};
  const std::vector<std::string> lines = LinesOf(Fixture("endings/over_temperature.log"));
  {
    MonitorProcess monitor(args, env, dir / "stderr.txt");
    const int port = monitor.Port();
    ASSERT_GT(port, 0);
    EXPECT_EQ(Status(port)["log"]["present"], false);
    EXPECT_EQ(Status(port)["state"], "no_log");
    // The log comes; what it holds when the monitor first sees it counts
    // as announced (a first start is no reason to announce history), the
    // stop that follows is announced.
    std::filesystem::create_directories(log.parent_path());
    std::string all;
    for (const std::string& line : lines) all += line;
    Place(log, all.substr(0, all.size() - lines.back().size()));
    ASSERT_TRUE(WaitUntil([&] { return Status(port)["log"]["rows"] == 10; }));
    EXPECT_EQ(Status(port)["state"], "measuring");
    EXPECT_TRUE(Announced(events).empty());
    Append(log, lines.back());
    ASSERT_TRUE(WaitUntil([&] { return Announced(events).size() == 1; }));
    EXPECT_EQ(Status(port)["state"], "safety_stop");
    EXPECT_EQ(monitor.Stop(), 0);
  }
  std::vector<std::string> announced = Announced(events);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0],
            "VARN_EVENT_CLOCK=08:05\n"
            "VARN_EVENT_KIND=safety_stop\n"
            "VARN_EVENT_LOG=" +
                log.string() +
                "\n"
                "VARN_EVENT_MEASUREMENT=1\n"
                "VARN_EVENT_SECONDS=286\n"
                "VARN_EVENT_TEXT=Cable Temperature exeeded MaxTemp - Program aborted. Please check "
                "measurement setup.\n"
                "VARN_EVENT_TIME=" +
                Time(announced[0]) +
                "\n"
                "VARN_EVENT_USER=Mustermann\n");
  EXPECT_TRUE(std::regex_match(Time(announced[0]),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
      << Time(announced[0]);

  // While the monitor is down, the program starts again and a measurement
  // is stopped by the operator: announced after the restart, the safety
  // stop not again.
  Append(log,
         "\r\n" + testing::Event(0, "09:00", "Programmstart") +
             testing::Event(0, "09:01", "User Bo startet a new Measurement! Date: 2026-12-21") +
             testing::Row(16, 20.0, 0) + testing::Event(30, "09:02", "Measurement Stoped!"));
  {
    MonitorProcess monitor(args, env, dir / "stderr.txt");
    const int port = monitor.Port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(WaitUntil([&] { return Announced(events).size() >= 2; }));
    EXPECT_EQ(Status(port)["state"], "stopped_by_operator");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(monitor.Stop(), 0);
  }
  announced = Announced(events);
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_NE(announced[1].find("VARN_EVENT_KIND=measurement_end\n"), std::string::npos);
  EXPECT_NE(announced[1].find("VARN_EVENT_TEXT=Measurement Stoped!\n"), std::string::npos);
  EXPECT_NE(announced[1].find("VARN_EVENT_USER=Bo\n"), std::string::npos);
  // A third start with nothing new announces nothing.
  {
    MonitorProcess monitor(args, env, dir / "stderr.txt");
    ASSERT_GT(monitor.Port(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(monitor.Stop(), 0);
  }
  EXPECT_EQ(Announced(events).size(), 2u);
  // Said once, at the first start: the directory was not there yet.
  EXPECT_EQ(ReadBytes(dir / "stderr.txt"),
            "varn-monitor: cannot watch the log's directory with inotify (yet): looking every "
            "second\n");
  // Drive C: got nothing from the monitor.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(log.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(MonitorCommand, CommandLine) {
  const auto dir = OutputDir();
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  } kCases[] = {
      {{"--bogus"}, 2, "varn-monitor: unknown argument --bogus\n"},
      {{"--listen"}, 2, "varn-monitor: --listen needs a value\n"},
      {{"--listen", "8437"}, 2, "varn-monitor: --listen takes ADDRESS:PORT"},
      {{"--listen", "999.1.1.1:80"}, 2, "varn-monitor: --listen takes ADDRESS:PORT"},
      {{"--listen", "127.0.0.1:70000"}, 2, "varn-monitor: --listen takes ADDRESS:PORT"},
      {{"--listen", "bench-1.lab:8437"}, 2, "varn-monitor: --listen takes ADDRESS:PORT"},
      {{"--listen", "::1:8437"}, 2, "varn-monitor: --listen takes ADDRESS:PORT"},
      {{"--allow-host", "bench-1.lab/x"},
       2,
       "varn-monitor: --allow-host takes a host name such as bench-1.lab, not bench-1.lab/x\n"},
      {{"--threads", "0"}, 2, "varn-monitor: --threads takes a number from 1 to 1024\n"},
      // The state of the announcing never goes to drive C:.
      {{"--log", (dir / "c/VARN/VARN.LOG").string(), "--on-event", "true", "--state-dir",
        (dir / "c/state").string()},
       1,
       "varn-monitor: the state directory "},
      {{"--log", (dir / "VARN.LOG").string(), "--on-event", "true", "--state-dir", dir.string()},
       1,
       "varn-monitor: the state directory "},
  };
  for (const auto& c : kCases) {
    MonitorProcess monitor(c.args, {"VARN_DRIVE_C=" + (dir / "c").string()}, dir / "err.txt");
    EXPECT_EQ(monitor.Wait(), c.exit_code);
    const std::string err = ReadBytes(dir / "err.txt");
    EXPECT_EQ(err.substr(0, std::string(c.err).size()), c.err) << err;
    std::filesystem::remove(dir / "err.txt");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "c"));
}

}  // namespace
}  // namespace varn_monitor
