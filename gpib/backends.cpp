#include "gpib/backends.h"

#include "gpib/linux_gpib.h"
#include "gpib/prologix.h"
#include "gpib/simbench.h"

namespace gpib {
namespace {

MadeBackend MakeSimbench(const Config& config) {
  MadeBackend made;
  simbench::Options options;
  if (!simbench::OptionsFromConfig(config, &options, &made.message)) return made;
  made.backend = std::make_unique<simbench::Bench>(std::move(options));
  return made;
}

}  // namespace

MadeBackend MakeBackend(const Config& config) {
  if (config.backend == "simbench") return MakeSimbench(config);
  if (config.backend == "linux-gpib") return linux_gpib::Make(config);
  if (config.backend == "prologix") return prologix::Make(config);
  MadeBackend made;
  made.message = "Error in GPIB.CFG file: unknown backend \"" + config.backend + "\"";
  return made;
}

}  // namespace gpib
