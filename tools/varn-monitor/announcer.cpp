#include "announcer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace varn_monitor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateHeader = "varn-monitor announced 1";
constexpr uint64_t kHashWindow = 512;

std::string Hex(uint64_t value) {
  char buffer[20];
  std::snprintf(buffer, sizeof buffer, "%016" PRIx64, value);
  return buffer;
}

std::string IsoTime(double wall_s) {
  const time_t seconds = static_cast<time_t>(wall_s);
  struct tm local {};
  localtime_r(&seconds, &local);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string text = buffer;
  // +0100 becomes +01:00.
  if (text.size() >= 5) text.insert(text.size() - 2, ":");
  return text;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool Inside(const fs::path& inner, const fs::path& outer) {
  if (outer.empty()) return false;
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

fs::path Canonical(const fs::path& path) {
  std::error_code ignored;
  return fs::weakly_canonical(fs::absolute(path, ignored), ignored);
}

}  // namespace

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string StateFileFor(const std::string& log_path, const std::string& state_dir,
                         const std::string& drive_c, std::string& error) {
  fs::path dir = state_dir;
  if (dir.empty()) {
    const std::string xdg = Environment("XDG_STATE_HOME");
    const std::string home = Environment("HOME");
    if (!xdg.empty() && xdg.front() == '/')
      dir = fs::path(xdg) / "varn-monitor";
    else if (!home.empty())
      dir = fs::path(home) / ".local/state/varn-monitor";
    else {
      error = "no place for the state file: give --state-dir (HOME is not set)";
      return "";
    }
  }
  const fs::path canonical = Canonical(dir);
  const fs::path log_dir = Canonical(fs::path(log_path).parent_path());
  if (Inside(canonical, Canonical(drive_c)) || canonical == log_dir) {
    error = "the state directory " + canonical.string() +
            " lies on drive C: or beside the log; the monitor never writes there: give "
            "another --state-dir";
    return "";
  }
  std::error_code failed;
  fs::create_directories(dir, failed);
  if (failed) {
    error = "cannot make the state directory " + dir.string() + ": " + failed.message();
    return "";
  }
  return (dir / ("announced-" + Hex(Fnv1a(Canonical(log_path).string())) + ".state")).string();
}

Announcer::Announcer(std::string command, std::string state_file, std::string log_path)
    : command_(std::move(command)),
      state_file_(std::move(state_file)),
      log_path_(std::move(log_path)) {}

// The line that ends at end_offset (at most its last 512 bytes).
uint64_t Announcer::LineHash(uint64_t end_offset) const {
  if (end_offset == 0) return 0;
  const int fd = ::open(log_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const uint64_t from = end_offset > kHashWindow ? end_offset - kHashWindow : 0;
  std::string bytes(static_cast<size_t>(end_offset - from), '\0');
  const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(from));
  ::close(fd);
  if (n != static_cast<ssize_t>(bytes.size())) return 0;
  const size_t lf = bytes.rfind('\n', bytes.size() >= 2 ? bytes.size() - 2 : 0);
  if (lf != std::string::npos && lf + 1 < bytes.size()) bytes.erase(0, lf + 1);
  return Fnv1a(bytes);
}

bool Announcer::Load() {
  std::ifstream in(state_file_);
  std::string header;
  if (!std::getline(in, header) || header != kStateHeader) return false;
  uint64_t through = 0, silence = 0;
  std::string hash_text, key;
  bool have_through = false, have_hash = false;
  while (in >> key) {
    if (key == "announced_through") have_through = static_cast<bool>(in >> through);
    if (key == "line_hash") have_hash = static_cast<bool>(in >> hash_text);
    if (key == "silence_after") in >> silence;
  }
  if (!have_through || !have_hash) return false;
  if (through > 0 && Hex(LineHash(through)) != hash_text) return false;
  announced_through_ = through;
  queued_through_ = through;
  through_hash_ = hash_text;
  silence_after_ = silence;
  return true;
}

void Announcer::Save(std::string& problems) {
  if (!active()) return;
  const std::string temporary = state_file_ + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << kStateHeader << "\n"
        << "log " << log_path_ << "\n"
        << "announced_through " << announced_through_ << "\n"
        << "line_hash " << through_hash_ << "\n"
        << "silence_after " << silence_after_ << "\n";
    out.flush();
    if (!out) {
      problems += "varn-monitor: cannot write " + temporary + "\n";
      return;
    }
  }
  if (std::rename(temporary.c_str(), state_file_.c_str()) != 0)
    problems += "varn-monitor: cannot replace " + state_file_ + ": " + std::strerror(errno) + "\n";
}

void Announcer::Begin(uint64_t end_offset) {
  if (!active() || begun_) return;
  begun_ = true;
  if (!Load()) {
    announced_through_ = end_offset;
    queued_through_ = end_offset;
    through_hash_ = Hex(LineHash(end_offset));
    silence_after_ = 0;
  }
  std::string ignored;
  Save(ignored);
}

void Announcer::LogReplaced() {
  // The same lines up to there (a log moved away and back): announced.
  if (announced_through_ > 0 && Hex(LineHash(announced_through_)) == through_hash_) return;
  announced_through_ = 0;
  queued_through_ = 0;
  through_hash_ = Hex(0);
  silence_after_ = 0;
}

void Announcer::Handle(const std::vector<Notice>& notices, std::string& problems) {
  if (!active()) return;
  for (const Notice& notice : notices) {
    if (notice.kind == Notice::Kind::Silence) {
      if (notice.offset == silence_after_) continue;
      silence_after_ = notice.offset;
    } else {
      if (notice.offset <= queued_through_) continue;
      queued_through_ = notice.offset;
    }
    waiting_.push_back(notice);
  }
  StartNext(problems);
}

void Announcer::StartNext(std::string& problems) {
  while (running_ <= 0 && !waiting_.empty()) {
    const Notice notice = std::move(waiting_.front());
    waiting_.pop_front();
    if (notice.kind != Notice::Kind::Silence && notice.offset > announced_through_) {
      announced_through_ = notice.offset;
      through_hash_ = Hex(LineHash(announced_through_));
    }
    Save(problems);
    running_ = Run(notice, problems);
  }
}

pid_t Announcer::Run(const Notice& notice, std::string& problems) {
  std::vector<std::string> settings;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "VARN_EVENT_", 11) != 0) settings.emplace_back(*e);
  settings.push_back(std::string("VARN_EVENT_KIND=") + NoticeKindName(notice.kind));
  settings.push_back("VARN_EVENT_TIME=" + IsoTime(notice.wall_s));
  settings.push_back("VARN_EVENT_TEXT=" + notice.text);
  settings.push_back("VARN_EVENT_CLOCK=" + notice.clock);
  settings.push_back("VARN_EVENT_SECONDS=" + std::to_string(notice.time_s));
  settings.push_back("VARN_EVENT_MEASUREMENT=" + std::to_string(notice.measurement));
  settings.push_back("VARN_EVENT_USER=" + notice.user);
  settings.push_back("VARN_EVENT_LOG=" + log_path_);
  std::vector<char*> envp;
  for (std::string& s : settings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = command_;
  char* argv[] = {program.data(), nullptr};

  // The child starts with the signals the monitor blocked for itself
  // unblocked and at their defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    problems += "varn-monitor: cannot run " + command_ + " for " + NoticeKindName(notice.kind) +
                ": " + std::strerror(failed) + "\n";
    return -1;
  }
  return pid;
}

void Announcer::Reap(std::string& messages) {
  if (running_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(running_, &status, WNOHANG);
    if (done == 0) return;
    if (done > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      messages += "varn-monitor: " + command_ + " (pid " + std::to_string(running_) + ") " +
                  (WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                                     : "ended by signal " + std::to_string(WTERMSIG(status))) +
                  "\n";
    }
    running_ = -1;
  }
  StartNext(messages);
}

}  // namespace varn_monitor
