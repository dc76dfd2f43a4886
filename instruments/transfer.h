// Every command to an instrument and every answer passes GpibWrite and
// GpibRead: end-of-string byte, the busy flag for the watchdog, the lamps,
// and the GPIB status box for every failed transfer.
#pragma once

#include <cstdint>

#include "core/state.h"

constexpr uint8_t EosByte = 0x0A;

// True while a library call of GpibWrite or GpibRead is in progress.
bool GpibBusy();
// The instruments' own bus work (set-up, release, the emergency clear)
// holds the flag too.
void SetGpibBusy(bool busy);

void ShowGpibStatus(ShortText message);
// The first GPIB status box since ForgetGpibProblems, as one line: its
// message and the error code ("IBFind(DMM) failed, IBERR=0 EDVR <DOS
// Error>"); empty when none came. What a failed set-up names as its cause.
ShortText FirstGpibProblem();
void ForgetGpibProblems();
void PadDeviceName(const ShortText& name, char field[32]);
void GpibWrite(int16_t device, ShortText text);
void GpibRead(int16_t device, ShortText& answer);
// True when the last GpibWrite or GpibRead failed: a write that did not go
// out whole, a read that gave no answer or one that is not one line of an
// instrument's text. A command that failed did not select what the next
// read returns.
bool LastTransferFailed();
void ResetTransferModule();
