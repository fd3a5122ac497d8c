// Small services of routers, outputs and inputs: info words, the take timer, kind
// tests, preferences, network bookkeeping, readiness of output control, IP ports and
// the port-block index.
//
// Take timer (router_output_timer): -1 stops it (timer 0), another non-zero value
// starts it; a poll (0) counts a positive timer down by the time since the last call
// and answers the value before the poll, or -1 once it has run out (and on every poll
// after that). A stopped timer answers 0.
#include "router/rinfo.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "comm/comm_class.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "queue/queuebmx.h"
#include "router/router_hooks.h"
#include "router/router_internal.h"
#include "router/routerio.h"

using router_detail::NONE;

namespace {

// Reads and changes fields of router, output and input records, found by index through Element
// handles, and does nothing lasting when an index has no record. The larger updates run under the
// atp_router gate, which also stands for outputs and inputs. Preference texts live in a separate
// table under prefs_lock and reach a router's record through router_prefs_store. For output
// control, router_oc_enable_time arms the mechanism, repeated calls of router_oc_reset run a
// start-up hold and then stamp a common start time, and router_oc_ready measures each router's own
// delay from that stamp.
DWORD executive_clock() { return exec_timer_tick(); }

template <class T>
using Element = router_detail::Element<T>;
// Macros rather than functions, so that __FILE__ and __LINE__ name the place of use and not this
// spot.
#define RINFO_ROUTER_AT(index) Element<ROUTER>(atp_router, (index), __FILE__, __LINE__)
#define RINFO_OUTPUT_AT(index) Element<ROUTER_OUTPUT>(atp_router_output, (index), __FILE__, __LINE__)
#define RINFO_INPUT_AT(index) Element<ROUTER_INPUT>(atp_router_input, (index), __FILE__, __LINE__)

// Milliseconds since *reference, and *reference moved to now when `move`.
LONG elapsed_since(DWORD* reference, bool move) {
  const DWORD now = router_clock();
  // The unsigned subtraction stays right when the tick wraps: reference 0xFFFFFFF0 and now 0x10
  // give 0x20, 32 ms. The signed result holds for gaps below 2^31 ms, about 24 days.
  const LONG elapsed = static_cast<LONG>(now - *reference);
  if (move) *reference = now;
  return elapsed;
}

// ---- Info words: one body for the three record kinds ----

enum class OutOfRange { silent, fatal };

// Shared writer for whole words (mask 0xFFFF) and for single bits. `slots` must match the length
// of T's info array, since it is the only bound checked before indexing; `range` decides whether a
// slot beyond it is reported or dropped quietly.
template <class T>
void info_set(WORD array, MEMIDX index, WORD slot, WORD slots, OutOfRange range, WORD mask, WORD value) {
  if (index == NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  if (slot >= slots) {
    if (range == OutOfRange::fatal) REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  Element<T> e(array, index, __FILE__, __LINE__);
  if (!e) return;
  // Bits of value outside the mask are dropped, so neighbouring bits survive a careless value:
  // word 0x1234, mask 0x00F0, value 0x0F50 gives 0x1254.
  e->info[slot] = static_cast<WORD>((e->info[slot] & ~mask) | (value & mask));
}

// Failure answers 0, which a stored 0 also gives. *info is written only on success, so a caller
// that must tell the two apart can preset it and see whether it changed.
template <class T>
WORD info_get(WORD array, MEMIDX index, WORD slot, WORD slots, WORD* info) {
  if (index == NONE) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  if (slot >= slots) return 0;
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  Element<T> e(array, index, __FILE__, __LINE__);
  if (!e) return 0;
  if (info) *info = e->info[slot];
  return e->info[slot];
}

// ---- Preferences ----

struct PrefEntry {
  char name[ROUTER_NAME_MAX + 1];
  char text[ROUTER_PREFS_SIZE];
};
std::mutex prefs_lock;  // the table is written by variable handlers, read by DR tasks
// Only the first prefs_count entries are in use. Entries are added at the end and never removed
// one by one; router_prefs_init empties the whole table.
PrefEntry prefs_table[ROUTER_PREFS_ENTRIES];
WORD prefs_count = 0;

// Accepts a null src as an empty text. The size goes through a local because strncopy3 takes it by
// address.
void copy_text(char* dst, const char* src, WORD size) {
  WORD n = size;
  strncopy3(dst, src ? src : "", &n);
}

// ---- Readiness ----

LONG startup_hold = -1;  // ms left of the start-up hold; -1 before its first use
DWORD startup_hold_reference = 0;

std::mutex forced_update_lock;  // cs_roc_forced_update
// Milliseconds left, as of forced_update_reference; 0 means no forced update is running.
LONG forced_update_timer = 0;
DWORD forced_update_reference = 0;

constexpr LONG kStartupHold = 30000;
constexpr LONG kOfflineHold = 15000;

}  // namespace

// Replaceable pointer: every time measurement here goes through it, so a substitute clock drives
// the take timers, the hold and the forced update together.
DWORD (*router_clock)() = executive_clock;

// ---- Info words ----

void router_info_set(MEMIDX router_index, WORD info_index, WORD info) {
  // Routers have 4 info words, outputs and inputs 8; these literals are the bounds that info_set
  // and info_get rely on.
  info_set<ROUTER>(atp_router, router_index, info_index, 4, OutOfRange::silent, 0xFFFF, info);
}
WORD router_info_get(MEMIDX router_index, WORD info_index, WORD* info) {
  return info_get<ROUTER>(atp_router, router_index, info_index, 4, info);
}
void router_output_info_set(MEMIDX output_index, WORD info_index, WORD info) {
  info_set<ROUTER_OUTPUT>(atp_router_output, output_index, info_index, 8, OutOfRange::fatal, 0xFFFF, info);
}
WORD router_output_info_get(MEMIDX output_index, WORD info_index, WORD* info) {
  return info_get<ROUTER_OUTPUT>(atp_router_output, output_index, info_index, 8, info);
}
void router_output_info_bitset(MEMIDX output_index, WORD info_index, WORD mask, WORD value) {
  info_set<ROUTER_OUTPUT>(atp_router_output, output_index, info_index, 8, OutOfRange::fatal, mask, value);
}
void router_input_info_set(MEMIDX input_index, WORD info_index, WORD info) {
  info_set<ROUTER_INPUT>(atp_router_input, input_index, info_index, 8, OutOfRange::fatal, 0xFFFF, info);
}
WORD router_input_info_get(MEMIDX input_index, WORD info_index, WORD* info) {
  return info_get<ROUTER_INPUT>(atp_router_input, input_index, info_index, 8, info);
}
void router_input_info_bitset(MEMIDX input_index, WORD info_index, WORD mask, WORD value) {
  info_set<ROUTER_INPUT>(atp_router_input, input_index, info_index, 8, OutOfRange::silent, mask, value);
}

// ---- Timer ----

LONG router_output_timer(MEMIDX output_index, LONG tvalue) {
  if (output_index == NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto o = RINFO_OUTPUT_AT(output_index);
  if (!o) return 0;
  const LONG old = o->timer;
  // A DWORD copy, because gtick is stored as LONG while elapsed_since works on an unsigned tick;
  // the poll below writes it back.
  DWORD reference = static_cast<DWORD>(o->gtick);
  if (tvalue != 0) {
    // Stopping stores 0, not -1, so that later polls answer 0 and a stopped timer stays distinct
    // from one that ran out.
    o->timer = tvalue == -1 ? 0 : tvalue;
    o->gtick = static_cast<LONG>(router_clock());
    return old;
  }
  // Covers both the stopped (0) and the expired (-1) state; neither touches gtick.
  if (old <= 0) return old;
  // Example: started with 3000 at tick 10000, a poll at 11200 answers 3000 and leaves 1800; the
  // next at 13500 finds 1800 - 2300 = -500 and answers -1.
  const LONG left = old - elapsed_since(&reference, true);
  // The reference must advance with the stored remainder, or the next poll would subtract the same
  // time again.
  o->gtick = static_cast<LONG>(reference);
  if (left <= 0) {
    o->timer = -1;
    return -1;
  }
  o->timer = left;
  return old;
}

BOOL router_output_event_check(MEMIDX, LONG) { return FALSE; }

// ---- Kind ----

BOOL router_output_on_network(MEMIDX output_index) {
  // The owner's index is copied out so that the output handle is gone before the router is looked
  // up.
  MEMIDX router = NONE;
  {
    auto o = RINFO_OUTPUT_AT(output_index);
    if (!o) return FALSE;
    router = o->router;
  }
  return router_on_network(router);
}

BOOL router_output_is_static(MEMIDX output_index) {
  MEMIDX router = NONE;
  {
    auto o = RINFO_OUTPUT_AT(output_index);
    if (!o) return FALSE;
    router = o->router;
  }
  return router_is_static(router);
}

BOOL router_switcher(MEMIDX router_index) {
  auto r = RINFO_ROUTER_AT(router_index);
  return (r && r->router_class == RC_SWITCHER) ? TRUE : FALSE;
}

// Answers the router's index only if the name is known and its model counts as an alarm device;
// otherwise NONE.
MEMIDX router_alarm_device(const char* router_name) {
  MEMIDX index = NONE;
  if (!find_router_index(router_name, &index)) return NONE;
  return comm_alarm_device(router_model(index)) ? index : NONE;
}

// TRUE only for an existing router on a different interface; a missing router answers FALSE, the
// same as an unchanged one.
BOOL router_interface_change(MEMIDX router_index, WORD interface_no) {
  auto r = RINFO_ROUTER_AT(router_index);
  return (r && r->interface_no != interface_no) ? TRUE : FALSE;
}

BOOL router_input_signal_referenced(MEMIDX signal_index, MEMIDX input_index) {
  auto i = RINFO_INPUT_AT(input_index);
  return (i && i->source == signal_index) ? TRUE : FALSE;
}

// ---- Preferences ----

void router_prefs_init() {
  std::lock_guard<std::mutex> lock(prefs_lock);
  memset(prefs_table, 0, sizeof prefs_table);
  prefs_count = 0;
}

// A text for a router that does not exist yet is still kept, and a later router_prefs_store with
// that name applies it. A full table refuses new names only; names already listed can still be
// updated.
void router_prefs_save(SYSVAR_TYPE, const char* vname_suffix, const char* text) {
  if (!vname_suffix) return;
  {
    std::lock_guard<std::mutex> lock(prefs_lock);
    PrefEntry* entry = nullptr;
    for (WORD n = 0; n < prefs_count && !entry; ++n)
      if (strcmp(prefs_table[n].name, vname_suffix) == 0) entry = &prefs_table[n];
    if (!entry) {
      if (prefs_count >= ROUTER_PREFS_ENTRIES) return;  // full: not kept, not applied
      entry = &prefs_table[prefs_count++];
      copy_text(entry->name, vname_suffix, sizeof entry->name);
    }
    copy_text(entry->text, text, sizeof entry->text);
  }
  // Must stay outside the block above: router_prefs_store takes prefs_lock itself, and a
  // std::mutex locked twice by one thread can deadlock.
  router_prefs_store(vname_suffix);
}

void router_prefs_store(const char* router_name) {
  MEMIDX index = NONE;
  if (!find_router_index(router_name, &index)) return;
  // The text passes through a local copy so that prefs_lock is released before the router gate is
  // taken; the two are never held together here.
  char text[ROUTER_PREFS_SIZE] = {};
  {
    std::lock_guard<std::mutex> lock(prefs_lock);
    const PrefEntry* entry = nullptr;
    for (WORD n = 0; n < prefs_count && !entry; ++n)
      if (strcmp(prefs_table[n].name, router_name) == 0) entry = &prefs_table[n];
    if (!entry) return;
    memcpy(text, entry->text, sizeof text);
  }
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto r = RINFO_ROUTER_AT(index);
  if (!r) return;
  copy_text(r->prefs, text, sizeof r->prefs);
  // The driver is called with the gate still held and after prefs is filled, so it can read the
  // new text from the record.
  if (r->init_fnc) r->init_fnc(r->port, index, NONE, RIOE_PREFS);
}

void router_prefs_retrieve(MEMIDX router_index, char* buffer, WORD buffer_length) {
  if (!buffer || buffer_length == 0) return;
  buffer[0] = '\0';
  auto r = RINFO_ROUTER_AT(router_index);
  if (r) copy_text(buffer, r->prefs, buffer_length);
}

// ---- Network bookkeeping ----

WORD router_output_gblnet_node_insert(MEMIDX output_index, WORD node_index) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto o = RINFO_OUTPUT_AT(output_index);
  if (!o) return NONE;
  GBLNET_ROINFO& g = o->gblnet_info;
  _queueBMX_after_nodup(&g.subscribed_node_list, g.subscribed_node_list_bitmap, node_index,
                        g.subscribed_node_list.end, &g.subscribed_node_list.start, &g.subscribed_node_list.end,
                        __FILE__, __LINE__);
  // Read after the call, which receives start and end by address and may move them.
  return g.subscribed_node_list.end;
}

// Takes the position in the queue, not the node number that router_output_gblnet_node_insert is
// given.
void router_output_gblnet_node_delete(MEMIDX output_index, WORD qindex) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto o = RINFO_OUTPUT_AT(output_index);
  if (!o) return;
  GBLNET_ROINFO& g = o->gblnet_info;
  _unqueueBMX(&g.subscribed_node_list, g.subscribed_node_list_bitmap, nullptr, qindex, &g.subscribed_node_list.start,
              &g.subscribed_node_list.end, __FILE__, __LINE__);
}

void router_output_gblnet_list_scan(MEMIDX output_index, void (*fnc)(MEMIDX, WORD)) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  // Only the start is copied out: the output handle closes before the callbacks run, while the
  // gate stays held for the whole walk.
  WORD start = NONE;
  {
    auto o = RINFO_OUTPUT_AT(output_index);
    if (!o) return;
    start = o->gblnet_info.subscribed_node_list.start;
  }
  router_detail::queue_walk(start, [&](WORD, WORD node) {
    if (fnc) fnc(output_index, node);
  });
}

// Removes the head until the list is empty. It works on the record passed in and takes no gate
// itself.
void router_output_gblnet_release(ROUTER_OUTPUT* output) {
  if (!output) return;
  GBLNET_ROINFO& g = output->gblnet_info;
  while (g.subscribed_node_list.start != NONE) {
    // Leaving on failure matters: a head that cannot be removed would keep start unchanged and the
    // loop would never end.
    if (!_unqueueBMX(&g.subscribed_node_list, g.subscribed_node_list_bitmap, nullptr, g.subscribed_node_list.start,
                     &g.subscribed_node_list.start, &g.subscribed_node_list.end, __FILE__, __LINE__))
      break;
  }
}

// Reads a slot, or exchanges it when write is set; the answer is the value before the write. A
// slot above 3 is reported and answers 0, a missing router NONE.
MEMIDX router_queue_location(WORD qloc_index, MEMIDX router_index, MEMIDX qindex, BOOL write) {
  if (qloc_index > 3) {
    REPORT_ERROR(RPT_FATAL, "Router host ID error ");
    return 0;
  }
  auto r = RINFO_ROUTER_AT(router_index);
  if (!r) return NONE;
  const MEMIDX old = r->gblnet_qloc[qloc_index];
  if (write) r->gblnet_qloc[qloc_index] = qindex;
  return old;
}

MEMIDX router_output_queue_location(WORD qloc_index, MEMIDX output_index, MEMIDX qindex, BOOL write) {
  if (qloc_index > 3) {
    REPORT_ERROR(RPT_FATAL, "Router host ID error ");
    return 0;
  }
  auto o = RINFO_OUTPUT_AT(output_index);
  if (!o) return NONE;
  const MEMIDX old = o->gblnet_info.qloc[qloc_index];
  if (write) o->gblnet_info.qloc[qloc_index] = qindex;
  return old;
}

// Query and exchange in one: the answer is the old host even when a new one is written. With write
// FALSE, node_index is ignored.
WORD router_host_index(MEMIDX router_index, WORD node_index, BOOL write) {
  auto r = RINFO_ROUTER_AT(router_index);
  if (!r) return ROUTER_GBLNET_NODE_NONE;
  const WORD old = r->gblnet_host_node_index;
  if (write) r->gblnet_host_node_index = node_index;
  return old;
}

// Checks the node against the host of the owning router, but only reports: with router host 5 and
// node 7, the mismatch is logged and 7 is still stored when write is set. ROUTER_GBLNET_NODE_NONE
// raises no mismatch, so it can clear the field.
WORD router_output_host_index(MEMIDX output_index, WORD node_index, BOOL write) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto o = RINFO_OUTPUT_AT(output_index);
  if (!o) return ROUTER_GBLNET_NODE_NONE;
  const WORD host = router_host_index(o->router, 0, FALSE);
  char text[120];
  if (host == ROUTER_GBLNET_NODE_NONE) {
    MySnprintf(text, sizeof text, "GLBNET: router %d::%d host node unknown ??? ", o->router, output_index);
    REPORT_ERROR(RPT_SOFTWARE, text);
  } else if (node_index != ROUTER_GBLNET_NODE_NONE && node_index != host) {
    MySnprintf(text, sizeof text, "GLBNET: dest'n %d::%d hostnode=%d != rtr=%d ", o->router, output_index, node_index,
               host);
    REPORT_ERROR(RPT_SOFTWARE, text);
  }
  const WORD old = o->gblnet_info.host_node_index;
  if (write) o->gblnet_info.host_node_index = node_index;
  return old;
}

BOOL router_output_subscription_pending_query(MEMIDX output_index, WORD node_index) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto o = RINFO_OUTPUT_AT(output_index);
  if (!o) return FALSE;
  const WORD host = router_host_index(o->router, 0, FALSE);
  if (node_index != ROUTER_GBLNET_NODE_NONE && node_index != host) REPORT_ERROR(RPT_FATAL, "Router host ID error ");
  // Slot 1 of qloc decides the answer; node_index serves only the check above.
  return o->gblnet_info.qloc[1] != NONE ? TRUE : FALSE;
}

// ---- Readiness ----

void router_oc_enable_time(MEMIDX router_index, LONG time) {
  {
    auto r = RINFO_ROUTER_AT(router_index);
    if (!r) return;
    r->oc_enable_time = time;
  }
  // Moves the shared start time from -1 (unused) to 0 (armed, not started). A start already
  // stamped is left alone, so setting one router's delay does not restart the others.
  if (router_hooks.tally_start_time_get() == -1) router_hooks.tally_start_time_set(0);
}

// With no start time in use, or a negative delay for this router, control is ready at once. Armed
// but not started means not ready. Once the delay has passed, oc_ready latches TRUE until
// router_oc_reset clears it or the start time is 0 again.
BOOL router_oc_ready(MEMIDX router_index) {
  const LONG start = router_hooks.tally_start_time_get();
  if (start < 0) return TRUE;
  auto r = RINFO_ROUTER_AT(router_index);
  if (!r || r->oc_enable_time < 0) return TRUE;
  if (start == 0) {
    r->oc_ready = FALSE;
    return FALSE;
  }
  if (r->oc_ready) return TRUE;
  DWORD reference = static_cast<DWORD>(start);
  // The start time serves all routers, so it is measured and not moved. With start 1000 and a
  // delay of 30000, a call at 20000 answers FALSE and one at 31000 TRUE.
  if (elapsed_since(&reference, false) < r->oc_enable_time) return FALSE;
  dbg_printf("\nRoc forced update rtridx %d ready ", router_index);
  r->oc_ready = TRUE;
  return TRUE;
}

// Meant to be called repeatedly, since the hold counts down only by the time between calls. The
// first call starts the hold; while it runs, online is ignored; after that, each call with online
// set restarts the readiness delays.
void router_oc_reset(BOOL online, BOOL offline) {
  if (router_hooks.tally_start_time_get() < 0) return;
  if (startup_hold < 0) {
    startup_hold = kStartupHold;
    startup_hold_reference = router_clock();
    return;
  }
  if (startup_hold > 0) {
    // Sets the remainder before the elapsed time is taken off: after a 4000 ms gap, an offline
    // call leaves 15000 - 4000 = 11000, whatever was left before.
    if (offline) startup_hold = kOfflineHold;
    startup_hold -= elapsed_since(&startup_hold_reference, true);
    // Clamped because a negative value means "before first use" and would start the 30 s hold over
    // again.
    if (startup_hold < 0) startup_hold = 0;
    return;
  }
  if (!online) return;
  dbg_printf("\nrouter_oc: device online detected ");
  LONG longest = 0;
  {
    auto gate = ROUTER_ARRAY_LOCK(atp_router);
    for (WORD index = 0; array_scan2(atp_router, &index); ++index) {
      auto r = RINFO_ROUTER_AT(index);
      // Routers with a negative delay take no part; router_oc_ready answers TRUE for them
      // regardless of oc_ready.
      if (!r || r->oc_enable_time < 0) continue;
      r->oc_ready = FALSE;
      if (r->oc_enable_time > longest) longest = r->oc_enable_time;
    }
    // A tick of 0 would read as "armed, not started".
    DWORD now = router_clock();
    router_hooks.tally_start_time_set(static_cast<LONG>(now ? now : 1));
  }
  // Two thirds of the longest delay, multiplied first to keep integer precision: 30000 gives
  // 20000.
  if (longest > 0) roc_forced_update_set(longest * 10 / 15);
}

void roc_forced_update_set(LONG time) {
  std::lock_guard<std::mutex> lock(forced_update_lock);
  forced_update_timer = time;
  forced_update_reference = router_clock();
}

// Each poll takes off the time since the last one, and the poll that uses up the timer still
// answers TRUE. After a set of 20000, a first poll 25000 ms later answers TRUE and the next FALSE.
BOOL roc_forced_update_in_progress() {
  std::lock_guard<std::mutex> lock(forced_update_lock);
  if (forced_update_timer <= 0) return FALSE;
  dbg_printf("\nRoc forced update in progress ");
  forced_update_timer -= elapsed_since(&forced_update_reference, true);
  if (forced_update_timer <= 0) forced_update_timer = 0;
  return TRUE;
}

// Leaves the shared start time and the routers' oc_ready flags as they are.
void router_oc_state_reset() {
  startup_hold = -1;
  startup_hold_reference = 0;
  std::lock_guard<std::mutex> lock(forced_update_lock);
  forced_update_timer = 0;
  forced_update_reference = 0;
}

// ---- Ports and names ----

void router_get_ipport(WORD model, MEMIDX router_index, const char* format, WORD* ipport1, WORD* ipport2) {
  WORD p1 = 0, p2 = 0;
  if (comm_network_router2(model)) {
    DWORD port1 = 0, port2 = 0;
    // Bit 1 of the result marks a first port, bit 2 a second. ":5000:5001" gives 5000 and 5001;
    // ":5000" gives 5000 twice; a lone second port also fills both. The model's default is used
    // only when neither is found.
    const WORD found = (format && format[0] == ':') ? extract_ip_port(format, &port1, &port2) : 0;
    if (found & 1) {
      p1 = static_cast<WORD>(port1);
      p2 = static_cast<WORD>((found & 2) ? port2 : port1);
    } else if (found & 2) {
      p1 = p2 = static_cast<WORD>(port2);
    } else {
      p1 = p2 = comm_get_device_ipport(model, router_index);
    }
  }
  if (ipport1) *ipport1 = p1;
  if (ipport2) *ipport2 = p2;
}

void router_port_idx_register(MEMIDX router_index, WORD port_idx) {
  auto r = RINFO_ROUTER_AT(router_index);
  if (r) r->port_idx = port_idx;
}
// NONE is the stored mark for "no port block".
void router_port_idx_unregister(MEMIDX router_index) { router_port_idx_register(router_index, NONE); }
WORD router_port_idx_retrieve(MEMIDX router_index) { return router_get_port_idx(router_index); }

char* print_router_io_name(char* buffer, WORD buffer_length, MEMIDX router_index, MEMIDX io_index, BOOL output) {
  if (!buffer || buffer_length == 0) return buffer;
  const WORD used = get_router_name(buffer, buffer_length, router_index);
  // With no room for "::" and a terminator, the buffer keeps just the router name.
  if (used == 0 || buffer_length - used <= 2) return buffer;
  char name[ROUTER_NAME_MAX + 1] = {};
  // The 3 covers the two colons and the terminator: a buffer of 20 with 10 used leaves 7
  // characters, and 10 + 2 + 7 + 1 = 20.
  const WORD room = static_cast<WORD>(std::min<int>(ROUTER_NAME_MAX, buffer_length - used - 3));
  WORD len = output ? get_router_output_name(router_index, name, room, 0, io_index)
                    : get_router_input_name(router_index, name, room, 0, io_index);
  // The second lookup, with 1 in place of 0, runs only when the first yields no characters.
  if (len == 0)
    len = output ? get_router_output_name(router_index, name, room, 1, io_index)
                 : get_router_input_name(router_index, name, room, 1, io_index);
  MySnprintf(buffer + used, static_cast<size_t>(buffer_length - used), "::%s", name);
  return buffer;
}
