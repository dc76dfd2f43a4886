// One read-out against a small bench: the texts as the instruments sent
// them, the derived quantities with the -1.0 convention, conversion errors,
// the data row and the reading's time.
#include "measurement/readout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/real6.h"
#include "core/state.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "tests/support/scripted_bus.h"

namespace {

using bus_test::BusTest;

const char kMarker[] = " <<<<<<VAL ERROR>>>>>>>";

std::vector<std::string> Fields(const std::string& row) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = row.find(';', start)) != std::string::npos; start = end + 1)
    fields.push_back(row.substr(start, end - start));
  fields.push_back(row.substr(start));
  return fields;
}

class ReadOut : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    SetUpABenchInUse();
    Info.ShuntResistance = 0.5;
    SetReading("m1", "+7.50000E-01");  // 0.75 V over 0.5 ohm: 1.5 A
    SetReading("m3", "+3.75000E-01");  // 0.375 V: 0.25 ohm, 0.5625 W
  }
};

// Binary fractions throughout, so every derived number is exact.
TEST_F(ReadOut, TheDataRowByteForByte) {
  ReadCableTemperature();  // as the watchdog does
  State.CurrentlyWantedCurrent = 0.5;
  State.MeasurementTime = 42;
  ReadOutAndLog();
  const std::vector<std::string> lines = EventLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "42;; 2.34500E+01; 0.50;1.50000; 1.50000000000000E+0000; 5.62500000000000E-0001;"
            "+7.50000E-01;+3.75000E-01; 2.50000000000000E-0001");
  EXPECT_EQ(State.PresentCurrentByPowerSup, 1.5);
  EXPECT_EQ(State.PresentShuntVoltage, 0.75);
  EXPECT_EQ(State.PresentCableVoltage, 0.375);
  EXPECT_EQ(State.PresentCurrentByDMM, 1.5);
  EXPECT_EQ(State.PresentCableResistance, 0.25);
  EXPECT_EQ(State.PresentPower, 0.5625);
  EXPECT_EQ(State.ValErrors, 0);
  EXPECT_EQ(sim().Transcript().find(kMarker), std::string::npos);
  EXPECT_FALSE(State.ReadBusy);
}

TEST_F(ReadOut, WithoutAWatchdogReadingTheRowBeginsEmpty) {
  Seconds t = 0;
  ReadAllValues(t);
  const std::string row = ComposeDataRow();
  EXPECT_EQ(row.substr(0, 7), "; 0.00;");
  EXPECT_EQ(Fields(row).size(), 8u);
}

struct DeriveCase {
  const char* name;
  double shunt_ohm;
  const char* shunt_text;
  const char* cable_text;
  double by_dmm, resistance, power;
  bool conversion_error;
};

TEST_F(ReadOut, DerivedQuantitiesAndTheMinusOneConvention) {
  const DeriveCase cases[] = {
      {"all good", 0.5, "+7.50000E-01", "+3.75000E-01", 1.5, 0.25, 0.5625, false},
      {"shunt 0: current and resistance not available, power the negated cable voltage", 0,
       "+7.50000E-01", "+3.75000E-01", -1, -1, -0.375, false},
      {"negative shunt", -0.5, "+7.50000E-01", "+3.75000E-01", -1, -1, -0.375, false},
      {"no current through the shunt", 0.01, "+0.00000E+00", "+3.75000E-01", 0, -1, 0, false},
      {"a current backwards", 0.5, "-7.50000E-01", "+3.75000E-01", -1.5, -1, -0.5625, false},
      {"cable voltage with a trailing blank", 0.5, "+7.50000E-01", "3.75000E-01 ", 1.5, 0, 0, true},
      {"shunt voltage garbled", 0.5, "+7.5000#E-01", "+3.75000E-01", 0, -1, 0, true},
  };
  for (const DeriveCase& c : cases) {
    Info.ShuntResistance = c.shunt_ohm;
    SetReading("m1", c.shunt_text);
    SetReading("m3", c.cable_text);
    const size_t shown_before = sim().Transcript().size();
    Seconds t = 0;
    ReadAllValues(t);
    EXPECT_EQ(State.PresentCurrentByDMM, c.by_dmm) << c.name;
    EXPECT_EQ(State.PresentCableResistance, c.resistance) << c.name;
    EXPECT_EQ(State.PresentPower, c.power) << c.name;
    EXPECT_EQ((State.ValErrors & ConversionError) != 0, c.conversion_error) << c.name;
    const bool marker = sim().Transcript().find(kMarker, shown_before) != std::string::npos;
    EXPECT_EQ(marker, c.conversion_error) << c.name;
    // the row carries the texts as received
    const std::vector<std::string> fields = Fields(ComposeDataRow());
    ASSERT_EQ(fields.size(), 8u) << c.name;
    EXPECT_EQ(fields[5], c.shunt_text) << c.name;
    EXPECT_EQ(fields[6], c.cable_text) << c.name;
  }
}

TEST_F(ReadOut, MinusOneIsWrittenAsANumber) {
  Info.ShuntResistance = 0;
  Seconds t = 0;
  ReadAllValues(t);
  const std::vector<std::string> fields = Fields(ComposeDataRow());
  EXPECT_EQ(fields[3], "-1.00000000000000E+0000");
  EXPECT_EQ(fields[4], "-3.75000000000000E-0001");
  EXPECT_EQ(fields[7], "-1.00000000000000E+0000");
}

// Decimal readings are no binary fractions: what is stored is held at the
// settings file's precision, every derived value included.
TEST_F(ReadOut, StoredQuantitiesAreReal6Values) {
  Info.ShuntResistance = RoundToReal6(0.01L);
  SetReading("m1", "+1.23457E-02");
  SetReading("m3", "+3.33333E-01");
  script().Answer("power", "Measure:Current?", "1.23450");
  Seconds t = 0;
  ReadAllValues(t);
  for (double v :
       {State.PresentCurrentByPowerSup, State.PresentShuntVoltage, State.PresentCableVoltage,
        State.PresentCurrentByDMM, State.PresentCableResistance, State.PresentPower})
    EXPECT_EQ(RoundToReal6(v), v);
  EXPECT_NEAR(State.PresentCurrentByDMM, 1.23457, 1e-9);
  EXPECT_NEAR(State.PresentCableResistance, 0.333333 / 1.23457, 1e-9);
}

TEST_F(ReadOut, APowerSupplyAnswerThatIsNoNumber) {
  script().Answer("power", "Measure:Current?", "ERROR -113");
  Seconds t = 0;
  ReadAllValues(t);
  EXPECT_EQ(State.PresentCurrentByPowerSup, 0);
  EXPECT_NE(State.ValErrors & ConversionError, 0);
  EXPECT_EQ(Fields(ComposeDataRow())[2], "ERROR -113");
  // the next read-out starts with no error left
  script().Answer("power", "Measure:Current?", "1.50000");
  ReadAllValues(t);
  EXPECT_EQ(State.ValErrors, 0);
}

// The row's time is taken right after the voltage drops, before the five
// further temperatures, which take more than 5.5 s.
TEST_F(ReadOut, TheExtraTemperaturesMakeThirteenFieldsAfterTheReadingTime) {
  State.ExtraTemperatures = true;
  Seconds reading_time = 0;
  const int64_t start_ms = sim().NowMs();
  State.MeasurementTime = 0;
  platform::SetTickHandler([] { ++State.MeasurementTime; });
  ReadAllValues(reading_time);
  const double drops_s = 12.4, extras_s = 5.55;
  EXPECT_NEAR(reading_time, drops_s * 18.2, 2);
  EXPECT_NEAR(State.MeasurementTime - reading_time, extras_s * 18.2, 2);
  EXPECT_GE(sim().NowMs() - start_ms, 17950);

  const std::vector<std::string> fields = Fields(ComposeDataRow());
  ASSERT_EQ(fields.size(), 13u);
  EXPECT_EQ(fields[8], " 2.10000E+01");
  EXPECT_EQ(fields[12], " 2.50000E+01");
}

TEST_F(ReadOut, ARowLongerThan255CharactersIsCut) {
  script().Answer("power", "Measure:Current?", std::string(200, '7'));
  State.ExtraTemperatures = true;
  Seconds t = 0;
  ReadAllValues(t);
  const std::string row = ComposeDataRow();
  ASSERT_EQ(row.size(), 255u);
  EXPECT_EQ(row.substr(0, 7), "; 0.00;");
  ReadOutAndLog();
  const std::vector<std::string> lines = EventLogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().size(), 255u) << "the whole line is a short text";
}

// Found busy, the temperature read says so in the log and waits in 10 ms
// steps for the holder to let go.
TEST_F(ReadOut, ATemperatureReadThatFindsTheBusOccupiedWaits) {
  static int ticks_left = 0;
  ticks_left = 5;
  State.ReadBusy = true;
  platform::SetTickHandler([] {
    if (--ticks_left == 0) State.ReadBusy = false;
  });
  const int64_t start_ms = sim().NowMs();
  ReadCableTemperature();
  EXPECT_FALSE(State.ReadBusy);
  EXPECT_GE(sim().NowMs() - start_ms, 4 * 1000 / 18);
  const std::vector<std::string> lines = EventLogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(
                " - Software problem detected: parrallel access to gpib-interface! Delaying..."),
            std::string::npos);
  EXPECT_EQ(State.TemperatureText, " 2.34500E+01");
  EXPECT_EQ(State.PresentCableTemperature, RoundToReal6(23.45L));
}

// The watchdog's reading adds a conversion error but neither clears the
// flags nor shows the marker; the read-out clears them at its start.
TEST_F(ReadOut, ATemperatureThatIsNoNumberCountsAsZero) {
  SetReading("mo", "  OVERFLOW  ");
  State.PresentCableTemperature = 50;
  ReadCableTemperature();
  EXPECT_EQ(State.PresentCableTemperature, 0);
  EXPECT_EQ(State.TemperatureText, "  OVERFLOW  ");
  EXPECT_NE(State.ValErrors & ConversionError, 0);
  EXPECT_EQ(sim().Transcript().find(kMarker), std::string::npos);
}

TEST_F(ReadOut, TheMarkerStandsAtTheCursorWithoutALineEnd) {
  platform::GotoXY(10, 5);
  State.ValErrors = 0;
  ShowValError();
  EXPECT_EQ(sim().CursorX(), 10);
  State.ValErrors = ConversionError;
  ShowValError();
  EXPECT_EQ(sim().Row(5).substr(9, 23), kMarker);
  EXPECT_EQ(sim().CursorX(), 10 + 23);
  EXPECT_EQ(sim().CursorY(), 5);
}

}  // namespace
