#include "tests/files/real_fsync.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>

namespace files_test {
namespace {

std::mutex& Guard() {
  static std::mutex guard;
  return guard;
}

std::vector<std::string>& Synced() {
  static std::vector<std::string> synced;
  return synced;
}

std::string PathOf(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : link;
}

}  // namespace

std::vector<std::string> RealSyncs() {
  std::lock_guard<std::mutex> lock(Guard());
  return Synced();
}

void ForgetRealSyncs() {
  std::lock_guard<std::mutex> lock(Guard());
  Synced().clear();
}

}  // namespace files_test

// Found before the C library's by every call in this program; the next
// fsync in the search order (a sanitizer's, or the C library's) does the
// work.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  {
    std::lock_guard<std::mutex> lock(files_test::Guard());
    files_test::Synced().push_back(files_test::PathOf(fd));
  }
  return next(fd);
}
