// Text to number and the two number forms: any bytes, never a crash; a
// text that converts gives a value the forms can print and that the
// scientific form converts back to.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/number_text.h"
#include "core/real6.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  double value = -1;
  bool ok = TextToNumber(text, value);
  if (!ok && value != 0) std::abort();  // a failed conversion gives 0
  if (ok && std::isfinite(value) && std::fabs(value) < 1e38) {
    std::string fixed = FixedText(value, 6, 2);
    std::string scientific = ScientificText(value);
    if (scientific.size() != 23) std::abort();
    double back = 0;
    if (!TextToNumber(scientific, back)) std::abort();
  }
  return 0;
}
