// The real machine's backend on a pseudo terminal: keys, the screen on the
// terminal, the tick schedule at wait points, signals, a lost terminal,
// and every way out restoring the terminal.
#include "platform/linux/linux_platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/wall_clock.h"
#include "platform/process.h"
#include "tests/platform/pty.h"
#include "tests/platform/terminal_model.h"
#include "tests/support/program_harness.h"

namespace {

using platform::OutsideEvent;
using platform::linux_host::LinuxPlatform;
using platform::linux_host::Options;
using platform::linux_host::TickInstantUs;
using varn_test::Pty;

Options TestOptions(int terminal_fd) {
  Options o;
  o.drive_c = varn_test::MakeDriveC();
  o.argv0 = "/opt/varn/varn";
  o.terminal_fd = terminal_fd;
  o.install_signal_handlers = false;
  o.may_set_system_clock = false;
  o.use_console_devices = false;
  return o;
}

std::vector<OutsideEvent> events;
void RecordEvent(OutsideEvent e) { events.push_back(e); }

std::vector<int64_t> tick_numbers;  // TicksDelivered() as each handler ran
LinuxPlatform* machine = nullptr;
void RecordTick() { tick_numbers.push_back(machine->TicksDelivered()); }

class LinuxPlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    events.clear();
    tick_numbers.clear();
  }
  LinuxPlatform& Make(Options o) {
    platform_ = std::make_unique<LinuxPlatform>(std::move(o));
    machine = platform_.get();
    return *platform_;
  }
  LinuxPlatform& Make() { return Make(TestOptions(pty.slave())); }
  void TearDown() override {
    platform_.reset();
    machine = nullptr;
  }

  Pty pty;
  std::unique_ptr<LinuxPlatform> platform_;
};

TEST_F(LinuxPlatformTest, TypedBytesArriveAsDosKeyCodes) {
  LinuxPlatform& p = Make();
  pty.Type("a\x1b[A\xc3\xa4\x7f\r\x1b[24~");
  const uint8_t expected[] = {'a', 0, 0x48, 0x84, 0x08, 0x0D, 0, 0x86};
  for (uint8_t code : expected) EXPECT_EQ(p.ReadKey(), code);
  EXPECT_FALSE(p.KeyPressed());
}

TEST_F(LinuxPlatformTest, LoneEscArrivesAfterItsTimeout) {
  LinuxPlatform& p = Make();
  pty.Type("\x1b");
  const int64_t start = p.NowUs();
  EXPECT_EQ(p.ReadKey(), 0x1B);
  const int64_t waited = p.NowUs() - start;
  EXPECT_GE(waited, 45000);
  EXPECT_LT(waited, 1000000);
}

TEST_F(LinuxPlatformTest, DelayDeliversEveryDueTickOnTheSchedule) {
  LinuxPlatform& p = Make();
  p.SetTickHandler(&RecordTick);
  p.Delay(300);
  const int64_t now = p.NowUs();
  const int64_t n = p.TicksDelivered();
  EXPECT_GE(n, 6);  // ticks 0..5 fall due within 300 ms
  EXPECT_LE(TickInstantUs(n - 1), now);
  EXPECT_GT(TickInstantUs(n), now - 60000);  // nothing long overdue left undelivered
  ASSERT_EQ(static_cast<int64_t>(tick_numbers.size()), n);
  for (size_t i = 0; i < tick_numbers.size(); ++i) EXPECT_EQ(tick_numbers[i], int64_t(i + 1));
}

// The handler waits itself: the ticks falling due meanwhile are delivered
// by that inner wait, each once, in order.
void TickThatWaits() {
  tick_numbers.push_back(machine->TicksDelivered());
  if (tick_numbers.size() == 1) machine->Delay(200);
}

TEST_F(LinuxPlatformTest, HandlerThatWaitsGetsTheTicksDueMeanwhileNested) {
  LinuxPlatform& p = Make();
  p.SetTickHandler(&TickThatWaits);
  p.Delay(350);
  ASSERT_GE(tick_numbers.size(), 6u);
  for (size_t i = 0; i < tick_numbers.size(); ++i) EXPECT_EQ(tick_numbers[i], int64_t(i + 1));
  EXPECT_EQ(static_cast<int64_t>(tick_numbers.size()), p.TicksDelivered());
}

TEST_F(LinuxPlatformTest, IdleWaitSleepsUntilATickOrAKey) {
  LinuxPlatform& p = Make();
  p.SetTickHandler(&RecordTick);  // wants every tick on time
  p.IdleWait();                   // tick 0 is due at once
  const int64_t start = p.NowUs();
  for (int i = 0; i < 10; ++i) {
    const int64_t before = p.TicksDelivered();
    p.IdleWait();
    EXPECT_GT(p.TicksDelivered(), before);
  }
  EXPECT_GE(p.NowUs() - start, 9 * TickInstantUs(1));  // it waited, it did not spin
  pty.Type("k");
  const int64_t before = p.TicksDelivered();
  p.IdleWait();
  p.IdleWait();  // a key waits: returns at once, ticks or not
  EXPECT_TRUE(p.KeyPressed());
  EXPECT_LE(p.TicksDelivered() - before, 1);
  EXPECT_EQ(p.ReadKey(), 'k');
}

TEST_F(LinuxPlatformTest, WaitUntilReturnsWhenReadyOrAfterTheTimeout) {
  LinuxPlatform& p = Make();
  int64_t start = p.NowUs();
  EXPECT_FALSE(p.WaitUntil([] { return false; }, 120));
  EXPECT_GE(p.NowUs() - start, 120000);
  EXPECT_GE(p.TicksDelivered(), 3);
  start = p.NowUs();
  const int64_t end = start + 80000;
  EXPECT_TRUE(p.WaitUntil([&] { return p.NowUs() >= end; }, -1));
  EXPECT_LT(p.NowUs() - end, 50000);
}

TEST_F(LinuxPlatformTest, ScreenReachesTheTerminalAtAWaitPoint) {
  LinuxPlatform& p = Make();
  auto draw = [&] {
    p.SetTextColor(7);
    p.SetBackground(0);
    p.ClearScreen();
    p.SetTextColor(14);
    p.SetBackground(1);
    p.WriteLn(
        "Taste dr\x81"
        "cken...");
    p.Write(
        "\xC4\x3E\xAF\x20"
        "\x1b[2J");
  };
  draw();
  const std::string entered = pty.Output();
  EXPECT_EQ(entered, "\x1b[?1049h\x1b[?7l\x1b[?25l");  // nothing drawn before a wait point
  p.Delay(0);
  varn_test::TerminalModel model;
  model.Take(entered);
  model.Take(pty.Output(100));
  model.ExpectShows(p.screen());
  EXPECT_EQ(model.cursor_x(), p.WhereX());
  EXPECT_EQ(model.cursor_y(), p.WhereY());
  EXPECT_NE(pty.collected().find("Taste dr\xc3\xbc"
                                 "cken..."),
            std::string::npos);
  // The same screen drawn again costs nothing.
  draw();
  p.Delay(0);
  EXPECT_EQ(pty.Output(50), "");
}

// A terminal that takes no bytes for a while (its reader is busy): the
// flush that could not go out is made again while the program waits, so
// the screen drawn meanwhile reaches the terminal once it takes bytes
// again, without a key or a tick to wake the program.
TEST_F(LinuxPlatformTest, AFlushTheTerminalCouldNotTakeIsMadeAgainWhileWaiting) {
  LinuxPlatform& p = Make();
  // Screens that differ everywhere until the terminal takes no more.
  for (int i = 0; i < 200 && !p.FlushOwed(); ++i) {
    p.ClearScreen();
    for (int row = 1; row <= 25; ++row)
      p.WriteLn(std::string(79, static_cast<char>('A' + (i + row) % 26)));
    p.Delay(0);
  }
  ASSERT_TRUE(p.FlushOwed()) << "the terminal took everything";
  p.ClearScreen();
  p.Write("Present program state: Idle");
  p.Delay(0);
  std::string later;
  std::thread reader([&] {
    usleep(600000);  // longer than a flush waits for the terminal
    for (int i = 0; i < 20; ++i) later += pty.Output(50);
    pty.Type("k");
  });
  EXPECT_EQ(p.ReadKey(), 'k');  // no tick is needed on time: only the key would wake it
  reader.join();
  EXPECT_FALSE(p.FlushOwed());
  EXPECT_NE(later.find("Present program state: Idle"), std::string::npos)
      << "the screen came only with the key";
}

TEST_F(LinuxPlatformTest, ToneWithoutSpeakerRingsTheBellOnce) {
  LinuxPlatform& p = Make();
  p.Delay(0);
  pty.Output(50);
  p.Sound(1500);
  p.Delay(50);
  p.NoSound();
  p.Delay(50);
  EXPECT_EQ(pty.Output(50), "\a");
}

TEST_F(LinuxPlatformTest, LongToneWithoutSpeakerRingsAgainWhileItLasts) {
  LinuxPlatform& p = Make();
  p.Sound(880);
  p.Delay(2100);
  p.NoSound();
  const std::string out = pty.Output(50);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 2);
}

TEST_F(LinuxPlatformTest, LockStateIsKeptWithoutAConsole) {
  LinuxPlatform& p = Make();
  p.SetLockState(0xB0);
  EXPECT_EQ(p.GetLockState(), 0xB0);
}

TEST_F(LinuxPlatformTest, SetTimeWithoutPermissionKeepsAnOffset) {
  LinuxPlatform& p = Make();
  const platform::Date before = p.GetDate();
  p.SetTime(platform::TimeOfDay{12, 34, 56, 10});
  const platform::TimeOfDay t = p.GetTime();
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.minute, 34);
  EXPECT_EQ(t.second, 56);
  EXPECT_LT(t.hundredths, 60);
  const platform::Date after = p.GetDate();
  EXPECT_EQ(after.year, before.year);
  EXPECT_EQ(after.month, before.month);
  EXPECT_EQ(after.day, before.day);
}

// One key and a confirmation must not move the clock under every other
// program: the machine's clock is set only when the environment asks.
TEST(LinuxPlatformOptions, TheMachineClockIsSetOnlyWhenAskedFor) {
  struct Case {
    const char* value;  // of VARN_SET_SYSTEM_CLOCK; null: not set
    bool may_set;
  };
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"yes", false}, {"1", true}};
  char name[] = "varn";
  char* argv[] = {name, nullptr};
  for (const Case& c : cases) {
    if (c.value == nullptr)
      unsetenv("VARN_SET_SYSTEM_CLOCK");
    else
      setenv("VARN_SET_SYSTEM_CLOCK", c.value, 1);
    EXPECT_EQ(platform::linux_host::OptionsFromProcess(1, argv).may_set_system_clock, c.may_set)
        << (c.value ? c.value : "(unset)");
  }
  unsetenv("VARN_SET_SYSTEM_CLOCK");
  EXPECT_FALSE(Options{}.may_set_system_clock);
}

TEST_F(LinuxPlatformTest, ChangeDirectoryMakesTheMappedDirectoryCurrent) {
  LinuxPlatform& p = Make();
  const std::filesystem::path was = std::filesystem::current_path();
  ASSERT_TRUE(p.ChangeDirectory("C:\\VARN"));
  const std::filesystem::path now = std::filesystem::current_path();
  std::filesystem::current_path(was);
  EXPECT_EQ(now, std::filesystem::canonical(p.HostPath("C:\\VARN")));
  EXPECT_FALSE(p.ChangeDirectory("C:\\NOWHERE"));
}

TEST_F(LinuxPlatformTest, StopSignalReachesTheHandlerAtTheNextWaitPoint) {
  Options o = TestOptions(pty.slave());
  o.install_signal_handlers = true;
  LinuxPlatform& p = Make(o);
  p.SetOutsideEventHandler(&RecordEvent);
  raise(SIGTERM);
  raise(SIGINT);
  EXPECT_TRUE(events.empty());  // only recorded so far
  p.Delay(0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], OutsideEvent::Terminate);
  EXPECT_TRUE(p.HasTerminal());
}

// Ctrl-C typed while the program waits in a long delay (a settling wait of
// a read-out) is a stop from outside at once, not a key read later.
void StopOnTerminate(OutsideEvent e) {
  RecordEvent(e);
  if (e == OutsideEvent::Terminate) throw e;
}

TEST_F(LinuxPlatformTest, CtrlCIsAStopFromOutsideAtTheNextWaitPoint) {
  LinuxPlatform& p = Make();
  p.SetOutsideEventHandler(&StopOnTerminate);
  pty.Type("a\x03");
  const int64_t start = p.NowUs();
  EXPECT_THROW(p.Delay(5000), OutsideEvent);
  EXPECT_LT(p.NowUs() - start, 1000000) << "taken while the delay still had seconds to go";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], OutsideEvent::Terminate);
  EXPECT_EQ(p.ReadKey(), 'a');
  EXPECT_FALSE(p.KeyPressed()) << "Ctrl-C is no key";
}

// A hangup sent by hand to a terminal that still answers takes nothing
// away: the keyboard goes on working. One that follows the line's drop
// loses the terminal, and the program goes on without it.
TEST_F(LinuxPlatformTest, HangupLosesOnlyATerminalThatIsGone) {
  Options o = TestOptions(pty.slave());
  o.install_signal_handlers = true;
  LinuxPlatform& p = Make(o);
  p.SetOutsideEventHandler(&RecordEvent);
  p.SetTickHandler(&RecordTick);
  pty.Type("q");
  raise(SIGHUP);
  p.Delay(100);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(p.HasTerminal());
  ASSERT_TRUE(p.KeyPressed());
  EXPECT_EQ(p.ReadKey(), 'q');
  pty.CloseMaster();
  raise(SIGHUP);
  p.Delay(100);
  ASSERT_EQ(events, std::vector<OutsideEvent>{OutsideEvent::TerminalLost});
  EXPECT_FALSE(p.HasTerminal());
  EXPECT_FALSE(p.KeyPressed());
  const size_t ticks = tick_numbers.size();
  p.Delay(120);
  EXPECT_GE(tick_numbers.size(), ticks + 2);  // ticks go on without a terminal
}

TEST_F(LinuxPlatformTest, TerminalThatHangsUpIsLost) {
  LinuxPlatform& p = Make();
  p.SetOutsideEventHandler(&RecordEvent);
  p.Delay(0);
  pty.CloseMaster();
  p.Delay(60);
  ASSERT_EQ(events, std::vector<OutsideEvent>{OutsideEvent::TerminalLost});
  EXPECT_FALSE(p.HasTerminal());
  // No terminal to poll: idle waits sleep from tick to tick.
  p.SetTickHandler(&RecordTick);
  const int64_t start = p.NowUs();
  for (int i = 0; i < 5; ++i) p.IdleWait();
  EXPECT_GE(p.NowUs() - start, 4 * TickInstantUs(1));
}

TEST_F(LinuxPlatformTest, NoTerminalAtAllIsReportedAtTheFirstWaitPoint) {
  LinuxPlatform& p = Make(TestOptions(platform::linux_host::kNoTerminal));
  p.SetOutsideEventHandler(&RecordEvent);
  EXPECT_FALSE(p.HasTerminal());
  p.Write("nowhere");
  p.Delay(0);
  EXPECT_EQ(events, std::vector<OutsideEvent>{OutsideEvent::TerminalLost});
}

TEST_F(LinuxPlatformTest, SmallTerminalGetsTheNoticeAndTheScreenComesBack) {
  Options o = TestOptions(pty.slave());
  o.install_signal_handlers = true;
  pty.Resize(60, 20);
  LinuxPlatform& p = Make(o);
  p.WriteLn("Present program state: Idle");
  p.Delay(0);
  EXPECT_NE(pty.Output(100).find("Terminal too small: 60 x 20"), std::string::npos);
  pty.Resize(80, 25);
  raise(SIGWINCH);
  p.Delay(0);
  EXPECT_NE(pty.Output(100).find("Present program state: Idle"), std::string::npos);
}

TEST(StartedPath, TheProgramFileStandsForVarnExe) {
  using platform::linux_host::StartedPathFor;
  EXPECT_EQ(StartedPathFor("/usr/local/bin/varn"), "C:\\VARN\\VARN.EXE");
  EXPECT_EQ(StartedPathFor("varn"), "C:\\VARN\\VARN.EXE");
  EXPECT_EQ(StartedPathFor("./build/varn"), "C:\\VARN\\VARN.EXE");
  EXPECT_EQ(StartedPathFor("./varn-copy"), "./varn-copy");
  EXPECT_EQ(StartedPathFor("/tmp/VARN"), "/tmp/VARN");
  EXPECT_EQ(StartedPathFor("/tmp/varn.exe"), "/tmp/varn.exe");
  EXPECT_EQ(StartedPathFor("/home/j\xc3\xbcrgen/v"), "/home/j\x81rgen/v");
  // Without argv[0], the program's own file.
  EXPECT_NE(StartedPathFor("").find("test_platform"), std::string::npos);
}

TEST(ProcessOptions, DriveCAndArgumentsFromTheProcess) {
  using platform::linux_host::OptionsFromProcess;
  char name[] = "varn", cold[] = "cold", extra[] = "x";
  char* argv[] = {name, cold, extra, nullptr};
  const char* saved_drive = std::getenv("VARN_DRIVE_C");
  const std::string keep = saved_drive ? saved_drive : "";
  setenv("VARN_DRIVE_C", "/srv/bench-c", 1);
  setenv("VARN_TERMINAL_CP437", "1", 1);
  Options o = OptionsFromProcess(3, argv);
  EXPECT_EQ(o.drive_c, "/srv/bench-c");
  EXPECT_EQ(o.arguments, (std::vector<std::string>{"cold", "x"}));
  EXPECT_EQ(o.argv0, "varn");
  EXPECT_TRUE(o.cp437_terminal);
  unsetenv("VARN_DRIVE_C");
  unsetenv("VARN_TERMINAL_CP437");
  o = OptionsFromProcess(1, argv);
  if (const char* home = std::getenv("HOME")) {
    EXPECT_EQ(o.drive_c, std::string(home) + "/varn-drive-c");
  }
  EXPECT_FALSE(o.cp437_terminal);
  EXPECT_TRUE(o.arguments.empty());
  if (saved_drive) setenv("VARN_DRIVE_C", keep.c_str(), 1);
}

// ---- ways out, each in a child process ----

struct ChildEnd {
  int status = 0;
  std::string output;
  termios modes_after{};
};

// Runs body in a child on the pty's terminal side; collects what the
// child sent while it ran.
template <typename Body>
ChildEnd RunChild(Pty& pty, Body body) {
  ChildEnd end;
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    body();
    _exit(99);  // body should not come back
  }
  bool ended = false;
  for (int waited = 0; waited < 200 && !ended; ++waited) {
    end.output += pty.Output(50);
    ended = waitpid(pid, &end.status, WNOHANG) == pid;
  }
  if (!ended) {  // hung: end it, the test fails on its status
    kill(pid, SIGKILL);
    waitpid(pid, &end.status, 0);
  }
  end.output += pty.Output(50);
  end.modes_after = pty.Modes();
  return end;
}

TEST(WaysOut, ExitRestoresTheTerminalAndLeavesTheLastScreen) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const termios before = pty.Modes();
  ChildEnd end = RunChild(pty, [&] {
    LinuxPlatform p(TestOptions(pty.slave()));
    p.WriteLn("Programm erfolgreich beendet. Danke.");
    p.Delay(0);
    p.Exit(3);
  });
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 3);
  EXPECT_TRUE(varn_test::SameModes(before, end.modes_after));
  const std::string tail =
      "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049lProgramm erfolgreich beendet. Danke.\r\n";
  ASSERT_GE(end.output.size(), tail.size());
  EXPECT_EQ(end.output.substr(end.output.size() - tail.size()), tail);
}

TEST(WaysOut, StopSignalWithoutAHandlerEndsWithCodeOne) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const termios before = pty.Modes();
  ChildEnd end = RunChild(pty, [&] {
    Options o = TestOptions(pty.slave());
    o.install_signal_handlers = true;
    LinuxPlatform p(o);
    raise(SIGTERM);
    p.Delay(10);
  });
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 1);
  EXPECT_TRUE(varn_test::SameModes(before, end.modes_after));
}

TEST(WaysOut, CrashSignalRestoresTheTerminalAndEndsWithTheSignal) {
  for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL}) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const termios before = pty.Modes();
    ChildEnd end = RunChild(pty, [&] {
      Options o = TestOptions(pty.slave());
      o.install_signal_handlers = true;
      LinuxPlatform p(o);
      p.Delay(0);
      raise(sig);
    });
    ASSERT_TRUE(WIFSIGNALED(end.status)) << sig;
    EXPECT_EQ(WTERMSIG(end.status), sig);
    EXPECT_TRUE(varn_test::SameModes(before, end.modes_after)) << sig;
    EXPECT_NE(end.output.find("\x1b[?1049l"), std::string::npos) << sig;
  }
}

// A crash whose clear hangs (a lock the interrupted code held, say) ends
// when the clear's bound has passed, and by the crash's own signal.
void ClearThatHangs() {
  for (;;) pause();
}

TEST(WaysOut, ACrashWhoseClearHangsEndsByTheCrashSignalAfterItsBound) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds a signal that comes inside another handler until
  // that handler returns: the alarm never reaches a clear that hangs.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const auto start = std::chrono::steady_clock::now();
  ChildEnd end = RunChild(pty, [&] {
    Options o = TestOptions(pty.slave());
    o.install_signal_handlers = true;
    LinuxPlatform p(o);
    platform::SetCrashHandler(&ClearThatHangs, 1000);
    p.Delay(0);
    raise(SIGQUIT);
  });
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFSIGNALED(end.status));
  EXPECT_EQ(WTERMSIG(end.status), SIGQUIT);
  // The bound: 1 s for the clear and 2 s more.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_NE(end.output.find("\x1b[?1049l"), std::string::npos);
}

// After the terminal is gone a key wait lasts for good, ticks go on, and
// the process sleeps between them.
int ticks_after_loss = 0;
void CountTickThenJudge() {
  if (++ticks_after_loss < 20) return;
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  const double cpu_ms = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
                        static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
  _exit(cpu_ms < 400 ? 0 : 10);
}

TEST(WaysOut, KeyWaitWithoutTerminalBlocksWithoutSpinning) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const pid_t pid = fork();
  if (pid == 0) {
    close(pty.master());  // the parent's copy alone keeps the line up
    Options o = TestOptions(pty.slave());
    LinuxPlatform p(o);
    p.SetOutsideEventHandler([](OutsideEvent) {});
    while (p.HasTerminal()) p.Delay(10);
    p.SetTickHandler(&CountTickThenJudge);
    p.ReadKey();
    _exit(20);  // a key from nowhere
  }
  usleep(100000);
  pty.CloseMaster();
  int status = 0;
  bool ended = false;
  for (int waited_ms = 0; waited_ms < 10000 && !ended; waited_ms += 20) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(20000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the key wait never ran its ticks";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
