// The controller's word to its guard: one line per message on the pipe,
// the supply's state only when it changes, a heartbeat every time.
#include "platform/guard_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

std::string Drain(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST(GuardLink, TellsChangesOfTheSupplyAndEveryHeartbeat) {
  int link[2];
  ASSERT_EQ(::pipe2(link, O_NONBLOCK), 0);
  platform::SetGuardLink(link[1], ::getppid());
  EXPECT_FALSE(platform::GuardGone());
  platform::TellGuardSupplyMayCarryCurrent(true);
  platform::TellGuardSupplyMayCarryCurrent(true);
  platform::TellGuardHeartbeat(0);
  platform::TellGuardHeartbeat(-3);
  platform::TellGuardSupplyMayCarryCurrent(false);
  platform::TellGuardSupplyMayCarryCurrent(false);
  platform::TellGuardHeartbeat(123456);
  EXPECT_EQ(Drain(link[0]), "C\nB 0\nB -3\nS\nB 123456\n");
  // Without a guard nothing is sent, and nothing is gone.
  platform::SetGuardLink(-1, -1);
  platform::TellGuardSupplyMayCarryCurrent(true);
  platform::TellGuardHeartbeat(1);
  EXPECT_FALSE(platform::GuardGone());
  EXPECT_EQ(Drain(link[0]), "");
  // A guard that is not our parent is one that has gone.
  platform::SetGuardLink(link[1], ::getppid() + 1);
  EXPECT_TRUE(platform::GuardGone());
  platform::SetGuardLink(-1, -1);
  ::close(link[0]);
  ::close(link[1]);
}

}  // namespace
