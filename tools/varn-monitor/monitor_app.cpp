#include "monitor_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "progress.h"
#include "varnlog/markup.h"
#include "varnlog/numbers.h"
#include "varnlog/plots.h"
#include "varnlog/svg_plot.h"

#ifndef VARN_MONITOR_VERSION
#define VARN_MONITOR_VERSION ""
#endif

namespace varn_monitor {

using json = nlohmann::ordered_json;
using varnlog::Column;
using varnlog::DataRow;

namespace {

constexpr double kNotDerived = -1.0;

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A cell as the status gives it: null where it held no number, and where
// the controller's -1 says it could not derive the value (with the
// current by DMM missing, the power column holds the negated voltage).
json Available(const DataRow& row, Column c) {
  const std::optional<double> v = row.values[static_cast<size_t>(c)];
  if (!v) return nullptr;
  const bool no_dmm = row.values[varnlog::kCurrentByDmm] == kNotDerived;
  if ((c == varnlog::kCurrentByDmm || c == varnlog::kResistance) && *v == kNotDerived)
    return nullptr;
  if (c == varnlog::kPower && no_dmm) return nullptr;
  return *v;
}

// A cell as the log holds it (the -1 stays): for /api/rows, like the report's CSV.
json AsLogged(const DataRow& row, int c) {
  const std::optional<double> v = row.values[static_cast<size_t>(c)];
  return v ? json(*v) : json(nullptr);
}

constexpr const char* kFieldNames[varnlog::kColumnCount] = {
    "cable_temp_c",   "wanted_current_a", "current_by_powersupply_a", "current_by_dmm_a",
    "power_w",        "shunt_voltage_v",  "cable_voltage_v",          "resistance_ohm",
    "extra_temp_1_c", "extra_temp_2_c",   "extra_temp_3_c",           "extra_temp_4_c",
    "extra_temp_5_c",
};

json EventJson(const LoggedEvent& e) {
  return json{{"time_s", e.time_s}, {"clock", e.clock}, {"text", e.text}};
}

json Optional(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

HttpResponse Text(int status, const std::string& body) {
  HttpResponse response;
  response.status = status;
  response.body = body;
  return response;
}

// The headers every answer gets: nothing from elsewhere, nothing kept.
void Guard(HttpResponse& response) {
  response.headers.emplace_back("Cache-Control", "no-store");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
  response.headers.emplace_back(
      "Content-Security-Policy",
      "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src "
      "'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
}

// "since=12&format=csv" into its values; false on a malformed one.
bool QueryValue(const std::string& query, const std::string& name, std::string& value) {
  size_t at = 0;
  while (at <= query.size()) {
    const size_t end = std::min(query.find('&', at), query.size());
    const std::string part = query.substr(at, end - at);
    const size_t equals = part.find('=');
    if (part.substr(0, equals) == name) {
      value = equals == std::string::npos ? "" : part.substr(equals + 1);
      return true;
    }
    at = end + 1;
  }
  return false;
}

bool Digits(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

std::string CsvValue(const DataRow& row, int c) {
  const std::optional<double> v = row.values[static_cast<size_t>(c)];
  return v ? varnlog::CsvNumber(*v) : "";
}

void AppendRow(const DataRow& row, uint64_t row_number, bool csv, std::string& out) {
  if (csv) {
    out += std::to_string(row_number) + "," + std::to_string(row.time_s);
    for (int c = 0; c < varnlog::kColumnCount; ++c)
      out += "," + (c < row.columns ? CsvValue(row, c) : "");
    out += "\n";
  } else {
    // As an object of these fields would dump, without building one per row.
    out += "{\"row\":" + std::to_string(row_number) + ",\"time_s\":" + std::to_string(row.time_s);
    for (int c = 0; c < row.columns; ++c)
      out += std::string(",\"") + kFieldNames[c] + "\":" + Dump(AsLogged(row, c));
    out += "}\n";
  }
}

// The rows after row number since, read from the log between from and to
// (rows_before rows lie before from) and written in pieces of about 16 KB,
// so that an answer of any size takes no more memory than a few pieces,
// with many at once.
void StreamRows(int fd, uint64_t from, uint64_t to, uint64_t since, uint64_t rows_before, bool csv,
                const std::string& header, const HttpResponse::Writer& write) {
  constexpr size_t kPiece = 16 * 1024;
  std::string out = header, piece;
  out.reserve(kPiece + 1024);
  piece.reserve(2 * kPiece);
  std::vector<char> buffer(kPiece);
  uint64_t row_number = rows_before, sent = 0;
  for (uint64_t at = from; at < to && sent < MonitorApp::kMostRows;) {
    const ssize_t n =
        ::pread(fd, buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - at)),
                static_cast<off_t>(at));
    if (n <= 0) break;
    at += static_cast<uint64_t>(n);
    piece.append(buffer.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t lf;
         sent < MonitorApp::kMostRows && (lf = piece.find('\n', start)) != std::string::npos;
         start = lf + 1) {
      std::string_view line(piece.data() + start, lf - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const varnlog::ParsedLine parsed = varnlog::ParseLine(line, 0);
      if (parsed.kind != varnlog::ParsedLine::Kind::Row) continue;
      if (++row_number <= since) continue;
      ++sent;
      AppendRow(parsed.row, row_number, csv, out);
      if (out.size() >= kPiece) {
        if (!write(out)) return;
        out.clear();
      }
    }
    piece.erase(0, start);
  }
  write(out);
}

}  // namespace

namespace {

template <typename T>
json Maybe(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

json SweepJson(const RunState& state) {
  const std::optional<ExpectedEnd> end = ExpectedEndOf(state);
  json sweep = {{"step", Maybe(state.sweep_step())},
                {"steps", Maybe(state.sweep_steps())},
                {"step_text", StepText(state)},
                {"expected_end_text", ExpectedEndText(end)}};
  sweep["expected_end"] = end ? json{{"time_s", end->time_s},
                                     {"timestamp_s", end->timestamp_s},
                                     {"clock", end->clock},
                                     {"days_later", end->days_later}}
                              : json(nullptr);
  return sweep;
}

json LatestJson(const RunState& state) {
  const std::optional<Reading>& latest = state.latest();
  if (!latest) return nullptr;
  json row = {{"row", latest->number}, {"time_s", latest->row.time_s}};
  for (int c = 0; c < latest->row.columns; ++c)
    row[kFieldNames[c]] = Available(latest->row, static_cast<Column>(c));
  return row;
}

json LastChangeJson(const RunState& state, double now_s) {
  const std::optional<CurrentChange>& change = state.last_change();
  if (!change) return nullptr;
  return {{"current_a", change->current_a},
          {"time_s", change->time_s},
          {"clock", change->clock},
          {"age_s", std::max(0.0, now_s - change->wall_s)}};
}

}  // namespace

std::string HtmlEscaped(const std::string& text) { return varnlog::MarkupEscaped(text); }

std::string StatusJson(const RunState& state, const std::string& log_path, double now_s) {
  json status;
  status["log"] = {{"path", log_path},
                   {"present", state.log_present()},
                   {"lines", state.lines()},
                   {"rows", state.rows()},
                   {"skipped_lines", state.skipped_lines()}};
  status["state"] = PhaseName(state.phase());
  status["state_label"] = PhaseLabel(state.phase());
  status["state_event"] = state.phase_event().text.empty() && state.phase_event().clock.empty()
                              ? json(nullptr)
                              : EventJson(state.phase_event());
  status["measuring"] = state.phase() == RunPhase::Measuring;
  // After a stop or the end the latest reading is the run's last, not the present.
  status["latest_is_last_of_run"] =
      state.phase() != RunPhase::Measuring && state.latest().has_value();
  status["measurement"] = {{"number", state.measurement()},
                           {"user", state.user()},
                           {"date", state.start_date()},
                           {"clock", state.start_clock()}};
  status["latest"] = LatestJson(state);
  status["max_temperature_c"] = Optional(state.max_temperature_c());
  const json temperature = status["latest"].is_object() && state.phase() == RunPhase::Measuring
                               ? status["latest"]["cable_temp_c"]
                               : json(nullptr);
  status["temperature_margin_c"] =
      temperature.is_number() && state.max_temperature_c()
          ? json(*state.max_temperature_c() - temperature.get<double>())
          : json(nullptr);
  const std::optional<double> spacing = state.RowSpacing();
  status["latest_age_s"] = Optional(state.RowAge(now_s));
  status["row_spacing_s"] = Optional(spacing);
  status["silent_after_s"] = spacing ? json(std::max(3 * *spacing, 30.0)) : json(nullptr);
  status["read_outs_stopped"] = state.ReadOutsStopped(now_s);
  status["last_change"] = LastChangeJson(state, now_s);
  status["sweep"] = SweepJson(state);
  json events = json::array();
  for (const LoggedEvent& e : state.recent_events()) events.push_back(EventJson(e));
  status["events"] = events;
  status["counts"] = {{"safety_stops", state.safety_stops()},
                      {"errors", state.errors()},
                      {"measurements", state.measurements_started()}};
  status["plot_version"] = state.plot_version();
  return Dump(status) + "\n";
}

namespace {

class MetricsWriter {
 public:
  void Family(const char* name, const char* type, const char* help) {
    text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void Sample(const std::string& name, double value, const std::string& labels = "") {
    text_ += name + (labels.empty() ? "" : "{" + labels + "}") + " " + Number(value) + "\n";
  }
  void One(const char* name, const char* type, const char* help, double value) {
    Family(name, type, help);
    Sample(name, value);
  }
  // Left out where there is no value: an absent sample, not a made-up one.
  void Maybe(const char* name, const char* help, const json& value) {
    Family(name, "gauge", help);
    if (value.is_number()) Sample(name, value.get<double>());
  }
  std::string& text() { return text_; }

 private:
  static std::string Number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    return varnlog::CsvNumber(v);
  }
  std::string text_;
};

}  // namespace

namespace {

void RunMetrics(MetricsWriter& m, const RunState& state) {
  m.One("varn_log_present", "gauge", "Whether the event log can be read (1) or not (0).",
        state.log_present() ? 1 : 0);
  m.Family("varn_run_state", "gauge", "The state of the run: 1 for the present one.");
  for (const RunPhase phase : kPhases)
    m.Sample("varn_run_state", state.phase() == phase ? 1 : 0,
             std::string("state=\"") + PhaseName(phase) + "\"");
  m.One("varn_measurement_running", "gauge", "Whether a measurement runs (1) or not (0).",
        state.phase() == RunPhase::Measuring ? 1 : 0);
  m.One("varn_measurement_number", "gauge", "The present measurement's number in the log.",
        state.measurement());
  m.Family("varn_build_info", "gauge", "The monitor's version, as a label.");
  m.Sample("varn_build_info", 1, std::string("version=\"") + VARN_MONITOR_VERSION + "\"");
}

// The gauges that are one column of the latest reading, in the order shown.
struct ColumnMetric {
  const char* name;
  const char* help;
  Column column;
};
constexpr ColumnMetric kColumnMetrics[] = {
    {"varn_wanted_current_amperes", "The current wanted at the latest reading.",
     varnlog::kWantedCurrent},
    {"varn_power_supply_current_amperes", "The current the power supply measured.",
     varnlog::kCurrentByPowerSupply},
    {"varn_dmm_current_amperes",
     "The current through the shunt, by the multimeter (absent when not derived).",
     varnlog::kCurrentByDmm},
    {"varn_cable_power_watts", "Cable power (absent without a current by DMM).", varnlog::kPower},
    {"varn_shunt_voltage_volts", "Voltage drop over the shunt.", varnlog::kShuntVoltage},
    {"varn_cable_voltage_volts", "Voltage drop over the cable.", varnlog::kCableVoltage},
    {"varn_cable_resistance_ohms", "Cable resistance (absent when not derived).",
     varnlog::kResistance},
};

// The readings of a run that has ended are the past: they are left out,
// so that nothing alerts on them (varn_run_state says why they are gone).
void ReadingMetrics(MetricsWriter& m, const RunState& state) {
  json none = nullptr;
  const std::optional<Reading>& latest = state.latest();
  const bool measuring = state.phase() == RunPhase::Measuring;
  auto value = [&](Column c) { return latest && measuring ? Available(latest->row, c) : none; };
  m.Maybe("varn_cable_temperature_celsius",
          "Cable temperature of the latest reading (the readings are absent while no "
          "measurement runs).",
          value(varnlog::kCableTemp));
  m.Maybe("varn_cable_temperature_max_celsius",
          "The maximum cable temperature set on the controller: its watchdog stops the run "
          "there (from VARN.INF beside the log).",
          state.max_temperature_c() ? json(*state.max_temperature_c()) : none);
  for (const ColumnMetric& metric : kColumnMetrics)
    m.Maybe(metric.name, metric.help, value(metric.column));
  m.Family("varn_extra_temperature_celsius", "gauge", "The five further temperatures, if taken.");
  if (latest && measuring && latest->row.columns == varnlog::kColumnCount)
    for (int i = 0; i < 5; ++i)
      if (const auto v = latest->row.values[static_cast<size_t>(varnlog::kExtraTemp1 + i)])
        m.Sample("varn_extra_temperature_celsius", *v, "sensor=\"" + std::to_string(i + 1) + "\"");
  m.Maybe("varn_last_row_timestamp_seconds",
          "When the latest data row was written (Unix time, as far as the monitor can tell).",
          latest ? json(latest->wall_s) : none);
  m.Maybe("varn_last_row_measurement_seconds", "The measurement's seconds at the latest row.",
          latest && measuring ? json(latest->row.time_s) : none);
}

void SweepMetrics(MetricsWriter& m, const RunState& state) {
  json none = nullptr;
  const std::optional<int> step = state.sweep_step(), steps = state.sweep_steps();
  m.Maybe("varn_sweep_step",
          "The number of the current setting in force in the sweep, 1 for the first (absent "
          "while no measurement runs).",
          step ? json(*step) : none);
  m.Maybe("varn_sweep_steps",
          "How many current settings the sweep has (absent when the log does not tell).",
          steps ? json(*steps) : none);
  const std::optional<ExpectedEnd> end = ExpectedEndOf(state);
  m.Maybe("varn_measurement_expected_end_timestamp_seconds",
          "When the measurement is expected to end (Unix time; absent when the log does not "
          "tell).",
          end ? json(end->timestamp_s) : none);
  const std::optional<CurrentChange>& change = state.last_change();
  m.Maybe("varn_last_current_change_timestamp_seconds",
          "When the current was last changed (Unix time).", change ? json(change->wall_s) : none);
}

void CountMetrics(MetricsWriter& m, const RunState& state, double now_s) {
  m.One("varn_read_outs_stopped", "gauge",
        "1 while measuring when the latest row is older than three times their spacing.",
        state.ReadOutsStopped(now_s) ? 1 : 0);
  m.One("varn_rows_total", "counter", "Data rows in the event log.",
        static_cast<double>(state.rows()));
  m.One("varn_measurements_total", "counter", "Measurements started in the event log.",
        static_cast<double>(state.measurements_started()));
  m.One("varn_safety_stops_total", "counter",
        "Safety stops of the watchdog in the event log (over-temperature, hanging bus).",
        static_cast<double>(state.safety_stops()));
  m.One("varn_errors_total", "counter",
        "Errors in the event log: clears that did not go out, parallel bus access, programs "
        "that ended without an end logged.",
        static_cast<double>(state.errors()));
  m.One("varn_log_lines_skipped_total", "counter",
        "Lines of the event log that are neither event lines nor data rows.",
        static_cast<double>(state.skipped_lines()));
}

}  // namespace

std::string MetricsText(const RunState& state, double now_s) {
  MetricsWriter m;
  RunMetrics(m, state);
  ReadingMetrics(m, state);
  SweepMetrics(m, state);
  CountMetrics(m, state, now_s);
  return m.text();
}

namespace {

// A wall screen tells the time of day: the time axis on the bench's clock.
void OnTheBenchClock(varn_report::Plot& plot, const varnlog::Measurement& m) {
  const std::optional<double> zero = ClockAtZero(m);
  if (!zero) return;
  plot.x_clock = varn_report::ClockAxis{varn_report::TimeUnitFor(m).seconds, *zero};
  plot.x_label = "Time of day on the bench clock (hh:mm)";
}

}  // namespace

std::string HeatingSvg(const RunState& state, const std::string& log_path) {
  const varnlog::Measurement m = state.PlotMeasurement();
  varn_report::Plot plot = varn_report::HeatingCurvePlot(m, FileName(log_path));
  // A line of one point (the 0 A at the start, before any reading) is no
  // line: drawn, it would be a stray dot.
  for (varn_report::Series& series : plot.series)
    if (series.style != varn_report::Series::Style::Markers && series.points.size() < 2)
      series.points.clear();
  if (const auto max = state.max_temperature_c();
      max && !plot.series.empty() && !plot.series.front().points.empty()) {
    const auto& points = plot.series.front().points;
    plot.series.push_back({"maximum temperature",
                           "#c0392b",
                           varn_report::Series::Style::DashedLine,
                           false,
                           {{points.front().x, *max}, {points.back().x, *max}}});
  }
  if (m.row_count > m.rows.size())
    plot.subtitle += " \u00b7 " + std::to_string(m.rows.size()) + " of " +
                     std::to_string(m.row_count) + " readings drawn";
  OnTheBenchClock(plot, m);
  return varn_report::SvgOf(plot);
}

std::string ResistanceSvg(const RunState& state, const std::string& log_path) {
  const varnlog::Measurement m = state.PlotMeasurement();
  const varn_report::TimeUnit unit = varn_report::TimeUnitFor(m);
  varn_report::Plot plot;
  plot.title = "Cable resistance against time";
  plot.subtitle = varn_report::HeatingCurvePlot(m, FileName(log_path)).subtitle;
  plot.x_label = std::string("Time since start (") + unit.name + ")";
  plot.y_label = "Cable resistance (\u03a9)";
  varn_report::Series resistance{
      "cable resistance", "#8e44ad", varn_report::Series::Style::Markers, false, {}};
  size_t at_zero = 0, not_derived = 0;
  for (const DataRow& row : m.rows) {
    const std::optional<double> wanted = row.values[varnlog::kWantedCurrent];
    const std::optional<double> r = row.values[varnlog::kResistance];
    if (wanted && *wanted == 0) {
      ++at_zero;
    } else if (r && *r == kNotDerived) {
      ++not_derived;
    } else if (r) {
      resistance.points.push_back({static_cast<double>(row.time_s) / unit.seconds, *r});
    }
  }
  std::string note;
  if (at_zero > 0) note = std::to_string(at_zero) + " at 0 A";
  if (not_derived > 0)
    note += (note.empty() ? "" : " and ") + std::to_string(not_derived) + " without a resistance";
  if (!note.empty()) resistance.name += " (" + note + " left out)";
  if (m.row_count > m.rows.size())
    plot.subtitle += " \u00b7 " + std::to_string(m.rows.size()) + " of " +
                     std::to_string(m.row_count) + " readings drawn";
  plot.series = {resistance};
  OnTheBenchClock(plot, m);
  return varn_report::SvgOf(plot);
}

MonitorApp::MonitorApp(std::string log_path, bool loopback_only, Clock now)
    : log_path_(std::move(log_path)), loopback_only_(loopback_only), now_(std::move(now)) {}

void MonitorApp::SetLogFile(dev_t device, ino_t inode, uint64_t complete_to) {
  device_ = device;
  inode_ = inode;
  complete_to_ = complete_to;
}

HttpResponse MonitorApp::Handle(const HttpRequest& request) {
  HttpResponse response;
  if (!IsAllowedHost(request.host, loopback_only_, allowed_hosts_)) {
    response =
        Text(421, loopback_only_ ? "This monitor answers to 127.0.0.1 and localhost only.\n"
                                 : "This monitor answers to its addresses, localhost and the names "
                                   "given with --allow-host only.\n");
  } else if (request.path == "/") {
    response = Page();
  } else if (request.path == "/monitor.js") {
    response.content_type = "text/javascript; charset=utf-8";
    response.body = kPageScript;
  } else if (request.path == "/monitor.css") {
    response.content_type = "text/css; charset=utf-8";
    response.body = kPageStyle;
  } else if (request.path == "/api/status") {
    response = Status();
  } else if (request.path == "/api/rows") {
    response = Rows(request.query);
  } else if (request.path == "/metrics") {
    response = Metrics();
  } else if (request.path == "/plot/heating-curve.svg" || request.path == "/plot/resistance.svg") {
    response = Plot(request.path);
  } else {
    response = Text(404,
                    "Not found. The monitor serves /, /api/status, /api/rows?since=N, "
                    "/metrics and /plot/heating-curve.svg, /plot/resistance.svg.\n");
  }
  Guard(response);
  return response;
}

HttpResponse MonitorApp::Status() {
  HttpResponse response;
  response.content_type = "application/json";
  const double now = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  response.body = StatusJson(state_, log_path_, now);
  return response;
}

HttpResponse MonitorApp::Metrics() {
  HttpResponse response;
  response.content_type = "text/plain; version=0.0.4; charset=utf-8";
  const double now = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  response.body = MetricsText(state_, now);
  return response;
}

// Called with the mutex held: the plots are drawn once per change of the run.
void MonitorApp::RedrawPlotsIfChanged() {
  if (plots_version_ != state_.plot_version()) {
    heating_svg_ = HeatingSvg(state_, log_path_);
    resistance_svg_ = ResistanceSvg(state_, log_path_);
    plots_version_ = state_.plot_version();
  }
}

HttpResponse MonitorApp::Plot(const std::string& name) {
  HttpResponse response;
  response.content_type = "image/svg+xml";
  std::lock_guard<std::mutex> lock(mutex_);
  RedrawPlotsIfChanged();
  response.body = name == "/plot/heating-curve.svg" ? heating_svg_ : resistance_svg_;
  return response;
}

HttpResponse MonitorApp::Page() {
  HttpResponse response;
  response.content_type = "text/html; charset=utf-8";
  const double now = now_();
  std::lock_guard<std::mutex> lock(mutex_);
  RedrawPlotsIfChanged();
  response.body = PageHtml(state_, log_path_, now, heating_svg_, resistance_svg_);
  return response;
}

namespace {

std::string CsvHeader() {
  std::string header = "row,time_s";
  for (const char* name : kFieldNames) header += std::string(",") + name;
  return header + "\n";
}

}  // namespace

HttpResponse MonitorApp::Rows(const std::string& query) {
  std::string since_text = "0", format = "json";
  QueryValue(query, "since", since_text);
  QueryValue(query, "format", format);
  if (!Digits(since_text) || (format != "json" && format != "csv"))
    return Text(400,
                "Ask for /api/rows?since=N with N a row number (0 for all), and "
                "&format=csv for CSV instead of JSON lines.\n");
  const uint64_t since = std::stoull(since_text);
  uint64_t from = 0, rows_before = 0, to = 0;
  dev_t device;
  ino_t inode;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::tie(from, rows_before) = state_.RowsFrom(since);
    to = complete_to_;
    device = device_;
    inode = inode_;
  }
  HttpResponse response;
  response.content_type = format == "csv" ? "text/csv; charset=utf-8" : "application/x-ndjson";
  const std::string header = format == "csv" ? CsvHeader() : "";
  const int fd = ::open(log_path_.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode) {
    if (fd >= 0) ::close(fd);
    if (to != 0) return Text(503, "The event log is being read anew; ask again.\n");
    response.body = header;
    return response;
  }
  // The file stays open for as long as the answer is being written.
  const std::shared_ptr<int> file(new int(fd), [](const int* f) {
    ::close(*f);
    delete f;
  });
  const bool csv = format == "csv";
  response.stream = [file, from, to, since, rows_before, csv,
                     header](const HttpResponse::Writer& write) {
    StreamRows(*file, from, to, since, rows_before, csv, header, write);
  };
  return response;
}

}  // namespace varn_monitor
