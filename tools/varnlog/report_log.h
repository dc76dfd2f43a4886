// The log as the report reads it: the shared reader of the controller's
// log format (also used by the live monitor), with its names in this
// namespace.
#pragma once

#include "varnlog/log_events.h"
#include "varnlog/measurements.h"
#include "varnlog/numbers.h"

namespace varn_report {
using namespace varnlog;
}  // namespace varn_report
