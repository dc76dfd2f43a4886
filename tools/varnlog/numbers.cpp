#include "varnlog/numbers.h"

#include <charconv>
#include <cmath>

namespace varnlog {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool SkipDigits(std::string_view text, size_t& at) {
  const size_t from = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at > from;
}

void SkipSign(std::string_view text, size_t& at) {
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
}

bool IsDecimalNumber(std::string_view text) {
  size_t at = 0;
  SkipSign(text, at);
  if (!SkipDigits(text, at)) return false;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!SkipDigits(text, at)) return false;
  }
  if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
    ++at;
    SkipSign(text, at);
    if (!SkipDigits(text, at)) return false;
  }
  return at == text.size();
}

}  // namespace

std::optional<double> LogNumber(std::string_view text) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view number = text.substr(start);
  if (!IsDecimalNumber(number)) return std::nullopt;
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
