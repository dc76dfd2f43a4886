// A rehearsal plan: the answers an operator gives the start sequence of a
// measurement and the settings they need, as "key value" lines.
//
//   upwards yes            downwards no           extra_temperatures no
//   minimum_a 1            maximum_a 4            step_a 1
//   interval_s 30          values_per_setting 4   maximum_c 80
//   shunt_ohm 0.01         environment_c 20
//
// A "#" begins a comment. Numbers are read by the controller's own rule;
// the range and the interval are checked by the controller itself when the
// plan is rehearsed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varn_rehearse {

struct Plan {
  // Without a line, a question takes its preselected answer (yes).
  bool upwards = true;
  bool downwards = true;
  bool extra_temperatures = true;
  // Typed into the current fields as written; the minimum field starts at 0.
  std::string minimum_a = "0";
  std::string maximum_a;
  std::string step_a;
  // The settings record's defaults where the plan says nothing.
  int interval_s = 40;
  int values_per_setting = 4;
  double maximum_c = 0;
  double shunt_ohm = 0;
  // Typed into the environment temperature field; without a line, the
  // simulated bench's ambient.
  std::optional<std::string> environment_c;
};

// False with a message naming the line when a line is not understood or a
// value the start sequence cannot take is given.
bool ReadPlan(std::string_view text, Plan* plan, std::string* message);

}  // namespace varn_rehearse
