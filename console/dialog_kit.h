// The dialog box in the middle of the screen, the two short tones, the
// message box and the yes/no box.
#pragma once

#include <cstdint>

#include "core/state.h"

constexpr int16_t AnswerYes = 1;
constexpr int16_t AnswerNo = 0;

void Beep(bool high);
void DrawDialogFrame();
void ShowMessage(ShortText text);
bool AskYesNo(ShortText line1, ShortText line2, int16_t defaultAnswer);
