#include "platform/guard_link.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {
namespace {

int link_fd = -1;
int guard = -1;
int told_may = -1;  // -1: nothing told yet

// One line in one write: a pipe keeps it whole. A guard that does not read
// (its pipe full) loses a heartbeat, never the program's time.
// Plain write, no allocation: the crash path tells of its clear too.
void Tell(const char* line, size_t length) {
  if (link_fd < 0) return;
  ssize_t n;
  do {
    n = ::write(link_fd, line, length);
  } while (n < 0 && errno == EINTR);
}

}  // namespace

void SetGuardLink(int fd, int guard_pid) {
  link_fd = fd;
  guard = guard_pid;
  told_may = -1;
}

bool GuardGone() { return guard > 0 && ::getppid() != guard; }

void TellGuardSupplyMayCarryCurrent(bool may) {
  if (told_may == static_cast<int>(may)) return;
  told_may = may ? 1 : 0;
  Tell(may ? "C\n" : "S\n", 2);
}

void TellGuardHeartbeat(int32_t measurement_seconds) {
  const std::string line = "B " + std::to_string(measurement_seconds) + "\n";
  Tell(line.data(), line.size());
}

}  // namespace platform
