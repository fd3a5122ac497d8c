// TSL UMD 5.0 switcher reader: parser, ring, tally rows, labels and options.
#include "drivers/switcher/tsl5swr_reader.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "drivers/switcher/switcher_hooks.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "router/rname.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/variable.h"

// Rows sharing a mask are alternatives: at most one of PGM01 to PGM03 is on, as the same two bits
// can equal only one value. The last six rows test single bits of the same fields. Control 0x09
// turns on PGM01 (0x09 & 0x03 = 0x01), PGM05 (0x09 & 0x0C = 0x08), RPGM and TPST, and turns the
// other eleven off.
const TSL5SWR_OUTPUT tsl5swr_output_info[TSL5SWR_ROWS] = {
    {"PGM01", 0x03, 0x01}, {"PGM02", 0x03, 0x02}, {"PGM03", 0x03, 0x03}, {"PGM04", 0x0C, 0x04},
    {"PGM05", 0x0C, 0x08}, {"PGM06", 0x0C, 0x0C}, {"PGM07", 0x30, 0x10}, {"PGM08", 0x30, 0x20},
    {"PGM09", 0x30, 0x30}, {"RPGM", 0x01, 0x01},  {"RPST", 0x02, 0x02},  {"TPGM", 0x04, 0x04},
    {"TPST", 0x08, 0x08},  {"LPGM", 0x10, 0x10},  {"LPST", 0x20, 0x20},
};

namespace {

constexpr DWORD tsl5swr_reader_comled_ms = 4000;
// Counts characters without the NUL, so label buffers are one byte longer.
constexpr WORD tsl5swr_reader_label_max = 19;
constexpr int tsl5swr_reader_option_name = 26;  // option names are formed in 26 bytes

// The Ross Acuity ranges: base, size and the filter of each.
struct TSL5SWR_RANGE {
  WORD base;
  WORD size;
};
// The three sizes must equal the lengths of the filter arrays in TSL5SWR_READER: they bound both
// the indexing of a filter and the memset that clears it.
constexpr TSL5SWR_RANGE tsl5swr_reader_range_a = {2000, 97};
constexpr TSL5SWR_RANGE tsl5swr_reader_range_b = {3000, 27};
constexpr TSL5SWR_RANGE tsl5swr_reader_range_aux = {4000, 96};

// Finds the filter array of an index and stores the offset within its range in `*k`: 3005 gives
// reentry_filter_B and 5. Outside the three ranges it returns nullptr and leaves `*k` untouched.
BYTE* tsl5swr_reader_filter_of(TSL5SWR_READER& rd, WORD index, WORD* k) {
  if (index >= tsl5swr_reader_range_a.base && index < tsl5swr_reader_range_a.base + tsl5swr_reader_range_a.size) {
    *k = static_cast<WORD>(index - tsl5swr_reader_range_a.base);
    return rd.reentry_filter_A;
  }
  if (index >= tsl5swr_reader_range_b.base && index < tsl5swr_reader_range_b.base + tsl5swr_reader_range_b.size) {
    *k = static_cast<WORD>(index - tsl5swr_reader_range_b.base);
    return rd.reentry_filter_B;
  }
  if (index >= tsl5swr_reader_range_aux.base &&
      index < tsl5swr_reader_range_aux.base + tsl5swr_reader_range_aux.size) {
    *k = static_cast<WORD>(index - tsl5swr_reader_range_aux.base);
    return rd.aux_bus_filter;
  }
  return nullptr;
}

int tsl5swr_reader_next(int index) { return (index + 1) % TSL5SWR_RING; }

// Takes the next ring slot for a message; FALSE when the ring is full.
BOOL tsl5swr_reader_take_slot(TSL5SWR_READER& rd) {
  rd._rx_put_old = rd._rx_put1;
  rd._rx_put1 = tsl5swr_reader_next(rd._rx_put1);
  if (rd._rx_put1 != rd._rx_get) return TRUE;
  rd._rx_put1 = rd._rx_put_old;
  return FALSE;
}

void tsl5swr_reader_packet_byte(TSL5SWR_READER& rd) {
  // Stops at 0, because text may run on after the packet count has been used up or cleared.
  if (rd._rx_pbc_left > 0) --rd._rx_pbc_left;
}

// Moving _rx_put2 is what makes the message visible to the code that empties the ring. The bytes
// left then choose the next state. With a packet count of 20, the header takes 4 and a message
// with 2 text bytes takes 8, which leaves 8 and leads to UMDIDX1; a second such message leaves 0
// and leads to PBC1.
TSL5SWR_PARSED tsl5swr_reader_complete(TSL5SWR_READER& rd) {
  TSL5SWR_RXBUFFER& m = rd._rx_buf[rd._rx_put1];
  // Fits, because lengths of TSL5SWR_TEXT and above are refused at LENGTH2: the highest position
  // is 4095.
  m.data[rd._rx_count] = '\0';
  rd._rx_put2 = rd._rx_put1;
  rd._rx_state = rd._rx_pbc_left > 0 ? TSL5SWR_RXS::UMDIDX1 : TSL5SWR_RXS::PBC1;
  return TSL5SWR_PARSED::COMPLETE;
}

// Cuts a text to `max` bytes (and at a NUL), then trims its spaces; its length.
WORD tsl5swr_reader_trim(const char* text, WORD length, char* out) {
  size_t n = strnlen(text, length < tsl5swr_reader_label_max ? length : tsl5swr_reader_label_max);
  const char* start = text;
  while (n > 0 && *start == ' ') {
    ++start;
    --n;
  }
  while (n > 0 && start[n - 1] == ' ') --n;
  memcpy(out, start, n);
  out[n] = '\0';
  return static_cast<WORD>(n);
}

// Forms `head` + `tail` in an option-name buffer, cut to its 25 characters.
void tsl5swr_reader_option_name_form(char (&out)[tsl5swr_reader_option_name], const char* head, const char* tail) {
  size_t n = 0;
  for (const char* part : {head, tail})
    for (const char* c = part; *c && n + 1 < sizeof out; ++c) out[n++] = *c;
  out[n] = '\0';
}

}  // namespace

void tsl5swr_reader_init(TSL5SWR_READER& rd, const char* build_name, BOOL use_named_xpt) {
  rd.build_name = build_name;
  rd.router_index = 0xFFFF;
  rd.router_name[0] = '\0';
  rd.comled_handle = 0xFFFF;
  rd.use_named_xpt = use_named_xpt;
  rd.subtype_RossAcuity = FALSE;
  memset(rd.reentry_filter_A, 0, sizeof rd.reentry_filter_A);
  memset(rd.reentry_filter_B, 0, sizeof rd.reentry_filter_B);
  memset(rd.aux_bus_filter, 0, sizeof rd.aux_bus_filter);
  tsl5swr_reader_reset_ring(rd);
}

void tsl5swr_reader_start(TSL5SWR_READER& rd, MEMIDX router_index, const char* router_name) {
  rd.router_index = router_index;
  snprintf(rd.router_name, sizeof rd.router_name, "%s", router_name ? router_name : "");
  rd.poll_timer = 0;
  exec_elapsed_time(&rd.poll_timer_gtick);
  tsl5swr_reader_reset_ring(rd);
}

// Equal indices mean an empty ring. The slots keep their old bytes, which does no harm to the next
// messages, since the parser assigns each header field anew before it is read.
void tsl5swr_reader_reset_ring(TSL5SWR_READER& rd) {
  rd._rx_get = rd._rx_put1 = rd._rx_put2 = rd._rx_put_old = 0;
  rd._rx_count = 0;
  rd._rx_pbc_left = 0;
  rd._rx_state = TSL5SWR_RXS::PBC1;
}

// Measures from the last complete message, not from the slot being filled. It turns TRUE when 127
// complete messages wait, which is just before the next attempt to take a slot would fail.
BOOL tsl5swr_ring_full(const TSL5SWR_READER& rd) { return tsl5swr_reader_next(rd._rx_put2) == rd._rx_get; }

// Words arrive low byte first: the first state assigns the low byte, which wipes what the slot
// held before, and the second ORs in the high byte. Bytes 0x34 0x12 give 0x1234. Swapping the two
// steps would mix old slot contents into the word.
TSL5SWR_PARSED tsl5swr_parse_byte(TSL5SWR_READER& rd, BYTE byte) {
  TSL5SWR_RXBUFFER* m = &rd._rx_buf[rd._rx_put1];
  switch (rd._rx_state) {
    case TSL5SWR_RXS::PBC1:
      if (!tsl5swr_reader_take_slot(rd)) return TSL5SWR_PARSED::RING_FULL;
      // Taking a slot moves _rx_put1, so the pointer set at the top of the function is stale here.
      m = &rd._rx_buf[rd._rx_put1];
      m->pbc = byte;
      rd._rx_state = TSL5SWR_RXS::PBC2;
      break;
    case TSL5SWR_RXS::PBC2:
      m->pbc = static_cast<WORD>(m->pbc | byte << 8);
      // The count starts after its own two bytes, so the bytes from VER on are the first to lower
      // it.
      rd._rx_pbc_left = m->pbc;
      rd._rx_state = TSL5SWR_RXS::VER;
      break;
    case TSL5SWR_RXS::VER:
      tsl5swr_reader_packet_byte(rd);
      m->version = byte;
      rd._rx_state = TSL5SWR_RXS::FLAGS;
      break;
    case TSL5SWR_RXS::FLAGS:
      tsl5swr_reader_packet_byte(rd);
      m->flags = byte;
      rd._rx_state = TSL5SWR_RXS::SCREEN1;
      break;
    case TSL5SWR_RXS::SCREEN1:
      tsl5swr_reader_packet_byte(rd);
      m->screen = byte;
      rd._rx_state = TSL5SWR_RXS::SCREEN2;
      break;
    case TSL5SWR_RXS::SCREEN2:
      tsl5swr_reader_packet_byte(rd);
      m->screen = static_cast<WORD>(m->screen | byte << 8);
      rd._rx_state = TSL5SWR_RXS::UMDIDX1;
      break;
    case TSL5SWR_RXS::UMDIDX1:
      // The first message of a packet already got its slot at PBC1, which put _rx_put1 one ahead
      // of _rx_put2. The two are equal only after a completed message, and then a new slot is
      // needed.
      if (rd._rx_put1 == rd._rx_put2) {  // a further display message of the same packet
        if (!tsl5swr_reader_take_slot(rd)) {
          rd._rx_state = TSL5SWR_RXS::PBC1;
          rd._rx_pbc_left = 0;
          return TSL5SWR_PARSED::RING_FULL;
        }
        // _rx_put_old is the slot of the message just completed. The packet header is sent once,
        // so its fields are copied into each further message.
        const TSL5SWR_RXBUFFER& head = rd._rx_buf[rd._rx_put_old];
        m = &rd._rx_buf[rd._rx_put1];
        m->pbc = head.pbc;
        m->version = head.version;
        m->flags = head.flags;
        m->screen = head.screen;
      }
      tsl5swr_reader_packet_byte(rd);
      m->addr = byte;
      rd._rx_state = TSL5SWR_RXS::UMDIDX2;
      break;
    case TSL5SWR_RXS::UMDIDX2:
      tsl5swr_reader_packet_byte(rd);
      m->addr = static_cast<WORD>(m->addr | byte << 8);
      rd._rx_state = TSL5SWR_RXS::CONTROL1;
      break;
    case TSL5SWR_RXS::CONTROL1:
      tsl5swr_reader_packet_byte(rd);
      m->ctrl = byte;
      rd._rx_state = TSL5SWR_RXS::CONTROL2;
      break;
    case TSL5SWR_RXS::CONTROL2:
      tsl5swr_reader_packet_byte(rd);
      m->ctrl = static_cast<WORD>(m->ctrl | byte << 8);
      rd._rx_state = TSL5SWR_RXS::LENGTH1;
      break;
    case TSL5SWR_RXS::LENGTH1:
      tsl5swr_reader_packet_byte(rd);
      m->length = byte;
      rd._rx_state = TSL5SWR_RXS::LENGTH2;
      break;
    case TSL5SWR_RXS::LENGTH2:
      tsl5swr_reader_packet_byte(rd);
      m->length = static_cast<WORD>(m->length | byte << 8);
      if (m->length >= TSL5SWR_TEXT) {  // the slot is given up; the next byte starts a packet
        rd._rx_put1 = rd._rx_put_old;
        rd._rx_pbc_left = 0;
        rd._rx_state = TSL5SWR_RXS::PBC1;
        break;
      }
      // With 3 bytes left and a LENGTH of 8, the count drops to 0, all 8 text bytes are still
      // read, and the byte after them is taken as a new packet header.
      if (m->length > rd._rx_pbc_left) rd._rx_pbc_left = 0;  // PBC left unused: LENGTH holds
      rd._rx_count = 0;
      // An empty text must complete here, because the DATA state would first consume a byte that
      // belongs to the next message.
      if (m->length == 0) return tsl5swr_reader_complete(rd);
      rd._rx_state = TSL5SWR_RXS::DATA;
      break;
    case TSL5SWR_RXS::DATA:
      tsl5swr_reader_packet_byte(rd);
      m->data[rd._rx_count++] = static_cast<char>(byte);
      if (rd._rx_count >= m->length) return tsl5swr_reader_complete(rd);
      break;
  }
  return TSL5SWR_PARSED::MORE;
}

// Writes the name into the caller's buffer and returns that buffer; with nullptr the buffer is
// unchanged. In the first range 2013 has offset 13 and gives "ME2-SS2" ((13 - 8) / 4 + 1 and (13 -
// 8) % 4 + 1), while 2050 has offset 50 and gives "ME3-PGMC".
const char* tsl5swr_table_name(WORD index, char* buffer, size_t size) {
  static const char* const tsl5swr_reader_a_groups[] = {"PGMB", "PGMC", "PGMD", "PGME", "PGMF", "PVWA", "PVWB"};
  if (index >= tsl5swr_reader_range_a.base && index < tsl5swr_reader_range_a.base + tsl5swr_reader_range_a.size) {
    const int k = index - tsl5swr_reader_range_a.base;
    if (k < 8)
      snprintf(buffer, size, "ME%d-PGMA", k + 1);
    else if (k < 40)
      snprintf(buffer, size, "ME%d-SS%d", (k - 8) / 4 + 1, (k - 8) % 4 + 1);
    else if (k < 96)
      snprintf(buffer, size, "ME%d-%s", (k - 40) % 8 + 1, tsl5swr_reader_a_groups[(k - 40) / 8]);
    else
      snprintf(buffer, size, "PVW-Overlay");
    return buffer;
  }
  if (index >= tsl5swr_reader_range_b.base && index < tsl5swr_reader_range_b.base + tsl5swr_reader_range_b.size) {
    // Each group restarts its numbering at 1: offset 2 is "MV1A", 10 is "MV1B", 18 is "Shift1" and
    // 26, the last, is "Shift9".
    const int k = index - tsl5swr_reader_range_b.base;
    if (k < 2)
      snprintf(buffer, size, "BKGD%d", k + 1);
    else if (k < 10)
      snprintf(buffer, size, "MV%dA", k - 1);
    else if (k < 18)
      snprintf(buffer, size, "MV%dB", k - 9);
    else
      snprintf(buffer, size, "Shift%d", k - 17);
    return buffer;
  }
  if (index >= tsl5swr_reader_range_aux.base &&
      index < tsl5swr_reader_range_aux.base + tsl5swr_reader_range_aux.size) {
    // The first 48 offsets are six groups of eight: 4010 gives "Aux-2:3". Later ones carry the
    // whole index, as in "AUX-4050", except 4094, which is "BLACK".
    const int k = index - tsl5swr_reader_range_aux.base;
    if (k < 48)
      snprintf(buffer, size, "Aux-%d:%d", k / 8 + 1, k % 8 + 1);
    else if (k == 94)
      snprintf(buffer, size, "BLACK");
    else
      snprintf(buffer, size, "AUX-%d", index);
    return buffer;
  }
  return nullptr;
}

void tsl5swr_status_update(TSL5SWR_READER& rd, int row, WORD index, BOOL on) {
  if (index > TSL5SWR_MAX_INDEX) {
    REPORT_ERROR(RPT_WARNING, "input out of range ");
    return;
  }
  const MEMIDX o = get_router_output_index(rd.router_index, tsl5swr_output_info[row].name, 1);
  // A row whose output is not found for this router is skipped before any input is created for it.
  if (o == WORD_NONE) return;
  char name[24];
  // Indices below 2000 keep the plain numbering even with the sub-type on; index 0 is input "1".
  if (!rd.subtype_RossAcuity || index < tsl5swr_reader_range_a.base) {
    snprintf(name, sizeof name, "%d", index + 1);
  } else {
    WORD k = 0;
    const BYTE* filter = tsl5swr_reader_filter_of(rd, index, &k);
    if (!filter) {
      REPORT_ERROR(RPT_WARNING, "input out of range ");
      return;
    }
    // An entry of 1 blocks the tally of this index, for on and off alike. Labels do not consult
    // the filters.
    if (filter[k] == 1) return;
    // Without names the input is called by the offset in its range, with no 1 added: 3005 becomes
    // "5".
    if (rd.use_named_xpt)
      tsl5swr_table_name(index, name, sizeof name);
    else
      snprintf(name, sizeof name, "%d", k);
  }
  const MEMIDX i = create_router_input(rd.router_index, name, 1, CM_CREATE_NEW, WORD_NONE);
  if (i == WORD_NONE) return;
  _router_write_inputs(rd.router_index, o, on, TRUE, 1, &i, __FILE__, __LINE__);
}

BOOL tsl5swr_update_input_name(TSL5SWR_READER& rd, WORD index, const char* short_text, WORD short_length,
                               const char* long_text, WORD long_length) {
  if (index > TSL5SWR_MAX_INDEX) {
    REPORT_ERROR(RPT_WARNING, "input out of range ");
    return FALSE;
  }
  char short_label[tsl5swr_reader_label_max + 1];
  char long_label[tsl5swr_reader_label_max + 1];
  const WORD sl = tsl5swr_reader_trim(short_text, short_length, short_label);
  const WORD ll = tsl5swr_reader_trim(long_text, long_length, long_label);
  char name[12];
  snprintf(name, sizeof name, "%d", index + 1);
  // Only looks the input up and never creates it, so a label for an index without an input is
  // dropped. The name sought is the index plus 1 even for the Ross Acuity ranges.
  const MEMIDX i = find_router_input(rd.router_index, name, TRUE, FALSE);
  if (i == WORD_NONE) return FALSE;
  // FALSE here ends the update before the hook, so the hook is called only after a set that
  // reports success.
  if (!set_router_input_label_conditionally(i, short_label, sl, long_label, ll)) return FALSE;
  switcher_hooks._vidiru_IO_name_update(FALSE, rd.router_index, i, short_label, sl, long_label, ll, __FILE__,
                                        __LINE__);
  return TRUE;
}

// _rx_get names the last message consumed, so it advances before the slot is read. The loop stops
// at _rx_put2 and so never touches a message that is still being received.
void tsl5swr_rx_message_process(TSL5SWR_READER& rd) {
  while (rd._rx_get != rd._rx_put2) {
    rd._rx_get = tsl5swr_reader_next(rd._rx_get);
    const TSL5SWR_RXBUFFER& m = rd._rx_buf[rd._rx_get];
    if (m.addr > TSL5SWR_MAX_INDEX) REPORT_ERROR(RPT_WARNING, "TSL address ok? ");
    if (m.addr < DEBUG_TALLY_STATUS_SIZE) debug_tally_status[m.addr] = static_cast<BYTE>(m.ctrl & 0xFF);
    // Tallies go before labels: a tally may create the input that the label update then looks up.
    for (int row = 0; row < TSL5SWR_ROWS; ++row)
      tsl5swr_status_update(rd, row, m.addr,
                            (m.ctrl & tsl5swr_output_info[row].mask) == tsl5swr_output_info[row].value ? TRUE : FALSE);
    // In plain numbering the received text serves as both labels. In the Ross Acuity ranges it is
    // the short label and the range name is the long one. From 2000 on, an index outside the
    // ranges, such as 2500, gets no label.
    if (!rd.subtype_RossAcuity || m.addr < tsl5swr_reader_range_a.base) {
      tsl5swr_update_input_name(rd, m.addr, m.data, m.length, m.data, m.length);
    } else {
      char table[24];
      if (tsl5swr_table_name(m.addr, table, sizeof table))
        tsl5swr_update_input_name(rd, m.addr, m.data, m.length, table, static_cast<WORD>(strlen(table)));
    }
    if (rd.comled_handle != 0xFFFF) _comled_update(rd.comled_handle, tsl5swr_reader_comled_ms, __FILE__, __LINE__);
  }
}

// Moves only the read side, so a message half received stays in its slot and is completed by later
// bytes.
void tsl5swr_rx_message_discard(TSL5SWR_READER& rd) { rd._rx_get = rd._rx_put2; }

void tsl5swr_read_chunk(TSL5SWR_READER& rd, const BYTE* bytes, size_t count, BOOL apply) {
  for (size_t k = 0; k < count; ++k) {
    const TSL5SWR_PARSED p = tsl5swr_parse_byte(rd, bytes[k]);
    if (p == TSL5SWR_PARSED::RING_FULL) break;  // the rest of the read is lost
    // Emptying the ring as soon as it fills frees the slots that the rest of a long read needs.
    // Waiting until the end of the read would lose everything after the 127th message.
    if (p == TSL5SWR_PARSED::COMPLETE && tsl5swr_ring_full(rd)) {
      if (apply)
        tsl5swr_rx_message_process(rd);
      else
        tsl5swr_rx_message_discard(rd);
    }
  }
  if (apply)
    tsl5swr_rx_message_process(rd);
  else
    tsl5swr_rx_message_discard(rd);
}

void tsl5swr_option_filter_process(const char* variable, BYTE* filter, WORD base, WORD size) {
  char value[128] = "";
  if (get_variable(0, 2, variable, value, sizeof value) == 0 || value[0] == '\0') return;
  // Cleared only once a list is known to exist: a set list replaces the whole filter instead of
  // adding to it.
  memset(filter, 0, size);
  const char* p = value;
  for (;;) {
    int n = -1;
    int used = 0;
    const UINT got = my_sscanf(p, "%d;%n", &n, &used);
    // Numbers outside the range are passed over without a report. With base 3000 and size 27, 3026
    // sets the last entry and 3027 sets nothing.
    if (got >= 1 && n >= base && n < base + size) filter[n - base] = 1;
    // The check on `used` ensures that `p` moves forward on every further turn, so the loop ends.
    if (got < 2 || used <= 0) break;
    p += used;
  }
}

// The options are polled, so a changed variable takes effect while the reader runs. Texts are
// compared without regard to case, and an unknown value leaves the option as it was.
void tsl5swr_option_check(TSL5SWR_READER& rd) {
  // 0 means due now. Otherwise the time passed is taken off: from 1000, calls 400, 400 and 300 ms
  // apart give 600, 200 and -100, and the third one reads. A result of exactly 0 returns, and the
  // next call reads.
  if (rd.poll_timer != 0) {
    rd.poll_timer -= exec_elapsed_time(&rd.poll_timer_gtick);
    if (rd.poll_timer >= 0) return;
  } else {
    exec_elapsed_time(&rd.poll_timer_gtick);
  }
  rd.poll_timer = TSL5SWR_OPTION_MS;

  char name[tsl5swr_reader_option_name];
  char published[tsl5swr_reader_option_name];
  char value[128] = "";
  tsl5swr_reader_option_name_form(name, "UseNamedReentry_", rd.router_name);
  if (get_variable(0, 2, name, value, sizeof value) != 0 && value[0] != '\0') {
    if (strcasecmp(value, "off") == 0)
      rd.use_named_xpt = FALSE;
    else if (strcasecmp(value, "on") == 0)
      rd.use_named_xpt = TRUE;
    else
      dbg_printf("\ninvalid RDU-TSL option %s value <%s> (ignored) ", name, value);
    tsl5swr_reader_option_name_form(published, rd.router_name, "_NamedReentry");
    glbvar_printf(published, "%s", rd.use_named_xpt ? "on" : "off");
  }
  // Cleared so that the text of the previous option cannot be taken for this one.
  value[0] = '\0';
  tsl5swr_reader_option_name_form(name, "SubType_", rd.router_name);
  if (get_variable(0, 2, name, value, sizeof value) != 0 && value[0] != '\0') {
    if (strcasecmp(value, "RossAcuity") == 0)
      rd.subtype_RossAcuity = TRUE;
    else if (strcasecmp(value, "off") == 0)
      rd.subtype_RossAcuity = FALSE;
    else
      dbg_printf("\ninvalid RDU-TSL option %s value <%s> (ignored) ", name, value);
    tsl5swr_reader_option_name_form(published, rd.router_name, "_RossAcuity");
    glbvar_printf(published, "%s", rd.subtype_RossAcuity ? "on" : "off");
  }
  // The filters are refreshed only while the sub-type is on. Turning it off leaves their contents
  // in place.
  if (!rd.subtype_RossAcuity) return;
  tsl5swr_reader_option_name_form(name, "filter1_", rd.router_name);
  tsl5swr_option_filter_process(name, rd.reentry_filter_A, tsl5swr_reader_range_a.base, tsl5swr_reader_range_a.size);
  tsl5swr_reader_option_name_form(name, "filter2_", rd.router_name);
  tsl5swr_option_filter_process(name, rd.reentry_filter_B, tsl5swr_reader_range_b.base, tsl5swr_reader_range_b.size);
  tsl5swr_reader_option_name_form(name, "filter3_", rd.router_name);
  tsl5swr_option_filter_process(name, rd.aux_bus_filter, tsl5swr_reader_range_aux.base,
                                tsl5swr_reader_range_aux.size);
}
