// The dialog that opens the personal output file (XFile) at the start of
// a measurement: its screen, the file it creates or leaves alone, the event
// it logs, and a file error of an earlier step or of the creation itself.
#include "screens/personal_file_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state.h"
#include "files/event_log.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/files_fixture.h"

namespace {

using files_test::HostFile;
using files_test::HostFileExists;
using files_test::PutHostFile;
using files_test::RowOf;
using files_test::Trimmed;
using platform::sim::FileOp;
using Texts = std::vector<std::string>;

const std::string kLeftAtEvent = "nicht-lokalisierter Dateifehler bei Aufruf von fWriteEvent!";
const std::string kEventXFailed = "Schwerer Fehler: fWriteEvent nicht m\x94glich bei xFile!!";
const std::string kLeftAtRow = "nicht-lokalisierter Dateifehler bei Aufruf von fWrite!";

// 09:05, the event log present and empty.
class PersonalFileDialog : public files_test::FileModuleTest {
 protected:
  // Every open of the file whose host path ends with name fails.
  void FailEveryOpenOf(const std::string& name) {
    sim().SetFileFault([name](FileOp happening, const std::string& path) {
      return happening == FileOp::Open && path.ends_with(name);
    });
  }
};

TEST_F(PersonalFileDialog, PersonalFileWithANewName) {
  sim().Type("data02\r ");
  AskPersonalFile();
  const std::string event = "0;09:05 - Extra file initiated as: C:\\VARN\\data02.log";

  const std::string screen = sim().KeyWaitScreens().back();  // "Press any key to continue"
  EXPECT_EQ(Trimmed(RowOf(screen, 1)), "Please enter filename for your personal output file.");
  EXPECT_EQ(Trimmed(RowOf(screen, 2)), "Or leave empty if you don't want any");
  EXPECT_EQ(Trimmed(RowOf(screen, 3)), "");
  EXPECT_EQ(Trimmed(RowOf(screen, 5)), "data02__");
  EXPECT_EQ(Trimmed(RowOf(screen, 14)), "You will find your Output File as C:\\VARN\\data02.log");
  EXPECT_EQ(Trimmed(RowOf(screen, 15)), "");
  EXPECT_EQ(Trimmed(RowOf(screen, 16)), "Initiating File...OK!");
  EXPECT_EQ(Trimmed(RowOf(screen, 17)), "Press any key to continue");
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(Trimmed(sim().Row(row)), "") << "cleared " << row;
  EXPECT_EQ(sim().CursorX(), 1);
  EXPECT_EQ(sim().CursorY(), 1);

  EXPECT_TRUE(State.PersonalFileActive);
  EXPECT_EQ(State.PersonalFileName, "C:\\VARN\\data02.log");
  EXPECT_EQ(HostFile(drive(), "VARN/data02.log"), ColumnHeaderLine() + "\r\n" + event + "\r\n");
  EXPECT_EQ(Log(), event + "\r\n");
  EXPECT_EQ(State.LastActions[0], event);
  EXPECT_EQ(sim().PendingPresses(), 0u);
}

TEST_F(PersonalFileDialog, PersonalFileThatExistsIsLeftAlone) {
  PutHostFile(drive(), "VARN/data01.log", "keep me\r\n");
  State.PersonalFileActive = true;  // from an earlier measurement
  sim().Type("data01\r ");
  AskPersonalFile();

  const std::string screen = sim().KeyWaitScreens().back();
  EXPECT_EQ(Trimmed(RowOf(screen, 14)), "You will find your Output File as C:\\VARN\\data01.log");
  EXPECT_EQ(Trimmed(RowOf(screen, 16)), "Initiating File...not successfull");
  EXPECT_EQ(Trimmed(RowOf(screen, 17)), "File already exists! I will not overwrite it!");
  EXPECT_EQ(Trimmed(RowOf(screen, 18)), "Press any key to continue");
  EXPECT_FALSE(State.PersonalFileActive);
  EXPECT_EQ(HostFile(drive(), "VARN/data01.log"), "keep me\r\n");
  EXPECT_EQ(Log(), "");
  fWriteEvent("later");
  EXPECT_EQ(HostFile(drive(), "VARN/data01.log"), "keep me\r\n");
}

TEST_F(PersonalFileDialog, PersonalFileWithAnEmptyNameLeavesTheScreenAsItIs) {
  State.PersonalFileActive = true;
  State.PersonalFileName = "C:\\VARN\\old.log";
  PutHostFile(drive(), "VARN/old.log", "");
  sim().Type("\r");
  AskPersonalFile();

  EXPECT_FALSE(State.PersonalFileActive);
  EXPECT_EQ(Trimmed(sim().Row(1)), "Please enter filename for your personal output file.");
  EXPECT_EQ(Trimmed(sim().Row(2)), "Or leave empty if you don't want any");
  EXPECT_EQ(Trimmed(sim().Row(5)), "________");
  for (int row = 6; row <= 25; ++row) EXPECT_EQ(Trimmed(sim().Row(row)), "") << row;
  EXPECT_EQ(sim().KeyWaitScreens().size(), 1u);  // the field only, no "Press any key"
  EXPECT_EQ(Log(), "");
  // The XFile of the earlier measurement no longer gets lines.
  fWriteEvent("next");
  EXPECT_EQ(HostFile(drive(), "VARN/old.log"), "");
  EXPECT_FALSE(HostFileExists(drive(), "VARN/.log"));
}

TEST_F(PersonalFileDialog, PersonalFileThatCannotBeCreated) {
  FailEveryOpenOf("data03.log");
  sim().Type("data03\r\r\r ");
  AskPersonalFile();
  // The creation is not checked: the event that follows finds its error.
  EXPECT_EQ(Messages(), (Texts{kLeftAtEvent, kEventXFailed}));
  EXPECT_TRUE(State.PersonalFileActive);
  EXPECT_EQ(Log(), "0;09:05 - Extra file initiated as: C:\\VARN\\data03.log\r\n");
  EXPECT_FALSE(files_test::HostFileExists(drive(), "VARN/data03.log"));
  // "OK!" follows on the last error screen.
  const std::string& shown = sim().Transcript();
  EXPECT_NE(shown.find("Initiating File...\f"), std::string::npos);
  const std::string end =
      "Press any Key or <x> to abort program\nOK!\nPress any key to continue\n\f";
  EXPECT_EQ(shown.substr(shown.size() - end.size()), end);
}

// An error left by an earlier step makes no existing file count as missing,
// does not stop a new file's header, and is still reported.
TEST_F(PersonalFileDialog, ErrorPendingBeforeThePersonalFileIsKept) {
  PutHostFile(drive(), "VARN/data01.log", "keep me\r\n");
  SetPendingFileError();
  sim().Type("data01\r \r");
  AskPersonalFile();
  EXPECT_FALSE(State.PersonalFileActive);
  EXPECT_EQ(HostFile(drive(), "VARN/data01.log"), "keep me\r\n");
  EXPECT_TRUE(Messages().empty());
  fWrite(1, "row");
  EXPECT_EQ(Messages(), (Texts{kLeftAtRow}));

  SetPendingFileError();
  sim().Type("data02\r\r ");
  AskPersonalFile();
  EXPECT_TRUE(State.PersonalFileActive);
  const std::string event = "0;09:05 - Extra file initiated as: C:\\VARN\\data02.log\r\n";
  EXPECT_EQ(Messages(), (Texts{kLeftAtRow, kLeftAtEvent}));
  EXPECT_EQ(HostFile(drive(), "VARN/data02.log"), ColumnHeaderLine() + "\r\n" + event);
  EXPECT_EQ(Log(), "1;;row\r\n" + event);
}

}  // namespace
