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
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/cell_screen.h"
#include "platform/linux/console_devices.h"
#include "platform/linux/key_decoder.h"
#include "platform/linux/screen_presenter.h"
#include "platform/linux/terminal.h"
#include "platform/linux/wall_clock.h"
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

class LinuxPlatform : public Backend {
 public:
  explicit LinuxPlatform(Options options);
  ~LinuxPlatform() override;

  // ---- for tests and measurements ----
  const CellScreen& screen() const { return screen_; }
  int64_t TicksDelivered() const { return next_tick_; }
  int64_t NowUs() const;  // since the tick schedule began
  // Bytes sent to the terminal so far.
  int64_t BytesSent() const { return bytes_sent_; }
  void Flush();

  // ---- Backend ----
  void ClearScreen() override { screen_.Clear(); }
  void GotoXY(int column, int row) override { screen_.GotoXY(column, row); }
  void SetTextColor(int colour) override { screen_.SetTextColor(colour); }
  void SetBackground(int colour) override { screen_.SetBackground(colour); }
  void Write(std::string_view cp437) override { screen_.Write(cp437); }
  void WriteLn(std::string_view cp437) override { screen_.WriteLn(cp437); }
  int WhereX() override { return screen_.CursorX(); }
  int WhereY() override { return screen_.CursorY(); }
  bool KeyPressed() override;
  uint8_t ReadKey() override;
  void Sound(int hz) override;
  void NoSound() override;
  void Delay(int ms) override;
  void IdleWait() override;
  bool WaitUntil(const std::function<bool()>& ready, int timeout_ms) override;
  TimeOfDay GetTime() override { return clock_.GetTime(); }
  Date GetDate() override { return clock_.GetDate(); }
  void SetTime(const TimeOfDay& t) override { clock_.SetTime(t); }
  int64_t MonotonicMs() override { return NowUs() / 1000; }
  TickHandler GetTickHandler() override { return tick_handler_; }
  void SetTickHandler(TickHandler handler) override;
  uint8_t GetLockState() override { return lock_bits_; }
  void SetLockState(uint8_t bits) override;
  int OpenFile(std::string_view dos_path, OpenMode mode) override;
  bool WriteFile(int file, std::string_view bytes) override;
  int ReadFile(int file, char* buffer, int count) override;
  bool CloseFile(int file) override;
  bool ReplaceFile(std::string_view dos_path, std::string_view bytes) override;
  std::string HostPath(std::string_view dos_path) override { return files_.HostPath(dos_path); }
  void SetOutsideEventHandler(OutsideEventHandler handler) override { outside_handler_ = handler; }
  bool HasTerminal() override { return has_terminal_; }
  std::vector<std::string> Arguments() override { return options_.arguments; }
  std::string StartedPath() override;
  bool ChangeDirectory(std::string_view dos_path) override;
  [[noreturn]] void Exit(int code) override;

 private:
  void DeliverDueTicks();
  void DeliverOutsideEvents();
  void TakeSignals();
  void TakeInput();
  void LoseTerminal();
  // Sleeps until until_us, the next tick, the Esc deadline, a key or a signal.
  void WaitStep(int64_t until_us);
  // The wait point's duty before sleeping: due events and ticks, the screen.
  void Settle();
  bool KeyWaiting() const { return has_terminal_ && decoder_.HasKey(); }
  void RingWhenDue(std::string& out);
  void RestoreMachine(bool leave_last_screen);

  Options options_;
  PosixFiles files_;
  CellScreen screen_;
  ScreenPresenter presenter_;
  KeyDecoder decoder_;
  std::unique_ptr<Terminal> terminal_;
  std::unique_ptr<ConsoleDevices> devices_;
  WallClock clock_;
  TerminalSize size_;
  bool has_terminal_ = false;
  bool signals_installed_ = false;
  int64_t start_us_ = 0;  // tick 0 is due here (monotonic)
  int64_t next_tick_ = 0;
  TickHandler tick_handler_;
  OutsideEventHandler outside_handler_ = nullptr;
  std::deque<OutsideEvent> outside_;
  bool in_outside_handler_ = false;
  uint8_t lock_bits_ = 0;
  int tone_hz_ = 0;
  bool speaker_sounding_ = false;
  bool bell_due_ = false;
  int64_t last_bell_us_ = 0;
  int64_t bytes_sent_ = 0;
  Backend* previous_ = nullptr;
};

}  // namespace platform::linux_host
