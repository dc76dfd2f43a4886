// The status screen drawn from a prepared state: every row, its colours,
// the number forms and where the cursor is left.
#include "screens/status_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/display.h"
#include "tests/support/sim_machine.h"

namespace varn_test {
namespace {

// C4h is the horizontal line of the DOS character set; 80 of them fill a whole screen row.
const std::string kBoxLine(80, '\xC4');

// Prepares a state in which nearly each row has a value of its own, so a swapped or missing field
// shows in the row comparison. The clock stands at 09:05.
class StatusScreenTest : public AtNineOFiveTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, so the values below stand whatever it put into Info and State.
    AtNineOFiveTest::SetUp();
    Info.UserName = "Mustermann";
    Info.ShuntResistance = 0.01;
    Info.T0 = 20;
    Info.MaxCableTemperature = 80;
    State.ProgramState = "Waiting";
    State.MeasurementTime = 125;
    // The screen shows times left, not times: 122 - 125 gives -3 for the overdue reading, and 1000
    // - 125 gives 875 for the next change.
    State.NextReadTime = 122;  // overdue
    State.NextChangeTime = 1000;
    State.CurrentlyWantedCurrent = 0;
    State.ShuntVoltageText = "+1.50000E-02";
    State.CableVoltageText = "+2.34567E+00";
    State.CurrentByPowerSupText = "1.500";
    State.PresentCurrentByDMM = 1.5;
    State.PresentPower = 3.51851;
    State.PresentCableResistance = -1.0;
    State.PresentCableTemperature = 23.456;
    // Ten events are stored and only the first five are shown. Index 0 is the newest and comes
    // last, on row 22; index 4 is on row 18.
    for (size_t i = 0; i < 10; ++i) State.LastActions[i] = "event " + std::to_string(i);
    State.Redraw = true;
  }
  std::string Row(int row) { return sim().Row(row); }
};

TEST_F(StatusScreenTest, ShowsEveryRowFromTheState) {
  sim();
  ShowStatusScreen();
  // In row 1 the clock text starts at column 57: 56 cells for the user, then 24 for the time with
  // its trailing blanks. Shorter rows are padded to the full width when compared, so leftovers
  // behind a text would be noticed.
  const std::string expected[25] = {
      Padded("Aktueller Benutzer: Mustermann").substr(0, 56) + "Systemuhrzeit: 09:05    ",
      kBoxLine,
      "Present program state: Waiting",
      "Measurement Time in seconds: 125",
      "Time in Seconds until reading out measurement-values: -3",
      "Time in Seconds until setting next Current-Value: 875",
      "Currently Wanted Current:   0.00",
      "PresentShuntVoltage: +1.50000E-02 V ; PresentCableVoltage: +2.34567E+00 V ; ",
      "PresentCurrentByPowerSup: 1.500 A ; PresentCurrentByDMM:     1.500000 A",
      "PresentVarnotherm:     3.52 W ; PresentCableResistance:   -1.00000 OHM",
      "Shunt Resistance:      0.0100000 OHM",
      "T0:  20.00 deg C",
      "Present Cable Temperature:  23.46 deg C",
      "Maximum cable surface temperature:   80.0 Deg Celsius",
      "",
      "Die Letzten 5 Aktionen:",
      "",
      "event 4",
      "event 3",
      "event 2",
      "event 1",
      "event 0",
      kBoxLine,
      "<s> start/stop measurement   <n> set values in output file      <a> add 100 s ",
      "<u> change User  <h> Shunt resistance <m> set max temp. <i> MeasInt   <x> Exit",
  };
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(Row(row), Padded(expected[row - 1])) << "row " << row;
  EXPECT_FALSE(State.Redraw);
  // "Present program state: " is 23 characters long, so the cursor rests on the first letter of
  // the state itself.
  EXPECT_EQ(sim().CursorX(), 24);
  EXPECT_EQ(sim().CursorY(), 3);
}

TEST_F(StatusScreenTest, ColoursOfTheRows) {
  sim();
  platform::SetTextColor(14);  // whatever a dialog left behind
  platform::SetBackground(1);
  ShowStatusScreen();
  auto attr = [&](int column, int row) { return sim().At(column, row).attr; };
  EXPECT_EQ(attr(1, 1), 0x07);
  EXPECT_EQ(attr(57, 1), 0x07);
  EXPECT_EQ(attr(80, 2), 0x07);
  // The label has 23 characters and "Waiting" 7, which makes 30 cells in light red. The heading on
  // row 16 and the events are light blue, the rest light grey.
  for (int column = 1; column <= 30; ++column) EXPECT_EQ(attr(column, 3), 0x0C) << column;
  for (int row = 4; row <= 14; ++row) EXPECT_EQ(attr(1, row), 0x07) << row;
  for (int column = 1; column <= 23; ++column) EXPECT_EQ(attr(column, 16), 0x09) << column;
  for (int row = 18; row <= 22; ++row)
    for (int column = 1; column <= 7; ++column) EXPECT_EQ(attr(column, row), 0x09) << row;
  EXPECT_EQ(attr(1, 23), 0x07);
  EXPECT_EQ(attr(78, 24), 0x07);
  EXPECT_EQ(attr(78, 25), 0x07);
  // The last step leaves grey text for whatever is written next.
  platform::Write("x");
  // The x lands where the cursor was left, on a cell that was light red a moment ago, so 07h here
  // can only come from the new text colour.
  EXPECT_EQ(attr(24, 3), 0x07);
}

// Fixed forms widen for big numbers and carry the sign; counters show
// negative values plainly.
TEST_F(StatusScreenTest, NumberForms) {
  struct Case {
    MeasurementQuantity wanted, by_dmm, power, resistance, shunt, t0, cable, max;
    Seconds time, next_read, next_change;
    // Index 0 is row 4. An empty string means that the row is not checked in that case.
    const char* rows[11];  // rows 4 to 14
  };
  // T0 of 1000 takes one cell more than 20 with its padding, and the unit moves right. Values are
  // rounded, not cut: 150.06 shows as 150.1 and 123.456 as 123.46. In the second case 39990 -
  // 40000 gives -10.
  const Case cases[] = {
      {1.5,
       0,
       -12.3456,
       12345.678901,
       1.25e-4,
       -5,
       100.004,
       150.06,
       0,
       4,
       8,
       {"Measurement Time in seconds: 0", "Time in Seconds until reading out measurement-values: 4",
        "Time in Seconds until setting next Current-Value: 8", "Currently Wanted Current:   1.50",
        "", "", "PresentVarnotherm:   -12.35 W ; PresentCableResistance: 12345.67890 OHM",
        "Shunt Resistance:      0.0001250 OHM", "T0:  -5.00 deg C",
        "Present Cable Temperature: 100.00 deg C",
        "Maximum cable surface temperature:  150.1 Deg Celsius"}},
      {123.456,
       -1,
       123456.784,
       0,
       12345678.5,
       1000,
       -0.5,
       -20,
       40000,
       39990,
       39000,
       {"Measurement Time in seconds: 40000",
        "Time in Seconds until reading out measurement-values: -10",
        "Time in Seconds until setting next Current-Value: -1000",
        "Currently Wanted Current: 123.46", "",
        "PresentCurrentByPowerSup: 1.500 A ; PresentCurrentByDMM:    -1.000000 A",
        "PresentVarnotherm: 123456.78 W ; PresentCableResistance:    0.00000 OHM",
        "Shunt Resistance: 12345678.5000000 OHM", "T0: 1000.00 deg C",
        "Present Cable Temperature:  -0.50 deg C",
        "Maximum cable surface temperature:  -20.0 Deg Celsius"}},
  };
  sim();
  for (const Case& c : cases) {
    State.CurrentlyWantedCurrent = c.wanted;
    State.PresentCurrentByDMM = c.by_dmm;
    State.PresentPower = c.power;
    State.PresentCableResistance = c.resistance;
    Info.ShuntResistance = c.shunt;
    Info.T0 = c.t0;
    State.PresentCableTemperature = c.cable;
    Info.MaxCableTemperature = c.max;
    State.MeasurementTime = c.time;
    State.NextReadTime = c.next_read;
    State.NextChangeTime = c.next_change;
    // The first call clears Redraw and the loop does not set it again, so the second case also
    // shows that the screen is drawn whenever it is called.
    ShowStatusScreen();
    for (int row = 4; row <= 14; ++row) {
      const std::string want = c.rows[row - 4];
      if (want.empty()) continue;
      EXPECT_EQ(Trimmed(Row(row)), want) << "row " << row;
    }
  }
}

TEST_F(StatusScreenTest, EmptyLastActionsLeaveTheirRowsEmpty) {
  // Resets all entries to empty strings. Rows 18 to 22 must then be blank without the line on row
  // 23 moving up.
  State.LastActions = {};
  sim();
  ShowStatusScreen();
  for (int row = 17; row <= 22; ++row) EXPECT_EQ(Row(row), Padded("")) << row;
  EXPECT_EQ(Row(23), kBoxLine);
}

TEST_F(StatusScreenTest, EventOf79CharactersFillsItsRowOnly) {
  const std::string newest = "0;09:05 - " + std::string(69, 'N');
  const std::string oldest = "0;09:05 - " + std::string(69, 'O');
  // The prefix has 10 characters, so 69 more make 79 and leave column 80 free. If such a text ran
  // on into the next row, row 19 or the line on row 23 would show it.
  ASSERT_EQ(newest.size(), 79u);
  State.LastActions[0] = newest;
  State.LastActions[4] = oldest;
  sim();
  ShowStatusScreen();
  EXPECT_EQ(Row(18), oldest + " ");
  EXPECT_EQ(Row(19), Padded("event 3"));
  EXPECT_EQ(Row(22), newest + " ");
  EXPECT_EQ(Row(23), kBoxLine);
  EXPECT_EQ(Row(24).substr(0, 4), "<s> ");
}

TEST_F(StatusScreenTest, LongUserNamesAreCoveredByTheClockAndTheLine) {
  std::string name40;
  for (int i = 0; i < 40; ++i) name40.push_back(static_cast<char>('A' + i % 26));
  Info.UserName = name40;
  sim();
  ShowStatusScreen();
  // The label takes 20 columns, so 36 characters of the name fit before column 57. The last four
  // of the 40 are overwritten by the clock.
  EXPECT_EQ(Row(1), "Aktueller Benutzer: " + name40.substr(0, 36) + "Systemuhrzeit: 09:05    ");

  // 20 + 65 = 85 characters, so the closing 12345 runs over into row 2, where the line drawn
  // afterwards must cover it.
  const std::string name65 = name40 + std::string(20, 'x') + "12345";
  Info.UserName = name65;
  ShowStatusScreen();
  // The clock text covers columns 57 to 76 only. Columns 77 to 80 keep the name's characters from
  // index 56 on, four of the x.
  EXPECT_EQ(Row(1), "Aktueller Benutzer: " + name65.substr(0, 36) + "Systemuhrzeit: 09:05" +
                        name65.substr(56, 4));
  EXPECT_EQ(Row(2), kBoxLine);
  EXPECT_EQ(Trimmed(Row(3)), "Present program state: Waiting");
}

}  // namespace
}  // namespace varn_test
