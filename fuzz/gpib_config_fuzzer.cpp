// The GPIB.CFG parser: any bytes are a configuration or an error that
// names its line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gpib/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gpib::Config config;
  gpib::ConfigError error;
  const bool ok = gpib::ParseConfig(std::string_view(reinterpret_cast<const char*>(data), size),
                                    &config, &error);
  // Every fault says what and where.
  if (!ok && (error.line < 1 || error.message.empty())) __builtin_trap();
  return 0;
}
