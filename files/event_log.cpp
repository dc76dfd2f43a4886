#include "files/event_log.h"

#include <cstdio>
#include <string>

#include "console/error_screen.h"
#include "core/module_reset.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

bool pending_file_error = false;

constexpr size_t kLastActionLength = 79;  // one screen row
constexpr size_t kLastActionHead = 10;
const char kShortening[] = "[..]";

// The clock is read anew for every copy of the line.
std::string EventLine(const std::string& seconds, const ShortText& text) {
  return CutToShortText(seconds + ";" + TimeText() + " - " + text);
}

int OpenOrMark(const std::string& path, platform::OpenMode mode) {
  const int file = platform::OpenFile(path, mode);
  if (file == platform::kNoFile) SetPendingFileError();
  return file;
}

void CloseOrMark(int file) {
  if (!platform::CloseFile(file)) SetPendingFileError();
}

// One line, one write: the line and its CR LF reach the file together or
// not at all. Skipped while a file error is pending.
void WriteLineOrMark(int file, const std::string& line) {
  if (pending_file_error) return;
  if (!platform::WriteFile(file, CutToShortText(line) + "\r\n")) SetPendingFileError();
}

// Open for appending, write one line, check, close (the close is checked
// by the next file operation). The close flushes the line to the disk.
void AppendLine(const std::string& path, const std::string& line, const char* failure) {
  const int file = OpenOrMark(path, platform::OpenMode::Append);
  WriteLineOrMark(file, line);
  if (TakePendingFileError()) ReportError(failure, false);
  CloseOrMark(file);
}

void CheckLeftOver(const char* operation) {
  if (TakePendingFileError())
    ReportError(std::string("nicht-lokalisierter Dateifehler bei Aufruf von ") + operation + "!",
                false);
}

// The first 10 characters, "[..]" and the last 65: 79 in all.
ShortText Shortened(ShortText line) {
  if (line.size() <= kLastActionLength) return line;
  line = CutToShortText(line.insert(kLastActionHead, kShortening));
  const size_t keep_front = kLastActionHead + sizeof kShortening - 1;
  line.erase(keep_front, line.size() - kLastActionLength);
  return line;
}

void PutInFrontOfLastActions(const ShortText& line) {
  for (size_t i = 9; i > 0; --i) State.LastActions[i] = State.LastActions[i - 1];
  State.LastActions[0] = Shortened(line);
}

bool EventLogReadable() {
  const int file = platform::OpenFile(EventLogPath, platform::OpenMode::Read);
  if (file == platform::kNoFile) return false;
  platform::CloseFile(file);
  return true;
}

void CreateEventLogWhileMissing() {
  CloseOrMark(OpenOrMark(EventLogPath, platform::OpenMode::Read));
  bool made_here = false;
  while (TakePendingFileError()) {
    ReportError(std::string("File \"") + EventLogPath + "\" currently not exists!", false);
    // The log grows for ever and is never truncated: one that can be read
    // again is kept, and one that is there but unreadable is not created
    // anew. Only a log this loop made itself is made again.
    if (!made_here && EventLogReadable()) break;
    const int file = OpenOrMark(
        EventLogPath, made_here ? platform::OpenMode::Create : platform::OpenMode::CreateNew);
    if (file != platform::kNoFile) made_here = true;
    WriteLineOrMark(file, TitleLine());
    WriteLineOrMark(file, "");
    WriteLineOrMark(file, ColumnHeaderLine());
    CloseOrMark(file);
  }
}

}  // namespace

// Only this open and close count: an error left pending by an earlier step
// neither makes an existing file count as missing nor gets lost.
bool PersonalFileExists() {
  const int file = platform::OpenFile(State.PersonalFileName, platform::OpenMode::Read);
  if (file == platform::kNoFile) return false;
  platform::CloseFile(file);
  return true;
}

void CreatePersonalFile() {
  // An existing file that could not be opened for reading is not overwritten either.
  const int file = OpenOrMark(State.PersonalFileName, platform::OpenMode::CreateNew);
  WriteLineOrMark(file, ColumnHeaderLine());
  CloseOrMark(file);
}

void OpenEventLog() {
  CreateEventLogWhileMissing();
  const int file = OpenOrMark(EventLogPath, platform::OpenMode::Append);
  WriteLineOrMark(file, "");
  CloseOrMark(file);
}

void fWriteEvent(const ShortText& text) {
  const std::string seconds = std::to_string(State.MeasurementTime);
  CheckLeftOver("fWriteEvent");
  AppendLine(EventLogPath, EventLine(seconds, text),
             "Schwerer Fehler: fWriteEvent nicht m\x94glich!!");
  if (State.PersonalFileActive)
    AppendLine(State.PersonalFileName, EventLine(seconds, text),
               "Schwerer Fehler: fWriteEvent nicht m\x94glich bei xFile!!");
  PutInFrontOfLastActions(EventLine(seconds, text));
}

void fWrite(Seconds seconds, const ShortText& row) {
  const std::string line = std::to_string(seconds) + ";;" + row;
  CheckLeftOver("fWrite");
  AppendLine(EventLogPath, line, "Schwerer Fehler: fWrite nicht m\x94glich!!");
  if (State.PersonalFileActive && State.ToPersonalFile)
    AppendLine(State.PersonalFileName, line,
               "Schwerer Fehler: fWrite nicht m\x94glich bei XFile!!");
}

ShortText TimeText() {
  const platform::TimeOfDay t = platform::GetTime();
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", t.hour % 100, t.minute % 100);
  return buffer;
}

ShortText DateText() {
  const platform::Date d = platform::GetDate();
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

std::string TitleLine() {
  return "Varnotherm" + std::string(9, ' ') + "Log-Datei" + std::string(10, ' ') +
         "Cable heating bench controller";
}

std::string ColumnHeaderLine() {
  return std::string("Measurement Time;Special Events;") +
         "Measured Cable Temp;Wanted Current;Current measured by PowerSupply;" +
         "calculated current;Cable Power;Shunt Voltage Drop;Cable Voltage Drop;" +
         "Cable Resistance" + ";";
}

void SetPendingFileError() { pending_file_error = true; }

bool TakePendingFileError() {
  const bool was = pending_file_error;
  pending_file_error = false;
  return was;
}

void ResetEventLogModule() { pending_file_error = false; }

namespace {
const ModuleReset kReset(&ResetEventLogModule);
}  // namespace
