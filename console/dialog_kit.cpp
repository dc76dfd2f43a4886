#include "console/dialog_kit.h"

#include <string>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/sound_and_lamps.h"

namespace {

constexpr int kHighToneHz = 1500;
constexpr int kLowToneHz = 200;
constexpr int kBeepMs = 50;

constexpr int kFrameColumn = 20;
constexpr int kFrameTop = 8;
constexpr int kFrameBottom = 15;
constexpr int kFrameInside = 40;

// Code page 437 box lines.
constexpr char kLine = '\xC4';
constexpr char kSide = '\xB3';
constexpr char kDoubleLine = '\xCD';

using platform::key::kEnter;
using platform::key::kEsc;
using platform::key::kTab;

void WriteAt(int column, int row, const std::string& text) {
  platform::GotoXY(column, row);
  platform::Write(text);
}

// A line of length n starts at column 41 - n div 2. A start column of 0 or
// less is ignored by the console, so such a line goes where the cursor stands.
void WriteCentred(int row, const ShortText& text) {
  WriteAt(41 - static_cast<int>(text.size()) / 2, row, text);
}

void DrawKeyButton() {
  const std::string lines(9, kDoubleLine);
  WriteAt(36, 12, "\xD5" + lines + "\xB8");
  WriteAt(36, 13, "\xB3 <Taste> \xB3");
  WriteAt(36, 14, "\xD4" + lines + "\xBE");
}

// The tops and bottoms of both buttons; the selected one has double lines.
void DrawButtonEdges(bool yes_selected) {
  const std::string single(8, kLine);
  const std::string twin(8, kDoubleLine);
  const std::string gap(8, ' ');
  const std::string single_top = "\xDA" + single + "\xBF";
  const std::string single_bottom = "\xC0" + single + "\xD9";
  const std::string double_top = "\xD5" + twin + "\xB8";
  const std::string double_bottom = "\xD4" + twin + "\xBE";
  if (yes_selected) {
    WriteAt(27, 12, double_top + gap + single_top);
    WriteAt(27, 14, double_bottom + gap + single_bottom);
  } else {
    WriteAt(27, 12, single_top + gap + double_top);
    WriteAt(27, 14, single_bottom + gap + double_bottom);
  }
}

}  // namespace

void Beep(bool high) {
  platform::Sound(high ? kHighToneHz : kLowToneHz);
  platform::Delay(kBeepMs);
  platform::NoSound();
}

// The frame's rows are the same every time: made once.
void DrawDialogFrame() {
  static const std::string lines(kFrameInside, kLine);
  static const std::string top = "\xDA" + lines + "\xBF";
  static const std::string inside = kSide + std::string(kFrameInside, ' ') + kSide;
  static const std::string bottom = "\xC0" + lines + "\xD9";
  WriteAt(kFrameColumn, kFrameTop, top);
  for (int row = kFrameTop + 1; row < kFrameBottom; ++row) WriteAt(kFrameColumn, row, inside);
  WriteAt(kFrameColumn, kFrameBottom, bottom);
}

void ShowMessage(ShortText text) {
  text = CutToShortText(std::move(text));
  DrawDialogFrame();
  WriteAt(38, 9, "Uuups?!");
  WriteCentred(10, text);
  Beep(false);
  platform::Delay(100);
  Beep(false);
  platform::Delay(100);
  Beep(false);
  DrawKeyButton();
  platform::GotoXY(39, 13);
  platform::Delay(120);
  // Only a key pressed after the box is up closes it; all codes available
  // at once after it (the second code of an extended key) go with it.
  platform::DiscardWaitingKeys();
  // Without a terminal nobody can answer: the box closes by itself.
  if (platform::HasTerminal()) platform::ReadKey();
  platform::DiscardWaitingKeys();
  Beep(true);
  DrawDialogFrame();
  platform::Delay(220);
}

bool AskYesNo(ShortText line1, ShortText line2, int16_t defaultAnswer) {
  bool yes = defaultAnswer == AnswerYes;
  DrawDialogFrame();
  WriteCentred(9, CutToShortText(std::move(line1)));
  WriteCentred(10, CutToShortText(std::move(line2)));
  WriteAt(27, 13, "\xB3  <J>a  \xB3        \xB3 <N>ein \xB3");
  // Without a terminal nobody can answer: the default stands.
  for (bool done = !platform::HasTerminal(); !done;) {
    DrawButtonEdges(yes);
    platform::GotoXY(yes ? 31 : 48, 13);
    const uint8_t key = ReadKeyPress();
    if (key == 'j' || key == 'J' || key == 'y' || key == 'Y') {
      yes = true;
      done = true;
    } else if (key == 'n' || key == 'N' || key == kEsc) {
      yes = false;
      done = true;
    } else if (key == kEnter) {
      done = true;
    } else if (key == ' ' || key == kTab || key == ExtendedKey) {
      yes = !yes;
    }
  }
  Beep(true);
  DrawDialogFrame();
  platform::Delay(100);
  return yes;
}

uint8_t ReadKeyPress() {
  const uint8_t key = platform::ReadKey();
  if (key == ExtendedKey) platform::ReadKey();
  return key;
}
