// Device classification and lookups: what kind of device a model is, how it is
// reached, what it and its devices are called. Predicates answer from the row's
// attribute bits and hardware class; a model above 140 gives FALSE (with a SOFTWARE
// report where marked).
#pragma once

#include "comm/comm_model.h"
#include "qmx_types.h"

// ---- Predicates ----

BOOL comm_device_type_router(WORD model);    // ROUTER
BOOL comm_device_type_statdev(WORD model);   // DISPLAY
BOOL comm_device_type_server(WORD model);    // SERVER
BOOL comm_device_type_udp(WORD model);       // UDP
BOOL comm_hardware_serial(WORD model);       // hardware class 0
BOOL comm_hardware_tcpip(WORD model);        // hardware class 1 or 2
BOOL comm_network_device(WORD model);        // NETWORK (report)
BOOL comm_network_router2(WORD model);       // NETWORK and not SERIAL (report)
BOOL comm_subscreen_device(WORD model);      // SUBSCREEN (report)
BOOL comm_screen_device(WORD model);         // SCREEN (report)
BOOL comm_device_should_rx(WORD model);      // not NORX (report)
BOOL comm_device_should_tx(WORD model);      // not NOTX (report)
BOOL comm_device_might_not_tx(WORD model);   // UNK_TX (report)
BOOL comm_device_might_not_rx(WORD model);   // UNK_RX (report)
BOOL comm_alarm_device(WORD model);          // ALMDEV
BOOL comm_switcher(WORD model);              // MIXER
BOOL comm_gpio(WORD model);                  // GPIO
BOOL comm_device_server_model(WORD model);   // UMDSRV
BOOL comm_device_router_server_model(WORD model);  // RTRSRV
BOOL comm_gpi_output(WORD model);            // always FALSE
BOOL comm_gpi_port(WORD model);              // always FALSE

// FALSE while networked routers are disabled; else NETWORK without SERIAL and
// PRDSWR. The locality arguments do not change the answer.
BOOL comm_network_router(WORD model, BOOL locality_known, BOOL is_local);
// As comm_network_router for the router's model; `conditional` checks the switch.
BOOL comm_network_router3(MEMIDX router_index, BOOL conditional);

// ---- Field accessors ----

// Handle-table sizes by iptype: 256, 64, 64, 64, 80.
extern const WORD comm_comhdl_size[5];
WORD comm_comhdl_type(WORD model);      // iptype; SOFTWARE and 0 above 140
WORD comm_device_iptype(WORD model);    // iptype (0 above 140)
BOOL comm_comhdl_type_valid(WORD iptype, WORD handle);
WORD comm_device_default_ipport(WORD model);
// The row's name; FATAL (and "") above 140.
const char* comm_device_name(WORD model);
// The first row named exactly `name`; 141 when none.
WORD comm_find_model_by_name(const char* name);

extern const char* const comm_short_model_descriptions[NUM_DEVICE_MODEL];
extern const char* const comm_long_model_descriptions[NUM_DEVICE_MODEL];
// The description; null when empty, "?" above 140.
const char* comm_short_device_name(WORD model);
const char* comm_long_device_name(WORD model);
// Number of rows whose short description matches `name` (characters of `name` that
// are not letters or digits are skipped); the last match in *code.
WORD comm_short_device_name_search(const char* name, WORD* code);

// ---- Per-device lookups ----

WORD comm_get_device_ipport(WORD model, DEVIDX device_index);
BOOL comm_get_device_ipinfo(WORD model, DEVIDX device_index, DWORD* ipaddress1, DWORD* ipaddress2, WORD* ipport);
// The TCP port a network router's driver connects to, as the driver worked it out from
// the router's format, its own default and its settings (0 forgets it, when the router
// leaves the driver). A router record that names no port is reached at this one, not at
// the driver table's default; 0 while no driver has said.
void comm_router_ipport_note(MEMIDX router_index, WORD ipport);
WORD comm_router_ipport_in_use(MEMIDX router_index);
// The device's name cut at its first ":" (else at its first "/"); the length kept.
WORD comm_get_device_name(WORD model, DEVIDX device_index, char* port_name, WORD portname_length);
// Calls the row's `portname`; FALSE when it has none.
BOOL comm_device_portname(WORD model, DEVIDX device_index, char* port_name, WORD portname_length,
                          const char* default_portname);
