/*
 * Holds the crash handler and its time bound as two atomics, set together and read apart.
 */
#include "platform/process.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<CrashHandler> crash_handler{nullptr};
}  // namespace

std::atomic<int> crash_bound_ms{15000};

void SetCrashHandler(CrashHandler handler, int bound_ms) {
  crash_handler.store(handler);
  crash_bound_ms.store(bound_ms);
}

int CrashHandlerBoundMs() { return crash_bound_ms.load(); }

void RunCrashHandler() {
  // Taken out before it runs, so a second crash inside the handler finds null and does not start
  // it again.
  CrashHandler handler = crash_handler.exchange(nullptr);
  if (handler != nullptr) handler();
}

}  // namespace platform
