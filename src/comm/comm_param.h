// Port formats, port parameters and the communication system variables.
//
// An installer overrides, per logical port 0-13, the serial format a driver would
// otherwise use (`logical_port_format`), and hands a driver a free parameter text for
// its logical port (`logical_port_parameter`). Both arrive as system variables; the
// handlers here keep the two tables, call the drivers' parameter callbacks, apply a
// format override to the serial port at once, and take the other communication
// settings: the networked-router switch, the start-up wait time and the routers'
// output-control enable times.
//
// Locking: `cs_paramset` guards the callback table and the parameter texts with their
// change flags. A reader always gets a copy taken under it, so a driver task never
// sees half of an old and half of a new text; callbacks run after it is released.
// The format table is written only by the variable handlers and comm_init.
#pragma once

#include "exec/handle.h"
#include "qmx_types.h"
#include "sysvar_type.h"
#include "system/option_globals.h"

constexpr WORD COMM_LOGICAL_PORTS = 14;         // logical ports 0-13
constexpr size_t COMM_PORT_FORMAT_SIZE = 20;    // a format override: at most 19 characters
constexpr size_t COMM_PARAM_INFO_SIZE = 512;    // a parameter text: at most 511 characters


// ---- Tables and settings ----

// Format override per logical port; an empty entry means none. Drivers read it when
// they bind; cleared by comm_init.
extern char logical_port_format[COMM_LOGICAL_PORTS][COMM_PORT_FORMAT_SIZE];
// Parameter text per logical port and its change mark (set by a write that changed
// the text, cleared only by comm_paramset_request2/3). Guarded by cs_paramset:
// read it only through the request calls.
struct COMM_PORT_PARAMETER {
  char info[COMM_PARAM_INFO_SIZE];
  WORD change;
};
extern COMM_PORT_PARAMETER logical_port_parameter[COMM_LOGICAL_PORTS];
// A driver's parameter callback: (logical port, the new text).
typedef void (*COMM_PARAMSET_FNC)(LPORT logical_port, const char* info);
extern CRITICAL_SECTION cs_paramset;

// Networked routers enabled (FALSE at start; "_SYSVAR_COMM_NETROUTER").
extern BOOL comm_netrouter_enable;
// Default time-out of the start-up wait in ms (120,000 at start; "CommWaitTime").
extern DWORD comm_wait_timeout;

// ---- Start-up ----

// Clears both per-port tables (called by comm_init).
void comm_param_tables_clear();
// Creates cs_paramset (once) and clears the callbacks (called by comm_setup).
void comm_paramset_init();

// ---- Parameters ----

// Records / clears the driver's callback of a logical port. A port above 13: FATAL
// report (empty comment), nothing changes.
void comm_paramset_register(LPORT logical_port, COMM_PARAMSET_FNC fnc);
void comm_paramset_unregister(LPORT logical_port);
// A copy of the port's parameter text in `copy` (at most copy_size - 1 characters);
// returns `copy`, or null with a FATAL report (empty comment) for a port above 13 or
// no buffer. request2 also sets *change from the change mark and clears it; request3
// gives the copy only when the mark was set (clearing it), null otherwise.
char* comm_paramset_request(LPORT logical_port, char* copy, size_t copy_size);
char* comm_paramset_request2(LPORT logical_port, BOOL* change, char* copy, size_t copy_size);
char* comm_paramset_request3(LPORT logical_port, char* copy, size_t copy_size);

// ---- Formats ----

// Applies a serial format to a logical port: for a serial model and port 0-13 the
// port's override when set, else `format`, goes to the serial layer. A non-serial
// model prints "\nPort format on non-serial port port=%d model=%d format=%s " and
// reports WARNING; a port above 13 (0xFFFF too) reports WARNING.
void comm_port_format(WORD logical_port, WORD model, const char* format);

// The serial layer's reformat of a logical port (by default the serial ports' own
// AsyncPortFormat). Tests put a recording function in it.
struct COMM_FORMAT_OPS {
  void (*AsyncPortFormat)(WORD port, const char* format);
};
extern COMM_FORMAT_OPS comm_format_ops;
extern const COMM_FORMAT_OPS comm_format_ops_default;

// ---- System variables ----

// Handler of SV_COMM_NETROUTER, _SETUP, _ROCTIME, _PARAMETER, _PARAMETERX, _FORMAT
// and _FORMATX; `str` is the assigned text (null is empty).
void comm_variable_hdlr(SYSVAR_TYPE type, const char* str);
// Handler of the suffixed forms SV_COMM_FORMATN and SV_COMM_PARAMETERN: applied only
// when `vname_suffix` (the name after the prefix) reads as this unit's number.
void comm_variable_hdlr2(SYSVAR_TYPE type, const char* vname_suffix, const char* str);

// The list parsers (also run directly by the fuzz target). `text` may be null.
void comm_format_list_apply(const char* text);
void comm_parameter_list_apply(const char* text);
void comm_setup_list_apply(const char* text);
void comm_roctime_list_apply(const char* text);
