#include "gpib/backends.h"

#include <utility>
#include <vector>

#include "gpib/linux_gpib/linux_gpib.h"
#include "gpib/prologix/prologix.h"

namespace gpib {
namespace {

struct Registered {
  std::string name;
  BackendMaker make;
};

// Made on first use, so that a static object of another file may register.
std::vector<Registered>& Registry() {
  static std::vector<Registered> registry;
  return registry;
}

}  // namespace

void RegisterBackend(const std::string& name, BackendMaker make) {
  for (Registered& registered : Registry()) {
    if (registered.name == name) {
      registered.make = make;
      return;
    }
  }
  Registry().push_back(Registered{name, make});
}

MadeBackend MakeBackend(const Config& config) {
  if (config.backend == "linux-gpib") return linux_gpib::Make(config);
  if (config.backend == "prologix") return prologix::Make(config);
  for (const Registered& registered : Registry())
    if (registered.name == config.backend) return registered.make(config);
  MadeBackend made;
  made.message = "Error in GPIB.CFG file: unknown backend \"" + config.backend + "\"";
  return made;
}

}  // namespace gpib
