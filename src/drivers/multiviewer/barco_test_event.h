// Stand-in of the Barco wall driver's test events until that driver is built: the
// debug console's test keys (q, w, e, r, t, Alt+Y on page type 0) call it, and with
// no wall there is nothing to test.
#pragma once

#include "qmx_types.h"

inline void barco_test_event(WORD) {}
