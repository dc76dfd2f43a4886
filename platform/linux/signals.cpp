#include "platform/linux/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "platform/linux/emergency.h"
#include "platform/process.h"

namespace platform::linux_host {
namespace {

volatile sig_atomic_t terminate_seen = 0;
volatile sig_atomic_t hangup_seen = 0;
volatile sig_atomic_t resize_seen = 0;
volatile sig_atomic_t resume_seen = 0;
// Several signals at once end the program once, as the first one asks: a
// stop from outside that came first goes on whatever crash signal is sent
// after it, and a crash path under way takes no stop.
volatile sig_atomic_t stop_seen_ever = 0;
volatile sig_atomic_t crash_under_way = 0;
int wake_pipe[2] = {-1, -1};
bool installed = false;

// Signals that would end the process by their default action: each one is
// either a stop from outside, like SIGTERM (the orderly safety stop, its
// event, exit code 1), or a crash (supply cleared, terminal restored, the
// signal raised again so that the process ends by it, with its core dump).
//
// Crashes are the faults of the process itself (SIGSEGV ... SIGABRT, a
// forbidden system call SIGSYS, a trap SIGTRAP), SIGQUIT, whose sender asks
// for a core dump of the state as it is, and SIGXCPU: past its CPU limit
// the process gets SIGKILL within seconds, too soon for the orderly stop's
// waits, so the bounded crash clear comes first.
constexpr int kStops[] = {SIGTERM,   SIGINT,  SIGUSR1,   SIGUSR2, SIGALRM,
                          SIGVTALRM, SIGPROF, SIGSTKFLT, SIGIO,   SIGPWR};
constexpr int kOthers[] = {SIGHUP, SIGWINCH, SIGCONT};
constexpr int kCrashes[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL, SIGABRT,
                            SIGSYS,  SIGTRAP, SIGQUIT, SIGXCPU};
// Ignored: a terminal that went away shows as a failed write (SIGPIPE); a
// write past the file-size limit fails with EFBIG, which the file layer
// reports like a full disk (SIGXFSZ).
constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};
// The real-time signals (those the C library leaves to programs) end the
// process by default too: stops from outside.
constexpr int kMaxSignal = 65;
struct sigaction previous[kMaxSignal];
bool taken[kMaxSignal];

int first_realtime = 0, last_realtime = -1;  // read once, before a handler can ask

bool IsStop(int sig) {
  for (int stop : kStops)
    if (sig == stop) return true;
  return sig >= first_realtime && sig <= last_realtime;
}

void Wake() {
  if (wake_pipe[1] < 0) return;
  const char byte = 1;
  ssize_t ignored = write(wake_pipe[1], &byte, 1);  // a full pipe is awake already
  (void)ignored;
}

void OnRecordedSignal(int sig) {
  const int saved_errno = errno;
  if (IsStop(sig) && crash_under_way == 0) {
    terminate_seen = 1;
    stop_seen_ever = 1;
  }
  switch (sig) {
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

constexpr int kCrashFlags = static_cast<int>(SA_RESETHAND | SA_NODEFER | SA_ONSTACK | SA_SIGINFO);

// Of two signals sent close together the one taken first decides: while
// the handler of one runs, the other kind waits. The kernel sets the mask
// as it hands a signal to its handler, so a second signal cannot come in
// on top of the first handler before that handler has marked its end.
void HoldStopsWhileACrashIsTaken(sigset_t* mask) {
  sigemptyset(mask);
  for (int stop : kStops) sigaddset(mask, stop);
  for (int sig = first_realtime; sig <= last_realtime; ++sig) sigaddset(mask, sig);
  // The alarm is the crash clear's own bound: it must end a clear that hangs.
  sigdelset(mask, SIGALRM);
}
void HoldCrashesWhileAStopIsTaken(sigset_t* mask) {
  sigemptyset(mask);
  for (int crash : kCrashes) sigaddset(mask, crash);
}

void OnCrashSignal(int sig, siginfo_t* info, void* context);

// The crash path's clear outlasted its bound. The crash signal's handler
// was reset on entry to the crash path, so raising it ends the process as
// that signal would have.
volatile sig_atomic_t crash_signal = 0;
void OnCrashBoundPassed(int) {
  signal(crash_signal, SIG_DFL);
  raise(crash_signal);
}

void TakeCrash(int sig) {
  struct sigaction sa {};
  sa.sa_sigaction = &OnCrashSignal;
  HoldStopsWhileACrashIsTaken(&sa.sa_mask);
  sa.sa_flags = kCrashFlags;
  sigaction(sig, &sa, nullptr);
}

// The handler was reset to the default on entry (SA_RESETHAND) and the
// signal is not blocked (SA_NODEFER): raising it again ends the process
// as the signal would have without us. One sent from outside while a stop
// from outside is already under way is left to that stop.
void OnCrashSignal(int sig, siginfo_t* info, void*) {
  const bool sent = info != nullptr && info->si_code <= 0 && info->si_pid != getpid();
  if (sent && (stop_seen_ever != 0 || crash_under_way != 0)) {
    TakeCrash(sig);
    return;
  }
  crash_under_way = 1;
  crash_signal = sig;
  emergency::Restore();
  // The program's last word (the supply's device clear), bounded: should it
  // hang, the alarm ends the process by the crash's own signal (its own
  // handler, a stop, set aside), so that the exit status and the guard's
  // event name the crash, not the alarm.
  struct sigaction bound {};
  bound.sa_handler = &OnCrashBoundPassed;
  sigemptyset(&bound.sa_mask);
  sigaction(SIGALRM, &bound, nullptr);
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

void Take(int sig, void (*handler)(int), int flags) {
  if (sig <= 0 || sig >= kMaxSignal || taken[sig]) return;
  struct sigaction sa {};
  sa.sa_handler = handler;
  HoldCrashesWhileAStopIsTaken(&sa.sa_mask);
  sa.sa_flags = flags;
  if (sigaction(sig, &sa, &previous[sig]) == 0) taken[sig] = true;
}

void TakeCrashFirst(int sig) {
  if (sig <= 0 || sig >= kMaxSignal || taken[sig]) return;
  struct sigaction sa {};
  sa.sa_sigaction = &OnCrashSignal;
  HoldStopsWhileACrashIsTaken(&sa.sa_mask);
  sa.sa_flags = kCrashFlags;
  if (sigaction(sig, &sa, &previous[sig]) == 0) taken[sig] = true;
}

}  // namespace

void InstallSignalHandlers() {
  if (installed) return;
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
    wake_pipe[0] = wake_pipe[1] = -1;
  SetUpAlternateStack();
  for (int sig : kStops) Take(sig, &OnRecordedSignal, SA_RESTART);
  first_realtime = SIGRTMIN;
  last_realtime = SIGRTMAX;
  for (int sig = first_realtime; sig <= last_realtime; ++sig)
    Take(sig, &OnRecordedSignal, SA_RESTART);
  for (int sig : kOthers) Take(sig, &OnRecordedSignal, SA_RESTART);
  for (int sig : kCrashes) TakeCrashFirst(sig);
  for (int sig : kIgnored) Take(sig, SIG_IGN, 0);
  installed = true;
  // A guard that started this process held them back until now.
  sigset_t held;
  sigemptyset(&held);
  for (int sig = 1; sig < kMaxSignal; ++sig)
    if (taken[sig]) sigaddset(&held, sig);
  sigaddset(&held, SIGCHLD);
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

void RemoveSignalHandlers() {
  if (!installed) return;
  for (int sig = 1; sig < kMaxSignal; ++sig) {
    if (!taken[sig]) continue;
    sigaction(sig, &previous[sig], nullptr);
    taken[sig] = false;
  }
  installed = false;
  stop_seen_ever = 0;
  crash_under_way = 0;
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
