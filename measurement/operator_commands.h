// Operator key commands and the measurement start sequence with preview.
#pragma once

void HandleKey();
void AskDirectionAndRange();
bool PreviewMeasurement();
void WaitKeyFooter();
