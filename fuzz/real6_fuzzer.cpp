// Real6 decoding: any six bytes decode to a finite value that encodes
// back to the same bytes (zero exponent: any fraction reads as zero).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/real6.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  Real6Bytes bytes{};
  for (int i = 0; i < 6; ++i) bytes[i] = data[i];
  double value = FromReal6(bytes);
  if (!std::isfinite(value)) std::abort();
  if (bytes[0] == 0) {
    if (value != 0) std::abort();
    return 0;
  }
  if (ToReal6(value) != bytes) std::abort();
  if (RoundToReal6(value) != value) std::abort();
  return 0;
}
