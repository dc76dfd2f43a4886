// --on-event's memory: each event once, a silence once per row it came
// after, also across restarts and a log that is read anew.
#include "announcer.h"

#include <sys/wait.h>

#include "monitor_fixtures.h"

namespace varn_monitor {
namespace {

using testing::Event;
using testing::OutputDir;
using testing::ReadBytes;
using testing::WaitUntil;
using testing::Write;

struct Bench {
  Bench() : dir(OutputDir()), log(dir / "VARN.LOG"), state(dir / "announced.state") {
    Write(dir / "count.sh", "#!/bin/sh\necho \"$VARN_EVENT_KIND $VARN_EVENT_TEXT\" >> \"" +
                                (dir / "announced.txt").string() + "\"\n");
    std::filesystem::permissions(dir / "count.sh", std::filesystem::perms::owner_all);
  }
  Announcer Make() { return Announcer((dir / "count.sh").string(), state.string(), log.string()); }
  // Runs the notices and waits for their commands.
  void Handle(Announcer& announcer, const std::vector<Notice>& notices) {
    std::string problems;
    announcer.Handle(notices, problems);
    EXPECT_EQ(problems, "");
    std::string messages;
    EXPECT_TRUE(WaitUntil([&] {
      int status;
      return ::waitpid(-1, &status, WNOHANG) < 0;  // no child left
    }));
    announcer.Reap(messages);
  }
  std::string Announced() { return ReadBytes(dir / "announced.txt"); }

  std::filesystem::path dir, log, state;
};

Notice At(Notice::Kind kind, uint64_t offset, const std::string& text) {
  Notice n;
  n.kind = kind;
  n.offset = offset;
  n.text = text;
  return n;
}

TEST(Announcer, EachEventOnceAcrossRestarts) {
  Bench bench;
  const std::string start = testing::kTitle + Event(0, "08:00", "Programmstart");
  const std::string stop = Event(286, "08:05", "Measurement Stoped!");
  Write(bench.log, start);
  const uint64_t stop_end = start.size() + stop.size();
  {
    Announcer a = bench.Make();
    a.Begin(start.size());  // the first start: what is there counts as announced
    bench.Handle(a, {At(Notice::Kind::MeasurementEnd, start.size(), "before the start")});
    testing::Append(bench.log, stop);
    bench.Handle(a, {At(Notice::Kind::MeasurementEnd, stop_end, "Measurement Stoped!")});
    bench.Handle(a, {At(Notice::Kind::Silence, start.size(), "No read-out for 95 s")});
    EXPECT_EQ(bench.Announced(),
              "measurement_end Measurement Stoped!\nsilence No read-out for 95 s\n");
  }
  {
    // Started again: the same notices come from reading the log again.
    Announcer a = bench.Make();
    a.Begin(stop_end);
    EXPECT_EQ(a.announced_through(), stop_end);
    bench.Handle(a, {At(Notice::Kind::MeasurementEnd, stop_end, "Measurement Stoped!"),
                     At(Notice::Kind::Silence, start.size(), "No read-out for 99 s")});
    EXPECT_EQ(bench.Announced(),
              "measurement_end Measurement Stoped!\nsilence No read-out for 95 s\n");
    // A silence after a later row is another one.
    bench.Handle(a, {At(Notice::Kind::Silence, stop_end, "No read-out for 300 s")});
    // The log moved away and back, read anew: nothing in it is new.
    a.LogReplaced();
    bench.Handle(a, {At(Notice::Kind::MeasurementEnd, stop_end, "Measurement Stoped!")});
    // A new log in its place: all of it is.
    Write(bench.log, start + Event(0, "09:00", "Programm verlassen") + stop);
    a.LogReplaced();
    EXPECT_EQ(a.announced_through(), 0u);
    bench.Handle(a, {At(Notice::Kind::FatalError, start.size(), "again")});
  }
  EXPECT_EQ(bench.Announced(),
            "measurement_end Measurement Stoped!\nsilence No read-out for 95 s\n"
            "silence No read-out for 300 s\nfatal_error again\n");
  // A state file that speaks of another log: what is there counts as announced.
  Write(bench.log, testing::kTitle + Event(0, "10:00", "Programmstart") + stop);
  Announcer a = bench.Make();
  a.Begin(1000);
  EXPECT_EQ(a.announced_through(), 1000u);
}

TEST(Announcer, ACommandThatCannotRun) {
  Bench bench;
  Write(bench.log, testing::kTitle);
  Announcer a((bench.dir / "missing-program").string(), bench.state.string(), bench.log.string());
  a.Begin(0);
  std::string problems;
  a.Handle({At(Notice::Kind::SafetyStop, 10, "stop")}, problems);
  EXPECT_NE(problems.find("cannot run"), std::string::npos) << problems;
  // Said once, not again at every read.
  problems.clear();
  a.Handle({At(Notice::Kind::SafetyStop, 10, "stop")}, problems);
  EXPECT_EQ(problems, "");
}

}  // namespace
}  // namespace varn_monitor
