// The dialog box in the middle of the screen, the two short tones, the
// message box and the yes/no box.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "platform/keys.h"

constexpr int16_t AnswerYes = 1;
constexpr int16_t AnswerNo = 0;

void Beep(bool high);
void DrawDialogFrame();
void ShowMessage(ShortText text);
bool AskYesNo(ShortText line1, ShortText line2, int16_t defaultAnswer);

// One key press: its code, or 0 for a key without a character (an arrow, a
// function key), whose second code is taken with it so that it never reads
// as a key of its own.
constexpr uint8_t ExtendedKey = platform::key::kExtended;
uint8_t ReadKeyPress();
