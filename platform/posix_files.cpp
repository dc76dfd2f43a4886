/*
 * Turns DOS paths into host paths and does the file work on them with plain POSIX calls. Open,
 * Replace and ChangeDirectory go through HostPath first; the other operations take the descriptor
 * that Open returned. Interrupted opens, reads and writes through a descriptor are begun again and
 * short transfers continued, and failure comes back as a value, not an exception. Replace builds
 * on Write and Close, so a failure in either leaves the old file in place.
 */
#include "platform/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>

namespace platform {

// Put together in one string, made once: every file call asks for it.
std::string PosixFiles::HostPath(std::string_view dos_path) const {
  std::string host;
  // The 16 covers the longest insertion: the 14 characters of "/../.no-drive-", the drive letter
  // and one slash.
  host.reserve(drive_c_.size() + 16 + dos_path.size());
  if (dos_path.size() >= 2 && dos_path[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(dos_path[0]))) {
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(dos_path[0])));
    // Only drive C: exists here; other drives name a directory that is never there.
    host.append(drive_c_);
    if (drive != 'C') {
      host.append("/../.no-drive-");
      host.push_back(drive);
    }
    dos_path.remove_prefix(2);
    // A path without a slash after the drive counts from the drive's root: with drive_c_ "/tmp/c",
    // "C:A\B.TXT" becomes "/tmp/c/A/B.TXT". A path with no drive letter stays relative to the
    // process's directory.
    if (dos_path.empty() || (dos_path[0] != '\\' && dos_path[0] != '/')) host.push_back('/');
  }
  // Backslashes are turned from here on, so the host directory's own name stays as it was given.
  const size_t rest = host.size();
  host.append(dos_path);
  for (size_t i = rest; i < host.size(); ++i)
    if (host[i] == '\\') host[i] = '/';
  return host;
}

int PosixFiles::Open(std::string_view dos_path, OpenMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read:
      flags |= O_RDONLY;
      break;
    case OpenMode::ReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::Create:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case OpenMode::CreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
    case OpenMode::Append:
      // Without O_CREAT, appending to a file that does not exist fails.
      flags |= O_WRONLY | O_APPEND;
      break;
  }
  std::string path = HostPath(dos_path);
  int fd;
  do fd = ::open(path.c_str(), flags, 0644);
  while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFile : fd;
}

void PosixFiles::Note(FileCall::Kind kind, int fd, size_t bytes) {
  if (record_ == nullptr) return;
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  // The link names the file the descriptor is open on. readlink adds no terminating zero, so n
  // gives the length; if it fails, the link's own path is recorded.
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  record_->push_back(
      FileCall{kind, n > 0 ? std::string(target, static_cast<size_t>(n)) : link, bytes});
}

bool PosixFiles::Sync(int fd) {
  if (!durable_) return true;
  Note(FileCall::Kind::Sync, fd, 0);
  // EINVAL and EROFS mean that the descriptor has nothing that can be synced, a pipe for example,
  // and count as success.
  return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One write for all the bytes. A line is whole or absent: when the disk is
// full or the file reaches its size limit part way, the file is cut back
// to its length before the write.
bool PosixFiles::Write(int file, std::string_view bytes) {
  if (file < 0) return false;
  struct stat before {};
  const bool known = ::fstat(file, &before) == 0;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(file, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) Note(FileCall::Kind::Write, file, static_cast<size_t>(n));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done == bytes.size()) return true;
  // With 100 bytes in the file and 25 of 40 new ones written, the cut goes back to 100. Pipes and
  // devices have no length to return to.
  if (done > 0 && known && S_ISREG(before.st_mode)) {
    Note(FileCall::Kind::Truncate, file, static_cast<size_t>(before.st_size));
    while (::ftruncate(file, before.st_size) < 0 && errno == EINTR) {
    }
  }
  return false;
}

// Reads on until count bytes are there or the file ends, so a result below count means the end was
// reached. An error gives -1 even after some bytes have arrived.
int PosixFiles::Read(int file, char* buffer, int count) {
  if (file < 0) return -1;
  int done = 0;
  while (done < count) {
    ssize_t n = ::read(file, buffer + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

bool PosixFiles::Close(int file) {
  if (file < 0) return false;
  // A line that was written must survive a power cut.
  bool synced = Sync(file);
  // Closed even when the sync failed, so that the descriptor is not leaked.
  bool closed = ::close(file) == 0;
  return synced && closed;
}

bool PosixFiles::Replace(std::string_view dos_path, std::string_view bytes) {
  std::string path = HostPath(dos_path);
  // The temporary file lies beside the target because rename replaces a file in one step only
  // within one file system.
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = Write(fd, bytes);
  // Close stands first in the expression: it must run even when the write failed.
  ok = Close(fd) && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself is made durable by syncing the directory.
  std::string dir =
      path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  if (dir.empty()) dir = ".";
  int dfd = durable_ ? ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (dfd >= 0) {
    Sync(dfd);
    ::close(dfd);
  }
  return true;
}

bool PosixFiles::ChangeDirectory(std::string_view dos_path) {
  std::string path = HostPath(dos_path);
  return ::chdir(path.c_str()) == 0;
}

}  // namespace platform
