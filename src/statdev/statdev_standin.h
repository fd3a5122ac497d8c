// Stand-ins of registry parts not built yet: display-ID assignment and release, and
// the change post to the display drivers. Each records its calls for the tests; the
// real modules replace this file.
#pragma once

#include <vector>

#include "qmx_types.h"

// ID pools: nothing to set up yet.
void statdev_id_init();
// Called inside the device's write lock: assigns no ID (the record's id stays as it
// is) and returns TRUE.
BOOL statdev_id_assign(SDVIDX statdev_index);
// Called inside the device's write lock: releases nothing.
void statdev_id_delete(SDVIDX statdev_index);
// Posts a change of the device to its display driver: nothing to post to yet.
void statdev_change_post(SDVIDX statdev_index, BOOL change);

enum class STATDEV_STANDIN_CALL { ID_ASSIGN, ID_DELETE, CHANGE_POST };
struct STATDEV_STANDIN_RECORD {
  STATDEV_STANDIN_CALL call;
  SDVIDX index;
};
// The calls recorded so far (a copy), and forgetting them.
std::vector<STATDEV_STANDIN_RECORD> statdev_standin_calls();
void statdev_standin_calls_clear();
