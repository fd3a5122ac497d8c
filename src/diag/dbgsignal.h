// Debug page of the signals (page type 16) and the signal lines of the debug file:
// each signal's count and index, name, source output and one line per reference.
#pragma once

#include <cstddef>

#include "qmx_types.h"

DWORD dump_signal_array(void* ptr);

constexpr WORD DBG_SIGNAL_MAX_LINES = 64;
constexpr size_t DBG_SIGNAL_LINE = 128;
// The lines of signal `signal_index`, counted `count` (from 1), read under the
// router array's lock: the first holds "%03d: %03d: ", the name part and a source
// part that stays on it; then the source output line, then one line per reference
// (at most DBG_SIGNAL_MAX_LINES in all). Their count; 0 when the index is no signal.
// *reference_lines: the lines that are references or the empty-list note.
WORD dbg_signal_lines(WORD count, MEMIDX signal_index, char lines[DBG_SIGNAL_MAX_LINES][DBG_SIGNAL_LINE],
                      WORD* reference_lines);
