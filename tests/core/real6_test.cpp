// The 6-byte number format of the settings file, checked against the
// worked examples and against a reference conversion made here from the
// bits of IEEE doubles.
#include "core/real6.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace {

// ---- reference conversion on the bits of a double ----
// A normal double is (1 + m / 2^52) * 2^(e - 1023); Real6 keeps 39 of the
// 52 fraction bits and has the bias 129, so its exponent byte is e - 894.
Real6Bytes ReferenceToReal6(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 894;
  const uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  if (((bits >> 52) & 0x7FF) == 0) return Real6Bytes{};           // zero and subnormals
  uint64_t fraction = (mantissa >> 13) + ((mantissa >> 12) & 1);  // first dropped bit added
  if (fraction == (uint64_t{1} << 39)) {
    fraction = 0;
    ++exponent;
  }
  if (exponent <= 0) return Real6Bytes{};
  if (exponent > 255) {
    exponent = 255;
    fraction = (uint64_t{1} << 39) - 1;
  }
  Real6Bytes bytes{};
  bytes[0] = static_cast<uint8_t>(exponent);
  for (size_t i = 0; i < 5; ++i) bytes[1 + i] = static_cast<uint8_t>(fraction >> (8 * i));
  if (negative) bytes[5] |= 0x80;
  return bytes;
}

double ReferenceFromReal6(const Real6Bytes& bytes) {
  if (bytes[0] == 0) return 0.0;
  uint64_t fraction = 0;
  for (size_t i = 5; i-- > 0;) fraction = (fraction << 8) | bytes[1 + i];
  fraction &= (uint64_t{1} << 39) - 1;
  const uint64_t sign = static_cast<uint64_t>(bytes[5] >> 7) << 63;
  const uint64_t exponent = uint64_t{bytes[0]} + 894;
  return std::bit_cast<double>(sign | exponent << 52 | fraction << 13);
}

std::string Hex(const Real6Bytes& bytes) {
  std::string text;
  char cell[4];
  for (uint8_t b : bytes) {
    std::snprintf(cell, sizeof cell, "%02X ", b);
    text += cell;
  }
  return text;
}

Real6Bytes B(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5) {
  return Real6Bytes{b0, b1, b2, b3, b4, b5};
}

struct ExactCase {
  long double value;
  Real6Bytes bytes;
  double back;  // the value the bytes stand for
};

TEST(Real6, WorkedExamplesAndRoundingEdges) {
  const long double two40 = std::ldexp(1.0L, -40);
  const long double two39 = std::ldexp(1.0L, -39);
  const ExactCase cases[] = {
      {0.0L, B(0x00, 0, 0, 0, 0, 0x00), 0.0},
      {1.0L, B(0x81, 0, 0, 0, 0, 0x00), 1.0},
      {-1.0L, B(0x81, 0, 0, 0, 0, 0x80), -1.0},
      {40.0L, B(0x86, 0, 0, 0, 0, 0x20), 40.0},
      {-100.0L, B(0x87, 0, 0, 0, 0, 0xC8), -100.0},
      // The first dropped bit is added: a tie goes away from zero, both signs.
      {1.0L + two40, B(0x81, 0x01, 0, 0, 0, 0x00), 1.0 + 2 * (double)two40},
      {-(1.0L + two40), B(0x81, 0x01, 0, 0, 0, 0x80), -(1.0 + 2 * (double)two40)},
      {1.0L + two40 / 2, B(0x81, 0, 0, 0, 0, 0x00), 1.0},
      // Largest fraction is kept exactly; one dropped bit more carries into E.
      {2.0L - two39, B(0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F), 2.0 - (double)two39},
      {2.0L - two40, B(0x82, 0, 0, 0, 0, 0x00), 2.0},
      {-(2.0L - two40), B(0x82, 0, 0, 0, 0, 0x80), -2.0},
      // Smallest magnitude 2^-128; below it zero, but a value that rounds up to it stays.
      {std::ldexp(1.0L, -128), B(0x01, 0, 0, 0, 0, 0x00), std::ldexp(1.0, -128)},
      {std::ldexp(1.0L, -129), B(0x00, 0, 0, 0, 0, 0x00), 0.0},
      {-std::ldexp(1.0L, -129), B(0x00, 0, 0, 0, 0, 0x00), 0.0},
      {std::ldexp(2.0L - two40, -129), B(0x01, 0, 0, 0, 0, 0x00), std::ldexp(1.0, -128)},
      {std::ldexp(1.0L, -1000), B(0x00, 0, 0, 0, 0, 0x00), 0.0},
      {std::numeric_limits<double>::denorm_min(), B(0x00, 0, 0, 0, 0, 0x00), 0.0},
      // Beyond the range: the largest Real6 number with its sign.
      {std::ldexp(2.0L - two39, 126), B(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F),
       std::ldexp(2.0 - (double)two39, 126)},
      {std::ldexp(1.0L, 127), B(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F),
       std::ldexp(2.0 - (double)two39, 126)},
      {-1e300L, B(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF), -std::ldexp(2.0 - (double)two39, 126)},
      {std::numeric_limits<long double>::infinity(), B(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F),
       std::ldexp(2.0 - (double)two39, 126)},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hexfloat << static_cast<double>(c.value));
    EXPECT_EQ(Hex(ToReal6(c.value)), Hex(c.bytes));
    EXPECT_EQ(FromReal6(c.bytes), c.back);
    EXPECT_EQ(RoundToReal6(c.value), c.back);
  }
}

TEST(Real6, ZeroHasNoSignAndAnyFractionWithExponentZeroReadsZero) {
  EXPECT_EQ(Hex(ToReal6(-0.0L)), Hex(Real6Bytes{}));
  EXPECT_FALSE(std::signbit(RoundToReal6(-0.0L)));
  EXPECT_FALSE(std::signbit(RoundToReal6(-std::ldexp(1.0L, -140))));
  EXPECT_EQ(RoundToReal6(std::numeric_limits<long double>::quiet_NaN()), 0.0);
  EXPECT_EQ(FromReal6(B(0x00, 0x12, 0x34, 0x56, 0x78, 0xFF)), 0.0);
  EXPECT_FALSE(std::signbit(FromReal6(B(0x00, 0, 0, 0, 0, 0x80))));
}

// A formula's result in extended precision is rounded once: a value just
// below a tie must not first become the tie in double precision.
TEST(Real6, ExtendedPrecisionIsRoundedOnce) {
  if (LDBL_MANT_DIG < 64) GTEST_SKIP() << "long double is no wider than double here";
  const long double below_tie = 1.0L + std::ldexp(1.0L, -40) - std::ldexp(1.0L, -62);
  ASSERT_EQ(static_cast<double>(below_tie), 1.0 + std::ldexp(1.0, -40));  // double would tie
  EXPECT_EQ(RoundToReal6(below_tie), 1.0);
  EXPECT_EQ(Hex(ToReal6(below_tie)), Hex(B(0x81, 0, 0, 0, 0, 0)));
}

TEST(Real6, RandomDoublesAgreeWithTheReferenceBothWays) {
  const char* given = std::getenv("VARN_SEED");
  const uint64_t seed =
      given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed << " (rerun with VARN_SEED=" << seed << ")");
  std::mt19937_64 random(seed);
  // Exponents of the whole double range, weighted towards Real6's range and its edges.
  std::uniform_int_distribution<int> near_range(1023 - 140, 1023 + 140);
  std::uniform_int_distribution<int> any_exponent(0, 2046);
  for (int i = 0; i < 100000; ++i) {
    const uint64_t raw = random();
    const uint64_t exponent =
        static_cast<uint64_t>(i % 8 == 0 ? any_exponent(random) : near_range(random));
    uint64_t bits = (raw & 0x800FFFFFFFFFFFFFULL) | exponent << 52;
    // Every third value has its low 12 bits cleared: exact ties and near-ties.
    if (i % 3 == 0) bits &= ~uint64_t{0xFFF};
    const double value = std::bit_cast<double>(bits);
    const Real6Bytes expected = ReferenceToReal6(value);
    const Real6Bytes got = ToReal6(value);
    ASSERT_TRUE(got == expected) << Hex(got) << "instead of " << Hex(expected) << std::hexfloat
                                 << value;
    ASSERT_EQ(std::bit_cast<uint64_t>(RoundToReal6(value)),
              std::bit_cast<uint64_t>(ReferenceFromReal6(expected)))
        << std::hexfloat << value;
  }
  // Any six bytes read back exactly and encode to themselves.
  for (int i = 0; i < 50000; ++i) {
    const uint64_t raw = random();
    Real6Bytes bytes{};
    for (size_t k = 0; k < 6; ++k) bytes[k] = static_cast<uint8_t>(raw >> (8 * k));
    if (i % 50 == 0) bytes[0] = 0;
    const double value = FromReal6(bytes);
    ASSERT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(ReferenceFromReal6(bytes)))
        << Hex(bytes);
    if (bytes[0] != 0) {
      ASSERT_TRUE(ToReal6(value) == bytes) << Hex(bytes);
    }
  }
}

}  // namespace
