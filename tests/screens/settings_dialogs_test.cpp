// The settings dialogs: each confirm-or-edit loop answered as an operator
// would, checking the values, the events, the confirmation tone, the
// rewrites of the settings file and the boxes shown.
#include "screens/settings_dialogs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/real6.h"
#include "core/state.h"
#include "files/event_log.h"
#include "files/settings_file.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "tests/support/sim_machine.h"

namespace varn_test {
namespace {

using platform::sim::FileOp;
using std::string_literals::operator""s;

// Ties the members by reference, so == compares two records value by value, the reserved ones
// included, and a dialog that disturbs a neighbouring setting shows up. The tuple must not outlive
// the record it was made from.
auto Fields(const InfoRecord& r) {
  return std::tie(r.UserName, r.MaxCableTemperature, r.ShuntResistance, r.CleanExit,
                  r.MeasureInterval, r.Reserved1, r.Reserved2, r.Reserved3, r.T0, r.AmountOfValues);
}

// 81h is the u-umlaut of the DOS code page. A hex escape takes in every hex digit that follows it,
// so in these strings the next character must not be 0-9 or a-f; the same holds for the 1Bh of Esc
// in the key strings below.
const char* const kAbbruch = "oder [Esc] f\x81r Abbruch";
const char* const kAbort = "or Press [Esc] to ABORT";

// Holds the start state shared by the tests: an empty event log, a settings file on disk and known
// values in Info. A file hook counts the rewrites, and the helpers read back events and question
// boxes from what the dialogs leave behind.
class SettingsDialogsTest : public ConsoleTest {
 protected:
  SettingsDialogsTest() {
    // The event log and the settings file as a clean earlier run left them.
    WriteHostFile(EventLogPath, "");
    // Cable temperature and shunt resistance are not set in this record; they get their test
    // values only in Info, after LoadSettings. The file therefore need not match Info until a
    // dialog rewrites it.
    InfoRecord earlier;
    earlier.UserName = "Messplatz Nutzer";
    earlier.MeasureInterval = 40;
    earlier.AmountOfValues = 4;
    earlier.T0 = -100;
    earlier.CleanExit = true;
    const InfoRecordBytes bytes = EncodeInfoRecord(earlier);
    WriteHostFile(InfoFilePath, std::string(bytes.begin(), bytes.end()));
    LoadSettings();
    Info.UserName = "Messplatz Nutzer";
    Info.MaxCableTemperature = RoundToReal6(80);
    Info.ShuntResistance = 0.0625;  // 2^-4, exact in 40 bits
    Info.MeasureInterval = 40;
    Info.AmountOfValues = 4;
    Info.T0 = RoundToReal6(-100);
    // Every rewrite of the record writes its bytes once, however it is done.
    const std::string info_path = sim().HostPath(InfoFilePath);
    // The hook only counts. It returns false, which lets the operation go ahead, where a true
    // would make it fail. A write to another path is not counted, so a new file that then replaces
    // the old one still adds just one.
    sim().SetFileFault([this, info_path](FileOp op, const std::string& path) {
      if (path == info_path && (op == FileOp::Write || op == FileOp::Replace)) ++rewrites_;
      return false;
    });
  }

  // Writes straight to the host file, past the simulated file operations, so it never adds to
  // rewrites_. Binary mode keeps the bytes as given, and opening the stream truncates, so an empty
  // string leaves an empty file.
  void WriteHostFile(const char* dos_path, const std::string& bytes) {
    std::ofstream(sim().HostPath(dos_path), std::ios::binary) << bytes;
  }

  // Types the keys, runs the dialog, and checks that it read them all.
  void Answer(const std::string& keys, const std::function<void()>& dialog) {
    Keys(keys);
    dialog();
    // Each key string has to carry the dialog through to its last answer. A key left over here
    // would be read by the next dialog run in the same test and shift all of its answers.
    EXPECT_EQ(sim().PendingPresses(), 0u) << "the dialog ended before all keys were read";
  }

  // The event texts written to the event log, oldest first.
  std::vector<std::string> Events() const {
    std::vector<std::string> texts;
    const std::string log = sim().ReadHostFile(EventLogPath);
    for (size_t start = 0; start < log.size();) {
      // Lines end with CR LF. A last line without them is still taken: end becomes the log size,
      // and start = end + 2 then ends the loop.
      size_t end = log.find("\r\n", start);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      const size_t dash = line.find(" - ");
      // Cuts off the counter and the time up to the first " - ", so "0;09:05 - Neue Uhrzeit!"
      // gives "Neue Uhrzeit!". A later dash stays in the text, and a line without one is kept
      // whole.
      texts.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
      start = end + 2;
    }
    return texts;
  }

  // A fresh case inside a table: empty event log, no rewrite counted yet.
  void StartCase() {
    // The callers set the Info member under test after this call, and they take tones and recorded
    // screens as differences from a count made before the dialog runs.
    ResetState();
    WriteHostFile(EventLogPath, "");
    rewrites_ = 0;
  }

  void ExpectRewrites(int count) {
    EXPECT_EQ(rewrites_, count);
    // Without a rewrite the file still holds the bytes from the constructor, which need not match
    // Info. After a rewrite it must equal Info as it is now, which also shows that the last write
    // came after the last change.
    if (count == 0) return;
    const InfoRecordBytes bytes = EncodeInfoRecord(Info);
    EXPECT_EQ(sim().ReadHostFile(InfoFilePath), std::string(bytes.begin(), bytes.end()));
  }

  // The screens of the yes/no boxes: those with the buttons drawn.
  std::vector<std::string> Questions() const {
    // The button row is the mark of a question box: 28 cells from column 27 of row 13, the same
    // German buttons under English questions too. The recorded screens add up over a test, so
    // callers use back() or remember the size from before.
    std::vector<std::string> found;
    for (const std::string& screen : sim().KeyWaitScreens())
      if (Cells(screen, 27, 13, 28) == "\xB3  <J>a  \xB3        \xB3 <N>ein \xB3")
        found.push_back(screen);
    return found;
  }
  static void ExpectQuestion(const std::string& screen, const std::string& line1,
                             const std::string& line2) {
    // A line of n characters starts at column 41 - n / 2 with integer division. "08:00" has 5 and
    // starts at 39, "Ist die Uhrzeit korrekt?" has 24 and starts at 29.
    const int n1 = static_cast<int>(line1.size()), n2 = static_cast<int>(line2.size());
    EXPECT_EQ(Cells(screen, 41 - n1 / 2, 9, n1), line1);
    EXPECT_EQ(Cells(screen, 41 - n2 / 2, 10, n2), line2);
  }

  // Raised by the file hook; a table loop sets it back to 0 before each case, directly or through
  // StartCase.
  int rewrites_ = 0;
};

// Pairs a dialog with the name that SCOPED_TRACE prints, so a failing table row can be told apart.
struct Dialog {
  const char* name;
  void (*run)();
};

// ---------------------------------------------------------------- yes at once

TEST_F(SettingsDialogsTest, YesAtOnceChangesNothing) {
  struct Case {
    Dialog dialog;
    std::string keys;
    std::string line1, line2;
  };
  // The keys differ on purpose: j, J, y, Y and Enter all mean yes, whatever the language of the
  // question. The second lines show the two number forms, scientific with a four-digit exponent
  // and fixed with five decimals padded to ten characters.
  const Case cases[] = {
      {{"clock", AskClock}, "j", "Ist die Uhrzeit korrekt?", "08:00"},
      {{"user", AskUserName}, "\r", "Ist das Ihr Benutzername?", "> Messplatz Nutzer <"},
      {{"shunt", AskShuntResistance},
       "y",
       "Is this the actual shunt resistance?",
       " 6.25000000000000E-0002"},
      {{"max", AskMaxTemperature}, "J", "Is this the maximum temperature?", "  80.00000 deg C"},
      {{"interval", AskInterval}, "Y", "Is this the time between", "the measurements: 40 s"},
  };
  // A copy, not a reference, so it keeps the values from before the first dialog.
  const InfoRecord before = Info;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog.name);
    Answer(c.keys, c.dialog.run);
    ExpectQuestion(Questions().back(), c.line1, c.line2);
    EXPECT_TRUE(Events().empty());
    // Yes on the first question leaves the loop before any rewrite; it is the pass through "no"
    // that writes the file.
    ExpectRewrites(0);
    EXPECT_EQ(TonesOf(1200), 0);
    EXPECT_TRUE(Fields(Info) == Fields(before));
    EXPECT_EQ(platform::GetTime().hour, 8);
    EXPECT_EQ(platform::GetTime().minute, 0);
  }
}

// ------------------------------------------------- no, then Esc in the field

TEST_F(SettingsDialogsTest, NoThenEscKeepsTheValueRewritesAndAsksAgain) {
  // Describes the entry box that follows a "no": title on row 10, field on row 12, hint on row 14,
  // each with its own start column because the boxes are not laid out alike.
  struct Case {
    Dialog dialog;
    std::string keys;
    int title_column;
    std::string title;
    int hint_column;
    std::string hint;
    int field_column;
    std::string field;
  };
  // Digits typed before Esc are dropped with it, as in the shunt and interval rows. An empty name
  // confirmed with Enter acts like Esc, whereas an empty number is taken as 0 in later tests.
  const Case cases[] = {
      {{"clock", AskClock},
       "n\x1bj",
       27,
       "Bitte neue Uhrzeit eingeben:",
       29,
       kAbbruch,
       38,
       "__:__"},
      {{"user", AskUserName},
       "n\x1bj",
       25,
       "Bitte Geben Sie Ihren Namen ein:",
       29,
       kAbbruch,
       26,
       Repeat('_', 30)},
      {{"user, empty name", AskUserName},
       "n\rj",
       25,
       "Bitte Geben Sie Ihren Namen ein:",
       29,
       kAbbruch,
       26,
       Repeat('_', 30)},
      {{"shunt", AskShuntResistance},
       "n12\x1bj",
       27,
       "Please Enter Resistance in OHM",
       29,
       kAbort,
       27,
       Repeat('_', 25)},
      {{"max", AskMaxTemperature},
       "n\x1bj",
       27,
       "Please Enter temp. in deg. celsius",
       25,
       kAbort,
       27,
       Repeat('_', 25)},
      {{"interval", AskInterval},
       "n5\x1bj",
       27,
       "Please enter time in seconds:",
       29,
       kAbbruch,
       38,
       Repeat('_', 4)},
  };
  const InfoRecord before = Info;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog.name);
    // Screens and questions of earlier cases stay in the lists. The first new screen is the
    // question, so the entry box is the one at first_screen + 1.
    const size_t first_screen = sim().KeyWaitScreens().size();
    const size_t first_question = Questions().size();
    rewrites_ = 0;
    Answer(c.keys, c.dialog.run);
    // The entry box, as the field waits for its first key.
    const std::string& box = sim().KeyWaitScreens().at(first_screen + 1);
    // The frame is 42 cells wide from column 20, which leaves 40 inner cells from column 21 to 60.
    EXPECT_EQ(Cells(box, 20, 8, 42), kFrameTop);
    EXPECT_EQ(Cells(box, c.title_column, 10, static_cast<int>(c.title.size())), c.title);
    EXPECT_EQ(Cells(box, c.hint_column, 14, static_cast<int>(c.hint.size())), c.hint);
    EXPECT_EQ(Cells(box, c.field_column, 12, static_cast<int>(c.field.size())), c.field);
    // Row 9 held the first line of the question, so blanks here show that the box was wiped before
    // the entry text was drawn.
    EXPECT_EQ(Cells(box, 21, 9, 40), Repeat(' ', 40));
    // The question comes again, showing the value as it was.
    const std::vector<std::string> questions = Questions();
    // One question before the entry and one after it. Checked with ASSERT because the next line
    // indexes into the list.
    ASSERT_EQ(questions.size(), first_question + 2);
    EXPECT_EQ(Cells(questions[first_question], 21, 10, 40), Cells(questions.back(), 21, 10, 40));
    EXPECT_TRUE(Events().empty());
    ExpectRewrites(1);
    EXPECT_EQ(TonesOf(1200), 0);
    EXPECT_TRUE(Fields(Info) == Fields(before));
  }
  EXPECT_EQ(platform::GetTime().hour, 8);
}

// ------------------------------------------------------- shunt resistance

TEST_F(SettingsDialogsTest, ShuntResistanceChangedIsLoggedWithTheTone) {
  // A decimal comma is read like a point. 0.03125 is 2^-5 and fits 40 bits exactly, so the stored
  // value can be compared with the plain literal.
  Answer("n0,03125\rj", AskShuntResistance);
  EXPECT_EQ(Info.ShuntResistance, 0.03125);
  EXPECT_EQ(Events(),
            std::vector<std::string>{"New Shunt Resistance:  3.12500000000000E-0002 OHM"});
  // The confirmation tone comes after the change, between the two answers.
  EXPECT_EQ(TonesStarted(), (std::vector<int>{1500, 1200, 1500}));
  ExpectRewrites(1);
  ExpectQuestion(Questions().back(), "Is this the actual shunt resistance?",
                 " 3.12500000000000E-0002");
}

// 0.01 is held in 40 bits as 0.0100000000000005116..., and every spelling
// of it gives that same stored value: no change.
TEST_F(SettingsDialogsTest, ShuntResistanceEnteredAgainIsNoChange) {
  // Four passes in one run, each a "no" with another spelling and then a final yes. A change is
  // judged by the stored value and not by the text typed, so there is no event and no tone, yet
  // each pass rewrites the file.
  Info.ShuntResistance = RoundToReal6(0.01L);
  Answer("n0.01\rn1e-2\rn0,0100\rn.01e0\rj", AskShuntResistance);
  EXPECT_EQ(Info.ShuntResistance, RoundToReal6(0.01L));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(TonesOf(1200), 0);
  ExpectRewrites(4);
}

// The scientific form shows 15 digits of the value as stored, so a value
// that 40 bits cannot hold exactly shows the stored digits.
TEST_F(SettingsDialogsTest, ShuntResistanceShowsTheStoredValue) {
  Answer("n0.01\rj", AskShuntResistance);
  EXPECT_EQ(Events(),
            std::vector<std::string>{"New Shunt Resistance:  1.00000000000000E-0002 OHM"});
  ExpectQuestion(Questions().back(), "Is this the actual shunt resistance?",
                 " 1.00000000000000E-0002");
}

// Enter on an empty field is an entry of 0 and not a cancel: it replaces 0.0625, logs the change
// and rewrites the file. Only Esc keeps the old resistance.
TEST_F(SettingsDialogsTest, ShuntResistanceEmptyEntryStoresZero) {
  Answer("n\rj", AskShuntResistance);
  EXPECT_EQ(Info.ShuntResistance, 0.0);
  EXPECT_EQ(Events(),
            std::vector<std::string>{"New Shunt Resistance:  0.00000000000000E+0000 OHM"});
  ExpectRewrites(1);
  ExpectQuestion(Questions().back(), "Is this the actual shunt resistance?",
                 " 0.00000000000000E+0000");
}

TEST_F(SettingsDialogsTest, EveryPassIsRewrittenAndEveryChangeLogged) {
  // Three passes: 0.5 is a change, Esc keeps 0.5, and 2 is a change again. That makes two events
  // and two tones but three rewrites.
  Answer("n0.5\rn\x1bn2\rj", AskShuntResistance);
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"New Shunt Resistance:  5.00000000000000E-0001 OHM",
                                      "New Shunt Resistance:  2.00000000000000E+0000 OHM"}));
  EXPECT_EQ(TonesOf(1200), 2);
  ExpectRewrites(3);
  EXPECT_EQ(Info.ShuntResistance, 2.0);
}

// ---------------------------------------------------- maximum temperature

TEST_F(SettingsDialogsTest, MaxTemperatureInFixedForm) {
  struct Case {
    std::string keys;
    long double value;
    std::vector<std::string> events;
    std::string line2;
  };
  // The fixed form pads to ten characters and grows when a number needs more, as 1234567.00000
  // does with 13. Entering 80,0 over a stored 80 is no change and gives no event.
  const Case cases[] = {
      {"n90\rj",
       90,
       {"New maximum cable surface temperature:   90.00000 deg C"},
       "  90.00000 deg C"},
      {"n-100\rj",
       -100,
       {"New maximum cable surface temperature: -100.00000 deg C"},
       "-100.00000 deg C"},
      {"n1234567\rj",
       1234567,
       {"New maximum cable surface temperature: 1234567.00000 deg C"},
       "1234567.00000 deg C"},
      {"n80,0\rj", 80, {}, "  80.00000 deg C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    StartCase();
    Info.MaxCableTemperature = RoundToReal6(80);
    const size_t tones = TonesStarted().size();
    Answer(c.keys, AskMaxTemperature);
    EXPECT_EQ(Info.MaxCableTemperature, RoundToReal6(c.value));
    EXPECT_EQ(Events(), c.events);
    // Counts tones of all pitches: one for the "no", one for the closing yes, and the confirmation
    // tone only when the value changed.
    EXPECT_EQ(static_cast<int>(TonesStarted().size() - tones), 2 + (c.events.empty() ? 0 : 1));
    ExpectQuestion(Questions().back(), "Is this the maximum temperature?", c.line2);
  }
}

// ------------------------------------------------------------- interval

TEST_F(SettingsDialogsTest, IntervalChanges) {
  struct Case {
    std::string keys;
    int32_t interval;
    bool logged;
  };
  // Leading zeros are dropped, and an empty field or text that is no number, such as 1-2, gives 0.
  // The field takes four characters, so of 12345 the 5 is lost and 1234 is stored.
  const Case cases[] = {
      {"n0030\rj", 30, true}, {"n60\rj", 60, false},     {"n\rj", 0, true},
      {"n1-2\rj", 0, true},   {"n12345\rj", 1234, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    StartCase();
    Info.MeasureInterval = 60;
    const int tones = TonesOf(1200);
    Answer(c.keys, AskInterval);
    EXPECT_EQ(Info.MeasureInterval, c.interval);
    EXPECT_EQ(Events(), c.logged ? std::vector<std::string>{"New MeasureIntervall!"}
                                 : std::vector<std::string>{});
    EXPECT_EQ(TonesOf(1200) - tones, c.logged ? 1 : 0);
    ExpectRewrites(1);
    ExpectQuestion(Questions().back(), "Is this the time between",
                   "the measurements: " + std::to_string(c.interval) + " s");
  }
}

// ------------------------------------------------------------ user name

TEST_F(SettingsDialogsTest, UserNameChanges) {
  struct Case {
    std::string keys;
    std::string name;
    std::vector<std::string> events;
  };
  const std::string thirty = "abcdefghijklmnopqrstuvwxyzABCD";
  // The field takes 30 characters, so XYZ after the full thirty is dropped. The 81h byte is not
  // accepted and vanishes from the name, while # ends the entry at once and keeps the old name,
  // like Esc.
  const Case cases[] = {
      {"nAnna\rj", "Anna", {"Neuer User: Anna"}},
      // Any name typed counts as new, also the one in use.
      {"nMessplatz Nutzer\rj", "Messplatz Nutzer", {"Neuer User: Messplatz Nutzer"}},
      {"n" + thirty + "XYZ\rj", thirty, {"Neuer User: " + thirty}},
      {"nM\x81ller\rj", "Mller", {"Neuer User: Mller"}},
      {"nAnna#j", "Messplatz Nutzer", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    StartCase();
    Info.UserName = "Messplatz Nutzer";
    const int tones = TonesOf(1200);
    Answer(c.keys, AskUserName);
    EXPECT_EQ(Info.UserName, c.name);
    EXPECT_EQ(Events(), c.events);
    EXPECT_EQ(TonesOf(1200) - tones, c.events.empty() ? 0 : 1);
    ExpectQuestion(Questions().back(), "Ist das Ihr Benutzername?", "> " + c.name + " <");
  }
}

// ----------------------------------------------------------------- clock

TEST_F(SettingsDialogsTest, ClockTwentyFourSixtyIsMidnight) {
  // Two digits fill a part and move on without Enter, x is the confirming key and j answers the
  // question. 24 and 60 are still accepted as the upper limits and both wrap to 0.
  Answer("n2460xj", AskClock);
  EXPECT_EQ(Events(), std::vector<std::string>{"Neue Uhrzeit!"});
  EXPECT_EQ(TonesStarted(), (std::vector<int>{1500, 1200, 1500}));
  ExpectRewrites(1);
  ExpectQuestion(Questions().back(), "Ist die Uhrzeit korrekt?", "00:00");
  // Set to 00:00:10.10; since then the tone (80 ms) and the answer (150 ms).
  const platform::TimeOfDay now = platform::GetTime();
  EXPECT_EQ(now.hour, 0);
  EXPECT_EQ(now.minute, 0);
  EXPECT_EQ(now.second, 10);
  // 10.10 s plus 0.08 s for the tone and 0.15 s for the answer is 10.33 s. The sound of the first
  // "no" came before the clock was set and does not count.
  EXPECT_EQ(now.hundredths, 33);
}

TEST_F(SettingsDialogsTest, ClockShowsTheHourRightAligned) {
  Answer("n7\r5\rxj", AskClock);
  const auto& screens = sim().KeyWaitScreens();
  // Waits: question, hour digit 1, hour digit 2, minute digit 1, minute
  // digit 2, the confirming key, question.
  ASSERT_EQ(screens.size(), 7u);
  // Index 1 is the empty field, 2 follows the 7, and 3 follows Enter, which moves the single digit
  // to the right. Index 5 shows both parts done with blanks in front, while the question
  // afterwards pads with zeros.
  EXPECT_EQ(Cells(screens[1], 38, 12, 5), "__:__");
  EXPECT_EQ(Cells(screens[2], 38, 12, 5), "7_:__");
  EXPECT_EQ(Cells(screens[3], 38, 12, 5), " 7:__");
  EXPECT_EQ(Cells(screens[5], 38, 12, 5), " 7: 5");
  EXPECT_EQ(platform::GetTime().hour, 7);
  EXPECT_EQ(platform::GetTime().minute, 5);
  ExpectQuestion(Questions().back(), "Ist die Uhrzeit korrekt?", "07:05");
}

TEST_F(SettingsDialogsTest, ClockEntriesThatSetNothing) {
  // A part above its limit ends the entry at once, without Enter or a confirming key, so the j
  // right behind it already answers the next question.
  const std::string cases[] = {
      "n25j",        // hour above 24
      "n0861j",      // minute above 60
      "n99j",        //
      "n1\x1bj",     // Esc in the hour
      "n12\x1bj",    // Esc in the minute
      "n12#j",       //
      "n1230\x1bj",  // Esc at the confirming key
  };
  for (const std::string& keys : cases) {
    SCOPED_TRACE(::testing::PrintToString(keys));
    rewrites_ = 0;
    Answer(keys, AskClock);
    EXPECT_EQ(platform::GetTime().hour, 8);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(TonesOf(1200), 0);
    // The file is rewritten after each "no", even though the clock was not set.
    ExpectRewrites(1);
  }
}

// The s suffix keeps the zero byte inside the key string; as a plain literal it would end after
// n1230. The arrow arrives as two codes, and a leftover N would count as "no" and open the entry
// again.
TEST_F(SettingsDialogsTest, ClockConfirmedByAnArrowKeyTakesItWhole) {
  // The arrow's second code (4Eh, "N") must not answer the next question.
  Answer("n1230\0Nj"s, AskClock);
  EXPECT_EQ(platform::GetTime().hour, 12);
  EXPECT_EQ(platform::GetTime().minute, 30);
  EXPECT_EQ(Events(), std::vector<std::string>{"Neue Uhrzeit!"});
}

TEST_F(SettingsDialogsTest, ClockIsReadAnewOnEveryPass) {
  Answer("n0959xn\x1bj", AskClock);
  const std::vector<std::string> questions = Questions();
  ASSERT_EQ(questions.size(), 3u);
  ExpectQuestion(questions[0], "Ist die Uhrzeit korrekt?", "08:00");
  ExpectQuestion(questions[1], "Ist die Uhrzeit korrekt?", "09:59");
  // Two passes through "no", the one that sets 09:59 and the one left with Esc, each write the
  // file once.
  ExpectRewrites(2);
}

// -------------------------------------------------------- amount of values

TEST_F(SettingsDialogsTest, AmountOfValuesAlwaysEndsWithEventToneAndRewrite) {
  struct Case {
    std::string keys;
    int32_t start;
    int32_t amount;
    int nonsense;  // how often "This makes no sense!" was shown
  };
  // The limits 1 to 20 are checked after every pass, whether the answer was yes, a number or Esc.
  // In n0, x, n25, x, n9, j both 0 and 25 bring the message, x dismisses it and 4 is offered; then
  // 9 is accepted. An empty entry fails the check too.
  const Case cases[] = {
      {"j", 7, 7, 0},
      {"n12\rj", 7, 12, 0},
      {"n20\rj", 7, 20, 0},
      {"n1\rj", 7, 1, 0},
      {"n\x1bj", 7, 7, 0},
      {"n0\rxj", 7, 4, 1},
      {"n21\rxj", 7, 4, 1},
      {"n-1\rxj", 7, 4, 1},
      {"n\rxj", 7, 4, 1},
      {"n0\rxn25\rxn9\rj", 7, 9, 2},
      // A value from the file outside 1 to 20 is shown as it is; yes on it
      // gives the message and 4.
      {"jxj", 25, 4, 1},
      {"n\x1bxj", -3, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    StartCase();
    Info.AmountOfValues = c.start;
    const int tones = TonesOf(1200);
    const size_t first_question = Questions().size();
    const size_t messages = sim().KeyWaitScreensWith("This makes no sense!").size();
    Answer(c.keys, AskAmountOfValues);
    EXPECT_EQ(Info.AmountOfValues, c.amount);
    EXPECT_EQ(Events(), std::vector<std::string>{
                            "Amount of values in special output file: " + std::to_string(c.amount) +
                            " values for each current setting."});
    EXPECT_EQ(TonesOf(1200) - tones, 1);
    // Unlike the other loops, this one writes the file once at its end, however many passes it
    // took, together with one event and one tone.
    ExpectRewrites(1);
    const std::vector<std::string> questions = Questions();
    ExpectQuestion(questions.at(first_question), "Amount of values in your file?",
                   std::to_string(c.start) + " values");
    ExpectQuestion(questions.back(), "Amount of values in your file?",
                   std::to_string(c.amount) + " values");
    const std::vector<std::string> shown = sim().KeyWaitScreensWith("This makes no sense!");
    EXPECT_EQ(static_cast<int>(shown.size() - messages), c.nonsense);
    if (c.nonsense > 0) {
      // The message is centred like a question: 20 characters start at 41 - 10 = 31, and the 7 of
      // the heading at 41 - 3 = 38.
      EXPECT_EQ(Cells(shown.back(), 31, 10, 20), "This makes no sense!");
      EXPECT_EQ(Cells(shown.back(), 38, 9, 7), "Uuups?!");
    }
  }
}

TEST_F(SettingsDialogsTest, AmountOfValuesEntryBox) {
  Answer("n5\rj", AskAmountOfValues);
  const std::string& box = sim().KeyWaitScreens().at(1);
  EXPECT_EQ(Cells(box, 27, 10, 29), "Please enter amount of values");
  EXPECT_EQ(Cells(box, 25, 14, 23), kAbort);
  // Two cells and then a blank: the field takes two characters, enough for 20 and also for wrong
  // entries such as 25 or -1.
  EXPECT_EQ(Cells(box, 27, 12, 3), "__ ");
}

// ------------------------------------------------- environment temperature

TEST_F(SettingsDialogsTest, EnvironmentTemperatureAsksForTheValueFirst) {
  // No question comes before the entry, so screen 0 is already the box and the keys start with the
  // number instead of n.
  Answer("21,5\rj", AskEnvironmentTemperature);
  const std::string& box = sim().KeyWaitScreens().at(0);
  EXPECT_EQ(Cells(box, 27, 10, 33), "Please enter env. temp. in deg. C");
  EXPECT_EQ(Cells(box, 25, 14, 23), kAbort);
  EXPECT_EQ(Cells(box, 27, 12, 25), Repeat('_', 25));
  EXPECT_EQ(box.find("-100"), std::string::npos);  // the old value is not shown first
  EXPECT_EQ(Info.T0, RoundToReal6(21.5L));
  ExpectQuestion(Questions().back(), "Is this present environment temp?", "  21.50000 deg C");
  EXPECT_EQ(Events(), std::vector<std::string>{"Environment temperature:   21.50000 deg C"});
  EXPECT_EQ(TonesOf(1200), 0);
  ExpectRewrites(1);
}

// The 3 is dropped by Esc and T0 stays at -100. The event and the rewrite come all the same, since
// they do not depend on a change here.
TEST_F(SettingsDialogsTest, EnvironmentTemperatureEscKeepsTheValueAndStillLogs) {
  Answer("3\x1bj", AskEnvironmentTemperature);
  EXPECT_EQ(Info.T0, RoundToReal6(-100));
  ExpectQuestion(Questions().back(), "Is this present environment temp?", "-100.00000 deg C");
  EXPECT_EQ(Events(), std::vector<std::string>{"Environment temperature: -100.00000 deg C"});
  ExpectRewrites(1);
}

TEST_F(SettingsDialogsTest, EnvironmentTemperatureNoAsksForTheValueAgain) {
  Answer("5\rn6\rj", AskEnvironmentTemperature);
  EXPECT_EQ(Info.T0, RoundToReal6(6));
  // The event is written once, after the yes, with the final 6; the 5 of the first pass reaches
  // the file but not the log.
  EXPECT_EQ(Events(), std::vector<std::string>{"Environment temperature:    6.00000 deg C"});
  ExpectRewrites(2);
}

// ------------------------------------------------- additional temperatures

TEST_F(SettingsDialogsTest, ExtraTemperaturesIsOneQuestionInLightGrey) {
  struct Case {
    std::string keys;
    bool extra;
  };
  // Enter takes the selected button, which is yes at first. The blank moves the selection, so
  // blank and Enter together mean no, and Esc means no as well.
  const Case cases[] = {{"j", true}, {"\r", true}, {"n", false}, {"\x1b", false}, {" \r", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    // Starts from the opposite value, so the check passes only if the dialog really stores the
    // answer.
    State.ExtraTemperatures = !c.extra;
    platform::SetTextColor(14);
    platform::SetBackground(1);
    Answer(c.keys, AskExtraTemperatures);
    EXPECT_EQ(State.ExtraTemperatures, c.extra);
    ExpectQuestion(Questions().back(), "Take additional", "temperature measurements?");
    // Attribute 07h is light grey on black. The colours set above are yellow on blue, so the box
    // must choose its own; one cell is on the frame and one inside it.
    EXPECT_EQ(sim().At(20, 8).attr, 0x07);
    EXPECT_EQ(sim().At(40, 12).attr, 0x07);
  }
  EXPECT_TRUE(Events().empty());
  // The answer lives in State and is no part of the settings record, so there is nothing to
  // rewrite.
  ExpectRewrites(0);
  EXPECT_EQ(TonesOf(1200), 0);
}

}  // namespace
}  // namespace varn_test
