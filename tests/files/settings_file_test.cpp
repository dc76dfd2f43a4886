// The settings record file "C:\VARN\VARN.INF" across whole program starts:
// the bytes on disk, the screens of each start in order, and the record in
// memory afterwards.
#include "files/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/state.h"
#include "tests/support/files_fixture.h"
#include "tests/support/program_harness.h"

namespace {

using files_test::ErrorMessages;
using files_test::HostFile;
using files_test::PutHostFile;
using platform::sim::FileOp;
using varn_test::ProgramHarness;
using varn_test::RunOutcome;

const std::string kInfMissing = "File \"C:\\VARN\\VARN.INF\" currently not exists!";
const std::string kUnclean = "Program was not terminated correctly!";
const std::string kUnreadable = "Cannot read data from InfoFile ";
// The escape ends before the "g", which is no hex digit, so a single byte 0x94 stands here: the
// o-umlaut of DOS code pages 437 and 850. The messages are compared in that one-byte form, not as
// UTF-8.
const std::string kRewriteFailed = "Schwerer Fehler: UpdateFileInf nicht m\x94glich!!";
const std::string kLeftOver = "nicht-lokalisierter Dateifehler bei Aufruf von UpdateFileInfo!";

// Takes ints so that bytes from 0x80 up can stand in braces: where char is signed, a list of char
// would refuse 0x81 as a narrowing conversion.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

// A record laid out field by field as the file holds it.
std::string Record(const std::string& name, const std::string& max_temperature,
                   const std::string& shunt, int clean_exit, const std::string& interval,
                   const std::string& reserved, const std::string& t0, const std::string& amount) {
  // The name is a length byte and its characters, padded with zeros to 256 bytes. The rest follows
  // without gaps: maximum temperature at 256, shunt at 262, the clean-exit byte at 268, interval
  // at 269, reserved values at 273, T0 at 291, amount at 297, end at 301. The tests that cut a
  // file or index into it rely on these offsets.
  std::string record(1, static_cast<char>(name.size()));
  record += name;
  record.resize(256, '\0');
  // The chain starts from a std::string, so the cast value is appended as one character; a
  // clean_exit of 0 adds a real zero byte and does not end the text.
  record +=
      max_temperature + shunt + static_cast<char>(clean_exit) + interval + reserved + t0 + amount;
  // Catches a field passed with the wrong width, such as a six-byte real given as five bytes,
  // which would shift everything behind it.
  EXPECT_EQ(record.size(), 301u);
  return record;
}

// Reals are six bytes: first the exponent with a bias of 129, last the top bits of the mantissa,
// with the sign in bit 7 of the last byte. An exponent byte of 0 means 0.0. The default T0, 87 00
// 00 00 00 C8, is 2^(135-129) = 64 times 1 + 0x48/128 = 1.5625, negative: -100.
const std::string kZero6 = Bytes({0, 0, 0, 0, 0, 0});
// 1.0, 1.0 and -1.0: exponent byte 0x81 gives 2^0, and only the last value has its sign bit set.
// This and kZero6 have to stay above kDefaultRecord, which is built from both while the constants
// are initialised in the order of their definition.
const std::string kDefaultReserved =
    Bytes({0x81, 0, 0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0x80});

// What a first start writes: the defaults, bytes after the name zero.
const std::string kDefaultRecord =
    Record("Messplatz Nutzer", kZero6, kZero6, 0, Bytes({0x28, 0, 0, 0}), kDefaultReserved,
           Bytes({0x87, 0, 0, 0, 0, 0xC8}), Bytes({0x04, 0, 0, 0}));

// An operator's settings: 80.0 degC, 0.5 ohm, 10 s, reserved 2.0, 1.0, -1.0, 20.0 degC, 3.
std::string OperatorRecord(int clean_exit, const std::string& name = "Erika Mustermann") {
  // Worked through, 0x87 with 0x20 is 64 * 1.25 = 80.0, 0x80 alone is 2^-1 = 0.5, and 0x85 with
  // 0x20 is 16 * 1.25 = 20.0.
  return Record(name, Bytes({0x87, 0, 0, 0, 0, 0x20}), Bytes({0x80, 0, 0, 0, 0, 0}), clean_exit,
                Bytes({0x0A, 0, 0, 0}),
                Bytes({0x82, 0, 0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0x80}),
                Bytes({0x85, 0, 0, 0, 0, 0x20}), Bytes({0x03, 0, 0, 0}));
}

// Reads the global Info that a run leaves behind, so it has to be called before another start
// changes it. The values are exact in binary, hence the plain equality. CleanExit is left to the
// caller because it depends on how the run ended.
void ExpectOperatorSettings(const std::string& name = "Erika Mustermann") {
  EXPECT_EQ(Info.UserName, name);
  EXPECT_EQ(Info.MaxCableTemperature, 80.0);
  EXPECT_EQ(Info.ShuntResistance, 0.5);
  EXPECT_EQ(Info.MeasureInterval, 10);
  EXPECT_EQ(Info.Reserved1, 2.0);
  EXPECT_EQ(Info.Reserved2, 1.0);
  EXPECT_EQ(Info.Reserved3, -1.0);
  EXPECT_EQ(Info.T0, 20.0);
  EXPECT_EQ(Info.AmountOfValues, 3);
}

// The name is not checked here, since a short file may still supply it. The fields behind it begin
// at byte 256, so a file of 100 bytes reaches none of them and each keeps its default.
void ExpectDefaultsFromByte100() {
  EXPECT_EQ(Info.MaxCableTemperature, 0.0);
  EXPECT_EQ(Info.ShuntResistance, 0.0);
  EXPECT_EQ(Info.MeasureInterval, 40);
  EXPECT_EQ(Info.Reserved1, 1.0);
  EXPECT_EQ(Info.Reserved2, 1.0);
  EXPECT_EQ(Info.Reserved3, -1.0);
  EXPECT_EQ(Info.T0, -100.0);
  EXPECT_EQ(Info.AmountOfValues, 4);
}

// A cold start on a drive that holds the given settings file (and an event
// log), one Enter for every error screen, then the status screen idles.
struct StartResult {
  // Held by value, because the harness these results come from ends with StartWith.
  std::vector<std::string> messages;
  std::string file_after;
  RunOutcome outcome;
};

// An empty optional puts no settings file on the drive, while an empty string puts one of zero
// bytes there; the first leads to kInfMissing, the second to kUnreadable.
StartResult StartWith(const std::optional<std::string>& settings, size_t screens) {
  ProgramHarness h({"cold"});
  h.options().record_transcript = true;
  PutHostFile(h.drive_c(), "VARN/VARN.LOG", "earlier lines\r\n");
  if (settings) PutHostFile(h.drive_c(), "VARN/VARN.INF", *settings);
  // None of the keys typed here quits the program, so the limit ends the run, and the file is seen
  // as a running program leaves it, before any clean exit.
  h.options().time_limit_ms = 5000;
  h.sim().Type(std::string(screens, '\r'));
  StartResult result;
  result.outcome = h.Run();
  result.messages = ErrorMessages(h.sim());
  result.file_after = h.File("C:\\VARN\\VARN.INF");
  return result;
}

struct StartCase {
  const char* name;
  std::optional<std::string> settings;
  std::vector<std::string> messages;
  std::string file_after;
  bool operator_settings;  // else the defaults from byte 100 on
};

TEST(SettingsFile, EachStartShowsItsScreensAndLeavesTheRecord) {
  // The length byte and 99 characters fill exactly the 100 bytes to which the case below cuts the
  // record.
  const std::string name99(99, 'N');
  const StartCase cases[] = {
      {"first start without the file", std::nullopt, {kInfMissing}, kDefaultRecord, false},
      {"previous run ended unclean", OperatorRecord(0), {kUnclean}, OperatorRecord(0), true},
      {"previous run ended clean", OperatorRecord(1), {}, OperatorRecord(0), true},
      {"any non-zero byte is a clean end", OperatorRecord(0x5A), {}, OperatorRecord(0), true},
      {"a longer file is read from its first 301 bytes and cut",
       OperatorRecord(1) + std::string(50, '\x7F'),
       {},
       OperatorRecord(0),
       true},
      {"a 100-byte file: the length byte and 99 characters, defaults behind",
       OperatorRecord(0, name99).substr(0, 100),
       {kUnreadable},
       OperatorRecord(0, name99).substr(0, 100) + kDefaultRecord.substr(100),
       false},
      {"an empty file", std::string(), {kUnreadable}, kDefaultRecord, false},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The number of expected messages is also the number of Enters typed, so a case cannot list a
    // screen without answering it.
    StartResult r = StartWith(c.settings, c.messages.size());
    EXPECT_EQ(r.outcome.kind, RunOutcome::TimeLimit);
    EXPECT_EQ(r.messages, c.messages);
    ASSERT_EQ(r.file_after.size(), 301u);
    EXPECT_EQ(r.file_after, c.file_after);
    // The start itself rewrites the record with the flag cleared, which is why OperatorRecord(1)
    // goes in and OperatorRecord(0) comes out. A run that is cut off leaves that mark for the next
    // start to find.
    EXPECT_FALSE(Info.CleanExit);
    if (c.operator_settings)
      ExpectOperatorSettings();
    else
      ExpectDefaultsFromByte100();
  }
}

// A file that ends inside AmountOfValues: the bytes read replace the
// default's, the missing ones keep it (04 00 00 00 with 03 00 read).
TEST(SettingsFile, ShortFileMixesTheBytesReadWithTheDefaults) {
  // 299 bytes include the two low bytes of AmountOfValues, which begins at 297: 03 00 read, then
  // 00 00 from the default, gives 3. The record written back is whole again, with the flag
  // cleared.
  StartResult r = StartWith(OperatorRecord(1).substr(0, 299), 1);
  EXPECT_EQ(r.messages, std::vector<std::string>{kUnreadable});
  EXPECT_EQ(Info.UserName, "Erika Mustermann");
  EXPECT_EQ(Info.T0, 20.0);
  EXPECT_EQ(Info.AmountOfValues, 3);
  EXPECT_EQ(r.file_after, OperatorRecord(0));

  // 297 bytes end exactly behind T0, so AmountOfValues gets no byte from the file and stays at 4.
  r = StartWith(OperatorRecord(1).substr(0, 297), 1);
  EXPECT_EQ(r.messages, std::vector<std::string>{kUnreadable});
  EXPECT_EQ(Info.T0, 20.0);
  EXPECT_EQ(Info.AmountOfValues, 4);
}

TEST(SettingsFile, HundredByteFileKeepsTheNameItHolds) {
  const std::string name99(99, 'N');
  StartResult r = StartWith(OperatorRecord(0, name99).substr(0, 100), 1);
  EXPECT_EQ(r.messages, std::vector<std::string>{kUnreadable});
  EXPECT_EQ(Info.UserName, name99);
  ExpectDefaultsFromByte100();
}

// Each run has its own scope, so the first harness is gone before the second is built. Quitting
// from the status screen gives exit code 0 and the clean mark; x on an error screen gives 2 and no
// mark.
TEST(SettingsFile, NormalExitWritesCleanAndAnXOnAnErrorScreenDoesNot) {
  {
    ProgramHarness h({"cold"});
    h.options().record_transcript = true;
    h.options().record_transcript = true;
    PutHostFile(h.drive_c(), "VARN/VARN.INF", OperatorRecord(1));
    PutHostFile(h.drive_c(), "VARN/VARN.LOG", "");
    h.sim().Type("x");  // quit from the status screen
    RunOutcome out = h.Run();
    EXPECT_EQ(out.exit_code, 0);
    // The same bytes as before the run, yet rewritten in between: the start clears byte 268 and
    // the exit sets it again.
    EXPECT_EQ(h.File("C:\\VARN\\VARN.INF"), OperatorRecord(1));
  }
  {
    ProgramHarness h({"cold"});
    h.options().record_transcript = true;
    h.options().record_transcript = true;
    PutHostFile(h.drive_c(), "VARN/VARN.INF", OperatorRecord(0));
    PutHostFile(h.drive_c(), "VARN/VARN.LOG", "");
    h.sim().Type("x");  // ends the program on the unclean-exit screen
    RunOutcome out = h.Run();
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_EQ(ErrorMessages(h.sim()), std::vector<std::string>{kUnclean});
    EXPECT_EQ(h.File("C:\\VARN\\VARN.INF")[268], 0);
  }
}

// Compares only the end of the path, whatever host directory holds the drive. The length is tested
// first because size() - 9 would wrap for a shorter path and substr would throw. The slash keeps a
// name such as OLDVARN.INF from matching.
bool IsSettingsFile(const std::string& host_path) {
  return host_path.size() >= 9 && host_path.substr(host_path.size() - 9) == "/VARN.INF";
}

// Each Enter leads to one attempt to create the file: screen, Enter, failure, screen, Enter,
// failure, screen, x. That makes three messages, and the x ends the program with code 2.
TEST(SettingsFile, CreationThatKeepsFailingAsksAgainAfterEveryKey) {
  ProgramHarness h({"cold"});
  h.options().record_transcript = true;
  // A true from the callback makes the operation fail.
  h.sim().SetFileFault([](FileOp op, const std::string& path) {
    return op == FileOp::Replace && IsSettingsFile(path);
  });
  h.sim().Type("\r\rx");
  RunOutcome out = h.Run();
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_EQ(ErrorMessages(h.sim()), std::vector<std::string>(3, kInfMissing));
  EXPECT_FALSE(files_test::HostFileExists(h.drive_c(), "VARN/VARN.INF"));
  EXPECT_FALSE(files_test::HostFileExists(h.drive_c(), "VARN/VARN.LOG"));  // never got that far
}

TEST(SettingsFile, CreationThatSucceedsAtTheThirdAttemptGoesOn) {
  ProgramHarness h({"cold"});
  h.options().record_transcript = true;
  PutHostFile(h.drive_c(), "VARN/VARN.LOG", "");
  h.options().time_limit_ms = 5000;
  // Captured by reference, so the count lasts from call to call. The decrement stands last in the
  // condition, so only a Replace of the settings file uses one up: at 2 and 1 it fails, at 0 it
  // succeeds, and so do later rewrites, with the count below zero.
  int failures_left = 2;
  h.sim().SetFileFault([&](FileOp op, const std::string& path) {
    return op == FileOp::Replace && IsSettingsFile(path) && failures_left-- > 0;
  });
  h.sim().Type("\r\r\r");
  h.Run();
  EXPECT_EQ(ErrorMessages(h.sim()), std::vector<std::string>(3, kInfMissing));
  EXPECT_EQ(h.File("C:\\VARN\\VARN.INF"), kDefaultRecord);
}

// The rewrite cannot be done (a directory that cannot be written, a full
// disk): the message, and the file keeps the old record whole.
TEST(SettingsFile, FailedRewriteKeepsTheOldRecord) {
  ProgramHarness h({"cold"});
  h.options().record_transcript = true;
  PutHostFile(h.drive_c(), "VARN/VARN.INF", OperatorRecord(1));
  PutHostFile(h.drive_c(), "VARN/VARN.LOG", "");
  h.sim().SetFileFault([](FileOp op, const std::string& path) {
    return op == FileOp::Replace && IsSettingsFile(path);
  });
  h.sim().Type("\rx\r");  // the rewrite at the start, quit, the rewrite at the end
  RunOutcome out = h.Run();
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(ErrorMessages(h.sim()), std::vector<std::string>(2, kRewriteFailed));
  // A successful exit would have written these same bytes, so the file alone does not prove that
  // the rewrites failed; the two messages do.
  EXPECT_EQ(h.File("C:\\VARN\\VARN.INF"), OperatorRecord(1));
  ExpectOperatorSettings();
  // The record in memory is marked clean although the disk never received it.
  EXPECT_TRUE(Info.CleanExit);
}

// The close of the "Programm verlassen" line fails: the rewrite of the
// clean exit finds the error, reports it, and still writes the record.
TEST(SettingsFile, RewriteReportsAnErrorLeftByTheLastLineAndGoesOn) {
  ProgramHarness h({"cold"});
  h.options().record_transcript = true;
  PutHostFile(h.drive_c(), "VARN/VARN.INF", OperatorRecord(1));
  PutHostFile(h.drive_c(), "VARN/VARN.LOG", "");
  const std::string drive = h.drive_c();
  // Fails the close of the log only once the farewell line is on disk, so closes before that go
  // through. The path is tested before the log is read, so the read happens only for closes of the
  // log itself.
  h.sim().SetFileFault([drive](FileOp op, const std::string& path) {
    return op == FileOp::Close && path.find("VARN.LOG") != std::string::npos &&
           HostFile(drive, "VARN/VARN.LOG").find("Programm verlassen") != std::string::npos;
  });
  // The x quits, and the Enter leaves the screen that reports the failed close.
  h.sim().Type("x\r");
  RunOutcome out = h.Run();
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(ErrorMessages(h.sim()), std::vector<std::string>{kLeftOver});
  EXPECT_EQ(h.File("C:\\VARN\\VARN.INF"), OperatorRecord(1));
  EXPECT_NE(h.File("C:\\VARN\\VARN.LOG").find("0;08:00 - Programm verlassen\r\n"),
            std::string::npos);
}

// Holds the encoder against the record laid out by hand above, so a shifted offset or a wrong real
// shows up without a program run.
TEST(SettingsRecord, EncodesEveryFieldAtItsOffset) {
  InfoRecord record;
  record.UserName = "Erika Mustermann";
  record.MaxCableTemperature = 80;
  record.ShuntResistance = 0.5;
  record.CleanExit = true;
  record.MeasureInterval = 10;
  record.Reserved1 = 2;
  record.Reserved2 = 1;
  record.Reserved3 = -1;
  record.T0 = 20;
  record.AmountOfValues = 3;
  const InfoRecordBytes bytes = EncodeInfoRecord(record);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), OperatorRecord(1));

  record.MeasureInterval = -2;  // little-endian two's complement
  // Four different bytes make the order visible: the lowest, 04, comes first, at offset 297.
  record.AmountOfValues = 0x01020304;
  const InfoRecordBytes more = EncodeInfoRecord(record);
  EXPECT_EQ(std::string(more.begin() + 269, more.begin() + 273), Bytes({0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(std::string(more.begin() + 297, more.end()), Bytes({4, 3, 2, 1}));
}

// Only the bytes given replace the record's; a field that is only partly
// covered mixes the new bytes with its old ones.
TEST(SettingsRecord, DecodeReplacesOnlyWhatTheBytesCover) {
  const std::string file = OperatorRecord(1);  // 80.0 = 87 00 00 00 00 20, 10 s = 0A 00 00 00
  // Points into file, which has to stay alive and unchanged through the loop.
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  struct Cut {
    int length;
    const char* name;
    // At the cut of 261 five new bytes meet the old sixth: exponent 0x87 stands for 64, and the
    // old 0x80 holds nothing but the sign, so the result is -64.0.
    double max_temperature;
    // A cut at 268 ends just before this byte and leaves the old value; a cut at 270 includes it
    // and one byte of the interval.
    bool clean;
    int32_t interval;
  };
  // The old record: -1.0 (81 00 00 00 00 80), not clean, 0x11223344 (44 33 22 11).
  const Cut cuts[] = {
      {0, "old", -1.0, false, 0x11223344},
      {261, "Erika Mustermann", -64.0, false, 0x11223344},  // 87 00 00 00 00 | 80
      {268, "Erika Mustermann", 80.0, false, 0x11223344},
      {270, "Erika Mustermann", 80.0, true, 0x1122330A},  // 0A | 33 22 11
      {301, "Erika Mustermann", 80.0, true, 10},
      {400, "Erika Mustermann", 80.0, true, 10},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.length);
    InfoRecord record;
    record.UserName = "old";
    record.MaxCableTemperature = -1.0;
    record.MeasureInterval = 0x11223344;
    // file holds 301 bytes, so the length of 400 is lowered to 301 and has to give the same
    // record.
    DecodeInfoRecord(bytes, std::min(c.length, 301), record);
    EXPECT_EQ(record.UserName, c.name);
    EXPECT_EQ(record.MaxCableTemperature, c.max_temperature);
    EXPECT_EQ(record.CleanExit, c.clean);
    EXPECT_EQ(record.MeasureInterval, c.interval);
  }
}

}  // namespace
