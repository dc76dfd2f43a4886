// What the monitor serves, from the state of the run:
//   /                  the page (its script and style from /monitor.js and
//                      /monitor.css; nothing from elsewhere)
//   /api/status        the state of the run as JSON
//   /api/rows?since=N  the data rows after row N, as JSON lines, or CSV
//                      with &format=csv; at most 10000 per answer
//   /metrics           Prometheus text format
//   /plot/heating-curve.svg, /plot/resistance.svg   the live plots
// Every text from the log is escaped where it lands (HTML, JSON, SVG).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http_server.h"
#include "run_state.h"

namespace varn_monitor {

class MonitorApp {
 public:
  using Clock = std::function<double()>;  // wall seconds since the epoch
  MonitorApp(std::string log_path, bool loopback_only, Clock now);

  // The main loop changes the state under this lock; requests read it.
  std::mutex& mutex() { return mutex_; }
  RunState& state() { return state_; }
  // Host names answered besides the loopback's (--allow-host).
  void SetAllowedHosts(std::vector<std::string> names) { allowed_hosts_ = std::move(names); }
  // The file the state was read from, so that /api/rows reads the same.
  void SetLogFile(dev_t device, ino_t inode, uint64_t complete_to);

  // Thread-safe.
  HttpResponse Handle(const HttpRequest& request);

  static constexpr uint64_t kMostRows = 10000;

 private:
  HttpResponse Page();
  HttpResponse Status();
  HttpResponse Metrics();
  HttpResponse Rows(const std::string& query);
  HttpResponse Plot(const std::string& name);
  void RedrawPlotsIfChanged();

  std::string log_path_;
  bool loopback_only_;
  std::vector<std::string> allowed_hosts_;
  Clock now_;
  std::mutex mutex_;
  RunState state_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  uint64_t complete_to_ = 0;
  // The plots drawn last, for their version.
  uint64_t plots_version_ = UINT64_MAX;
  std::string heating_svg_, resistance_svg_;
};

// The state of the run as the status JSON gives it.
std::string StatusJson(const RunState& state, const std::string& log_path, double now_s);
std::string MetricsText(const RunState& state, double now_s);
std::string PageHtml(const RunState& state, const std::string& log_path, double now_s,
                     const std::string& heating_svg, const std::string& resistance_svg);
std::string HeatingSvg(const RunState& state, const std::string& log_path);
std::string ResistanceSvg(const RunState& state, const std::string& log_path);
std::string HtmlEscaped(const std::string& text);

extern const char* const kPageScript;
extern const char* const kPageStyle;

}  // namespace varn_monitor
