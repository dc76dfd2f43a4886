#include "tests/support/program_harness.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/program.h"
#include "app/safe_end.h"
#include "console/lights.h"
#include "files/settings_file.h"
#include "simbench/simbench.h"

namespace varn_test {

std::string MakeDriveC(bool with_install_directory) {
  char pattern[] = "/tmp/varn-test-XXXXXX";
  std::string root = ::mkdtemp(pattern);
  if (with_install_directory) std::filesystem::create_directories(root + "/VARN");
  return root;
}

void InstallProgramSafeEnd() { InstallSafeEnd(); }
void ResetEveryModule() { ResetProgramModules(); }

ProgramHarness::ProgramHarness(std::vector<std::string> arguments, bool with_install_directory) {
  options_.drive_c = MakeDriveC(with_install_directory);
  options_.arguments = std::move(arguments);
  ResetProgramModules();
  ::setenv("GPIBDIR", options_.drive_c.c_str(), 1);
  // Program tests look at what reached the instruments.
  gpib::simbench::KeepTransfers(true);
}

platform::sim::SimPlatform& ProgramHarness::sim() {
  if (!sim_) sim_ = std::make_unique<platform::sim::SimPlatform>(options_);
  return *sim_;
}

ProgramHarness::~ProgramHarness() {
  sim_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(options_.drive_c, ignored);
}

void ProgramHarness::WriteGpibConfig(const std::string& text) {
  std::ofstream(options_.drive_c + "/GPIB.CFG", std::ios::binary) << text;
}

void ProgramHarness::UseBench(const std::string& extra_config) {
  EXPECT_TRUE(PrepareBenchDrive(drive_c()));
  WriteGpibConfig(SimBenchConfig() + extra_config);
}

RunOutcome ProgramHarness::Run() {
  RunOutcome outcome;
  sim();
  try {
    RunProgram();
    outcome.kind = RunOutcome::Exited;
  } catch (const platform::sim::ProgramExit& e) {
    outcome.kind = RunOutcome::Exited;
    outcome.exit_code = e.code;
  } catch (const platform::sim::KeysExhausted& e) {
    outcome.kind = RunOutcome::KeysExhausted;
    outcome.at_ms = e.at_ms;
  } catch (const platform::sim::TimeLimitReached& e) {
    outcome.kind = RunOutcome::TimeLimit;
    outcome.at_ms = e.at_ms;
  }
  if (outcome.at_ms == 0) outcome.at_ms = sim_->NowMs();
  // No tick hook outlives a run: the next run starts on a fresh machine.
  platform::SetTickHandler(nullptr);
  return outcome;
}

int64_t ProgramHarness::TypeFrom(int64_t at_ms, const std::string& keys, int64_t gap_ms) {
  for (char key : keys) {
    sim().TypeAt(at_ms, std::string(1, key));
    at_ms += gap_ms;
  }
  return at_ms;
}

gpib::simbench::Bench& ProgramHarness::bench() {
  gpib::simbench::Bench* bench = gpib::simbench::Active();
  EXPECT_NE(bench, nullptr) << "the run never reached the simulated bench";
  return *bench;
}

int ProgramHarness::SupplyClears() {
  int clears = 0;
  if (gpib::simbench::Bench* bench = gpib::simbench::Active())
    for (const auto& r : bench->received())
      if (r.op == gpib::simbench::Op::Clear && r.device == "power" && (r.result.sta & 0x8000) == 0)
        ++clears;
  return clears;
}

std::vector<int64_t> ProgramHarness::CapsLockOn() { return varn_test::CapsLockOn(sim()); }

std::vector<int64_t> CapsLockOn(const platform::sim::SimPlatform& sim) {
  std::vector<int64_t> on;
  bool lit = false;
  for (const auto& e : sim.locks()) {
    const bool now = (e.bits & CapsLockLight) != 0;
    if (now && !lit) on.push_back(e.at_ms);
    lit = now;
  }
  return on;
}

std::vector<std::string> ProgramHarness::FatalScreen() {
  std::vector<std::string> screens = sim().KeyWaitScreensWith("fatal error! Programm aborted!");
  EXPECT_EQ(screens.size(), 1u);
  std::vector<std::string> rows;
  if (screens.empty()) return rows;
  for (size_t row = 0; row < 6; ++row) rows.push_back(Trimmed(screens[0].substr(row * 81, 80)));
  while (rows.size() > 4 && rows.back().empty()) rows.pop_back();
  return rows;
}

bool ProgramHarness::CleanExitInFile() {
  const std::string bytes = File("C:\\VARN\\VARN.INF");
  EXPECT_EQ(bytes.size(), static_cast<size_t>(kInfoRecordSize));
  InfoRecord record;
  DecodeInfoRecord(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                   record);
  return record.CleanExit;
}

namespace {

platform::sim::SimPlatform* watched_sim = nullptr;
std::vector<ScreenShot>* watched_shots = nullptr;

void Take(ScreenShot& shot) {
  shot.taken = true;
  shot.text = watched_sim->Screen();
  shot.attributes.clear();
  for (int r = 1; r <= platform::kRows; ++r)
    for (int c = 1; c <= platform::kColumns; ++c)
      shot.attributes.push_back(watched_sim->At(c, r).attr);
}

void WatchTick() {
  for (ScreenShot& shot : *watched_shots)
    if (!shot.taken && shot.when(watched_sim->NowMs())) Take(shot);
}

}  // namespace

ScreenWatch::ScreenWatch(platform::sim::SimPlatform& sim, std::vector<ScreenShot>* shots) {
  watched_sim = &sim;
  watched_shots = shots;
  platform::SetTickHandler(&WatchTick);
}

ScreenWatch::~ScreenWatch() {
  if (watched_sim != nullptr && &platform::Current() == watched_sim)
    platform::SetTickHandler(nullptr);
  watched_sim = nullptr;
  watched_shots = nullptr;
}

std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(log.substr(start, end - start));
  return lines;
}

std::vector<std::string> DataRows(const std::string& log) {
  std::vector<std::string> rows;
  for (const std::string& line : LogLines(log)) {
    const size_t semicolon = line.find(';');
    if (semicolon != std::string::npos && line.compare(semicolon, 2, ";;") == 0)
      rows.push_back(line);
  }
  return rows;
}

bool HasEvent(const std::string& log, const std::string& text) {
  const std::string tail = " - " + text;
  for (const std::string& line : LogLines(log))
    if (line.size() > tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  return false;
}

std::string TrimmedRows(const std::string& screen) {
  std::string all;
  for (const std::string& row : Lines(screen)) all += Trimmed(row) + "\n";
  return all;
}

std::string LastLine(const std::string& log) {
  if (log.size() < 2) return {};
  const size_t end = log.size() - 2;  // before the last CR LF
  const size_t start = log.rfind("\r\n", end - 1);
  const std::string line = log.substr(start == std::string::npos ? 0 : start + 2, end - start - 2);
  const size_t dash = line.find(" - ");
  return dash == std::string::npos ? line : line.substr(dash + 3);
}

void ExpectGolden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(VARN_SOURCE_DIR) + "/tests/program/golden/" + name;
  if (std::getenv("VARN_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "no expected file " << path << " (VARN_UPDATE_GOLDEN=1 writes it)";
    return;
  }
  std::ostringstream all;
  all << in.rdbuf();
  const std::vector<std::string> want = Lines(all.str());
  const std::vector<std::string> got = Lines(actual);
  int reported = 0;
  for (size_t i = 0; i < want.size() && i < got.size() && reported < 10; ++i) {
    if (want[i] == got[i]) continue;
    ADD_FAILURE() << name << " line " << i + 1 << "\n  expected: " << want[i]
                  << "\n  actual:   " << got[i];
    ++reported;
  }
  EXPECT_EQ(got.size(), want.size()) << name << ": number of lines";
}

std::vector<std::string> EventTexts(const std::string& log) {
  std::vector<std::string> texts;
  for (std::string line : Lines(log)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t semicolon = line.find(';');
    const size_t dash = line.find(" - ");
    // Event lines: T;hh:mm - text. Data rows have ";;" at the first semicolon.
    if (semicolon == std::string::npos || dash == std::string::npos) continue;
    if (line.compare(semicolon, 2, ";;") == 0) continue;
    texts.push_back(line.substr(dash + 3));
  }
  return texts;
}

int32_t EventSeconds(const std::string& log, const std::string& text) {
  for (std::string line : Lines(log)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos || line.substr(dash + 3) != text) continue;
    return std::atoi(line.substr(0, line.find(';')).c_str());
  }
  return -1;
}

}  // namespace varn_test
