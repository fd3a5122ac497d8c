// One const descriptor per driver: the entry points the areas below the drivers (status
// devices, tally engine, communication) reach a driver by, in the style of the drivers'
// own ops tables. Each driver defines `x_driver` in its own folder, naming its existing
// functions, and exports it from its main header; a slot is null where the driver has no
// such entry point. app/driver_table.cpp lists the descriptors twice: by status-device
// type (the status-device area's table, installed into statdev_drivers) and in one
// ordered list (comm_drivers), which the areas walk where every driver is asked in turn
// (start-up refresh, pre-locks, busy tests, intensity, debug dumps).
//
// A driver serving several device types with different entry points (the K2/Alto
// posts, the ULM-16 and Barco kinds) exports one descriptor per kind; only the first
// kind's descriptor is in the ordered list, so that its walk-wide calls run once.
//
// Adding a driver: define its descriptor beside its functions, export it from the
// folder's main header, add its row(s) to app/driver_table.cpp (by type, and in the
// ordered list where it has a walk-wide call), and test it through the table.
#pragma once

#include "qmx_types.h"

enum SDTYPE : DWORD;

// How an evaluation request of the status-device core reaches the driver.
enum SD_EVAL_FORM : WORD {
  SD_EVAL_NONE = 0,     // nothing is asked; the request answers TRUE
  SD_EVAL_WARNING = 1,  // "tvar not supported for display type" at the caller's position; TRUE
  SD_EVAL_TALLY = 2,    // the tally task evaluates the device (a change comes back as a post); TRUE
  SD_EVAL_PPORT = 3,    // evaluation_request(unit, type, physical port, device)
  SD_EVAL_PORT_IDX = 4, // evaluation_request(unit, type, port index, device); a port index of none is fatal
  SD_EVAL_DEVICE = 5,   // device_evaluation_request(unit, device); TRUE
  SD_EVAL_PORT = 6,     // port_evaluation_request(unit, port index, device); with none, the device's
                        // port index is registered as none and nothing is asked (TRUE)
  SD_EVAL_TRACED = 7,   // traced_evaluation_request(unit, type, physical port, device, caller's file, line)
};

struct DRIVER_DESC {
  const char* name = nullptr;  // the driver's name in reports

  // ---- Status devices ----
  SD_EVAL_FORM eval_form = SD_EVAL_NONE;
  BOOL eval_result = 0;  // PPORT / PORT_IDX forms: the driver's result is passed back (else TRUE)
  BOOL (*evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD port, SDVIDX device_index) = nullptr;
  BOOL (*device_evaluation_request)(UNIT_TYPE display_type, SDVIDX device_index) = nullptr;
  BOOL (*port_evaluation_request)(UNIT_TYPE display_type, WORD port_idx, SDVIDX device_index) = nullptr;
  BOOL (*traced_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index,
                                    const char* filename, int line) = nullptr;
  // The driver transmits the device's new state (the port-index form for K2 and Alto).
  void (*change_post)(SDVIDX statdev_index) = nullptr;
  void (*port_change_post)(SDVIDX statdev_index, WORD port_idx) = nullptr;
  // XD record: taken by the driver's types (TRUE), and then the text shown on the device
  // at once (null: taken, nothing shown); FALSE when not shown.
  BOOL takes_direct_text = 0;
  BOOL (*direct_text_setup)(SDVIDX statdev_index, WORD logical_port, const char* text) = nullptr;
  // The device-list lock taken around status-device creation (TRUE takes, FALSE releases),
  // in list order, released in reverse; port_prelock is taken after the port's own lock.
  void (*prelock)(BOOL lock) = nullptr;
  void (*port_prelock)(BOOL lock) = nullptr;
  // Port name of a networked frame's device from its device name (see rdu2110net_port_name_extract).
  WORD (*port_name_extract)(char* port_name, WORD port_name_size, const char* device_name, WORD name_length) = nullptr;
  // Interface number of the parent frame / service node named `name`; above 55 when none.
  WORD (*frame_interface_no)(const char* name) = nullptr;
  // Splits a source name into wall, module and source; FALSE when it has no such form.
  BOOL (*name_split)(const char* name, char* wall, char* module, char* source, WORD part_size) = nullptr;
  // IP port held for a port name; 0 when none.
  WORD (*get_ipport)(const char* port_name) = nullptr;
  // The K2/Alto frame numbering: mode 2, highest frame, service nodes, address from a name.
  BOOL (*alto_mode2)() = nullptr;
  WORD (*max_frame)() = nullptr;
  WORD (*max_servicenode)() = nullptr;
  char* (*address_from_name)(char* address, WORD address_length, const char* name) = nullptr;
  // The controller's multiviewer layouts (see the Kaleido and Zandar drivers' headers).
  void (*ctrl_lockw)(WORD ctrl_port) = nullptr;
  void (*ctrl_unlockw)(WORD ctrl_port) = nullptr;
  BOOL (*layout_name_insert)(WORD ctrl_port, const char* layout_name, WORD* layout_index) = nullptr;
  WORD (*layout_queue)(WORD ctrl_port, WORD layout_index, SDVIDX statdev_index) = nullptr;
  WORD (*layout_unqueue)(WORD ctrl_port, WORD layout_index, WORD layout_qindex) = nullptr;
  void (*layout_name_delete)(WORD ctrl_port, WORD layout_index) = nullptr;
  BOOL (*default_display_insert)(WORD ctrl_port, SDVIDX statdev_index, WORD* layout_index, WORD* layout_qindex) = nullptr;
  WORD (*default_display_delete)(WORD ctrl_port, WORD layout_qindex) = nullptr;
  // The ports' clocks are refreshed after the time or date was set.
  void (*clock_update_request)() = nullptr;

  // ---- Tally engine ----
  // The lock taken around the tally engine's status-device evaluation (TRUE takes).
  void (*evaluation_prelock)(BOOL lock) = nullptr;
  // Take over a changed global display intensity.
  void (*intensity_update)() = nullptr;
  // Busy tests: TRUE while a port has changes waiting; before a report / at a release.
  BOOL (*report_busy)() = nullptr;
  BOOL (*release_busy)() = nullptr;
  // Centrally evaluated model: the tally task's general evaluation walks its ports (the
  // model, the debug line's group number, the port iterator). The first lock call
  // (*lport 0xFFFF) locks the model's port list and starts at its first port (FALSE,
  // list unlocked, when there is none); each lock call gives the port at *current in
  // *lport, sets *next and takes the port's comm lock. Unlock releases the port; FALSE
  // after the last port (list unlocked), else it advances *current.
  WORD central_model = 0;
  WORD central_group = 0;
  BOOL (*port_lock)(WORD* lport, WORD* current, WORD* next) = nullptr;
  BOOL (*port_unlock)(WORD lport, WORD* current, WORD* next) = nullptr;
  // Re-read the preferred names of the router name tables.
  void (*output_name_trace)() = nullptr;
  void (*input_name_trace)() = nullptr;
  // Alarm status and name texts (ALX, ALN) into buffer; their length.
  WORD (*get_alarm_status)(char* buffer, short buffer_length, const char* det, const char* chnl, const char* sig,
                           const char* cond, const char* mask, const char* style, const char* length,
                           const char* qty, const char* idx, BOOL create, UNIT_TYPE type) = nullptr;
  WORD (*get_alarm_name)(char* buffer, short buffer_length, const char* det, const char* chnl, const char* sig,
                         const char* cond, const char* style, BOOL create, UNIT_TYPE type) = nullptr;

  // ---- Communication ----
  // A device was bound to a port: the networked driver refreshes its devices.
  void (*new_device)() = nullptr;
  // The system snapshot: the driver's event list cleared / printed, its information dump.
  void (*event_clear)() = nullptr;
  void (*event_dump)() = nullptr;
  void (*info_dump)() = nullptr;
};

// The ordered list of descriptors, null-terminated; an empty list until the application
// installs its own (tests install theirs). Read-only after start-up.
extern const DRIVER_DESC* const* comm_drivers;

// Calls fn(descriptor) for each descriptor of the list in order.
template <typename Fn>
void comm_drivers_each(Fn fn) {
  for (const DRIVER_DESC* const* d = comm_drivers; d != nullptr && *d != nullptr; ++d) fn(**d);
}

// The first descriptor of the list whose `member` slot is filled; null when none.
template <typename Member>
const DRIVER_DESC* comm_driver_with(Member DRIVER_DESC::*member) {
  for (const DRIVER_DESC* const* d = comm_drivers; d != nullptr && *d != nullptr; ++d)
    if ((*d)->*member) return *d;
  return nullptr;
}
