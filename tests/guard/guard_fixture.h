// What the tests of the guard share: files read whole, the log's last
// line, and waiting for a condition in real time (the processes under test
// run on the real clock).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace varn_guard_test {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The last CR LF line, with its line end.
inline std::string LastLine(const std::string& text) {
  if (text.size() < 2) return text;
  const size_t start = text.rfind("\r\n", text.size() - 3);
  return text.substr(start == std::string::npos ? 0 : start + 2);
}

inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    ::usleep(10000);
  }
  return true;
}

// No such process any more, or only its zombie waiting to be reaped by
// whoever took it on.
inline bool Gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'Z';
}

// The driver library reads its own configuration before any call: one
// that defines the board, in the drive's root, named by IB_CONFIG for the
// processes started after this (the controller and its guard).
inline void UseDriverConfiguration(const std::string& directory) {
  const std::string path = directory + "/gpib.conf";
  std::ofstream(path) << "interface {\n  minor = 0\n  board_type = \"ni_pci\"\n}\n";
  ::setenv("IB_CONFIG", path.c_str(), 1);
}

}  // namespace varn_guard_test
