// The status screen, drawn whole from the state.
#pragma once

void ShowStatusScreen();
