// The one way the program reports an error the operator must see.
#pragma once

#include "core/state.h"

// fatal: does not return (exit code 1 after a key). Non-fatal: returns
// after a key with Redraw set, or ends the program with code 2 on x or X
// (the message then goes to standard error too).
void ReportError(const ShortText& message, bool fatal);
// A fatal error with its cause on a line of its own under the message (the
// line the library or the set-up gave). Message and cause also go to
// standard error once the terminal has been put back.
[[noreturn]] void ReportFatalError(const ShortText& message, const ShortText& cause);
// From now on an error screen waits for nobody: the program is ending (a
// stop from outside) and a screen must not hold it up.
void ReportErrorsWithoutWaiting();
// From now on a non-fatal report waits for nobody: a safety stop is under
// way, whose clear must not wait for a key. The reports are kept and shown
// on the fatal screen after the clear.
void HoldReportsForTheFatalScreen();
// True once a fatal error screen stands: the program only waits for its end.
bool FatalErrorShown();
// What became of the supply's clear, for the fatal screen's last line.
enum class ClearState { None, TryingAgain, Cleared, GaveUp };
// A clear made while the fatal screen stands (the end's own attempts
// after the screen's key): the screen's last line tells it, once per change.
void TellClearState(ClearState state);
void ResetErrorScreenModule();
