#include "tests/support/run_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/state.h"
#include "files/settings_file.h"

namespace operator_test {

std::string BenchConfig() { return varn_test::SimBenchConfig(); }

void WriteSettingsFile(const std::string& drive_c) {
  varn_test::WriteSettings(drive_c, varn_test::BenchSettings());
}

KeyScript& KeyScript::Keys(const std::string& keys, int64_t gap_ms) {
  for (char key : keys) {
    h_.sim().TypeAt(at_ms_, std::string(1, key));
    at_ms_ += gap_ms;
  }
  return *this;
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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string TrimmedRows(const std::string& screen) {
  std::string all;
  for (std::string row : Lines(screen)) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    all += row + "\n";
  }
  return all;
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

}  // namespace operator_test
