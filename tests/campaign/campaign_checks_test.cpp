// The campaign's checks find what they must find: a line torn or without
// its CR LF, a row that lost a field, times going back, a settings record
// cut short or saying "clean" after an abnormal end; and pass what the
// program rightly writes (a row cut at 255 characters, a garbled answer
// with a semicolon of its own).
#include "tests/campaign/campaign_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "files/settings_file.h"
#include "tests/support/program_harness.h"

namespace campaign {
namespace {

const std::string kHead =
    "Varnotherm         Log-Datei          Cable heating bench controller\r\n"
    "\r\n"
    "Measurement Time;Special Events;Measured Cable Temp;Wanted Current;"
    "Current measured by PowerSupply;calculated current;Cable Power;Shunt Voltage Drop;"
    "Cable Voltage Drop;Cable Resistance;\r\n"
    "\r\n"
    "0;08:00 - Programmstart\r\n";
const std::string kRow =
    "16;;+2.00000E+01; 1.00;1.0001; 1.00000000000000E+0000; 5.0E-0001;+1.0E-02;+5.0E-01; "
    "5.0E-0001";

struct LogCase {
  const char* what;
  std::string tail;  // after the head
  bool whole;
};

TEST(CampaignChecks, LogLines) {
  const std::string cut = "40;;" + std::string(251, '#');
  const LogCase cases[] = {
      {"events and rows", "8;08:00 - Setting new current to   1.00 A\r\n" + kRow + "\r\n", true},
      {"the last line not ended", kRow, false},
      {"a line feed without its carriage return", kRow + "\n", false},
      {"a row that lost a field", kRow.substr(0, kRow.rfind(';')) + "\r\n", false},
      {"a semicolon of its own in a plain row", kRow + ";x\r\n", false},
      {"a garbled answer with a semicolon", kRow + ";\xE4\r\n", true},
      {"a carriage return in a plain row", kRow.substr(0, 8) + "\r" + kRow.substr(8) + "\r\n",
       false},
      {"a row cut at 255 characters", cut + "\r\n", true},
      {"a line of 256 characters", cut + "#\r\n", false},
      {"time going back", kRow + "\r\n15;08:00 - Measurement Stoped!\r\n", false},
      {"neither event nor row", "Setting new current\r\n", false},
      {"an event without its clock", "16;Setting new current\r\n", false},
  };
  for (const LogCase& c : cases) {
    LogSummary summary;
    const std::vector<std::string> problems = CheckLogLines(kHead + c.tail, 9, &summary);
    EXPECT_EQ(problems.empty(), c.whole) << c.what << (problems.empty() ? "" : ": " + problems[0]);
  }
}

TEST(CampaignChecks, SettingsRecord) {
  const InfoRecordBytes clean = EncodeInfoRecord(varn_test::BenchSettings());
  const std::string bytes(clean.begin(), clean.end());
  EXPECT_TRUE(CheckSettingsRecord(bytes, false, false).empty());
  EXPECT_FALSE(CheckSettingsRecord(bytes.substr(0, 300), false, false).empty());
  // The bench's record says "clean": after an abnormal end the start's
  // rewrite must have made it "not clean", unless a file fault kept it.
  EXPECT_FALSE(CheckSettingsRecord(bytes, true, false).empty());
  EXPECT_TRUE(CheckSettingsRecord(bytes, true, true).empty());
  InfoRecord other = varn_test::BenchSettings();
  other.MeasureInterval = 40;
  const InfoRecordBytes changed = EncodeInfoRecord(other);
  EXPECT_FALSE(
      CheckSettingsRecord(std::string(changed.begin(), changed.end()), false, false).empty());
}

// The same seed, the same plan; other seeds, other plans.
TEST(CampaignChecks, PlansFollowTheirSeeds) {
  EXPECT_EQ(MakePlan(17).Describe(), MakePlan(17).Describe());
  EXPECT_NE(MakePlan(17).Describe(), MakePlan(18).Describe());
}

}  // namespace
}  // namespace campaign
