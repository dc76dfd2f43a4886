// Where GPIB.CFG is found: the directory named by $GPIBDIR, else the
// program's directory, else the current one.
#pragma once

#include <string>

namespace gpib {

enum class ConfigFileRead { Found, Missing, TooLarge, Unreadable };

// The host path of the GPIB.CFG in use, "" when there is none.
std::string FindConfigFile();
// Reads the file whole (at most kMaxConfigBytes).
ConfigFileRead ReadConfigFile(const std::string& path, std::string* text);

constexpr size_t kMaxConfigBytes = 1 << 20;

}  // namespace gpib
