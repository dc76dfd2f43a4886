// What must hold after every campaign run, whatever went wrong during it:
// every line of the event log and the personal file whole and in order,
// the power supply at 0 A after the end, the settings record valid, the
// run ended (not stuck), and the operator met no screen it did not know.
#pragma once

#include <string>
#include <vector>

#include "tests/campaign/campaign_run.h"
#include "tests/campaign/fault_plan.h"

namespace campaign {

struct LogSummary {
  int rows = 0;
  int events = 0;
  std::vector<std::string> event_texts;
};

// Every line of a log or a personal file: CR LF ended, at most 255
// characters, the title, the column header, an empty line, an event line
// (T;hh:mm - text) or a data row (T;; and the fields, `row_semicolons` in
// all) and the times T never going back. A row may carry a damaged
// instrument answer as received; such an answer always holds a byte of
// 80h or above (a garbled bench answer starts with one), and only such a
// row may hold more semicolons or a carriage return of its own. A row of
// 255 characters was cut and may hold fewer.
std::vector<std::string> CheckLogLines(const std::string& bytes, int row_semicolons,
                                       LogSummary* summary);

// 301 bytes that decode into the bench's settings, re-encode to the same
// bytes, and say "not ended cleanly" after an abnormal end.
std::vector<std::string> CheckSettingsRecord(const std::string& bytes, bool abnormal_end,
                                             bool replacement_faults);

// How the run ended, in a few words, from its log and screens.
std::string EndOf(const RunRecord& record, const LogSummary& log);

// No instrument or bus fault in the plan, nor a bench configured otherwise.
bool ClearOfInstrumentFaults(const Plan& plan);

// Everything above, and the supply, the end and the operator.
std::vector<std::string> CheckRun(const Plan& plan, const RunRecord& record, LogSummary* log);

}  // namespace campaign
