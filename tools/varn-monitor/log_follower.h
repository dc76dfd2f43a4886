// Follows the event log as the controller appends to it. A line counts
// once its line end has arrived (the controller writes each line with its
// CR LF in one write; a piece without it is still being written, or was
// cut off and will be cut back). The log may not exist yet, may vanish,
// and may be replaced by a new file, cut back or written anew: a log that
// is not the one read so far, or was gone in between, is read again from
// its start.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace varn_monitor {

class LogFollower {
 public:
  explicit LogFollower(std::string path);
  ~LogFollower();
  LogFollower(const LogFollower&) = delete;
  LogFollower& operator=(const LogFollower&) = delete;

  struct Sink {
    // The log read so far is gone or is another file now: forget it.
    std::function<void()> reset;
    // One complete line without its line end, and the offset just past
    // its line end.
    std::function<void(std::string_view line, uint64_t end_offset)> line;
  };

  enum class Outcome { Unchanged, Read, Missing };
  // Reads what has arrived since the last call.
  Outcome Poll(const Sink& sink);

  const std::string& path() const { return path_; }
  bool present() const { return fd_ >= 0; }
  // Just past the last complete line handed out.
  uint64_t offset() const { return offset_; }
  // The log file's last modification, in seconds since the epoch; 0 when
  // there is none.
  double modified_s() const { return modified_s_; }
  // The file read now, to tell it from a replacement: device and inode.
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

  // A piece without a line end longer than this is no line of the
  // controller's (they are at most 257 bytes): it is dropped up to the
  // next line end.
  static constexpr size_t kLongestPiece = 64 * 1024;

 private:
  void Close();
  void Open(const Sink& sink);
  bool SameStart(uint64_t size);  // the lines read so far are still there
  void ReadTo(uint64_t size, const Sink& sink);

  void Forget(const Sink& sink);

  std::string path_;
  int fd_ = -1;
  bool read_before_ = false;  // a file was read: another one means a reset
  dev_t device_ = 0;
  ino_t inode_ = 0;
  uint64_t offset_ = 0;    // past the last complete line
  uint64_t read_to_ = 0;   // past the last byte taken into piece_ (or dropped)
  std::string piece_;      // bytes after offset_, no line end yet
  bool dropping_ = false;  // within an overlong piece
  std::string start_;      // the first bytes of the complete lines, to see the
  std::string tail_;       // file written anew in place, and the last ones
  double modified_s_ = 0;
  int64_t modified_ns_ = -1;
  uint64_t size_seen_ = 0;
};

}  // namespace varn_monitor
