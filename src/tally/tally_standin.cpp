// Stand-ins of the traces (see tally_standin.h).
#include "tally/tally_standin.h"

TALLY_STANDIN_COUNTS tally_standin_counts;

void trace_all_tally_areas() { ++tally_standin_counts.tally_areas; }

void tally_standin_clear() {
  tally_standin_counts.tally_areas = 0;
}
