// What the adapter receives for each library call, byte for byte, over a
// real socket, and what the instruments behind it receive and answer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/gpib/prologix/prologix_fixture.h"

namespace prologix_test {
namespace {

using namespace gpib;

const std::string kSetUp = SetUpBytes(1000);

class WireTest : public AdapterTest {
 protected:
  // The call's bytes at the adapter, and the status words it left.
  template <typename Call>
  std::string Sent(size_t at_least, Call call) {
    size_t mark = server_->Mark();
    call();
    return server_->Since(mark, at_least);
  }
};

TEST_F(WireTest, EachCallAsTheAdapterReceivesIt) {
  Open();
  EXPECT_EQ(server_->Connections(), 0);  // ibfind opens nothing
  instruments_.Answer(7, "PREMA DVM6001/SC\n");
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string bytes;
    uint16_t sta, err, cnt;
  };
  const Case cases[] = {
      {"IBInit", [&] { IBInit(board_); }, kSetUp, CIC | CMPL, 0, 0},
      {"ibcac", [&] { ibcac(board_, 1); }, "++ifc\n", CIC | ATN | CMPL, 0, 0},
      // The clear's proof: the read timeout set to a value of its own and read back.
      {"ibclr", [&] { ibclr(power_); },
       "++addr 5\n++clr\n++read_tmo_ms 2999\n++read_tmo_ms\n++ver\n", CMPL, 0, 0},
      {"ibwrt", [&] { Write(power_, "Current 0\n"); }, "++addr 5\nCurrent 0\x1B\n\n", CMPL, 0, 10},
      {"ibwrt specials", [&] { Write(dmm_, "+1\r\x1B\n"); },
       "++addr 7\n\x1B+1\x1B\r\x1B\x1B\x1B\n\n", CMPL, 0, 5},
      {"ibrd", [&] { EXPECT_EQ(Read(dmm_), "PREMA DVM6001/SC\n"); },
       "++addr 7\n++read_tmo_ms 1000\n++read eoi\n++ver\n", END | CMPL, 0, 17},
      {"ibloc device", [&] { ibloc(dmm_); }, "++addr 7\n++loc\n", CMPL, 0, 0},
      {"ibloc board", [&] { ibloc(board_); }, "", CIC | CMPL, 0, 0},
      {"ibgts", [&] { ibgts(board_, 0); }, "", CIC | CMPL, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sent(c.bytes.size(), c.call), c.bytes) << c.what;
    EXPECT_EQ(ibsta, c.sta) << c.what;
    EXPECT_EQ(iberr, c.err) << c.what;
    EXPECT_EQ(ibcnt, c.cnt) << c.what;
  }
  EXPECT_EQ(server_->Connections(), 1);
  EXPECT_EQ(Facts().version, AdapterServer::kVersion);
  EXPECT_EQ(server_->Violations(), 0);
}

TEST_F(WireTest, TheInstrumentGetsExactlyTheBytesWritten) {
  OpenAndInit();
  Write(power_, "Current 0\n");
  Write(power_, "Voltage 18.0\n");
  Write(dmm_, "+1.5E+00\r\n");
  Write(dmm_, std::string("\x00\xFF\x1B", 3));
  ibclr(power_);
  ASSERT_TRUE(server_->AwaitCommand("++clr"));
  EXPECT_EQ(instruments_.Heard(5), (std::vector<std::string>{"Current 0\n", "Voltage 18.0\n"}));
  EXPECT_EQ(instruments_.Heard(7),
            (std::vector<std::string>{"+1.5E+00\r\n", std::string("\x00\xFF\x1B", 3)}));
  EXPECT_EQ(instruments_.Clears(5), 1);
  EXPECT_EQ(server_->Violations(), 0);
}

TEST_F(WireTest, AnAnswerLongerThanTheCountIsKeptForTheNextRead) {
  OpenAndInit();
  const std::string answer = std::string(299, '#') + "\n";
  instruments_.Answer(7, answer);
  EXPECT_EQ(Read(dmm_), answer.substr(0, 255));
  EXPECT_EQ(ibsta, CMPL);  // no END: the message goes on
  size_t mark = server_->Mark();
  EXPECT_EQ(Read(dmm_), answer.substr(255));
  EXPECT_EQ(ibsta, END | CMPL);
  EXPECT_EQ(ibcnt, 45);
  EXPECT_EQ(server_->Since(mark, 0, 20), "");  // the rest came from the first answer

  // Any other call drops an unread rest.
  instruments_.Answer(7, std::string(300, '*') + "\n");
  instruments_.Answer(7, "third\n");
  EXPECT_EQ(Read(dmm_, 10), std::string(10, '*'));
  Write(dmm_, "ID?\n");
  EXPECT_EQ(Read(dmm_), "third\n");
}

TEST_F(WireTest, SecondaryAddressAndEachDevicesOwnTimeout) {
  OpenAndInit(1000,
              "device scope board GPIB0 pad 9 sad 96 timeout_ms 250\n"
              "device slow board GPIB0 pad 11 timeout_ms 20000\n");
  int16_t scope = Find("scope");
  int16_t slow = Find("slow");
  instruments_.Answer(9, "a\n");
  instruments_.Answer(9, "b\n");
  instruments_.Answer(11, "c\n");
  instruments_.Answer(7, "d\n");
  EXPECT_EQ(Sent(0, [&] { Read(scope); }), "++addr 9 96\n++read_tmo_ms 250\n++read eoi\n++ver\n");
  EXPECT_EQ(Sent(0, [&] { Read(scope); }), "++addr 9 96\n++read eoi\n++ver\n");
  EXPECT_EQ(Sent(0, [&] { Read(slow); }), "++addr 11\n++read_tmo_ms 3000\n++read eoi\n++ver\n");
  EXPECT_EQ(Sent(0, [&] { Read(dmm_); }), "++addr 7\n++read_tmo_ms 1000\n++read eoi\n++ver\n");
  EXPECT_EQ(Sent(0, [&] { ibclr(scope); }),
            "++addr 9 96\n++clr\n++read_tmo_ms 2999\n++read_tmo_ms\n++ver\n");
  EXPECT_EQ(Sent(0, [&] { ibclr(scope); }),
            "++addr 9 96\n++clr\n++read_tmo_ms 2998\n++read_tmo_ms\n++ver\n");
}

TEST_F(WireTest, TheBackendLineOfGpibCfgChoosesTheAdapter) {
  std::ofstream(dir_ + "/GPIB.CFG") << AdapterConfig(server_->port(), 1000);
  board_ = Find("GPIB0");
  ASSERT_EQ(board_, 0);
  EXPECT_EQ(Sent(kSetUp.size(), [&] { IBInit(board_); }), kSetUp);
  EXPECT_EQ(ibsta, CIC | CMPL);
  // IBInit again: the board set up afresh on a new connection.
  EXPECT_EQ(Sent(kSetUp.size(), [&] { IBInit(board_); }), kSetUp);
  EXPECT_EQ(server_->Connections(), 2);
}

TEST_F(WireTest, AnAdapterByItsName) {
  std::string config = AdapterConfig(server_->port(), 1000);
  config.replace(config.find("127.0.0.1"), 9, "localhost");
  Install(config);
  board_ = Find("GPIB0");
  IBInit(board_);
  EXPECT_EQ(ibsta, CIC | CMPL) << Facts().problem;
  EXPECT_EQ(server_->Connections(), 1);
}

TEST_F(WireTest, BytesTheAdapterSentUnaskedAreDropped) {
  OpenAndInit();
  instruments_.Answer(7, "first\n");
  instruments_.Answer(7, "second\n");
  EXPECT_EQ(Read(dmm_), "first\n");
  const std::string stray = "junk\x04more\r\n";
  server_->SendNow(stray);
  EXPECT_EQ(Read(dmm_), "second\n");
  EXPECT_EQ(ibsta, END | CMPL);
  EXPECT_EQ(Facts().discarded, stray.size());
}

}  // namespace
}  // namespace prologix_test
