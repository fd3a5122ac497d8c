// The diagnostics area's functions in the shapes of the lower areas' hook rows.
#include "diag_wiring.h"

#include "diag/rmtlog.h"

void wiring_rmtlog_event(WORD event, int line, DWORD value1, DWORD value2, DWORD value3, DWORD value4) {
  // The traces log four items of two bytes each, from their own source line.
  rmtlog_event(event, static_cast<WORD>(line), 2, 4, value1, value2, value3, value4);
}
