// Our GPIB controller library: the classic NI-488 calls and status words,
// and the only part of the system that knows how a bus is reached. The
// configuration file GPIB.CFG (found in $GPIBDIR, then the program's
// directory, then the current one) names the board, the devices with their
// bus addresses and timeouts, and the backend that reaches them.
//
// Every call first clears ERR, iberr and ibcnt. The library is not
// re-entrant: a call made while another is inside the library (an emergency
// clear from the timer tick) returns at once, does nothing and leaves the
// status words alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gpib {

// ---- status words ----
extern uint16_t ibsta;
extern uint16_t iberr;
extern uint16_t ibcnt;

// ibsta bits
constexpr uint16_t ERR = 0x8000;
constexpr uint16_t TIMO = 0x4000;
constexpr uint16_t END = 0x2000;
constexpr uint16_t SRQI = 0x1000;
constexpr uint16_t RQS = 0x0800;
constexpr uint16_t CMPL = 0x0100;
constexpr uint16_t CIC = 0x0020;
constexpr uint16_t ATN = 0x0010;

// iberr codes
constexpr uint16_t EDVR = 0;
constexpr uint16_t ECIC = 1;
constexpr uint16_t ENOL = 2;
constexpr uint16_t EADR = 3;
constexpr uint16_t EARG = 4;
constexpr uint16_t ESAC = 5;
constexpr uint16_t EABO = 6;
constexpr uint16_t ENEB = 7;
constexpr uint16_t ECAP = 11;
constexpr uint16_t EBUS = 14;

// ---- the calls ----
// name: a field of 32 characters, blank-padded; the name is taken up to its first blank.
int16_t ibfind(const char* name);
int16_t IBInit(int16_t board);            // board set up afresh from its configuration
int16_t ibcac(int16_t board, int16_t v);  // become active controller
int16_t ibclr(int16_t device);            // selected device clear
int16_t ibwrt(int16_t device, const char* buffer, int32_t count);
int16_t ibrd(int16_t device, char* buffer, int32_t count);
int16_t ibloc(int16_t device);            // go to local
int16_t ibgts(int16_t board, int16_t v);  // go to standby

// ---- beyond NI-488 ----
// True while a call is inside the library.
bool InCall();
// True when no call keeps the bus: none is inside the library, or the one
// below the caller on the stack has finished on the bus.
bool BusFree();
// The timeout of a board or device (like ibask IbaTMO) as the backend
// applies it (a driver rounds it up to one of its steps); -1 for a
// descriptor that names nothing.
int TimeoutMs(int16_t descriptor);
// The safety stop's device clear. When no call is in progress it is an
// ordinary ibclr. When one is (the stop came from a tick delivered during
// a bus call), it waits up to timeout_ms for that call to finish and then
// sends the clear. Returns false when the clear could not go out.
bool EmergencyClear(int16_t device, int timeout_ms);
// A line of the caller's in the bus trace (when one is written), about the
// call just made: the text, the bytes as the trace shows bytes, and why
// (a read whose answer was refused, say).
void TraceNote(const std::string& text, std::string_view bytes, const std::string& why);
// True while the board is known to be out of reach (an adapter lost).
bool BoardLost();
// What the library has told on its console line since the last look
// (a bus adapter lost or found again), oldest first; for the event log.
std::vector<std::string> TakeNotices();
// The console line that said why GPIB.CFG could not be used (missing, a
// wrong line, a backend that could not be made, a trace file that cannot be
// opened); empty once a configuration is in use or none was tried.
const std::string& ConfigurationFault();

// ---- configuration ----
struct DeviceConfig {
  std::string name;  // "GPIB0", "power", "prema1"
  bool is_board = false;
  int board_index = 0;        // a board's driver index; for a device, that of its board
  int primary_address = 0;    // 0..30
  int secondary_address = 0;  // 0: none, else 96..126
  int timeout_ms = 3000;
};

struct Config {
  std::string backend;                         // "simbench", "linux-gpib", ...
  int backend_line = 0;                        // the GPIB.CFG line that names it
  std::vector<DeviceConfig> devices;           // boards and devices
  std::map<std::string, std::string> options;  // backend settings ("sim.seed" -> "7")
  std::map<std::string, int> option_lines;     // the GPIB.CFG line of each option
  std::string trace_file;                      // "": no bus trace
  int trace_max_bytes = 0;                     // the trace rotates at this size
  int trace_line = 0;
};

// Outcome of one backend operation; copied into the status words, with
// CMPL added (the call has completed, well or not).
struct Result {
  uint16_t sta = 0;
  uint16_t err = 0;
  uint16_t cnt = 0;
};

// One way of reaching a bus. Operations get the configured entry of the
// board or device they address.
class Backend {
 public:
  virtual ~Backend() = default;
  // ibfind found this configured board or device (a backend may open it here).
  virtual Result Find(const DeviceConfig& entry) {
    (void)entry;
    return Result{CMPL, 0, 0};
  }
  virtual Result InitBoard(const DeviceConfig& board) = 0;
  virtual Result BecomeController(const DeviceConfig& board, int v) = 0;
  virtual Result Clear(const DeviceConfig& device) = 0;
  virtual Result Write(const DeviceConfig& device, const char* buffer, int32_t count) = 0;
  virtual Result Read(const DeviceConfig& device, char* buffer, int32_t count) = 0;
  virtual Result GoToLocal(const DeviceConfig& device) = 0;
  virtual Result GoToStandby(const DeviceConfig& board, int v) = 0;
  // Waits (a wait point) until the operation in progress has finished, at
  // most timeout_ms. True when the bus is free.
  virtual bool AwaitCallInProgress(int timeout_ms) = 0;
  // What the backend has to tell since it was last asked (a connection
  // lost, found again), each once.
  virtual std::vector<std::string> TakeNotices() { return {}; }
  // What the driver beneath said on its own since the last look (a
  // library's complaints on stderr, an errno named), a line each: for the
  // bus trace, never the screen.
  virtual std::vector<std::string> TakeDriverMessages() { return {}; }
  // True while the backend knows its board to be out of reach (calls fail
  // at once with ENEB until it is found again).
  virtual bool Lost() { return false; }
  // How long a call to this board or device may really take: the
  // configured timeout as the driver rounds it.
  virtual int EffectiveTimeoutMs(const DeviceConfig& entry) { return entry.timeout_ms; }
};

// Uses this configuration and backend instead of GPIB.CFG (tests, tools).
void InstallForTesting(Config config, std::unique_ptr<Backend> backend);
// Forgets configuration, backend and status words, as at process start.
void ResetLibrary();

}  // namespace gpib
