// File access shared by both backends: DOS paths mapped onto a host
// directory that stands for drive C:, one write per call, a flush to the
// disk before every close, and atomic replacement of a whole file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace platform {

// Every byte to a descriptor, again after an interruption; false at the
// first write that fails.
bool WriteAll(int fd, std::string_view bytes);

// A system call of the file layer as a test sees it: what was written
// (bytes), synced or cut back, to which host path.
struct FileCall {
  enum class Kind { Write, Sync, Truncate } kind;
  std::string path;
  size_t bytes = 0;  // written, or the length cut back to
};

class PosixFiles {
 public:
  // drive_c: the host directory that stands for "C:\".
  // durable: every close and replace is flushed to the disk first. A
  // simulated machine, which has no power cuts, may leave that out.
  explicit PosixFiles(std::string drive_c, bool durable = true)
      : drive_c_(std::move(drive_c)), durable_(durable) {}

  std::string HostPath(std::string_view dos_path) const;
  int Open(std::string_view dos_path, OpenMode mode);
  bool Write(int file, std::string_view bytes);
  int Read(int file, char* buffer, int count);
  bool Close(int file);
  bool Replace(std::string_view dos_path, std::string_view bytes);
  bool ChangeDirectory(std::string_view dos_path);
  const std::string& drive_c() const { return drive_c_; }
  // From now on every write, sync and cut is appended here (null: none).
  void RecordCalls(std::vector<FileCall>* record) { record_ = record; }

 private:
  void Note(FileCall::Kind kind, int fd, size_t bytes);
  bool Sync(int fd);

  std::string drive_c_;
  bool durable_;
  std::vector<FileCall>* record_ = nullptr;
};

}  // namespace platform
