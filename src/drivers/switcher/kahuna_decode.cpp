// Kahuna table decoding (see kahuna.h): the switcher model built from the bus and
// source tables, the decoders of the ME, EX, SS and OP tables into bus crosspoints and
// key-source marks, the clip key-source rule, and the source names of the SN tables.
#include <cstdio>
#include <cstring>

#include "drivers/switcher/kahuna.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/switcher_model.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "router/rxpt.h"
#include "system/option_globals.h"
#include "tally/tally.h"

namespace {

// Last of the 11 rows of inp_selection_table. The mode buses of EX and SS use it: the first column
// of entry k is the input that mode bit k switches.
constexpr WORD kahuna_decode_sel_mode_row = 10;
// Indexed by table type, not by table number; kahuna_decode_reject does the conversion.
constexpr const char* kahuna_decode_table_names[4] = {"ME", "EX", "SS", "OP"};

// Trace bits of debug_output_verbosity.
constexpr WORD kahuna_trace_op_all = 0x2;
constexpr WORD kahuna_trace_op_changed = 0x4;
constexpr WORD kahuna_trace_sn_bytes = 0x8;
constexpr WORD kahuna_trace_ex = 0x40;
constexpr WORD kahuna_trace_me = 0x80;
constexpr WORD kahuna_trace_names = 0x100;

// What one decoder run works on.
struct KahunaDecode {
  WORD record;
  MEMIDX router;
  // Counts through all the types, while instance counts within one: tables 0-3 are ME0-ME3, so
  // table 5 is EX instance 1.
  WORD table_no;
  WORD instance;
  const BYTE* nw;
  // Writable because the EX and OP decoders store single bytes here as they finish them, and
  // kahuna_decode_end stores the rest.
  BYTE* old;
  // The caller's flag. Decoding only ever sets it to TRUE, so the caller has to clear it
  // beforehand.
  BOOL* error;
  WORD new_no;  // buffer numbers, for the trace
  WORD old_no;
};

// A trace line of `bits` prints only while the debug console follows this record's port.
bool kahuna_decode_traced(WORD record, WORD bits) {
  // The range test comes first because KAHUNA_PORTS also means "no record" and would index past
  // the records array.
  return record < KAHUNA_PORTS && debug_channel == kahuna_frame.records[record].logical_port &&
         (debug_output_verbosity & bits) != 0;
}

// The head of a bus's trace line: table, instance, bus and the buffers decoded.
void kahuna_decode_trace_bus(const KahunaDecode& d, const char* table, WORD bus) {
  dbg_printf("\nKAHN %s%d %s new %d old %d ", table, d.instance, kahuna_bus_names[bus], d.new_no, d.old_no);
}

// One input of a mix/effects bus: its slot and in-use bits and whether it was switched on.
void kahuna_decode_trace_slot(WORD input, bool slot, bool in_use, bool on) {
  dbg_printf("i/p %d slot %d use %d %s", input, slot ? 1 : 0, in_use ? 1 : 0, on ? "(on) " : "(off) ");
}

// One input of an EX bus, switched by its bit.
void kahuna_decode_trace_bit(WORD input, bool on) {
  dbg_printf("i/p %d bit %d %s", input, on ? 1 : 0, on ? "(on) " : "(off) ");
}

// The inputs a bus carries, read back from the Router.
void kahuna_decode_trace_status(const KahunaDecode& d, WORD bus) {
  // Reading the Router back shows the outcome of the writes, which can differ from the table when
  // an output or input is missing.
  const MEMIDX output = kahuna_bus_ctrl[d.record][bus].op_index;
  if (output == WORD_NONE) {
    dbg_printf("no output ");
    return;
  }
  MEMIDX list[KAHUNA_INPUTS];
  const WORD n = get_router_status5(output, list, KAHUNA_INPUTS);
  dbg_printf("carries: ");
  for (WORD i = 0; i < n; ++i) {
    // The initialiser zeroes all 32 bytes and the call is offered 31, so the text stays terminated
    // even at full length.
    char name[32] = "";
    get_router_input_name(d.router, name, sizeof name - 1, 1, list[i]);
    dbg_printf("%s ", name);
  }
}

const char* kahuna_decode_bus_name(WORD bus) { return kahuna_bus_names[bus]; }
BOOL kahuna_decode_bus_created(WORD bus) { return kahuna_bus_info[bus].create_bus; }
// Every Kahuna bus output is a one-source output; the bit-per-source buses are
// written with mixer TRUE.
OUTPUT_TYPE kahuna_decode_bus_type(WORD) { return OPT_SWITCH; }
const char* kahuna_decode_reentry(WORD bus) {
  // Input number 0 stands for "no re-entry", so it is turned into a null name and is never looked
  // up.
  const WORD input = kahuna_bus_info[bus].reentry_inp;
  return input ? kahuna_inp_names[input] : nullptr;
}

// Shared by all records: the callbacks get only a bus number and read constant tables, so nothing
// in here depends on a port.
constexpr SWITCHER_MODEL_SPEC kahuna_decode_spec = {
    .bus_count = KAHUNA_BUSES,
    .bus_name = kahuna_decode_bus_name,
    .bus_created = kahuna_decode_bus_created,
    .bus_type = kahuna_decode_bus_type,
    .reentry = kahuna_decode_reentry,
    .bus_info = FALSE,
    .reentry_bus0 = TRUE,
};

// A table_bit of 8 or more means the bus has no such bit. It reads as off, and testing it first
// keeps the byte from being fetched at all. With bit 3, a byte of 0x08 gives true.
bool kahuna_decode_bit(const BYTE* table, const TABLE_LOC& loc) {
  return loc.table_bit < 8 && ((table[loc.table_byte] >> loc.table_bit) & 1);
}

MEMIDX kahuna_decode_output(const KahunaDecode& d, WORD bus) { return kahuna_bus_ctrl[d.record][bus].op_index; }

// Switches one input on or off on a bit-per-source bus.
void kahuna_decode_mix(const KahunaDecode& d, WORD bus, bool on, WORD input) {
  // A bus without an output and an empty slot of the selection table are both normal here and are
  // passed over silently. Switching an input off can still create it, since the index lookup makes
  // missing inputs.
  const MEMIDX output = kahuna_decode_output(d, bus);
  if (output == WORD_NONE || input == WORD_NONE) return;
  const MEMIDX index = kahuna_inp_index(d.record, input);
  if (index == WORD_NONE) return;
  _router_write_inputs(d.router, output, on ? TRUE : FALSE, TRUE, 1, &index, __FILE__, __LINE__);
}

// A source number the bus cannot carry: the table is refused.
void kahuna_decode_reject(const KahunaDecode& d, WORD position, WORD value) {
  *d.error = TRUE;
  char line[96];
  // Table numbers are folded into the four types: below 4 is ME, 4-5 EX, 6 SS and the rest OP.
  // Table 8 thus prints as OP.
  snprintf(line, sizeof line, "\nKAHN illegal i/p tbl %s instance %d byte %d value %d ",
           kahuna_decode_table_names[d.table_no < 4 ? 0 : d.table_no < 6 ? 1 : d.table_no == 6 ? 2 : 3], d.instance,
           position, value);
  dbg_printf("%s", line);
  REPORT_ERROR(RPT_WARNING, "Illegal inp in Kahuna table");
}

// Writes a one-source bus from its crosspoint byte; false (a table error) for a
// source above the bus's limit, the bus left as it was. *source gets the number.
bool kahuna_decode_select(const KahunaDecode& d, WORD bus, WORD* source) {
  // The limit comes from the record's own bus data, where set-up has already picked the one for
  // the model, and not from kahuna_bus_info. It is inclusive: with a limit of 128, source 128 is
  // written and 129 refuses the table.
  const BYTE position = kahuna_bus_info[bus].xpt_status.table_byte;
  const WORD value = d.nw[position];
  if (value > kahuna_bus_ctrl[d.record][bus].inp_limit) {
    kahuna_decode_reject(d, position, value);
    return false;
  }
  *source = value;
  const MEMIDX output = kahuna_decode_output(d, bus);
  const MEMIDX input = kahuna_inp_index(d.record, value);
  // A missing output or input only skips the write. The result is still true, because the byte
  // itself was legal and the caller may need the source for its key handling.
  if (output != WORD_NONE && input != WORD_NONE)
    _router_write_inputs(d.router, output, TRUE, FALSE, 1, &input, __FILE__, __LINE__);
  return true;
}

// A keyed pair's one-source bus: the source, then the key bus's mark or the video
// bus's clip key source.
bool kahuna_decode_keyed_select(const KahunaDecode& d, WORD bus, bool keyed) {
  // Writes the crosspoint first and handles keying only for a legal source. A key bus sets or
  // clears the mark on its source according to the bit; a video bus acts only when keyed and
  // paired with a co-bus.
  WORD source = 0;
  if (!kahuna_decode_select(d, bus, &source)) return false;
  const BUS_INFO& info = kahuna_bus_info[bus];
  if (info.mode == KBM_KEY) {
    const MEMIDX input = kahuna_inp_index(d.record, source);
    if (input != WORD_NONE) router_keysource(input, 1, keyed ? 1 : 0);
  } else if (keyed && info.cobus) {
    check_cks_input(d.record, d.router, bus, source);
  }
  return true;
}

// Locates the table's buffers; false when the table is neither changed nor refreshed.
bool kahuna_decode_begin(KahunaDecode& d, WORD record, WORD instance, WORD table_no, BOOL startup,
                         BOOL* table_error) {
  // The record and table number index the arrays unchecked, so callers must pass a real record and
  // a table number below KAHUNA_TABLES.
  KAHUNA_TABLE& tc = kahuna_port[record].table_ctrl[table_no];
  d = KahunaDecode{.record = record, .router = kahuna_frame.records[record].router_index, .table_no = table_no,
                   .instance = instance, .nw = kahuna_table_buffer(record, table_no, tc.new_),
                   .old = kahuna_table_buffer(record, table_no, tc.old), .error = table_error, .new_no = tc.new_,
                   .old_no = tc.old};
  if (!tc.table_changed && !startup) return false;
  // Cleared before decoding, so a table that is refused half-way is not taken up again until the
  // flag is set anew or a full refresh runs.
  tc.table_changed = FALSE;
  return d.nw && d.old;
}

// Reached only when the whole table was accepted. A refused table returns earlier, and its old
// buffer keeps all bytes that were not stored one by one.
void kahuna_decode_end(const KahunaDecode& d) { memcpy(d.old, d.nw, kahuna_table_size(d.table_no)); }

// One bit per difference: new 0x05 against old 0x04 gives 0x01. A refresh returns 0xFF so that
// each bit is written whether it moved or not.
BYTE kahuna_decode_changed(const KahunaDecode& d, WORD position, BOOL startup) {
  return startup ? 0xFF : static_cast<BYTE>(d.nw[position] ^ d.old[position]);
}

// A clip key source's input: 1-8 are SSPLAY1-8 (121-128), 9-16 SSPLAY9-16 (81-88).
WORD kahuna_decode_player_input(WORD player) { return player <= 8 ? 120 + player : 72 + player; }

bool kahuna_decode_printable(const BYTE* field, WORD length) {
  // A zero byte ends the field, so an empty name passes and whatever follows the zero is not
  // examined.
  for (WORD i = 0; i < length && field[i]; ++i)
    if (field[i] < 0x20 || field[i] > 0x7E) return false;
  return true;
}

}  // namespace

// ---- The model ----

BOOL kahuna_router_setup(WORD model, MEMIDX router, WORD record) {
  MEMIDX outputs[KAHUNA_BUSES];
  MEMIDX reentries[KAHUNA_BUSES];
  const BOOL built = switcher_model_build(kahuna_decode_spec, router, outputs, reentries);
  // Without a port record the model is still built, but there is no per-record bus or input data
  // to fill.
  if (record >= KAHUNA_PORTS) return built;
  for (WORD bus = 0; bus < KAHUNA_BUSES; ++bus) {
    const BUS_INFO& info = kahuna_bus_info[bus];
    // Element 0 of the limit pair is for RM_KAHUNA, element 1 for any other model number.
    kahuna_bus_ctrl[record][bus] = KAHUNA_BUS_CTRL{.op_index = outputs[bus],
                                            .inp_limit = info.inp_limit[model == RM_KAHUNA ? 0 : 1]};
    const MEMIDX input = reentries[bus];
    if (input == WORD_NONE) continue;
    // Storing the re-entry input under its source number makes kahuna_inp_index return it, instead
    // of creating a second input for the same source.
    kahuna_inp_ctrl[record][info.reentry_inp].inp_index = input;
    // Info slot 0 holds the source number and slot 1 marks the input as made by the driver.
    // kahuna_inp_name_check needs both to find its way back from a router input to the source.
    router_input_info_set(input, 0, info.reentry_inp);
    router_input_info_set(input, 1, 1);
  }
  return built;
}

// Inputs are made on first use and remembered per record. If creation fails the entry stays
// WORD_NONE, so the next call tries again; callers must be ready for WORD_NONE.
MEMIDX kahuna_inp_index(WORD record, WORD input) {
  if (record >= KAHUNA_PORTS || input >= KAHUNA_INPUTS) return WORD_NONE;
  KAHUNA_INP& in = kahuna_inp_ctrl[record][input];
  if (in.inp_index != WORD_NONE) return in.inp_index;
  const MEMIDX router = kahuna_frame.records[record].router_index;
  if (router == WORD_NONE) return WORD_NONE;
  in.inp_index = switcher_input_create(router, kahuna_inp_names[input]);
  if (in.inp_index != WORD_NONE) {
    router_input_info_set(in.inp_index, 0, input);
    router_input_info_set(in.inp_index, 1, 1);
  }
  return in.inp_index;
}

// ---- Decoders ----

BOOL kahuna_tblproc_me(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error) {
  KahunaDecode d;
  if (!kahuna_decode_begin(d, record, instance, table_no, startup, table_error)) return FALSE;
  const bool traced = kahuna_decode_traced(record, kahuna_trace_me);
  // Nothing is compared with the old buffer in this decoder: once a table is taken up, each bus in
  // the row is written from the new bytes.
  for (WORD bus : kahuna_bus_lookup_me[instance]) {
    const BUS_INFO& info = kahuna_bus_info[bus];
    if (traced) kahuna_decode_trace_bus(d, "ME", bus);
    if (info.xtype == KBT_MIX) {
      // The crosspoint byte gives slots 0-7, and two bits at the vkm location, if there is one,
      // become slots 8 and 9. A byte of 0x81 with the pair reading 2 makes 0x281, which is slots
      // 0, 7 and 9.
      WORD bits = d.nw[info.xpt_status.table_byte];
      if (info.vkm_status.table_bit < 8)
        bits = static_cast<WORD>(bits | (((d.nw[info.vkm_status.table_byte] >> info.vkm_status.table_bit) & 3) << 8));
      for (WORD k = 0; k < 10; ++k) {
        const bool slot = (bits >> k) & 1;
        // A slot can stand for two inputs, such as the video and key of one keyer. Both follow the
        // same slot bit, and WORD_NONE fills unused places.
        for (WORD input : inp_selection_table[info.inp_selection][k]) {
          if (input == WORD_NONE) continue;
          // The bus that feeds this input, whose in-use bit lies in the same ME table. An input in
          // the selection table with no owner is an inconsistency in the constant tables, so it is
          // reported and left unswitched.
          const WORD owner = kahuna_inp_info[input];
          if (owner == WORD_NONE) {
            REPORT_ERROR(RPT_FATAL, "");
            continue;
          }
          // A keyer's video and key each have their own in-use bit.
          const TABLE_LOC& use = kahuna_bus_info[owner].use_status;
          // An owner without an in-use bit counts as in use, so its slot bit alone decides.
          const bool in_use = use.table_bit >= 8 || kahuna_decode_bit(d.nw, use);
          if (traced) kahuna_decode_trace_slot(input, slot, in_use, slot && in_use);
          // The off state is written too, so an input whose slot is selected but whose owner is
          // not in use gets removed from the mix.
          kahuna_decode_mix(d, bus, slot && in_use, input);
        }
      }
      continue;
    }
    WORD source = 0;
    // Buses earlier in the row have already been written when a bad source stops the run. TRUE
    // still goes back, and the error flag tells the caller of the refusal.
    if (!kahuna_decode_select(d, bus, &source)) return TRUE;
    if (traced) dbg_printf("src %d ", source);
    // No key bit is consulted here: having a co-bus is enough to apply the clip key rule, unlike
    // in kahuna_decode_keyed_select.
    if (info.mode == KBM_VID && info.cobus) check_cks_input(record, d.router, bus, source);
  }
  kahuna_decode_end(d);
  return TRUE;
}

// Byte 12 is shared in this table: its low four bits are the EXTMODE switches and also the key
// marks of the EXTMIX pairs.
BOOL kahuna_tblproc_ex(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error) {
  KahunaDecode d;
  if (!kahuna_decode_begin(d, record, instance, table_no, startup, table_error)) return FALSE;
  const bool traced = kahuna_decode_traced(record, kahuna_trace_ex);
  for (WORD bus : kahuna_bus_lookup_ex[instance]) {
    const BUS_INFO& info = kahuna_bus_info[bus];
    const BYTE x = info.xpt_status.table_byte;
    if (traced && info.ktype != BT_EXTLOOP) kahuna_decode_trace_bus(d, "EX", bus);
    switch (info.ktype) {
      case BT_EXTMIX: {
        if (!startup && d.nw[x] == d.old[x] && d.nw[12] == d.old[12]) {
          if (traced) dbg_printf("(unchanged) ");
          break;
        }
        const BYTE changed = kahuna_decode_changed(d, x, startup);
        for (WORD k = 0; k < 4; ++k) {
          // Pair k takes bits 2k and 2k+1 of the crosspoint byte, so k = 2 tests 0x30. A pair with
          // neither bit changed is passed over.
          if (!(changed & (3u << (2 * k)))) continue;
          const WORD a = inp_selection_table[info.inp_selection][k][0];
          const WORD b = inp_selection_table[info.inp_selection][k][1];
          const MEMIDX ia = kahuna_inp_index(record, a);
          const MEMIDX ib = kahuna_inp_index(record, b);
          // Both inputs must exist. If either is missing the pair is skipped whole, without half
          // of it being switched.
          if (ia == WORD_NONE || ib == WORD_NONE) continue;
          const bool on_a = (d.nw[x] >> (2 * k)) & 1;
          const bool on_b = (d.nw[x] >> (2 * k + 1)) & 1;
          if (traced) {
            kahuna_decode_trace_bit(a, on_a);
            kahuna_decode_trace_bit(b, on_b);
          }
          kahuna_decode_mix(d, bus, on_a, a);
          kahuna_decode_mix(d, bus, on_b, b);
          // Only the second input of the pair carries the key mark; the first is never marked
          // here.
          router_keysource(ib, 1, static_cast<WORD>((d.nw[12] >> k) & 1));
        }
        // Stored at once, so this byte counts as handled even if a later bus refuses the table and
        // kahuna_decode_end is not reached.
        d.old[x] = d.nw[x];
        break;
      }
      case BT_EXTSEL: {
        const bool keyed = kahuna_decode_bit(d.nw, info.vkm_status);
        if (!kahuna_decode_keyed_select(d, bus, keyed)) return TRUE;
        if (traced) dbg_printf("src %d key %d ", d.nw[x], keyed ? 1 : 0);
        break;
      }
      case BT_EXTMODE: {
        // If byte 12 goes from 0x05 to 0x04, the difference is 0x01, and only the input of entry 0
        // is switched, to off.
        const BYTE changed = kahuna_decode_changed(d, 12, startup);
        for (WORD k = 0; k < 4; ++k) {
          if (!(changed & (1u << k))) continue;
          const bool on = (d.nw[12] >> k) & 1;
          const WORD input = inp_selection_table[kahuna_decode_sel_mode_row][k][0];
          if (traced) kahuna_decode_trace_bit(input, on);
          kahuna_decode_mix(d, bus, on, input);
        }
        break;
      }
      // Bus kinds without a decoder of their own, such as BT_EXTLOOP, may stand in the lookup row
      // and are ignored.
      default:
        break;
    }
  }
  kahuna_decode_end(d);
  return TRUE;
}

BOOL kahuna_tblproc_ss(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error) {
  KahunaDecode d;
  if (!kahuna_decode_begin(d, record, instance, table_no, startup, table_error)) return FALSE;
  // Unlike the other decoders, which return TRUE once they take up a table, this one reports
  // whether it did something: a record bus was written, a clip key source moved or a mode bit
  // differed.
  BOOL changed = FALSE;
  for (WORD bus : kahuna_bus_lookup_ss) {
    const BUS_INFO& info = kahuna_bus_info[bus];
    const BYTE x = info.xpt_status.table_byte;
    switch (info.ktype) {
      case BT_SSRECD:
        // A refusal returns what has been gathered so far, because buses handled before it have
        // already reached the Router.
        if (!kahuna_decode_keyed_select(d, bus, kahuna_decode_bit(d.nw, info.vkm_status))) return changed;
        changed = TRUE;
        break;
      case BT_CKS: {
        const WORD player = d.nw[x];
        // Clip key sources are player numbers 1-16, not source numbers, so the bus's input limit
        // is not used. Zero or 17 refuses the whole table, even when the byte has not changed.
        if (player == 0 || player > 16) {
          kahuna_decode_reject(d, x, player);
          return changed;
        }
        if (d.nw[x] == d.old[x]) break;
        const MEMIDX output = kahuna_decode_output(d, bus);
        const MEMIDX input = kahuna_inp_index(record, kahuna_decode_player_input(player));
        if (output != WORD_NONE && input != WORD_NONE)
          _router_write_inputs(d.router, output, TRUE, FALSE, 1, &input, __FILE__, __LINE__);
        changed = TRUE;
        break;
      }
      case BT_SSMODE: {
        const BYTE bits = kahuna_decode_changed(d, x, startup);
        // Seven mode bits are used; bit 7 is ignored.
        for (WORD k = 0; k < 7; ++k) {
          if (!(bits & (1u << k))) continue;
          kahuna_decode_mix(d, bus, (d.nw[x] >> k) & 1, inp_selection_table[kahuna_decode_sel_mode_row][k][0]);
          // On a refresh all seven inputs are written again, but only bits that really differ
          // count as a change in the result.
          if ((d.nw[x] ^ d.old[x]) & (1u << k)) changed = TRUE;
        }
        break;
      }
      default:
        break;
    }
  }
  kahuna_decode_end(d);
  return changed;
}

BOOL kahuna_tblproc_op(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error) {
  KahunaDecode d;
  if (!kahuna_decode_begin(d, record, instance, table_no, startup, table_error)) return FALSE;
  // Eight buses per instance start at 150, so instance 2 covers 166-173. Only instances 0-3 have a
  // lookup row, which matches the 11 processed tables: four ME, two EX, one SS and four OP.
  const WORD first = static_cast<WORD>(150 + 8 * instance);
  // 0x2 traces every bus and on-air bit, 0x4 those that changed.
  const bool trace_all = kahuna_decode_traced(record, kahuna_trace_op_all);
  const bool trace_changed = trace_all || kahuna_decode_traced(record, kahuna_trace_op_changed);
  for (WORD bus : kahuna_bus_lookup_op[instance]) {
    const BUS_INFO& info = kahuna_bus_info[bus];
    const BYTE x = info.xpt_status.table_byte;
    const bool keyed = kahuna_decode_bit(d.nw, info.vkm_status);
    // Used for the trace alone; the crosspoint below is written either way. It has to be worked
    // out before the old byte is overwritten.
    const bool changed = startup || d.nw[x] != d.old[x] || keyed != kahuna_decode_bit(d.old, info.vkm_status);
    // A refusal leaves the function before the on-air bits are looked at, so those wait for a
    // later run that accepts all eight sources.
    if (!kahuna_decode_keyed_select(d, bus, keyed)) return TRUE;
    d.old[x] = d.nw[x];
    if (trace_all || (trace_changed && changed)) {
      dbg_printf("\nKAHN OP%d %s src %d key %d ", instance, kahuna_bus_names[bus], d.nw[x], keyed ? 1 : 0);
      kahuna_decode_trace_status(d, bus);
    }
  }
  // Byte 3 has one on-air bit per bus of this instance. All instances feed the single bus
  // KAHUNA_BUS_ONAIR, so only changed bits are written and the inputs of the other instances are
  // left alone.
  const BYTE onair_changed = kahuna_decode_changed(d, 3, startup);
  for (WORD bus : kahuna_bus_lookup_op[instance]) {
    // Relies on the lookup row holding just the eight buses from first onwards; any other bus
    // number would give a shift outside the byte.
    const WORD k = static_cast<WORD>(bus - first);
    const bool on = (d.nw[3] >> k) & 1;
    const bool changed = onair_changed & (1u << k);
    if (changed)
      kahuna_decode_mix(d, KAHUNA_BUS_ONAIR, on, inp_selection_table[kahuna_bus_info[bus].inp_selection][k][0]);
    if (trace_all || (trace_changed && changed)) {
      dbg_printf("\nKAHN OP%d ONAIR bit %d %s", instance, k, on ? "(on) " : "(off) ");
      kahuna_decode_trace_status(d, KAHUNA_BUS_ONAIR);
    }
  }
  kahuna_decode_end(d);
  return TRUE;
}

// Applies the SS table's choice of key player to a video bus that carries a clip player. With
// source 121 (player 1) and SS byte 3 holding 9, the co-bus gets input 72 + 9 = 81, marked as a
// key source. Any source outside 81-88 and 121-128 returns without effect.
void check_cks_input(WORD record, MEMIDX router, WORD bus, WORD source) {
  WORD player = 0;
  if (source >= 81 && source <= 88)
    player = static_cast<WORD>(source - 72);
  else if (source >= 121 && source <= 128)
    player = static_cast<WORD>(source - 120);
  else
    return;
  // Takes the newest SS copy directly, whether or not kahuna_tblproc_ss has decoded it yet.
  const BYTE* ss = kahuna_table_buffer(record, KAHUNA_TABLE_SS, kahuna_port[record].table_ctrl[KAHUNA_TABLE_SS].new_);
  if (!ss) return;
  // Players 1-16 map to bytes 3-18, the last of which is the final byte of the 19-byte table.
  const WORD value = ss[2 + player];
  if (value == 0 || value > 16) {
    REPORT_ERROR(RPT_WARNING, "Illegal inp in Kahuna SS table");
    return;
  }
  const BUS_INFO& info = kahuna_bus_info[bus];
  // A player that is its own key source needs no redirection. Mix buses and buses without a co-bus
  // are left alone as well.
  if (value == player || info.xtype != KBT_SEL || info.cobus == 0) return;
  const MEMIDX input = kahuna_inp_index(record, kahuna_decode_player_input(value));
  if (input == WORD_NONE) return;
  const MEMIDX output = kahuna_bus_ctrl[record][info.cobus].op_index;
  if (output != WORD_NONE) _router_write_inputs(router, output, TRUE, FALSE, 1, &input, __FILE__, __LINE__);
  // The mark belongs to the input, so it is set even when the co-bus has no output to write.
  router_keysource(input, 1, 1);
}

// ---- Names ----

void kahuna_tblproc_sn(WORD record, WORD, const BYTE* table, BOOL* table_error) {
  if (record >= KAHUNA_PORTS) return;
  if (kahuna_decode_traced(record, kahuna_trace_sn_bytes)) {
    dbg_printf("\nKAHN SN: ");
    for (size_t i = 0; i < sizeof kahuna_table_sn[0][0][0]; ++i) dbg_printf("%02x ", table[i]);
  }
  if (!kahuna_decode_printable(table + 1, 11) || !kahuna_decode_printable(table + 13, 5)) {
    *table_error = TRUE;
    REPORT_ERROR(RPT_WARNING, "Kahuna SN table bad characters");
    return;
  }
  // Byte 0 is the source number. Zero is skipped without an error, and the upper bound of 128
  // keeps the index well inside the KAHUNA_INPUTS entries.
  const WORD number = table[0];
  if (number == 0) return;
  if (number > 128) {
    *table_error = TRUE;
    REPORT_ERROR(RPT_WARNING, "Illegal inp in Kahuna SN table");
    return;
  }
  KAHUNA_INP& in = kahuna_inp_ctrl[record][number];
  // All 11 bytes are compared, including any after a terminating zero, so a difference there also
  // counts as a new name.
  const bool differ = memcmp(table + 1, in.long_name, 11) != 0;
  if (kahuna_decode_traced(record, kahuna_trace_names))
    dbg_printf("\nKAHN SN i/p %d name %.11s %s", number, reinterpret_cast<const char*>(table + 1),
               differ ? "(new) " : in.startup ? "(again) " : "(same) ");
  // An unchanged name is still applied when startup is set, which is how a label gets restored
  // after kahuna_inp_name_check has asked for it.
  if (!differ && !in.startup) return;
  if (differ) {
    memcpy(in.long_name, table + 1, 11);
    in.long_name[11] = '\0';
  }
  const MEMIDX input = kahuna_inp_index(record, number);
  if (input != WORD_NONE) set_router_input_label_conditionally(input, "", 0, in.long_name, 11);
  // An empty name leaves the request standing, so the next copy of this table applies the name
  // again.
  if (in.long_name[0]) in.startup = FALSE;
  // A repeated name only refreshes the label. The update hook and the tally calculation are for
  // names that really changed.
  if (!differ) return;
  const MEMIDX router = kahuna_frame.records[record].router_index;
  if (input != WORD_NONE)
    switcher_hooks._vidiru_IO_name_update(FALSE, router, input, "", 0, in.long_name, 11, __FILE__, __LINE__);
  _tally_calc_post(1, __FILE__, __LINE__);
}

// Empties the record's queue of router inputs and applies the stored name to each one the driver
// made.
void kahuna_inp_name_check(WORD record) {
  if (record >= KAHUNA_PORTS) return;
  QUEUE_START& q = kahuna_port[record].inp_list;
  const MEMIDX router = kahuna_frame.records[record].router_index;
  // Each pass takes one entry off the front and moves q.start on; a failed _unqueue ends the loop
  // so that it cannot spin on the same entry.
  while (q.start != WORD_NONE) {
    WORD input = WORD_NONE;
    if (!_unqueue(&input, q.start, &q.start, &q.end, __FILE__, __LINE__)) break;
    WORD driver_input = 0;
    WORD number = WORD_NONE;
    router_input_info_get(input, 1, &driver_input);
    router_input_info_get(input, 0, &number);
    const bool traced = kahuna_decode_traced(record, kahuna_trace_names);
    // The flag in slot 1 rejects inputs not made by the driver, and the range test must precede
    // the array access below. A skipped input is already off the queue and is not looked at again.
    if (!driver_input || number >= KAHUNA_INPUTS) {
      if (traced) dbg_printf("\nKAHN name check index %d skipped ", input);
      continue;
    }
    KAHUNA_INP& in = kahuna_inp_ctrl[record][number];
    if (traced) dbg_printf("\nKAHN name check index %d i/p %d name %.11s ", input, number, in.long_name);
    // The stored name is applied right away, and this also makes the next SN table for the source
    // apply it once more, even if the text is the same.
    in.startup = TRUE;
    set_router_input_label_conditionally(input, in.short_name, 0, in.long_name, 11);
    switcher_hooks._vidiru_IO_name_update(FALSE, router, input, in.short_name, 0, in.long_name, 11, __FILE__,
                                          __LINE__);
    _tally_calc_post(1, __FILE__, __LINE__);
  }
}
