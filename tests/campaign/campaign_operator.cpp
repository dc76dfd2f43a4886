#include "tests/campaign/campaign_operator.h"

#include <cstdio>
#include <cstdlib>

#include "core/state.h"

namespace campaign {
namespace {

using Answer = std::string (*)(const MeasurementPlan& m, char question_answer);

struct Rule {
  const char* marker;
  Answer answer;
};

std::string Yes(const MeasurementPlan&, char) { return "j"; }
std::string AnyKey(const MeasurementPlan&, char) { return " "; }
std::string Question(const MeasurementPlan&, char q) { return std::string(1, q); }

// The boxes, told by the text inside the frame: a box can stand over what
// another screen left (an error screen, a page of the preview, the
// personal file's question), whose texts then do not count.
const Rule kBoxRules[] = {
    {"temperature measurements?",
     [](const MeasurementPlan& m, char) -> std::string {
       return m.extra_temperatures ? "j" : "n";
     }},
    {"upwards?",
     [](const MeasurementPlan& m, char) -> std::string { return m.upwards ? "j" : "n"; }},
    {"downwards?",
     [](const MeasurementPlan& m, char) -> std::string { return m.downwards ? "j" : "n"; }},
    {"minimum current value:",
     [](const MeasurementPlan& m, char) -> std::string { return m.minimum + "\r"; }},
    {"maximum current value:",
     [](const MeasurementPlan& m, char) -> std::string { return m.maximum + "\r"; }},
    {"size for next currents:",
     [](const MeasurementPlan& m, char) -> std::string { return m.step + "\r"; }},
    {"Do you go confirm", Yes},
    {"Please enter env. temp. in deg. C",
     [](const MeasurementPlan&, char) -> std::string { return "\x1b"; }},  // kept as it is
    {"Is this present environment temp?", Yes},
    {"stop the measurement?", Question},
    {"Quit Program although a", Question},
    // the settings questions of the status screen's keys: all kept
    {"Ist die Uhrzeit korrekt?", Yes},
    {"Ist das Ihr Benutzername?", Yes},
    {"Is this the actual shunt resistance?", Yes},
    {"Is this the maximum temperature?", Yes},
    {"Is this the time between", Yes},
    {"Amount of values in your file?", Yes},
    // message boxes
    {"Sorry, Measurement in Progress", AnyKey},
    {"Stoped because: last current value", AnyKey},
    {"Finished measurement", AnyKey},
    {"Temperature too high!!", AnyKey},
    {"your values do not fit together", AnyKey},
    {"Measure intervall must be greater then 30s!", AnyKey},
    {"Wrong call of CalculateNewCurrent", AnyKey},
    {"Program was not terminated correctly!", AnyKey},
    {"This makes no sense!", AnyKey},
    {"Power supply could not be cleared!", AnyKey},
};

// Screens without a box.
const Rule kScreenRules[] = {
    // A GPIB status box that the watchdog drew from the tick over a box of
    // the main flow, which now waits for its key unseen (its button may
    // stand over the status box): Enter, the preselected answer of a
    // question, closes every kind of box.
    {"IBSTA=", [](const MeasurementPlan&, char) -> std::string { return "\r"; }},
    {"Press any Key or <x> to abort program",
     [](const MeasurementPlan&, char) -> std::string {
       return "\r";  // go on: the run must go on after every non-fatal error
     }},
    {"Taste dr\x81"
     "cken...",
     AnyKey},
    {"Press any key to continue", AnyKey},  // preview pages, the personal file's result
    {"Please enter filename for your personal output file.",
     [](const MeasurementPlan& m, char) -> std::string { return m.personal_file + "\r"; }},
};

// The dialog frame: columns 20 to 61, rows 8 to 15.
constexpr int kFrameColumn = 20, kFrameTop = 8, kFrameBottom = 15, kFrameWidth = 42;

std::string Cells(const std::string& screen, int column, int row, int width) {
  const size_t at = static_cast<size_t>((row - 1) * 81 + column - 1);
  return at < screen.size() ? screen.substr(at, static_cast<size_t>(width)) : std::string();
}

// The inside of the frame, when one stands.
std::string BoxText(const std::string& screen) {
  if (Cells(screen, kFrameColumn, kFrameTop, 1) != "\xDA") return "";
  std::string box;
  for (int row = kFrameTop; row <= kFrameBottom; ++row)
    box += Cells(screen, kFrameColumn, row, kFrameWidth) + "\n";
  return box;
}

constexpr int64_t kFirstKeyPauseMinMs = 300;
constexpr int64_t kFirstKeyPauseMaxMs = 1500;
constexpr int64_t kNextKeyPauseMs = 60;
constexpr int64_t kSettleOnStatusMs = 1500;
constexpr int64_t kRetryMs = 8000;
constexpr int kMostStarts = 3;
constexpr const char* kFatalHeadline = "fatal error! Programm aborted!";
constexpr int kLateAtFatalPercent = 30;
constexpr int64_t kLateAtFatalMs = 600000;

}  // namespace

std::string AnswerFor(const std::string& screen, const MeasurementPlan& m, char question_answer,
                      std::string* marker) {
  const std::string box = BoxText(screen);
  for (const Rule& rule : kBoxRules) {
    if (box.find(rule.marker) == std::string::npos) continue;
    *marker = rule.marker;
    return rule.answer(m, question_answer);
  }
  for (const Rule& rule : kScreenRules) {
    const std::string& where = rule.marker == kScreenRules[0].marker ? box : screen;
    if (where.find(rule.marker) == std::string::npos) continue;
    *marker = rule.marker;
    return rule.answer(m, question_answer);
  }
  marker->clear();
  return "";
}

CampaignOperator::CampaignOperator(platform::sim::SimPlatform& sim, const Plan& plan)
    : sim_(sim),
      plan_(plan),
      random_(plan.seed ^ 0x5DEECE66DULL),
      trace_(std::getenv("VARN_CAMPAIGN_TRACE") != nullptr) {}

void CampaignOperator::OnTick() {
  // A key typed and not yet taken: its wait is still to come.
  if (sim_.PendingPresses() > 0) return;
  if (sim_.KeyWaitScreens().size() > answered_) {
    AnswerWait();
    return;
  }
  noticed_ms_ = -1;
  OnStatusScreen();
}

// The program waits for a key (the last key wait screen is its screen): one
// key, after a pause to read; the rest of the answer at the next waits.
void CampaignOperator::AnswerWait() {
  const int64_t now = sim_.NowMs();
  if (noticed_ms_ < 0) {
    noticed_ms_ = now;
    pause_ms_ = queue_.empty() ? random_.Between(kFirstKeyPauseMinMs, kFirstKeyPauseMaxMs)
                               : kNextKeyPauseMs;
    if (hold_next_ms_ > 0) pause_ms_ = hold_next_ms_;
    hold_next_ms_ = 0;
    // Nobody may be there when the program has stopped itself: someone
    // comes ten minutes later.
    if (sim_.KeyWaitScreens().back().find(kFatalHeadline) != std::string::npos &&
        random_.Percent(kLateAtFatalPercent))
      pause_ms_ = kLateAtFatalMs;
  }
  if (now < noticed_ms_ + pause_ms_) return;
  const std::string& screen = sim_.KeyWaitScreens().back();
  if (queue_.empty() || screen.find(marker_) == std::string::npos) {
    std::string keys = AnswerFor(screen, plan_.measurement, question_answer_, &marker_);
    if (keys.empty()) {
      unknown_.push_back(screen);
      keys = "\r";
    }
    queue_.assign(keys.begin(), keys.end());
    if (marker_ == kScreenRules[0].marker) ++hidden_boxes_;
  }
  const char key = queue_.front();
  queue_.pop_front();
  if (trace_)
    std::fprintf(stderr, "  %lld ms: key %02X at \"%s\"\n", static_cast<long long>(now),
                 static_cast<uint8_t>(key), marker_.c_str());
  sim_.Type(std::string(1, key));
  ++keys_typed_;
  answered_ = sim_.KeyWaitScreens().size();
  noticed_ms_ = -1;
  last_action_ms_ = now;
}

void CampaignOperator::Press(char key) {
  if (trace_)
    std::fprintf(stderr, "  %lld ms: key %c on the status screen\n",
                 static_cast<long long>(sim_.NowMs()), key);
  sim_.TypeAt(sim_.NowMs(), std::string(1, key));
  ++keys_typed_;
  last_action_ms_ = sim_.NowMs();
}

// No key wait: the main loop runs. Keys typed here arrive at once; a
// dialog that opens before the loop takes them discards them, so a command
// without effect is pressed again.
void CampaignOperator::OnStatusScreen() {
  const int64_t now = sim_.NowMs();
  const bool idle = !State.Running && State.ProgramState == "Idle";
  const bool settled = now - last_action_ms_ >= kSettleOnStatusMs;
  switch (phase_) {
    case Phase::BeforeStart:
      if (!idle || !settled) return;
      Press('s');
      ++starts_;
      phase_ = Phase::Starting;
      return;
    case Phase::Starting:
      if (State.Running) {
        phase_ = Phase::Running;
        return;
      }
      if (!idle || now - last_action_ms_ < kRetryMs) return;
      if (starts_ < kMostStarts) {
        Press('s');
        ++starts_;
      } else {
        Press('x');
        phase_ = Phase::Quitting;
      }
      return;
    case Phase::Running:
      if (!State.Running) {
        phase_ = Phase::Over;
        last_action_ms_ = now;
        return;
      }
      // The operator sees a key take effect before pressing the next one.
      if (next_key_ < plan_.keys.size() && now >= plan_.keys[next_key_].at_ms &&
          State.ProgramState == "Waiting" && sim_.BufferedCodes() == 0) {
        question_answer_ = plan_.keys[next_key_].answer;
        hold_next_ms_ = plan_.keys[next_key_].hold_ms;
        Press(plan_.keys[next_key_].key);
        ++next_key_;
      }
      return;
    case Phase::Over:
      if (!idle || now - last_action_ms_ < 2000) return;
      Press('x');
      phase_ = Phase::Quitting;
      return;
    case Phase::Quitting:
      if (now - last_action_ms_ >= kRetryMs) Press('x');
      return;
  }
}

}  // namespace campaign
