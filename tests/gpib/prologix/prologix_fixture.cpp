#include "tests/gpib/prologix/prologix_fixture.h"

#include <stdlib.h>

#include <filesystem>

#include "gpib/config.h"
#include "tests/support/program_harness.h"

namespace prologix_test {

std::string AdapterConfig(int port, int timeout_ms, const std::string& extra_lines) {
  std::string t = std::to_string(timeout_ms);
  return "GPIB.CFG 1\n"
         "backend prologix\n"
         "prologix.address 127.0.0.1:" +
         std::to_string(port) +
         "\n"
         "board GPIB0 index 0 timeout_ms " +
         t + "\ndevice power board GPIB0 pad 5 timeout_ms " + t +
         "\ndevice prema1 board GPIB0 pad 7 timeout_ms " + t + "\n" + extra_lines;
}

std::string SetUpBytes(int read_tmo_ms) {
  return "++savecfg 0\n++ver\n++mode 1\n++ver\n++auto 0\n++ver\n++eoi 1\n++ver\n++eos 3\n++ver\n"
         "++eot_enable 1\n++ver\n++eot_char 4\n++ver\n++read_tmo_ms " +
         std::to_string(read_tmo_ms) +
         "\n++ver\n"
         "++eot_enable\n++ver\n++eot_char\n++ver\n++auto\n++ver\n++mode\n++ver\n";
}

std::string Field(const std::string& name) {
  std::string field = name;
  field.resize(32, ' ');
  return field;
}

void AdapterTest::SetUp() {
  char pattern[] = "/tmp/varn-prologix-XXXXXX";
  dir_ = ::mkdtemp(pattern);
  platform::sim::Options options;
  options.drive_c = dir_ + "/c";
  options.record_transcript = true;
  sim_ = std::make_unique<platform::sim::SimPlatform>(options);
  ::setenv("GPIBDIR", dir_.c_str(), 1);
  varn_test::ResetEveryModule();
  gpib::ResetLibrary();
  server_ = std::make_unique<AdapterServer>(instruments_);
}

void AdapterTest::TearDown() {
  gpib::ResetLibrary();
  platform::SetTickHandler(nullptr);
  server_.reset();
  sim_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void AdapterTest::Install(const std::string& config_text) {
  gpib::Config config;
  gpib::ConfigError error;
  ASSERT_TRUE(gpib::ParseConfig(config_text, &config, &error)) << error.message;
  gpib::MadeBackend made = gpib::prologix::Make(config);
  ASSERT_NE(made.backend, nullptr) << made.message;
  backend_ = static_cast<gpib::prologix::Prologix*>(made.backend.get());
  gpib::InstallForTesting(std::move(config), std::move(made.backend));
}

void AdapterTest::Open(int timeout_ms, const std::string& extra_lines) {
  Install(AdapterConfig(server_->port(), timeout_ms, extra_lines));
  board_ = Find("GPIB0");
  power_ = Find("power");
  dmm_ = Find("prema1");
  ASSERT_EQ(board_, 0);
  ASSERT_EQ(power_, 1);
  ASSERT_EQ(dmm_, 2);
}

void AdapterTest::OpenAndInit(int timeout_ms, const std::string& extra_lines) {
  Open(timeout_ms, extra_lines);
  gpib::IBInit(board_);
  ASSERT_EQ(gpib::ibsta & gpib::ERR, 0) << Facts().problem;
}

void AdapterTest::Write(int16_t device, const std::string& bytes) {
  gpib::ibwrt(device, bytes.data(), static_cast<int32_t>(bytes.size()));
}

std::string AdapterTest::Read(int16_t device, int count) {
  std::string buffer(static_cast<size_t>(count), '\0');
  gpib::ibrd(device, buffer.data(), count);
  buffer.resize(std::min<size_t>(gpib::ibcnt, buffer.size()));
  return buffer;
}

}  // namespace prologix_test
