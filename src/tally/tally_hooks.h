// Calls of the tally engine into areas above it (changeover, unit network, external
// ports, web console, remote log), as one table of function pointers named after the
// functions they stand for. The drivers' entry points (busy tests, intensity, pre-lock,
// port iterators, name traces, alarm texts) are not here: the engine walks the list of
// driver descriptors (comm/comm_driver.h). The neutral defaults stand in until the
// owners are built: a unit without a changeover partner is the active one, there are
// no peer units or web consoles to update and no configuration traffic.
// app/wiring.cpp fills the rows at start-up; tests put recording fakes in them.
#pragma once

#include "qmx_types.h"

struct TALLY_HOOKS {
  // TRUE when this unit is the active unit of its changeover pair.
  BOOL (*xover_local_active)();
  // Sends the new value of global variable `name` to the peer units.
  void (*vidiru_variable_update_request)(const char* name);

  // ---- The tally task ----
  // TRUE while the External Interface Port's configuration-traffic timer runs (user 0).
  BOOL (*ExtPortTrafficBusy)(WORD user);

  // ---- Status-device evaluation and the refresh task ----
  // A device's status report to the networked consoles and peer units, and to the web
  // console.
  void (*vidiru_sdr_update_request)(SDVIDX statdev_index);
  void (*wapi_statdev_report_request)(SDVIDX statdev_index);
  // ---- The traces ----
  // Remote log: a trace event (code, source line, up to four values) while a client is
  // on line.
  void (*rmtlog_event)(WORD event, int line, DWORD value1, DWORD value2, DWORD value3, DWORD value4);

  // ---- Tally areas ----
  // TRUE while the web server runs; the web console then keeps each TA record (the
  // body after the mnemonic, content length) under its area and type.
  BOOL (*webserver_enable)();
  void (*wapi_tally_area_retrieve)(const char* message, WORD length);
};
extern TALLY_HOOKS tally_hooks;
extern const TALLY_HOOKS tally_hooks_default;
