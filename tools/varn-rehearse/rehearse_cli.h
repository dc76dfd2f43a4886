// The command line of varn-rehearse: a plan rehearsed, or a logged
// measurement replayed. Exit codes: 0 the run finishes, 1 the watchdog
// stops it (or it ends otherwise before its last setting), 2 a bad plan,
// file or argument, 3 the rehearsal could not go on.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace varn_rehearse {

int RunRehearse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace varn_rehearse
