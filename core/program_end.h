// The one way out of the process. The program installs its safe end at
// start-up; every floor below asks for it through these calls without
// knowing what ending involves (instruments, tick hook, terminal).
#pragma once

struct ProgramEndHooks {
  // Leaves the bench safe: clears the supply once if current may flow, and
  // removes the tick hook. True when the bench is safe; called again after
  // a clear that went out, it does nothing new.
  bool (*make_bench_safe)() = nullptr;
  // How long to wait before trying again after a clear that did not go out.
  int (*retry_ms)() = nullptr;
  // True while a bus call in progress keeps the clear from going out: it
  // may go out once that call is over.
  bool (*clear_waits_for_the_bus)() = nullptr;
  // Ends the process with the exit code; does not return.
  void (*end)(int code) = nullptr;
};

void InstallProgramEnd(const ProgramEndHooks& hooks);
bool MakeBenchSafe();
int MakeBenchSafeRetryMs();
bool ClearWaitsForTheBus();
[[noreturn]] void EndProgram(int code);
