/*
 * Reads the command line, then follows one event log and serves the run's state over HTTP until a
 * stop signal arrives. RunMonitor() joins the parts: ChangeWatch says when to look, LogReading
 * works on the follower, the app and the announcer, and the server's handler answers from that
 * same MonitorApp. The order counts: the watch gets the signal set before the server starts its
 * threads, and the log is read once before the first request can come. Reports of trouble gather
 * in one string, which the main loop prints before each wait.
 */
#include "monitor_main.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>

#include "announcer.h"
#include "change_watch.h"
#include "log_follower.h"
#include "log_reading.h"
#include "monitor_app.h"

#ifndef VARN_MONITOR_VERSION
#define VARN_MONITOR_VERSION ""
#endif

namespace varn_monitor {

// The defaults and limits quoted here are plain text, not built from the options, so a default
// changed elsewhere has to be changed here too.
const char* const kUsage =
    "usage: varn-monitor [--log FILE] [--listen ADDRESS:PORT] [--allow-host NAME]...\n"
    "                    [--on-event PROGRAM] [--state-dir DIR] [--poll]\n"
    "  --log FILE             the event log (default: C:\\VARN\\VARN.LOG on drive C:,\n"
    "                         that is $VARN_DRIVE_C/VARN/VARN.LOG, by default\n"
    "                         ~/varn-drive-c/VARN/VARN.LOG)\n"
    "  --listen ADDRESS:PORT  where the page is served (default 127.0.0.1:8437; an\n"
    "                         address other than 127.0.0.1 opens the run to everyone\n"
    "                         who can reach it: prefer an SSH tunnel)\n"
    "  --allow-host NAME      answer requests that name this host (repeatable); besides\n"
    "                         these only localhost, 127.0.0.1 and, beyond loopback, the\n"
    "                         PC's IP addresses are answered (421 for any other name)\n"
    "  --on-event PROGRAM     run PROGRAM (no shell, no arguments) at a safety stop, a\n"
    "                         fatal error, the end of a measurement and a silence of\n"
    "                         the read-outs, with VARN_EVENT_KIND, VARN_EVENT_TIME,\n"
    "                         VARN_EVENT_TEXT and more in its environment; one at a\n"
    "                         time, in order\n"
    "  --state-dir DIR        where the monitor keeps what it announced (default:\n"
    "                         $XDG_STATE_HOME/varn-monitor or ~/.local/state/varn-monitor)\n"
    "  --poll                 look at the log every second instead of using inotify\n"
    "                         (for a log on a network drive written from elsewhere)\n"
    "  --threads N, --request-timeout-ms N   the HTTP server's threads (128; each\n"
    "                         slow or idle client holds one) and the time a whole\n"
    "                         request may take to arrive (5000)\n";

namespace {

// The app and the log reader both get this function, so they reckon by one clock. It is wall time
// and can jump when the system clock is set.
double WallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An unset variable and an empty one look the same to the caller, so DriveC() takes its fallback
// for both.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Digits alone and at most seven of them, so std::stoi can neither throw nor overflow an int; a
// sign, a space or a unit is refused. On failure the target keeps its old value.
bool ParseCount(const std::string& text, int low, int high, int& into) {
  if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int value = std::stoi(text);
  if (value < low || value > high) return false;
  into = value;
  return true;
}

// Cuts at the last colon because an IPv6 address has colons of its own: "[::1]:8437" gives
// "[::1]". Without a colon the host is empty and counts as not loopback.
bool IsLoopbackListen(const std::string& listen) {
  const size_t colon = listen.rfind(':');
  const std::string host = colon == std::string::npos ? "" : listen.substr(0, colon);
  return host.rfind("127.", 0) == 0 || host == "[::1]";
}

bool CheckListen(const std::string& listen, std::string& error) {
  if (IsListenAddress(listen)) return true;
  error =
      "--listen takes ADDRESS:PORT, such as 127.0.0.1:8437 or [::1]:8437 (an IP address "
      "and a port from 0 to 65535), not " +
      listen;
  return false;
}

// 253 characters is the longest a DNS name can be. A colon is not in the set, so a name with a
// port or an IPv6 address is refused. Empty text would pass, but TakeArgument() has turned it away
// before.
bool CheckAllowedHost(const std::string& host, std::string& error) {
  if (host.size() <= 253 && host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS"
                                                   "TUVWXYZ0123456789.-") == std::string::npos)
    return true;
  error = "--allow-host takes a host name such as bench-1.lab, not " + host;
  return false;
}

bool TakeCount(const std::string& arg, const std::string& text, int low, int high, int& into,
               std::string& error) {
  if (ParseCount(text, low, high, into)) return true;
  error = arg + " takes a number from " + std::to_string(low) + " to " + std::to_string(high);
  return false;
}

// An argument that takes a value, with that value.
bool TakeValue(const std::string& arg, const std::string& text, MonitorOptions& options,
               std::string& error) {
  if (arg == "--log") {
    options.log = text;
  } else if (arg == "--listen") {
    options.http.listen = text;
    return CheckListen(text, error);
  } else if (arg == "--allow-host") {
    if (!CheckAllowedHost(text, error)) return false;
    // Repeats add up here, while for the other options with a value the last one given wins.
    options.allowed_hosts.push_back(text);
  } else if (arg == "--on-event") {
    options.on_event = text;
  } else if (arg == "--state-dir") {
    options.state_dir = text;
  } else if (arg == "--threads") {
    return TakeCount(arg, text, 1, 1024, options.http.threads, error);
  } else {
    // Just --request-timeout-ms is left, because TakesValue() let the name through. A name added
    // there without a branch above would be read as this timeout.
    return TakeCount(arg, text, 10, 600000, options.http.request_timeout_ms, error);
  }
  return true;
}

// Keep this list in step with the branches of TakeValue().
bool TakesValue(const std::string& arg) {
  for (const char* name : {"--log", "--listen", "--allow-host", "--on-event", "--state-dir",
                           "--threads", "--request-timeout-ms"})
    if (arg == name) return true;
  return false;
}

// One argument, with its value when it takes one; i moves past both.
bool TakeArgument(const std::vector<std::string>& args, size_t& i, MonitorOptions& options,
                  std::string& error) {
  const std::string& arg = args[i];
  if (arg == "--help" || arg == "-h") {
    options.help = true;
  } else if (arg == "--version") {
    options.version = true;
  } else if (arg == "--poll") {
    options.poll = true;
  } else if (!TakesValue(arg)) {
    error = "unknown argument " + arg;
    return false;
  } else if (i + 1 >= args.size() || args[i + 1].empty()) {
    error = arg + " needs a value";
    return false;
  } else {
    // Steps onto the value; the loop in ParseArguments() then steps past it. The value may itself
    // begin with dashes: "--log --poll" takes "--poll" as the file name.
    return TakeValue(arg, args[++i], options, error);
  }
  return true;
}

}  // namespace

std::string DriveC() {
  const std::string drive = Environment("VARN_DRIVE_C");
  if (!drive.empty()) return drive;
  // Without HOME the directory is looked for under the current one, as ./varn-drive-c.
  const std::string home = Environment("HOME");
  return (home.empty() ? "." : home) + "/varn-drive-c";
}

bool ParseArguments(const std::vector<std::string>& args, MonitorOptions& options,
                    std::string& error) {
  for (size_t i = 0; i < args.size(); ++i)
    if (!TakeArgument(args, i, options, error)) return false;
  return true;
}

namespace {

// The answers given without following anything: a wrong call, the help,
// the version.
std::optional<int> AnswerAlone(const std::vector<std::string>& args, MonitorOptions& options,
                               std::ostream& out, std::ostream& err) {
  std::string error;
  // The whole line is parsed before any answer, so "--help" followed by an unknown argument still
  // ends with the error and code 2.
  if (!ParseArguments(args, options, error)) {
    err << "varn-monitor: " << error << "\n" << kUsage;
    return 2;
  }
  if (options.help) {
    out << kUsage;
    return 0;
  }
  if (options.version) {
    const std::string version = VARN_MONITOR_VERSION;
    out << "varn-monitor" << (version.empty() ? "" : " " + version) << "\n";
    return 0;
  }
  return std::nullopt;
}

// The port comes from the running server and not from the option's text, since --listen may ask
// for port 0. The flush puts the line out before the main loop starts to wait.
void SayWhatIsServed(const MonitorOptions& options, const std::string& log, bool present, int port,
                     bool watching, std::ostream& out, std::ostream& err) {
  const std::string host = options.http.listen.substr(0, options.http.listen.rfind(':'));
  out << "varn-monitor: following " << log << (present ? "" : " (not there yet)")
      << ", serving http://" << host << ":" << port << "/" << std::endl;
  if (!IsLoopbackListen(options.http.listen))
    err << "varn-monitor: listening on " << options.http.listen
        << ": everyone who can reach it can read the run (no password, no encryption); an SSH "
           "tunnel to 127.0.0.1 is the safer way\n";
  // With --poll, looking every second is what was asked for, so it needs no notice.
  if (!watching && !options.poll)
    err << "varn-monitor: cannot watch the log's directory with inotify (yet): looking every "
           "second\n";
}

// Follows the log until a signal ends the watch; returns that signal.
int FollowUntilStopped(ChangeWatch& watch, LogReading& reader, Announcer& announcer,
                       std::string& problems, std::ostream& err) {
  // Zero stands for no stop signal yet: a wake by a timeout or a change leaves it at zero and the
  // loop goes on.
  int stop_signal = 0;
  while (stop_signal == 0) {
    // Printed before the wait, which may be long; the first pass also brings out what the read in
    // RunMonitor() reported.
    err << problems << std::flush;
    problems.clear();
    const ChangeWatch::Woken woken = watch.Wait(reader.WaitMs());
    // A child process ended, which is no reason to stop: the announcer collects it and the loop
    // continues.
    if (woken.signal == SIGCHLD)
      announcer.Reap(problems);
    else
      stop_signal = woken.signal;
    // What came with the stop is still read.
    if (woken.maybe_changed) reader.Read(problems);
    // Runs after every wake, even when the log did not change.
    reader.Check(problems);
  }
  return stop_signal;
}

}  // namespace

int RunMonitor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  MonitorOptions options;
  if (const std::optional<int> code = AnswerAlone(args, options, out, err)) return *code;
  std::string error;
  const std::string log = options.log.empty() ? DriveC() + "/VARN/VARN.LOG" : options.log;
  std::string state_file;
  // The state file serves the announcer, so without --on-event no place for it is needed and a
  // missing one cannot prevent the start.
  if (!options.on_event.empty()) {
    state_file = StateFileFor(log, options.state_dir, DriveC(), error);
    if (state_file.empty()) {
      err << "varn-monitor: " << error << "\n";
      return 1;
    }
  }

  // The signals are taken by the watch before the server's threads start,
  // so that none of those threads gets them.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  // SIGCHLD joins the stop signals because FollowUntilStopped() learns of both from the same
  // Wait().
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&signals, s);
  ChangeWatch watch(log, options.poll, signals);
  LogFollower follower(log);
  MonitorApp app(log, IsLoopbackListen(options.http.listen), &WallNow);
  app.SetAllowedHosts(options.allowed_hosts);
  Announcer announcer(options.on_event, state_file, log);
  LogReading reader(follower, app, announcer, &WallNow);
  std::string problems;
  // Fills the state before the server starts, so the first page already shows the run.
  reader.Read(problems);

  // The handler below refers to app, so the server is declared after it and destroyed before it.
  HttpServer server;
  if (!server.Start(
          options.http, [&](const HttpRequest& r) { return app.Handle(r); }, error)) {
    err << "varn-monitor: " << error << "\n";
    return 1;
  }
  SayWhatIsServed(options, log, follower.present(), server.port(), watch.watching(), out, err);
  const int stop_signal = FollowUntilStopped(watch, reader, announcer, problems, err);
  // The loop ends without printing its last round, so the remainder is printed here.
  err << problems;
  server.Stop();
  out << "varn-monitor: stopped by signal " << stop_signal << std::endl;
  return 0;
}

}  // namespace varn_monitor
