// Stand-in until the read-out cycle lands.
#include "core/number_text.h"

#include <cstdio>
#include <cstdlib>

#include "core/real6.h"

std::string FixedText(long double value, int width, int decimals) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%*.*Lf", width, decimals, value);
  return buffer;
}
std::string FixedForm(long double value) { return FixedText(value, 5, 2); }
std::string ScientificText(long double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "% .14LE", value);
  return buffer;
}
bool TextToNumber(std::string_view text, double& value) {
  std::string s(text);
  char* end = nullptr;
  value = RoundToReal6(std::strtold(s.c_str(), &end));
  return !s.empty() && *end == '\0';
}
std::string IntText(long long value) { return std::to_string(value); }
