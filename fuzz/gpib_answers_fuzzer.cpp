// Instrument answers of any bytes through the transfer layer and the
// instrument operations: reported, never a crash.
//
// The input is the answers, in the order the reads ask: a length byte,
// then that many bytes. A length longer than what the input still holds
// makes that read time out, and the bytes stay for the next reads; once
// the input is used up every read times out. The operations run in
// their order while answers remain (the one in which they ran out goes
// to its end), then the instruments are released. The operator waits the
// first status box of a run out and answers each later one at its tone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/module_reset.h"
#include "gpib/gpib.h"
#include "instruments/instruments.h"
#include "platform/sim/sim_platform.h"

namespace {

// Every read gets the next slice of the fuzz input.
class AnsweringBus : public gpib::Backend {
 public:
  AnsweringBus(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool UsedUp() const { return at_ >= size_; }
  gpib::Result InitBoard(const gpib::DeviceConfig&) override { return Ok(0); }
  gpib::Result BecomeController(const gpib::DeviceConfig&, int) override { return Ok(0); }
  gpib::Result Clear(const gpib::DeviceConfig&) override { return Ok(0); }
  gpib::Result Write(const gpib::DeviceConfig&, const char*, int32_t count) override {
    return Ok(static_cast<uint16_t>(count));
  }
  gpib::Result Read(const gpib::DeviceConfig&, char* buffer, int32_t count) override {
    if (at_ >= size_) return TimedOut();
    size_t n = data_[at_];
    ++at_;
    if (n > size_ - at_) return TimedOut();
    n = std::min<size_t>(n, static_cast<size_t>(count));
    std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return Ok(static_cast<uint16_t>(n));
  }
  gpib::Result GoToLocal(const gpib::DeviceConfig&) override { return Ok(0); }
  gpib::Result GoToStandby(const gpib::DeviceConfig&, int) override { return Ok(0); }
  bool AwaitCallInProgress(int) override { return true; }

 private:
  static gpib::Result Ok(uint16_t count) { return gpib::Result{gpib::CMPL | gpib::END, 0, count}; }
  static gpib::Result TimedOut() { return gpib::Result{gpib::ERR | gpib::TIMO, gpib::EABO, 0}; }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Every status box sounds its tone once it stands; from the second box of
// a run on, the operator presses a key then, which ends the box's wait.
class Operator : public platform::sim::SimPlatform {
 public:
  using SimPlatform::SimPlatform;
  void Sound(int hz) override {
    SimPlatform::Sound(hz);
    if (boxes_++ > 0) TypeAt(NowMs() + 1, " ");
  }

 private:
  int boxes_ = 0;
};

gpib::Config BenchNames() {
  gpib::Config config;
  config.backend = "fuzz";
  gpib::DeviceConfig board;
  board.name = "GPIB0";
  board.is_board = true;
  config.devices.push_back(board);
  gpib::DeviceConfig power;
  power.name = "power";
  power.primary_address = 5;
  config.devices.push_back(power);
  gpib::DeviceConfig dmm;
  dmm.name = "prema1";
  dmm.primary_address = 7;
  config.devices.push_back(dmm);
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string drive = [] {
    std::string dir = std::filesystem::temp_directory_path().string() + "/varn-fuzz-gpib";
    std::filesystem::create_directories(dir + "/VARN");
    return dir;
  }();
  ResetAllModules();
  platform::sim::Options options;
  options.drive_c = drive;
  options.stop_when_keys_exhausted = false;
  Operator sim(options);
  auto answers = std::make_unique<AnsweringBus>(data, size);
  const AnsweringBus& bus = *answers;
  gpib::InstallForTesting(BenchNames(), std::move(answers));
  InitInstruments();
  ShortText text, cable, shunt;
  std::array<ShortText, 5> extra;
  const std::function<void()> operations[] = {
      [&] { ReadTemperature(text); },
      [&] { MeasureCurrent(text); },
      [&] { ReadVoltageDrops(cable, shunt); },
      [&] { ReadExtraTemperatures(extra); },
      [&] { SetCurrent(1.5); },
  };
  for (const auto& operation : operations) {
    if (bus.UsedUp()) break;
    operation();
  }
  ClearPowerSupply();  // the program's end clears the supply before the release
  ReleaseInstruments();
  gpib::ResetLibrary();
  return 0;
}
