// The settings record file "C:\VARN\VARN.INF": one 301-byte InfoRecord,
// little-endian, quantities as Real6. Every rewrite replaces the file
// atomically, so a crash leaves the old record or the new one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/state.h"

constexpr int kInfoRecordSize = 301;
constexpr const char* InfoFilePath = "C:\\VARN\\VARN.INF";

using InfoRecordBytes = std::array<uint8_t, kInfoRecordSize>;
InfoRecordBytes EncodeInfoRecord(const InfoRecord& record);
// Replaces the fields that the first `length` bytes cover.
void DecodeInfoRecord(const uint8_t* bytes, int length, InfoRecord& record);

void LoadSettings();
void UpdateFileInfo();
void MarkCleanExit();
