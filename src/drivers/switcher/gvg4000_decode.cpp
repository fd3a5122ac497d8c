// The GVG 4000 switcher model and the decoding of its status table (see gvg4000.h).
#include <atomic>
#include <cstdio>
#include <cstring>

#include "drivers/switcher/gvg4000.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/switcher_model.h"
#include "platform/report.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/signals.h"

// Decodes a switcher's status table into router writes and builds the router model those writes
// need. gvg4000a_router_setup creates the outputs, inputs and re-entry signals; after that
// gvg4000a_table_process checks the slot's new table and compares it with the old one region by
// region. A byte that differs becomes a bus selection, a mix change or a DVE signal connection,
// and is then copied into the old table so that the next table yields only its own changes. The
// name array ties it together: the lookup tables hold indexes into it, so its order must not
// change without them.
const char* const gvg4000a_names[GVG4000_NAMES] = {
    "PGMOUTV", "PGMOUTK", "ME1PGMV", "ME1PGMK", "ME2PGMV", "ME2PGMK", "ME3PGMV", "ME3PGMK", "PST",
    "PGMV",    "PGMK",    "PSTV",    "PSTK",    "DSK1V",   "DSK1K",   "DSK2V",   "DSK2K",
    "ME1K1V",  "ME1K1K",  "ME1K2V",  "ME1K2K",  "ME1B1V",  "ME1B1K",  "ME1B2V",  "ME1B2K",
    "ME2K1V",  "ME2K1K",  "ME2K2V",  "ME2K2K",  "ME2B1V",  "ME2B1K",  "ME2B2V",  "ME2B2K",
    "ME3K1V",  "ME3K1K",  "ME3K2V",  "ME3K2K",  "ME3B1V",  "ME3B1K",  "ME3B2V",  "ME3B2K",
    "PVW",     "MASK",
    "AUX1V",   "AUX1K",   "AUX2V",   "AUX2K",   "AUX3V",   "AUX3K",   "AUX4V",   "AUX4K",   "AUX5V",
    "AUX5K",   "AUX6V",   "AUX6K",   "AUX7V",   "AUX7K",   "AUX8V",   "AUX8K",   "AUX9V",   "AUX9K",
    "FRAMEV",  "FRAMEK",  "TEST",    "BLACK",   "BGND1",   "BGND2",   "MSKBUS",  "MSKSTO",
    "DVE1K",   "DVE1V",   "DVE2K",   "DVE2V",   "DVE3K",   "DVE3V",   "DVE4K",   "DVE4V",   "DVE5K",
    "DVE5V",   "DVE6K",   "DVE6V",   "DVE7K",   "DVE7V",   "DVE8K",   "DVE8V",   "DVE9K",   "DVE9V",
    "AUX1CTL", "AUX2CTL", "AUX3CTL", "AUX4CTL", "AUX1TLY", "AUX2TLY", "AUX3TLY", "AUX4TLY", "DVEA",
    "DVEB",
};

namespace {

// Marks an empty place in the lookup tables, and is also the value the model code tests for when
// an output or input could not be created.
constexpr WORD GVG_NONE = 0xFFFF;
// Name indexes.
constexpr WORD GVG_PGMOUTV = 0;
constexpr WORD GVG_PST = 8;
constexpr WORD GVG_PGMV = 9;
constexpr WORD GVG_AUX1V = 43;
constexpr WORD GVG_FRAMEV = 61;
constexpr WORD GVG_MSKBUS = 67;
constexpr WORD GVG_DVE1K = 69;
constexpr WORD GVG_AUX1CTL = 87;
constexpr WORD GVG_AUX1TLY = 91;
constexpr WORD GVG_DVEA = 95;
constexpr WORD GVG_MIXERS = 9;
constexpr WORD GVG_DVES = 9;
constexpr WORD GVG_SPECIALS = 8;
constexpr WORD GVG_NUMBERED = 64;

// Table bytes.
constexpr WORD GVG_BUS_FIRST = 1, GVG_BUS_LAST = 34;        // switch buses 0-33
constexpr WORD GVG_AUXSRC_FIRST = 35, GVG_AUXSRC_LAST = 42; // aux buses 1-4, video and key
constexpr WORD GVG_BUS2_FIRST = 43, GVG_BUS2_LAST = 48;     // switch buses 42-47
constexpr WORD GVG_PROGRAM = 49;                            // 49-52
constexpr WORD GVG_MASK = 53;
constexpr WORD GVG_DVE_FIRST = 54, GVG_DVE_LAST = 98;
constexpr WORD GVG_MODE_FIRST = 99, GVG_MODE_LAST = 102;
constexpr WORD GVG_PRESET = 103;
constexpr WORD GVG_HIGHTALLY = 105;
constexpr WORD GVG_BUS3_FIRST = 106, GVG_BUS3_LAST = 109;   // switch buses 48-51

// Switch bus b is name gvg4000_decode_bus_name(b): "PGMV" to "MASK", then "AUX1V" to
// "AUX9K".
const char* gvg4000_decode_bus_name(WORD bus) {
  // Bus 33 gives index 42, "MASK"; bus 34 jumps to index 43, "AUX1V"; bus 51 gives index 60,
  // "AUX9K". The caller keeps the bus below 52.
  return gvg4000a_names[bus < 34 ? GVG_PGMV + bus : GVG_AUX1V + (bus - 34)];
}

// Indexed by source byte minus 65: byte 67 takes entry 2, which is name 6, "ME3PGMV".
constexpr WORD gvg4000_decode_table1[16] = {0, 1, 6, 7, 61, 62, 63, 64, 65, 66, 67, 68, 4, 5, 2, 3};
constexpr WORD gvg4000_decode_video_output[4] = {0, 2, 4, 6};
constexpr WORD gvg4000_decode_key_output[4] = {1, 3, 5, 7};
// One row per program byte 49 to 52, one column per bit. Row 0 also serves the preset byte, so a
// change to it alters both the program and the preset mix.
constexpr WORD gvg4000_decode_table2[4][8] = {
    {9, 10, 11, 12, 13, 14, 15, 16},
    {21, 22, 23, 24, 17, 18, 19, 20},
    {29, 30, 31, 32, 25, 26, 27, 28},
    {37, 38, 39, 40, 33, 34, 35, 36},
};
// Indexed by bit of the mask byte; the entries are key buses, from "DSK1K" (14) to "ME3K2K" (36).
constexpr WORD gvg4000_decode_maskbus_output[8] = {14, 16, 18, 20, 26, 28, 34, 36};
constexpr WORD N = GVG_NONE;
// Rows 2, 3 and 4 of the DVE aux flag bytes (rows 0 and 1 name nothing).
constexpr WORD gvg4000_decode_table3[3][8] = {
    {59, 60, N, N, N, N, N, N},
    {51, 52, 53, 54, 55, 56, 57, 58},
    {43, 44, 45, 46, 47, 48, 49, 50},
};
// The twelve video key and background buses of ME1 to ME3. The atomic list below must start with
// the same values, since nothing copies these into it before a reset.
constexpr WORD gvg4000_decode_table4_default[GVG4000_TABLE4] = {17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39};

// The table-4 sources (name indexes), shared by every port: written by the variable
// handler, read by the decoder.
std::atomic<WORD> gvg4000_decode_table4[GVG4000_TABLE4] = {17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39};

// Accepts 8 + 32 + 18 = 58 names. "PST" (8), "PVW" (41) and "MASK" (42) lie in the gaps. Set-up
// and signal deletion both use this test, so they cover the same names.
bool gvg4000_decode_is_reentry(WORD name) { return name < 8 || (name >= 9 && name <= 40) || (name >= 43 && name <= 60); }

// `on` adds or takes away the input and `mixer` tells a mix write from a plain selection; the
// decoder uses this for outputs that combine sources as well as for single-source buses.
void gvg4000_decode_write(MEMIDX router, WORD output, BOOL on, BOOL mixer, const char* input) {
  _router_write_names_by_output_name(router, gvg4000a_names[output], 1, on, mixer, 1, input, __FILE__, __LINE__);
}
void gvg4000_decode_write_name(MEMIDX router, WORD output, BOOL on, BOOL mixer, WORD input) {
  gvg4000_decode_write(router, output, on, mixer, gvg4000a_names[input]);
}

// Selects the source a source byte names on `output`: 1-64 the numbered source, 65-80
// a table-1 source; 0 names none and above 80 is a WARNING: the bus keeps its source.
void gvg4000_decode_select(MEMIDX router, const char* output, BYTE v) {
  if (v == 0) return;
  char number[4];
  const char* input = number;
  if (v <= GVG_NUMBERED) {
    // 64 is the largest number printed here, so two digits and the terminator fit the buffer.
    snprintf(number, sizeof number, "%u", static_cast<unsigned>(v));
  } else if (v <= 80) {
    input = gvg4000a_names[gvg4000_decode_table1[v - 65]];
  } else {
    REPORT_ERROR(RPT_WARNING, "");
    return;
  }
  _router_write_names_by_output_name(router, output, 1, TRUE, FALSE, 1, input, __FILE__, __LINE__);
}

// The switch buses of table bytes first..last, byte b feeding bus b - `shift`.
void gvg4000_decode_buses(MEMIDX router, const BYTE* now, BYTE* old, WORD first, WORD last, WORD shift) {
  for (WORD b = first; b <= last; ++b) {
    // A byte equal to its old value causes no router write, so an unchanged bus costs one
    // comparison.
    if (now[b] != old[b]) gvg4000_decode_select(router, gvg4000_decode_bus_name(static_cast<WORD>(b - shift)), now[b]);
    // Copied even when the value was 0 or out of range, so a rejected byte gives one warning per
    // change and not one per table.
    old[b] = now[b];
  }
}

// The table-4 entry a mode byte's low nibble names; GVG_NONE for 12-15.
WORD gvg4000_decode_table4_entry(BYTE mode) {
  // The list entry is loaded as one atomic value because the variable handler may replace it while
  // a table is being decoded.
  const WORD e = mode & 0x0F;
  return e < GVG4000_TABLE4 ? gvg4000_decode_table4[e].load() : GVG_NONE;
}

// Looks at the low five bits only: 0x10, 0x50 and 0x90 mean the aux bus has its own source byte,
// while 0x11 falls back to the table-4 list.
bool gvg4000_decode_own_source(BYTE mode) { return (mode & 0x1F) == 0x10; }

// Rewrites all four aux buses, video then key, from their source bytes, mode bytes and the shared
// high-tally byte. It needs the old mode bytes intact, so the caller copies this region
// afterwards.
void gvg4000_decode_aux(MEMIDX router, const BYTE* now, const BYTE* old, BOOL old_valid) {
  for (WORD q = 1; q <= 4; ++q) {
    const BYTE t = now[98 + q];
    const BYTE old_t = old[98 + q];
    // Byte 105 carries one high-tally bit per aux bus: bit 0 for bus 1 up to bit 3 for bus 4.
    const bool h = (now[GVG_HIGHTALLY] & (1u << (q - 1))) != 0;
    const bool own = gvg4000_decode_own_source(t);
    // Mode bit 0x40 makes the high-tally bit decide alone; otherwise bit 0x80 is enough as well.
    // With the high-tally bit clear, mode 0x80 gives TRUE and mode 0xC0 gives FALSE.
    const BOOL high_rule = (t & 0x40) ? h : ((t & 0x80) != 0 || h);
    for (WORD j = 0; j < 2; ++j) {
      const WORD aux = static_cast<WORD>(GVG_AUX1V + 2 * (q - 1) + j);
      const WORD program = static_cast<WORD>(GVG_PGMOUTV + j);
      const WORD tally = static_cast<WORD>(GVG_AUX1TLY + q - 1);
      if (own) {
        // On the change from a table-4 source to the bus's own source, the former source is taken
        // off the aux bus first. Without a valid old table there is no known former mode to undo.
        if (old_valid && !gvg4000_decode_own_source(old_t)) {
          const WORD previous = gvg4000_decode_table4_entry(old_t);
          if (previous != GVG_NONE) gvg4000_decode_write_name(router, aux, FALSE, TRUE, previous);
        }
        const BYTE source = now[GVG_AUXSRC_FIRST + 2 * (q - 1) + j];
        // A zero source byte leaves both the aux bus and its place in the program mix as they
        // were; the tally input below is still written.
        if (source != 0) {
          gvg4000_decode_select(router, gvg4000a_names[aux], source);
          gvg4000_decode_write_name(router, program, (t & 0x80) || h, TRUE, aux);
        }
        gvg4000_decode_write_name(router, program, high_rule, TRUE, tally);
      } else {
        // A low nibble of 12-15 names no table-4 source: the aux bus is not written.
        const WORD entry = gvg4000_decode_table4_entry(t);
        if (entry != GVG_NONE) gvg4000_decode_write_name(router, aux, TRUE, FALSE, entry);
        gvg4000_decode_write_name(router, program, high_rule, TRUE, aux);
        gvg4000_decode_write_name(router, program, high_rule, TRUE, tally);
      }
    }
    // Packs the state into an odd number from 1 to 31, written as a numbered source on the bus's
    // control output. Mode 0x80 with high tally and no own source gives 3 + 8 + 16 = 27.
    unsigned code = h ? 3 : 1;
    if (t & 0x40) code += 4;
    if (t & 0x80) code += 8;
    if (!own) code += 16;
    char number[4];
    snprintf(number, sizeof number, "%u", code);
    gvg4000_decode_write(router, static_cast<WORD>(GVG_AUX1CTL + q - 1), TRUE, FALSE, number);
  }
}

// The high-tally byte is part of the test because it alters the program writes and control codes
// even when no source or mode byte moved.
bool gvg4000_decode_aux_changed(const BYTE* now, const BYTE* old) {
  for (WORD b = GVG_AUXSRC_FIRST; b <= GVG_AUXSRC_LAST; ++b)
    if (now[b] != old[b]) return true;
  for (WORD b = GVG_MODE_FIRST; b <= GVG_MODE_LAST; ++b)
    if (now[b] != old[b]) return true;
  return now[GVG_HIGHTALLY] != old[GVG_HIGHTALLY];
}

// The DVE signal of table byte b (DVE n, offset 0 video or 1 key): its output's name
// index and the signal name. FALSE (a WARNING naming it) when the name is over 20
// characters: a cut name would join the video and key signals.
bool gvg4000_decode_dve_signal(const char* rname, WORD b, WORD* output, char* name, size_t size) {
  // Five bytes belong to each DVE: byte 59 is DVE 1 counted from zero, offset 0, so its output
  // index is 69 + 2 + 1 = 72, "DVE2V".
  const WORD n = static_cast<WORD>((b - GVG_DVE_FIRST) / 5);
  const WORD offset = static_cast<WORD>((b - GVG_DVE_FIRST) % 5);
  *output = static_cast<WORD>(GVG_DVE1K + 2 * n + (offset == 0 ? 1 : 0));
  // snprintf returns the length the full name would have had, so the test below also catches a
  // name that was cut to fit the buffer.
  const int length = snprintf(name, size, "%s%s", rname, gvg4000a_names[*output]);
  if (length < 0 || static_cast<size_t>(length) > SIGNAL_NAME_MAX) {
    REPORT_ERROR(RPT_WARNING, name);
    return false;
  }
  return true;
}

// Works in two passes so that when two DVEs swap inputs, both old connections are gone before
// either new one is made.
void gvg4000_decode_dve(MEMIDX router, const char* rname, const BYTE* now, BYTE* old, BOOL old_valid) {
  char name[2 * SWITCHER_NAME_SIZE + 8];
  // Pass 1: the aux flag bytes in full, and every moved input disconnected.
  for (WORD b = GVG_DVE_FIRST; b <= GVG_DVE_LAST; ++b) {
    if (now[b] == old[b]) continue;
    const WORD n = static_cast<WORD>((b - GVG_DVE_FIRST) / 5);
    const WORD offset = static_cast<WORD>((b - GVG_DVE_FIRST) % 5);
    if (offset >= 2) {
      // Offsets 2 to 4 are flag bytes; offset 2 has names for its two lowest bits only.
      const WORD* row = gvg4000_decode_table3[offset - 2];
      for (WORD k = 0; k < 8; ++k) {
        if (row[k] == GVG_NONE) continue;
        // Even bits are video and odd bits key. Bit 2 of byte 57 (first DVE, offset 3) puts
        // "AUX6V" into "DVE1V".
        const WORD dve = static_cast<WORD>(GVG_DVE1K + 2 * n + ((k & 1) ? 0 : 1));
        gvg4000_decode_write_name(router, dve, (now[b] >> k) & 1, TRUE, row[k]);
      }
      old[b] = now[b];
      continue;
    }
    WORD output = 0;
    if (!gvg4000_decode_dve_signal(rname, b, &output, name, sizeof name)) continue;
    // old[b] is deliberately not updated in this pass: the second pass finds the moved inputs by
    // the same comparison.
    if (old_valid && old[b] >= 1 && old[b] <= GVG_NUMBERED) {
      char input[4];
      snprintf(input, sizeof input, "%u", static_cast<unsigned>(old[b]));
      signal_disconnect(name, rname, input, 1);
    }
  }
  // Pass 2: every moved input connected, after all disconnections.
  for (WORD b = GVG_DVE_FIRST; b <= GVG_DVE_LAST; ++b) {
    if (now[b] == old[b]) continue;
    // Copied before the checks, so an input outside 1 to 64 or an over-long name is not handled
    // again until the byte changes.
    old[b] = now[b];
    WORD output = 0;
    if (now[b] < 1 || now[b] > GVG_NUMBERED) continue;
    if (!gvg4000_decode_dve_signal(rname, b, &output, name, sizeof name)) continue;
    char input[4];
    snprintf(input, sizeof input, "%u", static_cast<unsigned>(now[b]));
    signal_connect(name, rname, gvg4000a_names[output], 1, rname, input, 1);
    gvg4000a_remote_signal_connect(name, TRUE, rname, gvg4000a_names[output], rname, input);
  }
}

}  // namespace

// ---- The model ----

BOOL gvg4000a_router_setup(WORD router) {
  char rname[SWITCHER_NAME_SIZE] = "";
  if (get_router_name(rname, sizeof rname, router) == 0) return FALSE;
  // Failure at any step returns at once and leaves the outputs and inputs created so far in the
  // router.
  for (WORD b = 0; b < GVG4000_SWITCH_BUSES; ++b)
    if (switcher_output_create(router, gvg4000_decode_bus_name(b), OPT_SWITCH) == GVG_NONE) return FALSE;
  for (WORD m = 0; m < GVG_MIXERS; ++m)
    if (switcher_output_create(router, gvg4000a_names[m], OPT_MIXER) == GVG_NONE) return FALSE;
  // Video before key.
  for (WORD d = 0; d < 2 * GVG_DVES; ++d)
    if (switcher_output_create(router, gvg4000a_names[GVG_DVE1K + (d ^ 1)], OPT_MIXER) == GVG_NONE) return FALSE;
  for (WORD q = 0; q < 4; ++q)
    if (switcher_output_create(router, gvg4000a_names[GVG_AUX1CTL + q], OPT_SWITCH) == GVG_NONE) return FALSE;
  for (WORD q = 0; q < 4; ++q)
    if (switcher_input_create(router, gvg4000a_names[GVG_AUX1TLY + q]) == GVG_NONE) return FALSE;
  for (WORD d = 0; d < 2; ++d)
    if (switcher_output_create(router, gvg4000a_names[GVG_DVEA + d], OPT_SWITCH) == GVG_NONE) return FALSE;
  // These inputs double as the values of the aux control outputs, whose codes reach 31.
  for (unsigned i = 1; i <= GVG_NUMBERED; ++i) {
    char number[4];
    snprintf(number, sizeof number, "%u", i);
    if (switcher_input_create(router, number) == GVG_NONE) return FALSE;
  }
  for (WORD s = 0; s < GVG_SPECIALS; ++s)
    if (switcher_input_create(router, gvg4000a_names[GVG_FRAMEV + s]) == GVG_NONE) return FALSE;
  for (WORD r = 0; r < GVG4000_NAMES; ++r) {
    if (!gvg4000_decode_is_reentry(r)) continue;
    if (switcher_input_create(router, gvg4000a_names[r]) == GVG_NONE) return FALSE;
    // A refused signal (router name and re-entry too long together) costs this
    // re-entry its tally link only; the rest of the model is still built.
    if (!switcher_reentry_signal_create(rname, gvg4000a_names[r])) {
      char comment[2 * SWITCHER_NAME_SIZE + 8];
      snprintf(comment, sizeof comment, "%s%s", rname, gvg4000a_names[r]);
      REPORT_ERROR(RPT_WARNING, comment);
    }
  }
  return TRUE;
}

// Signals are found by router name plus re-entry name, so this must run while the router still has
// the name it had at set-up.
void gvg4000a_router_signal_delete(MEMIDX router) {
  char rname[SWITCHER_NAME_SIZE] = "";
  if (get_router_name(rname, sizeof rname, router) == 0) {
    REPORT_ERROR(RPT_SOFTWARE, "signal delete - router name unknown");
    return;
  }
  for (WORD r = 0; r < GVG4000_NAMES; ++r) {
    if (!gvg4000_decode_is_reentry(r)) continue;
    if (!switcher_reentry_signal_delete(rname, gvg4000a_names[r])) {
      REPORT_ERROR(RPT_SOFTWARE, "signal delete failure");
      return;
    }
  }
}

// Passes on the signal, the destination router and the two port names; the decoder calls it right
// after signal_connect.
void gvg4000a_remote_signal_connect(const char* signal_name, BOOL, const char*, const char* soutput,
                                    const char* drouter, const char* dinput) {
  switcher_reentry_announce(signal_name, drouter, soutput, dinput);
}

// ---- Decoding ----

BOOL gvg4000a_table_process(LPORT lport, MEMIDX router) {
  const WORD slot = lport < GVG4000_LPORTS ? gvg4000a_port_index[lport] : GVG4000_PORTS;
  if (slot >= GVG4000_PORTS) return FALSE;
  char rname[SWITCHER_NAME_SIZE] = "";
  if (get_router_name(rname, sizeof rname, router) == 0) return FALSE;
  const BYTE* now = _gvg4000a_new_table[slot];
  BYTE* old = _gvg4000a_old_table[slot];
  const BOOL old_valid = _gvg4000a_old_table_valid[slot];
  const GVG4000_CHECKSUM sum = _gvg4000a_table_checksum[slot];
  // The count byte is part of the sum. With count 3 and data 0x40 and 0x50 the total is 147, whose
  // low seven bits are 19, the checksum expected.
  unsigned total = sum.btc;
  for (WORD i = 0; i < sum.len; ++i) total += now[i];
  if ((total & 0x7F) != sum.cks) {
    REPORT_ERROR(RPT_SOFTWARE, "gvg4000 table checksum error");
    return FALSE;
  }
  // Decoding starts only after the checksum holds, because from here on router and old table
  // change together.
  gvg4000_decode_buses(router, now, old, GVG_BUS_FIRST, GVG_BUS_LAST, 1);
  if (gvg4000_decode_aux_changed(now, old)) {
    gvg4000_decode_aux(router, now, old, old_valid);
    // The three aux ranges are copied only now, since gvg4000_decode_aux compares old and new
    // modes. Copying earlier would hide a change to an own source.
    memcpy(old + GVG_AUXSRC_FIRST, now + GVG_AUXSRC_FIRST, GVG_AUXSRC_LAST - GVG_AUXSRC_FIRST + 1);
    memcpy(old + GVG_MODE_FIRST, now + GVG_MODE_FIRST, GVG_MODE_LAST - GVG_MODE_FIRST + 1);
    old[GVG_HIGHTALLY] = now[GVG_HIGHTALLY];
  }
  // Buses 34 to 41, "AUX1V" to "AUX4K", are left out of the bus ranges: gvg4000_decode_aux drives
  // them.
  gvg4000_decode_buses(router, now, old, GVG_BUS2_FIRST, GVG_BUS2_LAST, 1);
  gvg4000_decode_buses(router, now, old, GVG_BUS3_FIRST, GVG_BUS3_LAST, 58);
  for (WORD r = 0; r < 4; ++r) {
    const WORD b = static_cast<WORD>(GVG_PROGRAM + r);
    // Only flipped bits are written. If bit 4 of byte 50 turns on, "ME1K1V" joins both "ME1PGMV"
    // and "ME1PGMK".
    const BYTE changed = static_cast<BYTE>(now[b] ^ old[b]);
    for (WORD k = 0; k < 8; ++k) {
      if (!((changed >> k) & 1)) continue;
      const BOOL on = (now[b] >> k) & 1;
      gvg4000_decode_write_name(router, gvg4000_decode_video_output[r], on, TRUE, gvg4000_decode_table2[r][k]);
      gvg4000_decode_write_name(router, gvg4000_decode_key_output[r], on, TRUE, gvg4000_decode_table2[r][k]);
    }
    old[b] = now[b];
  }
  if (now[GVG_MASK] != old[GVG_MASK]) {
    // A flipped bit puts "MSKBUS" on or off one key bus; bit 2 acts on "ME1K1K".
    const BYTE changed = static_cast<BYTE>(now[GVG_MASK] ^ old[GVG_MASK]);
    for (WORD k = 0; k < 8; ++k)
      if ((changed >> k) & 1)
        gvg4000_decode_write_name(router, gvg4000_decode_maskbus_output[k], (now[GVG_MASK] >> k) & 1, FALSE,
                                  GVG_MSKBUS);
    old[GVG_MASK] = now[GVG_MASK];
  }
  gvg4000_decode_dve(router, rname, now, old, old_valid);
  if (now[GVG_PRESET] != old[GVG_PRESET]) {
    const BYTE changed = static_cast<BYTE>(now[GVG_PRESET] ^ old[GVG_PRESET]);
    for (WORD k = 0; k < 8; ++k)
      if ((changed >> k) & 1)
        gvg4000_decode_write_name(router, GVG_PST, (now[GVG_PRESET] >> k) & 1, TRUE, gvg4000_decode_table2[0][k]);
    old[GVG_PRESET] = now[GVG_PRESET];
  }
  return TRUE;
}

// ---- Table-4 sources ----

void gvg4000a_variable_hdlr(SYSVAR_TYPE type, const char* text) {
  if (type != SV_GVG4000_TABLE4) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  if (!text) return;
  auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  const char* p = text;
  // Entries are stored as they are read: "1, 3, x" sets the first two to indexes 17 and 19, stops
  // at the x and leaves the other ten unchanged. Repeated separators count as one, so a position
  // cannot be skipped.
  for (WORD entry = 0; entry < GVG4000_TABLE4; ++entry) {
    while (separator(*p)) ++p;
    if (*p < '0' || *p > '9') return;
    unsigned v = 0;
    while (*p >= '0' && *p <= '9') {
      // Stops growing above 999 while the digits are still consumed, so a very long number cannot
      // wrap round to a valid one: 4294967297 ends as 4294 and is refused below.
      if (v < 1000) v = v * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    if (v < 1 || v > 24) return;
    // Maps 1 to 24 onto name indexes 17 ("ME1K1V") to 40 ("ME3B2K"), which keeps each stored index
    // inside the name array.
    gvg4000_decode_table4[entry] = static_cast<WORD>(16 + v);
  }
}

const char* gvg4000a_table4_name(WORD entry) {
  return entry < GVG4000_TABLE4 ? gvg4000a_names[gvg4000_decode_table4[entry].load()] : "";
}

// Entries are atomic one by one, not as a list, so a table decoded meanwhile can see a mixture of
// old and default entries.
void gvg4000a_table4_reset() {
  for (WORD e = 0; e < GVG4000_TABLE4; ++e) gvg4000_decode_table4[e] = gvg4000_decode_table4_default[e];
}
