// The BKDS-7700 serial link (see bkds7700.h): driver-table operations on the serial
// frame, the port task and its request cycle, the transmit ring, the serial event
// handler with its receive machine, the break recovery and the parameter string.
#include "drivers/switcher/bkds7700.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "drivers/switcher/switcher_time.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "system/option_globals.h"
#include "tally/variable.h"

BKDS7700_PORT bkds7700_port[BKDS7700_PORTS];
DWORD bkds7700_port_bitmap = 0;
BYTE bkds7700_map_new[BKDS7700_PORTS][BKDS7700_BUSES][BKDS7700_MAP_SIZE];
BYTE bkds7700_map_old[BKDS7700_PORTS][BKDS7700_BUSES][BKDS7700_MAP_SIZE];
BYTE bkds7700_event[BKDS7700_EVENT_SIZE];

namespace {

// Event counter positions.
enum Bkds7700Event : WORD {
  BKE_TURN = 0x00,
  BKE_OFFLINE = 0x01,
  BKE_BREAK = 0x02,
  BKE_REQUEST = 0x03,
  BKE_REPLY = 0x04,
  BKE_NO_REPLY = 0x05,
  BKE_PROCESS = 0x06,
  BKE_NO_REQUEST = 0x07,
  BKE_TX_READY = 0x10,
  BKE_TX_DONE = 0x11,
  BKE_TX_LATE = 0x12,
  BKE_RX_CHAR = 0x20,
  BKE_RX_ERROR = 0x21,
  BKE_ONLINE = 0x22,
  BKE_ACK = 0x23,
  BKE_MESSAGE = 0x24,
  BKE_COMPLETE = 0x25,
  BKE_DROPPED = 0x26,
  BKE_MODEM = 0x30,
  BKE_LINE = 0x31,
  BKE_ERR_BREAK_ANSWER = 0x40,
  BKE_ERR_REFUSED = 0x41,
  BKE_ERR_COUNT = 0x42,
  BKE_ERR_COMMAND = 0x43,
  BKE_ERR_BUS = 0x44,
  BKE_ERR_BITMAPS = 0x45,
  BKE_ERR_RING_FULL = 0x46,
  BKE_ERR_TX_BUSY = 0x47,
  BKE_ERR_NO_RECORD = 0x48,
  BKE_ERR_EVENT = 0x49,
  BKE_ERR_IDLE_BYTE = 0x4A,
};

// The mask only works because BKDS7700_EVENT_SIZE is a power of two: 256 gives 0xFF, so an index
// of 0x125 would count in cell 0x25 and no index can leave the array.
void bkds7700_count(WORD index) { ++bkds7700_event[index & (BKDS7700_EVENT_SIZE - 1)]; }

SWITCHER_RECORD bkds7700_frame_records[BKDS7700_PORTS];
WORD bkds7700portfreelist[BKDS7700_PORTS];
// Stays true after the first bkds7700_init, so a later init clears the records but keeps the
// mailboxes it already has.
bool bkds7700_mailboxes_ready = false;

// The buses whose map copies the memory report shows.
constexpr WORD kBkdsReportedBuses[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 28};
bool bkds7700_dbm_written[BKDS7700_PORTS] = {};

unsigned long bkds7700_address(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// The record's debug ring and the new/old map copies of buses 0-8, 12 and 28 in the
// start-up memory report: "\nBKDS(<record>) <ring>" and " <new>/<old>" per bus. Once per
// record, whatever the number of set-ups and removals: the addresses never change, and
// copies at every set-up would fill the report's 2,000 characters, whose overflow
// stops the unit.
void bkds7700_memory_report(WORD record) {
  // The partner model is built with record BKDS7700_PORTS, which has no ring or maps to report;
  // the range test must come first because it protects the index into the flag array.
  if (record >= BKDS7700_PORTS || bkds7700_dbm_written[record]) return;
  bkds7700_dbm_written[record] = true;
  // Room enough even for 16-digit addresses: 9 characters of heading, 16 for the ring and 11 buses
  // of 34 characters make 399.
  char line[512];
  int at = snprintf(line, sizeof line, "\nBKDS(%u) %lx", static_cast<unsigned>(record),
                    bkds7700_address(bkds7700_port[record]._rx_debug_buffer));
  for (WORD bus : kBkdsReportedBuses) {
    // snprintf returns the length it wanted to write, so the position can pass the end of the
    // array. Without this stop the unsigned subtraction below would wrap to a huge size.
    if (at < 0 || static_cast<size_t>(at) >= sizeof line) break;
    at += snprintf(line + at, sizeof line - static_cast<size_t>(at), " %lx/%lx",
                   bkds7700_address(bkds7700_map_new[record][bus]), bkds7700_address(bkds7700_map_old[record][bus]));
  }
  dbm_printf_whole("%s", line);
}

BOOL bkds7700_model_build(WORD record, MEMIDX router) {
  const BOOL built = bkds7700_router_setup(router, record);
  bkds7700_memory_report(record);
  return built;
}

const SWITCHER_DRIVER bkds7700_driver = {
    .model = RM_BKDS7700,
    .name = "BKDS7700",
    .records = BKDS7700_PORTS,
    .fixed_format = BKDS7700_FORMAT,
    .default_format = BKDS7700_FORMAT,
    .second_device = "attempt to assign multiple bkds7700's on one port",
    .install = SWITCHER_INSTALL_HANDLER,
    .handler = bkds7700_interrupt,
    .task = bkds7700_task,
    .stack_size = 8000,
    .priority = 1,
    .led_timeout = BKDS7700_LED_MS,
    .page_name = "bkds7700 devices",
    .receive_wait_ms = BKDS7700_TURN_MS,
    .param = bkds7700a_paramset_fnc,
    .keep_port = FALSE,
    .record_clear = bkds7700_record_clear,
    .model_build = bkds7700_model_build,
    .record_forget = nullptr,
    .record_release = nullptr,
    .freelist_cs = nullptr,
};

// Does no range check: the caller must already know that the record is below BKDS7700_PORTS.
LPORT bkds7700_lport_of(WORD record) { return bkds7700_frame.records[record].logical_port; }

bool bkds7700_traced(WORD record, WORD bits) {
  return record < BKDS7700_PORTS && debug_channel == bkds7700_lport_of(record) && (debug_output_verbosity & bits);
}

// Equal put and get mean an empty ring. The first request after a reset goes into slot 1, since
// tx_write fills the slot after _tx_put. A count of -1 means idle, while 0 means a buffer just
// used up. The port state and the transmit events are left to the caller.
void bkds7700_ring_reset(BKDS7700_PORT& p) {
  p._tx_put = 0;
  p._tx_get = 0;
  p._tx_dncount = -1;
  p._tx_upcount = 0;
}

// Sends the next byte of the buffer being sent; when it was the last and the ring is
// empty the request is out: transmit events off and the reply awaited.
void bkds7700_tx_next(WORD record) {
  BKDS7700_PORT& p = bkds7700_port[record];
  const LPORT lport = bkds7700_lport_of(record);
  // Nothing is left of the current buffer: either the ring is empty and the exchange turns to
  // receiving, or the next slot is loaded and its first byte goes out in this same call.
  if (p._tx_dncount <= 0) {
    if (p._tx_get == p._tx_put) {
      p._tx_dncount = -1;
      _AsyncEnableInterrupt(lport, 2, 0, __LINE__);
      p._port_state = bkds7700::PST_RXAKM;
      bkds7700_count(BKE_TX_DONE);
      return;
    }
    // The next buffer of the ring.
    const int next = (p._tx_get + 1) % BKDS7700_TX_BUFFERS;
    p._tx_get = next;
    p._tx_upcount = 0;
    p._tx_dncount = p._tx_buf[next].bytecount;
  }
  const BKDS7700_TX_BUFFER& b = p._tx_buf[p._tx_get];
  const int at = p._tx_upcount;
  // An index outside the four-byte buffer drops the whole ring rather than sending memory beyond
  // it.
  if (at < 0 || at >= BKDS7700_REQUEST_SIZE) {
    bkds7700_ring_reset(p);
    return;
  }
  AsyncSendChar(lport, b.buffer[at]);
  p._tx_upcount = at + 1;
  p._tx_dncount = p._tx_dncount - 1;
  // The reply may follow the last byte before any further transmitter event: await it
  // from the moment the last byte is out.
  if (p._tx_dncount <= 0 && p._tx_get == p._tx_put) {
    p._tx_dncount = -1;
    _AsyncEnableInterrupt(lport, 2, 0, __LINE__);
    p._port_state = bkds7700::PST_RXAKM;
    bkds7700_count(BKE_TX_DONE);
  }
}

// Reacts to a transmitter event according to where the link stands. Only the idle and sending
// states feed bytes.
void bkds7700_tx_ready(WORD record) {
  BKDS7700_PORT& p = bkds7700_port[record];
  bkds7700_count(BKE_TX_READY);
  switch (p._port_state.load()) {
    case bkds7700::PST_IDLE:
    case bkds7700::PST_TXMSG:
      // Idle transmitter with nothing queued: the events are switched off, since there is no byte
      // to answer them with.
      if (p._tx_dncount < 0) {
        _AsyncEnableInterrupt(bkds7700_lport_of(record), 2, 0, __LINE__);
        return;
      }
      bkds7700_tx_next(record);
      return;
    case bkds7700::PST_TXBRK:
      p._port_state = bkds7700::PST_RXAKB;
      _AsyncEnableInterrupt(bkds7700_lport_of(record), 2, 0, __LINE__);
      return;
    case bkds7700::PST_RXAKM:
      // The transmitter should be quiet while the reply is awaited.
      bkds7700_count(BKE_TX_LATE);
      bkds7700_ring_reset(p);
      // Going offline makes the task's next turn send a break instead of another request.
      p._port_online = FALSE;
      p._port_state = bkds7700::PST_IDLE;
      return;
    case bkds7700::PST_RXMSG:
      p._port_state = bkds7700::PST_IDLE;
      return;
    default:
      return;
  }
}

// A message whose last data byte arrived (or that has none).
void bkds7700_complete(WORD record) {
  BKDS7700_PORT& p = bkds7700_port[record];
  const int bus = p._rx_busidx;
  if (bus < 0 || bus >= BKDS7700_BUSES) {
    p._port_state = bkds7700::PST_IDLE;
    return;
  }
  BKDS7700_BUS_CTRL& b = p.bus_ctrl[bus];
  if (b.bmh != p._rx_bmh) {
    b.bmh = static_cast<BYTE>(p._rx_bmh);
    ++b.change_count;
  }
  if (b.bml != p._rx_bml) {
    b.bml = static_cast<BYTE>(p._rx_bml);
    ++b.change_count;
  }
  // Bit 7 of the first code is ignored. 0x11 or 0x91 means on air by itself; for 0x20 or 0xA0 bit
  // 7 of the second code decides, so 0x85 is on air and 0x05 is not. Replies with any other first
  // code count as off air.
  const int cc1 = p._rx_cc1 & 0x7F;
  const BOOL onair = cc1 == 0x11 ? TRUE : cc1 == 0x20 ? ((p._rx_cc2 & 0x80) ? TRUE : FALSE) : FALSE;
  if (b.onair_new != onair) {
    b.onair_new = onair;
    ++b.change_count;
    ++p.change_count;
  }
  // bkds7700_build_request cleared this when it asked for the bus, so TRUE here marks a bus that
  // has answered since its last request.
  b.assigned_new = TRUE;
  bkds7700_count(BKE_COMPLETE);
  // Back to awaiting a count rather than to idle, so another message may follow directly without a
  // new request.
  p._port_state = bkds7700::PST_RXBCT;
}

// The second bitmap byte: the count is checked before anything of the map changes, so
// a malformed message leaves the bus as it was.
void bkds7700_bitmap_low(WORD record, BYTE byte) {
  BKDS7700_PORT& p = bkds7700_port[record];
  // The highest bit names the lowest map byte of the second half: 0x80 gives byte 8 and 0x01 gives
  // byte 15. With at most eight entries from the first bitmap byte, the list cannot pass its 16
  // places.
  p._rx_bml = byte;
  for (int bit = 7; bit >= 0; --bit)
    if ((byte >> bit) & 1) p._rx_byteloc[p._rx_bitcount++] = 8 + (7 - bit);
  // Each set bit stands for one data byte, so both figures must agree. A count byte of 7 leaves
  // two data bytes, and the two bitmap bytes must then have exactly two bits set between them.
  if (p._rx_dncount != p._rx_bitcount) {
    bkds7700_count(BKE_ERR_BITMAPS);
    p._port_state = bkds7700::PST_IDLE;
    return;
  }
  // Map bytes not named are not sent because they are zero, so they are cleared here. When both
  // bitmap bytes are zero the stored map is left untouched.
  if (p._rx_bmh || p._rx_bml) {
    BYTE* map = bkds7700_map_new[record][p._rx_busidx];
    // Bit 15 stands for map byte 0 and bit 0 for map byte 15. Bitmaps 0x80 and 0x01 join to
    // 0x8001, so bytes 0 and 15 keep their values until their data arrives and bytes 1 to 14 are
    // zeroed.
    const unsigned named = (static_cast<unsigned>(p._rx_bmh) << 8) | static_cast<unsigned>(p._rx_bml);
    for (int i = 0; i < BKDS7700_MAP_SIZE; ++i) {
      if ((named >> (15 - i)) & 1 || map[i] == 0) continue;
      map[i] = 0;
      ++p.change_count;
      ++p.bus_ctrl[p._rx_busidx].change_count;
    }
  }
  if (p._rx_dncount == 0) {
    bkds7700_complete(record);
    return;
  }
  p._port_state = bkds7700::PST_RXMSG;
}

// Places one data byte in the map and completes the message with the last one. Only a byte that
// differs from the stored one raises the change counts, so an unchanged reply adds nothing to
// them.
void bkds7700_data_byte(WORD record, BYTE byte) {
  BKDS7700_PORT& p = bkds7700_port[record];
  if (p._rx_upcount < 0 || p._rx_upcount >= p._rx_bitcount) {
    p._port_state = bkds7700::PST_IDLE;
    return;
  }
  // The position list turns arrival order into map position: with bitmaps 0x80 and 0x01 it holds 0
  // and 15, so the first data byte goes to map byte 0 and the second to map byte 15.
  const int at = p._rx_byteloc[p._rx_upcount++];
  --p._rx_dncount;
  BYTE& stored = bkds7700_map_new[record][p._rx_busidx][at];
  if (stored != byte) {
    stored = byte;
    ++p.change_count;
    ++p.bus_ctrl[p._rx_busidx].change_count;
  }
  if (p._rx_dncount > 0) return;
  bkds7700_complete(record);
}

// A byte count, an acknowledgement or a refusal.
void bkds7700_byte_count(WORD record, BYTE byte) {
  BKDS7700_PORT& p = bkds7700_port[record];
  // The state stays at PST_RXBCT, so the message's count byte can follow the acknowledgement.
  if (byte == 0x84) {
    bkds7700_count(BKE_ACK);
    return;
  }
  if (byte == 0x85) {
    bkds7700_count(BKE_ERR_REFUSED);
    bkds7700_link_reset(record);
    return;
  }
  // The count covers 0x24, the two codes and the two bitmap bytes, five in all, plus 0 to 16 data
  // bytes. A count of 5 is therefore a message without data and 21 one with the full map.
  if (byte >= 5 && byte <= 21) {
    bkds7700_count(BKE_MESSAGE);
    p._rx_dncount = byte - 5;
    p._port_state = bkds7700::PST_RX24H;
    return;
  }
  bkds7700_count(BKE_ERR_COUNT);
  p._port_state = bkds7700::PST_IDLE;
}

}  // namespace

SWITCHER_FRAME bkds7700_frame = {.driver = &bkds7700_driver, .records = bkds7700_frame_records,
                                 .freelist = bkds7700portfreelist, .top = 0, .lookup = {}};

// Leaves _request_state alone, so a processing pass that was due still runs once the link is back
// online.
void bkds7700_link_reset(WORD record) {
  if (record >= BKDS7700_PORTS) return;
  BKDS7700_PORT& p = bkds7700_port[record];
  bkds7700_ring_reset(p);
  _AsyncEnableInterrupt(bkds7700_lport_of(record), 2, 0, __LINE__);
  p._port_online = FALSE;
  p._port_state = bkds7700::PST_IDLE;
}

// ---- Receive machine ----

void bkds7700_receive(WORD record, BYTE byte) {
  if (record >= BKDS7700_PORTS) return;
  BKDS7700_PORT& p = bkds7700_port[record];
  // Every byte restarts the silence, whatever the state, so the task neither processes nor sends
  // while a reply is still coming in.
  p._rx_timer = BKDS7700_SILENCE_MS;
  switch (p._port_state.load()) {
    case bkds7700::PST_RXAKB:
      if (byte == 0x84) {
        bkds7700_count(BKE_ONLINE);
        p._port_online = TRUE;
        p._port_state = bkds7700::PST_IDLE;
      } else {
        bkds7700_count(BKE_ERR_BREAK_ANSWER);
        bkds7700_link_reset(record);
      }
      return;
    case bkds7700::PST_RXAKM:
      bkds7700_count(BKE_REPLY);
      // Set before bkds7700_byte_count, which may move the state on to PST_RX24H or back to idle;
      // setting it afterwards would undo that.
      p._port_state = bkds7700::PST_RXBCT;
      // Any first byte ends the wait in tx_write with TRUE, even a 0x85 refusal. The refusal shows
      // itself by taking the port offline.
      exec_mailbox_post(MAILBOX_DATA{}, &p.tx_rdy);
      bkds7700_byte_count(record, byte);
      return;
    case bkds7700::PST_RXBCT:
      bkds7700_byte_count(record, byte);
      return;
    case bkds7700::PST_RX24H:
      if (byte == 0x24) {
        p._port_state = bkds7700::PST_RXCC1;
      } else {
        bkds7700_count(BKE_ERR_COMMAND);
        p._port_state = bkds7700::PST_IDLE;
      }
      return;
    case bkds7700::PST_RXCC1:
      p._rx_cc1 = byte;
      p._port_state = bkds7700::PST_RXCC2;
      return;
    case bkds7700::PST_RXCC2: {
      p._rx_cc2 = byte;
      const WORD bus = bkds7700_bus_lookup(static_cast<BYTE>(p._rx_cc1), byte);
      if (bus >= BKDS7700_BUSES) {
        bkds7700_count(BKE_ERR_BUS);
        p._port_state = bkds7700::PST_IDLE;
        return;
      }
      p._rx_busidx = bus;
      // The data index starts over here and the list length at the first bitmap byte, so leftovers
      // of an abandoned message cannot reach this one.
      p._rx_upcount = 0;
      p._port_state = bkds7700::PST_RXBMH;
      return;
    }
    case bkds7700::PST_RXBMH:
      p._rx_bmh = byte;
      // The list is filled from the highest bit down, as the data bytes arrive: 0xA0 has bits 7
      // and 5 set and gives map bytes 0 and 2.
      p._rx_bitcount = 0;
      for (int bit = 7; bit >= 0; --bit)
        if ((byte >> bit) & 1) p._rx_byteloc[p._rx_bitcount++] = 7 - bit;
      p._port_state = bkds7700::PST_RXBML;
      return;
    case bkds7700::PST_RXBML:
      bkds7700_bitmap_low(record, byte);
      return;
    case bkds7700::PST_RXMSG:
      bkds7700_data_byte(record, byte);
      return;
    default:
      // The rest of a message given up half way ends here byte by byte, each one counted and
      // dropped until the next request or break sequence changes the state.
      bkds7700_count(BKE_ERR_IDLE_BYTE);
      p._port_state = bkds7700::PST_IDLE;
      return;
  }
}

// Runs in the serial callback task and takes no lock; it finds the port's record afresh at every
// event.
void bkds7700_interrupt(WORD lport, WORD interrupt_type, void*) {
  const WORD record = switcher_frame_record(bkds7700_frame, lport);
  switch (interrupt_type) {
    case AE_MODEM:
      bkds7700_count(BKE_MODEM);
      AsyncGetPortStatus(lport, 4);
      return;
    case AE_TX_READY:
      if (record >= BKDS7700_PORTS) {
        // A port without record has no ring: its transmitter is stopped.
        _AsyncEnableInterrupt(lport, 2, 0, __LINE__);
        return;
      }
      bkds7700_tx_ready(record);
      return;
    case AE_RECEIVE: {
      BYTE byte = 0;
      // Read before the record is tested, so the character is taken from the port even when nobody
      // wants it.
      const int error = AsyncReceiveChar(lport, &byte);
      if (record >= BKDS7700_PORTS) return;
      BKDS7700_PORT& p = bkds7700_port[record];
      // Stands ahead of the error test, so bytes received with an error also show in the debug
      // ring. The put position only grows and is reduced to the ring size at each store.
      if (debug_channel == lport) {
        p._rx_debug_buffer[p._rx_debug_put % BKDS7700_DEBUG_RING] = byte;
        ++p._rx_debug_put;
      }
      // A byte with an error neither reaches the receive machine nor restarts the silence timer.
      if (error) {
        bkds7700_count(BKE_RX_ERROR);
        return;
      }
      bkds7700_count(BKE_RX_CHAR);
      bkds7700_receive(record, byte);
      return;
    }
    case AE_LINE: {
      bkds7700_count(BKE_LINE);
      BYTE byte = 0;
      AsyncReceiveChar(lport, &byte);
      return;
    }
    default:
      bkds7700_count(BKE_ERR_EVENT);
      REPORT_ERROR(RPT_FATAL, "");
      return;
  }
}

// ---- Requests ----

WORD bkds7700_build_request(WORD record, BYTE* buffer, BOOL) {
  if (record >= BKDS7700_PORTS) return 0;
  BKDS7700_PORT& p = bkds7700_port[record];
  const MEMIDX router = bkds7700_frame.records[record].router_index;
  WORD bus = BKDS7700_BUSES;
  BYTE mask1 = 0;
  BYTE mask2 = 0;
  if (p.requested_bus < BKDS7700_BUSES) {
    // The plain request follows the bus's on-air request.
    bus = p.requested_bus;
    p.requested_bus = BKDS7700_BUSES;
  } else {
    bool any_output = false;
    // At most one step per bus number, so the search ends even when every output in the list is
    // disabled.
    for (WORD step = 0; step < BKDS7700_BUSES; ++step) {
      const MEMIDX output = router == WORD_NONE ? WORD_NONE : router_output_next(p.oplist_handle, router);
      if (output == WORD_NONE) break;
      any_output = true;
      WORD info = 0;
      // Info word 0 of an output holds its bus number.
      router_output_info_get(output, 0, &info);
      if (info >= BKDS7700_BUSES) {
        REPORT_ERROR(RPT_FATAL, "");
        return 0;
      }
      // A configured output whose name is no bus keeps info word 0 at 0: never asked.
      if (info == BKDS7700_BUS_PGMOUT || !p.bus_ctrl[info].enabled) continue;
      bus = info;
      break;
    }
    if (!any_output) {
      bkds7700_count(BKE_NO_REQUEST);
      REPORT_ERROR(RPT_SOFTWARE, "BKDS bus not found");
      return 0;
    }
    if (bus >= BKDS7700_BUSES) {
      // Every bus disabled or only PGMOUT: nothing to ask.
      bkds7700_count(BKE_NO_REQUEST);
      return 0;
    }
    const BKDS7700_BUS_INFO& info = bkds7700_bus_info(bus);
    if (info.cc1_onair_mask || info.cc2_onair_mask) {
      mask1 = info.cc1_onair_mask;
      mask2 = info.cc2_onair_mask;
      p.requested_bus = bus;
    }
  }
  const BKDS7700_BUS_INFO& info = bkds7700_bus_info(bus);
  // The first byte is the number of bytes that follow: 0x24 and the two codes.
  buffer[0] = 0x03;
  buffer[1] = 0x24;
  buffer[2] = static_cast<BYTE>(info.cc1 | mask1);
  buffer[3] = static_cast<BYTE>(info.cc2 | mask2);
  // Cleared before the request leaves, so only a reply completed after this point can set it
  // again.
  p.bus_ctrl[bus].assigned_new = FALSE;
  if (bkds7700_traced(record, 0x2)) dbg_printf("\nBKDS(%d) request %s", bkds7700_lport_of(record), bkds7700_bus_name(bus));
  return BKDS7700_REQUEST_SIZE;
}

BOOL bkds7700::tx_write(LPORT lport, WORD length, const BYTE* bytes) {
  if (length == 0) return TRUE;
  if (length > BKDS7700_REQUEST_SIZE) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const WORD record = switcher_frame_record(bkds7700_frame, lport);
  if (record >= BKDS7700_PORTS) {
    bkds7700_count(BKE_ERR_NO_RECORD);
    printf("\nGNR[%d] tx_write failed: port not set up", lport);
    return FALSE;
  }
  BKDS7700_PORT& p = bkds7700_port[record];
  // One slot always stays unused, because a put position that caught up with get would look like
  // an empty ring. Four buffers therefore hold three waiting requests.
  const int slot = (p._tx_put + 1) % BKDS7700_TX_BUFFERS;
  if (slot == p._tx_get) {
    bkds7700_count(BKE_ERR_RING_FULL);
    if (bkds7700_traced(record, 0x4)) dbg_printf("\nBKDS[%d] no tx buffers", lport);
    return FALSE;
  }
  if (p._tx_dncount >= 0) {
    // The transmitter is still busy with an earlier request: the request is dropped.
    bkds7700_count(BKE_ERR_TX_BUSY);
    bkds7700_ring_reset(p);
    return FALSE;
  }
  memcpy(p._tx_buf[slot].buffer, bytes, length);
  p._tx_buf[slot].bytecount = length;
  p._tx_put = slot;
  if (bkds7700_traced(record, 0x4)) {
    dbg_printf("\nBKDS[%d][%d] TX: ", lport, slot);
    for (WORD i = 0; i < length; ++i) dbg_printf("%02x ", bytes[i]);
  }
  bkds7700_count(BKE_REQUEST);
  // A post left by a byte that came after an earlier wait ended answers nothing here.
  WaitForSingleObject(p.tx_rdy.handle, 0);
  // The transmitter is pointed straight at the slot just filled. With get equal to put,
  // bkds7700_tx_next knows that the end of this buffer is the end of the request.
  p._tx_get = slot;
  p._tx_upcount = 0;
  p._tx_dncount = length;
  // Must precede the first send: bkds7700_tx_next moves the state to PST_RXAKM when the last byte
  // is out, and a later assignment would overwrite that.
  p._port_state = bkds7700::PST_TXMSG;
  bkds7700_tx_next(record);
  // The first byte of a four-byte request is out and three remain, which the transmitter events
  // now fetch. A one-byte request has already set the count to -1 and needs no events.
  if (p._tx_dncount >= 0) _AsyncEnableInterrupt(lport, 2, 2, __LINE__);
  if (exec_mailbox_pend(nullptr, &p.tx_rdy, switcher_ms(BKDS7700_REPLY_MS)) == EXEC_RET_TIMEOUT) {
    bkds7700_count(BKE_NO_REPLY);
    // A byte of this reply arriving late is no reply to the next request.
    p._port_state = bkds7700::PST_IDLE;
    return FALSE;
  }
  return TRUE;
}

// ---- The port task ----

namespace {

// Tries to wake the switcher with one break sequence per turn, repeated for as long as the port
// stays offline.
void bkds7700_offline_turn(WORD record, LPORT lport) {
  BKDS7700_PORT& p = bkds7700_port[record];
  bkds7700_count(BKE_OFFLINE);
  if (bkds7700_traced(record, 0x1)) dbg_printf("\nBKDS(%d) offline - sending break-30h", lport);
  AsyncBreak(lport, TRUE);
  switcher_pause(BKDS7700_BREAK_MS);
  AsyncBreak(lport, FALSE);
  bkds7700_count(BKE_BREAK);
  // Whatever request was under way is given up.
  bkds7700_ring_reset(p);
  _AsyncEnableInterrupt(lport, 2, 0, __LINE__);
  // The acknowledgement is awaited from before the 0x30 leaves: it can come back ahead
  // of any transmitter event.
  p._port_state = bkds7700::PST_RXAKB;
  AsyncSendChar(lport, 0x30);
  // The acknowledgement does not post this mailbox. It sets _port_online, which the next turn
  // reads to choose its path.
  exec_mailbox_pend(nullptr, &p.rx_rdy, switcher_ms(BKDS7700_OFFLINE_MS));
}

// Alternates between sending a request and processing its reply, each step only after the line has
// been silent.
void bkds7700_online_turn(WORD record, LPORT lport) {
  BKDS7700_PORT& p = bkds7700_port[record];
  exec_mailbox_pend(nullptr, &p.rx_rdy, switcher_ms(BKDS7700_TURN_MS));
  // A byte sets the timer to 20; the first turn after it leaves 10 and returns, the second reaches
  // 0 and goes on.
  p._rx_timer -= static_cast<int>(BKDS7700_TURN_MS);
  if (p._rx_timer > 0) return;
  p._rx_timer = 0;
  // Silence also ends a message that stopped half way, so its missing bytes are not taken from the
  // next reply.
  p._port_state = bkds7700::PST_IDLE;
  if (p._request_state == bkds7700::RST_IDLE) {
    // Reloaded before sending, so the processing pass has to wait out a full silence even if only
    // one byte comes back.
    p._rx_timer = BKDS7700_SILENCE_MS;
    BYTE request[BKDS7700_REQUEST_SIZE];
    WORD length = 0;
    {
      // The lock covers only the building of the request. tx_write can wait 20 ms for the reply
      // and runs without it.
      SwitcherPortLock lock(RM_BKDS7700, lport);
      length = bkds7700_build_request(record, request, FALSE);
    }
    // Nothing to ask for: the cycle stays in RST_IDLE and tries again after the next silence.
    if (length == 0) return;
    if (bkds7700::tx_write(lport, length, request)) {
      p._request_state = bkds7700::RST_PROCESS;
    } else {
      p._port_online = FALSE;
    }
    return;
  }
  bkds7700_count(BKE_PROCESS);
  {
    SwitcherPortLock lock(RM_BKDS7700, lport);
    bkds7700_table_process(record);
  }
  p._request_state = bkds7700::RST_IDLE;
  // A timer of 1 and the post below let the next turn skip its 10 ms wait and fall to zero at
  // once, so the next request follows the pass without delay.
  p._rx_timer = 1;
  exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
  // Refreshed only after a processing pass, not for requests sent or breaks tried.
  const WORD led = bkds7700_frame.records[record].comled_handle;
  if (led != WORD_NONE) _comled_update(led, BKDS7700_LED_MS, __FILE__, __LINE__);
}

}  // namespace

void bkds7700_turn(LPORT lport) {
  const WORD record = switcher_frame_record(bkds7700_frame, lport);
  if (record >= BKDS7700_PORTS) return;
  bkds7700_count(BKE_TURN);
  char parameters[COMM_PARAM_INFO_SIZE];
  // A waiting parameter string is applied by the port task itself, before the link's step of this
  // turn.
  if (comm_paramset_request3(lport, parameters, sizeof parameters)) bkds7700a_paramset_fnc(lport, parameters);
  if (bkds7700_port[record]._port_online)
    bkds7700_online_turn(record, lport);
  else
    bkds7700_offline_turn(record, lport);
}

DWORD bkds7700_task(void* user) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(user));
  // The port number is tested before the frame is asked, and an out-of-range one is treated like a
  // port without a record.
  const WORD record = lport < SWITCHER_LPORTS ? switcher_frame_record(bkds7700_frame, lport) : BKDS7700_PORTS;
  if (record >= BKDS7700_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  const TASKHDL self = bkds7700_frame.records[record].task_no;
  while (!exec_task_return(self)) bkds7700_turn(lport);
  return 0;
}

// ---- Parameter string ----

namespace {

// Case-blind prefix match; the key's length when `text` starts with it, else 0.
size_t bkds7700_key(const char* text, const char* key) {
  const size_t n = strlen(key);
  for (size_t i = 0; i < n; ++i)
    if (!text[i] || tolower(static_cast<unsigned char>(text[i])) != key[i]) return 0;
  return n;
}

// "buses=": the mode character, then names to the next ';'. Returns the position after.
const char* bkds7700_buses(WORD record, LPORT lport, const char* at) {
  BKDS7700_PORT& p = bkds7700_port[record];
  const char mode = *at;
  const BOOL listed = mode == '+' ? TRUE : FALSE;
  const BOOL others = mode == '-' ? TRUE : FALSE;
  for (BKDS7700_BUS_CTRL& b : p.bus_ctrl) b.enabled = others;
  if (mode) ++at;
  while (*at && *at != ';') {
    if (!isalnum(static_cast<unsigned char>(*at))) {
      ++at;
      continue;
    }
    char name[32];
    size_t n = 0;
    while (isalnum(static_cast<unsigned char>(*at))) {
      // Characters beyond 31 are skipped but still consumed, so the rest of a long name is not
      // read as a second one.
      if (n + 1 < sizeof name) name[n++] = *at;
      ++at;
    }
    name[n] = '\0';
    for (WORD bus = 0; bus < BKDS7700_BUSES; ++bus) {
      // Unlike the keys, bus names must match in case. A name that fits no bus is passed over
      // without effect.
      if (strcmp(name, bkds7700_bus_name(bus)) != 0) continue;
      p.bus_ctrl[bus].enabled = listed;
      break;
    }
  }
  int count = 0;
  for (const BKDS7700_BUS_CTRL& b : p.bus_ctrl)
    if (b.enabled) ++count;
  char variable[40];
  snprintf(variable, sizeof variable, "_READVAR_BKDS_BUSES(%d)", lport);
  glbvar_printf(variable, "count=%d", count);
  return at;
}

const char* bkds7700_txtime(WORD record, LPORT lport, const char* at) {
  long value = 0;
  bool digits = false;
  while (isdigit(static_cast<unsigned char>(*at))) {
    // Growth stops once the value has reached a million, so it never exceeds 9,999,999 and a long
    // run of digits cannot overflow, yet still fails the range test below.
    if (value < 1000000) value = value * 10 + (*at - '0');
    digits = true;
    ++at;
  }
  // A missing or out-of-range number keeps the earlier setting and its published variable. The
  // digits are consumed all the same.
  if (!digits || value < 10 || value > 10000) return at;
  bkds7700_port[record]._tx_interval = static_cast<int>(value);
  char variable[40];
  snprintf(variable, sizeof variable, "_READVAR_BKDS_TXTIME(%d)", lport);
  glbvar_printf(variable, "%ld mS", value);
  return at;
}

}  // namespace

// Ignores strings without the exact "BKDS:" prefix. Settings may come in any order, since text
// that starts no known key is skipped one character at a time.
void bkds7700a_paramset_fnc(LPORT lport, const char* str) {
  if (!str) return;
  const WORD record = switcher_frame_record(bkds7700_frame, lport);
  if (record >= BKDS7700_PORTS) return;
  if (strncmp(str, "BKDS:", 5) != 0) return;
  const char* at = str + 5;
  while (*at) {
    if (const size_t n = bkds7700_key(at, "buses=")) {
      at = bkds7700_buses(record, lport, at + n);
    } else if (const size_t m = bkds7700_key(at, "txtime=")) {
      at = bkds7700_txtime(record, lport, at + m);
    } else {
      ++at;
    }
  }
}

// ---- Driver-table operations ----

BOOL bkds7700_init() {
  switcher_frame_init(bkds7700_frame);
  bkds7700_port_bitmap = 0;
  for (WORD r = 0; r < BKDS7700_PORTS; ++r) {
    BKDS7700_PORT& p = bkds7700_port[r];
    if (!bkds7700_mailboxes_ready) {
      exec_mailbox_setup(&p.rx_rdy);
      exec_mailbox_setup(&p.tx_rdy);
    }
    bkds7700_record_clear(r);
  }
  bkds7700_mailboxes_ready = true;
  bkds7700_port_bitmap = 0;
  return TRUE;
}

BOOL bkds7700_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return switcher_frame_setup(bkds7700_frame, lport, format, device_index, first_device);
}

BOOL bkds7700_remove(LPORT lport, DEVIDX device_index, BOOL) {
  const WORD record = switcher_frame_record(bkds7700_frame, lport);
  // A router the port does not serve leaves the served router's output-list user.
  if (record >= BKDS7700_PORTS || !switcher_frame_serves(bkds7700_frame, lport, device_index))
    return switcher_frame_remove(bkds7700_frame, lport, device_index);
  // Saved before the frame removes the device, so the unregistering below does not depend on what
  // the record holds afterwards.
  const MEMIDX router = bkds7700_frame.records[record].router_index;
  // The frame gives up the lock while the task ends, so it is not held here across it.
  const BOOL removed = switcher_frame_remove(bkds7700_frame, lport, device_index);
  // The task has ended: the output-list user and the record's bit go back.
  SwitcherPortLock lock(RM_BKDS7700, lport);
  BKDS7700_PORT& p = bkds7700_port[record];
  if (p.oplist_handle != BKDS7700_OPLIST_NONE && router != WORD_NONE)
    router_output_list_unregister(p.oplist_handle, router);
  // Marks the output-list user as given back, so a later removal does not unregister it again.
  p.oplist_handle = BKDS7700_OPLIST_NONE;
  bkds7700_port_bitmap &= ~(1u << record);
  return removed;
}
