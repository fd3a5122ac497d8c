// The Kalypso tally-table link (see kalypso.h): driver-table operations, the port task,
// the byte machine, the three buffers per table, cycle validation, invalidation and the
// debug console's table dump.
#include "drivers/switcher/kalypso.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/switcher_time.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "router/rinfo.h"
#include "system/option_globals.h"
#include "tally/tally.h"

// Turns a switcher's serial byte stream into tally tables and passes them to the router model. The
// port task reads chunks, and under the port lock the byte machine writes each table's data into
// that table's receive buffer. Completed status tables are only compared and counted until an
// end-of-cycle marker arrives; with the full set counted, changed tables rotate their buffers and
// the decoders run, whereas name tables are decoded as soon as they complete. Framing errors and
// read time-outs drop the counts and set the startup flag, so a whole set must be received again
// before the decoders run.
KALYPSO_PORT kalypso_port[KALYPSO_PORTS];
KALYPSO_BUS_CTRL kalypso_bus_ctrl[KALYPSO_PORTS][KALYPSO_BUSES];
KALYPSO_INPUT kalypso_input_ctrl[KALYPSO_PORTS][KALYPSO_INPUTS];
// Indexed by port, instance, buffer and data byte. The instance and byte dimensions of these five
// arrays must agree with kalypso_message_lookup, since that table alone bounds what the byte
// machine writes.
BYTE kalypso_table_me[KALYPSO_PORTS][4][3][23];
BYTE kalypso_table_ex[KALYPSO_PORTS][2][3][21];
BYTE kalypso_table_ss[KALYPSO_PORTS][1][3][3];
BYTE kalypso_table_op[KALYPSO_PORTS][6][3][10];
BYTE kalypso_table_sn[KALYPSO_PORTS][2][3][19];

namespace {

// Per message type: instances and data bytes.
struct KALYPSO_MESSAGE {
  // Bounds the instance taken from the low nibble of a header, which counts from 1.
  WORD instances;
  // Data bytes only; the header and its repeat are added as 2 in bytes_expected.
  WORD data;
};
// Indexed by bits 4 to 6 of the header byte. Six rows are enough, because headers of 0xE0 and
// above are diverted before the type is taken.
constexpr KALYPSO_MESSAGE kalypso_message_lookup[6] = {{4, 23}, {2, 21}, {1, 3}, {6, 10}, {2, 19}, {1, 0}};
// The first table number of each type (kalypso_table_lookup: first + instance).
constexpr WORD kalypso_table_first[5] = {0, 4, 6, 7, 13};
// These two arrays undo first + instance: table 5 is type 1, instance 1, and
// kalypso_table_first[1] + 1 gives 5 again. A change to the instance counts must be carried
// through all three.
constexpr WORD kalypso_table_type[KALYPSO_TABLES] = {0, 0, 0, 0, 1, 1, 2, 3, 3, 3, 3, 3, 3, 4, 4};
constexpr WORD kalypso_table_instance[KALYPSO_TABLES] = {0, 1, 2, 3, 0, 1, 0, 0, 1, 2, 3, 4, 5, 0, 1};

// Returns whether the decoding changed anything, and reports a bad table through table_error,
// which makes the caller invalidate the whole set.
typedef BOOL (*KALYPSO_DECODER)(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
// Covers types 0 to 3 only. Name tables have a decoder with different parameters and are called
// directly from kalypso_name_complete.
constexpr KALYPSO_DECODER kalypso_decoder_of_type[4] = {kalypso_tblproc_me, kalypso_tblproc_ex, kalypso_tblproc_ss,
                                                       kalypso_tblproc_op};

SWITCHER_RECORD kalypso_frame_records[KALYPSO_PORTS];
WORD kalypsoportfreelist[KALYPSO_PORTS];
CRITICAL_SECTION cs_freelist = 0;
// The model of the set-up in hand (configuration context only): 23 Kalypso, else Zodiak.
WORD kalypso_setup_model = RM_KALYPSO;

void kalypso_record_clear(WORD record);
BOOL kalypso_model_build(WORD record, MEMIDX router);

const SWITCHER_DRIVER kalypso_driver = {
    .model = RM_KALYPSO,
    .name = "Kalypso",
    .records = KALYPSO_PORTS,
    .fixed_format = nullptr,
    .default_format = KALYPSO_FORMAT,
    .second_device = "attempt to assign multiple Kalypso's on one port",
    .install = SWITCHER_INSTALL_TASK,
    .handler = nullptr,
    .task = kalypso_task,
    .stack_size = 65536,
    .priority = 1,
    .led_timeout = SWITCHER_LED_MS,
    .page_name = "Kalypso devices",
    .receive_wait_ms = KALYPSO_RX_WAIT_MS,
    .param = nullptr,
    .keep_port = FALSE,
    .record_clear = kalypso_record_clear,
    .model_build = kalypso_model_build,
    .record_forget = nullptr,
    .record_release = nullptr,
    .freelist_cs = &cs_freelist,
};

LPORT kalypso_lport_of(WORD record) { return kalypso_frame.records[record].logical_port; }

// Needs an exact port match, so channel 255, which counts events for all ports, is not a wildcard
// for the trace output.
bool kalypso_traced(WORD record, WORD bits) {
  return debug_channel == kalypso_lport_of(record) && (debug_output_verbosity & bits);
}

// Events count only for the port under debug (or every port with channel 255).
void kalypso_count(WORD record, WORD index) {
  if (debug_channel != 255 && debug_channel != kalypso_lport_of(record)) return;
  // The mask keeps the index inside the array as long as KALYPSO_EVENT_SIZE is a power of two.
  ++kalypso_event[index & (KALYPSO_EVENT_SIZE - 1)];
}

void kalypso_tables_reset(WORD record) {
  KALYPSO_PORT& p = kalypso_port[record];
  for (WORD t = 0; t < KALYPSO_TABLES; ++t) {
    // The three roles must remain a permutation of 0, 1 and 2, or two of them would share storage.
    // The expected length includes both header bytes: a 23-byte table completes at 25.
    p.table_ctrl[t] = KALYPSO_TABLE{.buffer = 0, .new_ = 1, .old = 2, .table_counted = FALSE, .bytes_received = 0,
                                    .bytes_expected = static_cast<WORD>(kalypso_table_size(t) + 2),
                                    .table_changed = FALSE};
  }
  // Each sizeof covers one port's row, so all instances and all three buffers of this record are
  // cleared and other ports keep theirs.
  memset(kalypso_table_me[record], 0, sizeof kalypso_table_me[record]);
  memset(kalypso_table_ex[record], 0, sizeof kalypso_table_ex[record]);
  memset(kalypso_table_ss[record], 0, sizeof kalypso_table_ss[record]);
  memset(kalypso_table_op[record], 0, sizeof kalypso_table_op[record]);
  memset(kalypso_table_sn[record], 0, sizeof kalypso_table_sn[record]);
}

// Names for a model: 23 the Kalypso's, any other the Zodiak's.
void kalypso_names_set(KALYPSO_PORT& p, WORD model) {
  p.router_type = model;
  p.bus_names = model == RM_KALYPSO ? kalypso_bus_names : zodiak_bus_names;
  p.input_names = model == RM_KALYPSO ? kalypso_input_names : zodiak_input_names;
}

// The record's driver part without router: no output, no input (a cached input gives
// back its driver info words), no names, the tables and the byte machine afresh.
void kalypso_record_reset(WORD record, WORD model) {
  KALYPSO_PORT& p = kalypso_port[record];
  // The queue has to be emptied while its head is still known, because the assignment below
  // overwrites it. A failed unqueue ends the loop, which could otherwise spin on the same entry.
  while (p.input_list.start != WORD_NONE)
    if (!_unqueue(nullptr, p.input_list.start, &p.input_list.start, &p.input_list.end, __FILE__, __LINE__)) break;
  // Zeroes the whole record, so everything with a non-zero default, including the model and its
  // name lists, has to be set after this line.
  p = KALYPSO_PORT{};
  p.input_list = QUEUE_START{WORD_NONE, WORD_NONE};
  p.table_startup = TRUE;
  p.rx_state = KLRX_IDLE;
  kalypso_names_set(p, model);
  kalypso_tables_reset(record);
  for (WORD b = 0; b < KALYPSO_BUSES; ++b)
    kalypso_bus_ctrl[record][b] = KALYPSO_BUS_CTRL{.output_index = WORD_NONE, .input_limit = kalypso_bus_info[b].input_limit[0]};
  for (KALYPSO_INPUT& in : kalypso_input_ctrl[record]) {
    // The info words must be cleared before the entry is overwritten, as input_index is what says
    // which router input they belong to.
    if (in.input_index != WORD_NONE) {
      router_input_info_set(in.input_index, 0, 0);
      router_input_info_set(in.input_index, 1, 0);
    }
    in = KALYPSO_INPUT{.input_index = WORD_NONE, .key_signal = FALSE, .startup = TRUE, .short_name = {},
                       .long_name = {}};
  }
}

void kalypso_record_clear(WORD record) {
  const LPORT lport = kalypso_lport_of(record);
  if (debug_channel == lport) dbg_printf("\nKalypso lport %d = portidx %d ", lport, record);
  kalypso_record_reset(record, kalypso_setup_model);
}

BOOL kalypso_model_build(WORD record, MEMIDX router) {
  return kalypso_router_setup(kalypso_port[record].router_type, router, record);
}

void kalypso_set_idle(KALYPSO_PORT& p) { p.rx_state = KLRX_IDLE; }

// A framing error: wait for the next header with the tables invalid.
void kalypso_framing_error(WORD record, int line) {
  kalypso_set_idle(kalypso_port[record]);
  _invalidate_tables(record, line);
}

// Compares a completed status table with the newest accepted copy and counts it towards the set.
// The buffers are not rotated here: the data waits in the receive buffer until
// kalypso_router_update, so a repeat before then simply overwrites it.
void kalypso_status_complete(WORD record, WORD t) {
  KALYPSO_PORT& p = kalypso_port[record];
  KALYPSO_TABLE& tc = p.table_ctrl[t];
  kalypso_count(record, 27);
  const BYTE* received = kalypso_table_buffer(record, t, tc.buffer);
  const BYTE* newest = kalypso_table_buffer(record, t, tc.new_);
  const WORD size = kalypso_table_size(t);
  if (memcmp(received, newest, size) != 0) {
    tc.table_changed = TRUE;
    if (kalypso_traced(record, 0x1)) dbg_printf("*");
    if (kalypso_traced(record, 0x10))
      dbg_printf("\nTBLRXD(1) tbno %d typ %d ins %d bytes rx'd", t, kalypso_table_type[t], kalypso_table_instance[t]);
    if (kalypso_traced(record, 0x20)) {
      dbg_printf("\nKLPSO-TBLCHG tbno %d typ %d ins %d ", t, kalypso_table_type[t], kalypso_table_instance[t]);
      for (WORD i = 0; i < size; ++i) dbg_printf("%02x ", newest[i]);
      dbg_printf("\n");
      for (WORD i = 0; i < size; ++i) dbg_printf("%02x ", received[i]);
    }
  } else if (kalypso_traced(record, 0x10)) {
    dbg_printf("\nTBLRXD(2) tbno %d typ %d ins %d bytes rx'd", t, kalypso_table_type[t], kalypso_table_instance[t]);
  }
  // A table that is sent repeatedly counts once, so table_count_sts is the number of different
  // status tables seen since the last invalidation.
  if (tc.table_counted) return;
  // An uncounted table while the count is already full means that the flags and the counter
  // disagree. It is reported, and the counter stays at its limit.
  if (p.table_count_sts >= KALYPSO_STATUS_TABLES) {
    kalypso_count(record, 87);
    REPORT_ERROR(RPT_FATAL, "");
  } else {
    ++p.table_count_sts;
    kalypso_count(record, 28);
    if (kalypso_traced(record, 0x10)) dbg_printf("\nKLPS: tbno %d counted %d", t, p.table_count_sts);
  }
  tc.table_counted = TRUE;
}

// Names do not wait for the end of the cycle. They are received into and decoded from buffer 0, so
// the rotation here changes the role numbers but not the place the bytes are read from.
void kalypso_name_complete(WORD record, WORD t) {
  kalypso_count(record, 29);
  kalypso_update_table_buffer(record, t);
  BOOL error = FALSE;
  kalypso_tblproc_sn(record, kalypso_table_instance[t], kalypso_table_buffer(record, t, 0), &error);
  if (error) _invalidate_tables(record, __LINE__);
}

// Validates only when every status table has been counted; otherwise the marker is just noted in
// the event counts. Neither this method nor kalypso_validate_tables clears the counts itself; that
// is done by _invalidate_tables.
void kalypso_end_of_cycle(WORD record) {
  KALYPSO_PORT& p = kalypso_port[record];
  kalypso_count(record, 36);
  if (p.table_count_sts != KALYPSO_STATUS_TABLES) {
    kalypso_count(record, 88);
    return;
  }
  kalypso_count(record, 37);
  if (kalypso_traced(record, 0x10)) dbg_printf("\nDC rx'd ");
  kalypso_validate_tables(record);
  // The LED is refreshed only after a complete cycle, so bytes that never form a full set do not
  // keep it alive.
  const WORD led = kalypso_frame.records[record].comled_handle;
  if (led != WORD_NONE) _comled_update(led, SWITCHER_LED_MS, __FILE__, __LINE__);
}

// Runs the port's chunk step under its lock; the record or N.
WORD kalypso_record_of(LPORT lport) { return switcher_frame_record(kalypso_frame, lport); }

}  // namespace

SWITCHER_FRAME kalypso_frame = {.driver = &kalypso_driver, .records = kalypso_frame_records,
                                .freelist = kalypsoportfreelist, .top = 0, .lookup = {}};

// ---- Table store ----

WORD kalypso_table_size(WORD table_no) {
  // An unknown table number gives size 0, so loops over its bytes do nothing.
  return table_no < KALYPSO_TABLES ? kalypso_message_lookup[kalypso_table_type[table_no]].data : 0;
}

BYTE* kalypso_table_buffer(WORD record, WORD t, WORD which) {
  // Callers that use the pointer unchecked, such as the byte machine, rely on having range-checked
  // the table number beforehand.
  if (record >= KALYPSO_PORTS || t >= KALYPSO_TABLES || which > 2) return nullptr;
  const WORD i = kalypso_table_instance[t];
  switch (kalypso_table_type[t]) {
    case KLT_ME: return kalypso_table_me[record][i][which];
    case KLT_EX: return kalypso_table_ex[record][i][which];
    case KLT_SS: return kalypso_table_ss[record][i][which];
    case KLT_OP: return kalypso_table_op[record][i][which];
    case KLT_SN: return kalypso_table_sn[record][i][which];
    default: return nullptr;
  }
}

// Rotates the roles without copying data: the received buffer becomes the newest, the newest
// becomes the old one, and the old one is reused for receiving. From buffer 0, new_ 1, old 2 the
// result is buffer 2, new_ 0, old 1. Neither argument is checked here.
void kalypso_update_table_buffer(WORD record, WORD t) {
  KALYPSO_TABLE& tc = kalypso_port[record].table_ctrl[t];
  const WORD received = tc.buffer;
  tc.buffer = tc.old;
  tc.old = tc.new_;
  tc.new_ = received;
}

// Makes the port collect a full set of status tables again. The buffers and their roles are left
// alone, so later tables are still compared with the last accepted data. The line argument is only
// for the trace.
void _invalidate_tables(WORD record, int line) {
  if (record >= KALYPSO_PORTS) return;
  KALYPSO_PORT& p = kalypso_port[record];
  kalypso_count(record, 47);
  if (kalypso_traced(record, 0x110)) dbg_printf("\nKLPS: InvalTabs %d", line);
  for (KALYPSO_TABLE& tc : p.table_ctrl) {
    tc.table_counted = FALSE;
    tc.bytes_received = 0;
  }
  // The byte counts just cleared belong to a table the machine may hold open: it waits
  // for the next header instead of resuming one.
  kalypso_set_idle(p);
  p.table_count_sts = 0;
  p.table_count_name = 0;
  // Passed to the decoders at the next validation, so that they can tell a fresh start from an
  // ordinary change.
  p.table_startup = TRUE;
  for (KALYPSO_INPUT& in : kalypso_input_ctrl[record]) in.startup = TRUE;
}

void kalypso_validate_tables(WORD record) {
  KALYPSO_PORT& p = kalypso_port[record];
  kalypso_router_update(record, p.table_startup);
  p.table_startup = FALSE;
}

BOOL kalypso_router_update(WORD record, BOOL startup) {
  // Without a router there is nothing to update, and the received tables stay unrotated.
  if (record >= KALYPSO_PORTS || kalypso_frame.records[record].router_index == WORD_NONE) return FALSE;
  KALYPSO_PORT& p = kalypso_port[record];
  BOOL changed = FALSE;
  for (WORD t = 0; t < KALYPSO_STATUS_TABLES; ++t) {
    KALYPSO_TABLE& tc = p.table_ctrl[t];
    // Rotation comes before decoding, so new_ names the bytes just received and old the ones
    // before them. Unchanged tables keep their roles but are still passed to their decoder.
    if (tc.table_changed) kalypso_update_table_buffer(record, t);
    BOOL error = FALSE;
    if (kalypso_decoder_of_type[kalypso_table_type[t]](record, kalypso_table_instance[t], t, startup, &error))
      changed = TRUE;
    // One bad table discards the set and leaves the remaining tables undecoded.
    if (error) {
      _invalidate_tables(record, __LINE__);
      break;
    }
  }
  // One recalculation is posted for the whole pass, however many tables changed. It is also posted
  // after an error if an earlier table had already changed something.
  if (changed) _tally_calc_post(1, __FILE__, __LINE__);
  return changed;
}

// ---- Byte machine ----

BOOL kalypso_receive(WORD record, const BYTE* bytes, WORD count) {
  // The machine's state lives in the port record, so a message may be split at any byte across
  // chunks. The caller must hold the port lock.
  if (record >= KALYPSO_PORTS) return FALSE;
  KALYPSO_PORT& p = kalypso_port[record];
  // Whether this port counts its events, asked once per chunk rather than per byte.
  const LPORT lport = kalypso_lport_of(record);
  const bool counting = debug_channel == 255 || debug_channel == lport;
  const auto count_event = [counting](WORD index) {
    if (counting) ++kalypso_event[index & (KALYPSO_EVENT_SIZE - 1)];
  };
  // Reset for each byte, so the result is TRUE only if the chunk's final byte completed a message.
  // The task then ends its turn at a point where no table is open.
  BOOL boundary = FALSE;
  for (WORD i = 0; i < count; ++i) {
    const BYTE b = bytes[i];
    const bool last = i + 1 == count;
    boundary = FALSE;
    switch (p.rx_state) {
      case KLRX_IDLE: {
        count_event(1);
        // Bytes up to 0x80 cannot start a message. Dropping them here is how the machine finds its
        // place again after a lost table.
        if (b < 0x81) break;
        count_event(2);
        // Messages from 0xE0 up are not decoded; a fixed number of their bytes is passed over.
        if (b >= 0xE0) {
          p.rx_skip = KALYPSO_SKIP_BYTES;
          p.rx_state = KLRX_SKIP;
          break;
        }
        if (kalypso_traced(record, 0x1)) dbg_printf("%02x, ", b);
        const WORD type = static_cast<WORD>((b >> 4) & 0x7);
        if (type == KLT_MARKER) {
          count_event(11);
          p.rx_header = b;
          p.rx_state = KLRX_MARKER_REPEAT;
          break;
        }
        count_event(3);
        // Instance nibble 0 names no instance: as one out of range.
        const WORD instance = static_cast<WORD>((b & 0xF) - 1);
        // Nibble 0 wraps to the largest WORD and fails this test too. The machine stays idle, so
        // the data bytes of such a message are dropped as non-headers.
        if (instance >= kalypso_message_lookup[type].instances) {
          count_event(10);
          if (kalypso_traced(record, 0x10)) dbg_printf("\nKLPS: Invalid instance %d", b & 0xF);
          break;
        }
        count_event(4);
        count_event(static_cast<WORD>(5 + type));
        // For header 0x92 the type is 1 and the instance 2 - 1 = 1, which gives table 4 + 1 = 5.
        p.rx_table = static_cast<WORD>(kalypso_table_first[type] + instance);
        p.rx_header = b;
        // The destination is fixed when the header arrives. Names go straight to buffer 0, status
        // tables to whichever buffer currently has the receive role.
        p.rx_area = kalypso_table_buffer(record, p.rx_table, type == KLT_SN ? 0 : p.table_ctrl[p.rx_table].buffer);
        p.rx_state = KLRX_HEADER_REPEAT;
        break;
      }
      case KLRX_HEADER_REPEAT: {
        count_event(16);
        // Forgets the last byte of the preceding table, so a first data byte of 0x81 or more is
        // not mistaken for the second of a pair.
        p.rx_previous = 0;
        if (b < 0x81) {
          count_event(85);
          kalypso_framing_error(record, __LINE__);
          break;
        }
        count_event(17);
        // The header must be sent twice with the same value. A mismatch invalidates every table,
        // unlike a bad pair inside the data, which loses only the open one.
        if (b != p.rx_header) {
          count_event(84);
          kalypso_framing_error(record, __LINE__);
          break;
        }
        count_event(18);
        // Both header bytes count as received, hence the - 2 when data is stored. A 3-byte table
        // fills indexes 0 to 2 and completes when the count reaches 5.
        p.table_ctrl[p.rx_table].bytes_received = 2;
        p.rx_state = KLRX_DATA;
        break;
      }
      case KLRX_DATA: {
        count_event(24);
        // Two high bytes together are the form of a header, so such a pair inside the data is
        // taken as a sign that bytes were lost. A single high byte is valid data.
        if (p.rx_previous >= 0x81 && b >= 0x81) {
          // Two high bytes in a row: this table is lost, nothing else.
          count_event(86);
          if (kalypso_traced(record, 0x10)) dbg_printf("\nKLPS: illegal bytes in table %d", p.rx_table);
          kalypso_set_idle(p);
          break;
        }
        KALYPSO_TABLE& tc = p.table_ctrl[p.rx_table];
        count_event(25);
        p.rx_area[tc.bytes_received - 2] = b;
        ++tc.bytes_received;
        p.rx_previous = b;
        // This length test is also what keeps the store above within the table's buffer.
        if (tc.bytes_received < tc.bytes_expected) break;
        count_event(26);
        kalypso_set_idle(p);
        if (kalypso_table_type[p.rx_table] == KLT_SN)
          kalypso_name_complete(record, p.rx_table);
        else
          kalypso_status_complete(record, p.rx_table);
        if (last) {
          count_event(30);
          boundary = TRUE;
        }
        break;
      }
      case KLRX_MARKER_REPEAT: {
        count_event(32);
        // Set first, so that every way out of this case waits for a new header.
        kalypso_set_idle(p);
        if (b < 0x81) break;
        count_event(33);
        // A marker followed by a different high byte invalidates the tables, while a low byte
        // above merely drops the marker.
        if (b != p.rx_header) {
          count_event(89);
          _invalidate_tables(record, __LINE__);
          break;
        }
        count_event(34);
        const WORD nibble = static_cast<WORD>(b & 0xF);
        // Marker 1 discards what has been collected and marker 2 closes the cycle. Other values
        // are accepted without any action.
        if (nibble == 1) {
          count_event(35);
          _invalidate_tables(record, __LINE__);
        } else if (nibble == 2) {
          kalypso_end_of_cycle(record);
        }
        if (last) {
          count_event(38);
          boundary = TRUE;
        }
        break;
      }
      case KLRX_SKIP: {
        // A high byte ends the skip early. It is consumed here and not looked at again as a
        // header.
        if (b >= 0x80) {
          count_event(91);
          kalypso_set_idle(p);
          break;
        }
        // Tested before the decrement, so a zero count ends the skip instead of being taken below
        // zero.
        if (p.rx_skip == 0) {
          count_event(90);
          kalypso_set_idle(p);
          break;
        }
        if (--p.rx_skip != 0) break;
        count_event(39);
        kalypso_set_idle(p);
        if (last) {
          count_event(40);
          boundary = TRUE;
        }
        break;
      }
      default:
        kalypso_set_idle(p);
        break;
    }
  }
  return boundary;
}

// ---- The port task ----

BOOL kalypso_chunk(LPORT lport, const BYTE* bytes, WORD count, BOOL full) {
  // TRUE tells kalypso_turn to end the turn, which is also the answer when the port has no record.
  // The caller holds the port lock.
  const WORD record = kalypso_record_of(lport);
  if (record >= KALYPSO_PORTS) return TRUE;
  KALYPSO_PORT& p = kalypso_port[record];
  // The bytes of a full buffer are dropped unparsed, and the next turn starts again at the
  // beginning of the buffer.
  if (full) {
    if (debug_channel == lport) dbg_printf("\nKalypso(%d) rx buffer full (%d bytes) ", lport, count);
    // A table the machine holds open would be completed by a later message's bytes.
    kalypso_set_idle(p);
    return TRUE;
  }
  // While this node is not the active one, input is read but discarded. Going idle prevents a
  // table from being resumed later with a gap in it.
  if (!switcher_hooks.xover_local_active(KALYPSO_XOVER_NODE)) {
    kalypso_set_idle(p);
    return TRUE;
  }
  kalypso_input_name_check(record);
  return kalypso_receive(record, bytes, count);
}

void kalypso_read_end(LPORT lport, COMERR rc) {
  const WORD record = kalypso_record_of(lport);
  if (record >= KALYPSO_PORTS) return;
  kalypso_count(record, 43);
  // Only the time-out code alone counts: a silent line (nothing received) or a read
  // error just ends the turn.
  if (rc != ASYNC_TIMEOUT) {
    kalypso_count(record, 45);
    return;
  }
  kalypso_count(record, 80);
  kalypso_set_idle(kalypso_port[record]);
  _invalidate_tables(record, __LINE__);
}

// One turn fills a single buffer through successive reads until a message ends on a chunk
// boundary, the buffer is full or a read returns a non-zero code.
void kalypso_turn(LPORT lport, BYTE* buffer) {
  WORD length = KALYPSO_RX_SIZE;
  COMERR rc = AsyncReceiveBuffer(lport, buffer, &length, switcher_ms16(KALYPSO_RX_WAIT_MS), nullptr);
  WORD done = 0;
  // Used for the event counts only; kalypso_chunk looks the record up again under the lock.
  const WORD record = kalypso_record_of(lport);
  while (rc == 0) {
    const BOOL full = length >= KALYPSO_RX_SIZE;
    BOOL ended = FALSE;
    {
      // The lock is held per chunk, never across a wait for data.
      SwitcherPortLock lock(RM_KALYPSO, lport);
      ended = kalypso_chunk(lport, buffer + done, static_cast<WORD>(length - done), full);
    }
    if (ended) {
      if (record < KALYPSO_PORTS) kalypso_count(record, 42);
      return;
    }
    if (record < KALYPSO_PORTS) kalypso_count(record, 41);
    // The length is the running total in the buffer, so done marks where the new bytes begin. If
    // the first read gives 10 and the next 25, the second chunk is the 15 bytes from offset 10.
    done = length;
    rc = AsyncReceiveBuffer(lport, nullptr, &length, switcher_ms16(KALYPSO_RX_WAIT_MS), nullptr);
  }
  SwitcherPortLock lock(RM_KALYPSO, lport);
  kalypso_read_end(lport, rc);
}

DWORD kalypso_task(void* user) {
  // The port number itself travels in the pointer argument; there is nothing to free.
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(user));
  const WORD record = kalypso_record_of(lport);
  if (lport >= SWITCHER_LPORTS || record >= KALYPSO_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  // Read once before the loop, so the exit test does not depend on the record, whose task number
  // is reset on removal.
  const TASKHDL self = kalypso_frame.records[record].task_no;
  BYTE buffer[KALYPSO_RX_SIZE];
  while (!exec_task_return(self)) kalypso_turn(lport, buffer);
  return 0;
}

// ---- Driver-table operations ----

BOOL kalypso_init() {
  // Created only if absent, so that a repeated initialisation keeps the existing lock.
  if (!cs_freelist) _InitializeCriticalSection(&cs_freelist, 0, __FILE__, __LINE__);
  switcher_frame_init(kalypso_frame);
  for (WORD r = 0; r < KALYPSO_PORTS; ++r) {
    // Static storage starts at zero, and index 0 is a valid entry. Without these two settings the
    // reset below would try to unqueue entry 0 and clear the info words of router input 0.
    kalypso_port[r].input_list = QUEUE_START{WORD_NONE, WORD_NONE};
    for (KALYPSO_INPUT& in : kalypso_input_ctrl[r]) in.input_index = WORD_NONE;
    kalypso_record_reset(r, RM_KALYPSO);
  }
  return TRUE;
}

BOOL _kalypso_setup(WORD model, LPORT lport, const char* format, DEVIDX device_index, BOOL first_device) {
  // Handed over in a global because the record_clear hook receives only a record number. It
  // returns to the default afterwards, whether or not the set-up succeeded.
  kalypso_setup_model = model;
  const BOOL ok = switcher_frame_setup(kalypso_frame, lport, format, device_index, first_device);
  kalypso_setup_model = RM_KALYPSO;
  return ok;
}

BOOL _kalypso_remove(WORD, LPORT lport, DEVIDX device_index) {
  if (lport >= SWITCHER_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  WORD record = KALYPSO_PORTS;
  {
    // The lock covers only the checks. The port task takes the same lock in every turn and must be
    // able to finish while the frame removal waits for it.
    SwitcherPortLock lock(RM_KALYPSO, lport);
    record = kalypso_record_of(lport);
    if (record >= KALYPSO_PORTS) {
      dbg_printf("\nAttempt to remove null Kalypso port %d-%d ", lport, record);
      return FALSE;
    }
    // A switcher bound to the port but refused there (the port's second device): the
    // record, its task and the line are the served switcher's.
    if (!switcher_frame_serves(kalypso_frame, lport, device_index)) return TRUE;
  }
  // The LED, the task (the lock given up while it ends), the free list and the port.
  switcher_frame_remove(kalypso_frame, lport, device_index);
  {
    SwitcherPortLock lock(RM_KALYPSO, lport);
    // The model is passed by value, so it survives the clearing of the record it is read from.
    kalypso_record_reset(record, kalypso_port[record].router_type);
    // WORD_NONE in these fields is what other methods test: no router stops kalypso_router_update,
    // and no logical port stops the table dump.
    kalypso_frame.records[record] = SWITCHER_RECORD{.task_no = TASK_NONE, .logical_port = WORD_NONE,
                                                    .router_index = WORD_NONE, .comled_handle = WORD_NONE};
  }
  dbg_printf("\nKalypso port %d removed ", lport);
  return TRUE;
}

BOOL kalypso_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return _kalypso_setup(RM_KALYPSO, lport, format, device_index, first_device);
}

BOOL kalypso_remove(LPORT lport, DEVIDX device_index, BOOL) { return _kalypso_remove(RM_KALYPSO, lport, device_index); }

BOOL kalypso_init_fnc(PPORT pport, MEMIDX, MEMIDX io_index, WORD io_event) {
  // The frame handles the event; the lambda only tells it which queue holds a record's inputs.
  return switcher_frame_name_event(kalypso_frame, pport, io_index, io_event,
                                   [](WORD record) -> QUEUE_START& { return kalypso_port[record].input_list; });
}

BOOL kalypso_remote_setup(WORD router_index) {
  // KALYPSO_PORTS is one past the last record, so the router is set up without naming a local port
  // record.
  kalypso_router_setup(RM_KALYPSO, router_index, KALYPSO_PORTS);
  return TRUE;
}

// ---- Debug console ----

void kalypso_table_dump(KALYPSO_DUMP_FNC fnc, WORD display_mode) {
  // Only the first port record can be dumped.
  constexpr WORD record = 0;
  if (kalypso_frame.records[record].logical_port == WORD_NONE) return;
  for (WORD t = 0; t < KALYPSO_STATUS_TABLES; ++t) {
    const WORD kind = kalypso_table_type[t];
    // Mode 1 is limited to the KLT_OP tables and writes to the screen itself; other modes hand
    // each byte to fnc.
    if (display_mode == 1 && kind != KLT_OP) continue;
    const WORD instance = kalypso_table_instance[t];
    // Shows the last accepted data, not a table that is still being received or awaiting
    // validation.
    const WORD newest = kalypso_port[record].table_ctrl[t].new_;
    BYTE* bytes = kalypso_table_buffer(record, t, newest);
    for (WORD i = 0; i < kalypso_table_size(t); ++i) {
      if (display_mode == 1) {
        char line[64];
        snprintf(line, sizeof line, "dmpop: tbno %d new %d ins %d byt %d ", t, newest, instance, i);
        scr_puts(static_cast<WORD>(instance + 3), 1, line);
      } else if (fnc) {
        // The callback gets the address of the byte in the table store, not a copy. With a null
        // fnc nothing is shown.
        fnc(bytes + i, kind, instance, i);
      }
    }
  }
}
