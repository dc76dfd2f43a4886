// The process: its arguments and directory, the events that reach it from
// outside, its end, and a crash. The calls forward to the installed
// machine's Process (platform/platform.h); the crash handler is the
// process's own, whatever machine is installed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- events from outside, delivered at wait points like the ticks ----
enum class OutsideEvent {
  Terminate,     // SIGTERM, SIGINT, or another signal that would end the process
  TerminalLost,  // SIGHUP, the session dropped: the program runs on without a screen
};
using OutsideEventHandler = void (*)(OutsideEvent event);
void SetOutsideEventHandler(OutsideEventHandler handler);  // null: ignore them

// ---- the process ----
std::vector<std::string> Arguments();  // without the program name
std::string StartedPath();             // as the program was started
bool ChangeDirectory(std::string_view dos_path);
[[noreturn]] void Exit(int code);
// A line for standard error (code page 437), written as "varn: " and the
// line once the terminal has been put back at the end of the process, so
// that it stays readable after the screen is gone.
void SayAtExit(std::string_view line);

// ---- a crash ----
// Called once from the crash signal handler, after the terminal has been
// put back and before the process ends by the signal: the last chance to
// leave the bench safe (best effort, bounded in time). Null: nothing.
using CrashHandler = void (*)();
// bound_ms: how long the handler may take; the crash path ends the process
// after it (and a second) whatever the handler does.
void SetCrashHandler(CrashHandler handler, int bound_ms = 15000);
int CrashHandlerBoundMs();
// For the backends' crash path: runs the handler once.
void RunCrashHandler();

class Process {
 public:
  virtual ~Process() = default;
  virtual void SetOutsideEventHandler(OutsideEventHandler handler) = 0;
  virtual std::vector<std::string> Arguments() = 0;
  virtual std::string StartedPath() = 0;
  virtual bool ChangeDirectory(std::string_view dos_path) = 0;
  [[noreturn]] virtual void Exit(int code) = 0;
  virtual void SayAtExit(std::string_view /*line*/) {}
};

}  // namespace platform
