// What the tables of the instruments' commands share: a command's text
// with an optional slot for a number ("Current {}"), and the look-ups by
// meaning (for sending) and by text (for recognising what was sent).
#pragma once

#include <string>
#include <string_view>

namespace protocols {

// Where a number stands in a command's text.
inline constexpr std::string_view kNumberSlot = "{}";

// The text with number in its slot; a text without a slot as it is.
std::string WithNumber(std::string_view text, std::string_view number);

// Whether sent is text, with anything in the slot of a text that has one
// (put into number; empty for a text without a slot).
bool Matches(std::string_view text, std::string_view sent, std::string_view* number);

// The first entry of table with this meaning (every meaning has one).
template <typename Table, typename Meaning>
constexpr const auto& Get(const Table& table, Meaning meaning) {
  for (const auto& entry : table)
    if (entry.meaning == meaning) return entry;
  return table[0];  // not reached for a meaning of the table
}

// The entry whose text sent is, null when none is.
template <typename Table>
const auto* Recognise(const Table& table, std::string_view sent, std::string_view* number) {
  for (const auto& entry : table)
    if (Matches(entry.text, sent, number)) return &entry;
  return static_cast<decltype(&table[0])>(nullptr);
}

}  // namespace protocols
