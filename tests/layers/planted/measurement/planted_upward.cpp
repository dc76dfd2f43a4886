// An include that climbs: the check must name it.
#include "measurement/planted_upward.h"
#include "app/program.h"
