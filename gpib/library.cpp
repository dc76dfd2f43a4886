// The call layer: status words, descriptors, the configuration loaded at
// the first ibfind, and the mapping of each call onto the backend.
#include <algorithm>
#include <string>

#include "gpib/backends.h"
#include "gpib/config.h"
#include "gpib/config_file.h"
#include "gpib/gpib.h"
#include "gpib/trace.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/sound_and_lamps.h"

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
  std::string configuration_fault;   // why the configuration could not be loaded
  BusTrace trace;
  std::string call_in_progress;  // for the trace of an emergency clear inside it
  const char* call_note = "";    // what the trace adds to the call's line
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

constexpr std::string_view kErrorIn = "Error in GPIB.CFG file";

std::string ErrorLine(const std::string& path, int line, const std::string& message) {
  const std::string where = line > 0 ? ", line " + std::to_string(line) : "";
  return std::string(kErrorIn) + " " + path + where + ": " + message;
}

// Every configuration fault names the file and its line. A backend says
// "Error in GPIB.CFG file, line N: ..." or, for a fault of its settings as a
// whole, "Error in GPIB.CFG file: ..."; the latter is placed at the line
// that chose the backend.
std::string Placed(const std::string& message, const std::string& path, int backend_line) {
  if (message.rfind(kErrorIn, 0) != 0) return message;
  const std::string rest = message.substr(kErrorIn.size());
  if (rest.rfind(", line ", 0) == 0) return std::string(kErrorIn) + " " + path + rest;
  if (rest.rfind(": ", 0) == 0) return ErrorLine(path, backend_line, rest.substr(2));
  return message;
}

// A relative trace file lies beside the GPIB.CFG that names it.
std::string TracePath(const std::string& file, const std::string& config_path) {
  if (file.front() == '/') return file;
  const size_t slash = config_path.rfind('/');
  return slash == std::string::npos ? file : config_path.substr(0, slash + 1) + file;
}

// A configuration that cannot be used: the console line, kept for the
// program's fatal screen, and the status words of the failing call.
bool Refuse(const std::string& line, uint16_t err, uint16_t cnt) {
  Announce(line);
  Lib().configuration_fault = line;
  Fail(err, cnt);
  return false;
}

// GPIB.CFG found, read and parsed into config; false after the refusal.
bool ReadConfiguration(std::string& path, Config& config) {
  path = FindConfigFile();
  std::string text;
  ConfigFileRead read = path.empty() ? ConfigFileRead::Missing : ReadConfigFile(path, &text);
  if (read == ConfigFileRead::Missing) return Refuse("Cannot find GPIB.CFG file.", EDVR, 2);
  ConfigError error;
  if (read != ConfigFileRead::Found) {
    error.message = read == ConfigFileRead::TooLarge ? "file too large" : "file unreadable";
  }
  if (read == ConfigFileRead::Found && ParseConfig(text, &config, &error)) return true;
  if (!error.wrong_version) return Refuse(ErrorLine(path, error.line, error.message), EDVR, 2);
  Announce(error.message);
  const std::string line = ErrorLine(path, 1, "the first line must be \"GPIB.CFG 1\"");
  platform::WriteLn(line);
  Lib().configuration_fault = line;
  Fail(EDVR, 2);
  return false;
}

// Loads GPIB.CFG and makes its backend; on failure announces why and
// sets the status words of the failing call.
bool Configure() {
  Library& lib = Lib();
  if (lib.configured) return true;
  std::string path;
  Config config;
  if (!ReadConfiguration(path, config)) return false;
  MadeBackend made = MakeBackend(config);
  if (!made.backend)
    return Refuse(Placed(made.message, path, config.backend_line), made.err,
                  made.err == EDVR ? 2 : 0);
  std::string why;
  if (!config.trace_file.empty() &&
      !lib.trace.Open(TracePath(config.trace_file, path), config.trace_max_bytes, &why))
    return Refuse(ErrorLine(path, config.trace_line,
                            "cannot open the trace file " + config.trace_file + ": " + why),
                  EDVR, 2);
  lib.configuration_fault.clear();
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

// What the driver beneath said during the call goes to the trace, ahead
// of the call's own line: never onto the operator's screen.
void TraceDriverMessages() {
  Library& lib = Lib();
  for (const std::string& message : lib.backend->TakeDriverMessages()) {
    if (lib.trace.active()) lib.trace.Write(lib.config.backend + " said " + TraceBytes(message));
  }
}

// What the trace says of one call besides its name and target; the text is
// made only while a trace is written.
struct Traced {
  explicit Traced(const char* name) : call(name) {}
  const char* call;
  const char* arg = nullptr;  // "v" of ibcac and ibgts, "count" of ibrd
  int32_t value = 0;
  std::string_view sent;      // the bytes handed to a write
  const char* got = nullptr;  // a read's buffer: ibcnt bytes after the call
};

std::string TargetText(int16_t descriptor) {
  const DeviceConfig* entry = Entry(descriptor);
  return entry != nullptr ? TraceTarget(*entry) : "descriptor " + std::to_string(descriptor);
}

std::string CallText(const Traced& t, int16_t descriptor) {
  std::string text = std::string(t.call) + " " + TargetText(descriptor);
  if (t.arg != nullptr) text += std::string(" ") + t.arg + " " + std::to_string(t.value);
  if (t.call == std::string_view("ibwrt")) {
    text += " sent " + std::to_string(t.sent.size()) + " " + TraceBytes(t.sent);
  }
  return text;
}

void TraceFinished(const Traced& t, int16_t descriptor) {
  Library& lib = Lib();
  std::string text = CallText(t, descriptor) + lib.call_note;
  if (t.got != nullptr) {
    const size_t n = std::min<size_t>(ibcnt, static_cast<size_t>(t.value));
    text += " got " + TraceBytes(std::string_view(t.got, n));
  }
  lib.trace.Write(text + " -> " + TraceStatus(ibsta, iberr, ibcnt));
}

template <typename Operation>
int16_t Call(const Traced& traced, int16_t descriptor, Needs needs, Operation operation) {
  Library& lib = Lib();
  if (lib.in_call) {
    if (lib.trace.active())
      lib.trace.Write(CallText(traced, descriptor) + " not made: another call is in progress");
    return static_cast<int16_t>(ibsta);
  }
  CallScope scope;
  StartCall();
  if (lib.trace.active()) lib.call_in_progress = CallText(traced, descriptor);
  const DeviceConfig* entry = Addressed(descriptor, needs);
  if (entry != nullptr) {
    const Result result = operation(*lib.backend, *entry);
    TraceDriverMessages();
    TellNotices();
    Finish(result);
  }
  if (lib.trace.active()) TraceFinished(traced, descriptor);
  return static_cast<int16_t>(ibsta);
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
  int16_t found = -1;
  for (size_t i = 0; i < lib.config.devices.size(); ++i) {
    if (lib.config.devices[i].name != wanted) continue;
    Finish(lib.backend->Find(lib.config.devices[i]));
    TraceDriverMessages();
    TellNotices();
    if ((ibsta & ERR) == 0) found = static_cast<int16_t>(i);
    break;
  }
  if (found < 0 && (ibsta & ERR) == 0) Fail(EDVR, 2);
  if (lib.trace.active()) {
    lib.trace.Write("ibfind " + TraceBytes(wanted) + " -> descriptor " + std::to_string(found) +
                    ", " + TraceStatus(ibsta, iberr, ibcnt));
  }
  return found;
}

int16_t IBInit(int16_t board) {
  return Call(Traced("IBInit"), board, Needs::Board,
              [](Backend& b, const DeviceConfig& e) { return b.InitBoard(e); });
}

int16_t ibcac(int16_t board, int16_t v) {
  Traced traced("ibcac");
  traced.arg = "v";
  traced.value = v;
  return Call(traced, board, Needs::Board,
              [v](Backend& b, const DeviceConfig& e) { return b.BecomeController(e, v); });
}

int16_t ibclr(int16_t device) {
  return Call(Traced("ibclr"), device, Needs::Device,
              [](Backend& b, const DeviceConfig& e) { return b.Clear(e); });
}

int16_t ibwrt(int16_t device, const char* buffer, int32_t count) {
  Traced traced("ibwrt");
  if (count > 0 && buffer != nullptr)
    traced.sent = std::string_view(buffer, static_cast<size_t>(count));
  return Call(traced, device, Needs::Device, [&](Backend& b, const DeviceConfig& e) {
    if (count < 0 || (count > 0 && buffer == nullptr)) return Result{ERR, EARG, 0};
    return b.Write(e, buffer, count);
  });
}

int16_t ibrd(int16_t device, char* buffer, int32_t count) {
  Traced traced("ibrd");
  traced.arg = "count";
  traced.value = count;
  if (count > 0) traced.got = buffer;
  return Call(traced, device, Needs::Device, [&](Backend& b, const DeviceConfig& e) {
    if (count < 0 || (count > 0 && buffer == nullptr)) return Result{ERR, EARG, 0};
    return b.Read(e, buffer, count);
  });
}

int16_t ibloc(int16_t device) {
  return Call(Traced("ibloc"), device, Needs::Either,
              [](Backend& b, const DeviceConfig& e) { return b.GoToLocal(e); });
}

int16_t ibgts(int16_t board, int16_t v) {
  Traced traced("ibgts");
  traced.arg = "v";
  traced.value = v;
  return Call(traced, board, Needs::Board,
              [v](Backend& b, const DeviceConfig& e) { return b.GoToStandby(e, v); });
}

bool InCall() { return Lib().in_call; }

bool BoardLost() { return Lib().backend != nullptr && Lib().backend->Lost(); }

bool BusFree() {
  Library& lib = Lib();
  return !lib.in_call || (lib.backend != nullptr && lib.backend->AwaitCallInProgress(0));
}

int TimeoutMs(int16_t descriptor) {
  const DeviceConfig* entry = Entry(descriptor);
  return entry == nullptr ? -1 : Lib().backend->EffectiveTimeoutMs(*entry);
}

bool EmergencyClear(int16_t device, int timeout_ms) {
  Library& lib = Lib();
  if (!lib.in_call) {
    lib.call_note = " (emergency clear)";
    ibclr(device);
    lib.call_note = "";
    return (ibsta & ERR) == 0;
  }
  // A bus call is in progress below us on the stack: the bus is free again
  // once the backend has finished it; the status words stay the outer call's.
  // One asked for while another waits for the bus (a crash during a safety
  // stop's attempts) waits as long as it may too, and goes out itself: the
  // process may end before the outer one is back.
  const DeviceConfig* entry = Entry(device);
  if (entry == nullptr || entry->is_board) return false;
  const bool nested = lib.in_emergency;
  lib.in_emergency = true;
  const bool free = lib.backend->AwaitCallInProgress(timeout_ms);
  Result result{ERR, EABO, 0};
  if (free) result = lib.backend->Clear(*entry);
  if (free) TraceDriverMessages();
  const bool sent = free && (result.sta & ERR) == 0;
  lib.in_emergency = nested;
  if (lib.trace.active()) {
    lib.trace.Write(
        "ibclr " + TraceTarget(*entry) + " (emergency clear, during " + lib.call_in_progress +
        ") -> " +
        (free ? TraceStatus(static_cast<uint16_t>(result.sta | CMPL), result.err, result.cnt)
              : "not sent: the bus was not free within " + std::to_string(timeout_ms) + " ms"));
  }
  return sent;
}

const std::string& ConfigurationFault() { return Lib().configuration_fault; }
void TraceNote(const std::string& text, std::string_view bytes, const std::string& why) {
  Library& lib = Lib();
  if (lib.trace.active()) lib.trace.Write(text + " " + TraceBytes(bytes) + ": " + why);
}

std::vector<std::string> TakeNotices() {
  std::vector<std::string> taken;
  taken.swap(Lib().notices);
  return taken;
}

void InstallForTesting(Config config, std::unique_ptr<Backend> backend) {
  Library& lib = Lib();
  std::string why;
  lib.trace.Close();
  if (!config.trace_file.empty()) lib.trace.Open(config.trace_file, config.trace_max_bytes, &why);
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
  lib.configuration_fault.clear();
  lib.trace.Close();
  lib.call_in_progress.clear();
  lib.call_note = "";
  ibsta = iberr = ibcnt = 0;
}

}  // namespace gpib
