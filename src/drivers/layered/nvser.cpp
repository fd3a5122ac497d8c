// NVISION routers on a serial line (see nvser.h).
#include "drivers/layered/nvser.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/layered/layered_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "system/option_globals.h"
#include "tally/tally.h"

// Polls crosspoint routers on serial lines, reports their status to the router tables and sends
// takes to them. Bytes enter through nvision_interrupt, nvision_receive builds frames in the
// port's ring, and each complete frame wakes the port's task. A task pass reads the waiting
// frames, steps the poll state of the router that answered, or of every router on the port if
// there was no reply, and then starts at most one queued frame. Routers on a port share the line
// but have their own transmit rings, guarded by tx_lock. Set-up, removal and task passes exclude
// each other through the logical port lock, and nvision_init has to run before any of them.
NVISION_PORT nvision_port[NVSER_PORTS];
WORD nvision_port_lookup[NVSER_LPORTS];
WORD nvision_logical_port_lookup[NVSER_PORTS];
// Counted for a port only while debug_channel selects it or is 255; see nvser_count.
BYTE nvision_event[NVSER_EVENTS];
// Both output_ctrl_check and router_update go through this pointer, so replacing it redirects take
// checks as well as crosspoint reports.
NVSER_OUTPUT_UPDATE_FNC nvision_output_update = router_control_output_update;

namespace {

// A stack of free port records; nvisionporttop is the number left in it, and the next one taken is
// at nvisionporttop - 1.
WORD nvisionportfreelist[NVSER_PORTS];
WORD nvisionporttop = 0;
// The level tables: the Router's I/O hook and the port task both fill them (a leaf lock).
std::mutex levels_lock;

constexpr BYTE CMD_DEST_REQUEST = 0x51;
constexpr BYTE CMD_CHANGE_POLL = 0x5A;
constexpr BYTE NVSER_CMD_TAKE = 0x50;
constexpr DWORD NVSER_TASK_WAIT_MS = 100;
constexpr DWORD TASK_STACK = 65536;
constexpr LONG NVSER_LED_MS = 4000;
constexpr DWORD LED_ACTIVITY_MS = 2000;
constexpr DWORD POLL_LIMIT = 39;  // the 41st empty poll asks for one destination
constexpr WORD CTRL_BITS = 8;
constexpr const char* DEFAULT_FORMAT = "38400/8/n/1";

// The name is compared as a prefix of the configured router name. The ddid addresses the router in
// frames sent to it and identifies its answers.
struct MODEL {
  const char* name;
  BYTE ddid;
};
constexpr MODEL nvision_router_models[] = {
    {"NV1308", 8},  {"NV3512", 12}, {"NV3128", 28}, {"NV3256", 56}, {"NV3064", 64},
    {"EN6064", 96}, {"EN6128", 97}, {"EN6256", 98}, {"EN7256", 99},
};

const char* const nvision_error_codes[] = {
    "undefined",        "invalid data",     "not executed",  "checksum error",
    "unknown command",  "overrun",          "byte count error", "bad source or destination",
    "parity error",     "command not supported", "busy (typically a queue overflow)", "invalid address mode",
};

const char* const info_reply_names[] = {
    "Source Status",       "Source Locked",   "Source Protected",     "Destination Locked", "Destination Potected",
    "Source Released",     "Destination Released", "Level Configuration",
};

// Signed, because the timers are counted down by elapsed time and may pass below zero.
LONG nvser_ms(DWORD nominal) { return static_cast<LONG>(layered_ms(nominal)); }

BOOL debug_port(LPORT lport) { return debug_channel == lport || debug_channel == 255 ? TRUE : FALSE; }
BOOL debug_this(LPORT lport) { return debug_channel == lport ? TRUE : FALSE; }

void nvser_count(const NVISION_PORT& p, NVSER_EVENT e) {
  if (debug_port(p.logical_port)) ++nvision_event[e];
}

void level_clear(NVISION_ROUTER& r) {
  for (WORD i = 0; i < NVSER_LEVELS; ++i) {
    r.level[i].used = FALSE;
    r.level[i].level_number = 1;
    // Stored in descending order so that the stack hands out slot 0 first. The slots in use are
    // therefore packed from the bottom, and level_high_index stays small.
    r.nvlevelfreelist[i] = static_cast<WORD>(NVSER_LEVELS - 1 - i);
  }
  r.nvleveltop = NVSER_LEVELS;
  // NVSER_LEVELS is one past the last slot and stands for a level not learnt yet.
  for (WORD& e : r.level_lookup) e = NVSER_LEVELS;
  r.level_high_index = 0;
}

// Takes a level slot for a level 1-127 the router has none for yet.
void level_learn(NVISION_ROUTER& r, WORD level) {
  std::lock_guard<std::mutex> hold(levels_lock);
  // Level 0 is refused because next_level uses the number 0 to say that there is no level.
  if (level == 0) {
    REPORT_ERROR(RPT_WARNING, "Bad Nvision level specified");
    return;
  }
  // A level above 127 or one already known is no error, so this can be called for every output
  // again and again.
  if (level > 127 || r.level_lookup[level] < NVSER_LEVELS) return;
  if (r.nvleveltop == 0) {
    REPORT_ERROR(RPT_WARNING, "Too many levels specified");
    return;
  }
  const WORD i = r.nvlevelfreelist[--r.nvleveltop];
  r.level[i].used = TRUE;
  r.level[i].level_number = static_cast<BYTE>(level);
  // The two tables point at each other: if level 5 is the first one learnt, level_lookup[5]
  // becomes 0 and level[0] holds 5.
  r.level_lookup[level] = i;
  if (i > r.level_high_index) r.level_high_index = i;
}

// Puts a slot into its unused state. For a slot on a port in use the caller holds tx_lock, because
// the transmit ring is emptied here while the interrupt side may be reading it.
void router_clear(NVISION_ROUTER& r) {
  r.oplist_takchk_handle = NVSER_LIST_NONE;
  r.oplist_dstreq_handle = NVSER_LIST_NONE;
  r.router_index = NVSER_NONE;
  r.oplist_firstcall = TRUE;
  r.stspoll_supported = TRUE;
  r.ddid = NVSER_FREE_DDID;
  r.ddad = 0x10;
  r.ssid = 0xF0;
  r.ssad = 0x01;
  r.state = PST_RESET;
  r.rx_retry = 0;
  r.poll_count = 0;
  r.stschg_level = 0;
  r.no_level_warned = FALSE;
  // Neither value can come from a usable reply: dest_status_step ignores destination 0xFFFF and
  // levels above 127.
  r.reqd_dst = 0xFFFF;
  r.reqd_lvl = 128;
  r.tx_timer = r.rx_timer = r.take_timer = 0;
  r.tx_gtick = r.rx_gtick = r.take_gtick = exec_time_stamp();
  // The queue is emptied where it stands: a frame already on the line ends from its own
  // buffer, and the next frame queued is written past it.
  r._tx_put = r._tx_get;
  level_clear(r);
}

// Resets the bookkeeping only. The LED, the task and the serial line must have been given up
// before, since their handles are simply overwritten. The logical port and the ready flag are left
// to the callers.
void port_clear(NVISION_PORT& p) {
  p._rx_state = NRX_IDLE;
  p._rx_dncount = p._rx_upcount = 0;
  p._rx_checksum = 0;
  p._rx_get = 0;
  p._rx_put1 = 0;
  p._rx_put2 = 0;
  p._rx_old_put = 0;
  {
    std::lock_guard<std::mutex> hold(p.tx_lock);
    // -1 means the line is idle, 0 that the last byte of a frame has been handed over, and a
    // positive value the bytes still to send.
    p._tx_dncount = -1;
    p._tx_upcount = 0;
  }
  p.global = FALSE;
  p.comled_handle = NVSER_NONE;
  p.task_no = NVSER_TASK_NONE;
  p.router_high_index = NVSER_NONE;
  p.txrtr = 0;
  for (WORD& e : p.router_lookup) e = NVSER_ROUTERS;
  for (NVISION_ROUTER& r : p.router) router_clear(r);
  p.nvroutertop = NVSER_ROUTERS;
  for (WORD i = 0; i < NVSER_ROUTERS; ++i) p.nvrouterfreelist[i] = static_cast<WORD>(NVSER_ROUTERS - 1 - i);
}

WORD port_index(const NVISION_PORT& p) { return static_cast<WORD>(&p - nvision_port); }

// The slot of a router index on the port; NVSER_NONE none.
WORD slot_of_router(const NVISION_PORT& p, MEMIDX router) {
  // Free slots carry NVSER_NONE as their router index, so without this test a search for no router
  // would find a free slot.
  if (router == NVSER_NONE) return NVSER_NONE;
  for (WORD i = 0; i < NVSER_ROUTERS; ++i)
    if (p.router[i].router_index == router) return i;
  return NVSER_NONE;
}

// The highest slot in use limits the loops over routers. Slots below it can be free after a
// removal, so those loops still test router_index.
void high_index_update(NVISION_PORT& p) {
  p.router_high_index = NVSER_NONE;
  for (WORD i = 0; i < NVSER_ROUTERS; ++i)
    if (p.router[i].router_index != NVSER_NONE) p.router_high_index = i;
}

// ---- Transmit ----

// Sends the first byte of the frame after _tx_get of the slot's ring (tx_lock held,
// ring not empty).
void tx_begin(NVISION_PORT& p, WORD slot) {
  NVISION_ROUTER& r = p.router[slot];
  // _tx_get names the frame on the line, not the next one, so its slot cannot be refilled while
  // its bytes go out.
  r._tx_get = static_cast<WORD>((r._tx_get + 1) % NVSER_TX_SLOTS);
  const NVSER_TXBUFFER& b = r._tx_buffer[r._tx_get];
  p.txrtr = slot;
  // A frame of 8 bytes leaves 7 to send after this one, and _tx_upcount points at the second byte.
  p._tx_dncount = b.bytecount - 1;
  p._tx_upcount = 1;
  AsyncSendChar(p.logical_port, b.buffer[0]);
}

// Only queues the frame. transmit_scan starts it once the router's tx_timer has run down, or
// tx_ready sends it straight behind a frame of the same router.
void tx_write(NVISION_PORT& p, WORD slot, BYTE level, WORD n, const BYTE* data) {
  if (n == 0) return;
  if (n >= 40) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  NVISION_ROUTER& r = p.router[slot];
  std::lock_guard<std::mutex> hold(p.tx_lock);
  const WORD next = static_cast<WORD>((r._tx_put + 1) % NVSER_TX_SLOTS);
  // One slot stays empty to tell a full ring from an empty one. When the ring is full the new
  // frame is dropped, and the reply timeouts in idle_step bring about a repeat of a lost request.
  if (next == r._tx_get) {
    nvser_count(p, NVE_TX_RING_FULL);
    if (debug_this(p.logical_port)) dbg_printf("\nGNR[%d] no tx buffers", p.logical_port);
    return;
  }
  NVSER_TXBUFFER& b = r._tx_buffer[next];
  b.bytecount = nvision_frame(b.buffer, r.ddid, level, r.ssid, r.ssad, static_cast<BYTE>(n), data);
  // Moved only after the frame is complete, so the sending side does not meet a half-built one.
  r._tx_put = next;
  nvser_count(p, NVE_TX_QUEUED);
}

// Returns TRUE only if it put a first byte on the line. FALSE covers a busy line and an empty
// ring, and the frame then stays queued for a later scan.
BOOL tx_start(NVISION_PORT& p, WORD slot) {
  NVISION_ROUTER& r = p.router[slot];
  std::lock_guard<std::mutex> hold(p.tx_lock);
  if (p._tx_dncount >= 0 || r._tx_get == r._tx_put) return FALSE;
  const WORD next = static_cast<WORD>((r._tx_get + 1) % NVSER_TX_SLOTS);
  const NVSER_TXBUFFER& b = r._tx_buffer[next];
  if (b.bytecount == 0) {
    // An empty frame is stepped over, as it would otherwise block the ring for good.
    r._tx_get = next;
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  if (debug_this(p.logical_port)) {
    char text[NVSER_DATA_SIZE * 3 + 40];
    size_t n = static_cast<size_t>(MySnprintf(text, sizeof text, "\nNVSN[%d] TX(%02d): ", p.logical_port, b.bytecount));
    // Each byte takes three characters, and the margin of 4 leaves room for the terminating zero.
    for (WORD i = 0; i < b.bytecount && n + 4 < sizeof text; ++i)
      n += static_cast<size_t>(MySnprintf(text + n, sizeof text - n, "%02X ", b.buffer[i]));
    dbg_printf("%s", text);
  }
  tx_begin(p, slot);
  nvser_count(p, NVE_TX_START);
  // The first byte is already out when the transmit interrupt is enabled; the remaining bytes are
  // sent from tx_ready.
  AsyncEnableInterrupt(p.logical_port, 2, 2);
  return TRUE;
}

void tx_ready(NVISION_PORT& p) {
  // The task and the interrupt side both move the count-down and the rings, so every step is made
  // under the lock.
  std::lock_guard<std::mutex> hold(p.tx_lock);
  if (p._tx_dncount < 0) {
    AsyncEnableInterrupt(p.logical_port, 2, 0);
    return;
  }
  NVISION_ROUTER& r = p.router[p.txrtr];
  if (p._tx_dncount > 0) {
    --p._tx_dncount;
    AsyncSendChar(p.logical_port, r._tx_buffer[r._tx_get].buffer[p._tx_upcount++]);
    return;
  }
  // Further frames of the same router follow at once, without regard to tx_timer. A frame with no
  // bytes is left for tx_start, which skips it.
  if (r._tx_get != r._tx_put && r._tx_buffer[(r._tx_get + 1) % NVSER_TX_SLOTS].bytecount > 0) {
    tx_begin(p, p.txrtr);
    return;
  }
  p._tx_dncount = -1;
  AsyncEnableInterrupt(p.logical_port, 2, 0);
  // The line is free again; waking the task lets another router's frame start without waiting for
  // the task's timeout.
  exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
}

// ---- Requests ----

void change_request(NVISION_PORT& p, WORD slot, WORD level, DWORD hold_off) {
  const BYTE cmd = CMD_CHANGE_POLL;
  tx_write(p, slot, static_cast<BYTE>(level), 1, &cmd);
  // The frame is queued already; this timer merely delays its start, and it replaces the hold-off
  // of anything queued before.
  p.router[slot].tx_timer = nvser_ms(hold_off);
}

void send_dest_request(NVISION_PORT& p, WORD slot, WORD dst, WORD lvl) {
  // The destination goes high byte first: 300 is sent as 0x01, 0x2C.
  const BYTE data[3] = {CMD_DEST_REQUEST, static_cast<BYTE>(dst >> 8), static_cast<BYTE>(dst)};
  tx_write(p, slot, static_cast<BYTE>(lvl), 3, data);
  p.router[slot].tx_timer = nvser_ms(250);
}

// An output's number and level from its device name; its level is learnt on the way
// (an output made by a configuration record gets its device name after its creation).
BOOL output_number(NVISION_ROUTER& r, MEMIDX output, WORD* number, WORD* level) {
  if (!get_router_numeric_output_and_level(r.router_index, output, 1, number, level)) return FALSE;
  level_learn(r, *level);
  return TRUE;
}

// One destination request for the output at the cursor (advanced first with `next`).
BOOL destination_request(NVISION_PORT& p, WORD slot, BOOL next) {
  // Walks the outputs one at a time. With next the cursor moves first; without it the output asked
  // for last is asked again, as after a timeout.
  NVISION_ROUTER& r = p.router[slot];
  if (r.oplist_dstreq_handle >= NVSER_LIST_NONE) return FALSE;
  MEMIDX output = next ? router_output_next(r.oplist_dstreq_handle, r.router_index)
                       : router_output_current(r.oplist_dstreq_handle, r.router_index);
  // A cursor that has no current output yet is moved to its first one.
  if (output == NVSER_NONE && !next) output = router_output_next(r.oplist_dstreq_handle, r.router_index);
  WORD dst = 0;
  WORD lvl = 0;
  if (output == NVSER_NONE || !output_number(r, output, &dst, &lvl)) return FALSE;
  // Noted before the frame is queued, because dest_status_step compares the reply with these two.
  r.reqd_dst = dst;
  r.reqd_lvl = lvl;
  send_dest_request(p, slot, dst, lvl);
  return TRUE;
}

// The scan of the outputs not yet reported; TRUE when a request was sent.
BOOL destination_refresh(NVISION_PORT& p, WORD slot, BOOL restart) {
  NVISION_ROUTER& r = p.router[slot];
  if (restart) r.oplist_firstcall = TRUE;
  r.reqd_dst = 0xFFFF;
  r.reqd_lvl = 128;
  if (r.oplist_dstreq_handle >= NVSER_LIST_NONE) return FALSE;
  for (;;) {
    const MEMIDX output = router_output_list_scan(r.oplist_dstreq_handle, r.router_index, r.oplist_firstcall);
    // Cleared after the first step so that later calls continue the scan where it stopped.
    r.oplist_firstcall = FALSE;
    if (output == NVSER_NONE) return FALSE;
    // Item 2 of an output is set to 1 by router_update once its crosspoint has been reported; such
    // outputs need no request.
    if (router_output_info_get(output, 2, nullptr) != 0) continue;
    WORD dst = 0;
    WORD lvl = 0;
    if (!output_number(r, output, &dst, &lvl)) {
      REPORT_ERROR(RPT_WARNING, "Nvision invalid bus name (missing level ?)");
      continue;
    }
    r.reqd_dst = dst;
    r.reqd_lvl = lvl;
    send_dest_request(p, slot, dst, lvl);
    return TRUE;
  }
}

void destination_reset(const NVISION_ROUTER& r) {
  // A cursor of its own keeps this loop from moving the one that destination_refresh scans with.
  const WORD cursor = router_output_list_register(r.router_index);
  if (cursor >= NVSER_LIST_NONE) return;
  for (MEMIDX o = router_output_list_scan(cursor, r.router_index, TRUE); o != NVSER_NONE;
       o = router_output_list_scan(cursor, r.router_index, FALSE))
    router_output_info_set(o, 2, 0);
  router_output_list_unregister(cursor, r.router_index);
}

// The next used level slot after `level_idx`, cyclically; its number in *level_number.
WORD next_level(NVISION_ROUTER& r, WORD level_idx, WORD* level_number) {
  // The level tables can grow from nvision_init_fnc while the task is polling.
  std::lock_guard<std::mutex> hold(levels_lock);
  const WORD n = static_cast<WORD>(r.level_high_index + 1);
  for (WORD k = 1; k <= n; ++k) {
    // Starts behind the current slot and tries that slot itself last. With slots 0 to 2 in use and
    // level_idx 2, the order is 0, 1, 2; a router with a single level gets the same one each time.
    const WORD i = static_cast<WORD>((level_idx + k) % n);
    if (r.level[i].used) {
      *level_number = r.level[i].level_number;
      return i;
    }
  }
  // A router without a used level is not polled (its set-up warned).
  *level_number = 0;
  return 0;
}

// Polls the next level; FALSE when the router has no used level.
BOOL poll_next_level(NVISION_PORT& p, WORD slot, DWORD hold_off) {
  NVISION_ROUTER& r = p.router[slot];
  WORD level = 0;
  r.stschg_level = static_cast<WORD>(next_level(r, r.stschg_level, &level) % NVSER_LEVELS);
  if (level == 0) {
    // Not polled; the pause of PST_RESYNC tries again later.
    if (!r.no_level_warned) REPORT_ERROR(RPT_WARNING, "Nvision router without a used level is not polled");
    // Warn once only, as PST_RESYNC comes back here about every second.
    r.no_level_warned = TRUE;
    r.state = PST_RESYNC;
    r.rx_timer = 0;
    return FALSE;
  }
  // Kept so that a timeout or a busy reply can repeat the poll for the same level.
  r.reqd_lvl = level;
  change_request(p, slot, level, hold_off);
  r.state = PST_STSPOLL;
  // Starts a new count of empty polls; change_step, which wants to keep counting, saves and
  // restores the value.
  r.poll_count = 0;
  return TRUE;
}

BOOL output_ctrl_check(NVISION_PORT& p, WORD slot) {
  NVISION_ROUTER& r = p.router[slot];
  if (r.oplist_takchk_handle >= NVSER_LIST_NONE) return FALSE;
  BOOL any = FALSE;
  BOOL first = TRUE;
  for (MEMIDX o = router_ctrl_output_next2(r.oplist_takchk_handle, r.router_index, first, TRUE); o != NVSER_NONE;
       o = router_ctrl_output_next2(r.oplist_takchk_handle, r.router_index, FALSE, TRUE)) {
    first = FALSE;
    // No reported input is passed, so this call only looks for takes to send; they are queued
    // through nvision_take_event. The loop goes on after the first hit so that one check serves
    // all waiting outputs.
    if (nvision_output_update(p.logical_port, r.router_index, o, 0, nullptr, CTRL_BITS, 2000, nvision_take_event))
      any = TRUE;
  }
  return any;
}

void full_reread(NVISION_PORT& p, WORD slot) {
  NVISION_ROUTER& r = p.router[slot];
  destination_reset(r);
  // With nothing to ask for, the state stays as it was and only the retry count starts again.
  if (destination_refresh(p, slot, TRUE)) r.state = PST_DEST_INIT;
  r.rx_retry = 0;
}

void resync(NVISION_PORT& p, NVISION_ROUTER& r) {
  r.rx_retry = 0;
  // Nothing is sent now. idle_step polls the next level after about a second, which gives late
  // replies time to arrive before a new request.
  r.rx_timer = 0;
  r.state = PST_RESYNC;
  nvser_count(p, NVE_RESYNC);
}

// ---- Crosspoints ----

// Output control hands a new wish of an output out once, at the first update that finds
// it: a crosspoint report that meets it sends it as a take (a report can come between
// the wish and the next take check, a scan's destination status or a change reply), or
// the take was lost. Its retries stay with the take check.
void report_take_event(COMTAKE_EVENT event, WORD lport, MEMIDX router, MEMIDX output, WORD num_input, MEMIDX* inputs) {
  if (event == CTE_REQUEST) nvision_take_event(event, lport, router, output, num_input, inputs);
}

void router_update(NVISION_PORT& p, BYTE ssid, WORD src, WORD dst, WORD lvl) {
  // A global port has a single router, so its entry is used whatever source address the frame
  // carries.
  const WORD slot = p.router_lookup[p.global ? NVSER_GLOBAL_DDID : ssid];
  if (slot >= NVSER_ROUTERS || p.router[slot].router_index == NVSER_NONE) {
    if (debug_output_verbosity & 2) dbg_printf("\nNvision router update: no router %d ", ssid);
    return;
  }
  const NVISION_ROUTER& r = p.router[slot];
  char oname[24];
  char iname[24];
  // The numeric device name has the form number[level]: destination 12 on level 3 becomes 12[3].
  MySnprintf(oname, sizeof oname, "%d[%d]", dst, lvl);
  MySnprintf(iname, sizeof iname, "%d[%d]", src, lvl);
  const MEMIDX output = get_router_output_index(r.router_index, oname, 1);
  if (output == NVSER_NONE) {
    if (debug_this(p.logical_port)) dbg_printf("\nNvision router update err %d (output %s not found) ", 0, oname);
    return;
  }
  // A TRUE result from the update asks for a new tally calculation; other reports leave the
  // tallies alone.
  if (nvision_output_update(p.logical_port, r.router_index, output, 1, iname, CTRL_BITS, 1000, report_take_event))
    _tally_calc_post(1, __FILE__, __LINE__);
  // Marked as reported whether or not the update returned TRUE, otherwise destination_refresh
  // would ask for this output again.
  router_output_info_set(output, 2, 1);
}

WORD nvser_word_at(const BYTE* b) { return static_cast<WORD>((b[0] << 8) | b[1]); }

// ---- Task steps ----

void idle_step(NVISION_PORT& p, WORD slot) {
  // Runs only in passes without a reply. The receive timer grows here, and reaching its limit
  // counts as an answer that did not come.
  NVISION_ROUTER& r = p.router[slot];
  r.rx_timer += exec_elapsed_time(&r.rx_gtick);
  // While a take is pending transmit_scan is in charge of the router, so no polling timeout may
  // interfere.
  if (r.take_timer > 0) return;
  switch (r.state) {
    case PST_RESET:
      if (r.rx_timer >= nvser_ms(1000)) {
        r.rx_timer = 0;
        // All outputs count as unreported from here, so the scan reads the complete crosspoint
        // state. If there is nothing to request, this is tried again after another second.
        destination_reset(r);
        if (destination_refresh(p, slot, TRUE))
          r.state = PST_DEST_INIT;
        else
          REPORT_ERROR(RPT_WARNING, "No Nvision dest's defined");
      }
      break;
    case PST_RESYNC:
      if (r.rx_timer >= nvser_ms(1000)) {
        r.rx_timer = 0;
        poll_next_level(p, slot, 100);
      }
      break;
    case PST_DEST_INIT:
      if (r.rx_timer >= nvser_ms(250)) {
        r.rx_timer = 0;
        nvser_count(p, NVE_TIMEOUT);
        // The first two timeouts go on to the next unreported output and, at the end of the list,
        // start over for those still missing. The third gives up and returns to PST_RESET, as does
        // a scan that finds nothing left.
        if (++r.rx_retry > 2) {
          r.state = PST_RESET;
          r.rx_retry = 0;
        } else if (!destination_refresh(p, slot, FALSE) && !destination_refresh(p, slot, TRUE)) {
          r.state = PST_RESET;
        }
      }
      break;
    case PST_DEST_REQ:
    case PST_TAKE:
      // A destination request gets 500 ms and a take 250 ms. Two timeouts repeat the request for
      // the current output, and the third reads all outputs again.
      if (r.rx_timer >= nvser_ms(r.state == PST_DEST_REQ ? 500 : 250)) {
        r.rx_timer = 0;
        nvser_count(p, NVE_TIMEOUT);
        if (++r.rx_retry > 2)
          full_reread(p, slot);
        else
          destination_request(p, slot, FALSE);
      }
      break;
    case PST_STSPOLL:
      // The router answered that it does not know the change poll, so its outputs are asked for
      // one by one instead.
      if (!r.stspoll_supported) {
        destination_request(p, slot, TRUE);
        r.state = PST_DEST_REQ;
        r.rx_timer = 0;
      } else if (r.rx_timer >= nvser_ms(250)) {
        r.rx_timer = 0;
        nvser_count(p, NVE_TIMEOUT);
        if (++r.rx_retry > 2)
          full_reread(p, slot);
        else
          change_request(p, slot, r.reqd_lvl, 100);
      }
      break;
    default:
      break;
  }
  // A pass without a reply cuts any remaining hold-off to 1, so the queued frame can leave at one
  // of the next scans rather than after its full delay.
  if (r.tx_timer > 0) r.tx_timer = 1;
}

void error_step(NVISION_PORT& p, NVISION_ROUTER& r, WORD slot, const NVSER_REPLY& rep) {
  // An error reply is still an answer, so the timeout starts again.
  r.rx_timer = 0;
  nvser_count(p, NVE_ERROR_REPLY);
  if (debug_this(p.logical_port))
    dbg_printf("\nNVSN[%d] ERRRSP: rxc:%02x st:%d op:%d lvl%d seq:%d err:%02x %s ", p.logical_port, rep.code, r.state,
               rep.dst, rep.lvl, rep.seq, rep.err,
               rep.err < sizeof nvision_error_codes / sizeof nvision_error_codes[0] ? nvision_error_codes[rep.err] : "");
  // Code 9 is the unsupported command in nvision_error_codes. For a change poll it switches the
  // router to single destination requests, which idle_step then begins.
  if (rep.err == 9) {
    if (r.state == PST_DEST_INIT || r.state == PST_DEST_REQ)
      resync(p, r);
    else if (r.state == PST_STSPOLL)
      r.stspoll_supported = FALSE;
  } else if (rep.err == 10) {
    // Code 10 means busy. A change poll is repeated for the same level with a longer hold-off,
    // while the other requests are given up for a resync.
    if (r.state == PST_DEST_INIT || r.state == PST_DEST_REQ || r.state == PST_TAKE)
      resync(p, r);
    else if (r.state == PST_STSPOLL)
      change_request(p, slot, r.reqd_lvl, 250);
  } else if (r.state == PST_DEST_INIT || r.state == PST_DEST_REQ || r.state == PST_STSPOLL) {
    // PST_TAKE is not among these states: there the running take timer decides how to go on.
    resync(p, r);
  }
}

// After a matching destination status in PST_DEST_REQ (or the end of the scan).
void after_destination(NVISION_PORT& p, WORD slot) {
  NVISION_ROUTER& r = p.router[slot];
  // Change polls are preferred, as one reply can carry several crosspoints; the walk over single
  // outputs is the fallback.
  if (r.stspoll_supported) {
    poll_next_level(p, slot, 100);
    return;
  }
  destination_request(p, slot, TRUE);
  r.state = PST_DEST_REQ;
}

void dest_status_step(NVISION_PORT& p, WORD slot, const NVSER_REPLY& rep) {
  NVISION_ROUTER& r = p.router[slot];
  r.rx_timer = 0;
  switch (r.state) {
    case PST_STSPOLL:
      // A destination status while a change reply is expected means that requests and answers are
      // out of step.
      resync(p, r);
      break;
    case PST_DEST_INIT:
    case PST_DEST_REQ:
      // A status too short to hold a destination leaves 0xFFFF in the reply. It is ignored, and
      // the timeout repeats the request.
      if (rep.dst == 0xFFFF || rep.lvl > 127) break;
      if (rep.dst != r.reqd_dst || rep.lvl != r.reqd_lvl) {
        if (debug_this(p.logical_port))
          dbg_printf("\nNVSN[%d] DESTINIT bus/level mismatch op:%d,%d lvl:%d,%d ", p.logical_port, rep.dst, r.reqd_dst,
                     rep.lvl, r.reqd_lvl);
        resync(p, r);
        break;
      }
      r.rx_retry = 0;
      if (r.state == PST_DEST_REQ) {
        // A single request between polls is answered, so normal polling goes on; during the
        // initial scan the next unreported output is asked for first.
        after_destination(p, slot);
      } else if (!destination_refresh(p, slot, FALSE)) {
        after_destination(p, slot);
        r.rx_timer = 0;
      }
      break;
    default:
      break;
  }
}

void change_step(NVISION_PORT& p, WORD slot, const NVSER_REPLY& rep) {
  NVISION_ROUTER& r = p.router[slot];
  r.rx_timer = 0;
  // Any change reply proves that the router knows the command, even if an earlier error had turned
  // it off.
  r.stspoll_supported = TRUE;
  // A change reply is an answer: only replies that do not come count towards a re-read.
  r.rx_retry = 0;
  // A sequence number other than 0 leaves the state alone: the router stays in PST_STSPOLL with
  // its timer started afresh until a reply with 0 arrives.
  if (r.state != PST_STSPOLL || rep.seq != 0) return;
  // Takes go before the next poll. For the following second idle_step holds back and transmit_scan
  // keeps looking for more.
  if (output_ctrl_check(p, slot)) {
    r.state = PST_TAKE;
    r.take_timer = nvser_ms(1000);
    r.take_gtick = exec_time_stamp();
    return;
  }
  if (r.poll_count++ > POLL_LIMIT) {
    // A stretch of quiet polls is broken by one destination request, which walks slowly through
    // the outputs and so also finds changes that the polls did not report.
    destination_request(p, slot, TRUE);
    r.state = PST_DEST_REQ;
    return;
  }
  // poll_next_level sets the count to zero, so it is carried across the call; otherwise the limit
  // would not be reached.
  const DWORD polls = r.poll_count;
  poll_next_level(p, slot, 100);
  r.poll_count = polls;
}

void transmit_scan(NVISION_PORT& p) {
  if (p.router_high_index == NVSER_NONE) return;
  for (WORD slot = 0; slot <= p.router_high_index; ++slot) {
    NVISION_ROUTER& r = p.router[slot];
    if (r.router_index == NVSER_NONE) continue;
    if (r.take_timer > 0) {
      // The take period is measured in every pass, also in those where another router's reply is
      // handled.
      r.take_timer -= exec_elapsed_time(&r.take_gtick);
      if (r.take_timer > 0) {
        // Each new take starts the period again, so polling resumes only after a second without
        // any.
        if (output_ctrl_check(p, slot)) {
          r.state = PST_TAKE;
          r.take_timer = nvser_ms(1000);
        }
      } else {
        r.take_timer = 0;
        if (r.state == PST_TAKE) poll_next_level(p, slot, 100);
      }
    }
    // A frame whose hold-off ran out while the line carried another router's frame
    // is started at a later scan (its timer already at 0 or below).
    if (r.tx_timer > 0) r.tx_timer -= exec_elapsed_time(&r.tx_gtick);
    if (r.tx_timer <= 0 && r._tx_get != r._tx_put && tx_start(p, slot)) {
      r.tx_timer = 0;
      // The line carries one frame at a time, so the scan ends here; routers in higher slots get
      // their turn in a later pass.
      return;
    }
  }
}

DWORD nvision_task(void* arg) {
  // The logical port number travels in the pointer value itself, so no storage has to outlive the
  // set-up call.
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(arg));
  _cfg_setup_wait(__FILE__, __LINE__);
  NVISION_PORT* found = nvision_port_of(lport);
  if (!found) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  NVISION_PORT& p = *found;
  for (NVISION_ROUTER& r : p.router) r.rx_gtick = exec_time_stamp();
  do {
    // The timeout makes a pass happen without any traffic, which is what lets reply timeouts and
    // hold-offs run out on a silent line.
    exec_mailbox_pend(nullptr, &p.rx_rdy, layered_ms(NVSER_TASK_WAIT_MS));
    // Tested before the lock is taken, because nvision_remove wakes the task in order to end it
    // and a pass would then serve no purpose.
    if (exec_task_return(p.task_no)) break;
    LogicalPortLockInline lock(RM_NVISION, lport);
    nvision_task_pass(p);
  } while (!exec_task_return(p.task_no));
  return 0;
}

}  // namespace

// ---- Frames ----

WORD nvision_frame(BYTE* out, BYTE ddid, BYTE level, BYTE ssid, BYTE ssad, BYTE n, const BYTE* data) {
  // Writes n + 7 bytes, which out must be able to hold. The checksum is the low byte of the sum of
  // everything between the leading 0xFF and itself: ddid 0x08, level 1, source 0xF0 and 0x01,
  // count 1 and data 0x5A add up to 0x155, so 0x55 is sent.
  out[0] = 0xFF;
  out[1] = ddid;
  out[2] = level;
  out[3] = ssid;
  out[4] = ssad;
  out[5] = n;
  BYTE sum = static_cast<BYTE>(ddid + level + ssid + ssad + n);
  for (WORD i = 0; i < n; ++i) {
    out[6 + i] = data[i];
    sum = static_cast<BYTE>(sum + data[i]);
  }
  out[6 + n] = sum;
  return static_cast<WORD>(n + 7);
}

BYTE nvision_model_ddid(const char* name) {
  // The first table name that the router's name begins with decides, so suffixes are allowed; case
  // matters. Any other name gives the global address.
  for (const MODEL& m : nvision_router_models)
    if (strncmp(name, m.name, strlen(m.name)) == 0) return m.ddid;
  return NVSER_GLOBAL_DDID;
}

NVISION_PORT* nvision_port_of(LPORT lport) {
  if (lport >= NVSER_LPORTS) return nullptr;
  // Unassigned logical ports hold NVSER_PORTS in the table, which yields a null pointer here.
  const WORD i = nvision_port_lookup[lport];
  return i < NVSER_PORTS ? &nvision_port[i] : nullptr;
}

// ---- Row operations ----

BOOL nvision_init() {
  for (WORD i = 0; i < NVSER_PORTS; ++i) {
    NVISION_PORT& p = nvision_port[i];
    p.logical_port = NVSER_NONE;
    port_clear(p);
    nvision_logical_port_lookup[i] = NVSER_LPORTS;
    // Descending order again, so that record 0 is handed out first.
    nvisionportfreelist[i] = static_cast<WORD>(NVSER_PORTS - 1 - i);
  }
  nvisionporttop = NVSER_PORTS;
  for (WORD& e : nvision_port_lookup) e = NVSER_PORTS;
  return TRUE;
}

BOOL nvision_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  const MEMIDX router = memidx_from_devidx(device_index);
  if (lport >= NVSER_LPORTS || router == NVSER_NONE) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  const char* slash = format ? strchr(format, '/') : nullptr;
  // The format is used only if everything after the first slash is 8/n/1. 9600/8/n/1 is kept,
  // while 9600/7/e/1 is replaced as a whole, so its speed becomes 38400.
  const char* use = (!format || !format[0] || !slash || strcmp(slash + 1, "8/n/1") != 0) ? DEFAULT_FORMAT : format;
  // Held to the end, so a task created below waits with its first pass until the router is
  // completely set up.
  LogicalPortLockInline lock(RM_NVISION, lport);
  NVISION_PORT* found = nvision_port_of(lport);
  bool took_port = false;
  if (!found) {
    // A line that is no Nvision port of ours and already holds another device (a
    // display, another model's router) stays that device's: the router is bound but not
    // served, and its removal leaves the line alone. Further Nvision routers join a port
    // of ours.
    if (!first_device) {
      REPORT_ERROR(RPT_WARNING, "attempt to assign an Nvision router to a port in use");
      return TRUE;
    }
    if (nvisionporttop == 0) {
      REPORT_ERROR(RPT_WARNING, "no free Nvision port record");
      return FALSE;
    }
    const WORD i = nvisionportfreelist[--nvisionporttop];
    found = &nvision_port[i];
    // Clears the record before it appears in the lookup table, where the interrupt side finds it.
    port_clear(*found);
    found->logical_port = lport;
    nvision_port_lookup[lport] = i;
    nvision_logical_port_lookup[i] = lport;
    took_port = true;
  }
  NVISION_PORT& p = *found;
  // A refused router gives back a port record it took (nothing else is held yet).
  auto refuse = [&]() -> BOOL {
    if (took_port) {
      const WORD i = port_index(p);
      nvision_port_lookup[lport] = NVSER_PORTS;
      nvision_logical_port_lookup[i] = NVSER_LPORTS;
      p.logical_port = NVSER_NONE;
      nvisionportfreelist[nvisionporttop++] = i;
    }
    return FALSE;
  };
  char name[22] = {};
  if (get_router_name(name, sizeof name, router) == 0 || !name[0]) {
    REPORT_ERROR(RPT_WARNING, "");
    return refuse();
  }
  BYTE ddid = nvision_model_ddid(name);
  // Taken before the new router is entered, because it decides further down whether the serial
  // line still has to be installed.
  const bool any_router = p.router_high_index != NVSER_NONE;
  // A global router has the port to itself, as its answers are accepted whatever their source
  // address. It is refused beside others, and others are refused beside it.
  if (ddid == NVSER_GLOBAL_DDID) {
    if (any_router) {
      REPORT_ERROR(RPT_WARNING, "More than one global Nvision routers on one port (bad router name ?)");
      REPORT_ERROR(RPT_WARNING, "Could not resolve Nvision router model");
      return refuse();
    }
    p.global = TRUE;
  } else if (p.global) {
    REPORT_ERROR(RPT_WARNING, "Global Nvision router found after specific model (bad router name ?)");
    REPORT_ERROR(RPT_WARNING, "Could not resolve Nvision router model");
    return refuse();
  }
  // Answers are assigned by model address, so two routers with the same one could not be told
  // apart.
  if (p.router_lookup[ddid] < NVSER_ROUTERS) {
    REPORT_ERROR(RPT_WARNING, "Nvision router type assigned to port more than once");
    return refuse();
  }
  if (p.nvroutertop == 0) {
    REPORT_ERROR(RPT_WARNING, "Too Nvision routers on one port");
    return refuse();
  }
  const WORD slot = p.nvrouterfreelist[--p.nvroutertop];
  NVISION_ROUTER& r = p.router[slot];
  {
    // The slot's last frame may still be on the line.
    std::lock_guard<std::mutex> hold(p.tx_lock);
    router_clear(r);
  }
  r.router_index = router;
  r.ddid = ddid;
  p.router_lookup[ddid] = slot;
  if (p.router_high_index == NVSER_NONE || slot > p.router_high_index) p.router_high_index = slot;
  r.oplist_takchk_handle = router_ctrl_output_list_register(router);
  // The router is kept without its cursor; the functions that need it test the handle and then do
  // nothing.
  if (r.oplist_takchk_handle >= NVSER_LIST_NONE) REPORT_ERROR(RPT_WARNING, "");
  r.oplist_dstreq_handle = router_output_list_register(router);
  if (r.oplist_dstreq_handle >= NVSER_LIST_NONE) REPORT_ERROR(RPT_WARNING, "");
  if (p.comled_handle == NVSER_NONE)
    p.comled_handle = _comled_register4(RM_NVISION, lport, NVSER_LED_MS, 0, 0, device_index, __FILE__, __LINE__);
  // The mailbox is set up once for each port record. Removing the port leaves ready set, so a
  // later set-up uses the same mailbox.
  if (!p.ready) {
    exec_mailbox_setup(&p.rx_rdy);
    p.ready = TRUE;
  }
  // A port already serving routers stays as it is: installing it again would flush the
  // line, a frame on it and the answers coming in.
  if (!any_router && !AsyncInstall(lport, PS_STD, use, nvision_interrupt, nullptr)) {
    REPORT_ERROR(RPT_WARNING, "Nvision serial port did not open");
    if (r.oplist_takchk_handle < NVSER_LIST_NONE) router_ctrl_output_list_unregister(r.oplist_takchk_handle, router);
    if (r.oplist_dstreq_handle < NVSER_LIST_NONE) router_output_list_unregister(r.oplist_dstreq_handle, router);
    // From here the steps above are undone: address entry, global flag, slot and, for a port taken
    // in this call, the LED. refuse then returns the port record itself.
    p.router_lookup[ddid] = NVSER_ROUTERS;
    if (p.global && ddid == NVSER_GLOBAL_DDID) p.global = FALSE;
    {
      std::lock_guard<std::mutex> hold(p.tx_lock);
      router_clear(r);
    }
    p.nvrouterfreelist[p.nvroutertop++] = slot;
    high_index_update(p);
    if (took_port) {
      if (p.comled_handle < COMLED_HANDLES) comled_unregister(p.comled_handle);
      p.comled_handle = NVSER_NONE;
    }
    return refuse();
  }
  // Reception on; the transmitter is left as it is: a router added to a port in use must
  // not stop a frame on the line half-way (its count-down would then never end, and no
  // frame would go out again).
  AsyncEnableInterrupt(lport, 1, 1);
  // One task serves all routers of the port, so only the first router creates it.
  if (p.task_no >= NVSER_TASK_NONE) {
    const TASKHDL task = exec_task_assign();
    if (task < NVSER_TASK_NONE) {
      p.task_no = task;
      exec_task_create_ex(task, nvision_task, TASK_STACK, 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(lport)),
                          lport, TRUE, __FILE__, __LINE__);
    } else {
      REPORT_ERROR(RPT_WARNING, "");
    }
  }
  return TRUE;
}

BOOL nvision_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  if (lport >= NVSER_LPORTS) return TRUE;
  LogicalPortLockInline lock(RM_NVISION, lport);
  NVISION_PORT* found = nvision_port_of(lport);
  if (!found) return TRUE;
  NVISION_PORT& p = *found;
  const MEMIDX router = memidx_from_devidx(device_index);
  const WORD slot = slot_of_router(p, router);
  // A router the port does not serve (refused there, or bound to the line of another
  // device) ends no task and uninstalls no line, whatever the binding says is left.
  if (slot >= NVSER_ROUTERS) return TRUE;
  NVISION_ROUTER& r = p.router[slot];
  if (r.oplist_dstreq_handle < NVSER_LIST_NONE) router_output_list_unregister(r.oplist_dstreq_handle, router);
  if (r.oplist_takchk_handle < NVSER_LIST_NONE) router_ctrl_output_list_unregister(r.oplist_takchk_handle, router);
  // Cleared only if the address still leads to this slot.
  if (p.router_lookup[r.ddid] == slot) p.router_lookup[r.ddid] = NVSER_ROUTERS;
  if (r.ddid == NVSER_GLOBAL_DDID) p.global = FALSE;
  {
    // Frames still queued for the router are dropped; one already on the line ends.
    std::lock_guard<std::mutex> hold(p.tx_lock);
    router_clear(r);
  }
  p.nvrouterfreelist[p.nvroutertop++] = slot;
  // Must follow router_clear, which marks the slot free; the result also tells whether any router
  // is left.
  high_index_update(p);
  const bool last = last_device || p.router_high_index == NVSER_NONE;
  if (!last) return TRUE;
  if (p.task_no < NVSER_TASK_NONE) {
    const WORD task = p.task_no;
    // The task takes this lock for each pass, so waiting for its end while holding the lock could
    // block both. The post wakes it at once instead of at its next timeout.
    lock.release();
    exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
    exec_task_delete(task);
    exec_task_unassign(task);
    // Cleared only after the task is gone, because its loop reads task_no to learn that it should
    // end.
    p.task_no = NVSER_TASK_NONE;
    lock.take();
  }
  if (p.comled_handle < COMLED_HANDLES) comled_unregister(p.comled_handle);
  p.comled_handle = NVSER_NONE;
  AsyncUninstall(lport);
  const WORD i = port_index(p);
  nvision_port_lookup[lport] = NVSER_PORTS;
  nvision_logical_port_lookup[i] = NVSER_LPORTS;
  // Done after task, LED and line have been given up, as it overwrites their handles. The record
  // goes back to the free list last.
  port_clear(p);
  p.logical_port = NVSER_NONE;
  nvisionportfreelist[nvisionporttop++] = i;
  return TRUE;
}

BOOL nvision_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event) {
  // Event 1 is the only one acted on; the level of the output it names is learnt so that the poll
  // cycle includes it.
  if (io_event != 1) return FALSE;
  const WORD lport = _get_logical_port(RM_NVISION, physical_port, FALSE);
  NVISION_PORT* found = nvision_port_of(static_cast<LPORT>(lport));
  if (!found) return TRUE;
  for (NVISION_ROUTER& r : found->router) {
    if (r.router_index != router) continue;
    WORD number = 0;
    WORD level = 0;
    // An output whose device name is not there yet is learnt when the scan reads it;
    // one without number and level is reported there.
    if (get_router_numeric_output_and_level(router, io_index, 1, &number, &level)) level_learn(r, level);
  }
  return TRUE;
}

// ---- Serial events ----

void nvision_receive(NVISION_PORT& p, BYTE c, BOOL line_error) {
  nvser_count(p, NVE_RX_BYTE);
  if (line_error) {
    nvser_count(p, NVE_RX_LINE_ERROR);
    // Without an open frame nothing has been claimed, so the index may go back only in the other
    // states.
    if (p._rx_state != NRX_IDLE) p._rx_put1 = p._rx_old_put;
    p._rx_state = NRX_IDLE;
    return;
  }
  NVSER_RXBUFFER& b = p._rx_buffer[p._rx_put1];
  switch (p._rx_state) {
    case NRX_IDLE: {
      // Between frames everything up to the next 0xFF is skipped. Inside a frame 0xFF is ordinary
      // data, because the count determines where the frame ends.
      if (c != 0xFF) return;
      p._rx_old_put = p._rx_put1;
      const WORD next = static_cast<WORD>((p._rx_put1 + 1) % NVSER_RX_SLOTS);
      // With no free slot the state stays idle, and the bytes that follow are passed over until a
      // 0xFF meets a free one.
      if (next == p._rx_get.load()) {
        nvser_count(p, NVE_RX_RING_FULL);
        return;
      }
      p._rx_put1 = next;
      p._rx_checksum = 0;
      p._rx_state = NRX_DDID;
      return;
    }
    case NRX_DDID:
      b.ddid = c;
      break;
    case NRX_DDAD:
      b.ddad = c;
      break;
    case NRX_SSID:
      b.ssid = c;
      break;
    case NRX_SSAD:
      b.ssad = c;
      break;
    case NRX_COUNT:
      // The count byte is part of the checksum, as in nvision_frame.
      p._rx_checksum = static_cast<BYTE>(p._rx_checksum + c);
      p._rx_dncount = c;
      p._rx_upcount = 0;
      b.bytecount = 0;
      // A frame without data goes directly to its checksum, since the data state would expect at
      // least one byte.
      p._rx_state = c == 0 ? NRX_CHECKSUM : NRX_DATA;
      return;
    case NRX_DATA:
      p._rx_checksum = static_cast<BYTE>(p._rx_checksum + c);
      b.buffer[p._rx_upcount++] = c;
      if (p._rx_upcount >= p._rx_dncount) {
        b.bytecount = p._rx_upcount;
        p._rx_state = NRX_CHECKSUM;
      }
      return;
    case NRX_CHECKSUM:
      if (c == p._rx_checksum) {
        // Published before the post, so that the task finds the frame when it wakes.
        p._rx_put2 = p._rx_put1;
        nvser_count(p, NVE_RX_FRAME);
        exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
      } else {
        nvser_count(p, NVE_RX_CHECKSUM);
        // The slot is used again for the next frame, and the sender's repeat has to make up for
        // the loss.
        p._rx_put1 = p._rx_old_put;
      }
      p._rx_state = NRX_IDLE;
      return;
    default:
      p._rx_state = NRX_IDLE;
      return;
  }
  // The four header bytes.
  p._rx_checksum = static_cast<BYTE>(p._rx_checksum + c);
  // Relies on the header states and NRX_COUNT having consecutive values in the order of the bytes
  // on the line.
  ++p._rx_state;
}

void nvision_interrupt(WORD lport, WORD type, void*) {
  NVISION_PORT* found = nvision_port_of(static_cast<LPORT>(lport));
  if (!found) return;
  NVISION_PORT& p = *found;
  switch (type) {
    case AE_TX_READY:
      tx_ready(p);
      return;
    case AE_RECEIVE: {
      BYTE c = 0;
      const int status = AsyncReceiveChar(lport, &c);
      // Any of the three low status bits marks the byte as damaged, which discards the frame it
      // belongs to.
      nvision_receive(p, c, (status & 7) != 0 ? TRUE : FALSE);
      return;
    }
    case AE_LINE:
      nvser_count(p, NVE_RX_OFF);
      return;
    default: {
      BYTE c = 0;
      // The character is read and dropped, so that nothing stays behind in the receiver for an
      // event not handled here.
      AsyncReceiveChar(lport, &c);
      return;
    }
  }
}

// Queues a take whatever the event is, so requests and repeats are sent alike. Without an input
// there is nothing to switch.
void nvision_take_event(COMTAKE_EVENT, WORD lport, MEMIDX router, MEMIDX output, WORD num_input, MEMIDX* inputs) {
  if (debug_this(lport)) dbg_printf("\nNVSN[%d] take: ", lport);
  NVISION_PORT* found = nvision_port_of(static_cast<LPORT>(lport));
  if (!found || num_input == 0 || !inputs) return;
  NVISION_PORT& p = *found;
  const WORD slot = slot_of_router(p, router);
  if (slot >= NVSER_ROUTERS) return;
  WORD dst = 0;
  WORD lvl = 0;
  WORD src = 0;
  WORD src_lvl = 0;
  if (!get_router_numeric_output_and_level(router, output, 1, &dst, &lvl)) return;
  if (!get_router_numeric_input_and_level(router, inputs[0], 1, &src, &src_lvl)) return;
  if (debug_this(lport)) dbg_printf("(sent) ");
  // Source and destination follow the command high byte first: source 5 to destination 300 is 50
  // 00 05 01 2C. The level travels in the frame header and is that of the destination.
  const BYTE data[5] = {NVSER_CMD_TAKE, static_cast<BYTE>(src >> 8), static_cast<BYTE>(src), static_cast<BYTE>(dst >> 8),
                        static_cast<BYTE>(dst)};
  tx_write(p, slot, static_cast<BYTE>(lvl), 5, data);
  // Replaces any longer hold-off, so the take leaves at one of the next scans, though behind
  // frames already queued for the router.
  p.router[slot].tx_timer = nvser_ms(1);
  nvser_count(p, NVE_TAKE);
}

// ---- Task ----

NVSER_REPLY nvision_message_check(NVISION_PORT& p) {
  // One reply record serves all frames of a pass. Crosspoints are applied frame by frame, but the
  // state machine sees only what the later frames left here. Code 0 means that no reply was found.
  NVSER_REPLY rep{0, NVSER_NONE, 0xFFFF, 128, 0, 0};
  // Read once: frames that complete during the loop are left to the next pass, for which their own
  // post wakes the task.
  const WORD last = p._rx_put2.load();
  while (p._rx_get.load() != last) {
    const WORD get = static_cast<WORD>((p._rx_get.load() + 1) % NVSER_RX_SLOTS);
    const NVSER_RXBUFFER& b = p._rx_buffer[get];
    // On a global port every frame is the global router's.
    const WORD slot = p.router_lookup[p.global ? NVSER_GLOBAL_DDID : b.ssid];
    const WORD n = b.bytecount;
    const BYTE* d = b.buffer;
    const BYTE level = b.ssad;
    // A frame without data has no command byte, so it is dropped together with frames from unknown
    // routers.
    if (slot >= NVSER_ROUTERS || p.router[slot].router_index == NVSER_NONE || n == 0) {
      nvser_count(p, NVE_UNKNOWN_ROUTER);
      if (debug_this(p.logical_port)) dbg_printf("\nNvision router at level 0x%x not found ", b.ssad);
      p._rx_get = get;
      continue;
    }
    rep.slot = slot;
    const BYTE cmd = d[0];
    switch (cmd) {
      case 0xD0:
        rep.code = cmd;
        nvser_count(p, NVE_DEST_STATUS);
        // Command, source and destination take 5 bytes. A shorter status keeps destination 0xFFFF,
        // which dest_status_step ignores.
        if (n >= 5) {
          rep.dst = nvser_word_at(d + 3);
          rep.lvl = level;
          router_update(p, b.ssid, nvser_word_at(d + 1), rep.dst, level);
        }
        break;
      case 0xDA: {
        rep.code = cmd;
        nvser_count(p, NVE_CHANGE_REPLY);
        const WORD entries = n >= 3 ? d[2] : 0;
        // A reply without entries counts as sequence 0, so it allows the next poll.
        rep.seq = entries == 0 ? 0 : d[1];
        // Entries are 4 bytes each after 3 leading bytes, and the loop ends at the data received.
        // With 11 bytes two entries fit, since 3 + 8 is 11; a claimed third would need 15 and is
        // not read.
        for (WORD i = 0; i < entries && 3 + 4 * (i + 1) <= n; ++i) {
          const BYTE* e = d + 3 + 4 * i;
          router_update(p, b.ssid, nvser_word_at(e), nvser_word_at(e + 2), level);
        }
        break;
      }
      case 0x80:
      case 0x81:
        rep.code = cmd;
        rep.err = n >= 2 ? d[1] : 0;
        if (cmd == 0x81 && n >= 3) rep.seq = d[2];
        break;
      case 0x04:
        rep.code = cmd;
        if (n == 2) rep.seq = d[1];
        break;
      case 0x05:
        rep.code = cmd;
        break;
      case 0x8F:
        rep.code = cmd;
        if (debug_this(p.logical_port))
          dbg_printf("\nNVSN[%d] text: %.*s", p.logical_port, static_cast<int>(n - 1), reinterpret_cast<const char*>(d + 1));
        break;
      default:
        // 0xD2 to 0xD9 select the eight names in order. These reports are only traced and leave
        // the code alone, so a pass with nothing else counts as one without a reply.
        if ((cmd >= 0xD2 && cmd <= 0xD9) || cmd == 0xDD) {
          if (debug_this(p.logical_port))
            dbg_printf("\nNVSN[%d] %s", p.logical_port, cmd == 0xDD ? "Tally Response" : info_reply_names[cmd - 0xD2]);
        } else {
          // Not 0, so an unknown command still shows as activity on the LED, but no state step
          // follows.
          rep.code = 0xFFFF;
        }
        break;
    }
    if (debug_this(p.logical_port)) {
      char text[NVSER_DATA_SIZE * 3 + 60];
      size_t k = static_cast<size_t>(MySnprintf(text, sizeof text, "\nNVSN[%d] RX(%02d): FF %02X %02X %02X %02X %02X ",
                                                p.logical_port, n, b.ddid, b.ddad, b.ssid, b.ssad, n));
      for (WORD i = 0; i < n && k + 4 < sizeof text; ++i)
        k += static_cast<size_t>(MySnprintf(text + k, sizeof text - k, "%02X ", d[i]));
      dbg_printf("%s", text);
    }
    // Moving _rx_get lets the receiver reuse the slot, so it comes after the last use of the
    // frame's bytes.
    p._rx_get = get;
  }
  return rep;
}

void nvision_task_pass(NVISION_PORT& p) {
  const NVSER_REPLY rep = nvision_message_check(p);
  if (rep.code != 0 && p.comled_handle < COMLED_HANDLES) comled_update(p.comled_handle, LED_ACTIVITY_MS);
  if (rep.code == 0) {
    // No reply this time: every router's timeouts advance. When one router has answered, only that
    // one is stepped, and the others wait for a pass without replies.
    if (p.router_high_index != NVSER_NONE)
      for (WORD slot = 0; slot <= p.router_high_index; ++slot)
        if (p.router[slot].router_index != NVSER_NONE) idle_step(p, slot);
  } else if (rep.slot < NVSER_ROUTERS) {
    NVISION_ROUTER& r = p.router[rep.slot];
    switch (rep.code) {
      case 0x04:
      case 0x05:
        resync(p, r);
        break;
      case 0x80:
      case 0x81:
        error_step(p, r, rep.slot, rep);
        break;
      case 0xD0:
        dest_status_step(p, rep.slot, rep);
        break;
      case 0xDA:
        change_step(p, rep.slot, rep);
        break;
      default:
        break;
    }
  }
  // Comes last so that a request queued by the steps above can start in the same pass.
  transmit_scan(p);
}
