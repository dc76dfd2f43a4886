// The number forms and the text-to-number rule shared by the data rows,
// the status screen, the dialogs and the preview.
#pragma once

#include <string>
#include <string_view>

// w:d: fixed-point with d decimals (rounded half up), right-aligned in at
// least w characters, never cut; "-" for a negative value.
std::string FixedText(long double value, int width, int decimals);
// The fixed form of the data rows and events: FixedText(value, 5, 2).
std::string FixedForm(long double value);
// Scientific form of width 23: " 1.23000000000000E-0002".
std::string ScientificText(long double value);
// Exactly one decimal number: optional sign, digits, optionally "." and
// digits, optionally E or e, sign and digits; nothing else.
bool IsDecimalNumber(std::string_view text);
// Leading blanks skipped, then exactly one decimal number with optional
// sign, fraction and exponent. On failure value is 0 and false returned.
// The value is held at Real6 precision.
bool TextToNumber(std::string_view text, double& value);
// Plain decimal integer (seconds counters, amounts).
std::string IntText(long long value);
