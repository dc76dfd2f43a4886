// Modules that keep state of their own (beyond the two records) register
// how they start afresh, so that a new run in the same process (the tests)
// begins as at process start without a hand-kept list of modules.
#pragma once

using ModuleResetProc = void (*)();

// A namespace-scope object of this type in a module registers its reset.
struct ModuleReset {
  explicit ModuleReset(ModuleResetProc reset);
};

// The two records cleared, then every registered module reset.
void ResetAllModules();
