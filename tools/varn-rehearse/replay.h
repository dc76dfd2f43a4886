// A logged measurement replayed: its plan taken from the log (directions,
// range, interval, values per setting, shunt) and rehearsed on the
// simulated bench, the predicted cable temperature of each data row set
// against the logged one. Where the measurement began against the
// controller's ticks is not in the log (the seconds are counted, and the
// watchdog checks, at the tick's callbacks): it moves a current change that
// falls due during a read-out by a second, and a reading by part of one. So
// the replay starts the measurement at each second of a check period and
// keeps the start that meets the most logged rows on the log's schedule,
// the closest of those.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "varnlog/measurements.h"

namespace varn_rehearse {

struct RowComparison {
  int64_t time_s = 0;
  double logged_c = 0;
  double predicted_c = 0;
};

struct ReplayResult {
  std::vector<RowComparison> rows;
  double largest_k = 0;  // the largest difference, predicted - logged
  int64_t largest_at_s = 0;
  double rms_k = 0;
  int64_t start_delay_s = 0;
  // The second from which the log leaves its plan's schedule (a postponed
  // or stopped measurement); rows from it on are not compared.
  std::optional<int64_t> leaves_schedule_s;
};

bool Replay(const varnlog::Log& log, const varnlog::Measurement& m, const std::string& cfg_text,
            ReplayResult* result, std::string* message);

int RunReplay(const std::string& log_bytes, const std::string& log_name, std::optional<int> number,
              const std::string& cfg_text, std::ostream& out, std::ostream& err);

}  // namespace varn_rehearse
