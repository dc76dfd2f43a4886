// The two program-wide records: MeasurementState (flags, seconds counters,
// present values and instrument texts, current range, file flags,
// LastActions and watchdog counters) and InfoRecord (the operator's
// settings, the image of the settings file). Every quantity stored here is
// held at Real6 precision (core/real6.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Volts, amperes, ohms, watts, degrees Celsius, seconds of dwell time.
using MeasurementQuantity = double;
// Whole seconds since the start of the present measurement.
using Seconds = int32_t;
// A text of at most 255 code page 437 characters.
using ShortText = std::string;

constexpr size_t kShortTextMax = 255;
// A longer composition is cut after the 255th character.
inline ShortText CutToShortText(std::string text) {
  if (text.size() > kShortTextMax) text.resize(kShortTextMax);
  return text;
}

// ValErrors bit: a text that is no number.
constexpr uint8_t ConversionError = 16;

struct MeasurementState {
  ShortText PersonalFileName;
  bool PersonalFileActive = false;
  bool ToPersonalFile = false;
  std::array<ShortText, 10> LastActions{};  // index 0 newest
  bool QuitRequested = false;
  bool Redraw = false;
  Seconds MeasurementTime = 0;  // advanced only by the tick context
  Seconds NextChangeTime = 0;
  Seconds NextReadTime = 0;
  bool Running = false;
  bool ReadBusy = false;
  ShortText ProgramState;
  MeasurementQuantity CurrentlyWantedCurrent = 0;
  MeasurementQuantity PresentCableTemperature = 0;
  MeasurementQuantity PresentCurrentByPowerSup = 0;
  MeasurementQuantity PresentShuntVoltage = 0;
  MeasurementQuantity PresentCurrentByDMM = 0;
  MeasurementQuantity PresentCableVoltage = 0;
  MeasurementQuantity PresentPower = 0;
  MeasurementQuantity PresentCableResistance = 0;
  ShortText TemperatureText;
  ShortText CurrentByPowerSupText;
  ShortText ShuntVoltageText;
  ShortText CableVoltageText;
  std::array<ShortText, 5> ExtraTemperatureTexts{};
  bool Upwards = false;
  bool Downwards = false;
  MeasurementQuantity MaximumCurrent = 0;
  MeasurementQuantity MinimumCurrent = 0;
  MeasurementQuantity StepSize = 0;
  bool FirstValue = false;
  bool ExtraTemperatures = false;
  uint8_t ValErrors = 0;
  int16_t HangCount = 0;
  int32_t WatchdogTicks = 0;
  uint16_t LastSecond = 0;
  // A check found the instruments busy: its temperature reading is owed
  // and comes before the next read-out starts.
  bool TemperatureOwed = false;
  // Checks since the last valid cable temperature.
  int16_t ChecksWithoutTemperature = 0;
};

// In memory; the 301-byte file image is made by files/settings_file.
struct InfoRecord {
  ShortText UserName;
  MeasurementQuantity MaxCableTemperature = 0;
  MeasurementQuantity ShuntResistance = 0;
  bool CleanExit = false;
  int32_t MeasureInterval = 0;
  MeasurementQuantity Reserved1 = 0;
  MeasurementQuantity Reserved2 = 0;
  MeasurementQuantity Reserved3 = 0;
  MeasurementQuantity T0 = 0;
  int32_t AmountOfValues = 0;
};

extern MeasurementState State;
extern InfoRecord Info;

// Both records as at process start (all zero, empty, false).
void ResetState();
