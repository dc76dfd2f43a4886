#include "core/state.h"
#include "gpib/gpib.h"
