// Makes the backend that GPIB.CFG names: one of the real ones, or one that
// registered itself under its name before the library's first call.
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

using BackendMaker = MadeBackend (*)(const Config& config);

// From now on "backend <name>" in GPIB.CFG makes its backend with make; a
// second registration of a name replaces the first. Registrations come
// before the library's first call (a program's start, a static object).
void RegisterBackend(const std::string& name, BackendMaker make);

MadeBackend MakeBackend(const Config& config);

}  // namespace gpib
