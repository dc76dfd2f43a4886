// The byte link to an adapter: a TCP connection or a serial line. Every
// operation is bounded by a deadline on the machine's clock for other
// threads (platform::ThreadClock), and waits through it. Used only from
// the library's I/O worker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gpib/prologix/prologix_protocol.h"
#include "platform/clock.h"

namespace gpib::prologix {

using platform::ThreadClock;
using Deadline = int64_t;  // ms on the link's clock

enum class Io {
  Ok,
  TimedOut,  // the deadline passed first
  Dropped,   // the connection is gone (closed by the adapter, reset, unplugged)
};

class Link {
 public:
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Connects (resolving a host name within the deadline) or opens and sets
  // up the serial line: raw, 8N1, no flow control, the given speed.
  static std::unique_ptr<Link> Open(const Where& where, ThreadClock& clock, Deadline deadline,
                                    std::string* why);

  // All the bytes, or TimedOut / Dropped.
  Io Send(std::string_view bytes, Deadline deadline);
  // Waits until some bytes are there and appends them (at most max_bytes).
  Io Receive(std::string* into, size_t max_bytes, Deadline deadline);
  // Appends what has arrived already, without waiting for more (at most
  // max_bytes kept; a stream that never pauses is read until the deadline).
  // Ok also when nothing was there.
  Io TakeWaiting(std::string* into, size_t max_bytes, Deadline deadline);

 private:
  Link(int fd, bool socket, ThreadClock& clock) : fd_(fd), socket_(socket), clock_(clock) {}
  // One read; 0 bytes with Ok: nothing there now.
  Io ReadSome(std::string* into, size_t max_bytes);

  int fd_;
  bool socket_;  // a socket ends with a read of 0 bytes; a serial line does not
  ThreadClock& clock_;
};

}  // namespace gpib::prologix
