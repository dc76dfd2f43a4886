#include "platform/linux/guard_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/guard_link.h"
#include "platform/linux/screen_presenter.h"

namespace platform::linux_host {
namespace {

// Signals that would end the guard and that a service manager or a user
// sends to the process it started: passed on to the controller, which
// ends as it would have ended itself. The terminal's own (a hangup, keys
// with the terminal not in raw mode) reach the controller directly.
constexpr int kPassedOn[] = {SIGTERM, SIGINT,    SIGHUP,  SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                             SIGPROF, SIGSTKFLT, SIGIO,   SIGPWR,  SIGQUIT, SIGSEGV, SIGBUS,
                             SIGFPE,  SIGILL,    SIGABRT, SIGSYS,  SIGTRAP, SIGXCPU};
// Their own fault in the guard: it ends by them (the controller then stops).
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

int wake_pipe[2] = {-1, -1};
// Signals to pass on, in the order they came; a few suffice, the first decides.
constexpr int kQueue = 16;
volatile sig_atomic_t queued[kQueue];
volatile sig_atomic_t queued_count = 0;

int saved_tty = -1;
termios saved_modes{};
bool modes_saved = false;

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Wake() {
  const char byte = 1;
  ssize_t ignored = write(wake_pipe[1], &byte, 1);
  (void)ignored;
}

bool IsFault(int sig) {
  for (int f : kFaults)
    if (f == sig) return true;
  return false;
}

void OnSignal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const bool from_a_process = info != nullptr && info->si_code <= 0 && info->si_pid != getpid();
  if (from_a_process) {
    if (queued_count < kQueue) {
      queued[queued_count] = sig;
      queued_count = queued_count + 1;
    }
    Wake();
  } else if (IsFault(sig)) {
    signal(sig, SIG_DFL);  // the fault comes again and ends the guard
  }
  errno = saved_errno;
}

void OnChild(int) {
  const int saved_errno = errno;
  Wake();
  errno = saved_errno;
}

sigset_t GuardedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kPassedOn) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  sigaddset(&set, SIGCHLD);
  return set;
}

void Install(int sig, void (*action)(int, siginfo_t*, void*)) {
  struct sigaction sa {};
  sa.sa_sigaction = action;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

void InstallGuardHandlers() {
  for (int sig : kPassedOn) Install(sig, &OnSignal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Install(sig, &OnSignal);
  struct sigaction child {};
  child.sa_handler = &OnChild;
  sigemptyset(&child.sa_mask);
  child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &child, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void SaveTerminalModes() {
  saved_tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (saved_tty >= 0) modes_saved = tcgetattr(saved_tty, &saved_modes) == 0;
}

// What the controller said: "C", "S", "B <seconds>", one per line.
struct LinkReader {
  std::string pending;
  bool owed = false;
  bool beating = false;  // the watchdog is armed: its beats are expected
  int64_t last_beat_ms = 0;
  int32_t seconds = 0;
  bool open = true;

  void Line(const std::string& line) {
    if (line == "C") {
      owed = true;
    } else if (line == "S") {
      owed = false;
    } else if (line.size() > 2 && line[0] == 'B' && line[1] == ' ') {
      beating = true;
      last_beat_ms = NowMs();
      seconds = static_cast<int32_t>(std::strtol(line.c_str() + 2, nullptr, 10));
    }
  }

  void Read(int fd) {
    char buffer[256];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        pending.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) open = false;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      Line(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
};

// The guard keeps in memory only what it uses from now on. Read-only
// mappings of files (the libraries' code and symbol tables, touched while
// they were loaded and relocated) are given back, and come again from the
// page cache where the guard needs them: a mapping without a private copy
// of any page reads as the file does.
void GiveBackStartUpPages() {
  const int fd = open("/proc/self/smaps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(fd);
  uintptr_t start = 0, end = 0;
  bool candidate = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t line_end = text.find('\n', at);
    if (line_end == std::string::npos) line_end = text.size();
    const std::string line = text.substr(at, line_end - at);
    at = line_end + 1;
    unsigned long a = 0, b = 0, inode = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %lu", &a, &b, perms, &inode) == 4) {
      start = a;
      end = b;
      candidate = inode != 0 && perms[1] != 'w';
    } else if (candidate && line.rfind("Anonymous:", 0) == 0) {
      if (std::strtoul(line.c_str() + 10, nullptr, 10) == 0)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
      candidate = false;
    }
  }
}

class Watch {
 public:
  Watch(pid_t child, int link, const GuardOptions& options)
      : child_(child), link_(link), options_(options) {}

  void Run(ControllerEnd* end) {
    while (!Reaped()) {
      if (Frozen()) {
        EndFrozen(end);
        break;
      }
      WaitForNews();
      reader_.Read(link_);
      PassOnSignals();
    }
    reader_.Read(link_);  // what it said just before it ended
    end->by_signal = by_signal_;
    end->signal = signal_;
    end->exit_code = exit_code_;
    end->supply_owed = reader_.owed;
    end->measurement_seconds = reader_.seconds;
  }

 private:
  int64_t DeadlineMs() const {
    if (!reader_.owed || !reader_.beating) return -1;
    return reader_.last_beat_ms + 2 * options_.check_period_ms;
  }

  bool Frozen() const {
    const int64_t deadline = DeadlineMs();
    return deadline >= 0 && NowMs() >= deadline;
  }

  // Sleeps until the controller says something, a signal comes, or the
  // heartbeat's deadline.
  void WaitForNews() {
    pollfd fds[2] = {{wake_pipe[0], POLLIN, 0}, {link_, POLLIN, 0}};
    const nfds_t count = reader_.open ? 2 : 1;
    const int64_t deadline = DeadlineMs();
    const int timeout =
        deadline < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - NowMs()));
    poll(fds, count, timeout);
    if (fds[0].revents != 0) {
      char drain[64];
      while (read(wake_pipe[0], drain, sizeof drain) > 0) {
      }
    }
  }

  // The first signal that ends the controller decides how it ends; later
  // ones would only race it. A hangup is no end by itself and always goes on.
  void PassOnSignals() {
    while (taken_ < queued_count) {
      const int sig = queued[taken_++];
      if (sig != SIGHUP && ending_sent_) continue;
      if (sig != SIGHUP) ending_sent_ = true;
      kill(child_, sig);
    }
  }

  bool Reaped() {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(child_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != child_) return r < 0;  // no child any more: nothing to wait for
    by_signal_ = WIFSIGNALED(status);
    signal_ = by_signal_ ? WTERMSIG(status) : 0;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return true;
  }

  // Two processes never talk to the bus at once: the clear waits until
  // the killed controller is gone, as long as a bus call may take.
  void EndFrozen(ControllerEnd* end) {
    end->frozen = true;
    end->silent_ms = NowMs() - reader_.last_beat_ms;
    kill(child_, SIGKILL);
    const int64_t until = NowMs() + options_.reap_bound_ms;
    while (!Reaped() && NowMs() < until) {
      pollfd fd{wake_pipe[0], POLLIN, 0};
      poll(&fd, 1, static_cast<int>(std::min<int64_t>(100, until - NowMs())));
      char drain[64];
      while (read(wake_pipe[0], drain, sizeof drain) > 0) {
      }
    }
    if (!by_signal_ && exit_code_ == 0) {
      by_signal_ = true;
      signal_ = SIGKILL;
    }
  }

  pid_t child_;
  int link_;
  GuardOptions options_;
  LinkReader reader_;
  int taken_ = 0;
  bool ending_sent_ = false;
  bool by_signal_ = false;
  int signal_ = 0;
  int exit_code_ = 0;
};

}  // namespace

GuardRole StartUnderGuard(const GuardOptions& options, ControllerEnd* end) {
  int link[2];
  if (pipe2(link, O_CLOEXEC) != 0) return GuardRole::NotStarted;
  // Nothing sent to either process before its handlers are in place may end it.
  const sigset_t guarded = GuardedSet();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &guarded, &before);
  SaveTerminalModes();
  const pid_t guard = getpid();
  const pid_t child = fork();
  if (child < 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(link[0]);
    close(link[1]);
    return GuardRole::NotStarted;
  }
  if (child == 0) {
    close(link[0]);
    if (saved_tty >= 0) close(saved_tty);
    fcntl(link[1], F_SETFL, fcntl(link[1], F_GETFL) | O_NONBLOCK);
    SetGuardLink(link[1], guard);
    // A guard that is gone is a stop from outside; one gone already, too.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != guard) kill(getpid(), SIGTERM);
    // The signals stay blocked until the controller's handlers take them.
    return GuardRole::Controller;
  }
  close(link[1]);
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
  fcntl(link[0], F_SETFL, fcntl(link[0], F_GETFL) | O_NONBLOCK);
  InstallGuardHandlers();
  GiveBackStartUpPages();
  sigprocmask(SIG_SETMASK, &before, nullptr);
  Watch(child, link[0], options).Run(end);
  close(link[0]);
  return GuardRole::Guard;
}

void RestoreTerminalAfterController() {
  if (saved_tty < 0 || !modes_saved) return;
  const std::string_view leave = ScreenPresenter::LeaveSequence();
  ssize_t ignored = write(saved_tty, leave.data(), leave.size());
  (void)ignored;
  tcsetattr(saved_tty, TCSANOW, &saved_modes);
}

}  // namespace platform::linux_host
