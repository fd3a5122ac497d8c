// The Encore port task (see encore.h): link reset, the subscribe walk over the port's
// areas, polling one destination per poll interval, destination-status replies into
// crosspoints "%s[%d]", and the takes router output control asks for.
#include <bit>
#include <cstdint>
#include <cstring>

#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_setup.h"
#include "drivers/layered/encore.h"
#include "drivers/layered/layered_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "system/option_globals.h"
#include "tally/tally.h"

namespace {

// Runs one Encore port as a state machine: each turn takes the port lock, does one step of
// resetting, transmitting or receiving, and releases the lock again. A reset leads to a fixed
// start-up sequence of commands, then a walk that subscribes every destination, then endless
// polling, and a failed send or an unanswered command leads back to the reset. The progress of all
// this sits in TaskVars, but the area cursor of the destination walk sits in the port record, so
// the two must be restarted together. Replies are judged against the step that was sent last, and
// destination statuses become crosspoint updates. Takes run the other way: output control calls
// encore_take_event, which sends the command itself.
constexpr MEMIDX ENCORETASK_NONE = 0xFFFF;
// Doubles as the limit for cursor numbers in encore_output_ctrl_check: 0-7 are usable, 8 and above
// mean that no cursor was obtained.
constexpr WORD ENCORETASK_CURSOR_NONE = 8;
// Not a transport error: the destination was already requested in this walk. transmit() turns it
// back into 0 so that it does not reset the link.
constexpr COMERR NOT_SENT = 0xFFFFFFFF;
// Silence for this long after a command resets the link. receive() also compares against this
// value to tell a real reply wait from a short listen.
constexpr DWORD ENCORETASK_REPLY_WAIT_MS = 10000;
constexpr DWORD NEXT_REPLY_MS = 40;
constexpr DWORD SEQUENCE_WAIT_MS = 500;
constexpr DWORD SILENCE_MS = 3000;
constexpr DWORD NO_LINK_NAP_MS = 500;
constexpr DWORD NO_DEST_NAP_MS = 50;
constexpr DWORD NEW_OUTPUT_WAIT_MS = 150;
constexpr DWORD PROBE_REPLY_MS = 1000;
constexpr WORD PROBE_WRITE_MS = 500;
constexpr WORD SHORT_WRITE_MS = 250;
constexpr WORD LONG_WRITE_MS = 1000;
constexpr long ENCORETASK_TAKE_TIMEOUT_MS = 1000;
// Ends a walk whose reference destination does not come round again, for instance because it was
// removed while the walk was under way.
constexpr WORD WALK_MAX = 1023;
constexpr WORD ENCORETASK_LEVELS = 32;
// A 20-character name with the longest suffix, "[32]", takes exactly 24 characters plus the
// terminator.
constexpr size_t ENCORETASK_LEVEL_NAME = 25;  // "%s[%d]": at most 24 characters
constexpr WORD WIRE_WARN = 18;

enum ENCORETASK_TASK_STATE : WORD { TASKENCORE_RESET = 0, TASKENCORE_TX = 1, TASKENCORE_RX = 2 };
enum TX_STEP : WORD { ENCORETASK_MSG_RC = 0, ENCORETASK_MSG_BK_E_ON = 1, ENCORETASK_MSG_BK_D = 2, ENCORETASK_MSG_QD = 3, ENCORETASK_MSG_SB_DST = 4, ENCORETASK_MSG_QD_DST = 5 };

// Counter positions of the task in encorea_event.
enum ENCORETASK_EVENT : BYTE {
  EV_RESET = 128,
  EV_TX = 129,
  EV_RX = 130,
  EV_REPLY = 131,
  EV_STATUS = 132,
  EV_TAKE = 133,
  EV_PROBE = 134,
  EV_NEW_OUTPUT = 135,
  EV_REQUEST_FULL = 136,
};

// The first destination of a walk. Meeting the same area, name and level again means that the walk
// has gone full circle.
struct Reference {
  char area[ENCORE_NAME_MAX + 1];
  char dest[ENCORE_NAME_MAX + 1];
  WORD level;
};

// Position of a destination walk. A router_index of 0xFFFF asks for the next area, and firstcall
// makes the output scan of the current area start from its beginning.
struct Walk {
  ENCORE_ROUTER_AREA area;
  BOOL firstcall;
};

// Lives on the stack of encore_task: it is kept from turn to turn and starts afresh with the task.
struct TaskVars {
  WORD task_state = TASKENCORE_RESET;
  WORD task_tx_state = ENCORETASK_MSG_RC;
  // The step whose reply is awaited. transmit() has already advanced task_tx_state by then, so
  // reply() has to check against this one.
  WORD prev_tx_state = ENCORETASK_MSG_RC;
  WORD next_dst = 0;
  // Counts polling turns; one in eight of them re-sends "BK E ON" in place of a query.
  WORD next_msg = 0;
  // TRUE when the next destination found is to become the reference of a new walk.
  BOOL first_sb_tx = TRUE;
  Reference ref = {};
  BOOL sb_tx_done = FALSE;
  // Set while the poll interval is still running: nothing was sent, so receive() listens for 40 ms
  // and takes silence as normal.
  BOOL special_rx_flag = FALSE;
  DWORD rxtimeout = ENCORETASK_REPLY_WAIT_MS;
  // Cleared by the first transmit and not set again, so the change of serial line in link_reset
  // happens just once per task.
  BOOL first_reset = TRUE;
  DWORD sb_delay_tick = 0;
  DWORD tx_delay_tick = 0;
  Walk walk = {{ENCORETASK_NONE, ENCORETASK_CURSOR_NONE}, TRUE};
  BOOL no_link = FALSE;
};

const ENCORE_TRANSPORT& transport(WORD d) { return encore_port_ctrl[d].type == 1 ? encoree_transport : encorea_transport; }
bool tcp(WORD d) { return encore_port_ctrl[d].type == 1; }
bool simulate() { return debug_flag[ENCORE_FLAG_SIMULATE] != FALSE; }
bool encoretask_trace_app() { return debug_flag[ENCORE_FLAG_DEBUG] != FALSE; }
DWORD now() { return exec_timer_tick(); }
// The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
// 0x20.
DWORD encoretask_since(DWORD stamp) { return now() - stamp; }

COMERR encoretask_send(WORD d, const char* text, WORD write_ms) {
  return transport(d).send_message(d, text, static_cast<WORD>(strlen(text)), write_ms);
}

// Area NEWS and name MON1 give "NEWS:MON1"; the default area or an empty one gives ":MON1". The
// length is checked on the full form, before it is cut to the 20 characters `out` can take, so an
// overlong name is still reported.
void wire_checked(char* out, const char* area, const char* name, const char* warning) {
  char full[64];
  if (strcmp(area, ENCORE_DEF_AREA_NAME) == 0 || area[0] == '\0')
    MySnprintf(full, sizeof full, ":%.40s", name);
  else
    MySnprintf(full, sizeof full, "%.20s:%.40s", area, name);
  if (strlen(full) > WIRE_WARN) REPORT_ERROR(RPT_WARNING, warning);
  strncopy2(out, full, ENCORE_NAME_MAX);
}

// MON1 with level 3 becomes "MON1[3]". The level counts from 1, as in the router's own names.
void level_name(char* dst, const char* name, unsigned level) {
  char text[48];
  MySnprintf(text, sizeof text, "%.24s[%u]", name, level);
  strncopy2(dst, text, static_cast<int>(ENCORETASK_LEVEL_NAME - 1));
}

// ---- Destination walk ----

// The next destination of the port's areas (creation order, wrapping); FALSE after a
// full circle without a usable output, or without areas.
bool next_router_output(WORD d, Walk& w, char* area_name, char* dest_name, WORD* level, MEMIDX* dest_index) {
  ENCORE_PORT_CTRL& p = encore_port_ctrl[d];
  OBJIDX first_out = ENCORETASK_NONE;
  // A walk may resume in the middle of an area, so a full circle visits that area twice. With
  // areas A and B, starting inside A, the passes are A (rest), B, A (from the start), and the
  // third one ends the search. The guard allows area_num + 2 passes, which bounds the loop even if
  // the area list changes meanwhile.
  for (WORD guard = 0; guard <= p.area_num + 1u; ++guard) {
    // While an area is still being scanned, the call carries on with its next output and leaves
    // the port's cursor alone.
    if (w.area.router_index == ENCORETASK_NONE) {
      ENCORE_ROUTER_AREA a = {};
      if (p.area_object_type == ENCORE_NONE || !object_next1(p.area_object_type, &p.next_area, &a)) {
        REPORT_ERROR(RPT_WARNING, "ENCORE: missing area name");
        return false;
      }
      w.area = a;
      w.firstcall = TRUE;
    }
    encore_area_name(d, p.next_area, area_name);
    if (encoretask_trace_app() && (debug_output_verbosity & 1))
      dbg_printf("\nnext output: flag=%d idx=%d area_name=%s ", static_cast<int>(w.firstcall),
                 static_cast<int>(p.next_area), area_name);
    for (;;) {
      // The position within the area is kept behind oplist_handle, not in Walk, so every walk over
      // the same router moves the same position.
      const MEMIDX o = router_output_list_scan(w.area.oplist_handle, w.area.router_index, w.firstcall);
      w.firstcall = FALSE;
      if (o == ENCORETASK_NONE) break;
      if (router_output_is_salvo(o)) continue;
      char name[ENCORE_NAME_MAX + 1] = {};
      WORD lvl = 0xFFFF;
      // Outputs without a usable name cannot be addressed on the wire and are passed over.
      if (get_router_output_name_and_numeric_level(w.area.router_index, o, name, sizeof name, 1, &lvl) == 0 ||
          name[0] == '\0')
        continue;
      // The caller's buffer must hold ENCORE_NAME_MAX + 1 bytes.
      MySnprintf(dest_name, ENCORE_NAME_MAX + 1, "%s", name);
      *level = lvl;
      *dest_index = o;
      return true;
    }
    // Remembers the first area that ran out of outputs. Running out in the same area again proves
    // that no area has a usable output left.
    if (first_out == ENCORETASK_NONE)
      first_out = p.next_area;
    else if (first_out == p.next_area)
      return false;
    // Makes the next pass fetch the following area.
    w.area.router_index = ENCORETASK_NONE;
  }
  return false;
}

// Goes once round all destinations and sets to 0 the output bit that encore_send_sb_qd_message
// sets to 1. It uses a Walk of its own but moves the port's shared area cursor, so a walk held in
// TaskVars is no longer valid afterwards and needs fresh_walk before its next use.
void clear_sb_dest_bit(WORD d) {
  Walk w = {{ENCORETASK_NONE, ENCORETASK_CURSOR_NONE}, TRUE};
  encore_port_ctrl[d].next_area = ENCORE_NONE;
  char area[ENCORE_NAME_MAX + 1];
  char dest[ENCORE_NAME_MAX + 1];
  Reference first = {};
  WORD level = 0;
  MEMIDX o = ENCORETASK_NONE;
  for (WORD n = 0; n <= WALK_MAX + 1 && next_router_output(d, w, area, dest, &level, &o); ++n) {
    if (n == 0) {
      MySnprintf(first.area, sizeof first.area, "%s", area);
      MySnprintf(first.dest, sizeof first.dest, "%s", dest);
      first.level = level;
    } else if (strcmp(first.area, area) == 0 && strcmp(first.dest, dest) == 0 && first.level == level) {
      // Back at the first destination, whose bit was cleared in the first pass.
      break;
    }
    router_output_info_bitset(o, 0, 1, 0);
  }
  encore_port_ctrl[d].next_area = ENCORE_NONE;
}

// ---- Request-name table ----

void request_flags_clear(WORD d) { memset(sb_qd_request_flag[d], 0, sizeof sb_qd_request_flag[d]); }

// The request flag of a wire name; null when the table has no room for it (mend: such
// a name has no flag and is sent in every walk).
BYTE* request_flag(WORD d, const char* wire) {
  // The object index of the wire name is also its place in the flag table. The wire name holds no
  // level, so outputs MON1[1] and MON1[2] share one flag and MON1 is requested once per walk.
  if (sb_qd_request_object_type[d] == ENCORE_NONE) return nullptr;
  const OBJIDX i = object_create(sb_qd_request_object_type[d], wire);
  if (i == ENCORETASK_NONE) return nullptr;
  if (i >= ENCORE_REQUEST_NAMES) {
    encore_count(EV_REQUEST_FULL);
    return nullptr;
  }
  return &sb_qd_request_flag[d][i];
}

// ---- Link reset ----

void encoretask_drain(WORD d) {
  // Discards replies until the line has been silent for SILENCE_MS or an error turns up.
  // Left-overs from before the reset would otherwise be judged against the new start-up steps,
  // where a late DQ reply resets the link again.
  const ENCORE_TRANSPORT& tr = transport(d);
  ENCORE_RX_MSG_INFO m = {};
  while (encore_receive_or_stop(tr, d, &m, layered_ms(SILENCE_MS)) == COMERR_OK) {
    tr.release_message(d, &m);
    if (encore_stop_asked(d)) break;
  }
}

void tcp_reconnect(WORD d) {
  DWORD a1 = 0;
  DWORD a2 = 0;
  if (!encore_new_ip_take(d, &a1, &a2)) return;
  HARDWARE_PORT& h = encore_device_handle[d];
  // Keeps writers out while the handles are closed and replaced.
  encore_hardware_lockw(d);
  if (h.main != ENCORE_NONE) TCPIPUninstall(h.main);
  // With a single address both handles are equal, and the link must not be closed twice.
  if (h.backup != h.main && h.backup != ENCORE_NONE) TCPIPUninstall(h.backup);
  h.main = h.backup = h.current = ENCORE_NONE;
  ENCORE_PORT_CTRL& p = encore_port_ctrl[d];
  p.ip_addr1 = a1;
  p.ip_addr2 = a2;
  bool ok = true;
  auto open = [&](DWORD a, WORD* handle) {
    char text[32];
    MySnprintf(text, sizeof text, "%u.%u.%u.%u:%s", static_cast<unsigned>(a >> 24),
               static_cast<unsigned>((a >> 16) & 0xFF), static_cast<unsigned>((a >> 8) & 0xFF),
               static_cast<unsigned>(a & 0xFF), "12345");
    if (TCPIPInstall(0, text, nullptr, 0, 0, handle, 0) != COMERR_OK) {
      dbg_printf("\nENCORE: can't create the SOCKET for IP address %s", text);
      ok = false;
    }
  };
  if (a1 != 0) open(a1, &h.main);
  // With one address, main and backup are the same handle. The rest of the task takes this
  // equality to mean that there is no second link to switch to.
  h.backup = h.main;
  if (ok && a2 != 0 && a2 != a1) open(a2, &h.backup);
  // If just the second address is set, its link serves as both.
  if (h.main == ENCORE_NONE) h.main = h.backup;
  // Starting on the backup makes tcp_probe try the main link first, because it switches before
  // each attempt.
  h.current = h.backup;
  // One address that fails to open closes the other too. All handles become 0xFFFF, and the task
  // then idles until new addresses arrive.
  if (!ok) {
    if (h.main != ENCORE_NONE && h.main < COMTCPIP_HANDLES && sock[h.main].inuse) TCPIPUninstall(h.main);
    if (h.backup != h.main && h.backup != ENCORE_NONE && h.backup < COMTCPIP_HANDLES && sock[h.backup].inuse)
      TCPIPUninstall(h.backup);
    h.main = h.backup = h.current = ENCORE_NONE;
  }
  encore_hardware_unlockw(d);
}

// TRUE when the link answered.
bool tcp_probe(WORD d) {
  // Sends "RD" on alternating links until one answers; the link that answered stays `current`.
  // FALSE leaves the task in the reset state, so the next turn probes again.
  HARDWARE_PORT& h = encore_device_handle[d];
  const ENCORE_TRANSPORT& tr = transport(d);
  for (WORD attempt = 0;;) {
    if (encore_stop_asked(d)) return false;
    // Attempts are counted from 0 in each call, so both links are reset before the first and the
    // eleventh probe.
    if (attempt % 10 == 0) {
      if (h.backup != ENCORE_NONE) TCPIPReset(h.backup);
      if (h.main != ENCORE_NONE && h.main != h.backup) TCPIPReset(h.main);
    }
    ++attempt;
    encore_count(EV_PROBE);
    encore_hardware_lockw(d);
    // `current` changes under all hardware locks, so no write is under way on the link being left.
    if (h.backup != h.main) h.current = h.current != h.main ? h.main : h.backup;
    encore_hardware_unlockw(d);
    if (encoretask_send(d, "RD\t", PROBE_WRITE_MS) == 0) {
      if (simulate()) return true;
      ENCORE_RX_MSG_INFO m = {};
      if (encore_receive_or_stop(tr, d, &m, layered_ms(PROBE_REPLY_MS)) == COMERR_OK) {
        tr.release_message(d, &m);
        return true;
      }
    } else if (simulate()) {
      return true;
    }
    // Every 15th attempt ends the turn, answered or not: a peer that takes the probes
    // and never answers would otherwise hold the port lock, and with it set-up and
    // removal, for ever.
    if (attempt % 15 == 0) return false;
  }
}

void link_reset(WORD d, TaskVars& t) {
  encore_count(EV_RESET);
  // The reset starts subscribing from nothing, so no output may keep its mark from before.
  clear_sb_dest_bit(d);
  HARDWARE_PORT& h = encore_device_handle[d];
  if (!tcp(d)) {
    if (t.first_reset) {
      encore_hardware_lockw(d);
      // The old line is switched off before the change, and after it the new one is opened for
      // receiving.
      AsyncEnableInterrupt(h.current, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
      h.current = h.current == h.main ? h.backup : h.main;
      AsyncEnableInterrupt(h.current, ASYNC_RX_ENABLE, ASYNC_RX_ENABLE);
      encore_hardware_unlockw(d);
    }
  } else {
    if (!tcp_probe(d)) return;
    // Resets the link that the probe did not settle on.
    if (h.current != h.main) {
      if (h.main != ENCORE_NONE) TCPIPReset(h.main);
    } else if (h.backup != h.current && h.backup != ENCORE_NONE) {
      TCPIPReset(h.backup);
    }
  }
  if (!simulate()) encoretask_drain(d);
  ENCORE_PORT_CTRL& p = encore_port_ctrl[d];
  // Zero until the RA reply to "RC" brings the session id that later frames carry.
  p.session_id = 0;
  p.message_id = 0;
  t.task_state = TASKENCORE_TX;
  t.task_tx_state = ENCORETASK_MSG_RC;
  t.next_dst = 0;
  t.next_msg = 0;
  t.sb_tx_done = FALSE;
  t.first_sb_tx = TRUE;
  transport(d).reset(d);
  // Queued new outputs can be dropped here, because the subscribe walk that follows covers every
  // output anyway.
  encore_new_output_clear(d);
}

// ---- Transmit steps ----

void fresh_walk(WORD d, TaskVars& t) {
  // Walk and area cursor belong together. Restarting just one would skip areas or go on in an area
  // that was already left.
  t.walk = {{ENCORETASK_NONE, ENCORETASK_CURSOR_NONE}, TRUE};
  encore_port_ctrl[d].next_area = ENCORE_NONE;
}

// The level has to match too, since outputs that differ only in level have the same name.
bool same_as_reference(const TaskVars& t, const char* area, const char* dest, WORD level) {
  return strcmp(t.ref.area, area) == 0 && strcmp(t.ref.dest, dest) == 0 && t.ref.level == level;
}

// Starts a new round. Clearing the request flags here lets each wire name be sent again, so it
// must come before the reference destination itself is sent.
void take_reference(WORD d, TaskVars& t, const char* area, const char* dest, WORD level) {
  MySnprintf(t.ref.area, sizeof t.ref.area, "%s", area);
  MySnprintf(t.ref.dest, sizeof t.ref.dest, "%s", dest);
  t.ref.level = level;
  t.first_sb_tx = FALSE;
  request_flags_clear(d);
}

// The area record for the output-control check (second cursor).
bool next_router_area(WORD d, ENCORE_ROUTER_AREA* area) {
  // Has its own cursor, so checking output control area by area does not disturb the destination
  // walk.
  ENCORE_PORT_CTRL& p = encore_port_ctrl[d];
  return p.area_object_type != ENCORE_NONE && object_next1(p.area_object_type, &p.next_area2, area);
}

// A new output: subscribed and queried; TRUE when one was used (its result in *code).
bool encoretask_new_output(WORD d, COMERR* code) {
  DWORD entry = 0;
  // Entries whose router or output has no name are dropped, and the next one is tried.
  while (encore_new_output_take(d, &entry)) {
    // An entry packs router and output: 0x00030012 is output 18 of router 3.
    const MEMIDX router = static_cast<MEMIDX>(entry >> 16);
    const MEMIDX output = static_cast<MEMIDX>(entry & 0xFFFF);
    char rname[ENCORE_NAME_MAX + 1] = {};
    char oname[ENCORE_NAME_MAX + 1] = {};
    WORD level = 0xFFFF;
    if (get_router_name(rname, sizeof rname, router) == 0) continue;
    if (get_router_output_name_and_numeric_level(router, output, oname, sizeof oname, 1, &level) == 0 ||
        oname[0] == '\0')
      continue;
    encore_count(EV_NEW_OUTPUT);
    char port[ENCORE_NAME_MAX + 1];
    char area[ENCORE_NAME_MAX + 1];
    rcl_get_port_area_name_from_router_name(rname, port, area, ENCORE_NAME_MAX);
    char name[ENCORE_NAME_MAX + 1];
    // The send replaces the name with its wire form, so each of the two sends gets a fresh copy of
    // oname.
    MySnprintf(name, sizeof name, "%s", oname);
    *code = encore_send_sb_qd_message(d, 2, area, name, output);
    if (!simulate()) {
      layered_pause(NEW_OUTPUT_WAIT_MS);
      MySnprintf(name, sizeof name, "%s", oname);
      *code = encore_send_sb_qd_message(d, 3, area, name, output);
    }
    return true;
  }
  return false;
}

// Performs the current step and picks the following state. With a command sent the task goes on to
// receive; with tx_flag FALSE it stays in the transmit state and goes on at once in the next turn.
void transmit(WORD d, TaskVars& t) {
  encore_count(EV_TX);
  t.first_reset = FALSE;
  bool tx_flag = true;
  COMERR code = 0;
  t.prev_tx_state = t.task_tx_state;
  char area[ENCORE_NAME_MAX + 1];
  char dest[ENCORE_NAME_MAX + 1];
  WORD level = 0xFFFF;
  MEMIDX o = ENCORETASK_NONE;
  switch (t.task_tx_state) {
    case ENCORETASK_MSG_RC:
      t.task_tx_state = ENCORETASK_MSG_BK_E_ON;
      code = encoretask_send(d, "RC\t", SHORT_WRITE_MS);
      break;
    case ENCORETASK_MSG_BK_E_ON:
      // With encore_qd_all_flag one "QD" without a name asks for everything; without it, each
      // subscription is followed by its own query.
      if (encore_qd_all_flag) {
        t.task_tx_state = ENCORETASK_MSG_BK_D;
      } else {
        t.task_tx_state = ENCORETASK_MSG_SB_DST;
        fresh_walk(d, t);
        t.sb_delay_tick = now();
      }
      code = encoretask_send(d, "BK\tE\tON\t", SHORT_WRITE_MS);
      break;
    case ENCORETASK_MSG_BK_D:
      t.task_tx_state = ENCORETASK_MSG_QD;
      code = encoretask_send(d, "BK\tD\t", SHORT_WRITE_MS);
      break;
    case ENCORETASK_MSG_QD:
      t.task_tx_state = ENCORETASK_MSG_SB_DST;
      fresh_walk(d, t);
      t.sb_delay_tick = now();
      code = encoretask_send(d, "QD\t", SHORT_WRITE_MS);
      break;
    case ENCORETASK_MSG_SB_DST: {
      const DWORD delay = layered_ms(encore_sb_delay);
      const DWORD passed = encoretask_since(t.sb_delay_tick);
      // Sleeps just the rest of the gap: with a delay of 100 ms and 30 ms gone, 70 ms.
      if (passed < delay) exec_task_delay(0, delay - passed);
      t.sb_delay_tick = now();
      if (!next_router_output(d, t.walk, area, dest, &level, &o)) {
        tx_flag = false;
        layered_pause(NO_DEST_NAP_MS);
        if (encoretask_trace_app()) dbg_printf("\nENCORE: no destination defined ");
        break;
      }
      ++t.next_dst;
      if (t.first_sb_tx) {
        take_reference(d, t, area, dest, level);
      } else if (same_as_reference(t, area, dest, level) || t.next_dst > WALK_MAX) {
        t.sb_tx_done = TRUE;
        t.task_tx_state = ENCORETASK_MSG_QD_DST;
        t.next_dst = 0;
        t.next_msg = 0;
        t.first_sb_tx = TRUE;
        fresh_walk(d, t);
        t.tx_delay_tick = now();
      }
      code = encore_send_sb_qd_message(d, 0, area, dest, o);
      if (code == NOT_SENT) {
        tx_flag = false;
        code = 0;
      }
      break;
    }
    case ENCORETASK_MSG_QD_DST: {
      // New outputs go ahead of the poll and do not wait for its interval.
      if (encoretask_new_output(d, &code)) {
        if (code == NOT_SENT) code = 0;
        break;
      }
      DWORD interval = simulate() ? 250 : encore_polltime;
      // A serial link is polled at most every 150 ms.
      if (!tcp(d) && interval < 150) interval = 150;
      interval = layered_ms(interval);
      // Between two polls nothing is queried: one area's output control is checked, which may send
      // takes, and the task then listens briefly for statuses that come unasked.
      if (encoretask_since(t.tx_delay_tick) < interval) {
        t.special_rx_flag = TRUE;
        ENCORE_ROUTER_AREA a = {};
        if (next_router_area(d, &a)) encore_output_ctrl_check(encore_logical_port[d], a.router_index);
        break;
      }
      t.special_rx_flag = FALSE;
      t.tx_delay_tick = now();
      ++t.next_msg;
      // True for turns 3, 11, 19 and so on. The walk does not advance, so no destination loses its
      // poll.
      if (t.next_msg % 8 == 3) {
        code = encoretask_send(d, "BK\tE\tON\t", SHORT_WRITE_MS);
        break;
      }
      if (!next_router_output(d, t.walk, area, dest, &level, &o)) {
        tx_flag = false;
        break;
      }
      ++t.next_dst;
      if (t.first_sb_tx) {
        take_reference(d, t, area, dest, level);
      } else if (same_as_reference(t, area, dest, level) || t.next_dst > WALK_MAX) {
        t.next_dst = 0;
        t.first_sb_tx = TRUE;
        request_flags_clear(d);
      }
      code = encore_send_sb_qd_message(d, 1, area, dest, o);
      if (code == NOT_SENT) {
        tx_flag = false;
        code = 0;
      }
      break;
    }
  }
  if (!tx_flag) return;
  if (simulate()) return;
  // Any failed send restarts the link from the beginning, whatever the step was.
  if (code != 0) {
    if (encoretask_trace_app())
      dbg_printf("\nENCORE apl(%d): reset %d txstate=%d ", static_cast<int>(encore_logical_port[d]), 1718,
                 static_cast<int>(t.task_state));
    t.task_state = TASKENCORE_RESET;
    return;
  }
  t.task_state = TASKENCORE_RX;
}

// ---- Replies ----

// A destination status; TRUE unless the reply is ignored with its sequence flag.
bool destination_status(WORD d, const ENCORE_RX_MSG_INFO& m, TaskVars& t) {
  ENCORE_DEST_STATUS status;
  const BOOL read = encore_dest_status_parse(m.data_ptr ? m.data_ptr : "", &status);
  if (!read) return false;
  encore_count(EV_STATUS);
  encore_dest_status_apply(d, status);
  // A set sequence flag stretches the wait for the next reply from 40 ms to 500 ms.
  if (m.seq_flag != 0) t.rxtimeout = SEQUENCE_WAIT_MS;
  return true;
}

// Handles one reply; false when it resets the link.
bool reply(WORD d, ENCORE_RX_MSG_INFO& m, TaskVars& t) {
  encore_count(EV_REPLY);
  switch (m.type) {
    case ENCORE_MSG_RA:
      // An RA that does not answer "RC" means the two ends disagree about the session, so the link
      // starts over.
      if (t.prev_tx_state != ENCORETASK_MSG_RC) return false;
      encore_port_ctrl[d].session_id = m.session_id;
      return true;
    case ENCORE_MSG_DQ:
      // A DQ reply fits just these three steps; during the start-up commands it counts as out of
      // step and resets the link.
      if (t.prev_tx_state == ENCORETASK_MSG_QD || t.prev_tx_state == ENCORETASK_MSG_SB_DST || t.prev_tx_state == ENCORETASK_MSG_QD_DST) {
        if (m.data_ptr && m.data_ptr[0]) destination_status(d, m, t);
        return true;
      }
      if (encoretask_trace_app()) dbg_printf("\nENCORE apl(%d): reset %d ", static_cast<int>(encore_logical_port[d]), 1816);
      return false;
    // Accepted at any step. A body that cannot be parsed is dropped without touching the link.
    case ENCORE_MSG_NY:
      destination_status(d, m, t);
      return true;
    case ENCORE_MSG_ER_XX_YY:
      if (m.error_code == 0) return true;
      if (encoretask_trace_app()) {
        dbg_printf("\nENCORE: rx'd error_code=%d  req_cmd=%s ", static_cast<int>(m.error_code), m.cmd);
        dbg_printf("\nENCORE: error_description=%s", m.error_desc);
      }
      // These three error codes reset the link; others are traced and otherwise ignored.
      return m.error_code != 0xA8 && m.error_code != 0x8D && m.error_code != 0xAF;
    case ENCORE_MSG_RN:
      return false;
    default:
      return true;
  }
}

// Collects replies until the line goes quiet, so several statuses can be handled in one turn. The
// first wait is the long or the short one, and each later wait is short unless a status asks for
// more.
void receive(WORD d, TaskVars& t) {
  encore_count(EV_RX);
  t.rxtimeout = t.special_rx_flag ? NEXT_REPLY_MS : ENCORETASK_REPLY_WAIT_MS;
  // Covers simulation being switched on while a reply was awaited.
  if (simulate()) {
    t.task_state = TASKENCORE_TX;
    t.task_tx_state = ENCORETASK_MSG_QD_DST;
    return;
  }
  const ENCORE_TRANSPORT& tr = transport(d);
  bool reset = false;
  // rxtimeout shrinks after the first reply, so the original wait is kept for the decision at the
  // end.
  const DWORD first_timeout = t.rxtimeout;
  bool any = false;
  for (;;) {
    ENCORE_RX_MSG_INFO m = {};
    const DWORD wait = t.rxtimeout;
    const COMERR e = encore_receive_or_stop(tr, d, &m, layered_ms(wait));
    if (e == ENCORE_ERR_NONE) break;
    any = true;
    // Set before reply() runs, because a status with a sequence flag raises it again.
    t.rxtimeout = NEXT_REPLY_MS;
    // A receive error still shows that the other end is alive; of these, a link error alone forces
    // a reset.
    if (e != 0) {
      if (e == ENCORE_ERR_LINK) reset = true;
      if (encoretask_trace_app()) dbg_printf("\nENCORE (%d): RX err ", static_cast<int>(encore_logical_port[d]));
    } else {
      if (!reply(d, m, t)) reset = true;
      // The parsed reply points into the receive buffer, so it is released after reply() is done
      // with it.
      tr.release_message(d, &m);
    }
    if (reset || encore_stop_asked(d)) break;
  }
  t.first_reset = FALSE;
  // Ten seconds without anything after a command resets the link; 40 ms of silence between polls
  // does not.
  if (reset || (!any && first_timeout == ENCORETASK_REPLY_WAIT_MS))
    t.task_state = TASKENCORE_RESET;
  else
    t.task_state = TASKENCORE_TX;
}

DWORD status_update(WORD logical_port, MEMIDX router, const char* oname, const char* iname) {
  // A level that this router has no output for is skipped quietly.
  const MEMIDX output = get_router_output_index(router, oname, 1);
  if (output == ENCORETASK_NONE) return 0;
  return router_control_output_update(logical_port, router, output, 1, iname, 0, ENCORETASK_TAKE_TIMEOUT_MS, encore_take_event);
}

}  // namespace

// ---- Subscribe and query ----

// flag 0 subscribe walk, 1 poll, 2 subscribe a new output, 3 query a new output.
COMERR encore_send_sb_qd_message(WORD d, WORD flag, const char* area, char* destname, MEMIDX dest_index) {
  // With area NEWS, name MON1 and flag 0, this sends "SB DS NEWS:MON1" and, unless everything was
  // queried at once, "QD NEWS:MON1" (fields separated by TAB).
  char wire[ENCORE_NAME_MAX + 1];
  wire_checked(wire, area, destname, "ENCORE: dest name too long");
  MySnprintf(destname, ENCORE_NAME_MAX + 1, "%s", wire);
  BYTE* rf = request_flag(d, wire);
  if ((flag == 0 || flag == 1) && rf && *rf == 1) {
    // The subscription of the shared wire name also covers this output, so it gets its mark
    // without a send.
    if (flag == 0 && dest_index != ENCORETASK_NONE) router_output_info_bitset(dest_index, 0, 1, 1);
    return NOT_SENT;
  }
  char first[64];
  char second[64] = {};
  if (flag == 0 || flag == 2) {
    MySnprintf(first, sizeof first, "SB\tDS\t%.16s", wire);
    if (dest_index != ENCORETASK_NONE) router_output_info_bitset(dest_index, 0, 1, 1);
    if (flag == 0 && !encore_qd_all_flag) MySnprintf(second, sizeof second, "QD\t%.16s\t", wire);
  } else {
    // A poll repeats the subscription after the query when encore_subscribe_background is set.
    MySnprintf(first, sizeof first, "QD\t%.16s\t", wire);
    if (flag == 1 && encore_subscribe_background) MySnprintf(second, sizeof second, "SB\tDS\t%.16s\t", wire);
  }
  COMERR e = encoretask_send(d, first, LONG_WRITE_MS);
  if (e == 0 && second[0]) e = encoretask_send(d, second, LONG_WRITE_MS);
  // Set even when the send failed: the failure resets the link, and the next walk clears all
  // flags. New outputs (flags 2 and 3) neither read nor set it, so they are sent at any time.
  if ((flag == 0 || flag == 1) && rf) *rf = 1;
  return e;
}

// ---- Destination status ----

BOOL encore_dest_status_parse(const char* body, ENCORE_DEST_STATUS* s) {
  // Reads destination, count, and then six fields per source, of which the third is the name and
  // the fourth the levels in hex. "NEWS:MON1", 1, x, x, "NEWS:VTR1", "00000003", x, x gives
  // destination MON1 in area NEWS with one source, VTR1, on levels 1 and 2.
  s->count = 0;
  s->levelbits = 0;
  s->dest[0] = '\0';
  s->area[0] = '\0';
  const char* p = rcl_get_string(body, s->dest, ENCORE_NAME_MAX + 1);
  char area[ENCORE_NAME_MAX + 1] = {};
  rcl_get_area_name(s->dest, area, ENCORE_NAME_MAX + 1);
  // A destination without an area gets the default area's name, so that it can be found among the
  // port's areas. Sources keep an empty area instead, which encore_dest_status_apply allows for.
  MySnprintf(s->area, sizeof s->area, "%s", area[0] ? area : ENCORE_DEF_AREA_NAME);
  if (*p != '\t') return FALSE;
  WORD count = 0;
  p = encore_get_word(p + 1, &count);
  // A larger count would run past the source array.
  if (*p != '\t' || count > ENCORE_SOURCES_MAX) return FALSE;
  ++p;
  WORD read = 0;
  DWORD bits = 0;
  char scratch[80];
  while (read < count) {
    ENCORE_SOURCE& src = s->source[read];
    char name[ENCORE_NAME_MAX + 1];
    char levels[9];
    p = rcl_get_string(p, scratch, sizeof scratch);
    // A source cut off before its sixth field is not counted, and nothing of it is stored.
    if (*p != '\t') break;
    p = rcl_get_string(p + 1, scratch, sizeof scratch);
    if (*p != '\t') break;
    p = rcl_get_string(p + 1, name, sizeof name);
    if (*p != '\t') break;
    p = rcl_get_string(p + 1, levels, sizeof levels);
    if (*p != '\t') break;
    p = rcl_get_string(p + 1, scratch, sizeof scratch);
    if (*p != '\t') break;
    p = rcl_get_string(p + 1, scratch, sizeof scratch);
    char sarea[ENCORE_NAME_MAX + 1] = {};
    rcl_get_area_name(name, sarea, sizeof name);
    MySnprintf(src.name, sizeof src.name, "%s", name);
    MySnprintf(src.area, sizeof src.area, "%s", sarea);
    MySnprintf(src.levels, sizeof src.levels, "%s", levels);
    // Collects the levels of all sources; encore_router_update uses the union to see whether the
    // reply spans more than one level.
    bits |= static_cast<DWORD>(ascii_hex_to_long(levels, 8));
    ++read;
    // The last field may end with the text, without a TAB.
    if (*p != '\t') break;
    ++p;
  }
  // Mend: only the sources present in this reply are kept.
  s->count = read;
  s->levelbits = bits;
  return TRUE;
}

WORD encore_dest_status_apply(WORD d, const ENCORE_DEST_STATUS& s) {
  if (d >= ENCORE_PORTS || s.count == 0) return 0;
  const OBTHDL type = encore_port_ctrl[d].area_object_type;
  if (type == ENCORE_NONE) return 0;
  ENCORE_ROUTER_AREA a = {};
  // A status for an area this port does not serve is ignored.
  if (object_find2(type, s.area, &a) == ENCORETASK_NONE) return 0;
  // Brings the default area to the empty form that the sources use, so the two can be compared.
  const char* darea = strcmp(s.area, ENCORE_DEF_AREA_NAME) == 0 ? "" : s.area;
  const WORD lport = encore_logical_port[d];
  for (WORD i = 0; i < s.count; ++i) {
    const ENCORE_SOURCE& src = s.source[i];
    char iname[ENCORE_NAME_MAX + 1];
    // Keeps equal names from different areas apart: source VTR1 of area NEWS, shown on a
    // destination of another area, becomes "NEWS-VTR1".
    if (encore_unique_sources && strcmp(src.area, darea) != 0) {
      char full[48];
      MySnprintf(full, sizeof full, "%.20s-%.20s", src.area, src.name);
      strncopy2(iname, full, ENCORE_NAME_MAX);
    } else {
      MySnprintf(iname, sizeof iname, "%s", src.name);
    }
    encore_router_update(lport, a.router_index, s.dest, iname, src.levels, s.levelbits);
  }
  // Asked for once after all sources, not for each crosspoint.
  _tally_calc_post(1, __FILE__, __LINE__);
  return s.count;
}

WORD encore_router_update(WORD logical_port, MEMIDX router_index, const char* output_name, const char* input_name,
                          const char* ascii_levels, DWORD levelbits) {
  const DWORD levels = static_cast<DWORD>(ascii_hex_to_long(ascii_levels ? ascii_levels : "", 8));
  WORD reported = 0;
  // With at most one level in the whole reply, the plain names are reported besides the level
  // names. Level bits 0x4 report MON1 from VTR1 and MON1[3] from VTR1[3], two in all. With 0x3
  // split over two sources, each source reports just its own level.
  if (std::popcount(levelbits) <= 1) {
    create_router_input(router_index, input_name, 1, CM_CREATE_NEW, ENCORETASK_NONE);
    status_update(logical_port, router_index, output_name, input_name);
    ++reported;
  }
  for (unsigned n = 0; n < ENCORETASK_LEVELS; ++n) {
    if (!(levels & (1u << n))) continue;
    char oname[ENCORETASK_LEVEL_NAME];
    char iname[ENCORETASK_LEVEL_NAME];
    level_name(oname, output_name, n + 1);
    level_name(iname, input_name, n + 1);
    // The input is created under its name first, because the update refers to it by name.
    create_router_input(router_index, iname, 1, CM_CREATE_NEW, ENCORETASK_NONE);
    status_update(logical_port, router_index, oname, iname);
    ++reported;
  }
  return reported;
}

// ---- Takes ----

BOOL encore_take_text(const char* area, const char* oname, WORD level, BOOL has_level, const char* iname, BOOL salvo,
                      char* text, size_t size) {
  if (!oname || !oname[0]) {
    dbg_printf("\n(fail3): check [level] in output control bus or control string ");
    return FALSE;
  }
  // Mend: a level of 0 or above 32 makes no level bit.
  if (!has_level || level == 0 || level > ENCORETASK_LEVELS) {
    dbg_printf("\n(fail2): check check [level] in output control bus or control string ");
    return FALSE;
  }
  if (!iname || !iname[0]) {
    dbg_printf("\n(fail1): check [level] in output control bus or control string ");
    return FALSE;
  }
  char dwire[ENCORE_NAME_MAX + 1];
  char swire[ENCORE_NAME_MAX + 1];
  wire_checked(dwire, area, oname, "ENCORE: dest name too long");
  wire_checked(swire, area, iname, "ENCORE: src name too long");
  // A salvo names just the input. Otherwise level 3 of MON1 from VTR1 in area NEWS gives "TA", "",
  // "NEWS:MON1", "1", "NEWS:VTR1", "00000004".
  if (salvo)
    MySnprintf(text, size, "TS\t\t%s\t", iname);
  else
    MySnprintf(text, size, "TA\t\t%s\t1\t%s\t%08x\t", dwire, swire, 1u << (level - 1));
  return TRUE;
}

void encore_take_event(COMTAKE_EVENT, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                       MEMIDX* input_list) {
  const WORD d = encore_device_of_router(router_index);
  if (d == ENCORE_NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  if (encore_task_no[d] == TASK_NONE) return;
  encore_count(EV_TAKE);
  char oname[ENCORE_NAME_MAX + 1] = {};
  WORD level = 0xFFFF;
  if (get_router_output_name_and_numeric_level(router_index, output_index, oname, sizeof oname, 1, &level) == 0)
    oname[0] = '\0';
  char iname[ENCORE_NAME_MAX + 1] = {};
  WORD ilevel = 0xFFFF;
  if (num_input == 0 || !input_list ||
      get_router_input_name_and_numeric_level(router_index, input_list[0], iname, sizeof iname, 1, &ilevel) == 0)
    iname[0] = '\0';
  WORD info = 0;
  router_info_get(router_index, 0, &info);
  char area[ENCORE_NAME_MAX + 1] = {};
  // The stored value is the area's object number plus 1, so 0 can mean none; the area then stays
  // empty and the names go out in the default form.
  if (info != 0) encore_area_name(d, static_cast<OBJIDX>(info - 1), area);
  const BOOL salvo = encore_take_msg_TS || router_output_is_salvo(output_index);
  char text[96];
  // A level of 0xFFFF means the output name has no numeric level, and then nothing is sent, not
  // even for a salvo.
  if (!encore_take_text(area, oname, level, level != 0xFFFF, iname, salvo, text, sizeof text)) return;
  encoretask_send(d, text, LONG_WRITE_MS);
}

DWORD encore_output_ctrl_check(WORD logical_port, MEMIDX device_index) {
  // The cursor is held for the length of this scan and must be given back below, or the few there
  // are run out.
  const WORD cursor = router_ctrl_output_list_register(device_index);
  if (cursor >= ENCORETASK_CURSOR_NONE) return 0;
  DWORD result = 0;
  for (MEMIDX o = router_ctrl_output_next(cursor, device_index, TRUE); o != ENCORETASK_NONE;
       o = router_ctrl_output_next(cursor, device_index, FALSE))
    result = router_control_output_update(logical_port, device_index, o, 0, nullptr, 8, ENCORETASK_TAKE_TIMEOUT_MS,
                                          encore_take_event);
  router_ctrl_output_list_unregister(cursor, device_index);
  return result;
}

// ---- The task ----

DWORD encore_task(void* ptr) {
  // The device number itself is passed in the pointer.
  const WORD d = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (d >= ENCORE_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  // The name table is made once and used again if the port's task is started anew.
  if (sb_qd_request_object_type[d] == ENCORE_NONE)
    sb_qd_request_object_type[d] = object_type_create(4, 4, 19, TRUE);
  request_flags_clear(d);
  TaskVars t;
  _cfg_setup_wait(__FILE__, __LINE__);
  for (;;) {
    // Naps before taking the lock, so set-up and removal are not kept waiting by a port without a
    // link.
    if (t.no_link) encore_pause_or_stop(d, layered_ms(NO_LINK_NAP_MS));
    encore_port_lock(d, 0);
    if (tcp(d)) {
      // Just a look at the pending addresses; tcp_reconnect takes them. The state then goes back
      // to reset, since the session belonged to the old link.
      DWORD pending1 = encore_new_ip[d][0];
      DWORD pending2 = encore_new_ip[d][1];
      if (pending1 != 0 || pending2 != 0) {
        tcp_reconnect(d);
        t.task_state = TASKENCORE_RESET;
      }
    }
    const HARDWARE_PORT& h = encore_device_handle[d];
    t.no_link = h.main == ENCORE_NONE && h.backup == ENCORE_NONE;
    if (!t.no_link) {
      switch (t.task_state) {
        case TASKENCORE_RESET:
          link_reset(d, t);
          break;
        case TASKENCORE_TX:
          transmit(d, t);
          break;
        default:
          receive(d, t);
          break;
      }
    }
    // Released before the turn is given up, so that set-up or removal can take all four port locks
    // between turns.
    encore_port_unlock(d, 0);
    exec_task_return(encore_task_no[d]);
  }
}
