// Makes the backend that GPIB.CFG names.
#pragma once

#include <memory>
#include <string>

#include "gpib/gpib.h"

namespace gpib {

struct MadeBackend {
  std::unique_ptr<Backend> backend;  // null on failure
  std::string message;               // on failure: the console line that says why
  uint16_t err = EDVR;               // on failure: the iberr of the failing call
};

MadeBackend MakeBackend(const Config& config);

}  // namespace gpib
