// The controller's settings file beside the event log (C:\VARN\VARN.INF
// beside C:\VARN\VARN.LOG), read for the one setting the monitor shows:
// the maximum cable temperature, at which the watchdog stops the run.
// Read only, as the log is.
#pragma once

#include <optional>
#include <string>

namespace varn_monitor {

// VARN.INF in the log's directory.
std::string InfoFileBeside(const std::string& log_path);

// The maximum cable temperature in °C; none when the file is missing, is no
// settings record (301 bytes) or holds no maximum above 0.
std::optional<double> MaxTemperatureFrom(const std::string& info_path);

}  // namespace varn_monitor
