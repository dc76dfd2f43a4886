// The real machine: the terminal as an 80 x 25 cell screen, the raw
// keyboard decoded into DOS key codes, the monotonic clock with an 18.2 Hz
// tick schedule delivered at wait points, tones, lock lamps, drive C:
// mapped onto a directory, and the process.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace platform::linux_host {

// argv as main received it. The backend is installed on return.
std::unique_ptr<Backend> MakeLinuxPlatform(int argc, char** argv);

}  // namespace platform::linux_host
