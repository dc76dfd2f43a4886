// The names of the DOS keyboard's codes and of the PC's sixteen text
// colours, for every floor that reads keys or paints the screen.
#pragma once

#include <cstdint>

namespace platform {

// First codes as ReadKey returns them.
namespace key {
constexpr uint8_t kExtended = 0x00;  // a key without a character: its scan code follows
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kEsc = 0x1B;
// Ctrl-C never reaches the program as a key: it is the emergency stop, a
// stop from outside like SIGINT, taken at the next wait point.
constexpr uint8_t kCtrlC = 0x03;
}  // namespace key

// Second codes after key::kExtended: the PC's scan codes.
namespace scan {
constexpr uint8_t kShiftTab = 0x0F;
constexpr uint8_t kF1 = 0x3B;  // F1..F10 are 3Bh..44h
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPageUp = 0x49;
constexpr uint8_t kLeft = 0x4B, kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F, kDown = 0x50, kPageDown = 0x51;
constexpr uint8_t kInsert = 0x52, kDelete = 0x53;
constexpr uint8_t kF11 = 0x85, kF12 = 0x86;
}  // namespace scan

// Text and background colours, in the PC's order.
namespace colour {
constexpr int kBlack = 0;
constexpr int kBlue = 1;
constexpr int kGreen = 2;
constexpr int kCyan = 3;
constexpr int kRed = 4;
constexpr int kMagenta = 5;
constexpr int kBrown = 6;
constexpr int kLightGrey = 7;
constexpr int kDarkGrey = 8;
constexpr int kLightBlue = 9;
constexpr int kLightGreen = 10;
constexpr int kLightCyan = 11;
constexpr int kLightRed = 12;
constexpr int kLightMagenta = 13;
constexpr int kYellow = 14;
constexpr int kWhite = 15;
}  // namespace colour

}  // namespace platform
