// The Kahuna tally-table link (see kahuna.h): driver-table operations, the port task,
// the byte machine, the three buffers per table, learning of the table set, cycle
// validation, invalidation and the time-outs.
#include "drivers/switcher/kahuna.h"

#include <cstdint>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "drivers/switcher/switcher_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"
#include "tally/tally.h"

// Turns the Kahuna's byte stream into checked status tables and hands them to the decoders once
// per complete cycle. kahuna_task repeats kahuna_turn, which reads bytes and passes them through
// kahuna_chunk to the byte machine in kahuna_receive. Completed status tables are counted and
// compared with the newest copy; the end-of-cycle marker then either advances the learning of
// which tables exist or, when the count matches the learnt set, runs the decoders. Framing errors,
// refused tables and receive time-outs all go through invalidate_tables, so a cycle must be
// received again before it counts. The state is kept per record in kahuna_port and the table
// arrays.
KAHUNA_PORT kahuna_port[KAHUNA_PORTS];
KAHUNA_BUS_CTRL kahuna_bus_ctrl[KAHUNA_PORTS][KAHUNA_BUSES];
KAHUNA_INP kahuna_inp_ctrl[KAHUNA_PORTS][KAHUNA_INPUTS];
// Dimensions of the table arrays are record, instance, one of three buffers, and data bytes; the
// last must match the data length in kahuna_message_lookup, which bounds the writes of the byte
// machine.
BYTE kahuna_table_me[KAHUNA_PORTS][4][3][27];
BYTE kahuna_table_ex[KAHUNA_PORTS][2][3][21];
BYTE kahuna_table_ss[KAHUNA_PORTS][1][3][19];
BYTE kahuna_table_op[KAHUNA_PORTS][6][3][10];
BYTE kahuna_table_sn[KAHUNA_PORTS][1][3][19];

namespace {

// Per message type: instances accepted, instances stored, data bytes.
struct KAHUNA_MESSAGE {
  WORD accepted;
  WORD stored;
  WORD data;
};
// Instances that are accepted but not stored are read through to keep the framing and then
// dropped: of the six instances in the fourth row, the last two are skipped.
constexpr KAHUNA_MESSAGE kahuna_message_lookup[6] = {
    {4, 4, 27}, {2, 2, 21}, {1, 1, 19}, {6, 4, 10}, {2, 1, 19}, {2, 2, 0},
};
// The first table number of each type (kahuna_table_lookup: first + instance).
constexpr WORD kahuna_table_first[5] = {0, 4, 6, 7, 13};
// Per table number: type and instance.
constexpr WORD kahuna_table_type[KAHUNA_TABLES] = {0, 0, 0, 0, 1, 1, 2, 3, 3, 3, 3, 3, 3, 4, 4};
// Inverse of kahuna_table_first: table 8 has type 3 and instance 1, and 7 + 1 gives 8 again.
// Change the three lookups together.
constexpr WORD kahuna_table_instance[KAHUNA_TABLES] = {0, 1, 2, 3, 0, 1, 0, 0, 1, 2, 3, 4, 5, 0, 1};

// Returns TRUE when the decoding changed something, and reports a refused table through
// table_error, on which the caller invalidates the cycle.
typedef BOOL (*KAHUNA_DECODER)(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
constexpr KAHUNA_DECODER kahuna_decoder_of_type[4] = {kahuna_tblproc_me, kahuna_tblproc_ex, kahuna_tblproc_ss,
                                                     kahuna_tblproc_op};

SWITCHER_RECORD kahuna_frame_records[KAHUNA_PORTS];
WORD kahuna_freelist[KAHUNA_PORTS];

// The mask wraps the index only if KALYPSO_EVENT_SIZE is a power of two.
void kahuna_count(WORD index) { ++kalypso_event[index & (KALYPSO_EVENT_SIZE - 1)]; }

void kahuna_record_clear(WORD record);
BOOL kahuna_model_build(WORD record, MEMIDX router);
void kahuna_record_forget(WORD record);

// No handler is given, as kahuna_task reads the port itself. The callbacks tie the generic frame
// to this driver's per-record state.
const SWITCHER_DRIVER kahuna_driver = {
    .model = RM_KAHUNA,
    .name = "Kahuna",
    .records = KAHUNA_PORTS,
    .fixed_format = nullptr,
    .default_format = KAHUNA_FORMAT,
    .second_device = "attempt to assign multiple Kahuna's on one port",
    .install = SWITCHER_INSTALL_TASK,
    .handler = nullptr,
    .task = kahuna_task,
    .stack_size = 8000,
    .priority = 1,
    .led_timeout = SWITCHER_LED_MS,
    .page_name = nullptr,
    .receive_wait_ms = KAHUNA_RX_WAIT_MS,
    .param = nullptr,
    .keep_port = TRUE,
    .record_clear = kahuna_record_clear,
    .model_build = kahuna_model_build,
    .record_forget = kahuna_record_forget,
    .record_release = nullptr,
    .freelist_cs = nullptr,
};

// The record's router, WORD_NONE without one.
MEMIDX kahuna_router_of(WORD record) {
  // Accepts KAHUNA_PORTS as "no record" and answers WORD_NONE, so callers need no range test of
  // their own.
  return record < KAHUNA_PORTS ? kahuna_frame.records[record].router_index : WORD_NONE;
}

void kahuna_tables_reset(WORD record) {
  KAHUNA_PORT& p = kahuna_port[record];
  for (WORD t = 0; t < KAHUNA_TABLES; ++t) {
    // The three indexes must stay a permutation of 0, 1 and 2. The expected length includes the
    // header and its repeat, so a table with 27 data bytes completes at 29.
    p.table_ctrl[t] = KAHUNA_TABLE{.buffer = 0, .new_ = 1, .old = 2, .table_counted = FALSE, .bytes_received = 0,
                                   .bytes_expected = static_cast<WORD>(kahuna_table_size(t) + 2),
                                   .table_changed = FALSE, .rx_timeout = 0};
  }
}

// The caches of a record: no output, no input, no names, every name to be applied.
void kahuna_caches_reset(WORD record) {
  for (WORD b = 0; b < KAHUNA_BUSES; ++b)
    kahuna_bus_ctrl[record][b] = KAHUNA_BUS_CTRL{.op_index = WORD_NONE, .inp_limit = kahuna_bus_info[b].inp_limit[0]};
  for (KAHUNA_INP& in : kahuna_inp_ctrl[record]) in = KAHUNA_INP{.inp_index = WORD_NONE, .startup = TRUE, .short_name = {}, .long_name = {}};
}

void kahuna_record_clear(WORD record) {
  // Must empty the input queue before the structure is overwritten, because the queue's start
  // index is the only way here to reach its nodes.
  KAHUNA_PORT& p = kahuna_port[record];
  // The queue of inputs to name again belongs to the queue pool: give its nodes back.
  while (p.inp_list.start != WORD_NONE)
    if (!_unqueue(nullptr, p.inp_list.start, &p.inp_list.start, &p.inp_list.end, __FILE__, __LINE__)) break;
  p = KAHUNA_PORT{};
  // WORD_NONE marks both ends of an empty queue, the value the loop above tests for.
  p.inp_list = QUEUE_START{WORD_NONE, WORD_NONE};
  // Learning does not begin until an end-of-cycle marker arrives, so a connection made in the
  // middle of a cycle does not teach an incomplete set.
  p.timer_startup = TRUE;
  p.comm_timeout = KAHUNA_SILENCE_MS;
  p.table_startup = TRUE;
  p.router_type = RM_KAHUNA;
  p.rx_state = KRX_IDLE;
  kahuna_tables_reset(record);
  kahuna_caches_reset(record);
}

BOOL kahuna_model_build(WORD record, MEMIDX router) { return kahuna_router_setup(RM_KAHUNA, router, record); }

void kahuna_record_forget(WORD record) {
  // With the caches emptied, the invalidation makes the next accepted pass a full refresh, so
  // nothing relies on outputs or inputs looked up earlier.
  kahuna_caches_reset(record);
  invalidate_tables(record);
}

void kahuna_set_idle(KAHUNA_PORT& p) { p.rx_state = KRX_IDLE; }

// A framing error: invalidate and wait for the next header byte.
void kahuna_framing_error(WORD record) {
  kahuna_set_idle(kahuna_port[record]);
  invalidate_tables(record);
}

// A status table's last byte arrived.
void kahuna_status_complete(WORD record, WORD t) {
  // Marks, counts and, while learning is on, records the table. Nothing is decoded here: that
  // waits for the end of the cycle, so the outputs change from a complete set.
  KAHUNA_PORT& p = kahuna_port[record];
  KAHUNA_TABLE& tc = p.table_ctrl[t];
  kahuna_count(67);
  tc.rx_timeout = KAHUNA_TABLE_LOSS_MS;
  const BYTE* received = kahuna_table_buffer(record, t, tc.buffer);
  const BYTE* newest = kahuna_table_buffer(record, t, tc.new_);
  // The received bytes stay in the receive buffer; kahuna_router_update rotates the buffers later
  // for a changed table.
  if (memcmp(received, newest, kahuna_table_size(t)) != 0) {
    tc.table_changed = TRUE;
    kahuna_count(68);
    if (debug_channel == kahuna_frame.records[record].logical_port && (debug_output_verbosity & 0x1)) dbg_printf("*");
  }
  // A table sent twice counts once, so a repeat cannot stand in for a table that did not arrive.
  if (!tc.table_counted) {
    kahuna_count(69);
    if (p.table_count_sts >= KAHUNA_STATUS_TABLES) {
      kahuna_count(86);
      REPORT_ERROR(RPT_FATAL, "");
    } else {
      ++p.table_count_sts;
      kahuna_count(70);
    }
    tc.table_counted = TRUE;
  }
  // While a restart of learning is pending, tables are still compared and counted but not added to
  // the learnt set.
  if (p.timer_startup) {
    kahuna_count(71);
    return;
  }
  const WORD bit = static_cast<WORD>(1u << t);
  // Once learning has run out, a table outside the learnt set means the set is out of date, so
  // learning is requested again instead of extending the set.
  if (p.startup_timeout <= 0) {
    kahuna_count(73);
    if (!(p.expected_table & bit)) {
      kahuna_count(87);
      p.timer_startup = TRUE;
      REPORT_ERROR(RPT_SOFTWARE, "KAHN: new table was found !");
    }
  } else {
    kahuna_count(72);
    if (!(p.expected_table & bit)) {
      p.expected_table = static_cast<WORD>(p.expected_table | bit);
      // Kept equal to the number of bits set in expected_table; the cycle check compares this
      // count with the tables received.
      ++p.no_status_table;
    }
  }
}

void kahuna_name_complete(WORD record, WORD t) {
  kahuna_count(74);
  // Name tables skip the cycle check and are decoded as soon as they are complete. Reception and
  // decoding both use buffer 0, whatever the rotation says.
  update_table_buffer(record, t);
  BOOL error = FALSE;
  kahuna_tblproc_sn(record, kahuna_table_instance[t], kahuna_table_buffer(record, t, 0), &error);
  if (error) {
    kahuna_count(88);
    invalidate_tables(record);
  }
}

void kahuna_end_of_cycle(WORD record) {
  // Acts in one of three ways: starts learning when a restart is pending, waits while learning
  // runs, or afterwards accepts the cycle if its table count fits.
  KAHUNA_PORT& p = kahuna_port[record];
  kahuna_count(52);
  if (p.timer_startup) {
    kahuna_count(53);
    // Must come before timer_startup is cleared: invalidate_tables sets that flag again if it is
    // clear while learning time is left, which would undo the restart.
    invalidate_tables(record);
    p.expected_table = 0;
    p.no_status_table = 0;
    p.timer_startup = FALSE;
    p.startup_timeout = KAHUNA_LEARN_MS;
    return;
  }
  kahuna_count(54);
  // Cycles that end during learning are not decoded, as tables still to be learnt could be absent.
  if (p.startup_timeout != 0) {
    kahuna_count(91);
    return;
  }
  kahuna_count(55);
  // With 9 tables learnt and 8 counted, the cycle is passed over and the router keeps its state.
  // The test against zero stops an empty learnt set from matching an empty cycle.
  if (p.table_count_sts == p.no_status_table && p.no_status_table != 0) {
    kahuna_count(56);
    const WORD led = kahuna_frame.records[record].comled_handle;
    if (led != WORD_NONE) _comled_update(led, SWITCHER_LED_MS, __FILE__, __LINE__);
    if (debug_channel == kahuna_frame.records[record].logical_port && (debug_output_verbosity & 0x10))
      dbg_printf("\nDC rx'd ");
    validate_tables(record);
    return;
  }
  kahuna_count(90);
}

// update_rx_table_timeouot: a learnt table unseen for 60 s is lost and the table set is
// learnt again.
void kahuna_rx_table_timeouts(WORD record, LONG elapsed) {
  KAHUNA_PORT& p = kahuna_port[record];
  bool lost = false;
  for (WORD t = 0; t < KAHUNA_STATUS_TABLES; ++t) {
    // Tables that were not learnt have no loss time, so equipment that does not send them causes
    // no restart.
    if (!(p.expected_table & (1u << t))) continue;
    KAHUNA_TABLE& tc = p.table_ctrl[t];
    tc.rx_timeout -= elapsed;
    if (tc.rx_timeout < 0) {
      tc.rx_timeout = 0;
      lost = true;
    }
  }
  if (!lost) return;
  // Reported only when no restart is pending and learning is over, so a lasting loss does not
  // repeat the report at each call.
  if (!p.timer_startup && p.startup_timeout <= 0) REPORT_ERROR(RPT_SOFTWARE, "KAHN: lost table !");
  p.timer_startup = TRUE;
}

// Learning runs down, or the learnt tables' loss timers.
void kahuna_timers(WORD record, LONG elapsed) {
  KAHUNA_PORT& p = kahuna_port[record];
  // With a restart pending, neither timer moves; otherwise one runs at a time, and loss times
  // start counting down only after learning has ended.
  if (p.timer_startup) return;
  if (p.startup_timeout > 0) {
    p.startup_timeout -= elapsed;
    if (p.startup_timeout < 0) p.startup_timeout = 0;
  } else {
    kahuna_rx_table_timeouts(record, elapsed);
  }
}

}  // namespace

SWITCHER_FRAME kahuna_frame = {.driver = &kahuna_driver, .records = kahuna_frame_records,
                               .freelist = kahuna_freelist, .top = 0, .lookup = {}};

// ---- Table store ----

WORD kahuna_table_size(WORD table_no) {
  return table_no < KAHUNA_TABLES ? kahuna_message_lookup[kahuna_table_type[table_no]].data : 0;
}

// Gives nullptr for instances that are received but not stored, for unknown tables and for a
// buffer index above 2.
BYTE* kahuna_table_buffer(WORD record, WORD t, WORD which) {
  if (record >= KAHUNA_PORTS || t >= KAHUNA_TABLES || which > 2) return nullptr;
  const WORD i = kahuna_table_instance[t];
  switch (kahuna_table_type[t]) {
    case KT_ME: return kahuna_table_me[record][i][which];
    case KT_EX: return kahuna_table_ex[record][i][which];
    case KT_SS: return kahuna_table_ss[record][i][which];
    case KT_OP: return i < 4 ? kahuna_table_op[record][i][which] : nullptr;
    case KT_SN: return i < 1 ? kahuna_table_sn[record][i][which] : nullptr;
    default: return nullptr;
  }
}

void update_table_buffer(WORD record, WORD t) {
  KAHUNA_TABLE& tc = kahuna_port[record].table_ctrl[t];
  // Exchanges indexes and copies no data: the received buffer becomes the newest, the newest the
  // old, and the old one is free for reception. From 0, 1, 2 (receive, new, old) one call gives 2,
  // 0, 1.
  const WORD received = tc.buffer;
  tc.buffer = tc.old;
  tc.old = tc.new_;
  tc.new_ = received;
}

// Drops the progress of the current cycle but keeps the table contents and the learnt set. Calling
// it repeatedly is harmless to the buffer rotation.
void invalidate_tables(WORD record) {
  if (record >= KAHUNA_PORTS) return;
  KAHUNA_PORT& p = kahuna_port[record];
  for (KAHUNA_TABLE& tc : p.table_ctrl) {
    tc.table_counted = FALSE;
    tc.bytes_received = 0;
  }
  // The byte counts just cleared belong to the table the machine may hold open (a
  // receive time-out or a refused table in the middle of a message): resuming it would
  // write outside its buffer. The machine waits for the next header instead.
  p.rx_state = KRX_IDLE;
  p.table_count_sts = 0;
  p.table_count_name = 0;
  p.table_startup = TRUE;
  // Makes the input names apply again, as the full refresh does for the tables.
  for (KAHUNA_INP& in : kahuna_inp_ctrl[record]) in.startup = TRUE;
  // An interruption during learning asks for a restart at the next end-of-cycle marker, since the
  // set gathered so far may have gaps.
  if (!p.timer_startup && p.startup_timeout > 0) p.timer_startup = TRUE;
}

void validate_tables(WORD record) {
  KAHUNA_PORT& p = kahuna_port[record];
  // Without a router (removed) nothing is written, and the first pass once a router
  // is set up again is a full refresh.
  if (kahuna_router_of(record) == WORD_NONE) return;
  // table_startup forces a full refresh on the first accepted cycle after an invalidation.
  kahuna_router_update(record, p.table_startup);
  p.table_startup = FALSE;
}

BOOL kahuna_router_update(WORD record, BOOL startup) {
  KAHUNA_PORT& p = kahuna_port[record];
  if (kahuna_router_of(record) == WORD_NONE) return FALSE;
  KAHUNA_TABLE& ss = p.table_ctrl[KAHUNA_TABLE_SS];
  if (ss.table_changed) {
    // The clip key-source rule reads the newest SS table while the other tables are
    // decoded: a changed SS table refreshes them all.
    update_table_buffer(record, KAHUNA_TABLE_SS);
    startup = TRUE;
  }
  BOOL changed = FALSE;
  for (WORD t = 0; t < KAHUNA_STATUS_TABLES; ++t) {
    // Only tables received through kahuna_status_complete get a bit here, so skipped instances
    // never reach a decoder.
    if (!(p.expected_table & (1u << t))) continue;
    KAHUNA_TABLE& tc = p.table_ctrl[t];
    // The SS table was already rotated above; rotating it again would move its newest data out of
    // the newest place.
    if (tc.table_changed && t != KAHUNA_TABLE_SS) update_table_buffer(record, t);
    BOOL error = FALSE;
    if (kahuna_decoder_of_type[kahuna_table_type[t]](record, kahuna_table_instance[t], t, startup, &error))
      changed = TRUE;
    if (error) {
      kahuna_count(94);
      invalidate_tables(record);
      // Stops at the first refused table, but changes already made by earlier decoders still post
      // a tally calculation below.
      break;
    }
  }
  if (changed) _tally_calc_post(1, __FILE__, __LINE__);
  return changed;
}

// ---- Byte machine ----

BOOL kahuna_receive(WORD record, const BYTE* bytes, WORD count) {
  // Consumes the bytes one at a time with the state kept in the record, so a message may be split
  // over several reads. Returns TRUE when the last byte given completes a message, which lets
  // kahuna_turn end its turn there.
  if (record >= KAHUNA_PORTS) return FALSE;
  KAHUNA_PORT& p = kahuna_port[record];
  BOOL boundary = FALSE;
  for (WORD i = 0; i < count; ++i) {
    const BYTE b = bytes[i];
    const bool last = i + 1 == count;
    // Cleared for each byte, so a message that ends before the last byte does not count as a
    // boundary.
    boundary = FALSE;
    switch (p.rx_state) {
      case KRX_IDLE: {
        kahuna_count(1);
        // Bytes below 0x81 are passed over in silence, which is how the machine finds the next
        // header after an error.
        if (b < 0x81) break;
        kahuna_count(2);
        // Bits 4 to 6 hold the type and the low nibble the instance counted from one: 0xB2 is type
        // 3, instance 1, hence table 8.
        const WORD type = static_cast<WORD>((b >> 4) & 0x7);
        const WORD nibble = static_cast<WORD>(b & 0xF);
        if (type == KT_MARKER) {
          kahuna_count(11);
          p.rx_header = b;
          p.rx_state = KRX_MARKER_REPEAT;
          break;
        }
        // Must precede the table lookups: a larger type would index past them, and a zero nibble
        // would wrap when one is subtracted.
        if (type > KT_MARKER || nibble == 0) {
          kahuna_count(81);
          kahuna_framing_error(record);
          break;
        }
        kahuna_count(3);
        const WORD instance = static_cast<WORD>(nibble - 1);
        const KAHUNA_MESSAGE& m = kahuna_message_lookup[type];
        if (instance >= m.accepted) {
          kahuna_count(80);
          kahuna_framing_error(record);
          break;
        }
        p.rx_table = static_cast<WORD>(kahuna_table_first[type] + instance);
        p.rx_instance = instance;
        p.rx_header = b;
        if (debug_channel == kahuna_frame.records[record].logical_port && (debug_output_verbosity & 0x1))
          dbg_printf("%02x, ", b);
        if (instance < m.stored) {
          kahuna_count(4);
          kahuna_count(static_cast<WORD>(5 + type));
          const KAHUNA_TABLE& tc = p.table_ctrl[p.rx_table];
          // The receive buffer is fixed at the header, so later bytes of this message go to the
          // same place; a name table goes to buffer 0.
          p.rx_area = kahuna_table_buffer(record, p.rx_table, type == KT_SN ? 0 : tc.buffer);
          p.rx_state = KRX_HEADER_REPEAT;
        } else {
          kahuna_count(10);
          p.rx_state = KRX_SKIP_REPEAT;
        }
        break;
      }
      case KRX_HEADER_REPEAT:
      case KRX_SKIP_REPEAT: {
        kahuna_count(16);
        if (b < 0x81) {
          kahuna_count(83);
          kahuna_framing_error(record);
          break;
        }
        kahuna_count(17);
        // A header counts only when the same byte comes twice, so a stray high byte in the stream
        // does not open a table.
        if (b != p.rx_header) {
          kahuna_count(82);
          kahuna_framing_error(record);
          break;
        }
        kahuna_count(18);
        kahuna_count(kahuna_table_type[p.rx_table] == KT_SN ? 20 : 19);
        // Header and repeat are counted here, which is why data is stored at the count minus 2.
        p.table_ctrl[p.rx_table].bytes_received = 2;
        // Forgets the header, so a first data byte of 0x81 or more is accepted.
        p.rx_previous = 0;
        p.rx_state = p.rx_state == KRX_HEADER_REPEAT ? KRX_DATA : KRX_SKIP_DATA;
        break;
      }
      case KRX_DATA: {
        kahuna_count(64);
        // One high byte is valid data, but two in a row look like a header pair: bytes were lost
        // and another message has begun.
        if (p.rx_previous >= 0x81 && b >= 0x81) {
          kahuna_count(84);
          kahuna_framing_error(record);
          break;
        }
        KAHUNA_TABLE& tc = p.table_ctrl[p.rx_table];
        kahuna_count(65);
        // For a table of 27 bytes the count runs from 2 to 28 here and the index from 0 to 26. The
        // bound holds because whatever clears the count also leaves this state.
        p.rx_area[tc.bytes_received - 2] = b;
        ++tc.bytes_received;
        p.rx_previous = b;
        if (tc.bytes_received < tc.bytes_expected) break;
        kahuna_count(66);
        p.rx_state = KRX_IDLE;
        if (kahuna_table_type[p.rx_table] == KT_SN)
          kahuna_name_complete(record, p.rx_table);
        else
          kahuna_status_complete(record, p.rx_table);
        if (last) {
          kahuna_count(75);
          boundary = TRUE;
        }
        break;
      }
      case KRX_SKIP_DATA: {
        kahuna_count(32);
        if (p.rx_previous >= 0x81 && b >= 0x81) {
          kahuna_count(89);
          kahuna_framing_error(record);
          break;
        }
        KAHUNA_TABLE& tc = p.table_ctrl[p.rx_table];
        // Skipped messages are counted like stored ones, so that their data is not searched for
        // headers.
        ++tc.bytes_received;
        p.rx_previous = b;
        if (tc.bytes_received < tc.bytes_expected) break;
        kahuna_count(33);
        p.rx_state = KRX_IDLE;
        if (last) {
          kahuna_count(34);
          boundary = TRUE;
        }
        break;
      }
      case KRX_MARKER_REPEAT: {
        kahuna_count(48);
        // The marker is finished whatever the second byte is. A low byte is ignored, while a
        // different high byte invalidates the cycle.
        p.rx_state = KRX_IDLE;
        if (b < 0x81) break;
        kahuna_count(49);
        if (b != p.rx_header) {
          kahuna_count(92);
          invalidate_tables(record);
          break;
        }
        kahuna_count(50);
        const WORD nibble = static_cast<WORD>(b & 0xF);
        // Instance 1 of the marker discards the counts so far and instance 2 closes the cycle;
        // other instances have no effect.
        if (nibble == 1) {
          kahuna_count(51);
          invalidate_tables(record);
        } else if (nibble == 2) {
          kahuna_end_of_cycle(record);
        }
        if (last) {
          kahuna_count(57);
          boundary = TRUE;
        }
        break;
      }
      default:
        kahuna_framing_error(record);
        break;
    }
  }
  return boundary;
}

// ---- The port task ----

void kahuna_turn_start(LPORT lport) {
  const WORD record = switcher_frame_record(kahuna_frame, lport);
  if (record >= KAHUNA_PORTS) return;
  // The result is dropped on purpose: the call is made for its effect on elapsed_ref, from which
  // kahuna_chunk and kahuna_receive_timeout measure.
  exec_elapsed_time(&kahuna_port[record].elapsed_ref);
}

BOOL kahuna_chunk(LPORT lport, const BYTE* bytes, WORD count, BOOL full) {
  const WORD record = switcher_frame_record(kahuna_frame, lport);
  if (record >= KAHUNA_PORTS) return TRUE;
  KAHUNA_PORT& p = kahuna_port[record];
  // Bytes of any kind, even a chunk that is about to be thrown away, end the silence.
  p.comm_timeout = KAHUNA_SILENCE_MS;
  kahuna_timers(record, exec_elapsed_time(&p.elapsed_ref));
  if (full) {
    // A read that fills the buffer is thrown away. A table the machine had open would
    // be completed by bytes of a later message: start again from the next header.
    kahuna_set_idle(p);
    invalidate_tables(record);
    return TRUE;
  }
  // Queued input names are dealt with before the bytes, so a cycle completed by this chunk is
  // decoded after them.
  kahuna_inp_name_check(record);
  return kahuna_receive(record, bytes, count);
}

void kahuna_receive_timeout(LPORT lport) {
  const WORD record = switcher_frame_record(kahuna_frame, lport);
  if (record >= KAHUNA_PORTS) return;
  KAHUNA_PORT& p = kahuna_port[record];
  kahuna_count(96);
  const LONG elapsed = exec_elapsed_time(&p.elapsed_ref);
  if (!p.timer_startup && p.startup_timeout > 0) {
    p.startup_timeout -= elapsed;
    if (p.startup_timeout < 0) p.startup_timeout = 0;
  }
  // Unlike kahuna_timers, this counts the loss times down during learning too, since no data is
  // arriving.
  kahuna_rx_table_timeouts(record, elapsed);
  if (p.comm_timeout > 0) {
    kahuna_count(98);
    p.comm_timeout -= elapsed;
    if (p.comm_timeout <= 0) {
      kahuna_count(99);
      p.comm_timeout = 0;
      // Long silence forces the table set to be learnt again, as the switcher may come back with a
      // different one. At zero the timer rests until bytes reload it.
      p.timer_startup = TRUE;
    }
  }
  kahuna_count(93);
  // A pause in reception breaks the cycle, so tables counted before it cannot be combined with
  // tables after it.
  invalidate_tables(record);
}

void kahuna_turn(LPORT lport, BYTE* buffer) {
  kahuna_turn_start(lport);
  // The port's lock is held while received bytes are processed, never across a wait
  // for them: the task takes it again at once after each turn, so set-up and removal
  // in another thread would otherwise wait for a quiet port's turns without end.
  WORD length = KAHUNA_RX_SIZE;
  COMERR rc = AsyncReceiveBuffer(lport, buffer, &length, switcher_ms16(kahuna_driver.receive_wait_ms), nullptr);
  WORD done = 0;
  // `length` is a running total over the reads of a turn and `done` the part already processed, so
  // each pass handles only the new bytes.
  while (length > done) {
    const BOOL full = length >= KAHUNA_RX_SIZE;
    BOOL ended = FALSE;
    {
      SwitcherPortLock lock(RM_KAHUNA, lport);
      ended = kahuna_chunk(lport, buffer + done, static_cast<WORD>(length - done), full);
    }
    if (ended) {
      kahuna_count(59);
      break;
    }
    // Tested after the chunk is processed, so bytes that came with a time-out or an error are
    // still used.
    if (rc != 0) break;
    kahuna_count(58);
    done = length;
    rc = AsyncReceiveBuffer(lport, nullptr, &length, switcher_ms16(kahuna_driver.receive_wait_ms), nullptr);
  }
  kahuna_count(60);
  if (rc & ASYNC_TIMEOUT) kahuna_receive_timeout(lport);
}

DWORD kahuna_task(void* user) {
  // The logical port number travels in the pointer value itself; the pointer must not be
  // dereferenced.
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(user));
  const WORD record = switcher_frame_record(kahuna_frame, lport);
  if (lport >= SWITCHER_LPORTS || record >= KAHUNA_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  const TASKHDL self = kahuna_frame.records[record].task_no;
  kahuna_port[record].comm_timeout = KAHUNA_SILENCE_MS;
  BYTE buffer[KAHUNA_RX_SIZE];
  while (!exec_task_return(self)) kahuna_turn(lport, buffer);
  return 0;
}

// ---- Driver-table operations ----

BOOL kahuna_init() {
  switcher_frame_init(kahuna_frame);
  // Sets both queue ends directly instead of calling kahuna_record_clear, which would try to hand
  // back nodes from a queue that has not been initialised.
  for (WORD r = 0; r < KAHUNA_PORTS; ++r) {
    kahuna_port[r] = KAHUNA_PORT{};
    kahuna_port[r].inp_list = QUEUE_START{WORD_NONE, WORD_NONE};
    kahuna_port[r].table_startup = TRUE;
    kahuna_tables_reset(r);
    kahuna_caches_reset(r);
  }
  return TRUE;
}

namespace {

// Another model takes the port a removed Kahuna kept: the kept task, record and port
// go, or the task would read the other device's bytes and, once that device gives the
// port back, a port no longer installed.
void kahuna_port_give_up(WORD lport) { switcher_frame_release(kahuna_frame, static_cast<LPORT>(lport)); }

}  // namespace

BOOL kahuna_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  // A Kahuna on the port again owns what the removal kept.
  if (first_device) comasync_port_keeper_set(lport, nullptr, RM_KAHUNA);
  return switcher_frame_setup(kahuna_frame, lport, format, device_index, first_device);
}

BOOL kahuna_remove(LPORT lport, DEVIDX device_index, BOOL) {
  // A Kahuna the port does not serve leaves the port as it is, held for no removal.
  if (!switcher_frame_serves(kahuna_frame, lport, device_index))
    return switcher_frame_remove(kahuna_frame, lport, device_index);
  const BOOL removed = switcher_frame_remove(kahuna_frame, lport, device_index);
  // Registered after the removal and only if the port still has a record, since without one there
  // is nothing for the callback to release.
  if (switcher_frame_record(kahuna_frame, lport) < KAHUNA_PORTS) comasync_port_keeper_set(lport, kahuna_port_give_up, RM_KAHUNA);
  return removed;
}

BOOL kahuna_init_fnc(PPORT pport, MEMIDX, MEMIDX io_index, WORD io_event) {
  // Other events are answered with TRUE and no action.
  if (io_event != 6) return TRUE;
  const WORD lport = _get_logical_port(RM_KAHUNA, pport, TRUE);
  if (lport == WORD_NONE) return TRUE;
  const WORD record = switcher_frame_record(kahuna_frame, lport);
  if (record >= KAHUNA_PORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return TRUE;
  }
  QUEUE_START& q = kahuna_port[record].inp_list;
  // Appends at the end, so inputs are queued in the order of their events. The node is the input's
  // own index; kahuna_inp_name_check is called from the port task at its next chunk.
  _queue_after(io_index, q.end, &q.start, &q.end, __FILE__, __LINE__);
  return TRUE;
}

BOOL kahuna_remote_setup(WORD router_index) {
  // KAHUNA_PORTS stands for "no record": the router model is built without a port behind it, and
  // the result is not passed on.
  kahuna_router_setup(RM_KAHUNA, router_index, KAHUNA_PORTS);
  return TRUE;
}
