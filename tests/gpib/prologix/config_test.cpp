// The adapter's address in GPIB.CFG and the escaping of data, without a
// connection.
#include "gpib/config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gpib/prologix/prologix.h"
#include "gpib/prologix/prologix_protocol.h"

namespace {

using namespace gpib::prologix;

TEST(PrologixAddress, NetworkForms) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"192.168.1.50", true, "192.168.1.50", 1234},
      {"adapter.lab:4000", true, "adapter.lab", 4000},
      {"[::1]:1234", true, "::1", 1234},
      {"[fd00::50]", true, "fd00::50", 1234},
      {"h:65535", true, "h", 65535},
      {"", false, "", 0},
      {":1234", false, "", 0},
      {"host:", false, "", 0},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:12a", false, "", 0},
      {"fd00::50:1234", false, "", 0},
      {"[::1", false, "", 0},
      {"[::1]1234", false, "", 0},
      {"[]:1234", false, "", 0},
  };
  for (const Case& c : cases) {
    Where where;
    std::string why;
    ASSERT_EQ(ParseNetworkAddress(c.text, &where, &why), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(why.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(where.kind, Where::Kind::Network);
    EXPECT_EQ(where.host, c.host) << c.text;
    EXPECT_EQ(where.port, c.port) << c.text;
  }
}

TEST(PrologixAddress, SerialLines) {
  struct Case {
    const char* text;
    bool ok;
    int baud;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", true, 115200},        {"/dev/ttyUSB0 9600", true, 9600},
      {"/dev/ttyACM1 921600", true, 921600}, {"/dev/ttyUSB0 12345", false, 0},
      {"/dev/ttyUSB0 fast", false, 0},       {"", false, 0},
  };
  for (const Case& c : cases) {
    Where where;
    std::string why;
    ASSERT_EQ(ParseSerialLine(c.text, &where, &why), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(where.kind, Where::Kind::Serial);
      EXPECT_EQ(where.baud, c.baud) << c.text;
    }
  }
}

std::string MakeMessage(const std::string& options) {
  std::string text = "GPIB.CFG 1\nbackend prologix\nboard GPIB0 index 0\n" + options;
  gpib::Config config;
  gpib::ConfigError error;
  EXPECT_TRUE(gpib::ParseConfig(text, &config, &error)) << error.message;
  gpib::MadeBackend made = Make(config);
  EXPECT_EQ(made.backend == nullptr, !made.message.empty());
  return made.message;
}

TEST(PrologixConfig, ExactlyOneAddressAndNoUnknownOption) {
  EXPECT_EQ(MakeMessage("prologix.address 10.0.0.2\n"), "");
  EXPECT_EQ(MakeMessage("prologix.serial /dev/ttyUSB0 115200\n"), "");
  EXPECT_EQ(MakeMessage(""),
            "Error in GPIB.CFG file: backend prologix needs one of prologix.address and "
            "prologix.serial");
  EXPECT_EQ(MakeMessage("prologix.address 10.0.0.2\nprologix.serial /dev/ttyUSB0\n"),
            "Error in GPIB.CFG file: backend prologix needs one of prologix.address and "
            "prologix.serial");
  EXPECT_EQ(MakeMessage("prologix.address 10.0.0.2:99999\n"),
            "Error in GPIB.CFG file, line 4: prologix.address port is 1 to 65535");
  EXPECT_EQ(MakeMessage("prologix.serial /dev/ttyUSB0 12345\n"),
            "Error in GPIB.CFG file, line 4: prologix.serial unknown speed \"12345\"");
  EXPECT_EQ(MakeMessage("prologix.address 10.0.0.2\nprologix.port 1234\n"),
            "Error in GPIB.CFG file, line 5: unknown option prologix.port");
}

TEST(PrologixConfig, TheExampleFileMakesTheBackend) {
  std::ifstream in(VARN_SOURCE_DIR "/gpib/GPIB.CFG.prologix.example");
  std::stringstream text;
  text << in.rdbuf();
  gpib::Config config;
  gpib::ConfigError error;
  ASSERT_TRUE(gpib::ParseConfig(text.str(), &config, &error)) << error.message;
  EXPECT_EQ(config.backend, "prologix");
  Where where;
  std::string message;
  ASSERT_TRUE(WhereFromConfig(config, &where, &message)) << message;
  EXPECT_EQ(where.host, "192.168.1.50");
  EXPECT_EQ(where.port, 1234);
  EXPECT_NE(Make(config).backend, nullptr);
}

TEST(PrologixData, EveryByteTheAdapterWouldDropIsEscaped) {
  struct Case {
    std::string data, line;
  };
  const Case cases[] = {
      {"Current 0\n", "Current 0\x1B\n\n"},
      {"+1.5E+00\r\n", "\x1B+1.5E\x1B+00\x1B\r\x1B\n\n"},
      {"\x1B", "\x1B\x1B\n"},
      {"", "\n"},
      {std::string("\x00\xFF", 2), std::string("\x00\xFF\n", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(DataLine(c.data), c.line);
}

TEST(PrologixTimeouts, TheAdapterTakesOneToThreeThousandMs) {
  EXPECT_EQ(AdapterTimeoutMs(0), 1);
  EXPECT_EQ(AdapterTimeoutMs(250), 250);
  EXPECT_EQ(AdapterTimeoutMs(3000), 3000);
  EXPECT_EQ(AdapterTimeoutMs(1000000), 3000);
}

}  // namespace
