// Kalypso table decoding (see kalypso.h): the switcher model built from the bus and
// source tables, the decoders of the ME, EX, SS and OP tables into bus crosspoints,
// key-source marks and the EX loop signals, and the source names of the SN tables.
#include <cstdio>
#include <cstring>

#include "drivers/switcher/kalypso.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/switcher_model.h"
#include "drivers/switcher/switcher_names.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/routerio_tally.h"
#include "router/rxpt.h"
#include "tally/signals.h"
#include "tally/tally.h"

using enum KALYPSO_KTYPE;

namespace {

constexpr WORD kalypso_decode_mode_row = 12;
// Indexed by table number, so the order has to follow it: ME at 0-3, EX at 4-5, SS at 6 and OP at
// 7-12. The name tables 13 and 14 have no entry, so a decoder run that can refuse a value must
// carry a table number below 13.
constexpr const char* kalypso_decode_table_names[KALYPSO_STATUS_TABLES] = {
    "ME0", "ME1", "ME2", "ME3", "EX0", "EX1", "SS0", "OP0", "OP1", "OP2", "OP3", "OP4", "OP5"};

// What one decoder run works on.
struct KalypsoDecode {
  WORD record;
  MEMIDX router;
  WORD table_no;
  WORD instance;
  // The newest copy, which is only read here. Decoders compare it with the old copy to find what
  // changed.
  const BYTE* nw;
  // The copy that stands for what the model shows. Decoders write into it as they apply values, so
  // a byte left different here still counts as a change at the next pass.
  BYTE* old;
  // The caller's flag. It is set to TRUE on a refused value and not cleared here, so the caller
  // must initialise it.
  BOOL* error;
  BOOL startup;
};

// A bit number of 8 or more means that the bus has no such bit, and it reads as off. With
// table_bit 3, a byte of 0x08 gives true and 0x07 gives false.
bool kalypso_decode_bit(const BYTE* table, const TABLE_LOC& loc) {
  return loc.table_bit < 8 && ((table[loc.table_byte] >> loc.table_bit) & 1);
}

MEMIDX kalypso_decode_output(const KalypsoDecode& d, WORD bus) { return kalypso_bus_ctrl[d.record][bus].output_index; }

// Switches one input on or off on a bit-per-source bus; true when written.
bool kalypso_decode_mix(const KalypsoDecode& d, WORD bus, bool on, WORD input) {
  // A bus that was not built has no output, and an unused slot of the selection table has no
  // input. Both give false without a write, which the on-air pass of the OP decoder uses to keep
  // the change pending.
  const MEMIDX output = kalypso_decode_output(d, bus);
  if (output == WORD_NONE || input == WORD_NONE) return false;
  const MEMIDX index = kalypso_input_index(d.record, input);
  if (index == WORD_NONE) return false;
  _router_write_inputs(d.router, output, on ? TRUE : FALSE, TRUE, 1, &index, __FILE__, __LINE__);
  return true;
}

// A source number the bus cannot carry: the table is refused.
void kalypso_decode_reject(const KalypsoDecode& d, WORD position, WORD value, bool warn) {
  *d.error = TRUE;
  dbg_printf("\nKLPS illegal i/p tbl %s instance %d byte %d value %d ", kalypso_decode_table_names[d.table_no],
             d.instance, position, value);
  if (warn) REPORT_ERROR(RPT_WARNING, "Illegal input in Kalypso table");
}

// Writes a one-source bus from its crosspoint byte; false (a table error) for a source
// above the bus's limit, the bus left as it was. *input gets the router input (or none).
bool kalypso_decode_select(const KalypsoDecode& d, WORD bus, bool warn, MEMIDX* input) {
  const BYTE position = kalypso_bus_info[bus].xpt_status.table_byte;
  const WORD value = d.nw[position];
  *input = WORD_NONE;
  // The limit itself is still a legal source: with a limit of 128, 128 is written and 129 is
  // refused. The check comes before the input lookup because that lookup can create a router
  // input, which a bad number must not do.
  if (value > kalypso_bus_ctrl[d.record][bus].input_limit) {
    kalypso_decode_reject(d, position, value, warn);
    return false;
  }
  const MEMIDX output = kalypso_decode_output(d, bus);
  *input = kalypso_input_index(d.record, value);
  if (output != WORD_NONE && *input != WORD_NONE)
    _router_write_inputs(d.router, output, TRUE, FALSE, 1, input, __FILE__, __LINE__);
  // True means that the source number was legal, not that a crosspoint was written: the output or
  // the input may be missing. Callers that mark a key source therefore test *input themselves.
  return true;
}

// Locates the table's buffers; false when the table is neither changed nor refreshed.
bool kalypso_decode_begin(KalypsoDecode& d, WORD record, WORD instance, WORD table_no, BOOL startup,
                          BOOL* table_error) {
  KALYPSO_TABLE& tc = kalypso_port[record].table_ctrl[table_no];
  d = KalypsoDecode{.record = record, .router = kalypso_frame.records[record].router_index, .table_no = table_no,
                    .instance = instance, .nw = kalypso_table_buffer(record, table_no, tc.new_),
                    .old = kalypso_table_buffer(record, table_no, tc.old), .error = table_error, .startup = startup};
  if (!tc.table_changed && !startup) return false;
  // The flag is cleared before decoding, so a table refused halfway is not decoded again at once.
  // Its undecoded differences stay in the old copy and are picked up when the table is next
  // flagged as changed or at a full refresh.
  tc.table_changed = FALSE;
  return d.nw && d.old;
}

// Takes over the whole table at once, so it belongs after the last bus has been decoded. Bytes
// copied earlier would no longer show as changed.
void kalypso_decode_end(const KalypsoDecode& d) { memcpy(d.old, d.nw, kalypso_table_size(d.table_no)); }

// A set bit marks a bit that differs: old 0x05 and new 0x06 give 0x03. A full refresh gives 0xFF,
// so each bit is written again even where the two copies agree.
BYTE kalypso_decode_changed(const KalypsoDecode& d, WORD position) {
  return d.startup ? 0xFF : static_cast<BYTE>(d.nw[position] ^ d.old[position]);
}

// A mode bus: inputs 1-7 of the mode row on or off by the changed bits of `position`.
bool kalypso_decode_mode(const KalypsoDecode& d, WORD bus, WORD position, WORD bits) {
  const BYTE changed = kalypso_decode_changed(d, position);
  bool written = false;
  for (WORD k = 0; k < bits; ++k)
    if (changed & (1u << k))
      written |= kalypso_decode_mix(d, bus, (d.nw[position] >> k) & 1, input_selection_table[kalypso_decode_mode_row][k][0]);
  return written;
}

// Also serves a record number outside the port table, as used when a router is set up without a
// record, and a record whose name table is not set. Both get the Kalypso names.
const char* kalypso_decode_bus_name(WORD record, WORD bus) {
  const char* const* names = record < KALYPSO_PORTS ? kalypso_port[record].bus_names : kalypso_bus_names;
  return names ? names[bus] : kalypso_bus_names[bus];
}

// The EX loop of a mix bus: the signal (router name + bus name) follows the loop byte
// from the input it named to the input it names now; *moved when it did (the tally
// evaluation must follow). False for a loop value above the limit (a table error;
// nothing moves).
bool kalypso_decode_loop(const KalypsoDecode& d, WORD bus, BOOL* moved) {
  const BYTE position = kalypso_bus_info[bus].use_status.table_byte;
  const WORD was = d.old[position];
  const WORD now = d.nw[position];
  // At a full refresh an unchanged loop goes on: the signal is taken off its input and connected
  // again, so the link is renewed even if the router's signals were lost.
  if (!d.startup && was == now) return true;
  const WORD limit = kalypso_bus_ctrl[d.record][bus].input_limit;
  if (now > limit || was > limit) {
    kalypso_decode_reject(d, position, now > limit ? now : was, false);
    return false;
  }
  const MEMIDX output = kalypso_decode_output(d, bus);
  // The old input is released before the new one is connected, since both steps use the same
  // signal name. A loop byte going from 5 to 9 takes the signal off input 5 and then puts it on
  // input 9; going from 5 to 0 only takes it off.
  if (was != 0) {
    const MEMIDX input = kalypso_input_index(d.record, was);
    if (input != WORD_NONE) {
      kalypso_signal_disconnect(d.record, d.router, input, bus);
      *moved = TRUE;
    }
  }
  if (now != 0 && output != WORD_NONE) {
    const MEMIDX input = kalypso_input_index(d.record, now);
    if (input != WORD_NONE) {
      kalypso_signal_connect(d.record, d.router, output, input, bus);
      kalypso_remote_signal_connect(d.record, d.router, output, input, bus, now);
      *moved = TRUE;
    }
  }
  // Only the loop byte is taken over here. The crosspoint and key-mode bytes of the bus are
  // handled by the EX decoder itself.
  d.old[position] = d.nw[position];
  return true;
}

// The signal of a loop: router name followed by the bus name.
bool kalypso_decode_signal_name(WORD record, MEMIDX router, WORD bus, char* name, size_t size, char* router_name) {
  if (get_router_name(router_name, SWITCHER_NAME_SIZE, router) == 0 || router_name[0] == '\0') return false;
  snprintf(name, size, "%s%s", router_name, kalypso_decode_bus_name(record, bus));
  return true;
}

}  // namespace

// ---- The model ----

BOOL kalypso_router_setup(WORD model, MEMIDX router, WORD record) {
  const char* const* bus_names = model == RM_KALYPSO ? kalypso_bus_names : zodiak_bus_names;
  const char* const* input_names = model == RM_KALYPSO ? kalypso_input_names : zodiak_input_names;
  const bool with_record = record < KALYPSO_PORTS;
  char router_name[SWITCHER_NAME_SIZE] = "";
  if (get_router_name(router_name, sizeof router_name, router) == 0 || router_name[0] == '\0') return FALSE;
  BOOL complete = TRUE;
  for (WORD bus = 0; bus < KALYPSO_BUSES; ++bus) {
    const KALYPSO_BUS_INFO& info = kalypso_bus_info[bus];
    if (!info.create_bus) continue;
    // Each bus is made under the router table's writer lock.
    _array_lockw(atp_router, __FILE__, __LINE__);
    const MEMIDX output = switcher_output_create(router, bus_names[bus], OPT_SWITCH);
    if (output == WORD_NONE) {
      // That bus is left out of the model; the others are built.
      _array_unlockw(atp_router, __FILE__, __LINE__);
      // The re-entry input of this bus is skipped too, and its control entry is not written. The
      // lock has to be released before moving on, because the next bus takes it again.
      complete = FALSE;
      continue;
    }
    if (with_record)
      kalypso_bus_ctrl[record][bus] = KALYPSO_BUS_CTRL{.output_index = output,
                                                       .input_limit = info.input_limit[model == RM_KALYPSO ? 0 : 1]};
    const WORD number = info.reentry_input;
    if (number != 0) {
      const MEMIDX input = switcher_input_create(router, input_names[number]);
      if (input == WORD_NONE) {
        complete = FALSE;
      } else {
        if (with_record) {
          kalypso_input_ctrl[record][number].input_index = input;
          // Value 0 stores the source number with the router input, so the number can be found
          // again from the input. Inputs made later on demand are marked in the same way.
          router_input_info_set(input, 0, number);
          router_input_info_set(input, 1, 1);
        }
        // A refused signal (the router name too long for this bus) costs the re-entry
        // its tally link only: the building goes on with the next bus.
        if (!switcher_reentry_signal_create(router_name, input_names[number])) {
          char comment[2 * SWITCHER_NAME_SIZE + 8];
          snprintf(comment, sizeof comment, "%s%s", router_name, input_names[number]);
          REPORT_ERROR(RPT_WARNING, comment);
        }
      }
    }
    _array_unlockw(atp_router, __FILE__, __LINE__);
  }
  return complete;
}

// Returns the router input of a source number, making it at first use, so sources that no bus has
// selected take no router input. A failed creation leaves WORD_NONE in the entry, and the next
// call tries again. A returned index is kept for later calls.
MEMIDX kalypso_input_index(WORD record, WORD input) {
  if (record >= KALYPSO_PORTS || input >= KALYPSO_INPUTS) return WORD_NONE;
  KALYPSO_INPUT& in = kalypso_input_ctrl[record][input];
  if (in.input_index != WORD_NONE) return in.input_index;
  const MEMIDX router = kalypso_frame.records[record].router_index;
  if (router == WORD_NONE) return WORD_NONE;
  const char* const* names = kalypso_port[record].input_names ? kalypso_port[record].input_names : kalypso_input_names;
  in.input_index = switcher_input_create(router, names[input]);
  if (in.input_index != WORD_NONE) {
    router_input_info_set(in.input_index, 0, input);
    router_input_info_set(in.input_index, 1, 1);
  }
  return in.input_index;
}

// ---- Loop signals ----

void kalypso_signal_connect(WORD record, MEMIDX router, MEMIDX output, MEMIDX input, WORD bus) {
  char router_name[SWITCHER_NAME_SIZE];
  char name[2 * SWITCHER_NAME_SIZE + 8];
  if (!kalypso_decode_signal_name(record, router, bus, name, sizeof name, router_name)) return;
  signal_connect_by_index(name, router, output, input);
}

void kalypso_signal_disconnect(WORD record, MEMIDX router, MEMIDX input, WORD bus) {
  char router_name[SWITCHER_NAME_SIZE];
  char name[2 * SWITCHER_NAME_SIZE + 8];
  if (!kalypso_decode_signal_name(record, router, bus, name, sizeof name, router_name)) return;
  signal_disconnect_by_index(name, input);
}

// The output and input indexes are not used: the announcement carries names and leaves local
// indexes out. An input number outside the table is announced with an empty name.
void kalypso_remote_signal_connect(WORD record, MEMIDX router, MEMIDX, MEMIDX, WORD bus, WORD input_number) {
  char router_name[SWITCHER_NAME_SIZE];
  char name[2 * SWITCHER_NAME_SIZE + 8];
  if (!kalypso_decode_signal_name(record, router, bus, name, sizeof name, router_name)) return;
  const char* const* inputs = record < KALYPSO_PORTS && kalypso_port[record].input_names
                                  ? kalypso_port[record].input_names
                                  : kalypso_input_names;
  switcher_reentry_announce(name, router_name, kalypso_decode_bus_name(record, bus),
                            input_number < KALYPSO_INPUTS ? inputs[input_number] : "");
}

// ---- Decoders ----

BOOL kalypso_tblproc_me(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error) {
  KalypsoDecode d;
  if (!kalypso_decode_begin(d, record, instance, table_no, startup, table_error)) return FALSE;
  for (WORD bus : kalypso_bus_lookup_me[instance]) {
    const KALYPSO_BUS_INFO& info = kalypso_bus_info[bus];
    if (info.xtype == KBT_MIX) {
      const BYTE bits = d.nw[info.xpt_status.table_byte];
      for (WORD k = 0; k < 8; ++k) {
        const bool slot = (bits >> k) & 1;
        // One slot bit can drive two inputs, such as a keyer's video and key. Each is a re-entry
        // input, and its owning bus supplies the in-use bit, read from this same table. With the
        // slot on and only the video in use, the video is switched on and the key off.
        for (WORD input : input_selection_table[info.input_selection][k]) {
          if (input == WORD_NONE) continue;
          const WORD owner = kalypso_input_info[input];
          if (owner == WORD_NONE) {
            REPORT_ERROR(RPT_FATAL, "");
            continue;
          }
          // A keyer's video and key each have their own in-use bit.
          const TABLE_LOC& use = kalypso_bus_info[owner].use_status;
          // An owner without an in-use bit counts as in use, so the slot bit alone decides.
          // Calling kalypso_decode_bit directly would read the missing bit as off and keep such an
          // input off the mix.
          const bool in_use = use.table_bit >= 8 || kalypso_decode_bit(d.nw, use);
          kalypso_decode_mix(d, bus, slot && in_use, input);
        }
      }
      continue;
    }
    MEMIDX input = WORD_NONE;
    if (!kalypso_decode_select(d, bus, false, &input)) return TRUE;
  }
  kalypso_decode_end(d);
  return TRUE;
}

// Takes over each byte as its bus is decoded instead of copying the table at the end. When a bad
// source stops the run, finished buses are not written again, while the remaining ones still
// differ from the old copy. The result tells whether anything was written or a loop moved.
BOOL kalypso_tblproc_ex(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error) {
  KalypsoDecode d;
  if (!kalypso_decode_begin(d, record, instance, table_no, startup, table_error)) return FALSE;
  // The old copy still takes over the table here. Once the flag is turned off, decoding resumes
  // with later changes or a full refresh and does not replay what arrived meanwhile.
  if (debug_flag[KALYPSO_DEBUG_FLAG_EXDVE]) {
    // The EX channels are defeated: their buses and loop signals keep their state.
    kalypso_decode_end(d);
    return FALSE;
  }
  BOOL written = FALSE;
  for (WORD bus : kalypso_bus_lookup_ex[instance]) {
    const KALYPSO_BUS_INFO& info = kalypso_bus_info[bus];
    const BYTE x = info.xpt_status.table_byte;
    switch (info.ktype) {
      case BT_EXTMIX: {
        const BYTE km = info.vkm_status.table_byte;
        if (startup || d.nw[x] != d.old[x] || d.nw[km] != d.old[km]) {
          const BYTE changed = kalypso_decode_changed(d, x);
          const bool keyed = kalypso_decode_bit(d.nw, info.vkm_status);
          for (WORD k = 0; k < 4; ++k) {
            // Each slot has two neighbouring bits, the low one for a and the high one for b. For k
            // = 2 the mask is 0x30: going from 0x10 to 0x20 changes both bits, so a is switched
            // off and b on. A slot with neither bit changed is skipped.
            if (!(changed & (3u << (2 * k)))) continue;
            const WORD a = input_selection_table[info.input_selection][k][0];
            const WORD b = input_selection_table[info.input_selection][k][1];
            written |= kalypso_decode_mix(d, bus, (d.nw[x] >> (2 * k)) & 1, a);
            written |= kalypso_decode_mix(d, bus, (d.nw[x] >> (2 * k + 1)) & 1, b);
            const MEMIDX ib = kalypso_input_index(record, b);
            if (ib != WORD_NONE) router_keysource(ib, 1, keyed ? 1 : 0);
          }
          d.old[km] = d.nw[km];
          d.old[x] = d.nw[x];
        }
        if (!kalypso_decode_loop(d, bus, &written)) return written;
        break;
      }
      case BT_EXTSEL: {
        if (!startup && d.nw[x] == d.old[x]) break;
        MEMIDX input = WORD_NONE;
        if (!kalypso_decode_select(d, bus, true, &input)) return written;
        if (input != WORD_NONE) router_keysource(input, 1, info.mode == KBM_KEY ? 1 : 0);
        // Reached only for a legal source, so a refused byte keeps differing from the old copy.
        d.old[x] = d.nw[x];
        written = TRUE;
        break;
      }
      case BT_EXTMODE:
        written |= kalypso_decode_mode(d, bus, x, 4);
        d.old[x] = d.nw[x];
        break;
      default:
        break;
    }
  }
  return written;
}

BOOL kalypso_tblproc_ss(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error) {
  KalypsoDecode d;
  if (!kalypso_decode_begin(d, record, instance, table_no, startup, table_error)) return FALSE;
  BOOL written = FALSE;
  for (WORD bus : kalypso_bus_lookup_ss) {
    const KALYPSO_BUS_INFO& info = kalypso_bus_info[bus];
    const BYTE x = info.xpt_status.table_byte;
    if (info.ktype == BT_SSRECD) {
      const TABLE_LOC& km = info.vkm_status;
      // The key-mode bit is compared on its own, so a change in a neighbouring bit of that byte
      // does not write the bus again. A change of the bit alone is enough to renew the key mark,
      // even with the same source.
      const bool key_changed = ((d.nw[km.table_byte] ^ d.old[km.table_byte]) >> km.table_bit) & 1;
      if (!startup && d.nw[x] == d.old[x] && !key_changed) continue;
      MEMIDX input = WORD_NONE;
      if (!kalypso_decode_select(d, bus, true, &input)) return written;
      if (info.mode == KBM_KEY && input != WORD_NONE) router_keysource(input, 1, kalypso_decode_bit(d.nw, km) ? 1 : 0);
      written = TRUE;
    } else if (info.ktype == BT_SSMODE) {
      written |= kalypso_decode_mode(d, bus, x, 7);
    }
  }
  // The old copy is updated only here, so a refused source leaves it whole and the next pass also
  // repeats the buses that were already written.
  kalypso_decode_end(d);
  return written;
}

BOOL kalypso_tblproc_op(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error) {
  KalypsoDecode d;
  if (!kalypso_decode_begin(d, record, instance, table_no, startup, table_error)) return FALSE;
  BOOL written = FALSE;
  for (WORD bus : kalypso_bus_lookup_op[instance]) {
    const KALYPSO_BUS_INFO& info = kalypso_bus_info[bus];
    const BYTE x = info.xpt_status.table_byte;
    const TABLE_LOC& km = info.vkm_status;
    // The whole key-mode byte is compared, so a change in another bit of it also writes this bus
    // again with its present source.
    if (!startup && d.nw[x] == d.old[x] && d.nw[km.table_byte] == d.old[km.table_byte]) continue;
    MEMIDX input = WORD_NONE;
    if (!kalypso_decode_select(d, bus, true, &input)) return written;
    d.old[x] = d.nw[x];
    written = TRUE;
    if (info.mode != KBM_KEY) continue;
    // The key bus marks its source by the pair's key-mode bit and takes that bit over;
    // the video bus of the pair leaves it for the key bus.
    if (input != WORD_NONE) router_keysource(input, 1, kalypso_decode_bit(d.nw, km) ? 1 : 0);
    // Only this pair's bit moves to the old copy, so other changed bits in the byte stay pending.
    // With bit 2 the mask is 0x04: old 0x01 and new 0x06 give 0x05, leaving bits 0 and 1 still to
    // be seen as changed.
    const BYTE mask = static_cast<BYTE>(1u << km.table_bit);
    d.old[km.table_byte] = static_cast<BYTE>((d.old[km.table_byte] & ~mask) | (d.nw[km.table_byte] & mask));
  }
  // On air: the re-entry of each output whose bit changed, on the ONAIR bus.
  for (WORD bus : kalypso_bus_lookup_op[instance]) {
    const TABLE_LOC& use = kalypso_bus_info[bus].use_status;
    const BYTE mask = static_cast<BYTE>(1u << use.table_bit);
    if (!startup && !((d.nw[use.table_byte] ^ d.old[use.table_byte]) & mask)) continue;
    const WORD reentry = kalypso_bus_info[bus].reentry_input;
    // If the re-entry could not be written, its bit stays different in the old copy and is tried
    // again at a later pass. This loop is not reached when a source was refused above.
    if (!kalypso_decode_mix(d, KALYPSO_BUS_ONAIR, (d.nw[use.table_byte] & mask) != 0, reentry)) continue;
    d.old[use.table_byte] = static_cast<BYTE>((d.old[use.table_byte] & ~mask) | (d.nw[use.table_byte] & mask));
    written = TRUE;
  }
  return written;
}

// ---- Names ----

namespace {

// Checking ends at the first zero byte, so an empty name passes and bytes after the terminator are
// not looked at.
bool kalypso_decode_printable(const BYTE* field, WORD length) {
  for (WORD i = 0; i < length && field[i]; ++i)
    if (field[i] < 0x20 || field[i] > 0x7E) return false;
  return true;
}

}  // namespace

// Byte 0 is the source number, bytes 1-12 the long name and bytes 13-18 the short name. The text
// is checked first, so bad characters are an error even with number 0, which otherwise means no
// entry and is ignored. Numbers above 128 are refused before the number is used as an index.
void kalypso_tblproc_sn(WORD record, WORD, const BYTE* table, BOOL* table_error) {
  if (record >= KALYPSO_PORTS) return;
  if (!kalypso_decode_printable(table + 1, 12) || !kalypso_decode_printable(table + 13, 6)) {
    *table_error = TRUE;
    REPORT_ERROR(RPT_WARNING, "Kalypso SN table bad characters");
    return;
  }
  const WORD number = table[0];
  if (number == 0) return;
  if (number > 128) {
    *table_error = TRUE;
    REPORT_ERROR(RPT_WARNING, "Illegal input in Kalypso SN table");
    return;
  }
  KALYPSO_INPUT& in = kalypso_input_ctrl[record][number];
  const bool long_changed = memcmp(table + 1, in.long_name, 12) != 0;
  const bool short_changed = memcmp(table + 13, in.short_name, 6) != 0;
  // Names equal to the stored ones are applied again only while the startup mark is set, so a name
  // table repeated in each cycle does not cause label updates and tally evaluations every time.
  if (!long_changed && !short_changed && !in.startup) return;
  const LPORT lport = kalypso_frame.records[record].logical_port;
  if (debug_channel == 255 || debug_channel == lport) {
    if (long_changed) ++kalypso_event[64];
    if (short_changed) ++kalypso_event[65];
    if (in.startup) ++kalypso_event[66];
  }
  memcpy(in.long_name, table + 1, 12);
  // The received fields fill all 12 or 6 characters without a terminator, so the stored copies
  // need their own zero in the extra byte.
  in.long_name[12] = '\0';
  memcpy(in.short_name, table + 13, 6);
  in.short_name[6] = '\0';
  const MEMIDX input = kalypso_input_index(record, number);
  if (input != WORD_NONE) {
    set_router_input_label_conditionally(input, in.short_name, 6, in.long_name, 12);
    switcher_hooks._vidiru_IO_name_update(FALSE, kalypso_frame.records[record].router_index, input, in.short_name, 6,
                                          in.long_name, 12, __FILE__, __LINE__);
  }
  _tally_calc_post(1, __FILE__, __LINE__);
  in.startup = FALSE;
}

void kalypso_input_name_check(WORD record) {
  if (record >= KALYPSO_PORTS) return;
  switcher_names_recheck(kalypso_port[record].input_list, kalypso_frame.records[record].router_index,
                         kalypso_input_ctrl[record], KALYPSO_INPUTS);
}
