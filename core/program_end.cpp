#include "core/program_end.h"

#include <cstdlib>

#include "core/module_reset.h"
#include "platform/process.h"

namespace {

ProgramEndHooks Hooks;

void ResetProgramEnd() { Hooks = ProgramEndHooks{}; }
const ModuleReset kReset(&ResetProgramEnd);

}  // namespace

void InstallProgramEnd(const ProgramEndHooks& hooks) { Hooks = hooks; }

bool MakeBenchSafe(bool (*wait_before)(int ms), void (*after_first)(bool safe)) {
  if (Hooks.make_bench_safe != nullptr) return Hooks.make_bench_safe(wait_before, after_first);
  after_first(true);
  return true;
}

void EndProgram(int code) {
  if (Hooks.end != nullptr) Hooks.end(code);
  // Only the safe end ends the process. A floor run without it (a program
  // that did not install it) must neither go on nor hang.
  std::abort();
}
