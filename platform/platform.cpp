// The installed backend, and every concern's calls forwarded to it. They
// stand together here, beside the pointer they read, so that each costs
// one virtual call and no more.
#include "platform/platform.h"

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {
// Read by other threads too (their clock), while a test installs the next machine.
std::atomic<Backend*> installed{nullptr};
}  // namespace

Backend* Install(Backend* backend) { return installed.exchange(backend); }

Backend& Current() {
  Backend* backend = installed.load();
  if (backend == nullptr) std::abort();  // a program without a platform cannot run
  return *backend;
}

// ---- Display ----
void ClearScreen() { Current().ClearScreen(); }
void GotoXY(int column, int row) { Current().GotoXY(column, row); }
void SetTextColor(int colour) { Current().SetTextColor(colour); }
void SetBackground(int colour) { Current().SetBackground(colour); }
void Write(std::string_view cp437) { Current().Write(cp437); }
void WriteLn(std::string_view cp437) { Current().WriteLn(cp437); }
int WhereX() { return Current().WhereX(); }
int WhereY() { return Current().WhereY(); }
bool HasTerminal() { return Current().HasTerminal(); }
bool ScreenFits() { return Current().ScreenFits(); }

// ---- Keyboard ----
bool KeyPressed() { return Current().KeyPressed(); }
uint8_t ReadKey() { return Current().ReadKey(); }
void DiscardWaitingKeys() {
  while (KeyPressed()) ReadKey();
}

// ---- Clock ----
void Delay(int ms) { Current().Delay(ms); }
void IdleWait() { Current().IdleWait(); }
bool WaitUntil(const std::function<bool()>& ready, int timeout_ms) {
  return Current().WaitUntil(ready, timeout_ms);
}
TimeOfDay GetTime() { return Current().GetTime(); }
Date GetDate() { return Current().GetDate(); }
void SetTime(const TimeOfDay& t) { Current().SetTime(t); }
int64_t MonotonicMs() { return Current().MonotonicMs(); }
// The one call that may come before any machine is installed (another
// thread's clock).
std::shared_ptr<ThreadClock> ClockForThreads() {
  Backend* backend = installed.load();
  return backend == nullptr ? RealClock() : backend->ClockForThreads();
}
TickHandler GetTickHandler() { return Current().GetTickHandler(); }
void SetTickHandler(TickHandler handler) { Current().SetTickHandler(handler); }
void OwnTick() {}
void NextTickOnTimeIn(int32_t ticks) { Current().NextTickOnTimeIn(ticks); }

// ---- SoundAndLamps ----
void Sound(int hz) { Current().Sound(hz); }
void NoSound() { Current().NoSound(); }
uint8_t GetLockState() { return Current().GetLockState(); }
void SetLockState(uint8_t bits) { Current().SetLockState(bits); }

// ---- Files ----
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

// ---- Process ----
void SetOutsideEventHandler(OutsideEventHandler handler) {
  Current().SetOutsideEventHandler(handler);
}
std::vector<std::string> Arguments() { return Current().Arguments(); }
std::string StartedPath() { return Current().StartedPath(); }
bool ChangeDirectory(std::string_view dos_path) { return Current().ChangeDirectory(dos_path); }
void Exit(int code) {
  Current().Exit(code);
  std::abort();  // a backend's Exit does not return
}
void SayAtExit(std::string_view line) { Current().SayAtExit(line); }

}  // namespace platform
