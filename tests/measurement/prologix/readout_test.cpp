// The program's instrument operations through the adapter: the set-up, a
// current setting and a whole read-out, first on the simulated bench, then
// through our adapter whose instruments give the bench's answers again.
// The data row, the texts, the screen and what the instruments received
// must be the same; the adapter must have received exactly the lines that
// stand for each call the bench saw.
#include "measurement/readout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/state.h"
#include "gpib/config.h"
#include "instruments/instruments.h"
#include "simbench/simbench.h"
#include "tests/gpib/prologix/prologix_fixture.h"
#include "tests/support/program_harness.h"

namespace prologix_test {
namespace {

using gpib::simbench::Op;
using gpib::simbench::Received;

constexpr int kTimeoutMs = 2000;

struct Outcome {
  bool init_ok = false;
  ShortText row, temperature, current, cable, shunt;
  std::string shown;
};

int PadOf(const std::string& device) { return device == "power" ? 5 : 7; }

class ReadOutTest : public AdapterTest {
 protected:
  // The program's own steps: set-up, a current, a wait while the cable
  // warms, the watchdog's temperature read, a whole read-out and the end's
  // clear before the release.
  Outcome RunReadOut() {
    size_t shown_before = Shown().size();
    Outcome o;
    o.init_ok = InitInstruments();
    State.CurrentlyWantedCurrent = 2.0;
    SetCurrent(2.0);
    platform::Delay(30000);
    ReadCableTemperature();
    Seconds reading_time = 0;
    ReadAllValues(reading_time);
    o.row = ComposeDataRow();
    ClearPowerSupply();
    ReleaseInstruments();
    o.temperature = State.TemperatureText;
    o.current = State.CurrentByPowerSupText;
    o.cable = State.CableVoltageText;
    o.shunt = State.ShuntVoltageText;
    o.shown = Shown().substr(shown_before);
    return o;
  }

  void FreshProgram() {
    varn_test::ResetEveryModule();
    gpib::ResetLibrary();
    Info.ShuntResistance = 0.01;
  }

  // The read-out on the simulated bench; what it received stays in bench_calls_.
  Outcome OnTheBench() {
    FreshProgram();
    gpib::Config config;
    gpib::ConfigError error;
    std::string text =
        "GPIB.CFG 1\nbackend simbench\nboard GPIB0 index 0\n"
        "device power board GPIB0 pad 5 timeout_ms 2000\n"
        "device prema1 board GPIB0 pad 7 timeout_ms 2000\n";
    EXPECT_TRUE(gpib::ParseConfig(text, &config, &error));
    gpib::simbench::KeepTransfers(true);
    auto bench = std::make_unique<gpib::simbench::Bench>(gpib::simbench::Options{});
    gpib::simbench::Bench* b = bench.get();
    gpib::InstallForTesting(std::move(config), std::move(bench));
    Outcome o = RunReadOut();
    bench_calls_ = b->received();
    bench_commands_[5] = b->Commands("power");
    bench_commands_[7] = b->Commands("prema1");
    return o;
  }

  // The same steps through the adapter, its instruments answering as the bench did.
  Outcome ThroughTheAdapter() {
    for (const Received& r : bench_calls_) {
      if (r.op == Op::Read) instruments_.Answer(PadOf(r.device), r.bytes);
    }
    FreshProgram();
    Install(AdapterConfig(server_->port(), kTimeoutMs));
    return RunReadOut();
  }

  // What an adapter receives for the calls the bench received.
  std::string LinesFor(const std::vector<Received>& calls) {
    std::string lines;
    // A clear's proof leaves its own read timeout in the adapter; the next
    // read sets the device's again.
    int proof = 2999, read_tmo_ms = kTimeoutMs;
    for (const Received& r : calls) {
      std::string address = "++addr " + std::to_string(PadOf(r.device)) + "\n";
      switch (r.op) {
        case Op::InitBoard:
          lines += SetUpBytes(2000);
          break;
        case Op::BecomeController:
          lines += "++ifc\n";
          break;
        case Op::Clear:
          lines += address + "++clr\n++read_tmo_ms " + std::to_string(proof) +
                   "\n++read_tmo_ms\n++ver\n";
          read_tmo_ms = proof--;
          break;
        case Op::Write:
          // The program's commands hold no byte that needs an escape but their end byte.
          EXPECT_EQ(r.text.find_first_of("\r\n\x1B+"), std::string::npos) << r.text;
          lines += address + r.text + "\x1B\n\n";
          break;
        case Op::Read:
          lines += address;
          if (read_tmo_ms != kTimeoutMs)
            lines += "++read_tmo_ms " + std::to_string(kTimeoutMs) + "\n";
          read_tmo_ms = kTimeoutMs;
          lines += "++read eoi\n++ver\n";
          break;
        case Op::GoToLocal:
          lines += address + "++loc\n";
          break;
        case Op::GoToStandby:
          break;
      }
    }
    return lines;
  }

  std::vector<Received> bench_calls_;
  std::map<int, std::vector<std::string>> bench_commands_;
};

std::vector<std::string> WithEndBytes(std::vector<std::string> commands) {
  for (std::string& c : commands) c += "\n";
  return commands;
}

TEST_F(ReadOutTest, TheSameDataRowAsOnTheSimulatedBench) {
  Outcome bench = OnTheBench();
  ASSERT_TRUE(bench.init_ok) << bench.shown;
  ASSERT_EQ(bench.shown, "");  // no status box on a good bench
  ASSERT_FALSE(bench.cable.empty());
  Outcome adapter = ThroughTheAdapter();
  EXPECT_TRUE(adapter.init_ok) << adapter.shown;
  EXPECT_EQ(adapter.row, bench.row);
  EXPECT_EQ(adapter.temperature, bench.temperature);
  EXPECT_EQ(adapter.current, bench.current);
  EXPECT_EQ(adapter.cable, bench.cable);
  EXPECT_EQ(adapter.shunt, bench.shunt);
  EXPECT_EQ(adapter.shown, bench.shown);
  ASSERT_TRUE(server_->AwaitCommand("++loc"));  // the release's last line
  EXPECT_EQ(instruments_.Heard(5), WithEndBytes(bench_commands_[5]));
  EXPECT_EQ(instruments_.Heard(7), WithEndBytes(bench_commands_[7]));
  EXPECT_EQ(instruments_.Clears(5), 2);  // set-up and release
  EXPECT_EQ(instruments_.AnswersLeft(5) + instruments_.AnswersLeft(7), 0u);
  std::string expected = LinesFor(bench_calls_);
  EXPECT_EQ(server_->Since(0, expected.size()), expected);
  EXPECT_EQ(server_->Connections(), 1);
  EXPECT_EQ(server_->Violations(), 0);
}

TEST_F(ReadOutTest, ADropDuringTheCableReadingIsABusFaultAndTheReadOutGoesOn) {
  Outcome bench = OnTheBench();
  ASSERT_TRUE(bench.init_ok);
  // The reads of the read-out after set-up, current and temperature:
  // the current, the cable voltage drop, the shunt voltage drop.
  int reads_before = 0;
  for (const Received& r : bench_calls_) {
    if (r.op == Op::Read) ++reads_before;
  }
  reads_before -= 3;
  for (const Received& r : bench_calls_) {
    if (r.op == Op::Read) instruments_.Answer(PadOf(r.device), r.bytes);
  }
  FreshProgram();
  Install(AdapterConfig(server_->port(), kTimeoutMs));
  server_->SetBehaviour({.drop_at_read = reads_before + 2, .drop_after_bytes = 3});
  Stopwatch watch;
  Outcome adapter = RunReadOut();
  // The read-out's own waits and the status box: nothing waited for a timeout.
  EXPECT_EQ(watch.Ms(), 49000);
  EXPECT_TRUE(adapter.init_ok);
  EXPECT_EQ(adapter.current, bench.current);
  EXPECT_EQ(adapter.cable, "");
  EXPECT_EQ(adapter.shunt, bench.shunt);
  EXPECT_NE(adapter.shown.find("IBRD failed"), std::string::npos) << adapter.shown;
  EXPECT_NE(adapter.shown.find("   IBSTA=33024 < ERR CMPL >"), std::string::npos);
  EXPECT_NE(adapter.shown.find("   IBERR=7 ENEB <No GPIB board>"), std::string::npos);
  EXPECT_NE(adapter.shown.find("   IBCNT=3"), std::string::npos);
  EXPECT_NE(adapter.shown.find("Could not read Cable Voltage Drop!!"), std::string::npos);
  EXPECT_EQ(adapter.shown.find("Shunt"), std::string::npos);
  EXPECT_EQ(server_->Connections(), 2);
  // Everything after the drop reached the instruments all the same.
  ASSERT_TRUE(server_->AwaitCommand("++loc"));
  EXPECT_EQ(instruments_.Heard(7), WithEndBytes(bench_commands_[7]));
  EXPECT_EQ(instruments_.Clears(5), 2);
}

// The supply's answer as an adapter may deliver it: an unsolicited line
// glued in front, bytes no instrument of ours sends, a field separator.
// Whatever it is, the data row stays one line of ten fields, and nothing
// but one line of text is taken as the supply's current.
TEST_F(ReadOutTest, EveryDataRowIsOneLineWhateverTheAnswer) {
  Outcome bench = OnTheBench();
  ASSERT_TRUE(bench.init_ok);
  struct Case {
    std::string answer;  // as the supply sends it, end byte included
    ShortText current;   // the text the read-out keeps
    const char* field;   // column 5 of the row
  };
  const Case cases[] = {
      {"18.9998\r\n1.000479\n", "", ""},
      {"\x04\xFF\x01\n", "", ""},
      {"1.000479;7\r\n", "1.000479;7\r", "1.000479 7 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::vector<Received> calls = bench_calls_;
    // The reads of the read-out are its last three: the current, the cable, the shunt.
    std::vector<Received*> reads;
    for (Received& r : calls)
      if (r.op == Op::Read) reads.push_back(&r);
    ASSERT_GE(reads.size(), 3u);
    reads[reads.size() - 3]->bytes = c.answer;
    server_ = std::make_unique<AdapterServer>(instruments_);
    for (const Received& r : calls)
      if (r.op == Op::Read) instruments_.Answer(PadOf(r.device), r.bytes);
    FreshProgram();
    Install(AdapterConfig(server_->port(), kTimeoutMs));
    Outcome adapter = RunReadOut();
    EXPECT_EQ(adapter.current, c.current);
    EXPECT_EQ(adapter.cable, bench.cable);
    EXPECT_EQ(adapter.shunt, bench.shunt);
    EXPECT_EQ(std::string(adapter.row).find_first_of("\r\n"), std::string::npos);
    std::vector<std::string> fields(1);
    for (char ch : adapter.row) {
      if (ch == ';')
        fields.emplace_back();
      else
        fields.back().push_back(ch);
    }
    ASSERT_EQ(fields.size(), 8u) << adapter.row;
    EXPECT_EQ(fields[2], c.field);
  }
}

}  // namespace
}  // namespace prologix_test
