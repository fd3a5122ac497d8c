// Debug pages of the router, switcher, panel and display drivers (page types 20-23
// and 26-30) and the callbacks by which those drivers draw on them. Each page follows
// the page loop of dbgpage.h; the drivers format their own lines and take their own
// locks.
#pragma once

#include <cstddef>

#include "qmx_types.h"

DWORD dump_mpk3040_devices(void* ptr);  // 20, 1 page
DWORD dump_mpkDD35_devices(void* ptr);  // 21, 10 pages
DWORD dump_kalypso_devices(void* ptr);  // 22, 1 page
DWORD dump_kldk2_devices(void* ptr);    // 23, 8 pages of 16 service nodes, modes 0-1
DWORD dump_kmalm_devices(void* ptr);    // 26, 100 pages
DWORD dump_kmr12(void* ptr);            // 27, 30 pages, modes 0-2
DWORD dump_sonynames(void* ptr);        // 28, 30 pages, modes 0-4
DWORD dump_rpp_info(void* ptr);         // 29, 32 pages, modes 0-4
DWORD dump_zovir(void* ptr);            // 30, 200 pages, modes 0-2

// ---- Drawing callbacks handed to the drivers ----

// MPKDD35 device line: kinds 2 and 3 count; the c-th line counted in this pass goes
// to line c mod 20 + 3 when c / 20 is the page on show.
void dump_mpkDD35(char* str, WORD datatype, WORD p, WORD d, WORD b);
// A Kalypso table byte "%02x " at the line of its kind and instance, column
// tbidx * 3 + 6.
void dump_kalypso(BYTE* dpt, WORD datatype, WORD instance, WORD tbidx);
// An alarm-controller line of nesting level 0-4, indented by 3 per level.
void dump_kmalm(char* str, WORD datatype);
// A Kaleido service-node line (at most 120 characters) at line + 3.
void dump_kldk21(int line, char* fmt, ...);
void dump_kldk22(int line, char* fmt, int srvnode, int task_state, WORD fqs, WORD fqe, WORD comled_hdl);

// The Kalypso layout: label and table line of each kind 0-3 and instance 0-5 (the
// label null where the table has none).
extern const char* const dbg_kalypso_label[4][6];
extern const WORD dbg_kalypso_line[4][6];

// Line counters and page of the callback pages, set at the start of each pass (tests
// set them to draw a callback alone).
extern WORD dbg_kmalm_line_no;
extern BYTE dbg_mpkDD35_line_no;
extern WORD dbg_callback_page_no;

// The line the Sony-names page draws for `index` in mode 0-4 into text (size bytes);
// TRUE when a definition list (modes 1 and 2) ended with this line.
BOOL dbg_sonynames_line(WORD mode, WORD index, char* text, WORD size);
// The RPP-info page's line `line` (0-15) of page `page` in mode 0-4.
void dbg_rpp_line(WORD mode, WORD page, WORD line, char* text, size_t size);
