// The Kayenne tally-table link (see kayenne.h): driver-table operations, the port task
// and its read cycles, the sliding header search, the three buffers per table, set
// validation, invalidation and the delayed tally calculation after source names.
#include "drivers/switcher/kayenne.h"

#include <cstdint>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/switcher_time.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "system/option_globals.h"
#include "tally/tally.h"

// Reads a switcher's serial stream through one task per port and keeps its tables in the arrays
// below, one set per port record. Each block read goes through the header search, which fills a
// table's receiving buffer byte by byte across reads. A completed status table is compared and
// counted, while a completed name table is decoded at once. The completion message then starts a
// pass over the thirteen status tables, but only if all of them have been counted. A stalled line,
// a drop message or a table error invalidates the counts, and a new full set is needed before the
// next pass.
KAYENNE_PORT kayenne_port[KAYENNE_PORTS];
KAYENNE_BUS_CTRL kayenne_bus_ctrl[KAYENNE_PORTS][KAYENNE_BUSES];
KAYENNE_INPUT kayenne_input_ctrl[KAYENNE_PORTS][KAYENNE_INPUTS];
// Indexed by record, instance within the type, buffer 0-2 and data byte. The two header bytes are
// not stored.
BYTE kayenne_table_me[KAYENNE_PORTS][5][3][39];
BYTE kayenne_table_ex[KAYENNE_PORTS][1][3][12];
BYTE kayenne_table_ss[KAYENNE_PORTS][1][3][8];
BYTE kayenne_table_op[KAYENNE_PORTS][6][3][10];
BYTE kayenne_table_sn[KAYENNE_PORTS][2][3][19];
BYTE kayenne_table_debug[2][KAYENNE_TABLES];

namespace {

// Per message type (ME, EX, SS, OP, SN, control): instances and data bytes.
constexpr WORD kayenne_instance_count[6] = {5, 1, 1, 6, 2, 2};
constexpr WORD kayenne_data_size[5] = {39, 12, 8, 10, 19};
// Table number = first number of the type + instance, and the next two arrays are the inverse. OP3
// is 7 + 3 = 10, and entry 10 of those arrays gives type 3, instance 3. All of them must change
// together.
constexpr WORD kayenne_type_first[5] = {0, 5, 6, 7, 13};
constexpr WORD kayenne_type_of[KAYENNE_TABLES] = {0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 4, 4};
constexpr WORD kayenne_instance_of[KAYENNE_TABLES] = {0, 1, 2, 3, 4, 0, 0, 0, 1, 2, 3, 4, 5, 0, 1};
constexpr const char* kayenne_debug_names[KAYENNE_TABLES] = {"ME0", "ME1", "ME2", "ME3", "ME4", "EX0", "SS0", "OP0",
                                                              "OP1", "OP2", "OP3", "OP4", "OP5", "SN0", "SN1"};

typedef BOOL (*KAYENNE_DECODER)(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
// Covers the types of tables 0-12 only. Source names take a different signature and are decoded on
// arrival, so indexing this with KYT_SN would run past the end.
constexpr KAYENNE_DECODER kayenne_decoder_of_type[4] = {kayenne_tblproc_me, kayenne_tblproc_ex, kayenne_tblproc_ss,
                                                       kayenne_tblproc_op};

SWITCHER_RECORD kayenne_frame_records[KAYENNE_PORTS];
WORD kayenneportfreelist[KAYENNE_PORTS];
// Zero means not yet created; kayenne_init tests it so that a repeated call does not initialise
// the section twice.
CRITICAL_SECTION kayenne_cs_freelist = 0;

// Adapts the argument order: the driver row passes the record first, the set-up function takes the
// router first.
BOOL kayenne_model_build(WORD record, MEMIDX router) { return kayenne_router_setup(router, record); }

// The port is served by a task, so the handler stays null. The record_clear entry is
// kayenne_port_clear2, which leaves the frame's own record fields alone, unlike
// kayenne_port_clear.
const SWITCHER_DRIVER kayenne_driver = {
    .model = RM_GVKAYENNE,
    .name = "Kayenne",
    .records = KAYENNE_PORTS,
    .fixed_format = nullptr,
    .default_format = KAYENNE_FORMAT,
    .second_device = "attempt to assign multiple Kayenne's on one port",
    .install = SWITCHER_INSTALL_TASK,
    .handler = nullptr,
    .task = kayenne_task,
    .stack_size = 8000,
    .priority = 1,
    .led_timeout = SWITCHER_LED_MS,
    .page_name = nullptr,
    .receive_wait_ms = KAYENNE_RX_WAIT_MS,
    .param = nullptr,
    .keep_port = FALSE,
    .record_clear = kayenne_port_clear2,
    .model_build = kayenne_model_build,
    .record_forget = nullptr,
    .record_release = nullptr,
    .freelist_cs = &kayenne_cs_freelist,
};

// Does no range check, so the caller must have tested the record first, as kayenne_traced does.
LPORT kayenne_lport_of(WORD record) { return kayenne_frame.records[record].logical_port; }

WORD kayenne_record_of(LPORT lport) { return switcher_frame_record(kayenne_frame, lport); }

// Record 0's counted and changed flags for the debug console.
void kayenne_debug_mirror(WORD record) {
  // The debug array has no record dimension, so other records must not write to it.
  if (record != 0) return;
  for (WORD t = 0; t < KAYENNE_TABLES; ++t) {
    kayenne_table_debug[0][t] = kayenne_port[0].table_ctrl[t].table_counted ? 1 : 0;
    kayenne_table_debug[1][t] = kayenne_port[0].table_ctrl[t].table_changed ? 1 : 0;
  }
}

// Drops the open table: its bytes so far count for nothing and the search starts over.
void kayenne_hunt(KAYENNE_PORT& p) {
  // The count is cleared only for a table that is open; rx_table still holds the last table's
  // number while hunting.
  if (p.rx_state == KYRX_IN_TABLE && p.rx_table < KAYENNE_TABLES) p.table_ctrl[p.rx_table].bytes_received = 0;
  p.rx_state = KYRX_HUNTING;
  p.rx_run = 0;
  p.rx_area = nullptr;
}

// Zero means nothing is pending. The elapsed-time call is made for its effect on the stamp, and
// its result is dropped.
void kayenne_calc_cancel(KAYENNE_PORT& p) {
  p.calc_timer = 0;
  exec_elapsed_time(&p.calc_gtick);
}

void kayenne_status_complete(WORD record, WORD t) {
  KAYENNE_PORT& p = kayenne_port[record];
  KAYENNE_TABLE& tc = p.table_ctrl[t];
  kayenne_count(26);
  const WORD size = kayenne_table_size(t);
  const BYTE* received = kayenne_table_buffer(record, t, tc.buffer);
  const BYTE* newest = kayenne_table_buffer(record, t, tc.new_);
  // The comparison is with the newest buffer, not the one being filled. An all-zero first table
  // equals the cleared store and is not marked changed, yet it is still decoded because the first
  // pass is a full refresh.
  if (memcmp(received, newest, size) != 0) {
    kayenne_count(27);
    // Set here and cleared by the decoder, so it survives further copies that arrive before the
    // pass. Those copies overwrite the same receiving buffer, because the buffers rotate only in
    // the pass, which then sees the latest copy.
    tc.table_changed = TRUE;
    if (kayenne_traced(record, 0x01)) dbg_printf("*");
    if (kayenne_traced(record, 0x20)) {
      dbg_printf("\nKYNN-TBLCHG tbno %d typ %d ins %d ", t, kayenne_type_of[t], kayenne_instance_of[t]);
      for (WORD i = 0; i < size; ++i) dbg_printf("%02x ", newest[i]);
      dbg_printf("\n");
      for (WORD i = 0; i < size; ++i) dbg_printf("%02x ", received[i]);
    }
  } else if (kayenne_traced(record, 0x10)) {
    dbg_printf("\nKYNN: tbno %d unchanged", t);
  }
  // A table repeated within a set counts once: ME0 received twice still adds 1, so thirteen means
  // thirteen different tables.
  if (tc.table_counted) return;
  kayenne_count(28);
  // With one count per table this limit can be reached here only if the total and the counted
  // flags disagree.
  if (p.table_count_sts >= KAYENNE_STATUS_TABLES) {
    kayenne_count(90);
    REPORT_ERROR(RPT_FATAL, "");
  } else {
    ++p.table_count_sts;
    kayenne_count(28);
    kayenne_count(29);
    if (kayenne_traced(record, 0x10)) dbg_printf("\nKYNN: tbno %d counted %d", t, p.table_count_sts);
  }
  tc.table_counted = TRUE;
}

void kayenne_name_complete(WORD record, WORD t) {
  kayenne_count(30);
  // The rotation changes only the indexes. Name tables are received into buffer 0 whatever the
  // indexes say, and that buffer is the one decoded below.
  kayenne_update_table_buffer(record, t);
  BOOL error = FALSE;
  kayenne_tblproc_sn(record, kayenne_instance_of[t], kayenne_table_buffer(record, t, 0), &error);
  if (error) {
    kayenne_count(91);
    kayenne_invalidate_tables(record, __LINE__);
  }
}

void kayenne_control(WORD record, WORD instance) {
  KAYENNE_PORT& p = kayenne_port[record];
  kayenne_count(11);
  // Instance 0 is the message 0xFD 0xF1, which drops the set; instance 1 is 0xFD 0xF2, which
  // completes it.
  if (instance == 0) {
    kayenne_count(12);
    kayenne_invalidate_tables(record, __LINE__);
    return;
  }
  kayenne_count(13);
  // A pass does not reset the count. Once thirteen tables have arrived, each later completion
  // message runs a pass over the changed tables, until an invalidation sets the count back to 0.
  if (p.table_count_sts != KAYENNE_STATUS_TABLES) {
    kayenne_count(15);
    return;
  }
  kayenne_count(14);
  if (kayenne_traced(record, 0x10)) dbg_printf("\nDC rx'd ");
  kayenne_validate_tables(record);
  const WORD led = kayenne_frame.records[record].comled_handle;
  // The LED is refreshed only here, after a complete set, so bytes that never form a set do not
  // light it.
  if (led != WORD_NONE) _comled_update(led, SWITCHER_LED_MS, __FILE__, __LINE__);
}

// A header pair found by the search: a control message acted on, a table opened.
void kayenne_open(WORD record, WORD type, WORD instance) {
  KAYENNE_PORT& p = kayenne_port[record];
  kayenne_count(10);
  // Ends the run now, so that after the message or the table the search needs two fresh high
  // bytes.
  p.rx_run = 0;
  if (type == KYT_CONTROL) {
    kayenne_control(record, instance);
    return;
  }
  kayenne_count(16);
  kayenne_count(static_cast<WORD>(18 + type));
  // The caller has checked type and instance, so the sum stays below 15. The bytes 0xFB 0xF3 give
  // type 3 and instance 2, hence table 7 + 2 = 9, OP2.
  const WORD t = static_cast<WORD>(kayenne_type_first[type] + instance);
  KAYENNE_TABLE& tc = p.table_ctrl[t];
  p.rx_table = t;
  p.rx_area = kayenne_table_buffer(record, t, type == KYT_SN ? 0 : tc.buffer);
  // The header counts as two bytes received, matching bytes_expected, which is the data size plus
  // 2.
  tc.bytes_received = 2;
  p.rx_state = KYRX_IN_TABLE;
  if (kayenne_traced(record, 0x10)) dbg_printf("\nKYNN: open %s", kayenne_debug_names[t]);
}

}  // namespace

SWITCHER_FRAME kayenne_frame = {.driver = &kayenne_driver, .records = kayenne_frame_records,
                                .freelist = kayenneportfreelist, .top = 0, .lookup = {}};

// The mask keeps the index inside the array and relies on the array size being a power of two. The
// counters are shared by all records.
void kayenne_count(WORD index) { ++kalypso_event[index & (KALYPSO_EVENT_SIZE - 1)]; }

bool kayenne_traced(WORD record, WORD bits) {
  return record < KAYENNE_PORTS && debug_channel == kayenne_lport_of(record) && (debug_output_verbosity & bits);
}

// ---- Table store ----

WORD kayenne_table_type(WORD t) { return t < KAYENNE_TABLES ? kayenne_type_of[t] : 0; }
WORD kayenne_table_instance(WORD t) { return t < KAYENNE_TABLES ? kayenne_instance_of[t] : 0; }
const char* kayenne_table_name(WORD t) { return t < KAYENNE_TABLES ? kayenne_debug_names[t] : ""; }
WORD kayenne_table_size(WORD t) { return t < KAYENNE_TABLES ? kayenne_data_size[kayenne_type_of[t]] : 0; }

// Returns a pointer into the store itself, not a copy, so what it points at changes when that
// buffer next receives a table.
BYTE* kayenne_table_buffer(WORD record, WORD t, WORD which) {
  if (record >= KAYENNE_PORTS || t >= KAYENNE_TABLES || which > 2) return nullptr;
  const WORD i = kayenne_instance_of[t];
  switch (kayenne_type_of[t]) {
    case KYT_ME: return kayenne_table_me[record][i][which];
    case KYT_EX: return kayenne_table_ex[record][i][which];
    case KYT_SS: return kayenne_table_ss[record][i][which];
    case KYT_OP: return kayenne_table_op[record][i][which];
    default: return kayenne_table_sn[record][i][which];
  }
}

// Rotates the three roles without moving data. From buffer 0, newest 1, old 2 it goes to buffer 2,
// newest 0, old 1. The indexes must stay three different numbers, or receiving would overwrite the
// copy being decoded.
void kayenne_update_table_buffer(WORD record, WORD t) {
  KAYENNE_TABLE& tc = kayenne_port[record].table_ctrl[t];
  const WORD received = tc.buffer;
  tc.buffer = tc.old;
  tc.old = tc.new_;
  tc.new_ = received;
  kayenne_count(49);
}

void kayenne_port_clear2(WORD record) {
  if (record >= KAYENNE_PORTS) return;
  KAYENNE_PORT& p = kayenne_port[record];
  // The name queue must be emptied before the record is overwritten, since the reset loses the
  // list's head. A failed removal ends the loop instead of repeating it forever.
  while (p.input_list.start != WORD_NONE)
    if (!_unqueue(nullptr, p.input_list.start, &p.input_list.start, &p.input_list.end, __FILE__, __LINE__)) break;
  p = KAYENNE_PORT{};
  // The value reset left the list start at 0, which would read as an entry; an empty list is
  // WORD_NONE at both ends.
  p.input_list = QUEUE_START{WORD_NONE, WORD_NONE};
  p.table_startup = TRUE;
  p.bus_names = kayenne_bus_names;
  p.input_names = kayenne_input_names;
  exec_elapsed_time(&p.calc_gtick);
  kayenne_hunt(p);
  for (WORD t = 0; t < KAYENNE_TABLES; ++t)
    p.table_ctrl[t] = KAYENNE_TABLE{.buffer = 0, .new_ = 1, .old = 2, .table_counted = FALSE, .bytes_received = 0,
                                    .bytes_expected = static_cast<WORD>(kayenne_table_size(t) + 2),
                                    .table_changed = FALSE};
  memset(kayenne_table_me[record], 0, sizeof kayenne_table_me[record]);
  memset(kayenne_table_ex[record], 0, sizeof kayenne_table_ex[record]);
  memset(kayenne_table_ss[record], 0, sizeof kayenne_table_ss[record]);
  memset(kayenne_table_op[record], 0, sizeof kayenne_table_op[record]);
  // Names are text, so their cleared state is blanks rather than zero bytes.
  memset(kayenne_table_sn[record], ' ', sizeof kayenne_table_sn[record]);
  // Without an output index the decoders skip the bus, so nothing is written until the model is
  // set up.
  for (KAYENNE_BUS_CTRL& b : kayenne_bus_ctrl[record]) b.output_index = WORD_NONE;
  for (KAYENNE_INPUT& in : kayenne_input_ctrl[record])
    in = KAYENNE_INPUT{.input_index = WORD_NONE, .key_signal = FALSE, .startup = TRUE, .short_name = {},
                       .long_name = {}};
  kayenne_debug_mirror(record);
}

void kayenne_port_clear(WORD record) {
  if (record >= KAYENNE_PORTS) return;
  kayenne_frame.records[record] = SWITCHER_RECORD{.task_no = TASK_NONE, .logical_port = WORD_NONE,
                                                  .router_index = WORD_NONE, .comled_handle = WORD_NONE};
  kayenne_port_clear2(record);
}

// The line number is the caller's and serves only the trace. Buffers, change flags and the model
// stay as they are; what is lost is the proof that the set is complete.
void kayenne_invalidate_tables(WORD record, int line) {
  if (record >= KAYENNE_PORTS) return;
  KAYENNE_PORT& p = kayenne_port[record];
  kayenne_count(47);
  if (kayenne_traced(record, 0x100)) dbg_printf("\nKLPS: InvalTabs %d", line);
  for (KAYENNE_TABLE& tc : p.table_ctrl) {
    tc.table_counted = FALSE;
    tc.bytes_received = 0;
  }
  // An open table's count was just cleared: the search starts over rather than resume
  // it with the wrong count.
  if (p.rx_state == KYRX_IN_TABLE) kayenne_hunt(p);
  p.table_count_sts = 0;
  p.table_count_name = 0;
  // The next pass decodes all status tables, changed or not.
  p.table_startup = TRUE;
  // The next name table for each source is applied even if its text is the same as before.
  for (KAYENNE_INPUT& in : kayenne_input_ctrl[record]) in.startup = TRUE;
  kayenne_calc_cancel(p);
  kayenne_debug_mirror(record);
}

void kayenne_validate_tables(WORD record) {
  KAYENNE_PORT& p = kayenne_port[record];
  kayenne_router_update(record, p.table_startup);
  p.table_startup = FALSE;
}

// Runs the decoders in table order, 0 to 12, and stops at the first table error. Without a router
// there is nothing to write to and it returns at once.
BOOL kayenne_router_update(WORD record, BOOL startup) {
  if (record >= KAYENNE_PORTS || kayenne_frame.records[record].router_index == WORD_NONE) return FALSE;
  KAYENNE_PORT& p = kayenne_port[record];
  kayenne_count(48);
  BOOL changed = FALSE;
  for (WORD t = 0; t < KAYENNE_STATUS_TABLES; ++t) {
    // The rotation must precede the decoder, which reads the newest buffer and clears the flag. An
    // unchanged table in a full refresh is decoded from the newest buffer it already has.
    if (p.table_ctrl[t].table_changed) kayenne_update_table_buffer(record, t);
    BOOL error = FALSE;
    if (kayenne_decoder_of_type[kayenne_type_of[t]](record, kayenne_instance_of[t], t, startup, &error)) changed = TRUE;
    if (error) {
      kayenne_count(93);
      kayenne_invalidate_tables(record, __LINE__);
      break;
    }
  }
  // A decoder that ran reports TRUE even when it found an error, so a pass cut short still posts
  // the tally calculation for what it wrote.
  if (changed) {
    kayenne_count(50);
    _tally_calc_post(1, __FILE__, __LINE__);
  }
  kayenne_debug_mirror(record);
  return changed;
}

// ---- Header search ----

BOOL kayenne_receive(WORD record, const BYTE* bytes, WORD count) {
  if (record >= KAYENNE_PORTS) return FALSE;
  KAYENNE_PORT& p = kayenne_port[record];
  BOOL boundary = FALSE;
  for (WORD i = 0; i < count; ++i) {
    const BYTE b = bytes[i];
    kayenne_count(4);
    // Cleared for each byte, so the result describes the last one alone.
    boundary = FALSE;
    if (p.rx_state == KYRX_IN_TABLE) {
      KAYENNE_TABLE& tc = p.table_ctrl[p.rx_table];
      kayenne_count(24);
      // The count includes the header, hence the 2. An ME table expects 41 bytes, and its last
      // data byte arrives with the count at 40 and goes to index 38.
      p.rx_area[tc.bytes_received - 2] = b;
      if (++tc.bytes_received < tc.bytes_expected) continue;
      kayenne_count(25);
      const WORD t = p.rx_table;
      // The table is closed before it is processed, so an invalidation caused by its content finds
      // no open table.
      p.rx_state = KYRX_HUNTING;
      p.rx_area = nullptr;
      if (kayenne_type_of[t] == KYT_SN)
        kayenne_name_complete(record, t);
      else
        kayenne_status_complete(record, t);
      if (i + 1 == count) {
        kayenne_count(31);
        boundary = TRUE;
      }
      continue;
    }
    kayenne_count(1);
    if (b < 0xF0) {
      kayenne_count(6);
      p.rx_run = 0;
      continue;
    }
    // The pair slides by one byte. For 0xF2 0xF8 0xF1 the pair F2 F8 fails with code 2, then F8 F1
    // gives type 0, instance 0 and opens ME0.
    p.rx_first = p.rx_second;
    p.rx_second = b;
    if (++p.rx_run == 1) {
      kayenne_count(7);
      continue;
    }
    kayenne_count(2);
    if (kayenne_traced(record, 0x01)) dbg_printf("%02x %02x, ", p.rx_first, b);
    // The type code is 8-13; a failed pair keeps the run, so the next high byte pairs
    // with this one.
    const WORD code = static_cast<WORD>(p.rx_first & 0x0F);
    if (code < 8 || code > 13) {
      kayenne_count(8);
      kayenne_count(80);
      continue;
    }
    const WORD type = static_cast<WORD>(code - 8);
    // A low nibble of 0 wraps to 65535 in the unsigned type, so the test below rejects it along
    // with instances that are too high.
    const WORD instance = static_cast<WORD>((b & 0x0F) - 1);
    if (instance >= kayenne_instance_count[type]) {
      kayenne_count(9);
      kayenne_count(81);
      continue;
    }
    kayenne_open(record, type, instance);
  }
  kayenne_debug_mirror(record);
  return boundary;
}

// ---- The port task ----

BOOL kayenne_read(LPORT lport, const BYTE* bytes, WORD count, BOOL full) {
  const WORD record = kayenne_record_of(lport);
  if (record >= KAYENNE_PORTS) return TRUE;
  KAYENNE_PORT& p = kayenne_port[record];
  if (full) {
    if (debug_channel == lport) dbg_printf("\nKayenne(%d) rx buffer full (%d bytes) ", lport, count);
    // Bytes were lost: a table held open would take a later message's bytes as its own.
    kayenne_hunt(p);
    return TRUE;
  }
  if (!switcher_hooks.xover_local_active(KAYENNE_XOVER_NODE)) {
    // A standby unit drops what it reads; its tables keep their last content.
    kayenne_hunt(p);
    return TRUE;
  }
  kayenne_count(3);
  // Waiting name changes are handled before the new bytes are parsed.
  kayenne_input_name_check(record);
  if (debug_channel == lport)
    for (WORD i = 0; i < count; ++i) _dbl_write4(bytes[i]);
  return kayenne_receive(record, bytes, count);
}

void kayenne_cycle_end(LPORT lport, COMERR rc) {
  const WORD record = kayenne_record_of(lport);
  if (record >= KAYENNE_PORTS) return;
  KAYENNE_PORT& p = kayenne_port[record];
  kayenne_count(43);
  // The time-out code alone: data stopped in the middle. A silent line also carries the
  // nothing-received bit and leaves the tables valid.
  if (rc == ASYNC_TIMEOUT) {
    kayenne_count(92);
    kayenne_hunt(p);
    kayenne_invalidate_tables(record, __LINE__);
    return;
  }
  // The delay is counted down only at cycle ends, so the post comes at the first one after it has
  // run out. With 500 ms set, ends 300 and then 250 ms apart leave 200 and then -50, and the
  // second one posts.
  if (p.calc_timer <= 0) return;
  p.calc_timer -= exec_elapsed_time(&p.calc_gtick);
  if (p.calc_timer > 0) return;
  dbg_printf("\nKayenne delayed tally calc ");
  kayenne_calc_cancel(p);
  _tally_calc_post(1, __FILE__, __LINE__);
}

void kayenne_cycle(LPORT lport, BYTE* buffer) {
  const WORD record = kayenne_record_of(lport);
  if (record < KAYENNE_PORTS) kayenne_count(1);
  WORD length = KAYENNE_RX_SIZE;
  COMERR rc = AsyncReceiveBuffer(lport, buffer, &length, switcher_ms16(KAYENNE_RX_WAIT_MS), nullptr);
  WORD done = 0;
  while (rc == 0) {
    if (record < KAYENNE_PORTS) kayenne_count(2);
    // Reads in a cycle add up. With 200, 200 and 112 bytes the first two are parsed at offsets 0
    // and 200; the third makes 512, so it is dropped as a full buffer and the cycle ends.
    const WORD total = static_cast<WORD>(done + length);
    BOOL ended = FALSE;
    {
      // The lock is held per read, never across a wait for data.
      SwitcherPortLock lock(RM_GVKAYENNE, lport);
      ended = kayenne_read(lport, buffer + done, length, total >= KAYENNE_RX_SIZE);
    }
    if (ended) {
      if (record < KAYENNE_PORTS) kayenne_count(33);
      break;
    }
    if (record < KAYENNE_PORTS) kayenne_count(32);
    done = total;
    length = 0;
    rc = AsyncReceiveBuffer(lport, nullptr, &length, switcher_ms16(KAYENNE_RX_WAIT_MS), nullptr);
  }
  SwitcherPortLock lock(RM_GVKAYENNE, lport);
  kayenne_cycle_end(lport, rc);
}

DWORD kayenne_task(void* user) {
  // The logical port number travels in the pointer value itself; nothing is dereferenced.
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(user));
  const WORD record = lport < SWITCHER_LPORTS ? kayenne_record_of(lport) : KAYENNE_PORTS;
  if (record >= KAYENNE_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  const TASKHDL self = kayenne_frame.records[record].task_no;
  BYTE buffer[KAYENNE_RX_SIZE];
  while (!exec_task_return(self)) kayenne_cycle(lport, buffer);
  return 0;
}

// ---- Driver-table operations ----

BOOL kayenne_init() {
  if (!kayenne_cs_freelist) _InitializeCriticalSection(&kayenne_cs_freelist, 0, __FILE__, __LINE__);
  switcher_frame_init(kayenne_frame);
  for (WORD r = 0; r < KAYENNE_PORTS; ++r) {
    // In zeroed memory the list start is 0, which the clearing below would take for a queued entry
    // to remove.
    kayenne_port[r].input_list = QUEUE_START{WORD_NONE, WORD_NONE};
    kayenne_port_clear2(r);
  }
  return TRUE;
}

BOOL kayenne_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  return switcher_frame_setup(kayenne_frame, lport, format, device_index, first_device);
}

BOOL kayenne_remove(LPORT lport, DEVIDX device_index, BOOL) {
  return switcher_frame_remove(kayenne_frame, lport, device_index);
}

BOOL kayenne_init_fnc(PPORT pport, MEMIDX, MEMIDX io_index, WORD io_event) {
  return switcher_frame_name_event(kayenne_frame, pport, io_index, io_event,
                                   [](WORD record) -> QUEUE_START& { return kayenne_port[record].input_list; });
}

BOOL kayenne_remote_setup(WORD router_index) {
  // Passing KAYENNE_PORTS means no record: the model is built in the router but no output or input
  // indexes are kept.
  kayenne_router_setup(router_index, KAYENNE_PORTS);
  return TRUE;
}
