#include "gpib/linux_gpib/linux_gpib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace gpib::linux_gpib {

// Lines the library wrote during calls, and errnos it gave; filled on the
// worker, taken by the main thread.
struct DriverMessages {
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex);
    constexpr size_t kKept = 64;  // a library that talks without end is cut short
    if (lines.size() < kKept) lines.push_back(std::move(line));
  }
};

namespace {

// The driver's timeout steps in microseconds; code k is entry k (0: never).
constexpr long long kTimeoutStepsUs[] = {
    0,      10,     30,      100,     300,      1000,     3000,      10000,     30000,
    100000, 300000, 1000000, 3000000, 10000000, 30000000, 100000000, 300000000, 1000000000};

template <typename T>
bool Symbol(void* handle, const char* name, T* out) {
  *out = reinterpret_cast<T>(::dlsym(handle, name));
  return *out != nullptr;
}

// Status words of the call just made, read on the thread that made it.
Result StatusOf(const Driver& d) {
  int sta = d.thread_ibsta ? d.thread_ibsta() : *d.global_ibsta;
  int err = d.thread_iberr ? d.thread_iberr() : *d.global_iberr;
  long cnt = d.thread_ibcntl ? d.thread_ibcntl() : *d.global_ibcntl;
  cnt = std::clamp(cnt, 0L, 0xFFFFL);
  return Result{static_cast<uint16_t>(sta), static_cast<uint16_t>(err), static_cast<uint16_t>(cnt)};
}

// Runs a driver call with stderr on a pipe of its own: the library's
// complaints ("failed to open configuration file") would otherwise land
// on the program's screen. Returns what it wrote there.
std::string WithStderrCaught(const std::function<void()>& call) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    call();
    return "";
  }
  const int saved = ::dup(2);
  if (saved < 0 || ::dup2(fds[1], 2) < 0) {
    if (saved >= 0) ::close(saved);
    ::close(fds[0]);
    ::close(fds[1]);
    call();
    return "";
  }
  call();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fds[1]);
  std::string caught;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    caught.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  return caught;
}

void AddLines(DriverMessages& messages, const std::string& text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) messages.Add(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

// With EDVR the driver puts the errno of its failure in ibcnt.
std::string ErrnoText(long number) {
  char buffer[256];
  const char* text = ::strerror_r(static_cast<int>(number), buffer, sizeof buffer);
  return "errno " + std::to_string(number) + " (" + text + ")";
}

bool Readable(const std::string& path) {
  std::ifstream file(path);
  return static_cast<bool>(file);
}

}  // namespace

std::vector<std::string> DriverConfigurationPaths() {
  const char* named = std::getenv("IB_CONFIG");
  if (named != nullptr && *named != '\0') return {named};
  return {"/etc/gpib.conf", "/usr/local/etc/gpib.conf"};
}

int TimeoutStepMs(int code) {
  constexpr int kLast = static_cast<int>(std::size(kTimeoutStepsUs)) - 1;
  const long long us = kTimeoutStepsUs[std::clamp(code, 0, kLast)];
  return static_cast<int>((us + 999) / 1000);
}

int TimeoutCode(int timeout_ms) {
  long long us = static_cast<long long>(timeout_ms) * 1000;
  constexpr int kLast = static_cast<int>(std::size(kTimeoutStepsUs)) - 1;
  for (int code = 1; code <= kLast; ++code) {
    if (kTimeoutStepsUs[code] >= us) return code;
  }
  return kLast;
}

namespace {

// The driver's calls; the first one missing is named.
const char* FindCalls(void* h, Driver* d) {
  const char* missing = nullptr;
  auto need = [&](const char* name, auto* out) {
    if (!Symbol(h, name, out) && missing == nullptr) missing = name;
  };
  need("ibdev", &d->ibdev);
  need("ibonl", &d->ibonl);
  need("ibsic", &d->ibsic);
  need("ibtmo", &d->ibtmo);
  need("ibcac", &d->ibcac);
  need("ibclr", &d->ibclr);
  need("ibwrt", &d->ibwrt);
  need("ibrd", &d->ibrd);
  need("ibloc", &d->ibloc);
  need("ibgts", &d->ibgts);
  return missing;
}

// The status words: the thread's own where the driver has them, else the
// global ones.
bool FindStatusWords(void* h, Driver* d) {
  if (Symbol(h, "ThreadIbsta", &d->thread_ibsta) && Symbol(h, "ThreadIberr", &d->thread_iberr) &&
      Symbol(h, "ThreadIbcntl", &d->thread_ibcntl))
    return true;
  d->thread_ibsta = nullptr, d->thread_iberr = nullptr, d->thread_ibcntl = nullptr;
  return Symbol(h, "ibsta", &d->global_ibsta) && Symbol(h, "iberr", &d->global_iberr) &&
         Symbol(h, "ibcntl", &d->global_ibcntl);
}

}  // namespace

bool LoadDriver(const std::string& path, Driver* d, std::string* message) {
  d->handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (d->handle == nullptr) {
    const char* why = ::dlerror();
    *message = "linux-gpib: cannot load " + path + (why ? std::string(" (") + why + ")" : "");
    return false;
  }
  const char* missing = FindCalls(d->handle, d);
  if (!FindStatusWords(d->handle, d) && missing == nullptr) missing = "its status words";
  if (missing != nullptr) {
    *message = "linux-gpib: " + path + " lacks " + missing;
    ::dlclose(d->handle);
    d->handle = nullptr;
    return false;
  }
  return true;
}

LinuxGpib::LinuxGpib(Driver driver)
    : driver_(driver),
      worker_(std::make_unique<IoWorker>()),
      messages_(std::make_shared<DriverMessages>()) {}

LinuxGpib::~LinuxGpib() {
  bool busy = worker_->Busy();
  worker_.reset();
  // A call still in the driver keeps its library.
  if (!busy && driver_.handle != nullptr) ::dlclose(driver_.handle);
}

Result LinuxGpib::Call(const std::function<int(const Driver&)>& call) {
  auto result = std::make_shared<Result>();
  Driver d = driver_;
  std::shared_ptr<DriverMessages> messages = messages_;
  worker_->Run([d, call, result, messages] {
    AddLines(*messages, WithStderrCaught([&] { call(d); }));
    *result = StatusOf(d);
    if ((result->sta & ERR) && result->err == EDVR && result->cnt > 0)
      messages->Add(ErrnoText(result->cnt));
  });
  return *result;
}

Result LinuxGpib::Open(const DeviceConfig& entry, int* ud) {
  auto found = descriptors_.find(entry.name);
  if (found != descriptors_.end()) {
    *ud = found->second;
    return Result{CMPL, 0, 0};
  }
  if (entry.is_board) {  // the driver's board descriptor is its minor
    *ud = descriptors_[entry.name] = entry.board_index;
    return Result{CMPL, 0, 0};
  }
  auto opened = std::make_shared<int>(-1);
  DeviceConfig e = entry;
  Result r = Call([e, opened](const Driver& d) {
    return *opened = d.ibdev(e.board_index, e.primary_address, e.secondary_address,
                             TimeoutCode(e.timeout_ms), 1, kReadsEndAtLineFeed);
  });
  if (*opened < 0) {
    r.sta |= ERR;
    return r;
  }
  *ud = descriptors_[entry.name] = *opened;
  return r;
}

Result LinuxGpib::OnDescriptor(const DeviceConfig& entry,
                               const std::function<int(const Driver&, int)>& call) {
  int ud = -1;
  Result opened = Open(entry, &ud);
  if (opened.sta & ERR) return opened;
  return Call([call, ud](const Driver& d) { return call(d, ud); });
}

Result LinuxGpib::Find(const DeviceConfig& entry) {
  int ud = -1;
  Result r = Open(entry, &ud);
  if (!(r.sta & ERR)) r.cnt = 0;
  return r;
}

Result LinuxGpib::InitBoard(const DeviceConfig& board) {
  // Back to its configured state, the board's own timeout, then interface
  // clear: controller in charge.
  const int code = TimeoutCode(board.timeout_ms);
  return OnDescriptor(board, [code](const Driver& d, int ud) {
    int sta = d.ibonl(ud, 1);
    if (!(sta & ERR)) sta = d.ibtmo(ud, code);
    return (sta & ERR) ? sta : d.ibsic(ud);
  });
}

Result LinuxGpib::BecomeController(const DeviceConfig& board, int v) {
  return OnDescriptor(board, [v](const Driver& d, int ud) { return d.ibcac(ud, v); });
}

Result LinuxGpib::Clear(const DeviceConfig& device) {
  return OnDescriptor(device, [](const Driver& d, int ud) { return d.ibclr(ud); });
}

Result LinuxGpib::Write(const DeviceConfig& device, const char* buffer, int32_t count) {
  auto bytes = std::make_shared<std::vector<char>>(buffer, buffer + count);
  return OnDescriptor(device, [bytes](const Driver& d, int ud) {
    return d.ibwrt(ud, bytes->data(), static_cast<long>(bytes->size()));
  });
}

Result LinuxGpib::Read(const DeviceConfig& device, char* buffer, int32_t count) {
  // The worker reads into its own buffer: a caller that is gone cannot be written to.
  auto bytes = std::make_shared<std::vector<char>>(static_cast<size_t>(count));
  Result r = OnDescriptor(device, [bytes](const Driver& d, int ud) {
    return d.ibrd(ud, bytes->data(), static_cast<long>(bytes->size()));
  });
  size_t n = std::min<size_t>(r.cnt, bytes->size());
  if (r.err == EDVR && (r.sta & ERR)) n = 0;  // ibcnt holds errno then
  std::copy(bytes->begin(), bytes->begin() + static_cast<long>(n), buffer);
  return r;
}

Result LinuxGpib::GoToLocal(const DeviceConfig& device) {
  return OnDescriptor(device, [](const Driver& d, int ud) { return d.ibloc(ud); });
}

Result LinuxGpib::GoToStandby(const DeviceConfig& board, int v) {
  return OnDescriptor(board, [v](const Driver& d, int ud) { return d.ibgts(ud, v); });
}

bool LinuxGpib::AwaitCallInProgress(int timeout_ms) { return worker_->AwaitIdle(timeout_ms); }

std::vector<std::string> LinuxGpib::TakeDriverMessages() {
  std::vector<std::string> taken;
  std::lock_guard<std::mutex> lock(messages_->mutex);
  taken.swap(messages_->lines);
  return taken;
}

int LinuxGpib::EffectiveTimeoutMs(const DeviceConfig& entry) {
  return TimeoutStepMs(TimeoutCode(entry.timeout_ms));
}

MadeBackend Make(const Config& config) {
  MadeBackend made;
  std::string path = kDefaultLibrary;
  for (const auto& [key, value] : config.options) {
    if (key.rfind("linux_gpib.", 0) != 0) continue;
    if (key != "linux_gpib.library") {
      auto line = config.option_lines.find(key);
      made.message = "Error in GPIB.CFG file" +
                     (line != config.option_lines.end() ? ", line " + std::to_string(line->second)
                                                        : std::string()) +
                     ": unknown option " + key;
      return made;
    }
    path = value;
  }
  // Without its configuration the library fails every call with EARG and
  // says why only on stderr: named here instead, once, at the start.
  const std::vector<std::string> places = DriverConfigurationPaths();
  if (std::none_of(places.begin(), places.end(), Readable)) {
    std::string names;
    for (const std::string& place : places) names += (names.empty() ? "" : " or ") + place;
    made.message =
        "linux-gpib: the driver has no configuration: cannot read " + names +
        (places.size() == 1 ? " (named by IB_CONFIG)" : " (IB_CONFIG may name another file)");
    made.err = EARG;
    return made;
  }
  Driver driver;
  if (!LoadDriver(path, &driver, &made.message)) {
    made.err = ENEB;
    return made;
  }
  made.backend = std::make_unique<LinuxGpib>(driver);
  return made;
}

}  // namespace gpib::linux_gpib
