// Single-line input fields: text, file name, integer, two-digit time, real.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/state.h"

constexpr int16_t FileNameLength = 8;

void InputText(uint8_t column, uint8_t row, int16_t maxLength, bool numericOnly, ShortText& text);
void InputFileName(uint8_t column, uint8_t row, ShortText& text);
void InputInteger(uint8_t column, uint8_t row, uint16_t width, int32_t& value);
void InputTimeField(uint8_t column, uint8_t row, int16_t digits, bool& escaped, uint16_t& value);
void InputReal(uint8_t column, uint8_t row, MeasurementQuantity& value);
// The real field's conversion: digits may be missing around the point, "."
// alone reads 0; any other form, or a number beyond the Real6 range, gives
// false and 0. The value is held at Real6 precision.
bool FieldTextToReal(std::string_view text, MeasurementQuantity& value);
