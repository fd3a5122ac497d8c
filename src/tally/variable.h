// The variable store: named texts that expressions, configuration messages, consoles
// and drivers read and write.
//
// Classes (the `type` argument of every call): 0 static variables, one name table per
// status device or output control (its handle given); 1 auto variables, one table per
// evaluation (its handle given); 2 global variables, one table of the unit (the handle
// is ignored). Records live in the memory map's VAR pool, addressed by 16-bit index;
// names are at most 26 characters, texts at most 512.
//
// Global names of two characters or more carry flags by prefix: "$" tally-on-change
// (readers and setters are re-evaluated when the text changes), "#" non-volatile (kept
// across restarts in VC records), "$#" and "#$" both.
//
// Locks: every access holds the VAR pool's gate (exclusive, re-entrant, level 117);
// variable_lock() holds it across several calls. The refresh of non-volatile values
// holds cs_variable_refresh (recursive). The timer module's rws_tvar (116) is taken
// before the gate.
#pragma once

#include <cstddef>

#include "memory/nametbl.h"
#include "queue/queue.h"
#include "queue/queuetly.h"
#include "router/router.h"
#include "qmx_types.h"
#include "sysvar_type.h"

// One variable.
typedef struct tag_variable {
  GBLNET_CFGINFO gblnet_cfginfo;
  NAME_LOC name_loc;               // entry in its name table
  char value[513];                 // the text, NUL-terminated
  MEMIDX tvar_loc;                 // node in the timer queue, 0xFFFF when not running
  UNIT_TYPE display_type;          // the display a timer belongs to (last write)
  int display_model;
  WORD pport;
  WORD port_idx;
  SDVIDX display_index;
  LONG timer;                      // remaining ms of a running countdown
  LONG timer_stamp;                // executive stamp the countdown was last counted from
  WORD change;                     // all ones when the last set changed the text
  BOOL tally_on_change;
  BOOL nonvolatile;
  BOOL read_only;                  // always FALSE
  BYTE eval_count;                 // changes outside configuration start-up, wrapping
  QUEUE_START tally_queue[2];      // dependent output objects: iteration, update
  MEMIDX tally_queue_change_list_loc;
  BOOL tq_state;                   // the update queue was shifted into the iteration queue
  HASH_HDL table;                  // the name table that holds the name
  WORD cls;                        // the class
} VAR;

// Longest name and text.
constexpr size_t VAR_NAME_MAX = 26;
constexpr size_t VAR_VALUE_MAX = 512;
// No display model recorded (_SD_RDU_MAXTYPE).
constexpr int VAR_NO_MODEL = 56;

// ---- Start-up ----

// Creates the global name table and the refresh state. FALSE when the table cannot
// be made. Called once, after the memory map, before configuration is read.
BOOL variable_init();

// ---- Store ----

RETVAL get_variable_index(HASH_HDL static_handle, WORD type, const char* name, MEMIDX* index);
RETVAL find_variable_index(HASH_HDL static_handle, WORD type, const char* name, MEMIDX* index);
// Enters the name and sets the prefix flags; the table's insert result.
BOOL variable_insert(WORD type, HASH_HDL handle, const char* name, MEMIDX index);
void clear_variable(MEMIDX index);
WORD set_variable(HASH_HDL static_handle, WORD type, const char* name, const char* value);
WORD set_variable2(HASH_HDL static_handle, WORD type, const char* name, const char* value, BOOL* chg,
                   SDVIDX tooidx, TALLY_OBJECT_TYPE tootype);
WORD set_variable_by_index(MEMIDX index, const char* value, WORD type);
// *change: bit 1 the text changed, bit 0 it changed and the variable tallies on change.
WORD set_variable_by_index2(MEMIDX index, const char* value, WORD type, WORD* change);
WORD get_variable(HASH_HDL static_handle, WORD type, const char* name, char* value, WORD value_length);
WORD get_variable2(HASH_HDL static_handle, WORD type, const char* name, char* value, WORD value_length, BYTE* evt);
WORD get_variable3(HASH_HDL static_handle, WORD type, const char* name, char* value, WORD value_length,
                   SDVIDX tooidx, TALLY_OBJECT_TYPE tootype);
WORD get_variable_by_index(MEMIDX index, char* value, WORD value_length);
WORD get_variable_by_index2(MEMIDX index, char* value, WORD value_length, BYTE* evt);
WORD variable_get_name(HASH_HDL handle, WORD type, char* name, WORD name_length, MEMIDX index);
BOOL variable_change(MEMIDX index, WORD change_flag_bit);
BOOL variable_tallies_on_change(MEMIDX index);
BOOL variable_nonvolatile(const char* name, WORD type);
BOOL destroy_variable(HASH_HDL static_handle, WORD type, const char* name, char* value);
void destroy_variables_in_namespace(HASH_HDL static_handle, WORD type);
BOOL variable_global_dump(HASHSCAN_WKSPC* wkspc, char* name, WORD name_length, WORD* user_index);
BOOL variable_static_dump(HASH_HDL handle, HASHSCAN_WKSPC* wkspc, char* name, WORD name_length, WORD* user_index);
void variable_lock();
void variable_unlock();
// The record of an index, for the timer module; call with the pool locked.
VAR* variable_record(MEMIDX index);

// ---- Tally queues of a variable ----

MEMIDX variable_tally_queue(MEMIDX index, SDVIDX tooindex, TALLY_OBJECT_TYPE totype);
BOOL variable_tally_object_queued(MEMIDX index, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
void variable_tally_queue_shift(MEMIDX index);
void variable_tally_unqueue(MEMIDX index, MEMIDX qindex);
BOOL variable_tally_next(WORD queue_type, MEMIDX index, MEMIDX qindex, MEMIDX* next, DEVIDX* tooindex,
                         TALLY_OBJECT_TYPE* tootype);
BOOL variable_tally_iterate_next(MEMIDX index, MEMIDX qindex, MEMIDX* next, DEVIDX* tooindex,
                                 TALLY_OBJECT_TYPE* tootype);
BOOL variable_tally_update_next(MEMIDX index, MEMIDX qindex, MEMIDX* next, DEVIDX* tooindex,
                                TALLY_OBJECT_TYPE* tootype);

// ---- Configuration messages (handlers of the message table) ----

BOOL vc_create(char* message_buffer, WORD* message_length, WORD message_content_length, WORD message_source,
               WORD message_priority);
BOOL vs_create(char* message_buffer, WORD* message_length, WORD message_content_length, WORD message_source,
               WORD message_priority);
// "VC" + the name of the system variable of `type` + NUL + text + NUL, each piece cut
// to what fits; the total length, 0 (FATAL) for a type above 62.
WORD vc_message_build(WORD type, const char* text, char* buffer, WORD buffer_length);

// ---- Non-volatile persistence ----

void variable_refresh_init();
void variable_refresh_event();
void variable_refresh();
void variable_accumulate(const char* name, const char* value);
void variable_nonvolatile_store(const char* varname, const char* value);
// The refresh timer: 0 idle, above 0 counting (ms), -1 done.
LONG variable_refresh_state();
// Longest VC record body the store keeps: name, NUL, value, NUL.
constexpr size_t VARIABLE_VC_RECORD_MAX = 320;

// ---- System variables ----

// One row of the system-variable list: exact rows (length 0) call hdlr1(type, text);
// prefix rows match the first `length` characters and call hdlr2(type, suffix, text).
struct SYSTEM_VARIABLE {
  const char* name;
  WORD length;
  SYSVAR_TYPE type;
  void (*hdlr1)(SYSVAR_TYPE type, const char* text);
  void (*hdlr2)(SYSVAR_TYPE type, const char* suffix, const char* text);
};
// The list (const data of the composition root), handed over once at start-up.
void system_variable_list_set(const SYSTEM_VARIABLE* list, WORD count);
void system_variable_execute(const char* name, const char* cmd);
const char* system_variable_name(SYSVAR_TYPE type);
WORD sysvar_retreive(SYSVAR_TYPE type, char* buffer, WORD buffer_size);
// Replies: the formatted text into "_READVAR_" + the row's name after "_SYSVAR_", or into
// the named global variable. A text of 120 characters or more keeps its first 119, with
// a WARNING naming the variable.
void sysvar_printf(SYSVAR_TYPE type, const char* format, ...) __attribute__((format(printf, 2, 3)));
void glbvar_printf(const char* varname, const char* format, ...) __attribute__((format(printf, 2, 3)));
