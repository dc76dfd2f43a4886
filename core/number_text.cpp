// The number forms round half up on the exact decimal value of the binary
// number, so a tie such as 0.125 goes up and 2.675 (stored a little below)
// goes down. The digits come from an exact expansion in a small unsigned
// big number, not from printf, whose ties go to the even neighbour.
#include "core/number_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/real6.h"

namespace {

constexpr uint32_t kBillion = 1000000000;

// An unsigned integer of any size in 32-bit limbs, lowest first, without
// leading zero limbs.
class BigUnsigned {
 public:
  explicit BigUnsigned(uint64_t value) {
    while (value != 0) {
      limbs_.push_back(static_cast<uint32_t>(value));
      value >>= 32;
    }
  }

  bool IsZero() const { return limbs_.empty(); }

  void MultiplySmall(uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs_) {
      uint64_t product = static_cast<uint64_t>(limb) * factor + carry;
      limb = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<uint32_t>(carry));
    Trim();
  }

  // Returns the remainder.
  uint32_t DivideSmall(uint32_t divisor) {
    uint64_t remainder = 0;
    for (size_t i = limbs_.size(); i-- > 0;) {
      uint64_t part = (remainder << 32) | limbs_[i];
      limbs_[i] = static_cast<uint32_t>(part / divisor);
      remainder = part % divisor;
    }
    Trim();
    return static_cast<uint32_t>(remainder);
  }

  void MultiplyPow10(int n) {
    for (; n >= 9; n -= 9) MultiplySmall(kBillion);
    for (; n > 0; --n) MultiplySmall(10);
  }

  // Floor division; an exact quotient of floors is the floor of the quotient.
  void DividePow10(int n) {
    for (; n >= 9 && !IsZero(); n -= 9) DivideSmall(kBillion);
    for (; n > 0 && !IsZero(); --n) DivideSmall(10);
  }

  void ShiftLeft(int bits) {
    if (IsZero()) return;
    const int whole = bits / 32, part = bits % 32;
    if (part != 0) {
      uint32_t carry = 0;
      for (uint32_t& limb : limbs_) {
        uint32_t next = limb >> (32 - part);
        limb = (limb << part) | carry;
        carry = next;
      }
      if (carry != 0) limbs_.push_back(carry);
    }
    limbs_.insert(limbs_.begin(), static_cast<size_t>(whole), 0u);
  }

  // Floor of the quotient by 2^bits.
  void ShiftRight(int bits) {
    const size_t whole = static_cast<size_t>(bits / 32);
    const int part = bits % 32;
    if (whole >= limbs_.size()) {
      limbs_.clear();
      return;
    }
    limbs_.erase(limbs_.begin(), limbs_.begin() + static_cast<std::ptrdiff_t>(whole));
    if (part != 0) {
      for (size_t i = 0; i < limbs_.size(); ++i) {
        uint32_t high = i + 1 < limbs_.size() ? limbs_[i + 1] << (32 - part) : 0;
        limbs_[i] = (limbs_[i] >> part) | high;
      }
    }
    Trim();
  }

  void AddOne() {
    for (uint32_t& limb : limbs_)
      if (++limb != 0) return;
    limbs_.push_back(1);
  }

  // Only for values known to fit in 64 bits.
  bool FitsUint64() const { return limbs_.size() <= 2; }
  uint64_t ToUint64() const {
    uint64_t value = 0;
    for (size_t i = limbs_.size(); i-- > 0;) value = (value << 32) | limbs_[i];
    return value;
  }

  std::string Decimal() const {
    if (IsZero()) return "0";
    BigUnsigned rest = *this;
    std::string reversed;
    while (!rest.IsZero()) {
      uint32_t chunk = rest.DivideSmall(kBillion);
      for (int i = 0; i < 9; ++i) {
        reversed.push_back(static_cast<char>('0' + chunk % 10));
        chunk /= 10;
        if (rest.IsZero() && chunk == 0) break;
      }
    }
    return std::string(reversed.rbegin(), reversed.rend());
  }

 private:
  void Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<uint32_t> limbs_;
};

// floor(magnitude x 10^scale), exactly; magnitude finite and not negative.
BigUnsigned FloorScaled(long double magnitude, int scale) {
  int exponent = 0;
  const long double fraction = std::frexp(magnitude, &exponent);
  // 64 bits hold every mantissa of the extended format.
  BigUnsigned n(static_cast<uint64_t>(std::ldexp(fraction, 64)));
  const int binary_exponent = exponent - 64;
  if (scale > 0) n.MultiplyPow10(scale);
  if (binary_exponent > 0) n.ShiftLeft(binary_exponent);
  if (binary_exponent < 0) n.ShiftRight(-binary_exponent);
  if (scale < 0) n.DividePow10(-scale);
  return n;
}

// Drops the last decimal digit of n, rounding half up on it.
void DropDigitHalfUp(BigUnsigned& n) {
  if (n.DivideSmall(10) >= 5) n.AddOne();
}

std::string PadLeft(std::string text, int width) {
  if (static_cast<int>(text.size()) < width)
    text.insert(0, static_cast<size_t>(width - static_cast<int>(text.size())), ' ');
  return text;
}

std::string NotFiniteText(long double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "+INF";
}

}  // namespace

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips one or more digits; false when there is none.
static bool SkipDigits(std::string_view text, size_t& at) {
  const size_t start = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at > start;
}

static void SkipSign(std::string_view text, size_t& at) {
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
}

bool IsDecimalNumber(std::string_view text) {
  size_t at = 0;
  SkipSign(text, at);
  if (!SkipDigits(text, at)) return false;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!SkipDigits(text, at)) return false;
  }
  if (at < text.size() && (text[at] == 'E' || text[at] == 'e')) {
    ++at;
    SkipSign(text, at);
    if (!SkipDigits(text, at)) return false;
  }
  return at == text.size();
}

namespace {

// A stored quantity stands for the shortest decimal that Real6 holds as
// it: 0.01 typed in is shown as 0.01, not as the digits of its 40-bit
// neighbour. value = digits x 10^exponent.
struct DecimalDigits {
  std::string digits;
  int exponent = 0;
};

// The e-form with `precision` significant digits, when it reads back as
// the same Real6 value.
bool ReadsBackAs(long double magnitude, int precision, char (&buffer)[64]) {
  std::snprintf(buffer, sizeof buffer, "%.*Le", precision - 1, magnitude);
  return RoundToReal6(std::strtold(buffer, nullptr)) == magnitude;
}

DecimalDigits DigitsOf(const char* e_form, int precision) {
  const std::string text = e_form;
  const size_t e = text.find('e');
  DecimalDigits out;
  for (size_t i = 0; i < e; ++i)
    if (IsDigit(text[i])) out.digits.push_back(text[i]);
  out.exponent = std::atoi(text.c_str() + e + 1) - (precision - 1);
  while (out.digits.size() > 1 && out.digits.back() == '0') {
    out.digits.pop_back();
    ++out.exponent;
  }
  return out;
}

// The status screen shows the same few values every second: the last ones
// found are kept (the program formats on its main thread only).
struct ShortestMemo {
  static constexpr int kSize = 32;
  long double magnitude[kSize] = {};
  DecimalDigits digits[kSize];
  int used = 0, next = 0;
};

bool ShortestReal6Decimal(long double magnitude, DecimalDigits& out) {
  if (magnitude == 0 || RoundToReal6(magnitude) != magnitude) return false;
  static ShortestMemo memo;
  for (int i = 0; i < memo.used; ++i) {
    if (memo.magnitude[i] == magnitude) {
      out = memo.digits[i];
      return true;
    }
  }
  // More digits read back at least as well as fewer, so the shortest is
  // found by halving.
  char buffer[64];
  int low = 1, high = 17;
  if (!ReadsBackAs(magnitude, high, buffer)) return false;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (ReadsBackAs(magnitude, middle, buffer))
      high = middle;
    else
      low = middle + 1;
  }
  ReadsBackAs(magnitude, low, buffer);
  out = DigitsOf(buffer, low);
  memo.magnitude[memo.next] = magnitude;
  memo.digits[memo.next] = out;
  memo.next = (memo.next + 1) % ShortestMemo::kSize;
  if (memo.used < ShortestMemo::kSize) ++memo.used;
  return true;
}

// Keeps `keep` leading digits, rounding half up on the first one dropped;
// returns true when the rounding carried into a new leading digit.
bool RoundDigitsHalfUp(std::string& digits, size_t keep) {
  if (digits.size() <= keep) return false;
  const bool up = digits[keep] >= '5';
  digits.resize(keep);
  if (!up) return false;
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
  return true;
}

// The whole number of hundredths (decimals) the decimal rounds to, as digits.
std::string ScaledDigits(DecimalDigits d, int decimals) {
  const int shift = d.exponent + decimals;
  if (shift >= 0) return d.digits + std::string(static_cast<size_t>(shift), '0');
  const int dropped = -shift;
  if (dropped > static_cast<int>(d.digits.size())) return "0";
  if (dropped == static_cast<int>(d.digits.size())) return d.digits[0] >= '5' ? "1" : "0";
  RoundDigitsHalfUp(d.digits, d.digits.size() - static_cast<size_t>(dropped));
  return d.digits;
}

std::string ExactScaledDigits(long double magnitude, int decimals) {
  BigUnsigned n = FloorScaled(magnitude, decimals + 1);
  DropDigitHalfUp(n);
  return n.Decimal();
}

}  // namespace

std::string FixedText(long double value, int width, int decimals) {
  if (!std::isfinite(value)) return PadLeft(NotFiniteText(value), width);
  if (decimals < 0) decimals = 0;
  DecimalDigits shortest;
  std::string digits = ShortestReal6Decimal(std::fabs(value), shortest)
                           ? ScaledDigits(shortest, decimals)
                           : ExactScaledDigits(std::fabs(value), decimals);
  if (static_cast<int>(digits.size()) <= decimals)
    digits.insert(0, static_cast<size_t>(decimals + 1) - digits.size(), '0');
  if (decimals > 0) digits.insert(digits.size() - static_cast<size_t>(decimals), ".");
  if (value < 0) digits.insert(0, "-");
  return PadLeft(digits, width);
}

std::string FixedForm(long double value) { return FixedText(value, 5, 2); }

namespace {

// The 15 significant digits of magnitude, rounded half up, and the power of
// ten of the first of them.
struct Significand {
  uint64_t digits = 0;
  int exponent = 0;
};

Significand ShortestSignificand(DecimalDigits shortest) {
  Significand s;
  s.exponent = shortest.exponent + static_cast<int>(shortest.digits.size()) - 1;
  if (RoundDigitsHalfUp(shortest.digits, 15)) ++s.exponent;
  shortest.digits.resize(15, '0');
  s.digits = std::stoull(shortest.digits);
  return s;
}

Significand ExactSignificand(long double magnitude) {
  constexpr uint64_t kLow = 1000000000000000ULL;  // 10^15
  Significand s;
  s.exponent = static_cast<int>(std::floor(std::log10(magnitude)));
  for (;;) {
    // 16 digits: the 15 shown and the one that rounds them.
    BigUnsigned n = FloorScaled(magnitude, 15 - s.exponent);
    if (!n.FitsUint64() || n.ToUint64() >= 10 * kLow) {
      ++s.exponent;
    } else if (n.ToUint64() < kLow) {
      --s.exponent;
    } else {
      DropDigitHalfUp(n);
      s.digits = n.ToUint64();
      break;
    }
  }
  if (s.digits == kLow) {  // 9.99...95 carried into a new digit
    s.digits = kLow / 10;
    ++s.exponent;
  }
  return s;
}

}  // namespace

std::string ScientificText(long double value) {
  constexpr int kWidth = 23;
  if (!std::isfinite(value)) return PadLeft(NotFiniteText(value), kWidth);
  const long double magnitude = std::fabs(value);
  Significand s;
  DecimalDigits shortest;
  if (ShortestReal6Decimal(magnitude, shortest))
    s = ShortestSignificand(shortest);
  else if (magnitude != 0)
    s = ExactSignificand(magnitude);
  std::string digits = std::to_string(s.digits);
  digits.insert(0, 15 - digits.size(), '0');
  std::string text = value < 0 ? "-" : " ";
  text += digits[0];
  text += '.';
  text += digits.substr(1);
  text += s.exponent < 0 ? "E-" : "E+";
  std::string power = std::to_string(std::abs(s.exponent));
  text += std::string(power.size() < 4 ? 4 - power.size() : 0, '0') + power;
  return text;
}

bool TextToNumber(std::string_view text, double& value) {
  value = 0;
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  const std::string_view number = text.substr(start);
  if (!IsDecimalNumber(number)) return false;
  // The program never changes the C locale, so "." is the decimal point.
  const std::string copy(number);
  value = RoundToReal6(std::strtold(copy.c_str(), nullptr));
  return true;
}

std::string IntText(long long value) { return std::to_string(value); }
