// The fsync calls that reached the system, seen at the boundary: the test
// program puts its own fsync in front of the C library's, which records
// the path of each descriptor synced and then syncs it for real.
#pragma once

#include <string>
#include <vector>

namespace files_test {

// The host paths synced since the last Forget, in order.
std::vector<std::string> RealSyncs();
void ForgetRealSyncs();

}  // namespace files_test
