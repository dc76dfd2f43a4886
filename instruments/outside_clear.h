// The power supply's device clear from a process of its own: the guard
// after the controller ended, or `varn --clear-supply` from any shell. It
// reaches the bus through its own instance of the GPIB library and the
// same GPIB.CFG, without a screen and without touching the multimeter.
#pragma once

// Board set up, the supply found, its device clear; tried again (spaced
// by one second) while it fails, at most `attempts` times. True only when
// a clear went out without an error: the proof the bench is safe.
bool ClearSupplyFromOutside(int attempts);
