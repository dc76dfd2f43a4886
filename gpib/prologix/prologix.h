// The backend over a GPIB-to-LAN or GPIB-to-USB adapter that speaks the
// "++" command protocol. One connection serves the whole board: opened by
// the board initialisation call (or by the first call that needs it). All
// I/O runs on the I/O worker, bounded on the machine's clock, while the main thread
// waits at a wait point.
//
// GPIB.CFG: "backend prologix" and one of
//   prologix.address 192.168.1.50          (TCP, port 1234)
//   prologix.address adapter.lab:1234      (a name, a port)
//   prologix.serial /dev/ttyUSB0 115200    (a serial line and its speed)
// The devices keep their pad, sad and timeout_ms; the board's timeout_ms
// bounds connecting, the set-up and catching up with the adapter.
//
// The calls, as the adapter receives them ("++ver" is the marker: the
// adapter handles commands in order, so its answer ends what the command
// before it sent):
//   IBInit  a new connection; every setting followed by "++ver", then
//           "++eot_enable", "++eot_char", "++auto", "++mode" read back;
//           a setting refused fails the call with ECAP and names it
//   ibcac   "++ifc": interface clear, the adapter becomes controller in charge
//   ibclr   "++addr <pad> [<sad>]", "++clr", "++ver": the clear counts once
//           its marker is back within the device's timeout_ms
//   ibwrt   "++addr ...", the data as one escaped line (the adapter sends
//           exactly those bytes, EOI with the last)
//   ibrd    "++addr ...", ["++read_tmo_ms <ms>",] "++read eoi", "++ver";
//           the answer is what comes before the marker, ended by EOI when
//           its last byte is the end mark. An answer longer than the count
//           asked is kept, and the next ibrd of the same device gets the
//           rest (as an instrument keeps it in its output buffer); any
//           other call drops it.
//   ibloc   "++addr ...", "++loc" for a device; for the board nothing
//   ibgts   nothing: the adapter releases ATN after every transfer itself
// A call the adapter cannot make is a no-op that succeeds. The adapter does
// not tell whether a listener took written bytes: a write fails only when
// the connection does.
//
// Before every call, what earlier calls are still owed (a read given up
// before its marker came) is waited for, at most the board's timeout_ms,
// and thrown away: a late answer is never taken for a later one. When it
// does not come, or the connection is gone, a new connection is opened
// and set up. When that fails too the board is lost: calls fail at once
// with ENEB, and a later call tries again, at most once per
// kReopenSpacing board timeouts; a device clear always tries. The loss
// and the recovery are each told once, as a notice of the library.
//
// Status words: a read without the end of its message within the device's
// timeout_ms: ERR TIMO, EABO, with the bytes received counted and
// delivered; a clear not confirmed in time: ERR TIMO, EABO; no adapter
// reachable, or the connection lost during a call: ERR, ENEB.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gpib/backends.h"
#include "gpib/gpib.h"
#include "gpib/io_worker.h"
#include "gpib/prologix/prologix_protocol.h"

namespace gpib::prologix {

// Bytes kept of one answer; more are read and dropped.
constexpr size_t kMaxAnswerBytes = 65535;
// A lost connection is tried again at most once per this many board
// timeouts (a clear tries at once).
constexpr int kReopenSpacing = 3;

struct Session;

// What the connection has been through (for tests and diagnostics).
struct LinkFacts {
  bool open = false;
  bool lost = false;               // no connection: calls fail until the next attempt
  int opens = 0;                   // connections made and set up
  int attempts = 0;                // connections tried
  int catch_ups = 0;               // calls that first waited for what an earlier one was owed
  std::string version;             // the adapter's answer to "++ver", without its line end
  std::string problem;             // why the last opening or catching up failed
  std::vector<std::string> notes;  // harmless refusals at the set-up
  size_t discarded = 0;            // bytes dropped: late answers, stray bytes
};

class Prologix : public Backend {
 public:
  // connect_ms bounds connecting until IBInit names the board's timeout_ms.
  Prologix(Where where, int connect_ms);
  ~Prologix() override;

  Result InitBoard(const DeviceConfig& board) override;
  Result BecomeController(const DeviceConfig& board, int v) override;
  Result Clear(const DeviceConfig& device) override;
  Result Write(const DeviceConfig& device, const char* buffer, int32_t count) override;
  Result Read(const DeviceConfig& device, char* buffer, int32_t count) override;
  Result GoToLocal(const DeviceConfig& device) override;
  Result GoToStandby(const DeviceConfig& board, int v) override;
  bool AwaitCallInProgress(int timeout_ms) override;
  std::vector<std::string> TakeNotices() override;
  bool Lost() override;

  LinkFacts Facts();

 private:
  std::shared_ptr<Session> session_;
  std::unique_ptr<IoWorker> worker_;
};

// The backend GPIB.CFG asks for; a message naming the line on a bad option.
MadeBackend Make(const Config& config);

}  // namespace gpib::prologix
