// A plan file is text from outside: any bytes give a plan or a message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varn_rehearse::Plan plan;
  std::string message;
  const bool read = varn_rehearse::ReadPlan(
      std::string_view(reinterpret_cast<const char*>(data), size), &plan, &message);
  if (!read && message.empty()) __builtin_trap();  // a refusal always says why
  return 0;
}
