// Kayenne table decoding (see kayenne.h): the switcher model built from the bus and
// source tables with its DPM signals, the decoders of the ME, EX, SS and OP tables into
// bus crosspoints (with the suite assignment of the ME tables and the on-air bus of the
// OP tables), and the source names of the SN tables.
#include <cstdio>
#include <cstring>

#include "drivers/switcher/kayenne.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/switcher_model.h"
#include "drivers/switcher/switcher_names.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/routerio_tally.h"
#include "router/rxpt.h"
#include "system/option_globals.h"
#include "tally/signals.h"
#include "tally/tally.h"

namespace {

// What one decoder run works on.
struct KayenneRun {
  WORD record;
  // The router whose crosspoints the run writes, taken from the frame's record.
  MEMIDX router;
  WORD table_no;
  WORD instance;
  // Points at the newest buffer in the table store, not at a copy, so the buffers must not rotate
  // during a run.
  const BYTE* nw;
  // Set to TRUE on an illegal source and not cleared by the decoders; the caller starts it at
  // FALSE.
  BOOL* error;
  bool me;  // the ME decoder counts its steps
};

void kayenne_decode_count(const KayenneRun& d, WORD index) {
  if (d.me) kayenne_count(index);
}

// Locates the new buffer; false when the table is neither changed nor refreshed.
bool kayenne_decode_begin(KayenneRun& d, WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error) {
  // Name tables, numbers 13 and 14, are refused here; they go through kayenne_tblproc_sn.
  if (record >= KAYENNE_PORTS || table_no >= KAYENNE_STATUS_TABLES) return false;
  KAYENNE_TABLE& tc = kayenne_port[record].table_ctrl[table_no];
  d = KayenneRun{.record = record, .router = kayenne_frame.records[record].router_index, .table_no = table_no,
                 .instance = instance, .nw = kayenne_table_buffer(record, table_no, tc.new_), .error = table_error,
                 .me = kayenne_table_type(table_no) == KYT_ME};
  kayenne_decode_count(d, 64);
  if (!tc.table_changed && !startup) {
    kayenne_decode_count(d, 65);
    return false;
  }
  // Cleared before the buses are written, so a table that turns out to hold an error is also no
  // longer marked as changed.
  tc.table_changed = FALSE;
  return true;
}

// The new buffer becomes the shown one.
void kayenne_decode_end(const KayenneRun& d) {
  // Needs the old index as it stands after the rotation. The copy makes both buffers hold what the
  // model shows, while the receiving buffer is left alone.
  const KAYENNE_TABLE& tc = kayenne_port[d.record].table_ctrl[d.table_no];
  memcpy(kayenne_table_buffer(d.record, d.table_no, tc.old), d.nw, kayenne_table_size(d.table_no));
}

void kayenne_decode_trace(const KayenneRun& d, const char* what, MEMIDX output, WORD bus, MEMIDX input) {
  if (d.me && kayenne_traced(d.record, 0x80))
    dbg_printf("\n%s out %d %s in %d", what, output, kayenne_bus_name(bus), input);
}

// One source of a mixer bus on or off.
void kayenne_decode_mix(const KayenneRun& d, WORD bus, bool on, WORD source) {
  // The output is tested before the input is looked up, because the lookup creates a missing
  // input. A bus without an output therefore adds no source to the router here.
  const MEMIDX output = kayenne_bus_ctrl[d.record][bus].output_index;
  if (output == WORD_NONE) return;
  const MEMIDX input = kayenne_input_index(d.record, source);
  if (input == WORD_NONE) return;
  kayenne_decode_trace(d, on ? "ROUTER_UPDATE_MIXON" : "ROUTER_UPDATE_MIXOFF", output, bus, input);
  // Adds or removes this one source, as a mixer bus can carry several at once. The select decoder
  // makes the same call with the fourth argument FALSE, for a bus that carries one source.
  _router_write_inputs(d.router, output, on ? TRUE : FALSE, TRUE, 1, &input, __FILE__, __LINE__);
}

// All listed bits must be set: with a count of 2, one bit alone gives false. A count of 0 would
// give true, so callers must skip filler entries first.
bool kayenne_decode_selected(const KayenneRun& d, const KAYENNE_SELECTION& s) {
  for (WORD l = 0; l < s.count && l < 2; ++l) {
    // Byte position 255 marks an entry without a usable location. It is reported and treated as
    // off instead of being used as an index beyond the table.
    if (s.loc[l].table_byte == 255) {
      REPORT_ERROR(RPT_FATAL, "");
      return false;
    }
    if (!(d.nw[s.loc[l].table_byte] & s.loc[l].table_bit)) return false;
  }
  return true;
}

// A mixer bus: each source on exactly while all of its bits are set.
void kayenne_decode_mixer(const KayenneRun& d, WORD bus, const KAYENNE_SELECTION* selection, WORD count) {
  kayenne_decode_count(d, 66);
  if (d.me && kayenne_traced(d.record, 0x80)) dbg_printf("\nMIX ");
  // A bus whose selection pointer is null must have a count of 0, since the pointer is used on the
  // first turn.
  for (WORD i = 0; i < count; ++i) {
    const KAYENNE_SELECTION& s = selection[i];
    if (s.count == 0) continue;
    const bool on = kayenne_decode_selected(d, s);
    kayenne_decode_count(d, on ? 67 : 68);
    // Off is written as well as on, so a source whose bits have gone out since the last copy
    // leaves the bus.
    kayenne_decode_mix(d, bus, on, s.input_no);
  }
}

// A source-byte bus; a source beyond 146 is a table error and the bus keeps its source.
void kayenne_decode_select(const KayenneRun& d, WORD bus) {
  kayenne_decode_count(d, 72);
  const WORD position = kayenne_bus_info(bus).table_byte;
  const WORD value = d.nw[position];
  // The limit is 147, so 146 is accepted and 147 is refused. The error does not stop this run: the
  // remaining buses are still decoded, and the caller invalidates the tables afterwards.
  if (value >= KAYENNE_SOURCE_LIMIT) {
    kayenne_decode_count(d, 74);
    kayenne_decode_count(d, 95);
    *d.error = TRUE;
    if (debug_channel == kayenne_frame.records[d.record].logical_port)
      dbg_printf("\nKLPS illegal i/p tbl %s instance %d byte %d value %d ", kayenne_table_name(d.table_no), d.instance,
                 position, value);
    return;
  }
  const MEMIDX output = kayenne_bus_ctrl[d.record][bus].output_index;
  // Creates the source's input on first use, so the model gains an input when a table first
  // selects it.
  const MEMIDX input = kayenne_input_index(d.record, value);
  if (output == WORD_NONE || input == WORD_NONE) return;
  kayenne_decode_count(d, 73);
  if (d.me && kayenne_traced(d.record, 0x80)) dbg_printf("\nSELECT ");
  kayenne_decode_trace(d, "ROUTER_UPDATE_SELECT", output, bus, input);
  _router_write_inputs(d.router, output, TRUE, FALSE, 1, &input, __FILE__, __LINE__);
}

// The order of the list is the order of the crosspoint writes. The bus's own type, not the
// table's, selects the decoder, so one table can mix both kinds.
void kayenne_decode_buses(const KayenneRun& d, const WORD* buses, WORD count) {
  for (WORD i = 0; i < count; ++i) {
    const KAYENNE_BUS_INFO& info = kayenne_bus_info(buses[i]);
    if (info.xtype == KYB_MIX)
      kayenne_decode_mixer(d, buses[i], info.selection, info.selections);
    else
      kayenne_decode_select(d, buses[i]);
  }
}

// The stage's outputs on the suite buses of the logical stage byte 38 names, off all
// others.
void kayenne_decode_suites(const KayenneRun& d) {
  // The high nibble is the suite, 1 or 2, and the low nibble the logical stage, 0 to 4. Byte 0x23
  // means suite 2, stage 3, so the match is at s = 1, m = 3. Byte 0x00 matches no suite and
  // switches the stage off everywhere.
  const WORD suite = static_cast<WORD>(d.nw[38] >> 4);
  const WORD stage = static_cast<WORD>(d.nw[38] & 0x0F);
  for (WORD kind = 0; kind < 10; ++kind) {
    const WORD source = kayenne_input_lookup_suite(d.instance, kind);
    kayenne_decode_count(d, 76);
    for (WORD s = 0; s < 2; ++s)
      for (WORD m = 0; m < 5; ++m) {
        const bool on = suite == s + 1 && stage == m;
        kayenne_decode_count(d, 77);
        kayenne_decode_count(d, on ? 78 : 79);
        kayenne_decode_mix(d, kayenne_bus_lookup_suite(s, m, kind), on, source);
      }
  }
}

// Each OP output's re-entry on or off the on-air bus (even after an illegal source).
void kayenne_decode_onair(const KayenneRun& d) {
  // The six OP tables share this one bus, and each run switches just the selections of its own
  // instance. Eight entries are passed, and those with a count of 0 are skipped as filler.
  kayenne_decode_mixer(d, KAYENNE_BUS_ONAIR, kayenne_onair_selection(d.instance), 8);
}

// One status table: nothing unless changed or refreshed; else its buses in order, the
// table's own step, and the new buffer kept as the shown one.
BOOL kayenne_decode_table(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error,
                          const WORD* buses, WORD count, void (*then)(const KayenneRun&)) {
  KayenneRun d{};
  // FALSE here means nothing was written. Once past this point the result is TRUE, even if a bus
  // reported an illegal source.
  if (!kayenne_decode_begin(d, record, instance, table_no, startup, table_error)) return FALSE;
  kayenne_decode_buses(d, buses, count);
  // The table's own step, null for EX and SS, must run before the end step so that the whole table
  // has been applied when the shown buffer is brought up to date.
  if (then) then(d);
  kayenne_decode_end(d);
  return TRUE;
}

// The DPM channel's output feeds both its video and its key source.
void kayenne_decode_dpm_signals(MEMIDX router, const char* router_name) {
  char rname[SWITCHER_NAME_SIZE];
  snprintf(rname, sizeof rname, "%s", router_name);
  // For n = 1 the output DPMOUT1V is connected to the sources DPM1V and DPM1K. The first call
  // names the signal with the router name followed by the output name; the second passes no name
  // but the same signal variable.
  for (int n = 1; n <= 4; ++n) {
    char output[12], video[8], key[8], name[2 * SWITCHER_NAME_SIZE + 12];
    snprintf(output, sizeof output, "DPMOUT%dV", n);
    snprintf(video, sizeof video, "DPM%dV", n);
    snprintf(key, sizeof key, "DPM%dK", n);
    snprintf(name, sizeof name, "%s%s", router_name, output);
    MEMIDX signal = WORD_NONE, srouter = WORD_NONE, out = WORD_NONE;
    signal_connect2(name, rname, output, rname, video, TRUE, &signal, &srouter, &out);
    signal_connect2(nullptr, rname, output, rname, key, TRUE, &signal, &srouter, &out);
  }
  (void)router;
}

// The model spec's view of the bus table.
const char* kayenne_decode_spec_reentry(WORD bus) {
  // An entry equal to KAYENNE_INPUTS means the bus has no re-entry, which the model builder is
  // told by a null name.
  const WORD input = kayenne_bus_info(bus).reentry_input;
  return input < KAYENNE_INPUTS ? kayenne_input_name(input) : nullptr;
}
// All buses are created, with no optional ones, and all get the same output type.
BOOL kayenne_decode_spec_created(WORD) { return TRUE; }
OUTPUT_TYPE kayenne_decode_spec_type(WORD) { return OPT_SWITCH; }

// The builder learns about the buses only through these callbacks, so the bus table remains the
// one place where names and re-entries are kept.
const SWITCHER_MODEL_SPEC kayenne_decode_spec = {
    .bus_count = KAYENNE_BUSES,
    .bus_name = kayenne_bus_name,
    .bus_created = kayenne_decode_spec_created,
    .bus_type = kayenne_decode_spec_type,
    .reentry = kayenne_decode_spec_reentry,
    .bus_info = FALSE,
    .reentry_bus0 = TRUE,
};

// Both labels of a source input, announced to partner units.
void kayenne_decode_label(WORD record, MEMIDX input, const KAYENNE_INPUT& in) {
  // The label is set locally first, then the same texts and lengths are passed to the partner
  // hook. Both must use 6 and 12 characters, the sizes of the name fields in the SN table.
  set_router_input_label_conditionally(input, in.short_name, 6, in.long_name, 12);
  switcher_hooks._vidiru_IO_name_update(FALSE, kayenne_frame.records[record].router_index, input, in.short_name, 6,
                                        in.long_name, 12, __FILE__, __LINE__);
}

bool kayenne_decode_name_ok(WORD record, WORD instance, const BYTE* table, const char* name, WORD length,
                            int which) {
  // Only the given length is checked, as the names in a table have fixed width and no terminator.
  // The last argument tells the trace which name failed: 1 for the long one, 2 for the short one.
  if (strn_printable(name, length)) return true;
  if (debug_channel == kayenne_frame.records[record].logical_port) {
    dbg_printf("\nKayenne SN table instance %d bad characters (%d)", instance, which);
    if (debug_output_verbosity & 0x02) {
      dbg_printf("\nklps SN: ");
      for (WORD i = 0; i < 19; ++i) dbg_printf("%02x ", table[i]);
    }
  }
  return false;
}

}  // namespace

// ---- The model ----

BOOL kayenne_router_setup(MEMIDX router, WORD record) {
  // Any record number from KAYENNE_PORTS up means a build without a port record, and the
  // per-record arrays are then left untouched.
  const bool with_record = record < KAYENNE_PORTS;
  char router_name[SWITCHER_NAME_SIZE] = "";
  // Signal names are formed from the router's name, so a router without one is refused before
  // anything is built.
  if (get_router_name(router_name, sizeof router_name, router) == 0 || router_name[0] == '\0') return FALSE;
  MEMIDX outputs[KAYENNE_BUSES];
  MEMIDX reentries[KAYENNE_BUSES];
  const BOOL built = switcher_model_build(kayenne_decode_spec, router, outputs, reentries);
  const bool traced = with_record && debug_channel == kayenne_frame.records[record].logical_port;
  for (WORD bus = 0; bus < KAYENNE_BUSES; ++bus) {
    // The indexes are stored before the build result is tested, so they are recorded even when the
    // function goes on to return FALSE.
    if (with_record) kayenne_bus_ctrl[record][bus].output_index = outputs[bus];
    if (traced && outputs[bus] != WORD_NONE)
      dbg_printf("\n output_index = %d - bus_names[%d] = %s", outputs[bus], bus, kayenne_bus_name(bus));
    const WORD number = kayenne_bus_info(bus).reentry_input;
    if (!with_record || reentries[bus] == WORD_NONE || number >= KAYENNE_INPUTS) continue;
    // Filling in the re-entry inputs here means kayenne_input_index finds them at once and does
    // not create them again.
    kayenne_input_ctrl[record][number].input_index = reentries[bus];
    // Slot 0 holds the source number and slot 1 the value 1. The same pair is written for inputs
    // created on demand, so both kinds look alike to a reader of these slots.
    router_input_info_set(reentries[bus], 0, number);
    router_input_info_set(reentries[bus], 1, 1);
  }
  if (!built) return FALSE;
  kayenne_decode_dpm_signals(router, router_name);
  return TRUE;
}

// Creates the input on first request and keeps its index in the record. If creation fails the
// entry stays WORD_NONE, so the next request tries again.
MEMIDX kayenne_input_index(WORD record, WORD input) {
  if (record >= KAYENNE_PORTS || input >= KAYENNE_INPUTS) return WORD_NONE;
  KAYENNE_INPUT& in = kayenne_input_ctrl[record][input];
  if (in.input_index != WORD_NONE) return in.input_index;
  const MEMIDX router = kayenne_frame.records[record].router_index;
  if (router == WORD_NONE) return WORD_NONE;
  in.input_index = switcher_input_create(router, kayenne_input_name(input));
  if (in.input_index != WORD_NONE) {
    router_input_info_set(in.input_index, 0, input);
    router_input_info_set(in.input_index, 1, 1);
  }
  return in.input_index;
}

// ---- Decoders ----

BOOL kayenne_tblproc_me(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error) {
  // The instance picks a row of the bus list, so it is checked before the list is touched.
  if (instance >= 5) return FALSE;
  return kayenne_decode_table(record, instance, table_no, startup, table_error, kayenne_bus_lookup_me[instance], 26,
                              kayenne_decode_suites);
}

BOOL kayenne_tblproc_ex(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error) {
  // EX has a single instance, so there is one bus list and no range check.
  return kayenne_decode_table(record, instance, table_no, startup, table_error, kayenne_bus_lookup_ex, 12, nullptr);
}

BOOL kayenne_tblproc_ss(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error) {
  return kayenne_decode_table(record, instance, table_no, startup, table_error, kayenne_bus_lookup_ss, 9, nullptr);
}

BOOL kayenne_tblproc_op(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error) {
  if (instance >= 6) return FALSE;
  // Each OP run decodes its own eight buses first, then its share of the on-air bus.
  return kayenne_decode_table(record, instance, table_no, startup, table_error, kayenne_bus_lookup_op[instance], 8,
                              kayenne_decode_onair);
}

// ---- Source names ----

BOOL kayenne_tblproc_sn(WORD record, WORD instance, const BYTE* table, BOOL* table_error) {
  if (record >= KAYENNE_PORTS) return FALSE;
  // The 19 data bytes are the source number at 0, the long name at 1-12 and the short name at
  // 13-18.
  const char* long_name = reinterpret_cast<const char*>(table + 1);
  const char* short_name = reinterpret_cast<const char*>(table + 13);
  // The text is checked before the number, so unreadable characters count as a table error even in
  // a table whose number is 0.
  if (!kayenne_decode_name_ok(record, instance, table, long_name, 12, 1) ||
      !kayenne_decode_name_ok(record, instance, table, short_name, 6, 2)) {
    *table_error = TRUE;
    return FALSE;
  }
  const WORD number = table[0];
  // Number 0 names no source here: the table is accepted and ignored.
  if (number == 0) return TRUE;
  if (number >= KAYENNE_SOURCE_LIMIT) {
    *table_error = TRUE;
    if (debug_channel == kayenne_frame.records[record].logical_port) dbg_printf("\nIllegal input in Kayenne SN table");
    return TRUE;
  }
  KAYENNE_INPUT& in = kayenne_input_ctrl[record][number];
  const bool long_differs = strncmp(long_name, in.long_name, 12) != 0;
  const bool short_differs = strncmp(short_name, in.short_name, 6) != 0;
  // Repeated tables with the same text end here, which keeps the stream from setting labels and
  // informing partner units over and over. The startup flag lets one table per source through
  // after an invalidation.
  if (!long_differs && !short_differs && !in.startup) return TRUE;
  if (long_differs) kayenne_count(64);
  if (short_differs) kayenne_count(65);
  // The record is updated before the label step, which sends the record's text. Its arrays are one
  // byte longer than the fields, 13 and 7, leaving room for a terminator.
  strncopy(in.long_name, long_name, 12);
  strncopy(in.short_name, short_name, 6);
  const MEMIDX input = kayenne_input_index(record, number);
  if (input != WORD_NONE) kayenne_decode_label(record, input, in);
  if (in.startup) {
    kayenne_count(66);
    KAYENNE_PORT& p = kayenne_port[record];
    // Each source named for the first time restarts the delay at 500 ms, so a burst of names leads
    // to one tally calculation after the last of them rather than one per name.
    p.calc_timer = KAYENNE_CALC_MS;
    exec_elapsed_time(&p.calc_gtick);
    // Later tables for this source must differ in text to be applied, and they no longer restart
    // the delay.
    in.startup = FALSE;
  }
  return TRUE;
}

void kayenne_input_name_check(WORD record) {
  if (record >= KAYENNE_PORTS) return;
  // Works on the record's queue of inputs waiting for their names. The whole input array is
  // passed, so a queued router input can be matched to its source.
  switcher_names_recheck(kayenne_port[record].input_list, kayenne_frame.records[record].router_index,
                         kayenne_input_ctrl[record], KAYENNE_INPUTS);
}
