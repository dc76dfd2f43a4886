#include "core/real6.h"

#include <cmath>

namespace {

constexpr int kBias = 129;
constexpr int kFractionBits = 39;
constexpr uint64_t kLeadingOne = uint64_t{1} << kFractionBits;
constexpr uint64_t kFractionMask = kLeadingOne - 1;
constexpr int kMaxExponent = 255;

// A value in Real6 terms: sign, biased exponent E (0: zero), 39-bit fraction.
struct Parts {
  bool negative = false;
  int exponent = 0;
  uint64_t fraction = 0;
};

// Keeps 40 significant bits of the magnitude (1 + 39 fraction bits) and
// adds the first dropped bit to them; a carry out of the fraction raises
// the exponent. Magnitudes beyond the largest Real6 number keep that
// largest number (none of the program's quantities comes near it).
Parts Split(long double value) {
  Parts parts;
  if (std::isnan(value) || value == 0) return parts;
  parts.negative = std::signbit(value);
  long double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) {
    parts.exponent = kMaxExponent;
    parts.fraction = kFractionMask;
    return parts;
  }
  int binary_exponent = 0;
  // magnitude = m * 2^binary_exponent with m in [0.5, 1): the leading 1 is m's first bit.
  const long double m = std::frexp(magnitude, &binary_exponent);
  // Scaling by a power of two, taking the whole part and the remainder are exact.
  const long double scaled = std::ldexp(m, kFractionBits + 1);
  const long double kept = std::floor(scaled);
  uint64_t significand = static_cast<uint64_t>(kept);
  int exponent = binary_exponent - 1 + kBias;
  if (scaled - kept >= 0.5L) ++significand;
  if (significand > (kLeadingOne | kFractionMask)) {
    significand >>= 1;
    ++exponent;
  }
  if (exponent <= 0) return Parts{};
  if (exponent > kMaxExponent) {
    parts.exponent = kMaxExponent;
    parts.fraction = kFractionMask;
    return parts;
  }
  parts.exponent = exponent;
  parts.fraction = significand & kFractionMask;
  return parts;
}

double Join(const Parts& parts) {
  if (parts.exponent == 0) return 0.0;
  // 40 significant bits and exponents -128..126 are exact in a double.
  const double magnitude = std::ldexp(static_cast<double>(kLeadingOne | parts.fraction),
                                      parts.exponent - kBias - kFractionBits);
  return parts.negative ? -magnitude : magnitude;
}

}  // namespace

double RoundToReal6(long double value) { return Join(Split(value)); }

Real6Bytes ToReal6(long double value) {
  const Parts parts = Split(value);
  Real6Bytes bytes{};
  if (parts.exponent == 0) return bytes;
  bytes[0] = static_cast<uint8_t>(parts.exponent);
  for (size_t i = 1; i <= 5; ++i)
    bytes[i] = static_cast<uint8_t>((parts.fraction >> (8 * (i - 1))) & 0xFF);
  if (parts.negative) bytes[5] |= 0x80;
  return bytes;
}

double FromReal6(const Real6Bytes& bytes) {
  Parts parts;
  parts.exponent = bytes[0];
  parts.negative = (bytes[5] & 0x80) != 0;
  for (size_t i = 5; i >= 1; --i) {
    const uint8_t byte = i == 5 ? bytes[i] & 0x7F : bytes[i];
    parts.fraction = (parts.fraction << 8) | byte;
  }
  return Join(parts);
}
