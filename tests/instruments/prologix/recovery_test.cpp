// The adapter under faults that a lab meets: an answer that comes long
// after its read gave up, an adapter that reboots or hangs, a clone that
// refuses part of the set-up, an answer holding the end mark's byte. A
// later read never gets an earlier command's answer, a lost adapter is
// found again, a clear is reported as delivered only when the adapter has
// handled it. The adapter, the I/O worker and the program share the
// machine's clock, so every lateness and outage is exact virtual time.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "instruments/instruments.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "tests/gpib/prologix/prologix_fixture.h"

namespace prologix_test {
namespace {

using namespace gpib;
using gpib::prologix::kReopenSpacing;

constexpr int kT = 100;  // every timeout of board and devices
constexpr uint16_t kTimedOut = ERR | TIMO | CMPL;
constexpr int kBellMs = 100;  // the library's bell before a notice of its own

// An instrument that answers the last query it heard ("ROW 7?" gives
// "value 7"), once, as an instrument's output buffer does.
class EchoInstruments : public BusInstruments {
 public:
  void Listen(int pad, int, const std::string& bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string query = bytes.substr(0, bytes.find_first_of("?\n"));
    size_t space = query.find(' ');
    output_[pad] = "value " + (space == std::string::npos ? query : query.substr(space + 1)) + "\n";
  }
  std::optional<std::string> Talk(int pad, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = output_.find(pad);
    if (it == output_.end()) return std::nullopt;
    std::string answer = it->second;
    output_.erase(it);
    return answer;
  }
  void DeviceClear(int pad, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    output_.erase(pad);
    ++clears_[pad];
  }
  int Clears(int pad) {
    std::lock_guard<std::mutex> lock(mutex_);
    return clears_[pad];
  }

 private:
  std::mutex mutex_;
  std::map<int, std::string> output_;
  std::map<int, int> clears_;
};

class RecoveryTest : public AdapterTest {
 protected:
  void OnEchoAdapter() {
    server_ = std::make_unique<AdapterServer>(echo_);
    OpenAndInit(kT);
  }
  // One row: the query, its answer. Empty when either failed. (A query
  // that never reached the instrument is not read: the instrument would
  // answer with whatever it still holds, which no adapter can know.)
  std::string Row(int row, int16_t device) {
    Write(device, "ROW " + std::to_string(row) + "?\n");
    if (ibsta & ERR) return "";
    std::string answer = Read(device);
    if (ibsta & ERR) return "";
    return answer;
  }
  std::string Adapter() const {
    return "GPIB adapter at 127.0.0.1:" + std::to_string(server_->port());
  }

  EchoInstruments echo_;
};

TEST_F(RecoveryTest, ALateAnswerIsNeverTakenForALaterCommand) {
  OnEchoAdapter();
  int row = 0;
  // Late by less than the catching up may take, by more, and by far more.
  for (int late_ms : {kT * 3 / 2, kT * 5, kT * 10}) {
    server_->AddRule({.command = "++read", .act = Rule::Act::Delay, .ms = late_ms});
    Stopwatch watch;
    EXPECT_EQ(Row(++row, dmm_), "") << late_ms;  // the read that gives up
    EXPECT_EQ(ibsta & kTimedOut, kTimedOut);
    int good = 0;
    while (watch.Ms() < late_ms + 20 * kT && good < 3) {
      ++row;
      std::string answer = Row(row, row % 2 ? dmm_ : power_);
      if (answer.empty()) {       // failed, and shown as such: never another's answer
        platform::Delay(kT / 5);  // a call that fails at once costs no time
        continue;
      }
      EXPECT_EQ(answer, "value " + std::to_string(row) + "\n") << late_ms;
      ++good;
    }
    EXPECT_EQ(good, 3) << "no recovery after an answer " << late_ms << " ms late";
  }
  EXPECT_GE(Facts().catch_ups, 3);
}

TEST_F(RecoveryTest, ARebootedAdapterIsFoundAgainAndToldOnce) {
  OnEchoAdapter();
  int row = 0;
  for (int down_ms : {kT * 2, kT * 6, kT * 12}) {
    const size_t shown_before = Shown().size();
    const int attempts_before = Facts().attempts;
    server_->Down(down_ms);
    Stopwatch watch;
    long long longest_failure = 0;
    while (watch.Ms() < down_ms) {
      Stopwatch call;
      EXPECT_EQ(Row(++row, power_), "") << down_ms;
      EXPECT_EQ(iberr, ENEB);
      longest_failure = std::max(longest_failure, call.Ms());
      platform::Delay(kT / 5);
    }
    // Each attempt is refused at once; between attempts the calls fail at
    // once. The longest is the one that tells of the loss, after its bell.
    EXPECT_EQ(longest_failure, kBellMs) << down_ms;
    int attempts = Facts().attempts - attempts_before;
    EXPECT_GE(attempts, 1);
    EXPECT_LE(attempts, down_ms / (kReopenSpacing * kT) + 2) << "attempts not spaced";

    // Back: a later call reaches the instrument within the spacing.
    Stopwatch back;
    std::string answer;
    while (answer.empty() && back.Ms() < 2 * kReopenSpacing * kT) {
      answer = Row(++row, power_);
      if (answer.empty()) platform::Delay(kT / 5);
    }
    EXPECT_EQ(answer, "value " + std::to_string(row) + "\n") << down_ms;
    std::string shown = Shown().substr(shown_before);
    EXPECT_EQ(shown.find(Adapter() + " failed: "), shown.rfind(Adapter() + " failed: "));
    EXPECT_NE(shown.find(Adapter() + " failed: "), std::string::npos) << shown;
    EXPECT_NE(shown.find(Adapter() + " answers again"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(Adapter() + " answers again"), shown.rfind(Adapter() + " answers again"));
  }
  // The program can log what the console line told.
  std::vector<std::string> notices = TakeNotices();
  ASSERT_EQ(notices.size(), 6u);
  EXPECT_EQ(notices[0].rfind(Adapter() + " failed: ", 0), 0u) << notices[0];
  EXPECT_EQ(notices[1], Adapter() + " answers again");
  EXPECT_TRUE(TakeNotices().empty());
}

// What the program logged of the bus's news, and when (virtual ms).
std::vector<std::pair<int64_t, std::string>> logged;
void LogNotice(const ShortText& event) { logged.emplace_back(platform::MonotonicMs(), event); }

int Boxes(const std::string& shown) {
  int boxes = 0;
  for (size_t at = shown.find("Press key to continue or Wait"); at != std::string::npos;
       at = shown.find("Press key to continue or Wait", at + 1))
    ++boxes;
  return boxes;
}

// An adapter out of reach during read-outs: the loss is logged the moment
// a call finds it, with that call's time; one status box stands for the
// outage and the read-outs go on at once without one per failing call;
// when the adapter answers again that is logged at once too, and a later
// failure on the working bus has its box again.
TEST_F(RecoveryTest, AnOutageIsLoggedAsItHappensAndHasOneBox) {
  OnEchoAdapter();
  InitInstruments();
  logged.clear();
  LogBusNoticesAsTheyCome(&LogNotice);
  const size_t shown_before = Shown().size();
  constexpr int kDownMs = 60000;  // longer than the three read-outs
  Stopwatch outage;
  server_->Down(kDownMs);
  const int64_t start = platform::MonotonicMs();
  ShortText current, cable, shunt;
  for (int i = 0; i < 3; ++i) {
    MeasureCurrent(current);
    ReadVoltageDrops(cable, shunt);
    // A key typed after the outage's box waits for the program's dialog.
    if (i == 0) sim().TypeAt(platform::MonotonicMs() + 1, "s");
  }
  const int64_t took = platform::MonotonicMs() - start;
  EXPECT_EQ(Boxes(Shown().substr(shown_before)), 1) << Shown().substr(shown_before);
  ASSERT_TRUE(platform::KeyPressed()) << "a failing call took the operator's key";
  EXPECT_EQ(platform::ReadKey(), 's');
  // Three read-outs of 12.4 s, the one box, and the connection attempts.
  EXPECT_LT(took, 3 * 12400 + 3100 + 2000);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].second.rfind(Adapter() + " failed: ", 0), 0u) << logged[0].second;
  EXPECT_LT(logged[0].first, start + 1000) << "logged when the first call found it";

  ASSERT_LT(outage.Ms(), kDownMs) << "the adapter came back during the read-outs";

  // Back: the next call finds it, and that is logged by that call.
  platform::Delay(static_cast<int>(kDownMs - outage.Ms()) + 2 * kReopenSpacing * kT);
  const int64_t back = platform::MonotonicMs();
  MeasureCurrent(current);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].second, Adapter() + " answers again");
  EXPECT_LE(logged[1].first - back, 2 * kT);
  // A failure on the working bus has its box again.
  const size_t shown_after = Shown().size();
  ReadTemperature(current);  // the multimeter was asked nothing: its read times out
  EXPECT_GE(Boxes(Shown().substr(shown_after)), 1);
  LogBusNoticesAsTheyCome(nullptr);
}

TEST_F(RecoveryTest, AClearTriesTheAdapterAtOnceWhenItIsBack) {
  OnEchoAdapter();
  server_->Down(kT);
  Row(1, power_);  // the attempt that finds it down: lost
  EXPECT_TRUE(Facts().lost);
  platform::Delay(kT + 2 * kT / 5);
  ibclr(power_);  // the spacing does not hold a clear back
  EXPECT_EQ(ibsta & ERR, 0) << Facts().problem;
  EXPECT_EQ(echo_.Clears(5), 1);
}

TEST_F(RecoveryTest, AClearCountsOnlyWhenTheAdapterHasHandledIt) {
  OnEchoAdapter();
  ibclr(power_);
  EXPECT_EQ(ibsta, CMPL);
  EXPECT_EQ(echo_.Clears(5), 1);

  // Handled later than the device's timeout: not known to be done in time.
  server_->AddRule({.command = "++clr", .act = Rule::Act::Delay, .ms = 3 * kT});
  ibclr(power_);
  EXPECT_EQ(ibsta, kTimedOut);
  EXPECT_EQ(iberr, EABO);

  // An adapter hung in a read: the clear's lines go out, nothing comes back.
  server_->ClearRules();
  server_->AddRule({.command = "++read", .act = Rule::Act::Hang});
  Row(2, dmm_);
  ibclr(power_);
  EXPECT_EQ(ibsta & ERR, ERR);
  EXPECT_EQ(echo_.Clears(5), 2);  // the hung adapter handled neither
}

TEST_F(RecoveryTest, TheProgramDoesNotBelieveAClearTheHungAdapterNeverHandled) {
  OnEchoAdapter();
  InitInstruments();  // the instruments' names found; their answers do not matter here
  const int clears = echo_.Clears(5);
  ClearPowerSupply();
  EXPECT_TRUE(PowerSupplyCleared());
  EXPECT_EQ(echo_.Clears(5), clears + 1);

  server_->AddRule({.command = "++read", .act = Rule::Act::Hang});
  Row(1, dmm_);
  ClearPowerSupply();
  EXPECT_FALSE(PowerSupplyCleared());
  EXPECT_EQ(echo_.Clears(5), clears + 1);
}

TEST_F(RecoveryTest, AnEndMarkByteInsideAnAnswerIsData) {
  OpenAndInit(kT);
  instruments_.Answer(7, std::string("AB\x04"
                                     "CD\n"));
  EXPECT_EQ(Read(dmm_), std::string("AB\x04"
                                    "CD\n"));
  EXPECT_EQ(ibsta, END | CMPL);
  instruments_.Answer(7, std::string("bin\x04"));  // ends in the mark's byte, with EOI
  EXPECT_EQ(Read(dmm_), std::string("bin\x04"));
  EXPECT_EQ(ibsta, END | CMPL);
}

// A clone that refuses part of the set-up fails the board initialisation
// with the setting named; a refused save of settings does no harm.
TEST_F(RecoveryTest, TheSetUpIsReadBack) {
  struct Case {
    Rule rule;
    const char* named;  // the refusal told, or "" when the set-up stands
  };
  const std::string unknown = "Unrecognized command\r\n";
  const Case cases[] = {
      {{.command = "++eot_enable", .act = Rule::Act::Say, .text = unknown, .times = 0},
       "refused \"++eot_enable 1\": it answered \"Unrecognized command\""},
      {{.command = "++eot_char", .act = Rule::Act::Say, .text = "10\r\n", .skip = 1},
       "refused \"++eot_char 4\": \"++eot_char\" reports \"10\""},
      {{.command = "++auto", .act = Rule::Act::Say, .text = unknown},
       "refused \"++auto 0\": it answered \"Unrecognized command\""},
      {{.command = "++mode", .act = Rule::Act::Say, .text = "0\r\n", .skip = 1},
       "refused \"++mode 1\": \"++mode\" reports \"0\""},
      {{.command = "++read_tmo_ms", .act = Rule::Act::Say, .text = unknown},
       "refused \"++read_tmo_ms 100\": it answered \"Unrecognized command\""},
      {{.command = "++eot_enable", .act = Rule::Act::Drop, .skip = 1},  // no answer at all
       "connection closed by the other side"},
      {{.command = "++savecfg", .act = Rule::Act::Say, .text = unknown}, ""},
  };
  for (const Case& c : cases) {
    ResetLibrary();
    server_->ClearRules();
    server_->AddRule(c.rule);
    const size_t shown_before = Shown().size();
    Open(kT);
    IBInit(board_);
    std::string shown = Shown().substr(shown_before);
    if (*c.named == '\0') {
      EXPECT_EQ(ibsta, CIC | CMPL) << c.rule.command << " " << Facts().problem;
      EXPECT_EQ(Facts().notes.size(), 1u) << c.rule.command;
      continue;
    }
    EXPECT_EQ(ibsta, ERR | CMPL) << c.rule.command;
    std::string line = "GPIB adapter at 127.0.0.1:" + std::to_string(server_->port()) +
                       " failed: " + (c.named[0] == 'r' ? "the adapter " : "") + c.named;
    EXPECT_NE(shown.find(line), std::string::npos) << shown;
  }
}

TEST_F(RecoveryTest, ARefusedSetUpEndsTheStartWithItsCause) {
  server_->AddRule({.command = "++eot_enable",
                    .act = Rule::Act::Say,
                    .text = "Unrecognized command\r\n",
                    .times = 0});
  Install(AdapterConfig(server_->port(), kT));
  EXPECT_FALSE(InitInstruments());
  EXPECT_NE(Shown().find("IBInit board failed"), std::string::npos);
  EXPECT_NE(Shown().find("   IBERR=11 ECAP <No capability>"), std::string::npos);
  EXPECT_NE(Shown().find("refused \"++eot_enable 1\""), std::string::npos);
}

}  // namespace
}  // namespace prologix_test
