// The serial 5311 GPI box driver (see dio5311.h).
#include "gpi/dio5311.h"

void dio5311_prelock(BOOL) {}
