// The terminal key decoder: any bytes at any pace give whole key codes
// (an extended key is always 0 and its scan code), never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  platform::linux_host::KeyDecoder decoder(data[0] & 1);
  int64_t now_ms = 0;
  size_t i = 1;
  while (i < size) {
    // The next byte says how long the gap is and how many bytes arrive.
    const uint8_t control = data[i++];
    now_ms += control & 0x3F;
    const size_t count = std::min<size_t>((control >> 6) + 1, size - i);
    decoder.Feed(std::string_view(reinterpret_cast<const char*>(data + i), count), now_ms);
    i += count;
    decoder.Advance(now_ms);
    while (decoder.HasKey()) {
      if (decoder.PopKey() == 0 && !decoder.HasKey()) std::abort();  // scan code lost
    }
  }
  decoder.Advance(now_ms + 1000);
  while (decoder.HasKey()) decoder.PopKey();
  return 0;
}
