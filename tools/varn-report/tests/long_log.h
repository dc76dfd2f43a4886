// An event log as the controller writes it for a long measurement: a short
// measurement first, then one with `rows` readings every 30 s, the current
// stepped every 2,000 readings, the cable temperature and voltages with a
// little noise. For the tests and the benchmark of the report tool.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

namespace varn_report::testing {

inline void WriteLongLog(std::ostream& out, int64_t rows) {
  out << "Varnotherm         Log-Datei          Cable heating bench controller\r\n\r\n"
         "Measurement Time;Special Events;Measured Cable Temp;Wanted Current;Current measured by "
         "PowerSupply;calculated current;Cable Power;Shunt Voltage Drop;Cable Voltage Drop;Cable "
         "Resistance;\r\n\r\n0;08:00 - Programmstart\r\n"
         "0;08:00 - User Kurz startet a new Measurement! Date: 2026-1-1\r\n"
         "4;;+2.01000E+01; 0.00;0.0000; 0.00000000000000E+0000; 0.00000000000000E+0000;"
         "+0.00000E+00;+0.00000E+00;-1.00000000000000E+0000\r\n"
         "0;08:01 - Programmstart\r\n"
         "0;08:01 - User Mustermann startet a new Measurement! Date: 2026-1-1\r\n";
  uint32_t noise = 12345;
  auto jitter = [&noise] {  // -0.5 .. 0.5
    noise = noise * 1664525u + 1013904223u;
    return static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
  };
  double current = 0;
  std::string block;
  char line[512];
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t t = 4 + 30 * i;
    if (i % 2000 == 1000) {
      current = 0.5 + static_cast<double>(i / 2000 % 10) * 0.5;
      std::snprintf(line, sizeof line, "%lld;%02lld:%02lld - Setting new current to %6.2f A\r\n",
                    static_cast<long long>(t + 4), static_cast<long long>((8 + t / 3600) % 24),
                    static_cast<long long>(t / 60 % 60), current);
      block += line;
    }
    const double temperature =
        20 + current * current * 3 * (1 - std::exp(-static_cast<double>(i % 2000) / 300.0)) + 0.05 * jitter();
    const double resistance = 0.5 * (1 + 0.0039 * (temperature - 20));
    const double dmm_current = current + 0.0002 * jitter();
    const double cable_v = dmm_current * resistance;
    std::snprintf(line, sizeof line, "%lld;;%+.5E; %.2f;%.4f;% .14E;% .14E;%+.5E;%+.5E;% .14E\r\n",
                  static_cast<long long>(t), temperature, current, current, dmm_current,
                  dmm_current * cable_v, dmm_current * 0.01, cable_v,
                  dmm_current > 0.001 ? resistance : -1.0);
    block += line;
    if (block.size() > (1 << 20)) {
      out << block;
      block.clear();
    }
  }
  out << block;
}

}  // namespace varn_report::testing
