// The event log "C:\VARN\VARN.LOG", data rows, the personal output file
// (XFile), LastActions, the clock texts and the pending file error.
#pragma once

#include <string>

#include "core/state.h"

constexpr const char* EventLogPath = "C:\\VARN\\VARN.LOG";
constexpr const char* InstallDirectory = "C:\\VARN";

void OpenEventLog();
void fWriteEvent(const ShortText& text);
void fWrite(Seconds seconds, const ShortText& row);
// The personal output file: whether State.PersonalFileName is there, and
// creating it with its column header (never over an existing file).
bool PersonalFileExists();
void CreatePersonalFile();
ShortText TimeText();
ShortText DateText();

// The column header line (without its line end).
std::string ColumnHeaderLine();
// The first line of a new event log (without its line end).
std::string TitleLine();

// The pending file error shared by every file operation of the program.
void SetPendingFileError();
bool TakePendingFileError();  // takes and clears it
void ResetEventLogModule();
