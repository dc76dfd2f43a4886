// The simulated machine: a virtual clock that moves only when the program
// waits, a cell screen that tests read, a scripted keyboard, tones and
// lamps recorded as timed events, files under a temporary directory with
// fault injection, and a process exit that hands the exit code back to the
// test (as the exception ProgramExit).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"
#include "platform/platform.h"
#include "platform/posix_files.h"
#include "platform/sim/sim_clock.h"

namespace platform::sim {

// Thrown by Exit: the program has ended with this code.
struct ProgramExit {
  int code;
};
// Thrown when virtual time reaches the run's limit.
struct TimeLimitReached {
  int64_t at_ms;
};
// Thrown when the program waits for a key and the script holds none.
struct KeysExhausted {
  int64_t at_ms;
};

struct Options {
  std::string drive_c;                 // host directory for "C:\" (made if missing)
  std::vector<std::string> arguments;  // without the program name
  std::string started_path = "C:\\VARN\\VARN.EXE";
  TimeOfDay start_time{8, 0, 0, 0};
  Date start_date{2026, 12, 21};
  int64_t time_limit_ms = 48LL * 3600 * 1000;
  // Waiting for a key with no key scripted ends the run (KeysExhausted)
  // instead of letting virtual time run on to the limit.
  bool stop_when_keys_exhausted = true;
  // Keep every text written to the console, in order (WriteLn adds "\n",
  // ClearScreen adds "\f"), for tests of what was shown in between.
  bool record_transcript = false;
  // Flush every file to the disk as the real machine does. Virtual runs
  // have no power cuts, so they leave it out unless asked.
  bool durable_files = false;
  // Keep every write, sync and cut of the file layer (FileCalls), for
  // tests of durability; off, so that long runs keep no record.
  bool record_file_calls = false;
  // Virtual time that taking each key from the buffer costs, as a real
  // machine spends it serving a flood of keys: it passes without a wait
  // point, so only the wait points within the key reading itself can
  // deliver the ticks that fall due meanwhile.
  int64_t key_cost_us = 0;
  // Started without a terminal (as under nohup, cron or a service).
  bool without_terminal = false;
  // The terminal is smaller than 80 x 25 until this instant (-1: for ever).
  int64_t terminal_too_small_until_ms = 0;
};

using platform::Cell;

struct ToneEvent {
  int64_t at_ms;
  int hz;  // 0: tone off
};
struct LockEvent {
  int64_t at_ms;
  uint8_t bits;
};

enum class FileOp { Open, Write, Read, Close, Replace };
// Returns true to make the operation fail.
using FileFault = std::function<bool(FileOp op, const std::string& host_path)>;

class SimPlatform : public Machine {
 public:
  explicit SimPlatform(Options options);
  ~SimPlatform() override;

  // ---- scripting keys ----
  // A key press (one code, or 0 and a scan code) delivered when the program
  // next blocks waiting for a key or idles with an empty buffer. Ctrl-C
  // (03h) arrives as the stop from outside that it is on the real machine.
  void Type(std::string_view keys);      // one press per byte
  void TypeExtended(uint8_t scan_code);  // 0, scan code as one press
  // Presses that arrive at a virtual instant, whatever the program does.
  void TypeAt(int64_t at_ms, std::string_view keys);
  void TypeExtendedAt(int64_t at_ms, uint8_t scan_code);
  size_t PendingPresses() const { return on_wait_.size() + timed_.size(); }
  // Codes that arrived and that the program has not read yet.
  size_t BufferedCodes() const { return buffer_.size(); }

  // The screen as the operator saw it each time the program waited for a
  // key with none waiting (ReadKey blocking): the screens in order.
  const std::vector<std::string>& KeyWaitScreens() const;
  // The screens of KeyWaitScreens whose text contains the given bytes.
  std::vector<std::string> KeyWaitScreensWith(std::string_view text) const;

  // ---- screen ----
  std::string Row(int row) const { return screen().Row(row); }  // 80 code page 437 bytes
  const Cell& At(int column, int row) const { return screen().At(column, row); }
  std::string Screen() const { return screen().Text(); }  // 25 rows joined by '\n'
  const std::string& Transcript() const { return transcript_; }
  int CursorX() const { return screen().CursorX(); }
  int CursorY() const { return screen().CursorY(); }

  // ---- recorded events ----
  const std::vector<ToneEvent>& tones() const { return tones_; }
  const std::vector<LockEvent>& locks() const { return locks_; }
  int CurrentTone() const { return tone_hz_; }

  // ---- time ----
  int64_t NowMs() const { return now_us_ / 1000; }
  int64_t NowUs() const { return now_us_; }
  void SetTimeLimitMs(int64_t limit_ms) { options_.time_limit_ms = limit_ms; }
  // An outside event (a signal) that reaches the program at the first wait
  // point at or after the instant.
  void RaiseAt(int64_t at_ms, OutsideEvent event);

  // ---- files ----
  void SetFileFault(FileFault fault) { file_fault_ = std::move(fault); }
  const std::vector<FileCall>& FileCalls() const { return file_calls_; }
  const std::string& DriveC() const { return files_.drive_c(); }
  std::string ReadHostFile(const std::string& dos_path) const;  // "" when missing

  // ---- Display ----
  void ClearScreen() override;
  void Write(std::string_view cp437) override;
  void WriteLn(std::string_view cp437) override;
  bool ScreenFits() override;

  // ---- Clock ----
  TimeOfDay GetTime() override;
  Date GetDate() override;
  void SetTime(const TimeOfDay& t) override;
  int64_t MonotonicMs() override { return NowMs(); }
  std::shared_ptr<ThreadClock> ClockForThreads() override { return clock_; }

  // ---- SoundAndLamps ----
  void Sound(int hz) override;
  void NoSound() override;
  uint8_t GetLockState() override { return lock_bits_; }
  void SetLockState(uint8_t bits) override;

  // ---- Files ----
  int OpenFile(std::string_view dos_path, OpenMode mode) override;
  bool WriteFile(int file, std::string_view bytes) override;
  int ReadFile(int file, char* buffer, int count) override;
  bool CloseFile(int file) override;
  bool ReplaceFile(std::string_view dos_path, std::string_view bytes) override;
  std::string HostPath(std::string_view dos_path) override { return files_.HostPath(dos_path); }

  // ---- Process ----
  std::vector<std::string> Arguments() override { return options_.arguments; }
  std::string StartedPath() override { return options_.started_path; }
  bool ChangeDirectory(std::string_view dos_path) override;
  [[noreturn]] void Exit(int code) override;
  void SayAtExit(std::string_view line) override { said_at_exit_.emplace_back(line); }
  // The lines for standard error, as the program handed them over.
  const std::vector<std::string>& SaidAtExit() const { return said_at_exit_; }

 protected:
  // ---- Machine: virtual time, scripted keys ----
  int64_t ClockUs() const override { return now_us_; }
  void Sleep(int64_t wake_us) override;
  bool KeyInBuffer() const override { return !buffer_.empty(); }
  uint8_t PopKey() override;
  bool OfferKey(bool blocking) override;
  // The cells are kept; their text is made when a test asks for it.
  void KeyWaitBegins() override { key_wait_cells_.push_back(screen().cells()); }

 private:
  struct Press {
    int64_t at_us;
    std::string codes;
  };
  void ArriveTimedKeys();
  void Arrive(const Press& press);
  void ArriveOutsideEvents();
  void Timed(Press press);
  void MoveTo(int64_t now_us);
  bool Faulty(FileOp op, const std::string& host_path) const;

  Options options_;
  std::shared_ptr<SimClock> clock_ = std::make_shared<SimClock>();
  PosixFiles files_;
  std::vector<FileCall> file_calls_;
  std::deque<uint8_t> buffer_;
  std::deque<Press> on_wait_;
  std::deque<Press> timed_;  // sorted by at_us
  std::vector<ToneEvent> tones_;
  mutable std::vector<std::string> key_wait_screens_;
  mutable std::vector<CellScreen::Rows> key_wait_cells_;  // not yet made text
  std::string transcript_;
  std::vector<LockEvent> locks_;
  int tone_hz_ = 0;
  uint8_t lock_bits_ = 0;
  int64_t now_us_ = 0;
  int64_t clock_offset_us_ = 0;  // time of day set by the program
  int64_t start_of_day_us_ = 0;  // time of day at virtual 0, since midnight
  int64_t start_days_ = 0;       // days since 1970-01-01 at virtual 0
  std::deque<std::pair<int64_t, OutsideEvent>> outside_;  // sorted by instant (us)
  FileFault file_fault_;
  std::vector<std::string> said_at_exit_;
  Backend* previous_ = nullptr;
};

}  // namespace platform::sim
