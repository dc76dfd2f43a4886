#include "instruments/instruments.h"
