// Compiled into every test program (not into the support library, whose
// unused parts the linker leaves out): the simulated bench is the backend
// "simbench" of every GPIB.CFG a test writes, from before the first test.
#include "simbench/simbench.h"

namespace {

const bool kRegistered = (gpib::simbench::RegisterBackend(), true);

}  // namespace
