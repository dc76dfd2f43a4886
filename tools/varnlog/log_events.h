// What an event line says, read from its text. The texts are the
// controller's own, as its event log gets them; a stop text that a later
// version adds is still known as a safety stop by its "Program aborted".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnlog {

enum class EventKind {
  Other,
  ProgramStart,      // "Programmstart"
  MeasurementStart,  // "User <name> startet a new Measurement! Date: <y-m-d>"
  CurrentChange,     // "Setting new current to <x> A"
  Finished,          // "Stoped because: finished measurement"
  OperatorStop,      // "Measurement Stoped!"
  SafetyStop,        // the watchdog's stops: over-temperature, a hanging bus
  StopFromOutside,   // SIGTERM or SIGINT, or the terminal lost while idle
  ProgramEnd,        // "Programm verlassen": the operator quit
  Problem,           // a clear that did not go out, parallel bus access
};

struct EventMeaning {
  EventKind kind = EventKind::Other;
  // How a measurement ends with this line, in words; empty for a line that
  // ends none.
  std::string ending;
  // The line says that the power supply's clear could not go out (and
  // will not be tried again).
  bool supply_not_cleared = false;
};

// The text as logged (code page 437 or UTF-8: the texts compared are ASCII).
EventMeaning MeaningOf(std::string_view text);

// Lines after which the controller's process is gone.
bool EndsTheProgram(EventKind kind);

// "User " + name + " startet a new Measurement! Date: " + date
struct StartEvent {
  std::string user;
  std::string date;  // as logged, trimmed
};
std::optional<StartEvent> ParseStartEvent(std::string_view text);

// The current of "Setting new current to   1.50 A".
std::optional<double> ChangedCurrent(std::string_view text);

}  // namespace varnlog
