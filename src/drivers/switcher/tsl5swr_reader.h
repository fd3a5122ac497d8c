// TSL UMD 5.0 switcher reader: the packet parser with its 128-slot ring, the fifteen
// tally rows, the labels, the Ross Acuity sub-type (named re-entries and filters) and
// the options read from global variables. Each display index is a router input named
// by the index plus 1 in decimal; a message adds its source to every configured tally
// output whose state its CONTROL word shows and takes it off the others.
//
// One reader belongs to one port record and its task; nothing here takes a lock.
#pragma once

#include <cstddef>

#include "qmx_types.h"

constexpr int TSL5SWR_RING = 128;
constexpr int TSL5SWR_TEXT = 4096;  // text bytes a slot holds, its NUL included
constexpr int TSL5SWR_ROWS = 15;
constexpr WORD TSL5SWR_MAX_INDEX = 8191;
constexpr int TSL5SWR_NAME_SIZE = 21;
constexpr LONG TSL5SWR_OPTION_MS = 1000;

struct TSL5SWR_RXBUFFER {
  WORD pbc;
  BYTE version;
  BYTE flags;
  WORD screen;
  WORD addr;  // display index
  WORD ctrl;  // control word
  WORD length;
  char data[TSL5SWR_TEXT];
};

enum class TSL5SWR_RXS : BYTE {
  PBC1, PBC2, VER, FLAGS, SCREEN1, SCREEN2, UMDIDX1, UMDIDX2, CONTROL1, CONTROL2, LENGTH1, LENGTH2, DATA
};

// A tally row: on when (CONTROL & mask) == value.
struct TSL5SWR_OUTPUT {
  const char* name;
  WORD mask;
  WORD value;
};
extern const TSL5SWR_OUTPUT tsl5swr_output_info[TSL5SWR_ROWS];

struct TSL5SWR_READER {
  const char* build_name = "TSL5SWRC";
  MEMIDX router_index = 0xFFFF;
  char router_name[TSL5SWR_NAME_SIZE] = "";
  WORD comled_handle = 0xFFFF;
  BOOL use_named_xpt = FALSE;
  BOOL subtype_RossAcuity = FALSE;
  LONG poll_timer = 0, poll_timer_gtick = 0;
  int _rx_get = 0, _rx_put1 = 0, _rx_put2 = 0, _rx_put_old = 0, _rx_count = 0;
  int _rx_pbc_left = 0;  // packet bytes after the current one still to come (0: unknown or none)
  TSL5SWR_RXS _rx_state = TSL5SWR_RXS::PBC1;
  BYTE reentry_filter_A[97] = {};
  BYTE reentry_filter_B[27] = {};
  BYTE aux_bus_filter[96] = {};
  TSL5SWR_RXBUFFER _rx_buf[TSL5SWR_RING] = {};
};

// The reader as at start-up: options and filters at their initial values (named
// re-entries `use_named_xpt`), empty ring, no router.
void tsl5swr_reader_init(TSL5SWR_READER& rd, const char* build_name, BOOL use_named_xpt);
// Binds the reader to a router (its name cut to 20): empty ring, the first option
// check due at once. Options and filters stay as they are.
void tsl5swr_reader_start(TSL5SWR_READER& rd, MEMIDX router_index, const char* router_name);
// Empties the ring and restarts the parser at a packet header (a new connection).
void tsl5swr_reader_reset_ring(TSL5SWR_READER& rd);

enum class TSL5SWR_PARSED : BYTE { MORE, COMPLETE, RING_FULL };
// One received byte. The parser state lasts across reads. After a display message, a
// further one of the same packet is read while the packet's byte count has bytes
// left; otherwise the next byte starts a packet. RING_FULL: the byte was dropped.
TSL5SWR_PARSED tsl5swr_parse_byte(TSL5SWR_READER& rd, BYTE byte);
BOOL tsl5swr_ring_full(const TSL5SWR_READER& rd);
// Applies every complete message of the ring, oldest first.
void tsl5swr_rx_message_process(TSL5SWR_READER& rd);
// Drops every complete message unapplied (a standby unit).
void tsl5swr_rx_message_discard(TSL5SWR_READER& rd);
// One received read: parsed in order; whenever the ring fills it is applied (`apply`)
// or dropped and parsing goes on; emptied the same way at the end.
void tsl5swr_read_chunk(TSL5SWR_READER& rd, const BYTE* bytes, size_t count, BOOL apply);

// The tally of one row for one index.
void tsl5swr_status_update(TSL5SWR_READER& rd, int row, WORD index, BOOL on);
// Both labels of the input of `index` (+1); TRUE when one changed.
BOOL tsl5swr_update_input_name(TSL5SWR_READER& rd, WORD index, const char* short_text, WORD short_length,
                               const char* long_text, WORD long_length);
// The Ross Acuity name of an index of the three ranges; nullptr outside them.
const char* tsl5swr_table_name(WORD index, char* buffer, size_t size);

// Reads the options when due (first call, then at most once per 1,000 ms).
void tsl5swr_option_check(TSL5SWR_READER& rd);
// Reads a filter list ("n;n;...") into `filter` of `size` entries based at `base`;
// a variable that is not set leaves the filter as it is.
void tsl5swr_option_filter_process(const char* variable, BYTE* filter, WORD base, WORD size);
