// Queue diagnostics: one chain with its payloads, and the dumps of all queue pools.
#pragma once

#include "qmx_types.h"

// "\n%s thid=%d str=%d end=%d " (text, calling thread's number, start, end), then for
// each node of the 16-bit chain from start: its node dump ("\n\t" prefix) and
// "idx=%05d " with its payload. A node linked to itself is a FATAL report and ends the
// walk; so does a walk longer than the pool.
void queue_object_dump(const char* str, WORD start, WORD end);
// The pool dumps, in this order, titled "Standard queue dump" (16-bit pool), "queue
// dump" (32-bit pool), "CFG queue dump", "Msg queue dump", "BM queue dump", "BMX queue
// dump", "Buf queue dump", "PRM queue dump" and "Event queue dump". The 64-bit and
// tally pools are not dumped.
void queue_dump_all(BOOL verbose);
