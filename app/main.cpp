// The process: the real machine, then the program. The two words a Linux
// user tries first are answered before the machine is taken over, so they
// touch no file, terminal mode or bus. A run takes the bench's lock and
// starts as the guard, which runs the controller as its child.
#include <unistd.h>

#include <string>
#include <string_view>

#include "app/guard.h"
#include "app/program.h"
#include "files/event_log.h"
#include "measurement/watchdog.h"
#include "platform/linux/bench_lock.h"
#include "platform/linux/guard_process.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/shell_text.h"
#include "platform/posix_files.h"
#include "simbench/simbench.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: varn [led | cold | --clear-supply | --help | --version]\n"
    "\n"
    "The cable heating bench controller: a full-screen program for an 80 x 25\n"
    "terminal. Only the first word counts, written exactly so:\n"
    "  (none)     instruments and watchdog in use; keyboard lamps left alone\n"
    "  led        the same, and the keyboard lamps show bus writes, bus reads and\n"
    "             the watchdog's check (on a Linux console)\n"
    "  cold       no instruments and no watchdog; no seconds are counted\n"
    "  --clear-supply  the power supply's device clear, from any shell (exit code\n"
    "             0 when it went out, 1 otherwise); no screen, no lock\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Any other word counts as none.\n"
    "\n"
    "Environment:\n"
    "  VARN_DRIVE_C           the directory that stands for drive C: (default\n"
    "                         ~/varn-drive-c); C:\\VARN must exist in it\n"
    "  GPIBDIR                where GPIB.CFG is looked for first; then the\n"
    "                         program's directory, then C:\\VARN\n"
    "  VARN_TERMINAL_CP437=1  the terminal draws code page 437 bytes itself\n"
    "  VARN_SET_SYSTEM_CLOCK=1  the clock dialog (key v) sets the machine's\n"
    "                         clock where the process may, not only the\n"
    "                         program's own time\n"
    "\n"
    "Exit codes: 0 normal end; 1 fatal error, safety stop, stopped from outside;\n"
    "2 ended with x on an error screen.\n";

// A killed controller may take as long as a bus call to be gone.
constexpr int64_t kReapBoundMs = 60000;

// One controller per bench: a second start refuses before it touches the
// bus, the settings or the log.
bool BenchIsFree(int argc, char** argv) {
  using platform::linux_host::BenchLock;
  const platform::linux_host::Options options =
      platform::linux_host::OptionsFromProcess(argc, argv);
  const std::string directory = platform::PosixFiles(options.drive_c).HostPath(InstallDirectory);
  const BenchLock lock = platform::linux_host::TakeBenchLock(directory);
  if (lock.outcome != BenchLock::Outcome::HeldBy) return true;
  const std::string who =
      lock.holder_pid > 0 ? " (process " + std::to_string(lock.holder_pid) + ")" : "";
  platform::WriteAll(STDERR_FILENO, "varn is already running on this bench" + who +
                                        "; only one controller may drive it.\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  gpib::simbench::RegisterBackend();
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help") return platform::linux_host::WriteToStandardOutput(kUsage) ? 0 : 1;
  if (first == "--version")
    return platform::linux_host::WriteToStandardOutput("varn " VARN_VERSION "\n") ? 0 : 1;
  if (first == "--clear-supply") return ClearSupplyCommand(argc, argv);
  if (!BenchIsFree(argc, argv)) return 1;
  platform::linux_host::ControllerEnd end;
  const platform::linux_host::GuardOptions options{WatchdogCheckPeriodMs(), kReapBoundMs};
  switch (platform::linux_host::StartUnderGuard(options, &end)) {
    case platform::linux_host::GuardRole::Controller:
      break;
    case platform::linux_host::GuardRole::Guard:
      FinishAsGuard(end, argc, argv);
    case platform::linux_host::GuardRole::NotStarted:
      // No controller runs unguarded.
      platform::WriteAll(STDERR_FILENO, "varn: the guard process could not be started.\n");
      return 1;
  }
  auto machine = platform::linux_host::MakeLinuxPlatform(argc, argv);
  RunProgram();
}
