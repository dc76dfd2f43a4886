// Faults of the adapter and its connection: a device that does not answer,
// an adapter that answers slowly or sends garbage, a connection that drops
// in the middle of a read-out, no adapter at all. Each gives the library's
// status words and the program's status box as any bus fault does, within
// the configured timeouts exactly: the adapter, the I/O worker and the
// program share the machine's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "instruments/instruments.h"
#include "instruments/transfer.h"
#include "platform/clock.h"
#include "tests/gpib/prologix/prologix_fixture.h"

namespace prologix_test {
namespace {

using namespace gpib;

constexpr int kTimeoutMs = 300;
constexpr uint16_t kTimedOut = ERR | TIMO | CMPL;
constexpr int kBellMs = 100;  // the library's bell before a notice of its own

class FaultTest : public AdapterTest {
 protected:
  bool WasShown(const std::string& text) const { return Shown().find(text) != std::string::npos; }
  void Behave(const AdapterBehaviour& b) { server_->SetBehaviour(b); }
};

TEST_F(FaultTest, ADeviceThatDoesNotAnswerTimesOutWithinItsTimeout) {
  OpenAndInit(kTimeoutMs);
  Behave({.silent = true});
  Stopwatch watch;
  EXPECT_EQ(Read(dmm_), "");
  long long took = watch.Ms();
  EXPECT_EQ(ibsta, kTimedOut);
  EXPECT_EQ(iberr, EABO);
  EXPECT_EQ(ibcnt, 0);
  EXPECT_EQ(took, kTimeoutMs);

  // Through the transfer layer: the status box as for any failed read.
  ShortText answer = "old";
  GpibRead(dmm_, answer);
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(WasShown("IBRD failed"));
  EXPECT_TRUE(WasShown("   IBSTA=49408 < ERR TIMO CMPL >"));
  EXPECT_TRUE(WasShown("   IBERR=6 EABO <Op. aborted>"));
  EXPECT_TRUE(WasShown("   IBCNT=0"));
}

TEST_F(FaultTest, GarbageFromTheAdapter) {
  OpenAndInit(kTimeoutMs);
  // Bytes without the end of a message: a read that times out, the bytes counted.
  Behave({.garbage_instead = "\xFF\xFE#@!"});
  EXPECT_EQ(Read(dmm_), "\xFF\xFE#@!");
  EXPECT_EQ(ibsta, kTimedOut);
  EXPECT_EQ(iberr, EABO);
  EXPECT_EQ(ibcnt, 5);

  // An answer of control bytes, ended by EOI without the end byte, is no
  // instrument's text: a failed read, whatever the status words say.
  Behave({});
  instruments_.Answer(7, "\x01\x02\x7F");
  ShortText answer = "old";
  GpibRead(dmm_, answer);
  EXPECT_EQ(ibsta, END | CMPL);
  EXPECT_EQ(answer, "");
  EXPECT_TRUE(LastTransferFailed());
  EXPECT_TRUE(WasShown("IBRD answer is not one line of text"));

  // The next good answer is read as it should be.
  instruments_.Answer(7, "PREMA DVM6001/SC\n");
  EXPECT_EQ(Read(dmm_), "PREMA DVM6001/SC\n");
  EXPECT_EQ(ibsta, END | CMPL);
}

// An adapter that ignores "++clr" and sends a version line instead, and
// answers the proof with another value: no stray line proves the clear,
// which fails as not confirmed; the supply is not counted as cleared.
TEST_F(FaultTest, AClearCountsOnlyWithItsOwnProof) {
  OpenAndInit(kTimeoutMs);
  server_->AddRule({.command = "++clr",
                    .act = Rule::Act::Say,
                    .text = std::string(AdapterServer::kVersion) + "\r\n"});
  server_->AddRule(
      {.command = "++read_tmo_ms", .act = Rule::Act::Say, .text = "1234\r\n", .times = 0});
  ibclr(power_);
  EXPECT_EQ(ibsta, kTimedOut);
  EXPECT_EQ(iberr, EABO);
  EXPECT_EQ(instruments_.Clears(5), 0);
  EXPECT_EQ(Facts().problem, "\"++clr\" not confirmed within 300 ms");

  // The same adapter handling the clear: confirmed by its own proof.
  server_->ClearRules();
  ibclr(power_);
  EXPECT_EQ(ibsta, CMPL);
  EXPECT_EQ(instruments_.Clears(5), 1);
}

// An answer that holds the adapter's version text is out of step with the
// commands: a failed read, and before the next call the stream is brought
// back in step by a proof; what came meanwhile is thrown away.
TEST_F(FaultTest, AnAnswerHoldingTheVersionLineResynchronises) {
  OpenAndInit(kTimeoutMs);
  server_->AddRule({.command = "++read",
                    .act = Rule::Act::Say,
                    .text = std::string("+3.10533E-01VD") + AdapterServer::kVersion + "\n"});
  instruments_.Answer(7, "+1.00000E-02VD\n");
  EXPECT_EQ(Read(dmm_), "");
  EXPECT_EQ(ibsta, kTimedOut);
  server_->SendNow("+3.10533E-01VD\n\x04");  // an answer that comes late
  const size_t mark = server_->Mark();
  EXPECT_EQ(Read(dmm_), "+1.00000E-02VD\n");
  EXPECT_EQ(ibsta, END | CMPL);
  const std::string sent = server_->Since(mark);
  EXPECT_EQ(sent.rfind("++read_tmo_ms 2999\n++read_tmo_ms\n++ver\n", 0), 0u) << sent;
}

// The issue of a lab: the adapter goes away right after the cable reading,
// the shunt's function and input commands fail, the adapter is back for
// the trigger, and the multimeter, still on the cable input, answers the
// cable's reading. The shunt's reading is a failed one, never that.
bool slept_after_lost_input = false;
void SleepOnceTheInputIsLost() {
  if (slept_after_lost_input || !LastScannerCommand().empty()) return;
  slept_after_lost_input = true;
  // Time for the adapter to come back and for the next attempt to be due.
  platform::Delay(700);
}

TEST_F(FaultTest, AShuntReadingWhoseInputCommandFailedOnTheAdapterIsAFailedOne) {
  constexpr int kT = 100;
  Install(AdapterConfig(server_->port(), kT));
  instruments_.Answer(5, "18.000\n");
  instruments_.Answer(7, "PREMA DVM6001/SC\n");
  instruments_.Answer(7, "+2.00000E+01TC\n");
  ASSERT_TRUE(InitInstruments()) << Shown();
  instruments_.Answer(7, "+3.08633E-01VD\n");  // the cable
  instruments_.Answer(7, "+3.08633E-01VD\n");  // still the cable, asked for the shunt
  // The cable read's marker goes out, then the adapter is down for 200 ms.
  server_->AddRule({.command = "++ver", .act = Rule::Act::Down, .ms = 6000});
  slept_after_lost_input = false;
  platform::SetTickHandler(&SleepOnceTheInputIsLost);
  ShortText cable, shunt;
  ReadVoltageDrops(cable, shunt);
  platform::SetTickHandler(nullptr);
  EXPECT_TRUE(slept_after_lost_input);
  EXPECT_EQ(cable, "+3.08633E-01");
  EXPECT_EQ(shunt, "");
  EXPECT_TRUE(WasShown("   IBWRT failed while writing "));
  EXPECT_TRUE(WasShown("Could not read Shunt Voltage Drop!!"));
  // The trigger went out again on the new connection and was heard.
  const std::vector<std::string> heard = instruments_.Heard(7);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), "T5S1\n");
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "m1\n"), 0);
  EXPECT_EQ(server_->Connections(), 2);  // the set-up's, and the one after the outage
}

TEST_F(FaultTest, AnAnswerWithinTheTimeoutIsWaitedFor) {
  OpenAndInit(1000);
  Behave({.answer_delay_ms = 250});
  instruments_.Answer(5, "18.000\n");
  Stopwatch watch;
  EXPECT_EQ(Read(power_), "18.000\n");
  EXPECT_EQ(watch.Ms(), 250);
  EXPECT_EQ(ibsta, END | CMPL);
}

TEST_F(FaultTest, AnAnswerTooLateIsNotTakenForTheNextOne) {
  OpenAndInit(kTimeoutMs);
  Behave({.answer_delay_ms = kTimeoutMs + 80});
  instruments_.Answer(5, "late\n");
  EXPECT_EQ(Read(power_), "");
  EXPECT_EQ(ibsta, kTimedOut);
  Behave({});
  instruments_.Answer(5, "18.000\n");
  EXPECT_EQ(Read(power_), "18.000\n");
  EXPECT_EQ(ibsta, END | CMPL);
  EXPECT_EQ(Facts().discarded, std::string("late\n\x04").size());
}

TEST_F(FaultTest, ADropInTheMiddleOfAnAnswerFailsThatReadOnly) {
  OpenAndInit(kTimeoutMs);
  Behave({.drop_at_read = 1, .drop_after_bytes = 5});
  instruments_.Answer(7, "+2.04567E-02VD\n");
  Stopwatch watch;
  EXPECT_EQ(Read(dmm_), "+2.04");
  EXPECT_EQ(watch.Ms(), 0);  // a closed connection is known at once
  EXPECT_EQ(ibsta, ERR | CMPL);
  EXPECT_EQ(iberr, ENEB);
  EXPECT_EQ(ibcnt, 5);

  // The next call opens the connection again and sets the adapter up anew.
  size_t mark = server_->Mark();
  Write(power_, "Current 0\n");
  EXPECT_EQ(ibsta, CMPL);
  EXPECT_EQ(ibcnt, 10);
  std::string sent = server_->Since(mark, 20);
  EXPECT_EQ(sent.rfind("++savecfg 0\n", 0), 0u) << sent;
  EXPECT_NE(sent.find("++mode\n++ver\n++addr 5\nCurrent 0\x1B\n\n"), std::string::npos) << sent;
  EXPECT_EQ(server_->Connections(), 2);
  EXPECT_EQ(Facts().opens, 2);
}

TEST_F(FaultTest, AConnectionClosedBetweenCallsIsOpenedAgainUnnoticed) {
  OpenAndInit(kTimeoutMs);
  server_->DropNow();
  instruments_.Answer(5, "0.00\n");
  Write(power_, "Current?\n");
  EXPECT_EQ(ibsta, CMPL);
  EXPECT_EQ(Read(power_), "0.00\n");
  EXPECT_EQ(ibsta, END | CMPL);
  EXPECT_EQ(server_->Connections(), 2);
}

TEST_F(FaultTest, WhenTheReopeningFailsCallsFailAtOnceUntilTheNextAttempt) {
  OpenAndInit(kTimeoutMs);
  Behave({.drop_at_read = 1, .drop_after_bytes = 0, .refuse_after_drop = true});
  instruments_.Answer(7, "x\n");
  Read(dmm_);
  EXPECT_EQ(iberr, ENEB);
  Write(power_, "Current 0\n");  // the attempt to open again
  EXPECT_EQ(ibsta, ERR | CMPL);
  EXPECT_EQ(iberr, ENEB);
  EXPECT_TRUE(Facts().lost);
  const int attempts = Facts().attempts;
  Stopwatch watch;
  for (int i = 0; i < 5; ++i) {
    Write(power_, "Current 0\n");
    EXPECT_EQ(iberr, ENEB);
  }
  EXPECT_EQ(watch.Ms(), 0);  // no attempt before its time
  EXPECT_EQ(Facts().attempts, attempts);
  ibclr(power_);  // a clear tries all the same
  EXPECT_EQ(iberr, ENEB);
  EXPECT_EQ(Facts().attempts, attempts + 1);
  EXPECT_EQ(server_->Connections(), 1);
}

// The next attempt falls due three board timeouts after the loss: not
// sooner (the program stays responsive) and not later (a bench that is
// back is used again). The calls come on the program's clock; the margins
// of a good part of a timeout either side leave room for where the loss
// was counted from, and are still well inside one timeout.
TEST_F(FaultTest, TheNextAttemptFallsDueThreeTimeoutsAfterTheLoss) {
  constexpr int kTimeout = 400;
  constexpr long long kSpacingMs = gpib::prologix::kReopenSpacing * kTimeout;
  static_assert(gpib::prologix::kReopenSpacing == 3);
  OpenAndInit(kTimeout);
  Behave({.drop_at_read = 1, .drop_after_bytes = 0, .refuse_after_drop = true});
  instruments_.Answer(7, "x\n");
  Read(dmm_);
  Write(power_, "Current 0\n");  // the attempt to open again: refused, lost
  Stopwatch since_loss;
  ASSERT_TRUE(Facts().lost);
  const int attempts = Facts().attempts;
  auto call_at = [&](long long at_ms) {
    platform::Delay(static_cast<int>(std::max(0LL, at_ms - since_loss.Ms())));
    Write(power_, "Current 0\n");
    EXPECT_EQ(iberr, ENEB);
  };
  call_at(kSpacingMs - 3 * kTimeout / 4);
  EXPECT_EQ(Facts().attempts, attempts) << "an attempt before its time";
  call_at(kSpacingMs + kTimeout / 2);
  EXPECT_EQ(Facts().attempts, attempts + 1) << "no attempt when it was due";
}

TEST_F(FaultTest, NoAdapterReachable) {
  server_->StopListening();
  Open(kTimeoutMs);
  Stopwatch watch;
  IBInit(board_);
  EXPECT_EQ(ibsta, ERR | CMPL);
  EXPECT_EQ(iberr, ENEB);
  EXPECT_EQ(watch.Ms(), kBellMs);  // refused at once; the notice of the loss has its bell
  EXPECT_FALSE(Facts().problem.empty());
}

TEST_F(FaultTest, SomethingElseOnThePortIsNoAdapter) {
  Behave({.mute = true});
  Open(kTimeoutMs);
  Stopwatch watch;
  IBInit(board_);
  EXPECT_EQ(iberr, ENEB);
  EXPECT_EQ(watch.Ms(), kTimeoutMs + kBellMs);
  EXPECT_EQ(Facts().problem, "no adapter answers \"++ver\" within 300 ms");
}

TEST_F(FaultTest, ALineAheadOfTheVersionDoesNotReachTheFirstRead) {
  Behave({.before_version = "Unrecognized command\r\n"});
  OpenAndInit(kTimeoutMs);
  EXPECT_EQ(Facts().version, AdapterServer::kVersion);
  instruments_.Answer(7, "PREMA DVM6001/SC\n");
  EXPECT_EQ(Read(dmm_), "PREMA DVM6001/SC\n");
  EXPECT_EQ(ibsta, END | CMPL);
}

TEST_F(FaultTest, InitInstrumentsWithoutAdapterFailsFastWithItsMessages) {
  server_->StopListening();
  Install(AdapterConfig(server_->port(), kTimeoutMs));
  Stopwatch watch;
  EXPECT_FALSE(InitInstruments());
  // Refused at once, then the board is lost: only the program's own waits
  // (settling, the bell, the one status box) pass.
  EXPECT_EQ(watch.Ms(), 9250);
  EXPECT_TRUE(WasShown("IBInit board failed"));
  EXPECT_TRUE(WasShown("   IBERR=7 ENEB <No GPIB board>"));
  EXPECT_TRUE(WasShown("   IBWRT failed while writing Current 0"));
  // The first transfer that finds the adapter lost has the outage's box;
  // the steps after it fail without one each.
  EXPECT_FALSE(WasShown("   IBWRT failed while writing Voltage 18.0"));
  EXPECT_FALSE(WasShown("Could not set / read Voltage at POWER-Device!!"));
  EXPECT_FALSE(WasShown("Could not set / read DMM-Device!!"));
}

// The safety stop's clear, asked for by a tick while a slow read is in
// progress, goes out as soon as that read has ended.
struct Emergency {
  int16_t device = -1;
  bool asked = false, in_call = false, sent = false;
} emergency;

void EmergencyTick() {
  if (emergency.asked || !InCall()) return;
  emergency.asked = true;
  emergency.in_call = InCall();
  emergency.sent = EmergencyClear(emergency.device, 10000);
}

TEST_F(FaultTest, TheEmergencyClearWaitsForTheReadInProgress) {
  OpenAndInit(1000);
  Behave({.answer_delay_ms = 400});
  instruments_.Answer(7, "+2.04567E-02VD\n");
  emergency = Emergency{};
  emergency.device = power_;
  size_t mark = server_->Mark();
  platform::SetTickHandler(&EmergencyTick);
  EXPECT_EQ(Read(dmm_), "+2.04567E-02VD\n");
  platform::SetTickHandler(nullptr);
  EXPECT_EQ(ibsta, END | CMPL);  // the read ends as it would have
  EXPECT_TRUE(emergency.asked);
  EXPECT_TRUE(emergency.in_call);
  EXPECT_TRUE(emergency.sent);
  EXPECT_EQ(server_->Since(mark, 79),
            "++addr 7\n++read eoi\n++ver\n"
            "++addr 5\n++clr\n++read_tmo_ms 2999\n++read_tmo_ms\n++ver\n");
  EXPECT_EQ(instruments_.Clears(5), 1);
}

}  // namespace
}  // namespace prologix_test
