#include "gpib/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace gpib {
namespace {

constexpr const char* kFileName = "GPIB.CFG";

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ProgramDirectory() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Messages name the file by its whole path: which of the three places
// served is not always plain.
std::string Absolute(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path whole = std::filesystem::absolute(path, ignored);
  return whole.empty() ? path : whole.lexically_normal().string();
}

}  // namespace

std::string FindConfigFile() {
  const char* dir = std::getenv("GPIBDIR");
  if (dir != nullptr && *dir != '\0') {
    std::string path = std::string(dir) + "/" + kFileName;
    if (IsFile(path)) return Absolute(path);
  }
  std::string program = ProgramDirectory();
  if (!program.empty() && IsFile(program + "/" + kFileName)) return program + "/" + kFileName;
  if (IsFile(kFileName)) return Absolute(kFileName);
  return "";
}

ConfigFileRead ReadConfigFile(const std::string& path, std::string* text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return ConfigFileRead::Missing;
  text->clear();
  char buffer[4096];
  size_t n = 0;
  ConfigFileRead result = ConfigFileRead::Found;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    if (text->size() + n > kMaxConfigBytes) {
      result = ConfigFileRead::TooLarge;
      break;
    }
    text->append(buffer, n);
  }
  if (result == ConfigFileRead::Found && std::ferror(file)) result = ConfigFileRead::Unreadable;
  std::fclose(file);
  return result;
}

}  // namespace gpib
