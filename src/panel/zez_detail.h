// The panel's device detail pages: the unit, its motherboard, a serial port's device
// or a network connection (group), answered line by line as "C" records. The request
// state (page, line, screen position) is the controller task's and is passed in.
#pragma once

#include "qmx_types.h"

constexpr WORD ZEZ_DETAIL_DONE = 0xFFFF;  // *item once the page is complete
constexpr WORD ZEZ_DETAIL_END = 207;      // the position that closes a page

// Request codes.
constexpr WORD ZEZ_DETAIL_CONTINUE = 0, ZEZ_DETAIL_FIRST = 1, ZEZ_DETAIL_NEXT = 2, ZEZ_DETAIL_PREVIOUS = 3;

extern const char* const sMonth[12];
// The front-panel controller's manufacturing record: four text fields of 14 bytes.
extern char zez_mfr_info[4][14];

// Sends the next line of the page as one "C" record: TRUE. FALSE without sending when
// the page is complete or no entry has the name.
BOOL zez_device_detail_update(WORD port_no, const char* name, WORD* page, WORD* item, WORD* location, WORD request);
// A byte count as text ("1.512 GB", "1.001 KB", "1023 (Bytes)"); the characters written.
WORD zez_data_resource_print(char* text_buffer, WORD text_bufsiz, DDWORD value);
