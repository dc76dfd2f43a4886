// Fixture logs, expected files and a fresh output directory per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"

namespace varn_report::testing {

inline std::filesystem::path Fixture(const std::string& name) {
  return std::filesystem::path(VARN_REPORT_FIXTURES) / name;
}

inline std::filesystem::path Expected(const std::string& name) {
  return Fixture("expected") / name;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// VARN_REPORT_UPDATE_EXPECTED=1 rewrites the expected file instead; look
// at the difference before committing it.
inline void ExpectSameAsFile(const std::string& actual, const std::string& expected_name) {
  const std::filesystem::path path = Expected(expected_name);
  if (std::getenv("VARN_REPORT_UPDATE_EXPECTED")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, ReadBytes(path)) << "differs from " << path;
}

// An empty directory of its own for the running test.
inline std::filesystem::path OutputDir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  const std::filesystem::path dir = std::filesystem::path(VARN_REPORT_OUTPUT) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

struct Run {
  int exit_code = 0;
  std::string out;
  std::string err;
};

inline Run RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Run run;
  run.exit_code = RunReport(args, out, err);
  run.out = out.str();
  run.err = err.str();
  return run;
}

}  // namespace varn_report::testing
