// Debug page of the tally queues (page type 39): the iterate or update queue of one
// router input, router output or GPI input, one entry a line, walked while the
// queues' owners are locked.
#pragma once

#include <cstddef>

#include "qmx_types.h"

DWORD dump_tally_queues(void* ptr);
void dump_tally_queue_new_screen(WORD lcl_page_type);
void dump_tally_queue_screen_header(WORD lcl_page_type);

constexpr WORD DBG_TALLY_QUEUE_LINES = 18;  // lines 3-20
constexpr size_t DBG_TALLY_QUEUE_TEXT = 256;
// Entries of the queue of object `index` in `mode` (0 router inputs, 1 router
// outputs, 2 GPI inputs) and `submode` (0 iterate, 1 update), after skipping `skip`,
// into lines (at most DBG_TALLY_QUEUE_LINES); their count. The caller holds the
// queues' locks. A GPI input above the last channel has no entries and is not passed
// to the GPI layer.
WORD dbg_tally_queue_entries(WORD mode, WORD submode, WORD index, WORD skip,
                             char lines[DBG_TALLY_QUEUE_LINES][DBG_TALLY_QUEUE_TEXT]);
// The object's name as the header shows it (router I/O: only below the used count,
// else 10 spaces; GPI input: "%03d").
void dbg_tally_queue_object_name(WORD mode, WORD index, char* name, size_t size);
