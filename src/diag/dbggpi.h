// Debug pages of the GPI boxes: the 5311 box (page type 7) and the 5312 box (type 8),
// and the screen callbacks the GPI drivers draw their lines through while their dump
// functions run in the page task.
#pragma once

#include "qmx_types.h"

DWORD dump_5311c_info(void* ptr);
DWORD dump_5312c_info(void* ptr);

// The rows' names of the group pages.
extern const char* const datatype_names[5];
extern const char* const datatype_names_5312[5];

// ---- Screen callbacks (GPI_HOOKS rows) ----
void dump_5311_1(WORD datatype, WORD index, WORD lport, WORD start1, WORD start2, WORD length);
void dump_5311_2(WORD datatype, WORD index, WORD lport, BYTE infobyte);
void dump_5312_1(WORD datatype, WORD index, WORD base, WORD start1, WORD start2, WORD length);
void dump_5312_2(WORD datatype, WORD group, WORD index, BYTE infobyte);
void dump_5312_device(const char* buffer, WORD index);
