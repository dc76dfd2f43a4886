// Stand-in until the settings dialogs land.
#include "console/settings_dialogs.h"

#include "console/dialog_kit.h"
#include "core/state.h"
#include "platform/platform.h"

void AskClock() {}
void AskUserName() {}
void AskShuntResistance() {}
void AskMaxTemperature() {}
void AskInterval() {}
void AskAmountOfValues() {}
void AskEnvironmentTemperature() {}
void AskExtraTemperatures() { State.ExtraTemperatures = AskYesNo("Take additional", "temperature measurements?", AnswerYes); }
void ConfirmationTone() {
  platform::Sound(1200);
  platform::Delay(80);
  platform::NoSound();
}
