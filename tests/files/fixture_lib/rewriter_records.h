// The two settings records that the rewriter alternates between.
#pragma once

#include "core/state.h"

namespace rewriter {

inline InfoRecord Record(bool second) {
  InfoRecord record;
  record.UserName = second ? "Zweiter Satz mit einem deutlich laengeren Namen" : "Erster Satz";
  record.MaxCableTemperature = second ? 95.5 : 60.25;
  record.ShuntResistance = second ? 0.001 : 0.01;
  record.CleanExit = second;
  record.MeasureInterval = second ? 15 : 40;
  record.Reserved1 = 1;
  record.Reserved2 = 1;
  record.Reserved3 = -1;
  record.T0 = second ? 21.5 : -100;
  record.AmountOfValues = second ? 7 : 4;
  return record;
}

}  // namespace rewriter
