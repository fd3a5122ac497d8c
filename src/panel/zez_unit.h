// The panel records about the unit itself: firmware-version request, the changeover
// controller's command word, the unit's own device list entry, its network interfaces,
// the panel override, GPIO changes, reset
// requests, and the power-supply and motherboard entries. One record per call.
#pragma once

#include "qmx_types.h"

// State bits for the changeover controller by detected changeover state 0-3.
extern const BYTE VURState[4];
// The power supply's three texts (at most 8 characters each).
extern char qmx_ps_mfr_info[3][9];
// The unit's serial number, as the serial-number row last gave it (0 without one).
extern DWORD qmx_serial_number;

// What the unit records read from the unit network and the set-up console (the net
// area, which links this one): filled by the application's wiring.
struct ZEZ_IDIP;
struct DEVICEONLINE_LIST;
struct ZEZ_UNIT_HOOKS {
  // The known units with the local one left out (check_ip TRUE); the list holds 56
  // entries. Default: no units.
  WORD (*vidiru_node_getlist)(ZEZ_IDIP* list, BOOL check_ip);
  // The set-up console's sorted online list (224 entries), whose reply flags "<|Q"
  // clears as it sends them. Default: none.
  DEVICEONLINE_LIST* deviceonline_list_sorted;
  // The unit serial number. Default: none (0).
  DWORD (*serial_number)();
};
extern ZEZ_UNIT_HOOKS zez_unit_hooks;
extern const ZEZ_UNIT_HOOKS zez_unit_hooks_default;
// qmx_serial_number from the serial-number row (unchanged without one); the number.
DWORD zez_serial_number_refresh();

void zez_version_request_update(WORD port_no);
// Port 1: the ">|P" command word (the one-shot bits cleared once sent); port 0: the
// unit's own "<|A" entry.
void zez_qmx_update(WORD port_no);
void zez_nic_update(WORD port_no);
// "<|E": the first 16 other units of the unit network with a unit number and address;
// ".a.0" when none.
void zez_net_update(WORD port_no);
// "<|Q": the online devices whose reply flag is set (each flag cleared as it is sent),
// up to a record's room; ".a.0" for a list without devices. FALSE when nothing was to
// be sent or the list is empty; TRUE when devices were sent (more may follow).
BOOL zez_deviceonline_update(WORD port_no);
void zez_panel_override_update(WORD port_no, WORD status, DWORD timeout, DWORD watchdog, const char* message);
BOOL zez_gpio_update(WORD port_no, WORD lport, WORD dport, WORD output_status, WORD input_status);
void zez_panel_reset_update(WORD port_no, BOOL screen_capture, BOOL startup);
void zez_qmx_ps_update(WORD port_no);
void zez_qmx_cpu_update(WORD port_no);
// The changeover controller's manufacturing record: three text fields of 14 bytes.
extern char vur_mfr_info[3][14];
// "<|X": the fields of the port's manufacturing record whose bit is set in `send`
// (each cleared once sent); nothing when `send` is 0.
void zez_qmx_mfr_update(WORD port_no, WORD send);
