#include "platform/platform.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {
// Read by other threads too (their clock), while a test installs the next machine.
std::atomic<Backend*> installed{nullptr};
std::atomic<CrashHandler> crash_handler{nullptr};
}  // namespace

std::atomic<int> crash_bound_ms{15000};

void SetCrashHandler(CrashHandler handler, int bound_ms) {
  crash_handler.store(handler);
  crash_bound_ms.store(bound_ms);
}

int CrashHandlerBoundMs() { return crash_bound_ms.load(); }

void RunCrashHandler() {
  CrashHandler handler = crash_handler.exchange(nullptr);
  if (handler != nullptr) handler();
}

Backend* Install(Backend* backend) { return installed.exchange(backend); }

Backend& Current() {
  Backend* backend = installed.load();
  if (backend == nullptr) std::abort();  // a program without a platform cannot run
  return *backend;
}

namespace {

// CLOCK_MONOTONIC and poll(2), bounded as the deadline says.
class Real : public ThreadClock {
 public:
  int64_t NowMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
  }
  int Poll(pollfd* fds, int count, int64_t deadline_ms) override {
    for (;;) {
      const int64_t left =
          deadline_ms == kForever ? -1 : std::max<int64_t>(0, deadline_ms - NowMs());
      const int n = ::poll(fds, static_cast<nfds_t>(count),
                           static_cast<int>(std::min<int64_t>(left, 1000000)));
      if (n > 0) return n;
      if (n < 0 && errno != EINTR) return -1;
      if (n == 0 && deadline_ms != kForever && NowMs() >= deadline_ms) return 0;
    }
  }
};

}  // namespace

std::shared_ptr<ThreadClock> RealClock() {
  static const std::shared_ptr<ThreadClock> clock = std::make_shared<Real>();
  return clock;
}

std::shared_ptr<ThreadClock> ClockForThreads() {
  Backend* backend = installed.load();
  return backend == nullptr ? RealClock() : backend->ClockForThreads();
}

void ClearScreen() { Current().ClearScreen(); }
void GotoXY(int column, int row) { Current().GotoXY(column, row); }
void SetTextColor(int colour) { Current().SetTextColor(colour); }
void SetBackground(int colour) { Current().SetBackground(colour); }
void Write(std::string_view cp437) { Current().Write(cp437); }
void WriteLn(std::string_view cp437) { Current().WriteLn(cp437); }
int WhereX() { return Current().WhereX(); }
int WhereY() { return Current().WhereY(); }
bool KeyPressed() { return Current().KeyPressed(); }
uint8_t ReadKey() { return Current().ReadKey(); }
void DiscardWaitingKeys() {
  while (KeyPressed()) ReadKey();
}
void Sound(int hz) { Current().Sound(hz); }
void NoSound() { Current().NoSound(); }
void Delay(int ms) { Current().Delay(ms); }
void IdleWait() { Current().IdleWait(); }
bool WaitUntil(const std::function<bool()>& ready, int timeout_ms) {
  return Current().WaitUntil(ready, timeout_ms);
}
TimeOfDay GetTime() { return Current().GetTime(); }
Date GetDate() { return Current().GetDate(); }
void SetTime(const TimeOfDay& t) { Current().SetTime(t); }
int64_t MonotonicMs() { return Current().MonotonicMs(); }
TickHandler GetTickHandler() { return Current().GetTickHandler(); }
void SetTickHandler(TickHandler handler) { Current().SetTickHandler(handler); }
void OwnTick() {}
void NextTickOnTimeIn(int32_t ticks) { Current().NextTickOnTimeIn(ticks); }
uint8_t GetLockState() { return Current().GetLockState(); }
void SetLockState(uint8_t bits) { Current().SetLockState(bits); }
int OpenFile(std::string_view dos_path, OpenMode mode) {
  return Current().OpenFile(dos_path, mode);
}
bool WriteFile(int file, std::string_view bytes) { return Current().WriteFile(file, bytes); }
int ReadFile(int file, char* buffer, int count) { return Current().ReadFile(file, buffer, count); }
bool CloseFile(int file) { return Current().CloseFile(file); }
bool ReplaceFile(std::string_view dos_path, std::string_view bytes) {
  return Current().ReplaceFile(dos_path, bytes);
}
std::string HostPath(std::string_view dos_path) { return Current().HostPath(dos_path); }
void SetOutsideEventHandler(OutsideEventHandler handler) {
  Current().SetOutsideEventHandler(handler);
}
bool HasTerminal() { return Current().HasTerminal(); }
bool ScreenFits() { return Current().ScreenFits(); }
void SayAtExit(std::string_view line) { Current().SayAtExit(line); }
std::vector<std::string> Arguments() { return Current().Arguments(); }
std::string StartedPath() { return Current().StartedPath(); }
bool ChangeDirectory(std::string_view dos_path) { return Current().ChangeDirectory(dos_path); }
void Exit(int code) {
  Current().Exit(code);
  std::abort();  // a backend's Exit does not return
}

}  // namespace platform
