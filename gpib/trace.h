// The bus trace: one line per library call, appended to the file that the
// "trace" line of GPIB.CFG names, whatever the backend. A line holds the
// time (the program's clock), the call, the board or device with its bus
// address, the bytes sent or received with control bytes escaped, and the
// status words after the call. At its size bound the file is renamed to
// FILE.1 (an older FILE.1 goes) and a new one begun, so a trace never
// takes more than twice its bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gpib/gpib.h"

namespace gpib {

// Bytes as a trace shows them: printable ASCII as it is, \n \r \t \\ \"
// and \xHH for every other byte, between double quotes; past max_shown
// bytes only the count of the rest.
std::string TraceBytes(std::string_view bytes, size_t max_shown = 256);

// "ibsta 2100h (END CMPL) iberr 0 ibcnt 14"; iberr is named when ERR is set.
std::string TraceStatus(uint16_t sta, uint16_t err, uint16_t cnt);

// "power pad 5", "prema1 pad 7 sad 96", "GPIB0 board 0".
std::string TraceTarget(const DeviceConfig& entry);

class BusTrace {
 public:
  BusTrace() = default;
  ~BusTrace() { Close(); }
  BusTrace(const BusTrace&) = delete;
  BusTrace& operator=(const BusTrace&) = delete;

  // Opens path for appending; false with the reason when it cannot.
  bool Open(const std::string& path, int max_bytes, std::string* why);
  void Close();
  bool active() const { return fd_ >= 0; }
  // Appends the time, the text and a line end. A trace that cannot be
  // written any more stops; the bus goes on.
  void Write(std::string_view text);

 private:
  void Rotate();

  std::string path_;
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t max_bytes_ = 0;
};

}  // namespace gpib
