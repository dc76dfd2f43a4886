#include "platform/linux/emergency.h"

#include <linux/input.h>
#include <linux/kd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::linux_host::emergency {
namespace {

volatile sig_atomic_t terminal_fd = -1;
termios saved_modes{};
const char* leave_bytes = nullptr;
int leave_count = 0;
volatile sig_atomic_t console_fd = -1;
volatile sig_atomic_t event_fd = -1;

}  // namespace

void SetTerminal(int fd, const termios& saved, const char* leave, int leave_length) {
  terminal_fd = -1;
  saved_modes = saved;
  leave_bytes = leave;
  leave_count = leave_length;
  terminal_fd = fd;
}

void ClearTerminal() { terminal_fd = -1; }

void SetToneDevices(int console, int event) {
  console_fd = console;
  event_fd = event;
}

volatile sig_atomic_t restored = 0;

bool Restored() { return restored != 0; }

void Restore() {
  restored = 1;
  const int console = console_fd, event = event_fd, fd = terminal_fd;
  console_fd = -1;
  event_fd = -1;
  terminal_fd = -1;
  if (console >= 0) ioctl(console, KIOCSOUND, 0);
  if (event >= 0) {
    input_event off{};
    off.type = EV_SND;
    off.code = SND_TONE;
    off.value = 0;
    ssize_t ignored = write(event, &off, sizeof off);
    (void)ignored;
  }
  if (fd >= 0) {
    ssize_t ignored = write(fd, leave_bytes, static_cast<size_t>(leave_count));
    (void)ignored;
    tcsetattr(fd, TCSANOW, &saved_modes);
  }
}

}  // namespace platform::linux_host::emergency
