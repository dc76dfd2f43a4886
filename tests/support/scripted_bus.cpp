#include "tests/support/scripted_bus.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/module_reset.h"
#include "instruments/instruments.h"
#include "instruments/transfer.h"
#include "platform/clock.h"
#include "tests/support/program_harness.h"

namespace bus_test {

namespace {

const char* CallName(Call call) {
  switch (call) {
    case Call::InitBoard:
      return "InitBoard";
    case Call::BecomeController:
      return "BecomeController";
    case Call::Clear:
      return "Clear";
    case Call::Write:
      return "Write";
    case Call::Read:
      return "Read";
    case Call::GoToLocal:
      return "GoToLocal";
    case Call::GoToStandby:
      return "GoToStandby";
  }
  return "?";
}

std::string Describe(int64_t at_ms, Call call, const std::string& device,
                     const std::string& bytes) {
  std::string text = std::to_string(at_ms) + " " + CallName(call) + " " + device;
  if (!bytes.empty()) text += " " + bytes;
  return text;
}

std::string Describe(const Exchange& e) {
  return Describe(e.at_ms, e.call, e.device, e.raw ? "(raw) " + e.bytes : e.bytes);
}

Exchange Make(int64_t at_ms, Call call, std::string device, std::string bytes = {}) {
  Exchange e;
  e.at_ms = at_ms;
  e.call = call;
  e.device = std::move(device);
  e.bytes = std::move(bytes);
  return e;
}

// What a call the script did not expect gets: nobody answers.
constexpr gpib::Result kUnexpected{gpib::ERR, gpib::EABO, 0};

}  // namespace

Exchange InitBoard(int64_t at_ms, std::string board) {
  return Make(at_ms, Call::InitBoard, std::move(board));
}
Exchange BecomeController(int64_t at_ms, std::string board, int v) {
  return Make(at_ms, Call::BecomeController, std::move(board), std::to_string(v));
}
Exchange Clear(int64_t at_ms, std::string device) {
  return Make(at_ms, Call::Clear, std::move(device));
}
Exchange Write(int64_t at_ms, std::string device, std::string command) {
  return Make(at_ms, Call::Write, std::move(device), std::move(command));
}
Exchange Read(int64_t at_ms, std::string device, std::string reply) {
  return Make(at_ms, Call::Read, std::move(device), std::move(reply));
}
Exchange GoToLocal(int64_t at_ms, std::string device) {
  return Make(at_ms, Call::GoToLocal, std::move(device));
}
Exchange GoToStandby(int64_t at_ms, std::string board, int v) {
  return Make(at_ms, Call::GoToStandby, std::move(board), std::to_string(v));
}

// ---------------- Script ----------------

void Script::Expect(const std::vector<Exchange>& steps, int64_t offset_ms) {
  for (Exchange e : steps) {
    if (e.at_ms >= 0) e.at_ms += offset_ms;
    expected.push_back(e);
  }
}

void Script::ExpectAllDone() {
  for (const Exchange& e : expected) ADD_FAILURE() << "never came: " << Describe(e);
  expected.clear();
}

void Script::Answer(const std::string& device, const std::string& command, std::string reply) {
  answers[device][command] = std::move(reply);
}

int Script::Count(const std::string& call) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
    const size_t space = c.find(' ');
    return space != std::string::npos && c.compare(space + 1, std::string::npos, call) == 0;
  }));
}

int Script::ReadsOf(const std::string& device, const std::string& command) const {
  const auto found = reads_of.find(device + " " + command);
  return found == reads_of.end() ? 0 : found->second;
}

void Script::ForgetCalls() {
  calls.clear();
  busy.clear();
  reads_of.clear();
}

// ---------------- ScriptedBackend ----------------

std::optional<Exchange> ScriptedBackend::Take(Call call, const std::string& device,
                                              const std::string& bytes) {
  const int64_t now = platform::MonotonicMs();
  const std::string came = Describe(now, call, device, bytes);
  script_->calls.push_back(came);
  script_->busy.push_back(GpibBusy());
  if (script_->expected.empty()) {
    if (!script_->answers.empty()) return Standing(call, device, bytes);
    ADD_FAILURE() << "call #" << script_->calls.size() << " not expected: " << came;
    return std::nullopt;
  }
  Exchange e = script_->expected.front();
  script_->expected.pop_front();
  std::string wanted = e.bytes;
  if (call == Call::Write && !e.raw) wanted += '\n';
  const bool same_call = e.call == call && e.device == device;
  const bool same_bytes = call == Call::Read || wanted == bytes;
  if (!same_call || !same_bytes) {
    ADD_FAILURE() << "call #" << script_->calls.size() << ": expected " << Describe(e) << ", came "
                  << came;
    return std::nullopt;
  }
  if (e.at_ms >= 0) {
    EXPECT_EQ(now, e.at_ms) << "call #" << script_->calls.size() << " at the wrong time: " << came;
  }
  if (call == Call::Write) Chose(device, bytes);
  return e;
}

// The command written, without its end byte, chooses what the device's
// reads answer when it has a standing answer.
void ScriptedBackend::Chose(const std::string& device, const std::string& bytes) {
  std::string command = bytes;
  if (!command.empty() && command.back() == '\n') command.pop_back();
  const auto of_device = script_->answers.find(device);
  if (of_device != script_->answers.end() && of_device->second.count(command) != 0)
    script_->chosen[device] = command;
}

std::optional<Exchange> ScriptedBackend::Standing(Call call, const std::string& device,
                                                  const std::string& bytes) {
  Exchange e = Make(-1, call, device, bytes);
  e.raw = true;
  if (call == Call::Write) Chose(device, bytes);
  if (call != Call::Read) return e;
  const auto chosen = script_->chosen.find(device);
  if (chosen == script_->chosen.end()) {
    ADD_FAILURE() << "call #" << script_->calls.size() << " reads " << device
                  << " before any command with an answer was written to it";
    return std::nullopt;
  }
  e.bytes = script_->answers[device][chosen->second];
  e.raw = false;
  ++script_->reads_of[device + " " + chosen->second];
  int& hold_ms = script_->hold_next_read_ms[device];
  e.duration_ms = hold_ms;
  hold_ms = 0;
  return e;
}

// The call keeps the bus for its duration; the library may meanwhile ask
// when the bus is free again.
void ScriptedBackend::Hold(const Exchange& e) {
  if (e.duration_ms <= 0) return;
  script_->call_ends_ms = platform::MonotonicMs() + e.duration_ms;
  ++script_->calls_in_progress;
  platform::Delay(e.duration_ms);
  --script_->calls_in_progress;
}

gpib::Result ScriptedBackend::Simple(Call call, const gpib::DeviceConfig& device,
                                     const std::string& bytes) {
  std::optional<Exchange> e = Take(call, device.name, bytes);
  if (!e) return kUnexpected;
  Hold(*e);
  return e->result.value_or(gpib::Result{gpib::CMPL, 0, 0});
}

gpib::Result ScriptedBackend::InitBoard(const gpib::DeviceConfig& board) {
  return Simple(Call::InitBoard, board, "");
}
gpib::Result ScriptedBackend::BecomeController(const gpib::DeviceConfig& board, int v) {
  return Simple(Call::BecomeController, board, std::to_string(v));
}
gpib::Result ScriptedBackend::Clear(const gpib::DeviceConfig& device) {
  return Simple(Call::Clear, device, "");
}
gpib::Result ScriptedBackend::GoToLocal(const gpib::DeviceConfig& device) {
  return Simple(Call::GoToLocal, device, "");
}
gpib::Result ScriptedBackend::GoToStandby(const gpib::DeviceConfig& board, int v) {
  return Simple(Call::GoToStandby, board, std::to_string(v));
}

gpib::Result ScriptedBackend::Write(const gpib::DeviceConfig& device, const char* buffer,
                                    int32_t count) {
  std::optional<Exchange> e =
      Take(Call::Write, device.name, std::string(buffer, static_cast<size_t>(count)));
  if (!e) return kUnexpected;
  Hold(*e);
  return e->result.value_or(gpib::Result{gpib::CMPL, 0, static_cast<uint16_t>(count)});
}

gpib::Result ScriptedBackend::Read(const gpib::DeviceConfig& device, char* buffer, int32_t count) {
  std::optional<Exchange> e = Take(Call::Read, device.name, "");
  if (!e) return kUnexpected;
  script_->calls.back() += " " + e->bytes;
  Hold(*e);
  std::string reply = e->bytes;
  if (!e->raw) reply += '\n';
  const size_t n = std::min(reply.size(), static_cast<size_t>(count));
  std::memcpy(buffer, reply.data(), n);
  return e->result.value_or(gpib::Result{gpib::CMPL | gpib::END, 0, static_cast<uint16_t>(n)});
}

bool ScriptedBackend::AwaitCallInProgress(int timeout_ms) {
  if (script_->calls_in_progress == 0) return true;
  const int64_t now = platform::MonotonicMs();
  if (script_->call_ends_ms - now > timeout_ms) {
    platform::Delay(timeout_ms);
    return false;
  }
  platform::Delay(static_cast<int>(script_->call_ends_ms - now));
  return true;
}

// ---------------- configuration and fixture ----------------

gpib::Config BenchConfig() {
  gpib::Config config;
  config.backend = "scripted";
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

void BusTest::SetUp() {
  ResetAllModules();
  drive_c_ = varn_test::MakeDriveC();
  platform::sim::Options options;
  options.drive_c = drive_c_;
  options.record_transcript = true;
  sim_ = std::make_unique<platform::sim::SimPlatform>(options);
  script_ = std::make_shared<Script>();
  InstallBus(BenchConfig());
}

void BusTest::InstallBus(gpib::Config config) {
  gpib::InstallForTesting(std::move(config), std::make_unique<ScriptedBackend>(script_));
}

std::vector<std::string> BusTest::EventLogLines() const {
  std::vector<std::string> lines;
  const std::string all = sim_->ReadHostFile("C:\\VARN\\VARN.LOG");
  size_t start = 0;
  for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(all.substr(start, end - start));
  return lines;
}

void BusTest::TearDown() {
  script_->ExpectAllDone();
  gpib::ResetLibrary();
  platform::SetTickHandler(nullptr);
  sim_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(drive_c_, ignored);
}

int BusTest::Boxes() const {
  int count = 0;
  const std::string mark = "Press key to continue or Wait";
  for (size_t at = Shown().find(mark); at != std::string::npos; at = Shown().find(mark, at + 1))
    ++count;
  return count;
}

void BusTest::ExpectShownInOrder(const std::vector<std::string>& texts) const {
  size_t from = 0;
  for (const std::string& text : texts) {
    const size_t at = Shown().find(text, from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "not shown (in this order): \"" << text << "\"";
      return;
    }
    from = at + text.size();
  }
}

std::string BusTest::TextAt(int column, int row, size_t length) const {
  return sim_->Row(row).substr(static_cast<size_t>(column - 1), length);
}

void BusTest::ExpectGoodSetUp(int64_t offset_ms) {
  script().Expect(
      {
          InitBoard(0, "GPIB0"),
          BecomeController(0, "GPIB0", 1),
          Clear(0, "power"),
          Write(0, "power", "Current 0"),
          Write(0, "power", "Voltage 18.0"),
          Write(0, "power", "Voltage?"),
          Read(0, "power", "18.000"),
          Clear(0, "prema1"),
          Write(0, "prema1", "VDR3A0T5L1Q0S1"),
          Write(0, "prema1", "ID?"),
          Read(0, "prema1", "PREMA DVM6001/SC V1.2"),
          Write(0, "prema1", "mo"),
          Write(0, "prema1", "TCR1T3S0"),
          Read(500, "prema1", "+2.20000E+01TC"),
      },
      offset_ms);
}

void BusTest::SetUpInstruments() {
  ExpectGoodSetUp(Now());
  ASSERT_TRUE(InitInstruments());
  script().ExpectAllDone();
  script().ForgetCalls();
}

void BusTest::SetUpABenchInUse() {
  // A stop of the watchdog ends the program through its safe end.
  varn_test::InstallProgramSafeEnd();
  // An event log that exists, so events and rows are appended to it.
  std::ofstream(drive_c_ + "/VARN/VARN.LOG", std::ios::binary);
  script().Answer("power", "Measure:Current?", "1.50000");
  const std::map<std::string, std::string> readings = {
      {"mo", " 2.34500E+01"}, {"m3", "+1.20000E-01"}, {"m1", "+1.50000E-02"},
      {"m5", " 2.10000E+01"}, {"m6", " 2.20000E+01"}, {"m7", " 2.30000E+01"},
      {"m8", " 2.40000E+01"}, {"m9", " 2.50000E+01"}};
  for (const auto& [input, reading] : readings) SetReading(input, reading);
  SetUpInstruments();
}

void BusTest::SetReading(const std::string& input, const std::string& reading) {
  const bool temperature = input == "mo" || (input >= "m5" && input <= "m9");
  script().Answer("prema1", input, reading + (temperature ? "TC" : "VD"));
}

}  // namespace bus_test
