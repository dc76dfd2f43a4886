#include "varnlog/log_lines.h"

#include <vector>

#include "varnlog/cp437.h"
#include "varnlog/numbers.h"

namespace varnlog {

namespace {

constexpr std::string_view kTitleStart = "Varnotherm";
constexpr std::string_view kColumnHeader =
    "Measurement Time;Special Events;Measured Cable Temp;Wanted Current;"
    "Current measured by PowerSupply;calculated current;Cable Power;Shunt Voltage Drop;"
    "Cable Voltage Drop;Cable Resistance;";

ParsedLine Malformed(std::string problem) {
  ParsedLine parsed;
  parsed.kind = ParsedLine::Kind::Malformed;
  parsed.problem = std::move(problem);
  return parsed;
}

std::optional<int64_t> TimeStamp(std::string_view text) {
  if (text.empty() || text.size() > 11) return std::nullopt;
  size_t at = text.front() == '-' ? 1 : 0;
  if (at == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
  }
  return text.front() == '-' ? -value : value;
}

std::vector<std::string_view> Fields(std::string_view row) {
  std::vector<std::string_view> fields;
  size_t from = 0;
  for (size_t semicolon; (semicolon = row.find(';', from)) != std::string_view::npos;
       from = semicolon + 1)
    fields.push_back(row.substr(from, semicolon - from));
  fields.push_back(row.substr(from));
  return fields;
}

bool IsClock(std::string_view text) {
  auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  return text.size() == 5 && digit(0) && digit(1) && text[2] == ':' && digit(3) && digit(4);
}

// "hh:mm - text"
ParsedLine EventLine(int64_t time_s, std::string_view rest, size_t line_number) {
  if (rest.size() < 8 || !IsClock(rest.substr(0, 5)) || rest.substr(5, 3) != " - ")
    return Malformed("neither an event line nor a data row");
  ParsedLine parsed;
  parsed.kind = ParsedLine::Kind::Event;
  parsed.event.line_number = line_number;
  parsed.event.time_s = time_s;
  parsed.event.clock = std::string(rest.substr(0, 5));
  parsed.event.text = Cp437ToUtf8(rest.substr(8));
  return parsed;
}

ParsedLine DataRowLine(int64_t time_s, std::string_view row, size_t line_number) {
  const std::vector<std::string_view> fields = Fields(row);
  const int count = static_cast<int>(fields.size());
  if (count != kBasicColumns && count != kColumnCount)
    return Malformed("data row with " + std::to_string(count) + " fields (" +
                     std::to_string(kBasicColumns) + " or " + std::to_string(kColumnCount) +
                     " expected)");
  ParsedLine parsed;
  parsed.kind = ParsedLine::Kind::Row;
  parsed.row.line_number = line_number;
  parsed.row.time_s = time_s;
  parsed.row.columns = count;
  for (size_t i = 0; i < fields.size(); ++i) parsed.row.values[i] = LogNumber(fields[i]);
  return parsed;
}

}  // namespace

bool IsTitleLine(std::string_view line) {
  return line.substr(0, kTitleStart.size()) == kTitleStart;
}

bool IsColumnHeaderLine(std::string_view line) { return line == kColumnHeader; }

ParsedLine ParseLine(std::string_view line, size_t line_number) {
  ParsedLine parsed;
  if (line.empty()) return parsed;
  if (IsColumnHeaderLine(line)) {
    parsed.kind = ParsedLine::Kind::ColumnHeader;
    return parsed;
  }
  if (IsTitleLine(line)) {
    parsed.kind = ParsedLine::Kind::Title;
    return parsed;
  }
  const size_t semicolon = line.find(';');
  if (semicolon == std::string_view::npos) return Malformed("no \";\" after a time stamp");
  const std::optional<int64_t> time_s = TimeStamp(line.substr(0, semicolon));
  if (!time_s) return Malformed("no time stamp in column 1");
  const std::string_view rest = line.substr(semicolon + 1);
  if (!rest.empty() && rest.front() == ';')
    return DataRowLine(*time_s, rest.substr(1), line_number);
  return EventLine(*time_s, rest, line_number);
}

std::optional<LineReader::Line> LineReader::Next() {
  Line line;
  if (!std::getline(in_, line.bytes)) return std::nullopt;
  line.number = ++number_;
  line.complete = !in_.eof();
  if (line.complete && !line.bytes.empty() && line.bytes.back() == '\r') line.bytes.pop_back();
  return line;
}

}  // namespace varnlog
