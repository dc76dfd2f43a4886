#include "core/module_reset.h"

#include <vector>

#include "core/state.h"

namespace {

// Built on first use: registrations run during static initialisation, in
// no fixed order between translation units.
std::vector<ModuleResetProc>& Registered() {
  static std::vector<ModuleResetProc> resets;
  return resets;
}

}  // namespace

ModuleReset::ModuleReset(ModuleResetProc reset) { Registered().push_back(reset); }

void ResetAllModules() {
  ResetState();
  for (ModuleResetProc reset : Registered()) reset();
}
