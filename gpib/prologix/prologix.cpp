#include "gpib/prologix/prologix.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "gpib/prologix/prologix_link.h"
#include "gpib/prologix/prologix_reader.h"

namespace gpib::prologix {

// The connection and what the adapter was told on it. Touched only by
// jobs on the I/O worker; a job owns a share of it, so a caller that left
// early (the program ended from a tick) leaves nothing dangling.
struct Session {
  enum class State { Closed, Open, Lost };

  Where where;
  int connect_ms = 3000;  // the board's timeout: connecting, set-up, catching up
  std::unique_ptr<Link> link;
  State state = State::Closed;
  int adapter_timeout_ms = 0;  // the read timeout the adapter has now
  std::string marker;          // the adapter's version line, as it sends it
  int owed = 0;                // markers asked for that have not come yet
  std::string pending;         // bytes received behind the last marker
  std::string rest;            // the unread end of an answer ...
  bool rest_ends = false;      // ... that the instrument closed with EOI ...
  std::string rest_of;         // ... from this device
  Deadline next_attempt = 0;   // Lost: no new connection before this but for a clear
  bool loss_told = false;      // the loss has been told, its end will be
  int proofs = 0;              // proofs asked for on this session
  bool out_of_step = false;    // a read ended oddly: a proof before the next call
  LinkFacts facts;
  std::shared_ptr<platform::ThreadClock> clock;  // the I/O worker's
  // Read by the main thread without a job of its own.
  std::atomic<bool> lost{false};
  std::mutex notices_mutex;
  std::vector<std::string> notices;

  void Tell(std::string notice) {
    std::lock_guard<std::mutex> lock(notices_mutex);
    notices.push_back(std::move(notice));
  }
};

namespace {

using State = Session::State;

constexpr size_t kSetUpBytes = 16384;
constexpr int kStrayMs = 50;
constexpr size_t kReceiveChunk = 4096;

Deadline DeadlineIn(const Session& s, int ms) { return s.clock->NowMs() + ms; }

uint16_t Count(size_t n) { return static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF)); }

Result Success(uint16_t sta = 0, size_t cnt = 0) { return Result{sta, 0, Count(cnt)}; }
Result NoAdapter(size_t cnt = 0) { return Result{ERR, ENEB, Count(cnt)}; }
Result TimedOut(size_t cnt = 0) {
  return Result{static_cast<uint16_t>(ERR | TIMO), EABO, Count(cnt)};
}

std::string Named(const Where& where) {
  if (where.kind == Where::Kind::Serial) return where.device;
  bool v6 = where.host.find(':') != std::string::npos;
  return (v6 ? "[" + where.host + "]" : where.host) + ":" + std::to_string(where.port);
}

std::string Within(int ms) { return "within " + std::to_string(ms) + " ms"; }

void DropRest(Session& s) {
  s.rest.clear();
  s.rest_of.clear();
  s.rest_ends = false;
}

void CloseLink(Session& s, State state) {
  s.link.reset();
  s.state = state;
  s.owed = 0;
  s.out_of_step = false;
  s.pending.clear();
  DropRest(s);
}

// Scans the stream for the next marker owed; bytes behind it stay pending.
// A scan given up at the deadline gives back what may begin the marker.
Io AwaitMarker(Session& s, MarkerScanner& scan, Deadline until) {
  std::string chunk = std::move(s.pending);
  s.pending.clear();
  for (;;) {
    if (!chunk.empty()) {
      size_t used = scan.Feed(chunk);
      if (scan.Found()) {
        s.pending = chunk.substr(used);
        --s.owed;
        return Io::Ok;
      }
      chunk.clear();
    }
    Io io = s.link->Receive(&chunk, kReceiveChunk, until);
    if (io != Io::Ok) {
      s.pending = scan.Unsettled();
      return io;
    }
  }
}

// A round trip that only this moment can answer: the adapter's read
// timeout set to a value of its own and read back, then the marker. The
// value changes with every proof; a read sets its own timeout again.
constexpr int kProofTop = 2999;
constexpr int kProofSpan = 997;
constexpr size_t kProofKeep = 4096;

std::string ProofLines(Session& s, int* value) {
  *value = kProofTop - s.proofs++ % kProofSpan;
  s.adapter_timeout_ms = *value;
  return ReadTimeoutCommand(*value) + "++read_tmo_ms\n" + std::string(kVersionQuery);
}

// Whether what came before a marker ends with the proof's value as a line
// of its own (an answer ended by the end mark may stand right before it).
bool EndsWithProof(std::string_view text, std::string_view value) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!text.ends_with(value)) return false;
  text.remove_suffix(value.size());
  return text.empty() || text.back() == '\n' || text.back() == kEndOfMessage;
}

// Waits for the marker right behind the proof's value: a marker without
// it (a stray version line, an early one) proves nothing and is passed.
// Once proven, nothing owed before it can still come.
Io AwaitProof(Session& s, int value, Deadline until) {
  const std::string expected = std::to_string(value);
  for (;;) {
    MarkerScanner scan(s.marker, kProofKeep);
    Io io = AwaitMarker(s, scan, until);
    s.facts.discarded += scan.Total();
    if (io != Io::Ok) return io;
    if (EndsWithProof(scan.Before(), expected)) {
      s.owed = 0;
      return Io::Ok;
    }
    ++s.owed;  // that one was not ours: ours is still to come
  }
}

// After a read that ended oddly (its marker without the end of an answer,
// the version text inside one) the stream cannot be trusted: everything
// up to a fresh proof is thrown away.
Io Resynchronise(Session& s, Deadline until) {
  s.out_of_step = false;
  int value = 0;
  Io io = s.link->Send(ProofLines(s, &value), until);
  if (io != Io::Ok) return io;
  ++s.owed;
  return AwaitProof(s, value, until);
}

// Before a call goes out: everything owed to earlier commands has come
// and is thrown away (a late answer among it), and so is anything the
// adapter sent unasked.
Io CatchUp(Session& s, Deadline until) {
  if (s.owed > 0) ++s.facts.catch_ups;
  while (s.owed > 0) {
    MarkerScanner scan(s.marker, 0);
    Io io = AwaitMarker(s, scan, until);
    s.facts.discarded += scan.Total();
    if (io != Io::Ok) return io;
  }
  s.facts.discarded += s.pending.size();
  s.pending.clear();
  std::string stray;
  Io io = s.link->TakeWaiting(&stray, kMaxAnswerBytes, DeadlineIn(s, kStrayMs));
  s.facts.discarded += stray.size();
  return io;
}

enum class Opened { Ok, Unreachable, Refused };

// A new connection, the adapter's set-up, and the proof that it took it:
// every setting and every read-back is followed by a marker, so each
// reply is known for what it answers.
// Reads the replies to the set-up burst until they are complete, the link
// drops, the deadline passes or more came than a set-up answers.
SetUpReport AwaitSetUp(Session& s, int timeout_ms, Deadline deadline, Io& io,
                       std::string& replies) {
  SetUpReport report;
  io = s.link->Send(SetUpBurst(timeout_ms), deadline);
  while (io == Io::Ok && replies.size() <= kSetUpBytes) {
    io = s.link->Receive(&replies, kReceiveChunk, deadline);
    report = CheckSetUpReplies(replies, timeout_ms);
    if (report.complete) break;
  }
  return report;
}

// The link is open: the session takes the adapter's marker and timeout.
void TakeOpenLink(Session& s, const SetUpReport& report, size_t received, int timeout_ms) {
  s.marker = report.marker;
  s.facts.discarded += received - report.used;
  s.facts.problem.clear();
  s.adapter_timeout_ms = timeout_ms;
  s.state = State::Open;
  s.lost = false;
  ++s.facts.opens;
  if (s.loss_told) {
    s.Tell("GPIB adapter at " + Named(s.where) + " answers again");
    s.loss_told = false;
  }
}

Opened OpenLink(Session& s) {
  CloseLink(s, State::Closed);
  ++s.facts.attempts;
  Deadline deadline = DeadlineIn(s, s.connect_ms);
  s.link = Link::Open(s.where, *s.clock, deadline, &s.facts.problem);
  if (!s.link) return Opened::Unreachable;
  const int timeout_ms = AdapterTimeoutMs(s.connect_ms);
  Io io = Io::Ok;
  std::string replies;
  const SetUpReport report = AwaitSetUp(s, timeout_ms, deadline, io, replies);
  if (!report.complete) {
    s.facts.problem = io == Io::Dropped ? "connection closed by the other side"
                                        : "no adapter answers \"++ver\" " + Within(s.connect_ms);
    s.link.reset();
    return Opened::Unreachable;
  }
  s.facts.version = report.version;
  s.facts.notes = report.notes;
  if (!report.refused.empty()) {
    s.facts.problem = "the adapter refused \"" + report.refused + "\": " + report.why;
    s.link.reset();
    return Opened::Refused;
  }
  TakeOpenLink(s, report, replies.size(), timeout_ms);
  return Opened::Ok;
}

// No connection to be had: the calls fail at once until the next attempt
// is due, so that the program stays responsive; told once per loss.
void MarkLost(Session& s) {
  CloseLink(s, State::Lost);
  s.lost = true;
  s.next_attempt = DeadlineIn(s, kReopenSpacing * s.connect_ms);
  if (!s.loss_told) {
    s.Tell("GPIB adapter at " + Named(s.where) + " failed: " + s.facts.problem);
    s.loss_told = true;
  }
}

enum class Attempt { Spaced, Now };

// The connection fit for the next call, or the failure of the call. The
// adapter is caught up first; a connection that cannot be (the adapter
// hangs, or is gone) is opened anew. A lost one is tried again on a later
// call, at most once per spacing; a clear always tries.
std::optional<Result> Ready(Session& s, Attempt attempt) {
  if (s.state == State::Open) {
    Deadline until = DeadlineIn(s, s.connect_ms);
    Io io = s.out_of_step ? Resynchronise(s, until) : Io::Ok;
    if (io == Io::Ok) io = CatchUp(s, until);
    if (io != Io::Ok) {
      s.facts.problem = io == Io::Dropped ? "connection closed by the other side"
                                          : "no answer to \"++ver\" " + Within(s.connect_ms);
      CloseLink(s, State::Closed);
    }
  }
  if (s.state == State::Open) return std::nullopt;
  if (s.state == State::Lost && attempt == Attempt::Spaced && s.clock->NowMs() < s.next_attempt) {
    return NoAdapter();
  }
  if (OpenLink(s) == Opened::Ok) return std::nullopt;
  MarkLost(s);
  return NoAdapter();
}

// A transfer that failed on the wire. A send cut short may leave half a
// line in the adapter: the connection is not used again either way.
Result Failed(Session& s, Io io, size_t cnt) {
  CloseLink(s, State::Closed);
  return io == Io::TimedOut ? TimedOut(cnt) : NoAdapter(cnt);
}

// Sends the lines of one call on a connection made ready for it.
Result Exchange(Session& s, const std::string& lines, int timeout_ms, Result success) {
  DropRest(s);
  if (auto failed = Ready(s, Attempt::Spaced)) return *failed;
  Io io = s.link->Send(lines, DeadlineIn(s, timeout_ms));
  return io == Io::Ok ? success : Failed(s, io, 0);
}

// A device clear counts only once the adapter has handled it: a proof
// sent behind "++clr" must come back within the device's timeout. A stray
// version line cannot stand for it.
Result ClearOn(Session& s, const DeviceConfig& device) {
  DropRest(s);
  if (auto failed = Ready(s, Attempt::Now)) return *failed;
  Deadline deadline = DeadlineIn(s, device.timeout_ms);
  int value = 0;
  std::string lines = AddressCommand(device) + std::string(kDeviceClear) + ProofLines(s, &value);
  Io io = s.link->Send(lines, deadline);
  if (io != Io::Ok) return Failed(s, io, 0);
  ++s.owed;
  io = AwaitProof(s, value, deadline);
  if (io == Io::Ok) return Success();
  if (io == Io::Dropped) return Failed(s, io, 0);
  s.facts.problem = "\"++clr\" not confirmed " + Within(device.timeout_ms);
  return TimedOut();  // the marker still owed: the next call catches up first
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

// The lines that ask the adapter for one answer of device: its address,
// the adapter's read timeout when it changes, the read and the marker.
std::string ReadRequest(Session& s, const DeviceConfig& device) {
  std::string lines = AddressCommand(device);
  const int timeout_ms = AdapterTimeoutMs(device.timeout_ms);
  if (timeout_ms != s.adapter_timeout_ms) {
    lines += ReadTimeoutCommand(timeout_ms);
    s.adapter_timeout_ms = timeout_ms;
  }
  return lines + std::string(kReadToEoi) + std::string(kVersionQuery);
}

// An answer without its end.
Result Unfinished(Session& s, Io io, const Answer& answer, int32_t count, std::string* out) {
  // A marker without the end of an answer: the adapter gave up early, or
  // an answer may still be on its way. Checked before the next call.
  if (io == Io::Ok) {
    s.out_of_step = true;
    s.pending.clear();
  }
  // The adapter gave up (its own read timeout), or we did: the bytes that
  // came are delivered and counted; a marker still owed is caught up on
  // before the next call.
  size_t n = std::min(answer.bytes.size(), static_cast<size_t>(count));
  *out = answer.bytes.substr(0, n);
  if (io == Io::Dropped) return Failed(s, io, n);
  return TimedOut(n);
}

Result ReadOn(Session& s, const DeviceConfig& device, int32_t count, std::string* out) {
  if (!s.rest.empty() && s.rest_of == device.name) {
    return Deliver(s, device.name, s.rest, s.rest_ends, count, out);
  }
  DropRest(s);
  if (auto failed = Ready(s, Attempt::Spaced)) return *failed;
  Deadline deadline = DeadlineIn(s, device.timeout_ms);
  Io io = s.link->Send(ReadRequest(s, device), deadline);
  if (io != Io::Ok) return Failed(s, io, 0);
  ++s.owed;

  MarkerScanner scan(s.marker, kMaxAnswerBytes + 1);
  io = AwaitMarker(s, scan, deadline);
  Answer answer = AnswerOf(scan, kEndOfMessage);
  if (answer.bytes.size() > kMaxAnswerBytes) answer.bytes.resize(kMaxAnswerBytes);
  // The adapter's version text inside an answer: its lines are out of
  // step with our commands. Nothing of it is an answer.
  if (io == Io::Ok && !s.facts.version.empty() &&
      answer.bytes.find(s.facts.version) != std::string::npos) {
    s.out_of_step = true;
    s.pending.clear();
    return TimedOut();
  }
  if (io == Io::Ok && answer.ended) {
    return Deliver(s, device.name, std::move(answer.bytes), true, count, out);
  }
  return Unfinished(s, io, answer, count, out);
}

}  // namespace

Prologix::Prologix(Where where, int connect_ms)
    : session_(std::make_shared<Session>()), worker_(std::make_unique<IoWorker>()) {
  session_->where = std::move(where);
  session_->connect_ms = connect_ms;
  session_->clock = worker_->clock();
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
    Opened opened = OpenLink(s);
    if (opened == Opened::Ok) return Success(CIC);
    MarkLost(s);
    return opened == Opened::Refused ? Result{ERR, ECAP, 0} : NoAdapter();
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
  DeviceConfig entry = device;
  return OnWorker(*worker_, session_, [entry](Session& s) { return ClearOn(s, entry); });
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

std::vector<std::string> Prologix::TakeNotices() {
  std::vector<std::string> taken;
  std::lock_guard<std::mutex> lock(session_->notices_mutex);
  taken.swap(session_->notices);
  return taken;
}

bool Prologix::Lost() { return session_->lost; }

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
