// GpibWrite and GpibRead: the end byte, the busy flag, the lamps, and the
// status box for every failed transfer.
#include "instruments/transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/lights.h"
#include "gpib/gpib.h"
#include "instruments/instruments.h"
#include "platform/clock.h"
#include "tests/support/scripted_bus.h"

namespace bus_test {
namespace {

// Set-up talks to the instruments and may show boxes of its own, so each test starts from a
// finished set-up and scripts just the transfers it makes itself. The base SetUp runs first
// because the set-up conversation needs the bus it prepares.
class Transfer : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    SetUpInstruments();
    // Taken after the set-up, so NewBoxes() counts only what the test's own transfers caused.
    boxes_before_ = Boxes();
  }
  int NewBoxes() const { return Boxes() - boxes_before_; }
  ShortText ReadFromDmm() {
    // The answer starts with old text so that a read which failed but left its argument untouched
    // would show up as "left over" instead of an empty string.
    ShortText answer = "left over";
    GpibRead(DmmDescriptor(), answer);
    return answer;
  }

 private:
  int boxes_before_ = 0;
};

TEST_F(Transfer, WriteAppendsTheEndByte) {
  script().Expect({
      Write(-1, "prema1", "\n").Raw(),
      Write(-1, "prema1", "m3\n").Raw(),
      Write(-1, "prema1", std::string(255, 'x') + "\n").Raw(),
  });
  GpibWrite(DmmDescriptor(), "");
  GpibWrite(DmmDescriptor(), "m3");
  // The end byte comes on top of the 255 characters; it neither replaces the last one nor gets cut
  // off.
  GpibWrite(DmmDescriptor(), std::string(255, 'x'));  // 256 bytes
  EXPECT_EQ(NewBoxes(), 0);
}

// The last byte goes whatever it is, and eos_report says whether it was something other than the
// newline. "18.000\r\n" therefore keeps its "\r", while "abc" comes back as "ab" with a box. 255
// bytes ending in a newline are still a complete answer of 254 characters.
TEST_F(Transfer, ReadDropsTheLastByte) {
  struct Case {
    std::string bytes;
    std::string answer;
    bool eos_report;
  };
  const std::vector<Case> cases = {
      {"\n", "", false},
      {"+2.20000E+01TC\n", "+2.20000E+01TC", false},
      {"18.000\r\n", "18.000\r", false},
      {"abc", "ab", true},  // no end byte: reported, and the last byte still dropped
      {std::string(255, 'y'), std::string(254, 'y'), true},  // a longer answer cut off
      {std::string(254, 'z') + "\n", std::string(254, 'z'), false},
  };
  for (const Case& c : cases) {
    script().Expect({Read(-1, "prema1", c.bytes).Raw()});
    const int before = Boxes();
    // The transcript keeps growing over the cases, so the search starts here and cannot find an
    // earlier case's message.
    const size_t shown = Shown().size();
    EXPECT_EQ(ReadFromDmm(), c.answer);
    EXPECT_EQ(Boxes() - before, c.eos_report ? 1 : 0) << c.answer;
    EXPECT_EQ(Shown().find("IBRD String does not contain EOS Byte", shown) != std::string::npos,
              c.eos_report);
  }
}

// Either sign of failure is enough: a count of 0 without ERR, or ERR with 5 bytes counted. The
// answer is emptied in both, so no partial reading reaches the caller.
TEST_F(Transfer, FailedReadsGiveAnEmptyAnswerAndOneReport) {
  const gpib::Result results[] = {
      {gpib::CMPL | gpib::END, 0, 0},  // nothing received, no ERR
      {gpib::ERR | gpib::TIMO, gpib::EABO, 0},
      {gpib::ERR, gpib::EABO, 5},  // ERR with bytes received
  };
  for (const gpib::Result& r : results) {
    script().Expect({Read(-1, "prema1", "12345").Returns(r)});
    const int before = Boxes();
    const size_t shown = Shown().size();
    EXPECT_EQ(ReadFromDmm(), "");
    EXPECT_EQ(Boxes() - before, 1);
    // The box shows CMPL even where the scripted result lacks it: ERR with TIMO is 49152, and
    // 49408 is expected.
    EXPECT_NE(Shown().find("IBRD failed   IBSTA=" + std::to_string(r.sta | gpib::CMPL), shown),
              std::string::npos);
  }
}

// A count of 2 for "ID?" is a failure even though ERR is not set. The report quotes the command
// without its end byte.
TEST_F(Transfer, FailedWritesAreReportedWithTheirText) {
  const gpib::Result results[] = {
      {gpib::ERR | gpib::CMPL, gpib::ENOL, 3},  // ERR although every byte went
      {gpib::CMPL, 0, 2},                       // short, without ERR
      {gpib::ERR | gpib::TIMO, gpib::EABO, 0},
  };
  for (const gpib::Result& r : results) {
    script().Expect({Write(-1, "prema1", "ID?").Returns(r)});
    const size_t shown = Shown().size();
    const int before = Boxes();
    GpibWrite(DmmDescriptor(), "ID?");
    EXPECT_EQ(Boxes() - before, 1);
    EXPECT_NE(Shown().find(
                  "   IBWRT failed while writing ID?   IBSTA=" + std::to_string(r.sta | gpib::CMPL),
                  shown),
              std::string::npos);
  }
}

TEST_F(Transfer, TheBusyFlagStandsOnlyDuringTheCall) {
  script().Expect({Write(-1, "prema1", "ID?"), Read(-1, "prema1", "x")});
  GpibWrite(DmmDescriptor(), "ID?");
  EXPECT_FALSE(GpibBusy());
  ShortText answer;
  GpibRead(DmmDescriptor(), answer);
  EXPECT_FALSE(GpibBusy());
  // The script notes the flag at the moment of each call, which the checks after the calls cannot
  // see.
  EXPECT_EQ(script().busy, (std::vector<bool>{true, true}));
}

// The scripted calls take no virtual time, so only the boxes move the clock. A lamp put out after
// its box instead of before would be recorded kBoxMs later than expected here.
TEST_F(Transfer, LampsAreOffAgainBeforeAFailureIsReported) {
  ASSERT_FALSE(LightsDisabled());
  const size_t locks_before = sim().locks().size();
  const int64_t t0 = Now();
  script().Expect({Write(t0, "prema1", "ID?").Returns(kTimeout),
                   Read(t0 + kBoxMs, "prema1", "").Returns(kTimeout)});
  GpibWrite(DmmDescriptor(), "ID?");
  ShortText answer;
  GpibRead(DmmDescriptor(), answer);
  const std::vector<platform::sim::LockEvent> locks(
      sim().locks().begin() + static_cast<std::ptrdiff_t>(locks_before), sim().locks().end());
  ASSERT_EQ(locks.size(), 4u);
  // Scroll Lock for the write, Num Lock for the read, each off at once.
  EXPECT_EQ(locks[0].bits, ScrollLockLight);
  EXPECT_EQ(locks[1].bits, 0);
  EXPECT_EQ(locks[1].at_ms, t0);
  EXPECT_EQ(locks[2].bits, NumLockLight);
  EXPECT_EQ(locks[3].bits, 0);
  EXPECT_EQ(locks[3].at_ms, t0 + kBoxMs);
  EXPECT_EQ(Now(), t0 + 2 * kBoxMs);
}

TEST_F(Transfer, WithoutLedTheLampsStayAlone) {
  SetLightsDisabled(true);
  const size_t locks_before = sim().locks().size();
  script().Expect({Write(-1, "prema1", "ID?"), Read(-1, "prema1", "x")});
  GpibWrite(DmmDescriptor(), "ID?");
  ShortText answer;
  GpibRead(DmmDescriptor(), answer);
  // Both transfers go out, yet no lock event is added.
  EXPECT_EQ(sim().locks().size(), locks_before);
}

// A transfer that finds another in progress waits for it with a 100 Hz
// tone; here the other one ends at a tick 5 s later.
int64_t release_at_ms = 0;
platform::TickHandler platform_tick = nullptr;
// Stands in for the other transfer's end. It must pass each tick on to the handler it replaced,
// and from release_at_ms on it clears the flag whenever a tick finds it set.
void ReleaseBusAtItsTime() {
  if (GpibBusy() && platform::MonotonicMs() >= release_at_ms) SetGpibBusy(false);
  platform_tick();
}

TEST_F(Transfer, OverlappingTransferWaitsWithItsToneUntilTheOtherOneEnds) {
  const int64_t t0 = Now();
  release_at_ms = t0 + 5000;
  // The old handler has to be fetched before the new one is installed; in the other order the
  // function would call itself without end.
  platform_tick = platform::GetTickHandler();
  platform::SetTickHandler(&ReleaseBusAtItsTime);
  SetGpibBusy(true);
  const size_t tones_before = sim().tones().size();
  script().Expect({Write(-1, "prema1", "ID?")});
  GpibWrite(DmmDescriptor(), "ID?");
  EXPECT_NE(Shown().find("Overlapping Read   IBSTA="), std::string::npos);
  const std::vector<platform::sim::ToneEvent> tones(
      sim().tones().begin() + static_cast<std::ptrdiff_t>(tones_before), sim().tones().end());
  // Two tones of two events each, on and off: first the box's, then the wait's, which begins only
  // once the box has closed.
  ASSERT_EQ(tones.size(), 4u);
  EXPECT_EQ(tones[0].hz, 200);  // the box
  EXPECT_EQ(tones[2].hz, 100);
  EXPECT_EQ(tones[2].at_ms, t0 + kBoxMs);
  EXPECT_EQ(tones[3].hz, 0);
  // Released at the first tick at or after 5 s; seen at the next 10 ms step.
  EXPECT_GE(tones[3].at_ms, release_at_ms);
  EXPECT_LT(tones[3].at_ms, release_at_ms + 55 + 10);
  // The wait polls in 10 ms steps counted from the start of its tone, so the tone lasts a whole
  // number of them.
  EXPECT_EQ((tones[3].at_ms - tones[2].at_ms) % 10, 0);
  ASSERT_EQ(script().calls.size(), 1u);
  // The write goes out in the same millisecond in which the tone stops.
  EXPECT_EQ(script().calls[0], std::to_string(tones[3].at_ms) + " Write prema1 ID?\n");
  EXPECT_FALSE(GpibBusy());
}

TEST_F(Transfer, OverlapCheckOfAReadUsesTheSameText) {
  // The release time falls within the box's own wait, unlike the 5 s of the test before.
  release_at_ms = Now() + 100;
  platform_tick = platform::GetTickHandler();
  platform::SetTickHandler(&ReleaseBusAtItsTime);
  SetGpibBusy(true);
  script().Expect({Read(-1, "prema1", "x")});
  ShortText answer;
  GpibRead(DmmDescriptor(), answer);
  EXPECT_NE(Shown().find("Overlapping Read   IBSTA="), std::string::npos);
  EXPECT_EQ(answer, "x");
}

// The field is exactly 32 bytes with no terminator: "GPIB0" gets 27 blanks, and 40 characters lose
// their last 8. The 33rd byte is a guard that would reveal a terminator or an overrun.
TEST(PadDeviceName, PadsWithBlanksAndCutsAt32) {
  struct Case {
    ShortText name;
    std::string field;
  };
  const Case cases[] = {
      {"GPIB0", "GPIB0" + std::string(27, ' ')},
      {"", std::string(32, ' ')},
      {std::string(32, 'a'), std::string(32, 'a')},
      {std::string(40, 'b'), std::string(32, 'b')},
  };
  for (const Case& c : cases) {
    char field[33];
    field[32] = '#';  // never written
    PadDeviceName(c.name, field);
    EXPECT_EQ(std::string(field, 32), c.field);
    EXPECT_EQ(field[32], '#');
  }
}

}  // namespace
}  // namespace bus_test
