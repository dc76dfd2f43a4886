// The call layer: status words as every call leaves them, descriptors,
// and the refusal of a call made while another is inside the library.
#include "tests/support/gpib_fixture.h"

namespace {

using namespace gpib;

class LibraryTest : public gpib_test::GpibTest {};

TEST_F(LibraryTest, StatusWordsStartAtZero) {
  EXPECT_EQ(ibsta, 0);
  EXPECT_EQ(iberr, 0);
  EXPECT_EQ(ibcnt, 0);
  EXPECT_FALSE(InCall());
}

TEST_F(LibraryTest, EveryCallClearsErrIberrAndIbcnt) {
  OpenBench("sim.fault.absent psu\n");
  ibwrt(power_, "Current 0\n", 10);  // no listener
  EXPECT_EQ(ibsta, ERR | CMPL);
  EXPECT_EQ(iberr, ENOL);
  // The status words describe the last call alone, so a good write to the multimeter wipes the
  // ENOL that the power supply's failed write left.
  Send(dmm_, "ID?");
  EXPECT_EQ(ibsta, CMPL);
  EXPECT_EQ(iberr, 0);
  std::string id = Receive(dmm_);
  EXPECT_EQ(ibsta, END | CMPL);
  EXPECT_EQ(ibcnt, id.size());
  ibclr(dmm_);
  EXPECT_EQ(ibsta, CMPL);
  EXPECT_EQ(ibcnt, 0);  // the read's count is gone
}

TEST_F(LibraryTest, EachCallReachesTheBenchWithItsDevice) {
  OpenBench();
  EXPECT_EQ(IBInit(board_), static_cast<int16_t>(CMPL | CIC));
  // Taking control adds ATN to the status, and the ibgts below drops it again while CIC stays.
  ibcac(board_, 1);
  EXPECT_EQ(ibsta, CMPL | CIC | ATN);
  ibclr(power_);
  ibloc(dmm_);
  ibgts(board_, 0);
  EXPECT_EQ(ibsta, CMPL | CIC);
  using simbench::Op;
  // One entry per call above, in call order. The size check also shows that opening the bench
  // records nothing.
  const Op ops[] = {Op::InitBoard, Op::BecomeController, Op::Clear, Op::GoToLocal, Op::GoToStandby};
  const char* devices[] = {"GPIB0", "GPIB0", "power", "prema1", "GPIB0"};
  ASSERT_EQ(bench().received().size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(bench().received()[i].op, ops[i]) << i;
    EXPECT_EQ(bench().received()[i].device, devices[i]) << i;
  }
}

TEST_F(LibraryTest, CallsThatCannotStart) {
  OpenBench();
  char buffer[8];
  struct Case {
    const char* what;
    // Lambdas without captures convert to this one pointer type, so each row takes the descriptors
    // or buffer it needs and ignores the rest.
    int16_t (*call)(int16_t board, int16_t device, char* buffer);
    uint16_t err;
  };
  const Case cases[] = {
      {"unknown descriptor", [](int16_t, int16_t, char*) { return ibclr(17); }, EDVR},
      {"negative descriptor", [](int16_t, int16_t, char*) { return ibloc(-1); }, EDVR},
      {"board call on a device", [](int16_t, int16_t d, char*) { return ibcac(d, 1); }, EARG},
      {"init of a device", [](int16_t, int16_t d, char*) { return IBInit(d); }, EARG},
      {"standby of a device", [](int16_t, int16_t d, char*) { return ibgts(d, 0); }, EARG},
      {"write to the board", [](int16_t b, int16_t, char* s) { return ibwrt(b, s, 1); }, EARG},
      {"clear of the board", [](int16_t b, int16_t, char*) { return ibclr(b); }, EARG},
      {"negative count", [](int16_t, int16_t d, char* s) { return ibrd(d, s, -1); }, EARG},
      {"no buffer", [](int16_t, int16_t d, char*) { return ibwrt(d, nullptr, 3); }, EARG},
  };
  for (const Case& c : cases) {
    // A planted value: the zero expected below can then only come from the failing call itself.
    ibcnt = 99;
    int16_t result = c.call(board_, dmm_, buffer);
    EXPECT_TRUE(ibsta & ERR) << c.what;
    // ERR is the top bit, so the int16_t result is negative. Without the cast 0x8100 would compare
    // as -32512 against 33024.
    EXPECT_EQ(static_cast<uint16_t>(result), ibsta) << c.what;
    EXPECT_EQ(iberr, c.err) << c.what;
    EXPECT_EQ(ibcnt, 0) << c.what;
  }
  // Each case is refused before anything goes out on the bus.
  EXPECT_EQ(bench().received().size(), 0u);
}

TEST_F(LibraryTest, CallsBeforeAnyFindFailWithEdvr) {
  EXPECT_TRUE(ibclr(1) & ERR);
  EXPECT_EQ(iberr, EDVR);
}

// What a tick saw when it called into the library during a bus call.
struct NestedSeen {
  bool in_call = false;
  // Counts ticks, not library calls. Above zero it proves that the handler ran at all.
  int calls = 0;
  int16_t result = 0, find_result = 0;
  uint16_t sta_before = 0, err_before = 0, cnt_before = 0;
  uint16_t sta_after = 0, err_after = 0, cnt_after = 0;
  size_t received_before = 0, received_after = 0;
  bool emergency_outside_call = false;
};
NestedSeen seen;
int16_t nested_device = -1;

void NestedTick() {
  // Only the first tick acts. The count goes up before the nested calls, so a tick arriving during
  // one of them would return here.
  if (seen.calls++ > 0) return;
  seen.in_call = InCall();
  // Taken before the nested calls, so that any status word they touch shows up as a difference
  // afterwards.
  seen.sta_before = ibsta, seen.err_before = iberr, seen.cnt_before = ibcnt;
  seen.received_before = simbench::Active()->received().size();
  seen.result = ibclr(nested_device);
  // A name the bench knows, so the -1 expected later means a refusal and not an unknown device.
  seen.find_result = ibfind("prema1                          ");
  char buffer[16];
  ibrd(nested_device, buffer, 16);
  ibwrt(nested_device, "Current 5\n", 10);
  seen.sta_after = ibsta, seen.err_after = iberr, seen.cnt_after = ibcnt;
  seen.received_after = simbench::Active()->received().size();
}

TEST_F(LibraryTest, ACallWhileAnotherIsInsideReturnsAtOnceAndDoesNothing) {
  OpenBench("sim.bus.call_us 200000\n");  // each call keeps the bus 200 ms: ticks come meanwhile
  Send(power_, "Current 1.5");
  ibwrt(dmm_, "m9\n", 3);  // leaves status words worth keeping
  seen = NestedSeen{};
  // Must be set before the handler is installed, because the tick reads it.
  nested_device = power_;
  platform::SetTickHandler(&NestedTick);
  int64_t before = Now();
  Send(power_, "Current?");
  platform::SetTickHandler(nullptr);
  EXPECT_GE(Now() - before, 200);
  ASSERT_GT(seen.calls, 0);
  EXPECT_TRUE(seen.in_call);
  // A refused call hands back the outer call's status word unchanged, so its result alone does not
  // tell the caller that it was refused.
  EXPECT_EQ(static_cast<uint16_t>(seen.result), seen.sta_before);
  EXPECT_EQ(seen.find_result, -1);
  EXPECT_EQ(seen.sta_after, seen.sta_before);
  EXPECT_EQ(seen.err_after, seen.err_before);
  EXPECT_EQ(seen.cnt_after, seen.cnt_before);
  EXPECT_EQ(seen.received_after, seen.received_before);
  EXPECT_DOUBLE_EQ(bench().SetCurrentA(), 1.5);  // neither the clear nor "Current 5" went out
  // The outer query went through whole: its reply is still waiting, not taken by the nested read.
  EXPECT_EQ(Receive(power_), "1.50\n");
  EXPECT_FALSE(InCall());
}

}  // namespace
