#include "platform/linux/key_decoder.h"

#include "platform/keys.h"
#include "platform/linux/cp437.h"

namespace platform::linux_host {
namespace {

using key::kEsc;
constexpr uint8_t kDel = 0x7F;       // the Backspace key of most terminals
constexpr uint8_t kLineFeed = 0x0A;  // stands for Enter
// Longer than any key sequence a terminal sends.
constexpr size_t kMaxSequence = 32;

bool IsParameter(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// The first parameter of a sequence: -1 when absent, -2 when it is no
// plain number (a private form such as a mouse report).
int FirstParameter(std::string_view params) {
  if (params.empty() || params[0] == ';') return -1;
  int value = 0;
  for (char c : params) {
    if (c == ';') break;
    if (c < '0' || c > '9' || value > 1000) return -2;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "CSI n ~": the editing and function keys of the VT220 layout.
std::optional<uint8_t> TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return scan::kHome;
    case 2:
      return scan::kInsert;
    case 3:
      return scan::kDelete;
    case 4:
    case 8:
      return scan::kEnd;
    case 5:
      return scan::kPageUp;
    case 6:
      return scan::kPageDown;
    case 23:
      return scan::kF11;
    case 24:
      return scan::kF12;
    default:
      break;
  }
  if (n >= 11 && n <= 15) return static_cast<uint8_t>(scan::kF1 + n - 11);      // F1..F5
  if (n >= 17 && n <= 21) return static_cast<uint8_t>(scan::kF1 + 5 + n - 17);  // F6..F10
  return std::nullopt;
}

// The final letter of "CSI A", "SS3 A" and their kin.
std::optional<uint8_t> LetterKey(uint8_t final) {
  switch (final) {
    case 'A':
      return scan::kUp;
    case 'B':
      return scan::kDown;
    case 'C':
      return scan::kRight;
    case 'D':
      return scan::kLeft;
    case 'H':
      return scan::kHome;
    case 'F':
      return scan::kEnd;
    case 'P':
      return scan::kF1;
    case 'Q':
      return static_cast<uint8_t>(scan::kF1 + 1);
    case 'R':
      return static_cast<uint8_t>(scan::kF1 + 2);
    case 'S':
      return static_cast<uint8_t>(scan::kF1 + 3);
    default:
      return std::nullopt;
  }
}

// The keypad in application mode ("SS3 p" is 0 ... "SS3 y" is 9).
std::optional<uint8_t> KeypadCharacter(uint8_t final) {
  if (final >= 'p' && final <= 'y') return static_cast<uint8_t>('0' + final - 'p');
  switch (final) {
    case 'M':
      return key::kEnter;
    case 'j':
      return '*';
    case 'k':
      return '+';
    case 'm':
      return '-';
    case 'n':
      return '.';
    case 'o':
      return '/';
    default:
      return std::nullopt;
  }
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, int64_t now_ms) {
  Advance(now_ms);
  if (bytes.empty()) return;
  pending_.append(bytes);
  last_byte_ms_ = now_ms;
  Drain();
}

void KeyDecoder::Advance(int64_t now_ms) {
  Drain();
  if (pending_.empty() || now_ms - last_byte_ms_ < kEscTimeoutMs) return;
  // Nothing more came: a lone Esc is the Esc key; the start of a sequence
  // or of a character that never finished is dropped.
  if (pending_.size() == 1 && static_cast<uint8_t>(pending_[0]) == kEsc) Plain(kEsc);
  pending_.clear();
}

std::optional<int64_t> KeyDecoder::DeadlineMs() const {
  if (pending_.empty()) return std::nullopt;
  return last_byte_ms_ + kEscTimeoutMs;
}

uint8_t KeyDecoder::PopKey() {
  if (codes_.empty()) return 0;
  const uint8_t code = codes_.front();
  codes_.pop_front();
  return code;
}

void KeyDecoder::Clear() {
  pending_.clear();
  codes_.clear();
}

bool KeyDecoder::TakeInterrupt() {
  const bool came = interrupt_;
  interrupt_ = false;
  return came;
}

void KeyDecoder::Drain() {
  while (!pending_.empty() && DecodeOne() == Step::Done) {
  }
}

KeyDecoder::Step KeyDecoder::DecodeOne() {
  const uint8_t b = static_cast<uint8_t>(pending_[0]);
  if (b == kEsc) return DecodeEscape();
  if (utf8_ && b >= 0x80) return DecodeUtf8Char();
  pending_.erase(0, 1);
  Plain(b);
  return Step::Done;
}

KeyDecoder::Step KeyDecoder::DecodeEscape() {
  if (pending_.size() < 2) return Step::NeedMore;
  if (pending_[1] == '[') return DecodeCsi();
  if (pending_[1] == 'O') return DecodeSs3();
  // Esc and then another key (the Alt forms of some terminals).
  pending_.erase(0, 1);
  Plain(kEsc);
  return Step::Done;
}

KeyDecoder::Step KeyDecoder::DecodeCsi() {
  // The Linux console's "ESC [ [ A" .. "ESC [ [ E" for F1..F5.
  if (pending_.size() >= 3 && pending_[2] == '[') {
    if (pending_.size() < 4) return Step::NeedMore;
    const uint8_t final = static_cast<uint8_t>(pending_[3]);
    if (final >= 'A' && final <= 'E') {
      pending_.erase(0, 4);
      Extended(static_cast<uint8_t>(scan::kF1 + final - 'A'));
    } else {
      pending_.erase(0, 3);
    }
    return Step::Done;
  }
  size_t i = 2;
  while (i < pending_.size() && IsParameter(static_cast<uint8_t>(pending_[i]))) ++i;
  const size_t params_end = i;
  while (i < pending_.size() && IsIntermediate(static_cast<uint8_t>(pending_[i]))) ++i;
  if (i >= pending_.size()) {
    if (pending_.size() <= kMaxSequence) return Step::NeedMore;
    pending_.clear();  // no terminal key is this long
    return Step::Done;
  }
  const uint8_t final = static_cast<uint8_t>(pending_[i]);
  if (!IsFinal(final)) {  // broken off: the byte starts something new
    pending_.erase(0, i);
    return Step::Done;
  }
  const int n = FirstParameter(std::string_view(pending_).substr(2, params_end - 2));
  const bool plain = params_end == i;  // no intermediate bytes
  pending_.erase(0, i + 1);
  std::optional<uint8_t> key;
  if (plain && final == '~' && n >= 0) key = TildeKey(n);
  if (plain && final != '~' && (n == -1 || n == 1)) key = LetterKey(final);
  if (plain && final == 'Z' && n == -1) key = scan::kShiftTab;
  if (key) Extended(*key);
  return Step::Done;
}

KeyDecoder::Step KeyDecoder::DecodeSs3() {
  if (pending_.size() < 3) return Step::NeedMore;
  const uint8_t final = static_cast<uint8_t>(pending_[2]);
  if (!IsFinal(final)) {
    pending_.erase(0, 2);
    return Step::Done;
  }
  pending_.erase(0, 3);
  if (std::optional<uint8_t> key = LetterKey(final)) {
    Extended(*key);
  } else if (std::optional<uint8_t> ch = KeypadCharacter(final)) {
    Plain(*ch);
  }
  return Step::Done;
}

KeyDecoder::Step KeyDecoder::DecodeUtf8Char() {
  const Utf8Char c = DecodeUtf8(pending_);
  if (c.status == Utf8Char::Incomplete) return Step::NeedMore;
  pending_.erase(0, c.length);
  if (c.status == Utf8Char::Invalid) return Step::Done;
  // Only characters of the upper half: a look-alike of a control glyph
  // (an arrow, say) must not arrive as a control key.
  std::optional<uint8_t> b = UnicodeToCp437(c.code_point);
  if (b && *b >= 0x80) Plain(*b);
  return Step::Done;
}

void KeyDecoder::Plain(uint8_t byte) {
  switch (byte) {
    case key::kExtended:
      return;  // 0 announces a scan code; alone it is no key
    case key::kCtrlC:
      interrupt_ = true;
      return;
    case kDel:
      byte = key::kBackspace;
      break;
    case kLineFeed:
      byte = key::kEnter;
      break;
    default:
      break;
  }
  const char code = static_cast<char>(byte);
  Emit(std::string_view(&code, 1));
}

void KeyDecoder::Extended(uint8_t scan_code) {
  const char codes[2] = {static_cast<char>(key::kExtended), static_cast<char>(scan_code)};
  Emit(std::string_view(codes, 2));
}

void KeyDecoder::Emit(std::string_view codes) {
  if (codes_.size() + codes.size() > kMaxCodes) return;
  for (char c : codes) codes_.push_back(static_cast<uint8_t>(c));
}

}  // namespace platform::linux_host
