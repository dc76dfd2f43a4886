// Stand-in until the dialog kit lands.
#include "console/dialog_kit.h"

#include "platform/platform.h"

void Beep(bool high) {
  platform::Sound(high ? 1500 : 200);
  platform::Delay(50);
  platform::NoSound();
}
void DrawDialogFrame() {}
void ShowMessage(ShortText text) {
  platform::GotoXY(20, 10);
  platform::Write(text);
  platform::ReadKey();
}
bool AskYesNo(ShortText, ShortText, int16_t defaultAnswer) {
  uint8_t key = platform::ReadKey();
  if (key == 'j' || key == 'J' || key == 'y' || key == 'Y') return true;
  if (key == 'n' || key == 'N' || key == 27) return false;
  return defaultAnswer == AnswerYes;
}
