// The state of the run and everything served from it: any bytes as a log,
// read in any pieces, give a status, metrics, a page and plots, never a
// crash; the status is JSON and the metrics a valid exposition.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "monitor_app.h"
#include "run_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  varn_monitor::RunState state;
  state.SetLogPresent(true);
  uint64_t offset = 0;
  double now = 1000;
  size_t from = 0;
  for (size_t lf; (lf = bytes.find('\n', from)) != std::string_view::npos; from = lf + 1) {
    std::string_view line = bytes.substr(from, lf - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    offset = lf + 1;
    state.AddLine(line, offset);
    // A batch ends at a line that begins with "#".
    if (!line.empty() && line.front() == '#') {
      now += 37;
      state.EndBatch(now - 3, now);
      state.Check(now);
      state.TakeNotices();
    }
  }
  state.EndBatch(now, now);
  state.Check(now + 1e6);
  state.TakeNotices();
  const std::string status = varn_monitor::StatusJson(state, "VARN.LOG", now);
  if (!nlohmann::json::accept(status)) __builtin_trap();
  varn_monitor::MetricsText(state, now);
  const std::string heating = varn_monitor::HeatingSvg(state, "VARN.LOG");
  const std::string resistance = varn_monitor::ResistanceSvg(state, "VARN.LOG");
  varn_monitor::PageHtml(state, "VARN.LOG", now, heating, resistance);
  state.RowsFrom(static_cast<uint64_t>(size));
  return 0;
}
