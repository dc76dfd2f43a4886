// Text for the shell that started the program, written before the machine
// is taken over (the answers to --help and --version): no terminal mode,
// file or device is touched.
#pragma once

#include <string_view>

namespace platform::linux_host {

// Writes all of text to standard output; false when it could not.
bool WriteToStandardOutput(std::string_view text);

}  // namespace platform::linux_host
