// Numbers in the log's cells and in the report's CSV cells.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnlog {

// The controller's own rule: leading blanks are skipped, the rest must be
// exactly one decimal number (optional sign, digits, "." with digits, an
// exponent). Anything else, a trailing blank included, is no number.
std::optional<double> LogNumber(std::string_view text);

// The shortest text that reads back as the same value: 1.5, 0.0123, -1.
std::string CsvNumber(double value);

}  // namespace varnlog
