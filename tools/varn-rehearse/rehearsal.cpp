/*
 * Runs the controller's own RunProgram on a simulated bench in virtual time and collects what
 * happened in a Rehearsal. Rehearse reads the bench from the GPIB.CFG text, builds a temporary
 * drive C:, points GPIBDIR at it and resets the program's modules before RehearsalMachine takes
 * the place of the hardware. From then on the controller drives everything: its key waits reach
 * OfferKey, which types answers chosen from the screen text, and its sleeps reach Sleep, which
 * records the supply and the cable. RunController turns the exception that ends the run into an
 * outcome, and the temporary directory is removed last.
 */
#include "rehearsal.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/program.h"
#include "core/number_text.h"
#include "core/state.h"
#include "files/event_log.h"
#include "files/settings_file.h"
#include "gpib/config.h"
#include "platform/clock.h"
#include "platform/sim/sim_platform.h"

namespace varn_rehearse {
namespace {

constexpr int64_t kUsPerSecond = 1000000;
// Long enough for any plan the fields can take.
constexpr int64_t kTimeLimitMs = 40LL * 24 * 3600 * 1000;

// Thrown out of Answer through the whole controller when it rejects the plan; the text is the
// phrase that was matched, not the full screen.
struct Refusal {
  std::string text;
};
// Thrown when no phrase in Answer matches. The outcome then stays Failed, and the screen goes into
// the message so that the unknown text can be seen.
struct Stuck {
  std::string screen;
};

bool Shows(const std::string& screen, const char* text) {
  return screen.find(text) != std::string::npos;
}

// At most ten significant digits without trailing zeros, because the result is typed into a field:
// 20.0 gives "20" and 22.5 gives "22.5".
std::string Number(double value) {
  std::ostringstream out;
  out.precision(10);
  out << value;
  return out.str();
}

// The simulated machine with an operator who reads the screen whenever the
// program waits for a key, and a look at the bench every second.
class RehearsalMachine : public platform::sim::SimPlatform {
 public:
  // Keeps a reference to the setup and a pointer to the result, so both must outlive the machine.
  RehearsalMachine(platform::sim::Options options, const RehearsalSetup& setup, Rehearsal* out)
      : SimPlatform(std::move(options)), setup_(setup), out_(out) {}

 protected:
  bool OfferKey(bool blocking) override {
    // Only an empty queue is answered. An answer such as "4\r" serves more than one key read, and
    // the screen may still show the same question while the rest of it is waiting.
    if (blocking && PendingPresses() == 0) Answer(Screen());
    // The main loop idles at the status screen: the start key, once.
    if (!blocking && !start_typed_) {
      start_typed_ = true;
      Type("s");
    }
    return SimPlatform::OfferKey(blocking);
  }

  void Sleep(int64_t wake_us) override {
    // Looks at the bench before the clock moves on, so a current set since the last sleep is
    // recorded at its own time.
    Watch();
    // Cuts a long sleep at the next sample: with a wake time of 7.4 s and a sample due at 5 s, the
    // clock stops at 5 s first. Before the measurement there is nothing to cut for.
    const int64_t limit = next_sample_us_ < 0 ? wake_us : std::min(wake_us, next_sample_us_);
    SimPlatform::Sleep(limit);
  }

 private:
  // The first phrase found decides the reply, so the order of the tests matters: end screens and
  // refusals are looked for before the questions. A refusal or an unknown screen throws instead of
  // typing, which unwinds the controller.
  void Answer(const std::string& screen) {
    const Plan& plan = setup_.plan;
    auto yes_no = [this](bool yes) { Type(yes ? "j" : "n"); };
    if (Shows(screen, "fatal error! Programm aborted!")) {
      out_->fatal_error = FatalMessage();
      return Type(" ");
    }
    if (Shows(screen, "Finished measurement")) {
      Type(" ");
      return Type("x");  // then quit from the status screen
    }
    if (Shows(screen, "Stoped because: last current value")) return Type(" ");
    for (const char* refusal :
         {"your values do not fit together", "Measure intervall must be greater then 30s!",
          "Temperature too high!!"}) {
      if (Shows(screen, refusal)) throw Refusal{refusal};
    }
    if (Shows(screen, "Press key to continue or Wait")) return Type(" ");
    // The start sequence's questions, the latest first: a screen may still
    // show an earlier question's text beside the box of a later one.
    if (Shows(screen, "Is this present environment temp?")) {
      // The delayed key is set by the virtual clock: with a delay of 5000 ms, "j" is due 5 s after
      // this screen is answered.
      if (setup_.start_delay_ms <= 0) return Type("j");
      return TypeAt(NowMs() + setup_.start_delay_ms, "j");
    }
    if (Shows(screen, "Please enter env. temp. in deg. C")) return Type(Environment() + "\r");
    if (Shows(screen, "Please enter filename for your personal output file.")) return Type("\r");
    if (Shows(screen, "Do you go confirm")) return Type("j");
    if (Shows(screen, "Press any key to continue")) return Type(" ");
    if (Shows(screen, "size for next currents:")) return Type(plan.step_a + "\r");
    if (Shows(screen, "maximum current value:")) return Type(plan.maximum_a + "\r");
    if (Shows(screen, "minimum current value:")) return Type(plan.minimum_a + "\r");
    if (Shows(screen, "downwards?")) return yes_no(plan.downwards);
    if (Shows(screen, "upwards?")) return yes_no(plan.upwards);
    if (Shows(screen, "temperature measurements?")) return yes_no(plan.extra_temperatures);
    throw Stuck{screen};
  }

  // The message of the fatal error screen: from row 2 behind its arrow,
  // with the row it runs on into, up to "Taste drücken..."; the cause the
  // screen names on an indented row of its own follows in brackets.
  std::string FatalMessage() const {
    std::string text = Row(2).substr(4);
    int row = 3;
    // The row counter moves only when a continuation row was taken. A message on row 2 alone has
    // its cause looked for on row 3, one that runs on into row 3 has it looked for on row 4.
    if (!IsCauseRow(Row(row)) && Row(row).rfind("Taste dr", 0) != 0) text += Row(row++);
    Trim(text);
    if (IsCauseRow(Row(row))) {
      std::string cause = Row(row).substr(4);
      Trim(cause);
      text += " (" + cause + ")";
    }
    return text;
  }

  static bool IsCauseRow(const std::string& row) { return row.rfind("    ", 0) == 0; }
  static void Trim(std::string& text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }

  // The plan's text goes in exactly as written. The fallback needs the bench options, which
  // Rehearse fills before it makes the machine.
  std::string Environment() const {
    return setup_.plan.environment_c.value_or(Number(out_->bench.ambient_c));
  }

  // Every second of the measurement, and at each new current of the supply.
  void Watch() {
    gpib::simbench::Bench* bench = gpib::simbench::Active();
    // The running flag only matters for the start. Once a first sample time is set, watching goes
    // on after the flag drops, so the supply's last change is still seen while a bench is active.
    if (bench == nullptr || (!State.Running && next_sample_us_ < 0)) return;
    if (next_sample_us_ < 0) {
      start_us_ = NowUs();
      next_sample_us_ = start_us_;
      // The setting found at the start is the baseline; only a departure from it counts as a
      // change.
      supply_a_ = bench->SetCurrentA();
    }
    const double set_a = bench->SetCurrentA();
    if (set_a != supply_a_) {
      supply_a_ = set_a;
      out_->changes.push_back({State.MeasurementTime, set_a, bench->CableTemperatureC()});
    }
    // Sample times come from the one-second grid and not from the clock, so they stay 0, 1, 2 and
    // so on. If the clock has passed several of them, each gets the present reading.
    while (next_sample_us_ <= NowUs()) {
      out_->samples.push_back({static_cast<double>(next_sample_us_ - start_us_) / kUsPerSecond,
                               set_a, bench->CableTemperatureC()});
      next_sample_us_ += kUsPerSecond;
    }
  }

  const RehearsalSetup& setup_;
  Rehearsal* out_;
  // The idle loop polls again and again; without this flag every poll would type another start
  // key.
  bool start_typed_ = false;
  int64_t start_us_ = 0;
  int64_t next_sample_us_ = -1;  // -1: the measurement has not begun
  double supply_a_ = 0;
};

// Carries the part of the plan that Answer does not type: the temperature limit, the shunt, the
// interval and the values per setting. T0 gets the environment temperature as well, which is also
// typed.
InfoRecord SettingsOf(const Plan& plan, double environment_c) {
  InfoRecord record;
  record.UserName = "Rehearsal";
  record.MaxCableTemperature = plan.maximum_c;
  record.ShuntResistance = plan.shunt_ohm;
  record.CleanExit = true;
  record.MeasureInterval = plan.interval_s;
  record.Reserved1 = 1;
  record.Reserved2 = 1;
  record.Reserved3 = -1;
  record.T0 = environment_c;
  record.AmountOfValues = plan.values_per_setting;
  return record;
}

// Drive C: of a bench in use: GPIB.CFG, the settings, an event log.
bool PrepareDrive(const std::string& drive_c, const RehearsalSetup& setup, double environment_c) {
  const std::string install = drive_c + "/VARN";
  std::error_code error;
  std::filesystem::create_directories(install, error);
  if (error) return false;
  std::ofstream(drive_c + "/GPIB.CFG", std::ios::binary) << setup.cfg_text;
  const InfoRecordBytes bytes = EncodeInfoRecord(SettingsOf(setup.plan, environment_c));
  std::ofstream(install + "/VARN.INF", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::ofstream log(install + "/VARN.LOG", std::ios::binary);
  log << TitleLine() << "\r\n\r\n" << ColumnHeaderLine() << "\r\n";
  return static_cast<bool>(log);
}

// $GPIBDIR for the rehearsal only.
class GpibDir {
 public:
  explicit GpibDir(const std::string& dir) {
    // Copied before setenv runs, because the pointer from getenv may not survive a change of the
    // environment.
    if (const char* old = std::getenv("GPIBDIR")) old_ = old;
    ::setenv("GPIBDIR", dir.c_str(), 1);
  }
  ~GpibDir() {
    if (old_)
      ::setenv("GPIBDIR", old_->c_str(), 1);
    else
      ::unsetenv("GPIBDIR");
  }

 private:
  // Empty when the variable was not set, so that the destructor removes it again instead of
  // leaving it set to an empty text.
  std::optional<std::string> old_;
};

// A Rehearsal starts out as Failed, so the handlers that set only a message leave that outcome
// standing.
void RunController(RehearsalMachine& machine, Rehearsal& out) {
  gpib::simbench::RegisterBackend();
  try {
    RunProgram();
  } catch (const platform::sim::ProgramExit& e) {
    out.outcome = Rehearsal::Outcome::Ended;
    out.exit_code = e.code;
  } catch (const Refusal& r) {
    out.outcome = Rehearsal::Outcome::Refused;
    out.message = r.text;
  } catch (const Stuck& s) {
    out.message = "the controller waits at a screen the rehearsal does not know:\n" + s.screen;
  } catch (const platform::sim::KeysExhausted&) {
    out.message = "the controller waits for a key the rehearsal cannot give";
  } catch (const platform::sim::TimeLimitReached&) {
    // The number in this text has to follow kTimeLimitMs.
    out.message = "the measurement has not ended after 40 days";
  }
  // Read after every kind of end caught above, so a refused or stuck run also keeps what the
  // controller had logged.
  out.log = machine.ReadHostFile("C:\\VARN\\VARN.LOG");
  // No tick hook outlives the run.
  platform::SetTickHandler(nullptr);
}

}  // namespace

bool BenchOfConfig(const std::string& cfg_text, gpib::simbench::Options* bench,
                   std::string* message) {
  gpib::Config config;
  gpib::ConfigError error;
  if (!gpib::ParseConfig(cfg_text, &config, &error))
    return *message = "GPIB.CFG line " + std::to_string(error.line) + ": " + error.message, false;
  // Checked before a backend is registered or the controller is started, so another backend never
  // gets as far as a run.
  if (config.backend != "simbench") {
    return *message = "GPIB.CFG names the backend " + config.backend +
                      ": a rehearsal runs only on the simulated bench (backend simbench)",
           false;
  }
  *bench = gpib::simbench::Options();
  return gpib::simbench::OptionsFromConfig(config, bench, message);
}

Rehearsal Rehearse(const RehearsalSetup& setup) {
  Rehearsal out;
  out.maximum_c = setup.plan.maximum_c;
  if (!BenchOfConfig(setup.cfg_text, &out.bench, &out.message)) return out;
  // mkdtemp writes the final name over the X's, so this must be a writable array; the result
  // points into it and is copied into a string below.
  char pattern[] = "/tmp/varn-rehearse-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) return out.message = "cannot make a directory in /tmp", out;
  const std::string drive_c = made;
  double environment_c = out.bench.ambient_c;
  if (setup.plan.environment_c) TextToNumber(*setup.plan.environment_c, environment_c);
  if (PrepareDrive(drive_c, setup, environment_c)) {
    // This and the machine live only in this block, so the environment variable is restored before
    // the directory it names is deleted.
    const GpibDir gpib_dir(drive_c);
    // The controller keeps its state in globals, and Replay calls this function many times in one
    // process; without the reset a run would begin with what the one before left behind.
    ResetProgramModules();
    gpib::simbench::KeepTransfers(false);
    platform::sim::Options options;
    options.drive_c = drive_c;
    options.time_limit_ms = kTimeLimitMs;
    RehearsalMachine machine(options, setup, &out);
    RunController(machine, out);
  } else {
    out.message = "cannot prepare drive C: in " + drive_c;
  }
  std::error_code ignored;
  std::filesystem::remove_all(drive_c, ignored);
  return out;
}

}  // namespace varn_rehearse
