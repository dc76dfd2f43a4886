// The log follower against logs that grow, grow by a partial line, are
// replaced, cut back, removed and made again; and the wait on the log's
// directory.
#include <sys/stat.h>

#include <csignal>

#include "change_watch.h"
#include "log_follower.h"
#include "monitor_fixtures.h"

namespace varn_monitor {
namespace {

using testing::Append;
using testing::OutputDir;
using testing::Write;

// What a follower handed out: lines, and a "reset" marker where it forgot.
struct Seen {
  std::vector<std::string> lines;
  std::vector<uint64_t> ends;
  LogFollower::Sink sink{[this] { lines.push_back("<reset>"); },
                         [this](std::string_view line, uint64_t end) {
                           lines.emplace_back(line);
                           ends.push_back(end);
                         }};
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
};

using Lines = std::vector<std::string>;

TEST(LogFollower, ALineCountsWhenItsLineEndHasArrived) {
  const auto log = OutputDir() / "VARN.LOG";
  LogFollower follower(log.string());
  Seen seen;
  EXPECT_EQ(follower.Poll(seen.sink), LogFollower::Outcome::Missing);
  EXPECT_FALSE(follower.present());

  Write(log, "0;08:00 - Programmstart\r\n16;;+2.0000");
  EXPECT_EQ(follower.Poll(seen.sink), LogFollower::Outcome::Read);
  EXPECT_EQ(seen.Take(), (Lines{"0;08:00 - Programmstart"}));
  EXPECT_EQ(follower.offset(), 25u);
  // The rest of the row, but its CR alone: still not a line.
  Append(log, "5E+01; 0.00\r");
  follower.Poll(seen.sink);
  EXPECT_TRUE(seen.Take().empty());
  Append(log, "\n22;08:01 - Setting new current to   0.50 A\r\n");
  follower.Poll(seen.sink);
  EXPECT_EQ(seen.Take(),
            (Lines{"16;;+2.00005E+01; 0.00", "22;08:01 - Setting new current to   0.50 A"}));
  EXPECT_EQ(seen.ends.back(), follower.offset());
  EXPECT_EQ(follower.Poll(seen.sink), LogFollower::Outcome::Unchanged);
}

// The controller cuts a torn line back after a failed write: the piece
// never counted, and the next line is read whole.
TEST(LogFollower, APieceCutBackNeverCounts) {
  const auto log = OutputDir() / "VARN.LOG";
  Write(log, "0;08:00 - Programmstart\r\n46;;+1.9999");
  LogFollower follower(log.string());
  Seen seen;
  follower.Poll(seen.sink);
  EXPECT_EQ(seen.Take(), (Lines{"0;08:00 - Programmstart"}));
  ASSERT_EQ(::truncate(log.c_str(), 25), 0);
  follower.Poll(seen.sink);
  Append(log, "46;08:01 - Measurement Stoped!\r\n");
  follower.Poll(seen.sink);
  EXPECT_EQ(seen.Take(), (Lines{"46;08:01 - Measurement Stoped!"}));
}

TEST(LogFollower, ALogReplacedIsReadFromItsStart) {
  const auto dir = OutputDir();
  const auto log = dir / "VARN.LOG";
  Write(log, "0;08:00 - Programmstart\r\n0;08:01 - Neuer User: Anna\r\n");
  LogFollower follower(log.string());
  Seen seen;
  follower.Poll(seen.sink);
  seen.Take();

  // A new file moved over the old one.
  Write(dir / "new.log", "0;09:00 - Programmstart\r\n");
  std::filesystem::rename(dir / "new.log", log);
  follower.Poll(seen.sink);
  EXPECT_EQ(seen.Take(), (Lines{"<reset>", "0;09:00 - Programmstart"}));

  // The same file written anew in place, longer than before.
  Write(log,
        "0;10:00 - Programmstart\r\n0;10:00 - Neuer User: Bert\r\n0;10:01 - Neuer User: C\r\n");
  follower.Poll(seen.sink);
  EXPECT_EQ(seen.Take(), (Lines{"<reset>", "0;10:00 - Programmstart", "0;10:00 - Neuer User: Bert",
                                "0;10:01 - Neuer User: C"}));

  // Cut back below what was read.
  Write(log, "0;11:00 - Programmstart\r\n");
  follower.Poll(seen.sink);
  EXPECT_EQ(seen.Take(), (Lines{"<reset>", "0;11:00 - Programmstart"}));

  // Written anew in place with the same beginning (every log begins with
  // the same title), longer than before: its last line read differs.
  const std::string title = testing::kTitle;
  Write(log, title + "0;08:00 - Programmstart\r\n");
  follower.Poll(seen.sink);
  seen.Take();
  Write(log, title + "0;09:30 - Programmstart\r\n0;09:31 - Programm verlassen\r\n");
  follower.Poll(seen.sink);
  const Lines again = seen.Take();
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front(), "<reset>");
  EXPECT_EQ(again.back(), "0;09:31 - Programm verlassen");
}

TEST(LogFollower, ALogThatVanishesAndComesBack) {
  const auto dir = OutputDir();
  const auto log = dir / "VARN.LOG";
  Write(log, "0;08:00 - Programmstart\r\n");
  LogFollower follower(log.string());
  Seen seen;
  follower.Poll(seen.sink);
  seen.Take();

  // Moved away and back: read again from its start (what was announced
  // from it stays announced: the announcer knows its lines).
  std::filesystem::rename(log, dir / "away.log");
  EXPECT_EQ(follower.Poll(seen.sink), LogFollower::Outcome::Missing);
  EXPECT_FALSE(follower.present());
  Append(dir / "away.log", "0;08:01 - Programm verlassen\r\n");
  std::filesystem::rename(dir / "away.log", log);
  follower.Poll(seen.sink);
  EXPECT_EQ(seen.Take(),
            (Lines{"<reset>", "0;08:00 - Programmstart", "0;08:01 - Programm verlassen"}));

  // Removed, then made again by the controller: another log.
  std::filesystem::remove(log);
  EXPECT_EQ(follower.Poll(seen.sink), LogFollower::Outcome::Missing);
  Write(log, "0;09:00 - Programmstart\r\n");
  follower.Poll(seen.sink);
  EXPECT_EQ(seen.Take(), (Lines{"<reset>", "0;09:00 - Programmstart"}));
}

// No line of the controller's is this long: the piece is dropped up to
// its line end and reading goes on.
TEST(LogFollower, AnOverlongPieceIsDropped) {
  const auto log = OutputDir() / "VARN.LOG";
  Write(log, std::string(LogFollower::kLongestPiece + 10, 'x'));
  LogFollower follower(log.string());
  Seen seen;
  follower.Poll(seen.sink);
  Append(log, std::string(100000, 'y') + "\r\n0;08:00 - Programmstart\r\n");
  follower.Poll(seen.sink);
  EXPECT_EQ(seen.Take(), (Lines{"0;08:00 - Programmstart"}));
  EXPECT_EQ(follower.offset(), std::filesystem::file_size(log));
}

sigset_t NoSignals() {
  sigset_t none;
  sigemptyset(&none);
  return none;
}

// inotify on the log's directory wakes the wait at once; a directory that
// is not there yet is looked at by the clock and watched once it is.
TEST(ChangeWatch, WakesOnTheLogsChanges) {
  const auto dir = OutputDir();
  {
    ChangeWatch watch((dir / "VARN.LOG").string(), false, NoSignals());
    ASSERT_TRUE(watch.watching());
    EXPECT_FALSE(watch.Wait(0).maybe_changed);
    Write(dir / "VARN.LOG", "0;08:00 - Programmstart\r\n");
    EXPECT_TRUE(watch.Wait(2000).maybe_changed);
    EXPECT_FALSE(watch.Wait(0).maybe_changed);
    Write(dir / "other.txt", "x");  // another file in the directory
    EXPECT_FALSE(watch.Wait(0).maybe_changed);
    std::filesystem::rename(dir / "other.txt", dir / "VARN.LOG");
    EXPECT_TRUE(watch.Wait(2000).maybe_changed);
  }
  {
    const auto later = dir / "later";
    ChangeWatch watch((later / "VARN.LOG").string(), false, NoSignals());
    EXPECT_FALSE(watch.watching());
    EXPECT_TRUE(watch.Wait(10).maybe_changed);  // a look, since nothing can be watched
    std::filesystem::create_directories(later);
    watch.Wait(0);
    EXPECT_TRUE(watch.watching());
  }
  {
    ChangeWatch watch((dir / "VARN.LOG").string(), true, NoSignals());
    EXPECT_FALSE(watch.watching());
    EXPECT_TRUE(watch.Wait(10).maybe_changed);
  }
}

}  // namespace
}  // namespace varn_monitor
