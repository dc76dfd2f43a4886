#include "app/guard.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "core/state.h"
#include "files/event_log.h"
#include "instruments/outside_clear.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/shell_text.h"
#include "platform/posix_files.h"
#include "platform/process.h"

namespace {

using platform::linux_host::ControllerEnd;

// The guard clears as the controller's end does: a few attempts, a second
// apart; each is bounded by the instruments' own timeouts.
constexpr int kClearAttempts = 3;

// A machine without a screen, keys, signals or sounds: enough for the bus
// and the log, and nothing that the controller's terminal would notice.
std::unique_ptr<platform::linux_host::LinuxPlatform> Headless(int argc, char** argv) {
  platform::linux_host::Options options = platform::linux_host::OptionsFromProcess(argc, argv);
  options.terminal_fd = platform::linux_host::kNoTerminal;
  options.take_over_terminal = false;
  options.install_signal_handlers = false;
  options.use_console_devices = false;
  return std::make_unique<platform::linux_host::LinuxPlatform>(options);
}

// The same GPIB.CFG as the controller's: found in C:\VARN when GPIBDIR
// and the program's directory have none.
bool ClearTheSupply() {
  platform::ChangeDirectory(InstallDirectory);
  return ClearSupplyFromOutside(kClearAttempts);
}

std::string Cause(const ControllerEnd& end) {
  if (end.frozen)
    return "Program frozen (no heartbeat for " + std::to_string((end.silent_ms + 500) / 1000) +
           " s), ended by signal " + std::to_string(end.signal);
  if (end.by_signal) return "Program ended by signal " + std::to_string(end.signal);
  return "Program ended with exit code " + std::to_string(end.exit_code);
}

}  // namespace

std::string GuardEventText(const ControllerEnd& end, bool cleared) {
  if (!end.supply_owed) return end.by_signal || end.frozen ? Cause(end) : std::string();
  return Cause(end) + (cleared ? " - power supply cleared by the guard"
                               : " - power supply could not be cleared by the guard!");
}

void FinishAsGuard(const ControllerEnd& end, int argc, char** argv) {
  const std::string quiet = GuardEventText(end, false);
  if (!quiet.empty()) {
    auto machine = Headless(argc, argv);
    const bool cleared = end.supply_owed && ClearTheSupply();
    State.MeasurementTime = end.measurement_seconds;
    fWriteEvent(GuardEventText(end, cleared));
  }
  if (end.by_signal) platform::linux_host::RestoreTerminalAfterController();
  _exit(end.Status());
}

int ClearSupplyCommand(int argc, char** argv) {
  auto machine = Headless(argc, argv);
  if (ClearTheSupply())
    return platform::linux_host::WriteToStandardOutput("Power supply cleared\n") ? 0 : 1;
  platform::WriteAll(STDERR_FILENO, "Power supply could not be cleared!\n");
  return 1;
}
