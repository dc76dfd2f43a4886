// A reader of the Prometheus text exposition format, strict enough to
// refuse what a Prometheus server would refuse: every sample's family
// declared once by # TYPE before its samples, valid metric and label
// names, quoted label values, a number (or NaN, +Inf, -Inf) as value, no
// series twice, counters named ..._total, a line end after the last line.
#pragma once

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace varn_monitor::testing {

struct Exposition {
  std::map<std::string, std::string> types;  // family: type
  std::map<std::string, double> samples;     // name{labels}: value
  std::string error;                         // empty when it is valid
};

inline Exposition ParseExposition(const std::string& text) {
  Exposition e;
  if (text.empty() || text.back() != '\n') {
    e.error = "no line end after the last line";
    return e;
  }
  static const std::regex type_line(
      R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
  static const std::regex help_line(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .*)");
  static const std::regex sample_line(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\["\\n])*"(,[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\["\\n])*")*)?\})? (\S+)( -?[0-9]+)?)");
  std::set<std::string> helped;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    std::smatch m;
    if (line.rfind("# TYPE ", 0) == 0) {
      if (!std::regex_match(line, m, type_line)) return e.error = where + "bad TYPE", e;
      if (e.types.count(m[1])) return e.error = where + "TYPE twice", e;
      e.types[m[1]] = m[2];
      if (m[2] == "counter" && !std::regex_search(std::string(m[1]), std::regex("_total$")))
        return e.error = where + "a counter not named ..._total", e;
    } else if (line.rfind("# HELP ", 0) == 0) {
      if (!std::regex_match(line, m, help_line)) return e.error = where + "bad HELP", e;
      if (!helped.insert(m[1]).second) return e.error = where + "HELP twice", e;
    } else if (line.empty() || line[0] == '#') {
      continue;
    } else {
      if (!std::regex_match(line, m, sample_line)) return e.error = where + "bad sample", e;
      if (!e.types.count(m[1])) return e.error = where + "a sample before its TYPE", e;
      const std::string value = m[7];
      char* end = nullptr;
      double v = std::strtod(value.c_str(), &end);
      if (value == "NaN")
        v = NAN;
      else if (value == "+Inf")
        v = INFINITY;
      else if (value == "-Inf")
        v = -INFINITY;
      else if (end == value.c_str() || *end != '\0')
        return e.error = where + "bad value", e;
      const std::string series = std::string(m[1]) + std::string(m[2]);
      if (!e.samples.emplace(series, v).second) return e.error = where + "series twice", e;
    }
  }
  return e;
}

}  // namespace varn_monitor::testing
