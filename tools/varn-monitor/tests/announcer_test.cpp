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
  // Runs the notices and waits for their commands, one after the other.
  void Handle(Announcer& announcer, const std::vector<Notice>& notices) {
    std::string problems;
    announcer.Handle(notices, problems);
    EXPECT_EQ(problems, "");
    std::string messages;
    EXPECT_TRUE(WaitUntil([&] {
      announcer.Reap(messages);
      return !announcer.busy();
    }));
    EXPECT_EQ(messages, "");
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

// A hundred stop lines at once: one command at a time, in order, each
// once; what still waited when the monitor stopped is announced after the
// next start.
TEST(Announcer, OneCommandAtATimeInOrder) {
  Bench bench;
  // Each command notes when it begins and ends: no two may overlap.
  Write(bench.dir / "count.sh", "#!/bin/sh\necho \"begin $VARN_EVENT_TEXT\" >> \"" +
                                    (bench.dir / "announced.txt").string() +
                                    "\"\nsleep 0.01\necho end >> \"" +
                                    (bench.dir / "announced.txt").string() + "\"\n");
  Write(bench.log, testing::kTitle);
  std::vector<Notice> stops;
  for (uint64_t i = 1; i <= 100; ++i)
    stops.push_back(At(Notice::Kind::SafetyStop, 1000 + i, "stop " + std::to_string(i)));
  {
    Announcer a = bench.Make();
    a.Begin(1000);
    bench.Handle(a, stops);
  }
  std::string expected;
  for (int i = 1; i <= 100; ++i) expected += "begin stop " + std::to_string(i) + "\nend\n";
  EXPECT_EQ(bench.Announced(), expected);

  // Stopped with events waiting: the next start announces those.
  std::filesystem::remove(bench.dir / "announced.txt");
  std::vector<Notice> more;
  for (uint64_t i = 101; i <= 103; ++i)
    more.push_back(At(Notice::Kind::SafetyStop, 1000 + i, "stop " + std::to_string(i)));
  {
    Announcer a = bench.Make();
    a.Begin(1100);
    std::string problems;
    a.Handle(more, problems);  // the first starts; the monitor stops
    int status = 0;
    ::waitpid(-1, &status, 0);
  }
  Announcer again = bench.Make();
  again.Begin(1103);
  EXPECT_EQ(again.announced_through(), 1101u);
  bench.Handle(again, more);
  EXPECT_EQ(bench.Announced(), "begin stop 101\nend\nbegin stop 102\nend\nbegin stop 103\nend\n");
}

}  // namespace
}  // namespace varn_monitor
