// TSL UMD 3.1 / 4.0 switcher reader: the message parser with its ring and the
// processing every build shares (serial, TCP client, TCP server). Each TSL display
// address (0-127) is a router input named by the address in decimal; tally bit k
// drives the mixer output named "k" (1-16); the output "OP<address>" carries the
// lowest address whose display name equals the address's own.
//
// One reader belongs to one port record and is used by one task only (the serial
// build's receive handler writes only the ring's write indexes, the task only the
// read index), so nothing here takes a lock.
#pragma once

#include <cstddef>

#include "qmx_types.h"

constexpr int TSLSWR_RING_SERIAL = 8;
constexpr int TSLSWR_RING_TCP = 16;
constexpr int TSLSWR_RING_MAX = TSLSWR_RING_TCP;
constexpr int TSLSWR_ADDRESSES = 128;
constexpr int TSLSWR_TEXT = 16;

struct TSLSWR_RXBUFFER {
  BYTE addr;                // display address, 0-127
  BYTE ctrl;                // control byte as received
  BYTE data[TSLSWR_TEXT];   // display text (4.0: 0x00 read as a space)
  BYTE cs;                  // the checksum a 4.0 message must carry
  BYTE vbc;                 // 4.0 extension byte count
  BYTE xdata[TSLSWR_TEXT];  // 4.0 extension bytes
  WORD bytecount;
};

enum class TSLSWR_RXS : BYTE { ADDR = 0, CTRL = 1, DATA = 2, CS = 3, VBC = 4, XDATA = 5 };

// What a build sets once.
struct TSLSWR_BUILD {
  const char* name;       // "TSLSWR", "TSLSWRC", "TSLSWRS" (debug output)
  int ring_size;          // TSLSWR_RING_SERIAL or TSLSWR_RING_TCP
  BOOL tcp;               // a wrong checksum passes while debug flag 63 is on; the bus
                          // step may match the address itself
  DWORD comled_timeout;   // per-message comm LED refresh in ms; 0 = none
};

struct TSLSWR_READER {
  const TSLSWR_BUILD* build = nullptr;
  MEMIDX router_index = 0xFFFF;
  WORD comled_handle = 0xFFFF;
  int _rx_get = 0, _rx_put1 = 0, _rx_put2 = 0, _rx_put_old = 0, _rx_count = 0;
  TSLSWR_RXS _rx_state = TSLSWR_RXS::ADDR;
  TSLSWR_RXBUFFER _rx_buf[TSLSWR_RING_MAX] = {};
  char umd_name[TSLSWR_ADDRESSES][TSLSWR_TEXT + 1] = {};
};

// Binds the reader to a build and a router: empty ring, parser at an address byte,
// no display names.
void tslswr_reader_start(TSLSWR_READER& rd, const TSLSWR_BUILD& build, MEMIDX router_index);
// Empties the ring (a new connection); a half-read message goes with it.
void tslswr_reader_reset_ring(TSLSWR_READER& rd);
// One received byte; TRUE when it completed a message.
BOOL tslswr_parse_byte(TSLSWR_READER& rd, BYTE byte);
// TRUE when no further message fits in the ring.
BOOL tslswr_ring_full(const TSLSWR_READER& rd);
// Processes every complete message of the ring, oldest first.
void tslswr_rx_message_process(TSLSWR_READER& rd);
// Drops every complete message unprocessed (a standby unit).
void tslswr_rx_message_discard(TSLSWR_READER& rd);
// One received chunk (the TCP builds): parsed in order; whenever the ring fills it is
// processed (`apply`) or dropped, and parsing goes on, so no burst is lost; the ring
// is emptied the same way at the end.
void tslswr_read_chunk(TSLSWR_READER& rd, const BYTE* bytes, size_t count, BOOL apply);

// The steps of processing, for one address.
void tslswr_status_update(TSLSWR_READER& rd, WORD output, WORD input, BOOL active);
BOOL tslswr_update_input_name(TSLSWR_READER& rd, WORD input, const char* name, WORD length);
void tslswr_bus_status_update(TSLSWR_READER& rd, WORD address);
