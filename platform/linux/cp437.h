// Code page 437, the character set of the console and the files, and its
// Unicode counterparts for a terminal that speaks UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::linux_host {

// The Unicode code point of the glyph a PC draws for the byte. The control
// range (00h-1Fh, 7Fh) has glyphs too (01h is a smiling face, 1Bh an arrow
// to the left); 00h draws as a blank.
char32_t Cp437ToUnicode(uint8_t byte);

// The glyph as UTF-8 bytes (one to three bytes, never a control byte).
std::string_view Cp437ToUtf8(uint8_t byte);

// The byte whose glyph is the code point, or nothing when code page 437
// has no such character. 00h is never the answer (it has no glyph of its
// own); a few look-alikes map too (Greek beta to the sharp s).
std::optional<uint8_t> UnicodeToCp437(char32_t code_point);

// A text in UTF-8 (a file name, say) as code page 437 bytes: characters
// that code page 437 lacks, and bytes that are no UTF-8, become "?".
std::string Utf8TextToCp437(std::string_view utf8);

// The code point as UTF-8 bytes.
std::string EncodeUtf8(char32_t code_point);

// The first character of a run of UTF-8 bytes.
struct Utf8Char {
  enum Status { Complete, Incomplete, Invalid } status;
  char32_t code_point;  // when Complete
  size_t length;        // bytes taken (Complete), or to drop (Invalid: at least 1)
};
Utf8Char DecodeUtf8(std::string_view bytes);

}  // namespace platform::linux_host
