// Calls of the tally engine into areas above it (changeover, unit network, external
// ports, drivers), as one table of function pointers named after the functions they
// stand for. The neutral defaults stand in until the owners are built: a unit without
// a changeover partner is the active one, there are no peer units to update, no
// configuration traffic, nothing to re-read, lock or take over, and no port of the
// centrally evaluated display models to iterate. app/wiring.cpp fills the rows at
// start-up; tests put recording fakes in them.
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
  // Re-read the preferred names of the Sony router name tables.
  void (*sonyname_output_trace)();
  void (*sonyname_input_trace)();
  // The display-unit driver's pre-lock (TRUE takes, FALSE releases).
  void (*rdu_msg_prelock)(BOOL lock);
  // Take over a changed global display intensity.
  void (*rdu_msg_intensity_update)();
  void (*tsl_msg_intensity_update)();
  void (*rdu2110e_msg_intensity_update)();
  // Port iterators of the display models the tally task evaluates itself. The first
  // lock call (*lport 0xFFFF) locks the model's port list and starts at its first port
  // (FALSE, list unlocked, when there is none); each lock call gives the port at
  // *current in *lport, sets *next and takes the port's comm lock. Unlock releases the
  // port; FALSE after the last port (list unlocked), else it advances *current.
  BOOL (*rdu2170_port_lock)(WORD* lport, WORD* current, WORD* next);
  BOOL (*rdu2170_port_unlock)(WORD lport, WORD* current, WORD* next);
  BOOL (*kldo_port_lock)(WORD* lport, WORD* current, WORD* next);
  BOOL (*kldo_port_unlock)(WORD lport, WORD* current, WORD* next);
  BOOL (*zndr_port_lock)(WORD* lport, WORD* current, WORD* next);
  BOOL (*zndr_port_unlock)(WORD lport, WORD* current, WORD* next);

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
