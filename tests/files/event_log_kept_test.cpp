// An event log that is there but could not be opened at the start is never
// truncated by the creation that follows the message.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/module_reset.h"
#include "files/event_log.h"
#include "platform/sim/sim_platform.h"
#include "tests/support/program_harness.h"

namespace {

using platform::sim::FileOp;

TEST(EventLogKept, AnOpenThatFailsOnceDoesNotTruncateTheLog) {
  const std::string drive = varn_test::MakeDriveC();
  const std::string old_log =
      "Varnotherm         Log-Datei          old\r\n\r\nheader;\r\n0;07:00 - old line\r\n";
  std::ofstream(drive + "/VARN/VARN.LOG", std::ios::binary) << old_log;
  ResetAllModules();
  platform::sim::Options options;
  options.drive_c = drive;
  platform::sim::SimPlatform sim(options);
  int failures = 1;
  sim.SetFileFault([&](FileOp op, const std::string& path) {
    return op == FileOp::Open && path.find("VARN.LOG") != std::string::npos && failures-- > 0;
  });
  sim.Type("\r");
  OpenEventLog();
  EXPECT_EQ(sim.KeyWaitScreensWith("currently not exists!").size(), 1u);
  EXPECT_EQ(sim.ReadHostFile("C:\\VARN\\VARN.LOG"), old_log + "\r\n");
}

TEST(EventLogKept, AnUnreadableLogIsAskedForAgainNotCreatedAnew) {
  const std::string drive = varn_test::MakeDriveC();
  const std::string old_log = "old log\r\n";
  std::ofstream(drive + "/VARN/VARN.LOG", std::ios::binary) << old_log;
  ResetAllModules();
  platform::sim::Options options;
  options.drive_c = drive;
  platform::sim::SimPlatform sim(options);
  int failures = 4;  // the start's check and the first three looks after the message
  sim.SetFileFault([&](FileOp op, const std::string& path) {
    return op == FileOp::Open && path.find("VARN.LOG") != std::string::npos && failures-- > 0;
  });
  sim.Type("\r\r\r\r");
  OpenEventLog();
  EXPECT_GE(sim.KeyWaitScreensWith("currently not exists!").size(), 2u);
  EXPECT_EQ(sim.ReadHostFile("C:\\VARN\\VARN.LOG").substr(0, old_log.size()), old_log);
}

}  // namespace
