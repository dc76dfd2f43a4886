// The machine behind the program's calls: one Backend (platform/linux or
// platform/sim) serves every concern of the seam, each declared with its
// calls in a header of its own:
//
//   platform/display.h          the 80 x 25 cell screen, whether a terminal shows it
//   platform/keyboard.h         the keys (their codes: platform/keys.h)
//   platform/clock.h            delays and wait points, clocks, the timer tick
//   platform/sound_and_lamps.h  tones, the lock state and its lamps
//   platform/files.h            files by DOS path
//   platform/process.h          arguments, events from outside, the end, a crash
//
// A caller includes the headers of the concerns it uses; only the
// backends and the code that installs one include this header. Everything
// that touches the machine goes through these calls, so the whole program
// runs in tests in virtual time.
#pragma once

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/sound_and_lamps.h"

namespace platform {

class Backend : public Display,
                public Keyboard,
                public Clock,
                public SoundAndLamps,
                public Files,
                public Process {};

// Installs the backend that all calls of the concerns use; returns the previous one.
Backend* Install(Backend* backend);
Backend& Current();

}  // namespace platform
