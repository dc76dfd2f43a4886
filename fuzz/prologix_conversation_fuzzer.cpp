// Whole conversations with a "++" adapter through the real backend: the
// library's calls, the prologix backend with its I/O worker and its TCP
// link, against an adapter on the loopback interface that the input
// steers. Its instruments tag every answer with the command it answers
// ("A:Q7\n" for "Q7"); per read the input chooses how the adapter
// misbehaves: the answer split into pieces, a stray line before it or
// after the marker, the version text inside it, garbage instead of it, the
// answer sent late (behind the marker), no answer at all. Now and then a
// device clear goes between. Whatever comes, a read that succeeds never
// carries another command's answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "gpib/config.h"
#include "gpib/gpib.h"
#include "gpib/prologix/prologix.h"
#include "platform/clock.h"
#include "platform/sim/sim_platform.h"

namespace {

constexpr const char* kVersion = "Fuzz adapter 1.0";

void Check(bool ok) {
  if (!ok) std::abort();
}

enum class Fault { None, Split, StrayBefore, StrayAfter, VersionInside, Garbage, Late, Silent };
constexpr int kFaults = 8;

struct Step {
  bool clear_first = false;
  int device = 0;  // 0: power (pad 5), 1: prema1 (pad 7)
  Fault fault = Fault::None;
  int hold = 0;  // Late: markers more that pass before the answer comes
  std::string garbage;
};

std::vector<Step> Plan(const uint8_t* data, size_t size) {
  std::vector<Step> steps;
  size_t at = 0;
  while (at < size && steps.size() < 24) {
    const uint8_t b = data[at++];
    Step s;
    s.fault = static_cast<Fault>(b % kFaults);
    s.device = (b >> 3) & 1;
    s.clear_first = (b >> 4) == 0xF;
    s.hold = (b >> 5) & 3;
    if (s.fault == Fault::Garbage && at < size) {
      const size_t wanted = data[at++] % 16;
      const size_t n = std::min<size_t>(wanted, size - at);
      s.garbage.assign(reinterpret_cast<const char*>(data + at), n);
      at += n;
    }
    steps.push_back(s);
  }
  return steps;
}

// The adapter: handles the host's lines in order, as a real one does.
class Adapter {
 public:
  Adapter(std::vector<Step> steps, std::shared_ptr<platform::ThreadClock> clock)
      : steps_(std::move(steps)), clock_(std::move(clock)) {}

  void Serve(int fd) {
    fd_ = fd;
    line_.clear();
    escape_ = false;
    after_marker_.clear();
    late_.clear();
    before_next_.clear();
    armed_ = false;
    char buffer[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};  // waits on the machine's clock, as the program's threads do
      if (clock_->Poll(&p, 1, platform::ThreadClock::kForever) <= 0) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) Byte(buffer[i]);
    }
    ::close(fd_);
  }

 private:
  void Send(const std::string& bytes) {
    if (!bytes.empty()) (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // A reply to a later command: an answer held back comes in front of it.
  void Reply(const std::string& bytes) {
    if (armed_) Send(before_next_);
    armed_ = false;
    before_next_.clear();
    Send(bytes);
  }
  void Byte(char c) {
    if (escape_) {
      line_ += c;
      escape_ = false;
    } else if (c == 0x1B) {
      escape_ = true;
    } else if (c == '\n') {
      Line(line_);
      line_.clear();
    } else {
      line_ += c;
    }
  }
  void Line(const std::string& line) {
    if (line.rfind("++", 0) != 0) {
      std::string command = line;
      if (!command.empty() && command.back() == '\n') command.pop_back();
      heard_[pad_] = command;
      return;
    }
    const size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "++ver") {
      // Whatever follows a marker goes with it: a host that has read its
      // marker sees it before it sends its next line, as it does from an
      // adapter that handles one line at a time. (Bytes sent unasked later
      // than that could be any command's answer; no adapter of ours does so.)
      std::string bytes = std::string(kVersion) + "\r\n" + after_marker_;
      after_marker_.clear();
      // Late answers come behind the marker they were held for.
      for (auto& [markers, held] : late_) {
        if (--markers == 0) bytes += held;
      }
      std::erase_if(late_, [](const auto& held) { return held.first <= 0; });
      Send(bytes);
      armed_ = !before_next_.empty();
    } else if (word == "++addr") {
      pad_ = std::atoi(argument.c_str());
    } else if (word == "++read_tmo_ms") {
      if (argument.empty())
        Reply(std::to_string(read_tmo_ms_) + "\r\n");
      else
        read_tmo_ms_ = std::atoi(argument.c_str());
    } else if (word == "++eot_enable" && argument.empty()) {
      Reply("1\r\n");
    } else if (word == "++eot_char" && argument.empty()) {
      Reply("4\r\n");
    } else if (word == "++auto" && argument.empty()) {
      Reply("0\r\n");
    } else if (word == "++mode" && argument.empty()) {
      Reply("1\r\n");
    } else if (word == "++read") {
      Read();
    }
  }
  void Read() {
    const Step s = reads_ < steps_.size() ? steps_[reads_] : Step{};
    ++reads_;
    const std::string answer = "A:" + heard_[pad_] + "\n";
    heard_[pad_].clear();
    if (armed_) Reply("");
    switch (s.fault) {
      case Fault::None:
        Send(answer + "\x04");
        break;
      case Fault::Split:
        for (char c : answer + "\x04") Send(std::string(1, c));
        break;
      case Fault::StrayBefore:
        Send("STRAY\r\n" + answer + "\x04");
        break;
      case Fault::StrayAfter:
        Send(answer + "\x04");
        after_marker_ = "STRAY\r\n";
        break;
      case Fault::VersionInside:
        Send("A:" + std::string(kVersion) + answer + "\x04");
        break;
      case Fault::Garbage:
        Send(s.garbage);
        break;
      case Fault::Late:
        // Behind a later marker, or (hold 0) in front of the next reply.
        if (s.hold == 0)
          before_next_ = answer + "\x04";
        else
          late_.emplace_back(s.hold, answer + "\x04");
        break;
      case Fault::Silent:
        break;
    }
  }

  int fd_ = -1;
  std::vector<Step> steps_;
  std::shared_ptr<platform::ThreadClock> clock_;
  size_t reads_ = 0;
  std::string line_;
  bool escape_ = false;
  int pad_ = 0;
  int read_tmo_ms_ = 1000;
  std::map<int, std::string> heard_;
  std::string after_marker_;
  std::vector<std::pair<int, std::string>> late_;  // markers still to pass, bytes
  std::string before_next_;                        // an answer held for the next reply ...
  bool armed_ = false;                             // ... once its own marker has gone
};

int Listener(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  Check(::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0);
  Check(::listen(fd, 4) == 0);
  Check(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
  *port = ntohs(address.sin_port);
  return fd;
}

std::string Field(const std::string& name) { return name + std::string(32 - name.size(), ' '); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A listener of its own per run: no connection of an earlier run waits in it.
  int port = 0;
  const int listener = Listener(&port);
  static const std::string drive = [] {
    std::string dir = std::filesystem::temp_directory_path().string() + "/varn-fuzz-prologix";
    std::filesystem::create_directories(dir + "/VARN");
    return dir;
  }();
  const std::vector<Step> steps = Plan(data, size);
  ResetProgramModules();
  platform::sim::Options options;
  options.drive_c = drive;
  options.stop_when_keys_exhausted = false;
  platform::sim::SimPlatform sim(options);

  gpib::Config config;
  gpib::ConfigError error;
  const std::string text =
      "GPIB.CFG 1\nbackend prologix\nprologix.address 127.0.0.1:" + std::to_string(port) +
      "\nboard GPIB0 index 0 timeout_ms 200\n"
      "device power board GPIB0 pad 5 timeout_ms 20\n"
      "device prema1 board GPIB0 pad 7 timeout_ms 20\n";
  Check(gpib::ParseConfig(text, &config, &error));
  gpib::MadeBackend made = gpib::prologix::Make(config);
  Check(made.backend != nullptr);
  gpib::InstallForTesting(config, std::move(made.backend));

  // The adapter takes each new connection the backend opens, in turn,
  // with its steps going on where the last connection left them.
  int done[2];
  Check(::pipe2(done, O_CLOEXEC) == 0);
  std::shared_ptr<platform::ThreadClock> clock = platform::ClockForThreads();
  clock->WorkBegins();  // until the adapter first waits
  std::thread adapter([&steps, &done, listener, clock] {
    Adapter served(steps, clock);
    for (;;) {
      pollfd p[2] = {{listener, POLLIN, 0}, {done[0], POLLIN, 0}};
      if (clock->Poll(p, 2, platform::ThreadClock::kForever) <= 0 || p[1].revents != 0) break;
      if (!(p[0].revents & POLLIN)) continue;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int on = 1;  // each reply at once, as the adapter's short lines go
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      served.Serve(fd);
    }
  });
  const int16_t board = gpib::ibfind(Field("GPIB0").c_str());
  const int16_t devices[2] = {gpib::ibfind(Field("power").c_str()),
                              gpib::ibfind(Field("prema1").c_str())};
  gpib::IBInit(board);
  Check((gpib::ibsta & gpib::ERR) == 0);
  for (size_t i = 0; i < steps.size(); ++i) {
    const int16_t device = devices[steps[i].device];
    if (steps[i].clear_first) gpib::ibclr(device);
    const std::string command = "Q" + std::to_string(i);
    const std::string line = command + "\n";
    gpib::ibwrt(device, line.data(), static_cast<int32_t>(line.size()));
    char buffer[256];
    gpib::ibrd(device, buffer, 255);
    if (gpib::ibsta & gpib::ERR) continue;
    const std::string got(buffer, std::min<size_t>(gpib::ibcnt, 255));
    // A tagged answer that came back is this command's own.
    const size_t tag = got.find("A:Q");
    if (tag != std::string::npos && got.substr(tag) != "A:" + command + "\n") {
      std::fprintf(stderr, "read of %s got \"%s\"\n", command.c_str(), got.c_str());
      std::abort();
    }
  }
  gpib::ResetLibrary();  // closes the connection: the adapter's loop ends
  (void)!::write(done[1], "", 1);
  adapter.join();
  clock->WorkEnds();
  ::close(done[0]);
  ::close(done[1]);
  ::close(listener);
  return 0;
}
