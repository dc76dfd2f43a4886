// Raw terminal bytes into DOS key codes: a code page 437 byte, Enter 0Dh,
// Esc 1Bh, Backspace 08h, Tab 09h; keys without a character (arrows,
// function keys, Home, End, PgUp, PgDn, Ins, Del) as 0 followed by the PC
// scan code. A lone Esc is told from the start of an escape sequence by
// time: it counts as a key once kEscTimeoutMs have passed with no further
// byte. Time is given by the caller, so tests step it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keys.h"

namespace platform::linux_host {

namespace scan = platform::scan;

class KeyDecoder {
 public:
  static constexpr int64_t kEscTimeoutMs = 50;
  // Like the PC's keyboard buffer, a flood of input beyond this many codes
  // is dropped rather than held.
  static constexpr size_t kMaxCodes = 256;

  // utf8: the terminal sends UTF-8; otherwise bytes from 80h up are code
  // page 437 characters as they stand.
  explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}

  // Bytes that arrived at now_ms.
  void Feed(std::string_view bytes, int64_t now_ms);
  // Lets out what the passing of time decides (a lone Esc).
  void Advance(int64_t now_ms);
  // When Advance will have something to decide, if anything waits for time.
  std::optional<int64_t> DeadlineMs() const;

  bool HasKey() const { return !codes_.empty(); }
  // Ctrl-C came since the last call (it is no key, and a full buffer
  // does not drop it); clears it.
  bool TakeInterrupt();
  uint8_t PopKey();  // 0 when none (check HasKey first)
  void Clear();

 private:
  enum class Step { Done, NeedMore };
  Step DecodeOne();  // takes one key (or drops bytes) from the front of pending_
  Step DecodeEscape();
  Step DecodeCsi();
  Step DecodeSs3();
  Step DecodeUtf8Char();
  void Plain(uint8_t byte);
  void Extended(uint8_t scan_code);
  void Emit(std::string_view codes);
  void Drain();

  bool utf8_;
  std::string pending_;        // bytes not yet decoded
  int64_t last_byte_ms_ = 0;   // arrival of the newest byte of pending_
  std::deque<uint8_t> codes_;  // decoded key codes
  bool interrupt_ = false;     // Ctrl-C came
};

}  // namespace platform::linux_host
