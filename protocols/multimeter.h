// The multimeter's commands as the program sends them (its scanner's
// inputs are in scanner.h), and the form of its readings.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "protocols/command.h"

namespace protocols::multimeter {

enum class Meaning {
  SetUp,                     // voltage drop, range and trigger at the start
  Identify,                  // answers the identification
  TemperatureFunction,       // the cable temperature's function
  ExtraTemperatureFunction,  // an extra temperature's function
  ExtraTemperatureTrigger,   // the trigger before an extra temperature's reading
  CableDropFunction,         // the cable voltage drop's function
  ShuntDropFunction,         // the shunt voltage drop's function
  DropTrigger,               // the trigger before a voltage drop's reading
};

// The quantity a command makes the readings measure.
enum class Function { Unchanged, Temperature, VoltageDrop };

struct Command {
  Meaning meaning;
  std::string_view text;  // as sent, without the end byte
  int wait_ms;            // the settling wait after it before the next command or reading
  Function function;      // the function it chooses; its text starts with the function's code
  int trigger;            // the digit of its "T<n>", which sets the integration; -1: none
};

inline constexpr std::array kCommands{
    Command{Meaning::SetUp, "VDR3A0T5L1Q0S1", 0, Function::VoltageDrop, 5},
    Command{Meaning::Identify, "ID?", 0, Function::Unchanged, -1},
    Command{Meaning::TemperatureFunction, "TCR1T3S0", 500, Function::Temperature, 3},
    Command{Meaning::ExtraTemperatureFunction, "TCR1T1S0", 110, Function::Temperature, 1},
    Command{Meaning::ExtraTemperatureTrigger, "T4S1", 1000, Function::Unchanged, 4},
    Command{Meaning::CableDropFunction, "VDT1A1", 2000, Function::VoltageDrop, 1},
    Command{Meaning::ShuntDropFunction, "VDT1A0R1S0", 0, Function::VoltageDrop, 1},
    Command{Meaning::DropTrigger, "T5S1", 5100, Function::Unchanged, 5},
};

// A reading is its number in the first kReadingWidth characters, then the
// code of its function.
inline constexpr size_t kReadingWidth = 12;
inline constexpr std::string_view kTemperatureCode = "TC";
inline constexpr std::string_view kVoltageDropCode = "VD";
// What the answer to Identify contains.
inline constexpr std::string_view kIdentity = "DVM6001/SC";

constexpr std::string_view CodeOf(Function function) {
  return function == Function::Temperature   ? kTemperatureCode
         : function == Function::VoltageDrop ? kVoltageDropCode
                                             : std::string_view();
}

constexpr const Command& Get(Meaning meaning) { return protocols::Get(kCommands, meaning); }
constexpr int WaitMs(Meaning meaning) { return Get(meaning).wait_ms; }

}  // namespace protocols::multimeter
