// The settings loader: any file contents (any length) load, with the
// screens the program shows for them, and leave a 301-byte record behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/module_reset.h"
#include "files/settings_file.h"
#include "platform/sim/sim_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Drive C: in memory where the machine has a tmpfs: every input is
  // written, read and replaced there, and a disk makes each rename of a
  // file just written wait for its data.
  static const std::string drive = [] {
    std::error_code no_tmpfs;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", no_tmpfs)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string dir = base.string() + "/varn-fuzz-settings";
    std::filesystem::create_directories(dir + "/VARN");
    return dir;
  }();
  static const std::string file = drive + "/VARN/VARN.INF";
  // Written with plain calls: a stream's buffer would be most of the
  // memory an input costs.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::close(fd) != 0)
    std::abort();
  ResetAllModules();
  platform::sim::Options options;
  options.drive_c = drive;
  platform::sim::SimPlatform sim(options);
  sim.Type("\r\r\r\r\r\r");  // every error screen answered: go on
  try {
    LoadSettings();
  } catch (const platform::sim::KeysExhausted&) {
    std::abort();  // the loader asked for more than its screens
  }
  struct stat left {};
  if (::stat(file.c_str(), &left) != 0 || left.st_size != kInfoRecordSize) std::abort();
  return 0;
}
