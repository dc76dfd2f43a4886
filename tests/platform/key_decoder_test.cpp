// Raw terminal bytes into DOS key codes, with time stepped by the test.
#include "platform/linux/key_decoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace {

using platform::linux_host::KeyDecoder;

// All codes the decoder lets out once the bytes have been fed at 0 ms and
// the Esc timeout has passed.
std::string Decode(const std::string& bytes, bool utf8 = true) {
  KeyDecoder decoder(utf8);
  decoder.Feed(bytes, 0);
  // Moving on to the timeout settles what the bytes left open: a lone Esc comes out as a key, and
  // a half-finished sequence or character is dropped. Without this step the "lone esc" case would
  // yield nothing.
  decoder.Advance(KeyDecoder::kEscTimeoutMs);
  std::string codes;
  while (decoder.HasKey()) codes.push_back(static_cast<char>(decoder.PopKey()));
  return codes;
}

// An extended key comes out as two codes, a zero and then the scan code, so Ext(0x48) is the bytes
// 00 48. The brace list keeps the zero; building from a C string would stop at it.
std::string Ext(uint8_t scan) { return std::string{'\0', static_cast<char>(scan)}; }

struct Case {
  // Becomes the test's name once everything but letters and digits is turned into '_', so two rows
  // must still differ after that, as gtest refuses duplicate names.
  const char* name;
  // A plain literal is cut at its first zero byte, so a row with a zero inside must pass its
  // length, as "lone zero byte" does with 3.
  std::string bytes;
  std::string codes;
};

// ctest lists each case by its name, not by the bytes of the record.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class KeyDecoderTable : public testing::TestWithParam<Case> {};

TEST_P(KeyDecoderTable, Decodes) {
  const Case& c = GetParam();
  EXPECT_EQ(Decode(c.bytes), c.codes) << c.name;
}

// Some literals are split because a hex escape swallows every hex digit after it: "\x03b" would be
// the single byte 3B, not Ctrl-C and a 'b'. The arrow glyph row matters because code page 437 has
// that glyph at 1B, which would otherwise read as Esc.
const Case kCases[] = {
    {"printable", "aZ7 ~", "aZ7 ~"},
    {"enter", "\r", "\r"},
    {"line feed is enter", "\n", "\r"},
    {"tab", "\t", "\t"},
    {"delete byte is backspace", "\x7f", "\x08"},
    {"backspace byte", "\x08", "\x08"},
    {"control letter as on the PC", "\x01", "\x01"},
    {"ctrl c is no key",
     "a\x03"
     "b",
     "ab"},
    {"lone zero byte is no key", std::string("a\0b", 3), "ab"},
    {"lone esc", "\x1b", "\x1b"},
    {"csi up", "\x1b[A", Ext(0x48)},
    {"csi down", "\x1b[B", Ext(0x50)},
    {"csi right", "\x1b[C", Ext(0x4D)},
    {"csi left", "\x1b[D", Ext(0x4B)},
    {"ss3 up (application cursor keys)", "\x1bOA", Ext(0x48)},
    {"ss3 left", "\x1bOD", Ext(0x4B)},
    {"csi home", "\x1b[H", Ext(0x47)},
    {"csi end", "\x1b[F", Ext(0x4F)},
    {"ss3 home", "\x1bOH", Ext(0x47)},
    {"ss3 end", "\x1bOF", Ext(0x4F)},
    {"vt home", "\x1b[1~", Ext(0x47)},
    {"rxvt home", "\x1b[7~", Ext(0x47)},
    {"insert", "\x1b[2~", Ext(0x52)},
    {"delete", "\x1b[3~", Ext(0x53)},
    {"vt end", "\x1b[4~", Ext(0x4F)},
    {"rxvt end", "\x1b[8~", Ext(0x4F)},
    {"page up", "\x1b[5~", Ext(0x49)},
    {"page down", "\x1b[6~", Ext(0x51)},
    {"f1 ss3", "\x1bOP", Ext(0x3B)},
    {"f2 ss3", "\x1bOQ", Ext(0x3C)},
    {"f3 ss3", "\x1bOR", Ext(0x3D)},
    {"f4 ss3", "\x1bOS", Ext(0x3E)},
    {"f1 vt", "\x1b[11~", Ext(0x3B)},
    {"f5", "\x1b[15~", Ext(0x3F)},
    {"f6", "\x1b[17~", Ext(0x40)},
    {"f7", "\x1b[18~", Ext(0x41)},
    {"f8", "\x1b[19~", Ext(0x42)},
    {"f9", "\x1b[20~", Ext(0x43)},
    {"f10", "\x1b[21~", Ext(0x44)},
    {"f11", "\x1b[23~", Ext(0x85)},
    {"f12", "\x1b[24~", Ext(0x86)},
    {"linux console f1", "\x1b[[A", Ext(0x3B)},
    {"linux console f5", "\x1b[[E", Ext(0x3F)},
    {"modified arrow is the arrow", "\x1b[1;5C", Ext(0x4D)},
    {"modified f1 is f1", "\x1b[1;2P", Ext(0x3B)},
    {"modified delete is delete", "\x1b[3;5~", Ext(0x53)},
    {"shift tab", "\x1b[Z", Ext(0x0F)},
    {"keypad enter in application mode", "\x1bOM", "\r"},
    {"keys around a sequence", "a\x1b[Ab", "a" + Ext(0x48) + "b"},
    {"two sequences back to back", "\x1b[A\x1b[B", Ext(0x48) + Ext(0x50)},
    {"esc esc is two escapes", "\x1b\x1b", "\x1b\x1b"},
    {"esc and a letter (alt form)", "\x1bx", "\x1bx"},
    {"unknown csi is dropped", "\x1b[99~q", "q"},
    {"mouse report is dropped", "\x1b[<0;3;4Mq", "q"},
    {"cursor report is no f3", "\x1b[12;40Rq", "q"},
    {"broken sequence gives way to a control byte", "\x1b[1\r", "\r"},
    {"overlong sequence is dropped", "\x1b[" + std::string(40, '1') + "~q", "q"},
    {"umlaut a", "\xc3\xa4", "\x84"},
    {"umlaut o", "\xc3\xb6", "\x94"},
    {"umlaut u", "\xc3\xbc", "\x81"},
    {"capital umlaut a", "\xc3\x84", "\x8e"},
    {"capital umlaut o", "\xc3\x96", "\x99"},
    {"capital umlaut u", "\xc3\x9c", "\x9a"},
    {"sharp s", "\xc3\x9f", "\xe1"},
    {"micro sign", "\xc2\xb5", "\xe6"},
    {"degree sign", "\xc2\xb0", "\xf8"},
    {"box line", "\xe2\x94\x80", "\xc4"},
    {"euro sign has no byte: dropped",
     "a\xe2\x82\xac"
     "b",
     "ab"},
    {"emoji has no byte: dropped", "\xf0\x9f\x98\x80", ""},
    {"arrow glyph is no control key", "\xe2\x86\x90", ""},
    {"stray continuation byte dropped", "\x80z", "z"},
    {"overlong form dropped", "\xc0\xafz", "z"},
    {"broken character gives way", "\xc3z", "z"},
    {"unfinished character at the end dropped", "\xe2\x94", ""},
};

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoderTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           std::string name;
                           // gtest takes only letters, digits and underscores here: "f1 ss3"
                           // becomes "f1_ss3". The cast is needed because isalnum is undefined for
                           // negative char values.
                           for (const char* p = param.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Ctrl-C is the emergency stop: told once, wherever it stands (after an
// Esc, breaking off a sequence, behind a full buffer of keys).
TEST(KeyDecoder, CtrlCIsToldAsAnInterruptOnce) {
  // A fresh decoder for each input keeps one interrupt from hiding the lack of another; the size
  // in the message tells which input failed.
  for (const std::string& bytes :
       {std::string("\x03"), std::string("\x1b\x03"), std::string("\x1b[1\x03"),
        std::string(KeyDecoder::kMaxCodes + 10, 'a') + "\x03"}) {
    KeyDecoder decoder;
    EXPECT_FALSE(decoder.TakeInterrupt());
    decoder.Feed(bytes, 0);
    EXPECT_TRUE(decoder.TakeInterrupt()) << bytes.size();
    // Taking the interrupt clears it, so one Ctrl-C cannot stop the program twice.
    EXPECT_FALSE(decoder.TakeInterrupt());
  }
}

TEST(KeyDecoder, CodePage437TerminalSendsBytesAsTheyAre) {
  // As UTF-8 the leading 84 would be a stray continuation byte and be dropped; here it passes
  // through unchanged.
  EXPECT_EQ(Decode("\x84\x94\x81\xe1", /*utf8=*/false), "\x84\x94\x81\xe1");
  // Escape sequences are decoded in either mode; only the bytes for characters differ.
  EXPECT_EQ(Decode("\x1b[A", /*utf8=*/false), Ext(0x48));
}

// A lone Esc is a key only once the timeout has passed with nothing more.
TEST(KeyDecoder, LoneEscWaitsForItsTimeout) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 1000);
  ASSERT_TRUE(decoder.DeadlineMs().has_value());
  EXPECT_EQ(*decoder.DeadlineMs(), 1050);
  // One millisecond short of the deadline. The bound is inclusive: at 1050 itself the Esc is let
  // out.
  decoder.Advance(1049);
  EXPECT_FALSE(decoder.HasKey());
  decoder.Advance(1050);
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_EQ(decoder.PopKey(), 0x1B);
  EXPECT_FALSE(decoder.HasKey());
  // With nothing pending there is no deadline, so a waiting caller has no reason to wake for the
  // decoder.
  EXPECT_FALSE(decoder.DeadlineMs().has_value());
}

TEST(KeyDecoder, SequenceSplitAcrossReadsWithinTheTimeoutIsOneKey) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 0);
  // Each byte of a sequence starts the timeout afresh: the deadline moves from 50 to 80, so the
  // 'A' at 70 is in time though it comes 70 ms after the Esc.
  decoder.Feed("[", 30);
  decoder.Feed("A", 70);  // 40 ms after the newest byte
  ASSERT_TRUE(decoder.HasKey());
  EXPECT_EQ(decoder.PopKey(), 0);
  EXPECT_EQ(decoder.PopKey(), 0x48);
  EXPECT_FALSE(decoder.HasKey());
}

TEST(KeyDecoder, EscFollowedLateByBracketIsEscThenBracket) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 0);
  // Feed settles what has expired by its own time before it takes the new bytes, so the result
  // does not depend on an Advance call in between.
  decoder.Feed("[A", 50);  // the Esc's time was up before these came
  std::string codes;
  while (decoder.HasKey()) codes.push_back(static_cast<char>(decoder.PopKey()));
  EXPECT_EQ(codes, "\x1b[A");
}

TEST(KeyDecoder, UnfinishedSequenceIsDroppedAtTheTimeout) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[1;", 0);
  decoder.Advance(49);
  EXPECT_FALSE(decoder.HasKey());
  decoder.Advance(50);
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_FALSE(decoder.DeadlineMs().has_value());
  // 'q' could itself end a sequence, so getting it as a key shows that nothing of the dropped one
  // is left.
  decoder.Feed("q", 60);
  EXPECT_EQ(decoder.PopKey(), 'q');
}

// A flood is held only as far as the keyboard buffer goes, and an
// extended key is never split at its end.
TEST(KeyDecoder, FloodIsBoundedAndExtendedKeysStayWhole) {
  KeyDecoder decoder;
  // The single code in front shifts the two-code arrows to odd positions, so a buffer of even size
  // ends with one free place, where half an arrow could slip in.
  std::string flood = "a";
  for (int i = 0; i < 1000; ++i) flood += "\x1b[A";
  decoder.Feed(flood, 0);
  size_t count = 0;
  uint8_t first = decoder.PopKey();
  EXPECT_EQ(first, 'a');
  while (decoder.HasKey()) {
    EXPECT_EQ(decoder.PopKey(), 0);
    // A zero with nothing behind it would be a split key; the assert also stops the test before it
    // pops from an empty decoder.
    ASSERT_TRUE(decoder.HasKey());
    EXPECT_EQ(decoder.PopKey(), 0x48);
    ++count;
  }
  // Guards against a loop that never ran, which would let the bound below pass without any arrow
  // held.
  EXPECT_GT(count, 0u);
  EXPECT_LE(1 + 2 * count, KeyDecoder::kMaxCodes);
}

}  // namespace
