/*
 * Plays a GPIB adapter on a loopback TCP port for tests, with scripted instruments behind it. One
 * thread runs Loop: received bytes become lines in items_, Handle takes these in turn and acts on
 * the settings or the instruments, and answers wait in outputs_ until Flush sends them at their
 * due time. Test threads share this state under mutex_; to change the connection or the listener
 * they set a flag, wake the thread and wait for it to act. Delays and timeouts run on clock_, the
 * waits of test threads on real time.
 */
#include "tests/gpib/prologix/adapter_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace prologix_test {

// ---------------- scripted instruments ----------------

void ScriptedInstruments::Answer(int pad, std::string answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[pad].push_back(std::move(answer));
}

// Returns a copy made under the lock, since the server's thread may add messages while the test
// looks at the result.
std::vector<std::string> ScriptedInstruments::Heard(int pad) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = heard_.find(pad);
  return it == heard_.end() ? std::vector<std::string>{} : it->second;
}

int ScriptedInstruments::Clears(int pad) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = clears_.find(pad);
  return it == clears_.end() ? 0 : it->second;
}

size_t ScriptedInstruments::AnswersLeft(int pad) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = answers_.find(pad);
  return it == answers_.end() ? 0 : it->second.size();
}

void ScriptedInstruments::Listen(int pad, int sad, const std::string& bytes) {
  (void)sad;
  std::lock_guard<std::mutex> lock(mutex_);
  heard_[pad].push_back(bytes);
}

std::optional<std::string> ScriptedInstruments::Talk(int pad, int sad) {
  (void)sad;
  std::lock_guard<std::mutex> lock(mutex_);
  // An address with no script gets an empty queue here, which AnswersLeft reports as 0 just like a
  // missing one.
  auto& queue = answers_[pad];
  if (queue.empty()) return std::nullopt;
  std::string answer = std::move(queue.front());
  queue.pop_front();
  return answer;
}

void ScriptedInstruments::DeviceClear(int pad, int sad) {
  (void)sad;
  std::lock_guard<std::mutex> lock(mutex_);
  ++clears_[pad];
}

// ---------------- the adapter ----------------

namespace {

constexpr char kEscape = 0x1B;
// The largest value, so that std::min with any real due time picks the real one.
constexpr int64_t kNothingDue = std::numeric_limits<int64_t>::max();

// The test's own waits for the thread, and the thread's lifetime, are real time.
int64_t RealMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The fallback serves only a missing word; a word that is not a number becomes 0 through atoi.
int Int(const std::vector<std::string>& words, size_t i, int otherwise) {
  return i < words.size() ? std::atoi(words[i].c_str()) : otherwise;
}

}  // namespace

AdapterServer::AdapterServer(BusInstruments& instruments, int lifetime_ms)
    : instruments_(instruments), lifetime_ms_(lifetime_ms) {
  // Done before the thread starts, so that port() is valid as soon as the constructor returns.
  Listen();
  // Non-blocking at both ends: neither a Wake on a full pipe nor the thread's draining of it may
  // block.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  clock_->WorkBegins();  // until the thread first waits
  // Started in the body, not the initializer list: Loop uses mutex_ and other members declared
  // after thread_, which must be constructed first.
  thread_ = std::thread(&AdapterServer::Loop, this);
}

AdapterServer::~AdapterServer() {
  // Set before the wake-up, so that the woken thread finds it. The descriptors are closed only
  // after the join, because the thread polls them until then.
  stop_ = true;
  Wake();
  thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
  if (client_fd_ >= 0) ::close(client_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (hold_fd_ >= 0) ::close(hold_fd_);
}

// On the port it had before, after a reboot; any free port the first time.
void AdapterServer::Listen() {
  // The held socket is already bound to the port, so listening on it brings the same port back
  // without a moment in which it is free.
  if (hold_fd_ >= 0 && ::listen(hold_fd_, 4) == 0) {
    listen_fd_ = hold_fd_;
    hold_fd_ = -1;
    return;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets the port be bound again while earlier connections on it still linger in the TCP stack.
  int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // port_ is 0 the first time, which makes the system choose a port; getsockname below reads back
  // which one, and later calls ask for that same number.
  address.sin_port = htons(static_cast<uint16_t>(port_));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 4) != 0) {
    ::close(listen_fd_);
    // With no listener, Loop tries again on a later pass, unless the adapter is meant to be
    // unreachable.
    listen_fd_ = -1;
    return;
  }
  socklen_t size = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
}

int64_t AdapterServer::NowMs() const { return clock_->NowMs(); }

// Writes the one zero byte of the empty literal. The result can be ignored: if the pipe is full,
// the bytes in it already wake the thread.
void AdapterServer::Wake() const { (void)!::write(wake_[1], "", 1); }

std::string AdapterServer::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// An offset into received_, which only grows, so a mark stays valid across reconnections.
size_t AdapterServer::Mark() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_.size();
}

std::string AdapterServer::Since(size_t mark, size_t at_least, int wait_ms) const {
  int64_t until = RealMs() + wait_ms;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // With mark 10 and at_least 5 this ends at 15 bytes; with at_least 0 it ends at once and
      // only the short wait below remains. The lock is released between looks so that ReadClient
      // can append.
      if (received_.size() >= mark + at_least || RealMs() >= until) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // anything more that comes along
  std::lock_guard<std::mutex> lock(mutex_);
  return received_.size() > mark ? received_.substr(mark) : std::string();
}

int AdapterServer::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

int AdapterServer::Violations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

std::vector<std::string> AdapterServer::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

// Searches the whole history, so a line handled before the call matches at once. The line is
// recorded before it is carried out, but Loop holds mutex_ over both, so a match means that
// Command has returned.
bool AdapterServer::AwaitCommand(const std::string& line, int wait_ms) const {
  int64_t until = RealMs() + wait_ms;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const std::string& c : commands_) {
        if (c == line) return true;
      }
    }
    if (RealMs() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void AdapterServer::SetBehaviour(const AdapterBehaviour& behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  behaviour_ = behaviour;
  // Makes drop_at_read count from this call.
  reads_ = 0;
}

void AdapterServer::AddRule(const Rule& rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(Applied{rule, 0});
}

void AdapterServer::ClearRules() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Also lifts a hang or a wait in progress: lines still queued are handled as soon as the thread
  // wakes.
  rules_.clear();
  hung_ = false;
  busy_until_ms_ = 0;
  Wake();
}

// Each of these returns once the server's thread has done it: the bytes
// are in the host's receive buffer, the connection or the listener closed.
void AdapterServer::SendNow(const std::string& bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Joins the end of the queue, so it goes out after any answer still waiting for its delay.
  outputs_.push_back(Output{NowMs(), connection_, bytes, false});
  Wake();
  AwaitLoop(lock, [this] { return outputs_.empty() || client_fd_ < 0; });
}

void AdapterServer::DropNow() {
  std::unique_lock<std::mutex> lock(mutex_);
  drop_now_ = true;
  Wake();
  // The flag is cleared in the same locked stretch that closes the client, so seeing it false
  // means the connection is closed.
  AwaitLoop(lock, [this] { return !drop_now_; });
}

void AdapterServer::StopListening() {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_listening_ = true;
  Wake();
  AwaitLoop(lock, [this] { return listen_fd_ < 0; });
}

void AdapterServer::Down(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  down_until_ms_ = NowMs() + ms;
  drop_now_ = true;
  Wake();
  AwaitLoop(lock, [this] { return !drop_now_ && listen_fd_ < 0; });
}

// Needs the lock held on entry and holds it again on return, giving it up while asleep so that
// Loop can work. After 2 s of real time it returns even if done() is still false, without telling
// the caller.
void AdapterServer::AwaitLoop(std::unique_lock<std::mutex>& lock,
                              const std::function<bool()>& done) const {
  const int64_t until = RealMs() + 2000;
  while (!done() && RealMs() < until && !stop_) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
}

// The next instant at which something is due without a byte coming in.
int64_t AdapterServer::NextDueMs() const {
  int64_t due = kNothingDue;
  // The front alone counts, as Flush never sends past it.
  if (!outputs_.empty()) due = outputs_.front().due_ms;
  // The end of a busy period matters only if a line waits for it. With an output due at 500 and a
  // line waiting until 300, the result is 300.
  if (!items_.empty() && !hung_) due = std::min(due, busy_until_ms_);
  if (down_until_ms_ > NowMs()) due = std::min(due, down_until_ms_);
  return due;
}

void AdapterServer::Loop() {
  const int64_t end_ms = RealMs() + lifetime_ms_;
  while (!stop_ && RealMs() < end_ms) {
    int64_t due = kNothingDue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const int64_t now = NowMs();
      // Comes before Handle, so that lines queued from the dropped connection are discarded, not
      // carried out.
      if (drop_now_) {
        drop_now_ = false;
        CloseClient();
      }
      // Runs before Flush so that answers due at once leave in this pass, and before the listener
      // check because it may set refuse_ or down_until_ms_.
      Handle(now);
      // After a drop that refuses what follows, nobody gets in again; the
      // port is closed before the last answer goes out, so that the host
      // cannot reach it in between.
      const bool down = now < down_until_ms_;
      if ((stop_listening_ || refuse_ || down) && listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        HoldThePort();
      }
      Flush(now);
      // Reached after a down time or a failed Listen. The bus settings keep their values through
      // it.
      if (!stop_listening_ && !refuse_ && !down && listen_fd_ < 0) {
        Listen();
        hung_ = false;  // a reboot ends a hang
        busy_until_ms_ = 0;
      }
      due = NextDueMs();
    }
    // Read without the lock, which is sound because only this thread changes these two descriptors
    // while it runs. As in poll(2), -1 marks an entry to skip.
    pollfd fds[3] = {{listen_fd_, POLLIN, 0}, {client_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // On a timeout the next pass does what has come due. mutex_ is not held here, or test threads
    // could not get in while the thread waits.
    if (clock_->Poll(fds, 3, due == kNothingDue ? platform::ThreadClock::kForever : due) <= 0)
      continue;
    char drained[64];
    if (fds[2].revents & POLLIN) (void)!::read(wake_[0], drained, sizeof drained);
    std::lock_guard<std::mutex> lock(mutex_);
    if (listen_fd_ >= 0 && (fds[0].revents & POLLIN)) Accept();
    // Any event counts, so that a hang-up is noticed too. If Accept has just replaced the client,
    // the event belonged to the old socket; the read on the new one does not block and at worst
    // finds nothing.
    if (client_fd_ >= 0 && fds[1].revents) ReadClient();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  CloseClient();
  clock_->WorkEnds();
}

// While the adapter is down its port stays bound but not listening:
// connections are refused as by a host with nothing there, and no other
// test process running beside this one can be given the port meanwhile
// (its host would then reach the wrong adapter).
void AdapterServer::HoldThePort() {
  hold_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(hold_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  if (::bind(hold_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(hold_fd_);
    // With nothing held, Listen binds a new socket to port_ instead.
    hold_fd_ = -1;
  }
}

// One host at a time: a new connection replaces the old one, whose lines
// not yet handled are gone with it.
void AdapterServer::Accept() {
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  int on = 1;  // every answer goes out at once, as the test asks for it
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Must come before the new descriptor is stored, as it closes client_fd_ and resets it to -1.
  CloseClient();
  client_fd_ = fd;
  ++connections_;
  // The new number marks lines and outputs of earlier connections as stale; Handle and Flush
  // compare it.
  connection_ = connections_;
  greeted_ = false;
}

void AdapterServer::CloseClient() {
  if (client_fd_ >= 0) ::close(client_fd_);
  client_fd_ = -1;
  // Unsent answers go at once, while items_ is left for Handle to discard.
  outputs_.clear();
  line_.clear();
  escaped_.clear();
  escape_next_ = false;
}

void AdapterServer::ReadClient() {
  char buffer[4096];
  ssize_t n = ::recv(client_fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n <= 0) {
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) CloseClient();
    return;
  }
  // Kept raw, with escapes and line ends, before any parsing.
  received_.append(buffer, static_cast<size_t>(n));
  for (ssize_t i = 0; i < n && client_fd_ >= 0; ++i) Byte(buffer[i]);
}

// line_ and escaped_ grow together, one flag per byte, so EndOfLine can tell a literal "+" from a
// bare one. An escaped CR or LF becomes data and does not end the line.
void AdapterServer::Byte(char c) {
  if (escape_next_) {
    escape_next_ = false;
    line_ += c;
    escaped_.push_back(true);
  } else if (c == kEscape) {
    escape_next_ = true;
  } else if (c == '\r' || c == '\n') {
    EndOfLine();
  } else {
    line_ += c;
    escaped_.push_back(false);
  }
}

void AdapterServer::EndOfLine() {
  std::string line = std::move(line_);
  std::vector<bool> escaped = std::move(escaped_);
  line_.clear();
  escaped_.clear();
  // CR LF ends a line twice; the second, empty one is ignored here.
  if (line.empty()) return;
  // Both signs must be unescaped: data that begins with an escaped "++" still goes to the
  // instrument.
  if (line.size() >= 2 && line[0] == '+' && line[1] == '+' && !escaped[0] && !escaped[1]) {
    items_.push_back(Item{connection_, true, line});
    return;
  }
  std::string data;
  for (size_t i = 0; i < line.size(); ++i) {
    // "a+b" without an escape reaches the instrument as "ab" and counts as one violation.
    if (line[i] == '+' && !escaped[i]) {
      ++violations_;  // the adapter drops an unescaped "+"
      continue;
    }
    data += line[i];
  }
  items_.push_back(Item{connection_, false, data});
}

// With skip 1 and times 2, the first occurrence passes, the second and third match, and later ones
// pass. The first match ends the search, so later rules for the same word do not count that
// occurrence. The pointer leads into rules_ and holds only while mutex_ is held.
const Rule* AdapterServer::RuleFor(const std::string& word) {
  for (Applied& a : rules_) {
    if (a.rule.command != word) continue;
    int n = a.seen++;
    if (n < a.rule.skip) continue;
    if (a.rule.times != 0 && n >= a.rule.skip + a.rule.times) continue;
    return &a.rule;
  }
  return nullptr;
}

// The lines in turn, each once the one before it is done.
void AdapterServer::Handle(int64_t now_ms) {
  while (!items_.empty() && !hung_ && now_ms >= busy_until_ms_) {
    Item item = std::move(items_.front());
    items_.pop_front();
    // Lines of a closed or replaced connection are dropped without being recorded or counted by a
    // rule.
    if (item.connection != connection_ || client_fd_ < 0) continue;
    const std::string word = item.command ? Words(item.text)[0] : "data";
    // A line whose delay is over skips the rules, or it would be counted and perhaps delayed
    // again.
    const Rule* rule = item.delayed ? nullptr : RuleFor(word);
    int64_t at = std::max(now_ms, busy_until_ms_);
    if (rule != nullptr) {
      switch (rule->act) {
        case Rule::Act::Delay:  // handled in turn once the delay is over
          busy_until_ms_ = at + rule->ms;
          item.delayed = true;
          // Back to the front to keep the order. At 100 with ms 50, busy_until_ms_ becomes 150,
          // which ends this loop until then.
          items_.push_front(std::move(item));
          continue;
        case Rule::Act::Hang:
          // The line itself is lost either way; ms only decides how long the ones behind it wait.
          if (rule->ms == 0) hung_ = true;
          busy_until_ms_ = at + rule->ms;
          continue;
        case Rule::Act::Drop:
          CloseClient();
          continue;
        case Rule::Act::Say:
          if (item.command) commands_.push_back(item.text);
          // The text goes out exactly as given, with no line end added, and the instruments see
          // nothing of the line.
          Say(at, rule->text);
          continue;
        case Rule::Act::Down:
          if (item.command) {
            commands_.push_back(item.text);
            Command(item.text, at);
          } else {
            Data(item.text);
          }
          // An empty output that only closes; queued last, it lets the command's own answer out
          // first.
          Say(at, "", true);  // the connection closes behind what was said
          down_until_ms_ = at + rule->ms;
          continue;
      }
    }
    busy_until_ms_ = at;
    if (item.command) {
      commands_.push_back(item.text);
      Command(item.text, at);
    } else {
      Data(item.text);
    }
  }
}

void AdapterServer::Say(int64_t at_ms, std::string bytes, bool close_after) {
  outputs_.push_back(Output{at_ms, connection_, std::move(bytes), close_after});
}

void AdapterServer::Data(const std::string& bytes) {
  static const char* kTerminators[] = {"\r\n", "\r", "\n", ""};
  // The mask keeps the index within the table whatever number the host set: 4 selects entry 0, CR
  // LF.
  instruments_.Listen(settings_.pad, settings_.sad, bytes + kTerminators[settings_.eos & 3]);
}

void AdapterServer::Command(const std::string& line, int64_t at_ms) {
  // Never empty, since a command line starts with "++".
  std::vector<std::string> w = Words(line);
  const std::string& name = w[0];
  Settings& s = settings_;
  const bool query = w.size() == 1;
  auto value = [&](int v) {
    // A mute adapter leaves queries unanswered but still applies new settings.
    if (!behaviour_.mute) Say(at_ms, std::to_string(v) + "\r\n");
  };
  if (name == "++addr") {
    if (query) {
      if (!behaviour_.mute)
        Say(at_ms, std::to_string(s.pad) + (s.sad ? " " + std::to_string(s.sad) : "") + "\r\n");
      return;
    }
    s.pad = Int(w, 1, s.pad);
    // "++addr 5 96" sets both parts; a later "++addr 7" resets the secondary address to 0.
    s.sad = Int(w, 2, 0);
  } else if (name == "++eos") {
    query ? value(s.eos) : void(s.eos = Int(w, 1, s.eos));
  } else if (name == "++eoi") {
    query ? value(s.eoi) : void(s.eoi = Int(w, 1, 1) != 0);
  } else if (name == "++eot_enable") {
    query ? value(s.eot_enable) : void(s.eot_enable = Int(w, 1, 0) != 0);
  } else if (name == "++eot_char") {
    query ? value(s.eot_char) : void(s.eot_char = Int(w, 1, 0));
  } else if (name == "++auto") {
    query ? value(s.auto_read) : void(s.auto_read = Int(w, 1, 0) != 0);
  } else if (name == "++mode") {
    query ? value(s.mode) : void(s.mode = Int(w, 1, 1));
  } else if (name == "++read_tmo_ms") {
    query ? value(s.read_tmo_ms) : void(s.read_tmo_ms = Int(w, 1, s.read_tmo_ms));
  } else if (name == "++savecfg") {
    query ? value(s.savecfg) : void(s.savecfg = Int(w, 1, 0) != 0);
  } else if (name == "++ver") {
    // Returns before greeted_ is set, so the greeting is still to come once the adapter is no
    // longer mute.
    if (behaviour_.mute) return;
    std::string greeting = greeted_ ? "" : behaviour_.before_version;
    greeted_ = true;
    Say(at_ms, greeting + std::string(kVersion) + "\r\n");
  } else if (name == "++clr") {
    instruments_.DeviceClear(s.pad, s.sad);
  } else if (name == "++read") {
    ReadCommand(w.size() > 1 ? w[1] : "", at_ms);
  }
  // ++ifc, ++loc: recorded only
}

// The instrument's answer, with the end-of-message mark when EOI ended it.
// An instrument with nothing to say holds the adapter for its read timeout.
void AdapterServer::ReadCommand(const std::string& argument, int64_t at_ms) {
  ++reads_;
  const AdapterBehaviour& b = behaviour_;
  // The instrument is not asked, so its scripted answer stays queued. With a timeout of 1200, a
  // read at 1000 holds the next line until 2200.
  if (b.silent || b.mute) {
    busy_until_ms_ = at_ms + settings_.read_tmo_ms;
    return;
  }
  std::string bytes;
  if (!b.garbage_instead.empty()) {
    // The answer is taken and thrown away, so the script stays in step with the reads.
    instruments_.Talk(settings_.pad, settings_.sad);
    bytes = b.garbage_instead;
  } else {
    std::optional<std::string> answer = instruments_.Talk(settings_.pad, settings_.sad);
    if (!answer) {
      busy_until_ms_ = at_ms + settings_.read_tmo_ms;
      return;
    }
    bytes = *answer;
    bool to_char = !argument.empty() && argument != "eoi";
    // A numeric argument is a character code: "++read 10" turns "12\n34\n" into "12\n", and the
    // rest is lost. If the character is absent, the whole answer goes out and gets the end mark
    // when that is enabled.
    size_t end = to_char ? bytes.find(static_cast<char>(std::atoi(argument.c_str()))) : bytes.npos;
    if (end != bytes.npos) bytes.resize(end + 1);
    if (end == bytes.npos && settings_.eot_enable) bytes += static_cast<char>(settings_.eot_char);
  }
  // reads_ is at least 1 here, so a drop_at_read of 0 never matches.
  bool drop = b.drop_at_read == reads_;
  if (drop) {
    bytes.resize(std::min(bytes.size(), static_cast<size_t>(b.drop_after_bytes)));
    refuse_ = b.refuse_after_drop;
    behaviour_.drop_at_read = 0;
  }
  int64_t due = at_ms + b.answer_delay_ms;
  // The next line waits until this answer is due, as on an adapter that does one thing at a time.
  busy_until_ms_ = due;
  Say(due, bytes, drop);
}

void AdapterServer::Flush(int64_t now_ms) {
  while (!outputs_.empty() && outputs_.front().due_ms <= now_ms) {
    Output out = std::move(outputs_.front());
    outputs_.pop_front();
    if (client_fd_ < 0 || out.connection != connection_) continue;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    if (!out.bytes.empty()) ::send(client_fd_, out.bytes.data(), out.bytes.size(), MSG_NOSIGNAL);
    // This also empties outputs_, which ends the loop; out was moved from the queue beforehand and
    // is not affected.
    if (out.close_after) CloseClient();
  }
}

}  // namespace prologix_test
