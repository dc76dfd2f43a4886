// The state of the run for every ending the controller logs (from logs it
// wrote itself), what is announced, the silence of the read-outs, the
// dating of lines read late, and the bounded series of the plots.
#include "run_state.h"

#include "monitor_fixtures.h"

namespace varn_monitor {
namespace {

using testing::Event;
using testing::ExampleLog;
using testing::Fixture;
using testing::LinesOf;
using testing::Row;

// Feeds a log as one read and dates it by a file written at modified_s.
void Feed(RunState& state, const std::string& log, double modified_s = 1000) {
  uint64_t offset = state.end_offset();
  for (const std::string& line : LinesOf(log)) {
    offset += line.size();
    std::string_view text(line);
    text.remove_suffix(text.size() >= 2 && text[text.size() - 2] == '\r' ? 2 : 1);
    state.AddLine(text, offset);
  }
  state.EndBatch(modified_s, modified_s);
}

std::vector<std::string> Kinds(const std::vector<Notice>& notices) {
  std::vector<std::string> kinds;
  for (const Notice& n : notices) kinds.push_back(NoticeKindName(n.kind));
  return kinds;
}

TEST(RunState, EveryEndingTheControllerLogs) {
  using K = std::vector<std::string>;
  const struct {
    std::string name;
    std::string log;
    RunPhase phase;
    const char* text;
    K notices;
    uint64_t safety_stops, errors;
  } kCases[] = {
      {"finished and quit", ExampleLog(), RunPhase::ProgramEnded, "Programm verlassen",
       K{"measurement_end"}, 0, 0},
      {"over-temperature", Fixture("endings/over_temperature.log"), RunPhase::SafetyStop,
       "Cable Temperature exeeded MaxTemp - Program aborted. Please check measurement setup.",
       K{"safety_stop"}, 1, 0},
      {"hanging bus", Fixture("endings/hanging_bus.log"), RunPhase::SafetyStop,
       "Program hangs, probably caused by GPIB BUS Error", K{"safety_stop"}, 1, 1},
      {"no cable temperature", Fixture("endings/no_cable_temperature.log"), RunPhase::SafetyStop,
       "No cable temperature for 125 s - Program aborted. Please check measurement setup.",
       K{"safety_stop"}, 1, 0},
      {"SIGTERM", Fixture("endings/sigterm.log"), RunPhase::ProgramEnded,
       "Program stopped from outside - power supply cleared", K{"measurement_end"}, 0, 0},
      {"SIGTERM, no clear", Fixture("endings/sigterm_supply_not_cleared.log"),
       RunPhase::ProgramEnded, "Program stopped from outside - power supply could not be cleared!",
       K{"fatal_error"}, 0, 2},
      {"terminal lost during a run", Fixture("endings/terminal_lost_during_run.log"),
       RunPhase::ProgramEnded, "Terminal lost - program stopped, power supply cleared",
       K{"measurement_end"}, 0, 0},
      {"terminal lost while idle", Fixture("endings/terminal_lost_idle.log"),
       RunPhase::ProgramEnded, "Terminal lost - program stopped, power supply cleared", K{}, 0, 0},
      {"operator stop, then quit", Fixture("endings/operator_stop_then_quit.log"),
       RunPhase::ProgramEnded, "Programm verlassen", K{"measurement_end"}, 0, 0},
      {"fatal error at the start (logs nothing of its own)", Fixture("endings/no_gpib_config.log"),
       RunPhase::Idle, "Programmstart", K{}, 0, 1},
      {"still measuring", Fixture("endings/zero_shunt_running.log"), RunPhase::Measuring,
       "User Mustermann startet a new Measurement! Date: 2026-12-21", K{}, 0, 0},
      // The program after a fatal error screen starts again: the one before
      // logged no end.
      {"started again after a fatal error",
       Fixture("endings/no_gpib_config.log") + "\r\n" + Event(0, "08:05", "Programmstart"),
       RunPhase::Idle, "Programmstart", K{"fatal_error"}, 0, 2},
      {"finished, not quit yet",
       ExampleLog().substr(0, ExampleLog().find("10645;11:12 - Programm verlassen")),
       RunPhase::Finished, "Stoped because: finished measurement", K{"measurement_end"}, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RunState state;
    state.SetLogPresent(true);
    Feed(state, c.log);
    EXPECT_EQ(state.phase(), c.phase) << PhaseName(state.phase());
    EXPECT_EQ(state.phase_event().text, c.text);
    EXPECT_EQ(Kinds(state.TakeNotices()), c.notices);
    EXPECT_EQ(state.safety_stops(), c.safety_stops);
    EXPECT_EQ(state.errors(), c.errors);
    EXPECT_EQ(state.skipped_lines(), 0u);
  }
}

TEST(RunState, TheRunAsThePageShowsIt) {
  RunState state;
  state.SetLogPresent(true);
  Feed(state, Fixture("endings/sigterm.log"));
  EXPECT_EQ(state.measurement(), 1);
  EXPECT_EQ(state.user(), "Mustermann");
  EXPECT_EQ(state.start_date(), "2026-12-21");
  EXPECT_EQ(state.start_clock(), "08:00");
  ASSERT_TRUE(state.latest());
  EXPECT_EQ(state.latest()->number, 5u);
  EXPECT_EQ(state.latest()->row.time_s, 136);
  ASSERT_TRUE(state.last_change());
  EXPECT_EQ(state.last_change()->current_a, 1.0);
  EXPECT_EQ(state.last_change()->time_s, 15);
  ASSERT_EQ(state.recent_events().size(), 8u);  // all of its events, newest first
  EXPECT_EQ(state.recent_events().front().text,
            "Program stopped from outside - power supply cleared");
  EXPECT_EQ(*state.RowSpacing(), 136 - 105);
  // Read late: the file was last written at 1000 s, at the stop (165 s);
  // the latest row came 29 s before it, the change 150 s before it.
  EXPECT_DOUBLE_EQ(state.latest()->wall_s, 1000 - (165 - 136));
  EXPECT_DOUBLE_EQ(state.last_change()->wall_s, 1000 - (165 - 15));
}

// Rows every 30 s, then none: the silence is announced once, when the
// latest row is older than three spacings, and again only after another
// row.
TEST(RunState, TheReadOutsStopping) {
  RunState state;
  state.SetLogPresent(true);
  Feed(state,
       testing::kTitle + Event(0, "08:00", "Programmstart") +
           Event(0, "08:00", "User Ida startet a new Measurement! Date: 2026-1-2") +
           Row(16, 20.0, 0),
       1016);
  EXPECT_FALSE(state.SecondsToSilence(1016));  // one row: no spacing yet
  Feed(state, Row(46, 20.1, 0), 1046);
  Feed(state, Row(76, 20.2, 0), 1076);
  EXPECT_DOUBLE_EQ(*state.SecondsToSilence(1076), 90);
  state.Check(1076 + 90);
  EXPECT_TRUE(state.TakeNotices().empty());
  EXPECT_FALSE(state.ReadOutsStopped(1076 + 90));
  state.Check(1076 + 91);
  const std::vector<Notice> silence = state.TakeNotices();
  ASSERT_EQ(silence.size(), 1u);
  EXPECT_EQ(silence[0].kind, Notice::Kind::Silence);
  EXPECT_EQ(silence[0].text, "No read-out for 91 s (the last rows came every 30 s)");
  EXPECT_EQ(silence[0].user, "Ida");
  EXPECT_TRUE(state.ReadOutsStopped(1076 + 91));
  state.Check(5000);
  EXPECT_TRUE(state.TakeNotices().empty());
  EXPECT_FALSE(state.SecondsToSilence(5000));
  // A row again, then silence again.
  Feed(state, Row(5106 - 1000, 20.3, 0), 5106);
  EXPECT_FALSE(state.ReadOutsStopped(5106));
  state.Check(99999);
  EXPECT_EQ(state.TakeNotices().size(), 1u);
  // An ended measurement is not silent.
  Feed(state, Event(5200, "10:00", "Measurement Stoped!"), 99999);
  state.TakeNotices();
  state.Check(999999);
  EXPECT_TRUE(state.TakeNotices().empty());
  EXPECT_FALSE(state.ReadOutsStopped(999999));
}

// A week of rows: the plots keep a bounded share spread over all of it,
// and the latest.
TEST(RunState, ThePlotsKeepABoundedSeries) {
  RunState state;
  state.SetLogPresent(true);
  std::string log = testing::kTitle + Event(0, "08:00", "Programmstart") +
                    Event(0, "08:00", "User Ida startet a new Measurement! Date: 2026-1-2");
  for (int i = 0; i < 20001; ++i) log += Row(16 + 30 * i, 20 + i * 1e-3, 1.0);
  Feed(state, log);
  const varnlog::Measurement m = state.PlotMeasurement();
  EXPECT_LE(m.rows.size(), RunState::kPlotRows + 1);
  EXPECT_GE(m.rows.size(), RunState::kPlotRows / 2);
  EXPECT_EQ(m.row_count, 20001u);
  EXPECT_EQ(m.rows.front().time_s, 16);
  EXPECT_EQ(m.rows.back().time_s, 16 + 30 * 20000);
  for (size_t i = 2; i + 1 < m.rows.size(); ++i)
    EXPECT_EQ(m.rows[i].time_s - m.rows[i - 1].time_s, m.rows[1].time_s - m.rows[0].time_s);
  EXPECT_EQ(m.events.front().text, "User Ida startet a new Measurement! Date: 2026-1-2");
  // Where the rows after a number begin in the log.
  const auto [offset, before] = state.RowsFrom(300);
  EXPECT_EQ(before, RunState::kIndexStride);
  const std::string from_there = log.substr(offset, 30);
  EXPECT_EQ(from_there.substr(0, from_there.find(';')), std::to_string(16 + 30 * 256));
  EXPECT_EQ(state.RowsFrom(0).second, 0u);
}

// A new measurement starts afresh; a log replaced forgets the old one.
TEST(RunState, ANewMeasurementAndANewLog) {
  RunState state;
  state.SetLogPresent(true);
  Feed(state, ExampleLog());
  Feed(state, Event(0, "12:00", "Programmstart") +
                  Event(0, "12:01", "User Bo startet a new Measurement! Date: 2026-12-21"));
  EXPECT_EQ(state.measurement(), 2);
  EXPECT_EQ(state.user(), "Bo");
  EXPECT_FALSE(state.latest());
  EXPECT_FALSE(state.last_change());
  EXPECT_EQ(state.PlotMeasurement().rows.size(), 0u);
  EXPECT_EQ(state.rows(), 355u);
  state.Reset();
  EXPECT_TRUE(state.log_present());
  EXPECT_EQ(state.rows(), 0u);
  EXPECT_EQ(state.measurement(), 0);
  EXPECT_EQ(state.phase(), RunPhase::Idle);
}

}  // namespace
}  // namespace varn_monitor

namespace varn_monitor {
namespace {

// The sweep followed line by line: after each line, the step, the count of
// settings and the second of the expected end, or none where the log does
// not tell (the count from the start on). Both ways over 1 to 3 A: five settings; 4 values every 30
// s make the base of each hold 538 s; then the interval becomes 60 s (676 s).
TEST(RunState, TheSweepAsTheLogTellsIt) {
  const struct {
    std::string line;
    std::optional<int> step, steps;
    std::optional<int64_t> end_s;
  } kLines[] = {
      {Event(0, "08:00", "Programmstart"), {}, {}, {}},
      {Event(0, "08:00", "Will measure upwards"), {}, {}, {}},
      {Event(0, "08:00",
             "minimum current to be set:  0.00 A      maximum current to be set:  "
             "5.00 A"),
       {},
       {},
       {}},
      {Event(0, "08:00", "Step size current:  0.05 A"), {}, {}, {}},
      {Event(0, "08:01", "User Mustermann did not confirm Preview!"), {}, {}, {}},
      {Event(0, "08:02", "Will measure upwards"), {}, {}, {}},
      {Event(0, "08:02", "Will measure downwards"), {}, {}, {}},
      {Event(0, "08:02",
             "minimum current to be set:  1.00 A      maximum current to be set:  "
             "3.00 A"),
       {},
       {},
       {}},
      {Event(0, "08:02", "Step size current:  1.00 A"), {}, {}, {}},
      {Event(0, "08:03", "User Mustermann startet a new Measurement! Date: 2026-12-21"), {}, 5, {}},
      {Event(8, "08:03", "Setting new current to   1.00 A"), 1, 5, {}},
      {Row(30, 21, 1), 1, 5, {}},
      // 538 s after 0 A: the base; then 805, 1071, 1338 and 1071 s
      {Event(546, "08:12", "Setting new current to   2.00 A"), 2, 5,
       546 + 805 + 1071 + 1338 + 1071},
      {Event(600, "08:13", "New MeasureIntervall!"), 2, 5, 4831},
      // this hold was scheduled before the new interval: it tells nothing more
      {Event(1351, "08:25", "Setting new current to   3.00 A"), 3, 5, {}},
      // 2 A / 3 A x 800 s + 676 s = 1209 s; then 1476 and 1209 s
      {Event(2560, "08:45", "Setting new current to   2.00 A"), 4, 5, 2560 + 1476 + 1209},
      {Event(2600, "08:46",
             "Amount of values in special output file: 6 values for each current "
             "setting."),
       4, 5, 5245},
      {Event(3900, "09:08", "Setting new current to   1.00 A"), 5, 5, {}},
      {Event(5000, "09:26", "Stoped because: finished measurement"), {}, {}, {}},
      // a range the log's two decimals cannot tell, and a sweep off its course
      {Event(0, "10:00", "Will measure upwards"), {}, {}, {}},
      {Event(0, "10:00",
             "minimum current to be set:  0.00 A      maximum current to be set:  "
             "5.00 A"),
       {},
       {},
       {}},
      {Event(0, "10:00", "Step size current:  0.05 A"), {}, {}, {}},
      {Event(0, "10:00", "User Mustermann startet a new Measurement! Date: 2026-12-21"),
       {},
       {},
       {}},
      {Event(8, "10:00", "Setting new current to   0.00 A"), 1, {}, {}},
      {Event(300, "10:05", "Measurement Stoped!"), {}, {}, {}},
      {Event(0, "11:00", "Will measure upwards"), {}, {}, {}},
      {Event(0, "11:00",
             "minimum current to be set:  0.00 A      maximum current to be set:  "
             "2.00 A"),
       {},
       {},
       {}},
      {Event(0, "11:00", "Step size current:  0.50 A"), {}, {}, {}},
      {Event(0, "11:00", "User Mustermann startet a new Measurement! Date: 2026-12-21"), {}, 5, {}},
      {Event(8, "11:00", "Setting new current to   0.00 A"), 1, 5, {}},
      {Event(546, "11:09", "Setting new current to   0.50 A"), 2, 5, 546 + 538 + 738 + 938 + 1138},
      {Event(1084, "11:18", "Setting new current to   0.70 A"), 3, {}, {}},
  };
  RunState state;
  state.SetLogPresent(true);
  for (const auto& l : kLines) {
    Feed(state, l.line);
    EXPECT_EQ(state.sweep_step(), l.step) << l.line;
    EXPECT_EQ(state.sweep_steps(), l.steps) << l.line;
    EXPECT_EQ(state.expected_end_s(), l.end_s) << l.line;
  }
}

}  // namespace
}  // namespace varn_monitor
