// The fault campaign: whole measurements in virtual time on the simulated
// bench, each with faults at instants drawn from its seed, the operator
// answering every box. After every run the checks of campaign_checks.h.
// A failing run prints its seed and the line that runs it again alone.
//
//   VARN_CAMPAIGN_SEEDS=2000   how many seeds (from VARN_CAMPAIGN_FIRST, default 1)
//   VARN_CAMPAIGN_SEED=123     this seed only
//   VARN_CAMPAIGN_VERBOSE=1    one line per run
//   VARN_CAMPAIGN_TRACE=1      every key the operator presses, with its instant
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/campaign/campaign_checks.h"
#include "tests/campaign/campaign_run.h"
#include "tests/campaign/fault_plan.h"

namespace campaign {
namespace {

// The seeds spread over shards that ctest runs side by side.
constexpr int kShards = 4;
constexpr uint64_t kDefaultSeeds = 160;

uint64_t FromEnvironment(const char* name, uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : otherwise;
}

std::vector<uint64_t> SeedsOfShard(int shard) {
  std::vector<uint64_t> seeds;
  if (std::getenv("VARN_CAMPAIGN_SEED") != nullptr) {
    if (shard == 0) seeds.push_back(FromEnvironment("VARN_CAMPAIGN_SEED", 1));
    return seeds;
  }
  const uint64_t first = FromEnvironment("VARN_CAMPAIGN_FIRST", 1);
  const uint64_t count = FromEnvironment("VARN_CAMPAIGN_SEEDS", kDefaultSeeds);
  for (uint64_t seed = first; seed < first + count; ++seed)
    if (static_cast<int>(seed % kShards) == shard) seeds.push_back(seed);
  return seeds;
}

std::string Reproduce(uint64_t seed) {
  return "reproduce: VARN_CAMPAIGN_SEED=" + std::to_string(seed) +
         " ./test_campaign --gtest_filter='Shards/FaultCampaign.SeededRuns/0'";
}

// What a shard's runs came to.
struct Tally {
  std::map<std::string, int> ends;
  int64_t virtual_ms = 0, wall_us = 0, slowest_clear_ms = 0, worst_gap_ms = 0;
  int rows = 0, covered_boxes = 0;

  void Add(const Plan& plan, const RunRecord& r, const LogSummary& log, const std::string& end) {
    ++ends[end];
    virtual_ms += r.outcome.at_ms;
    wall_us += r.wall_us;
    rows += log.rows;
    covered_boxes += r.hidden_boxes;
    if (r.hot_at_ms >= 0 && r.cleared_after_hot_ms >= 0)
      slowest_clear_ms = std::max(slowest_clear_ms, r.cleared_after_hot_ms - r.hot_at_ms);
    if (ClearOfInstrumentFaults(plan))
      worst_gap_ms = std::max(worst_gap_ms, r.worst_temperature_gap_ms);
  }
  void Print(int shard, size_t seeds) const {
    std::string all;
    for (const auto& [end, count] : ends) all += "\n  " + std::to_string(count) + " x " + end;
    std::fprintf(stderr,
                 "campaign shard %d: %zu seeds, %lld s virtual, %lld ms wall, %d data rows, "
                 "%d boxes covered by a status box, slowest clear after the cable reached its "
                 "maximum %lld ms, worst gap between cable temperature readings with current "
                 "on (sound instruments) %lld ms%s\n",
                 shard, seeds, static_cast<long long>(virtual_ms / 1000),
                 static_cast<long long>(wall_us / 1000), rows, covered_boxes,
                 static_cast<long long>(slowest_clear_ms), static_cast<long long>(worst_gap_ms),
                 all.c_str());
  }
};

void PrintRun(const RunRecord& r, const LogSummary& log, const std::string& end) {
  std::fprintf(stderr,
               "  -> %s, exit %d, %d rows, %d events, %lld s virtual, %lld ms wall, cable hot at "
               "%lld ms, cleared at %lld ms\n",
               end.c_str(), r.outcome.exit_code, log.rows, log.events,
               static_cast<long long>(r.outcome.at_ms / 1000),
               static_cast<long long>(r.wall_us / 1000), static_cast<long long>(r.hot_at_ms),
               static_cast<long long>(r.cleared_after_hot_ms));
}

class FaultCampaign : public ::testing::TestWithParam<int> {};

TEST_P(FaultCampaign, SeededRuns) {
  const std::vector<uint64_t> seeds = SeedsOfShard(GetParam());
  if (seeds.empty()) GTEST_SKIP() << "no seed for this shard";
  const bool verbose = std::getenv("VARN_CAMPAIGN_VERBOSE") != nullptr;
  Tally tally;
  for (uint64_t seed : seeds) {
    const Plan plan = MakePlan(seed);
    // Before the run, so that a crash or a sanitizer report names it.
    std::fprintf(stderr, "campaign seed %llu: %s\n", static_cast<unsigned long long>(seed),
                 plan.Describe().c_str());
    const RunRecord record = RunPlan(plan);
    LogSummary log;
    const std::vector<std::string> problems = CheckRun(plan, record, &log);
    const std::string end = EndOf(record, log);
    tally.Add(plan, record, log, end);
    if (verbose) PrintRun(record, log, end);
    if (problems.empty()) continue;
    std::string all;
    for (const std::string& p : problems) all += "\n  - " + p;
    ADD_FAILURE() << "campaign seed " << seed << " failed (" << end << "):" << all
                  << "\n  plan: " << plan.Describe() << "\n  " << Reproduce(seed);
  }
  tally.Print(GetParam(), seeds.size());
}

INSTANTIATE_TEST_SUITE_P(Shards, FaultCampaign, ::testing::Range(0, kShards));

}  // namespace
}  // namespace campaign
