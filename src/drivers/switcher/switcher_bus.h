// The bus-record pieces the table-protocol switcher readers share: how a bus is
// written and where its bytes and bits lie in a switcher table.
#pragma once

#include "qmx_types.h"

// How a bus carries its sources: a set of sources one bit each, one source number in a
// byte, not decoded, or written by another bus's decoder.
enum KAHUNA_XTYPE : BYTE { KBT_MIX = 0, KBT_SEL = 1, KBT_DST = 2, KBT_NUL = 3 };
// A bus of a video/key pair: neither, video or key.
enum KAHUNA_MODE : BYTE { KBM_NA = 0, KBM_VID = 1, KBM_KEY = 2 };

// A place in a table; a bit of 8 means there is no such bit.
struct TABLE_LOC {
  BYTE table_no;
  BYTE table_byte;
  BYTE table_bit;
};
