#include "gpib/linux_gpib.h"

#include <dlfcn.h>

#include <algorithm>
#include <vector>

namespace gpib::linux_gpib {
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

}  // namespace

int TimeoutCode(int timeout_ms) {
  long long us = static_cast<long long>(timeout_ms) * 1000;
  constexpr int kLast = static_cast<int>(std::size(kTimeoutStepsUs)) - 1;
  for (int code = 1; code <= kLast; ++code) {
    if (kTimeoutStepsUs[code] >= us) return code;
  }
  return kLast;
}

bool LoadDriver(const std::string& path, Driver* d, std::string* message) {
  d->handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (d->handle == nullptr) {
    const char* why = ::dlerror();
    *message = "linux-gpib: cannot load " + path + (why ? std::string(" (") + why + ")" : "");
    return false;
  }
  void* h = d->handle;
  const char* missing = nullptr;
  if (!Symbol(h, "ibdev", &d->ibdev)) missing = "ibdev";
  if (!Symbol(h, "ibonl", &d->ibonl)) missing = "ibonl";
  if (!Symbol(h, "ibsic", &d->ibsic)) missing = "ibsic";
  if (!Symbol(h, "ibcac", &d->ibcac)) missing = "ibcac";
  if (!Symbol(h, "ibclr", &d->ibclr)) missing = "ibclr";
  if (!Symbol(h, "ibwrt", &d->ibwrt)) missing = "ibwrt";
  if (!Symbol(h, "ibrd", &d->ibrd)) missing = "ibrd";
  if (!Symbol(h, "ibloc", &d->ibloc)) missing = "ibloc";
  if (!Symbol(h, "ibgts", &d->ibgts)) missing = "ibgts";
  bool thread_words = Symbol(h, "ThreadIbsta", &d->thread_ibsta) &&
                      Symbol(h, "ThreadIberr", &d->thread_iberr) &&
                      Symbol(h, "ThreadIbcntl", &d->thread_ibcntl);
  if (!thread_words) {
    d->thread_ibsta = nullptr, d->thread_iberr = nullptr, d->thread_ibcntl = nullptr;
    if (!Symbol(h, "ibsta", &d->global_ibsta) || !Symbol(h, "iberr", &d->global_iberr) ||
        !Symbol(h, "ibcntl", &d->global_ibcntl)) {
      missing = "its status words";
    }
  }
  if (missing != nullptr) {
    *message = "linux-gpib: " + path + " lacks " + missing;
    ::dlclose(d->handle);
    d->handle = nullptr;
    return false;
  }
  return true;
}

LinuxGpib::LinuxGpib(Driver driver) : driver_(driver), worker_(std::make_unique<IoWorker>()) {}

LinuxGpib::~LinuxGpib() {
  bool busy = worker_->Busy();
  worker_.reset();
  // A call still in the driver keeps its library.
  if (!busy && driver_.handle != nullptr) ::dlclose(driver_.handle);
}

Result LinuxGpib::Call(const std::function<int(const Driver&)>& call) {
  auto result = std::make_shared<Result>();
  Driver d = driver_;
  worker_->Run([d, call, result] {
    call(d);
    *result = StatusOf(d);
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
  // Back to its configured state, then interface clear: controller in charge.
  return OnDescriptor(board, [](const Driver& d, int ud) {
    int sta = d.ibonl(ud, 1);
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
  Driver driver;
  if (!LoadDriver(path, &driver, &made.message)) {
    made.err = ENEB;
    return made;
  }
  made.backend = std::make_unique<LinuxGpib>(driver);
  return made;
}

}  // namespace gpib::linux_gpib
