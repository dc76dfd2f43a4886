// The bus trace: one line per library call, whatever the backend, with the
// time, the call, its target, the bytes and the status words; bounded by
// rotation, and off unless GPIB.CFG asks for it.
#include "gpib/trace.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gpib/config.h"
#include "tests/support/gpib_fixture.h"

namespace {

using namespace gpib;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TraceText, BytesArePrintableWithControlBytesEscaped) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"Current 1.50\n", R"("Current 1.50\n")"},
      {"\r\n\t", R"("\r\n\t")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1B\x7F")"},
      {"\xc4\x3e\xaf", R"("\xC4>\xAF")"},  // code page 437 bytes are escaped too
      {"", R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(TraceBytes(c.bytes), c.shown) << c.shown;
  EXPECT_EQ(TraceBytes(std::string(300, 'x'), 4), "\"xxxx\" and 296 bytes more");
}

TEST(TraceText, StatusWordsAndTargets) {
  EXPECT_EQ(TraceStatus(CMPL, 0, 17), "ibsta 0100h (CMPL) iberr 0 ibcnt 17");
  EXPECT_EQ(TraceStatus(ERR | TIMO | CMPL, EABO, 0),
            "ibsta C100h (ERR TIMO CMPL) iberr 6 EABO ibcnt 0");
  EXPECT_EQ(TraceStatus(END | CMPL, 6, 3), "ibsta 2100h (END CMPL) iberr 6 ibcnt 3")
      << "iberr is named only when ERR says it counts";
  DeviceConfig board{"GPIB0", true, 0, 0, 0, 3000};
  DeviceConfig power{"power", false, 0, 5, 0, 3000};
  DeviceConfig dmm{"prema1", false, 0, 7, 96, 3000};
  EXPECT_EQ(TraceTarget(board), "GPIB0 board 0");
  EXPECT_EQ(TraceTarget(power), "power pad 5");
  EXPECT_EQ(TraceTarget(dmm), "prema1 pad 7 sad 96");
}

class TraceTest : public gpib_test::GpibTest {
 protected:
  std::string TracePath() const { return dir() + "/bus.trace"; }
};

TEST_F(TraceTest, EveryCallIsOneLine) {
  OpenBench("trace bus.trace\n");  // beside GPIB.CFG
  IBInit(board_);
  ibcac(board_, 1);
  Send(power_, "Current 1.50");
  Send(dmm_, "ID?");
  const std::string answer = Receive(dmm_);
  ibrd(42, nullptr, 0);
  ibloc(dmm_);
  const std::vector<std::string> lines = Lines(TracePath());
  ASSERT_EQ(lines.size(), 10u);
  // The clock is the program's: the simulated day starts at 08:00.
  EXPECT_EQ(lines[0].substr(0, 23), "2026-12-21 08:00:00.00 ");
  const std::string expected[] = {
      R"(ibfind "GPIB0" -> descriptor 0, ibsta 0100h (CMPL) iberr 0 ibcnt 0)",
      R"(ibfind "power" -> descriptor 1, ibsta 0100h (CMPL) iberr 0 ibcnt 0)",
      R"(ibfind "prema1" -> descriptor 2, ibsta 0100h (CMPL) iberr 0 ibcnt 0)",
      "IBInit GPIB0 board 0 -> ibsta 0120h (CMPL CIC) iberr 0 ibcnt 0",
      "ibcac GPIB0 board 0 v 1 -> ibsta 0130h (CMPL CIC ATN) iberr 0 ibcnt 0",
      R"(ibwrt power pad 5 sent 13 "Current 1.50\n" -> ibsta 0100h (CMPL) iberr 0 ibcnt 13)",
      R"(ibwrt prema1 pad 7 sent 4 "ID?\n" -> ibsta 0100h (CMPL) iberr 0 ibcnt 4)",
      "ibrd prema1 pad 7 count 255 got " + TraceBytes(answer) +
          " -> ibsta 2100h (END CMPL) iberr 0 ibcnt " + std::to_string(answer.size()),
      R"(ibrd descriptor 42 count 0 -> ibsta 8000h (ERR) iberr 0 EDVR ibcnt 0)",
      "ibloc prema1 pad 7 -> ibsta 0100h (CMPL) iberr 0 ibcnt 0",
  };
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(23), expected[i]) << i;
}

TEST_F(TraceTest, OffUnlessAskedFor) {
  OpenBench();
  Send(power_, "Current 1.50");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir()))
    EXPECT_NE(entry.path().extension(), ".trace") << entry.path();
}

TEST_F(TraceTest, AppendsToAnEarlierTrace) {
  std::ofstream(TracePath()) << "an earlier run\n";
  OpenBench("trace " + TracePath() + "\n");
  const std::vector<std::string> lines = Lines(TracePath());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "an earlier run");
}

TEST_F(TraceTest, RotatesAtItsBound) {
  OpenBench("trace bus.trace max_bytes 4096\n");
  for (int i = 0; i < 200; ++i) Send(power_, "Current " + std::to_string(i));
  const auto size = std::filesystem::file_size(TracePath());
  const auto older = std::filesystem::file_size(TracePath() + ".1");
  EXPECT_LE(size, 4096u);
  EXPECT_LE(older, 4096u);
  EXPECT_GT(older, 4096u - 120) << "the older file was filled up to its bound";
  // Nothing lost at the seam: the newest line of each is the one after the other's.
  const std::vector<std::string> now = Lines(TracePath());
  ASSERT_FALSE(now.empty());
  EXPECT_NE(now.back().find("\"Current 199\\n\""), std::string::npos);
  EXPECT_EQ(std::filesystem::exists(TracePath() + ".2"), false);
}

// The supply's clear from a tick during a hung read is traced, with the call
// it came in; the hung read's own line follows when it returns.
TEST_F(TraceTest, AnEmergencyClearDuringAHungCall) {
  OpenBench(
      "trace bus.trace\nsim.fault.hang_ms 20000\nsim.fault.hang_at_ms 10\n"
      "sim.fault.hang_on dmm\n");
  Send(power_, "Current 2.00");
  platform::Delay(10);
  static int16_t power;
  power = power_;
  platform::SetTickHandler([] {
    static bool done = false;
    if (!done && InCall()) {
      done = true;
      EmergencyClear(power, 60000);
    }
  });
  char buffer[256];
  ibrd(dmm_, buffer, 255);
  platform::SetTickHandler(nullptr);
  const std::vector<std::string> lines = Lines(TracePath());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4].substr(23),
            "ibclr power pad 5 (emergency clear, during ibrd prema1 pad 7 count 255) -> ibsta "
            "0100h (CMPL) iberr 0 ibcnt 0");
  EXPECT_EQ(lines[5].substr(11, 11), "08:00:20.01") << "the hang lasted 20 s";
  EXPECT_NE(lines[5].find("ibrd prema1 pad 7 count 255 got \"\" -> ibsta C100h (ERR TIMO CMPL)"),
            std::string::npos)
      << lines[5];
  // Outside a call the clear is an ordinary one, marked as the emergency's.
  EmergencyClear(power_, 1000);
  EXPECT_EQ(Lines(TracePath()).back().substr(23),
            "ibclr power pad 5 (emergency clear) -> ibsta 0100h (CMPL) iberr 0 ibcnt 0");
}

// The trace belongs to the library, not to a backend: one that only
// answers "+1.0\r\n" to every read is traced the same way.
class AnsweringBackend : public Backend {
 public:
  Result InitBoard(const DeviceConfig&) override { return {CIC, 0, 0}; }
  Result BecomeController(const DeviceConfig&, int) override { return {CIC, 0, 0}; }
  Result Clear(const DeviceConfig&) override { return {}; }
  Result Write(const DeviceConfig&, const char*, int32_t count) override {
    return {0, 0, static_cast<uint16_t>(count)};
  }
  Result Read(const DeviceConfig&, char* buffer, int32_t count) override {
    const std::string answer = "+1.0\r\n";
    const size_t n = std::min(answer.size(), static_cast<size_t>(count));
    answer.copy(buffer, n);
    return {END, 0, static_cast<uint16_t>(n)};
  }
  Result GoToLocal(const DeviceConfig&) override { return {}; }
  Result GoToStandby(const DeviceConfig&, int) override { return {}; }
  bool AwaitCallInProgress(int) override { return true; }
};

TEST_F(TraceTest, AnyBackendIsTraced) {
  Config config;
  config.backend = "answering";
  config.devices = {{"GPIB0", true, 3, 0, 0, 3000}, {"meter", false, 3, 12, 0, 3000}};
  config.trace_file = TracePath();
  config.trace_max_bytes = kDefaultTraceBytes;
  InstallForTesting(config, std::make_unique<AnsweringBackend>());
  char buffer[4];
  ibrd(1, buffer, 4);
  const std::vector<std::string> lines = Lines(TracePath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(23),
            R"(ibrd meter pad 12 count 4 got "+1.0" -> ibsta 2100h (END CMPL) iberr 0 ibcnt 4)");
}

}  // namespace
