// Router records and the router table: clearing, set-up, change tests, teardown,
// numbers, references, predicates and the drivers' I/O events.
#include "router/router.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/comm_class.h"
#include "comm/comm_model.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "exec/exec.h"
#include "memory/nametbl.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/rlocal.h"
#include "router/router_hooks.h"
#include "router/router_internal.h"
#include "router/routeroc.h"
#include "router/routerio.h"
#include "router/rxpt.h"

using router_detail::NONE;

// router_init replaces both start values with the handles of the real tables. find_router_index
// tests the name handle against NONE before it looks anything up, and router_init fails if either
// set-up returns NONE.
HASH_HDL ht_router_names = 0xFFFF;
HASH_HDL ht_raddr = 0xFFFF;

namespace {

using RouterElement = router_detail::Element<ROUTER>;
// The accessor holds one element for as long as it lives and tests false when the element can't be
// reached. Many functions below therefore put it in an inner block: the closing brace lets the
// element go before a call that reaches the same record by index or takes another lock.
#define ROUTER_ROUTER_AT(index) RouterElement(atp_router, (index), __FILE__, __LINE__)

// Longest texts the two router tables keep, with room for their NUL.
constexpr WORD kNameBuffer = 32;

// Models whose format is never changed by a redefinition.
constexpr WORD kModelMvs8000 = 28;

// The numbers are stacked in descending order so that they come out ascending: stack[0] holds
// ROUTER_IO_CAPACITY - 1 and the top entry holds 0, so the first pop gives 0, the next 1.
void fill_number_stack(WORD* stack, WORD* top) {
  for (WORD i = 0; i < ROUTER_IO_CAPACITY; ++i) stack[i] = static_cast<WORD>(ROUTER_IO_CAPACITY - 1 - i);
  *top = ROUTER_IO_CAPACITY;
}

// Sets each cursor to NONE and stacks the slot numbers with slot 0 on top, in the same order as
// fill_number_stack. It discards whatever the cursors held, so it suits only a router with no list
// walk in progress.
void fill_cursor_stack(MEMIDX* cursors, WORD* stack, WORD* top) {
  for (WORD i = 0; i < ROUTER_CURSORS; ++i) {
    cursors[i] = NONE;
    stack[i] = static_cast<WORD>(ROUTER_CURSORS - 1 - i);
  }
  *top = ROUTER_CURSORS;
}

// *top counts the entries, so the one to hand out lies at *top - 1. An empty stack answers
// ROUTER_IO_CAPACITY, one past the highest valid number, and callers must test for it before using
// the result as an index.
WORD pop_number(WORD* stack, WORD* top) {
  if (*top == 0) return ROUTER_IO_CAPACITY;
  *top = static_cast<WORD>(*top - 1);
  return stack[*top];
}

void push_number(WORD* stack, WORD* top, WORD number) {
  // Drops ROUTER_IO_CAPACITY too, the mark of "no number", and never writes past the array. A
  // number already on the stack isn't noticed, so the caller must give each one back only once, or
  // two I/Os would later share it.
  if (number >= ROUTER_IO_CAPACITY || *top >= ROUTER_IO_CAPACITY) return;
  // The last number returned is the next one handed out: after 0, 1 and 2 are popped, pushing 1
  // makes the following pops give 1 and then 3.
  stack[*top] = number;
  *top = static_cast<WORD>(*top + 1);
}

// The explicit rule of set-up and redefinition: explicit clears implicit; a router
// never becomes implicit again once explicit.
void apply_explicit(ROUTER* r, BOOL is_explicit) {
  if (is_explicit) {
    r->flags &= ~ROUTER_FLAG_IMPLICIT;
    r->flags |= ROUTER_FLAG_EXPLICIT;
  } else if (!(r->flags & ROUTER_FLAG_EXPLICIT)) {
    // Reached only while the explicit bit is clear. A router fresh from clear_router has flags 0,
    // so the FALSE that get_router_index passes on creation makes it implicit.
    r->flags |= ROUTER_FLAG_IMPLICIT;
  }
}

void copy_format(char* dst, const char* format) {
  // strncopy3 takes its limit by address, so it gets a local copy of the constant. A null format
  // is stored as an empty string.
  WORD size = ROUTER_FORMAT_SIZE;
  if (format)
    strncopy3(dst, format, &size);
  else
    dst[0] = '\0';
}

// Removes the router's four I/O name tables.
void remove_io_tables(ROUTER* r) {
  for (int t = 0; t < 2; ++t) {
    if (r->output_names[t] != NONE) hash_oname_remove(r->output_names[t]);
    if (r->input_names[t] != NONE) hash_iname_remove(r->input_names[t]);
    // With the handles back at NONE a second call does nothing, and router_setup would make new
    // tables instead of using removed ones.
    r->output_names[t] = NONE;
    r->input_names[t] = NONE;
  }
}

// Routers whose devices have the same addresses (two servers that name no peer, say)
// share one entry of ht_raddr: inserting a key already present keeps its entry and its
// place. Each of them holds that place, so the entry goes only with the last of them;
// until then it names one of those left. Deleting it with the first would leave the
// others holding a freed place, whose later deletion is a fault of the store (or takes
// another router's key, once the place is used again).
BOOL release_address_key(MEMIDX router_index, NAME_LOC* loc) {
  if (*loc == NONE) return FALSE;
  const NAME_LOC shared = *loc;
  MEMIDX heir = NONE;
  // Looks for any other router with the same place and stops at the first, since one is enough to
  // keep the entry alive.
  for (WORD o = 0; heir == NONE && array_scan2(atp_router, &o); ++o) {
    if (o == router_index) continue;
    auto other = ROUTER_ROUTER_AT(o);
    if (other && other->addr_loc == shared) heir = o;
  }
  // No other router holds the place, so the entry itself goes.
  if (heir == NONE) return hash_raddr_delete_by_index(ht_raddr, loc);
  // A key that names another of them already keeps naming it.
  char key[kNameBuffer] = {};
  WORD holder = NONE;
  // The entry is rewritten only if it still names the router that is leaving. Say routers 3 and 7
  // share place 12 and the entry names 3: releasing 3 makes it name 7, whose stored place 12 stays
  // valid, so no new place is asked for. Releasing 7 later finds no heir and deletes the entry.
  if (hash_raddr_get_name(ht_raddr, key, sizeof key - 1, shared) != 0 && hash_raddr_get_index(ht_raddr, key, &holder) &&
      holder == router_index)
    hash_raddr_insert(ht_raddr, key, heir, nullptr);
  *loc = NONE;
  // TRUE means this router no longer holds the place, whether the entry was deleted or left to
  // another router.
  return TRUE;
}

// Gives back a router element that never entered the tables completely: its key or
// name (when entered), its I/O name tables and the element.
void release_unentered_router(MEMIDX index) {
  {
    auto r = ROUTER_ROUTER_AT(index);
    if (r) {
      release_address_key(index, &r->addr_loc);
      if (r->name_loc != NONE) hash_router_delete_by_index(ht_router_names, &r->name_loc);
      remove_io_tables(r.get());
    }
  }
  // Comes after the block so that the record is no longer held when its element is given back.
  array_element_delete(atp_router, index, __FILE__, __LINE__);
}

// The signals a reference queue lists as sourced there (REF_SIGNAL), read before any
// of them is told: telling one takes its reference off this very queue.
std::vector<MEMIDX> listed_signals(const QUEUE_START& queue) {
  std::vector<MEMIDX> signals;
  router_detail::queue_walk(queue.start, [&](WORD, WORD ref_index) {
    // A copy of the record is enough here, so no reference element stays held while the list is
    // built.
    const REFERENCE ref = router_detail::reference_read(ref_index);
    if (ref.type == REF_SIGNAL) signals.push_back(ref.index);
  });
  return signals;
}

// Every signal whose source is this output (or this router) loses its source before
// the record goes: one keeping the index would name a freed record, and once the index
// is used again a record of another router. Each signal is told once (`told` keeps
// those told already by the same teardown).
void signals_release(const std::vector<MEMIDX>& listed, std::vector<MEMIDX>* told) {
  for (MEMIDX sig : listed) {
    if (std::find(told->begin(), told->end(), sig) != told->end()) continue;
    // One `told` list serves a whole teardown: if the router's queue lists signal 5 and an
    // output's queue lists 5 and 9, the output's turn tells only 9.
    told->push_back(sig);
    router_hooks.signal_source_disconnect(sig);
  }
}

void output_signals_release(MEMIDX output_index, std::vector<MEMIDX>* told) {
  std::vector<MEMIDX> listed;
  {
    auto out = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output_index);
    if (!out) return;
    // The indices are copied out and the output let go at the end of the block, because the hook
    // called next changes this output's queue.
    listed = listed_signals(out->reference);
  }
  signals_release(listed, told);
}

void router_signals_release(MEMIDX router_index, std::vector<MEMIDX>* told) {
  std::vector<MEMIDX> listed;
  {
    auto r = ROUTER_ROUTER_AT(router_index);
    if (!r) return;
    listed = listed_signals(r->reference);
  }
  signals_release(listed, told);
}

}  // namespace

// ---- Start-up and lookup ----

BOOL router_init() {
  // The memory map's rows must hold the records.
  if (array_info[atp_router].element_size < sizeof(ROUTER) ||
      array_info[atp_router_output].element_size < sizeof(ROUTER_OUTPUT) ||
      array_info[atp_router_input].element_size < sizeof(ROUTER_INPUT) ||
      array_info[atp_vrouter_info].element_size < sizeof(VROUTER_INFO) ||
      array_info[atp_reference].element_size < sizeof(REFERENCE)) {
    // Only a minimum is asked for: a larger element just leaves room unused, while a smaller one
    // would let a record run into its neighbour.
    REPORT_ERROR(RPT_FATAL, "Router record larger than its array element");
    return FALSE;
  }
  ht_router_names = hash_router_setup();
  ht_raddr = hash_raddr_setup();
  if (ht_router_names == NONE || ht_raddr == NONE) return FALSE;
  // The remaining parts are started only once both tables exist; an earlier failure leaves them
  // untouched.
  router_control_init();
  router_prefs_init();
  rlocal_init();
  return TRUE;
}

// A result of 0 becomes '~' because the character opens the address key: a NUL there would end the
// string at once and make the key empty.
char router_key_char(WORD interface_no) {
  const BYTE digit = get_faux_hex_char(interface_no);
  return digit ? static_cast<char>(digit) : '~';
}

// A null or empty name, or a table not yet set up, counts as not found. *router_index is written
// only on success and may be null when the caller just wants to know whether the name exists.
BOOL find_router_index(const char* name, MEMIDX* router_index) {
  if (!name || !*name || ht_router_names == NONE) return FALSE;
  WORD index = NONE;
  if (!hash_router_get_index(ht_router_names, name, &index)) return FALSE;
  if (router_index) *router_index = index;
  return TRUE;
}

// Finds the router by name or makes an implicit one with default settings. RETVAL_FOUND and
// RETVAL_CREATED tell the two apart, and *router_index is set only for these; on RETVAL_FAIL
// nothing that was taken on the way is kept.
RETVAL get_router_index(const char* name, MEMIDX* router_index) {
  if (!name || !*name) return RETVAL_FAIL;
  // The writer lock serialises find-or-create; it holds no reader count, so the
  // element assignment below is allowed.
  auto gate = ROUTER_ARRAY_LOCKW(atp_router);
  if (find_router_index(name, router_index)) return RETVAL_FOUND;

  // The key: this unit's interface character, "0", and the name's first 16
  // characters. A key another router already holds (a name alike in its first 16
  // characters) cannot be entered: refuse before anything is taken.
  char key[3 + ROUTER_ADDR_NAME_MAX] = {};
  // The buffer holds two prefix characters, 16 of the name and the NUL. With interface character
  // '5', "STUDIO-ROUTER-NORTH-A" gives "50STUDIO-ROUTER-NO", and so does "STUDIO-ROUTER-NORTH-B",
  // which is why the second of them is refused below.
  MySnprintf(key, sizeof key, "%c0%.*s", router_key_char(exec_hooks.my_interface_no()), ROUTER_ADDR_NAME_MAX, name);
  WORD holder = NONE;
  if (hash_raddr_get_index(ht_raddr, key, &holder)) {
    REPORT_ERROR(RPT_WARNING, "");
    return RETVAL_FAIL;
  }

  const MEMIDX index = array_element_assign(atp_router);
  if (index == NONE) {
    REPORT_ERROR(RPT_WARNING, "");
    return RETVAL_FAIL;
  }
  // Must come before router_setup, which keeps any I/O table whose handle isn't NONE and any
  // number stack whose list isn't empty. Values left in a reused element would otherwise pass for
  // live ones.
  clear_router(index);
  // The new router gets the full number of inputs and outputs but no real interface, port or
  // address yet. A name that starts with '*' makes it static.
  router_setup(index, ROUTER_IO_CAPACITY, ROUTER_IO_CAPACITY, ROUTER_MODEL_USER, ROUTER_INTERFACE_NONE,
               ROUTER_PORT_CLEARED, 0xFFFFFFFF, 0xFFFFFFFF, FALSE, name[0] == '*', FALSE, "");
  // If the key can't be entered, the name isn't tried. release_unentered_router copes with either
  // state, since it looks at each stored place before it deletes anything.
  if (!raddr_insert(ht_raddr, key, index) || !rname_insert(ht_router_names, name, index)) {
    REPORT_ERROR(RPT_WARNING, "");
    release_unentered_router(index);
    return RETVAL_FAIL;
  }
  if (router_index) *router_index = index;
  return RETVAL_CREATED;
}

namespace {
// The router's name (address FALSE) or address key, at most length - 1 characters.
WORD table_text(char* buffer, WORD length, MEMIDX router_index, bool address) {
  if (!buffer || length == 0) return 0;
  // Emptied before anything can fail, so the caller gets a terminated string on each later return.
  buffer[0] = '\0';
  if (router_index == NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  NAME_LOC loc = NONE;
  {
    auto r = ROUTER_ROUTER_AT(router_index);
    if (!r) return 0;
    // Only the place is read while the router is held; the table is asked after the block has let
    // it go.
    loc = address ? r->addr_loc : r->name_loc;
  }
  if (loc == NONE) return 0;
  // The table fills a buffer of its own full size first, and strncopy3 then cuts the text to what
  // the caller's buffer can take.
  char text[kNameBuffer] = {};
  if (address)
    hash_raddr_get_name(ht_raddr, text, sizeof text - 1, loc);
  else
    hash_router_get_name(ht_router_names, text, sizeof text - 1, loc);
  WORD size = length;
  return strncopy3(buffer, text, &size);
}
}  // namespace

WORD get_router_name(char* buffer, WORD length, MEMIDX router_index) {
  return table_text(buffer, length, router_index, false);
}

WORD get_router_address(char* buffer, WORD length, MEMIDX router_index) {
  return table_text(buffer, length, router_index, true);
}

WORD get_router_comm_format(MEMIDX router_index, char* buffer, WORD length) {
  if (!buffer || length == 0) return 0;
  buffer[0] = '\0';
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) return 0;
  WORD size = length;
  return strncopy3(buffer, r->format, &size);
}

// Returns TRUE when at least one of the two styles is non-zero. For a known router both values are
// written even when the answer is FALSE; for an unknown one they are left as they were.
BOOL get_router_migration_style(MEMIDX router_index, WORD* short_style, WORD* long_style) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) return FALSE;
  if (short_style) *short_style = r->migrate[0];
  if (long_style) *long_style = r->migrate[1];
  return (r->migrate[0] != 0 || r->migrate[1] != 0) ? TRUE : FALSE;
}

BOOL set_router_name(const char*, MEMIDX) { return TRUE; }

// An unknown router leaves *model and *port untouched and nothing reports it, so the caller should
// set them beforehand. router_info_by_name gives the same values with a result to test.
void router_info(MEMIDX router_index, WORD* model, WORD* port) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) return;
  if (model) *model = r->model;
  if (port) *port = r->port;
}

BOOL router_info_by_name(const char* name, WORD* model, WORD* port) {
  MEMIDX index = NONE;
  if (!find_router_index(name, &index)) return FALSE;
  auto r = ROUTER_ROUTER_AT(index);
  if (!r) return FALSE;
  if (model) *model = r->model;
  if (port) *port = r->port;
  return TRUE;
}

// 0 for an unknown router is also what clear_router stores, so the two can't be told apart here;
// router_get_model answers NUM_DEVICE_MODEL instead.
WORD router_model(MEMIDX router_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  return r ? r->model : 0;
}

// NONE means that there is no such router; one that exists but was only cleared gives
// ROUTER_PORT_CLEARED.
WORD router_physical_port(MEMIDX router_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  return r ? r->port : NONE;
}

WORD router_logical_port(WORD model, MEMIDX router_index) {
  return _get_logical_port(model, router_physical_port(router_index), TRUE);
}

WORD router_output_interface_no(MEMIDX output_index) {
  MEMIDX router = NONE;
  {
    auto o = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output_index);
    if (!o) return ROUTER_INTERFACE_NONE;
    // The owner's index is copied and the output let go before the router is reached, so the two
    // elements are never held together here.
    router = o->router;
  }
  auto r = ROUTER_ROUTER_AT(router);
  return r ? r->interface_no : ROUTER_INTERFACE_NONE;
}

// ---- Predicates ----

namespace {
// TRUE when the router exists and its flag bit is set (set TRUE) or clear (set FALSE).
BOOL router_flag(MEMIDX router_index, DWORD bit, bool set) {
  auto r = ROUTER_ROUTER_AT(router_index);
  // A router that can't be reached answers FALSE either way, so router_is_local and
  // router_is_remote are both FALSE for an unknown index. Negating one is therefore not the same
  // as asking the other.
  return (r && ((r->flags & bit) != 0) == set) ? TRUE : FALSE;
}
}  // namespace

BOOL router_is_remote(MEMIDX router_index) { return router_flag(router_index, ROUTER_FLAG_REMOTE, true); }
BOOL router_is_local(MEMIDX router_index) { return router_flag(router_index, ROUTER_FLAG_REMOTE, false); }
BOOL router_is_implicit(MEMIDX router_index) { return router_flag(router_index, ROUTER_FLAG_IMPLICIT, true); }
// Tests that the implicit bit is absent, not that the explicit bit is set: a router just cleared,
// with flags 0, counts as explicit here. router_locally_defined looks at the explicit bit itself.
BOOL router_is_explicit(MEMIDX router_index) { return router_flag(router_index, ROUTER_FLAG_IMPLICIT, false); }
BOOL router_is_static(MEMIDX router_index) { return router_flag(router_index, ROUTER_FLAG_STATIC, true); }
BOOL router_locally_defined(MEMIDX router_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) return FALSE;
  const WORD unit = exec_hooks.my_interface_no();
  // Three conditions must hold. An explicit router on interface 12 is locally defined on unit 12
  // but not on unit 13, and a unit number above 55 gives FALSE even when the interface matches.
  return (unit <= 55 && r->interface_no == unit && (r->flags & ROUTER_FLAG_EXPLICIT)) ? TRUE : FALSE;
}
BOOL router_model_is_virtual(WORD model) {
  // ROUTER_MODEL_USER is the model get_router_index gives, so a router made by name alone counts
  // as virtual until it is redefined.
  return (model == ROUTER_MODEL_USER || model == ROUTER_MODEL_DEFAULT || model == ROUTER_MODEL_ZOVIR) ? TRUE : FALSE;
}
BOOL router_is_virtual(MEMIDX router_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  return r ? router_model_is_virtual(r->model) : FALSE;
}

// ---- Port registry fields ----

void router_port_set(MEMIDX router_index, WORD physical_port, ROUTER_INIT_FNC init_fnc) {
  // Port and driver function are stored under one hold because they are used as a pair: the driver
  // is later called with this port as its first argument. A null init_fnc means that the router's
  // events go to no driver.
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) return;
  r->port = physical_port;
  r->init_fnc = init_fnc;
}
WORD router_port_get(MEMIDX router_index) { return router_physical_port(router_index); }
// The handle field keeps the logical port, while the port field keeps the physical one.
void router_handle_set(MEMIDX router_index, WORD logical_port) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (r) r->handle = logical_port;
}
WORD router_handle_get(MEMIDX router_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  return r ? r->handle : NONE;
}
ROUTER_INIT_FNC router_init_fnc_get(MEMIDX router_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  return r ? r->init_fnc : nullptr;
}

// ---- Questions of the communication area ----

void router_outputs_init(DEVIDX device_index) {
  // The test has to come before the cast: a value too large for MEMIDX could otherwise be cut down
  // to the index of some real router.
  if (device_index >= NONE) return;  // not a router index (status devices, none)
  router_output_init(static_cast<MEMIDX>(device_index));
}

WORD router_get_name(MEMIDX router_index, char* buffer, WORD length) {
  return get_router_name(buffer, length, router_index);
}

WORD router_get_model(MEMIDX router_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  return r ? r->model : NUM_DEVICE_MODEL;
}

WORD router_get_port_idx(MEMIDX router_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  return r ? r->port_idx : NONE;
}

BOOL router_get_device_address(MEMIDX router_index, DWORD* address1, DWORD* address2) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) return FALSE;
  if (address1) *address1 = r->address1;
  if (address2) *address2 = r->address2;
  return TRUE;
}

namespace {
// The router that owns an input; none for an unknown input.
MEMIDX input_host(MEMIDX input_index) {
  // Callers need no check of their own, as NONE passed on to the router lookups gives their answer
  // for an unknown router.
  auto i = ROUTER_ELEMENT(ROUTER_INPUT, atp_router_input, input_index);
  return i ? i->router : NONE;
}
}  // namespace

WORD router_input_host_pport(MEMIDX input_index) {
  // The gate spans both steps, finding the owner and reading its record, so that they refer to the
  // same router.
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  return router_physical_port(input_host(input_index));
}

WORD router_input_host_model(MEMIDX input_index) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  return router_get_model(input_host(input_index));
}

WORD router_input_host_router(MEMIDX input_index) { return input_host(input_index); }

// ---- Set-up and teardown ----

void clear_router(MEMIDX router_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) {
    REPORT_ERROR(RPT_SOFTWARE, "Array access failed");
    return;
  }
  ROUTER* p = r.get();
  p->gblnet_cfginfo = {0, 0};
  for (int t = 0; t < 2; ++t) p->output_names[t] = p->input_names[t] = NONE;
  // A queue is empty when both its start and its end are NONE. router_setup reads an empty list as
  // "no live I/O".
  p->reference = p->output_list = p->input_list = p->ctrl_output_list = {NONE, NONE};
  p->output_count = p->input_count = 0;
  fill_cursor_stack(p->next_output, p->oplistfreelist, &p->oplisttop);
  fill_cursor_stack(p->next_input, p->iplistfreelist, &p->iplisttop);
  fill_cursor_stack(p->ctrl_next_output, p->ctrloplistfreelist, &p->ctrloplisttop);
  p->num_output = p->num_input = 0;
  fill_number_stack(p->input_freelist, &p->input_freelist_top);
  fill_number_stack(p->output_freelist, &p->output_freelist_top);
  p->name_loc = p->addr_loc = NONE;
  p->flags = 0;
  p->model = 0;
  p->handle = NONE;
  p->port = ROUTER_PORT_CLEARED;
  p->port_idx = NONE;
  memset(p->format, 0, sizeof p->format);
  p->init_fnc = nullptr;
  memset(p->info, 0, sizeof p->info);
  memset(p->prefs, 0, sizeof p->prefs);
  p->interface_no = ROUTER_INTERFACE_NONE;
  p->gblnet_host_node_index = ROUTER_GBLNET_NODE_NONE;
  for (MEMIDX& q : p->gblnet_qloc) q = NONE;
  p->gblnet_zrrl_cnt = 0;
  p->oc_enable_time = -1;
  p->oc_ready = FALSE;
  p->router_class = RC_NULL;
  p->migrate[0] = p->migrate[1] = 0;
  p->address1 = p->address2 = 0;
}

BOOL router_setup(MEMIDX router_index, WORD num_output, WORD num_input, WORD model, WORD interface_no, WORD port,
                  DWORD address1, DWORD address2, BOOL remote, BOOL is_static, BOOL is_explicit, const char* format) {
  // router_output_size gives the capacity of the free-number stack, so a larger count would
  // promise numbers the router can't hand out. The request is cut and reported, and set-up goes
  // on.
  if (num_output > router_output_size(router_index)) {
    num_output = router_output_size(router_index);
    REPORT_ERROR(RPT_WARNING, "Created router size too large - truncated");
  }
  if (num_input > router_input_size(router_index)) {
    num_input = router_input_size(router_index);
    REPORT_ERROR(RPT_WARNING, "Created router size too large - truncated");
  }
  // Worked out before the element is taken, so comm_switcher runs with this router not held.
  const ROUTER_CLASS router_class = comm_switcher(model) ? RC_SWITCHER : RC_ROUTER;
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) {
    REPORT_ERROR(RPT_SOFTWARE, "Array access failed");
    return TRUE;
  }
  ROUTER* p = r.get();
  p->num_output = num_output;
  p->num_input = num_input;
  p->model = model;
  p->port = port;
  p->interface_no = interface_no;
  p->router_class = router_class;
  p->address1 = address1;
  p->address2 = address2;
  // A router set up again keeps the tables and numbers its live I/Os use: new tables
  // would orphan their names, refilled stacks would hand out their numbers again.
  for (int t = 0; t < 2; ++t) {
    if (p->output_names[t] == NONE) {
      p->output_names[t] = hash_oname_setup();
      // A table that can't be made is reported and its handle stays NONE; set-up goes on, and
      // remove_io_tables later passes over it.
      if (p->output_names[t] == NONE) REPORT_ERROR(RPT_SOFTWARE, "");
    }
    if (p->input_names[t] == NONE) {
      p->input_names[t] = hash_iname_setup();
      if (p->input_names[t] == NONE) REPORT_ERROR(RPT_SOFTWARE, "");
    }
  }
  // An empty list proves that no number is in use. With inputs 0 and 1 alive, a refilled stack
  // would hand out 0 again, while the kept one goes on with 2.
  if (p->input_list.start == NONE) fill_number_stack(p->input_freelist, &p->input_freelist_top);
  if (p->output_list.start == NONE) fill_number_stack(p->output_freelist, &p->output_freelist_top);
  copy_format(p->format, format);
  if (remote)
    p->flags |= ROUTER_FLAG_REMOTE;
  else
    p->flags &= ~ROUTER_FLAG_REMOTE;
  if (is_static)
    p->flags |= ROUTER_FLAG_STATIC;
  else
    p->flags &= ~ROUTER_FLAG_STATIC;
  apply_explicit(p, is_explicit);
  // Sent last, when the record holds all its new values. A local router sends nothing here.
  if (remote) router_hooks.gblnet_event(GBLEVT_ROUTER_CREATE, router_index, NONE);
  return TRUE;
}

// Works from the dependants inward: signals, outputs, inputs, I/O name tables, references, then
// the router's own name and key, and its element last. Unlike router_output_destroy and
// router_input_destroy, it neither pushes I/O numbers back nor deletes I/O names singly, since the
// stacks and tables go with the router.
void router_destroy(MEMIDX router_index) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) {
    REPORT_ERROR(RPT_SOFTWARE, "Array access failed");
    return;
  }
  ROUTER* p = r.get();
  dbg_printf("\nRouter destroy index %d", router_index);
  router_remove_report(router_index);
  // Sent while the name, lists and I/O records are still in place.
  if (p->flags & ROUTER_FLAG_REMOTE) router_hooks.gblnet_event(GBLEVT_ROUTER_DELETE, router_index, NONE);

  // The signals sourced here first, while their outputs still exist.
  std::vector<MEMIDX> told;
  router_signals_release(router_index, &told);

  // Outputs.
  for (WORD o = 0; array_scan2(atp_router_output, &o); ++o) {
    {
      auto out = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, o);
      // The scan passes over the outputs of all routers, so the owner is checked for each.
      if (!out || out->router != router_index) continue;
      if (out->output_list_loc == NONE) {
        REPORT_ERROR(RPT_SOFTWARE, "No outputs defined on router");
      } else {
        // The list's cursors are put right first, while the output still stands in the list; once
        // it is unqueued, a cursor left on it would lead a walk to a removed record.
        router_detail::list_cursors_repair(p, router_detail::RouterList::outputs, out->output_list_loc);
        _unqueue(nullptr, out->output_list_loc, &p->output_list.start, &p->output_list.end, __FILE__, __LINE__);
        router_detail::count_down(&p->output_count);
        out->output_list_loc = NONE;
      }
      // Not each output is in the control list, so NONE is normal here, whereas a missing place in
      // the output list is reported above.
      if (out->ctrl_output_list_loc != NONE) {
        router_detail::list_cursors_repair(p, router_detail::RouterList::ctrl_outputs, out->ctrl_output_list_loc);
        _unqueue(nullptr, out->ctrl_output_list_loc, &p->ctrl_output_list.start, &p->ctrl_output_list.end, __FILE__,
                 __LINE__);
        out->ctrl_output_list_loc = NONE;
      }
    }
    // These three calls reach the output by its index, so they run between the two blocks that
    // hold it, while its record still exists.
    router_control_delete(o);
    output_signals_release(o, &told);
    router_output_reference_delete(o, NONE, REF_NULL);
    {
      auto out = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, o);
      if (out) {
        router_output_release(out.get());
        // The record stops naming an owner before its element is given back, so that it no longer
        // passes the owner test used by the scans.
        out->router = NONE;
      }
    }
    array_element_delete(atp_router_output, o, __FILE__, __LINE__);
  }

  // Inputs.
  for (WORD i = 0; array_scan2(atp_router_input, &i); ++i) {
    MEMIDX source = NONE;
    {
      auto in = ROUTER_ELEMENT(ROUTER_INPUT, atp_router_input, i);
      if (!in || in->router != router_index) continue;
      // The source is copied out so that the signal can be told with the input no longer held, but
      // before the input's record goes.
      source = in->source;
    }
    if (source != NONE) router_hooks.signal_destination_disconnect(source, i);
    router_input_reference_delete(i, NONE, REF_NULL);
    {
      auto in = ROUTER_ELEMENT(ROUTER_INPUT, atp_router_input, i);
      if (in) {
        if (in->input_list_loc == NONE) {
          REPORT_ERROR(RPT_SOFTWARE, "No inputs defined on router");
        } else {
          router_detail::list_cursors_repair(p, router_detail::RouterList::inputs, in->input_list_loc);
          _unqueue(nullptr, in->input_list_loc, &p->input_list.start, &p->input_list.end, __FILE__, __LINE__);
          router_detail::count_down(&p->input_count);
          in->input_list_loc = NONE;
        }
        router_input_release(in.get());
        in->router = NONE;
      }
    }
    array_element_delete(atp_router_input, i, __FILE__, __LINE__);
  }

  // Done after both loops, when none of the router's inputs or outputs is left.
  remove_io_tables(p);

  // Any signal listed since is told too (off the list being walked), then every
  // reference goes.
  router_signals_release(router_index, &told);
  // The callback's answer decides whether a reference goes: TRUE for each one empties the queue,
  // where router_reference_delete answers TRUE only for a match.
  router_detail::reference_walk(&p->reference, [&](const REFERENCE&) {
    memset(p->info, 0, sizeof p->info);
    return true;
  });

  // Name and key leave their tables before the element is freed; otherwise a lookup could still
  // return the index of a freed router, or of the next one to use it.
  if (p->name_loc != NONE) hash_router_delete_by_index(ht_router_names, &p->name_loc);
  release_address_key(router_index, &p->addr_loc);
  array_element_delete(atp_router, router_index, __FILE__, __LINE__);
}

BOOL router_change(MEMIDX router_index, WORD num_output, WORD num_input, WORD model, WORD port, BOOL remote,
                   BOOL is_explicit, const char* name, const char* format, WORD interface_no) {
  char stored_name[kNameBuffer] = {};
  // Read before the router is taken below, since get_router_name reaches the same element itself.
  // A router without a stored name ends the call with TRUE and nothing changed.
  if (get_router_name(stored_name, sizeof stored_name, router_index) == 0) {
    dbg_printf("\nrouter_change: name of idx %d not found", router_index);
    return TRUE;
  }
  if (!format) format = "";
  if (!name) name = "";
  BOOL change = FALSE;
  {
    auto r = ROUTER_ROUTER_AT(router_index);
    if (!r) return TRUE;
    ROUTER* p = r.get();
    // The chain stops at the first difference, so the debug text names just one even if several
    // values differ. The remote and explicit settings are stored below but don't count towards the
    // result.
    if (p->num_output != num_output) {
      dbg_printf("\nrouter_change numout %d->%d ", p->num_output, num_output);
      change = TRUE;
    } else if (p->num_input != num_input) {
      dbg_printf("\nrouter_change numin %d->%d ", p->num_input, num_input);
      change = TRUE;
    } else if (p->port != port) {
      dbg_printf("\nrouter_change port %d->%d ", p->port, port);
      change = TRUE;
    } else if (p->model != model) {
      dbg_printf("\nrouter_change model %d->%d", p->model, model);
      change = TRUE;
    } else if (strncmp(p->format, format, ROUTER_FORMAT_SIZE - 1) != 0) {
      // Only as much as the record can keep is compared; a format that differs beyond
      // ROUTER_FORMAT_SIZE - 1 characters is no change.
      dbg_printf("\nrouter_change fmt [%s]->[%s]", p->format, format);
      change = TRUE;
    } else if (strncmp(stored_name, name, ROUTER_NAME_MAX) != 0) {
      // A different name only makes the result TRUE: the name table isn't touched here.
      dbg_printf("\nrouter_change name [%s]->[%s]", stored_name, name);
      change = TRUE;
    } else if (p->interface_no != interface_no) {
      dbg_printf("\nrouter_change interface %d->%d", p->interface_no, interface_no);
      change = TRUE;
    }
    // The values are stored whether or not a difference was found, and the update event below is
    // sent in both cases.
    p->port = port;
    p->model = model;
    p->num_output = num_output;
    p->num_input = num_input;
    p->interface_no = interface_no;
    copy_format(p->format, format);
    if (remote)
      p->flags |= ROUTER_FLAG_REMOTE;
    else
      p->flags &= ~ROUTER_FLAG_REMOTE;
    apply_explicit(p, is_explicit);
  }
  router_hooks.gblnet_event(GBLEVT_ROUTER_UPDATE, router_index, NONE);
  return change;
}

BOOL router_format_change(WORD model, WORD logical_port, MEMIDX router_index, const char* format) {
  // An empty format is refused along with the fixed models, so this call can't clear a format
  // already stored.
  if (model == ROUTER_MODEL_USER || model == kModelMvs8000 || model == ROUTER_MODEL_ZOVIR || !format || !*format)
    return FALSE;
  {
    auto r = ROUTER_ROUTER_AT(router_index);
    if (!r) return FALSE;
    // An equal format returns early, which spares the serial port a needless new setting.
    if (strncmp(r->format, format, ROUTER_FORMAT_SIZE - 1) == 0) return FALSE;
    dbg_printf("\nrouter_change fmt [%s]->[%s]", r->format, format);
    copy_format(r->format, format);
  }
  // Applied with the router released: the serial layer takes the port's own lock.
  comm_port_format(logical_port, model, format);
  return TRUE;
}

// Only compares; nothing is stored. It must therefore be asked before router_change overwrites the
// port, model and remote flag it looks at.
BOOL router_model_change(MEMIDX router_index, WORD port, WORD model, BOOL was_remote, BOOL is_remote) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) return FALSE;
  // With the port unchanged, a new model or a switch between local and remote counts as a change,
  // judged by the stored flag and not by was_remote.
  if (port == r->port) {
    const BOOL stored_remote = (r->flags & ROUTER_FLAG_REMOTE) ? TRUE : FALSE;
    return (model != r->model || stored_remote != (is_remote ? TRUE : FALSE)) ? TRUE : FALSE;
  }
  // With a new port, only a router that was and stays remote is unchanged: port 3 to 4 gives FALSE
  // if remote both times, and TRUE if it was or becomes local.
  return (was_remote && is_remote) ? FALSE : TRUE;
}

void router_output_init(MEMIDX router_index) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  PPORT port = NONE;
  ROUTER_INIT_FNC init_fnc = nullptr;
  {
    auto r = ROUTER_ROUTER_AT(router_index);
    if (!r) return;
    // Port and driver are copied out together, so the driver is called below without this router's
    // element held.
    port = r->port;
    init_fnc = r->init_fnc;
  }
  if (!init_fnc) return;
  BOOL walked = FALSE;
  for (WORD o = 0; array_scan2(atp_router_output, &o); ++o) {
    // Set by any output in the array, also one of another router, so the re-arm below depends on
    // the scan having found something and not on a driver call.
    walked = TRUE;
    MEMIDX owner = NONE;
    {
      auto out = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, o);
      if (out) owner = out->router;
    }
    if (owner == router_index) init_fnc(port, router_index, o, RIOE_OUTPUT_NEW);
  }
  // One re-arm of the supervisor's context dump covers the whole walk.
  if (walked) router_hooks.device_supervisor_device_create_event();
}

// ---- Numbers ----

WORD router_output_assign(MEMIDX router_index) {
  // An unknown router and a router with no number left both give ROUTER_IO_CAPACITY; only the
  // unknown router is reported.
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) {
    REPORT_ERROR(RPT_FATAL, "");
    return ROUTER_IO_CAPACITY;
  }
  return pop_number(r->output_freelist, &r->output_freelist_top);
}

WORD router_input_assign(MEMIDX router_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) {
    REPORT_ERROR(RPT_FATAL, "");
    return ROUTER_IO_CAPACITY;
  }
  return pop_number(r->input_freelist, &r->input_freelist_top);
}

// Gives back the number only. The output's record, names and references stay;
// router_output_destroy deals with those and returns the number itself.
void router_output_delete(MEMIDX router_index, WORD output_no) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (r) push_number(r->output_freelist, &r->output_freelist_top, output_no);
}

void router_input_delete(MEMIDX router_index, WORD input_no) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (r) push_number(r->input_freelist, &r->input_freelist_top, input_no);
}

void router_output_destroy(MEMIDX router_index, MEMIDX output_index) {
  std::vector<MEMIDX> told;
  // The signals, references, names and control are dealt with before the owner test further down,
  // so router_index must already be the router that owns this output.
  output_signals_release(output_index, &told);
  router_output_reference_delete(output_index, NONE, REF_NULL);
  delete_router_output_name(router_index, output_index, 0);
  delete_router_output_name(router_index, output_index, 1);
  router_control_delete(output_index);
  {
    auto gate = ROUTER_ARRAY_LOCK(atp_router);
    auto r = ROUTER_ROUTER_AT(router_index);
    auto out = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output_index);
    if (!r || !out || out->router != router_index) return;
    if (out->output_list_loc == NONE) {
      REPORT_ERROR(RPT_SOFTWARE, "");
    } else {
      router_detail::list_cursors_repair(r.get(), router_detail::RouterList::outputs, out->output_list_loc);
      _unqueue(nullptr, out->output_list_loc, &r->output_list.start, &r->output_list.end, __FILE__, __LINE__);
      router_detail::count_down(&r->output_count);
      out->output_list_loc = NONE;
    }
    if (out->ctrl_output_list_loc != NONE) {
      router_detail::list_cursors_repair(r.get(), router_detail::RouterList::ctrl_outputs, out->ctrl_output_list_loc);
      _unqueue(nullptr, out->ctrl_output_list_loc, &r->ctrl_output_list.start, &r->ctrl_output_list.end, __FILE__,
               __LINE__);
      out->ctrl_output_list_loc = NONE;
    }
    // The number goes back only after the output has left the lists, since it may be handed out
    // again at once. The record's own number is then set to ROUTER_IO_CAPACITY, which push_number
    // ignores should it be given back again.
    push_number(r->output_freelist, &r->output_freelist_top, out->output_no);
    out->output_no = ROUTER_IO_CAPACITY;
    router_output_release(out.get());
    out->router = NONE;
  }
  array_element_delete(atp_router_output, output_index, __FILE__, __LINE__);
}

void router_input_destroy(MEMIDX router_index, MEMIDX input_index) {
  // The input leaves every output that selects it first: its element and number are
  // reused, and a stale crosspoint would then select another input.
  router_input_deselect_all(router_index, input_index);
  router_input_reference_delete(input_index, NONE, REF_NULL);
  MEMIDX source = NONE;
  {
    auto in = ROUTER_ELEMENT(ROUTER_INPUT, atp_router_input, input_index);
    if (!in || in->router != router_index) return;
    // Copied so that the signal is told with the input released; the block after the call fetches
    // the input anew and checks its owner again.
    source = in->source;
  }
  if (source != NONE) router_hooks.signal_destination_disconnect(source, input_index);
  {
    auto gate = ROUTER_ARRAY_LOCK(atp_router);
    auto r = ROUTER_ROUTER_AT(router_index);
    auto in = ROUTER_ELEMENT(ROUTER_INPUT, atp_router_input, input_index);
    if (!r || !in || in->router != router_index) return;
    if (in->input_list_loc == NONE) {
      REPORT_ERROR(RPT_SOFTWARE, "");
    } else {
      router_detail::list_cursors_repair(r.get(), router_detail::RouterList::inputs, in->input_list_loc);
      _unqueue(nullptr, in->input_list_loc, &r->input_list.start, &r->input_list.end, __FILE__, __LINE__);
      router_detail::count_down(&r->input_count);
      in->input_list_loc = NONE;
    }
    push_number(r->input_freelist, &r->input_freelist_top, in->input_no);
    in->input_no = ROUTER_IO_CAPACITY;
  }
  delete_router_input_name(router_index, input_index, 0);
  delete_router_input_name(router_index, input_index, 1);
  {
    // Fetched once more because the name deletions above reach the input by index and run without
    // it being held.
    auto in = ROUTER_ELEMENT(ROUTER_INPUT, atp_router_input, input_index);
    if (in) {
      router_input_release(in.get());
      in->router = NONE;
    }
  }
  array_element_delete(atp_router_input, input_index, __FILE__, __LINE__);
}

// ---- References ----

BOOL router_reference_insert(MEMIDX router_index, MEMIDX index, REFERENCE_TYPE type) {
  auto r = ROUTER_ROUTER_AT(router_index);
  return r ? router_detail::reference_append(&r->reference, index, type) : FALSE;
}

void router_reference_delete(MEMIDX router_index, MEMIDX index, REFERENCE_TYPE type) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) return;
  // Type and index must both match, so deleting signal 5 leaves a reference of another type with
  // index 5 in place.
  router_detail::reference_walk(&r->reference,
                                [&](const REFERENCE& ref) { return ref.type == type && ref.index == index; });
}

namespace router_detail {

// Returns a copy, so the caller holds nothing afterwards. A reference that can't be reached reads
// as REF_NULL, which the tests for a given type simply pass over.
REFERENCE reference_read(MEMIDX ref_index) {
  auto element = ROUTER_ELEMENT(REFERENCE, atp_reference, ref_index);
  return element ? *element.get() : REFERENCE{REF_NULL, NONE};
}

BOOL reference_append(QUEUE_START* queue, MEMIDX index, REFERENCE_TYPE type) {
  const MEMIDX ref_index = array_element_assign(atp_reference);
  if (ref_index == NONE) return FALSE;
  {
    auto ref = ROUTER_ELEMENT(REFERENCE, atp_reference, ref_index);
    if (ref) *ref.get() = REFERENCE{type, index};
  }
  // Added after the current end, so references keep their order of arrival. If queueing fails, the
  // element goes back to the array, as no queue would lead to it any more.
  if (!_queue_after(ref_index, queue->end, &queue->start, &queue->end, __FILE__, __LINE__)) {
    array_element_delete(atp_reference, ref_index, __FILE__, __LINE__);
    return FALSE;
  }
  return TRUE;
}

}  // namespace router_detail

// ---- Name and address tables ----

BOOL rname_insert(HASH_HDL table, const char* name, MEMIDX router_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) return FALSE;
  NAME_LOC loc = NONE;
  // The place goes through a local that starts as NONE and is stored even if the insertion fails,
  // replacing any former one. Success needs both a good result and a real place, because deletion
  // later works by place.
  const BOOL ok = hash_router_insert(table, name, router_index, &loc);
  r->name_loc = loc;
  return (ok && loc != NONE) ? TRUE : FALSE;
}

BOOL raddr_insert(HASH_HDL table, const char* key, MEMIDX router_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r) return FALSE;
  NAME_LOC loc = NONE;
  // For a key already in the table the place may be one that other routers hold as well;
  // release_address_key relies on such routers storing equal places.
  const BOOL ok = hash_raddr_insert(table, key, router_index, &loc);
  r->addr_loc = loc;
  return (ok && loc != NONE) ? TRUE : FALSE;
}

BOOL rname_delete_by_index(HASH_HDL table, MEMIDX router_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r || r->name_loc == NONE) return FALSE;
  return hash_router_delete_by_index(table, &r->name_loc);
}

BOOL raddr_delete_by_index(HASH_HDL table, MEMIDX router_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (!r || r->addr_loc == NONE) return FALSE;
  // Sharing is worked out for ht_raddr alone, so an entry of another table is deleted directly.
  if (table != ht_raddr) return hash_raddr_delete_by_index(table, &r->addr_loc);
  return release_address_key(router_index, &r->addr_loc);
}

BOOL rname_delete(HASH_HDL table, const char* name) { return hash_router_delete(table, name); }
BOOL raddr_delete(HASH_HDL table, const char* key) { return hash_raddr_delete(table, key); }

void delete_router_index(const char* name) {
  MEMIDX index = NONE;
  if (!find_router_index(name, &index)) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  hash_router_delete(ht_router_names, name);
  array_element_delete(atp_router, index, __FILE__, __LINE__);
}

// ---- Signal-process events ----

void router_signal_process_event(WORD code, MEMIDX index) {
  // The writer gate stays closed around all the calls, and each driver runs with its router's
  // element held, unlike in router_output_init, which lets the router go first.
  auto gate = ROUTER_ARRAY_LOCKW(atp_router);
  for (WORD r = 0; array_scan2(atp_router, &r); ++r) {
    auto router = ROUTER_ROUTER_AT(r);
    if (router && router->init_fnc) router->init_fnc(router->port, r, index, code);
  }
}

// Start, end and error concern no single signal, so NONE is passed as the index.
void router_signal_process_start() { router_signal_process_event(RIOE_SIGNAL_START, NONE); }
void router_signal_process_end() { router_signal_process_event(RIOE_SIGNAL_END, NONE); }
void router_signal_process_error() { router_signal_process_event(RIOE_SIGNAL_ERROR, NONE); }
// Goes to the driver of each router that has one, with the signal's index;
// router_signal_process_create tells one router's driver only and passes an input's index.
void router_signal_process_delete(MEMIDX signal_index) {
  router_signal_process_event(RIOE_SIGNAL_DELETE, signal_index);
}
void router_signal_process_create(MEMIDX router_index, MEMIDX input_index) {
  auto r = ROUTER_ROUTER_AT(router_index);
  if (r && r->init_fnc) r->init_fnc(r->port, router_index, input_index, RIOE_SIGNAL_CREATE);
}

// ---- Info-word family ----

WORD router_input_size(MEMIDX) { return ROUTER_IO_CAPACITY; }
WORD router_output_size(MEMIDX) { return ROUTER_IO_CAPACITY; }

BOOL router_on_network(MEMIDX router_index) {
  return comm_network_router(router_model(router_index), TRUE, router_is_local(router_index));
}

void router_output_event_set(MEMIDX) {}

// ---- Dumps ----

void router_name_dump() { hash_router_dump(ht_router_names); }
void router_addr_dump() { hash_raddr_dump(ht_raddr); }

void dump_router_references(const char* name) {
  MEMIDX index = NONE;
  if (get_router_index(name, &index) == RETVAL_FAIL) {
    dbg_printf("\nrouter %s not found", name ? name : "");
    return;
  }
  dbg_printf("\n\nRouter %s references:", name);
  auto r = ROUTER_ROUTER_AT(index);
  if (!r) return;
  router_detail::reference_walk(&r->reference, [&](const REFERENCE& ref) {
    // Only signal references are printed; others are passed over without a line.
    if (ref.type == REF_SIGNAL) {
      char signal[kNameBuffer] = {};
      router_hooks.get_signal_name(signal, sizeof signal, ref.index);
      dbg_printf("\nrouter %s reference: signal %s ", name, signal);
    }
    // FALSE keeps the reference on the queue, so the walk prints without removing anything.
    return false;
  });
}
