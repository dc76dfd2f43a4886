// The GPIB.CFG parser: any bytes are a configuration or a reported error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gpib/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gpib::Config config;
  gpib::ConfigError error;
  gpib::ParseConfig(std::string_view(reinterpret_cast<const char*>(data), size), &config, &error);
  return 0;
}
