// The dialog at the start of a measurement that opens the personal output
// file (XFile).
#pragma once

void AskPersonalFile();
