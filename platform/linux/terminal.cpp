#include "platform/linux/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/emergency.h"

namespace platform::linux_host {
namespace {

// How long a flush may wait for a terminal that takes bytes slowly.
constexpr int kSendPatienceMs = 200;

termios RawModes(termios t) {
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

}  // namespace

Terminal::Terminal(int fd, bool owned) : fd_(fd), owned_(owned) {
  if (fd_ >= 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

Terminal::~Terminal() {
  if (taken_) emergency::ClearTerminal();
  if (owned_ && fd_ >= 0) close(fd_);
}

bool Terminal::TakeOver(std::string_view enter, std::string_view leave) {
  if (fd_ < 0 || tcgetattr(fd_, &saved_) != 0) return false;
  leave_ = leave;
  const termios raw = RawModes(saved_);
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) return false;
  taken_ = true;
  emergency::SetTerminal(fd_, saved_, leave_.data(), static_cast<int>(leave_.size()));
  Send(enter);
  return true;
}

bool Terminal::Answers() const {
  if (fd_ < 0) return false;
  pollfd fd{fd_, POLLIN, 0};
  if (poll(&fd, 1, 0) < 0) return false;
  if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
  termios modes{};
  return tcgetattr(fd_, &modes) == 0;
}

void Terminal::Reapply() {
  if (!taken_) return;
  const termios raw = RawModes(saved_);
  tcsetattr(fd_, TCSANOW, &raw);
}

void Terminal::GiveBack(std::string_view text_after) {
  if (fd_ < 0) return;
  if (!taken_) {
    Send(text_after);
    return;
  }
  emergency::ClearTerminal();
  // Still in raw modes, so the text's line ends go out as they stand.
  Send(leave_);
  Send(text_after);
  tcsetattr(fd_, TCSANOW, &saved_);
  taken_ = false;
}

void Terminal::Abandon() {
  if (taken_) emergency::ClearTerminal();
  taken_ = false;
  if (owned_ && fd_ >= 0) close(fd_);
  fd_ = -1;
}

TerminalSize Terminal::Size() const {
  winsize ws{};
  if (fd_ < 0 || ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
    return TerminalSize{};
  return TerminalSize{ws.ws_col, ws.ws_row};
}

bool Terminal::Send(std::string_view bytes) {
  if (fd_ < 0) return false;
  int patience_ms = kSendPatienceMs;
  while (!bytes.empty()) {
    ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && patience_ms > 0) {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 10);
      patience_ms -= 10;
      continue;
    }
    return false;
  }
  return true;
}

bool Terminal::Receive(std::string& out) {
  if (fd_ < 0) return false;
  // One read, made when the poll reported the terminal ready: a flood of
  // input is taken a helping at a time, between which the wait point's
  // ticks go on.
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // end of file, or the line hung up (EIO)
  }
}

}  // namespace platform::linux_host
