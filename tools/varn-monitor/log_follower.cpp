#include "log_follower.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace varn_monitor {

namespace {

// The first and the last bytes read must stay as they were, or the file
// was written anew in place.
constexpr size_t kStartBytes = 4096;
constexpr size_t kTailBytes = 256;
constexpr size_t kChunk = 64 * 1024;

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The whole range, or less at the end of the file or on an error.
std::string ReadAt(int fd, uint64_t from, size_t count) {
  std::string bytes(count, '\0');
  size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, bytes.data() + got, count - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

LogFollower::LogFollower(std::string path) : path_(std::move(path)) {}

LogFollower::~LogFollower() { Close(); }

void LogFollower::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LogFollower::Forget(const Sink& sink) {
  offset_ = read_to_ = 0;
  piece_.clear();
  dropping_ = false;
  start_.clear();
  tail_.clear();
  size_seen_ = 0;
  modified_ns_ = -1;
  if (read_before_ && sink.reset) sink.reset();
}

void LogFollower::Open(const Sink& sink) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return;
  }
  // A log that was gone is another one now, even with the same inode (a
  // removed file's number is given to the next one).
  Forget(sink);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  read_before_ = true;
}

// The complete lines read so far are still there: their first bytes and
// their last ones are as they were.
bool LogFollower::SameStart(uint64_t size) {
  if (size < offset_) return false;
  if (ReadAt(fd_, 0, start_.size()) != start_) return false;
  return ReadAt(fd_, offset_ - tail_.size(), tail_.size()) == tail_;
}

LogFollower::Outcome LogFollower::Poll(const Sink& sink) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    Close();
    modified_s_ = 0;
    return Outcome::Missing;
  }
  if (fd_ >= 0 && (st.st_dev != device_ || st.st_ino != inode_)) Close();  // replaced
  const bool opened = fd_ < 0;
  if (opened) Open(sink);
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    Close();
    return Outcome::Missing;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const int64_t modified_ns = Nanoseconds(st.st_mtim);
  modified_s_ = static_cast<double>(modified_ns) / 1e9;
  if (!opened && size == size_seen_ && modified_ns == modified_ns_) return Outcome::Unchanged;
  if (size < offset_ || !SameStart(size)) {
    // Cut back below what was read, or written anew: another log.
    Forget(sink);
  } else if (size < read_to_) {
    // A piece without its line end was cut back: it never counted.
    piece_.clear();
    dropping_ = false;
    read_to_ = offset_;
  }
  size_seen_ = size;
  modified_ns_ = modified_ns;
  const uint64_t before = read_to_;
  ReadTo(size, sink);
  if (start_.size() < kStartBytes && offset_ > start_.size())
    start_ = ReadAt(fd_, 0, static_cast<size_t>(std::min<uint64_t>(offset_, kStartBytes)));
  const size_t tail = static_cast<size_t>(std::min<uint64_t>(offset_, kTailBytes));
  tail_ = ReadAt(fd_, offset_ - tail, tail);
  return read_to_ != before || opened ? Outcome::Read : Outcome::Unchanged;
}

void LogFollower::ReadTo(uint64_t size, const Sink& sink) {
  while (read_to_ < size) {
    const std::string chunk =
        ReadAt(fd_, read_to_, static_cast<size_t>(std::min<uint64_t>(size - read_to_, kChunk)));
    if (chunk.empty()) return;
    size_t from = 0;
    for (size_t lf; (lf = chunk.find('\n', from)) != std::string::npos; from = lf + 1) {
      const uint64_t end = read_to_ + lf + 1;
      if (dropping_) {
        dropping_ = false;
      } else {
        piece_.append(chunk, from, lf - from);
        if (!piece_.empty() && piece_.back() == '\r') piece_.pop_back();
        if (sink.line) sink.line(piece_, end);
      }
      piece_.clear();
      offset_ = end;
    }
    if (!dropping_) piece_.append(chunk, from, std::string::npos);
    if (piece_.size() > kLongestPiece) {
      piece_.clear();
      dropping_ = true;
    }
    read_to_ += chunk.size();
  }
}

}  // namespace varn_monitor
