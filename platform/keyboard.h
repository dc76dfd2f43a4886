// The keyboard: DOS key codes (platform/keys.h names them; an extended key
// arrives as 0, then its scan code). The calls forward to the installed
// machine's Keyboard (platform/platform.h).
#pragma once

#include <cstdint>

namespace platform {

bool KeyPressed();  // a wait point that does not wait
uint8_t ReadKey();  // a wait point; blocks until a key is there
// Reads and drops every key that is waiting, so that only a key pressed
// from now on answers what the screen asks.
void DiscardWaitingKeys();

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual bool KeyPressed() = 0;
  virtual uint8_t ReadKey() = 0;
};

}  // namespace platform
