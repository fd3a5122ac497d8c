// The I/O template: one body for inputs and outputs, built by routeri.cpp (IsOutput
// false) and routero.cpp (IsOutput true). Internal to the router area.
#pragma once

#include <algorithm>
#include <cstring>

#include "exec/exec.h"
#include "memory/nametbl.h"
#include "platform/bformat.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "queue/queuetly.h"
#include "router/rlocal.h"
#include "router/router.h"
#include "router/router_hooks.h"
#include "router/router_internal.h"
#include "router/routerio.h"

namespace routerio {

using router_detail::NONE;

// Longest I/O name the name tables keep, with room for its NUL.
constexpr WORD kNameBuffer = 32;
// Index into debug_flag. Together with bit 0x2 of debug_output_verbosity it lets dual_named print
// a line when it finds no output to name.
constexpr WORD kSonyDebugFlag = 18;
// Compared with the element index, not with a router's own count: index 16383 passes, 16384 is
// reported as FATAL.
constexpr WORD kMaxInputRecords = 16384;
constexpr WORD kMaxOutputRecords = 8192;

// Compile-time switch between the two builds. Both specialisations offer the same names for the
// record type, the element array, the router's fields and the hash calls, so the bodies below need
// no run-time test. An operation used by a shared body must exist in both.
template <bool IsOutput>
struct Io;

template <>
struct Io<false> {
  using Record = ROUTER_INPUT;
  static constexpr BYTE kTallyType = TIOBJ_RIN;
  static constexpr const char* kLabel = "IP";
  static WORD array() { return atp_router_input; }
  // The returned array is indexed by name type, so the caller must have checked that the type is 0
  // or 1.
  static HASH_HDL* tables(ROUTER* r) { return r->input_names; }
  static QUEUE_START* list(ROUTER* r) { return &r->input_list; }
  static WORD* count(ROUTER* r) { return &r->input_count; }
  static MEMIDX* list_loc(Record* io) { return &io->input_list_loc; }
  static WORD* number(Record* io) { return &io->input_no; }
  static WORD assign(MEMIDX r) { return router_input_assign(r); }
  static void give_back(MEMIDX r, WORD number) { router_input_delete(r, number); }
  static BOOL insert(HASH_HDL t, const char* n, WORD v, NAME_LOC* l) { return hash_iname_insert(t, n, v, l); }
  static BOOL lookup(HASH_HDL t, const char* n, WORD* v) { return hash_iname_get_index(t, n, v); }
  static BOOL erase(HASH_HDL t, NAME_LOC* l) { return hash_iname_delete_by_index(t, l); }
  static BOOL rename(HASH_HDL t, const char* n, NAME_LOC* l) { return hash_iname_rename(t, n, 0, l); }
  static BOOL valid(HASH_HDL t, NAME_LOC l) { return hash_iname_valid(t, l); }
  static WORD name(HASH_HDL t, char* b, WORD n, NAME_LOC l) { return hash_iname_get_name(t, b, n, l); }
  static void destroy(MEMIDX r, MEMIDX io) { router_input_destroy(r, io); }
};

template <>
struct Io<true> {
  using Record = ROUTER_OUTPUT;
  static constexpr BYTE kTallyType = TIOBJ_ROP;
  static constexpr const char* kLabel = "OP";
  static WORD array() { return atp_router_output; }
  static HASH_HDL* tables(ROUTER* r) { return r->output_names; }
  static QUEUE_START* list(ROUTER* r) { return &r->output_list; }
  static WORD* count(ROUTER* r) { return &r->output_count; }
  static MEMIDX* list_loc(Record* io) { return &io->output_list_loc; }
  static WORD* number(Record* io) { return &io->output_no; }
  static WORD assign(MEMIDX r) { return router_output_assign(r); }
  static void give_back(MEMIDX r, WORD number) { router_output_delete(r, number); }
  static BOOL insert(HASH_HDL t, const char* n, WORD v, NAME_LOC* l) { return hash_oname_insert(t, n, v, l); }
  static BOOL lookup(HASH_HDL t, const char* n, WORD* v) { return hash_oname_get_index(t, n, v); }
  static BOOL erase(HASH_HDL t, NAME_LOC* l) { return hash_oname_delete_by_index(t, l); }
  static BOOL rename(HASH_HDL t, const char* n, NAME_LOC* l) { return hash_oname_rename(t, n, 0, l); }
  static BOOL valid(HASH_HDL t, NAME_LOC l) { return hash_oname_valid(t, l); }
  static WORD name(HASH_HDL t, char* b, WORD n, NAME_LOC l) { return hash_oname_get_name(t, b, n, l); }
  static void destroy(MEMIDX r, MEMIDX io) { router_output_destroy(r, io); }
};

template <bool O>
using IoElement = router_detail::Element<typename Io<O>::Record>;
// Bind the result to a named variable: the guard unlocks when it is destroyed, and an unnamed one
// goes at the end of its statement. File and line are those of the place of use.
#define IO_AT(O, index) IoElement<O>(Io<O>::array(), (index), __FILE__, __LINE__)
#define ROUTER_AT(index) router_detail::Element<ROUTER>(atp_router, (index), __FILE__, __LINE__)

// Null and "" count as the same thing here, so callers may pass either for "no name".
inline BOOL empty(const char* s) { return (!s || !*s) ? TRUE : FALSE; }

// The router's name table of a type, or none.
inline HASH_HDL table_of(bool output, MEMIDX router_index, WORD name_type) {
  // The router has two tables per direction, so this check keeps the index inside the array. The
  // router's element lock ends on return; only the handle leaves.
  if (name_type > 1) return NONE;
  auto r = ROUTER_AT(router_index);
  if (!r) return NONE;
  return output ? r->output_names[name_type] : r->input_names[name_type];
}

template <bool O>
void tally_depend(MEMIDX io_index, DEVIDX too_index, TALLY_OBJECT_TYPE too_type) {
  // A dependency needs an I/O and a complete tally object; with one of them missing the call does
  // nothing. That lets create and index_by_name call it without testing their optional arguments.
  if (io_index == NONE || too_index == DEVIDX_NONE || too_type == TOOBJ_NULL) return;
  router_hooks._tally_queue_object_insert(1, io_index, Io<O>::kTallyType, too_index, too_type, __FILE__, __LINE__);
}

// ---- Records ----

template <bool O>
void clear(MEMIDX io_index) {
  // Puts a record into the unowned, unnamed, unlinked state. Pointers and queue heads are
  // overwritten without being released, so whatever hangs off a used record must be released
  // before this runs. create calls it on a freshly assigned element, before any field is set.
  auto io = IO_AT(O, io_index);
  if (!io) return;
  auto* p = io.get();
  p->styleA = DS_LONG;
  p->styleB = DS_STYLEA;
  p->name_priority[0] = p->name_priority[1] = 0;
  p->priority = 0;
  p->flags = 0;
  // No owner: get_name returns 0 for such a record, and create must set the router before it
  // inserts a name.
  p->router = NONE;
  memset(p->short_name, 0, sizeof p->short_name);
  memset(p->long_name, 0, sizeof p->long_name);
  memset(p->short_redirect, 0, sizeof p->short_redirect);
  memset(p->long_redirect, 0, sizeof p->long_redirect);
  p->redirect_style[0] = p->redirect_style[1] = 0;
  // NONE is how insert, rename and delete_name know that the I/O has no name of that type.
  p->name_loc[0] = p->name_loc[1] = NONE;
  // Both ends NONE is an empty queue, which a walk leaves at once.
  p->reference = {NONE, NONE};
  p->local_name = nullptr;
  *Io<O>::list_loc(p) = NONE;
  *Io<O>::number(p) = ROUTER_IO_CAPACITY;
  memset(p->info, 0, sizeof p->info);
  memset(p->gblnet_cfginfo, 0, sizeof p->gblnet_cfginfo);
  p->tally_queue[0] = p->tally_queue[1] = {NONE, NONE};
  p->tq_state = FALSE;
  if constexpr (O) {
    p->control_type = CT_NULL;
    p->output_type = OPT_NULL;
    p->vrouter_info = NONE;
    memset(p->vidiru_update, 0, sizeof p->vidiru_update);
    p->vidiru_orq_loc = NONE;
    p->ctrl_output_list_loc = NONE;
    p->gtick = 0;
    p->timer = 0;
    p->event_timer = 0;
    p->inputs = nullptr;
    p->status = {NONE, NONE};
    router_hooks.onair_destination_init(p);
    router_output_gblnet_init(p);
  } else {
    p->source = NONE;
    p->tally_queue_change_list_loc = NONE;
  }
}

// ---- Names ----

// The record must belong to the router; a stored location must be valid.
template <bool O>
BOOL owned(typename Io<O>::Record* p, MEMIDX router_index) {
  if (p->router != router_index) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  return TRUE;
}

template <bool O>
BOOL insert(MEMIDX router_index, MEMIDX io_index, const char* name, WORD name_type) {
  if (empty(name) || name_type > 1) return FALSE;
  // Held from reading the table handle until the location is stored. create calls this function
  // with the same array lock already held, so the lock is taken twice on that path. The router
  // array comes before the I/O element, the order create uses as well.
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  const HASH_HDL table = table_of(O, router_index, name_type);
  auto io = IO_AT(O, io_index);
  if (!io || table == NONE) return FALSE;
  owned<O>(io.get(), router_index);
  // Success is judged by this location rather than by the result of the hash call, so it has to
  // start as NONE.
  NAME_LOC loc = NONE;
  // The table stores the I/O index as the name's value; that value is what a later lookup returns.
  Io<O>::insert(table, name, io_index, &loc);
  io->name_loc[name_type] = loc;
  return loc != NONE ? TRUE : FALSE;
}

// The result tells whether the I/O already had a name of this type, not whether the new one was
// accepted. Example: with no device name, "CAM1" is inserted and the answer is FALSE; then "CAM2"
// replaces it and the answer is TRUE; then "" deletes it and the answer is TRUE again.
template <bool O>
BOOL rename(MEMIDX router_index, MEMIDX io_index, const char* name, WORD name_type) {
  if (name_type > 1) return FALSE;
  const HASH_HDL table = table_of(O, router_index, name_type);
  auto io = IO_AT(O, io_index);
  if (!io || table == NONE) return FALSE;
  owned<O>(io.get(), router_index);
  // A reference into the locked record, so the erase and rename calls work on the stored location
  // itself.
  NAME_LOC& loc = io->name_loc[name_type];
  if (loc != NONE) {
    if (!Io<O>::valid(table, loc)) REPORT_ERROR(RPT_FATAL, "");
    if (empty(name))
      Io<O>::erase(table, &loc);
    else
      Io<O>::rename(table, name, &loc);
    return TRUE;
  }
  if (!empty(name)) {
    NAME_LOC new_loc = NONE;
    Io<O>::insert(table, name, io_index, &new_loc);
    loc = new_loc;
  }
  return FALSE;
}

template <bool O>
BOOL delete_name(MEMIDX router_index, MEMIDX io_index, WORD name_type) {
  if (name_type > 1) return FALSE;
  const HASH_HDL table = table_of(O, router_index, name_type);
  auto io = IO_AT(O, io_index);
  if (!io || table == NONE) return FALSE;
  owned<O>(io.get(), router_index);
  NAME_LOC& loc = io->name_loc[name_type];
  if (loc == NONE) return FALSE;
  if (!Io<O>::valid(table, loc)) REPORT_ERROR(RPT_FATAL, "");
  Io<O>::erase(table, &loc);
  // The erase is expected to have set the location to NONE. If it has not, that is reported and
  // the field is set by hand, so the record does not keep pointing at a deleted name.
  if (loc != NONE) REPORT_ERROR(RPT_FATAL, "");
  loc = NONE;
  return TRUE;
}

// The caller's file and line go into the array lock and the mismatch report, so both point at the
// reader of the name.
template <bool O>
WORD get_name(MEMIDX router_index, char* buffer, WORD length, WORD name_type, MEMIDX io_index, const char* file,
              int line) {
  // Runs before the buffer test and before a lock is taken here, so an output read with a null
  // buffer still raises its event.
  if constexpr (O) router_output_event_set(io_index);
  if (!buffer) return 0;
  router_detail::ArrayLockW whole(Io<O>::array(), file, line);
  const HASH_HDL table = table_of(O, router_index, name_type);
  auto io = IO_AT(O, io_index);
  // The buffer is left untouched on this return, so a caller must go by the 0 and not by the text.
  if (!io || io->router == NONE) return 0;
  if (io->router != router_index) {
    dbf_printf("\nFatal: %s %d rtridx mismatch %d,%d ptr=0x%lx ", Io<O>::kLabel, io_index, router_index, io->router,
               reinterpret_cast<unsigned long>(io.get()));
    char label[16];
    MySnprintf(label, sizeof label, "Fatal: %s", Io<O>::kLabel);
    dump(label, io.get(), 1, static_cast<int>(sizeof(typename Io<O>::Record)));
    _report_error(RPT_FATAL, "rtridx mismatch", file, line, FALSE, FALSE);
  }
  // A name type above 1 ends up as "no name": the buffer gets an empty string and the result is 0.
  const NAME_LOC loc = name_type <= 1 ? io->name_loc[name_type] : NONE;
  if (loc == NONE || table == NONE) {
    buffer[0] = '\0';
    return 0;
  }
  if (!Io<O>::valid(table, loc)) REPORT_ERROR(RPT_FATAL, "");
  // The name is read whole, up to 31 characters, and cut to the caller's length on the copy. The
  // zeroed array keeps it terminated.
  char name[kNameBuffer] = {};
  Io<O>::name(table, name, sizeof name - 1, loc);
  return strncopy2(buffer, name, length);
}

// ---- Create or find ----

template <bool O>
MEMIDX create(MEMIDX router_index, const char* name, WORD name_type, OUTPUT_TYPE output_type,
              CONTROL_TYPE control_type, CREATE_MODE mode, MEMIDX existing_index, DEVIDX too_index, TALLY_OBJECT_TYPE too_type) {
  // An unusable name or type is refused before a lock is taken. Every later way out that yields no
  // index also returns before the tally dependency is registered.
  if (empty(name) || name_type > 1) return NONE;
  // Compares the first six characters: "~SALVO" and "~SALVO12" match, "~SALV" does not. The flag
  // is set on a new or adopted output, not on one found by name.
  const bool salvo = O && strncmp(name, "~SALVO", 6) == 0;
  MEMIDX result = NONE;
  bool is_new = false;
  bool found = false;
  {
    // This scope holds the router array and the router through lookup, creation and the driver
    // call. It closes before tally_depend, so the tally hook runs after these locks are released.
    auto gate = ROUTER_ARRAY_LOCK(atp_router);
    auto r = ROUTER_AT(router_index);
    if (!r) return NONE;
    const HASH_HDL table = Io<O>::tables(r.get())[name_type];
    const ROUTER_INIT_FNC init_fnc = r->init_fnc;
    const PPORT port = r->port;
    WORD held = NONE;
    // The lookup comes before the mode is considered, so CM_CREATE_NEW with a known name returns
    // the existing I/O and creates nothing.
    if (table != NONE && Io<O>::lookup(table, name, &held)) {
      result = held;
      found = true;
    } else if (mode == CM_CREATE_NONE || table == NONE) {
      return NONE;
    } else {
      if (mode == CM_CREATE_NEW) {
        // The number first: a router at its capacity keeps nothing of a refused creation.
        const WORD number = Io<O>::assign(router_index);
        // A number at or above the capacity means that none was free. Nothing else has been taken
        // yet, so a plain return is enough.
        if (number >= ROUTER_IO_CAPACITY) {
          REPORT_ERROR(RPT_SYSTEM, "Router io index overflow");
          return NONE;
        }
        result = array_element_assign(Io<O>::array());
        if (result != NONE && result >= (O ? kMaxOutputRecords : kMaxInputRecords))
          REPORT_ERROR(RPT_FATAL, O ? "Too many router outputs defined" : "Too many router inputs defined");
        // One local-name index per area. Without an element no memory is requested, and a null
        // pointer makes the creation fail below.
        MEMIDX* local_name = result != NONE ? static_cast<MEMIDX*>(exec_alloc(RLOCAL_AREA_MAX * sizeof(MEMIDX)))
                                            : nullptr;
        BOOL linked = FALSE;
        if (result != NONE && local_name) {
          // Must come before linking: clear also resets the list location, the number and the
          // local-name pointer, which are filled in afterwards.
          clear<O>(result);
          auto io = IO_AT(O, result);
          QUEUE_START* list = Io<O>::list(r.get());
          // Appending at the tail keeps the router's list in creation order.
          linked = io ? _queue_after(result, list->end, &list->start, &list->end, __FILE__, __LINE__) : FALSE;
          if (linked) {
            // Counted only once linked. The new node is now the tail, so list->end in the next
            // statement is this I/O's own node.
            ++*Io<O>::count(r.get());
            *Io<O>::list_loc(io.get()) = list->end;
            *Io<O>::number(io.get()) = number;
            for (WORD a = 0; a < RLOCAL_AREA_MAX; ++a) local_name[a] = NONE;
            io->local_name = local_name;
          }
        }
        // The count was not raised on this path, so it is not lowered. The record's lock ended
        // with the block above, before the element is deleted.
        if (!linked) {
          // Nothing of the refused creation stays: number, element and table go back.
          Io<O>::give_back(router_index, number);
          if (local_name) exec_free(local_name);
          if (result != NONE) array_element_delete(Io<O>::array(), result, __FILE__, __LINE__);
          result = NONE;
        } else {
          is_new = true;
        }
      } else {
        // Adopts the caller's record. is_new stays false, so an input is not announced and no
        // creation events follow; an output not yet accepted is still offered to the driver.
        result = existing_index;
      }
      // Reached after a failed creation and also when the caller passed 0xFFFF as the existing
      // index.
      if (result == NONE) {
        REPORT_ERROR(RPT_SYSTEM, "");
        return NONE;
      }
      {
        auto io = IO_AT(O, result);
        if (!io) return NONE;
        // Set before the name goes in, because insert checks the owner; a cleared record still
        // says NONE and would be reported as FATAL.
        io->router = router_index;
        if constexpr (O) {
          io->output_type = output_type;
          io->control_type = control_type;
          if (salvo) io->flags |= RIO_FLAG_SALVO;
          router_output_gblnet_init(io.get());
        }
      }
      // A refused name gives a warning but does not undo the creation; the index is still
      // returned.
      if (!insert<O>(router_index, result, name, name_type)) {
        dbf_printf("\n%s-%d handle %d name_type %d router_index %d io_index %d ", __FILE__, __LINE__, table,
                   name_type, router_index, result);
        REPORT_ERROR(RPT_WARNING, "");
      }
    }

    if (init_fnc) {
      auto io = IO_AT(O, result);
      if constexpr (O) {
        // An output found again gets RIOE_OUTPUT_AGAIN first. If the driver takes it, the flag is
        // set and the next test skips RIOE_OUTPUT_NEW; if not, that event follows in the same
        // call. When both are refused the flag stays clear, so the next lookup through create
        // offers the output again. An output that was just created gets RIOE_OUTPUT_NEW alone.
        if (io && found && !(io->flags & RIO_FLAG_ACCEPTED) &&
            init_fnc(port, router_index, result, RIOE_OUTPUT_AGAIN))
          io->flags |= RIO_FLAG_ACCEPTED;
        if (io && !(io->flags & RIO_FLAG_ACCEPTED) && init_fnc(port, router_index, result, RIOE_OUTPUT_NEW))
          io->flags |= RIO_FLAG_ACCEPTED;
      } else {
        // Inputs have no accepted state here: the driver hears of a new one once and its answer is
        // not used.
        if (io && is_new) init_fnc(port, router_index, result, RIOE_INPUT_NEW);
      }
    }
    if constexpr (O) {
      // Tied to a new record, so finding or adopting an output raises neither event.
      if (is_new) {
        if (!router_locally_defined(router_index) && !router_on_network(router_index))
          router_hooks.gblnet_event(GBLEVT_OUTPUT_CREATE, router_index, result);
        router_hooks.device_supervisor_device_create_event();
      }
    }
  }
  tally_depend<O>(result, too_index, too_type);
  return result;
}

// Tries the device name, then the configured name, then creates. Example: "VTR1" exists only as a
// configured name, so the first pass gives none and the second returns it, and no new I/O is made
// even with do_create set. The tally object goes into every pass, but a failed pass returns before
// using it, so it is registered once.
template <bool O>
MEMIDX find(MEMIDX router_index, const char* name, BOOL do_create, BOOL subscribe, DEVIDX too_index, TALLY_OBJECT_TYPE too_type) {
  MEMIDX index = create<O>(router_index, name, 1, OPT_NULL, CT_NULL, CM_CREATE_NONE, NONE, too_index, too_type);
  if (index == NONE)
    index = create<O>(router_index, name, 0, OPT_NULL, CT_NULL, CM_CREATE_NONE, NONE, too_index, too_type);
  if (index == NONE && do_create)
    index = create<O>(router_index, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE, too_index, too_type);
  if constexpr (O) {
    if (index != NONE && subscribe) router_output_set_status_required(index, TRUE);
  }
  return index;
}

// Asks the hash table directly instead of going through create, so no mode applies and the driver
// is not called.
template <bool O>
MEMIDX index_by_name(MEMIDX router_index, const char* name, WORD name_type, TALLY_OBJECT_TYPE too_type, DEVIDX too_index) {
  if (empty(name)) return NONE;
  HASH_HDL table = NONE;
  {
    auto gate = ROUTER_ARRAY_LOCK(atp_router);
    table = table_of(O, router_index, name_type);
  }
  WORD index = NONE;
  if (table == NONE || !Io<O>::lookup(table, name, &index)) return NONE;
  // Raised after a successful lookup, so an unknown name raises no event.
  if constexpr (O) router_output_event_set(index);
  tally_depend<O>(index, too_index, too_type);
  return index;
}

// ---- References ----

template <bool O>
BOOL reference_insert(MEMIDX io_index, MEMIDX index, REFERENCE_TYPE type) {
  // The element lock held here is what reference_append requires of its caller; a free or
  // out-of-range I/O gives FALSE.
  auto io = IO_AT(O, io_index);
  return io ? router_detail::reference_append(&io->reference, index, type) : FALSE;
}

template <bool O>
void reference_delete(MEMIDX io_index, MEMIDX index, REFERENCE_TYPE type, bool cancel_reports) {
  auto io = IO_AT(O, io_index);
  if (!io) return;
  router_detail::reference_walk(&io->reference, [&](const REFERENCE& ref) {
    // Index 0xFFFF matches whatever the type. With entries (5, REF_SIGNAL) and (5,
    // REF_REMOTE_UPDATE), deleting (5, REF_SIGNAL) removes the first one, while index 0xFFFF
    // removes both. Returning false keeps an entry.
    if (index != NONE && (ref.index != index || ref.type != type)) return false;
    // The reports belong to this output, so its own index is passed and not the one in the
    // reference.
    if (O && cancel_reports && ref.type == REF_REMOTE_UPDATE) router_hooks.vidiru_xpt_update_cancel(io_index);
    return true;
  });
}

// ---- Dual- and primary-named I/Os ----

template <bool O>
MEMIDX lookup(MEMIDX router_index, const char* name, WORD name_type) {
  // A lookup without a tally object, so it leaves no dependency. It runs through create, which
  // means an output not yet accepted is offered to its driver here.
  if (empty(name)) return NONE;
  return create<O>(router_index, name, name_type, OPT_NULL, CT_NULL, CM_CREATE_NONE, NONE, DEVIDX_NONE, TOOBJ_NULL);
}

// Brings two names together on one I/O. The array order is the priority: configured names before
// device names, and primary before secondary within each. Example: the primary is the configured
// name of I/O 7 and the secondary is the device name of I/O 9; 7 is kept, 9 is destroyed, and 7
// then carries both names.
template <bool O>
BOOL dual_named(MEMIDX router_index, const char* primary, const char* secondary, DEVIDX too_index, TALLY_OBJECT_TYPE too_type) {
  const MEMIDX candidates[4] = {lookup<O>(router_index, primary, 0), lookup<O>(router_index, secondary, 0),
                                lookup<O>(router_index, primary, 1), lookup<O>(router_index, secondary, 1)};
  MEMIDX first = NONE;
  for (MEMIDX c : candidates)
    if (c != NONE) {
      first = c;
      break;
    }
  if (first == NONE) {
    // The two builds differ here: an unknown output pair is refused, while an unknown input pair
    // leads to a new input.
    if constexpr (O) {
      if (debug_flag[kSonyDebugFlag] && (debug_output_verbosity & 0x2)) dbg_printf("sonyCDNO failed");
      return FALSE;
    } else {
      if (!empty(primary)) {
        const MEMIDX made =
            create<O>(router_index, primary, 0, OPT_NULL, CT_NULL, CM_CREATE_NEW, NONE, too_index, too_type);
        // The first creation gave the record its configured name; this adds the device name to the
        // same record.
        if (made != NONE && !empty(secondary)) insert<O>(router_index, made, secondary, 1);
      } else {
        create<O>(router_index, secondary, 1, OPT_NULL, CT_NULL, CM_CREATE_NEW, NONE, too_index, too_type);
      }
      return TRUE;
    }
  }
  // The later candidates go first, so their names are free for the first one.
  MEMIDX destroyed[4] = {NONE, NONE, NONE, NONE};
  int count = 0;
  for (MEMIDX c : candidates) {
    // One I/O can be found under several names, and must be destroyed once. With candidates 3, 8,
    // 8 and none, 3 is kept and the second 8 is skipped because it is already in destroyed.
    if (c == NONE || c == first || std::find(destroyed, destroyed + count, c) != destroyed + count) continue;
    Io<O>::destroy(router_index, c);
    destroyed[count++] = c;
  }
  // rename covers every case for the kept I/O: it replaces a name, inserts a missing one, and
  // deletes the old one when the argument is empty.
  rename<O>(router_index, first, primary, 0);
  rename<O>(router_index, first, secondary, 1);
  return TRUE;
}

// Makes sure that one I/O has the primary as its configured name. If 4 has it as configured name
// and 9 as device name, 4 stays and 9 is destroyed. If only 9 has it, as device name, 9 stays and
// gets it as configured name too.
template <bool O>
BOOL primary_named(MEMIDX router_index, const char* primary, DEVIDX too_index, TALLY_OBJECT_TYPE too_type) {
  const MEMIDX as_configured = lookup<O>(router_index, primary, 0);
  const MEMIDX as_device = lookup<O>(router_index, primary, 1);
  if (as_configured == NONE && as_device == NONE) {
    // Unlike dual_named, this also creates outputs, as OPT_SWITCH with CT_PREDEFINED, the same
    // pair that find uses.
    create<O>(router_index, primary, 0, O ? OPT_SWITCH : OPT_NULL, O ? CT_PREDEFINED : CT_NULL, CM_CREATE_NEW, NONE,
              too_index, too_type);
    return TRUE;
  }
  const MEMIDX first = as_configured != NONE ? as_configured : as_device;
  // Both lookups may return the same I/O; the last test keeps it from being destroyed just before
  // it is renamed.
  if (as_configured != NONE && as_device != NONE && as_configured != as_device)
    Io<O>::destroy(router_index, as_device);
  rename<O>(router_index, first, primary, 0);
  return TRUE;
}

}  // namespace routerio
