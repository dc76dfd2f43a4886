// Files, addressed by DOS paths ("C:\VARN\VARN.LOG"). The calls forward to
// the installed machine's Files (platform/platform.h).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// CreateNew: only a file that is not there yet (an existing one is never
// truncated by it).
enum class OpenMode { Read, ReadWrite, Create, CreateNew, Append };
constexpr int kNoFile = -1;
int OpenFile(std::string_view dos_path, OpenMode mode);  // kNoFile on failure
bool WriteFile(int file, std::string_view bytes);        // one write of all bytes
int ReadFile(int file, char* buffer, int count);         // bytes read, -1 on failure
bool CloseFile(int file);                                // flushes to the disk, then closes
// Replaces the file's contents atomically: temporary file in the same
// directory, flushed, renamed over the old one.
bool ReplaceFile(std::string_view dos_path, std::string_view bytes);
std::string HostPath(std::string_view dos_path);  // where a DOS path lives here

class Files {
 public:
  virtual ~Files() = default;
  virtual int OpenFile(std::string_view dos_path, OpenMode mode) = 0;
  virtual bool WriteFile(int file, std::string_view bytes) = 0;
  virtual int ReadFile(int file, char* buffer, int count) = 0;
  virtual bool CloseFile(int file) = 0;
  virtual bool ReplaceFile(std::string_view dos_path, std::string_view bytes) = 0;
  virtual std::string HostPath(std::string_view dos_path) = 0;
};

}  // namespace platform
