// Small services of routers, outputs and inputs: the drivers' info words, the output
// take timer, kind tests, router preferences, the unit-to-unit network's bookkeeping,
// readiness of output control after start-up and after devices come online, IP ports
// and the driver's port-block index.
//
// Time comes from router_clock (milliseconds), one seam that tests advance.
#pragma once

#include "qmx_types.h"
#include "sysvar_type.h"
#include "router/router.h"

// The millisecond clock of the timers and readiness (the executive's tick unless
// replaced).
extern DWORD (*router_clock)();

// ---- Info words ----

void router_info_set(MEMIDX router_index, WORD info_index, WORD info);
WORD router_info_get(MEMIDX router_index, WORD info_index, WORD* info);
void router_output_info_set(MEMIDX output_index, WORD info_index, WORD info);
WORD router_output_info_get(MEMIDX output_index, WORD info_index, WORD* info);
// word := (word AND NOT mask) OR value.
void router_output_info_bitset(MEMIDX output_index, WORD info_index, WORD mask, WORD value);
void router_input_info_set(MEMIDX input_index, WORD info_index, WORD info);
WORD router_input_info_get(MEMIDX input_index, WORD info_index, WORD* info);
void router_input_info_bitset(MEMIDX input_index, WORD info_index, WORD mask, WORD value);

// ---- Take timer and events ----

// -1 stops, another non-zero value starts, 0 polls (see the header of rinfo.cpp);
// the value before the call, -1 on the poll that finds it expired.
LONG router_output_timer(MEMIDX output_index, LONG tvalue);
BOOL router_output_event_check(MEMIDX output_index, LONG timeout);

// ---- Kind ----

BOOL router_output_on_network(MEMIDX output_index);
BOOL router_output_is_static(MEMIDX output_index);
BOOL router_switcher(MEMIDX router_index);
MEMIDX router_alarm_device(const char* router_name);
BOOL router_interface_change(MEMIDX router_index, WORD interface_no);
BOOL router_input_signal_referenced(MEMIDX signal_index, MEMIDX input_index);

// ---- Preferences (32 routers, 127 characters each; guarded by one lock) ----

constexpr WORD ROUTER_PREFS_ENTRIES = 32;
void router_prefs_init();
// The "_SYSVAR_PREFS_" handler: keeps the text under the router name, then applies it.
void router_prefs_save(SYSVAR_TYPE type, const char* vname_suffix, const char* text);
// Copies the kept text into the router's prefs and tells its driver (event 20).
void router_prefs_store(const char* router_name);
void router_prefs_retrieve(MEMIDX router_index, char* buffer, WORD buffer_length);

// ---- Unit-to-unit network bookkeeping ----

WORD router_output_gblnet_node_insert(MEMIDX output_index, WORD node_index);
void router_output_gblnet_node_delete(MEMIDX output_index, WORD qindex);
void router_output_gblnet_list_scan(MEMIDX output_index, void (*fnc)(MEMIDX output_index, WORD node_index));
// Gives the output's subscribed-node list back to the queue pool (output destruction).
void router_output_gblnet_release(ROUTER_OUTPUT* output);
MEMIDX router_queue_location(WORD qloc_index, MEMIDX router_index, MEMIDX qindex, BOOL write);
MEMIDX router_output_queue_location(WORD qloc_index, MEMIDX output_index, MEMIDX qindex, BOOL write);
WORD router_host_index(MEMIDX router_index, WORD node_index, BOOL write);
WORD router_output_host_index(MEMIDX output_index, WORD node_index, BOOL write);
BOOL router_output_subscription_pending_query(MEMIDX output_index, WORD node_index);

// ---- Readiness of output control ----

void router_oc_enable_time(MEMIDX router_index, LONG time);
BOOL router_oc_ready(MEMIDX router_index);
void router_oc_reset(BOOL online, BOOL offline);
// Output control's forced-update period.
void roc_forced_update_set(LONG time);
BOOL roc_forced_update_in_progress();
// Back to the start state (the start-up hold unused, no forced update); tests.
void router_oc_state_reset();

// ---- Ports and names ----

// The two TCP/UDP ports of a network router from its format (":p1[:p2]"), else the
// model's default; 0 and 0 for a model that is not a network router.
void router_get_ipport(WORD model, MEMIDX router_index, const char* format, WORD* ipport1, WORD* ipport2);
void router_port_idx_register(MEMIDX router_index, WORD port_idx);
void router_port_idx_unregister(MEMIDX router_index);
WORD router_port_idx_retrieve(MEMIDX router_index);
char* print_router_io_name(char* buffer, WORD buffer_length, MEMIDX router_index, MEMIDX io_index, BOOL output);
