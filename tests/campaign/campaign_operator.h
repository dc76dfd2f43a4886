// The operator of a campaign run. It watches the simulated machine at every
// timer tick: when the program waits for a key it reads the screen and
// answers as an operator would (the measurement of the plan in the start
// dialogs, "go on" on every error screen, any key on every message box),
// after a short pause, one key at a time; on the status screen it starts
// the measurement, presses the plan's keys during the run and quits once
// the measurement is over. It never holds a dialog open for long.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "tests/campaign/fault_plan.h"

namespace campaign {

// The keys that answer the screen of a key wait; `marker` receives the
// text that tells the screen (a queue of keys goes on while it stands).
// Empty when the screen is none the operator knows.
std::string AnswerFor(const std::string& screen, const MeasurementPlan& m, char question_answer,
                      std::string* marker);

class CampaignOperator {
 public:
  CampaignOperator(platform::sim::SimPlatform& sim, const Plan& plan);
  void OnTick();

  const std::vector<std::string>& unknown_screens() const { return unknown_; }
  int keys_typed() const { return keys_typed_; }
  int starts() const { return starts_; }
  // Waits whose box a GPIB status box from the tick had covered.
  int hidden_boxes() const { return hidden_boxes_; }

 private:
  enum class Phase { BeforeStart, Starting, Running, Over, Quitting };
  void AnswerWait();
  void OnStatusScreen();
  void Press(char key);  // on the status screen: arrives at once, whatever waits

  platform::sim::SimPlatform& sim_;
  const Plan& plan_;
  Random random_;
  Phase phase_ = Phase::BeforeStart;
  size_t answered_ = 0;      // key waits answered
  int64_t noticed_ms_ = -1;  // when the wait not yet answered was seen
  int64_t pause_ms_ = 0;
  int64_t last_action_ms_ = 0;
  std::deque<char> queue_;  // the rest of an answer, one key per wait
  std::string marker_;
  size_t next_key_ = 0;
  char question_answer_ = '\r';
  int64_t hold_next_ms_ = 0;  // the pause before answering the box of a key just pressed
  int starts_ = 0;
  int keys_typed_ = 0;
  int hidden_boxes_ = 0;
  bool trace_ = false;  // every key on stderr (VARN_CAMPAIGN_TRACE)
  std::vector<std::string> unknown_;
};

}  // namespace campaign
