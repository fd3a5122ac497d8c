// Stand-in of the MPK3040 driver's debug dump until that driver is built: no device
// is bound, so the "MPK3040 devices" page lists none.
#pragma once

#include "qmx_types.h"

// From device *device on (0-7): the line of the first bound device into text (at most
// length characters), *device set to it; its length, 0 when none is bound.
inline WORD mpk3040_device_dump(char* text, WORD length, WORD* device) {
  if (text != nullptr && length > 0) text[0] = '\0';
  (void)device;
  return 0;
}
