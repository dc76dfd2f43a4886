// Stand-in until the settings record lands.
#include "core/real6.h"

double RoundToReal6(long double value) { return static_cast<double>(value); }
Real6Bytes ToReal6(long double) { return Real6Bytes{}; }
double FromReal6(const Real6Bytes&) { return 0; }
