// The event log, the data rows, the personal output file (XFile),
// LastActions and the clock texts: whole starts of the program byte for
// byte, and the operations called one by one on the simulated machine.
#include "files/event_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state.h"
#include "tests/support/files_fixture.h"
#include "tests/support/program_harness.h"

namespace {

using files_test::ErrorMessages;
using files_test::FileModuleTest;
using files_test::HostFile;
using files_test::PutHostFile;
using varn_test::ProgramHarness;
using varn_test::RunOutcome;

const std::string kHeader =
    "Measurement Time;Special Events;Measured Cable Temp;Wanted Current;"
    "Current measured by PowerSupply;calculated current;Cable Power;Shunt Voltage Drop;"
    "Cable Voltage Drop;Cable Resistance;";
const std::string kTitle = "Varnotherm         Log-Datei          Cable heating bench controller";

TEST(EventLog, ColumnHeaderNamesTenColumnsAndEndsWithASemicolon) {
  EXPECT_EQ(ColumnHeaderLine(), kHeader);
}

TEST(EventLog, FirstAndSecondStartByteForByte) {
  std::string log_after_first;
  std::string settings_after_first;
  {
    ProgramHarness h({"cold"});
    h.options().record_transcript = true;
    h.sim().Type("\r\rx");  // the two missing files, then quit
    ASSERT_EQ(h.Run().exit_code, 0);
    EXPECT_EQ(ErrorMessages(h.sim()),
              (std::vector<std::string>{"File \"C:\\VARN\\VARN.INF\" currently not exists!",
                                        "File \"C:\\VARN\\VARN.LOG\" currently not exists!"}));
    log_after_first = h.File("C:\\VARN\\VARN.LOG");
    settings_after_first = h.File("C:\\VARN\\VARN.INF");
  }
  EXPECT_EQ(log_after_first, kTitle + "\r\n" + "\r\n" + kHeader + "\r\n" + "\r\n" +
                                 "0;08:00 - Programmstart\r\n" +
                                 "0;08:00 - Programm verlassen\r\n");

  ProgramHarness h({"cold"});
  h.options().record_transcript = true;
  h.options().start_time = {9, 5, 0, 0};
  PutHostFile(h.drive_c(), "VARN/VARN.LOG", log_after_first);
  PutHostFile(h.drive_c(), "VARN/VARN.INF", settings_after_first);
  h.sim().Type("x");
  ASSERT_EQ(h.Run().exit_code, 0);
  EXPECT_TRUE(ErrorMessages(h.sim()).empty());
  EXPECT_EQ(h.File("C:\\VARN\\VARN.LOG"), log_after_first + "\r\n" + "0;09:05 - Programmstart\r\n" +
                                              "0;09:05 - Programm verlassen\r\n");
}

// ---- the operations one by one: 09:05, the event log present and empty ----

class EventLogModule : public FileModuleTest {};

// Texts whose every character tells where it stood.
std::string Numbered(size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += static_cast<char>('A' + i % 26);
  return text;
}

TEST_F(EventLogModule, LastActionsKeepsLinesUpTo79AndShortensLongerOnes) {
  State.MeasurementTime = 125;
  const std::string prefix = "125;09:05 - ";  // 12 characters
  const std::string line79 = prefix + Numbered(67);
  const std::string line80 = prefix + Numbered(68);
  const std::string line255 = (prefix + Numbered(300)).substr(0, 255);

  fWriteEvent(Numbered(67));
  EXPECT_EQ(State.LastActions[0], line79);
  fWriteEvent(Numbered(68));
  EXPECT_EQ(State.LastActions[0], line80.substr(0, 10) + "[..]" + line80.substr(15));
  EXPECT_EQ(State.LastActions[0].size(), 79u);
  // A line cut to 255: "[..]" pushes its last 4 characters out before the last 65 are kept.
  fWriteEvent(Numbered(300));
  EXPECT_EQ(State.LastActions[0], line255.substr(0, 10) + "[..]" + line255.substr(186, 65));
  EXPECT_EQ(State.LastActions[1], line80.substr(0, 10) + "[..]" + line80.substr(15));
  EXPECT_EQ(State.LastActions[2], line79);

  // The log gets every line whole, cut only after the 255th character.
  EXPECT_EQ(Log(), line79 + "\r\n" + line80 + "\r\n" + line255 + "\r\n");
}

TEST_F(EventLogModule, LastActionsHoldsTheTenNewestEventsNewestFirst) {
  for (int i = 1; i <= 12; ++i) {
    State.MeasurementTime = i;
    fWriteEvent("event " + std::to_string(i));
  }
  for (int k = 0; k < 10; ++k)
    EXPECT_EQ(State.LastActions[static_cast<size_t>(k)],
              std::to_string(12 - k) + ";09:05 - event " + std::to_string(12 - k));
  fWrite(13, "a data row");
  EXPECT_EQ(State.LastActions[0], "12;09:05 - event 12");  // data rows never go there
}

TEST_F(EventLogModule, DataRowsGoToTheXFileOnlyWhenMarked) {
  PutHostFile(drive(), "VARN/mine.log", kHeader + "\r\n");
  State.PersonalFileName = "C:\\VARN\\mine.log";
  State.PersonalFileActive = true;
  State.MeasurementTime = 50;

  State.ToPersonalFile = false;
  fWrite(44, "row A");
  State.ToPersonalFile = true;
  fWrite(45, "row B");
  fWriteEvent("an event");  // events go to both whatever ToPersonalFile says
  State.ToPersonalFile = false;
  fWriteEvent("another event");
  State.PersonalFileActive = false;
  State.ToPersonalFile = true;
  fWrite(46, "row C");
  fWrite(47, std::string(300, 'r'));  // cut after the 255th character

  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Log(),
            "44;;row A\r\n45;;row B\r\n50;09:05 - an event\r\n50;09:05 - another event\r\n"
            "46;;row C\r\n47;;" +
                std::string(251, 'r') + "\r\n");
  EXPECT_EQ(HostFile(drive(), "VARN/mine.log"),
            kHeader + "\r\n45;;row B\r\n50;09:05 - an event\r\n50;09:05 - another event\r\n");
}

// The dialog in front of it (tests/screens) names the file; here the file
// itself: made with the column header, and never over one that is there.
TEST_F(EventLogModule, APersonalFileIsMadeWithItsHeaderAndNeverOverAnother) {
  State.PersonalFileName = "C:\\VARN\\data02.log";
  EXPECT_FALSE(PersonalFileExists());
  CreatePersonalFile();
  EXPECT_TRUE(PersonalFileExists());
  EXPECT_EQ(HostFile(drive(), "VARN/data02.log"), kHeader + "\r\n");

  PutHostFile(drive(), "VARN/data01.log", "keep me\r\n");
  State.PersonalFileName = "C:\\VARN\\data01.log";
  EXPECT_TRUE(PersonalFileExists());
  CreatePersonalFile();
  EXPECT_EQ(HostFile(drive(), "VARN/data01.log"), "keep me\r\n");
  EXPECT_EQ(Log(), "") << "making the file is no event";
}

struct ClockCase {
  platform::TimeOfDay time;
  platform::Date date;
  const char* time_text;
  const char* date_text;
};

TEST(ClockTexts, HoursAndMinutesWithLeadingZerosDatesWithout) {
  const ClockCase cases[] = {
      {{0, 0, 0, 0}, {2001, 12, 31}, "00:00", "2001-12-31"},
      {{9, 5, 59, 99}, {2001, 3, 7}, "09:05", "2001-3-7"},
      {{23, 59, 0, 0}, {2026, 1, 1}, "23:59", "2026-1-1"},
      {{10, 10, 0, 0}, {1999, 10, 10}, "10:10", "1999-10-10"},
  };
  for (const ClockCase& c : cases) {
    platform::sim::Options options;
    options.drive_c = varn_test::MakeDriveC();
    options.start_time = c.time;
    options.start_date = c.date;
    {
      platform::sim::SimPlatform sim(options);
      EXPECT_EQ(TimeText(), c.time_text);
      EXPECT_EQ(DateText(), c.date_text);
    }
    std::filesystem::remove_all(options.drive_c);
  }
}

}  // namespace
