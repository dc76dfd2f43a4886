/*
 * Plays the machine in virtual time: keys, outside events, tones and lamps live in memory, while
 * files are real ones under a host directory. Sleep and PopKey move the time through MoveTo and
 * then deliver the keys and events that have come due. Presses and events with an instant wait in
 * queues sorted by it; keys typed without one are handed over by OfferKey. The constructor
 * installs the machine and the destructor puts the previous one back, so nested machines must end
 * in reverse order. Keys used up, the time limit and the program's exit leave as exceptions.
 */
#include "platform/sim/sim_platform.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/keys.h"

namespace platform::sim {
namespace {

constexpr int64_t kUsPerDay = 86400LL * 1000000;

// Days since 1970-01-01 for a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
  // January and February count to the year before, which puts the leap day at the end of the
  // counted year. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, also for days before 1970. Day 0 gives era 4, doe 135080, yoe 369,
// doy 306 and mp 10, which is January 1, and the year goes up by one to 1970.
Date CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March as 0, so 10 and 11 are January and February of the next year.
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
  return Date{y, m, d};
}

}  // namespace

SimPlatform::SimPlatform(Options options)
    : options_(std::move(options)), files_(options_.drive_c, options_.durable_files) {
  // Most runs find their drive there already: a look costs less.
  struct stat drive {};
  if (::stat(options_.drive_c.c_str(), &drive) != 0 || !S_ISDIR(drive.st_mode)) {
    std::error_code ignored;
    std::filesystem::create_directories(options_.drive_c, ignored);
  }
  if (options_.record_file_calls) files_.RecordCalls(&file_calls_);
  const TimeOfDay& t = options_.start_time;
  start_of_day_us_ =
      ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000000 + t.hundredths * 10000LL;
  start_days_ =
      DaysFromCivil(options_.start_date.year, options_.start_date.month, options_.start_date.day);
  // Room for the tones and lamps of a short run at once, not by doubling.
  tones_.reserve(64);
  locks_.reserve(64);
  previous_ = Install(this);
  if (options_.without_terminal) LoseTerminal();
}

SimPlatform::~SimPlatform() {
  // Comes first: it ends the other threads' waits and returns once none of them is left in the
  // clock.
  clock_->Close();
  Install(previous_);
}

void SimPlatform::MoveTo(int64_t now_us) {
  // The machine's own count and the clock that other threads read must stay equal, so time is to
  // be moved through here.
  now_us_ = now_us;
  clock_->Set(now_us);
}

// ---------------- keys ----------------

void SimPlatform::Type(std::string_view keys) {
  for (char c : keys) on_wait_.push_back(Press{0, std::string(1, c)});
}

void SimPlatform::TypeExtended(uint8_t scan_code) {
  // The zero and the scan code form one press, so both bytes reach the buffer together.
  on_wait_.push_back(Press{0, std::string{'\0', static_cast<char>(scan_code)}});
}

void SimPlatform::Timed(Press press) {
  // upper_bound places a press behind those of the same instant, so "AB" typed at 500 ms arrives
  // as A, then B.
  auto pos = std::upper_bound(timed_.begin(), timed_.end(), press,
                              [](const Press& a, const Press& b) { return a.at_us < b.at_us; });
  timed_.insert(pos, std::move(press));
}

void SimPlatform::TypeAt(int64_t at_ms, std::string_view keys) {
  for (char c : keys) Timed(Press{at_ms * 1000, std::string(1, c)});
  // An instant that has already passed delivers its keys at once, without waiting for the next
  // sleep.
  ArriveTimedKeys();
}

void SimPlatform::TypeExtendedAt(int64_t at_ms, uint8_t scan_code) {
  Timed(Press{at_ms * 1000, std::string{'\0', static_cast<char>(scan_code)}});
  ArriveTimedKeys();
}

void SimPlatform::Arrive(const Press& press) {
  // Ctrl-C becomes an event and does not enter the buffer. An extended key has two codes and so
  // cannot match here.
  if (press.codes == std::string(1, static_cast<char>(key::kCtrlC))) {
    Raise(OutsideEvent::Terminate);
    return;
  }
  for (char c : press.codes) buffer_.push_back(static_cast<uint8_t>(c));
}

void SimPlatform::ArriveTimedKeys() {
  while (!timed_.empty() && timed_.front().at_us <= now_us_) {
    Arrive(timed_.front());
    timed_.pop_front();
  }
}

// Hands over one press per call. True means that something arrived, yet the buffer may still be
// empty, since Ctrl-C raises an event instead.
bool SimPlatform::OfferKey(bool blocking) {
  if (!on_wait_.empty()) {
    Arrive(on_wait_.front());
    on_wait_.pop_front();
    return true;
  }
  // A blocking wait with no timed key and no outside event ahead has no input left to end it, so
  // the run stops here if the options ask for it.
  if (blocking && timed_.empty() && outside_.empty() && options_.stop_when_keys_exhausted)
    throw KeysExhausted{NowMs()};
  return false;
}

uint8_t SimPlatform::PopKey() {
  // The buffer must not be empty here; the caller checks that first.
  const uint8_t key = buffer_.front();
  buffer_.pop_front();
  // Reading a key may cost virtual time, and whatever falls due in that time arrives before the
  // program handles the key.
  if (options_.key_cost_us > 0) {
    MoveTo(now_us_ + options_.key_cost_us);
    ArriveTimedKeys();
    ArriveOutsideEvents();
  }
  return key;
}

const std::vector<std::string>& SimPlatform::KeyWaitScreens() const {
  // Screens are kept as cells and turned into text when asked for. Clearing the cells afterwards
  // keeps a later call from adding the same screens twice.
  for (const CellScreen::Rows& cells : key_wait_cells_)
    key_wait_screens_.push_back(CellScreen::Text(cells));
  key_wait_cells_.clear();
  return key_wait_screens_;
}

std::vector<std::string> SimPlatform::KeyWaitScreensWith(std::string_view text) const {
  std::vector<std::string> found;
  for (const std::string& screen : KeyWaitScreens())
    if (screen.find(text) != std::string::npos) found.push_back(screen);
  return found;
}

// ---------------- time ----------------

void SimPlatform::RaiseAt(int64_t at_ms, OutsideEvent event) {
  std::pair<int64_t, OutsideEvent> entry{at_ms * 1000, event};
  // Events of the same instant keep the order in which they were given.
  auto pos = std::upper_bound(outside_.begin(), outside_.end(), entry,
                              [](const auto& a, const auto& b) { return a.first < b.first; });
  outside_.insert(pos, entry);
}

void SimPlatform::ArriveOutsideEvents() {
  while (!outside_.empty() && outside_.front().first <= now_us_) {
    const OutsideEvent event = outside_.front().second;
    // Taken off the queue before delivery, so that it is not met again if the delivery leads back
    // here.
    outside_.pop_front();
    if (event == OutsideEvent::TerminalLost)
      LoseTerminal();
    else
      Raise(event);
  }
}

// The clock jumps to the wake instant, or to the first key, event from
// outside or other thread's deadline before it, which stop it at their
// instants. It waits for the other threads first: while one of them runs,
// time stands still; when one of them has moved, the program looks at
// what it waits for again before time moves on.
void SimPlatform::Sleep(int64_t wake_us) {
  if (!clock_->AwaitOthers()) return;
  // The max keeps time from running backwards: a deadline already past gives now. At 10 ms, with a
  // wake at 100 ms and a key at 40 ms, the target becomes 40 ms.
  int64_t target = std::min(wake_us, std::max(now_us_, clock_->NextDeadlineUs()));
  if (!timed_.empty()) target = std::min(target, std::max(now_us_, timed_.front().at_us));
  if (!outside_.empty()) target = std::min(target, std::max(now_us_, outside_.front().first));
  // Reaching the limit exactly is allowed. Beyond it, the clock is first set to the limit, so that
  // the exception carries that instant.
  if (target > options_.time_limit_ms * 1000) {
    MoveTo(std::max(now_us_, options_.time_limit_ms * 1000));
    throw TimeLimitReached{NowMs()};
  }
  MoveTo(std::max(now_us_, target));
  ArriveTimedKeys();
  ArriveOutsideEvents();
}

TimeOfDay SimPlatform::GetTime() {
  int64_t us = start_of_day_us_ + now_us_ + clock_offset_us_;
  // The remainder of a negative number is negative in C++, so a day is added and the remainder
  // taken again: one second before midnight of the start day gives 23:59:59.
  us = ((us % kUsPerDay) + kUsPerDay) % kUsPerDay;
  int64_t hs = us / 10000;
  return TimeOfDay{static_cast<int>(hs / 360000), static_cast<int>(hs / 6000 % 60),
                   static_cast<int>(hs / 100 % 60), static_cast<int>(hs % 100)};
}

Date SimPlatform::GetDate() {
  int64_t us = start_of_day_us_ + now_us_ + clock_offset_us_;
  // Rounds down for negative times too: -1 microsecond gives day -1, where plain division would
  // give 0.
  int64_t days = us >= 0 ? us / kUsPerDay : (us - kUsPerDay + 1) / kUsPerDay;
  return CivilFromDays(start_days_ + days);
}

void SimPlatform::SetTime(const TimeOfDay& t) {
  // The date stays; only the time of day of today changes.
  int64_t us = start_of_day_us_ + now_us_ + clock_offset_us_;
  int64_t days = us >= 0 ? us / kUsPerDay : (us - kUsPerDay + 1) / kUsPerDay;
  int64_t wanted = days * kUsPerDay + ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000000 +
                   t.hundredths * 10000LL;
  // Only the offset changes, so waits and timed keys are not disturbed. Started at 08:00 and set
  // to 09:00 after 60 seconds, the offset becomes 59 minutes.
  clock_offset_us_ = wanted - start_of_day_us_ - now_us_;
}

// ---------------- tones and lamps ----------------

void SimPlatform::Sound(int hz) {
  tone_hz_ = hz;
  tones_.push_back(ToneEvent{NowMs(), hz});
}

void SimPlatform::NoSound() {
  tone_hz_ = 0;
  // Silence is logged as a tone of 0 Hz, so the length of a tone follows from the next entry.
  tones_.push_back(ToneEvent{NowMs(), 0});
}

void SimPlatform::SetLockState(uint8_t bits) {
  lock_bits_ = bits;
  locks_.push_back(LockEvent{NowMs(), bits});
}

// ---------------- screen ----------------

void SimPlatform::ClearScreen() {
  // A form feed marks the clearing in the transcript.
  if (options_.record_transcript) transcript_ += '\f';
  Machine::ClearScreen();
}

void SimPlatform::Write(std::string_view cp437) {
  if (options_.record_transcript) transcript_.append(cp437);
  Machine::Write(cp437);
}

void SimPlatform::WriteLn(std::string_view cp437) {
  if (options_.record_transcript) {
    transcript_.append(cp437);
    transcript_ += '\n';
  }
  Machine::WriteLn(cp437);
}

// ---------------- files ----------------

bool SimPlatform::Faulty(FileOp op, const std::string& host_path) const {
  // Without a hook nothing is faulty.
  return file_fault_ && file_fault_(op, host_path);
}

namespace {
// Host paths of the descriptors the simulation handed out, for the fault hook.
std::string& PathOf(int fd) {
  static std::vector<std::string> paths(4096);
  static std::string none;
  if (fd < 0 || fd >= static_cast<int>(paths.size())) return none;
  return paths[static_cast<size_t>(fd)];
}
}  // namespace

int SimPlatform::OpenFile(std::string_view dos_path, OpenMode mode) {
  std::string host = files_.HostPath(dos_path);
  // The fault is decided before the real open, so a refused Create leaves the disk untouched.
  if (Faulty(FileOp::Open, host)) return kNoFile;
  int fd = files_.Open(dos_path, mode);
  // A descriptor number that is used again gets its new path here.
  PathOf(fd) = host;
  return fd;
}

bool SimPlatform::WriteFile(int file, std::string_view bytes) {
  if (Faulty(FileOp::Write, PathOf(file))) return false;
  return files_.Write(file, bytes);
}

int SimPlatform::ReadFile(int file, char* buffer, int count) {
  if (Faulty(FileOp::Read, PathOf(file))) return -1;
  return files_.Read(file, buffer, count);
}

bool SimPlatform::CloseFile(int file) {
  bool fail = Faulty(FileOp::Close, PathOf(file));
  // The real file is closed even when a fault is reported, so the descriptor does not leak.
  bool ok = files_.Close(file);
  return ok && !fail;
}

bool SimPlatform::ReplaceFile(std::string_view dos_path, std::string_view bytes) {
  if (Faulty(FileOp::Replace, files_.HostPath(dos_path))) return false;
  return files_.Replace(dos_path, bytes);
}

bool SimPlatform::ChangeDirectory(std::string_view dos_path) {
  // The simulation checks the directory but leaves the test process where it is.
  struct stat st {};
  std::string host = files_.HostPath(dos_path);
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string SimPlatform::ReadHostFile(const std::string& dos_path) const {
  std::ifstream in(files_.HostPath(dos_path), std::ios::binary);
  // A missing file reads as empty, the same as a file of no bytes.
  if (!in) return {};
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Throwing keeps the promise not to return, and lets the test that ran the program catch the code.
void SimPlatform::Exit(int code) { throw ProgramExit{code}; }

bool SimPlatform::ScreenFits() {
  const int64_t until_ms = options_.terminal_too_small_until_ms;
  // A negative setting means that the screen does not fit at any time; 0 means it fits from the
  // start, and 500 from 500 ms of virtual time on.
  return HasTerminal() && until_ms >= 0 && NowMs() >= until_ms;
}

}  // namespace platform::sim
