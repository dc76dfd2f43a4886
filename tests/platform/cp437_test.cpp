// Code page 437 and UTF-8: every byte has a glyph, and the glyph leads
// back to the byte.
#include "platform/linux/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace platform::linux_host;

TEST(Cp437, EveryByteButZeroRoundTripsThroughUtf8) {
  for (int b = 1; b < 256; ++b) {
    const std::string_view utf8 = Cp437ToUtf8(static_cast<uint8_t>(b));
    const Utf8Char c = DecodeUtf8(utf8);
    ASSERT_EQ(c.status, Utf8Char::Complete) << "byte " << b;
    EXPECT_EQ(c.length, utf8.size()) << "byte " << b;
    EXPECT_EQ(c.code_point, Cp437ToUnicode(static_cast<uint8_t>(b))) << "byte " << b;
    EXPECT_EQ(UnicodeToCp437(c.code_point), static_cast<uint8_t>(b)) << "byte " << b;
  }
}

TEST(Cp437, GlyphsAreDistinctAndNeverControlBytes) {
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    const char32_t cp = Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_TRUE(seen.insert(cp).second) << "byte " << b;
    for (char c : Cp437ToUtf8(static_cast<uint8_t>(b))) {
      const uint8_t u = static_cast<uint8_t>(c);
      EXPECT_FALSE(u < 0x20 || u == 0x7F) << "byte " << b;
    }
  }
  EXPECT_EQ(Cp437ToUtf8(0x00), " ");  // the PC draws 00h as a blank
}

TEST(Cp437, KnownGlyphs) {
  struct Known {
    uint8_t byte;
    const char* utf8;
  } known[] = {
      {0x01, "\u263A"}, {0x1B, "\u2190"}, {0x7F, "\u2302"}, {0x81, "\u00FC"}, {0x84, "\u00E4"},
      {0x8E, "\u00C4"}, {0x94, "\u00F6"}, {0x99, "\u00D6"}, {0x9A, "\u00DC"}, {0xAF, "\u00BB"},
      {0xC4, "\u2500"}, {0xC9, "\u2554"}, {0xCD, "\u2550"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"},
      {0xF8, "\u00B0"}, {0xFF, "\u00A0"}, {'A', "A"},
  };
  for (const Known& k : known) EXPECT_EQ(Cp437ToUtf8(k.byte), k.utf8) << int(k.byte);
}

TEST(Cp437, LookAlikesAndMissingCharacters) {
  EXPECT_EQ(UnicodeToCp437(0x03B2), 0xE1);           // beta
  EXPECT_EQ(UnicodeToCp437(0x03BC), 0xE6);           // mu
  EXPECT_FALSE(UnicodeToCp437(0x20AC).has_value());  // euro
  EXPECT_FALSE(UnicodeToCp437(0x00).has_value());
}

TEST(Cp437, Utf8TextBecomesCodePage437) {
  EXPECT_EQ(Utf8TextToCp437("/home/j\xc3\xbcrgen/varn2"), "/home/j\x81rgen/varn2");
  EXPECT_EQ(Utf8TextToCp437("a\xe2\x82\xac"
                            "b"),
            "a?b");  // no euro in code page 437
  EXPECT_EQ(Utf8TextToCp437("a\xff"
                            "b"),
            "a?b");                                   // no UTF-8
  EXPECT_EQ(Utf8TextToCp437("a\x1b[2Jb"), "a?[2Jb");  // no control byte passes
  EXPECT_EQ(Utf8TextToCp437("\xe2\x86\x90"), "?");    // a control glyph is no text
}

}  // namespace
