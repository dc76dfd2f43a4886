#include "platform/linux/bench_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform::linux_host {
namespace {

constexpr const char* kLockFile = "/VARN.LCK";

int OpenLockable(const std::string& directory) {
  const std::string file = directory + kLockFile;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

int HolderIn(const std::string& directory) {
  const std::string file = directory + kLockFile;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  return static_cast<int>(std::strtol(text, nullptr, 10));
}

void WriteHolder(int fd) {
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0) return;  // a read-only lock file keeps its old text
  ssize_t ignored = ::pwrite(fd, text.data(), text.size(), 0);
  (void)ignored;
}

}  // namespace

BenchLock TakeBenchLock(const std::string& install_directory) {
  BenchLock lock;
  struct stat st {};
  if (::stat(install_directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return lock;
  const int fd = OpenLockable(install_directory);
  if (fd < 0) return lock;
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd);
    lock.outcome = BenchLock::Outcome::HeldBy;
    lock.holder_pid = HolderIn(install_directory);
    return lock;
  }
  WriteHolder(fd);
  lock.outcome = BenchLock::Outcome::Taken;
  lock.fd = fd;
  return lock;
}

}  // namespace platform::linux_host
