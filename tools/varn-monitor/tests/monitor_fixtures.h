// What the monitor's tests share: a fresh directory per test, logs made
// and grown line by line, the controller's own logs, and a plain HTTP
// client on a socket to 127.0.0.1 that sends exactly the bytes it is given.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace varn_monitor::testing {

inline std::filesystem::path OutputDir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  const std::filesystem::path dir = std::filesystem::path(VARN_MONITOR_OUTPUT) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline std::string Fixture(const std::string& name) {
  return ReadBytes(std::filesystem::path(VARNLOG_FIXTURES) / name);
}

inline std::string ExampleLog() {
  return ReadBytes(std::filesystem::path(VARN_REPORT_EXAMPLE) / "VARN.LOG");
}

inline void Append(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

inline void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The lines of a log, each with its CR LF.
inline std::vector<std::string> LinesOf(const std::string& log) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t lf; (lf = log.find('\n', from)) != std::string::npos; from = lf + 1)
    lines.push_back(log.substr(from, lf + 1 - from));
  return lines;
}

constexpr const char* kTitle =
    "Varnotherm         Log-Datei          Cable heating bench controller\r\n\r\n"
    "Measurement Time;Special Events;Measured Cable Temp;Wanted Current;Current measured by "
    "PowerSupply;calculated current;Cable Power;Shunt Voltage Drop;Cable Voltage Drop;Cable "
    "Resistance;\r\n";

// A data row as the controller writes it (eight values).
inline std::string Row(int time_s, double temperature_c, double current_a) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%d;;%+.5E; %.2f;%.4f; %.14E; %.14E;%+.5E;%+.5E; %.14E\r\n",
                time_s, temperature_c, current_a, current_a, current_a, current_a * current_a * 0.5,
                current_a * 0.01, current_a * 0.5, current_a > 0 ? 0.5 : -1.0);
  return buffer;
}

inline std::string Event(int time_s, const std::string& clock, const std::string& text) {
  return std::to_string(time_s) + ";" + clock + " - " + text + "\r\n";
}

// Waits in short steps, for at most timeout_ms, until done() holds.
template <typename Done>
bool WaitUntil(Done done, int timeout_ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A connection to 127.0.0.1:port.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Everything until the server closes, or timeout_ms passes.
  std::string Receive(int timeout_ms = 5000) {
    std::string received;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
    return received;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct Answer {
  int status = 0;
  std::string head;    // status line and headers
  std::string body;    // chunks joined
  bool whole = false;  // as long as its Content-Length, or chunks up to the last
  std::string Header(const std::string& name) const {
    std::istringstream in(head);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string wanted = name;
      for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key == wanted) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return "";
  }
};

// A chunked body joined; whole once its last chunk has come.
inline std::string Unchunked(const std::string& bytes, bool& whole) {
  std::string body;
  whole = false;
  for (size_t at = 0;;) {
    const size_t line_end = bytes.find("\r\n", at);
    if (line_end == std::string::npos) return body;
    const size_t size = std::strtoul(bytes.substr(at, line_end - at).c_str(), nullptr, 16);
    if (size == 0) {
      whole = bytes.compare(line_end, 4, "\r\n\r\n") == 0;
      return body;
    }
    if (line_end + 2 + size + 2 > bytes.size()) return body + bytes.substr(line_end + 2);
    body += bytes.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
}

inline Answer ParseAnswer(const std::string& bytes) {
  Answer answer;
  const size_t end = bytes.find("\r\n\r\n");
  answer.head = bytes.substr(0, end);
  answer.body = end == std::string::npos ? "" : bytes.substr(end + 4);
  if (bytes.rfind("HTTP/1.", 0) == 0 && bytes.size() > 12)
    answer.status = std::stoi(bytes.substr(9, 3));
  if (answer.Header("Transfer-Encoding") == "chunked") {
    answer.body = Unchunked(answer.body, answer.whole);
  } else if (const std::string length = answer.Header("Content-Length"); !length.empty()) {
    answer.whole = answer.body.size() == std::stoul(length);
  }
  return answer;
}

inline Answer Exchange(int port, const std::string& request, int timeout_ms = 5000) {
  Connection c(port);
  EXPECT_TRUE(c.connected());
  c.Send(request);
  return ParseAnswer(c.Receive(timeout_ms));
}

inline Answer Get(int port, const std::string& path, const std::string& method = "GET") {
  return Exchange(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                            std::to_string(port) + "\r\nConnection: close\r\n\r\n");
}

}  // namespace varn_monitor::testing
