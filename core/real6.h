// The 6-byte floating-point format of the settings file, and the one place
// that rounds every stored quantity to its precision (40 significant bits,
// a tie rounded away from zero).
#pragma once

#include <array>
#include <cstdint>

using Real6Bytes = std::array<uint8_t, 6>;

// Rounds to Real6 precision; magnitudes below 2^-128 give zero.
double RoundToReal6(long double value);
Real6Bytes ToReal6(long double value);
double FromReal6(const Real6Bytes& bytes);
