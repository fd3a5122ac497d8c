// The Sony name store: the names the Sony DVS router driver sends to its router. It
// follows the preferred names of the inputs and outputs of the one router the driver
// serves, stores each name once in a 17-byte slot under a small handle kept in the I/O's
// info word 0, queues every I/O whose name changed for the driver's timer task, and
// links each I/O to the Sony router's own I/O number (info word 1, number + 1).
//
// Info words of each input and output: 0 name handle (0 none), 1 Sony I/O + 1 (0 none),
// 2 definition-list node + 1 (0 not listed), 3 cleared with the others when a deleted
// name is finished.
//
// Slots: slot 0 holds the empty name; the block grows by 8 slots. A slot whose I/O lost
// its name goes on a free list and is taken again before the block grows, so renames and
// deletes do not use the store up.
//
// Locking. Every operation that touches slots, lists or info words holds the router
// array's writer lock (exclusive, recursive), except the slot dump and signal-delete
// event, which runs inside the signal handling. The driver's timer task calls
// sonyname_change_retrieve and sonyname_delete_check under its own cs_sonyname: the
// order is cs_sonyname, then the router array lock.
#pragma once

#include "comm/comm_driver.h"
#include "qmx_types.h"
#include "queue/queuebm.h"

constexpr WORD SONY_NAMES_SIZE = 17;       // slot bytes: 16 characters and NUL
constexpr WORD SONY_NAMES_BLOCK = 8;       // slots added at each growth
constexpr DWORD SONY_NAMES_LIMIT = 0xFFFD;  // slots the block may reach

enum SNYNAMELISTCODE : WORD {
  SNYNAMELIST_NULL = 0,   // list empty
  SNYNAMELIST_READY = 1,  // a name and a Sony I/O returned
  SNYNAMELIST_END = 2,    // past the last entry
  SNYNAMELIST_ERROR = 3,  // entry without a name or without a Sony I/O
};

// ---- State (read by tests and the debug pages) ----

extern char* sony_names;
extern WORD sony_names_allocated;
extern WORD sony_names_used;  // slots handed out so far (slot 0 included)

extern QUEUEBM_START sonyname_sigproc_list;  // inputs whose signals were made in a signal round
extern QUEUEBM_START sonyname_inpdef_list;   // defined inputs
extern QUEUEBM_START sonyname_outdef_list;   // defined outputs
extern QUEUEBM_START sonyname_inpxmt_list;   // inputs whose name must be sent
extern QUEUEBM_START sonyname_outxmt_list;   // outputs whose name must be sent
extern QUEUEBM_START sonyname_inpdel_list;   // inputs whose deleted name was sent as empty
extern QUEUEBM_START sonyname_outdel_list;   // outputs whose deleted name was sent as empty

extern MEMIDX sonyname_router_index;  // 0xFFFF none
extern BOOL sonyname_enable;
extern char sonyname_txname_level[SONY_NAMES_SIZE];  // level suffix (at most 16 characters)
extern BOOL sonyname_source_style;                   // TRUE "Source" style, FALSE "Input"
extern WORD sonyname_txname_prefs[4];
extern WORD sonyname_txname_prefs_count;

// ---- Set-up ----

// Empties the seven lists, stores the empty name as slot 0, clears the router.
void sonyname_init();
// Records the router and the enable flag, reads the name preferences, enables the
// "Sony Names" debug page.
void sonyname_setup(WORD logical_port, MEMIDX router_index, BOOL enable);
// Keeps everything as it is.
void sonyname_remove(WORD logical_port, MEMIDX router_index);

// ---- Slots ----

// Handle 0 or 0xFFFF: a new slot (*change TRUE), else the given slot (*change tells
// whether its content changed). Copies up to 16 characters and zeroes the rest. Returns
// the handle; 0 after a FATAL (handle beyond the block, no slot left, growth failed) or
// the SOFTWARE report of a store before sonyname_init.
WORD sonyname_store(WORD handle, const char* name, BOOL* change);
// Copies at most name_length - 1 characters of the slot and a NUL; the length. 0 with a
// SOFTWARE report before sonyname_init.
WORD sonyname_retrieve(WORD handle, char* name, WORD name_length);

// ---- Feeds ----

// The store's handling of the router's I/O events (the driver's init_fnc); FALSE.
BOOL sonyname_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// Trace callback: input1 is the Sony router's input, input2 the traced source.
void sonyname_source_found(MEMIDX router_index, MEMIDX input1_index, MEMIDX input2_index);
// Called by the tally engine at the start of each general evaluation.
void sonyname_output_trace();
void sonyname_input_trace();
// Re-reads every name (event 20).
void sonyname_IO_refresh();
// Reads the router's preference string: "namepref", "namelevel", "style".
void sonyname_prefs_process();

// ---- The driver's side ----

// One pending change, inputs before outputs: its Sony I/O, its name (zero-filled to
// name_size; empty for a deleted name) and whether it is an output. FALSE when nothing
// is pending, the store is disabled, or the change has no name or no Sony I/O to send.
BOOL sonyname_change_retrieve(MEMIDX router_index, WORD* sony_io_index, char* name, WORD name_size, BOOL* output);
// Finishes deleted names: off the definition list, the driver's handle cleared, info
// words 0-3 zero.
void sonyname_delete_check(MEMIDX router_index);
// By device name: stores logical + 1 in info word 1 and returns the name handle; TRUE
// when the handle is non-zero. Nothing written when no I/O bears the name.
BOOL sonyname_input_name_retrieve(MEMIDX router_index, const char* input_name, WORD* handle, WORD logical_input);
BOOL sonyname_output_name_retrieve(MEMIDX router_index, const char* output_name, WORD* handle, WORD logical_output);
// Stores the Sony I/O + 1 in info word 1 (the output version 0 when set is FALSE); TRUE
// when the I/O exists.
BOOL sonyname_logical_input_store(MEMIDX router_index, const char* input_name, WORD logical_input);
BOOL sonyname_logical_output_store(MEMIDX router_index, const char* output_name, WORD logical_output, BOOL set);

// ---- Walkers of the definition lists ----

// The object of the current node (the list's head on the first call); 0xFFFF past the end.
MEMIDX sonyname_io_retrieve(QUEUEBM_START* list, BOOL firstcall, WORD* current, WORD* next);
SNYNAMELISTCODE sonyname_input_retrieve(BOOL firstcall, WORD* current, WORD* next, MEMIDX router_index,
                                        WORD* sony_io_index, char* name, WORD name_size);
SNYNAMELISTCODE sonyname_output_retrieve(BOOL firstcall, WORD* current, WORD* next, MEMIDX router_index,
                                         WORD* sony_io_index, char* name, WORD name_size);

// ---- Debug page lines ("Sony Names") ----

void sonynames_dump(char* buffer, WORD size, WORD index);
// Line of the index-th (from 1) entry; TRUE when it is the last or the list ended before.
BOOL sonynames_source_deflist_dump(char* buffer, WORD size, WORD index);
BOOL sonynames_dest_deflist_dump(char* buffer, WORD size, WORD index);

extern const DRIVER_DESC sonyname_driver;  // Sony router name tables: how the lower areas reach it (comm/comm_driver.h)
