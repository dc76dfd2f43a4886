// The lines of the event log "VARN.LOG" and of a personal output file:
// title line, column header line, event lines "T;hh:mm - text" and data
// rows "T;;row", code page 437 with CR LF line ends.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace varnlog {

// The columns of a data row from column 3 on: eight, then the five extra
// temperatures when they were taken.
enum Column : int {
  kCableTemp,
  kWantedCurrent,
  kCurrentByPowerSupply,
  kCurrentByDmm,
  kPower,
  kShuntVoltage,
  kCableVoltage,
  kResistance,
  kExtraTemp1,
  kColumnCount = kExtraTemp1 + 5,
};
constexpr int kBasicColumns = kExtraTemp1;

struct Event {
  size_t line_number = 0;
  int64_t time_s = 0;  // the MeasurementTime the line carries
  std::string clock;   // hh:mm
  std::string text;    // UTF-8
};

struct DataRow {
  size_t line_number = 0;
  int64_t time_s = 0;
  int columns = kBasicColumns;  // kBasicColumns or kColumnCount
  // Empty where the cell holds no number by the controller's rule.
  std::array<std::optional<double>, kColumnCount> values{};
};

struct ParsedLine {
  enum class Kind { Blank, Title, ColumnHeader, Event, Row, Malformed };
  Kind kind = Kind::Blank;
  Event event;          // Kind::Event
  DataRow row;          // Kind::Row
  std::string problem;  // Kind::Malformed: why the line was skipped
};

// One line without its line end, as code page 437 bytes.
ParsedLine ParseLine(std::string_view line, size_t line_number);

bool IsTitleLine(std::string_view line);
bool IsColumnHeaderLine(std::string_view line);

// Reads lines ending in LF (a CR before it is dropped). A last piece
// without a line end is handed out with complete false: the controller
// writes each line with its CR LF in one write, so such a line was cut off.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in) {}
  struct Line {
    std::string bytes;
    size_t number = 0;
    bool complete = true;
  };
  std::optional<Line> Next();

 private:
  std::istream& in_;
  size_t number_ = 0;
};

}  // namespace varnlog
