// Removal requests of a serial multiviewer driver: a pool of 64 command slots of 128
// characters shared by the driver's ports, each holding the command that blanks a
// removed window, and per logical port the queue of slots waiting to be sent. Free
// slots are handed out 0, 1, 2 ...; every slot comes back to the pool when its
// command was sent or dropped.
#pragma once

#include <deque>
#include <mutex>

#include "qmx_types.h"

constexpr WORD MV_REMOVE_SLOTS = 64;
constexpr WORD MV_REMOVE_SLOT_SIZE = 128;
constexpr WORD MV_REMOVE_PORTS = 13;
constexpr WORD MV_REMOVE_NONE = 0xFFFF;

struct MV_REMOVE_POOL {
  std::recursive_mutex cs;  // guards everything below
  char slot[MV_REMOVE_SLOTS][MV_REMOVE_SLOT_SIZE] = {};
  WORD freelist[MV_REMOVE_SLOTS] = {};
  WORD top = 0;
  std::deque<WORD> waiting[MV_REMOVE_PORTS];
};

// Every slot free (63 at the bottom of the stack, 0 on top), every port's queue empty.
void mv_remove_init(MV_REMOVE_POOL& pool);
// A free slot, MV_REMOVE_NONE when none is left.
WORD mv_remove_take(MV_REMOVE_POOL& pool);
// Gives a slot back (while fewer than 64 are free).
void mv_remove_give(MV_REMOVE_POOL& pool, WORD slot);
// Appends a taken slot to the port's queue.
void mv_remove_queue(MV_REMOVE_POOL& pool, LPORT lport, WORD slot);
// Takes the port's first waiting slot: its text into text (size bytes) and the slot
// back to the pool. FALSE when none waits.
bool mv_remove_next(MV_REMOVE_POOL& pool, LPORT lport, char* text, WORD size);
// Drops every waiting slot of the port; how many were dropped.
WORD mv_remove_drop(MV_REMOVE_POOL& pool, LPORT lport);
// Slots waiting for the port; free slots.
WORD mv_remove_waiting(MV_REMOVE_POOL& pool, LPORT lport);
WORD mv_remove_free(MV_REMOVE_POOL& pool);
