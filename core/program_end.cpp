#include "core/program_end.h"

#include "core/module_reset.h"
#include "platform/process.h"

namespace {

ProgramEndHooks Hooks;

void ResetProgramEnd() { Hooks = ProgramEndHooks{}; }
const ModuleReset kReset(&ResetProgramEnd);

}  // namespace

void InstallProgramEnd(const ProgramEndHooks& hooks) { Hooks = hooks; }

bool MakeBenchSafe() { return Hooks.make_bench_safe == nullptr || Hooks.make_bench_safe(); }

int MakeBenchSafeRetryMs() { return Hooks.retry_ms == nullptr ? 1000 : Hooks.retry_ms(); }

bool ClearWaitsForTheBus() {
  return Hooks.clear_waits_for_the_bus != nullptr && Hooks.clear_waits_for_the_bus();
}

void EndProgram(int code) {
  if (Hooks.end != nullptr) Hooks.end(code);
  // Without a program around (a module tested alone) the process still ends.
  platform::Exit(code);
}
