#include "info_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

#include "core/real6.h"

namespace varn_monitor {

namespace {
constexpr size_t kRecordSize = 301;
constexpr size_t kMaxTemperatureAt = 256;
}  // namespace

std::string InfoFileBeside(const std::string& log_path) {
  const size_t slash = log_path.find_last_of('/');
  return (slash == std::string::npos ? std::string() : log_path.substr(0, slash + 1)) + "VARN.INF";
}

std::optional<double> MaxTemperatureFrom(const std::string& info_path) {
  const int fd = ::open(info_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  unsigned char record[kRecordSize + 1];
  const ssize_t n = ::pread(fd, record, sizeof record, 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(kRecordSize)) return std::nullopt;
  Real6Bytes bytes;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = record[kMaxTemperatureAt + i];
  const double value = FromReal6(bytes);
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

}  // namespace varn_monitor
