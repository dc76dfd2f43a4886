#include "core/state.h"

MeasurementState State;
InfoRecord Info;

void ResetState() {
  State = MeasurementState{};
  Info = InfoRecord{};
}
