// Crosspoint state of router outputs: the core writes, snapshots, readers and the
// update family with its change detection and hand-over.
#include "router/rxpt.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/comm_model.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "memory/nametbl.h"
#include "platform/bformat.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queuetly.h"
#include "router/router_hooks.h"
#include "router/router_internal.h"
#include "router/routerio.h"

using router_detail::NONE;

namespace {

using OutputElement = router_detail::Element<ROUTER_OUTPUT>;
// Being a macro, it records the place of use in __FILE__ and __LINE__, which a function would
// replace with its own. The element can be empty, so test it before going through it to the
// record.
#define OUTPUT_AT(index) OutputElement(atp_router_output, (index), __FILE__, __LINE__)

constexpr WORD kNameMax = 20;  // router, output and input names of a resource text

// ---- Bits of a snapshot or bitmap (numbers of 4096 or more are never written) ----

void bit_set(BYTE* map, WORD number) {
  // The number splits into a byte (number / 8) and a bit in it (number % 8): 13 goes to byte 1,
  // bit 5, mask 0x20. The range test also absorbs the 4096 that input_number gives for a missing
  // input, so callers can pass its result on unchecked.
  if (number < ROUTER_IO_CAPACITY) map[number >> 3] = static_cast<BYTE>(map[number >> 3] | (1u << (number & 7)));
}
void bit_clear(BYTE* map, WORD number) {
  if (number < ROUTER_IO_CAPACITY) map[number >> 3] = static_cast<BYTE>(map[number >> 3] & ~(1u << (number & 7)));
}
// A number out of range reads as not set, so an input without a record counts as unselected on an
// output with a bitmap.
bool bit_test(const BYTE* map, WORD number) {
  return number < ROUTER_IO_CAPACITY && (map[number >> 3] & (1u << (number & 7))) != 0;
}

// The input's number; 4096 (none) for a missing input.
WORD input_number(MEMIDX input_index) {
  auto in = ROUTER_ELEMENT(ROUTER_INPUT, atp_router_input, input_index);
  return in ? in->input_no : ROUTER_IO_CAPACITY;
}

// The payload of the first node of the status queue, or none.
MEMIDX first_input(const ROUTER_OUTPUT* o) {
  // Queue nodes are handles and the payload is the input's array index. The next node that
  // queue_forward returns is dropped here, because an output without a bitmap holds at most one.
  if (o->status.start == NONE) return NONE;
  WORD input = NONE;
  queue_forward(&input, o->status.start);
  return input;
}

// The current state of a locked output as a 512-byte snapshot.
void snapshot_of(const ROUTER_OUTPUT* o, BYTE* buffer) {
  // Outputs keep their state in one of two forms, and both come out here as the same 512-byte map
  // of input numbers. That lets a snapshot taken while the output had no bitmap be compared with
  // one taken after it got one.
  if (o->inputs) {
    memcpy(buffer, o->inputs, ROUTER_XPT_SNAPSHOT);
    return;
  }
  memset(buffer, 0, ROUTER_XPT_SNAPSHOT);
  const MEMIDX input = first_input(o);
  if (input != NONE) bit_set(buffer, input_number(input));
}

// The new node goes behind the current end, so the queue keeps the order of selection. False means
// nothing was queued; callers then leave the input's bit clear, so that no bit stands without a
// node.
bool append_input(ROUTER_OUTPUT* o, MEMIDX input, const char* file, int line) {
  return _queue_after(input, o->status.end, &o->status.start, &o->status.end, file, line) != FALSE;
}

// Removes every node of the status queue, clearing the bit of each removed input;
// TRUE when a removed input was selected (its bit set, or any input without a bitmap).
bool remove_all(ROUTER_OUTPUT* o, MEMIDX router_index, const char* file, int line) {
  bool any = false;
  while (o->status.start != NONE) {
    WORD input = NONE;
    // Unqueuing the start node is what advances the loop. If it fails, the start would stay the
    // same, so the loop has to break off instead of spinning.
    if (!_unqueue(&input, o->status.start, &o->status.start, &o->status.end, file, line)) break;
    // The node is already gone at this point, so an out-of-range payload is reported and skipped,
    // and neither the bitmap nor the result is touched.
    if (input >= ROUTER_XPT_INPUT_LIMIT) {
      if (o->router == NONE) {
        _report_error(RPT_SOFTWARE, "Invalid rtrop structure", file, line, FALSE, FALSE);
      } else {
        REPORT_ERROR(RPT_SOFTWARE, "");
        char name[kNameMax + 12] = {};
        if (get_router_name(name, sizeof name, router_index) == 0) MySnprintf(name, sizeof name, "<?>");
        char thread[32] = {};
        exec_get_current_thread_name(thread, sizeof thread);
        dbg_printf("rtridx=%d,%s oldinp=%d thread=%s ", router_index, name, input, thread);
      }
      continue;
    }
    if (o->inputs) {
      const WORD number = input_number(input);
      // A node whose bit is already clear is stale and does not count as a selection, so removing
      // nothing but such nodes returns false. The test must come before the clear below.
      if (bit_test(o->inputs, number)) any = true;
      bit_clear(o->inputs, number);
    } else {
      any = true;
    }
  }
  return any;
}

// Writes the record's address, the output array's and the type to the debug file,
// then a FATAL report.
void dump_corrupt_output(const ROUTER_OUTPUT* o) {
  // The FATAL report is made even when the debug file can't be opened. The two addresses together
  // show where in the array the record lies.
  if (FILE* f = debug_file_open(debug_file_open_mode)) {
    fprintf(f, "\nopt=%08lx,opmem=%08lx,type=%d", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(o)),
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(array_info[atp_router_output].memory)),
            static_cast<int>(o->output_type));
    debug_file_close();
  }
  REPORT_ERROR(RPT_FATAL, "");
}

// ---- Hand-over ----

enum class Order { standard, tally_first };

// Passes the result of an update on to the other parts. Unchanged outputs still get the two status
// updates, with FALSE, but no tally entry, no vidiru request and no report. On a change the tally
// entry is queued exactly once: after the status updates in the standard order, before all other
// calls with tally_first, which router_reconcile_inputs uses.
void hand_over(MEMIDX router_index, MEMIDX output_index, bool changed, Order order = Order::standard) {
  if (!changed) {
    router_hooks._gblnet_status_update(router_index, output_index, FALSE, __FILE__, __LINE__);
    router_control_status_update(router_index, output_index, FALSE);
    return;
  }
  if (order == Order::tally_first)
    router_hooks._tally_queue_change_list_update(output_index, TIOBJ_ROP, __FILE__, __LINE__);
  router_hooks.vidiru_xpt_update_request(output_index);
  router_hooks._gblnet_status_update(router_index, output_index, TRUE, __FILE__, __LINE__);
  router_control_status_update(router_index, output_index, TRUE);
  if (order == Order::standard)
    router_hooks._tally_queue_change_list_update(output_index, TIOBJ_ROP, __FILE__, __LINE__);
  router_xpt_report(router_index, output_index);
}

// One write followed, for the output's first, by the new-device call.
void write_input(MEMIDX router_index, MEMIDX output_index, MEMIDX input_index, BOOL mixer, BOOL on, const char* file,
                 int line) {
  // The result of the update says that this was the output's first write, not that the crosspoint
  // changed. Whether something changed is found afterwards, by snapshot or by router_xpt_selected.
  if (_router_xpt_update(router_index, output_index, input_index, mixer, on, FALSE, file, line))
    comm_new_device(router_index, output_index, TRUE);
}

// Snapshot before, apply, compare, hand on: the common frame of the update family.
template <class Apply>
BOOL detect_and_hand_over(MEMIDX router_index, MEMIDX output_index, Apply apply) {
  // Only the states before and after count, so writes that cancel each other are handed over as
  // unchanged. The frame takes no array lock of its own; the callers that look up the output by
  // name hold the write lock around it. For a missing output the copy is all zero and
  // router_xpt_changed reports it and answers FALSE.
  BYTE before[ROUTER_XPT_SNAPSHOT];
  router_xpt_copy(output_index, before, sizeof before);
  apply();
  const bool changed = router_xpt_changed(output_index, before, sizeof before) != FALSE;
  hand_over(router_index, output_index, changed);
  return changed ? TRUE : FALSE;
}

// Writes `count` NUL-separated names looked up under the name type (names not found
// are skipped).
void write_names(MEMIDX router_index, MEMIDX output_index, WORD name_type, BOOL on, BOOL mixer, WORD count,
                 const char* names, const char* file, int line) {
  const char* name = names;
  // `count` alone ends the walk, so it must not exceed the names really present. With "CAM1" and
  // "CAM2" packed behind each other the pointer moves on by 5 bytes, also when a name isn't found.
  // Without `mixer` each write replaces the one before, so the last name found is what remains
  // selected.
  for (WORD n = 0; name && n < count; ++n) {
    const MEMIDX input = get_router_input_index(router_index, name, name_type);
    if (input != NONE) write_input(router_index, output_index, input, mixer, on, file, line);
    name += strlen(name) + 1;
  }
}

// Splits "router::output" into its two names (each cut to 20 characters); false when
// there is no separator.
bool split_resource(const char* resource, char* router_name, char* output_name) {
  // Both buffers need room for 21 bytes, and both are empty strings when the result is false. True
  // doesn't mean that the names are filled: "R1::" gives an empty output name, so callers test
  // both. The first separator counts: "R1::OUT::2" gives "R1" and "OUT::2".
  router_name[0] = output_name[0] = '\0';
  if (!resource) return false;
  const char* sep = strstr(resource, "::");
  if (!sep) return false;
  const size_t rlen = std::min<size_t>(static_cast<size_t>(sep - resource), kNameMax);
  memcpy(router_name, resource, rlen);
  router_name[rlen] = '\0';
  const char* out = sep + 2;
  const size_t olen = strnlen(out, kNameMax);
  memcpy(output_name, out, olen);
  output_name[olen] = '\0';
  return true;
}

// ---- Answers kept by index ----
//
// A display reads an output's crosspoints by the output's resource text on every
// evaluation. What the names resolve to (router, output, each selected input's name)
// is kept per thread beside the name tables' generation read before the look-up; any
// change of a name table (a router, output or input made, renamed or deleted) raises
// the generation, and a kept answer of another generation is looked up again by name.
// So an answer is never used past a change.

// Slot of a text in a kept-answer table of 2^n slots.
size_t slot_of(const char* a, const char* b, size_t slots) {
  // The two texts are hashed as one run with no mark between them, so "AB","C" and "A","BC" share
  // a slot. kept_output therefore compares both names in full. The mask in the return needs
  // `slots` to be a power of two.
  DWORD h = 2166136261u;
  for (const char* s : {a, b})
    for (; *s; ++s) h = (h ^ static_cast<BYTE>(*s)) * 16777619u;
  return h & (slots - 1);
}

// One entry per slot: another resource text that falls into the same slot overwrites it, which
// costs a new look-up by name but gives no wrong answer, because the names are kept for
// comparison.
struct ResolvedOutput {
  DWORD generation = 0;  // 0: empty (the tables' generation starts at 1)
  MEMIDX router = NONE;
  MEMIDX output = NONE;
  char router_name[kNameMax + 1] = {};
  char output_name[kNameMax + 1] = {};
};
// Must stay a power of two, since slot_of masks with this number less one.
constexpr size_t kResolvedSlots = 256;

// Keyed by the low bits of the input index. Inputs 5 and 261 share slot 5 of 256, so the full
// index and the router are kept and compared as well.
struct KeptInputName {
  DWORD generation = 0;
  MEMIDX router = NONE;
  MEMIDX input = NONE;
  WORD length = 0;
  char name[kNameMax + 1] = {};
};
constexpr size_t kInputNameSlots = 256;

// The kept answers of this thread, made at its first read (on the heap: tasks run on
// small stacks, which hold a thread's static thread-local block).
struct KeptAnswers {
  ResolvedOutput outputs[kResolvedSlots];
  KeptInputName input_names[kInputNameSlots];
};
// Each thread fills and reads its own tables, so they need no lock. The same name may be looked up
// once per thread after a change.
thread_local std::unique_ptr<KeptAnswers> kept_answers;
KeptAnswers& answers() {
  if (!kept_answers) kept_answers = std::make_unique<KeptAnswers>();
  return *kept_answers;
}

// The configured name of an input, else its device name (at most 20 characters).
WORD input_display_name(MEMIDX router_index, MEMIDX input_index, char* name) {
  KeptInputName& kept = answers().input_names[input_index & (kInputNameSlots - 1)];
  // Read before the look-up: if a name table changes while the names are being fetched, the answer
  // is stored under the older generation and is not used again.
  const DWORD generation = name_table_generation();
  if (kept.generation == generation && kept.input == input_index && kept.router == router_index) {
    memcpy(name, kept.name, kept.length + 1u);
    return kept.length;
  }
  // Name type 0 is tried first and type 1 only when it gives nothing. An input with neither name
  // returns 0 and isn't kept, so it is looked up afresh at each call. `name` must hold 21 bytes.
  WORD len = get_router_input_name(router_index, name, kNameMax, 0, input_index);
  if (len == 0) len = get_router_input_name(router_index, name, kNameMax, 1, input_index);
  if (len != 0 && len <= kNameMax) {
    kept.generation = generation;
    kept.router = router_index;
    kept.input = input_index;
    kept.length = len;
    memcpy(kept.name, name, len);
    kept.name[len] = '\0';
  }
  return len;
}

// The kept router and output of the names, when they still hold: same generation,
// and the output still the router's and needing no driver acceptance (an output its
// router's driver has not accepted goes the way by name, which offers it again).
bool kept_output(const char* router_name, const char* output_name, MEMIDX* router_index, MEMIDX* output_index) {
  const ResolvedOutput& kept = answers().outputs[slot_of(router_name, output_name, kResolvedSlots)];
  // The generation goes first: it is a plain number compare and also rules out empty slots, whose
  // 0 never matches. On false the caller's two indexes are left as they were.
  if (kept.generation != name_table_generation() || strcmp(kept.router_name, router_name) != 0 ||
      strcmp(kept.output_name, output_name) != 0)
    return false;
  bool driven = false;
  {
    // The braces end the router element's life before the output element is made; just the one
    // fact needed below, whether the router has a driver, is carried out of them.
    auto r = ROUTER_ELEMENT(ROUTER, atp_router, kept.router);
    if (!r) return false;
    driven = r->init_fnc != nullptr;
  }
  auto out = OUTPUT_AT(kept.output);
  if (!out || out->router != kept.router || (driven && !(out->flags & RIO_FLAG_ACCEPTED))) return false;
  *router_index = kept.router;
  *output_index = kept.output;
  return true;
}

// `generation` must be the value read before the names were resolved, not the current one, or an
// answer could be marked newer than the look-up it came from. The names come from split_resource,
// so with their NUL they fit the 21-byte fields.
void keep_output(const char* router_name, const char* output_name, DWORD generation, MEMIDX router_index,
                 MEMIDX output_index) {
  ResolvedOutput& kept = answers().outputs[slot_of(router_name, output_name, kResolvedSlots)];
  kept.generation = generation;
  kept.router = router_index;
  kept.output = output_index;
  memcpy(kept.router_name, router_name, strlen(router_name) + 1);
  memcpy(kept.output_name, output_name, strlen(output_name) + 1);
}

// Walks the selected inputs of the output under the output array's lock, calling
// each(input index) until it returns false.
template <class Each>
void walk_selected(MEMIDX output_index, Each each) {
  // The lock is held for the whole walk, callbacks included, so that no node goes away under
  // `position`. Callbacks should stay short and must not write crosspoints of this output.
  auto gate = ROUTER_ARRAY_LOCK(atp_router_output);
  auto out = OUTPUT_AT(output_index);
  if (!out) return;
  // Starting goes through router_xpt_start, which first drops the stale nodes of a bitmap output.
  // That is why the callbacks need not test whether an input is still selected.
  MEMIDX position = router_status_start(out.get());
  MEMIDX input = NONE;
  while (router_status(out.get(), &input, &position)) {
    if (!each(input)) break;
  }
}

MEMIDX output_by_name(MEMIDX router_index, const char* name) {
  // If a name exists under both types, the one of type 1 wins; type 0 is the fallback.
  MEMIDX output = get_router_output_index(router_index, name, 1);
  if (output == NONE) output = get_router_output_index(router_index, name, 0);
  return output;
}

}  // namespace

// ---- Core operations ----

BOOL _router_xpt_update(MEMIDX router_index, MEMIDX output_index, MEMIDX input_index, BOOL mixer, BOOL on,
                        BOOL remote_update, const char* file, int line) {
  (void)remote_update;
  // `mixer` and `on` choose among four actions. Without `mixer`, `on` replaces the whole
  // selection, and off empties it whichever input is named. With `mixer`, `on` adds this one input
  // and off removes just this one. The return value is TRUE on the first write to the output and
  // says nothing about success.
  if (input_index >= ROUTER_XPT_INPUT_LIMIT) {
    _report_error(RPT_SOFTWARE, "Too many inputs def'd ", file, line, FALSE, FALSE);
    dbg_printf("rtr=%d opx=%d ipx=%d mxr=%d on=%d ", router_index, output_index, input_index, mixer, on);
    return FALSE;
  }
  auto in = ROUTER_ELEMENT(ROUTER_INPUT, atp_router_input, input_index);
  auto out = OUTPUT_AT(output_index);
  if (!in || !out) {
    _report_error(RPT_SOFTWARE, "", file, line, FALSE, FALSE);
    return FALSE;
  }
  ROUTER_OUTPUT* o = out.get();
  // Two identities are in play: the queue holds the input's array index, the bitmap is addressed
  // by the input's own number. Mixing them up would select or clear the wrong input.
  const WORD number = in->input_no;

  BOOL first = FALSE;
  // The flag is set before the write is tried and stays set even if the write is refused below, so
  // an output gives TRUE once.
  if (!(o->flags & RIO_FLAG_FIRST_UPDATE)) {
    o->flags |= RIO_FLAG_FIRST_UPDATE;
    first = TRUE;
  }

  // A mixing output that is asked to carry a second input gets its bitmap.
  if (mixer && on && !o->inputs && o->status.start != NONE) {
    if (o->status.start != o->status.end) REPORT_ERROR(RPT_SOFTWARE, "");
    const MEMIDX queued = first_input(o);
    if (queued != input_index) {
      o->inputs = static_cast<BYTE*>(exec_alloc(ROUTER_XPT_SNAPSHOT));
      // Without memory the write is given up and the output goes on with the one input it had.
      if (!o->inputs) {
        REPORT_ERROR(RPT_SYSTEM, "");
        return first;
      }
      memset(o->inputs, 0, ROUTER_XPT_SNAPSHOT);
      // The input already queued needs its bit now, or router_xpt_start would take its node for
      // stale and drop it. Example: an output on input number 4 is asked for 9. The new map gets
      // bit 4 here; further down the node of 9 is appended and bit 9 set.
      bit_set(o->inputs, input_number(queued));
    }
  }

  if (!mixer) {
    remove_all(o, router_index, file, line);
    if (on) {
      // remove_all has just cleared the bits of all queued inputs, so a bit still set here has no
      // node behind it. That is an inconsistent record: it is reported and the input isn't
      // appended.
      if (o->inputs && bit_test(o->inputs, number)) {
        REPORT_ERROR(RPT_SOFTWARE, "");
      } else if (append_input(o, input_index, file, line) && o->inputs) {
        bit_set(o->inputs, number);
      }
    }
  } else if (on) {
    if (!o->inputs) {
      // An output without a bitmap takes an input here only when its queue is empty. The same
      // input again is a no-op, and a different one can't normally arrive, because the step above
      // would have made a bitmap for it.
      if (o->status.start == NONE)
        append_input(o, input_index, file, line);
      else if (first_input(o) != input_index)
        REPORT_ERROR(RPT_SOFTWARE, "");
    } else if (number >= ROUTER_IO_CAPACITY) {
      REPORT_ERROR(RPT_SOFTWARE, "");  // no bit for it: it could never be deselected
    } else if (!bit_test(o->inputs, number)) {
      if (append_input(o, input_index, file, line)) bit_set(o->inputs, number);
    }
  } else {
    // Nothing is queued, but the bit is cleared all the same, so that the map ends in the
    // requested state. One end set without the other is a broken queue, which the next branch
    // reports and leaves alone.
    if (o->status.start == NONE && o->status.end == NONE) {
      if (o->inputs) bit_clear(o->inputs, number);
    } else if (o->status.start == NONE || o->status.end == NONE) {
      REPORT_ERROR(RPT_SOFTWARE, "");
    } else if (!o->inputs) {
      if (o->status.start != o->status.end) REPORT_ERROR(RPT_SOFTWARE, "");
      // Asking to remove an input that the output doesn't carry changes nothing.
      if (first_input(o) == input_index)
        _unqueue(nullptr, o->status.start, &o->status.start, &o->status.end, file, line);
    } else {
      bit_clear(o->inputs, number);
      // The walk goes on after a match, so further nodes of the same input go too. The callback
      // unqueues the very node it is visiting, here and in router_xpt_start, so queue_walk has to
      // cope with that node vanishing.
      router_detail::queue_walk(o->status.start, [&](WORD node, WORD queued) {
        if (queued == input_index) _unqueue(nullptr, node, &o->status.start, &o->status.end, file, line);
      });
    }
  }

  // The rule checked at the end of a write: without a bitmap the queue has at most one node, so
  // start and end are equal.
  if (!o->inputs && o->status.start != o->status.end) REPORT_ERROR(RPT_SOFTWARE, "");
  return first;
}

// Empties the output and, when given a buffer of at least 512 bytes, leaves the state before the
// clear in it, ready for router_xpt_changed. A null or shorter buffer is not written and the clear
// still happens. TRUE means that something was deselected. Nobody is told of the change; that is
// left to the caller.
BOOL _router_xpt_clear(MEMIDX output_index, BYTE* snapshot, WORD size, const char* file, int line) {
  auto out = OUTPUT_AT(output_index);
  if (!out) {
    char text[32] = {};
    MySnprintf(text, sizeof text, "error:opidx=%d", output_index);
    _report_error(RPT_SOFTWARE, text, file, line, FALSE, FALSE);
    return FALSE;
  }
  ROUTER_OUTPUT* o = out.get();
  const bool keep = snapshot && size >= ROUTER_XPT_SNAPSHOT;
  if (o->inputs) {
    if (keep) memcpy(snapshot, o->inputs, ROUTER_XPT_SNAPSHOT);
    return remove_all(o, o->router, file, line) ? TRUE : FALSE;
  }
  if (keep) memset(snapshot, 0, ROUTER_XPT_SNAPSHOT);
  if (o->status.start == NONE) return FALSE;
  WORD input = NONE;
  // Without a bitmap one node is expected, so it is taken off directly and its bit is written into
  // the caller's snapshot.
  _unqueue(&input, o->status.start, &o->status.start, &o->status.end, file, line);
  if (keep) bit_set(snapshot, input_number(input));
  // A queue that held more than one node is inconsistent: empty it as well.
  if (o->status.start != NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    remove_all(o, o->router, file, line);
  }
  return TRUE;
}

// A missing output gives the same all-zero map as an output with nothing selected, without a
// report. A buffer that is too short is zeroed over its own length and reported, so the caller
// never reads leftover bytes.
void router_xpt_copy(MEMIDX output_index, BYTE* buffer, WORD size) {
  if (!buffer) return;
  if (size < ROUTER_XPT_SNAPSHOT) {
    memset(buffer, 0, size);
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  auto out = OUTPUT_AT(output_index);
  if (!out) {
    memset(buffer, 0, ROUTER_XPT_SNAPSHOT);
    return;
  }
  snapshot_of(out.get(), buffer);
}

// The short form of a snapshot for outputs without a bitmap: one input index, NONE when nothing is
// selected. For a bitmap output, which may carry several inputs, it reports and leaves
// *input_index as it was. router_xpt_changed2 is its counterpart.
void router_xpt_copy2(MEMIDX output_index, MEMIDX* input_index) {
  auto out = OUTPUT_AT(output_index);
  if (!out || out->inputs) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  if (input_index) *input_index = first_input(out.get());
}

// With a bitmap the bit decides, not the queue, so a stale node still queued reads as not
// selected.
BOOL router_xpt_selected(MEMIDX output_index, MEMIDX input_index) {
  auto out = OUTPUT_AT(output_index);
  if (!out || input_index == NONE) return FALSE;
  if (out->inputs) return bit_test(out->inputs, input_number(input_index)) ? TRUE : FALSE;
  return (out->status.start != NONE && first_input(out.get()) == input_index) ? TRUE : FALSE;
}

// TRUE when the present state differs from the snapshot. Example: input number 4 before gives byte
// 0 = 0x10; after 9 is added, byte 1 becomes 0x02 and the maps differ. Taking 9 away again makes
// them equal, although the output now has a bitmap. A null or short snapshot and a missing output
// all answer FALSE, that is, unchanged.
BOOL router_xpt_changed(MEMIDX output_index, const BYTE* snapshot, WORD size) {
  if (!snapshot) return FALSE;
  auto out = OUTPUT_AT(output_index);
  if (!out) {
    REPORT_ERROR(RPT_SOFTWARE, "Array access failed");
    return FALSE;
  }
  if (size < ROUTER_XPT_SNAPSHOT) return FALSE;
  bool differs;
  if (out->inputs) {
    differs = memcmp(out->inputs, snapshot, ROUTER_XPT_SNAPSHOT) != 0;
  } else {
    BYTE now[ROUTER_XPT_SNAPSHOT];
    snapshot_of(out.get(), now);
    differs = memcmp(now, snapshot, ROUTER_XPT_SNAPSHOT) != 0;
  }
  if (differs) router_hooks.debug_usl_event(USE_XPT, 0);
  return differs ? TRUE : FALSE;
}

// Compares array indexes, not input numbers. Passing NONE asks whether an output that had nothing
// selected now has something.
BOOL router_xpt_changed2(MEMIDX output_index, MEMIDX input_index) {
  auto out = OUTPUT_AT(output_index);
  if (!out) {
    REPORT_ERROR(RPT_SOFTWARE, "Array access failed");
    return FALSE;
  }
  if (out->inputs) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  return first_input(out.get()) != input_index ? TRUE : FALSE;
}

// TRUE means that the two snapshots differ. The output must exist, but its current state isn't
// looked at. No sizes are passed, so both buffers must hold the full 512 bytes.
BOOL router_xpt_status_bitmap_compare(MEMIDX output_index, const BYTE* snapshot1, const BYTE* snapshot2) {
  auto out = OUTPUT_AT(output_index);
  if (!out) {
    REPORT_ERROR(RPT_SOFTWARE, "Array access failed");
    return FALSE;
  }
  if (!snapshot1 || !snapshot2) return FALSE;
  return memcmp(snapshot1, snapshot2, ROUTER_XPT_SNAPSHOT) != 0 ? TRUE : FALSE;
}

// Bits are added to what the map already holds, so clear it first for a fresh result. `inputs` are
// array indexes, while the bits set are those of the inputs' numbers.
void router_xpt_map(BYTE* map, WORD map_size, const MEMIDX* inputs, WORD count) {
  if (!map || !inputs) return;
  for (WORD n = 0; n < count; ++n) {
    if (inputs[n] / 8 >= map_size) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      continue;
    }
    const WORD number = input_number(inputs[n]);
    // The map may be shorter than a full snapshot: 64 bytes take numbers up to 511. Larger ones,
    // and the 4096 of a missing input, are left out without a report.
    if (number / 8 < map_size && number < ROUTER_IO_CAPACITY)
      map[number >> 3] = static_cast<BYTE>(map[number >> 3] | (1u << (number & 7)));
  }
}

// One step of a walk: pass NONE to begin, then the returned position, until NONE comes back. The
// last input arrives together with NONE, so handle the input before testing the position, and
// don't pass that NONE in again, as it restarts the walk. Stale nodes are not filtered out here.
MEMIDX router_xpt_scan(MEMIDX, MEMIDX output_index, MEMIDX* input_index, MEMIDX position) {
  auto out = OUTPUT_AT(output_index);
  if (input_index) *input_index = NONE;
  if (!out) return NONE;
  const WORD node = position == NONE ? out->status.start : position;
  if (node == NONE) return NONE;
  WORD input = NONE;
  const WORD next = queue_forward(&input, node);
  if (input_index) *input_index = input;
  // A node that leads to itself counts as the end; its input is still delivered, and the walk
  // can't go round for ever.
  return next == node ? NONE : next;
}

// Despite looking like a plain read, this changes the queue: on a bitmap output it unqueues the
// nodes whose bit is clear. Inputs whose record is gone fall out too, as their number 4096 has no
// bit. Call it with the output held.
MEMIDX router_xpt_start(ROUTER_OUTPUT* o) {
  if (!o) return NONE;
  if (o->inputs) {
    router_detail::queue_walk(o->status.start, [&](WORD node, WORD input) {
      if (!bit_test(o->inputs, input_number(input)))
        _unqueue(nullptr, node, &o->status.start, &o->status.end, __FILE__, __LINE__);
    });
  }
  return o->status.start;
}

// ---- Readers ----

MEMIDX router_status_start(ROUTER_OUTPUT* output) { return router_xpt_start(output); }

// Delivers the input at *position and moves *position to the next node, so the last input comes
// with TRUE and the call after it returns FALSE. Begin with router_status_start.
BOOL router_status(ROUTER_OUTPUT* output, MEMIDX* input_index, MEMIDX* position) {
  if (!output || !position) return FALSE;
  if (output->output_type == OPT_NULL) return FALSE;
  if (output->output_type > OPT_MIXER) {
    // A corrupt record: dump it once and end the walk (never loop on it).
    dump_corrupt_output(output);
    return FALSE;
  }
  if (*position == NONE) return FALSE;
  WORD input = NONE;
  const WORD next = queue_forward(&input, *position);
  // A node that leads to itself would repeat the same input without end, so the walk stops here
  // and, unlike router_xpt_scan, doesn't deliver it.
  if (next == *position) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (input_index) *input_index = input;
  *position = next;
  return TRUE;
}

// Resolves the resource text, through the kept answers if possible, marks the output as being read
// and lists its selected inputs as text. The result is the length without the NUL; 0 with an empty
// buffer stands both for nothing selected and for a text that can't be resolved.
WORD get_router_status(const char* resource, char* buffer, WORD size, BOOL create, BOOL subscribe, UNIT_TYPE unit,
                       DEVIDX too_index, TALLY_OBJECT_TYPE too_type) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  char router_name[kNameMax + 1];
  char output_name[kNameMax + 1];
  if (!split_resource(resource, router_name, output_name) || !router_name[0] || !output_name[0]) return 0;
  MEMIDX router_index = NONE;
  MEMIDX output_index = NONE;
  if (kept_output(router_name, output_name, &router_index, &output_index)) {
    // What the look-up by name does besides: the reader depends on the output.
    if (too_index != DEVIDX_NONE && too_type != TOOBJ_NULL)
      router_hooks._tally_queue_object_insert(1, output_index, TIOBJ_ROP, too_index, too_type, __FILE__, __LINE__);
  } else {
    // If the look-up below itself creates a router or output, the generation moves on, and the
    // answer kept under this older value is looked up once more at the next read.
    const DWORD generation = name_table_generation();
    if (create) {
      if (get_router_index(router_name, &router_index) == RETVAL_FAIL) return 0;
    } else if (!find_router_index(router_name, &router_index)) {
      return 0;
    }
    output_index = find_router_output2(router_index, output_name, create, FALSE, too_index, too_type);
    if (output_index == NONE) return 0;
    keep_output(router_name, output_name, generation, router_index, output_index);
  }
  // Done on both paths, kept or looked up, so a kept answer doesn't cost the output its event and
  // status marks.
  router_output_event_set(output_index);
  router_output_set_status_required(output_index, subscribe);

  const bool statdev = unit == EXP_STATDEV;
  // An EXP_STATDEV reader gets full resource texts, such as "R1::CAM1 R1::CAM2"; others get
  // "CAM1,CAM2".
  const char separator = statdev ? ' ' : ',';
  std::string text;
  walk_selected(output_index, [&](MEMIDX input) {
    char name[kNameMax + 1] = {};
    // An input without a name ends the list: those queued after it are not shown either.
    if (input_display_name(router_index, input, name) == 0) return false;
    std::string entry = statdev ? std::string(router_name) + "::" + name : std::string(name);
    const size_t needed = entry.size() + (text.empty() ? 0 : 1);
    // One byte is reserved for the NUL, and an entry goes in whole or not at all. With size 10,
    // "CAM1" takes 4 and ",CAM2" 5 more, which just fills the 9 allowed; with size 9 the list ends
    // after "CAM1".
    if (text.size() + needed > static_cast<size_t>(size - 1)) return false;
    if (!text.empty()) text += separator;
    text += entry;
    return true;
  });
  memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<WORD>(text.size());
}

// A pure look-up beside get_router_status: it creates nothing, registers no dependent object and
// sets no event or status mark. It resolves the names afresh each time, though the input names
// still come through the kept ones.
WORD get_router_status2(const char* resource, char* buffer, WORD size, const char* delimiter) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  char router_name[kNameMax + 1];
  char output_name[kNameMax + 1];
  if (!split_resource(resource, router_name, output_name) || !router_name[0] || !output_name[0]) return 0;
  MEMIDX router_index = NONE;
  if (!find_router_index(router_name, &router_index)) return 0;
  const MEMIDX output_index = find_router_output(router_index, output_name, FALSE, FALSE);
  if (output_index == NONE) return 0;
  const char delim = (delimiter && *delimiter) ? delimiter[0] : '\0';
  std::string text;
  walk_selected(output_index, [&](MEMIDX input) {
    char name[kNameMax + 1] = {};
    if (input_display_name(router_index, input, name) == 0) return false;
    std::string entry = std::string(router_name) + "::" + name;
    if (delim) entry += delim;
    if (text.size() + entry.size() > static_cast<size_t>(size - 1)) return false;
    text += entry;
    return true;
  });
  if (!text.empty()) text.pop_back();
  memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<WORD>(text.size());
}

// Fills the buffer with NUL-terminated names and one more NUL at the end, the packed form that
// write_names reads when given the count. The result is the bytes used without that closing NUL.
// Without a buffer the count is 0.
WORD get_router_selected_names(MEMIDX router_index, MEMIDX output_index, WORD* count, char* buffer, WORD size) {
  WORD names = 0;
  WORD used = 0;
  if (buffer && size) buffer[0] = '\0';
  if (buffer && size) {
    walk_selected(output_index, [&](MEMIDX input) {
      char name[kNameMax + 1] = {};
      const WORD len = input_display_name(router_index, input, name);
      if (len == 0) return false;
      // Example with size 12 and names of 4 characters: the first needs 0+4+2 = 6, the second
      // 5+4+2 = 11, and a third would need 16 and ends the list. So buffer[used] below is in
      // range.
      if (used + len + 2 > size) return false;  // the name, its NUL and the closing NUL
      memcpy(buffer + used, name, len + 1);
      used = static_cast<WORD>(used + len + 1);
      ++names;
      return true;
    });
    buffer[used] = '\0';
  }
  if (count) *count = names;
  return used;
}

// Gives array indexes in queue order. A result equal to list_size may mean that the list was cut
// short.
WORD get_router_status5(MEMIDX output_index, MEMIDX* list, WORD list_size) {
  WORD n = 0;
  if (!list) return 0;
  walk_selected(output_index, [&](MEMIDX input) {
    if (n >= list_size) return false;
    list[n++] = input;
    return true;
  });
  return n;
}

// ---- Updates ----

BOOL _router_write_names_by_output_name(MEMIDX router_index, const char* output_name, WORD name_type, BOOL on,
                                        BOOL mixer, WORD count, const char* names, const char* file, int line) {
  // Held until the function returns, so the index found by name still means the same output when
  // it is written. The hand-over therefore runs under the lock too.
  auto gate = ROUTER_ARRAY_LOCKW(atp_router_output);
  const MEMIDX output_index = get_router_output_index(router_index, output_name, name_type);
  if (output_index == NONE) return FALSE;
  return detect_and_hand_over(router_index, output_index, [&] {
    write_names(router_index, output_index, name_type, on, mixer, count, names, file, line);
  });
}

BOOL _router_write_names(MEMIDX router_index, MEMIDX output_index, WORD name_type, BOOL on, BOOL mixer, WORD count,
                         const char* names, const char* file, int line) {
  return detect_and_hand_over(router_index, output_index, [&] {
    write_names(router_index, output_index, name_type, on, mixer, count, names, file, line);
  });
}

BOOL _router_write_inputs(MEMIDX router_index, MEMIDX output_index, BOOL on, BOOL mixer, WORD count,
                          const MEMIDX* inputs, const char* file, int line) {
  return detect_and_hand_over(router_index, output_index, [&] {
    // Null `inputs` writes nothing, yet the output is still handed over as unchanged. Without
    // `mixer` the last input of the list is the one that stays.
    for (WORD n = 0; inputs && n < count; ++n) write_input(router_index, output_index, inputs[n], mixer, on, file, line);
  });
}

BOOL _router_write_names_by_router_name(const char* router_name, const char* output_name, BOOL on, BOOL mixer,
                                        WORD count, const char* names, const char* file, int line) {
  auto gate = ROUTER_ARRAY_LOCKW(atp_router_output);
  MEMIDX router_index = NONE;
  if (!find_router_index(router_name, &router_index)) return FALSE;
  const MEMIDX output_index = output_by_name(router_index, output_name);
  if (output_index == NONE) return FALSE;
  // The output may be found under either name type, but the input names are looked up under type 1
  // alone.
  return detect_and_hand_over(router_index, output_index, [&] {
    write_names(router_index, output_index, 1, on, mixer, count, names, file, line);
  });
}

BOOL router_replace_name_list_by_output_name(MEMIDX router_index, const char* output_name, const char* list,
                                             BOOL create) {
  const MEMIDX output_index = find_router_output(router_index, output_name, create, FALSE);
  if (output_index == NONE) return FALSE;
  return router_replace_name_list(router_index, output_index, list);
}

BOOL router_replace_name_list_by_resource(const char* resource, const char* list) {
  char router_name[kNameMax + 1];
  char output_name[kNameMax + 1];
  if (!split_resource(resource, router_name, output_name) || !router_name[0] || !output_name[0]) return FALSE;
  MEMIDX router_index = NONE;
  if (!find_router_index(router_name, &router_index)) return FALSE;
  // The router must exist already, while a missing output is created on the way.
  return router_replace_name_list_by_output_name(router_index, output_name, list, TRUE);
}

BOOL router_replace_name_list(MEMIDX router_index, MEMIDX output_index, const char* list) {
  // Covers the clear and the rebuild, so that code taking the same lock doesn't meet the output
  // half filled.
  auto gate = ROUTER_ARRAY_LOCKW(atp_router_output);
  BYTE before[ROUTER_XPT_SNAPSHOT];
  router_xpt_clear(output_index, before, sizeof before);
  for (const char* p = list; p && *p;) {
    const char* comma = strchr(p, ',');
    const size_t len = comma ? static_cast<size_t>(comma - p) : strlen(p);
    if (len > kNameMax) break;  // a name of 21 characters or more ends the list
    // Empty items are skipped: "A,,B" selects A and B. A null or empty list selects nothing and so
    // just clears the output.
    if (len > 0) {
      char name[kNameMax + 1];
      memcpy(name, p, len);
      name[len] = '\0';
      // Names not known yet are created as inputs of the router.
      const MEMIDX input = find_router_input(router_index, name, TRUE, FALSE);
      if (input == NONE) {
        REPORT_ERROR(RPT_SOFTWARE, "Router input not created ");
        dbg_printf("(opidx=%d )", output_index);
      } else {
        write_input(router_index, output_index, input, TRUE, TRUE, __FILE__, __LINE__);
      }
    }
    if (!comma) break;
    p = comma + 1;
  }
  // Compared with the state before the clear: a list naming the inputs already selected counts as
  // unchanged, although all nodes were made anew.
  const bool changed = router_xpt_changed(output_index, before, sizeof before) != FALSE;
  hand_over(router_index, output_index, changed);
  return changed ? TRUE : FALSE;
}

// Brings the output to the given set by touching just the differences. With 3 and 5 selected and 5
// and 8 wanted, 3 is removed, 8 added, and 5 keeps its node. The other replace functions clear
// first and rebuild.
BOOL router_reconcile_inputs(MEMIDX router_index, MEMIDX output_index, WORD count, const MEMIDX* inputs) {
  bool changed = false;
  if (count == 0 || !inputs) {
    {
      auto gate = ROUTER_ARRAY_LOCKW(atp_router_output);
      changed = router_xpt_clear(output_index, nullptr, 0) != FALSE;
    }
    hand_over(router_index, output_index, changed, Order::tally_first);
    return changed ? TRUE : FALSE;
  }
  {
    auto gate = ROUTER_ARRAY_LOCKW(atp_router_output);
    // Both lists are complete before the first write, because removing nodes during the scan below
    // could pull the current position from under it.
    std::vector<MEMIDX> add;
    std::vector<MEMIDX> remove;
    for (WORD n = 0; n < count; ++n) {
      if (router_xpt_selected(output_index, inputs[n])) continue;
      if (add.size() >= ROUTER_XPT_LIST_MAX) {
        REPORT_ERROR(RPT_SOFTWARE, "Too many inputs selected on one output (1) ");
        continue;
      }
      add.push_back(inputs[n]);
    }
    MEMIDX position = NONE;
    // `continue` in a do-while jumps to the condition, so skipped inputs still end the loop when
    // the position is NONE.
    do {
      MEMIDX input = NONE;
      position = router_xpt_scan(router_index, output_index, &input, position);
      if (input == NONE) break;
      if (!router_xpt_selected(output_index, input)) continue;  // a stale node of a bitmap output
      bool listed = false;
      for (WORD n = 0; n < count && !listed; ++n) listed = inputs[n] == input;
      if (listed) continue;
      if (remove.size() >= ROUTER_XPT_LIST_MAX) {
        REPORT_ERROR(RPT_SOFTWARE, "Too many inputs selected on one output (2) ");
        continue;
      }
      remove.push_back(input);
    } while (position != NONE);
    // Removals come first so that an output going from one input to another stays without a
    // bitmap: its queue is empty when the new input arrives. Adding first would look like mixing
    // and allocate one.
    for (MEMIDX input : remove) {
      router_xpt_update(router_index, output_index, input, TRUE, FALSE, FALSE);
      // Asked of the state itself, because the return value of the update doesn't tell whether the
      // write took effect.
      if (!router_xpt_selected(output_index, input)) changed = true;
    }
    for (MEMIDX input : add) {
      router_xpt_update(router_index, output_index, input, TRUE, TRUE, FALSE);
      if (router_xpt_selected(output_index, input)) changed = true;
    }
  }
  // The inner braces have released the lock by now, so the hooks run outside it.
  hand_over(router_index, output_index, changed, Order::tally_first);
  return changed ? TRUE : FALSE;
}

// One step of an edit spread over several calls. The step naming the resource sets the two indexes
// and fills the snapshot; later steps pass no resource and use them again; the step with `process`
// compares and hands over once for all. The caller must keep indexes and snapshot between the
// calls. TRUE means that the step was carried through, not that a crosspoint changed.
BOOL router_expression_edit_step(const char* resource, const char* input_name, BOOL create, BOOL clear, BOOL set,
                                 BOOL toggle, BOOL process, MEMIDX* router_index, MEMIDX* output_index,
                                 BYTE* snapshot, WORD size) {
  if (!router_index || !output_index) return FALSE;
  bool have_output = false;
  if (resource) {
    char router_name[kNameMax + 1];
    char output_name[kNameMax + 1];
    split_resource(resource, router_name, output_name);
    MEMIDX found_router = NONE;
    if (router_name[0] && find_router_index(router_name, &found_router)) {
      const MEMIDX found_output =
          output_name[0] ? find_router_output(found_router, output_name, create, FALSE) : NONE;
      if (found_output == NONE) {
        if (create) REPORT_ERROR(RPT_SOFTWARE, "");
        return FALSE;
      }
      *router_index = found_router;
      *output_index = found_output;
      have_output = true;
    }
  }
  // A physical router's outputs carry what its driver reported: expressions never
  // write them, not even a clear.
  if (!router_is_virtual(*router_index)) return FALSE;
  if (*output_index == NONE) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (have_output) {
    // Both branches record the state before the edit; the clear also empties the output, so the
    // following inputs build a new selection instead of adding to the old one.
    if (clear)
      router_xpt_clear(*output_index, snapshot, size);
    else
      router_xpt_copy(*output_index, snapshot, size);
  }
  if (input_name && *input_name) {
    const MEMIDX input = find_router_input(*router_index, input_name, TRUE, FALSE);
    if (input == NONE) {
      REPORT_ERROR(RPT_SOFTWARE, "Router input not created ");
      dbg_printf("(opidx=%d )", *output_index);
    } else {
      BOOL on = set;
      // `toggle` overrides `set`. It looks at the state after a clear in the same step, so clear
      // with toggle turns the input on.
      if (toggle) on = router_xpt_selected(*output_index, input) ? FALSE : TRUE;
      write_input(*router_index, *output_index, input, TRUE, on, __FILE__, __LINE__);
    }
  }
  if (process) {
    // Without a snapshot there is nothing to compare with, and the edit is handed over as
    // unchanged.
    const bool changed = snapshot && router_xpt_changed(*output_index, snapshot, size) != FALSE;
    hand_over(*router_index, *output_index, changed);
  }
  return TRUE;
}

// Clears and rebuilds under one lock, then compares and hands over after releasing it. Null
// `inputs` or a count of 0 leaves the output empty; the same set as before counts as unchanged.
BOOL router_replace_inputs(MEMIDX router_index, MEMIDX output_index, WORD count, const MEMIDX* inputs) {
  BYTE before[ROUTER_XPT_SNAPSHOT];
  {
    auto gate = ROUTER_ARRAY_LOCKW(atp_router_output);
    router_xpt_clear(output_index, before, sizeof before);
    for (WORD n = 0; inputs && n < count; ++n)
      write_input(router_index, output_index, inputs[n], TRUE, TRUE, __FILE__, __LINE__);
  }
  const bool changed = router_xpt_changed(output_index, before, sizeof before) != FALSE;
  hand_over(router_index, output_index, changed);
  return changed ? TRUE : FALSE;
}

// TRUE means that the output was found, not that it had anything selected. No change detection and
// no hand-over follow, unlike the replace functions.
BOOL router_output_clear(MEMIDX router_index, const char* output_name) {
  const MEMIDX output_index = output_by_name(router_index, output_name);
  if (output_index == NONE) return FALSE;
  router_xpt_clear(output_index, nullptr, 0);
  return TRUE;
}

BOOL router_output_clear2(MEMIDX, MEMIDX output_index) {
  if (output_index == NONE) return FALSE;
  router_xpt_clear(output_index, nullptr, 0);
  return TRUE;
}

void router_input_deselect_all(MEMIDX router_index, MEMIDX input_index) {
  std::vector<MEMIDX> outputs;
  {
    // The router's output list is copied under the router array's lock, which is released before
    // the updates, so their hooks don't run with it held.
    auto gate = ROUTER_ARRAY_LOCK(atp_router);
    auto r = ROUTER_ELEMENT(ROUTER, atp_router, router_index);
    if (!r) return;
    router_detail::queue_walk(r->output_list.start, [&](WORD, WORD output) { outputs.push_back(output); });
  }
  for (MEMIDX output : outputs) {
    // Outputs that don't carry the input are passed over entirely, without even the unchanged
    // hand-over.
    if (!router_xpt_selected(output, input_index)) continue;
    detect_and_hand_over(router_index, output, [&] {
      // `mixer` is TRUE so that just this input is removed; with FALSE the output would lose all
      // its inputs.
      router_xpt_update(router_index, output, input_index, TRUE, FALSE, FALSE);
    });
  }
}
