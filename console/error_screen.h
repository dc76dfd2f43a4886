// The one way the program reports an error the operator must see.
#pragma once

#include "core/state.h"

// fatal: does not return (exit code 1 after a key). Non-fatal: returns
// after a key with Redraw set, or ends the program with code 2 on x or X.
void ReportError(const ShortText& message, bool fatal);
// From now on an error screen waits for nobody: the program is ending (a
// stop from outside) and a screen must not hold it up.
void ReportErrorsWithoutWaiting();
// True once a fatal error screen stands: the program only waits for its end.
bool FatalErrorShown();
void ResetErrorScreenModule();
