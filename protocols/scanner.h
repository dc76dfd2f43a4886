// The input scanner's commands as the program sends them to the
// multimeter it sits in: "m" and the input.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "protocols/command.h"

namespace protocols::scanner {

enum class Meaning {
  CableTemperatureInput,  // the cable's surface temperature
  ShuntInput,             // the voltage drop over the shunt
  CableInput,             // the voltage drop over the cable
  ExtraTemperatureInput,  // one of the five extra temperatures
};

struct Command {
  Meaning meaning;
  std::string_view text;  // as sent, without the end byte
  int wait_ms;            // the settling wait after it before the next command or reading
  int extra;              // which extra temperature (0 to 4); -1 for the other inputs
};

inline constexpr size_t kExtraTemperatures = 5;

inline constexpr std::array kCommands{
    Command{Meaning::CableTemperatureInput, "mo", 0, -1},
    Command{Meaning::ShuntInput, "m1", 200, -1},
    Command{Meaning::CableInput, "m3", 0, -1},
    Command{Meaning::ExtraTemperatureInput, "m5", 0, 0},
    Command{Meaning::ExtraTemperatureInput, "m6", 0, 1},
    Command{Meaning::ExtraTemperatureInput, "m7", 0, 2},
    Command{Meaning::ExtraTemperatureInput, "m8", 0, 3},
    Command{Meaning::ExtraTemperatureInput, "m9", 0, 4},
};

// The input of one meaning; of the extra temperatures, the first.
constexpr const Command& Get(Meaning meaning) { return protocols::Get(kCommands, meaning); }

// The input of extra temperature i (0 to 4).
constexpr const Command& ExtraTemperature(size_t i) {
  for (const Command& command : kCommands)
    if (command.extra >= 0 && static_cast<size_t>(command.extra) == i) return command;
  return kCommands[0];  // not reached for i below kExtraTemperatures
}

}  // namespace protocols::scanner
