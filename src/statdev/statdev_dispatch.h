// Dispatch of change posts and evaluation requests from the tally engine to the display
// drivers, by status-device type, and the small device services they share.
#pragma once

#include "qmx_types.h"
#include "statdev/statdev.h"

// Posts a change of the device to its type's driver (`change` is not passed on).
void statdev_change_post(SDVIDX statdev_index, BOOL change);
// Asks the driver of (display_type, sdvtype) to evaluate device_index again; the caller's
// file and line go into the reports. TRUE unless a driver row that returns a result says FALSE.
BOOL _statdev_evaluation_request(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, WORD port_idx,
                                 SDVIDX device_index, const char* filename, int line);
// The request for a status device, with its type and ports read under one read lock.
BOOL statdev_evaluation_request2(SDVIDX statdev_index);
// Validity of a device index for a unit kind; with `fatal`, an invalid index is reported.
BOOL statdev_index_is_valid(UNIT_TYPE unit_type, DEVIDX device_index, BOOL fatal);
// Driver information words (WORD 0-15, DWORD 0-7 of device_info).
void statdev_info_set(SDVIDX statdev_index, WORD info_index, WORD info);
WORD statdev_info_get(SDVIDX statdev_index, WORD info_index, WORD* info);
void statdev_info_dw_set(SDVIDX statdev_index, WORD info_index, DWORD info);
DWORD statdev_info_dw_get(SDVIDX statdev_index, WORD info_index, DWORD* info);
// Copies src into the reply text (at most 299 characters and a NUL); TRUE when it differed.
BOOL statdev_device_text_compare(SDVIDX statdev_index, const char* src);
// Type predicates.
BOOL status_device_is_GPI(SDVIDX statdev_index);
BOOL status_device_is_UMD(SDVIDX statdev_index);
// GPI device types (the 5311 family and ZOVIR only when the address key is longer than 6).
BOOL status_device_is_GPIDEV(SDVIDX statdev_index);
// The device's physical port and port index.
WORD statdev_get_pport(SDVIDX statdev_index);
WORD statdev_get_port_idx(SDVIDX statdev_index);
// Compares str with the reply text: whole strings when length is 0, else the first
// length characters; the sign of the comparison.
int statdev_text_compare(SDVIDX statdev_index, const char* str, WORD length);

// Cursor of a resumable scan over all devices.
struct STATDEV_SCAN_CTRL {
  SDVIDX statdev_index;
  OBJIDX sdvalloc_port_objidx;  // 0xFFFF: start from the first port
  BOOL done;                    // set when a full pass has ended
};
// One step of the evaluation-refresh scan: asks for the next device's evaluation (by the
// tally task when tally_refresh_in_tally_task is set, else by the device's driver) and
// returns FALSE; TRUE at the end of a pass (the next call starts a new one).
BOOL statdev_evaluation_refresh_next(STATDEV_SCAN_CTRL* scan_ctrl, BOOL start);
// Change post, then a status-report request, for the devices of physical_port shown in
// layout layout_index and its default displays; for every device of the port.
void statdev_text_layout_refresh_request(WORD physical_port, WORD layout_index);
void statdev_text_refresh_request(WORD physical_port);
