// Named layouts of a multiviewer controller: up to 64 layouts, each a queue of the
// status devices (windows) shown on it, named through a layout name table, plus one
// unnamed default layout for the windows named without a layout. Layout indices are
// handed out 0, 1, 2 ... from a stack of free indices; MV_NO_LAYOUT (64) stands for
// none everywhere.
//
// The table is not locked here: its owner's callers (set-up, removal and the port
// task's layout work) hold the port lock around every call.
#pragma once

#include "qmx_types.h"
#include "queue/queue.h"

constexpr WORD MV_LAYOUTS = 64;
constexpr WORD MV_NO_LAYOUT = 64;
constexpr WORD MV_LAYOUT_NAME_MAX = 20;  // characters of a layout name
constexpr WORD MV_NO_NODE = 0xFFFF;

struct MV_LAYOUT {
  QUEUE_START queue = {0xFFFF, 0xFFFF};  // full SDVIDX of each window
  NAME_LOC name_loc = 0xFFFF;            // 0xFFFF: free slot or the default layout
};

struct MV_LAYOUT_TABLE {
  MV_LAYOUT layout[MV_LAYOUTS];
  HASH_HDL ht = 0xFFFF;  // layout name table
  WORD layoutfreelist[MV_LAYOUTS] = {};
  WORD layouttop = 0;
  WORD default_layout = MV_NO_LAYOUT;
  WORD current_layout = MV_NO_LAYOUT;
  WORD previous_layout = MV_NO_LAYOUT;
  // WARNING text when no index is free (the driver's own words).
  const char* too_many = "";
};

// Every layout free and empty, no name table, no default/current/previous layout.
void mv_layout_init(MV_LAYOUT_TABLE& t, const char* too_many_text);
// Makes the name table when there is none; FALSE when none could be had.
BOOL mv_layout_table_setup(MV_LAYOUT_TABLE& t);
// Frees every named layout, then deletes the name table (FALSE when there was none).
BOOL mv_layout_table_remove(MV_LAYOUT_TABLE& t);

// The index of the named layout, made when new (WARNING t.too_many when none is free):
// TRUE when the index is below 64.
BOOL mv_layout_name_insert(MV_LAYOUT_TABLE& t, const char* name, WORD* layout_index);
// The index of a known name; FALSE when the table does not know it.
BOOL mv_layout_find(const MV_LAYOUT_TABLE& t, const char* name, WORD* layout_index);
// The name of a named layout into buffer (size bytes, at most MV_LAYOUT_NAME_MAX
// characters); its length, 0 for a layout without a name.
WORD mv_layout_name_get(const MV_LAYOUT_TABLE& t, WORD layout_index, char* buffer, WORD size);
// Frees a named layout (its name, its queue and its index); nothing for a free slot.
void mv_layout_name_delete(MV_LAYOUT_TABLE& t, WORD layout_index);
// Appends the window to the layout's queue; the new node (MV_NO_NODE when none).
WORD mv_layout_queue(MV_LAYOUT_TABLE& t, WORD layout_index, SDVIDX statdev_index);
// Removes a node; the queue's last node, MV_NO_NODE when it became empty.
WORD mv_layout_unqueue(MV_LAYOUT_TABLE& t, WORD layout_index, WORD qindex);
// Appends the window to the default layout, made first when there is none (WARNING
// t.too_many and FALSE when no index is free).
BOOL mv_layout_default_insert(MV_LAYOUT_TABLE& t, SDVIDX statdev_index, WORD* layout_index, WORD* qindex);
// Removes a node of the default layout; its last node, or MV_NO_NODE when it became
// empty, which frees the default layout. No default layout: WARNING and MV_NO_NODE.
WORD mv_layout_default_delete(MV_LAYOUT_TABLE& t, WORD qindex);
// TRUE when the layout exists (a named one or the default one).
bool mv_layout_exists(const MV_LAYOUT_TABLE& t, WORD layout_index);
// The window at the head of a layout's queue, moved to its tail; FALSE when empty.
bool mv_layout_rotate(MV_LAYOUT_TABLE& t, WORD layout_index, SDVIDX* statdev_index);
// The window at the head of a layout's queue, left in place; FALSE when empty.
bool mv_layout_head(const MV_LAYOUT_TABLE& t, WORD layout_index, SDVIDX* statdev_index);
