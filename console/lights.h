// The keyboard lock lights as status lamps of the bench.
#pragma once

#include <cstdint>

constexpr uint8_t ScrollLockLight = 0x10;
constexpr uint8_t NumLockLight = 0x20;
constexpr uint8_t CapsLockLight = 0x40;
constexpr uint8_t InsertLight = 0x80;

// True while SetLights leaves the lamps alone.
bool LightsDisabled();
void SetLightsDisabled(bool disabled);

void SetLights(uint8_t mask, bool on);
void ResetLightsModule();
