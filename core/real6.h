// The 6-byte floating-point format of the settings file, and the one place
// that rounds every stored quantity to its precision (40 significant bits,
// a tie rounded away from zero).
//
// Bytes: 0 the exponent, bias 129 (0: the value is zero); 1 to 5 the 39-bit
// fraction, least significant byte first; bit 7 of byte 5 the sign.
#pragma once

#include <array>
#include <cstdint>

using Real6Bytes = std::array<uint8_t, 6>;

// Rounds to Real6 precision: the first dropped bit is added to the kept
// magnitude. Magnitudes that round below 2^-128 give zero (never a negative
// zero); magnitudes beyond the largest Real6 number (just under 2^127), and
// infinities, give that largest number with their sign; NaN gives zero.
double RoundToReal6(long double value);
// The same rounding; FromReal6(ToReal6(x)) == RoundToReal6(x).
Real6Bytes ToReal6(long double value);
// Exact; an exponent byte of 0 reads as zero whatever the other bytes hold.
double FromReal6(const Real6Bytes& bytes);
