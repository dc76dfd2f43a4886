// The eight settings dialogs.
#pragma once

void AskClock();
void AskUserName();
void AskShuntResistance();
void AskMaxTemperature();
void AskInterval();
void AskAmountOfValues();
void AskEnvironmentTemperature();
void AskExtraTemperatures();
// The confirmation tone after a logged change: 1200 Hz, 80 ms.
void ConfirmationTone();
