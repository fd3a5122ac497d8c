// Tally areas and tally types, the TA records and the tally-area trace (see trace2.h).
#include "tally/trace2.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "config/cfg_save.h"
#include "memory/array.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/router_internal.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "system/option_globals.h"
#include "tally/signals.h"
#include "tally/tally.h"
#include "tally/tally_hooks.h"
#include "tally/tally_options.h"
#include "tally/tallyque.h"
#include "tally/trace.h"
#include "tally/trace_internal.h"

// Passes its arguments on unchanged, so the stored record carries the file and line of the
// original caller.
BOOL tally_area_cfg_store_default(WORD mtype, const char* message, WORD message_length, WORD message_source,
                                  const char* cfile, int line) {
  return _cfg_store(mtype, message, message_length, message_source, cfile, line);
}
// tally_type_create stores its records through this pointer and calls it without a null check, so
// whatever replaces the default must be a valid function.
BOOL (*tally_area_cfg_store)(WORD, const char*, WORD, WORD, const char*, int) = tally_area_cfg_store_default;

namespace {

using namespace trace_detail;

// In characters: 1 for the interface, then area, type and count as two hexadecimal digits each, so
// 1 + 2 + 2 + 2 = 7. The first destination starts at offset 7.
constexpr WORD kFixedFields = 7;  // interface, area, type, count
constexpr WORD kTrace2NamePart = 21;    // router or I/O name of a resource name, with its end

// Everything below is read and written under the router gate (RouterGate), which the
// run holds for its whole length; the gate may be taken again by its holder.
struct AreaState {
  // Outputs in the order they were assigned, without duplicates. An output is in a list exactly
  // when tally_output_assign2 has set the pair on its record, so a change to one must be made to
  // the other under the same gate.
  std::array<std::array<std::vector<MEMIDX>, TALLY_TYPES>, TALLY_AREAS> dest_list;
  // Highest type index given to each area, -1 for none after trace2_init. Like max_used_tally_area
  // it only grows: after a delete, the next run must still visit the emptied lists to switch their
  // inputs off.
  std::array<TLYIDX, TALLY_AREAS> max_used_tally_type{};
  TLYIDX max_used_tally_area = -1;
  // One byte per area and input, with bit t set when type t reaches the input. This array is
  // rebuilt by each run; the old one keeps the previous result until the new one has been compared
  // with it.
  std::array<BYTE, TALLY_AREAS * TALLY_AREA_INPUTS> onair_array_new{};
  std::array<BYTE, TALLY_AREAS * TALLY_AREA_INPUTS> onair_array_old{};
  // [area][type][0 previous run, 1 this run]
  std::array<std::array<std::array<std::vector<MEMIDX>, 2>, TALLY_TYPES>, TALLY_AREAS> source_list;
  // Marks the outputs on the path being walked, not all those visited: trace_tally_type sets a bit
  // on entry and clears it on the way out.
  std::vector<BYTE> outputs_traced;  // one bit per router output of the pool
  // Inputs this run may mark: the input pool size, capped at TALLY_AREA_INPUTS. It is the bound
  // that keeps the cell() indexes of the trace inside their row.
  WORD inputs_used = 0;
  // The columns a run has ever used (the largest inputs_used): no cell at or past it
  // is ever set, so a run clears, compares and copies the used areas' rows only that far.
  WORD columns_used = 0;
  DWORD overflows = 0;
};
// TRUE once an output has been given an area (max_used_tally_area above -1). Read by
// the run without the gate: an assignment made meanwhile requests a run of its own.
std::atomic<bool> any_area{false};
AreaState& state() {
  static AreaState* s = new AreaState();  // large; kept off the stack and alive to exit
  return *s;
}

// Rows are areas and columns are inputs: area 2, input 5 is element 2 * TALLY_AREA_INPUTS + 5.
// There is no range check here; an input that is too large would land in the next area's row, so
// callers check both indexes first.
BYTE& cell(std::array<BYTE, TALLY_AREAS * TALLY_AREA_INPUTS>& a, WORD area, MEMIDX input) {
  return a[static_cast<size_t>(area) * TALLY_AREA_INPUTS + input];
}

// TLYIDX is signed because -1 stands for "none used"; casting the limit to the same type keeps the
// comparison signed.
bool area_ok(TLYIDX a) { return a >= 0 && a < static_cast<TLYIDX>(TALLY_AREAS); }
bool type_ok(TLYIDX t) { return t >= 0 && t < static_cast<TLYIDX>(TALLY_TYPES); }

WORD pool_size(WORD array_type) {
  return array_type < ARRAY_TYPE_COUNT ? array_info[array_type].num_element : 0;
}

// Two hexadecimal digits; -1 when either is not one.
int hex2(const char* p) {
  int v = 0;
  for (int i = 0; i < 2; ++i) {
    const char c = p[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    v = v * 16 + d;
  }
  return v;
}

// Router and I/O of a resource name; FALSE when either part is empty.
bool split_resource(const char* name, char* router, char* io) {
  // Both parts are emptied first, so the caller has valid empty strings even when the name is
  // null.
  router[0] = io[0] = '\0';
  if (name == nullptr) return false;
  extract_resource_names(router, kTrace2NamePart, io, kTrace2NamePart, name);
  return router[0] != '\0' && io[0] != '\0';
}

// Walks upstream depth first: the output, the inputs in its status, the signal feeding each input,
// then that signal's output one level deeper. Every input met gets the bit of the type in the
// area's row. It relies on outputs_traced and inputs_used as set up by trace_all_tally_areas, and
// on the gate held there.
void trace_tally_type(MEMIDX initial_output, MEMIDX output, TLYIDX area, TLYIDX type, WORD level, BOOL subscribe) {
  AreaState& s = state();
  if (output == NONE) return;
  if (static_cast<size_t>(output) >= s.outputs_traced.size() * 8) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  const BYTE bit = static_cast<BYTE>(1u << (output % 8));
  // The output is already on the current path, so the crosspoints form a loop. Returning here ends
  // it without counting an overflow, and leaves the bit alone because it belongs to the caller
  // further up.
  if (s.outputs_traced[output / 8] & bit) {
    rmtlog(20, __LINE__, initial_output, output, NONE, level);
    return;
  }
  // With a limit of 3, outputs at levels 0, 1 and 2 are walked and a fourth one in the chain is
  // counted and reported. Inputs beyond that point stay unmarked by this path.
  if (level >= trace_depth_limit()) {
    ++s.overflows;
    trace_error_dump("trace overlow", initial_output, level, __FILE__, __LINE__);
    rmtlog(18, __LINE__, initial_output, output, NONE, level);
    return;
  }
  if (!area_ok(area)) {
    REPORT_ERROR(RPT_SOFTWARE, "Tally area out of range");
    return;
  }
  if (!type_ok(type)) {
    REPORT_ERROR(RPT_SOFTWARE, "Tally type out of range");
    return;
  }
  rmtlog(17, __LINE__, initial_output, output, NONE, level);
  // Set only after all the early returns above, so each set is matched by the clear at the end of
  // the function.
  s.outputs_traced[output / 8] |= bit;
  ++level;
  if (subscribe) router_output_set_status_required(output, TRUE);
  const BYTE mask = static_cast<BYTE>(1u << type);
  std::vector<MEMIDX> inputs;
  // The inputs go into a vector local to this level, so the recursion below cannot disturb the
  // list being looped over.
  gated_output_status(output, &inputs);
  for (MEMIDX in : inputs) {
    if (in >= s.inputs_used) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      continue;
    }
    BYTE& now = cell(s.onair_array_new, area, in);
    // Tested before the bit is set: an input reached along several paths enters this run's list
    // only once.
    if (!(now & mask)) s.source_list[area][type][1].push_back(in);
    now |= mask;
    // The old array does not change during the walk, so a missing bit there means the input was
    // off for this type in the previous run and has just come on.
    if (!(cell(s.onair_array_old, area, in) & mask)) {
      _tally_queue_change_list_update(in, TIOBJ_RIN, __FILE__, __LINE__);
      if (debug_flag[120] && type == 0) {
        char name[64];
        dbg_printf("\nTlyTrace: tally %03d:%s ON  ", in, router_full_input_name2(in, name, sizeof name, FALSE));
      }
    }
    if (debug_flag[71] && (debug_output_verbosity & 8)) {
      char name[64];
      dbg_printf("%s:%s ", "TLI:RIN", router_full_input_name2(in, name, sizeof name, FALSE));
    }
    const MEMIDX sig = gated_input_signal(in);
    // An input without a signal, or whose signal has no output, ends this branch; it has already
    // been marked above.
    const MEMIDX feeding = sig == NONE ? NONE : gated_signal_output(sig);
    if (feeding != NONE) {
      rmtlog(19, __LINE__, initial_output, output, in, level);
      trace_tally_type(initial_output, feeding, area, type, level, subscribe);
    }
  }
  // Frees the output for other paths. If the bit stayed set, a second destination sharing this
  // output, or the same output under another type, would stop here and lose its upstream inputs.
  s.outputs_traced[output / 8] &= static_cast<BYTE>(~bit);
}

// Finds the inputs that went off and makes this run's lists the previous ones. It must run after
// all destinations are traced, since an input counts as off only when its bit is missing from the
// finished new array.
void tally_source_list_clear() {
  AreaState& s = state();
  for (TLYIDX a = 0; a <= s.max_used_tally_area; ++a) {
    for (TLYIDX t = 0; t <= s.max_used_tally_type[a]; ++t) {
      auto& lists = s.source_list[a][t];
      const BYTE mask = static_cast<BYTE>(1u << t);
      for (MEMIDX in : lists[0]) {
        if (in < TALLY_AREA_INPUTS && !(cell(s.onair_array_new, a, in) & mask)) {
          _tally_queue_change_list_update(in, TIOBJ_RIN, __FILE__, __LINE__);
          if (debug_flag[120] && t == 0) {
            char name[64];
            dbg_printf("\nTlyTrace: tally %03d:%s OFF  ", in, router_full_input_name2(in, name, sizeof name, FALSE));
          }
        }
      }
      // This run's list becomes slot 0, and the outdated one is emptied so the next run can append
      // to slot 1 from the start.
      lists[0].swap(lists[1]);
      lists[1].clear();
    }
  }
}

}  // namespace

// Resets the lists, marks and both arrays, but not the assignments held by the output records. An
// output whose record still shows a pair would be turned away by tally_output_assign2 and stay out
// of the list. The overflow count keeps running.
BOOL trace2_init() {
  RouterGate routers;
  AreaState& s = state();
  for (auto& types : s.dest_list)
    for (auto& l : types) l.clear();
  for (auto& types : s.source_list)
    for (auto& pair : types)
      for (auto& l : pair) l.clear();
  s.max_used_tally_type.fill(-1);
  s.max_used_tally_area = -1;
  s.onair_array_new.fill(0);
  s.onair_array_old.fill(0);
  s.columns_used = 0;
  any_area = false;
  return TRUE;
}

// Assignment bits, count and flag are cleared together so that they agree. It does not remove the
// output from any destination list.
void onair_destination_init(ROUTER_OUTPUT* opt) {
  if (!opt) return;
  memset(opt->tally_type_assignment, 0, sizeof opt->tally_type_assignment);
  opt->tally_type_count = 0;
  opt->flags &= ~RIO_FLAG_TALLY_AREA;
}

// ---- Destination lists ----

void tally_output_assign2(TLYIDX tally_area, TLYIDX tally_type, MEMIDX, MEMIDX router_output, BOOL, BOOL) {
  if (!area_ok(tally_area) || !type_ok(tally_type) || router_output == NONE) return;
  {
    RouterGate routers;
    // A pair the output already has returns here, which keeps the list free of duplicates and
    // avoids a needless trace request.
    if (router_output_tally_area_get(router_output, tally_area, tally_type)) return;
    // The record is changed first; if it refuses, the list is left untouched and the two still
    // match.
    if (!router_output_tally_area_set(router_output, tally_area, tally_type)) return;
    AreaState& s = state();
    s.dest_list[tally_area][tally_type].push_back(router_output);
    s.max_used_tally_area = std::max(s.max_used_tally_area, tally_area);
    s.max_used_tally_type[tally_area] = std::max(s.max_used_tally_type[tally_area], tally_type);
    any_area = true;
  }
  // Requested after the gate is released, and only when something was really added.
  tally_onair_trace_request(TRUE);
}

// Splits the name and resolves router and output before the gate is taken for the list change.
// With create set, the lookups may add a missing router or output; a name lacking either part is
// ignored.
void tally_output_assign(TLYIDX tally_area, TLYIDX tally_type, const char* tally_destination, BOOL create,
                         BOOL subscribe, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  char rname[kTrace2NamePart], oname[kTrace2NamePart];
  if (!split_resource(tally_destination, rname, oname)) return;
  MEMIDX router = NONE;
  if (!_get_router_index(rname, &router, create) || router == NONE) return;
  const MEMIDX output = find_router_output2(router, oname, create, subscribe, tooindex, tootype);
  if (output == NONE) return;
  tally_output_assign2(tally_area, tally_type, router, output, create, subscribe);
}

void tally_type_delete(TLYIDX tally_area, TLYIDX tally_type) {
  if (!area_ok(tally_area) || !type_ok(tally_type)) return;
  bool any = false;
  {
    RouterGate routers;
    auto& list = state().dest_list[tally_area][tally_type];
    // The records are cleared while the list still names the outputs. The inputs themselves go off
    // in the run requested below, not here.
    for (MEMIDX out : list) router_output_tally_area_clear(out, tally_area, tally_type);
    any = !list.empty();
    list.clear();
  }
  if (any) tally_onair_trace_request(TRUE);
}

void tally_area_delete(TLYIDX tally_area) {
  if (!area_ok(tally_area)) return;
  TLYIDX last = -1;
  {
    RouterGate routers;
    // The gate is held just to read the highest type; tally_type_delete takes it again for each
    // type. For an area never used this is -1 and the loop does nothing.
    last = state().max_used_tally_type[tally_area];
  }
  for (TLYIDX t = 0; t <= last; ++t) tally_type_delete(tally_area, t);
}

void tally_output_delete(TLYIDX tally_area, TLYIDX tally_type, const char* tally_destination) {
  if (!area_ok(tally_area) || !type_ok(tally_type)) return;
  char rname[kTrace2NamePart], oname[kTrace2NamePart];
  if (!split_resource(tally_destination, rname, oname)) return;
  MEMIDX router = NONE;
  if (!_get_router_index(rname, &router, FALSE) || router == NONE) return;
  // Create and subscribe are off: deleting an unknown destination must not bring it into being.
  const MEMIDX output = find_router_output2(router, oname, FALSE, FALSE, DEVIDX_NONE, TOOBJ_NULL);
  if (output == NONE) return;
  bool removed = false;
  {
    RouterGate routers;
    auto& list = state().dest_list[tally_area][tally_type];
    auto it = std::find(list.begin(), list.end(), output);
    if (it != list.end()) {
      list.erase(it);
      removed = true;
      // The output was in the list, so its record should have had the pair; a refusal means the
      // two disagreed and is reported.
      if (!router_output_tally_area_clear(output, tally_area, tally_type)) REPORT_ERROR(RPT_SOFTWARE, "");
    }
  }
  if (removed) tally_onair_trace_request(TRUE);
}

// Returns the position in the list, not an output index. It holds only until the list next
// changes, because erasing an entry moves the later ones down.
MEMIDX tally_area_destination_find(MEMIDX output_index1, WORD tally_area, WORD tally_type) {
  if (tally_area >= TALLY_AREAS || tally_type >= TALLY_TYPES) return NONE;
  RouterGate routers;
  const auto& list = state().dest_list[tally_area][tally_type];
  auto it = std::find(list.begin(), list.end(), output_index1);
  return it == list.end() ? NONE : static_cast<MEMIDX>(it - list.begin());
}

// Returns the number copied, so a result equal to size may mean that the list is longer.
WORD tally_area_destinations(WORD tally_area, WORD tally_type, MEMIDX* outputs, WORD size) {
  if (tally_area >= TALLY_AREAS || tally_type >= TALLY_TYPES) return 0;
  RouterGate routers;
  const auto& list = state().dest_list[tally_area][tally_type];
  WORD n = 0;
  for (MEMIDX out : list) {
    if (n >= size) break;
    outputs[n++] = out;
  }
  return n;
}

TLYIDX tally_area_max_used() {
  RouterGate routers;
  return state().max_used_tally_area;
}

// The highest type index ever assigned in the area, even if its destinations have since been
// deleted; -1 when there was none.
TLYIDX tally_type_max_used(WORD tally_area) {
  if (tally_area >= TALLY_AREAS) return -1;
  RouterGate routers;
  return state().max_used_tally_type[tally_area];
}

// ---- TA records ----

BOOL tally_type_create(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                       WORD) {
  if (tally_hooks.webserver_enable() && messsage_content_length >= 5)
    tally_hooks.wapi_tally_area_retrieve(message_buffer, messsage_content_length);
  // Set before any check, so each early return still reports the length of the fixed fields.
  if (message_length) *message_length = kFixedFields;
  if (message_buffer == nullptr || messsage_content_length < kFixedFields) {
    REPORT_ERROR(RPT_WARNING, "");
    return TRUE;
  }
  const int area = hex2(message_buffer + 1);
  const int type = hex2(message_buffer + 3);
  const int count = hex2(message_buffer + 5);
  if (area <= 0 || area > TALLY_AREAS || type < 0 || type > TALLY_TYPES || count < 0) {
    REPORT_ERROR(RPT_WARNING, "");
    return TRUE;
  }
  const TLYIDX a = static_cast<TLYIDX>(area - 1);
  if (type == 0) {
    tally_area_delete(a);
    return TRUE;
  }
  const TLYIDX t = static_cast<TLYIDX>(type - 1);
  WORD end = kFixedFields;
  if (count == 0) {
    tally_type_delete(a, t);
  } else {
    // Each destination must end inside the content; one that does not ends the record.
    for (int i = 0; i < count && end < messsage_content_length; ++i) {
      const char* dest = message_buffer + end;
      // The search is limited to the remaining content. A destination "R:1" at offset 7 has its
      // NUL at 10, so len is 3 and the next one starts at 11.
      const void* nul = memchr(dest, '\0', messsage_content_length - end);
      if (nul == nullptr) break;
      const size_t len = static_cast<const char*>(nul) - dest;
      end = static_cast<WORD>(end + len + 1);
      // A name that is too long is skipped, but end has already moved past it, so the following
      // destinations are still read.
      if (len > TALLY_DESTINATION_MAX) continue;
      tally_output_assign(a, t, dest, TRUE, TRUE, DEVIDX_NONE, TOOBJ_NULL);
    }
  }
  if (message_length) *message_length = end;
  // Stores the record only up to the last complete destination, not the whole content received.
  tally_area_cfg_store(TALLY_AREA_MESSAGE_TYPE, message_buffer, end, message_source, __FILE__, __LINE__);
  return TRUE;
}

// ---- The trace ----

void trace_all_tally_areas() {
  if (!trace_tally_area_enable) return;
  // No output has an area: nothing to trace, and both arrays are all clear.
  if (!any_area.load()) return;
  bool changed = false;
  {
    RouterGate routers;
    AreaState& s = state();
    s.inputs_used = std::min<WORD>(pool_size(atp_router_input), TALLY_AREA_INPUTS);
    s.columns_used = std::max(s.columns_used, s.inputs_used);
    // Rounded up to whole bytes: 10 outputs need 2. Reassigned each run because the pool size may
    // differ from the last one.
    s.outputs_traced.assign((pool_size(atp_router_output) + 7) / 8, 0);
    // Areas past max_used_tally_area never had a destination: their rows stay clear.
    const size_t rows = static_cast<size_t>(s.max_used_tally_area + 1);
    const auto row = [&](std::array<BYTE, TALLY_AREAS * TALLY_AREA_INPUTS>& a, size_t r) {
      return a.data() + r * TALLY_AREA_INPUTS;
    };
    for (size_t r = 0; r < rows; ++r) memset(row(s.onair_array_new, r), 0, s.columns_used);
    for (TLYIDX a = 0; a <= s.max_used_tally_area; ++a) {
      for (TLYIDX t = 0; t <= s.max_used_tally_type[a]; ++t) {
        for (MEMIDX out : s.dest_list[a][t]) {
          rmtlog(16, __LINE__, out, a, t, 0);
          trace_tally_type(out, out, a, t, 0, TRUE);
        }
      }
    }
    // Needs the old lists and the finished new array, so it comes after the loops above.
    tally_source_list_clear();
    for (size_t r = 0; r < rows; ++r)
      if (memcmp(row(s.onair_array_new, r), row(s.onair_array_old, r), s.columns_used) != 0) changed = true;
    // The old array is overwritten only after both the walk and this comparison have used it. When
    // nothing changed the two are already equal and no calculation is posted.
    if (changed) {
      for (size_t r = 0; r < rows; ++r) memcpy(row(s.onair_array_old, r), row(s.onair_array_new, r), s.columns_used);
      _tally_calc_post(1, __FILE__, __LINE__);
    }
  }
  // Works off the changes queued during the run, after the gate has been released.
  if (changed) _tally_queue_change_list_execute(__FILE__, __LINE__);
}

// Branches cut off at the depth limit, added up over all runs.
DWORD tally_area_trace_overflows() {
  RouterGate routers;
  return state().overflows;
}

// ---- Questions ----

BYTE tally_input_bits(MEMIDX input_index, TLYIDX tally_area) {
  if (!area_ok(tally_area) || input_index >= TALLY_AREA_INPUTS) return 0;
  RouterGate routers;
  return cell(state().onair_array_new, tally_area, input_index);
}

BOOL tally_input(MEMIDX input_index, TLYIDX tally_area, TLYIDX tally_type) {
  // Checked before the shift, which would be undefined for a negative type.
  if (!type_ok(tally_type)) return FALSE;
  return (tally_input_bits(input_index, tally_area) & (1u << tally_type)) ? TRUE : FALSE;
}

BOOL check_tally_input_ex(const char* rname, const char* iname, TLYIDX tally_area, TLYIDX tally_type, BOOL create,
                          BOOL subscribe, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  MEMIDX router = NONE;
  if (!_get_router_index(rname, &router, create) || router == NONE) return FALSE;
  const MEMIDX in = find_router_input2(router, iname, create, subscribe, tooindex, tootype);
  if (in == NONE) return FALSE;
  return tally_input(in, tally_area, tally_type);
}

BOOL check_tally_input(const char* device_input, TLYIDX tally_area, TLYIDX tally_type, BOOL create, BOOL subscribe,
                       DWORD, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  // Areas and types are counted from 1 here.
  if (tally_area < 1 || tally_area > static_cast<TLYIDX>(TALLY_AREAS) || tally_type < 1 ||
      tally_type > static_cast<TLYIDX>(TALLY_TYPES))
    return FALSE;
  char rname[kTrace2NamePart], iname[kTrace2NamePart];
  if (!split_resource(device_input, rname, iname)) return FALSE;
  // The range check above makes the subtraction valid: area 1, type 1 asks for indexes 0, 0.
  return check_tally_input_ex(rname, iname, static_cast<TLYIDX>(tally_area - 1), static_cast<TLYIDX>(tally_type - 1),
                              create, subscribe, tooindex, tootype);
}

// ---- Debug page ----

namespace {

// Appends to a bounded text; false once it is full.
struct Text {
  char* buffer;
  WORD size;
  WORD used = 0;
  // One byte is always kept for the NUL. With size 8 and 5 used, room is 2: adding "abcd" writes
  // "ab", ends the text at index 7 and returns false.
  bool add(const std::string& s) {
    if (size == 0) return false;
    const WORD room = static_cast<WORD>(size - 1 - used);
    const WORD n = static_cast<WORD>(std::min<size_t>(room, s.size()));
    memcpy(buffer + used, s.data(), n);
    used = static_cast<WORD>(used + n);
    buffer[used] = '\0';
    return n == s.size();
  }
};

}  // namespace

BOOL tally_area_dump(char* buffer, WORD bufsize, WORD tally_area, WORD tally_type) {
  if (buffer == nullptr || bufsize == 0) return FALSE;
  buffer[0] = '\0';
  Text text{buffer, bufsize};
  char head[48];
  snprintf(head, sizeof head, "area=%02d type=%02d op=", tally_area, tally_type);
  text.add(head);
  // The heading is already in the buffer, so a request out of range still shows which area and
  // type were asked for.
  if (tally_area >= TALLY_AREAS || tally_type >= TALLY_TYPES) return FALSE;
  MEMIDX outputs[512];
  // Copies at most 512 outputs under the gate, so the names below are built without holding it.
  const WORD n = tally_area_destinations(tally_area, tally_type, outputs, 512);
  for (WORD i = 0; i < n; ++i) {
    MEMIDX router = NONE;
    if (auto out = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, outputs[i])) router = out->router;
    char name[64] = "";  // router::output
    get_router_dest_name(router, name, sizeof name, 1, outputs[i]);
    if (!text.add(std::string(name) + " ")) break;
  }
  // TRUE tells that the pair has destinations, even if the buffer was too small for all of them.
  return n > 0 ? TRUE : FALSE;
}

// Lists the inputs that are on, grouped by router, as in "area=01 tlytyp=0: R1:A,B R2:C".
void tally_status_dump(char* buffer, WORD bufsize, WORD tally_area, WORD tally_type) {
  if (buffer == nullptr || bufsize == 0) return;
  buffer[0] = '\0';
  Text text{buffer, bufsize};
  char head[48];
  snprintf(head, sizeof head, "area=%02d tlytyp=%d: ", tally_area, tally_type);
  text.add(head);
  if (tally_area >= TALLY_AREAS || tally_type >= TALLY_TYPES) return;
  // Covers the first 256 inputs at most; tallies on higher inputs do not appear here.
  const WORD last = std::min<WORD>(256, std::min<WORD>(pool_size(atp_router_input), TALLY_AREA_INPUTS));
  MEMIDX current_router = NONE;
  bool any_router = false;
  for (MEMIDX in = 0; in < last; ++in) {
    if (!tally_input(in, static_cast<TLYIDX>(tally_area), static_cast<TLYIDX>(tally_type))) continue;
    MEMIDX router = NONE;
    if (auto input = ROUTER_ELEMENT(ROUTER_INPUT, atp_router_input, in)) router = input->router;
    char full[64] = "";  // router::input
    get_router_source_name(router, full, sizeof full, 1, in);
    const char* sep = strstr(full, "::");
    // Keeps only the input part, since the router name is written once per group; a name without
    // "::" is used whole.
    const char* iname = sep ? sep + 2 : full;
    std::string piece;
    // Compares with the router of the last input listed, so a router whose inputs are not adjacent
    // in the pool starts a new group each time.
    if (router != current_router) {
      char rname[64] = "";
      get_router_name(rname, sizeof rname, router);
      piece = std::string(any_router ? " " : "") + rname + ":" + iname;
      current_router = router;
      any_router = true;
    } else {
      piece = std::string(",") + iname;
    }
    if (!text.add(piece)) break;
  }
}
