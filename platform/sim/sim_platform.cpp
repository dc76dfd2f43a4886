#include "platform/sim/sim_platform.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::sim {
namespace {

constexpr int64_t kUsPerDay = 86400LL * 1000000;

// Tick k of the 18.2 Hz timer falls due at k / 18.2 s.
int64_t TickInstantUs(int64_t k) { return k * 10000000 / 182; }

void PlatformOwnTick() {}

// Days since 1970-01-01 for a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
  return Date{y, m, d};
}

}  // namespace

SimPlatform::SimPlatform(Options options)
    : options_(std::move(options)),
      files_(options_.drive_c, options_.durable_files),
      tick_handler_(&PlatformOwnTick) {
  std::error_code ignored;
  std::filesystem::create_directories(options_.drive_c, ignored);
  if (options_.record_file_calls) files_.RecordCalls(&file_calls_);
  const TimeOfDay& t = options_.start_time;
  start_of_day_us_ =
      ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000000 + t.hundredths * 10000LL;
  start_days_ =
      DaysFromCivil(options_.start_date.year, options_.start_date.month, options_.start_date.day);
  for (auto& row : cells_) row.fill(Cell{});
  previous_ = Install(this);
}

SimPlatform::~SimPlatform() { Install(previous_); }

// ---------------- keys ----------------

void SimPlatform::Type(std::string_view keys) {
  for (char c : keys) on_wait_.push_back(Press{0, std::string(1, c)});
}

void SimPlatform::TypeExtended(uint8_t scan_code) {
  on_wait_.push_back(Press{0, std::string{'\0', static_cast<char>(scan_code)}});
}

void SimPlatform::TypeAt(int64_t at_ms, std::string_view keys) {
  for (char c : keys) {
    Press p{at_ms * 1000, std::string(1, c)};
    auto pos = std::upper_bound(timed_.begin(), timed_.end(), p,
                                [](const Press& a, const Press& b) { return a.at_us < b.at_us; });
    timed_.insert(pos, p);
  }
  ArriveTimedKeys();
}

void SimPlatform::TypeExtendedAt(int64_t at_ms, uint8_t scan_code) {
  Press p{at_ms * 1000, std::string{'\0', static_cast<char>(scan_code)}};
  auto pos = std::upper_bound(timed_.begin(), timed_.end(), p,
                              [](const Press& a, const Press& b) { return a.at_us < b.at_us; });
  timed_.insert(pos, p);
  ArriveTimedKeys();
}

void SimPlatform::ArriveTimedKeys() {
  while (!timed_.empty() && timed_.front().at_us <= now_us_) {
    for (char c : timed_.front().codes) buffer_.push_back(static_cast<uint8_t>(c));
    timed_.pop_front();
  }
}

bool SimPlatform::TakeOnWaitPress() {
  if (on_wait_.empty()) return false;
  for (char c : on_wait_.front().codes) buffer_.push_back(static_cast<uint8_t>(c));
  on_wait_.pop_front();
  return true;
}

bool SimPlatform::KeyPressed() { return has_terminal_ && !buffer_.empty(); }

std::vector<std::string> SimPlatform::KeyWaitScreensWith(std::string_view text) const {
  std::vector<std::string> found;
  for (const std::string& screen : key_wait_screens_)
    if (screen.find(text) != std::string::npos) found.push_back(screen);
  return found;
}

uint8_t SimPlatform::ReadKey() {
  if (buffer_.empty() && has_terminal_) key_wait_screens_.push_back(Screen());
  while (buffer_.empty() || !has_terminal_) {
    DeliverDueTicks();
    if (!has_terminal_) {  // no keyboard any more: the wait lasts
      AdvanceTo(NextTickUs());
      continue;
    }
    if (!buffer_.empty()) break;
    if (TakeOnWaitPress()) break;
    if (timed_.empty() && outside_.empty() && options_.stop_when_keys_exhausted)
      throw KeysExhausted{NowMs()};
    int64_t target = NextTickUs();
    if (!timed_.empty()) target = std::min(target, timed_.front().at_us);
    AdvanceTo(target);
  }
  uint8_t key = buffer_.front();
  buffer_.pop_front();
  return key;
}

// ---------------- time ----------------

int64_t SimPlatform::NextTickUs() const { return TickInstantUs(next_tick_); }

void SimPlatform::CheckLimit(int64_t target_us) {
  if (target_us > options_.time_limit_ms * 1000) {
    now_us_ = std::max(now_us_, options_.time_limit_ms * 1000);
    throw TimeLimitReached{NowMs()};
  }
}

void SimPlatform::RaiseAt(int64_t at_ms, OutsideEvent event) {
  std::pair<int64_t, OutsideEvent> entry{at_ms * 1000, event};
  auto pos = std::upper_bound(outside_.begin(), outside_.end(), entry,
                              [](const auto& a, const auto& b) { return a.first < b.first; });
  outside_.insert(pos, entry);
}

void SimPlatform::DeliverOutsideEvents() {
  if (in_outside_handler_) return;
  while (!outside_.empty() && outside_.front().first <= now_us_) {
    OutsideEvent event = outside_.front().second;
    outside_.pop_front();
    if (event == OutsideEvent::TerminalLost) has_terminal_ = false;
    if (outside_handler_ == nullptr) continue;
    in_outside_handler_ = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{in_outside_handler_};
    outside_handler_(event);
  }
}

void SimPlatform::DeliverDueTicks() {
  DeliverOutsideEvents();
  // Each tick is taken before its handler runs, so ticks that fall due
  // while the handler waits are delivered by that inner wait.
  while (NextTickUs() <= now_us_) {
    ++next_tick_;
    tick_handler_();
  }
}

void SimPlatform::AdvanceTo(int64_t target_us) {
  while (now_us_ < target_us) {
    int64_t step = std::min(target_us, NextTickUs());
    if (!timed_.empty()) step = std::min(step, std::max(now_us_, timed_.front().at_us));
    // An event from outside stops the clock at its instant; one that is due
    // but waits for the handler in progress to return holds nothing up.
    if (!outside_.empty() && outside_.front().first > now_us_)
      step = std::min(step, outside_.front().first);
    CheckLimit(step);
    now_us_ = std::max(now_us_, step);
    ArriveTimedKeys();
    DeliverDueTicks();
  }
  ArriveTimedKeys();
  DeliverDueTicks();
}

void SimPlatform::Delay(int ms) {
  if (ms < 0) ms = 0;
  AdvanceTo(now_us_ + ms * 1000LL);
}

void SimPlatform::IdleWait() {
  DeliverDueTicks();
  // Without a terminal no key is there for the program (KeyPressed says
  // so): the wait lasts to the next tick, as on the real terminal.
  if (has_terminal_) {
    if (!buffer_.empty()) return;
    if (TakeOnWaitPress()) return;
  }
  int64_t target = NextTickUs();
  if (!timed_.empty()) target = std::min(target, timed_.front().at_us);
  AdvanceTo(target);
}

bool SimPlatform::WaitUntil(const std::function<bool()>& ready, int timeout_ms) {
  int64_t end = timeout_ms < 0 ? INT64_MAX : now_us_ + timeout_ms * 1000LL;
  DeliverDueTicks();
  while (!ready()) {
    if (now_us_ >= end) return false;
    AdvanceTo(std::min(end, now_us_ + 1000));  // 1 ms steps of virtual time
  }
  return true;
}

TimeOfDay SimPlatform::GetTime() {
  int64_t us = start_of_day_us_ + now_us_ + clock_offset_us_;
  us = ((us % kUsPerDay) + kUsPerDay) % kUsPerDay;
  int64_t hs = us / 10000;
  return TimeOfDay{static_cast<int>(hs / 360000), static_cast<int>(hs / 6000 % 60),
                   static_cast<int>(hs / 100 % 60), static_cast<int>(hs % 100)};
}

Date SimPlatform::GetDate() {
  int64_t us = start_of_day_us_ + now_us_ + clock_offset_us_;
  int64_t days = us >= 0 ? us / kUsPerDay : (us - kUsPerDay + 1) / kUsPerDay;
  return CivilFromDays(start_days_ + days);
}

void SimPlatform::SetTime(const TimeOfDay& t) {
  // The date stays; only the time of day of today changes.
  int64_t us = start_of_day_us_ + now_us_ + clock_offset_us_;
  int64_t days = us >= 0 ? us / kUsPerDay : (us - kUsPerDay + 1) / kUsPerDay;
  int64_t wanted = days * kUsPerDay + ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000000 +
                   t.hundredths * 10000LL;
  clock_offset_us_ = wanted - start_of_day_us_ - now_us_;
}

void SimPlatform::SetTickHandler(TickHandler handler) {
  tick_handler_ = handler != nullptr ? handler : &PlatformOwnTick;
}

// ---------------- tones and lamps ----------------

void SimPlatform::Sound(int hz) {
  tone_hz_ = hz;
  tones_.push_back(ToneEvent{NowMs(), hz});
}

void SimPlatform::NoSound() {
  tone_hz_ = 0;
  tones_.push_back(ToneEvent{NowMs(), 0});
}

void SimPlatform::SetLockState(uint8_t bits) {
  lock_bits_ = bits;
  locks_.push_back(LockEvent{NowMs(), bits});
}

// ---------------- screen ----------------

void SimPlatform::ClearScreen() {
  if (options_.record_transcript) transcript_ += '\f';
  Cell blank{' ', static_cast<uint8_t>(background_ << 4 | text_colour_)};
  for (auto& row : cells_) row.fill(blank);
  cursor_x_ = 1;
  cursor_y_ = 1;
}

void SimPlatform::GotoXY(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  cursor_x_ = column;
  cursor_y_ = row;
}

void SimPlatform::SetTextColor(int colour) { text_colour_ = static_cast<uint8_t>(colour & 0x0F); }
void SimPlatform::SetBackground(int colour) { background_ = static_cast<uint8_t>(colour & 0x0F); }

void SimPlatform::ScrollUp() {
  for (int r = 0; r + 1 < kRows; ++r) cells_[r] = cells_[r + 1];
  cells_[kRows - 1].fill(Cell{' ', static_cast<uint8_t>(background_ << 4 | text_colour_)});
}

void SimPlatform::NewLine() {
  cursor_x_ = 1;
  if (cursor_y_ == kRows)
    ScrollUp();
  else
    ++cursor_y_;
}

void SimPlatform::Put(uint8_t ch) {
  cells_[cursor_y_ - 1][cursor_x_ - 1] =
      Cell{ch, static_cast<uint8_t>(background_ << 4 | text_colour_)};
  if (++cursor_x_ > kColumns) NewLine();
}

void SimPlatform::Write(std::string_view cp437) {
  if (options_.record_transcript) transcript_.append(cp437);
  for (char c : cp437) Put(static_cast<uint8_t>(c));
}

void SimPlatform::WriteLn(std::string_view cp437) {
  Write(cp437);
  if (options_.record_transcript) transcript_ += '\n';
  NewLine();
}

std::string SimPlatform::Row(int row) const {
  std::string text;
  for (const Cell& cell : cells_[row - 1]) text.push_back(static_cast<char>(cell.ch));
  return text;
}

const Cell& SimPlatform::At(int column, int row) const { return cells_[row - 1][column - 1]; }

std::string SimPlatform::Screen() const {
  std::string all;
  for (int r = 1; r <= kRows; ++r) {
    all += Row(r);
    if (r < kRows) all += '\n';
  }
  return all;
}

// ---------------- files ----------------

bool SimPlatform::Faulty(FileOp op, const std::string& host_path) const {
  return file_fault_ && file_fault_(op, host_path);
}

namespace {
// Host paths of the descriptors the simulation handed out, for the fault hook.
std::string& PathOf(int fd) {
  static std::vector<std::string> paths(4096);
  static std::string none;
  if (fd < 0 || fd >= static_cast<int>(paths.size())) return none;
  return paths[fd];
}
}  // namespace

int SimPlatform::OpenFile(std::string_view dos_path, OpenMode mode) {
  std::string host = files_.HostPath(dos_path);
  if (Faulty(FileOp::Open, host)) return kNoFile;
  int fd = files_.Open(dos_path, mode);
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
  if (!in) return {};
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void SimPlatform::Exit(int code) { throw ProgramExit{code}; }

}  // namespace platform::sim
