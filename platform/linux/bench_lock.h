// One controller per bench: a lock on drive C:, held for the life of the
// process (and of the controller it runs, which shares it). The lock file
// "C:\VARN\VARN.LCK" holds the process id of the holder; a lock whose
// process has died is gone with it, whatever the file still says.
#pragma once

#include <string>

namespace platform::linux_host {

struct BenchLock {
  enum class Outcome {
    Taken,     // held from now on (fd), the holder's id written
    HeldBy,    // another process holds it: holder_pid (0: not known)
    NoPlace,   // C:\VARN is not there: the start-up says so itself
  } outcome = Outcome::NoPlace;
  int fd = -1;
  int holder_pid = 0;
};

// install_directory: the host directory that stands for C:\VARN. Never
// waits. A drive that cannot take a lock file (read-only, without it) is
// locked through the directory itself.
BenchLock TakeBenchLock(const std::string& install_directory);

}  // namespace platform::linux_host
