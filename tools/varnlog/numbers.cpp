#include "varnlog/numbers.h"

#include <charconv>
#include <cmath>

#include "core/number_text.h"

namespace varnlog {

std::optional<double> LogNumber(std::string_view text) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view number = text.substr(start);
  // The controller's own rule for a number in a cell.
  if (!::IsDecimalNumber(number)) return std::nullopt;
  if (number.front() == '+') number.remove_prefix(1);  // from_chars takes no "+"
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::string CsvNumber(double value) {
  if (value == 0) return "0";  // also for -0
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "";
  return std::string(buffer, end);
}

}  // namespace varnlog
