// Stand-ins of the traces (see tally_standin.h).
#include "tally/tally_standin.h"

TALLY_STANDIN_COUNTS tally_standin_counts;

void trace_all_onair() { ++tally_standin_counts.onair; }
void trace_all_tally_areas() { ++tally_standin_counts.tally_areas; }
void trace_and_migrate_names() { ++tally_standin_counts.migrate; }

void tally_standin_clear() {
  tally_standin_counts.onair = 0;
  tally_standin_counts.tally_areas = 0;
  tally_standin_counts.migrate = 0;
}
