// The GPIB status box: where its lines stand, the decoded status words,
// its tone and its wait of at most 3 s that only a key pressed while the
// box stands can shorten.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpib/gpib.h"
#include "instruments/transfer.h"
#include "platform/keyboard.h"
#include "tests/support/scripted_bus.h"

namespace bus_test {
namespace {

class StatusBox : public BusTest {
 protected:
  void Show(uint16_t sta, uint16_t err, uint16_t cnt, const ShortText& message = "IBRD failed") {
    gpib::ibsta = sta;
    gpib::iberr = err;
    gpib::ibcnt = cnt;
    ShowGpibStatus(message);
  }
};

TEST_F(StatusBox, LinesStandAtColumn22OfTheBox) {
  Show(0x8100, 6, 12, "IBRD failed");
  EXPECT_EQ(TextAt(22, 9, 12), "IBRD failed ");
  EXPECT_EQ(TextAt(22, 10, 28), "   IBSTA=33024 < ERR CMPL > ");
  EXPECT_EQ(TextAt(22, 11, 30), "   IBERR=6 EABO <Op. aborted> ");
  EXPECT_EQ(TextAt(22, 12, 12), "   IBCNT=12 ");
  EXPECT_EQ(TextAt(22, 14, 30), "Press key to continue or Wait ");
  EXPECT_EQ(TextAt(21, 9, 1), " ");  // nothing written left of column 22
}

TEST_F(StatusBox, DecodesEveryStatusBitFromBit15Down) {
  struct Case {
    uint16_t sta;
    const char* line;
  };
  const Case cases[] = {
      {0x0000, "   IBSTA=0 < >"},
      {0x8100, "   IBSTA=33024 < ERR CMPL >"},
      {0x8000, "   IBSTA=32768 < ERR >"},
      {0x4000, "   IBSTA=16384 < TIMO >"},
      {0x2000, "   IBSTA=8192 < END >"},
      {0x1000, "   IBSTA=4096 < SRQI >"},
      {0x0800, "   IBSTA=2048 < RQS >"},
      {0x0400, "   IBSTA=1024 < SPOLL >"},
      {0x0200, "   IBSTA=512 < EVENT >"},
      {0x0100, "   IBSTA=256 < CMPL >"},
      {0x0080, "   IBSTA=128 < LOK >"},
      {0x0040, "   IBSTA=64 < REM >"},
      {0x0020, "   IBSTA=32 < CIC >"},
      {0x0010, "   IBSTA=16 < ATN >"},
      {0x0008, "   IBSTA=8 < TACS >"},
      {0x0004, "   IBSTA=4 < LACS >"},
      {0x0002, "   IBSTA=2 < DTAS >"},
      {0x0001, "   IBSTA=1 < DCAS >"},
      {0xFFFF,
       "   IBSTA=65535 < ERR TIMO END SRQI RQS SPOLL EVENT CMPL LOK REM CIC ATN TACS LACS DTAS "
       "DCAS >"},
  };
  for (const Case& c : cases) {
    const size_t before = Shown().size();
    Show(c.sta, 0, 0);
    // The line is written as one text; IBERR follows it directly.
    EXPECT_NE(Shown().find(std::string(c.line) + "   IBERR=", before), std::string::npos) << c.line;
  }
}

TEST_F(StatusBox, ShowsEveryErrorCodeTextAndNoneForOthers) {
  struct Case {
    uint16_t err;
    const char* line;
  };
  const Case cases[] = {
      {0, "   IBERR=0 EDVR <DOS Error>"},
      {1, "   IBERR=1 ECIC <Not CIC>"},
      {2, "   IBERR=2 ENOL <No Listener>"},
      {3, "   IBERR=3 EADR <Address error>"},
      {4, "   IBERR=4 EARG <Invalid argument>"},
      {5, "   IBERR=5 ESAC <Not Sys Ctrlr>"},
      {6, "   IBERR=6 EABO <Op. aborted>"},
      {7, "   IBERR=7 ENEB <No GPIB board>"},
      {8, "   IBERR=8 EDMA <DMA error>"},
      {10, "   IBERR=10 EOIP <Async I/O in prg>"},
      {11, "   IBERR=11 ECAP <No capability>"},
      {12, "   IBERR=12 EFSO <File sys. error>"},
      {14, "   IBERR=14 EBUS <Command error>"},
      {15, "   IBERR=15 ESTB <Status byte lost>"},
      {16, "   IBERR=16 ESRQ <SRQ stuck on>"},
      {20, "   IBERR=20 ETAB <Table Overflow>"},
      {252, "   IBERR=252 ECFG <Incorrect board>"},
      {9, "   IBERR=9"},
      {13, "   IBERR=13"},
      {253, "   IBERR=253"},
      {65535, "   IBERR=65535"},
  };
  for (const Case& c : cases) {
    const size_t before = Shown().size();
    // The text goes out whatever ERR says.
    Show(0x0100, c.err, 7);
    EXPECT_NE(Shown().find(std::string(c.line) + "   IBCNT=7", before), std::string::npos)
        << c.line;
  }
}

TEST_F(StatusBox, CountIsUnsigned) {
  Show(0x8000, 0, 65535);
  EXPECT_EQ(TextAt(22, 12, 15), "   IBCNT=65535 ");
}

TEST_F(StatusBox, LongMessageRunsOverTheFrameUnclipped) {
  const std::string message = "Could not set >Current 123456.78< at POWER-Device!!";
  Show(0, 0, 0, message);
  EXPECT_EQ(TextAt(22, 9, message.size()), message);
}

TEST_F(StatusBox, SoundsTheLowToneThenWaits3sWithoutAKey) {
  const int64_t t0 = Now();
  Show(0, 0, 0);
  EXPECT_EQ(Now() - t0, kBoxMs);
  const std::vector<platform::sim::ToneEvent>& tones = sim().tones();
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_EQ(tones[0].at_ms, t0);
  EXPECT_EQ(tones[0].hz, 200);
  EXPECT_EQ(tones[1].at_ms, t0 + 50);
  EXPECT_EQ(tones[1].hz, 0);
}

TEST_F(StatusBox, KeyWhileTheBoxStandsEndsTheWaitAtTheNext200msStepAndIsConsumed) {
  const int64_t t0 = Now();
  sim().TypeAt(t0 + 1000, "ab");
  Show(0, 0, 0);
  // Steps end at 50 + 200 k ms; the first one after the key ends the wait.
  EXPECT_EQ(Now() - t0, 1050);
  EXPECT_FALSE(platform::KeyPressed());
  EXPECT_EQ(sim().PendingPresses(), 0u);
}

TEST_F(StatusBox, KeysTypedBeforeTheBoxDoNotShortenTheWait) {
  const int64_t t0 = Now();
  sim().TypeAt(t0, "k");  // typed ahead, waiting when the box comes
  Show(0, 0, 0);
  EXPECT_EQ(Now() - t0, kBoxMs);
  EXPECT_FALSE(platform::KeyPressed());
}

// The box stands from its frame on: a key during its tone is not thrown
// away while the box then waits its 3 s out, it closes the box.
TEST_F(StatusBox, AKeyDuringTheToneClosesTheBox) {
  const int64_t t0 = Now();
  sim().TypeAt(t0, "k");       // typed ahead: dropped
  sim().TypeAt(t0 + 20, "j");  // during the tone
  Show(0, 0, 0);
  EXPECT_EQ(Now() - t0, 250);  // the first 200 ms step after the tone
  EXPECT_FALSE(platform::KeyPressed());
  EXPECT_EQ(sim().PendingPresses(), 0u);
}

TEST_F(StatusBox, ExtendedKeyIsConsumedWhole) {
  const int64_t t0 = Now();
  sim().TypeExtendedAt(t0 + 400, 0x48);
  Show(0, 0, 0);
  EXPECT_EQ(Now() - t0, 450);
  EXPECT_FALSE(platform::KeyPressed());
}

}  // namespace
}  // namespace bus_test
