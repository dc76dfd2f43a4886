#include "files/settings_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "console/error_screen.h"
#include "core/real6.h"
#include "files/event_log.h"
#include "platform/files.h"

namespace {

// Offsets of the fields in the 301-byte record; no gaps between them.
constexpr int kUserName = 0;
constexpr int kUserNameSize = 256;
constexpr int kMaxCableTemperature = kUserName + kUserNameSize;
constexpr int kShuntResistance = kMaxCableTemperature + 6;
constexpr int kCleanExit = kShuntResistance + 6;
constexpr int kMeasureInterval = kCleanExit + 1;
constexpr int kReserved1 = kMeasureInterval + 4;
constexpr int kReserved2 = kReserved1 + 6;
constexpr int kReserved3 = kReserved2 + 6;
constexpr int kT0 = kReserved3 + 6;
constexpr int kAmountOfValues = kT0 + 6;
constexpr int kRecordEnd = kAmountOfValues + 4;

static_assert(kMaxCableTemperature == 256 && kShuntResistance == 262 && kCleanExit == 268);
static_assert(kMeasureInterval == 269 && kReserved1 == 273 && kReserved2 == 279);
static_assert(kReserved3 == 285 && kT0 == 291 && kAmountOfValues == 297);
static_assert(kRecordEnd == kInfoRecordSize && kInfoRecordSize == 301);

void PutReal6(InfoRecordBytes& bytes, int offset, MeasurementQuantity value) {
  const Real6Bytes real = ToReal6(value);
  std::copy(real.begin(), real.end(), bytes.begin() + offset);
}

MeasurementQuantity GetReal6(const InfoRecordBytes& bytes, int offset) {
  Real6Bytes real{};
  std::copy(bytes.begin() + offset, bytes.begin() + offset + 6, real.begin());
  return FromReal6(real);
}

void PutInt32(InfoRecordBytes& bytes, int offset, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<size_t>(offset + i)] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t GetInt32(const InfoRecordBytes& bytes, int offset) {
  uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | bytes[static_cast<size_t>(offset + i)];
  return static_cast<int32_t>(bits);
}

std::string_view Bytes(const InfoRecordBytes& record) {
  return {reinterpret_cast<const char*>(record.data()), record.size()};
}

void Defaults() {
  Info.UserName = "Messplatz Nutzer";
  Info.AmountOfValues = 4;
  Info.CleanExit = false;
  Info.Reserved3 = -1.0;
  Info.T0 = -100.0;
  Info.MeasureInterval = 40;
  Info.Reserved1 = 1.0;
  Info.Reserved2 = 1.0;
}

// Open and close leave their failure as the pending file error.
int OpenOrMark(platform::OpenMode mode) {
  const int file = platform::OpenFile(InfoFilePath, mode);
  if (file == platform::kNoFile) SetPendingFileError();
  return file;
}

void CloseOrMark(int file) {
  if (!platform::CloseFile(file)) SetPendingFileError();
}

// The whole record goes to disk as a replacement: a crash at any instant
// leaves the old record or the new one, never a torn or empty file.
void WriteRecordOrMark() {
  if (!platform::ReplaceFile(InfoFilePath, Bytes(EncodeInfoRecord(Info)))) SetPendingFileError();
}

void CreateWhileMissing(bool& created) {
  CloseOrMark(OpenOrMark(platform::OpenMode::ReadWrite));
  while (TakePendingFileError()) {
    ReportError(std::string("File \"") + InfoFilePath + "\" currently not exists!", false);
    created = true;
    WriteRecordOrMark();
  }
}

// A short file counts as a failed read; the bytes read replace the defaults.
void ReadRecord(bool& created) {
  const int file = OpenOrMark(platform::OpenMode::ReadWrite);
  InfoRecordBytes bytes{};
  const int read = platform::ReadFile(file, reinterpret_cast<char*>(bytes.data()), kInfoRecordSize);
  if (read > 0) DecodeInfoRecord(bytes.data(), read, Info);
  if (read < kInfoRecordSize) SetPendingFileError();
  CloseOrMark(file);
  if (TakePendingFileError()) {
    ReportError("Cannot read data from InfoFile ", false);
    created = true;
  }
}

}  // namespace

InfoRecordBytes EncodeInfoRecord(const InfoRecord& record) {
  InfoRecordBytes bytes{};  // the bytes after the user name's text stay zero
  const size_t length = std::min(record.UserName.size(), kShortTextMax);
  bytes[kUserName] = static_cast<uint8_t>(length);
  std::memcpy(bytes.data() + kUserName + 1, record.UserName.data(), length);
  PutReal6(bytes, kMaxCableTemperature, record.MaxCableTemperature);
  PutReal6(bytes, kShuntResistance, record.ShuntResistance);
  bytes[kCleanExit] = record.CleanExit ? 1 : 0;
  PutInt32(bytes, kMeasureInterval, record.MeasureInterval);
  PutReal6(bytes, kReserved1, record.Reserved1);
  PutReal6(bytes, kReserved2, record.Reserved2);
  PutReal6(bytes, kReserved3, record.Reserved3);
  PutReal6(bytes, kT0, record.T0);
  PutInt32(bytes, kAmountOfValues, record.AmountOfValues);
  return bytes;
}

// The record's image with its first `length` bytes replaced, read back as a
// whole: a field only partly covered mixes the new bytes with the old ones.
void DecodeInfoRecord(const uint8_t* bytes, int length, InfoRecord& record) {
  InfoRecordBytes image = EncodeInfoRecord(record);
  const int covered = std::clamp(length, 0, kInfoRecordSize);
  std::memcpy(image.data(), bytes, static_cast<size_t>(covered));
  const size_t name_length = image[kUserName];
  record.UserName.assign(reinterpret_cast<const char*>(image.data() + kUserName + 1), name_length);
  record.MaxCableTemperature = GetReal6(image, kMaxCableTemperature);
  record.ShuntResistance = GetReal6(image, kShuntResistance);
  record.CleanExit = image[kCleanExit] != 0;
  record.MeasureInterval = GetInt32(image, kMeasureInterval);
  record.Reserved1 = GetReal6(image, kReserved1);
  record.Reserved2 = GetReal6(image, kReserved2);
  record.Reserved3 = GetReal6(image, kReserved3);
  record.T0 = GetReal6(image, kT0);
  record.AmountOfValues = GetInt32(image, kAmountOfValues);
}

void LoadSettings() {
  Defaults();
  bool created = false;
  CreateWhileMissing(created);
  ReadRecord(created);
  if (!created && !Info.CleanExit) ReportError("Program was not terminated correctly!", false);
  Info.CleanExit = false;
  UpdateFileInfo();
}

void UpdateFileInfo() {
  if (TakePendingFileError())
    ReportError("nicht-lokalisierter Dateifehler bei Aufruf von UpdateFileInfo!", false);
  WriteRecordOrMark();
  if (TakePendingFileError())
    ReportError("Schwerer Fehler: UpdateFileInf nicht m\x94glich!!", false);
}

void MarkCleanExit() {
  Info.CleanExit = true;
  UpdateFileInfo();
}
