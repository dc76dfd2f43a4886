// The registry of backends: a backend that registered under a name is what
// GPIB.CFG's backend line makes, and a later registration of the name
// replaces the earlier one.
#include "gpib/backends.h"

#include <memory>
#include <string>

#include "simbench/simbench.h"
#include "tests/support/gpib_fixture.h"

namespace {

using namespace gpib;

std::string last_maker;  // which maker the library asked last

MadeBackend Refusing(const Config&) {
  last_maker = "refusing";
  MadeBackend made;
  made.message = "Error in GPIB.CFG file: the refusing backend";
  return made;
}

MadeBackend ABench(const Config&) {
  last_maker = "bench";
  MadeBackend made;
  made.backend = std::make_unique<simbench::Bench>(simbench::Options());
  return made;
}

std::string ConfigNaming(const std::string& backend) {
  std::string text = gpib_test::BenchConfigText();
  const std::string line = "backend simbench\n";
  return text.replace(text.find(line), line.size(), "backend " + backend + "\n");
}

class BackendsTest : public gpib_test::GpibTest {};

TEST_F(BackendsTest, GpibCfgMakesTheBackendRegisteredUnderItsName) {
  RegisterBackend("elsewhere", &Refusing);
  WriteConfig(ConfigNaming("elsewhere"));
  last_maker.clear();
  EXPECT_EQ(Find("GPIB0"), -1);
  EXPECT_EQ(last_maker, "refusing");
  EXPECT_NE(ibsta & ERR, 0);
  EXPECT_NE(sim().Transcript().find("the refusing backend"), std::string::npos)
      << sim().Transcript();

  RegisterBackend("elsewhere", &ABench);
  ResetLibrary();
  WriteConfig(ConfigNaming("elsewhere"));
  last_maker.clear();
  board_ = Find("GPIB0");
  EXPECT_EQ(last_maker, "bench");
  ASSERT_GE(board_, 0) << sim().Transcript();
  EXPECT_NE(simbench::Active(), nullptr);
  IBInit(board_);
  EXPECT_EQ(ibsta & ERR, 0);
}

// The real backends are the library's own: no registration shadows them.
TEST_F(BackendsTest, ARegistrationDoesNotReplaceARealBackend) {
  RegisterBackend("prologix", &ABench);
  WriteConfig("GPIB.CFG 1\nbackend prologix\nprologix.address 127.0.0.1:1\nboard GPIB0 index 0\n");
  last_maker.clear();
  EXPECT_GE(Find("GPIB0"), 0) << sim().Transcript();
  EXPECT_EQ(last_maker, "");
  EXPECT_EQ(simbench::Active(), nullptr);
}

}  // namespace
