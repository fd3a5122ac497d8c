// Source names of the table-protocol switcher readers: the re-check of inputs whose
// configured names changed. A reader keeps per source its router input, a `startup`
// flag (its next name table applies the names even when unchanged) and the switcher's
// short (6) and long (12) names; its inputs carry info word 0 = the source number and
// info word 1 = 1 (a driver input).
#pragma once

#include "drivers/switcher/switcher_hooks.h"
#include "queue/queue.h"
#include "qmx_types.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "tally/tally.h"

// Takes every queued input off `queue`; for each of the reader's inputs (info word 1
// set, source number below `count`) sets the source's startup flag, labels the input
// again with the stored names, announces them to partner units and posts a tally
// calculation.
template <typename SOURCE>
void switcher_names_recheck(QUEUE_START& queue, MEMIDX router, SOURCE* sources, WORD count) {
  while (queue.start != WORD_NONE) {
    WORD input = WORD_NONE;
    if (!_unqueue(&input, queue.start, &queue.start, &queue.end, __FILE__, __LINE__)) break;
    WORD mark = 0;
    WORD number = WORD_NONE;
    router_input_info_get(input, 1, &mark);
    router_input_info_get(input, 0, &number);
    if (mark == 0 || number >= count) continue;
    SOURCE& source = sources[number];
    source.startup = TRUE;
    set_router_input_label_conditionally(input, source.short_name, 6, source.long_name, 12);
    switcher_hooks._vidiru_IO_name_update(FALSE, router, input, source.short_name, 6, source.long_name, 12, __FILE__,
                                          __LINE__);
    _tally_calc_post(1, __FILE__, __LINE__);
  }
}
