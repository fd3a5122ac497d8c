// Calls of the tally engine into areas above it (changeover, unit network, external
// ports, drivers), as one table of function pointers named after the functions they
// stand for. The neutral defaults stand in until the owners are built: a unit without
// a changeover partner is the active one, there are no peer units or web consoles to
// update, no configuration traffic, no busy display transmitter, nothing to re-read,
// lock or take over, and no port of the centrally evaluated display models to iterate.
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

  // ---- The alarm controllers' readers (ALX, ALN) ----
  // Write the alarm status or name text of the addressed device, channel, signal and
  // condition into buffer (at most buffer_length - 1 characters, terminated); return
  // its length. The defaults write empty text.
  WORD (*kmalma_get_alarm_status)(char* buffer, short buffer_length, const char* det, const char* chnl,
                                  const char* sig, const char* cond, const char* mask, const char* style,
                                  const char* length, const char* qty, const char* idx, BOOL create,
                                  UNIT_TYPE type);
  WORD (*kmalma_get_alarm_name)(char* buffer, short buffer_length, const char* det, const char* chnl,
                                const char* sig, const char* cond, const char* style, BOOL create, UNIT_TYPE type);
  // ---- Status-device evaluation and the refresh task ----
  // A device's status report to the networked consoles and peer units, and to the web
  // console.
  void (*vidiru_sdr_update_request)(SDVIDX statdev_index);
  void (*wapi_statdev_report_request)(SDVIDX statdev_index);
  // Busy tests of the display transmitters: TRUE while any port of the driver has
  // changes waiting to be sent.
  BOOL (*rdu_msg_busy)();
  BOOL (*kldo_busy)();
  BOOL (*tsl_msg_busy)();
  BOOL (*rdu2110e_msg_busy)();
  BOOL (*zndr_busy)();
  BOOL (*rdu_zizu_busy)();
  BOOL (*avenue_busy)();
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
