// Compiled into every test program, the benchmarks and the fuzz targets
// (not into the support library, whose unused parts the linker leaves out):
// the simulated bench is the backend "simbench" of every GPIB.CFG a test
// writes, from before the first test.
#include "simbench/simbench.h"

namespace {

[[maybe_unused]] const bool kRegistered = (gpib::simbench::RegisterBackend(), true);

}  // namespace
