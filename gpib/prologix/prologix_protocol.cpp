/*
 * Turns GPIB.CFG options into a Where and builds the text sent to the adapter; it does no I/O.
 * WhereFromConfig picks the network or the serial parser, which fills the Where only on success
 * and otherwise gives a short reason that is wrapped into a console line. The command builders
 * return text that is ready to send, except that SetUpSettings and SetUpReadBacks give bare
 * commands, to which SetUpBurst adds line ends and markers.
 */
#include "gpib/prologix/prologix_protocol.h"

#include <algorithm>

namespace gpib::prologix {
namespace {

// SpeedOf in prologix_link.cpp must know each of these too: a speed added only here would be
// accepted and then run at 115200.
constexpr int kBauds[] = {1200,  2400,   4800,   9600,   19200, 38400,
                          57600, 115200, 230400, 460800, 921600};

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number within [low, high]; at most 7 digits.
bool Number(std::string_view s, int low, int high, int* value) {
  // Seven digits keep the sum below at 9999999 or less, so it cannot overflow an int. Signs and
  // blanks are refused, leading zeros are not: "08080" is 8080.
  if (!IsDigits(s) || s.size() > 7) return false;
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

bool Special(char c) { return c == '\r' || c == '\n' || c == kEscape || c == '+'; }

std::string OptionLine(const Config& config, const std::string& key) {
  auto line = config.option_lines.find(key);
  return line != config.option_lines.end() ? ", line " + std::to_string(line->second) : "";
}

}  // namespace

bool ParseNetworkAddress(std::string_view text, Where* where, std::string* why) {
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return *why = "\"]\" missing", false;
    // For "[::1]:1234" close is 4, so the host is "::1" and the port "1234".
    host = text.substr(1, close - 1);
    std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return *why = "\":\" expected after \"]\"", false;
      port = after.substr(1);
      // An empty port is refused here, so further down an empty port can only mean that none was
      // given, and the default applies.
      if (port.empty()) return *why = "port missing", false;
    }
  } else if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    // With a second colon, as in "fe80::1", the port could not be told from the address.
    if (text.find(':', colon + 1) != std::string_view::npos) {
      return *why = "an IPv6 address goes in brackets", false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (port.empty()) return *why = "port missing", false;
  }
  if (host.empty()) return *why = "host missing", false;
  int number = kDefaultPort;
  if (!port.empty() && !Number(port, 1, 65535, &number)) {
    return *why = "port is 1 to 65535", false;
  }
  where->kind = Where::Kind::Network;
  where->host = std::string(host);
  where->port = number;
  return true;
}

bool KnownBaud(int baud) {
  return std::find(std::begin(kBauds), std::end(kBauds), baud) != std::end(kBauds);
}

bool ParseSerialLine(std::string_view text, Where* where, std::string* why) {
  // Only the first blank splits. A second blank, or one at the end, becomes part of the speed and
  // makes it unknown; without a blank the whole text is the device.
  size_t blank = text.find(' ');
  std::string_view device = text.substr(0, blank);
  if (device.empty()) return *why = "serial device missing", false;
  int baud = kDefaultBaud;
  if (blank != std::string_view::npos) {
    std::string_view speed = text.substr(blank + 1);
    if (!Number(speed, 1, 9999999, &baud) || !KnownBaud(baud)) {
      return *why = "unknown speed \"" + std::string(speed) + "\"", false;
    }
  }
  where->kind = Where::Kind::Serial;
  where->device = std::string(device);
  where->baud = baud;
  return true;
}

bool WhereFromConfig(const Config& config, Where* where, std::string* message) {
  const std::string kAddress = "prologix.address";
  const std::string kSerial = "prologix.serial";
  // Runs before the check for the two known keys, so a misspelt option is named with its line
  // instead of being reported as a missing address.
  for (const auto& [key, value] : config.options) {
    if (key.rfind("prologix.", 0) == 0 && key != kAddress && key != kSerial) {
      *message = "Error in GPIB.CFG file" + OptionLine(config, key) + ": unknown option " + key;
      return false;
    }
  }
  auto address = config.options.find(kAddress);
  auto serial = config.options.find(kSerial);
  // Equal means that both options are present or both are absent; either way there is no single
  // adapter to use.
  if ((address == config.options.end()) == (serial == config.options.end())) {
    *message =
        "Error in GPIB.CFG file: backend prologix needs one of " + kAddress + " and " + kSerial;
    return false;
  }
  const bool network = address != config.options.end();
  const std::string& key = network ? kAddress : kSerial;
  const std::string& value = network ? address->second : serial->second;
  std::string why;
  bool ok = network ? ParseNetworkAddress(value, where, &why) : ParseSerialLine(value, where, &why);
  if (!ok) *message = "Error in GPIB.CFG file" + OptionLine(config, key) + ": " + key + " " + why;
  return ok;
}

int AdapterTimeoutMs(int timeout_ms) {
  // 10000 becomes 3000 and 0 becomes 1, so the adapter may end a read well before a long device
  // timeout is over.
  return std::clamp(timeout_ms, kMinAdapterTimeoutMs, kMaxAdapterTimeoutMs);
}

std::vector<std::string> SetUpSettings(int adapter_timeout_ms) {
  // Saving is turned off first, so that it is already off when the other settings arrive.
  return {std::string(kSaveConfigOff),
          "++mode 1",
          "++auto 0",
          "++eoi 1",
          "++eos 3",
          "++eot_enable 1",
          "++eot_char " + std::to_string(static_cast<int>(kEndOfMessage)),
          "++read_tmo_ms " + std::to_string(adapter_timeout_ms)};
}

std::vector<ReadBack> SetUpReadBacks() {
  const std::string end_mark = std::to_string(static_cast<int>(kEndOfMessage));
  // These values repeat those in SetUpSettings, and a change there must be made here too. The end
  // mark is compared as decimal text, "4", not as the byte itself.
  return {{"++eot_enable", "1", "++eot_enable 1"},
          {"++eot_char", end_mark, "++eot_char " + end_mark},
          {"++auto", "0", "++auto 0"},
          {"++mode", "1", "++mode 1"}};
}

std::string SetUpBurst(int adapter_timeout_ms) {
  std::string burst;
  for (const std::string& setting : SetUpSettings(adapter_timeout_ms)) {
    // The eight settings and four read-backs each get a marker, so a full burst is 24 lines with
    // 12 markers. The queries come last and so see the values after all settings.
    burst += setting + "\n" + std::string(kVersionQuery);
  }
  for (const ReadBack& r : SetUpReadBacks()) burst += r.query + "\n" + std::string(kVersionQuery);
  return burst;
}

std::string AddressCommand(const DeviceConfig& device) {
  std::string command = "++addr " + std::to_string(device.primary_address);
  // A secondary address of 0 stands for none; any other value is sent as configured, with no
  // offset.
  if (device.secondary_address != 0) command += " " + std::to_string(device.secondary_address);
  return command + "\n";
}

std::string ReadTimeoutCommand(int adapter_timeout_ms) {
  return "++read_tmo_ms " + std::to_string(adapter_timeout_ms) + "\n";
}

std::string DataLine(std::string_view data) {
  std::string line;
  // Room for the worst case, every byte escaped plus the closing LF. "A+" and an LF, 3 bytes,
  // become 6: A, ESC, +, ESC, LF, LF.
  line.reserve(data.size() * 2 + 1);
  for (char c : data) {
    if (Special(c)) line += kEscape;
    line += c;
  }
  line += '\n';
  return line;
}

}  // namespace gpib::prologix
