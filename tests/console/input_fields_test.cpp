// The input fields, one key table each: the typed keys of a case go through
// the field, then the result, the low tones and the field as drawn are
// compared.
#include "console/input_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/real6.h"
#include "platform/keyboard.h"
#include "tests/support/sim_machine.h"

namespace varn_test {
namespace {

using std::string_literals::operator""s;

class InputFieldsTest : public ConsoleTest {
 protected:
  // Runs one case on a screen of dots so that the field's extent shows.
  template <typename Field>
  void Run(const std::string& keys, Field field) {
    FillScreen('.');
    tones_before_ = sim().tones().size();
    Keys(keys);
    field();
    EXPECT_EQ(sim().PendingPresses(), 0u) << "the field ended before all keys were read";
  }
  int LowTones() const {
    int count = 0;
    for (size_t i = tones_before_; i < sim().tones().size(); ++i)
      count += sim().tones()[i].hz == 200;
    return count;
  }
  int AllTones() const { return static_cast<int>(sim().tones().size() - tones_before_); }
  // The field as last drawn: the shown text, underscores up to its length,
  // and the cell behind it untouched.
  void ExpectField(int column, int row, int length, const std::string& shown) {
    EXPECT_EQ(Cells(column, row, length),
              shown + Repeat('_', length - static_cast<int>(shown.size())));
    if (column + length <= 80) {
      EXPECT_EQ(Cells(column + length, row, 1), ".");
    }
    if (column > 1) {
      EXPECT_EQ(Cells(column - 1, row, 1), ".");
    }
    // The cursor stood right after the text while the last key was read.
    EXPECT_EQ(sim().CursorX(), column + static_cast<int>(shown.size()));
    EXPECT_EQ(sim().CursorY(), row);
  }

  size_t tones_before_ = 0;
};

struct TextCase {
  std::string keys;
  int16_t max_length;
  bool numeric_only;
  std::string result;
  std::string shown;  // the field at the last key
  int low_tones;
};

TEST_F(InputFieldsTest, TextField) {
  const std::string letters31 = "abcdefghijklmnopqrstuvwxyzABCDE";
  const TextCase cases[] = {
      {letters31 + "\r", 30, false, letters31.substr(0, 30), letters31.substr(0, 30), 1},
      {"-5\r", 30, false, "-5", "-5", 0},
      {"5-\r", 30, false, "5", "5", 0},
      {"+-+7\r", 30, false, "+7", "+7", 0},
      {"3,5\r", 30, false, "3.5", "3.5", 0},
      {"3:5\r", 30, false, "3.5", "3.5", 0},
      {"3;5.\r", 30, false, "3.5.", "3.5.", 0},
      {"M\x81ller\r", 30, false, "Mller", "Mller", 1},
      {"\x84\x94\x8E\x99\x9A\r", 30, false, "", "", 5},  // the umlauts, small and capital
      {"Gro\xE1 _!?\r", 30, false, "Gro\xE1 _!?", "Gro\xE1 _!?", 0},
      {"@*/\"\r", 30, false, "", "", 4},
      {"\x08\r", 30, false, "", "", 1},
      {"ab\x08\x08\x08x\r", 30, false, "x", "x", 1},
      {"abc\x1b", 30, false, "", "abc", 0},
      {"abc#", 30, false, "", "abc", 0},
      {"#", 30, false, "", "", 0},
      {"\r", 30, false, "", "", 0},
      {"abc\r", 2, false, "ab", "ab", 1},
      {"1a2 3?\r", 10, true, "123", "123", 3},
      {"-1,5\r", 10, true, "-1.5", "-1.5", 0},
      // An arrow or function key is one refused key, its second code no letter.
      {"a\0Hb\0;\r"s, 30, false, "ab", "ab", 2},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    ShortText text = "old";
    Run(c.keys, [&] { InputText(26, 12, c.max_length, c.numeric_only, text); });
    EXPECT_EQ(text, c.result);
    EXPECT_EQ(LowTones(), c.low_tones);
    EXPECT_EQ(AllTones(), 2 * c.low_tones);
    ExpectField(26, 12, c.max_length, c.shown);
  }
}

TEST_F(InputFieldsTest, TextFieldNeverShowsMoreThanItsLength) {
  Keys("abcd\r");
  ShortText text;
  InputText(26, 12, 3, false, text);
  const auto& screens = sim().KeyWaitScreens();
  ASSERT_EQ(screens.size(), 5u);
  EXPECT_EQ(Cells(screens[3], 26, 12, 4), "abc ");
  EXPECT_EQ(Cells(screens[4], 26, 12, 4), "abc ");
}

struct FileNameCase {
  std::string keys;
  std::string result;
  std::string shown;
  int low_tones;
};

TEST_F(InputFieldsTest, FileNameField) {
  const FileNameCase cases[] = {
      {"data.01\r", "data01", "data01", 1},
      {"abcdefghi\r", "abcdefgh", "abcdefgh", 1},
      {"A_9z\r", "A_9z", "A_9z", 0},
      {"a-b c+\r", "abc", "abc", 3},
      {"\xE1\x81\r", "", "", 2},
      {"\x08\r", "", "", 1},
      {"ab\x1b", "", "ab", 0},
      {"ab#", "", "ab", 0},
      {"ab\0Hc\r"s, "abc", "abc", 1},
  };
  for (const FileNameCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    ShortText text = "old";
    Run(c.keys, [&] { InputFileName(1, 5, text); });
    EXPECT_EQ(text, c.result);
    EXPECT_EQ(LowTones(), c.low_tones);
    ExpectField(1, 5, FileNameLength, c.shown);
  }
}

struct IntegerCase {
  std::string keys;
  uint16_t width;
  int32_t result;
  std::string shown;
};

TEST_F(InputFieldsTest, IntegerField) {
  const IntegerCase cases[] = {
      {"12345\r", 4, 1234, "1234"},
      {"0030\r", 4, 30, "0030"},
      {"\r", 4, 0, ""},
      {"1-2\r", 4, 0, "1-2"},
      {"12\x1b", 4, 777, "12"},
      {"\x1b", 4, 777, ""},
      {"-12\r", 4, -12, "-12"},
      {"+7\r", 4, 7, "+7"},
      {"-\r", 4, 0, "-"},
      {"+-1\r", 4, 0, "+-1"},
      {"1a.,2 \r", 4, 12, "12"},
      {"\x08\x08\r", 4, 0, ""},
      {"12\x08"
       "3\r",
       4, 13, "13"},
      {"1\0\x32\0H\r"s, 4, 1, "1"},  // Alt+M's second code is no digit
      {"2147483647\r", 25, 2147483647, "2147483647"},
      {"+2147483647\r", 25, 2147483647, "+2147483647"},
      {"2147483648\r", 25, 0, "2147483648"},
      {"-2147483648\r", 25, INT32_MIN, "-2147483648"},
      {"-2147483649\r", 25, 0, "-2147483649"},
      {"0000000000000000000000042\r", 25, 42, "0000000000000000000000042"},
      {"99999999999999999999\r", 25, 0, "99999999999999999999"},
      {"5\r", 0, 0, ""},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    int32_t value = 777;
    Run(c.keys, [&] { InputInteger(38, 12, c.width, value); });
    EXPECT_EQ(value, c.result);
    EXPECT_EQ(AllTones(), 0);
    ExpectField(38, 12, c.width, c.shown);
  }
}

TEST_F(InputFieldsTest, IntegerFieldOfWidthThirtyTakesTwentyFive) {
  int32_t value = 0;
  Run(Repeat('1', 30) + "\r", [&] { InputInteger(10, 12, 30, value); });
  ExpectField(10, 12, 25, Repeat('1', 25));
  EXPECT_EQ(value, 0);  // 25 ones do not fit 32 bits
}

struct TimeCase {
  std::string keys;
  bool escaped;
  uint16_t value;
  std::string shown;  // the field as left
  int cursor_x;
};

TEST_F(InputFieldsTest, TimeField) {
  const TimeCase cases[] = {
      {"07", false, 7, "07", 40},
      {"7\r", false, 7, "7_", 39},
      {"7.", false, 7, "7_", 39},
      {"7:", false, 7, "7_", 39},
      {"24", false, 24, "24", 40},
      {"99", false, 99, "99", 40},
      {"\r", false, 0, "__", 38},
      {":", false, 0, "__", 38},
      {"1\x1b", true, 10, "1_", 39},
      {"1#", true, 10, "1_", 39},
      {"\x1b", true, 0, "__", 38},
      {"a7x\x08 3", false, 73, "73", 40},
      {"\0\x35"
       "1\0\x34"
       "2"s,
       false, 12, "12", 40},  // second codes are no digits
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    bool escaped = !c.escaped;
    uint16_t value = 555;
    Run(c.keys, [&] { InputTimeField(38, 12, 2, escaped, value); });
    EXPECT_EQ(escaped, c.escaped);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(AllTones(), 0);
    EXPECT_EQ(Cells(37, 12, 4), "." + c.shown + ".");
    EXPECT_EQ(sim().CursorX(), c.cursor_x);
  }
}

TEST_F(InputFieldsTest, TimeFieldEndsByItselfAfterTheLastDigit) {
  Keys("123");
  bool escaped = true;
  uint16_t value = 0;
  InputTimeField(41, 12, 2, escaped, value);
  EXPECT_EQ(value, 12);
  EXPECT_FALSE(escaped);
  EXPECT_EQ(platform::ReadKey(), '3');
}

struct RealCase {
  std::string keys;
  long double result;  // exact; the field holds it at Real6 precision
  std::string shown;
};

TEST_F(InputFieldsTest, RealField) {
  const std::string digits25 = "1234567890123456789012345";
  const RealCase cases[] = {
      {"0,015\r", 0.015L, "0.015"},
      {"0;5\r", 0.5L, "0.5"},
      {"0:5\r", 0.5L, "0.5"},
      {"1e-3\r", 0.001L, "1e-3"},
      {"2E+2\r", 200, "2E+2"},
      {"1.5e\r", 0, "1.5e"},
      {"1.5e-\r", 0, "1.5e-"},
      {".5\r", 0.5L, ".5"},
      {"+.5\r", 0.5L, "+.5"},
      {"5.\r", 5, "5."},
      {".\r", 0, "."},
      {"-\r", 0, "-"},
      {"\r", 0, ""},
      {"1.2.3\r", 0, "1.2.3"},
      {"1-2\r", 0, "1-2"},
      {"e5\r", 0, "e5"},
      {"1e5.5\r", 0, "1e5.5"},
      {"-100\r", -100, "-100"},
      {"1x5 a/\r", 15, "15"},
      {"12\x08\x08\x08"
       "3\r",
       3, "3"},
      {"4\0\x34\0H\r"s, 4, "4"},  // second codes of extended keys are ignored
      {digits25 + "6\r", 1234567890123456789012345.0L, digits25},
      {"1e38\r", 1e38L, "1e38"},
      {"1.7e38\r", 1.7e38L, "1.7e38"},
      {"1.8e38\r", 0, "1.8e38"},  // beyond Real6
      {"1e99999\r", 0, "1e99999"},
      {"1e-99999\r", 0, "1e-99999"},
      {"12\x1b", 123.25L, "12"},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    MeasurementQuantity value = 123.25;
    Run(c.keys, [&] { InputReal(27, 12, value); });
    EXPECT_EQ(value, RoundToReal6(c.result));
    EXPECT_FALSE(value == 0 && std::signbit(value)) << "Real6 has no negative zero";
    EXPECT_EQ(AllTones(), 0);
    ExpectField(27, 12, 25, c.shown);
  }
}

TEST_F(InputFieldsTest, RealFieldHoldsTheValueAtRealSixPrecision) {
  MeasurementQuantity value = 0;
  Keys("0.1\r");
  InputReal(27, 12, value);
  // 40 significant bits: the mantissa times 2^40 is a whole number.
  int exponent = 0;
  const double mantissa = std::frexp(value, &exponent);
  EXPECT_EQ(std::ldexp(mantissa, 40), std::floor(std::ldexp(mantissa, 40)));
  EXPECT_NEAR(value, 0.1, 1e-12);
}

TEST(FieldTextToReal, FormsAndResults) {
  struct Case {
    const char* text;
    bool ok;
    long double value;
  };
  const Case cases[] = {
      {"0.015", true, 0.015L}, {"1e-3", true, 0.001L}, {".5", true, 0.5L},  {"5.", true, 5},
      {".", true, 0},          {"-.", true, 0},        {"+3", true, 3},     {"-2.5E1", true, -25},
      {"7e+2", true, 700},     {"", false, 0},         {"-", false, 0},     {"+", false, 0},
      {"e5", false, 0},        {"1e", false, 0},       {"1e+", false, 0},   {"1..2", false, 0},
      {"1.2.", false, 0},      {"1-2", false, 0},      {"--1", false, 0},   {"1e5e5", false, 0},
      {"1e2.5", false, 0},     {"1 ", false, 0},       {"0x10", false, 0},  {"inf", false, 0},
      {"nan", false, 0},       {"2e38", false, 0},     {"-2e38", false, 0}, {"1e-60", true, 1e-60L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MeasurementQuantity value = 99;
    EXPECT_EQ(FieldTextToReal(c.text, value), c.ok);
    EXPECT_EQ(value, RoundToReal6(c.value));
    EXPECT_FALSE(value == 0 && std::signbit(value)) << "Real6 has no negative zero";
  }
}

// The largest Real6 number is 2^127 - 2^87; a number that rounds to it is
// taken, one that would round beyond it gives 0.
TEST(FieldTextToReal, LargestRealSixNumber) {
  const long double largest = std::ldexp(1.0L, 127) - std::ldexp(1.0L, 87);
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"170141183460314489226776631181521715200", true},   // the largest itself
      {"170141183460390651553412352819528204288", true},   // rounds down to it
      {"-170141183460390651553412352819528204288", true},  //
      {"170141183460391860479231967448702910464", false},  // would round up out of range
      {"-170141183460391860479231967448702910464", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MeasurementQuantity value = 99;
    EXPECT_EQ(FieldTextToReal(c.text, value), c.ok);
    EXPECT_EQ(std::fabs(value), c.ok ? static_cast<double>(largest) : 0.0);
  }
}

}  // namespace
}  // namespace varn_test
