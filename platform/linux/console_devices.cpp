#include "platform/linux/console_devices.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/linux/emergency.h"

namespace platform::linux_host {
namespace {

// The PC's timer input clock; the speaker divides it down to the tone.
constexpr long kTimerClockHz = 1193180;

constexpr uint8_t kPcScroll = 0x10, kPcNum = 0x20, kPcCaps = 0x40;

int OpenEventSpeaker() {
  glob_t found{};
  int fd = -1;
  if (glob("/dev/input/by-path/*pcspkr*", 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc && fd < 0; ++i)
      fd = open(found.gl_pathv[i], O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  }
  globfree(&found);
  return fd;
}

bool WriteTone(int fd, int hz) {
  input_event ev{};
  ev.type = EV_SND;
  ev.code = SND_TONE;
  ev.value = hz;
  return write(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
}

}  // namespace

bool IsVirtualConsole(int fd) {
  char type = 0;
  return fd >= 0 && ioctl(fd, KDGKBTYPE, &type) == 0;
}

ConsoleDevices::ConsoleDevices(int tty_fd, bool allowed) {
  if (!allowed) return;
  if (IsVirtualConsole(tty_fd)) {
    console_fd_ = lamps_fd_ = tty_fd;
  } else {
    int fd = open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (IsVirtualConsole(fd)) {
      console_fd_ = fd;
      own_console_fd_ = true;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  if (console_fd_ < 0) event_fd_ = OpenEventSpeaker();
  emergency::SetToneDevices(console_fd_, event_fd_);
}

ConsoleDevices::~ConsoleDevices() {
  Tone(0);
  emergency::SetToneDevices(-1, -1);
  if (own_console_fd_) close(console_fd_);
  if (event_fd_ >= 0) close(event_fd_);
}

bool ConsoleDevices::Tone(int hz) {
  if (hz < 0) hz = 0;
  if (console_fd_ >= 0) {
    long count = hz > 0 ? kTimerClockHz / hz : 0;
    if (hz > 0 && count < 1) count = 1;
    if (count > 0xFFFF) count = 0xFFFF;
    return ioctl(console_fd_, KIOCSOUND, count) == 0;
  }
  if (event_fd_ >= 0) return WriteTone(event_fd_, hz);
  return false;
}

std::optional<uint8_t> ConsoleDevices::ReadLocks() const {
  char flags = 0;
  if (lamps_fd_ < 0 || ioctl(lamps_fd_, KDGKBLED, &flags) != 0) return std::nullopt;
  uint8_t bits = 0;
  if (flags & K_SCROLLLOCK) bits |= kPcScroll;
  if (flags & K_NUMLOCK) bits |= kPcNum;
  if (flags & K_CAPSLOCK) bits |= kPcCaps;
  return bits;
}

void ConsoleDevices::ShowLocks(uint8_t pc_bits) {
  char flags = 0;
  if (lamps_fd_ < 0 || ioctl(lamps_fd_, KDGKBLED, &flags) != 0) return;
  unsigned long wanted = static_cast<unsigned long>(flags) & 0x70;  // the default flags stay
  if (pc_bits & kPcScroll) wanted |= K_SCROLLLOCK;
  if (pc_bits & kPcNum) wanted |= K_NUMLOCK;
  if (pc_bits & kPcCaps) wanted |= K_CAPSLOCK;
  ioctl(lamps_fd_, KDSKBLED, wanted);
  // A value above 7 lets the lamps show the lock state again.
  ioctl(lamps_fd_, KDSETLED, 0xFFUL);
}

}  // namespace platform::linux_host
