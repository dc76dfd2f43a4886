// A stand-in for the linux-gpib user library with the same C calls. Every
// call is logged (one line each); reads answer what the test queued; a
// call can be made to fail or to block for a while.
//
// Like the real library it reads the driver's configuration, the file
// that IB_CONFIG names or else /etc/gpib.conf, at its first call: without
// it every call fails with EARG; a board whose minor the file does not
// define fails with EARG too. Like the real library without its kernel
// driver (FAKE_GPIB_NO_DEVICE_FILE set, or fake_gpib_no_device_file), a
// board call fails with ERR and EDVR, errno in ibcnt. Its complaints go to
// stderr, a line each, as the real library's do.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr int kErr = 0x8000, kTimo = 0x4000, kEnd = 0x2000, kCmpl = 0x0100, kCic = 0x0020;
constexpr int kEdvr = 0, kEnol = 2, kEarg = 4, kEabo = 6;

// The clock the fake's waits go by: the real one, unless the test hands
// it the program's (fake_gpib_use_clock), so that a driver call that
// blocks costs the program's time as the real driver's would.
using NowMs = long long (*)(void);
using PollUntil = int (*)(struct pollfd* fds, int count, long long deadline_ms);

long long RealNowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int RealPollUntil(struct pollfd* fds, int count, long long deadline_ms) {
  for (;;) {
    const long long left = std::max(0LL, deadline_ms - RealNowMs());
    const int n = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(left));
    if (n != 0 || RealNowMs() >= deadline_ms) return n;
  }
}

struct Failure {
  int sta, err;
  long cnt;
};

struct Fake {
  std::mutex mutex;
  std::string log;
  std::map<int, std::deque<std::string>> answers;
  std::map<std::string, Failure> fail_next;
  int block_next_ms = 0;
  int next_ud = 16;
  pthread_t main_thread{};
  bool main_known = false;
  int calls_on_main = 0;
  std::map<int, std::string> last_write, current, function;
  // The next read of a device in this function waits until released (or
  // until hold_max_ms have passed), then times out as a hung driver would.
  // The release is told through a pipe, which the held read polls.
  std::string hold_function;
  int hold_max_ms = 0;
  bool holding = false, released = false;
  int release_pipe[2] = {-1, -1};
  NowMs now_ms = &RealNowMs;
  PollUntil poll_until = &RealPollUntil;
  Fake() {
    if (::pipe2(release_pipe, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  }
  // The driver's configuration, read at the first call: the board minors it defines.
  bool configuration_read = false, configured = false;
  std::set<int> minors;
  bool no_device_file = false;
};

Fake& State() {
  static Fake fake;
  return fake;
}

void DrainReleases(Fake& f) {
  char drained[64];
  while (::read(f.release_pipe[0], drained, sizeof drained) > 0) {
  }
}

thread_local int t_sta = 0, t_err = 0;
thread_local long t_cnt = 0;

}  // namespace

extern "C" {

int ibsta = 0, iberr = 0, ibcnt = 0;
long ibcntl = 0;

}  // extern "C"

namespace {

std::string Escaped(const char* bytes, long n) {
  std::string out;
  for (long i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// With FAKE_GPIB_LOG set, every line also goes to that file at once, so a
// test sees the calls of a process that has died.
void LogToFile(const std::string& line) {
  const char* path = std::getenv("FAKE_GPIB_LOG");
  if (path == nullptr) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

// With FAKE_GPIB_BENCH set, a read without a queued answer gets what the
// bench's instruments would say to the last command: the program can set
// itself up and run on this library.
bool BenchAnswer(int ud, std::string& answer) {
  if (std::getenv("FAKE_GPIB_BENCH") == nullptr) return false;
  Fake& f = State();
  const std::string last = f.last_write[ud];
  if (last == "Voltage?")
    answer = "18.000";
  else if (last == "Current?")
    answer = f.current[ud].empty() ? "0.00" : f.current[ud];
  else if (last == "Measure:Current?")
    answer = "0.0000";
  else if (last == "ID?")
    answer = "PREMA DVM6001/SC";
  else if (f.function[ud] == "TC")
    answer = "+2.00000E+01TC";
  else
    answer = "+1.00000E-02VD";
  answer += "\n";
  return true;
}

void Complain(const std::string& line) {
  std::string text = line + "\n";
  ssize_t ignored = ::write(2, text.data(), text.size());
  (void)ignored;
}

// The boards ("minor = N" inside each "interface { }") that the
// configuration defines; false when there is none to read.
bool ReadConfiguration(std::set<int>* minors) {
  const char* named = std::getenv("IB_CONFIG");
  std::ifstream file(named != nullptr ? named : "/etc/gpib.conf");
  if (!file) return false;
  std::stringstream all;
  all << file.rdbuf();
  const std::string text = all.str();
  for (size_t at = text.find("minor"); at != std::string::npos; at = text.find("minor", at + 5)) {
    size_t eq = text.find_first_not_of(" \t", at + 5);
    if (eq == std::string::npos || text[eq] != '=') continue;
    minors->insert(std::atoi(text.c_str() + eq + 1));
  }
  return true;
}

struct Refused {
  bool refused = false;
  int err = 0;
  long cnt = 0;
};

// The library's own checks before a call reaches the driver: its
// configuration, the board (board descriptors are the minors, below 16),
// the board's device file.
Refused Refusal(int ud_or_board) {
  Fake& f = State();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!f.configuration_read) {
    f.configuration_read = true;
    f.configured = ReadConfiguration(&f.minors);
    if (!f.configured) Complain("failed to open configuration file");
  }
  if (!f.configured) return Refused{true, kEarg, 0};
  const int board = ud_or_board < 16 ? ud_or_board : -1;
  if (board < 0) return Refused{};
  if (f.minors.count(board) == 0) return Refused{true, kEarg, 0};
  if (f.no_device_file || std::getenv("FAKE_GPIB_NO_DEVICE_FILE") != nullptr) {
    Complain("ibBoardOpen failed to open device file /dev/gpib" + std::to_string(board));
    return Refused{true, kEdvr, ENOENT};
  }
  return Refused{};
}

// Logs the call, waits if asked, and sets the status words: the failure
// asked for, or the given outcome.
int Finish(const std::string& name, const std::string& line, int sta, int err, long cnt) {
  Fake& f = State();
  int block_ms = 0;
  NowMs now_ms = nullptr;
  PollUntil poll_until = nullptr;
  {
    std::lock_guard<std::mutex> lock(f.mutex);
    f.log += line + "\n";
    LogToFile(line);
    if (f.main_known && pthread_equal(pthread_self(), f.main_thread)) ++f.calls_on_main;
    auto failure = f.fail_next.find(name);
    if (failure != f.fail_next.end()) {
      sta = failure->second.sta, err = failure->second.err, cnt = failure->second.cnt;
      f.fail_next.erase(failure);
    }
    block_ms = f.block_next_ms;
    f.block_next_ms = 0;
    now_ms = f.now_ms;
    poll_until = f.poll_until;
  }
  if (block_ms > 0) poll_until(nullptr, 0, now_ms() + block_ms);
  t_sta = ibsta = sta;
  t_err = iberr = err;
  t_cnt = ibcntl = cnt;
  ibcnt = static_cast<int>(cnt);
  return sta;
}

std::string Line(const char* name, int a) { return std::string(name) + " " + std::to_string(a); }
std::string Line(const char* name, int a, int b) { return Line(name, a) + " " + std::to_string(b); }

}  // namespace

extern "C" {

// ---- the driver's calls ----

// A call the library refuses before the driver sees it: logged, failed.
int Checked(int ud, const std::string& name, const std::string& line, int sta, int err, long cnt,
            bool asks_cic = false) {
  Refused r = Refusal(ud);
  if (!r.refused) return Finish(name, line, sta, err, cnt);
  if (asks_cic && r.err == kEdvr) Complain("error in is_cic()!");
  return Finish("", line, kErr, r.err, r.cnt);
}

int ibdev(int board_index, int pad, int sad, int tmo, int send_eoi, int eos) {
  std::string line = "ibdev " + std::to_string(board_index) + " " + std::to_string(pad) + " " +
                     std::to_string(sad) + " " + std::to_string(tmo) + " " +
                     std::to_string(send_eoi) + " " + std::to_string(eos);
  int sta = Checked(board_index, "ibdev", line, kCmpl, 0, 0);
  if (sta & kErr) return -1;
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().next_ud++;
}

int ibonl(int ud, int online) {
  return Checked(ud, "ibonl", Line("ibonl", ud, online), kCmpl | kCic, 0, 0);
}
int ibsic(int ud) { return Checked(ud, "ibsic", Line("ibsic", ud), kCmpl | kCic, 0, 0, true); }
int ibcac(int ud, int sync) {
  return Checked(ud, "ibcac", Line("ibcac", ud, sync), kCmpl | kCic, 0, 0, true);
}
int ibgts(int ud, int v) { return Checked(ud, "ibgts", Line("ibgts", ud, v), kCmpl | kCic, 0, 0); }
int ibtmo(int ud, int v) { return Checked(ud, "ibtmo", Line("ibtmo", ud, v), kCmpl, 0, 0); }
// With FAKE_GPIB_CLEARS_THAT_WORK=N, every device clear of this process
// after its N-th fails, as on a bus that lost the device.
int ibclr(int ud) {
  static int clears = 0;
  const char* working = std::getenv("FAKE_GPIB_CLEARS_THAT_WORK");
  if (working != nullptr && ++clears > std::atoi(working))
    return Checked(ud, "ibclr", Line("ibclr", ud) + " failed", kErr | kCmpl, kEnol, 0);
  return Checked(ud, "ibclr", Line("ibclr", ud), kCmpl, 0, 0);
}
int ibloc(int ud) { return Checked(ud, "ibloc", Line("ibloc", ud), kCmpl, 0, 0); }

int ibwrt(int ud, const void* buffer, long count) {
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    std::string command(static_cast<const char*>(buffer), static_cast<size_t>(count));
    if (!command.empty() && command.back() == '\n') command.pop_back();
    State().last_write[ud] = command;
    if (command.rfind("Current ", 0) == 0) State().current[ud] = command.substr(8);
    if (command.rfind("TC", 0) == 0 || command.rfind("VD", 0) == 0)
      State().function[ud] = command.substr(0, 2);
  }
  std::string line = Line("ibwrt", ud) + " " + Escaped(static_cast<const char*>(buffer), count);
  return Checked(ud, "ibwrt", line, kCmpl, 0, count);
}

// A read that was asked to hang: true when it did.
bool HoldRead(int ud) {
  Fake& f = State();
  std::unique_lock<std::mutex> lock(f.mutex);
  if (f.hold_function.empty() || f.function[ud] != f.hold_function) return false;
  f.hold_function.clear();
  f.holding = true;
  const long long until = f.now_ms() + f.hold_max_ms;
  const PollUntil poll_until = f.poll_until;
  while (!f.released) {
    lock.unlock();
    pollfd p{f.release_pipe[0], POLLIN, 0};
    const int n = poll_until(&p, 1, until);
    lock.lock();
    if (n <= 0) break;
    DrainReleases(f);
  }
  f.holding = false;
  return true;
}

int ibrd(int ud, void* buffer, long count) {
  std::string answer;
  bool have = false;
  if (Refusal(ud).refused)
    return Checked(ud, "ibrd", Line("ibrd", ud) + " " + std::to_string(count), kCmpl, 0, 0);
  if (HoldRead(ud))
    return Finish("ibrd", Line("ibrd", ud) + " " + std::to_string(count), kErr | kTimo | kCmpl,
                  kEabo, 0);
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    auto& queue = State().answers[ud];
    if (!queue.empty()) {
      answer = queue.front();
      queue.pop_front();
      have = true;
    } else {
      have = BenchAnswer(ud, answer);
    }
  }
  std::string line = Line("ibrd", ud) + " " + std::to_string(count);
  if (!have) return Finish("ibrd", line, kErr | kTimo | kCmpl, kEabo, 0);
  long n = std::min<long>(count, static_cast<long>(answer.size()));
  std::memcpy(buffer, answer.data(), static_cast<size_t>(n));
  return Finish("ibrd", line, kCmpl | (n == static_cast<long>(answer.size()) ? kEnd : 0), 0, n);
}

#ifndef FAKE_GPIB_GLOBALS_ONLY
int ThreadIbsta(void) { return t_sta; }
int ThreadIberr(void) { return t_err; }
int ThreadIbcnt(void) { return static_cast<int>(t_cnt); }
long ThreadIbcntl(void) { return t_cnt; }
#endif

// ---- for the tests ----

void fake_gpib_reset(void) {
  Fake& f = State();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.log.clear();
  f.answers.clear();
  f.fail_next.clear();
  f.block_next_ms = 0;
  f.next_ud = 16;
  f.main_thread = pthread_self();
  f.main_known = true;
  f.calls_on_main = 0;
  f.hold_function.clear();
  f.holding = f.released = false;
  DrainReleases(f);
  f.now_ms = &RealNowMs;
  f.poll_until = &RealPollUntil;
  f.configuration_read = f.configured = false;
  f.minors.clear();
  f.no_device_file = false;
}

// The board's device file is missing from now on (no kernel driver).
void fake_gpib_no_device_file(int missing) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().no_device_file = missing != 0;
}

// Every call so far, one line each: "ibwrt 16 Current 0\n".
const char* fake_gpib_log(void) {
  static std::string copy;
  std::lock_guard<std::mutex> lock(State().mutex);
  copy = State().log;
  return copy.c_str();
}

void fake_gpib_answer(int ud, const char* bytes, long n) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().answers[ud].emplace_back(bytes, static_cast<size_t>(n));
}

void fake_gpib_fail_next(const char* call, int sta, int err, long cnt) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().fail_next[call] = Failure{sta, err, cnt};
}

void fake_gpib_block_next_ms(int ms) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().block_next_ms = ms;
}

// The next read of a device whose last function command was `function`
// ("TC", "VD") hangs until fake_gpib_release, or max_ms at most.
void fake_gpib_hold_read(const char* function, int max_ms) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().hold_function = function;
  State().hold_max_ms = max_ms;
  State().released = false;
  DrainReleases(State());
}

// Whether a held read is hanging now.
int fake_gpib_holding(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().holding ? 1 : 0;
}

void fake_gpib_release(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().released = true;
  (void)!::write(State().release_pipe[1], "", 1);
}

// The program's clock for the fake's waits (null: the real one again).
void fake_gpib_use_clock(NowMs now_ms, PollUntil poll_until) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().now_ms = now_ms != nullptr ? now_ms : &RealNowMs;
  State().poll_until = poll_until != nullptr ? poll_until : &RealPollUntil;
}

// Calls made on the thread that called fake_gpib_reset (the test's main thread).
int fake_gpib_calls_on_main(void) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().calls_on_main;
}

}  // extern "C"
