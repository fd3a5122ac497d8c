// Stand-ins of the parts of the tally engine the tally task calls that are not built
// yet: the tally-area trace, each call counted.
#pragma once

#include <atomic>

#include "qmx_types.h"

// One run of the tally-area trace.
void trace_all_tally_areas();

struct TALLY_STANDIN_COUNTS {
  std::atomic<DWORD> tally_areas{0};
};
extern TALLY_STANDIN_COUNTS tally_standin_counts;
void tally_standin_clear();
