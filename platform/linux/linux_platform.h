// The real machine: the terminal as an 80 x 25 cell screen, the raw
// keyboard decoded into DOS key codes, the monotonic clock with an 18.2 Hz
// tick schedule delivered at wait points, tones, lock lamps, drive C:
// mapped onto a directory, and the process.
//
// Drive C: is the directory named by $VARN_DRIVE_C, by default
// $HOME/varn-drive-c. $VARN_TERMINAL_CP437=1 says that the terminal draws
// code page 437 bytes itself (otherwise it gets UTF-8).
// $VARN_SET_SYSTEM_CLOCK=1 lets the clock dialog set the machine's clock
// (where the process may); otherwise it sets the program's own time only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/console_devices.h"
#include "platform/linux/key_decoder.h"
#include "platform/linux/screen_presenter.h"
#include "platform/linux/terminal.h"
#include "platform/linux/wall_clock.h"
#include "platform/machine.h"
#include "platform/platform.h"
#include "platform/posix_files.h"

namespace platform::linux_host {

// argv as main received it. The backend is installed on return.
std::unique_ptr<Backend> MakeLinuxPlatform(int argc, char** argv);

constexpr int kOpenControllingTerminal = -1;  // /dev/tty
constexpr int kNoTerminal = -2;               // run without a screen

struct Options {
  std::vector<std::string> arguments;          // without the program name
  std::string argv0;                           // the program as it was started
  std::string drive_c;                         // host directory for "C:\"
  int terminal_fd = kOpenControllingTerminal;  // or a terminal the caller keeps open
  bool take_over_terminal = true;              // raw modes and the alternate screen
  bool cp437_terminal = false;
  bool install_signal_handlers = true;
  // The machine's clock runs every other program and the time service: it
  // is set only when asked for, never by default.
  bool may_set_system_clock = false;
  bool use_console_devices = true;  // speaker and lamps
};

// The options of the process: from argv and the environment.
Options OptionsFromProcess(int argc, char** argv);

// What StartedPath reports: "C:\VARN\VARN.EXE" for the program's own file
// name "varn", otherwise the path as it was started.
std::string StartedPathFor(const std::string& argv0);

class LinuxPlatform : public Machine {
 public:
  explicit LinuxPlatform(Options options);
  ~LinuxPlatform() override;

  // ---- for tests and measurements ----
  int64_t NowUs() const { return ClockUs(); }  // since the tick schedule began
  // Bytes sent to the terminal so far.
  int64_t BytesSent() const { return bytes_sent_; }
  void Flush();
  // The last flush did not reach the terminal (it took no bytes for a while).
  bool FlushOwed() const { return flush_owed_; }

  // ---- Display ----
  bool ScreenFits() override;

  // ---- Clock ----
  TimeOfDay GetTime() override { return clock_.GetTime(); }
  Date GetDate() override { return clock_.GetDate(); }
  void SetTime(const TimeOfDay& t) override { clock_.SetTime(t); }
  int64_t MonotonicMs() override { return ClockUs() / 1000; }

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
  std::string StartedPath() override;
  bool ChangeDirectory(std::string_view dos_path) override;
  [[noreturn]] void Exit(int code) override;
  void SayAtExit(std::string_view line) override;

 protected:
  // ---- Machine: how time passes and bytes come and go here ----
  int64_t ClockUs() const override;
  void Sleep(int64_t wake_us) override;
  void Look() override { Poll(0); }
  bool KeyInBuffer() const override { return decoder_.HasKey(); }
  uint8_t PopKey() override { return decoder_.PopKey(); }
  void Present() override { Flush(); }
  void TakeRecorded() override { TakeSignals(); }
  void TerminalGone() override;

 private:
  // Polls the terminal and the signal pipe for at most timeout_us (-1: no
  // limit) and reads only what the poll reported ready.
  void Poll(int64_t timeout_us);
  void TakeSignals();
  void RingWhenDue(std::string& out);
  int64_t NextBellUs();
  void RestoreMachine(bool leave_last_screen);

  Options options_;
  PosixFiles files_;
  ScreenPresenter presenter_;
  KeyDecoder decoder_;
  std::unique_ptr<Terminal> terminal_;
  std::unique_ptr<ConsoleDevices> devices_;
  WallClock clock_;
  TerminalSize size_;
  bool signals_installed_ = false;
  int64_t start_us_ = 0;  // tick 0 is due here (monotonic)
  uint8_t lock_bits_ = 0;
  int tone_hz_ = 0;
  bool speaker_sounding_ = false;
  bool bell_due_ = false;
  int64_t last_bell_us_ = 0;
  int64_t bytes_sent_ = 0;
  bool flush_owed_ = false;
  std::string said_at_exit_;  // UTF-8 lines for standard error
  Backend* previous_ = nullptr;
};

}  // namespace platform::linux_host
