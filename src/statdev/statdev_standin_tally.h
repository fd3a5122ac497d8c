// Stand-ins of status-device services the expression evaluator calls, until the
// status-device core provides them: the standard colours of AC and the command-variable
// events of the status-device unit. The status-device type and section data that
// set_stdcolour reads come from a small table that tests fill.
#pragma once

#include <string>
#include <vector>

#include "qmx_types.h"

// Colour code of colour word `str` (its first character a letter) on the display type
// of status device statdev_index; 0 for a word of no colour class, and 0 with the
// SOFTWARE report "AC(): Unknown UMD type" for a type without colour codes.
WORD set_stdcolour(SDVIDX statdev_index, const char* str);

// Type (SDTYPE value), section count, section and flags of a stand-in device.
struct STATDEV_STANDIN_INFO {
  int type;
  WORD section_count;
  WORD section;
  DWORD flags;
};
// Sets the stand-in data of one device; a device never set has type 1 (three-colour
// display), one section.
void statdev_standin_set_info(SDVIDX statdev_index, const STATDEV_STANDIN_INFO& info);
void statdev_standin_clear();

// The status-device unit's cmdvar_event: records (index, event) in order.
void statdev_cmdvar_event(SDVIDX statdev_index, WORD event);
struct STATDEV_CMDVAR_RECORD {
  SDVIDX index;
  WORD event;
};
// The events recorded so far (a copy), and forgetting them.
std::vector<STATDEV_CMDVAR_RECORD> statdev_cmdvar_events();
void statdev_cmdvar_events_clear();

// The status-device core's variable writer, recording what it is given; it answers
// statdev_standin_variable_changed.
BOOL statdev_variable_write(const char* device_name, const char* device_address, const char* variable,
                            const char* text);
struct STATDEV_VARIABLE_WRITE_RECORD {
  bool has_name;  // a device name was given (null: none)
  std::string name;
  std::string address;
  std::string variable;
  std::string text;
};
extern BOOL statdev_standin_variable_changed;  // TRUE unless a test sets it
std::vector<STATDEV_VARIABLE_WRITE_RECORD> statdev_variable_writes();
void statdev_standin_requests_clear();

// ---- Dependency refresh of status devices, until the tally evaluation of devices is
// built: each call is recorded in order ("single", "all_update", "all_evaluate",
// "update_next"). The update scan steps over the devices of
// statdev_standin_update_devices, one per call; TRUE (done set) when none is left.
void statdev_single_update(SDVIDX statdev_index);
void statdev_tally_all_update();
void statdev_tally_all_evaluate();
struct STATDEV_SCAN_CTRL;
BOOL statdev_update_refresh_next(STATDEV_SCAN_CTRL* scan_ctrl, BOOL start);
struct STATDEV_REFRESH_RECORD {
  std::string call;
  SDVIDX index;
};
extern std::vector<SDVIDX> statdev_standin_update_devices;  // empty unless a test fills it
std::vector<STATDEV_REFRESH_RECORD> statdev_refresh_records();
void statdev_refresh_records_clear();
