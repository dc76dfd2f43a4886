#include "bench/program_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/state.h"
#include "files/event_log.h"
#include "files/settings_file.h"
#include "platform/posix_files.h"
#include "tests/support/bench_drive.h"

extern char** environ;

namespace varn_bench {
namespace {

const std::string kBlank = " ";

// The parent's environment with the program's own words replaced.
std::vector<std::string> ChildEnvironment(const BenchDrive& drive) {
  const std::vector<std::string> ours = {
      "VARN_DRIVE_C=" + drive.root(),
      "GPIBDIR=" + drive.InstallDirectory(),
      "TERM=xterm-256color",
      "LANG=C.UTF-8",
      "LC_ALL=C.UTF-8",
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(ours.begin(), ours.end(), [&](const std::string& o) {
      return o.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (!replaced && name != "VARN_TERMINAL_CP437") env.push_back(entry);
  }
  env.insert(env.end(), ours.begin(), ours.end());
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int EnvNumber(const char* name, int fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  const int n = std::atoi(value);
  return n > 0 ? n : fallback;
}

std::string VarnBinary() {
  if (const char* own = std::getenv("VARN_BENCH_BINARY"); own != nullptr && *own != '\0')
    return own;
  return std::string(VARN_BINARY_DIR) + "/varn";
}

bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// ---------------- the drive ----------------

BenchDrive::BenchDrive() {
  char pattern[] = "/tmp/varn-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return;
  root_ = pattern;
  ok_ = varn_test::PrepareBenchDrive(root_);
}

BenchDrive::~BenchDrive() {
  if (root_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

// ---------------- the picture ----------------

TerminalPicture::TerminalPicture() { ClearRows(1, 25); }

void TerminalPicture::Feed(std::string_view bytes) {
  for (char c : bytes) Byte(static_cast<uint8_t>(c));
}

void TerminalPicture::Byte(uint8_t b) {
  switch (mode_) {
    case Mode::Escape:
      if (b == '[') {
        mode_ = Mode::Csi;
        csi_.clear();
      } else {
        mode_ = (b == '(' || b == ')') ? Mode::EscapeCharset : Mode::Ground;
      }
      return;
    case Mode::EscapeCharset:
      mode_ = Mode::Ground;
      return;
    case Mode::Csi:
      if (b >= 0x40 && b <= 0x7E) {
        Csi(static_cast<char>(b));
        mode_ = Mode::Ground;
      } else {
        csi_ += static_cast<char>(b);
      }
      return;
    case Mode::Utf8:
      if ((b & 0xC0) == 0x80) {
        utf8_ += static_cast<char>(b);
        if (--utf8_left_ == 0) {
          mode_ = Mode::Ground;
          Glyph(utf8_);
        }
        return;
      }
      mode_ = Mode::Ground;  // a broken sequence: start again with this byte
      break;
    case Mode::Ground:
      break;
  }
  if (b == 0x1B) {
    mode_ = Mode::Escape;
  } else if (b == '\r') {
    column_ = 1;
  } else if (b == '\n') {
    LineFeed();
  } else if (b == '\b') {
    column_ = std::max(1, column_ - 1);
  } else if (b < 0x20 || b == 0x7F) {
    // the bell and other controls draw nothing
  } else if (b < 0x80) {
    Glyph(std::string(1, static_cast<char>(b)));
  } else if ((b & 0xE0) == 0xC0 || (b & 0xF0) == 0xE0 || (b & 0xF8) == 0xF0) {
    utf8_.assign(1, static_cast<char>(b));
    utf8_left_ = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
    mode_ = Mode::Utf8;
  }
}

void TerminalPicture::Glyph(const std::string& glyph) {
  cells_[static_cast<size_t>(row_ - 1)][static_cast<size_t>(column_ - 1)] = glyph;
  if (column_ < 80) ++column_;  // no automatic margins: the last column is overwritten
}

void TerminalPicture::LineFeed() {
  if (row_ < 25) {
    ++row_;
    return;
  }
  for (size_t r = 0; r < 24; ++r) cells_[r] = cells_[r + 1];
  cells_[24].fill(kBlank);
}

int TerminalPicture::Parameter(size_t index, int fallback) const {
  std::string text = csi_;
  if (!text.empty() && text[0] == '?') return fallback;  // private modes carry no position
  std::stringstream words(text);
  std::string word;
  for (size_t i = 0; std::getline(words, word, ';'); ++i)
    if (i == index) return word.empty() ? fallback : std::atoi(word.c_str());
  return fallback;
}

void TerminalPicture::Csi(char final) {
  if (final == 'H' || final == 'f') {
    row_ = std::clamp(Parameter(0, 1), 1, 25);
    column_ = std::clamp(Parameter(1, 1), 1, 80);
  } else if (final == 'J') {
    const int how = Parameter(0, 0);
    if (how == 2 || how == 3) {
      ClearRows(1, 25);
    } else if (how == 0) {
      for (int c = column_; c <= 80; ++c)
        cells_[static_cast<size_t>(row_ - 1)][static_cast<size_t>(c - 1)] = kBlank;
      ClearRows(row_ + 1, 25);
    }
  } else if (final == 'K') {
    for (int c = column_; c <= 80; ++c)
      cells_[static_cast<size_t>(row_ - 1)][static_cast<size_t>(c - 1)] = kBlank;
  } else if (final == 'h' && csi_ == "?1049") {
    ClearRows(1, 25);  // the alternate screen starts empty
  }
}

void TerminalPicture::ClearRows(int from_row, int to_row) {
  for (int r = from_row; r <= to_row; ++r) cells_[static_cast<size_t>(r - 1)].fill(kBlank);
}

std::string TerminalPicture::Row(int row) const {
  std::string text;
  for (const std::string& cell : cells_[static_cast<size_t>(row - 1)]) text += cell;
  return text;
}

std::string TerminalPicture::Text() const {
  std::string text;
  for (int r = 1; r <= 25; ++r) text += Row(r) + (r < 25 ? "\n" : "");
  return text;
}

bool TerminalPicture::Contains(std::string_view utf8) const {
  for (int r = 1; r <= 25; ++r)
    if (Row(r).find(utf8) != std::string::npos) return true;
  return false;
}

// ---------------- the session ----------------

bool TerminalSession::Start(const std::string& binary, const std::vector<std::string>& words,
                            const BenchDrive& drive) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  const std::string slave_name = ::ptsname(master_);
  const winsize size{25, 80, 0, 0};
  ::ioctl(master_, TIOCSWINSZ, &size);
  ::tcgetattr(master_, &initial_modes_);

  std::vector<std::string> argv_texts = {binary};
  argv_texts.insert(argv_texts.end(), words.begin(), words.end());
  std::vector<std::string> env_texts = ChildEnvironment(drive);
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);

  started_us_ = NowUs();
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // The child: a session of its own with the pseudo-terminal as its
    // controlling terminal, which the program opens as /dev/tty.
    ::setsid();
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) ::_exit(126);
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (slave > 2) ::close(slave);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

TerminalSession::~TerminalSession() {
  Stop();
  if (master_ >= 0) ::close(master_);
}

bool TerminalSession::Pump(int timeout_ms) {
  if (master_ < 0) return false;
  pollfd fd{master_, POLLIN, 0};
  if (::poll(&fd, 1, timeout_ms) <= 0) return false;
  bool got = false;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;  // drained, or the program has closed its terminal
    got = true;
    bytes_ += n;
    picture_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
  }
  return got;
}

bool TerminalSession::WaitFor(std::string_view text, int timeout_ms) {
  const int64_t end = NowUs() + timeout_ms * 1000LL;
  while (!picture_.Contains(text)) {
    const int64_t left_ms = (end - NowUs()) / 1000;
    if (left_ms <= 0) return false;
    Pump(static_cast<int>(std::min<int64_t>(left_ms, 100)));
  }
  return true;
}

bool TerminalSession::WaitForGone(std::string_view text, int timeout_ms) {
  const int64_t end = NowUs() + timeout_ms * 1000LL;
  while (picture_.Contains(text)) {
    const int64_t left_ms = (end - NowUs()) / 1000;
    if (left_ms <= 0) return false;
    Pump(static_cast<int>(std::min<int64_t>(left_ms, 100)));
  }
  return true;
}

void TerminalSession::ReadFor(int ms) {
  const int64_t end = NowUs() + ms * 1000LL;
  for (int64_t left_ms; (left_ms = (end - NowUs()) / 1000) > 0;)
    Pump(static_cast<int>(std::min<int64_t>(left_ms, 100)));
}

void TerminalSession::Send(std::string_view keys) {
  if (master_ >= 0) platform::WriteAll(master_, keys);
}

int TerminalSession::WaitExit(int timeout_ms) {
  if (pid_ <= 0) return -1;
  const int64_t end = NowUs() + timeout_ms * 1000LL;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0 || NowUs() >= end) return -1;
    Pump(10);  // keep the terminal drained so that the program can write its farewell
  }
}

pid_t TerminalSession::ControllerPid(int timeout_ms) const {
  const int64_t end = NowUs() + timeout_ms * 1000LL;
  for (;;) {
    if (pid_ <= 0) return -1;
    const std::vector<pid_t> children = ChildrenOf(pid_);
    if (!children.empty()) return children.front();
    if (NowUs() >= end) return -1;
    ::usleep(2000);
  }
}

// A guard killed without its controller would leave the controller to
// stop by itself: both go.
void TerminalSession::Stop() {
  if (pid_ <= 0) return;
  const std::vector<pid_t> children = ChildrenOf(pid_);
  ::kill(pid_, SIGTERM);
  if (WaitExit(3000) >= 0) return;
  for (pid_t child : children) ::kill(child, SIGKILL);
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// ---------------- the process ----------------

std::vector<pid_t> ChildrenOf(pid_t pid) {
  const std::string id = std::to_string(pid);
  std::ifstream file("/proc/" + id + "/task/" + id + "/children");
  std::vector<pid_t> children;
  for (long child; file >> child;) children.push_back(static_cast<pid_t>(child));
  return children;
}

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t paren = all.rfind(')');
  if (paren == std::string::npos) return -1;
  // After the command's name: state (field 3) ... utime (14), stime (15).
  std::istringstream fields(all.substr(paren + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ProcessRunSeconds(pid_t pid) {
  std::error_code error;
  double seconds = 0;
  bool any = false;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream file(task.path() / "schedstat");
    long long on_cpu_ns = 0;
    if (file >> on_cpu_ns) {
      seconds += static_cast<double>(on_cpu_ns) / 1e9;
      any = true;
    }
  }
  return any ? seconds : -1;
}

int64_t StatusKb(pid_t pid, const char* field) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(file, line);)
    if (line.compare(0, prefix.size(), prefix) == 0)
      return std::atoll(line.c_str() + prefix.size());
  return -1;
}

int64_t VoluntarySwitches(pid_t pid) {
  std::error_code error;
  int64_t switches = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream file(task.path() / "status");
    const std::string prefix = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(file, line);)
      if (line.compare(0, prefix.size(), prefix) == 0)
        switches += std::atoll(line.c_str() + prefix.size());
  }
  return switches;
}

SyscallCount::~SyscallCount() { Stop(); }

bool SyscallCount::Start(pid_t pid) {
  if (!Executable("/usr/bin/strace")) return false;
  char pattern[] = "/tmp/varn-strace-XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd < 0) return false;
  ::close(fd);
  file_ = pattern;
  const std::string target = std::to_string(pid);
  strace_ = ::fork();
  if (strace_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl("/usr/bin/strace", "strace", "-c", "-f", "-q", "-o", file_.c_str(), "-p",
            target.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::usleep(300000);  // attached to every thread
  return strace_ > 0;
}

int64_t SyscallCount::Stop() {
  if (strace_ <= 0) return -1;
  ::kill(strace_, SIGINT);
  int status = 0;
  ::waitpid(strace_, &status, 0);
  strace_ = -1;
  // The summary's last line: "100.00 seconds usecs/call calls [errors] total".
  std::ifstream in(file_);
  int64_t calls = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.find("total") == std::string::npos) continue;
    std::istringstream words(line);
    std::string percent, seconds, per_call;
    words >> percent >> seconds >> per_call >> calls;
  }
  std::filesystem::remove(file_);
  return calls;
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

// ---------------- a measurement started by keys ----------------

namespace {

constexpr int kStepTimeoutMs = 20000;

struct Step {
  const char* shown;  // what the terminal shows when the program waits for the keys
  const char* keys;
};

// A short measurement as an operator starts it: upwards from 1 A to 2 A in
// one step, no extra temperatures, no personal file, 21 deg C.
constexpr Step kShortMeasurement[] = {
    {"Present program state: Idle", "s"},
    {"temperature measurements?", "n"},
    {"upwards?", "j"},
    {"downwards?", "n"},
    {"minimum current value:", "1\r"},
    {"maximum current value:", "2\r"},
    {"size for next currents:", "1\r"},
    {"Expected measurement time: 2276 seconds", " "},
    {"with the values?", "j"},
    {"Please enter filename for your personal output file.", "\r"},
    {"Please enter env. temp. in deg. C", "21\r"},
    {"Is this present environment temp?", "j"},
};

}  // namespace

std::string StartShortMeasurement(TerminalSession& program) {
  for (const Step& step : kShortMeasurement) {
    if (!program.WaitFor(step.shown, kStepTimeoutMs)) return step.shown;
    program.Send(step.keys);
  }
  if (!program.WaitFor("startet a new Measurement!", kStepTimeoutMs))
    return "the start's event on the status screen";
  if (!program.WaitFor("Measurement Time in seconds: 1", kStepTimeoutMs))
    return "the measurement clock";
  return "";
}

termios TerminalSession::Modes() const {
  termios t{};
  if (master_ >= 0) ::tcgetattr(master_, &t);  // a pty's master shows its terminal side's modes
  return t;
}

bool TerminalSession::ModesAsAtStart() const {
  const termios now = Modes();
  return now.c_iflag == initial_modes_.c_iflag && now.c_oflag == initial_modes_.c_oflag &&
         now.c_cflag == initial_modes_.c_cflag && now.c_lflag == initial_modes_.c_lflag &&
         std::equal(std::begin(now.c_cc), std::end(now.c_cc), std::begin(initial_modes_.c_cc));
}

}  // namespace varn_bench
