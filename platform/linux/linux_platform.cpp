#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/linux/cp437.h"
#include "platform/linux/emergency.h"
#include "platform/linux/signals.h"

namespace platform::linux_host {
namespace {

// A tone that a speaker cannot sound rings the terminal bell when it
// starts, and again at this spacing while it lasts (the alarm).
constexpr int64_t kBellRepeatUs = 2000000;
// How soon a flush that the terminal could not take is made again.
constexpr int64_t kFlushRetryUs = 100000;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string HomeDirectory() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return pw->pw_dir;
  return ".";
}

std::string OwnExecutable() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

Options OptionsFromProcess(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) options.arguments.push_back(argv[i]);
  options.argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  options.drive_c = Environment("VARN_DRIVE_C");
  if (options.drive_c.empty()) options.drive_c = HomeDirectory() + "/varn-drive-c";
  options.cp437_terminal = Environment("VARN_TERMINAL_CP437") == "1";
  options.may_set_system_clock = Environment("VARN_SET_SYSTEM_CLOCK") == "1";
  return options;
}

std::string StartedPathFor(const std::string& argv0) {
  const std::string path = argv0.empty() ? OwnExecutable() : argv0;
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The program's file "varn" stands for VARN.EXE in its install directory.
  if (name == "varn") return "C:\\VARN\\VARN.EXE";
  return Utf8TextToCp437(path);
}

std::unique_ptr<Backend> MakeLinuxPlatform(int argc, char** argv) {
  return std::make_unique<LinuxPlatform>(OptionsFromProcess(argc, argv));
}

LinuxPlatform::LinuxPlatform(Options options)
    : options_(std::move(options)),
      files_(options_.drive_c),
      presenter_(options_.cp437_terminal),
      decoder_(!options_.cp437_terminal),
      clock_(options_.may_set_system_clock) {
  tzset();
  // The handlers come first: a resize between reading the terminal's size
  // and installing them would be lost, and the presenter would go on
  // drawing for a size the terminal no longer has.
  if (options_.install_signal_handlers) {
    InstallSignalHandlers();
    signals_installed_ = true;
  }
  int fd = options_.terminal_fd;
  bool owned = false;
  if (fd == kOpenControllingTerminal) {
    fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    owned = true;
  }
  if (fd >= 0) {
    terminal_ = std::make_unique<Terminal>(fd, owned);
    if (options_.take_over_terminal)
      terminal_->TakeOver(ScreenPresenter::EnterSequence(), ScreenPresenter::LeaveSequence());
    size_ = terminal_->Size();
  } else {
    // No screen and no keyboard from the start: the program hears of it
    // at its first wait point, as of a terminal that was lost.
    LoseTerminal();
  }
  devices_ = std::make_unique<ConsoleDevices>(HasTerminal() ? terminal_->fd() : -1,
                                              options_.use_console_devices);
  if (std::optional<uint8_t> bits = devices_->ReadLocks()) lock_bits_ = *bits;
  start_us_ = MonotonicUs();
  previous_ = Install(this);
}

LinuxPlatform::~LinuxPlatform() {
  RestoreMachine(false);
  if (signals_installed_) RemoveSignalHandlers();
  Install(previous_);
}

int64_t LinuxPlatform::ClockUs() const { return MonotonicUs() - start_us_; }

// ---------------- how time passes and bytes come ----------------

void LinuxPlatform::TakeSignals() {
  if (!signals_installed_) return;
  const PendingSignals p = TakePendingSignals();
  if (p.terminate) Raise(OutsideEvent::Terminate);
  // Only a terminal that is really gone starts the run without a screen.
  if (p.hangup && !(terminal_ && terminal_->Answers())) LoseTerminal();
  if (!HasTerminal()) return;
  if (p.resumed) {  // the process was stopped: the terminal may have been reset meanwhile
    terminal_->Reapply();
    if (options_.take_over_terminal) terminal_->Send(ScreenPresenter::EnterSequence());
    presenter_.Invalidate();
  }
  if (p.resized || p.resumed) {
    const TerminalSize size = terminal_->Size();
    if (!(size == size_)) presenter_.Invalidate();
    size_ = size;
  }
}

void LinuxPlatform::TerminalGone() {
  decoder_.Clear();
  if (!terminal_) return;
  // Put back what can still be put back (a hangup sent by hand leaves a
  // working terminal), then never touch it again.
  terminal_->GiveBack("");
  terminal_->Abandon();
}

void LinuxPlatform::Poll(int64_t timeout_us) {
  pollfd fds[2];
  nfds_t count = 0;
  int terminal_slot = -1, signal_slot = -1;
  if (HasTerminal()) {
    terminal_slot = static_cast<int>(count);
    fds[count++] = pollfd{terminal_->fd(), POLLIN, 0};
  }
  if (signals_installed_ && SignalWakeFd() >= 0) {
    signal_slot = static_cast<int>(count);
    fds[count++] = pollfd{SignalWakeFd(), POLLIN, 0};
  }
  timespec timeout{};
  if (timeout_us >= 0)
    timeout = timespec{static_cast<time_t>(timeout_us / 1000000),
                       static_cast<long>(timeout_us % 1000000 * 1000)};
  const int ready = ppoll(fds, count, timeout_us >= 0 ? &timeout : nullptr, nullptr);
  if (ready > 0 && signal_slot >= 0 && fds[signal_slot].revents != 0) DrainSignalWake();
  // The flags are plain memory: a signal whose wake byte is still on its
  // way is taken now and its byte only wakes the next poll.
  TakeSignals();
  if (ready > 0 && terminal_slot >= 0 && HasTerminal() && fds[terminal_slot].revents != 0) {
    std::string bytes;
    const bool alive = terminal_->Receive(bytes);
    decoder_.Feed(bytes, ClockUs() / 1000);
    if (decoder_.TakeInterrupt()) Raise(OutsideEvent::Terminate);
    if (!alive) LoseTerminal();
  }
  if (HasTerminal()) decoder_.Advance(ClockUs() / 1000);
}

int64_t LinuxPlatform::NextBellUs() {
  if (!HasTerminal() || tone_hz_ == 0 || speaker_sounding_) return kNever;
  return last_bell_us_ + kBellRepeatUs;
}

void LinuxPlatform::Sleep(int64_t wake_us) {
  int64_t wake = std::min(wake_us, NextBellUs());
  // A screen the terminal could not take is sent again soon, not only when
  // a key or a tick happens to wake the program.
  if (flush_owed_ && HasTerminal()) wake = std::min(wake, ClockUs() + kFlushRetryUs);
  if (HasTerminal())
    if (std::optional<int64_t> deadline_ms = decoder_.DeadlineMs())
      wake = std::min(wake, *deadline_ms * 1000);
  if (wake == kNever) {
    Poll(-1);
    return;
  }
  Poll(std::max<int64_t>(0, wake - ClockUs()));
}

// ---------------- screen, tones, lamps ----------------

void LinuxPlatform::Flush() {
  if (!HasTerminal() || emergency::Restored()) return;
  std::string out = presenter_.Render(cells(), size_);
  RingWhenDue(out);
  if (out.empty()) return;
  bytes_sent_ += static_cast<int64_t>(out.size());
  flush_owed_ = !terminal_->Send(out);
  if (flush_owed_) presenter_.Invalidate();  // what it shows is unknown now
}

void LinuxPlatform::RingWhenDue(std::string& out) {
  const int64_t now = ClockUs();
  const bool repeat = tone_hz_ > 0 && !speaker_sounding_ && now - last_bell_us_ >= kBellRepeatUs;
  if (!bell_due_ && !repeat) return;
  out += '\a';
  last_bell_us_ = now;
  bell_due_ = false;
}

void LinuxPlatform::Sound(int hz) {
  if (hz <= 0) {
    NoSound();
    return;
  }
  const bool starts = tone_hz_ == 0;
  tone_hz_ = hz;
  speaker_sounding_ = devices_->Tone(hz);
  if (!speaker_sounding_ && starts) {
    bell_due_ = true;
    last_bell_us_ = ClockUs();
  }
}

void LinuxPlatform::NoSound() {
  tone_hz_ = 0;
  speaker_sounding_ = false;
  devices_->Tone(0);
}

void LinuxPlatform::SetLockState(uint8_t bits) {
  lock_bits_ = bits;
  devices_->ShowLocks(bits);
}

// ---------------- files and process ----------------

int LinuxPlatform::OpenFile(std::string_view dos_path, OpenMode mode) {
  return files_.Open(dos_path, mode);
}
bool LinuxPlatform::WriteFile(int file, std::string_view bytes) {
  return files_.Write(file, bytes);
}
int LinuxPlatform::ReadFile(int file, char* buffer, int count) {
  return files_.Read(file, buffer, count);
}
bool LinuxPlatform::CloseFile(int file) { return files_.Close(file); }
bool LinuxPlatform::ReplaceFile(std::string_view dos_path, std::string_view bytes) {
  return files_.Replace(dos_path, bytes);
}
bool LinuxPlatform::ChangeDirectory(std::string_view dos_path) {
  return files_.ChangeDirectory(dos_path);
}

std::string LinuxPlatform::StartedPath() { return StartedPathFor(options_.argv0); }

void LinuxPlatform::RestoreMachine(bool leave_last_screen) {
  tone_hz_ = 0;
  if (devices_) devices_->Tone(0);
  if (!HasTerminal() || !terminal_) return;
  // Like the PC's screen after a program ended, the last picture stays in
  // view: written again on the normal screen, or left where it is on a
  // console that has no alternate screen.
  std::string after;
  if (leave_last_screen && options_.take_over_terminal)
    after = IsVirtualConsole(terminal_->fd()) ? ScreenPresenter::CursorBelow(screen())
                                              : presenter_.PlainText(screen());
  terminal_->GiveBack(after);
}

bool LinuxPlatform::ScreenFits() {
  return HasTerminal() && size_.columns >= kColumns && size_.rows >= kRows;
}

void LinuxPlatform::SayAtExit(std::string_view line) {
  said_at_exit_ += "varn: ";
  for (const char c : line) said_at_exit_ += Cp437ToUtf8(static_cast<uint8_t>(c));
  said_at_exit_ += '\n';
}

void LinuxPlatform::Exit(int code) {
  RestoreMachine(true);
  WriteAll(STDERR_FILENO, said_at_exit_);
  _exit(code);
}

}  // namespace platform::linux_host
