// Stand-in until the input fields land.
#include "console/input_fields.h"

#include "core/number_text.h"
#include "platform/platform.h"

namespace {
ShortText ReadLine() {
  ShortText text;
  for (uint8_t key = platform::ReadKey(); key != 13 && key != 27; key = platform::ReadKey())
    text.push_back(static_cast<char>(key));
  return text;
}
}  // namespace

void InputText(uint8_t, uint8_t, int16_t, bool, ShortText& text) { text = ReadLine(); }
void InputFileName(uint8_t, uint8_t, ShortText& text) { text = ReadLine(); }
void InputInteger(uint8_t, uint8_t, uint16_t, int32_t& value) {
  value = static_cast<int32_t>(std::atol(ReadLine().c_str()));
}
void InputTimeField(uint8_t, uint8_t, int16_t, bool& escaped, uint16_t& value) {
  escaped = false;
  value = static_cast<uint16_t>(std::atoi(ReadLine().c_str()));
}
bool FieldTextToReal(std::string_view text, MeasurementQuantity& value) { return TextToNumber(text, value); }
void InputReal(uint8_t, uint8_t, MeasurementQuantity& value) { FieldTextToReal(ReadLine(), value); }
