// The two boards' messages into the unit. A message is a NUL-ended text the frame
// length includes: '>' (the receivers do not look at the '|' after it), then items
// "letter.sub.value", each followed by one separator; an item that leaves its letter
// out (".sub.value") takes the letter of the item before. A message takes effect only
// when it was parsed to its end; a malformed one is ignored whole, receipt included.
// Values are read within the frame, never past it.
//
// zez_main_rx_process (front panel, port 0): identity and network settings ("save and
// reboot"), the unit-network member list, notices and commands, device-detail and
// online-device requests, manufacturer rows, firmware report, screen capture.
// vur_main_rx_process (changeover board, port 1): the status report (xover_update),
// start-up notice, firmware report.
#pragma once

#include "qmx_types.h"

// Screen capture: 320 x 240 pixels of 5-6-5 bits, the next position, the fill count.
constexpr DWORD ZEZ_CAPTURE_PIXELS = 76800;
constexpr DWORD ZEZ_CAPTURE_FILE_SIZE = 237222;  // 54-byte header + 324 x 244 x 3
extern WORD screen_capture_data[ZEZ_CAPTURE_PIXELS];
extern DWORD screen_capture_pos;
extern DWORD screen_capture_fill_count;

void zez_main_rx_process(WORD port_no, WORD event, const BYTE* buffer, WORD length);
void vur_main_rx_process(WORD port_no, WORD event, const BYTE* buffer, WORD length);

// "UIPMFRINFO.TXT": rows 1-3 of the front panel's manufacturer record; with all three
// lines the file is deleted and the rows requested for sending.
void get_zez_mfr_info();
// "ACOMFRINFO.TXT": rows 0-2 of the changeover board's record (the file stays).
void get_vur_mfr_info();

// The bitmap of the captured screen (ZEZ_CAPTURE_FILE_SIZE bytes into `out`).
void zez_screen_capture_image(BYTE* out);
