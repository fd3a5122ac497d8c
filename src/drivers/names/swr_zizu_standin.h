// Stand-in for the ZIZU names receiver until it is built: the port task asks it for
// the next input and output of its poll and hands it received names and crosspoints.
// It has no inputs or outputs and keeps nothing.
#pragma once

#include "qmx_types.h"

// The next input to ask the name of: FALSE, none (nothing written).
inline BOOL swr_zizu_get_next_input(WORD /*zizu_lport*/, BOOL /*next*/, BOOL* /*longname*/, WORD* /*input*/) {
  return FALSE;
}
// The next output whose crosspoint to ask for: FALSE, none (nothing written).
inline BOOL swr_zizu_get_next_output(WORD /*zizu_lport*/, WORD* /*level*/, WORD* /*output*/, WORD* /*next_output*/) {
  return FALSE;
}
// A name the switcher reported for one of its inputs: dropped.
inline void swr_zizu_input_name_update(WORD /*zizu_lport*/, BOOL /*longname*/, WORD /*input*/, const BYTE* /*name*/) {}
// The input the switcher reported on one output of a level: dropped.
inline void swr_zizu_crosspoint_status_update(WORD /*zizu_lport*/, WORD /*level*/, WORD /*output*/, WORD /*input*/) {}
