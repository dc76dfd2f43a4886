// What reaches the disk, observed at the system-call boundary of the file
// layer (and each sync at the system's own fsync): every log line is one write, synced before the
// file is closed; the settings record's temporary file and its directory are synced around the
// rename; a line that does not fit is cut back, never left torn.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/state.h"
#include "files/event_log.h"
#include "files/settings_file.h"
#include "platform/posix_files.h"
#include "tests/files/real_fsync.h"
#include "tests/support/files_fixture.h"

namespace {

using platform::FileCall;

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class Durability : public files_test::FileModuleTest {
 protected:
  void SetUp() override {
    options().durable_files = true;
    options().record_file_calls = true;
    files_test::ForgetRealSyncs();
    FileModuleTest::SetUp();
  }
  // Each sync the file layer noted went on to the system, in the same
  // order: the note comes before the call, so only the call itself shows
  // that the data was made durable.
  void ExpectEachSyncReachedTheSystem() const {
    std::vector<std::string> noted;
    for (const FileCall& call : sim().FileCalls())
      if (call.kind == FileCall::Kind::Sync) noted.push_back(call.path);
    ASSERT_FALSE(noted.empty());
    EXPECT_EQ(files_test::RealSyncs(), noted);
  }
  // The calls to files whose host path ends so.
  std::vector<FileCall> CallsTo(const std::string& tail) const {
    std::vector<FileCall> calls;
    for (const FileCall& call : sim().FileCalls())
      if (EndsWith(call.path, tail)) calls.push_back(call);
    return calls;
  }
};

// Each line: one write of the whole line with its CR LF, then a sync of
// the same file before it is closed; in the event log and in the personal
// output file alike.
TEST_F(Durability, EveryLogLineIsOneWriteSyncedBeforeTheClose) {
  State.PersonalFileName = "C:\\VARN\\mine.log";
  CreatePersonalFile();
  State.PersonalFileActive = true;
  State.ToPersonalFile = true;
  const size_t log_before = Log().size();
  fWriteEvent("Programmstart");
  fWrite(46, "+2.01613E+01; 1.00;1.0001");
  for (const char* tail : {"/VARN/VARN.LOG", "/VARN/mine.log"}) {
    SCOPED_TRACE(tail);
    std::vector<FileCall> calls = CallsTo(tail);
    if (std::string(tail) == "/VARN/mine.log") calls.erase(calls.begin(), calls.begin() + 2);
    ASSERT_EQ(calls.size(), 4u) << "a write and a sync for each of the two lines";
    for (size_t i = 0; i < calls.size(); i += 2) {
      EXPECT_EQ(calls[i].kind, FileCall::Kind::Write);
      EXPECT_EQ(calls[i + 1].kind, FileCall::Kind::Sync);
    }
  }
  const std::string added = Log().substr(log_before);
  const std::vector<FileCall> log_calls = CallsTo("/VARN/VARN.LOG");
  EXPECT_EQ(log_calls[0].bytes + log_calls[2].bytes, added.size());
  EXPECT_EQ(added.substr(log_calls[0].bytes - 2, 2), "\r\n") << "the line end in the same write";
  ExpectEachSyncReachedTheSystem();
}

// The new record is written whole into a temporary file, which is synced,
// renamed over the old one, and the rename made durable by syncing the
// directory.
TEST_F(Durability, TheSettingsRecordIsSyncedThenItsDirectory) {
  Info.UserName = "Zed";
  UpdateFileInfo();
  const std::vector<FileCall>& calls = sim().FileCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, FileCall::Kind::Write);
  EXPECT_TRUE(EndsWith(calls[0].path, "/VARN/VARN.INF.tmp")) << calls[0].path;
  EXPECT_EQ(calls[0].bytes, static_cast<size_t>(kInfoRecordSize));
  EXPECT_EQ(calls[1].kind, FileCall::Kind::Sync);
  EXPECT_TRUE(EndsWith(calls[1].path, "/VARN/VARN.INF.tmp")) << calls[1].path;
  EXPECT_EQ(calls[2].kind, FileCall::Kind::Sync);
  EXPECT_TRUE(EndsWith(calls[2].path, "/VARN")) << calls[2].path;
  ExpectEachSyncReachedTheSystem();
  EXPECT_EQ(files_test::HostFile(drive(), "VARN/VARN.INF").size(),
            static_cast<size_t>(kInfoRecordSize));
}

// Under a file-size limit a line fits part way: the write fails, the file
// is cut back to its length before it, and the next line that fits follows
// on a line of its own. Run in a child, whose limit binds nobody else.
TEST(TornLines, ALineThatDoesNotFitIsCutBackWhole) {
  const std::string dir = varn_test::MakeDriveC();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
    platform::PosixFiles files(dir);
    const std::string first = "0;06:30 - Programmstart\r\n";
    int fd = files.Open("C:\\VARN\\VARN.LOG", platform::OpenMode::Create);
    if (fd < 0 || !files.Write(fd, first) || !files.Close(fd)) ::_exit(10);
    const rlimit limit{first.size() + 10, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(11);
    fd = files.Open("C:\\VARN\\VARN.LOG", platform::OpenMode::Append);
    if (files.Write(fd, "0;06:30 - Neuer User: Zed\r\n")) ::_exit(12);  // 27 bytes
    files.Close(fd);
    struct stat after {};
    if (::stat((dir + "/VARN/VARN.LOG").c_str(), &after) != 0) ::_exit(13);
    if (static_cast<size_t>(after.st_size) != first.size()) ::_exit(14);
    fd = files.Open("C:\\VARN\\VARN.LOG", platform::OpenMode::Append);
    if (!files.Write(fd, "1;06:30\r\n")) ::_exit(15);
    files.Close(fd);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(files_test::HostFile(dir, "VARN/VARN.LOG"), "0;06:30 - Programmstart\r\n1;06:30\r\n");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
