// The "++" command protocol of GPIB-to-LAN and GPIB-to-USB adapters, as
// texts: the adapter's set-up, its addressing, and the escaping of data.
//
// Everything the host sends is lines. A line that starts with "++" is a
// command to the adapter; any other line is data for the addressed
// instrument. The adapter drops every CR, LF, ESC and "+" in data that is
// not escaped by an ESC (1Bh) before it, so data bytes of those values go
// out with an ESC in front, and an unescaped LF ends the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gpib/gpib.h"

namespace gpib::prologix {

constexpr int kDefaultPort = 1234;
constexpr int kDefaultBaud = 115200;
constexpr char kEscape = 0x1B;
// Appended by the adapter to an answer when the instrument ended it with
// EOI ("++eot_enable 1", "++eot_char 4"). The answer's end is the marker
// that follows every read: this byte only tells EOI from the adapter's
// own timeout, and the same byte inside an answer is data.
constexpr char kEndOfMessage = 0x04;
// The adapter takes a read timeout of 1 to 3000 ms.
constexpr int kMinAdapterTimeoutMs = 1;
constexpr int kMaxAdapterTimeoutMs = 3000;

// Where the adapter is: a TCP address (GPIB-LAN) or a serial line (GPIB-USB).
struct Where {
  enum class Kind { Network, Serial };
  Kind kind = Kind::Network;
  std::string host;  // Network: a name or a numeric address
  int port = kDefaultPort;
  std::string device;  // Serial: the device file
  int baud = kDefaultBaud;
};

// "host", "host:port", "[ipv6]" or "[ipv6]:port".
bool ParseNetworkAddress(std::string_view text, Where* where, std::string* why);
// "/dev/ttyUSB0" or "/dev/ttyUSB0 115200".
bool ParseSerialLine(std::string_view text, Where* where, std::string* why);
// The speeds a serial line can be set to.
bool KnownBaud(int baud);
// The adapter's address from GPIB.CFG ("prologix.address" or
// "prologix.serial", exactly one); false with the console line that says why.
bool WhereFromConfig(const Config& config, Where* where, std::string* message);

// The read timeout the adapter gets for a device's timeout_ms.
int AdapterTimeoutMs(int timeout_ms);

// The adapter's set-up on a new connection, one setting a line:
// controller mode, no reading after a write, EOI with the last byte,
// nothing appended to data (the program's commands carry their own end
// byte), the end-of-message mark after an answer ended by EOI, the read
// timeout, and no saving of these settings (the address changes with
// every call; a refusal of this one is harmless and only noted).
std::vector<std::string> SetUpSettings(int adapter_timeout_ms);
// The settings that matter most, read back after the set-up: the query,
// the answer it must give, and the setting that stands for it.
struct ReadBack {
  std::string query, expected, setting;
};
std::vector<ReadBack> SetUpReadBacks();
// Every setting and every read-back followed by the marker query, so
// that each reply is known for what it answers.
std::string SetUpBurst(int adapter_timeout_ms);
constexpr std::string_view kVersionQuery = "++ver\n";
constexpr std::string_view kSaveConfigOff = "++savecfg 0";

std::string AddressCommand(const DeviceConfig& device);  // "++addr 5\n", "++addr 7 96\n"
std::string ReadTimeoutCommand(int adapter_timeout_ms);  // "++read_tmo_ms 3000\n"
constexpr std::string_view kReadToEoi = "++read eoi\n";
constexpr std::string_view kDeviceClear = "++clr\n";
constexpr std::string_view kGoToLocal = "++loc\n";
constexpr std::string_view kInterfaceClear = "++ifc\n";

// The data as one line: every CR, LF, ESC and "+" escaped, then the line's LF.
std::string DataLine(std::string_view data);

}  // namespace gpib::prologix
