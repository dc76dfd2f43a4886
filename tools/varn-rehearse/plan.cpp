/*
 * Reads a plan from text, one key and value to a line, into the caller's Plan. ReadPlan trims each
 * line, looks up the key's setter in a shared table and lets it check and store the value. A
 * setter returns an empty string on success, otherwise the end of a sentence that ReadPlan begins
 * with the line number, key and value. Reading stops at the first problem, with the fields of
 * earlier lines already stored. What no single line can show, a direction and the required keys,
 * is checked after the last one.
 */
#include "plan.h"

#include <functional>
#include <map>
#include <sstream>

#include "core/number_text.h"

namespace varn_rehearse {
namespace {

using Setter = std::function<std::string(const std::string& value, Plan* plan)>;

// The comma expressions store the flag and return the empty string that means success. Only the
// exact lower-case words count: "Yes" is refused and leaves the flag as it was.
std::string YesNo(const std::string& value, bool* out) {
  if (value == "yes") return *out = true, "";
  if (value == "no") return *out = false, "";
  return "must be yes or no";
}

// The number fields take 25 characters; more would be dropped as typed.
constexpr size_t kFieldLength = 25;

// A number as the controller's fields read it, kept as text to be typed.
std::string NumberText(const std::string& value, std::string* out) {
  // The conversion serves only as a check; the text itself is stored, digits as written.
  double ignored = 0;
  if (!TextToNumber(value, ignored)) return "is no number";
  if (value.size() > kFieldLength) return "is longer than the field's 25 characters";
  *out = value;
  return "";
}

std::string NonZeroText(const std::string& value, std::string* out) {
  double number = 0;
  if (!TextToNumber(value, number)) return "is no number";
  if (value.size() > kFieldLength) return "is longer than the field's 25 characters";
  // The start sequence asks again for a zero maximum or step, for ever.
  if (number == 0) return "must not be 0";
  *out = value;
  return "";
}

std::string Integer(const std::string& value, int low, int high, int* out) {
  std::istringstream in(value);
  long long number = 0;
  char rest = 0;
  // Reading one more character finds what follows the digits: "1.5" gives 1, then the point lands
  // in rest and the value is refused. A number too large for long long fails the extraction and
  // gets the same message.
  if (!(in >> number) || in >> rest || value.find_first_not_of("+-0123456789") != std::string::npos)
    return "is no whole number";
  // The range is checked before narrowing to int; otherwise 4294967297 could wrap to 1 and pass.
  if (number < low || number > high)
    return "must be " + std::to_string(low) + " to " + std::to_string(high);
  *out = static_cast<int>(number);
  return "";
}

std::string Number(const std::string& value, double* out) {
  double number = 0;
  if (!TextToNumber(value, number)) return "is no number";
  *out = number;
  return "";
}

// Built on the first call and shared by later ones. A new key needs only an entry here, unless it
// is required; then ReadPlan needs a flag for it too.
const std::map<std::string, Setter>& Keys() {
  static const std::map<std::string, Setter> keys = {
      {"upwards", [](const std::string& v, Plan* p) { return YesNo(v, &p->upwards); }},
      {"downwards", [](const std::string& v, Plan* p) { return YesNo(v, &p->downwards); }},
      {"extra_temperatures",
       [](const std::string& v, Plan* p) { return YesNo(v, &p->extra_temperatures); }},
      {"minimum_a", [](const std::string& v, Plan* p) { return NumberText(v, &p->minimum_a); }},
      {"maximum_a", [](const std::string& v, Plan* p) { return NonZeroText(v, &p->maximum_a); }},
      {"step_a", [](const std::string& v, Plan* p) { return NonZeroText(v, &p->step_a); }},
      // The interval field takes four digits.
      {"interval_s",
       [](const std::string& v, Plan* p) { return Integer(v, 0, 9999, &p->interval_s); }},
      // The amount dialog takes 1 to 20 ("This makes no sense!" otherwise).
      {"values_per_setting",
       [](const std::string& v, Plan* p) { return Integer(v, 1, 20, &p->values_per_setting); }},
      {"maximum_c",
       [](const std::string& v, Plan* p) {
         // Number stores the value first and the check reads it back, so a refused maximum stays
         // in the plan while ReadPlan returns false.
         std::string problem = Number(v, &p->maximum_c);
         // At 0 or below the watchdog asks for a maximum at start-up and
         // stops at its first check.
         if (problem.empty() && p->maximum_c <= 0) problem = "must be above 0";
         return problem;
       }},
      {"shunt_ohm", [](const std::string& v, Plan* p) { return Number(v, &p->shunt_ohm); }},
      {"environment_c",
       [](const std::string& v, Plan* p) {
         // The local string keeps environment_c untouched unless the number was accepted.
         std::string text;
         std::string problem = NumberText(v, &text);
         if (problem.empty()) p->environment_c = text;
         return problem;
       }},
  };
  return keys;
}

// The comment is cut before the blanks, so "step_a 5 # coarse" leaves "step_a 5". Dropping \r lets
// files with CRLF line ends read the same.
std::string Trimmed(std::string text) {
  const size_t comment = text.find('#');
  if (comment != std::string::npos) text.erase(comment);
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

bool ReadPlan(std::string_view text, Plan* plan, std::string* message) {
  std::istringstream lines{std::string(text)};
  std::string line;
  int number = 0;
  bool has_maximum_a = false, has_step_a = false, has_maximum_c = false;
  while (std::getline(lines, line)) {
    // Counted before empty lines are skipped, so messages give the line's place in the text.
    ++number;
    line = Trimmed(line);
    if (line.empty()) continue;
    const size_t blank = line.find_first_of(" \t");
    const std::string key = line.substr(0, blank);
    // A key standing alone gets an empty value, refused below by name. The second trim allows
    // several blanks between key and value.
    const std::string value = blank == std::string::npos ? "" : Trimmed(line.substr(blank + 1));
    const std::string where = "plan line " + std::to_string(number) + ": ";
    const auto setter = Keys().find(key);
    if (setter == Keys().end()) return *message = where + "unknown key \"" + key + "\"", false;
    if (value.empty()) return *message = where + key + " has no value", false;
    // A repeated key is no error: the later line overwrites the earlier.
    const std::string problem = setter->second(value, plan);
    if (!problem.empty()) return *message = where + key + " \"" + value + "\" " + problem, false;
    has_maximum_a |= key == "maximum_a";
    has_step_a |= key == "step_a";
    has_maximum_c |= key == "maximum_c";
  }
  // Neither direction: the start sequence asks both questions again, for ever.
  if (!plan->upwards && !plan->downwards)
    return *message = "the plan measures neither upwards nor downwards", false;
  // The first missing key in this order is the one named. Other keys may be absent; their fields
  // keep what the caller's Plan held.
  for (auto [present, key] :
       {std::pair{has_maximum_a, "maximum_a"}, std::pair{has_step_a, "step_a"},
        std::pair{has_maximum_c, "maximum_c"}}) {
    if (!present) return *message = std::string("the plan has no ") + key, false;
  }
  return true;
}

}  // namespace varn_rehearse
