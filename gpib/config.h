// The text format of GPIB.CFG and its strict parser.
//
//   GPIB.CFG 1                                   first line: the format's version
//   # a comment                                  (also after the words of a line)
//   backend simbench                             how the bus is reached
//   board GPIB0 index 0                          a board and its driver index
//   device power board GPIB0 pad 5 timeout_ms 3000
//   device prema1 board GPIB0 pad 7 sad 0 timeout_ms 3000
//   sim.seed 7                                   backend options: prefix.key value
//   trace bus.trace max_bytes 1000000            every library call, to a file
//
// Names are 1 to 32 printable characters without blanks, matched exactly.
// A "#" that begins a word begins a comment; inside a word it is an
// ordinary character. An option's value is the rest of its line as
// written (blanks inside it kept, those at its end dropped), up to a
// comment; "\#" in a value stands for "#".
// Every fault is reported with the number of its line; the parser never
// fails on any bytes.
#pragma once

#include <string>
#include <string_view>

#include "gpib/gpib.h"

namespace gpib {

constexpr std::string_view kConfigVersionLine = "GPIB.CFG 1";
constexpr int kMaxNameLength = 32;
constexpr int kMaxBoardIndex = 15;
constexpr int kMaxPrimaryAddress = 30;
constexpr int kMinSecondaryAddress = 96;   // 60h: secondary address 0
constexpr int kMaxSecondaryAddress = 126;  // 7Eh: secondary address 30
constexpr int kMaxTimeoutMs = 1000000;
constexpr int kMinTraceBytes = 4096;
constexpr int kMaxTraceBytes = 999999999;
constexpr int kDefaultTraceBytes = 10000000;

struct ConfigError {
  int line = 0;                // 1-based; a missing line is missed at the file's last line
  bool wrong_version = false;  // the first line is not our version line
  std::string message;
};

// Parses the text of a GPIB.CFG. On failure *config is left unspecified.
bool ParseConfig(std::string_view text, Config* config, ConfigError* error);

// The option's value as an integer or a number; false when it is present
// but not one (an absent option leaves *value alone and is true).
bool OptionInt(const Config& config, const std::string& key, long long* value);
bool OptionDouble(const Config& config, const std::string& key, double* value);

}  // namespace gpib
