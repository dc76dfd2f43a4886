// The process: the real machine, then the program. The two words a Linux
// user tries first are answered before the machine is taken over, so they
// touch no file, terminal mode or bus.
#include <string_view>

#include "app/program.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/shell_text.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: varn [led | cold | --help | --version]\n"
    "\n"
    "The cable heating bench controller: a full-screen program for an 80 x 25\n"
    "terminal. Only the first word counts, written exactly so:\n"
    "  (none)     instruments and watchdog in use; keyboard lamps left alone\n"
    "  led        the same, and the keyboard lamps show bus writes, bus reads and\n"
    "             the watchdog's check (on a Linux console)\n"
    "  cold       no instruments and no watchdog; no seconds are counted\n"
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

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help") return platform::linux_host::WriteToStandardOutput(kUsage) ? 0 : 1;
  if (first == "--version")
    return platform::linux_host::WriteToStandardOutput("varn " VARN_VERSION "\n") ? 0 : 1;
  auto machine = platform::linux_host::MakeLinuxPlatform(argc, argv);
  RunProgram();
}
