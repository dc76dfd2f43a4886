// The power supply's commands as the program sends them.
#pragma once

#include <array>
#include <string_view>

#include "protocols/command.h"

namespace protocols::power_supply {

enum class Meaning {
  SetCurrent,      // the output current, in A
  AskCurrent,      // answers the current setting
  SetVoltage,      // the voltage setting, the compliance limit, in V
  AskVoltage,      // answers the voltage setting
  MeasureCurrent,  // answers the current the output drives
};

struct Command {
  Meaning meaning;
  std::string_view text;  // as sent, without the end byte
  int wait_ms;            // the wait after it before the next command counts on it
};

inline constexpr std::array kCommands{
    Command{Meaning::SetCurrent, "Current {}", 0},
    Command{Meaning::AskCurrent, "Current?", 0},
    Command{Meaning::SetVoltage, "Voltage {}", 0},
    Command{Meaning::AskVoltage, "Voltage?", 0},
    Command{Meaning::MeasureCurrent, "Measure:Current?", 0},
};

// The set-up: no current, and the compliance limit, which the answer to
// AskVoltage must then contain.
inline constexpr std::string_view kSetUpCurrent = "0";
inline constexpr std::string_view kComplianceVoltage = "18.0";
inline constexpr std::string_view kComplianceReadBack = "18";

constexpr const Command& Get(Meaning meaning) { return protocols::Get(kCommands, meaning); }

}  // namespace protocols::power_supply
