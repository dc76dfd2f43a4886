// What an adapter sends back, any bytes in any pieces: the marker scanner
// finds the same end of an answer however the bytes are cut, keeps no
// more than it may, and the set-up check judges any replies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gpib/prologix/prologix_protocol.h"
#include "gpib/prologix/prologix_reader.h"

namespace {

using gpib::prologix::MarkerScanner;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte chooses the marker (the usual version line, or a short
  // one cut from the input), the second how much is kept and how the
  // stream is cut into pieces.
  const size_t marker_length = data[0] % 8;
  const size_t keep = data[1] % 64;
  std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string marker = marker_length == 0
                           ? std::string("GPIB-LAN test adapter 1.0\r\n")
                           : std::string(stream.substr(0, std::min(marker_length, stream.size())));

  MarkerScanner whole(marker, keep);
  size_t used_whole = whole.Feed(stream);

  MarkerScanner pieces(marker, keep);
  size_t used = 0;
  size_t step = 1 + data[1] % 7;
  for (size_t at = 0; at < stream.size(); at += step) {
    used += pieces.Feed(stream.substr(at, step));
    if (pieces.Found()) break;
  }
  Check(whole.Found() == pieces.Found());
  Check(whole.Before() == pieces.Before());
  Check(whole.Total() == pieces.Total());
  Check(whole.LastByte() == pieces.LastByte());
  if (whole.Found()) Check(used == used_whole);
  Check(whole.Before().size() <= keep);
  Check(whole.Total() <= stream.size());
  if (whole.Found()) {
    Check(stream.substr(whole.Total(), marker.size()) == marker);
    Check(stream.substr(0, whole.Total()).find(marker) == std::string_view::npos);
  }

  gpib::prologix::Answer answer = gpib::prologix::AnswerOf(whole, gpib::prologix::kEndOfMessage);
  Check(answer.received <= whole.Total());
  Check(answer.bytes.size() <= answer.received);

  gpib::prologix::SetUpReport report = gpib::prologix::CheckSetUpReplies(stream, 3000);
  if (report.complete) {
    Check(report.used <= stream.size());
    Check(!report.version.empty());
    Check(stream.substr(0, report.used).ends_with(report.marker));
  }
  return 0;
}
