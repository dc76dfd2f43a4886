#include "gpib/prologix.h"

#include <algorithm>
#include <optional>

#include "gpib/prologix_link.h"

namespace gpib::prologix {

// The connection and what the adapter was told on it. Touched only by
// jobs on the I/O worker; a job owns a share of it, so a caller that left
// early (the program ended from a tick) leaves nothing dangling.
struct Session {
  enum class State { Closed, Open, Dropped, Lost };

  Where where;
  int connect_ms = 3000;
  std::unique_ptr<Link> link;
  State state = State::Closed;
  int adapter_timeout_ms = 0;  // the read timeout the adapter has now
  bool unsettled = false;      // a read ended before its answer came
  std::string rest;            // the unread end of an answer ...
  bool rest_ends = false;      // ... that the instrument closed with EOI ...
  std::string rest_of;         // ... from this device
  LinkFacts facts;
};

namespace {

using State = Session::State;

constexpr size_t kVersionBytes = 1024;
constexpr int kQuietMs = 50;
constexpr size_t kReceiveChunk = 4096;

uint16_t Count(size_t n) { return static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF)); }

Result Success(uint16_t sta = 0, size_t cnt = 0) { return Result{sta, 0, Count(cnt)}; }
Result NoAdapter(size_t cnt = 0) { return Result{ERR, ENEB, Count(cnt)}; }
Result TimedOut(size_t cnt = 0) {
  return Result{static_cast<uint16_t>(ERR | TIMO), EABO, Count(cnt)};
}

void DropRest(Session& s) {
  s.rest.clear();
  s.rest_of.clear();
  s.rest_ends = false;
}

void CloseLink(Session& s, State state) {
  s.link.reset();
  s.state = state;
  s.unsettled = false;
  DropRest(s);
}

// Throws away what came unasked; the mark of a late answer's end stops
// the settling wait early.
Io DropStray(Session& s, int wait_ms) {
  Io io = Io::Ok;
  Deadline until = DeadlineIn(wait_ms);
  for (bool ended = wait_ms <= 0; io == Io::Ok && !ended;) {
    std::string chunk;
    io = s.link->Receive(&chunk, kReceiveChunk, until);
    ended = chunk.find(kEndOfMessage) != std::string::npos;
    s.facts.discarded += chunk.size();
  }
  if (io == Io::TimedOut) io = Io::Ok;
  std::string stray;
  if (io == Io::Ok) io = s.link->TakeWaiting(&stray, kMaxAnswerBytes, DeadlineIn(wait_ms + 1));
  s.facts.discarded += stray.size();
  return io;
}

// The last complete line of what came, without its line end.
std::string LastLine(const std::string& text) {
  size_t end = text.rfind('\n');
  if (end == std::string::npos) return "";
  size_t begin = text.rfind('\n', end == 0 ? 0 : end - 1);
  begin = (begin == std::string::npos || begin >= end) ? 0 : begin + 1;
  std::string line = text.substr(begin, end - begin);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A new connection, the adapter's set-up, and its version as the proof
// that an adapter answers there. An adapter that also answered a set-up
// command (one its firmware does not know) says so in lines before the
// version: everything up to a short quiet spell is taken with it.
bool OpenLink(Session& s) {
  CloseLink(s, State::Closed);
  Deadline deadline = DeadlineIn(s.connect_ms);
  s.link = Link::Open(s.where, deadline, &s.facts.problem);
  if (!s.link) return false;
  int timeout_ms = AdapterTimeoutMs(s.connect_ms);
  std::string answer;
  Io io = s.link->Send(SetUpCommands(timeout_ms) + std::string(kVersionQuery), deadline);
  while (io == Io::Ok && answer.find('\n') == std::string::npos && answer.size() <= kVersionBytes) {
    io = s.link->Receive(&answer, kReceiveChunk, deadline);
  }
  while (io == Io::Ok && answer.size() <= kVersionBytes) {
    io = s.link->Receive(&answer, kReceiveChunk, std::min(deadline, DeadlineIn(kQuietMs)));
  }
  bool has_line = answer.find('\n') != std::string::npos;
  if (io == Io::TimedOut && has_line) io = Io::Ok;
  if (io != Io::Ok || !has_line) {
    s.facts.problem =
        io == Io::Dropped ? "connection closed by the other side" : "no adapter answers \"++ver\"";
    s.link.reset();
    return false;
  }
  s.facts.version = LastLine(answer);
  s.facts.discarded += answer.size() - answer.rfind('\n') - 1;
  s.facts.problem.clear();
  s.adapter_timeout_ms = timeout_ms;
  s.state = State::Open;
  ++s.facts.opens;
  return true;
}

// The connection fit for the next call, or the failure of the call. A
// connection found dropped is opened again once; when that fails the
// board is lost until IBInit.
std::optional<Result> Ready(Session& s) {
  if (s.state == State::Lost) return NoAdapter();
  if (s.state == State::Open) {
    Io io = DropStray(s, s.unsettled ? kSettleMs : 0);
    s.unsettled = false;
    if (io != Io::Ok) CloseLink(s, State::Dropped);
  }
  if (s.state != State::Open && !OpenLink(s)) {
    CloseLink(s, State::Lost);
    return NoAdapter();
  }
  return std::nullopt;
}

// A transfer that failed on the wire. A send cut short may leave half a
// line in the adapter: the connection is not used again either way.
Result Failed(Session& s, Io io, size_t cnt) {
  CloseLink(s, State::Dropped);
  return io == Io::TimedOut ? TimedOut(cnt) : NoAdapter(cnt);
}

// Sends the lines of one call on a connection made ready for it.
Result Exchange(Session& s, const std::string& lines, int timeout_ms, Result success) {
  DropRest(s);
  if (auto failed = Ready(s)) return *failed;
  Io io = s.link->Send(lines, DeadlineIn(timeout_ms));
  return io == Io::Ok ? success : Failed(s, io, 0);
}

// Delivers at most count bytes of the message; the rest waits for the
// next read of the same device.
Result Deliver(Session& s, const std::string& name, std::string message, bool ended, int32_t count,
               std::string* out) {
  size_t n = std::min(message.size(), static_cast<size_t>(count));
  *out = message.substr(0, n);
  DropRest(s);
  if (n < message.size()) {
    s.rest = message.substr(n);
    s.rest_ends = ended;
    s.rest_of = name;
  }
  return Success(ended && s.rest.empty() ? END : 0, n);
}

Result ReadOn(Session& s, const DeviceConfig& device, int32_t count, std::string* out) {
  if (!s.rest.empty() && s.rest_of == device.name) {
    return Deliver(s, device.name, s.rest, s.rest_ends, count, out);
  }
  DropRest(s);
  if (auto failed = Ready(s)) return *failed;
  Deadline deadline = DeadlineIn(device.timeout_ms);
  std::string lines = AddressCommand(device);
  int timeout_ms = AdapterTimeoutMs(device.timeout_ms);
  if (timeout_ms != s.adapter_timeout_ms) {
    lines += ReadTimeoutCommand(timeout_ms);
    s.adapter_timeout_ms = timeout_ms;
  }
  lines += kReadToEoi;
  Io io = s.link->Send(lines, deadline);
  if (io != Io::Ok) return Failed(s, io, 0);

  std::string message;
  for (;;) {
    std::string chunk;
    io = s.link->Receive(&chunk, kReceiveChunk, deadline);
    if (io != Io::Ok) break;
    size_t mark = chunk.find(kEndOfMessage);
    size_t take =
        std::min(mark == std::string::npos ? chunk.size() : mark, kMaxAnswerBytes - message.size());
    message.append(chunk, 0, take);
    if (mark != std::string::npos) {
      s.facts.discarded += chunk.size() - mark - 1;
      return Deliver(s, device.name, std::move(message), true, count, out);
    }
  }
  size_t n = std::min(message.size(), static_cast<size_t>(count));
  *out = message.substr(0, n);
  if (io == Io::Dropped) return Failed(s, io, n);
  s.unsettled = true;  // the answer may still be on its way
  return TimedOut(n);
}

}  // namespace

Prologix::Prologix(Where where, int connect_ms)
    : session_(std::make_shared<Session>()), worker_(std::make_unique<IoWorker>()) {
  session_->where = std::move(where);
  session_->connect_ms = connect_ms;
}

Prologix::~Prologix() { worker_.reset(); }

namespace {

// Runs the operation on the worker with its own share of the session.
template <typename Operation>
Result OnWorker(IoWorker& worker, const std::shared_ptr<Session>& session, Operation operation) {
  auto result = std::make_shared<Result>();
  worker.Run([session, operation, result] { *result = operation(*session); });
  return *result;
}

}  // namespace

Result Prologix::InitBoard(const DeviceConfig& board) {
  int connect_ms = board.timeout_ms;
  return OnWorker(*worker_, session_, [connect_ms](Session& s) {
    s.connect_ms = connect_ms;
    if (OpenLink(s)) return Success(CIC);
    CloseLink(s, State::Lost);
    return NoAdapter();
  });
}

Result Prologix::BecomeController(const DeviceConfig& board, int v) {
  (void)v;
  int timeout_ms = board.timeout_ms;
  return OnWorker(*worker_, session_, [timeout_ms](Session& s) {
    return Exchange(s, std::string(kInterfaceClear), timeout_ms, Success(CIC | ATN));
  });
}

Result Prologix::Clear(const DeviceConfig& device) {
  std::string lines = AddressCommand(device) + std::string(kDeviceClear);
  int timeout_ms = device.timeout_ms;
  return OnWorker(*worker_, session_, [lines, timeout_ms](Session& s) {
    return Exchange(s, lines, timeout_ms, Success());
  });
}

Result Prologix::Write(const DeviceConfig& device, const char* buffer, int32_t count) {
  std::string lines = AddressCommand(device);
  if (count > 0) lines += DataLine(std::string_view(buffer, static_cast<size_t>(count)));
  int timeout_ms = device.timeout_ms;
  size_t n = static_cast<size_t>(std::max(count, 0));
  return OnWorker(*worker_, session_, [lines, timeout_ms, n](Session& s) {
    return Exchange(s, lines, timeout_ms, Success(0, n));
  });
}

Result Prologix::Read(const DeviceConfig& device, char* buffer, int32_t count) {
  // The worker reads into its own buffer: a caller that is gone cannot be written to.
  auto bytes = std::make_shared<std::string>();
  DeviceConfig entry = device;
  Result r = OnWorker(*worker_, session_, [entry, count, bytes](Session& s) {
    return ReadOn(s, entry, count, bytes.get());
  });
  std::copy(bytes->begin(), bytes->end(), buffer);
  return r;
}

Result Prologix::GoToLocal(const DeviceConfig& device) {
  if (device.is_board) return Success(CIC);  // the adapter has no local state of its own
  std::string lines = AddressCommand(device) + std::string(kGoToLocal);
  int timeout_ms = device.timeout_ms;
  return OnWorker(*worker_, session_, [lines, timeout_ms](Session& s) {
    return Exchange(s, lines, timeout_ms, Success());
  });
}

Result Prologix::GoToStandby(const DeviceConfig& board, int v) {
  (void)board, (void)v;
  return Success(CIC);  // ATN is the adapter's own business between its transfers
}

bool Prologix::AwaitCallInProgress(int timeout_ms) { return worker_->AwaitIdle(timeout_ms); }

LinkFacts Prologix::Facts() {
  auto facts = std::make_shared<LinkFacts>();
  std::shared_ptr<Session> session = session_;
  worker_->Run([session, facts] {
    *facts = session->facts;
    facts->open = session->state == State::Open;
    facts->lost = session->state == State::Lost;
  });
  return *facts;
}

MadeBackend Make(const Config& config) {
  MadeBackend made;
  Where where;
  if (!WhereFromConfig(config, &where, &made.message)) return made;
  int connect_ms = DeviceConfig{}.timeout_ms;
  for (const DeviceConfig& d : config.devices) {
    if (d.is_board) {
      connect_ms = d.timeout_ms;
      break;
    }
  }
  made.backend = std::make_unique<Prologix>(std::move(where), connect_ms);
  return made;
}

}  // namespace gpib::prologix
