// The backend over the open linux-gpib driver. Its user library
// (libgpib.so.0) is loaded at run time, so the program builds and runs on
// machines without it; the declarations below are our own, written from
// the driver's documented C interface. Blocking driver calls run on the
// I/O worker while the main thread waits at a wait point.
//
// GPIB.CFG: "backend linux-gpib"; a board's index is the driver's minor
// (its board descriptor); a device is opened with ibdev on its board with
// its pad, sad and timeout, EOI with the last byte written, reads ending
// at the end byte 0Ah. "linux_gpib.library <path>" names another library.
//
// The library needs the driver's own configuration, gpib.conf (the file
// IB_CONFIG names, else its installed one): without it every call fails,
// so a start without one is refused with a line that says so. What the
// library writes to stderr during a call is caught and handed to the bus
// trace: the terminal is the program's screen.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gpib/backends.h"
#include "gpib/gpib.h"
#include "gpib/io_worker.h"

namespace gpib::linux_gpib {

constexpr const char* kDefaultLibrary = "libgpib.so.0";
constexpr int kReadsEndAtLineFeed = 0x0400 | 0x0A;  // REOS with the end byte 0Ah

// The driver's timeout code: the shortest of its steps (10 us .. 1000 s)
// that is at least timeout_ms.
int TimeoutCode(int timeout_ms);
// The time the driver's step of that code stands for, in ms (rounded up).
int TimeoutStepMs(int code);
// Where the library looks for its configuration: $IB_CONFIG, else the
// places a packaged or a self-built library has it.
std::vector<std::string> DriverConfigurationPaths();

// The driver's calls, as found in its library.
struct Driver {
  void* handle = nullptr;
  int (*ibdev)(int board_index, int pad, int sad, int tmo, int send_eoi, int eos) = nullptr;
  int (*ibonl)(int ud, int online) = nullptr;
  int (*ibsic)(int ud) = nullptr;
  int (*ibcac)(int ud, int synchronous) = nullptr;
  int (*ibclr)(int ud) = nullptr;
  int (*ibwrt)(int ud, const void* buffer, long count) = nullptr;
  int (*ibrd)(int ud, void* buffer, long count) = nullptr;
  int (*ibloc)(int ud) = nullptr;
  int (*ibgts)(int ud, int shadow_handshake) = nullptr;
  int (*ibtmo)(int ud, int v) = nullptr;
  // Status words of the calling thread, or else the library's globals.
  int (*thread_ibsta)() = nullptr;
  int (*thread_iberr)() = nullptr;
  long (*thread_ibcntl)() = nullptr;
  int* global_ibsta = nullptr;
  int* global_iberr = nullptr;
  long* global_ibcntl = nullptr;
};

// Loads the library; false with the reason when it or a call is missing.
bool LoadDriver(const std::string& path, Driver* driver, std::string* message);

class LinuxGpib : public Backend {
 public:
  explicit LinuxGpib(Driver driver);
  ~LinuxGpib() override;

  Result Find(const DeviceConfig& entry) override;
  Result InitBoard(const DeviceConfig& board) override;
  Result BecomeController(const DeviceConfig& board, int v) override;
  Result Clear(const DeviceConfig& device) override;
  Result Write(const DeviceConfig& device, const char* buffer, int32_t count) override;
  Result Read(const DeviceConfig& device, char* buffer, int32_t count) override;
  Result GoToLocal(const DeviceConfig& device) override;
  Result GoToStandby(const DeviceConfig& board, int v) override;
  bool AwaitCallInProgress(int timeout_ms) override;
  std::vector<std::string> TakeDriverMessages() override;
  int EffectiveTimeoutMs(const DeviceConfig& entry) override;

 private:
  Result Call(const std::function<int(const Driver&)>& call);
  Result Open(const DeviceConfig& entry, int* ud);
  Result OnDescriptor(const DeviceConfig& entry,
                      const std::function<int(const Driver&, int)>& call);

  Driver driver_;
  std::map<std::string, int> descriptors_;  // configured name -> the driver's descriptor
  std::unique_ptr<IoWorker> worker_;
  // What the library said during calls, filled on the worker.
  std::shared_ptr<struct DriverMessages> messages_;
};

// The backend GPIB.CFG asks for; ENEB with a message when the library is absent.
MadeBackend Make(const Config& config);

}  // namespace gpib::linux_gpib
