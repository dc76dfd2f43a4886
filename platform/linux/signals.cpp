#include "platform/linux/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "platform/linux/emergency.h"
#include "platform/platform.h"

namespace platform::linux_host {
namespace {

volatile sig_atomic_t terminate_seen = 0;
volatile sig_atomic_t hangup_seen = 0;
volatile sig_atomic_t resize_seen = 0;
volatile sig_atomic_t resume_seen = 0;
int wake_pipe[2] = {-1, -1};
bool installed = false;

constexpr int kRecorded[] = {SIGTERM, SIGINT, SIGHUP, SIGWINCH, SIGCONT};
constexpr int kCrashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous_recorded[std::size(kRecorded)];
struct sigaction previous_crash[std::size(kCrashes)];
struct sigaction previous_pipe;

void Wake() {
  if (wake_pipe[1] < 0) return;
  const char byte = 1;
  ssize_t ignored = write(wake_pipe[1], &byte, 1);  // a full pipe is awake already
  (void)ignored;
}

void OnRecordedSignal(int sig) {
  const int saved_errno = errno;
  switch (sig) {
    case SIGTERM:
    case SIGINT:
      terminate_seen = 1;
      break;
    case SIGHUP:
      hangup_seen = 1;
      break;
    case SIGWINCH:
      resize_seen = 1;
      break;
    case SIGCONT:
      resume_seen = 1;
      break;
    default:
      break;
  }
  Wake();
  errno = saved_errno;
}

// The handler was reset to the default on entry (SA_RESETHAND) and the
// signal is not blocked (SA_NODEFER): raising it again ends the process
// as the signal would have without us.
void OnCrashSignal(int sig) {
  emergency::Restore();
  // The program's last word (the supply's device clear), bounded: should it
  // hang, the alarm ends the process.
  alarm(static_cast<unsigned>(platform::CrashHandlerBoundMs() / 1000 + 2));
  platform::RunCrashHandler();
  raise(sig);
}

// A stack of its own for the crash handler, so that a stack overflow can
// still restore the terminal.
void SetUpAlternateStack() {
  static char* stack = nullptr;
  if (stack != nullptr) return;
  const size_t size = 64 * 1024;
  stack = static_cast<char*>(std::malloc(size));
  if (stack == nullptr) return;
  stack_t ss{};
  ss.ss_sp = stack;
  ss.ss_size = size;
  sigaltstack(&ss, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  if (installed) return;
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
    wake_pipe[0] = wake_pipe[1] = -1;
  SetUpAlternateStack();
  for (size_t i = 0; i < std::size(kRecorded); ++i) {
    struct sigaction sa {};
    sa.sa_handler = &OnRecordedSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(kRecorded[i], &sa, &previous_recorded[i]);
  }
  for (size_t i = 0; i < std::size(kCrashes); ++i) {
    struct sigaction sa {};
    sa.sa_handler = &OnCrashSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    sigaction(kCrashes[i], &sa, &previous_crash[i]);
  }
  // A terminal that went away must show up as a failed write, not end us.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous_pipe);
  installed = true;
}

void RemoveSignalHandlers() {
  if (!installed) return;
  for (size_t i = 0; i < std::size(kRecorded); ++i)
    sigaction(kRecorded[i], &previous_recorded[i], nullptr);
  for (size_t i = 0; i < std::size(kCrashes); ++i)
    sigaction(kCrashes[i], &previous_crash[i], nullptr);
  sigaction(SIGPIPE, &previous_pipe, nullptr);
  installed = false;
  DrainSignalWake();
  TakePendingSignals();
}

int SignalWakeFd() { return wake_pipe[0]; }

void DrainSignalWake() {
  if (wake_pipe[0] < 0) return;
  char drain[64];
  while (read(wake_pipe[0], drain, sizeof drain) == static_cast<ssize_t>(sizeof drain)) {
  }
}

PendingSignals TakePendingSignals() {
  // A signal between the test and the clearing merges with the one reported.
  auto take = [](volatile sig_atomic_t& seen) {
    if (seen == 0) return false;
    seen = 0;
    return true;
  };
  PendingSignals p;
  p.terminate = take(terminate_seen);
  p.hangup = take(hangup_seen);
  p.resized = take(resize_seen);
  p.resumed = take(resume_seen);
  return p;
}

}  // namespace platform::linux_host
