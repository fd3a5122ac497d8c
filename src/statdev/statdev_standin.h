// Stand-in of a registry part not built yet: the change post to the display drivers. Each records its calls for the tests; the
// real modules replace this file.
#pragma once

#include <vector>

#include "qmx_types.h"

// Posts a change of the device to its display driver: nothing to post to yet.
void statdev_change_post(SDVIDX statdev_index, BOOL change);

enum class STATDEV_STANDIN_CALL { CHANGE_POST };
struct STATDEV_STANDIN_RECORD {
  STATDEV_STANDIN_CALL call;
  SDVIDX index;
};
// The calls recorded so far (a copy), and forgetting them.
std::vector<STATDEV_STANDIN_RECORD> statdev_standin_calls();
void statdev_standin_calls_clear();
