// The monitor in the test's own process: a log in a fresh directory, its
// state read by the monitor's own code and served on 127.0.0.1 at a port
// of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "announcer.h"
#include "http_server.h"
#include "log_follower.h"
#include "log_reading.h"
#include "monitor_app.h"
#include "monitor_fixtures.h"

namespace varn_monitor::testing {

inline double WallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct ServedMonitor {
  explicit ServedMonitor(const std::string& log_bytes, HttpOptions options = Options(),
                         std::function<HttpResponse(const HttpRequest&, MonitorApp&)> wrap = {})
      : dir(OutputDir()),
        log(dir / "VARN.LOG"),
        follower(log.string()),
        app(log.string(), true, &WallNow),
        announcer("", "", log.string()),
        reading(follower, app, announcer, &WallNow) {
    if (!log_bytes.empty()) Write(log, log_bytes);
    Read();
    std::string error;
    HttpHandler handler = [this, wrap](const HttpRequest& r) {
      return wrap ? wrap(r, app) : app.Handle(r);
    };
    started = server.Start(options, handler, error);
    EXPECT_TRUE(started) << error;
    port = server.port();
  }
  static HttpOptions Options() {
    HttpOptions options;
    options.listen = "127.0.0.1:0";
    return options;
  }
  void Read() {
    std::string problems;
    reading.Read(problems);
    EXPECT_EQ(problems, "");
  }

  std::filesystem::path dir, log;
  LogFollower follower;
  MonitorApp app;
  Announcer announcer;
  LogReading reading;
  HttpServer server;
  bool started = false;
  int port = 0;
};

}  // namespace varn_monitor::testing
