#include "platform/linux/shell_text.h"

#include <unistd.h>

#include "platform/posix_files.h"

namespace platform::linux_host {

bool WriteToStandardOutput(std::string_view text) { return WriteAll(STDOUT_FILENO, text); }

}  // namespace platform::linux_host
