// Stand-in of the tally dependency queues and the tally task's evaluation posts, until
// they are built: registration of an output object on a variable goes to the
// variable's update queue as the real registration does; change entries and posts are
// recorded in order for inspection.
#pragma once

#include <vector>

#include "queue/queuetly.h"
#include "qmx_types.h"

// Registers output object (tally_output_object, tootype) on the input object; only
// variables (TIOBJ_VAR) keep queues here. Null objects register nothing.
void _tally_queue_object_insert(WORD length, MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype,
                                DEVIDX tally_output_object, TALLY_OBJECT_TYPE tootype, const char* filename, int line);
// Records a change entry, then posts a status change (_tally_calc_post(1)).
void _tally_queue_change_list_update(MEMIDX tioindex, TALLY_OBJECT_TYPE tiotype, const char* filename, int line);
// Record an evaluation request of the given origin (1 status, 2 configuration).
void _tally_calc_post(WORD tally_change_origin, const char* filename, int line);
void _tally_calc_post2(WORD tally_change_origin, const char* filename, int line);

// What the stand-in saw, in order: a change entry (index, type) or a post (origin;
// `post2` for _tally_calc_post2).
struct TALLY_STANDIN_EVENT {
  enum Kind { CHANGE, POST, POST2 } kind;
  MEMIDX index;
  TALLY_OBJECT_TYPE type;
  WORD origin;
};
std::vector<TALLY_STANDIN_EVENT> tally_standin_events();
void tally_standin_events_clear();
