#include "tests/support/gpib_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace gpib_test {

std::string BenchConfigText(const std::string& extra_lines) {
  return "GPIB.CFG 1\n"
         "backend simbench\n"
         "board GPIB0 index 0\n"
         "device power board GPIB0 pad 5 timeout_ms 3000\n"
         "device prema1 board GPIB0 pad 7 timeout_ms 3000\n" +
         extra_lines;
}

std::string Field(const std::string& name) {
  std::string field = name;
  field.resize(32, ' ');
  return field;
}

void GpibTest::SetUp() {
  gpib::simbench::KeepTransfers(true);
  char pattern[] = "/tmp/varn-gpib-XXXXXX";
  dir_ = ::mkdtemp(pattern);
  platform::sim::Options options;
  options.drive_c = dir_ + "/c";
  options.record_transcript = true;
  sim_ = std::make_unique<platform::sim::SimPlatform>(options);
  ::setenv("GPIBDIR", dir_.c_str(), 1);
  gpib::ResetLibrary();
}

void GpibTest::TearDown() {
  gpib::ResetLibrary();
  sim_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void GpibTest::WriteConfig(const std::string& text) {
  std::ofstream(dir_ + "/GPIB.CFG", std::ios::binary) << text;
}

void GpibTest::RemoveConfig() { std::filesystem::remove(dir_ + "/GPIB.CFG"); }

void GpibTest::OpenBench(const std::string& extra_lines) {
  WriteConfig(BenchConfigText(extra_lines));
  board_ = Find("GPIB0");
  power_ = Find("power");
  dmm_ = Find("prema1");
  ASSERT_GE(board_, 0);
  ASSERT_GE(power_, 0);
  ASSERT_GE(dmm_, 0);
  ASSERT_NE(gpib::simbench::Active(), nullptr);
}

gpib::simbench::Bench& GpibTest::bench() { return *gpib::simbench::Active(); }

void GpibTest::Send(int16_t device, const std::string& command) {
  std::string bytes = command + "\n";
  gpib::ibwrt(device, bytes.data(), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(gpib::ibsta & gpib::ERR, 0) << command;
  EXPECT_EQ(gpib::ibcnt, bytes.size()) << command;
}

std::string GpibTest::Receive(int16_t device, int count) {
  std::string buffer(static_cast<size_t>(count), '\0');
  gpib::ibrd(device, buffer.data(), count);
  buffer.resize(gpib::ibcnt);
  return buffer;
}

}  // namespace gpib_test
