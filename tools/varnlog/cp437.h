// The controller's files are code page 437 text; the report writes UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace varnlog {

// Every byte becomes the character code page 437 shows for it; control
// bytes become their glyphs too, so no control character reaches a CSV
// cell or an SVG text.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace varnlog
