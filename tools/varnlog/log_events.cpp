#include "varnlog/log_events.h"

#include <array>

#include "varnlog/numbers.h"

namespace varnlog {

namespace {

constexpr std::string_view kUserPrefix = "User ";
constexpr std::string_view kStartMarker = " startet a new Measurement! Date: ";
constexpr std::string_view kChangePrefix = "Setting new current to ";
constexpr std::string_view kNotCleared = "could not be cleared";

enum class Match { Whole, Start, Anywhere };

struct KnownText {
  std::string_view text;
  Match match;
  EventKind kind;
  std::string_view ending;
};

// First match wins: the specific stops before the general "Program aborted".
constexpr std::array<KnownText, 15> kKnownTexts{{
    {"Programmstart", Match::Whole, EventKind::ProgramStart,
     "program started again, no end logged"},
    {"Stoped because: finished measurement", Match::Whole, EventKind::Finished, "finished"},
    {"Measurement Stoped!", Match::Whole, EventKind::OperatorStop, "stopped by the operator"},
    {"Cable Temperature exeeded MaxTemp", Match::Start, EventKind::SafetyStop,
     "over-temperature stop"},
    {"Program hangs", Match::Start, EventKind::SafetyStop, "stop on a hanging bus"},
    {"Program aborted", Match::Anywhere, EventKind::SafetyStop, "safety stop"},
    {"Program stopped from outside", Match::Start, EventKind::StopFromOutside,
     "stopped from outside (SIGTERM or SIGINT)"},
    {"Terminal lost - program stopped", Match::Start, EventKind::StopFromOutside,
     "program stopped, terminal lost"},
    // The guard outside the controller: its own stop, and its lines after
    // a controller that ended without its own.
    {"Guard ended - program stopped", Match::Start, EventKind::StopFromOutside,
     "program stopped, guard ended"},
    {"Program ended by signal", Match::Start, EventKind::StopFromOutside,
     "program ended by a signal"},
    {"Program ended with exit code", Match::Start, EventKind::StopFromOutside,
     "program ended, its supply left to the guard"},
    {"Program frozen", Match::Start, EventKind::StopFromOutside,
     "program frozen, ended by the guard"},
    {"Programm verlassen", Match::Whole, EventKind::ProgramEnd,
     "program ended during the measurement"},
    {"Power supply could not be cleared", Match::Start, EventKind::Problem, ""},
    {"Software problem detected", Match::Start, EventKind::Problem, ""},
}};

// Events that carry a text the operator typed: whatever that says, the
// line is no stop.
constexpr std::array<std::string_view, 3> kOperatorTexts{
    "Neuer User: ",
    "User ",
    "Extra file initiated as: ",
};

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

bool CarriesOperatorText(std::string_view text) {
  for (const std::string_view prefix : kOperatorTexts)
    if (StartsWith(text, prefix)) return true;
  return false;
}

bool Matches(std::string_view text, const KnownText& known) {
  switch (known.match) {
    case Match::Whole:
      return text == known.text;
    case Match::Start:
      return StartsWith(text, known.text);
    case Match::Anywhere:
      return text.find(known.text) != std::string_view::npos;
  }
  return false;
}

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

EventMeaning MeaningOf(std::string_view text) {
  EventMeaning meaning;
  // "could not be cleared yet - trying again" is not the last word.
  const size_t not_cleared = text.find(kNotCleared);
  meaning.supply_not_cleared = not_cleared != std::string_view::npos &&
                               text.substr(not_cleared + kNotCleared.size(), 4) != " yet";
  if (ParseStartEvent(text)) {
    meaning.kind = EventKind::MeasurementStart;
    return meaning;
  }
  if (StartsWith(text, kChangePrefix)) {
    meaning.kind = EventKind::CurrentChange;
    return meaning;
  }
  if (CarriesOperatorText(text)) {
    meaning.supply_not_cleared = false;
    return meaning;
  }
  for (const KnownText& known : kKnownTexts) {
    if (!Matches(text, known)) continue;
    meaning.kind = known.kind;
    meaning.ending = std::string(known.ending);
    if (!meaning.ending.empty() && meaning.supply_not_cleared)
      meaning.ending += ", power supply could not be cleared";
    return meaning;
  }
  return meaning;
}

bool EndsTheProgram(EventKind kind) {
  return kind == EventKind::SafetyStop || kind == EventKind::StopFromOutside ||
         kind == EventKind::ProgramEnd;
}

std::optional<StartEvent> ParseStartEvent(std::string_view text) {
  if (!StartsWith(text, kUserPrefix)) return std::nullopt;
  // The name may be empty: the marker then begins at the blank of "User ".
  const size_t marker = text.find(kStartMarker, kUserPrefix.size() - 1);
  if (marker == std::string_view::npos) return std::nullopt;
  StartEvent start;
  if (marker > kUserPrefix.size())
    start.user = std::string(text.substr(kUserPrefix.size(), marker - kUserPrefix.size()));
  start.date = Trimmed(text.substr(marker + kStartMarker.size()));
  return start;
}

std::optional<double> ChangedCurrent(std::string_view text) {
  if (!StartsWith(text, kChangePrefix)) return std::nullopt;
  std::string_view rest = text.substr(kChangePrefix.size());
  if (rest.size() < 2 || rest.substr(rest.size() - 2) != " A") return std::nullopt;
  return LogNumber(rest.substr(0, rest.size() - 2));
}

}  // namespace varnlog
