// The PC speaker's tones and the keyboard's lock state with its lamps. The
// calls forward to the installed machine's SoundAndLamps
// (platform/platform.h).
#pragma once

#include <cstdint>

namespace platform {

void Sound(int hz);  // continuous until NoSound
void NoSound();

// The keyboard lock state: bit 4 Scroll, 5 Num, 6 Caps, 7 insert.
uint8_t GetLockState();
void SetLockState(uint8_t bits);  // also brings the lamps in line

class SoundAndLamps {
 public:
  virtual ~SoundAndLamps() = default;
  virtual void Sound(int hz) = 0;
  virtual void NoSound() = 0;
  virtual uint8_t GetLockState() = 0;
  virtual void SetLockState(uint8_t bits) = 0;
};

}  // namespace platform
