// The backend over a GPIB-to-LAN or GPIB-to-USB adapter that speaks the
// "++" command protocol. One connection serves the whole board: opened by
// the board initialisation call (or by the first call that needs it),
// re-opened once when it is found dropped. All I/O runs on the I/O worker,
// bounded in real time, while the main thread waits at a wait point.
//
// GPIB.CFG: "backend prologix" and one of
//   prologix.address 192.168.1.50          (TCP, port 1234)
//   prologix.address adapter.lab:1234      (a name, a port)
//   prologix.serial /dev/ttyUSB0 115200    (a serial line and its speed)
// The devices keep their pad, sad and timeout_ms; the board's timeout_ms
// bounds connecting.
//
// The calls, as the adapter receives them:
//   IBInit  a new connection, the adapter's set-up and "++ver"
//   ibcac   "++ifc": interface clear, the adapter becomes controller in charge
//   ibclr   "++addr <pad> [<sad>]", "++clr"
//   ibwrt   "++addr ...", the data as one escaped line (the adapter sends
//           exactly those bytes, EOI with the last)
//   ibrd    "++addr ...", ["++read_tmo_ms <ms>",] "++read eoi"; the answer
//           ends where the instrument set EOI. An answer longer than the
//           count asked is kept, and the next ibrd of the same device gets
//           the rest (as an instrument keeps it in its output buffer); any
//           other call drops it.
//   ibloc   "++addr ...", "++loc" for a device; for the board nothing
//   ibgts   nothing: the adapter releases ATN after every transfer itself
// A call the adapter cannot make is a no-op that succeeds. The adapter does
// not tell whether a listener took written bytes: a write fails only when
// the connection does.
//
// Status words: a read without the end of its message within the device's
// timeout_ms: ERR TIMO, EABO, with the bytes received counted and
// delivered; no adapter reachable, or the connection lost during a call:
// ERR, ENEB. After a failed re-open every call fails at once with ENEB
// until the next IBInit.
#pragma once

#include <memory>
#include <string>

#include "gpib/backends.h"
#include "gpib/gpib.h"
#include "gpib/io_worker.h"
#include "gpib/prologix_protocol.h"

namespace gpib::prologix {

// After a read that ended before its answer came, stray answer bytes may
// still arrive: the next call first lets them come in and drops them, for
// at most this long.
constexpr int kSettleMs = 200;
// Bytes kept of one answer; more are read and dropped.
constexpr size_t kMaxAnswerBytes = 65535;

struct Session;

// What the connection has been through (for tests and diagnostics).
struct LinkFacts {
  bool open = false;
  bool lost = false;     // a re-open failed: calls fail until IBInit
  int opens = 0;         // connections made
  std::string version;   // the adapter's answer to "++ver", without its line end
  std::string problem;   // why the last opening failed
  size_t discarded = 0;  // stray bytes dropped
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

  LinkFacts Facts();

 private:
  std::shared_ptr<Session> session_;
  std::unique_ptr<IoWorker> worker_;
};

// The backend GPIB.CFG asks for; a message naming the line on a bad option.
MadeBackend Make(const Config& config);

}  // namespace gpib::prologix
