// Text from the log where it lands in HTML or SVG: the markup characters
// as entities, so that nothing an operator typed becomes markup.
#pragma once

#include <string>

namespace varnlog {

std::string MarkupEscaped(const std::string& text);

}  // namespace varnlog
