// The call layer: status words, descriptors, the configuration loaded at
// the first ibfind, and the mapping of each call onto the backend.
#include <string>

#include "gpib/backends.h"
#include "gpib/config.h"
#include "gpib/config_file.h"
#include "gpib/gpib.h"
#include "platform/platform.h"

namespace gpib {

uint16_t ibsta = 0;
uint16_t iberr = 0;
uint16_t ibcnt = 0;

namespace {

constexpr int kBellHz = 880;
constexpr int kBellMs = 100;

struct Library {
  bool configured = false;
  Config config;
  std::unique_ptr<Backend> backend;
  bool in_call = false;
  bool in_emergency = false;
  std::vector<std::string> notices;  // told, not yet taken
};

Library& Lib() {
  static Library library;
  return library;
}

// Marks a call as inside the library for its whole duration.
class CallScope {
 public:
  CallScope() { Lib().in_call = true; }
  ~CallScope() { Lib().in_call = false; }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

void StartCall() {
  ibsta = static_cast<uint16_t>(ibsta & ~ERR);
  iberr = 0;
  ibcnt = 0;
}

int16_t Fail(uint16_t err, uint16_t cnt = 0) {
  ibsta = static_cast<uint16_t>(ERR);
  iberr = err;
  ibcnt = cnt;
  return static_cast<int16_t>(ibsta);
}

int16_t Finish(const Result& result) {
  ibsta = static_cast<uint16_t>(result.sta | CMPL);
  iberr = result.err;
  ibcnt = result.cnt;
  return static_cast<int16_t>(ibsta);
}

// A message of the library on a console line of its own, after a bell.
void Announce(const std::string& message) {
  platform::Sound(kBellHz);
  platform::Delay(kBellMs);
  platform::NoSound();
  if (platform::WhereX() != 1) platform::WriteLn();
  platform::WriteLn(message);
}

std::string ErrorLine(const ConfigError& error) {
  if (error.wrong_version) return error.message;
  std::string where = error.line > 0 ? ", line " + std::to_string(error.line) : "";
  return "Error in GPIB.CFG file" + where + ": " + error.message;
}

// Loads GPIB.CFG and makes its backend; on failure announces why and
// sets the status words of the failing call.
bool Configure() {
  Library& lib = Lib();
  if (lib.configured) return true;
  std::string path = FindConfigFile();
  std::string text;
  ConfigFileRead read = path.empty() ? ConfigFileRead::Missing : ReadConfigFile(path, &text);
  if (read == ConfigFileRead::Missing) {
    Announce("Cannot find GPIB.CFG file.");
    Fail(EDVR, 2);
    return false;
  }
  Config config;
  ConfigError error;
  if (read != ConfigFileRead::Found) {
    error.message = read == ConfigFileRead::TooLarge ? "file too large" : "file unreadable";
  }
  if (read != ConfigFileRead::Found || !ParseConfig(text, &config, &error)) {
    Announce(ErrorLine(error));
    Fail(EDVR, 2);
    return false;
  }
  MadeBackend made = MakeBackend(config);
  if (!made.backend) {
    Announce(made.message);
    Fail(made.err, made.err == EDVR ? 2 : 0);
    return false;
  }
  lib.config = std::move(config);
  lib.backend = std::move(made.backend);
  lib.configured = true;
  return true;
}

const DeviceConfig* Entry(int16_t descriptor) {
  Library& lib = Lib();
  if (!lib.configured || descriptor < 0) return nullptr;
  if (static_cast<size_t>(descriptor) >= lib.config.devices.size()) return nullptr;
  return &lib.config.devices[static_cast<size_t>(descriptor)];
}

enum class Needs { Board, Device, Either };

// The entry a call addresses, or null with the status words of the refusal set.
const DeviceConfig* Addressed(int16_t descriptor, Needs needs) {
  const DeviceConfig* entry = Entry(descriptor);
  if (entry == nullptr) {
    Fail(EDVR);
    return nullptr;
  }
  if ((needs == Needs::Board && !entry->is_board) || (needs == Needs::Device && entry->is_board)) {
    Fail(EARG);
    return nullptr;
  }
  return entry;
}

constexpr size_t kNoticesKept = 32;

// The backend's news on the console line, each once, kept for the program.
void TellNotices() {
  Library& lib = Lib();
  for (std::string& notice : lib.backend->TakeNotices()) {
    Announce(notice);
    if (lib.notices.size() >= kNoticesKept) lib.notices.erase(lib.notices.begin());
    lib.notices.push_back(std::move(notice));
  }
}

template <typename Operation>
int16_t Call(int16_t descriptor, Needs needs, Operation operation) {
  if (Lib().in_call) return static_cast<int16_t>(ibsta);
  CallScope scope;
  StartCall();
  const DeviceConfig* entry = Addressed(descriptor, needs);
  if (entry == nullptr) return static_cast<int16_t>(ibsta);
  Result result = operation(*Lib().backend, *entry);
  TellNotices();
  return Finish(result);
}

std::string NameOf(const char* field) {
  std::string name;
  if (field == nullptr) return name;
  for (int i = 0; i < kMaxNameLength && field[i] != ' ' && field[i] != '\0'; ++i) name += field[i];
  return name;
}

}  // namespace

int16_t ibfind(const char* name) {
  Library& lib = Lib();
  if (lib.in_call) return -1;
  CallScope scope;
  StartCall();
  if (!Configure()) return -1;
  std::string wanted = NameOf(name);
  for (size_t i = 0; i < lib.config.devices.size(); ++i) {
    if (lib.config.devices[i].name != wanted) continue;
    Finish(lib.backend->Find(lib.config.devices[i]));
    return (ibsta & ERR) ? -1 : static_cast<int16_t>(i);
  }
  Fail(EDVR, 2);
  return -1;
}

int16_t IBInit(int16_t board) {
  return Call(board, Needs::Board,
              [](Backend& b, const DeviceConfig& e) { return b.InitBoard(e); });
}

int16_t ibcac(int16_t board, int16_t v) {
  return Call(board, Needs::Board,
              [v](Backend& b, const DeviceConfig& e) { return b.BecomeController(e, v); });
}

int16_t ibclr(int16_t device) {
  return Call(device, Needs::Device, [](Backend& b, const DeviceConfig& e) { return b.Clear(e); });
}

int16_t ibwrt(int16_t device, const char* buffer, int32_t count) {
  return Call(device, Needs::Device, [&](Backend& b, const DeviceConfig& e) {
    if (count < 0 || (count > 0 && buffer == nullptr)) return Result{ERR, EARG, 0};
    return b.Write(e, buffer, count);
  });
}

int16_t ibrd(int16_t device, char* buffer, int32_t count) {
  return Call(device, Needs::Device, [&](Backend& b, const DeviceConfig& e) {
    if (count < 0 || (count > 0 && buffer == nullptr)) return Result{ERR, EARG, 0};
    return b.Read(e, buffer, count);
  });
}

int16_t ibloc(int16_t device) {
  return Call(device, Needs::Either,
              [](Backend& b, const DeviceConfig& e) { return b.GoToLocal(e); });
}

int16_t ibgts(int16_t board, int16_t v) {
  return Call(board, Needs::Board,
              [v](Backend& b, const DeviceConfig& e) { return b.GoToStandby(e, v); });
}

bool InCall() { return Lib().in_call; }

bool BusFree() {
  Library& lib = Lib();
  return !lib.in_call || (lib.backend != nullptr && lib.backend->AwaitCallInProgress(0));
}

int TimeoutMs(int16_t descriptor) {
  const DeviceConfig* entry = Entry(descriptor);
  return entry == nullptr ? -1 : entry->timeout_ms;
}

bool EmergencyClear(int16_t device, int timeout_ms) {
  Library& lib = Lib();
  if (!lib.in_call) {
    ibclr(device);
    return (ibsta & ERR) == 0;
  }
  // A bus call is in progress below us on the stack: the bus is free again
  // once the backend has finished it; the status words stay the outer call's.
  const DeviceConfig* entry = Entry(device);
  if (entry == nullptr || entry->is_board || lib.in_emergency) return false;
  lib.in_emergency = true;
  bool sent =
      lib.backend->AwaitCallInProgress(timeout_ms) && (lib.backend->Clear(*entry).sta & ERR) == 0;
  lib.in_emergency = false;
  return sent;
}

std::vector<std::string> TakeNotices() {
  std::vector<std::string> taken;
  taken.swap(Lib().notices);
  return taken;
}

void InstallForTesting(Config config, std::unique_ptr<Backend> backend) {
  Library& lib = Lib();
  lib.config = std::move(config);
  lib.backend = std::move(backend);
  lib.configured = lib.backend != nullptr;
}

void ResetLibrary() {
  Library& lib = Lib();
  lib.backend.reset();
  lib.config = Config{};
  lib.configured = false;
  lib.in_call = false;
  lib.in_emergency = false;
  lib.notices.clear();
  ibsta = iberr = ibcnt = 0;
}

}  // namespace gpib
