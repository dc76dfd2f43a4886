// The PC speaker and the keyboard lock lamps, where the process can reach
// them: the console's own requests (KIOCSOUND, KDGKBLED, KDSKBLED,
// KDSETLED) when the terminal is a virtual console or /dev/console may be
// used, the evdev speaker device otherwise for tones.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::linux_host {

class ConsoleDevices {
 public:
  // tty_fd: the terminal (-1: none). allowed false: no device is touched.
  ConsoleDevices(int tty_fd, bool allowed);
  ~ConsoleDevices();
  ConsoleDevices(const ConsoleDevices&) = delete;
  ConsoleDevices& operator=(const ConsoleDevices&) = delete;

  bool HasSpeaker() const { return console_fd_ >= 0 || event_fd_ >= 0; }
  bool HasLamps() const { return lamps_fd_ >= 0; }
  // hz 0: off. False when no speaker sounded.
  bool Tone(int hz);
  // The lock state as PC flag bits (10h Scroll, 20h Num, 40h Caps).
  std::optional<uint8_t> ReadLocks() const;
  // Sets the lock state and lets the lamps show it.
  void ShowLocks(uint8_t pc_bits);

 private:
  int console_fd_ = -1;  // for tones
  bool own_console_fd_ = false;
  int lamps_fd_ = -1;  // the process's own virtual console
  int event_fd_ = -1;  // the evdev speaker
};

// True when fd is a virtual console (it answers the keyboard type request).
bool IsVirtualConsole(int fd);

}  // namespace platform::linux_host
