#include "gpib/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/posix_files.h"

namespace gpib {
namespace {

// "2025-03-07 09:05:04.50", from the program's clock.
std::string Stamp() {
  const platform::Date d = platform::GetDate();
  const platform::TimeOfDay t = platform::GetTime();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%02d", d.year, d.month, d.day,
                t.hour, t.minute, t.second, t.hundredths);
  return text;
}

const char* ErrorName(uint16_t err) {
  switch (err) {
    case EDVR:
      return "EDVR";
    case ECIC:
      return "ECIC";
    case ENOL:
      return "ENOL";
    case EADR:
      return "EADR";
    case EARG:
      return "EARG";
    case ESAC:
      return "ESAC";
    case EABO:
      return "EABO";
    case ENEB:
      return "ENEB";
    case ECAP:
      return "ECAP";
    case EBUS:
      return "EBUS";
    default:
      return nullptr;
  }
}

}  // namespace

std::string TraceBytes(std::string_view bytes, size_t max_shown) {
  std::string out = "\"";
  const size_t shown = bytes.size() < max_shown ? bytes.size() : max_shown;
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        }
    }
  }
  out += "\"";
  if (shown < bytes.size()) out += " and " + std::to_string(bytes.size() - shown) + " bytes more";
  return out;
}

std::string TraceStatus(uint16_t sta, uint16_t err, uint16_t cnt) {
  static const struct {
    uint16_t bit;
    const char* name;
  } kBits[] = {{ERR, "ERR"}, {TIMO, "TIMO"}, {END, "END"}, {SRQI, "SRQI"},
               {RQS, "RQS"}, {CMPL, "CMPL"}, {CIC, "CIC"}, {ATN, "ATN"}};
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04Xh", sta);
  std::string names;
  for (const auto& b : kBits) {
    if ((sta & b.bit) == 0) continue;
    if (!names.empty()) names += ' ';
    names += b.name;
  }
  std::string out = std::string("ibsta ") + hex + " (" + names + ") iberr " + std::to_string(err);
  if ((sta & ERR) != 0) {
    if (const char* name = ErrorName(err)) out += std::string(" ") + name;
  }
  return out + " ibcnt " + std::to_string(cnt);
}

std::string TraceTarget(const DeviceConfig& entry) {
  if (entry.is_board) return entry.name + " board " + std::to_string(entry.board_index);
  std::string out = entry.name + " pad " + std::to_string(entry.primary_address);
  if (entry.secondary_address != 0) out += " sad " + std::to_string(entry.secondary_address);
  return out;
}

bool BusTrace::Open(const std::string& path, int max_bytes, std::string* why) {
  Close();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  path_ = path;
  fd_ = fd;
  size_ = st.st_size;
  max_bytes_ = max_bytes;
  return true;
}

void BusTrace::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void BusTrace::Rotate() {
  Close();
  ::rename(path_.c_str(), (path_ + ".1").c_str());
  std::string ignored;
  Open(path_, static_cast<int>(max_bytes_), &ignored);
}

void BusTrace::Write(std::string_view text) {
  if (fd_ < 0) return;
  const std::string line = Stamp() + " " + std::string(text) + "\n";
  if (size_ > 0 && size_ + static_cast<int64_t>(line.size()) > max_bytes_) Rotate();
  if (fd_ < 0) return;
  if (!platform::WriteAll(fd_, line)) {
    Close();
    return;
  }
  size_ += static_cast<int64_t>(line.size());
}

}  // namespace gpib
