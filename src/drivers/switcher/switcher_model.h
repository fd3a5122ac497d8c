// The switcher tally model shared by every production-switcher reader: a switcher is
// published as a router whose outputs are its buses and whose inputs are its sources.
// A bus whose picture is also a source of the same switcher (a re-entry) gets an input
// named like the bus and a tally signal from the bus output to that input, named after
// the router and the bus with no separator ("SWR1" + "ME1PGM" = "SWR1ME1PGM"), so that
// tally traces through the switcher back to the source really on air.
//
// Re-entry signals are made and deleted through define-signal records (message source
// 4: never written to the record file) and moved with the signal store's connect and
// disconnect by index; a connect is announced to partner units.
//
// Every call runs in the caller's context and takes no lock of its own: set-up and
// removal call it under the port's write lock, remote set-up without one.
#pragma once

#include "qmx_types.h"
#include "router/router.h"

constexpr WORD SWITCHER_NAME_SIZE = 21;      // a router name: at most 20 characters
constexpr WORD SWITCHER_RECORD_SIZE = 100;   // the define-signal record's buffer
constexpr WORD SWITCHER_DEST_LIST_SIZE = 42; // a partner unit's destination list

// ---- Define-signal records ----

// Builds in `record` (of `size` bytes) the define-signal record of a re-entry: the
// signal name (router name then re-entry name), type "0", destination count "001",
// the source router and output (both empty when `remove`), then the router and the
// re-entry input. Its content length up to and including the last NUL; 0 when it does
// not fit (nothing usable is left in `record` then).
WORD switcher_signal_record(char* record, WORD size, const char* router_name, const char* reentry, BOOL remove);
// Creates (or redefines) the re-entry's signal: `_signal_create(record, NULL, length, 4,
// 255)`. FALSE when the signal store refuses it (a name too long, a router, output or
// input not found) or the record does not fit.
BOOL switcher_reentry_signal_create(const char* router_name, const char* reentry);
// Removes the re-entry's signal (the record with an empty source). FALSE as above.
BOOL switcher_reentry_signal_delete(const char* router_name, const char* reentry);

// ---- Outputs and inputs ----

// The bus output of that device name (reused when it exists, else created, predefined
// control); WORD_NONE when none could be had.
MEMIDX switcher_output_create(MEMIDX router, const char* bus_name, OUTPUT_TYPE type);
// The input of that device name (reused or created); WORD_NONE when none could be had.
MEMIDX switcher_input_create(MEMIDX router, const char* input_name);

// ---- The model ----

// How a driver's bus table reads: per bus number its device name, whether the bus is
// created, its output type and its re-entry input's name (null: none).
struct SWITCHER_MODEL_SPEC {
  WORD bus_count;
  const char* (*bus_name)(WORD bus);
  BOOL (*bus_created)(WORD bus);
  OUTPUT_TYPE (*bus_type)(WORD bus);
  const char* (*reentry)(WORD bus);
  BOOL bus_info;      // output info word 0 = the bus number
  BOOL reentry_bus0;  // bus 0 may have a re-entry (otherwise it is a summary output)
};

// Builds the switcher model in the router: every created bus's output, then every
// re-entry input with its signal. `outputs` and `reentries` (each bus_count entries,
// either may be null) receive the output and re-entry input per bus, WORD_NONE where
// there is none. Building stops at the first output or input that cannot be made (an
// internal error, FATAL report); a signal the store refuses (a router name too long
// for the bus, say) is reported as WARNING and building goes on: that re-entry lacks
// only its tally link. FALSE when the router has no name, or building stopped.
BOOL switcher_model_build(const SWITCHER_MODEL_SPEC& spec, MEMIDX router, MEMIDX* outputs, MEMIDX* reentries);

// ---- Moving and announcing re-entry signals ----

// The re-entry of bus `bus_name` (output `bus_output`) moves from router input
// `old_input` to `new_input` (WORD_NONE: none): the old destination is disconnected,
// the new one connected and announced to partner units (switcher_reentry_announce).
void switcher_reentry_move(MEMIDX router, const char* router_name, const char* bus_name, MEMIDX bus_output,
                           MEMIDX old_input, MEMIDX new_input, const char* new_input_name);
// Tells partner units of a connected re-entry signal (one destination: the router and
// the input, at most 42 bytes; the bus name cut to 20 characters) and marks the signal
// announced (`signal_flag_update(name, 1, 1)`), whether or not anything was sent.
void switcher_reentry_announce(const char* signal_name, const char* router_name, const char* bus_name,
                               const char* input_name);
