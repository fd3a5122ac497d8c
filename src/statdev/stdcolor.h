// Standard colours: the colour word of the AC keyword mapped to the colour code of the
// display family of a status device.
#pragma once

#include "qmx_types.h"

// Colour code of colour word `str` (its first character a letter; the class is its
// second character: G/I, X, S/E, M/O, case-sensitive) on the display type of
// statdev_index. 0 for a word of no class; 0 with the SOFTWARE report
// "AC(): Unknown UMD type" for a type without colour codes.
WORD set_stdcolour(SDVIDX statdev_index, const char* str);
