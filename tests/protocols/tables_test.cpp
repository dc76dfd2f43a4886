// The command tables are what the program sends and what the simulated
// bench recognises: a text two entries share, or an entry whose fields
// contradict its text, would make the bench model another instrument than
// the program drives.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "protocols/command.h"
#include "protocols/multimeter.h"
#include "protocols/power_supply.h"
#include "protocols/scanner.h"

namespace {

namespace dmm = protocols::multimeter;
namespace psu = protocols::power_supply;
namespace scanner = protocols::scanner;

// Every entry is recognised as itself from the text the program sends,
// with a number in its slot where it has one.
template <typename Table>
void EachEntryIsRecognisedAsItself(const Table& table) {
  for (const auto& entry : table) {
    const std::string sent = protocols::WithNumber(entry.text, "1.50");
    std::string_view number;
    EXPECT_EQ(protocols::Recognise(table, sent, &number), &entry) << sent;
    const bool has_slot = entry.text.find(protocols::kNumberSlot) != std::string_view::npos;
    EXPECT_EQ(number, has_slot ? "1.50" : "") << sent;
  }
}

TEST(CommandTables, EachEntryIsRecognisedAsItself) {
  EachEntryIsRecognisedAsItself(psu::kCommands);
  EachEntryIsRecognisedAsItself(dmm::kCommands);
  EachEntryIsRecognisedAsItself(scanner::kCommands);
}

// The multimeter and its scanner listen at one address: their texts must
// not be mistaken for each other's either.
TEST(CommandTables, NoTwoCommandsOfOneAddressShareATextOrAreEmpty) {
  std::set<std::string_view> multimeter_address;
  for (const auto& entry : dmm::kCommands)
    EXPECT_TRUE(multimeter_address.insert(entry.text).second);
  for (const auto& entry : scanner::kCommands)
    EXPECT_TRUE(multimeter_address.insert(entry.text).second) << entry.text;
  std::set<std::string_view> supply_address;
  for (const auto& entry : psu::kCommands) EXPECT_TRUE(supply_address.insert(entry.text).second);
  EXPECT_FALSE(multimeter_address.contains("") || supply_address.contains(""));
}

// The multimeter reads a function from a command's first two characters
// and the integration from the digit after a "T"; the table's fields say
// the same.
TEST(CommandTables, AMultimeterCommandsFieldsAreWhatItsTextSays) {
  for (const dmm::Command& command : dmm::kCommands) {
    const std::string_view text = command.text;
    const std::string_view code = text.substr(0, 2);
    if (command.function == dmm::Function::Unchanged) {
      EXPECT_NE(code, dmm::kTemperatureCode) << text;
      EXPECT_NE(code, dmm::kVoltageDropCode) << text;
    } else {
      EXPECT_EQ(code, dmm::CodeOf(command.function)) << text;
    }
    int trigger = -1;
    for (size_t i = 0; i + 1 < text.size(); ++i)
      if (text[i] == 'T' && text[i + 1] >= '0' && text[i + 1] <= '9') trigger = text[i + 1] - '0';
    EXPECT_EQ(command.trigger, trigger) << text;
  }
}

TEST(CommandTables, TheExtraTemperaturesAreFiveInputsInTurn) {
  std::set<std::string_view> inputs;
  for (size_t i = 0; i < scanner::kExtraTemperatures; ++i) {
    const scanner::Command& input = scanner::ExtraTemperature(i);
    EXPECT_EQ(input.meaning, scanner::Meaning::ExtraTemperatureInput);
    EXPECT_EQ(input.extra, static_cast<int>(i));
    inputs.insert(input.text);
  }
  EXPECT_EQ(inputs.size(), scanner::kExtraTemperatures);
}

TEST(CommandText, ANumberGoesIntoTheSlotAndComesBackOutOfIt) {
  struct Case {
    std::string_view text;
    std::string_view sent;
    bool matches;
    std::string_view number;
  };
  const Case cases[] = {
      {"Current {}", "Current 1.50", true, "1.50"},
      {"Current {}", "Current ", true, ""},  // an empty number: the receiver's to refuse
      {"Current {}", "Current", false, ""},
      {"Current {}", "Current?", false, ""},
      {"Current {}", "current 1.50", false, ""},
      {"Current?", "Current?", true, ""},
      {"Current?", "Current? ", false, ""},
      {"a{}b", "a12b", true, "12"},
      {"a{}b", "ab", true, ""},
      {"a{}b", "a", false, ""},
      {"a{}b", "b", false, ""},
  };
  for (const Case& c : cases) {
    std::string_view number = "untouched";
    EXPECT_EQ(protocols::Matches(c.text, c.sent, &number), c.matches) << c.text << " / " << c.sent;
    if (c.matches) {
      EXPECT_EQ(number, c.number) << c.text << " / " << c.sent;
    }
  }
  EXPECT_EQ(protocols::WithNumber("Current {}", "0"), "Current 0");
  EXPECT_EQ(protocols::WithNumber("Current?", "0"), "Current?");
}

}  // namespace
