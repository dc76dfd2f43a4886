// File operations that fail: each failure gives its message at once or at
// the next file operation, in the order the operator sees them, and no
// line that was written is ever lost or left half written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/state.h"
#include "files/event_log.h"
#include "files/settings_file.h"
#include "tests/support/files_fixture.h"
#include "tests/support/program_harness.h"

namespace {

using files_test::ErrorMessages;
using files_test::FileModuleTest;
using files_test::HostFile;
using files_test::PutHostFile;
using platform::sim::FileOp;
using varn_test::ProgramHarness;
using Texts = std::vector<std::string>;

const std::string kEventFailed = "Schwerer Fehler: fWriteEvent nicht m\x94glich!!";
const std::string kEventXFailed = "Schwerer Fehler: fWriteEvent nicht m\x94glich bei xFile!!";
const std::string kRowFailed = "Schwerer Fehler: fWrite nicht m\x94glich!!";
const std::string kRowXFailed = "Schwerer Fehler: fWrite nicht m\x94glich bei XFile!!";
const std::string kLeftAtEvent = "nicht-lokalisierter Dateifehler bei Aufruf von fWriteEvent!";
const std::string kLeftAtRow = "nicht-lokalisierter Dateifehler bei Aufruf von fWrite!";
const std::string kLeftAtUpdate = "nicht-lokalisierter Dateifehler bei Aufruf von UpdateFileInfo!";
const std::string kLogMissing = "File \"C:\\VARN\\VARN.LOG\" currently not exists!";

bool EndsWith(const std::string& path, const std::string& name) {
  return path.size() >= name.size() &&
         path.compare(path.size() - name.size(), name.size(), name) == 0;
}

// Fails the next `count` operations of one kind on one file.
struct Fault {
  FileOp op;
  std::string file;  // the name at the end of the host path
  int count;
};

class FileFaults : public FileModuleTest {
 protected:
  void Fail(FileOp op, const std::string& file, int count = 1) {
    faults_.push_back(Fault{op, file, count});
    sim().SetFileFault([this](FileOp happening, const std::string& path) {
      for (Fault& f : faults_)
        if (f.op == happening && f.count != 0 && EndsWith(path, f.file)) {
          if (f.count > 0) --f.count;
          return true;
        }
      return false;
    });
  }
  void UsePersonalFile(const std::string& name) {
    State.PersonalFileName = "C:\\VARN\\" + name;
    State.PersonalFileActive = true;
    State.ToPersonalFile = true;
    PutHostFile(drive(), "VARN/" + name, "");
  }
  std::vector<Fault> faults_;
};

// One file that cannot be opened: the line is not written, "Schwerer
// Fehler" at once, and the failed close is found by the next operation.
TEST_F(FileFaults, UnopenableLogGivesBothKindsOfReport) {
  fWriteEvent("one");
  Fail(FileOp::Open, "VARN.LOG");
  sim().Type("\r\r");
  fWriteEvent("two");
  EXPECT_EQ(Messages(), (Texts{kEventFailed}));
  fWrite(5, "row");
  EXPECT_EQ(Messages(), (Texts{kEventFailed, kLeftAtRow}));
  EXPECT_EQ(Log(), "0;09:05 - one\r\n5;;row\r\n");
  EXPECT_EQ(State.LastActions[0], "0;09:05 - two");  // the operator still sees what happened
}

TEST_F(FileFaults, FailedWriteLeavesNoPartOfTheLineAndTheCloseStillWorks) {
  fWriteEvent("one");
  Fail(FileOp::Write, "VARN.LOG");
  sim().Type("\r");
  fWrite(5, "row that fails");
  fWrite(6, "row after");
  EXPECT_EQ(Messages(), (Texts{kRowFailed}));
  EXPECT_EQ(Log(), "0;09:05 - one\r\n6;;row after\r\n");
}

// A line may sit in a buffer until the close; a failing close shows only
// at the next operation, and the line written before is still there.
TEST_F(FileFaults, FailedCloseIsFoundByTheNextOperation) {
  Fail(FileOp::Close, "VARN.LOG");
  sim().Type("\r\r");
  fWriteEvent("one");
  EXPECT_TRUE(Messages().empty());
  fWriteEvent("two");
  EXPECT_EQ(Messages(), (Texts{kLeftAtEvent}));
  Fail(FileOp::Close, "VARN.LOG");
  fWrite(7, "row");
  UpdateFileInfo();
  EXPECT_EQ(Messages(), (Texts{kLeftAtEvent, kLeftAtUpdate}));
  EXPECT_EQ(Log(), "0;09:05 - one\r\n0;09:05 - two\r\n7;;row\r\n");
}

// The disk fills up: every line from then on fails with its message; the
// lines before it are all there, byte for byte.
TEST_F(FileFaults, DiskFillingUpKeepsEveryLineWrittenBefore) {
  std::string before;
  for (int i = 0; i < 5; ++i) {
    fWrite(i, "row " + std::to_string(i));
    before += std::to_string(i) + ";;row " + std::to_string(i) + "\r\n";
  }
  Fail(FileOp::Write, "VARN.LOG", -1);
  sim().Type("\r\r\r");
  fWrite(5, "row 5");
  fWriteEvent("event");
  fWrite(6, "row 6");
  EXPECT_EQ(Messages(), (Texts{kRowFailed, kEventFailed, kRowFailed}));
  EXPECT_EQ(Log(), before);
}

// A real full device behind the personal file: the event log keeps every
// line, the XFile's lines fail with their messages.
TEST_F(FileFaults, FullDeviceAsPersonalFile) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  State.PersonalFileName = "C:\\VARN\\full.log";
  State.PersonalFileActive = true;
  State.ToPersonalFile = true;
  ASSERT_EQ(::symlink("/dev/full", (drive() + "/VARN/full.log").c_str()), 0);
  sim().Type("\r\r");
  fWriteEvent("event");
  fWrite(3, "row");
  EXPECT_EQ(Messages(), (Texts{kEventXFailed, kRowXFailed}));
  EXPECT_EQ(Log(), "0;09:05 - event\r\n3;;row\r\n");
}

TEST_F(FileFaults, FullDeviceAsEventLog) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  std::filesystem::remove(drive() + "/VARN/VARN.LOG");
  ASSERT_EQ(::symlink("/dev/full", (drive() + "/VARN/VARN.LOG").c_str()), 0);
  sim().Type("\r\r");
  fWriteEvent("event");
  fWrite(3, "row");
  EXPECT_EQ(Messages(), (Texts{kEventFailed, kRowFailed}));
}

// While the XFile cannot be opened, every line meant for it gives its
// message, and its failed close the "nicht-lokalisiert" one at the next
// operation; the event log gets every line.
TEST_F(FileFaults, UnopenablePersonalFile) {
  UsePersonalFile("mine.log");
  Fail(FileOp::Open, "mine.log", -1);
  sim().Type(std::string(5, '\r'));
  fWriteEvent("event 1");
  fWrite(10, "row 1");
  State.ToPersonalFile = false;
  fWrite(11, "row 2");
  fWriteEvent("event 2");
  // The row that is not meant for the XFile leaves nothing for "event 2" to find.
  EXPECT_EQ(Messages(), (Texts{kEventXFailed, kLeftAtRow, kRowXFailed, kLeftAtRow, kEventXFailed}));
  EXPECT_EQ(Log(), "0;09:05 - event 1\r\n10;;row 1\r\n11;;row 2\r\n0;09:05 - event 2\r\n");
  EXPECT_EQ(HostFile(drive(), "VARN/mine.log"), "");
}

// A failed close of the event log is still pending when the line for the
// XFile comes: that line is skipped and reported for the XFile.
TEST_F(FileFaults, FailedLogCloseIsReportedAtTheXFileLine) {
  UsePersonalFile("mine.log");
  Fail(FileOp::Close, "VARN.LOG");
  sim().Type("\r");
  fWriteEvent("event");
  EXPECT_EQ(Messages(), (Texts{kEventXFailed}));
  EXPECT_EQ(Log(), "0;09:05 - event\r\n");
  EXPECT_EQ(HostFile(drive(), "VARN/mine.log"), "");
}

TEST_F(FileFaults, EventLogCreationRepeatsWhileItFails) {
  std::filesystem::remove(drive() + "/VARN/VARN.LOG");
  Fail(FileOp::Write, "VARN.LOG", 2);  // the first two creations cannot write the title
  sim().Type("\r\r\r");
  OpenEventLog();
  EXPECT_EQ(Messages(), Texts(3, kLogMissing));
  const std::string title = "Varnotherm         Log-Datei          Cable heating bench controller";
  EXPECT_EQ(Log(), title + "\r\n\r\n" + ColumnHeaderLine() + "\r\n\r\n");
}

// The empty line at the end of the log's opening is not checked; the
// "Programmstart" event that follows reports its failure.
TEST_F(FileFaults, EmptyLineOfTheOpeningIsReportedByTheFirstEvent) {
  PutHostFile(drive(), "VARN/VARN.LOG", "old\r\n");
  Fail(FileOp::Write, "VARN.LOG");
  sim().Type("\r");
  OpenEventLog();
  EXPECT_TRUE(Messages().empty());
  fWriteEvent("Programmstart");
  EXPECT_EQ(Messages(), (Texts{kLeftAtEvent}));
  EXPECT_EQ(Log(), "old\r\n0;09:05 - Programmstart\r\n");
}

// The whole program with an event log that opens for reading but never for
// appending: each event gives both reports, the clean exit's rewrite finds
// the last one, and the old log stays as it was.
TEST(FileFaultsProgram, EventLogThatCannotBeAppendedTo) {
  ProgramHarness h({"cold"});
  h.options().record_transcript = true;
  PutHostFile(h.drive_c(), "VARN/VARN.LOG", "old lines\r\n");
  int log_opens = 0;
  h.sim().SetFileFault([&](FileOp op, const std::string& path) {
    return op == FileOp::Open && EndsWith(path, "VARN.LOG") && ++log_opens > 1;
  });
  h.sim().Type("\r\r\rx\r\r\r");  // INF missing, Programmstart's two, quit, three at the exit
  varn_test::RunOutcome out = h.Run();
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(ErrorMessages(h.sim()),
            (Texts{"File \"C:\\VARN\\VARN.INF\" currently not exists!", kLeftAtEvent, kEventFailed,
                   kLeftAtEvent, kEventFailed, kLeftAtUpdate}));
  EXPECT_EQ(h.File("C:\\VARN\\VARN.LOG"), "old lines\r\n");
  EXPECT_EQ(h.File("C:\\VARN\\VARN.INF")[268], 1);
}

}  // namespace
