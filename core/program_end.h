// The one way out of the process. The program installs its safe end at
// start-up (and with every reset of its modules); every floor below asks
// for it through these calls without knowing what ending involves
// (instruments, tick hook, terminal, how often a clear is tried again).
#pragma once

struct ProgramEndHooks {
  // The fatal screen's share of the way out: makes the bench safe (the
  // supply cleared once if current may flow, the tick hook removed) and,
  // after an attempt that failed, tries again as the end's one policy
  // allows while the screen stands. Before each further attempt it calls
  // wait_before(ms), which waits that long and is true when the screen
  // stops standing (someone answered it). after_first runs once, after the
  // first attempt, with its outcome. True when the bench is safe.
  bool (*make_bench_safe)(bool (*wait_before)(int ms), void (*after_first)(bool safe)) = nullptr;
  // Ends the process with the exit code; does not return.
  void (*end)(int code) = nullptr;
};

void InstallProgramEnd(const ProgramEndHooks& hooks);
// Without an installed end: nothing to make safe (true, after_first told so).
bool MakeBenchSafe(bool (*wait_before)(int ms), void (*after_first)(bool safe));
// Without an installed end the program is at fault (it installs its end
// before anything can end it): the process aborts rather than go on.
[[noreturn]] void EndProgram(int code);
