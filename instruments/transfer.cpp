#include "instruments/transfer.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "console/dialog_kit.h"
#include "console/lights.h"
#include "core/module_reset.h"
#include "instruments/gpib_interface.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/sound_and_lamps.h"

namespace {

struct TransferState {
  // A library call of GpibWrite or GpibRead (or the instruments' clears)
  // is in progress: the watchdog keeps off the bus.
  bool gpib_busy = false;
  ShortText first_problem;
  bool last_failed = false;  // the last GpibWrite or GpibRead failed
  // A transfer found no board (an adapter out of reach) and said so once:
  // until one succeeds again, failures open no box that holds the keys.
  bool board_lost = false;
};
TransferState Transfer;

// ibsta bits, tested from bit 15 down to bit 0.
constexpr const char* kStatusBitTexts[16] = {
    " DCAS", " DTAS",  " LACS",  " TACS", " ATN",  " CIC", " REM",  " LOK",
    " CMPL", " EVENT", " SPOLL", " RQS",  " SRQI", " END", " TIMO", " ERR",
};

struct ErrorText {
  uint16_t code;
  const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {0, " EDVR <DOS Error>"},         {1, " ECIC <Not CIC>"},
    {2, " ENOL <No Listener>"},       {3, " EADR <Address error>"},
    {4, " EARG <Invalid argument>"},  {5, " ESAC <Not Sys Ctrlr>"},
    {6, " EABO <Op. aborted>"},       {7, " ENEB <No GPIB board>"},
    {8, " EDMA <DMA error>"},         {10, " EOIP <Async I/O in prg>"},
    {11, " ECAP <No capability>"},    {12, " EFSO <File sys. error>"},
    {14, " EBUS <Command error>"},    {15, " ESTB <Status byte lost>"},
    {16, " ESRQ <SRQ stuck on>"},     {20, " ETAB <Table Overflow>"},
    {252, " ECFG <Incorrect board>"},
};

constexpr int kBoxColumn = 22;
constexpr int kKeyWaitSteps = 15;
constexpr int kKeyWaitStepMs = 200;
constexpr int kOverlapToneHz = 100;
constexpr int kOverlapStepMs = 10;
constexpr int32_t kReadMaximum = 255;
constexpr const char* kNotOneLine = "IBRD answer is not one line of text";

// A box row written piece by piece, as it is put together.
void WriteAt(int row, std::initializer_list<std::string_view> pieces) {
  platform::GotoXY(kBoxColumn, row);
  for (const std::string_view piece : pieces) platform::Write(piece);
}

std::string StatusBitTexts(uint16_t sta) {
  std::string texts;
  for (int bit = 15; bit >= 0; --bit)
    if (sta & (1u << bit)) texts += kStatusBitTexts[bit];
  return texts;
}

const char* ErrorCodeText(uint16_t err) {
  for (const ErrorText& e : kErrorTexts)
    if (e.code == err) return e.text;
  return "";
}

// A transfer may only start when none is in progress; the wait lasts until
// the transfer that set the flag has finished.
void AwaitOverlappingTransfer() {
  if (!Transfer.gpib_busy) return;
  ShowGpibStatus("Overlapping Read");
  platform::Sound(kOverlapToneHz);
  while (Transfer.gpib_busy) platform::Delay(kOverlapStepMs);
  platform::NoSound();
}

bool TransferFailed(const GpibStatusWords& s) { return (s.sta & GpibErrBit) != 0; }

// After a transfer: one box for an outage of the board, and none for the
// failures while it lasts; a transfer that went through ends it.
void Report(bool failed, const ShortText& message) {
  const GpibStatusWords s = GpibStatus();
  if (!failed) {
    Transfer.board_lost = false;
    return;
  }
  ShowGpibStatus(message);
  if (TransferFailed(s) && s.err == GpibNoBoard && GpibBoardLost()) Transfer.board_lost = true;
}

// Our instruments answer one line of printable ASCII; a carriage return may
// stand before the final line feed. Anything else (a line end inside, an
// unsolicited line glued in front, binary bytes, an adapter's end mark) is
// not an answer to the command that asked.
bool OneLineOfText(std::string_view answer) {
  for (size_t i = 0; i < answer.size(); ++i) {
    const auto c = static_cast<unsigned char>(answer[i]);
    if (c == '\r' && i + 1 == answer.size()) continue;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

ShortText FirstGpibProblem() { return Transfer.first_problem; }
void ForgetGpibProblems() { Transfer.first_problem.clear(); }

void ShowGpibStatus(ShortText message) {
  // The outage has had its box; the program stays at the operator's keys.
  if (Transfer.board_lost) return;
  const GpibStatusWords s = GpibStatus();
  if (Transfer.first_problem.empty()) {
    const size_t text = message.find_first_not_of(' ');
    Transfer.first_problem =
        CutToShortText((text == ShortText::npos ? ShortText() : message.substr(text)) +
                       ", IBERR=" + std::to_string(s.err) + ErrorCodeText(s.err));
  }
  // Keys typed before the box appeared are dropped; one pressed once it
  // stands, during its tone too, ends the wait and is consumed, so none
  // is lost to a box that then closes by itself.
  platform::DiscardWaitingKeys();
  DrawDialogFrame();
  WriteAt(9, {message});
  WriteAt(10, {"   IBSTA=", std::to_string(s.sta), " <", StatusBitTexts(s.sta), " >"});
  WriteAt(11, {"   IBERR=", std::to_string(s.err), ErrorCodeText(s.err)});
  WriteAt(12, {"   IBCNT=", std::to_string(s.cnt)});
  Beep(false);
  WriteAt(14, {"Press key to continue or Wait"});
  for (int step = 0; step < kKeyWaitSteps; ++step) {
    platform::Delay(kKeyWaitStepMs);
    if (platform::KeyPressed()) break;
  }
  platform::DiscardWaitingKeys();
}

void PadDeviceName(const ShortText& name, char field[32]) {
  for (size_t i = 0; i < 32; ++i) field[i] = i < name.size() ? name[i] : ' ';
}

void GpibWrite(int16_t device, ShortText text) {
  AwaitOverlappingTransfer();
  Transfer.gpib_busy = true;
  // The write buffer holds at most 255 characters and the end byte.
  text = CutToShortText(text);
  char buffer[kShortTextMax + 1];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = static_cast<char>(EosByte);
  const int32_t n = static_cast<int32_t>(text.size() + 1);
  SetLights(ScrollLockLight, true);
  GpibSend(device, buffer, n);
  SetLights(ScrollLockLight, false);
  Transfer.gpib_busy = false;
  const GpibStatusWords s = GpibStatus();
  Transfer.last_failed = s.cnt != n || TransferFailed(s);
  // The message is made only for the box that shows it.
  Report(Transfer.last_failed,
         Transfer.last_failed ? CutToShortText("   IBWRT failed while writing " + text) : "");
}

void GpibRead(int16_t device, ShortText& answer) {
  answer.clear();
  AwaitOverlappingTransfer();
  char buffer[kShortTextMax + 1] = {};
  Transfer.gpib_busy = true;
  SetLights(NumLockLight, true);
  GpibReceive(device, buffer, kReadMaximum);
  SetLights(NumLockLight, false);
  Transfer.gpib_busy = false;
  const GpibStatusWords s = GpibStatus();
  Transfer.last_failed = true;
  if (s.cnt == 0 || TransferFailed(s)) {
    Report(true, "IBRD failed");
    return;
  }
  // Never more than the buffer holds, whatever count the library reports.
  const size_t received = s.cnt < kReadMaximum ? s.cnt : kReadMaximum;
  const std::string_view text(buffer, received - 1);
  if (!OneLineOfText(text)) {
    GpibTraceNote("GpibRead refused the answer", text, "not one line of text");
    ShowGpibStatus(kNotOneLine);
    return;
  }
  Transfer.last_failed = false;
  Report(false, "");
  if (static_cast<uint8_t>(buffer[received - 1]) != EosByte)
    ShowGpibStatus("IBRD String does not contain EOS Byte");
  answer.assign(text);
}

bool LastTransferFailed() { return Transfer.last_failed; }

bool GpibBusy() { return Transfer.gpib_busy; }
void SetGpibBusy(bool busy) { Transfer.gpib_busy = busy; }

void ResetTransferModule() { Transfer = TransferState{}; }

namespace {
const ModuleReset kReset(&ResetTransferModule);
}  // namespace
