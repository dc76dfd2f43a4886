// Program entry, start-up, main loop and shutdown.
#pragma once

constexpr const char* ProgramFileName = "VARN.EXE";

// The whole program on the installed platform; it ends the process through
// the safe end with the exit code of the way it ended.
[[noreturn]] void RunProgram();
void StartUp();
// Every module's own state as at process start (for a new run in tests),
// the safe end installed.
void ResetProgramModules();
// True when the first command-line parameter was exactly "cold".
bool ColdStart();
