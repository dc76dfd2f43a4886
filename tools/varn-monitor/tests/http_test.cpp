// The HTTP surface through a real socket on 127.0.0.1: status, rows and
// metrics (read as the Prometheus text format), the refusals (methods,
// long requests, odd paths, foreign host names), texts from the log
// escaped where they land, and slow clients that hold no one else up.
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "core/real6.h"
#include "prometheus_text.h"
#include "served_monitor.h"
#include "varnlog/log_lines.h"

namespace varn_monitor {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::Connection;
using testing::Event;
using testing::ExampleLog;
using testing::Exchange;
using testing::Get;
using testing::ServedMonitor;

std::vector<json> JsonLines(const std::string& body) {
  std::vector<json> lines;
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) lines.push_back(json::parse(line));
  return lines;
}

// The last data row of a log, as the shared reader reads it.
varnlog::DataRow LastRow(const std::string& log) {
  varnlog::DataRow last;
  for (const std::string& line : testing::LinesOf(log)) {
    const varnlog::ParsedLine parsed = varnlog::ParseLine(line.substr(0, line.size() - 2), 0);
    if (parsed.kind == varnlog::ParsedLine::Kind::Row) last = parsed.row;
  }
  return last;
}

TEST(MonitorHttp, StatusRowsAndMetrics) {
  ServedMonitor monitor(ExampleLog());
  const varnlog::DataRow last = LastRow(ExampleLog());
  const double temperature = *last.values[varnlog::kCableTemp];
  const double extra_5 = *last.values[varnlog::kExtraTemp1 + 4];
  const Answer status = Get(monitor.port, "/api/status");
  ASSERT_EQ(status.status, 200) << status.head;
  EXPECT_EQ(status.Header("Content-Type"), "application/json");
  const json s = json::parse(status.body);
  EXPECT_EQ(s["state"], "program_ended");
  EXPECT_EQ(s["state_event"]["text"], "Programm verlassen");
  EXPECT_EQ(s["log"]["rows"], 355);
  EXPECT_EQ(s["measurement"]["user"], "Mustermann");
  EXPECT_EQ(s["latest"]["row"], 355);
  EXPECT_EQ(s["latest"]["time_s"], 10636);
  EXPECT_EQ(s["latest"]["cable_temp_c"].get<double>(), temperature);
  EXPECT_EQ(s["latest"]["extra_temp_5_c"].get<double>(), extra_5);
  EXPECT_EQ(s["latest_is_last_of_run"], true);
  EXPECT_EQ(s["last_change"]["current_a"], 0.5);
  EXPECT_EQ(s["last_change"]["clock"], "10:44");
  EXPECT_EQ(s["events"][0]["text"], "Programm verlassen");
  EXPECT_EQ(s["events"][1]["text"], "Stoped because: finished measurement");

  const std::vector<json> rows = JsonLines(Get(monitor.port, "/api/rows?since=350").body);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows.front()["row"], 351);
  EXPECT_EQ(rows.back()["row"], 355);
  EXPECT_EQ(rows.back()["time_s"], 10636);
  EXPECT_EQ(rows.back()["current_by_dmm_a"].get<double>(), *last.values[varnlog::kCurrentByDmm]);
  // Across a block of the row index.
  EXPECT_EQ(JsonLines(Get(monitor.port, "/api/rows?since=250").body).front()["row"], 251);
  EXPECT_EQ(Get(monitor.port, "/api/rows?since=355").body, "");
  const Answer csv = Get(monitor.port, "/api/rows?format=csv&since=0");
  EXPECT_EQ(csv.Header("Content-Type"), "text/csv; charset=utf-8");
  const std::vector<std::string> csv_lines = testing::LinesOf(csv.body);
  ASSERT_EQ(csv_lines.size(), 356u);
  EXPECT_EQ(csv_lines[0].substr(0, 40), "row,time_s,cable_temp_c,wanted_current_a");
  EXPECT_EQ(csv_lines[1].substr(0, 16), "1,16,20.0005,0,-");

  const Answer metrics = Get(monitor.port, "/metrics");
  EXPECT_EQ(metrics.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const testing::Exposition e = testing::ParseExposition(metrics.body);
  ASSERT_EQ(e.error, "") << metrics.body;
  EXPECT_EQ(e.samples.at("varn_rows_total"), 355);
  // The program has ended: its last readings are the past, not exported.
  EXPECT_EQ(e.samples.count("varn_cable_temperature_celsius"), 0u);
  EXPECT_EQ(e.samples.count("varn_extra_temperature_celsius{sensor=\"5\"}"), 0u);
  EXPECT_EQ(e.samples.at("varn_build_info{version=\"" VARN_VERSION "\"}"), 1);
  EXPECT_EQ(e.samples.at("varn_run_state{state=\"program_ended\"}"), 1);
  EXPECT_EQ(e.samples.at("varn_run_state{state=\"measuring\"}"), 0);
  EXPECT_EQ(e.samples.at("varn_measurement_running"), 0);
  EXPECT_EQ(e.samples.at("varn_safety_stops_total"), 0);
  EXPECT_EQ(e.types.at("varn_errors_total"), "counter");
  EXPECT_GT(e.samples.at("varn_last_row_timestamp_seconds"), 1e9);

  // The page tells how long ago the last reading came, so a second that
  // passes between two requests (a slow sanitizer run) may change its
  // length: HEAD and GET are compared when a HEAD after the GET agrees.
  Answer head, page;
  for (int attempt = 0; attempt < 5; ++attempt) {
    head = Get(monitor.port, "/", "HEAD");
    page = Get(monitor.port, "/");
    if (Get(monitor.port, "/", "HEAD").Header("Content-Length") == head.Header("Content-Length"))
      break;
  }
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_GT(std::stoul(head.Header("Content-Length")), 1000u);
  EXPECT_EQ(page.body.size(), std::stoul(head.Header("Content-Length")));
  EXPECT_NE(page.Header("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
}

// Metrics of a safety stop and of a run without a current by DMM: a value
// the controller could not derive is no sample at all.
TEST(MonitorHttp, MetricsOfASafetyStopAndOfValuesNotDerived) {
  {
    ServedMonitor monitor(testing::Fixture("endings/over_temperature.log"));
    const testing::Exposition e = testing::ParseExposition(Get(monitor.port, "/metrics").body);
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(e.samples.at("varn_safety_stops_total"), 1);
    EXPECT_EQ(e.samples.at("varn_run_state{state=\"safety_stop\"}"), 1);
    EXPECT_EQ(e.samples.count("varn_cable_temperature_celsius"), 0u);
    EXPECT_GT(e.samples.at("varn_last_row_timestamp_seconds"), 1e9);
  }
  ServedMonitor monitor(testing::Fixture("endings/zero_shunt_running.log"));
  const testing::Exposition e = testing::ParseExposition(Get(monitor.port, "/metrics").body);
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.samples.at("varn_measurement_running"), 1);
  EXPECT_EQ(e.samples.count("varn_dmm_current_amperes"), 0u);
  EXPECT_EQ(e.samples.count("varn_cable_resistance_ohms"), 0u);
  EXPECT_EQ(e.samples.count("varn_cable_power_watts"), 0u);
  EXPECT_EQ(e.samples.at("varn_cable_voltage_volts"), 5.03890e-01);
  EXPECT_EQ(e.samples.count("varn_cable_temperature_celsius"), 1u);
  const json s = json::parse(Get(monitor.port, "/api/status").body);
  EXPECT_TRUE(s["latest"]["current_by_dmm_a"].is_null());
  EXPECT_TRUE(s["latest"]["power_w"].is_null());
  // /api/rows gives the log as it is.
  EXPECT_EQ(JsonLines(Get(monitor.port, "/api/rows?since=11").body).at(0)["current_by_dmm_a"],
            -1.0);
}

TEST(MonitorHttp, Refusals) {
  ServedMonitor monitor(ExampleLog());
  const std::string host = "Host: 127.0.0.1\r\n";
  const struct {
    std::string request;
    int status;
  } kCases[] = {
      {"POST /api/status HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc", 405},
      {"PUT /VARN.LOG HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405},
      {"DELETE / HTTP/1.1\r\n" + host + "\r\n", 405},
      {"OPTIONS / HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\n\r\n", 405},
      {"PATCH /metrics HTTP/1.1\r\n" + host + "\r\n", 405},
      {"BREW / HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(8000, 'b') + "\r\n\r\n", 400},
      {"GET /../../../../etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET //etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /VARN.LOG HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /api/status/../../VARN.LOG HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /plot/../VARN.LOG HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /index.html HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET /api/rows?since=-1 HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /api/rows?since=1e3 HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /api/rows?format=xml HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /api/status HTTP/1.1\r\nHost: evil.example\r\n\r\n", 421},
      {"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1.evil.example:8437\r\n\r\n", 421},
      {"GET /api/status HTTP/1.0\r\n\r\n", 421},  // no Host: no name of the loopback
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    const Answer answer = Exchange(monitor.port, c.request);
    EXPECT_EQ(answer.status, c.status) << answer.head;
    if (c.status == 405) {
      EXPECT_EQ(answer.Header("Allow"), "GET, HEAD");
    }
    EXPECT_EQ(answer.body.find("Varnotherm"), std::string::npos);
    EXPECT_EQ(answer.body.find("root:"), std::string::npos);
  }
  // The names of the loopback are welcome, with any port (an SSH tunnel's).
  for (const char* name : {"127.0.0.1:9000", "localhost", "localhost:8437", "[::1]:8437"})
    EXPECT_EQ(Exchange(monitor.port,
                       "GET /api/status HTTP/1.1\r\nHost: " + std::string(name) + "\r\n\r\n")
                  .status,
              200)
        << name;
  // Still serving.
  EXPECT_EQ(Get(monitor.port, "/api/status").status, 200);
}

// A user name and an event that look like markup stay text in the page,
// in the JSON and in the plots.
TEST(MonitorHttp, TextsFromTheLogAreEscaped) {
  const std::string name = "<img src=x onerror=alert(1)>\"&'";
  ServedMonitor monitor(
      testing::kTitle + Event(0, "08:00", "Programmstart") +
      Event(0, "08:00", "Neuer User: " + name) +
      Event(0, "08:01", "User " + name + " startet a new Measurement! Date: 2026-1-2") +
      testing::Row(16, 20.5, 0) + Event(20, "08:01", "</script><script>alert(2)</script>") +
      testing::Row(46, 20.6, 0.5));
  const std::string page = Get(monitor.port, "/").body;
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;&quot;&amp;&#39;"), std::string::npos);
  EXPECT_NE(page.find("&lt;/script&gt;&lt;script&gt;alert(2)&lt;/script&gt;"), std::string::npos);
  const json s = json::parse(Get(monitor.port, "/api/status").body);
  EXPECT_EQ(s["measurement"]["user"], name);
  EXPECT_EQ(s["events"][0]["text"], "</script><script>alert(2)</script>");
  const std::string svg = Get(monitor.port, "/plot/heating-curve.svg").body;
  EXPECT_EQ(svg.find("<img"), std::string::npos);
  EXPECT_NE(svg.find("&lt;img"), std::string::npos);
}

// A log of as many rows as one answer gives: its JSON lines are over 2 MB.
std::string LogOfAnAnswer() {
  std::string log = testing::kTitle + Event(0, "08:00", "Programmstart") +
                    Event(0, "08:00", "User Mustermann startet a new Measurement! Date: 2026-1-2");
  for (int i = 0; i < static_cast<int>(MonitorApp::kMostRows); ++i)
    log += testing::Row(16 + 30 * i, 20.0 + i % 50, 0.5 * (i / 1000));
  return log;
}

// Every row, one after another, once per answer: nothing cut, nothing twice.
void ExpectAllRows(const Answer& answer, bool csv) {
  ASSERT_EQ(answer.status, 200) << answer.head;
  EXPECT_TRUE(answer.whole) << answer.body.size() << " bytes";
  const std::vector<std::string> lines = testing::LinesOf(answer.body);
  ASSERT_EQ(lines.size(), MonitorApp::kMostRows + (csv ? 1 : 0));
  const std::string last = lines.back();
  EXPECT_EQ(last.rfind(csv ? "10000,299986," : "{\"row\":10000,\"time_s\":299986,", 0), 0u) << last;
}

// An answer far larger than the socket's buffers arrives whole, as chunks
// up to the last one, again and again and with many clients at once; an
// HTTP/1.0 client gets the bytes up to the close.
TEST(MonitorHttp, AnswersOfAnySizeArriveWhole) {
  ServedMonitor monitor(LogOfAnAnswer());
  // Time enough for fifty answers at once under a sanitizer.
  auto get = [&](const std::string& path) {
    return Exchange(monitor.port, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n", 90000);
  };
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const Answer answer = get("/api/rows?since=0");
    ASSERT_GT(answer.body.size(), 2000000u);
    ExpectAllRows(answer, false);
  }
  std::vector<Answer> answers(50);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < answers.size(); ++i)
    clients.emplace_back(
        [&, i] { answers[i] = get(i % 2 ? "/api/rows?since=0&format=csv" : "/api/rows?since=0"); });
  for (std::thread& client : clients) client.join();
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectAllRows(answers[i], i % 2 == 1);
  }
  const Answer old =
      Exchange(monitor.port, "GET /api/rows?since=0 HTTP/1.0\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(old.Header("Transfer-Encoding"), "");
  EXPECT_EQ(testing::LinesOf(old.body).size(), MonitorApp::kMostRows);
  // Asked for with HEAD: the head alone.
  const Answer head = Get(monitor.port, "/api/rows?since=0", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

// Slow clients hold a thread each for at most the request timeout, and a
// body is refused at once, however slowly it trickles: with a hundred such
// clients at the server, a request is answered at once.
TEST(MonitorHttp, SlowClientsHoldNoOneElseUp) {
  ServedMonitor monitor(ExampleLog());
  auto timed_get = [&] {
    const auto start = std::chrono::steady_clock::now();
    const Answer answer = Get(monitor.port, "/metrics");
    EXPECT_EQ(answer.status, 200);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<std::unique_ptr<Connection>> idle, trickling;
  for (int i = 0; i < 50; ++i) {
    idle.push_back(std::make_unique<Connection>(monitor.port));
    idle.back()->Send("GET /api/status HTTP/1.1\r\nHo");
    trickling.push_back(std::make_unique<Connection>(monitor.port));
    trickling.back()->Send(
        std::string(i % 2 ? "GET" : "POST") +
        " /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\nx");
  }
  for (int second = 0; second < 2; ++second) {
    for (auto& c : trickling) c->Send("x");
    EXPECT_LT(timed_get(), 1.0);
  }
  // The bodies were refused, not waited for.
  for (int i = 0; i < 50; ++i) {
    const Answer answer = testing::ParseAnswer(trickling[static_cast<size_t>(i)]->Receive(1000));
    EXPECT_EQ(answer.status, i % 2 ? 400 : 405) << i;
  }
  // The idle ones are sent away once their time is up.
  EXPECT_EQ(testing::ParseAnswer(idle.front()->Receive(7000)).status, 400);
}

// Two Host headers are one too many, whatever they name.
TEST(MonitorHttp, ADuplicateHostIsRefused) {
  ServedMonitor monitor(ExampleLog());
  EXPECT_EQ(Exchange(monitor.port,
                     "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n")
                .status,
            400);
  EXPECT_EQ(Exchange(monitor.port,
                     "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: 127.0.0.1\r\n\r\n")
                .status,
            400);
}

// Which Host headers are answered: the loopback's names always, the names
// given with --allow-host, IP addresses only beyond loopback; no other name
// (a name of someone else's that resolves to the monitor: DNS rebinding).
TEST(MonitorHttp, HostNamesAnswered) {
  const std::vector<std::string> allowed{"bench-1.lab"};
  const struct {
    const char* host;
    bool on_loopback, beyond;
  } kCases[] = {
      {"127.0.0.1:8437", true, true},
      {"LOCALHOST", true, true},
      {"[::1]:8437", true, true},
      {"bench-1.lab:8437", true, true},
      {"Bench-1.Lab", true, true},
      {"10.0.0.7:8437", false, true},
      {"[fe80::1]:8437", false, true},
      {"bench-2.lab", false, false},
      {"bench-1.lab.evil.example", false, false},
      {"999.1.1.1", false, false},
      {"", false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsAllowedHost(c.host, true, allowed), c.on_loopback) << c.host;
    EXPECT_EQ(IsAllowedHost(c.host, false, allowed), c.beyond) << c.host;
  }
  ServedMonitor monitor(ExampleLog());
  monitor.app.SetAllowedHosts(allowed);
  EXPECT_EQ(
      Exchange(monitor.port, "GET /metrics HTTP/1.1\r\nHost: bench-1.lab:8437\r\n\r\n").status,
      200);
  EXPECT_EQ(Exchange(monitor.port, "GET /metrics HTTP/1.1\r\nHost: bench-2.lab\r\n\r\n").status,
            421);
}

// The maximum temperature from the controller's settings file beside the
// log: a metric, the margin to it in the status, a line on the heating plot;
// nothing where the file is no settings record.
TEST(MonitorHttp, TheMaximumTemperatureFromTheSettingsFile) {
  ServedMonitor monitor(testing::Fixture("endings/zero_shunt_running.log"));
  std::string record(301, '\0');
  const Real6Bytes max = ToReal6(80.0);
  for (size_t i = 0; i < max.size(); ++i) record[256 + i] = static_cast<char>(max[i]);
  testing::Write(monitor.dir / "VARN.INF", record);
  monitor.Read();
  const testing::Exposition e = testing::ParseExposition(Get(monitor.port, "/metrics").body);
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.samples.at("varn_cable_temperature_max_celsius"), 80.0);
  const json s = json::parse(Get(monitor.port, "/api/status").body);
  EXPECT_EQ(s["max_temperature_c"], 80.0);
  EXPECT_DOUBLE_EQ(s["temperature_margin_c"].get<double>(),
                   80.0 - s["latest"]["cable_temp_c"].get<double>());
  EXPECT_NE(
      Get(monitor.port, "/plot/heating-curve.svg").body.find("data-name=\"maximum temperature\""),
      std::string::npos);
  EXPECT_NE(Get(monitor.port, "/").body.find("80.0 \u00b0C ("), std::string::npos);

  testing::Write(monitor.dir / "VARN.INF", record + "x");
  monitor.Read();
  EXPECT_EQ(testing::ParseExposition(Get(monitor.port, "/metrics").body)
                .samples.count("varn_cable_temperature_max_celsius"),
            0u);
  EXPECT_EQ(Get(monitor.port, "/plot/heating-curve.svg").body.find("maximum temperature"),
            std::string::npos);
}

// A measurement without a reading yet: an empty plot, no stray dot.
TEST(MonitorHttp, AnEmptyHeatingPlotDrawsNoDot) {
  ServedMonitor monitor(
      testing::kTitle + Event(0, "08:00", "Programmstart") +
      Event(0, "08:00", "User Mustermann startet a new Measurement! Date: 2026-1-2"));
  const std::string svg = Get(monitor.port, "/plot/heating-curve.svg").body;
  EXPECT_NE(svg.find("data-name=\"wanted current\""), std::string::npos);
  EXPECT_EQ(svg.find("<circle"), std::string::npos) << svg;
  EXPECT_EQ(svg.find("data-points=\"1\""), std::string::npos);
}

// The example log up to its sixth setting (3 A of 0.5 to 3 A and back):
// the step, the end the sweep and the holds seen so far foretell (10:58,
// when this run did end), as status, metrics and tiles; the plots' time
// axis on the bench's clock. After the end, none of it.
TEST(MonitorHttp, TheStepAndTheExpectedEnd) {
  const std::string log = ExampleLog();
  const size_t change = log.find("4072;09:08 - Setting new current to   3.00 A");
  ASSERT_NE(change, std::string::npos);
  const size_t cut = log.find("\r\n", log.find(";;", change)) + 2;  // and the row after it
  const varnlog::DataRow row_after = LastRow(log.substr(0, cut));
  ServedMonitor monitor(log.substr(0, cut));
  const json s = json::parse(Get(monitor.port, "/api/status").body);
  const json& sweep = s["sweep"];
  EXPECT_EQ(sweep["step"], 6);
  EXPECT_EQ(sweep["steps"], 11);
  EXPECT_EQ(sweep["step_text"], "6 of 11");
  // Holds of 1213, 1347, 1213, 1080, 947 and 813 s from a base of 546.67 s
  // (the hold of 2.5 A after 2 A, 1080 s, less 2 A / 3 A x 800 s).
  EXPECT_EQ(sweep["expected_end"]["time_s"], 4072 + 6613);
  EXPECT_EQ(sweep["expected_end"]["clock"], "10:58");
  EXPECT_EQ(sweep["expected_end"]["days_later"], 0);
  EXPECT_EQ(sweep["expected_end_text"], "10:58");
  const double end = sweep["expected_end"]["timestamp_s"].get<double>();
  // The log was written just now, at its last row.
  EXPECT_NEAR(end, testing::WallNow() - static_cast<double>(row_after.time_s - 4072) + 6613, 60);

  const testing::Exposition e = testing::ParseExposition(Get(monitor.port, "/metrics").body);
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.samples.at("varn_sweep_step"), 6);
  EXPECT_EQ(e.samples.at("varn_sweep_steps"), 11);
  EXPECT_EQ(e.samples.at("varn_measurement_expected_end_timestamp_seconds"), end);

  const std::string page = Get(monitor.port, "/").body;
  EXPECT_NE(page.find("<span class=\"reading\" id=\"step\">6 of 11</span>"), std::string::npos)
      << page;
  EXPECT_NE(page.find("<span class=\"reading\" id=\"expected-end\">10:58</span>"),
            std::string::npos);
  const std::string svg = Get(monitor.port, "/plot/heating-curve.svg").body;
  EXPECT_NE(svg.find("Time of day on the bench clock (hh:mm)"), std::string::npos);
  // 70 min from 08:00:49 (the event lines place second 0 there): every 10 min.
  std::vector<std::string> labels;
  const std::regex label("y=\"550.00\" text-anchor=\"middle\">([^<]*)<");
  for (std::sregex_iterator m(svg.begin(), svg.end(), label), last; m != last; ++m)
    labels.push_back((*m)[1]);
  EXPECT_EQ(labels, (std::vector<std::string>{"08:10", "08:20", "08:30", "08:40", "08:50", "09:00",
                                              "09:10"}));
  EXPECT_NE(Get(monitor.port, "/plot/resistance.svg").body.find(">09:00<"), std::string::npos);

  ServedMonitor ended(log);
  const json done = json::parse(Get(ended.port, "/api/status").body)["sweep"];
  EXPECT_EQ(done, json({{"step", nullptr},
                        {"steps", nullptr},
                        {"step_text", "-"},
                        {"expected_end", nullptr},
                        {"expected_end_text", "-"}}));
  const testing::Exposition after = testing::ParseExposition(Get(ended.port, "/metrics").body);
  EXPECT_EQ(after.samples.count("varn_sweep_step"), 0u);
  EXPECT_EQ(after.samples.count("varn_sweep_steps"), 0u);
  EXPECT_EQ(after.samples.count("varn_measurement_expected_end_timestamp_seconds"), 0u);
  EXPECT_EQ(after.types.at("varn_measurement_expected_end_timestamp_seconds"), "gauge");
}

// An end after midnight says so; a range the log cannot tell gives the step alone.
TEST(MonitorHttp, AnEndAfterMidnightAndACountNotTold) {
  const std::string start = testing::kTitle + Event(0, "23:50", "Programmstart") +
                            Event(0, "23:50", "Will measure upwards");
  const std::string user =
      Event(0, "23:50", "User Mustermann startet a new Measurement! Date: 2026-12-31");
  ServedMonitor monitor(
      start +
      Event(0, "23:50",
            "minimum current to be set:  0.00 A      maximum current to be set:  2.00 A") +
      Event(0, "23:50", "Step size current:  1.00 A") + user +
      Event(8, "23:50", "Setting new current to   0.00 A") +
      Event(546, "23:59", "Setting new current to   1.00 A"));
  // 23:59:30 + 538 s + 938 s
  const json sweep = json::parse(Get(monitor.port, "/api/status").body)["sweep"];
  EXPECT_EQ(sweep["expected_end_text"], "00:24 (+1 day)");
  EXPECT_EQ(sweep["step_text"], "2 of 3");
  ServedMonitor untold(
      start +
      Event(0, "23:50",
            "minimum current to be set:  0.00 A      maximum current to be set:  5.00 A") +
      Event(0, "23:50", "Step size current:  0.05 A") + user +
      Event(8, "23:50", "Setting new current to   0.00 A") +
      Event(546, "23:59", "Setting new current to   0.05 A"));
  const std::string page = Get(untold.port, "/").body;
  EXPECT_NE(page.find("<span class=\"reading\" id=\"step\">2</span>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"reading\" id=\"expected-end\">-</span>"), std::string::npos);
  const testing::Exposition e = testing::ParseExposition(Get(untold.port, "/metrics").body);
  EXPECT_EQ(e.samples.at("varn_sweep_step"), 2);
  EXPECT_EQ(e.samples.count("varn_sweep_steps"), 0u);
}

}  // namespace
}  // namespace varn_monitor
