// The command line of varn-fit: the cable's model fitted to a logged
// measurement. Exit codes: 0 fitted, 2 a bad argument or file, or a
// measurement that cannot determine the parameters, 3 no convergence.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace varn_rehearse {

int RunFit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace varn_rehearse
