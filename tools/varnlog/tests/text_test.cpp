// Bytes of the controller's files: code page 437, numbers, lines.
#include <gtest/gtest.h>

#include <sstream>

#include "varnlog/cp437.h"
#include "varnlog/log_lines.h"
#include "varnlog/numbers.h"

namespace varnlog {
namespace {

TEST(VarnlogCp437, CharactersOfTheControllersTexts) {
  const struct {
    const char* bytes;
    const char* utf8;
  } kCases[] = {
      {"\x84", "ä"},
      {"\x94", "ö"},
      {"\x81", "ü"},
      {"\xE1", "ß"},
      {"\x8E", "Ä"},
      {"\x99", "Ö"},
      {"\x9A", "Ü"},
      {"\xC4", "─"},
      {"\xF8", "°"},
      {"\xEA", "Ω"},
      {"\xE6", "µ"},
      {"\xFF", "\u00a0"},
      {"\x7F", "⌂"},
      {"\x0D", "♪"},
      {"\x01", "☺"},
      {"Programm verlassen", "Programm verlassen"},
      {"M\x84rz \x94l Gr\x81\xE1"
       "e",
       "März öl Grüße"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Cp437ToUtf8(c.bytes), c.utf8) << c.bytes;
  EXPECT_EQ(Cp437ToUtf8(std::string(1, '\0')), " ");
}

// Every byte is one character and none of them a control character.
TEST(VarnlogCp437, EveryByteGivesOnePrintableCharacter) {
  for (int b = 0; b < 256; ++b) {
    const std::string utf8 = Cp437ToUtf8(std::string(1, static_cast<char>(b)));
    ASSERT_FALSE(utf8.empty()) << b;
    const auto lead = static_cast<unsigned char>(utf8[0]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    EXPECT_EQ(utf8.size(), length) << b;
    if (length == 1) {
      EXPECT_GE(lead, 0x20) << b;
      EXPECT_LT(lead, 0x7F) << b;
    }
  }
}

TEST(VarnlogNumber, TheControllersRule) {
  const struct {
    const char* text;
    std::optional<double> value;
  } kCases[] = {
      {" 1.50", 1.5},
      {"    23.45670", 23.4567},
      {" 1.23000000000000E-0002", 0.0123},
      {"-1.00000000000000E+0000", -1.0},
      {"+2.15E+01", 21.5},
      {"1e3", 1000.0},
      {"0", 0.0},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1.5 ", std::nullopt},  // a trailing blank
      {"1,5", std::nullopt},
      {".5", std::nullopt},
      {"5.", std::nullopt},
      {"1E", std::nullopt},
      {"ERR", std::nullopt},
      {"--1", std::nullopt},
      {"\t1", std::nullopt},
      {"1E999", std::nullopt},  // no finite number
  };
  for (const auto& c : kCases) EXPECT_EQ(LogNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(VarnlogCsvNumber, ShortestTextThatReadsBack) {
  const struct {
    double value;
    const char* text;
  } kCases[] = {
      {1.5, "1.5"}, {0.0123, "0.0123"}, {-1.0, "-1"},    {0.0, "0"},
      {-0.0, "0"},  {2.0002, "2.0002"}, {1e-7, "1e-07"}, {0.125033635843780, "0.12503363584378"},
  };
  for (const auto& c : kCases) EXPECT_EQ(CsvNumber(c.value), c.text);
}

TEST(VarnlogParseLine, KindsOfLine) {
  using Kind = ParsedLine::Kind;
  const struct {
    const char* line;
    Kind kind;
    const char* problem;
  } kCases[] = {
      {"", Kind::Blank, ""},
      {"Varnotherm         Log-Datei          anything", Kind::Title, ""},
      {"Measurement Time;Special Events;Measured Cable Temp;Wanted Current;Current measured by "
       "PowerSupply;calculated current;Cable Power;Shunt Voltage Drop;Cable Voltage Drop;Cable "
       "Resistance;",
       Kind::ColumnHeader, ""},
      {"125;09:05 - Measurement Stoped!", Kind::Event, ""},
      {"0;09:05 - Neuer User: a;b", Kind::Event, ""},
      {"4;;;1;2;3;4;5;6;7", Kind::Row, ""},
      {"4;;1;2;3;4;5;6;7;8;9;10;11;12;13", Kind::Row, ""},
      {"4;;1;2;3;4;5;6;7", Kind::Malformed, "data row with 7 fields (8 or 13 expected)"},
      {"4;;1;2;3;4;5;6;7;8;9", Kind::Malformed, "data row with 9 fields (8 or 13 expected)"},
      {"no separator", Kind::Malformed, "no \";\" after a time stamp"},
      {";09:05 - x", Kind::Malformed, "no time stamp in column 1"},
      {"1x;09:05 - x", Kind::Malformed, "no time stamp in column 1"},
      {"12;9:05 - x", Kind::Malformed, "neither an event line nor a data row"},
      {"12;09:05 -x", Kind::Malformed, "neither an event line nor a data row"},
  };
  for (const auto& c : kCases) {
    const ParsedLine parsed = ParseLine(c.line, 7);
    EXPECT_EQ(parsed.kind, c.kind) << c.line;
    EXPECT_EQ(parsed.problem, c.problem) << c.line;
  }
}

TEST(VarnlogParseLine, EventAndRowContents) {
  const ParsedLine event = ParseLine("125;09:05 - Neuer User: J\x81rgen", 3);
  EXPECT_EQ(event.event.time_s, 125);
  EXPECT_EQ(event.event.clock, "09:05");
  EXPECT_EQ(event.event.text, "Neuer User: Jürgen");
  EXPECT_EQ(event.event.line_number, 3u);

  // The temperature text is empty before the watchdog's first reading.
  const ParsedLine row = ParseLine(
      "4;;; 0.50;0.5001; 5.00000000000000E-0001; 1.25000000000000E-0001;  0.005;  0.25;"
      "-1.00000000000000E+0000",
      9);
  ASSERT_EQ(row.kind, ParsedLine::Kind::Row);
  EXPECT_EQ(row.row.time_s, 4);
  EXPECT_EQ(row.row.columns, kBasicColumns);
  EXPECT_FALSE(row.row.values[kCableTemp]);
  EXPECT_EQ(row.row.values[kWantedCurrent], 0.5);
  EXPECT_EQ(row.row.values[kCurrentByPowerSupply], 0.5001);
  EXPECT_EQ(row.row.values[kPower], 0.125);
  EXPECT_EQ(row.row.values[kResistance], -1.0);
}

TEST(VarnlogLineReader, LineEndsAndACutOffLastLine) {
  std::istringstream in("one\r\ntwo\n\r\nthree\r");
  LineReader reader(in);
  std::vector<LineReader::Line> lines;
  while (auto line = reader.Next()) lines.push_back(*line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].bytes, "one");
  EXPECT_EQ(lines[1].bytes, "two");
  EXPECT_EQ(lines[2].bytes, "");
  EXPECT_TRUE(lines[2].complete);
  EXPECT_EQ(lines[3].number, 4u);
  EXPECT_FALSE(lines[3].complete);

  std::istringstream whole("a\r\nb\r\n");
  LineReader complete(whole);
  EXPECT_TRUE(complete.Next()->complete);
  EXPECT_TRUE(complete.Next()->complete);
  EXPECT_FALSE(complete.Next());
}

}  // namespace
}  // namespace varnlog
