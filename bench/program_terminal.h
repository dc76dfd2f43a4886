// The controller's own binary on a pseudo-terminal, as an operator's
// terminal sees it: a drive C: prepared in a temporary directory, the
// bytes the program sends counted and drawn into an 80 x 25 picture, keys
// written as a terminal writes them, and the process's CPU time and
// resident memory read from /proc.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varn_bench {

// Microseconds on the monotonic clock.
int64_t NowUs();
// A whole number from the environment, or the fallback.
int EnvNumber(const char* name, int fallback);
// The controller's binary: $VARN_BENCH_BINARY, else varn in the build directory.
std::string VarnBinary();
bool Executable(const std::string& path);

// A drive C: in a temporary directory: C:\VARN with GPIB.CFG for the
// simulated bench, the settings record of a clean previous run and an
// event log, so that no error screen comes first. Removed at the end.
class BenchDrive {
 public:
  BenchDrive();
  ~BenchDrive();
  BenchDrive(const BenchDrive&) = delete;
  BenchDrive& operator=(const BenchDrive&) = delete;
  const std::string& root() const { return root_; }
  std::string InstallDirectory() const { return root_ + "/VARN"; }
  bool ok() const { return ok_; }

 private:
  std::string root_;
  bool ok_ = false;
};

// The cells a VT100-like terminal of 80 x 25 draws from the bytes it
// receives: cursor placement, clearing, UTF-8 glyphs; colours and modes
// are taken and left aside.
class TerminalPicture {
 public:
  TerminalPicture();
  void Feed(std::string_view bytes);
  std::string Row(int row) const;  // UTF-8, 80 glyphs
  std::string Text() const;        // 25 rows joined by '\n'
  bool Contains(std::string_view utf8) const;

 private:
  enum class Mode { Ground, Escape, EscapeCharset, Csi, Utf8 };
  void Byte(uint8_t b);
  void Glyph(const std::string& glyph);
  void Csi(char final);
  void ClearRows(int from_row, int to_row);
  void LineFeed();
  int Parameter(size_t index, int fallback) const;

  std::array<std::array<std::string, 80>, 25> cells_;
  int row_ = 1, column_ = 1;
  Mode mode_ = Mode::Ground;
  std::string csi_;
  std::string utf8_;
  int utf8_left_ = 0;
};

// One run of the binary on a new pseudo-terminal of 80 x 25, with drive C:
// and GPIBDIR on the bench drive. The program is ended (SIGTERM, then
// SIGKILL) when the session ends while it still runs.
class TerminalSession {
 public:
  TerminalSession() = default;
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  bool Start(const std::string& binary, const std::vector<std::string>& words,
             const BenchDrive& drive);
  // Takes what the program sent within timeout_ms; true when bytes came.
  bool Pump(int timeout_ms);
  // Reads until the picture shows (or no longer shows) the text.
  bool WaitFor(std::string_view text, int timeout_ms);
  bool WaitForGone(std::string_view text, int timeout_ms);
  // Reads for this long, whatever comes.
  void ReadFor(int ms);
  void Send(std::string_view keys);
  // The exit code once the program has ended within timeout_ms, else -1.
  int WaitExit(int timeout_ms);
  void Stop();

  // The process started: the guard, which runs the controller as its child.
  pid_t pid() const { return pid_; }
  // The controller, once the guard has started it (-1 after timeout_ms).
  pid_t ControllerPid(int timeout_ms = 5000) const;
  bool running() const { return pid_ > 0; }
  int64_t started_us() const { return started_us_; }
  int64_t BytesReceived() const { return bytes_; }
  const TerminalPicture& picture() const { return picture_; }
  // The terminal's modes now, and whether they are those it had before the
  // program took it over.
  termios Modes() const;
  bool ModesAsAtStart() const;

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  int64_t started_us_ = 0;
  int64_t bytes_ = 0;
  TerminalPicture picture_;
  termios initial_modes_{};
};

// A short measurement as an operator starts it (upwards from 1 A to 2 A in
// one step, no extra temperatures, no personal file, 21 deg C), typed when
// the idle status screen stands; returns what the terminal did not show,
// or "" once the measurement clock runs.
std::string StartShortMeasurement(TerminalSession& program);

// CPU time (user and system) of a process so far, in seconds, from
// /proc/<pid>/stat (in clock ticks, 10 ms each).
double ProcessCpuSeconds(pid_t pid);
// The same to the nanosecond: the time on a CPU of all its threads, from
// /proc/<pid>/task/*/schedstat (-1 where the kernel keeps none).
double ProcessRunSeconds(pid_t pid);
// The children of a process, from /proc/<pid>/task/<pid>/children.
std::vector<pid_t> ChildrenOf(pid_t pid);
// Peak resident memory (VmHWM) and present resident memory (VmRSS), in kB.
int64_t StatusKb(pid_t pid, const char* field);

// Voluntary context switches of all its threads so far: how often it went
// to sleep, so its wakeups.
int64_t VoluntarySwitches(pid_t pid);

// The system calls of a process over a window, counted by strace attached
// to it (all threads); Stop returns the count, -1 when strace is missing or
// failed.
class SyscallCount {
 public:
  ~SyscallCount();
  bool Start(pid_t pid);
  int64_t Stop();

 private:
  pid_t strace_ = -1;
  std::string file_;
};

// Sorted copies and their ranks.
double Percentile(std::vector<double> values, double share);

}  // namespace varn_bench
