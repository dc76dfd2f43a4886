// The terminal the controller runs in: raw modes while it runs and the
// old modes back on the way out, its size, and the bytes to and from it.
// Writing never blocks for long: a terminal that takes nothing for a
// while loses the bytes (the presenter then draws everything again).
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

#include "platform/linux/screen_presenter.h"

namespace platform::linux_host {

class Terminal {
 public:
  // fd: the terminal, made non-blocking; closed at the end when owned.
  Terminal(int fd, bool owned);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int fd() const { return fd_; }
  // Raw modes (no echo, no line editing, no signals from keys, no output
  // processing) and the enter sequence. The old modes are also left with
  // the crash path. False when fd is no terminal.
  bool TakeOver(std::string_view enter, std::string_view leave);
  // Raw modes again, after the process was stopped and went on.
  void Reapply();
  // The leave sequence and the old modes; then text on the normal screen.
  void GiveBack(std::string_view text_after);
  // Forget the terminal without touching it (it is gone).
  void Abandon();

  // False once the terminal has hung up (the line dropped, the window
  // closed): a hangup signal sent by hand leaves it answering.
  bool Answers() const;
  TerminalSize Size() const;  // 80 x 25 when the terminal does not say
  bool Send(std::string_view bytes);
  // Appends what waits to be read (one read). False: the terminal is gone
  // (end of file or an I/O error).
  bool Receive(std::string& out);

 private:
  int fd_;
  bool owned_;
  bool taken_ = false;
  termios saved_{};
  std::string leave_;
};

}  // namespace platform::linux_host
