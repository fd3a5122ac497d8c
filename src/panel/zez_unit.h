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
// The unit's serial number (0 until the platform provides one).
extern DWORD qmx_serial_number;

void zez_version_request_update(WORD port_no);
// Port 1: the ">|P" command word (the one-shot bits cleared once sent); port 0: the
// unit's own "<|A" entry.
void zez_qmx_update(WORD port_no);
void zez_nic_update(WORD port_no);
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
