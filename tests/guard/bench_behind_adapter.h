// The bench's two instruments behind the fake adapter (power supply at
// pad 5, multimeter with scanner at pad 7), for the built program run
// against it: they answer as the real ones would, and the supply's device
// clears are counted with the time of the last one.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tests/gpib/prologix/adapter_server.h"

namespace varn_guard_test {

// The bench's two instruments behind the fake adapter, answering what the
// program asks as the real ones would, and counting the supply's clears.
class BenchBehindAdapter : public prologix_test::BusInstruments {
 public:
  void Listen(int pad, int, const std::string& bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string command = bytes;
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
      command.pop_back();
    last_[pad] = command;
    if (command.rfind("Current ", 0) == 0) current_ = command.substr(8);
    if (command.rfind("TC", 0) == 0 || command.rfind("VD", 0) == 0)
      function_ = command.substr(0, 2);
  }

  std::optional<std::string> Talk(int pad, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string last = last_[pad];
    if (last == "Voltage?") return "18.000\n";
    if (last == "Current?") return (current_.empty() ? "0.00" : current_) + "\n";
    if (last == "Measure:Current?") return "1.0000\n";
    if (last == "ID?") return "PREMA DVM6001/SC\n";
    return function_ == "TC" ? "+2.00000E+01TC\n" : "+1.00000E-02VD\n";
  }

  void DeviceClear(int pad, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++clears_[pad];
    last_clear_ = std::chrono::steady_clock::now();
  }

  std::chrono::steady_clock::time_point LastClear() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_clear_;
  }

  int Clears(int pad) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = clears_.find(pad);
    return found == clears_.end() ? 0 : found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int, std::string> last_;
  std::map<int, int> clears_;
  std::string current_;
  std::string function_;
  std::chrono::steady_clock::time_point last_clear_{};
};

}  // namespace varn_guard_test
