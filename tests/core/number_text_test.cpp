// The two number forms and the text-to-number rule: the documented
// examples, ties that printf would round to even, and a comparison with an
// independent exact decimal expansion done digit by digit in the test.
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "core/module_reset.h"
#include "core/real6.h"

namespace {

// ---- the reference: value = Digits / 10^Fraction, by schoolbook arithmetic ----

struct ExactDecimal {
  std::string digits;  // most significant first
  int fraction = 0;    // how many of the digits stand behind the point
};

void MultiplyDigits(std::string& digits, int64_t factor) {
  int64_t carry = 0;
  for (size_t i = digits.size(); i-- > 0;) {
    int64_t d = (digits[i] - '0') * factor + carry;
    digits[i] = static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  while (carry > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
}

// x = m * 2^e; halving is multiplying by 5 and moving the point.
ExactDecimal Expand(long double magnitude) {
  int exponent = 0;
  long double fraction = std::frexp(magnitude, &exponent);
  uint64_t m = static_cast<uint64_t>(std::ldexp(fraction, 64));
  int e = exponent - 64;
  ExactDecimal x{std::to_string(m), 0};
  // in chunks of up to 13 factors, which keep the carry within 64 bits
  for (; e > 0; e -= std::min(e, 13)) MultiplyDigits(x.digits, int64_t{1} << std::min(e, 13));
  for (; e < 0; e += std::min(-e, 13)) {
    const int n = std::min(-e, 13);
    int64_t factor = 1;
    for (int i = 0; i < n; ++i) factor *= 5;
    MultiplyDigits(x.digits, factor);
    x.fraction += n;
  }
  return x;
}

// Adds one to a string of digits; may make it one digit longer.
void Increment(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

std::string ReferenceFixed(long double value, int width, int decimals) {
  ExactDecimal x = Expand(std::fabs(value));
  std::string all = x.digits;
  if (static_cast<int>(all.size()) <= x.fraction)
    all.insert(0, static_cast<size_t>(x.fraction + 1) - all.size(), '0');
  std::string whole = all.substr(0, all.size() - static_cast<size_t>(x.fraction));
  std::string part = all.substr(whole.size());
  part.resize(static_cast<size_t>(decimals + 1), '0');
  std::string kept = whole + part.substr(0, static_cast<size_t>(decimals));
  if (part[static_cast<size_t>(decimals)] >= '5') Increment(kept);
  std::string integer = kept.substr(0, kept.size() - static_cast<size_t>(decimals));
  while (integer.size() > 1 && integer[0] == '0') integer.erase(0, 1);
  std::string text = integer;
  if (decimals > 0) text += "." + kept.substr(kept.size() - static_cast<size_t>(decimals));
  if (value < 0) text = "-" + text;
  if (static_cast<int>(text.size()) < width)
    text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
  return text;
}

std::string ReferenceScientific(long double value) {
  std::string sign = value < 0 ? "-" : " ";
  if (value == 0) return sign + "0.00000000000000E+0000";
  ExactDecimal x = Expand(std::fabs(value));
  size_t first = x.digits.find_first_not_of('0');
  int exponent = static_cast<int>(x.digits.size()) - x.fraction - 1 - static_cast<int>(first);
  std::string significant = x.digits.substr(first);
  significant.resize(16, '0');
  std::string kept = significant.substr(0, 15);
  if (significant[15] >= '5') Increment(kept);
  if (kept.size() == 16) {
    kept.pop_back();
    ++exponent;
  }
  std::string power = std::to_string(std::abs(exponent));
  power.insert(0, 4 - power.size(), '0');
  return sign + kept.substr(0, 1) + "." + kept.substr(1) + (exponent < 0 ? "E-" : "E+") + power;
}

class NumberText : public ::testing::Test {
 protected:
  void SetUp() override { ResetAllModules(); }
};

// ---- the documented examples and ties ----

struct FixedCase {
  long double value;
  int width, decimals;
  const char* text;
};

TEST_F(NumberText, FixedFormExamplesAndTies) {
  const FixedCase cases[] = {
      {2.5L, 5, 2, " 2.50"},      {12.25L, 5, 2, "12.25"},
      {0, 5, 2, " 0.00"},         {0.5L, 5, 2, " 0.50"},
      {1.5L, 6, 2, "  1.50"},     {12, 6, 2, " 12.00"},
      {123.456L, 6, 2, "123.46"},  // wider than the field: never cut
      {-0.5L, 5, 2, "-0.50"},     {-1.5L, 10, 2, "     -1.50"},
      {0.125L, 5, 2, " 0.13"},  // an exact tie goes up, not to the even 0.12
      {0.375L, 5, 2, " 0.38"},    {-0.125L, 5, 2, "-0.13"},
      {2.5L, 1, 0, "3"},          {0.5L, 1, 0, "1"},
      {1.0625L, 1, 3, "1.063"},   {2.675, 5, 2, " 2.67"},  // the double lies below 2.675
      {99.999L, 5, 2, "100.00"},  {1e20L, 0, 2, "100000000000000000000.00"},
      {1e-9L, 8, 6, "0.000000"},  {0.03125L, 0, 4, "0.0313"},
  };
  for (const FixedCase& c : cases)
    EXPECT_EQ(FixedText(c.value, c.width, c.decimals), c.text)
        << static_cast<double>(c.value) << " " << c.width << ":" << c.decimals;
  EXPECT_EQ(FixedForm(2.5L), " 2.50");
  EXPECT_EQ(FixedForm(1234.5L), "1234.50");
}

TEST_F(NumberText, ScientificFormExamplesTiesAndCarry) {
  const struct {
    long double value;
    const char* text;
  } cases[] = {
      {0.0123, " 1.23000000000000E-0002"},
      {-1, "-1.00000000000000E+0000"},
      {0, " 0.00000000000000E+0000"},
      {1, " 1.00000000000000E+0000"},
      {-0.5, "-5.00000000000000E-0001"},
      {1234.5, " 1.23450000000000E+0003"},
      // 16 digits ending in 5, exactly representable: the tie goes up
      {1000000000000005.0L, " 1.00000000000001E+0015"},
      {1000000000000025.0L, " 1.00000000000003E+0015"},
      // the largest double below 10 carries into a new exponent
      {std::nextafter(10.0, 0.0), " 1.00000000000000E+0001"},
      {1e-300L, " 1.00000000000000E-0300"},
      {1e300L, " 1.00000000000000E+0300"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScientificText(c.value), c.text) << static_cast<double>(c.value);
    EXPECT_EQ(ScientificText(c.value).size(), 23u);
  }
}

// ---- against the independent expansion ----

TEST_F(NumberText, BothFormsAgreeWithAnExactDecimalExpansion) {
  const unsigned seed = 20261221;
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> exponent(-25, 25);
  std::uniform_int_distribution<int64_t> eighths(-80000, 80000);
  std::uniform_int_distribution<int64_t> sixteen_digits(100000000000000LL, 900000000000000LL);
  for (int i = 0; i < 1000; ++i) {
    double values[] = {
        std::pow(10.0, exponent(random)) * (i % 2 ? -1 : 1),
        static_cast<double>(eighths(random)) / 8,  // ties of the third decimal
        static_cast<double>(eighths(random)) / 1024,
        static_cast<double>(sixteen_digits(random) * 10 + 5),  // ties of the 15th digit
    };
    for (double v : values) {
      ASSERT_EQ(FixedText(v, 5, 2), ReferenceFixed(v, 5, 2)) << v << " seed " << seed;
      ASSERT_EQ(FixedText(v, 12, 6), ReferenceFixed(v, 12, 6)) << v << " seed " << seed;
      ASSERT_EQ(ScientificText(v), ReferenceScientific(v)) << v << " seed " << seed;
    }
  }
}

// A stored quantity is shown as the decimal it stands for: the shortest
// one that Real6 holds as the same value, not the digits of its 40-bit
// binary neighbour (0.01 is held as 0.0100000000000005...).
TEST_F(NumberText, StoredQuantitiesShowTheDecimalTheyStandFor) {
  struct Case {
    double typed;
    int width, decimals;
    const char* fixed;
    const char* scientific;
  };
  const Case cases[] = {
      {0.01, 6, 2, "  0.01", " 1.00000000000000E-0002"},
      {0.0123, 6, 2, "  0.01", " 1.23000000000000E-0002"},
      {2.675, 6, 2, "  2.68", " 2.67500000000000E+0000"},  // half up on the typed value
      {0.015, 5, 2, " 0.02", " 1.50000000000000E-0002"},
      {123.456, 6, 2, "123.46", " 1.23456000000000E+0002"},
      {-100, 10, 5, "-100.00000", "-1.00000000000000E+0002"},
      {99999.995, 6, 2, "100000.00", " 9.99999950000000E+0004"},
  };
  for (const Case& c : cases) {
    const double stored = RoundToReal6(c.typed);
    EXPECT_EQ(FixedText(stored, c.width, c.decimals), c.fixed) << c.typed;
    EXPECT_EQ(ScientificText(stored), c.scientific) << c.typed;
  }
  // Any decimal of up to 11 significant digits comes back as itself.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int64_t> mantissa(10000000000LL, 99999999999LL);
  std::uniform_int_distribution<int> power(-20, 20);
  for (int i = 0; i < 2000; ++i) {
    char typed[40];
    std::snprintf(typed, sizeof typed, "%lldE%d", static_cast<long long>(mantissa(random)),
                  power(random));
    double value = 0;
    ASSERT_TRUE(TextToNumber(typed, value));
    const std::string shown = ScientificText(value);
    EXPECT_EQ(shown.substr(1, 1) + shown.substr(3, 10), std::string(typed).substr(0, 11)) << typed;
    EXPECT_EQ(shown.substr(13, 4), "0000") << typed;
  }
}

TEST_F(NumberText, ExtremeMagnitudesStayInShape) {
  const long double values[] = {std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                -std::numeric_limits<double>::max()};
  for (long double v : values) EXPECT_EQ(ScientificText(v), ReferenceScientific(v));
  EXPECT_EQ(ScientificText(std::numeric_limits<long double>::max()), " 1.18973149535723E+4932");
  EXPECT_EQ(ScientificText(-std::numeric_limits<long double>::denorm_min()),
            "-3.64519953188247E-4951");
  EXPECT_EQ(FixedText(std::numeric_limits<long double>::denorm_min(), 5, 2), " 0.00");
  EXPECT_EQ(FixedText(std::numeric_limits<double>::max(), 0, 2).size(), 309u + 3u);
}

// ---- text to number ----

struct TextCase {
  const char* text;
  bool ok;
  long double value;
};

TEST_F(NumberText, TextToNumberTakesExactlyOneDecimalNumber) {
  const TextCase cases[] = {
      {"1.5", true, 1.5L},
      {"   1.5", true, 1.5L},  // leading blanks are skipped
      {"1.5 ", false, 0},      // a trailing blank is not
      {"", false, 0},
      {"   ", false, 0},
      {"+", false, 0},  // a lone sign
      {"-", false, 0},
      {"+2", true, 2},
      {"-2.25", true, -2.25L},
      {"1e3", true, 1000},
      {"1E+03", true, 1000},
      {"-2.5e-3", true, -0.0025L},
      {"+1.23456E-03", true, 0.00123456L},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"1.", false, 0},
      {".5", false, 0},
      {"1.2.3", false, 0},
      {"1,5", false, 0},
      {"0x10", false, 0},
      {"--1", false, 0},
      {"1.5V", false, 0},
      {"\t1", false, 0},
      {"nan", false, 0},
      {"inf", false, 0},
      {"1 2", false, 0},
      {"007", true, 7},
  };
  for (const TextCase& c : cases) {
    double value = -99;
    EXPECT_EQ(TextToNumber(c.text, value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, RoundToReal6(c.value)) << '"' << c.text << '"';
  }
}

TEST_F(NumberText, TextToNumberStoresAtReal6Precision) {
  double value = 0;
  ASSERT_TRUE(TextToNumber("0.1", value));
  EXPECT_EQ(value, RoundToReal6(0.1L));
  ASSERT_TRUE(TextToNumber("  -12.345678901234567", value));
  EXPECT_EQ(value, RoundToReal6(-12.345678901234567L));
}

TEST_F(NumberText, TheScientificFormReadsBackAsANumber) {
  for (double v : {0.0123, -1.0, 0.0, 123456.789, -4.5e-7}) {
    double back = 0;
    ASSERT_TRUE(TextToNumber(ScientificText(v), back)) << ScientificText(v);
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-11);
  }
}

TEST_F(NumberText, IntTextIsPlainDecimal) {
  EXPECT_EQ(IntText(0), "0");
  EXPECT_EQ(IntText(-2147483648LL), "-2147483648");
  EXPECT_EQ(IntText(638), "638");
}

}  // namespace
