#include "tests/measurement/stub_bench.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/module_reset.h"
#include "instruments/instruments.h"
#include "platform/clock.h"
#include "tests/support/program_harness.h"

namespace measurement_test {

namespace {

std::string WithoutEndByte(const char* buffer, int32_t count) {
  std::string text(buffer, static_cast<size_t>(count));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool IsChannelCommand(const std::string& command) {
  return command.size() == 2 && command[0] == 'm';
}

gpib::Config StubConfig() {
  gpib::Config config;
  config.backend = "stub";
  gpib::DeviceConfig board;
  board.name = "GPIB0";
  board.is_board = true;
  gpib::DeviceConfig power;
  power.name = "power";
  power.primary_address = 5;
  gpib::DeviceConfig dmm;
  dmm.name = "prema1";
  dmm.primary_address = 7;
  config.devices = {board, power, dmm};
  return config;
}

}  // namespace

gpib::Result StubBackend::Clear(const gpib::DeviceConfig& device) {
  bench_->log.push_back(std::to_string(platform::MonotonicMs()) + " " + device.name + " clear");
  if (device.name == "power") {
    bench_->output_amperes = 0;
    bench_->set_current = "0";
    ++bench_->power_clears;
  }
  return Done();
}

gpib::Result StubBackend::Write(const gpib::DeviceConfig& device, const char* buffer,
                                int32_t count) {
  const std::string command = WithoutEndByte(buffer, count);
  bench_->log.push_back(std::to_string(platform::MonotonicMs()) + " " + device.name + " " +
                        command);
  pending_[device.name] = Answer(device.name, command);
  return Done(static_cast<uint16_t>(count));
}

std::string StubBackend::Answer(const std::string& device, const std::string& command) {
  if (device == "power") {
    if (command.rfind("Current ", 0) == 0) {
      bench_->set_current = command.substr(8);
      bench_->output_amperes = std::stod(bench_->set_current);
    }
    if (command == "Current?") return bench_->set_current;
    if (command == "Voltage?") return "18.0";
    if (command == "Measure:Current?") return bench_->measured_current;
    return pending_[device];
  }
  if (IsChannelCommand(command)) bench_->channel = command;
  if (command == "ID?") return "DVM6001/SC V1.0";
  return "";
}

gpib::Result StubBackend::Read(const gpib::DeviceConfig& device, char* buffer, int32_t count) {
  std::string reply = pending_[device.name];
  pending_[device.name].clear();
  if (device.name == "prema1" && reply.empty()) {
    const std::string& channel = bench_->channel;
    const bool temperature = channel == "mo" || (channel >= "m5" && channel <= "m9");
    reply = bench_->readings[channel] + (temperature ? "TC" : "VD");
    if (channel == "mo") ++bench_->temperature_reads;
    if (bench_->hang_next_dmm_read_ms > 0) {
      const int hold_ms = bench_->hang_next_dmm_read_ms;
      bench_->hang_next_dmm_read_ms = 0;
      bench_->call_ends_ms = platform::MonotonicMs() + hold_ms;
      struct InProgress {
        int& calls;
        explicit InProgress(int& c) : calls(c) { ++calls; }
        ~InProgress() { --calls; }
      } in_progress(bench_->calls_in_progress);
      platform::Delay(hold_ms);
    }
  }
  bench_->log.push_back(std::to_string(platform::MonotonicMs()) + " " + device.name + " read " +
                        reply);
  reply += '\n';
  const size_t n = std::min(reply.size(), static_cast<size_t>(count));
  std::memcpy(buffer, reply.data(), n);
  return gpib::Result{gpib::CMPL | gpib::END, 0, static_cast<uint16_t>(n)};
}

// The bus is free again at the instant the call in progress ends.
bool StubBackend::AwaitCallInProgress(int timeout_ms) {
  if (bench_->calls_in_progress == 0) return true;
  const int64_t left_ms = bench_->call_ends_ms - platform::MonotonicMs();
  if (left_ms > timeout_ms) {
    platform::Delay(timeout_ms);
    return false;
  }
  platform::Delay(static_cast<int>(std::max<int64_t>(left_ms, 0)));
  return true;
}

void BenchTest::SetUp() {
  ResetAllModules();
  // A stop of the watchdog ends the program through its safe end.
  varn_test::InstallProgramSafeEnd();
  options_.drive_c = varn_test::MakeDriveC();
  options_.record_transcript = true;
  // An event log that exists, so events and rows are appended to it.
  std::ofstream(options_.drive_c + "/VARN/VARN.LOG", std::ios::binary);
  bench_ = std::make_shared<Bench>();
  gpib::InstallForTesting(StubConfig(), std::make_unique<StubBackend>(bench_));
}

void BenchTest::TearDown() {
  platform::SetTickHandler(nullptr);
  const std::string root = options_.drive_c;
  sim_.reset();
  gpib::ResetLibrary();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

platform::sim::SimPlatform& BenchTest::sim() {
  if (!sim_) sim_ = std::make_unique<platform::sim::SimPlatform>(options_);
  return *sim_;
}

void BenchTest::SetUpInstruments() {
  sim();
  ASSERT_TRUE(InitInstruments());
  bench_->log.clear();
  bench_->temperature_reads = 0;
  bench_->power_clears = 0;
}

std::string BenchTest::EventLog() const {
  return sim_ ? sim_->ReadHostFile("C:\\VARN\\VARN.LOG") : std::string();
}

std::vector<std::string> BenchTest::EventLogLines() const {
  std::vector<std::string> lines;
  std::string all = EventLog();
  size_t start = 0;
  for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(all.substr(start, end - start));
  return lines;
}

}  // namespace measurement_test
