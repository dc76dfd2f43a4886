#include "gpib/backends.h"

namespace gpib {

MadeBackend MakeBackend(const Config& config) {
  MadeBackend made;
  made.message = "GPIB.CFG: unknown backend \"" + config.backend + "\"";
  return made;
}

}  // namespace gpib
