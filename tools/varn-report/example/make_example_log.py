#!/usr/bin/env python3
"""Writes example/VARN.LOG: one measurement as the controller logs it, a
sweep upwards from 0.5 A to 3 A in steps of 0.5 A (4 values per setting,
a reading every 30 s), with the cable heated along a first-order thermal
model (0.5 ohm at 20 deg C, 0.0039 1/K, 6 K/W, 50 J/K, 0.01 ohm shunt).
Code page 437, CR LF, as the controller writes it."""

import random
import sys

SHUNT_OHM = 0.01
CABLE_OHM_20C = 0.5
ALPHA_PER_K = 0.0039
THERMAL_K_PER_W = 6.0
HEAT_CAPACITY_J_PER_K = 50.0
AMBIENT_C = 20.0
INTERVAL_S = 30
AMOUNT_OF_VALUES = 4
MINIMUM_A, MAXIMUM_A, STEP_A = 0.5, 3.0, 0.5
START_CLOCK_S = 9 * 3600 + 4 * 60 + 20  # 09:04:20
WATCHDOG_EVERY_S = 14

HEADER = ("Measurement Time;Special Events;Measured Cable Temp;Wanted Current;"
          "Current measured by PowerSupply;calculated current;Cable Power;"
          "Shunt Voltage Drop;Cable Voltage Drop;Cable Resistance;")


def fixed(v, width=5, decimals=2):
    return f"{v:{width}.{decimals}f}"


def scientific(v):
    mantissa, exponent = f"{abs(v):.14E}".split("E")
    sign = "-" if v < 0 else " "
    e = int(exponent)
    return f"{sign}{mantissa}E{'-' if e < 0 else '+'}{abs(e):04d}"


def clock(t):
    s = START_CLOCK_S + t
    return f"{s // 3600 % 24:02d}:{s // 60 % 60:02d}"


def dwell_s(current):
    d = current / MAXIMUM_A * 800 + 400 + (AMOUNT_OF_VALUES + 0.6) * INTERVAL_S
    return round(d)  # half to even, as the controller rounds


def main(path):
    rng = random.Random(7)
    lines = ["Varnotherm" + " " * 9 + "Log-Datei" + " " * 10 + "Cable heating bench controller",
             "", HEADER, "", "0;09:02 - Programmstart"]

    def event(t, text, at=None):
        lines.append(f"{t};{at or clock(t)} - {text}")

    event(0, "Will measure upwards", "09:03")
    event(0, f"minimum current to be set: {fixed(MINIMUM_A)} A      "
             f"maximum current to be set: {fixed(MAXIMUM_A)} A", "09:03")
    event(0, f"Step size current: {fixed(STEP_A)} A", "09:03")
    event(0, f"Environment temperature: {fixed(AMBIENT_C, 10, 5)} deg C", "09:04")
    event(0, "User M\x81ller startet a new Measurement! Date: 2024-3-7")

    cable_c, current_a, wanted_a = AMBIENT_C, 0.0, 0.0
    next_read, next_change, first = 4, 8, True
    temperature_text = ""
    t = 0
    while True:
        t += 1
        r = CABLE_OHM_20C * (1 + ALPHA_PER_K * (cable_c - AMBIENT_C))
        cable_c += (current_a ** 2 * r - (cable_c - AMBIENT_C) / THERMAL_K_PER_W) \
            / HEAT_CAPACITY_J_PER_K
        if t % WATCHDOG_EVERY_S == 0 or not temperature_text:
            temperature_text = f"{cable_c + rng.uniform(-0.01, 0.01):12.5f}"
        if t >= next_read:
            r = CABLE_OHM_20C * (1 + ALPHA_PER_K * (cable_c - AMBIENT_C))
            psu = current_a + rng.uniform(-0.0002, 0.0002) if current_a else 0.0
            shunt_v = current_a * SHUNT_OHM + (rng.uniform(-2e-6, 2e-6) if current_a else 0)
            cable_v = current_a * r + (rng.uniform(-2e-6, 2e-6) if current_a else 0)
            shunt_text, cable_text = f"{shunt_v:12.8f}", f"{cable_v:12.8f}"
            # the derived values come from the texts, as in the controller
            dmm_a = float(shunt_text) / SHUNT_OHM
            resistance = float(cable_text) / dmm_a if dmm_a > 0 else -1.0
            row = [temperature_text, fixed(wanted_a), f"{psu:.4f}", scientific(dmm_a),
                   scientific(dmm_a * float(cable_text)), shunt_text, cable_text,
                   scientific(resistance)]
            lines.append(f"{t};;" + ";".join(row))
            next_read += INTERVAL_S
        if t >= next_change:
            next_change = t + dwell_s(wanted_a)
            if first:
                wanted_a, first = MINIMUM_A, False
            elif wanted_a < MAXIMUM_A:
                wanted_a += STEP_A
            else:
                event(t, "Stoped because: finished measurement")
                break
            event(t, f"Setting new current to {fixed(wanted_a, 6)} A")
            current_a = wanted_a
    event(t, "Programm verlassen", clock(t + 95))
    with open(path, "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("latin-1"))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "VARN.LOG")
