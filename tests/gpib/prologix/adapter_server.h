// A GPIB-to-LAN adapter of our own, for tests, written from the adapters'
// public manual: it listens on the loopback interface, speaks the "++"
// protocol (escaped data, commands, settings queried by their command
// without an argument, "++read eoi" with the end-of-message mark, "++ver"),
// records every byte it receives, and plays the bus towards instruments
// behind it. Like the adapter's firmware it handles one line at a time, in
// order: a command that takes long (a read waiting for its instrument)
// holds up everything behind it. It can be told to stay silent, to answer
// late, to drop the connection in the middle of a read-out, to refuse new
// connections, to send garbage, and, per command, to delay, hang, drop or
// answer otherwise; and to go down for a while as in a reboot. It runs on
// its own thread, on the machine's clock for other threads (its delays and
// timeouts are the program's time), stops by itself after its lifetime
// (real time, should a test leave it behind), and its destructor stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace prologix_test {

// The instruments on the bus behind the adapter. Called on the server's thread.
class BusInstruments {
 public:
  virtual ~BusInstruments() = default;
  // A message for the instrument at pad (sad 0: none), as it went on the bus.
  virtual void Listen(int pad, int sad, const std::string& bytes) = 0;
  // Its answer when made talker, EOI with the last byte; nothing to say: nullopt.
  virtual std::optional<std::string> Talk(int pad, int sad) = 0;
  virtual void DeviceClear(int pad, int sad) = 0;
};

// Instruments that answer from a script: per bus address a queue of
// answers (bytes as sent, end byte included), and what each one heard.
class ScriptedInstruments : public BusInstruments {
 public:
  void Answer(int pad, std::string answer);
  std::vector<std::string> Heard(int pad) const;  // each message as received
  int Clears(int pad) const;
  size_t AnswersLeft(int pad) const;

  void Listen(int pad, int sad, const std::string& bytes) override;
  std::optional<std::string> Talk(int pad, int sad) override;
  void DeviceClear(int pad, int sad) override;

 private:
  mutable std::mutex mutex_;
  std::map<int, std::deque<std::string>> answers_;
  std::map<int, std::vector<std::string>> heard_;
  std::map<int, int> clears_;
};

struct AdapterBehaviour {
  bool silent = false;       // no answer ever comes: the adapter's reads time out
  int answer_delay_ms = 0;   // every answer is sent this late
  int drop_at_read = 0;      // the n-th "++read" from now on (1: the next) ...
  int drop_after_bytes = 0;  // ... gets this many bytes of its answer, then the connection closes
  bool refuse_after_drop = false;    // and no new connection is taken after that drop
  std::string garbage_instead = "";  // every answer replaced by these bytes, without the end mark
  bool mute = false;                 // nothing is ever answered: something else listens on the port
  std::string before_version = "";   // a line the adapter sends ahead of its first version line
};

// What the adapter does with some occurrences of one command, instead of
// handling it as usual.
struct Rule {
  enum class Act {
    Delay,  // handled ms late; every later command waits behind it
    Hang,   // not handled, and nothing after it for ms (0: never again)
    Drop,   // the connection closes instead
    Say,    // text is the answer instead (a refusal, a wrong value)
    Down,   // handled as usual, then down for ms: connection closed, none taken
  };
  std::string command = "";  // its first word ("++read", "++clr", "++eot_enable"), or "data"
  Act act = Act::Delay;
  int ms = 0;
  std::string text = "";
  int skip = 0;   // occurrences handled as usual first
  int times = 1;  // occurrences it applies to; 0: every one
};

class AdapterServer {
 public:
  static constexpr const char* kVersion = "GPIB-LAN test adapter 1.0";

  explicit AdapterServer(BusInstruments& instruments, int lifetime_ms = 60000);
  ~AdapterServer();
  AdapterServer(const AdapterServer&) = delete;
  AdapterServer& operator=(const AdapterServer&) = delete;

  int port() const { return port_; }

  // Every byte received, over all connections.
  std::string Received() const;
  size_t Mark() const;
  // The bytes since the mark, once at least at_least of them came (or
  // wait_ms passed), and a short while later for any more.
  std::string Since(size_t mark, size_t at_least = 0, int wait_ms = 2000) const;
  int Connections() const;                    // accepted so far
  int Violations() const;                     // unescaped "+" in data lines
  std::vector<std::string> Commands() const;  // command lines handled, without line ends
  // Waits until this command line has been handled (everything before it
  // has been dealt with then); false after wait_ms.
  bool AwaitCommand(const std::string& line, int wait_ms = 2000) const;

  void SetBehaviour(const AdapterBehaviour& behaviour);
  void AddRule(const Rule& rule);
  void ClearRules();
  void SendNow(const std::string& bytes);  // unasked bytes to the host
  void DropNow();                          // closes the connection
  void StopListening();                    // no adapter there any more
  void Down(int ms);                       // a reboot: connection closed, none taken for ms

 private:
  struct Output {
    int64_t due_ms;
    int connection;
    std::string bytes;
    bool close_after;
  };
  struct Item {  // a line received, waiting to be handled in turn
    int connection;
    bool command;
    std::string text;
    bool delayed = false;  // its delay has been served
  };
  struct Settings {
    int pad = 0, sad = 0;
    int eos = 0;  // 0 CR LF, 1 CR, 2 LF, 3 none
    bool eoi = true;
    bool eot_enable = false;
    int eot_char = 0;
    bool auto_read = true;
    int mode = 1;
    int read_tmo_ms = 1200;
    bool savecfg = true;
  };
  struct Applied {
    Rule rule;
    int seen = 0;
  };

  void Loop();
  int64_t NextDueMs() const;
  void Wake() const;  // the thread looks at what it was told at once
  void AwaitLoop(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) const;
  void Listen();
  void HoldThePort();
  void Accept();
  void ReadClient();
  void Byte(char c);
  void EndOfLine();
  void Handle(int64_t now_ms);
  const Rule* RuleFor(const std::string& word);
  void Command(const std::string& line, int64_t at_ms);
  void ReadCommand(const std::string& argument, int64_t at_ms);
  void Data(const std::string& bytes);
  void Say(int64_t at_ms, std::string bytes, bool close_after = false);
  void Flush(int64_t now_ms);
  void CloseClient();
  int64_t NowMs() const;

  BusInstruments& instruments_;
  int lifetime_ms_;
  std::shared_ptr<platform::ThreadClock> clock_ = platform::ClockForThreads();
  int wake_[2] = {-1, -1};
  int listen_fd_ = -1;
  int hold_fd_ = -1;  // the port, bound but not listening, while down
  int client_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  mutable std::mutex mutex_;  // guards everything below
  std::string received_;
  std::vector<std::string> commands_;
  int connections_ = 0;
  int connection_ = 0;  // the one being served
  int violations_ = 0;
  AdapterBehaviour behaviour_;
  std::vector<Applied> rules_;
  int reads_ = 0;  // "++read" since the behaviour was set
  bool refuse_ = false;
  bool stop_listening_ = false;
  bool drop_now_ = false;
  int64_t down_until_ms_ = 0;
  int64_t busy_until_ms_ = 0;  // handling nothing before this
  bool hung_ = false;          // handling nothing ever again
  bool greeted_ = false;       // before_version sent on this connection
  std::deque<Item> items_;
  std::deque<Output> outputs_;
  Settings settings_;
  // the line being received
  std::string line_;
  std::vector<bool> escaped_;
  bool escape_next_ = false;
};

}  // namespace prologix_test
