#include "gpib/config.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace gpib {
namespace {

struct Line {
  int number = 0;
  std::vector<std::string_view> words;  // without a trailing comment
  std::string_view text;                // the whole line, without its end
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimEnd(std::string_view s) {
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsBlank(s[i])) ++i;
    if (i == start) break;
    std::string_view word = s.substr(start, i - start);
    if (word.front() == '#') break;  // the rest of the line is a comment
    words.push_back(word);
  }
  return words;
}

// An option's value: the rest of the line after the key and its blanks, up
// to a "#" that begins a word, without the blanks at its end; "\#" is "#".
std::string ValueAsWritten(const Line& line) {
  std::string_view rest = line.text;
  const size_t key_at = static_cast<size_t>(line.words[0].data() - line.text.data());
  rest.remove_prefix(key_at + line.words[0].size());
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  std::string value;
  for (size_t i = 0; i < rest.size(); ++i) {
    const bool word_begins = i == 0 || IsBlank(rest[i - 1]);
    if (rest[i] == '#' && word_begins) break;
    if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == '#') {
      value += '#';
      ++i;
      continue;
    }
    value += rest[i];
  }
  while (!value.empty() && IsBlank(value.back())) value.pop_back();
  return value;
}

class Parser {
 public:
  Parser(Config* config, ConfigError* error) : config_(config), error_(error) {}

  bool Run(std::string_view text) {
    *config_ = Config{};
    std::vector<std::string_view> lines = SplitLines(text);
    if (lines.empty() || TrimEnd(lines[0]) != kConfigVersionLine) {
      return Fail(1, "Incorrect version of GPIB.CFG file.", true);
    }
    for (size_t i = 1; i < lines.size(); ++i) {
      int number = static_cast<int>(i) + 1;
      std::string_view raw = lines[i];
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      if (!CheckBytes(number, raw)) return false;
      Line line{number, Words(raw), raw};
      if (!line.words.empty() && !Statement(line)) return false;
    }
    // What is missing is missed where the file ends.
    if (config_->backend.empty()) {
      return Fail(static_cast<int>(lines.size()), "no backend line up to the end of the file");
    }
    return true;
  }

 private:
  static std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
      size_t end = text.find('\n');
      if (end == std::string_view::npos) end = text.size();
      lines.push_back(text.substr(0, end));
      text.remove_prefix(std::min(text.size(), end + 1));
    }
    return lines;
  }

  bool Fail(int line, std::string message, bool wrong_version = false) {
    error_->line = line;
    error_->wrong_version = wrong_version;
    error_->message = std::move(message);
    return false;
  }

  bool CheckBytes(int number, std::string_view line) {
    for (char c : line) {
      unsigned char u = static_cast<unsigned char>(c);
      if ((u < 0x20 && u != '\t') || u == 0x7F)
        return Fail(number, "control character in the line");
    }
    return true;
  }

  bool Statement(const Line& line) {
    std::string_view keyword = line.words[0];
    if (keyword == "backend") return Backend(line);
    if (keyword == "board") return Board(line);
    if (keyword == "device") return Device(line);
    if (keyword == "trace") return Trace(line);
    if (keyword.find('.') != std::string_view::npos) return Option(line);
    return Fail(line.number, "unknown keyword \"" + std::string(keyword) + "\"");
  }

  bool Backend(const Line& line) {
    if (line.words.size() != 2) return Fail(line.number, "backend takes one name");
    if (!config_->backend.empty()) return Fail(line.number, "second backend line");
    config_->backend = std::string(line.words[1]);
    config_->backend_line = line.number;
    return true;
  }

  // trace <file> [max_bytes N]
  bool Trace(const Line& line) {
    if (!config_->trace_file.empty()) return Fail(line.number, "second trace line");
    if (line.words.size() != 2 && line.words.size() != 4) {
      return Fail(line.number, "trace takes a file and, if wanted, max_bytes N");
    }
    int max_bytes = kDefaultTraceBytes;
    if (line.words.size() == 4) {
      if (line.words[2] != "max_bytes") {
        return Fail(line.number, "unknown setting \"" + std::string(line.words[2]) + "\"");
      }
      if (!Number(line.number, line.words[3], kMinTraceBytes, kMaxTraceBytes, &max_bytes))
        return false;
    }
    config_->trace_file = std::string(line.words[1]);
    config_->trace_max_bytes = max_bytes;
    config_->trace_line = line.number;
    return true;
  }

  bool Name(const Line& line, std::string* name) {
    if (line.words.size() < 2) return Fail(line.number, "name missing");
    std::string_view word = line.words[1];
    if (word.size() > static_cast<size_t>(kMaxNameLength)) {
      return Fail(line.number, "name longer than 32 characters");
    }
    for (char c : word) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x21 || u > 0x7E) return Fail(line.number, "name with a character not allowed");
    }
    for (const DeviceConfig& d : config_->devices) {
      if (d.name == word)
        return Fail(line.number, "name \"" + std::string(word) + "\" given twice");
    }
    *name = std::string(word);
    return true;
  }

  bool Number(int line, std::string_view word, int low, int high, int* value) {
    if (word.empty() || word.size() > 9) return Fail(line, "not a number: " + std::string(word));
    int v = 0;
    for (char c : word) {
      if (c < '0' || c > '9') return Fail(line, "not a number: " + std::string(word));
      v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return Fail(line, "number out of range: " + std::string(word));
    *value = v;
    return true;
  }

  // The "key value" pairs after the name; each key at most once.
  bool Pairs(const Line& line, DeviceConfig* entry, bool* seen_pad) {
    std::vector<std::string_view> seen;
    for (size_t i = 2; i < line.words.size(); i += 2) {
      std::string_view key = line.words[i];
      if (i + 1 >= line.words.size())
        return Fail(line.number, std::string(key) + " without a value");
      for (std::string_view s : seen) {
        if (s == key) return Fail(line.number, std::string(key) + " given twice");
      }
      seen.push_back(key);
      if (!Pair(line, key, line.words[i + 1], entry, seen_pad)) return false;
    }
    return true;
  }

  bool Pair(const Line& line, std::string_view key, std::string_view value, DeviceConfig* entry,
            bool* seen_pad) {
    int n = line.number;
    if (key == "timeout_ms") return Number(n, value, 1, kMaxTimeoutMs, &entry->timeout_ms);
    if (key == "pad") {
      *seen_pad = true;
      return Number(n, value, 0, kMaxPrimaryAddress, &entry->primary_address);
    }
    if (entry->is_board && key == "index") {
      return Number(n, value, 0, kMaxBoardIndex, &entry->board_index);
    }
    if (!entry->is_board && key == "sad") {
      if (!Number(n, value, 0, kMaxSecondaryAddress, &entry->secondary_address)) return false;
      if (entry->secondary_address != 0 && entry->secondary_address < kMinSecondaryAddress) {
        return Fail(n, "sad is 0 or 96 to 126");
      }
      return true;
    }
    if (!entry->is_board && key == "board") return BoardOf(n, value, entry);
    return Fail(n, "unknown setting \"" + std::string(key) + "\"");
  }

  bool BoardOf(int line, std::string_view name, DeviceConfig* entry) {
    for (const DeviceConfig& d : config_->devices) {
      if (d.is_board && d.name == name) {
        entry->board_index = d.board_index;
        board_seen_ = true;
        return true;
      }
    }
    return Fail(line, "board \"" + std::string(name) + "\" not defined above");
  }

  bool Board(const Line& line) {
    DeviceConfig entry;
    entry.is_board = true;
    entry.board_index = -1;
    bool seen_pad = false;
    if (!Name(line, &entry.name) || !Pairs(line, &entry, &seen_pad)) return false;
    if (entry.board_index < 0) return Fail(line.number, "board without index");
    for (const DeviceConfig& d : config_->devices) {
      if (d.is_board && d.board_index == entry.board_index) {
        return Fail(line.number, "board index given twice");
      }
    }
    config_->devices.push_back(std::move(entry));
    return true;
  }

  bool Device(const Line& line) {
    DeviceConfig entry;
    bool seen_pad = false;
    board_seen_ = false;
    if (!Name(line, &entry.name) || !Pairs(line, &entry, &seen_pad)) return false;
    if (!board_seen_) return Fail(line.number, "device without board");
    if (!seen_pad) return Fail(line.number, "device without pad");
    config_->devices.push_back(std::move(entry));
    return true;
  }

  bool Option(const Line& line) {
    std::string key(line.words[0]);
    size_t dot = key.find('.');
    if (dot == 0 || dot + 1 == key.size()) return Fail(line.number, "option name \"" + key + "\"");
    if (line.words.size() < 2) return Fail(line.number, key + " without a value");
    if (config_->options.count(key)) return Fail(line.number, key + " given twice");
    config_->options[key] = ValueAsWritten(line);
    config_->option_lines[key] = line.number;
    return true;
  }

  Config* config_;
  ConfigError* error_;
  bool board_seen_ = false;
};

}  // namespace

bool ParseConfig(std::string_view text, Config* config, ConfigError* error) {
  return Parser(config, error).Run(text);
}

bool OptionInt(const Config& config, const std::string& key, long long* value) {
  auto it = config.options.find(key);
  if (it == config.options.end()) return true;
  const char* begin = it->second.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(begin, &end, 10);
  if (end == begin || *end != '\0' || errno == ERANGE) return false;
  *value = v;
  return true;
}

bool OptionDouble(const Config& config, const std::string& key, double* value) {
  auto it = config.options.find(key);
  if (it == config.options.end()) return true;
  const char* begin = it->second.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(begin, &end);
  if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

}  // namespace gpib
