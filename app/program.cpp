#include "app/program.h"

#include <string>
#include <vector>

#include "app/safe_end.h"
#include "console/dialog_kit.h"
#include "console/error_screen.h"
#include "console/lights.h"
#include "core/module_reset.h"
#include "core/number_text.h"
#include "core/program_end.h"
#include "core/state.h"
#include "files/event_log.h"
#include "files/settings_file.h"
#include "instruments/instruments.h"
#include "measurement/current_stepping.h"
#include "measurement/operator_commands.h"
#include "measurement/readout.h"
#include "measurement/watchdog.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/guard_link.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "screens/status_screen.h"

namespace {

std::string FirstParameter() {
  std::vector<std::string> args = platform::Arguments();
  return args.empty() ? std::string() : args[0];
}

void CheckProgramPath() {
  const std::string started = platform::StartedPath();
  const std::string installed = std::string(InstallDirectory) + "\\" + ProgramFileName;
  if (started != ProgramFileName && started != installed)
    ReportError("This Program was executed as " + started + " and not as " + ProgramFileName,
                false);
}

// Duty A: a read-out is due.
void ReadOutWhenDue() {
  if (!State.Running || State.MeasurementTime < State.NextReadTime) return;
  const Seconds d = State.NextChangeTime - State.MeasurementTime;
  State.ToPersonalFile =
      (static_cast<long double>(Info.AmountOfValues) + 0.13L) * Info.MeasureInterval > d;
  State.ProgramState = "Reading Out GPIB Devices";
  ShowStatusScreen();
  ReadOutAndLog();
  State.ProgramState = "Waiting";
  State.NextReadTime += Info.MeasureInterval;
  State.Redraw = true;
}

void FinishMeasurement() {
  State.Running = false;
  State.CurrentlyWantedCurrent = 0;
  SetCurrent(0);
  fWriteEvent("Stoped because: finished measurement");
  ShowMessage("Stoped because: last current value");
  State.ProgramState = "Idle";
  ShowStatusScreen();
  platform::Delay(800);
  ShowMessage("Finished measurement");
}

// Duty B: a current change is due.
void ChangeCurrentWhenDue() {
  if (!State.Running || State.MeasurementTime < State.NextChangeTime) return;
  State.ProgramState = "Setting new Current Value";
  ShowStatusScreen();
  ScheduleNextCurrent();
  if (CalculateNewCurrent()) {
    fWriteEvent("Setting new current to " + FixedText(State.CurrentlyWantedCurrent, 6, 2) + " A");
    SetCurrent(State.CurrentlyWantedCurrent);
    State.ProgramState = "Waiting";
  } else {
    FinishMeasurement();
  }
  State.Redraw = true;
}

// Duty C: a waiting key, or a redraw. Returns false when the loop ends.
bool ServeKeyAndRedraw() {
  const bool key = platform::KeyPressed();
  if (!key && !State.Redraw) {
    // Nothing is due: wait for a key or the next tick instead of spinning.
    platform::IdleWait();
    return true;
  }
  if (key) {
    HandleKey();
    State.Redraw = true;
  }
  ShowStatusScreen();
  return !State.QuitRequested;
}

bool terminal_lost_unlogged = false;
const ModuleReset kReset([] { terminal_lost_unlogged = false; });

void LogALostTerminal() {
  if (!terminal_lost_unlogged) return;
  terminal_lost_unlogged = false;
  fWriteEvent("Terminal lost - measurement goes on without a screen");
}

// A measurement that went on without a screen has ended: nobody can work
// the idle program any more.
void StopWhenIdleWithoutTerminal() {
  if (!platform::HasTerminal() && !State.Running)
    StopFromOutside("Terminal lost - program stopped, ");
}

// An adapter lost or found again is an event of the run.
void LogBusNotices() {
  for (const ShortText& notice : TakeBusNotices()) fWriteEvent(notice);
}

void MainLoop() {
  for (;;) {
    LogALostTerminal();
    LogBusNotices();
    // The watchdog's reading comes first when a check found the bus busy:
    // read-outs that follow one another cannot keep it from the temperature.
    GiveOwedTemperature();
    ReadOutWhenDue();
    ChangeCurrentWhenDue();
    StopWhenIdleWithoutTerminal();
    if (!ServeKeyAndRedraw()) return;
  }
}

// Runs at a wait point, like a tick, wherever the main flow waits.
void OnOutsideEvent(platform::OutsideEvent event) {
  // The end is under way and leaves the bench safe by itself.
  if (EndUnderWay()) return;
  // A guard that has gone left nobody outside to clear after us.
  if (event == platform::OutsideEvent::Terminate)
    StopFromOutside(platform::GuardGone() ? "Guard ended - program stopped, "
                                          : "Program stopped from outside - ");
  // Nobody can read a fatal screen any more: the end it waits for comes now.
  if (FatalErrorShown()) EndProgram(1);
  // A lost terminal must not end a running measurement: it goes on,
  // measured and guarded, without a screen. The event is logged by the
  // main loop, so that it cannot come between a reading's time and its row.
  if (State.Running)
    terminal_lost_unlogged = true;
  else
    StopFromOutside("Terminal lost - program stopped, ");
}

// How long a terminal smaller than 80 x 25 at the start has to grow.
constexpr int kTerminalGrowsMs = 15000;

// Nobody could see or answer the program: it says so in the shell that
// started it and ends, before it touches a file or the bus.
void RequireTerminal() {
  if (platform::HasTerminal() && !platform::ScreenFits())
    platform::WaitUntil([] { return platform::ScreenFits() || !platform::HasTerminal(); },
                        kTerminalGrowsMs);
  if (platform::ScreenFits()) return;
  platform::SayAtExit(platform::HasTerminal()
                          ? "the terminal is smaller than 80 x 25 and did not grow within 15 s:"
                            " the controller needs at least 80 columns and 25 rows"
                          : "no terminal: the controller is a full-screen program and needs a"
                            " terminal of at least 80 x 25");
  EndProgram(1);
}

// Until the program hears stops itself (while it waits for the terminal to
// grow), a stop ends it through the safe end with nothing to clear or log.
void EndAtAStopBeforeStart(platform::OutsideEvent event) {
  if (event == platform::OutsideEvent::Terminate) EndProgram(1);
}

}  // namespace

bool ColdStart() { return FirstParameter() == "cold"; }

void StartUp() {
  State.PersonalFileActive = false;
  State.ToPersonalFile = false;
  CheckProgramPath();
  if (!platform::ChangeDirectory(InstallDirectory))
    ReportError(std::string("Path \"") + InstallDirectory + "\" does not exist!", true);
  LoadSettings();
  OpenEventLog();
  fWriteEvent("Programmstart");
}

void RunProgram() {
  const std::string parameter = FirstParameter();
  const bool cold = parameter == "cold";
  InstallSafeEnd();
  platform::SetOutsideEventHandler(&EndAtAStopBeforeStart);
  RequireTerminal();
  platform::SetOutsideEventHandler(&OnOutsideEvent);
  platform::ClearScreen();
  if (parameter != "led") SetLightsDisabled(true);
  SetLights(ScrollLockLight + NumLockLight + CapsLockLight, false);
  StartUp();
  State.FirstValue = false;
  State.ExtraTemperatures = false;
  State.CurrentlyWantedCurrent = 0;
  // An adapter lost or found again is logged when it happens.
  LogBusNoticesAsTheyCome(&fWriteEvent);
  platform::WriteLn("Please wait for GPIB-Bus initialisation");
  if (!cold && !InitInstruments())
    ReportFatalError("GPIB Initialisation Failed!", InstrumentsSetUpFault());
  BoundTheCrashClear();
  if (!cold) StartWatchdog();
  State.QuitRequested = false;
  State.Redraw = true;
  State.ProgramState = "Idle";
  platform::DiscardWaitingKeys();
  MainLoop();
  QuitProgram(cold);
}

void ResetProgramModules() {
  ResetAllModules();
  InstallSafeEnd();
}
