// Signals: named links from one router output (the source) to any number of router
// inputs elsewhere (the destinations). The traces follow them from a destination
// input back to the source output; a program or preset signal also owns one on-air
// bit of the on-air trace (tally/trace.h).
//
// Every signal is an element of atp_signal, addressed by its signal index (0xFFFF
// none), and has an entry in the signal name table. The link is kept twice: the
// input's `source` names the signal, and the signal holds a REF_ROUTER_INPUT
// reference to the input. An input has at most one signal. The source is kept twice as
// well, by every operation that sets it (DS records and the connect operations alike):
// the signal's `router` and `output`, and a REF_SIGNAL reference to the signal in that
// router's and that output's lists, through which the destruction of either clears it.
//
// Locking: every operation holds the router array's lock (shared by the router, its
// I/O arrays and the signals; re-entrant for its holder) while it reads or changes a
// signal. Callers need no lock of their own.
#pragma once

#include "config/qmv_source.h"
#include "qmx_types.h"
#include "queue/queue.h"
#include "router/router.h"

constexpr WORD SIGNAL_NAME_MAX = 20;           // longest signal name
constexpr WORD SIGNAL_MSG_COPY_SIZE = 320;     // DS record kept for comparison
constexpr WORD SIGNAL_DEST_NAME_MAX = 19;      // longest destination router or input name
constexpr WORD SIGNAL_MESSAGE_TYPE = 9;        // configuration-message type of "DS"
constexpr DWORD SIGNAL_FLAG_REMOTE = 0x1;      // made by a switcher driver for a partner's router

enum SIGNAL_TYPE : WORD { SIGT_NULL = 0, SIGT_OFFAIR = 1, SIGT_PROGRAM = 2, SIGT_PRESET = 3 };

struct MSG_COPY {
  char text[SIGNAL_MSG_COPY_SIZE];
  WORD length;
};

struct SIGNAL {
  GBLNET_CFGINFO gblnet_cfginfo;
  MEMIDX router;          // source router, 0xFFFF none
  MEMIDX output;          // source router output, 0xFFFF none
  WORD onair;             // on-air bit owned, 0xFFFF none
  SIGNAL_TYPE type;
  QUEUE_START reference;  // REF_ROUTER_INPUT (destination inputs) and REF_ONAIR (the bit)
  NAME_LOC name_loc;      // entry in the signal name table, 0xFFFF none
  MSG_COPY msg_copy;      // the DS record last applied
  DWORD flags;            // SIGNAL_FLAG_ bits
};

extern HASH_HDL ht_signal_names;

// The record-file operations of the DS handler (the configuration store's by
// default; tests put recorders in).
struct SIGNAL_CFG_CALLS {
  BOOL (*store)(WORD mtype, const char* message, WORD length, WORD source, const char* file, int line);
  BOOL (*remove)(WORD mtype, const char* message, WORD length);
};
extern SIGNAL_CFG_CALLS signal_cfg_calls;
extern const SIGNAL_CFG_CALLS signal_cfg_calls_default;

// ---- Start-up, lookup and names ----

// Makes the signal name table; FALSE when it cannot.
BOOL signal_init();
// RETVAL_FOUND with the index of the named signal; else a new empty signal of that
// name and RETVAL_CREATED; RETVAL_FAIL (WARNING) when none can be made.
RETVAL get_signal_index(const char* signal_name, MEMIDX* signal_index);
// RETVAL_FOUND or RETVAL_FAIL; never creates.
RETVAL signal_find(const char* signal_name, MEMIDX* signal_index);
// The signal's name, at most name_length - 1 characters. TRUE / the length when it
// has one.
BOOL get_signal_name(char* name, WORD name_length, MEMIDX signal_index);
WORD get_signal_name2(char* name, WORD name_length, MEMIDX signal_index);
BOOLEAN signal_insert(HASH_HDL handle, const char* name, WORD signal_index);
BOOL signal_delete_by_index(HASH_HDL handle, WORD signal_index);
void clear_signal(MEMIDX signal_index);
// Source router and output of a signal (0xFFFF for none or an unknown signal).
MEMIDX signal_router(MEMIDX signal_index);
MEMIDX signal_output(MEMIDX signal_index);
SIGNAL_TYPE signal_type(MEMIDX signal_index);
WORD signal_onair_bit(MEMIDX signal_index);
DWORD signal_flags(MEMIDX signal_index);
// Destination inputs in reference order (at most `size`); their count.
WORD signal_destinations(MEMIDX signal_index, MEMIDX* inputs, WORD size);

// ---- Configuration records ----

// Applies one DS body (name NUL, type, 3 hex digits count, source router NUL, source
// output NUL, count pairs of router NUL input NUL). *message_length (may be null)
// receives the record's length. TRUE when accepted.
BOOL _signal_create(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                    WORD message_priority);
// Writes the body of the DS record that deletes the named signal; without a buffer
// applies it at once.
void signal_message_remove(char* name, char* message_buffer, WORD message_buffer_length);

// ---- Connect and disconnect ----

// Links the destination input (created under its device name when absent) to the
// signal from the source output; both routers must exist.
void signal_connect(const char* signal_name, const char* srouter, const char* soutput, WORD sname_type,
                    const char* drouter, const char* dinput, WORD dname_type);
// With a signal name: finds or creates the signal, drops all its destinations, finds
// the source router and output (the output made as a mixer when absent) and returns
// the three indices. Without a name: reuses the indices in the pointers. Then, with a
// destination router and input, links that input.
void signal_connect2(const char* signal_name, const char* srouter, const char* soutput, const char* drouter,
                     const char* dinput, BOOL create, MEMIDX* signal_index, MEMIDX* srouter_index,
                     MEMIDX* output_index);
void signal_connect_by_index(const char* signal_name, MEMIDX srouter_index, MEMIDX output_index, MEMIDX input_index);
void signal_disconnect(const char* signal_name, const char* drouter, const char* dinput, WORD dname_type);
void signal_disconnect_by_index(const char* signal_name, MEMIDX input_index);
// The signal's source becomes none, and the source router and output no longer list it.
void signal_source_disconnect(MEMIDX signal_index);
// Drops the signal's references to the input (0xFFFF: to every input); an input
// whose `source` names this signal is freed.
void signal_destination_disconnect(MEMIDX signal_index, MEMIDX router_input);
void signal_onair_reference_delete(MEMIDX signal_index, WORD onair);
BOOL signal_reference_insert(SIGNAL* spt, MEMIDX index, WORD type);
// TRUE with the last destination input in reference order.
BOOL signal_reference_find(MEMIDX signal_index, MEMIDX* input_index);
void signal_remove(MEMIDX signal_index);
// Sets flags to (flags & ~mask) | value; the old flags, 0xFFFFFFFF when no signal.
DWORD signal_flag_update(const char* signal_name, DWORD mask, DWORD value);
// Removes the named signal when it has neither source output nor references.
void signal_cleanup(const char* signal_name);

// ---- Other ----

// The "_PREDEF" source: output and input of that name on the default router, routed
// and named; 0xFFFF for any other router.
MEMIDX signal_source_create(const char* source_router, const char* source_name);
// "DS" and the record text of the signal; the length.
WORD build_signal_definition_message(DEVIDX io_index, char* buffer, WORD buffersize);
void dump_signals();
void signal_copy(MEMIDX signal_index);
BOOL signal_copy_compare(MEMIDX signal_index);
void signal_copy_delete();
// The project file's reader: each named signal with its origin and ends.
void qmv_signals(QMV_EACH_SIGNAL each, void* ctx);
