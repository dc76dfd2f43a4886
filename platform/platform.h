// The narrow interfaces through which the program reaches the machine:
// console, keyboard, tones and delays, clock, timer tick, keyboard lock
// state, files and process. Everything here forwards to one installed
// Backend (platform/linux or platform/sim), so the whole program runs in
// tests in virtual time.
//
// Wait points: Delay, IdleWait, WaitUntil, ReadKey and KeyPressed (also
// with a key waiting, so that a flood of keys cannot hold the tick up). At
// a wait point every timer tick that has fallen due and every event from
// outside is delivered to its handler, on the caller's stack, before
// waiting goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pollfd;  // <poll.h>

namespace platform {

constexpr int kColumns = 80;
constexpr int kRows = 25;

// ---- console: an 80 x 25 cell screen of code page 437 bytes ----
void ClearScreen();                  // blanks in the current colours, cursor (1,1)
void GotoXY(int column, int row);    // from 1; a request outside the screen is ignored
void SetTextColor(int colour);       // 0..15
void SetBackground(int colour);      // 0..15
void Write(std::string_view cp437);  // at the cursor; wraps at column 80, scrolls at row 25
void WriteLn(std::string_view cp437 = {});
int WhereX();
int WhereY();

// ---- keyboard: DOS key codes (extended keys arrive as 0, then the scan code) ----
bool KeyPressed();  // a wait point that does not wait
uint8_t ReadKey();  // a wait point; blocks until a key is there
// Reads and drops every key that is waiting, so that only a key pressed
// from now on answers what the screen asks.
void DiscardWaitingKeys();

// ---- tones and waiting ----
void Sound(int hz);  // continuous until NoSound
void NoSound();
void Delay(int ms);  // wait point
// Wait point: returns once a key is waiting, an event from outside came,
// or a tick ran that had to run on time.
void IdleWait();
// Wait point that returns when ready() is true or timeout_ms has passed
// (timeout_ms < 0: no limit). Returns ready().
bool WaitUntil(const std::function<bool()>& ready, int timeout_ms);

// ---- clock ----
struct TimeOfDay {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};
struct Date {
  int year = 0, month = 0, day = 0;
};
TimeOfDay GetTime();
Date GetDate();
void SetTime(const TimeOfDay& t);
// Milliseconds on a monotonic clock (virtual in the simulation); for the
// library's timeouts and the simulated bench, never for the program's clock texts.
int64_t MonotonicMs();

// ---- the clock of the other threads ----
// One clock for every thread: a thread other than the program's (a
// backend's I/O worker, a fake instrument in a test) reads the time and
// waits through the clock of the machine it serves, and the work handed to
// it counts from WorkBegins to WorkEnds. The simulated machine moves time
// on only while every such thread waits in Poll (or has no work).
class ThreadClock {
 public:
  virtual ~ThreadClock() = default;
  virtual int64_t NowMs() = 0;  // the time base of MonotonicMs
  virtual void WorkBegins() {}
  virtual void WorkEnds() {}
  // As poll(2) until the clock reaches deadline_ms (kForever: no limit):
  // the number of descriptors ready, 0 at the deadline, -1 on an error.
  // No descriptors: a plain wait until the deadline.
  virtual int Poll(::pollfd* fds, int count, int64_t deadline_ms) = 0;
  static constexpr int64_t kForever = INT64_MAX;
};
// The installed machine's clock for other threads; a thread keeps it for
// its life, so that it outlives the machine (whose end lets every wait go).
std::shared_ptr<ThreadClock> ClockForThreads();
// The real monotonic clock, the one of platform/linux.
std::shared_ptr<ThreadClock> RealClock();

// ---- timer tick, 18.2 Hz ----
// Tick k falls due k / 18.2 s after the schedule began.
constexpr int64_t TickInstantUs(int64_t k) { return k * 10000000 / 182; }
using TickHandler = void (*)();
TickHandler GetTickHandler();              // the platform's own handler is never null
void SetTickHandler(TickHandler handler);  // null: the platform's own again
// The platform's own handler: it does nothing, so it needs no tick on time.
void OwnTick();
// For the tick handler while it runs: the coming ticks before the one
// `ticks` ahead (1: the next one) do nothing that cannot wait, so the
// machine may sleep through them and deliver them, each one and in order,
// just before that tick, which runs at its instant. The last call during a
// tick counts; a handler that never calls it gets every tick on time. A
// handler that hands ticks on to another may only say so when that one is
// OwnTick.
void NextTickOnTimeIn(int32_t ticks);

// ---- keyboard lock state (bit 4 Scroll, 5 Num, 6 Caps, 7 insert) ----
uint8_t GetLockState();
void SetLockState(uint8_t bits);  // also brings the lamps in line

// ---- files, addressed by DOS paths ("C:\VARN\VARN.LOG") ----
// CreateNew: only a file that is not there yet (an existing one is never
// truncated by it).
enum class OpenMode { Read, ReadWrite, Create, CreateNew, Append };
constexpr int kNoFile = -1;
int OpenFile(std::string_view dos_path, OpenMode mode);  // kNoFile on failure
bool WriteFile(int file, std::string_view bytes);        // one write of all bytes
int ReadFile(int file, char* buffer, int count);         // bytes read, -1 on failure
bool CloseFile(int file);                                // flushes to the disk, then closes
// Replaces the file's contents atomically: temporary file in the same
// directory, flushed, renamed over the old one.
bool ReplaceFile(std::string_view dos_path, std::string_view bytes);
std::string HostPath(std::string_view dos_path);  // where a DOS path lives here

// ---- events from outside, delivered at wait points like the ticks ----
enum class OutsideEvent {
  Terminate,     // SIGTERM, SIGINT, or another signal that would end the process
  TerminalLost,  // SIGHUP, the session dropped: the program runs on without a screen
};
using OutsideEventHandler = void (*)(OutsideEvent event);
void SetOutsideEventHandler(OutsideEventHandler handler);  // null: ignore them
// False once the terminal is lost: no screen, and a key wait blocks without spinning.
bool HasTerminal();
// True while a terminal shows the whole 80 x 25 screen (false without one,
// or while it is smaller).
bool ScreenFits();

// ---- process ----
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

// ---- the backend behind the calls above ----
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void ClearScreen() = 0;
  virtual void GotoXY(int column, int row) = 0;
  virtual void SetTextColor(int colour) = 0;
  virtual void SetBackground(int colour) = 0;
  virtual void Write(std::string_view cp437) = 0;
  virtual void WriteLn(std::string_view cp437) = 0;
  virtual int WhereX() = 0;
  virtual int WhereY() = 0;
  virtual bool KeyPressed() = 0;
  virtual uint8_t ReadKey() = 0;
  virtual void Sound(int hz) = 0;
  virtual void NoSound() = 0;
  virtual void Delay(int ms) = 0;
  virtual void IdleWait() = 0;
  virtual bool WaitUntil(const std::function<bool()>& ready, int timeout_ms) = 0;
  virtual TimeOfDay GetTime() = 0;
  virtual Date GetDate() = 0;
  virtual void SetTime(const TimeOfDay& t) = 0;
  virtual int64_t MonotonicMs() = 0;
  virtual TickHandler GetTickHandler() = 0;
  virtual void SetTickHandler(TickHandler handler) = 0;
  virtual void NextTickOnTimeIn(int32_t ticks) = 0;
  virtual uint8_t GetLockState() = 0;
  virtual void SetLockState(uint8_t bits) = 0;
  virtual int OpenFile(std::string_view dos_path, OpenMode mode) = 0;
  virtual bool WriteFile(int file, std::string_view bytes) = 0;
  virtual int ReadFile(int file, char* buffer, int count) = 0;
  virtual bool CloseFile(int file) = 0;
  virtual bool ReplaceFile(std::string_view dos_path, std::string_view bytes) = 0;
  virtual std::string HostPath(std::string_view dos_path) = 0;
  virtual void SetOutsideEventHandler(OutsideEventHandler handler) = 0;
  virtual bool HasTerminal() = 0;
  virtual std::vector<std::string> Arguments() = 0;
  virtual std::string StartedPath() = 0;
  virtual bool ChangeDirectory(std::string_view dos_path) = 0;
  [[noreturn]] virtual void Exit(int code) = 0;
  virtual bool ScreenFits() { return HasTerminal(); }
  virtual std::shared_ptr<ThreadClock> ClockForThreads() { return RealClock(); }
  virtual void SayAtExit(std::string_view /*line*/) {}
};

// Installs the backend that all calls above use; returns the previous one.
Backend* Install(Backend* backend);
Backend& Current();

}  // namespace platform
