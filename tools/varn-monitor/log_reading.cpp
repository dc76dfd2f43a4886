#include "log_reading.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "info_file.h"

namespace varn_monitor {

void LogReading::Read(std::string& problems) {
  bool replaced = false;
  std::vector<Notice> notices;
  {
    std::lock_guard<std::mutex> lock(app_.mutex());
    RunState& state = app_.state();
    const LogFollower::Sink sink{
        [&] {
          state.Reset();
          replaced = true;
        },
        [&](std::string_view line, uint64_t end_offset) { state.AddLine(line, end_offset); }};
    const LogFollower::Outcome outcome = follower_.Poll(sink);
    const double now = now_();
    state.SetLogPresent(outcome != LogFollower::Outcome::Missing);
    state.SetMaxTemperature(MaxTemperatureFrom(InfoFileBeside(follower_.path())));
    if (outcome == LogFollower::Outcome::Read) state.EndBatch(follower_.modified_s(), now);
    app_.SetLogFile(follower_.device(), follower_.inode(), follower_.offset());
    state.Check(now);
    notices = state.TakeNotices();
  }
  if (!follower_.present()) return;
  if (replaced && begun_) announcer_.LogReplaced();
  if (!begun_) announcer_.Begin(follower_.offset());
  begun_ = true;
  announcer_.Handle(notices, problems);
}

void LogReading::Check(std::string& problems) {
  std::vector<Notice> notices;
  {
    std::lock_guard<std::mutex> lock(app_.mutex());
    app_.state().Check(now_());
    notices = app_.state().TakeNotices();
  }
  if (begun_) announcer_.Handle(notices, problems);
}

int LogReading::WaitMs() {
  std::lock_guard<std::mutex> lock(app_.mutex());
  const std::optional<double> s = app_.state().SecondsToSilence(now_());
  if (!s) return -1;
  return static_cast<int>(std::min(std::ceil(*s * 1000) + 20, 3600000.0));
}

}  // namespace varn_monitor
