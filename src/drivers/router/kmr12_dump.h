// Stand-in of the KMR12 router driver's preset dump until that driver is built: no
// port is in use, so every line is empty.
#pragma once

#include "qmx_types.h"

inline void kmr12_dump_preset(char* text, WORD length, WORD port, WORD group, WORD index, WORD mode) {
  if (text != nullptr && length > 0) text[0] = '\0';
  (void)port;
  (void)group;
  (void)index;
  (void)mode;
}
