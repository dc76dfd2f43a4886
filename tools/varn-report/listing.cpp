#include "listing.h"

#include <algorithm>
#include <array>
#include <vector>

namespace varn_report {

namespace {

size_t Utf8Length(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string Padded(const std::string& text, size_t width, bool right) {
  const size_t length = Utf8Length(text);
  const std::string pad(width > length ? width - length : 0, ' ');
  return right ? pad + text : text + pad;
}

std::string Direction(const Settings& s) {
  if (s.upwards && s.downwards) return "upwards and downwards";
  if (s.upwards) return "upwards";
  if (s.downwards) return "downwards";
  return "";
}

std::string Range(const Settings& s) {
  if (s.minimum_a.empty() && s.maximum_a.empty()) return "";
  std::string text = s.minimum_a + " A to " + s.maximum_a + " A";
  if (!s.step_a.empty()) text += " in steps of " + s.step_a + " A";
  return text;
}

constexpr size_t kColumns = 7;
using TableRow = std::array<std::string, kColumns>;
constexpr std::array<bool, kColumns> kRightAligned{true, false, false, true, true, false, false};

TableRow RowOf(const Measurement& m) {
  return {std::to_string(m.number),
          StartText(m),
          m.user.empty() && m.number > 0 ? "-" : m.user,
          std::to_string(m.row_count),
          m.last_row_time_s ? std::to_string(*m.last_row_time_s) + " s" : "-",
          m.number == 0   ? "-"
          : m.end.empty() ? "no end in the log"
                          : m.end,
          SettingsText(m)};
}

}  // namespace

std::string KindText(FileKind kind) {
  switch (kind) {
    case FileKind::EventLog:
      return "event log";
    case FileKind::PersonalFile:
      return "personal output file";
    case FileKind::Unknown:
      break;
  }
  return "unknown kind of file (no title line, no column header line)";
}

std::string SettingsText(const Measurement& m) {
  std::vector<std::string> parts;
  const Settings& s = m.settings;
  for (std::string part : {Direction(s), Range(s)})
    if (!part.empty()) parts.push_back(part);
  if (!s.environment_c.empty()) parts.push_back("environment " + s.environment_c + " \u00b0C");
  if (m.extra_temperatures) parts.push_back("extra temperatures");
  if (!s.personal_file.empty()) parts.push_back("personal file " + s.personal_file);
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text.empty() ? "-" : text;
}

std::string ListingText(const Log& log, const std::string& source) {
  const std::vector<const Measurement*> listed = ListedMeasurements(log);
  std::string text = source + ": " + KindText(log.kind) + ", " + std::to_string(listed.size()) +
                     (listed.size() == 1 ? " measurement" : " measurements") + "\n";
  if (listed.empty()) return text;
  std::vector<TableRow> rows{{"#", "start", "user", "rows", "last row", "end", "settings"}};
  for (const Measurement* m : listed) rows.push_back(RowOf(*m));
  std::array<size_t, kColumns> width{};
  for (const TableRow& row : rows)
    for (size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], Utf8Length(row[c]));
  for (const TableRow& row : rows) {
    std::string line;
    for (size_t c = 0; c < kColumns; ++c) {
      const bool last = c + 1 == kColumns;
      line += Padded(row[c], last ? 0 : width[c], kRightAligned[c]) + (last ? "" : "  ");
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace varn_report
