#include "protocols/command.h"

namespace protocols {

std::string WithNumber(std::string_view text, std::string_view number) {
  std::string composed(text);
  const size_t slot = composed.find(kNumberSlot);
  if (slot != std::string::npos) composed.replace(slot, kNumberSlot.size(), number);
  return composed;
}

bool Matches(std::string_view text, std::string_view sent, std::string_view* number) {
  *number = {};
  const size_t slot = text.find(kNumberSlot);
  if (slot == std::string_view::npos) return sent == text;
  const std::string_view before = text.substr(0, slot);
  const std::string_view after = text.substr(slot + kNumberSlot.size());
  if (sent.size() < before.size() + after.size()) return false;
  if (!sent.starts_with(before) || !sent.ends_with(after)) return false;
  *number = sent.substr(before.size(), sent.size() - before.size() - after.size());
  return true;
}

}  // namespace protocols
