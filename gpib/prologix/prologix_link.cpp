/*
 * Moves raw bytes to and from an adapter through one non-blocking descriptor, a TCP socket or a
 * terminal line. Link::Open gets the descriptor either by looking up the host and trying its
 * addresses in turn, or by opening and configuring the serial device; the Link then owns it and
 * closes it. Send and Receive try or await the descriptor through the ThreadClock, while
 * TakeWaiting only polls with no wait. Deadlines are absolute, so the steps and retries of an
 * operation share one time limit instead of each starting a new one.
 */
#include "gpib/prologix/prologix_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace gpib::prologix {
namespace {

constexpr size_t kChunk = 4096;

// Waits for the events on fd until the deadline: the revents, 0 on timeout.
short Await(ThreadClock& clock, int fd, short events, Deadline deadline) {
  pollfd p{fd, events, 0};
  int n = clock.Poll(&p, 1, deadline);
  if (n > 0) return p.revents;
  // A failed poll is reported as POLLERR, so callers can't mistake it for a timeout, which is 0.
  return n == 0 ? 0 : POLLERR;
}

// A name lookup may hang in the resolver: it runs on a thread of its own
// (work on the clock until it ends) and is given up at the deadline; a
// lookup given up frees its own result whenever it ends. It tells its end
// through a pipe, which the waiting side polls.
struct Lookup {
  // The mutex guards abandoned and result. Both sides hold the struct by shared_ptr, so the pipe
  // stays open for the thread's write even after the waiting side has left.
  std::mutex mutex;
  bool abandoned = false;
  addrinfo* result = nullptr;
  int done[2] = {-1, -1};
  ~Lookup() {
    for (int fd : done)
      if (fd >= 0) ::close(fd);
  }
};

addrinfo* Resolve(const std::string& host, int port, ThreadClock& clock, Deadline deadline,
                  std::string* why) {
  std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With AI_NUMERICHOST the first call only parses the text and asks no name service, so a numeric
  // address needs no thread.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) return found;

  auto lookup = std::make_shared<Lookup>();
  if (::pipe2(lookup->done, O_CLOEXEC) != 0) return *why = std::strerror(errno), nullptr;
  hints.ai_flags = AI_NUMERICSERV;
  std::shared_ptr<ThreadClock> work = platform::ClockForThreads();
  // Announced before the thread starts, so the clock already counts the lookup when the wait below
  // begins. WorkEnds follows the write to the pipe, so the wake-up is there before the work stops
  // counting.
  work->WorkBegins();
  std::thread([lookup, host, service, hints, work] {
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0) result = nullptr;
    {
      std::lock_guard<std::mutex> lock(lookup->mutex);
      // Once the waiting side has given up, nobody collects the result, so it is freed here.
      if (lookup->abandoned && result != nullptr) ::freeaddrinfo(result);
      if (!lookup->abandoned) lookup->result = result;
      (void)!::write(lookup->done[1], "", 1);
    }
    work->WorkEnds();
  }).detach();
  pollfd p{lookup->done[0], POLLIN, 0};
  const bool done = clock.Poll(&p, 1, deadline) > 0;
  std::lock_guard<std::mutex> lock(lookup->mutex);
  if (!done) {
    lookup->abandoned = true;
    *why = "no answer from the name service for " + host;
    return nullptr;
  }
  if (lookup->result == nullptr) *why = "cannot look up " + host;
  return lookup->result;
}

int ConnectOne(const addrinfo* a, ThreadClock& clock, Deadline deadline, std::string* why) {
  int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
  if (fd < 0) return *why = std::strerror(errno), -1;
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // short command lines
  if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
  if (errno == EINPROGRESS) {
    if (Await(clock, fd, POLLOUT, deadline) == 0) {
      ::close(fd);
      return *why = "no connection within the time", -1;
    }
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return fd;
    // The lines below take their text from errno, for an immediate failure and for this late one
    // alike.
    errno = error;
  }
  *why = std::strerror(errno);
  ::close(fd);
  return -1;
}

int Connect(const Where& where, ThreadClock& clock, Deadline deadline, std::string* why) {
  addrinfo* found = Resolve(where.host, where.port, clock, deadline, why);
  int fd = -1;
  // Each failure overwrites why, so the last one is reported. After a success why may still hold
  // the failure of an earlier address; only fd tells the outcome.
  for (addrinfo* a = found; a != nullptr && fd < 0 && clock.NowMs() < deadline; a = a->ai_next) {
    fd = ConnectOne(a, clock, deadline, why);
  }
  if (found != nullptr) ::freeaddrinfo(found);
  if (fd < 0 && why->empty()) *why = "no connection within the time";
  return fd;
}

speed_t SpeedOf(int baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    // 115200 has no case of its own and lands here, together with any speed not listed above.
    default:
      return B115200;
  }
}

int OpenSerial(const Where& where, std::string* why) {
  int fd = ::open(where.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return *why = std::strerror(errno), -1;
  termios t{};
  // Also turns away a path that is not a terminal.
  if (::tcgetattr(fd, &t) != 0) {
    *why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
  // With VMIN and VTIME both 0 a read returns 0 at once when nothing has arrived, which is why
  // ReadSome does not take 0 as the end of a serial line.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, SpeedOf(where.baud));
  ::cfsetospeed(&t, SpeedOf(where.baud));
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    *why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  ::tcflush(fd, TCIOFLUSH);  // nothing left over from whoever had the line before
  return fd;
}

}  // namespace

Link::~Link() { ::close(fd_); }

std::unique_ptr<Link> Link::Open(const Where& where, ThreadClock& clock, Deadline deadline,
                                 std::string* why) {
  // Connect tests why for being empty, so text left by an earlier attempt must go first.
  why->clear();
  bool network = where.kind == Where::Kind::Network;
  int fd = network ? Connect(where, clock, deadline, why) : OpenSerial(where, why);
  if (fd < 0) return nullptr;
  return std::unique_ptr<Link>(new Link(fd, network, clock));
}

Io Link::Send(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error return instead of a SIGPIPE
    // that could end the process.
    ssize_t n = socket_ ? ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                        : ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Io::Dropped;
    // The kernel's buffer is full: wait for room, then go on with the rest. After TimedOut a part
    // of the bytes may already have gone out.
    short events = Await(clock_, fd_, POLLOUT, deadline);
    if (events == 0) return Io::TimedOut;
    if ((events & (POLLERR | POLLHUP | POLLNVAL)) && !(events & POLLOUT)) return Io::Dropped;
  }
  return Io::Ok;
}

Io Link::ReadSome(std::string* into, size_t max_bytes) {
  char buffer[kChunk];
  size_t want = std::min(max_bytes, sizeof buffer);
  // A max_bytes of 0 still reads a chunk, and the append below keeps none of it.
  if (want == 0) want = sizeof buffer;  // read to discard
  for (;;) {
    ssize_t n = ::read(fd_, buffer, want);
    if (n > 0) {
      into->append(buffer, std::min(static_cast<size_t>(n), max_bytes));
      return Io::Ok;
    }
    if (n == 0) return socket_ ? Io::Dropped : Io::Ok;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::Ok;
    return Io::Dropped;
  }
}

// Returns after the first bytes, at most kChunk per call; max_bytes limits this call, not the
// length of into. With max_bytes 0 into never grows, so it discards input until the deadline or a
// drop.
Io Link::Receive(std::string* into, size_t max_bytes, Deadline deadline) {
  size_t before = into->size();
  while (into->size() == before) {
    short events = Await(clock_, fd_, POLLIN, deadline);
    if (events == 0) return Io::TimedOut;
    if (events & POLLNVAL) return Io::Dropped;
    Io io = ReadSome(into, max_bytes);
    if (io != Io::Ok) return io;
    // A serial line that hung up reads as empty: the hang-up tells.
    if (into->size() == before && (events & (POLLHUP | POLLERR))) return Io::Dropped;
  }
  return Io::Ok;
}

Io Link::TakeWaiting(std::string* into, size_t max_bytes, Deadline deadline) {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Io::Ok;
    if (p.revents & POLLNVAL) return Io::Dropped;
    size_t before = into->size();
    // Here max_bytes limits the whole length of into: with 60 bytes held and a limit of 100, a
    // chunk of 50 adds 40 and loses 10.
    size_t room = max_bytes > before ? max_bytes - before : 0;
    std::string chunk;
    Io io = ReadSome(&chunk, kChunk);
    if (io != Io::Ok) return io;
    into->append(chunk, 0, std::min(room, chunk.size()));
    if (chunk.empty()) return (p.revents & (POLLHUP | POLLERR)) ? Io::Dropped : Io::Ok;
    // Checked after a read, so even a deadline already past lets one chunk through.
    if (clock_.NowMs() >= deadline) return Io::Ok;
  }
}

}  // namespace gpib::prologix
