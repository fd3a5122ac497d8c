// TSL UMD 3.1 / 4.0 switcher reader: parser, ring and processing.
#include "drivers/switcher/tslswr_reader.h"

#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "drivers/switcher/switcher_hooks.h"
#include "platform/dbgout.h"
#include "router/rname.h"
#include "router/routerio.h"
#include "router/rxpt.h"

namespace {

constexpr int tslswr_reader_flag_ignore_checksums = 63;  // "F - Ignore Checksums"

// Wraps at the build's `ring_size`, not at the array length TSLSWR_RING_MAX, so an 8-slot build
// uses only the first 8 entries.
int tslswr_reader_next(const TSLSWR_READER& rd, int index) { return (index + 1) % rd.build->ring_size; }

// Hands the slot of an unfinished message back by returning `_rx_put1` to the last completed one.
// `_rx_put2` never moved, so the processing side sees nothing of the dropped message.
void tslswr_reader_drop(TSLSWR_READER& rd) {
  rd._rx_put1 = rd._rx_put_old;
  rd._rx_state = TSLSWR_RXS::ADDR;
}

// Publishes the message: processing reads up to `_rx_put2` only, so this must come after the last
// field is stored.
void tslswr_reader_complete(TSLSWR_READER& rd) {
  rd._rx_put2 = rd._rx_put1;
  rd._rx_state = TSLSWR_RXS::ADDR;
}

}  // namespace

void tslswr_reader_start(TSLSWR_READER& rd, const TSLSWR_BUILD& build, MEMIDX router_index) {
  rd.build = &build;
  rd.router_index = router_index;
  rd._rx_state = TSLSWR_RXS::ADDR;
  rd._rx_count = 0;
  tslswr_reader_reset_ring(rd);
  memset(rd.umd_name, 0, sizeof rd.umd_name);
}

// Equal indexes mean an empty ring, so old slot contents can stay. `_rx_count` needs no reset
// because the parser zeroes it before each counted run of bytes.
void tslswr_reader_reset_ring(TSLSWR_READER& rd) {
  rd._rx_get = rd._rx_put1 = rd._rx_put2 = rd._rx_put_old = 0;
  rd._rx_state = TSLSWR_RXS::ADDR;
}

// One slot stays unused, since equal indexes already mean empty: a ring of 16 holds 15 messages
// (get 0, put2 15, next is 0).
BOOL tslswr_ring_full(const TSLSWR_READER& rd) { return tslswr_reader_next(rd, rd._rx_put2) == rd._rx_get; }

BOOL tslswr_parse_byte(TSLSWR_READER& rd, BYTE byte) {
  // Bit 7 marks an address byte in any state, so the parser falls back into step here after lost
  // bytes. A message still open at this point was cut short and gives up its slot.
  if ((byte & 0x80) != 0) {
    if (rd._rx_state != TSLSWR_RXS::ADDR) tslswr_reader_drop(rd);
    rd._rx_put_old = rd._rx_put1;
    rd._rx_put1 = tslswr_reader_next(rd, rd._rx_put1);
    if (rd._rx_put1 == rd._rx_get) {  // ring full: this message is dropped
      rd._rx_put1 = rd._rx_put_old;
      return FALSE;
    }
    rd._rx_buf[rd._rx_put1].addr = static_cast<BYTE>(byte & 0x7F);
    rd._rx_state = TSLSWR_RXS::CTRL;
    return FALSE;
  }
  // In state ADDR this is still the last completed slot, which is why that case returns without
  // writing.
  TSLSWR_RXBUFFER& m = rd._rx_buf[rd._rx_put1];
  switch (rd._rx_state) {
    case TSLSWR_RXS::ADDR:
      return FALSE;
    case TSLSWR_RXS::CTRL:
      m.ctrl = byte;
      rd._rx_count = 0;
      rd._rx_state = TSLSWR_RXS::DATA;
      return FALSE;
    case TSLSWR_RXS::DATA: {
      m.data[rd._rx_count++] = byte;
      if (rd._rx_count < TSLSWR_TEXT) return FALSE;
      // Control bit 6 clear means 3.1: the message ends with its text, 18 bytes in all.
      if ((m.ctrl & 0x40) == 0) {
        tslswr_reader_complete(rd);
        return TRUE;
      }
      unsigned sum = m.addr + m.ctrl;
      // The spaces are written back into the slot, so the checksum and the later name step both
      // see them.
      for (BYTE& c : m.data) {
        if (c == 0x00) c = 0x20;
        sum += c;
      }
      // The seven-bit complement of the sum. Address 5, control 0x41 and 16 spaces give 5 + 65 +
      // 512 = 582, so the message must carry 58.
      m.cs = static_cast<BYTE>((0u - sum) & 0x7F);
      rd._rx_state = TSLSWR_RXS::CS;
      return FALSE;
    }
    case TSLSWR_RXS::CS:
      if (byte == m.cs || (rd.build->tcp && debug_flag[tslswr_reader_flag_ignore_checksums]))
        rd._rx_state = TSLSWR_RXS::VBC;
      else
        tslswr_reader_drop(rd);
      return FALSE;
    case TSLSWR_RXS::VBC:
      m.vbc = byte;
      // Bounds the writes to `xdata`, which has TSLSWR_TEXT entries.
      if (byte > TSLSWR_TEXT) {
        tslswr_reader_drop(rd);
        return FALSE;
      }
      rd._rx_count = 0;
      rd._rx_state = TSLSWR_RXS::XDATA;
      return FALSE;
    case TSLSWR_RXS::XDATA:
      if (rd._rx_count >= m.vbc) {
        tslswr_reader_drop(rd);
        return FALSE;
      }
      m.xdata[rd._rx_count++] = byte;
      if (rd._rx_count == m.vbc) {
        tslswr_reader_complete(rd);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// The output is looked up first, so a tally for an output the router lacks creates no input.
void tslswr_status_update(TSLSWR_READER& rd, WORD output, WORD input, BOOL active) {
  char name[12];
  snprintf(name, sizeof name, "%d", output);
  const MEMIDX o = get_router_output_index(rd.router_index, name, 1);
  if (o == WORD_NONE) return;
  snprintf(name, sizeof name, "%d", input);
  const MEMIDX i = create_router_input(rd.router_index, name, 1, CM_CREATE_NEW, WORD_NONE);
  if (i == WORD_NONE) return;
  _router_write_inputs(rd.router_index, o, active, TRUE, 1, &i, __FILE__, __LINE__);
}

// Cuts spaces at both ends, so "  CAM 1  " is stored as "CAM 1". TRUE means the stored name
// changed, whether or not the router has the input.
BOOL tslswr_update_input_name(TSLSWR_READER& rd, WORD input, const char* name, WORD length) {
  if (input >= TSLSWR_ADDRESSES) return FALSE;
  char text[TSLSWR_TEXT + 1] = {};
  memcpy(text, name, length < TSLSWR_TEXT ? length : TSLSWR_TEXT);
  const char* start = text;
  while (*start == ' ') ++start;
  size_t n = strlen(start);
  while (n > 0 && start[n - 1] == ' ') --n;
  char trimmed[TSLSWR_TEXT + 1] = {};
  memcpy(trimmed, start, n);
  BOOL changed = FALSE;
  if (strcmp(trimmed, rd.umd_name[input]) != 0) {
    memcpy(rd.umd_name[input], trimmed, sizeof trimmed);
    changed = TRUE;
  }
  char device[12];
  snprintf(device, sizeof device, "%d", input);
  const MEMIDX i = find_router_input(rd.router_index, device, TRUE, FALSE);
  if (i == WORD_NONE) return changed;
  const WORD len = static_cast<WORD>(n);
  // Runs for an unchanged name too, so an input created after the name was first stored still gets
  // its label.
  set_router_input_label_conditionally(i, trimmed, len, trimmed, len);
  switcher_hooks._vidiru_IO_name_update(FALSE, rd.router_index, i, trimmed, len, trimmed, len, __FILE__, __LINE__);
  return changed;
}

// Compares stored names, so the address's own name must be updated first. If addresses 3 and 7 are
// both "CAM 1", OP7 gets input "3". An empty name, or one with no match, clears the output.
void tslswr_bus_status_update(TSLSWR_READER& rd, WORD address) {
  if (address >= TSLSWR_ADDRESSES) return;
  char name[12];
  snprintf(name, sizeof name, "OP%d", address);
  const MEMIDX o = get_router_output_index(rd.router_index, name, 1);
  if (o == WORD_NONE) return;
  const char* own = rd.umd_name[address];
  if (own[0] != '\0') {
    for (WORD m = 0; m < TSLSWR_ADDRESSES; ++m) {
      // Without the address itself, only another display with the same name can match; TCP builds
      // find at least their own address.
      if (m == address && !rd.build->tcp) continue;
      if (strcmp(rd.umd_name[m], own) != 0) continue;
      snprintf(name, sizeof name, "%d", m);
      const MEMIDX i = create_router_input(rd.router_index, name, 1, CM_CREATE_NEW, WORD_NONE);
      if (i == WORD_NONE) return;
      _router_write_inputs(rd.router_index, o, TRUE, FALSE, 1, &i, __FILE__, __LINE__);
      return;
    }
  }
  _router_xpt_clear(o, nullptr, 0, __FILE__, __LINE__);
}

void tslswr_rx_message_process(TSLSWR_READER& rd) {
  while (rd._rx_get != rd._rx_put2) {
    // `_rx_get` is the slot handled last, so it advances before the read.
    rd._rx_get = tslswr_reader_next(rd, rd._rx_get);
    const TSLSWR_RXBUFFER& m = rd._rx_buf[rd._rx_get];
    // Tally bits 0-3 come from the control byte, 4-9 from the first extension byte, 10-15 from the
    // second. Control 0x42 with one extension byte 0x01 gives 0x12: outputs 2 and 5 on, the other
    // eight of 10 off.
    DWORD tally = m.ctrl & 0x0F;
    WORD n = 4;
    if ((m.ctrl & 0x40) != 0 && m.vbc >= 1) {
      tally |= static_cast<DWORD>(m.xdata[0] & 0x3F) << 4;
      n = 10;
      if (m.vbc >= 2) {
        tally |= static_cast<DWORD>(m.xdata[1] & 0x3F) << 10;
        n = 16;
      }
    }
    // The order within a pass matters: the tally step may create the input that the name step
    // looks up, and the bus step compares the name just stored. With output "1" absent, a later
    // pass may be the first to create the input.
    for (WORD k = 1; k <= n; ++k) {
      tslswr_status_update(rd, k, m.addr, (tally >> (k - 1)) & 1 ? TRUE : FALSE);
      tslswr_update_input_name(rd, m.addr, reinterpret_cast<const char*>(m.data), TSLSWR_TEXT);
      tslswr_bus_status_update(rd, m.addr);
    }
    if (rd.build->comled_timeout != 0 && rd.comled_handle != 0xFFFF)
      _comled_update(rd.comled_handle, rd.build->comled_timeout, __FILE__, __LINE__);
  }
}

// Leaves `_rx_put1` and the state alone, so a message still being received can complete later.
void tslswr_rx_message_discard(TSLSWR_READER& rd) { rd._rx_get = rd._rx_put2; }

void tslswr_read_chunk(TSLSWR_READER& rd, const BYTE* bytes, size_t count, BOOL apply) {
  for (size_t k = 0; k < count; ++k) {
    // Emptied as soon as it fills, because the next address byte would otherwise find no slot and
    // its message would be lost.
    if (tslswr_parse_byte(rd, bytes[k]) && tslswr_ring_full(rd)) {
      if (apply)
        tslswr_rx_message_process(rd);
      else
        tslswr_rx_message_discard(rd);
    }
  }
  if (apply)
    tslswr_rx_message_process(rd);
  else
    tslswr_rx_message_discard(rd);
}
