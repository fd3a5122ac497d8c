// Table-driven debug pages: rows of labelled values at fixed screen positions, drawn
// by one page function, display_page_data, from the table page_types gives for the
// page type on show.
#pragma once

#include "qmx_types.h"

enum DATATYPE : WORD {
  DT_BYTE = 0,
  DT_BYTEHEX = 1,
  DT_WORD = 2,
  DT_WORD2 = 3,
  DT_WORDHEX = 4,
  DT_DWORD = 5,
  DT_DWORDHEX = 6,
  DT_ARRAY_BYTE = 7,
  DT_ARRAY_BYTE_F1 = 8,
  DT_ARRAY_BYTE_F2 = 9,
  DT_ARRAY_BYTE_F3 = 10,
  DT_ARRAY_BYTE_F4 = 11,
  DT_ARRAY_LOGWORD = 12,
  DT_ARRAY_WORD = 13,
  DT_ARRAY_WORD_NOHEX = 14,
  DT_ARRAY_DWORD = 15,
  DT_ARRAY_INT = 16,
  DT_ARRAY_AVENUE = 17,
  DT_STRING = 18,
  DT_USER = 19,
  DT_TERM = 20,
  DT_TIME = 21,
  DT_DATE = 22,
  DT_PTR = 23,
  DT_PTRVAL = 24,
  DT_BIT0 = 25,
  DT_BIT7 = 32,
  DT_IPADDRESS = 33,
  DT_MACADDRESS = 34,
};

// One row of a page table. A row whose is_flag is set reads its value as a BOOL (a
// debug flag) and is listed by debug_flag_name.
struct DATA_DISPLAY {
  const char* str;       // label; null = none (the value is not shifted), "" = length 0
  WORD page;             // 0-based page the row is drawn on
  WORD line;             // screen line
  WORD column;           // screen column of the label
  DATATYPE type;
  const void* ptr;       // the value, or the first item of an array
  WORD data_size;        // item count (1 for a single value)
  int items_per_page;    // -1
  BOOL allow_tabbing;    // selectable by the network settings editor
  BOOL is_flag;
};
#define DATA_DISPLAY_END {nullptr, 0, 0, 0, DT_TERM, nullptr, 0, -1, FALSE, FALSE}

// The row the network settings editor has selected (drawn in brackets); null none.
extern const DATA_DISPLAY* current_screen_item;
// The debug-flags page (page type 2): 10 pages of 16 flags, channel, index, time and
// verbosity.
extern const DATA_DISPLAY* const debug_flags_page_table;

// Hands the table of a table page over (start-up): page_types[type] and its page
// function display_page_data.
void dbg_page_table_set(WORD type, const DATA_DISPLAY* table);
// Page function of the table pages: draws page_types[type] until the type changes; 0.
DWORD display_page_data(void* ptr);
// Draws one pass of `table` for `page` (labels too when `init`); the page function's
// body, which tests call on a fixture table.
void display_page_data_pass(const DATA_DISPLAY* table, WORD page, BOOL init);
