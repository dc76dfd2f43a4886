#include "console/input_fields.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "console/dialog_kit.h"
#include "core/real6.h"
#include "platform/display.h"
#include "platform/keys.h"

namespace {

using platform::key::kBackspace;
using platform::key::kEnter;
using platform::key::kEsc;
constexpr uint8_t kSharpS = 0xE1;  // ß in code page 437

constexpr int kIntegerFieldMax = 25;
constexpr int kRealFieldLength = 25;

bool IsDigit(uint8_t key) { return key >= '0' && key <= '9'; }
bool IsLetter(uint8_t key) { return (key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z'); }

// The text typed so far, underscores up to the field's length, and the
// cursor on the cell right after the text.
void DrawField(uint8_t column, uint8_t row, const ShortText& text, int length) {
  const int typed = static_cast<int>(text.size());
  platform::GotoXY(column, row);
  platform::Write(text +
                  std::string(static_cast<size_t>(length > typed ? length - typed : 0), '_'));
  platform::GotoXY(column + typed, row);
}

void LowTone() { Beep(false); }

void Append(ShortText& text, char c) { text = CutToShortText(text + c); }

// A character typed into a full field is taken away again with the low tone.
void DropOverflow(ShortText& text, int max_length) {
  if (static_cast<int>(text.size()) <= max_length) return;
  LowTone();
  text.pop_back();
}

void BackspaceWithTone(ShortText& text) {
  if (text.empty())
    LowTone();
  else
    text.pop_back();
}

enum class FieldEnd { Running, Entered, Cancelled };

FieldEnd TextKey(uint8_t key, bool numeric_only, ShortText& text) {
  if (key == kEnter) return FieldEnd::Entered;
  if (key == kEsc || key == '#') return FieldEnd::Cancelled;
  if (key == kBackspace) {
    BackspaceWithTone(text);
  } else if (IsDigit(key)) {
    Append(text, static_cast<char>(key));
  } else if (key == '+' || key == '-') {
    if (text.empty()) Append(text, static_cast<char>(key));
  } else if (IsLetter(key) || key == kSharpS || key == '_' || key == '!' || key == '?' ||
             key == ' ') {
    if (numeric_only)
      LowTone();
    else
      Append(text, static_cast<char>(key));
  } else if (key == ',' || key == '.' || key == ';' || key == ':') {
    Append(text, '.');
  } else {
    LowTone();
  }
  return FieldEnd::Running;
}

FieldEnd FileNameKey(uint8_t key, ShortText& text) {
  if (key == kEnter) return FieldEnd::Entered;
  if (key == kEsc || key == '#') return FieldEnd::Cancelled;
  if (key == kBackspace)
    BackspaceWithTone(text);
  else if (IsLetter(key) || IsDigit(key) || key == '_')
    Append(text, static_cast<char>(key));
  else
    LowTone();
  return FieldEnd::Running;
}

// The integer and real fields: silent, characters only while not full.
FieldEnd NumberKey(uint8_t key, bool real, int length, ShortText& text) {
  if (key == kEnter) return FieldEnd::Entered;
  if (key == kEsc) return FieldEnd::Cancelled;
  if (key == kBackspace) {
    if (!text.empty()) text.pop_back();
    return FieldEnd::Running;
  }
  if (real && (key == ',' || key == ';' || key == ':')) key = '.';
  const bool accepted = IsDigit(key) || key == '+' || key == '-' ||
                        (real && (key == '.' || key == 'e' || key == 'E'));
  if (accepted && static_cast<int>(text.size()) < length) Append(text, static_cast<char>(key));
  return FieldEnd::Running;
}

// A signed 32-bit decimal with an optional leading sign; any other form,
// or a number out of range, gives 0.
int32_t FieldTextToInteger(const ShortText& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return 0;
  long long magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(static_cast<uint8_t>(text[i]))) return 0;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > 2147483648LL) return 0;
  }
  const long long value = negative ? -magnitude : magnitude;
  if (value > 2147483647LL) return 0;
  return static_cast<int32_t>(value);
}

size_t SkipDigits(std::string_view text, size_t i) {
  while (i < text.size() && IsDigit(static_cast<uint8_t>(text[i]))) ++i;
  return i;
}

// Sign, digits with at most one point (digits may be missing on either
// side), then optionally e or E, an optional sign and at least one digit.
bool IsFieldNumber(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t integer_end = SkipDigits(text, i);
  size_t end = integer_end;
  bool point = false;
  if (end < text.size() && text[end] == '.') {
    point = true;
    end = SkipDigits(text, end + 1);
  }
  if (!point && integer_end == i) return false;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    end = SkipDigits(text, exponent);
    if (end == exponent) return false;
  }
  return end == text.size();
}

}  // namespace

void InputText(uint8_t column, uint8_t row, int16_t maxLength, bool numericOnly, ShortText& text) {
  text.clear();
  for (;;) {
    DropOverflow(text, maxLength);
    DrawField(column, row, text, maxLength);
    const FieldEnd end = TextKey(ReadKeyPress(), numericOnly, text);
    if (end == FieldEnd::Entered) return;
    if (end == FieldEnd::Cancelled) {
      text.clear();
      return;
    }
  }
}

void InputFileName(uint8_t column, uint8_t row, ShortText& text) {
  text.clear();
  for (;;) {
    DropOverflow(text, FileNameLength);
    DrawField(column, row, text, FileNameLength);
    const FieldEnd end = FileNameKey(ReadKeyPress(), text);
    if (end == FieldEnd::Entered) return;
    if (end == FieldEnd::Cancelled) {
      text.clear();
      return;
    }
  }
}

void InputInteger(uint8_t column, uint8_t row, uint16_t width, int32_t& value) {
  const int length = width > kIntegerFieldMax ? kIntegerFieldMax : width;
  ShortText text;
  for (;;) {
    DrawField(column, row, text, length);
    const FieldEnd end = NumberKey(ReadKeyPress(), false, length, text);
    if (end == FieldEnd::Cancelled) return;
    if (end == FieldEnd::Entered) {
      value = FieldTextToInteger(text);
      return;
    }
  }
}

void InputTimeField(uint8_t column, uint8_t row, int16_t digits, bool& escaped, uint16_t& value) {
  escaped = false;
  long long sum = 0;
  platform::GotoXY(column, row);
  platform::Write(std::string(static_cast<size_t>(digits > 0 ? digits : 0), '_'));
  long long power = 1;
  for (int p = 1; p < digits; ++p) power *= 10;
  for (int p = 1; p <= digits; ++p, power /= 10) {
    platform::GotoXY(column + p - 1, row);
    uint8_t key = ReadKeyPress();
    while (!IsDigit(key) && key != kEsc && key != '#' && key != kEnter && key != '.' && key != ':')
      key = ReadKeyPress();
    if (key == kEsc || key == '#') {
      escaped = true;
      break;
    }
    if (!IsDigit(key)) {
      sum /= 10;
      break;
    }
    platform::Write(std::string(1, static_cast<char>(key)));
    sum += (key - '0') * power;
  }
  value = static_cast<uint16_t>(sum);
}

bool FieldTextToReal(std::string_view text, MeasurementQuantity& value) {
  value = 0;
  if (!IsFieldNumber(text)) return false;
  const std::string digits(text);
  const long double number = std::strtold(digits.c_str(), nullptr);
  // The largest Real6 number is 2^127 - 2^87; from half its last step above
  // it on, the rounding would carry out of the format.
  const long double too_large = std::ldexp(1.0L, 127) - std::ldexp(1.0L, 86);
  if (!std::isfinite(number) || std::fabs(number) >= too_large) return false;
  const double rounded = RoundToReal6(number);
  value = rounded == 0 ? 0.0 : rounded;  // Real6 has no negative zero
  return true;
}

void InputReal(uint8_t column, uint8_t row, MeasurementQuantity& value) {
  ShortText text;
  for (;;) {
    DrawField(column, row, text, kRealFieldLength);
    const FieldEnd end = NumberKey(ReadKeyPress(), true, kRealFieldLength, text);
    if (end == FieldEnd::Cancelled) return;
    if (end == FieldEnd::Entered) {
      FieldTextToReal(text, value);
      return;
    }
  }
}
