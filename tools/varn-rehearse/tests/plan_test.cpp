/*
 * Checks ReadPlan, which turns the text of a plan into a Plan or into a message saying what is
 * wrong. Two tests read accepted plans, one with eleven keys written out and one with little more
 * than the range, and look at the fields. The third feeds in refused texts and compares the whole
 * message.
 */
#include "plan.h"

#include <gtest/gtest.h>

namespace varn_rehearse {
namespace {

// Only the current range and the temperature limit: step_a and maximum_c have no default, as the
// last two refusals below show.
constexpr const char* kRange = "maximum_a 4\nstep_a 1\nmaximum_c 80\n";

TEST(Plan, TakesEveryKeyAndKeepsTheNumbersAsTyped) {
  Plan plan;
  std::string message;
  // The text mixes in a whole-line comment, a comment after a value and a CR LF ending; none of
  // them may reach a value.
  ASSERT_TRUE(
      ReadPlan("# a cable of the 2024 batch\n"
               "upwards no   # down only\n"
               "downwards yes\r\n"
               "minimum_a 0.5\n"
               "maximum_a 4.5\n"
               "step_a 1e0\n"
               "interval_s 45\n"
               "extra_temperatures no\n"
               "maximum_c 90.5\n"
               "shunt_ohm 0.01\n"
               "environment_c 21\n"
               "values_per_setting 20\n",
               &plan, &message))
      << message;
  EXPECT_FALSE(plan.upwards);
  EXPECT_TRUE(plan.downwards);
  EXPECT_EQ(plan.minimum_a, "0.5");
  // Currents stay text, so 1e0 must not come back as 1.
  EXPECT_EQ(plan.step_a, "1e0");
  EXPECT_EQ(plan.interval_s, 45);
  EXPECT_FALSE(plan.extra_temperatures);
  EXPECT_DOUBLE_EQ(plan.maximum_c, 90.5);
  EXPECT_NEAR(plan.shunt_ohm, 0.01, 1e-12);  // held as the controller holds it (Real6)
  EXPECT_EQ(plan.environment_c, "21");
  EXPECT_EQ(plan.values_per_setting, 20);
}

TEST(Plan, LeftOutKeysTakeThePreselectedAnswersAndTheRecordsDefaults) {
  Plan plan;
  std::string message;
  ASSERT_TRUE(ReadPlan(kRange, &plan, &message)) << message;
  EXPECT_TRUE(plan.upwards);
  EXPECT_TRUE(plan.downwards);
  EXPECT_TRUE(plan.extra_temperatures);
  EXPECT_EQ(plan.minimum_a, "0");
  EXPECT_EQ(plan.interval_s, 40);
  EXPECT_EQ(plan.values_per_setting, 4);
  EXPECT_DOUBLE_EQ(plan.shunt_ohm, 0);
  EXPECT_FALSE(plan.environment_c.has_value());
}

// Lines the start sequence could not take, or would ask about for ever.
TEST(Plan, RefusesWhatTheStartSequenceCannotTake) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"colour blue\n", "plan line 1: unknown key \"colour\""},
      {"upwards maybe\n", "plan line 1: upwards \"maybe\" must be yes or no"},
      {"maximum_a 4\nstep_a 0\n", "plan line 2: step_a \"0\" must not be 0"},
      {"maximum_a 0.0\n", "plan line 1: maximum_a \"0.0\" must not be 0"},
      {"minimum_a 1 A\n", "plan line 1: minimum_a \"1 A\" is no number"},
      {"maximum_a 4,5\n", "plan line 1: maximum_a \"4,5\" is no number"},
      {"step_a 0.000000000000000000000001\n",
       "plan line 1: step_a \"0.000000000000000000000001\" is longer than the field's 25 "
       "characters"},
      {"interval_s 30.5\n", "plan line 1: interval_s \"30.5\" is no whole number"},
      {"values_per_setting 21\n", "plan line 1: values_per_setting \"21\" must be 1 to 20"},
      {"maximum_c 0\n", "plan line 1: maximum_c \"0\" must be above 0"},
      {"shunt_ohm\n", "plan line 1: shunt_ohm has no value"},
      {"upwards no\ndownwards no\nmaximum_a 4\nstep_a 1\nmaximum_c 80\n",
       "the plan measures neither upwards nor downwards"},
      {"maximum_a 4\nmaximum_c 80\n", "the plan has no step_a"},
      {"maximum_a 4\nstep_a 1\n", "the plan has no maximum_c"},
  };
  for (const auto& c : cases) {
    Plan plan;
    std::string message;
    EXPECT_FALSE(ReadPlan(c.text, &plan, &message)) << c.text;
    EXPECT_EQ(message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace varn_rehearse
