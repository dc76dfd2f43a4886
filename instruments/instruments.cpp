#include "instruments/instruments.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/module_reset.h"
#include "core/number_text.h"
#include "core/real6.h"
#include "instruments/gpib_interface.h"
#include "instruments/transfer.h"
#include "platform/clock.h"
#include "platform/guard_link.h"
#include "protocols/multimeter.h"
#include "protocols/power_supply.h"
#include "protocols/scanner.h"

namespace {

namespace dmm = protocols::multimeter;
namespace psu = protocols::power_supply;
namespace scanner = protocols::scanner;

// The emergency clear waits for a bus call in progress about as long as the
// supply's own timeout allows, within these bounds: a clear must neither
// give up on a bus that is about to come free nor hold an alarm for minutes.
constexpr int kClearMarginMs = 1000;
constexpr int kClearFloorMs = 2000;
constexpr int kClearCeilingMs = 60000;

struct InstrumentsState {
  int16_t board = 0;
  int16_t power_supply = 0;
  int16_t dmm = 0;
  ShortText last_scanner_command;  // the scanner's input as last selected
  bool set_up = false;
  bool cleared = true;  // the last clear of the supply went out
  // Set when the supply may be driving a current: from the set-up on, and
  // again after every current setting, until a device clear went out.
  bool may_carry_current = false;
};
InstrumentsState Instruments;

// The guard outside the process hears of it before the bus does.
void MayCarryCurrent(bool may) {
  Instruments.may_carry_current = may;
  platform::TellGuardSupplyMayCarryCurrent(may);
}

// ---- helpers ----

int16_t FindDevice(const ShortText& name) {
  char field[32];
  PadDeviceName(name, field);
  return GpibFind(field);
}

// The library's own rule: a call failed when ERR is set. (iberr alone
// cannot tell: its code 0, EDVR, is a failure of the driver.)
bool LibraryError() { return (GpibStatus().sta & GpibErrBit) != 0; }

// Sends a command that chooses what a later read returns (a scanner input,
// a function, a trigger, a query); true when it went out.
bool Prepare(int16_t device, const ShortText& command) {
  GpibWrite(device, command);
  return !LastTransferFailed();
}

// The supply's command of this meaning, with number in its slot.
ShortText SupplyCommand(psu::Meaning meaning, std::string_view number = {}) {
  return protocols::WithNumber(psu::Get(meaning).text, number);
}
ShortText MultimeterCommand(dmm::Meaning meaning) { return ShortText(dmm::Get(meaning).text); }

// A command of the multimeter's table, sent without its settling wait.
bool Prepare(dmm::Meaning meaning) { return Prepare(Instruments.dmm, MultimeterCommand(meaning)); }

// The wait the instrument needs after a command before the next one, or a
// reading, counts on it. A command that needs none waits not at all.
void Settle(int wait_ms) {
  if (wait_ms > 0) platform::Delay(wait_ms);
}
void Settle(dmm::Meaning meaning) { Settle(dmm::WaitMs(meaning)); }

bool Contains(const ShortText& text, std::string_view part) {
  return text.find(part) != ShortText::npos;
}

// A multimeter answer carries its reading in characters 1 to 12 and its
// function code from character 13; a good answer keeps only the reading
// (and whatever stands behind the 112th character).
void CheckReading(ShortText& text, std::string_view function, const ShortText& message) {
  if (text.find(function) == dmm::kReadingWidth)
    text.erase(dmm::kReadingWidth, 100);
  else
    ShowGpibStatus(message);
}

// ---- the power supply ----

// Output to 0 A, the 18 V compliance limit, and its read-back.
bool SetUpPowerSupply() {
  bool ok = true;
  GpibDeviceClear(Instruments.power_supply);
  GpibWrite(Instruments.power_supply, SupplyCommand(psu::Meaning::SetCurrent, psu::kSetUpCurrent));
  if (LibraryError()) ok = false;
  GpibWrite(Instruments.power_supply,
            SupplyCommand(psu::Meaning::SetVoltage, psu::kComplianceVoltage));
  if (LibraryError()) ok = false;
  GpibWrite(Instruments.power_supply, SupplyCommand(psu::Meaning::AskVoltage));
  if (LibraryError()) ok = false;
  ShortText answer;
  GpibRead(Instruments.power_supply, answer);
  if (LibraryError()) ok = false;
  if (!Contains(answer, psu::kComplianceReadBack)) {
    ShowGpibStatus("Could not set / read Voltage at POWER-Device!!");
    ok = false;
  }
  return ok;
}

// ---- the multimeter with scanner ----

// Voltage drop, range and trigger set-up, then the identification.
bool SetUpMultimeter() {
  bool ok = true;
  GpibDeviceClear(Instruments.dmm);
  GpibWrite(Instruments.dmm, MultimeterCommand(dmm::Meaning::SetUp));
  if (LibraryError()) ok = false;
  GpibWrite(Instruments.dmm, MultimeterCommand(dmm::Meaning::Identify));
  if (LibraryError()) ok = false;
  ShortText answer;
  GpibRead(Instruments.dmm, answer);
  if (LibraryError()) ok = false;
  if (!Contains(answer, dmm::kIdentity)) {
    ShowGpibStatus("Could not set / read DMM-Device!!");
    ok = false;
  }
  return ok;
}

// Switches the scanner to an input. An input whose command failed is not
// known to be selected: the next temperature reading selects its own again.
bool SelectScannerInput(const scanner::Command& input) {
  Instruments.last_scanner_command = input.text;
  if (Prepare(Instruments.dmm, Instruments.last_scanner_command)) return true;
  Instruments.last_scanner_command.clear();
  return false;
}

// Reads what the commands before chose. When one of them failed the
// instrument may be on another input or function: its answer is taken off
// the bus but is not this value, which counts as a failed reading (an
// empty text and the operation's report).
void ReadPrepared(bool prepared, ShortText& text, std::string_view function,
                  const ShortText& message) {
  GpibRead(Instruments.dmm, text);
  if (!prepared) text.clear();
  CheckReading(text, function, message);
}

// ---- the board ----

bool ConfigurationFailed() { return !GpibConfigurationFault().empty(); }

bool SetUpBoard() {
  bool ok = true;
  Instruments.board = FindDevice(BoardName);
  // A configuration the library could not use fails every call after it
  // the same way: its console line says all, and the fatal screen repeats it.
  if (ConfigurationFailed()) return false;
  if (LibraryError() || Instruments.board < 0) {
    ShowGpibStatus("IBFind(board) failed");
    ok = false;
  }
  GpibInitBoard(Instruments.board);
  if (LibraryError()) {
    ShowGpibStatus("IBInit board failed");
    ok = false;
  }
  GpibBecomeController(Instruments.board);
  if (LibraryError()) {
    ShowGpibStatus("IBCAC board (become active controler and assert ATN) failed");
    ok = false;
  }
  return ok;
}

bool FindInstrument(int16_t& descriptor, const char* name, const char* message) {
  descriptor = FindDevice(name);
  if (LibraryError() || descriptor < 0) {
    ShowGpibStatus(message);
    return false;
  }
  return true;
}

}  // namespace

// Every step runs, also after an earlier one failed.
bool InitInstruments() {
  SetGpibBusy(false);
  ForgetGpibProblems();
  bool ok = SetUpBoard();
  if (ConfigurationFailed()) {
    SetGpibBusy(false);
    return false;
  }
  const bool supply_found =
      FindInstrument(Instruments.power_supply, PowerSupplyName, "IBFind(power) failed");
  if (!supply_found) ok = false;
  // From here on a supply that the library knows may be driven: every end of
  // the program clears it. One it could not find was never reached.
  Instruments.set_up = supply_found;
  MayCarryCurrent(supply_found);
  if (!SetUpPowerSupply()) ok = false;
  if (!FindInstrument(Instruments.dmm, DmmName, "IBFind(DMM) failed")) ok = false;
  if (!SetUpMultimeter()) ok = false;
  if (ok) {
    ShortText scratch;
    ReadTemperature(scratch);  // leaves the scanner on the temperature input
  }
  SetGpibBusy(false);
  return ok;
}

ShortText InstrumentsSetUpFault() {
  const std::string configuration = GpibConfigurationFault();
  return configuration.empty() ? FirstGpibProblem() : CutToShortText(configuration);
}

void ReadTemperature(ShortText& text) {
  const scanner::Command& input = scanner::Get(scanner::Meaning::CableTemperatureInput);
  bool prepared = true;
  if (Instruments.last_scanner_command != input.text) {
    prepared = SelectScannerInput(input);
    Settle(input.wait_ms);
    prepared = Prepare(dmm::Meaning::TemperatureFunction) && prepared;
    if (!prepared) Instruments.last_scanner_command.clear();
    Settle(dmm::Meaning::TemperatureFunction);
  }
  ReadPrepared(prepared, text, dmm::kTemperatureCode, "Could not read Temperature!!");
}

void ReadExtraTemperatures(std::array<ShortText, 5>& texts, void (*before_each_input)()) {
  texts.fill(ShortText());
  for (size_t i = 0; i < texts.size(); ++i) {
    if (before_each_input != nullptr) before_each_input();
    const scanner::Command& input = scanner::ExtraTemperature(i);
    bool prepared = SelectScannerInput(input);
    Settle(input.wait_ms);
    prepared = Prepare(dmm::Meaning::ExtraTemperatureFunction) && prepared;
    Settle(dmm::Meaning::ExtraTemperatureFunction);
    prepared = Prepare(dmm::Meaning::ExtraTemperatureTrigger) && prepared;
    Settle(dmm::Meaning::ExtraTemperatureTrigger);
    ReadPrepared(prepared, texts[i], dmm::kTemperatureCode, "Could not read Extra Temperature!!");
  }
}

// The cable input is selected before its function command, the shunt
// input after its own.
void ReadVoltageDrops(ShortText& cableText, ShortText& shuntText) {
  const scanner::Command& cable = scanner::Get(scanner::Meaning::CableInput);
  bool prepared = SelectScannerInput(cable);
  Settle(cable.wait_ms);
  prepared = Prepare(dmm::Meaning::CableDropFunction) && prepared;
  Settle(dmm::Meaning::CableDropFunction);
  prepared = Prepare(dmm::Meaning::DropTrigger) && prepared;
  Settle(dmm::Meaning::DropTrigger);
  ReadPrepared(prepared, cableText, dmm::kVoltageDropCode, "Could not read Cable Voltage Drop!!");

  const scanner::Command& shunt = scanner::Get(scanner::Meaning::ShuntInput);
  prepared = Prepare(dmm::Meaning::ShuntDropFunction);
  Settle(dmm::Meaning::ShuntDropFunction);
  prepared = SelectScannerInput(shunt) && prepared;
  Settle(shunt.wait_ms);
  prepared = Prepare(dmm::Meaning::DropTrigger) && prepared;
  Settle(dmm::Meaning::DropTrigger);
  ReadPrepared(prepared, shuntText, dmm::kVoltageDropCode, "Could not read Shunt Voltage Drop!!");
}

int VoltageDropsWaitMs() {
  return scanner::Get(scanner::Meaning::CableInput).wait_ms +
         dmm::WaitMs(dmm::Meaning::CableDropFunction) + dmm::WaitMs(dmm::Meaning::DropTrigger) +
         dmm::WaitMs(dmm::Meaning::ShuntDropFunction) +
         scanner::Get(scanner::Meaning::ShuntInput).wait_ms +
         dmm::WaitMs(dmm::Meaning::DropTrigger);
}

int ExtraTemperatureWaitMs() {
  return scanner::ExtraTemperature(0).wait_ms +
         dmm::WaitMs(dmm::Meaning::ExtraTemperatureFunction) +
         dmm::WaitMs(dmm::Meaning::ExtraTemperatureTrigger);
}

// An answer to a query that did not go out is not the supply's current.
void MeasureCurrent(ShortText& text) {
  const bool asked = Prepare(Instruments.power_supply, SupplyCommand(psu::Meaning::MeasureCurrent));
  GpibRead(Instruments.power_supply, text);
  if (!asked) text.clear();
}

// The read-back must equal the given current exactly: a current with more
// than two decimals is reported although the supply took the rounded value.
void SetCurrent(MeasurementQuantity current) {
  const double wanted = RoundToReal6(current);
  std::string value = FixedText(current, 10, 2);
  std::erase(value, ' ');
  const ShortText command = SupplyCommand(psu::Meaning::SetCurrent, value);
  if (Instruments.set_up) MayCarryCurrent(true);
  const bool sent = Prepare(Instruments.power_supply, command);
  const bool asked = Prepare(Instruments.power_supply, SupplyCommand(psu::Meaning::AskCurrent));
  ShortText answer;
  GpibRead(Instruments.power_supply, answer);
  double readBack = 0;
  // A read-back after a lost setting or a lost query proves nothing.
  if (!sent || !asked || !TextToNumber(answer, readBack) || readBack != wanted)
    ShowGpibStatus(CutToShortText("Could not set >" + command + "< at POWER-Device!!"));
}

// The power supply is not released here: its device clear, the only thing
// that switches the current off on the way out, is ClearPowerSupply, which
// the program's end sends (and sends again) before the release.
void ReleaseInstruments() {
  SetGpibBusy(true);
  GpibGoToLocal(Instruments.dmm);
  GpibGoToStandby(Instruments.board);
  SetGpibBusy(false);
  Instruments.set_up = false;
}

// Runs from the timer tick, whatever the state of GpibBusy; when the main
// flow is inside a bus call, the clear goes out as soon as that call returns.
void ClearPowerSupply() {
  SetGpibBusy(true);
  Instruments.cleared = GpibEmergencyClear(Instruments.power_supply, EmergencyClearBoundMs());
  SetGpibBusy(false);
  if (Instruments.cleared) MayCarryCurrent(false);
}

bool PowerSupplyCleared() { return Instruments.cleared; }

bool InstrumentsSetUp() { return Instruments.set_up; }

bool BusKeptByACall() { return !GpibBusFree(); }

namespace {

void (*bus_notice_log)(const ShortText&) = nullptr;

// An adapter's own words may be quoted in a notice: the event stays one line.
ShortText EventText(std::string notice) {
  for (char& c : notice)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return CutToShortText(notice);
}

void LogBusNotice(const std::string& notice) {
  if (bus_notice_log != nullptr) bus_notice_log(EventText(notice));
}

}  // namespace

std::vector<ShortText> TakeBusNotices() {
  std::vector<ShortText> notices;
  for (std::string& notice : GpibTakeNotices()) notices.push_back(EventText(std::move(notice)));
  return notices;
}

void LogBusNoticesAsTheyCome(void (*log)(const ShortText& event)) {
  bus_notice_log = log;
  GpibOnNotice(log != nullptr ? &LogBusNotice : nullptr);
}

bool SupplyMayCarryCurrent() { return Instruments.set_up && Instruments.may_carry_current; }

// A call in progress on either instrument ends within its own timeout, and
// the clear itself within the supply's.
int EmergencyClearBoundMs() {
  const int longest =
      std::max(GpibTimeoutMs(Instruments.power_supply), GpibTimeoutMs(Instruments.dmm));
  if (longest < 0) return kClearFloorMs;
  return std::clamp(longest + kClearMarginMs, kClearFloorMs, kClearCeilingMs);
}

int16_t BoardDescriptor() { return Instruments.board; }
int16_t PowerSupplyDescriptor() { return Instruments.power_supply; }
int16_t DmmDescriptor() { return Instruments.dmm; }
const ShortText& LastScannerCommand() { return Instruments.last_scanner_command; }

void ResetInstrumentsModule() {
  Instruments = InstrumentsState{};
  bus_notice_log = nullptr;
}

namespace {
const ModuleReset kReset(&ResetInstrumentsModule);
}  // namespace
