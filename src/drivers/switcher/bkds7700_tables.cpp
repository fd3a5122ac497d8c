// The BKDS-7700 reader's vocabulary and tally model (see bkds7700.h): the 156 buses and
// their request codes, the 128 source names, the bus lookup of replies, the model built
// at set-up, on the Router's output events and for a partner unit, and the processing
// pass that turns map differences into crosspoints and program-out tally.
#include <cstdio>
#include <cstring>

#include "comm/comm_port.h"
#include "drivers/switcher/bkds7700.h"
#include "drivers/switcher/switcher_model.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "system/option_globals.h"
#include "tally/tally.h"

namespace {

constexpr WORD bkds7700_name_size = 20;  // bus and source names: at most 19 characters

// Filled once and then only read. The bus number indexes both bus and info, the source number
// indexes source, so the numbers used below must agree with those bkds7700_bus_lookup computes.
struct Bkds7700Names {
  char bus[BKDS7700_BUSES][bkds7700_name_size];
  char source[BKDS7700_INPUTS][bkds7700_name_size];
  BKDS7700_BUS_INFO info[BKDS7700_BUSES];
};

// Sources with names of their own; every other source n is named n + 1.
struct Bkds7700SourceName {
  WORD source;
  const char* name;
};
// Sources 96 to 111 are not listed here because the builder names them AUX1 to AUX16 in a loop.
constexpr Bkds7700SourceName bkds7700_named_sources[] = {
    {64, "OFF"},     {65, "BLACK"},   {66, "BGND1"},    {67, "BGND2"},    {68, "BGND3"},   {71, "PGM"},
    {72, "CLN"},     {73, "ME1PGM"},  {74, "ME2PGM"},   {75, "ME3PGM"},   {82, "PST"},     {83, "ME1PVW"},
    {84, "ME2PVW"},  {85, "ME3PVW"},  {90, "FRAME1"},   {91, "FRAME2"},   {92, "KEY1FILL"}, {93, "KEY2FILL"},
    {94, "KEY1SRC"}, {95, "KEY2SRC"}, {127, "NOP"},
};

// The table is a function-local static, built on the first call, so the name pointers and info
// references handed out stay valid for the rest of the run.
const Bkds7700Names& bkds7700_names() {
  static const Bkds7700Names names = [] {
    Bkds7700Names n{};
    // Writes the whole info entry with both on-air masks zero, so a mask has to be set after this
    // call; set before it, the mask would be lost.
    const auto bus = [&n](WORD b, const char* name, BYTE cc1, BYTE cc2, BOOL create, BOOL program) {
      snprintf(n.bus[b], bkds7700_name_size, "%s", name);
      n.info[b] = BKDS7700_BUS_INFO{.cc1 = cc1, .cc2 = cc2, .cc1_onair_mask = 0, .cc2_onair_mask = 0,
                                    .create = create, .program = program};
    };
    bus(0, "PGMOUT", 0x00, 0x00, TRUE, FALSE);
    bus(1, "PGM", 0x11, 0x00, TRUE, TRUE);
    bus(2, "PST", 0x10, 0x00, TRUE, FALSE);
    const char* const me_pgm[] = {"ME1PGM", "ME2PGM", "ME3PGM"};
    const char* const me_pvw[] = {"ME1PVW", "ME2PVW", "ME3PVW"};
    // For i = 1 this gives ME2PGM as bus 4 with codes 0x11 0x02 and ME2PVW as bus 7 with codes
    // 0x10 0x02: the first code separates program from preview, the second gives the ME.
    for (WORD i = 0; i < 3; ++i) {
      bus(static_cast<WORD>(3 + i), me_pgm[i], 0x11, static_cast<BYTE>(1 + i), TRUE, TRUE);
      bus(static_cast<WORD>(6 + i), me_pvw[i], 0x10, static_cast<BYTE>(1 + i), TRUE, FALSE);
    }
    bus(9, "AUXBOX", 0x10, 0x30, TRUE, FALSE);
    bus(10, "ALLPGM", 0x11, 0xFF, TRUE, FALSE);
    bus(11, "ALLPVW", 0x10, 0xFF, TRUE, FALSE);
    char name[bkds7700_name_size];
    // EXTBOX1 is bus 12 with second code 0x40, EXTBOX16 is bus 27 with 0x4F. The on-air mask is
    // bit 0 of the first code, so the lookup accepts both 0x10 and 0x11 for these buses.
    for (WORD i = 0; i < 16; ++i) {
      snprintf(name, sizeof name, "EXTBOX%u", i + 1u);
      const WORD b = static_cast<WORD>(12 + i);
      bus(b, name, 0x10, static_cast<BYTE>(0x40 + i), FALSE, FALSE);
      n.info[b].cc1_onair_mask = 0x01;
    }
    // AUX1 is bus 28 and AUX128 is bus 155. The aux number takes the low seven bits of the second
    // code, which leaves the top bit for the on-air mask.
    for (WORD i = 0; i < 128; ++i) {
      snprintf(name, sizeof name, "AUX%u", i + 1u);
      const WORD b = static_cast<WORD>(28 + i);
      bus(b, name, 0x20, static_cast<BYTE>(i), FALSE, FALSE);
      n.info[b].cc2_onair_mask = 0x80;
    }
    // Order matters: every source first gets its number (source 0 is "1"), then the fixed names
    // and the AUX names overwrite theirs.
    for (WORD s = 0; s < BKDS7700_INPUTS; ++s) snprintf(n.source[s], bkds7700_name_size, "%u", s + 1u);
    for (const Bkds7700SourceName& s : bkds7700_named_sources)
      snprintf(n.source[s.source], bkds7700_name_size, "%s", s.name);
    for (WORD i = 0; i < 16; ++i) snprintf(n.source[96 + i], bkds7700_name_size, "AUX%u", i + 1u);
    return n;
  }();
  return names;
}

// A null name marks PGMOUT as the one bus without a re-entry, since it is the output the other
// buses are switched onto. For the others the output and the re-entry input share the bus name.
const char* bkds7700_reentry_of(WORD bus) { return bus == BKDS7700_BUS_PGMOUT ? nullptr : bkds7700_bus_name(bus); }
BOOL bkds7700_bus_created(WORD bus) { return bkds7700_bus_info(bus).create; }
OUTPUT_TYPE bkds7700_bus_output_type(WORD) { return OPT_SWITCH; }

const SWITCHER_MODEL_SPEC bkds7700_model_spec = {
    .bus_count = BKDS7700_BUSES,
    .bus_name = bkds7700_bus_name,
    .bus_created = bkds7700_bus_created,
    .bus_type = bkds7700_bus_output_type,
    .reentry = bkds7700_reentry_of,
    .bus_info = TRUE,
    .reentry_bus0 = FALSE,
};

// The range test comes first so that the frame's records are not indexed with a record that has no
// port.
bool bkds7700_tables_traced(WORD record, WORD bits) {
  return record < BKDS7700_PORTS && debug_channel == bkds7700_frame.records[record].logical_port &&
         (debug_output_verbosity & bits);
}

// A real source: anything but BLACK.
bool bkds7700_real_source(const BYTE* map) {
  for (WORD i = 0; i < BKDS7700_MAP_SIZE; ++i) {
    BYTE bits = map[i];
    // Clears BLACK's bit in the local copy only. With BLACK at 65, as in the name table, that is
    // bit 1 of byte 7.
    if (i == 15 - BKDS7700_SOURCE_BLACK / 8) bits = static_cast<BYTE>(bits & ~(1u << (BKDS7700_SOURCE_BLACK % 8)));
    if (bits) return true;
  }
  return false;
}

// The source's router input, made on first use.
MEMIDX bkds7700_input(WORD record, MEMIDX router, WORD source) {
  // A reference into the port's cache, so the assignment below stores the result. A failed
  // creation leaves WORD_NONE there, and the next use of the source tries again.
  MEMIDX& cached = bkds7700_port[record].input_ctrl[source];
  if (cached != WORD_NONE) return cached;
  cached = switcher_input_create(router, bkds7700_source_name(source));
  if (cached == WORD_NONE) REPORT_ERROR(RPT_FATAL, "");
  return cached;
}

// Puts the bus's re-entry input on or off PGMOUT; TRUE when a switch was made.
bool bkds7700_pgmout(WORD record, MEMIDX router, WORD bus, BOOL on) {
  BKDS7700_PORT& p = bkds7700_port[record];
  const MEMIDX reentry = bkds7700_reentry_create(record, bus);
  // Stored before the handles are checked: onpgm holds the wanted state even when the function
  // returns false without switching.
  p.bus_ctrl[bus].onpgm = on;
  const MEMIDX pgmout = p.bus_ctrl[BKDS7700_BUS_PGMOUT].output_index;
  if (reentry == WORD_NONE || pgmout == WORD_NONE) return false;
  _router_write_inputs(router, pgmout, on, TRUE, 1, &reentry, __FILE__, __LINE__);
  return true;
}

void bkds7700_trace_bus(WORD record, WORD bus, const BYTE* old_map, const BYTE* new_map) {
  const BKDS7700_BUS_CTRL& b = bkds7700_port[record].bus_ctrl[bus];
  dbg_printf("\nBKDS %s changes %u onair %d/%d\n old ", bkds7700_bus_name(bus), static_cast<unsigned>(b.change_count),
             b.onair_old, b.onair_new);
  for (WORD i = 0; i < BKDS7700_MAP_SIZE; ++i) dbg_printf("%02x ", old_map[i]);
  dbg_printf("\n new ");
  for (WORD i = 0; i < BKDS7700_MAP_SIZE; ++i) dbg_printf("%02x ", new_map[i]);
}

// One bus of a pass; TRUE when it switched anything.
bool bkds7700_process_bus(WORD record, MEMIDX router, WORD bus) {
  BKDS7700_PORT& p = bkds7700_port[record];
  BKDS7700_BUS_CTRL& b = p.bus_ctrl[bus];
  // A bus that has just lost its assignment gets one more pass, whatever its change count, with
  // on-air forced off so that its re-entry leaves PGMOUT. Once assigned_old is clear too, it is
  // skipped.
  if (!b.assigned_new) {
    if (!b.assigned_old) return false;
    b.onair_new = FALSE;
  } else if (b.change_count == 0) {
    return false;
  }
  BYTE* old_map = bkds7700_map_old[record][bus];
  const BYTE* new_map = bkds7700_map_new[record][bus];
  const bool traced = bkds7700_tables_traced(record, 0x1);
  if (traced) bkds7700_trace_bus(record, bus, old_map, new_map);
  bool changed = false;
  for (WORD i = 0; i < BKDS7700_MAP_SIZE; ++i) {
    // At startup every bit counts as different, so sources already on are written even where both
    // maps agree. Bits clear in both maps are still skipped below.
    const BYTE differ = b.startup ? 0xFF : static_cast<BYTE>(old_map[i] ^ new_map[i]);
    if (!differ) continue;
    for (WORD j = 0; j < 8; ++j) {
      if (!((differ >> j) & 1)) continue;
      const bool now = (new_map[i] >> j) & 1;
      const bool was = (old_map[i] >> j) & 1;
      if (!now && !was) continue;
      // The map runs from the highest source down: byte 15 bit 0 is source 0, byte 7 bit 1 is
      // source 65, byte 0 bit 7 is source 127.
      const WORD source = static_cast<WORD>((15 - i) * 8 + j);
      const MEMIDX input = bkds7700_input(record, router, source);
      if (input == WORD_NONE) continue;
      _router_write_inputs(router, b.output_index, now ? TRUE : FALSE, TRUE, 1, &input, __FILE__, __LINE__);
      if (traced) dbg_printf("%s%s ", bkds7700_source_name(source), now ? "(new on)" : "(old off)");
      changed = true;
    }
  }
  const bool real = bkds7700_real_source(new_map);
  // A program bus ignores the on-air flags: it is on PGMOUT exactly while it carries a real
  // source, and is switched only when that changes.
  if (bkds7700_bus_info(bus).program) {
    if (b.onpgm && !real) changed = bkds7700_pgmout(record, router, bus, FALSE) || changed;
    else if (!b.onpgm && real) changed = bkds7700_pgmout(record, router, bus, TRUE) || changed;
  } else if (b.onair_new != b.onair_old || (b.onpgm ? true : false) != real || b.startup) {
    if (b.onair_old || !real) changed = bkds7700_pgmout(record, router, bus, FALSE) || changed;
    if (b.onair_new && real) changed = bkds7700_pgmout(record, router, bus, TRUE) || changed;
  }
  // Commits the pass. This must follow all comparisons above, which need the old map and flags;
  // with the count at zero, an assigned bus is skipped until new changes are counted.
  memcpy(old_map, new_map, BKDS7700_MAP_SIZE);
  b.change_count = 0;
  b.onair_old = b.onair_new;
  b.assigned_old = b.assigned_new;
  b.startup = FALSE;
  return changed;
}

}  // namespace

// An out-of-range bus gets an all-zero entry, so callers may pass BKDS7700_BUSES, the "no bus"
// value, without a check.
const BKDS7700_BUS_INFO& bkds7700_bus_info(WORD bus) {
  static const BKDS7700_BUS_INFO none{};
  return bus < BKDS7700_BUSES ? bkds7700_names().info[bus] : none;
}

const char* bkds7700_bus_name(WORD bus) { return bus < BKDS7700_BUSES ? bkds7700_names().bus[bus] : ""; }

const char* bkds7700_source_name(WORD source) {
  return source < BKDS7700_INPUTS ? bkds7700_names().source[source] : "";
}

// The inverse of the code table, returning BKDS7700_BUSES for codes that match no bus. PGMOUT is
// never returned, as its first code 0x00 is rejected.
WORD bkds7700_bus_lookup(BYTE cc1, BYTE cc2) {
  // Bit 7 is dropped from both codes, so an aux bus is found with or without its on-air bit: 0x20
  // 0x85 gives 28 + 5 = 33, which is AUX6. The result cannot pass 28 + 127 = 155, the last bus.
  const BYTE c1 = static_cast<BYTE>(cc1 & 0x7F);
  const BYTE c2 = static_cast<BYTE>(cc2 & 0x7F);
  if (c1 == 0x20) return static_cast<WORD>(28 + c2);
  if (c1 != 0x10 && c1 != 0x11) return BKDS7700_BUSES;
  const bool pgm = c1 == 0x11;
  if (c2 == 0x00) return pgm ? 1 : 2;
  // 0x11 0x02 gives 2 + 2 = 4, ME2PGM; 0x10 0x02 gives 5 + 2 = 7, ME2PVW.
  if (c2 >= 0x01 && c2 <= 0x03) return static_cast<WORD>((pgm ? 2 : 5) + c2);
  if (c2 == 0x30) return 9;
  if (c2 >= 0x40 && c2 <= 0x4F) return static_cast<WORD>(12 + (c2 - 0x40));
  // The table's 0xFF for ALLPGM and ALLPVW, after the masking above.
  if (c2 == 0x7F) return pgm ? 10 : 11;
  return BKDS7700_BUSES;
}

// Resets memory only and makes no router call. Indexes and handles go to their "none" values
// rather than zero, because the later code tests for those before creating or registering
// anything.
void bkds7700_record_clear(WORD record) {
  if (record >= BKDS7700_PORTS) return;
  BKDS7700_PORT& p = bkds7700_port[record];
  p._rx_upcount = 0;
  p._rx_dncount = 0;
  p._rx_timer = BKDS7700_SILENCE_MS;
  p._rx_timeout = 0;
  p._rx_bmh = p._rx_bml = p._rx_cc1 = p._rx_cc2 = 0;
  p._rx_busidx = BKDS7700_BUSES;
  memset(p._rx_byteloc, 0, sizeof p._rx_byteloc);
  p._rx_bitcount = 0;
  p._tx_put = 0;
  p._tx_get = 0;
  p._tx_upcount = 0;
  p._tx_dncount = -1;
  p._tx_interval = 0;
  p._port_state = bkds7700::PST_IDLE;
  p._port_online = FALSE;
  p._request_state = bkds7700::RST_IDLE;
  memset(p._tx_buf, 0, sizeof p._tx_buf);
  p.change_count = 0;
  p.requested_bus = BKDS7700_BUSES;
  p.oplist_handle = BKDS7700_OPLIST_NONE;
  // With startup set, the first processing of each bus writes its full set of active sources
  // instead of only the differences.
  for (BKDS7700_BUS_CTRL& b : p.bus_ctrl)
    b = BKDS7700_BUS_CTRL{.output_index = WORD_NONE, .bmh = 0, .bml = 0, .onair_old = FALSE, .onair_new = FALSE,
                          .assigned_old = FALSE, .assigned_new = FALSE, .onpgm = FALSE, .startup = TRUE,
                          .change_count = 0, .reentry_input_index = WORD_NONE, .enabled = TRUE};
  for (MEMIDX& input : p.input_ctrl) input = WORD_NONE;
  memset(bkds7700_map_new[record], 0, sizeof bkds7700_map_new[record]);
  memset(bkds7700_map_old[record], 0, sizeof bkds7700_map_old[record]);
  p._rx_debug_put = 0;
  bkds7700_port_bitmap |= 1u << record;
}

BOOL bkds7700_router_setup(MEMIDX router, WORD record) {
  // A record outside the port range means there is no local port: the model is built, but no
  // indexes are kept and no output list is registered.
  if (record >= BKDS7700_PORTS) return switcher_model_build(bkds7700_model_spec, router, nullptr, nullptr);
  BKDS7700_PORT& p = bkds7700_port[record];
  MEMIDX outputs[BKDS7700_BUSES];
  MEMIDX reentries[BKDS7700_BUSES];
  const BOOL built = switcher_model_build(bkds7700_model_spec, router, outputs, reentries);
  for (WORD bus = 0; bus < BKDS7700_BUSES; ++bus) {
    // Only valid indexes are taken over, so one stored earlier survives when the build returns
    // none for that bus.
    if (outputs[bus] != WORD_NONE) p.bus_ctrl[bus].output_index = outputs[bus];
    if (reentries[bus] != WORD_NONE) p.bus_ctrl[bus].reentry_input_index = reentries[bus];
  }
  // Registered once per cleared record; a repeated set-up keeps the handle. A failure is reported
  // but does not change the return value, which tells only whether the model was built.
  if (p.oplist_handle == BKDS7700_OPLIST_NONE) {
    p.oplist_handle = router_output_list_register(router);
    if (p.oplist_handle >= BKDS7700_OPLIST_NONE) {
      p.oplist_handle = BKDS7700_OPLIST_NONE;
      REPORT_ERROR(RPT_FATAL, "");
    }
  }
  return built;
}

BOOL bkds7700_signal_create(const char* router_name, const char* reentry_name) {
  if (switcher_reentry_signal_create(router_name, reentry_name)) return TRUE;
  // A signal name too long for the store: the re-entry lacks only its tally link.
  char comment[2 * SWITCHER_NAME_SIZE + 8];
  snprintf(comment, sizeof comment, "%s%s", router_name, reentry_name);
  REPORT_ERROR(RPT_WARNING, comment);
  return FALSE;
}

// Can be called repeatedly: it makes whatever is missing, the output first and then the input, and
// returns the stored input index afterwards. PGMOUT and out-of-range buses give WORD_NONE.
MEMIDX bkds7700_reentry_create(WORD record, WORD bus) {
  if (record >= BKDS7700_PORTS || bus == BKDS7700_BUS_PGMOUT || bus >= BKDS7700_BUSES) return WORD_NONE;
  BKDS7700_BUS_CTRL& b = bkds7700_port[record].bus_ctrl[bus];
  const MEMIDX router = bkds7700_frame.records[record].router_index;
  char router_name[SWITCHER_NAME_SIZE] = "";
  if (router == WORD_NONE || get_router_name(router_name, sizeof router_name, router) == 0 || !router_name[0]) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return WORD_NONE;
  }
  if (b.output_index == WORD_NONE) {
    b.output_index = switcher_output_create(router, bkds7700_bus_name(bus), OPT_SWITCH);
    if (b.output_index == WORD_NONE) {
      REPORT_ERROR(RPT_FATAL, "");
      return WORD_NONE;
    }
  }
  // Done before the early return, so the bus number is written to the output on each successful
  // call, also when the re-entry already exists.
  router_output_info_set(b.output_index, 0, bus);
  if (b.reentry_input_index != WORD_NONE) return b.reentry_input_index;
  b.reentry_input_index = switcher_input_create(router, bkds7700_bus_name(bus));
  if (b.reentry_input_index == WORD_NONE) {
    REPORT_ERROR(RPT_FATAL, "");
    return WORD_NONE;
  }
  // The result is not used: without its signal the re-entry input can still be switched.
  bkds7700_signal_create(router_name, bkds7700_bus_name(bus));
  return b.reentry_input_index;
}

void bkds7700_table_process(WORD record) {
  if (record >= BKDS7700_PORTS) return;
  const MEMIDX router = bkds7700_frame.records[record].router_index;
  if (router == WORD_NONE) return;
  ++bkds7700_event[0x60];
  bool changed = false;
  // Starts at 1 because PGMOUT is the target of the re-entry switches, not a bus processed from a
  // map. A bus without an output is passed over with its pending changes left counted.
  for (WORD bus = 1; bus < BKDS7700_BUSES; ++bus) {
    if (bkds7700_port[record].bus_ctrl[bus].output_index == WORD_NONE) continue;
    if (bkds7700_process_bus(record, router, bus)) changed = true;
  }
  if (!changed) return;
  ++bkds7700_event[0x61];
  // Posted once after all buses, and only if something was switched, so one pass causes at most
  // one tally calculation.
  _tally_calc_post(1, __FILE__, __LINE__);
}

// TRUE means the event is finished with, also when it does not concern this driver. An output
// whose name matches no bus is likewise accepted and left alone.
BOOL bkds7700_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  if (io_event != 1) return TRUE;
  const WORD lport = _get_logical_port(RM_BKDS7700, pport, TRUE);
  if (lport == WORD_NONE) return TRUE;
  const WORD record = switcher_frame_record(bkds7700_frame, lport);
  if (record >= BKDS7700_PORTS) return TRUE;
  char router_name[SWITCHER_NAME_SIZE] = "";
  if (get_router_name(router_name, sizeof router_name, router_index) == 0) return TRUE;
  char device[bkds7700_name_size] = "";
  // An output made by configuration gets its device name after the event: not taken
  // yet, so the Router offers it again once it has its name.
  if (get_router_output_name(router_index, device, sizeof device - 1, 1, io_index) == 0 || !device[0]) return FALSE;
  for (WORD bus = 0; bus < BKDS7700_BUSES; ++bus) {
    if (strcmp(device, bkds7700_bus_name(bus)) != 0) continue;
    BKDS7700_BUS_CTRL& b = bkds7700_port[record].bus_ctrl[bus];
    b.output_index = io_index;
    // The bus may now point at a different output, so its next processing has to write all active
    // sources, not just those that changed since the last pass.
    b.startup = TRUE;
    router_output_info_set(io_index, 0, bus);
    break;
  }
  return TRUE;
}

// BKDS7700_PORTS is deliberately out of range as a record: it selects the build-only path of
// bkds7700_router_setup.
BOOL bkds7700_remote_setup(WORD router_index) { return bkds7700_router_setup(router_index, BKDS7700_PORTS); }
