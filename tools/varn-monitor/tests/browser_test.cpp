// The page in a real browser: headless Chromium loads it while rows are
// appended to the log (right after the page went out, at the script's
// first look at the status), and its DOM must then show the new values
// and plots with the new points, without a reload. A screenshot of the
// page is kept beside the test's output. Without Chromium the test is
// skipped, and says so.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <regex>

#include "served_monitor.h"
#include "varnlog/log_lines.h"

namespace varn_monitor {
namespace {

using testing::ExampleLog;
using testing::LinesOf;
using testing::ServedMonitor;

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 65536> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

std::string Chromium() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    const std::string path = Output(std::string("command -v ") + name + " 2>/dev/null");
    if (!path.empty()) return path.substr(0, path.find('\n'));
  }
  return "";
}

// Headless, quiet, nothing from the network but the page, a fresh profile.
std::string ChromiumCommand(const std::string& chromium, const std::filesystem::path& profile,
                            const std::string& what, const std::string& url) {
  std::string command = "timeout 90 " + chromium +
                        " --headless --disable-gpu --disable-quic --no-first-run"
                        " --disable-background-networking --disable-component-update"
                        " --disable-sync --user-data-dir=" +
                        profile.string();
  if (::geteuid() == 0) command += " --no-sandbox";
  return command + " --virtual-time-budget=10000 " + what + " " + url + " 2>/dev/null";
}

// The text of the element with this id.
std::string TextOf(const std::string& dom, const std::string& id) {
  std::smatch m;
  if (!std::regex_search(dom, m, std::regex("id=\"" + id + "\">([^<]*)<")))
    return "<no " + id + ">";
  return m[1];
}

std::string DataPoints(const std::string& dom, const std::string& series) {
  std::smatch m;
  if (!std::regex_search(
          dom, m, std::regex("data-name=\"" + series + "[^\"]*\"[^>]*data-points=\"(\\d+)\"")))
    return "<no " + series + ">";
  return m[1];
}

TEST(MonitorBrowser, ThePageFollowsTheRunWithoutAReload) {
  const std::string chromium = Chromium();
  if (chromium.empty())
    GTEST_SKIP() << "Chromium is not installed (Debian package chromium): the page is not tried "
                    "in a browser";
  // The log up to its 200th row; the next 30 rows and the change between
  // them come while the page is open.
  const std::vector<std::string> lines = LinesOf(ExampleLog());
  std::string before, after;
  int rows = 0;
  std::optional<varnlog::DataRow> last_row;
  for (const std::string& line : lines) {
    const bool row = line.find(";;") != std::string::npos;
    if (row) ++rows;
    if (rows > 230) break;
    (rows <= 200 && !(row && rows == 201) ? before : after) += line;
    if (row && rows > 200) {
      last_row = varnlog::ParseLine(line.substr(0, line.size() - 2), 0).row;
    }
  }
  ASSERT_TRUE(last_row);
  ASSERT_NE(after.find("Setting new current to"), std::string::npos);

  ServedMonitor* served = nullptr;
  std::atomic<bool> appended{false};
  ServedMonitor monitor(before, ServedMonitor::Options(),
                        [&](const HttpRequest& request, MonitorApp& app) {
                          if (request.path == "/api/status" && !appended.exchange(true)) {
                            testing::Append(served->log, after);
                            served->Read();
                          }
                          return app.Handle(request);
                        });
  served = &monitor;
  const std::string url = "http://127.0.0.1:" + std::to_string(monitor.port) + "/";
  const std::string first = testing::Get(monitor.port, "/").body;
  EXPECT_EQ(DataPoints(first, "cable temperature"), "200");
  // The seventh of eleven settings (0.5 to 3 A and back in 0.5 A); its end
  // from the hold of 3 A after 2.5 A.
  EXPECT_EQ(TextOf(first, "step"), "7 of 11");
  EXPECT_EQ(TextOf(first, "expected-end"), "10:57");

  const std::string dom =
      Output(ChromiumCommand(chromium, monitor.dir / "profile", "--dump-dom", url));
  ASSERT_TRUE(appended) << "the page never asked for the status\n" << dom.substr(0, 2000);
  ASSERT_NE(dom.find("id=\"plot-heating\""), std::string::npos) << dom.substr(0, 2000);
  char temperature[32];
  std::snprintf(temperature, sizeof temperature, "%.2f \u00b0C",
                *last_row->values[varnlog::kCableTemp]);
  EXPECT_EQ(TextOf(dom, "temperature"), temperature);
  std::string extra;
  for (int i = 0; i < 5; ++i) {
    char one[32];
    std::snprintf(one, sizeof one, "%s%.1f \u00b0C", i ? " \u00b7 " : "",
                  *last_row->values[static_cast<size_t>(varnlog::kExtraTemp1 + i)]);
    extra += one;
  }
  EXPECT_EQ(TextOf(dom, "extra"), extra);
  EXPECT_EQ(TextOf(dom, "latest-row"), "row 230 at " + std::to_string(last_row->time_s) + " s");
  EXPECT_EQ(TextOf(dom, "state"), "measuring");
  EXPECT_NE(dom.find(" Setting new current to   3.00 A</li>"), std::string::npos);
  EXPECT_EQ(DataPoints(dom, "cable temperature"), "230");
  EXPECT_EQ(DataPoints(dom, "cable resistance"), "229");  // not the one at 0 A
  // The eighth, and the end from the hold seen last (this run ended at 10:58).
  EXPECT_EQ(TextOf(dom, "step"), "8 of 11");
  EXPECT_EQ(TextOf(dom, "expected-end"), "10:58");
  // Two hours on the bench clock from 08:00: every half hour.
  EXPECT_NE(dom.find("Time of day on the bench clock (hh:mm)"), std::string::npos);
  for (const char* label : {">08:30</text>", ">09:00</text>", ">09:30</text>", ">10:00</text>"})
    EXPECT_NE(dom.find(label), std::string::npos) << label;

  // The screenshot, kept as the test's artefact.
  const std::filesystem::path shot = monitor.dir / "page.png";
  Output(ChromiumCommand(chromium, monitor.dir / "profile-2",
                         "--window-size=1280,1500 --screenshot=" + shot.string(), url));
  EXPECT_EQ(testing::ReadBytes(shot).substr(0, 4), "\x89PNG") << shot;
}

// After a safety stop the badge says so and the tiles say they hold the
// run's last reading; with read-outs silent, and with a monitor that gives
// no status, the badge itself turns.
TEST(MonitorBrowser, TheBadgeAndTheTilesTellTheTruth) {
  const std::string chromium = Chromium();
  if (chromium.empty())
    GTEST_SKIP() << "Chromium is not installed (Debian package chromium): the page is not tried "
                    "in a browser";
  const std::string running = testing::Fixture("endings/zero_shunt_running.log");
  const std::string stop =
      "400;10:07 - Cable Temperature exeeded MaxTemp - Program aborted. Please check measurement "
      "setup.\r\n";
  std::atomic<int> asked{0};
  ServedMonitor* served = nullptr;
  ServedMonitor monitor(running, ServedMonitor::Options(),
                        [&](const HttpRequest& request, MonitorApp& app) {
                          if (request.path == "/api/status" && asked++ == 0) {
                            testing::Append(served->log, stop);
                            served->Read();
                          }
                          return app.Handle(request);
                        });
  served = &monitor;
  const std::string url = "http://127.0.0.1:" + std::to_string(monitor.port) + "/";
  const std::string first = testing::Get(monitor.port, "/").body;
  EXPECT_EQ(TextOf(first, "state"), "measuring");
  EXPECT_EQ(TextOf(first, "extra"), "not taken");
  EXPECT_NE(first.find("id=\"values-note\" hidden"), std::string::npos);
  const std::string dom =
      Output(ChromiumCommand(chromium, monitor.dir / "profile", "--dump-dom", url));
  ASSERT_GT(asked, 0) << dom.substr(0, 2000);
  EXPECT_EQ(TextOf(dom, "state"), "safety stop");
  EXPECT_EQ(TextOf(dom, "values-note"),
            "The last reading of the run, not the present (safety stop).");
  EXPECT_EQ(dom.find("id=\"values-note\" hidden"), std::string::npos);
  EXPECT_NE(dom.find("class=\"values past\""), std::string::npos);

  // Read-outs that stopped: the badge turns, on the page as served and in the browser.
  ServedMonitor silent("");
  testing::Write(silent.log, running);
  std::filesystem::last_write_time(
      silent.log, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  silent.Read();
  const std::string silent_url = "http://127.0.0.1:" + std::to_string(silent.port) + "/";
  EXPECT_EQ(TextOf(testing::Get(silent.port, "/").body, "state"),
            "measuring \u2013 read-outs stopped");
  const std::string silent_dom =
      Output(ChromiumCommand(chromium, silent.dir / "profile", "--dump-dom", silent_url));
  EXPECT_EQ(TextOf(silent_dom, "state"), "measuring \u2013 read-outs stopped");

  // A monitor that gives no status.
  ServedMonitor gone(running, ServedMonitor::Options(),
                     [&](const HttpRequest& request, MonitorApp& app) {
                       if (request.path == "/api/status")
                         return HttpResponse{503, "text/plain", "gone\n", {}, {}};
                       return app.Handle(request);
                     });
  const std::string gone_dom =
      Output(ChromiumCommand(chromium, gone.dir / "profile", "--dump-dom",
                             "http://127.0.0.1:" + std::to_string(gone.port) + "/"));
  EXPECT_EQ(TextOf(gone_dom, "state"), "the monitor does not answer");
  EXPECT_NE(gone_dom.find("class=\"state state-offline\""), std::string::npos);
}

}  // namespace
}  // namespace varn_monitor
