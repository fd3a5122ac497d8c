// Stand-ins of the parts of the tally engine the tally task calls that are not built
// yet: the on-air trace and name migration, and the tally-area trace. Each call is
// counted.
#pragma once

#include <atomic>

#include "qmx_types.h"

// One run of the on-air trace, of the tally-area trace, and one name-migration pass.
void trace_all_onair();
void trace_all_tally_areas();
void trace_and_migrate_names();

struct TALLY_STANDIN_COUNTS {
  std::atomic<DWORD> onair{0};
  std::atomic<DWORD> tally_areas{0};
  std::atomic<DWORD> migrate{0};
};
extern TALLY_STANDIN_COUNTS tally_standin_counts;
void tally_standin_clear();
