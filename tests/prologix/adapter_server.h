// A GPIB-to-LAN adapter of our own, for tests: it listens on the loopback
// interface, speaks the "++" protocol as such adapters do (escaped data,
// commands, "++read eoi" with the end-of-message mark), records every byte
// it receives, and plays the bus towards instruments behind it. It can be
// told to stay silent, to answer late, to drop the connection in the
// middle of a read-out, to refuse new connections, and to send garbage.
// It runs on its own thread, stops by itself after its lifetime, and its
// destructor stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  bool mute = false;                 // "++ver" gets no answer: something else listens on the port
  std::string before_version = "";   // a line the adapter sends ahead of its version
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
  std::vector<std::string> Commands() const;  // command lines, without line ends
  // Waits until this command line has come (everything before it has been
  // dealt with then); false after wait_ms.
  bool AwaitCommand(const std::string& line, int wait_ms = 2000) const;

  void SetBehaviour(const AdapterBehaviour& behaviour);
  void SendNow(const std::string& bytes);  // unasked bytes to the host
  void DropNow();                          // closes the connection
  void StopListening();                    // no adapter there any more

 private:
  struct Output {
    int64_t due_ms;
    std::string bytes;
    bool close_after;
  };
  struct Settings {
    int pad = 0, sad = 0;
    int eos = 0;  // 0 CR LF, 1 CR, 2 LF, 3 none
    bool eoi = true;
    bool eot_enable = false;
    int eot_char = 0;
  };

  void Loop();
  void AwaitLoop(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) const;
  void Accept();
  void ReadClient();
  void Byte(char c);
  void EndOfLine();
  void Command(const std::string& line);
  void ReadCommand(const std::string& argument);
  void Data(const std::string& bytes);
  void Flush(int64_t now_ms);
  void CloseClient();
  int64_t NowMs() const;

  BusInstruments& instruments_;
  int lifetime_ms_;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  mutable std::mutex mutex_;  // guards everything below
  std::string received_;
  std::vector<std::string> commands_;
  int connections_ = 0;
  int violations_ = 0;
  AdapterBehaviour behaviour_;
  int reads_ = 0;  // "++read" since the behaviour was set
  bool refuse_ = false;
  bool stop_listening_ = false;
  bool drop_now_ = false;
  std::deque<Output> outputs_;
  Settings settings_;
  // the line being received
  std::string line_;
  std::vector<bool> escaped_;
  bool escape_next_ = false;
};

}  // namespace prologix_test
