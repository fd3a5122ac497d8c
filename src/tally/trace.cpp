// Crosspoint traces, trace workspaces, the on-air trace and its bits, name migration
// and the control-function version (see trace.h).
#include "tally/trace.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/router_internal.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "router/rxpt.h"
#include "tally/tally_options.h"
#include "tally/signals.h"
#include "tally/tally.h"
#include "tally/tally_hooks.h"
#include "tally/tallyque.h"
#include "tally/trace2.h"
#include "tally/trace_internal.h"
#include "tally/variable.h"

// Follows signals upstream through the routers: an output's status gives its inputs, an input's
// source signal gives the output feeding it, and so on until an input has no signal. Source and
// input traces collect what they find in a pooled workspace list, while trace_all_onair marks bits
// in one word per input, puts inputs whose bits changed on the tally change list and executes it.
// Where both locks are needed, the router gate is taken before the on-air lock, and gated_
// functions expect the gate to be held. trace_init must run first, since the bit and workspace
// free stacks are empty until then.
WORD fnc_vers_xpt = 2;

namespace trace_detail {

// The bitmap trace_output, trace_output_sources and trace_input hand to trace_all_sources; with no
// bit set, the source trace excludes no output.
const BYTE kNoOutputsTraced[TRACE_OUTPUTS_TRACED_SIZE] = {};

// The gate must nest on one thread: trace_all_onair holds it while output_status, called below it,
// enters again.
RouterGate::RouterGate() { _array_enter(atp_router); }
RouterGate::~RouterGate() { _array_exit(atp_router); }

// A function-local static exists from the first call on, whatever the order of static
// initialisation. It is recursive, so a thread that holds it can still call accessors such as
// onair_word.
std::recursive_mutex& onair_lock() {
  static std::recursive_mutex lock;
  return lock;
}

void output_status(MEMIDX output_index, std::vector<MEMIDX>* inputs) {
  RouterGate routers;
  gated_output_status(output_index, inputs);
}

// The caller holds the router gate. The vector is emptied first, so an output without a record
// gives no inputs rather than the previous caller's.
void gated_output_status(MEMIDX output_index, std::vector<MEMIDX>* inputs) {
  inputs->clear();
  ROUTER_OUTPUT* out = gated_record<ROUTER_OUTPUT>(atp_router_output, output_index);
  if (!out) return;
  MEMIDX position = router_status_start(out);
  MEMIDX input = NONE;
  while (router_status(out, &input, &position)) inputs->push_back(input);
}

MEMIDX gated_input_signal(MEMIDX input_index) {
  const ROUTER_INPUT* in = gated_record<ROUTER_INPUT>(atp_router_input, input_index);
  return in ? in->source : NONE;
}

MEMIDX gated_signal_output(MEMIDX signal_index) {
  const SIGNAL* sig = gated_record<SIGNAL>(atp_signal, signal_index);
  return sig ? sig->output : NONE;
}

WORD input_priority(MEMIDX input_index) {
  RouterGate routers;
  const ROUTER_INPUT* in = gated_record<ROUTER_INPUT>(atp_router_input, input_index);
  return in ? in->priority : 0;
}

// One step upstream, from an input to the output that feeds it. NONE means either that the input
// has no signal or that its signal comes from no output; trace_input tests the signal separately
// to tell the two apart.
MEMIDX input_feeding_output(MEMIDX input_index) {
  const MEMIDX sig = router_input_signal(input_index);
  return sig == NONE ? NONE : signal_output(sig);
}

// A trace run without a dependent object passes TOOBJ_NULL or DEVIDX_NONE, and nothing is
// registered for it; trace_output_sources relies on this.
void register_object(MEMIDX io_index, TALLY_OBJECT_TYPE tiotype, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  if (tootype == TOOBJ_NULL || tooindex == DEVIDX_NONE) return;
  _tally_queue_object_insert(1, io_index, tiotype, tooindex, tootype, __FILE__, __LINE__);
}

void rmtlog(WORD event, int line, DWORD v1, DWORD v2, DWORD v3, DWORD v4) {
  if (debug_flag[124]) tally_hooks.rmtlog_event(event, line, v1, v2, v3, v4);
}

}  // namespace trace_detail

namespace {

using namespace trace_detail;

constexpr WORD kProgram = 0;
constexpr WORD kPreset = 1;

// ---- On-air state (under onair_lock) ----

// One input an on-air run gave a bit to: the output it was reached through and the
// input whose feeding signal led to that output (none for the bit's own signal's
// output). The run records an input once per bit, before anything behind it, so the
// chain of `via` entries ends at the top in as many steps as the run went down.
struct OnairStep {
  MEMIDX input;
  MEMIDX output;
  MEMIDX via;
};

// In the paired members, index 1 collects during a run and index 0 holds the last completed run;
// trace_source_list_clear swaps them at the end of each run, so readers under the lock use index
// 0.
struct OnairState {
  // Free bits per kind. unused[type] is both the number of free bits and the stack top, so the
  // next bit handed out is at unused[type] - 1.
  std::array<std::array<WORD, ONAIR_BITS_PER_KIND>, 2> unused_stack{};
  std::array<WORD, 2> unused{};
  std::array<MEMIDX, ONAIR_BITS> onair_signals{};
  std::array<DWORD, ONAIR_INPUTS * 2> onair_array{};  // current words, then the previous run's
  std::array<std::array<std::vector<MEMIDX>, 2>, ONAIR_BITS> source_list;  // [bit][0 previous, 1 this run]
  // Beside each source list and swapped with it: how the run reached each input it gave
  // the bit to (the first time only), and the bit's signal when the run traced it.
  std::array<std::array<std::vector<OnairStep>, 2>, ONAIR_BITS> reached;
  std::array<std::array<MEMIDX, 2>, ONAIR_BITS> traced_signal{};
  WORD onair_trace_level = 0;
  WORD inputs_used = 0;  // current words cleared and traced this run
  // One past the highest word a run has ever marked: no word at or past it is ever set,
  // in either half, so a run clears, compares and copies only that far.
  WORD words_marked = 0;
};
OnairState onair;

WORD trace_overflow = 0;
WORD trace_wrapped = 0;

// Both halves share one array: input 7 has its current word at 7 and its previous word at
// ONAIR_INPUTS + 7.
DWORD* current_words() { return onair.onair_array.data(); }
DWORD* previous_words() { return onair.onair_array.data() + ONAIR_INPUTS; }

// ---- Trace workspaces ----

struct Workspaces {
  std::mutex lock;  // guards the free stack only
  std::array<WORD, TRACE_LISTS> freelist{};
  WORD top = 0;
  // Each list holds (input, priority), the priority read once when the input is added.
  std::array<std::vector<std::pair<MEMIDX, WORD>>, TRACE_LISTS> lists;
};
Workspaces wksp;

// ---- Migration list ----

std::mutex migrate_lock;
// Routers to migrate, in the order they were added. A router added twice is held twice, and one
// delete event removes one entry.
std::vector<MEMIDX> migrate_list;

void onair_init() {
  std::lock_guard<std::recursive_mutex> hold(onair_lock());
  for (WORD i = 0; i < ONAIR_BITS_PER_KIND; ++i) {
    // Filled from high to low so that the lowest bit is on top: the first program bit handed out
    // is 0, the first preset bit is ONAIR_BITS_PER_KIND.
    onair.unused_stack[kProgram][i] = static_cast<WORD>(ONAIR_BITS_PER_KIND - 1 - i);
    onair.unused_stack[kPreset][i] = static_cast<WORD>(ONAIR_BITS - 1 - i);
  }
  onair.unused = {ONAIR_BITS_PER_KIND, ONAIR_BITS_PER_KIND};
  onair.onair_signals.fill(NONE);
  onair.onair_array.fill(0);
  onair.words_marked = 0;
  for (auto& lists : onair.source_list)
    for (auto& l : lists) l.clear();
  for (auto& lists : onair.reached)
    for (auto& l : lists) l.clear();
  for (auto& signals : onair.traced_signal) signals.fill(NONE);
}

void tl_wksp_init() {
  std::lock_guard<std::mutex> hold(wksp.lock);
  // Handle 0 ends up on top of the stack and is the first one given out.
  for (WORD i = 0; i < TRACE_LISTS; ++i) wksp.freelist[i] = static_cast<WORD>(TRACE_LISTS - 1 - i);
  wksp.top = TRACE_LISTS;
  for (auto& l : wksp.lists) l.clear();
}

// Inputs the router input pool can hold, within the words of the on-air table.
WORD onair_input_limit() {
  // The type number is checked before it indexes array_info; when it is out of range the limit is
  // 0, and a run then rejects each input it meets.
  const WORD pool = atp_router_input < ARRAY_TYPE_COUNT ? array_info[atp_router_input].num_element : 0;
  return std::min<WORD>(pool, ONAIR_INPUTS);
}

// Marks an output a trace enters.
void enter_output(MEMIDX output_index, BOOL subscribe, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  // The dependent object is registered even when the output turns out to have no inputs, so a
  // later change of this output can still lead to a new evaluation.
  register_object(output_index, TIOBJ_ROP, tooindex, tootype);
  if (subscribe) router_output_set_status_required(output_index, TRUE);
  router_output_event_set(output_index);
}

// The loop stop and the depth limit of the source traces; TRUE when the branch ends.
bool branch_stops(WORD initial_output_index, WORD output_index, WORD trace_level) {
  // Only a return to the starting output counts as a wrap. Level 0 is exempt because there the two
  // are equal by definition. A loop that does not pass through the starting output runs on until
  // the depth limit ends it.
  if (trace_level > 0 && output_index == initial_output_index) {
    ++trace_wrapped;
    trace_error_dump("trace wrapped", output_index, trace_level, __FILE__, __LINE__);
    return true;
  }
  if (trace_level >= trace_depth_limit()) {
    trace_error_dump("trace overlow", output_index, trace_level, __FILE__, __LINE__);
    ++trace_overflow;
    return true;
  }
  return false;
}

// The start of one level of a source or input trace: remote-log event `event` on entry,
// event + 1 at the loop stop and event + 2 at the depth limit (the branch then ends:
// FALSE); otherwise the output is entered.
bool start_level(WORD event, WORD initial_output_index, WORD output_index, WORD trace_level, BOOL subscribe,
                 SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  rmtlog(event, __LINE__, initial_output_index, output_index, NONE, trace_level);
  if (branch_stops(initial_output_index, output_index, trace_level)) {
    // branch_stops tests the wrap before the depth, so repeating the wrap condition here tells
    // which of the two ended the branch.
    const bool wrapped = trace_level > 0 && output_index == initial_output_index;
    rmtlog(static_cast<WORD>(event + (wrapped ? 1 : 2)), __LINE__, initial_output_index, output_index, NONE,
           trace_level);
    return false;
  }
  enter_output(output_index, subscribe, tooindex, tootype);
  return true;
}

// `via`: the input whose feeding signal this is (none for the bit's own signal).
void trace_onair(MEMIDX signal_index, WORD bit, BOOL subscribe, MEMIDX via) {
  // Recursive walk for one bit. The caller holds the on-air lock, and inputs_used and the cleared
  // current words must be set up before the first call.
  const MEMIDX output = signal_output(signal_index);
  if (output == NONE) return;
  // This return comes before the level is raised, so it needs no matching decrement.
  if (onair.onair_trace_level >= trace_depth_limit()) {
    ++trace_overflow;
    trace_error_dump("onair trace overflowed", output, onair.onair_trace_level, __FILE__, __LINE__);
    rmtlog(3, __LINE__, output, bit);
    return;
  }
  rmtlog(2, __LINE__, output, bit);
  ++onair.onair_trace_level;
  if (subscribe) router_output_set_status_required(output, TRUE);
  router_output_event_set(output);
  // One bit of the input's word, for example bit 17 gives 0x00020000, which preset_input sees in
  // the upper half.
  const DWORD mask = 1u << bit;
  std::vector<MEMIDX> inputs;
  output_status(output, &inputs);
  for (MEMIDX in : inputs) {
    // Checked before the input indexes the word table; a rejected input is neither listed nor
    // followed.
    if (in >= onair.inputs_used) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      continue;
    }
    // Listed before the test for an existing mark, so an input reached over two paths is in the
    // list twice. trace_source_list_clear filters such repeats.
    onair.source_list[bit][1].push_back(in);
    if (debug_flag[71] && (debug_output_verbosity & 0x20))
      dbg_printf("\ntrace_source_list_update: bit=%d rin=%d ", bit, in);
    // This test also ends routing loops: on the second arrival the input already has the bit, so
    // the walk does not go round again.
    if (current_words()[in] & mask) {
      // Reached again through another path: the input keeps the bit; only the walk
      // behind it is not repeated, and the rest of this output's inputs still count.
      REPORT_ERROR(RPT_INFO, "Input onair through multiple paths");
      continue;
    }
    current_words()[in] |= mask;
    // Recorded before the recursion, so the entry that a deeper step names as its `via` is already
    // there; onair_path depends on this chain.
    onair.reached[bit][1].push_back({in, output, via});
    // Marking input 40 raises the bound to 41. It has to cover each marked word, or the next run
    // would leave old bits standing.
    if (in >= onair.words_marked) onair.words_marked = static_cast<WORD>(in + 1);
    // Only a newly gained bit is posted here; lost bits can be found only after the walk, in
    // trace_source_list_clear.
    if (!(previous_words()[in] & mask)) _tally_queue_change_list_update(in, TIOBJ_RIN, __FILE__, __LINE__);
    const MEMIDX sig = router_input_signal(in);
    if (sig != NONE) {
      rmtlog(4, __LINE__, output, in, sig, onair.onair_trace_level);
      trace_onair(sig, bit, subscribe, in);
    }
  }
  --onair.onair_trace_level;
}

// Takes each input out of the previous run's list of each bit; an input that lost the
// bit goes on the change list (once). The run's list becomes the previous one.
void trace_source_list_clear() {
  std::unordered_set<MEMIDX> posted;
  for (WORD bit = 0; bit < ONAIR_BITS; ++bit) {
    const bool trace_debug = debug_flag[71] && (debug_output_verbosity & 0x20);
    if (trace_debug) dbg_printf("\ntrace_source_list_clear: bit=%d ", bit);
    // Emptied for each bit, so repeats are dropped within one bit only; an input that loses two
    // bits is posted once for each.
    posted.clear();
    auto& lists = onair.source_list[bit];
    // Suppose bit 3 was on input 7 and is now on input 9: trace_onair has posted 9, and this loop
    // finds 7 without the bit and posts it. A bit whose signal was deleted has an empty new list,
    // so its old inputs are posted the same way.
    for (MEMIDX in : lists[0]) {
      if (trace_debug) dbg_printf("rin=%d ", in);
      if (in < ONAIR_INPUTS && !(current_words()[in] & (1u << bit)) && posted.insert(in).second) {
        if (trace_debug) dbg_printf("(updchglist) ");
        _tally_queue_change_list_update(in, TIOBJ_RIN, __FILE__, __LINE__);
      }
    }
    lists[0].swap(lists[1]);
    lists[1].clear();
    auto& reached = onair.reached[bit];
    reached[0].swap(reached[1]);
    reached[1].clear();
    // Moved together with the lists, so onair_path reports the signal that was really traced even
    // if the bit has been given to another signal since.
    onair.traced_signal[bit][0] = onair.traced_signal[bit][1];
    onair.traced_signal[bit][1] = NONE;
  }
}

}  // namespace

// The configured maximum, capped by the ceiling so that a large setting cannot make the recursive
// traces go deeper than that.
WORD trace_depth_limit() { return std::min<WORD>(trace_level_maximum, TRACE_LEVEL_CEILING); }

// ---- Start-up and on-air bits ----

BOOL trace_init() {
  {
    std::lock_guard<std::mutex> hold(migrate_lock);
    migrate_list.clear();
  }
  onair_init();
  tl_wksp_init();
  return trace2_init();
}

BOOL onair_output_assign(WORD type, WORD* bit, WORD signal_index) {
  // Counts as success, but *bit is not written, so a caller must not read the bit after passing
  // NONE.
  if (signal_index == NONE) {
    REPORT_ERROR(RPT_INFO, "");
    return TRUE;
  }
  if (type > kPreset || bit == nullptr) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> hold(onair_lock());
  if (onair.unused[type] == 0) {
    REPORT_ERROR(RPT_WARNING, "Onair outputs exhausted");
    return FALSE;
  }
  // Last in, first out: the bit deleted most recently in this kind is the next one assigned.
  const WORD b = onair.unused_stack[type][--onair.unused[type]];
  *bit = b;
  onair.onair_signals[b] = signal_index;
  return TRUE;
}

// The caller must name the signal that holds the bit, so a stale or repeated delete is refused.
// The input words keep the bit until the next trace_all_onair.
BOOL onair_output_delete(WORD type, WORD bit, MEMIDX signal_index) {
  std::lock_guard<std::recursive_mutex> hold(onair_lock());
  const WORD first = type == kProgram ? 0 : ONAIR_BITS_PER_KIND;
  const bool in_kind = type <= kPreset && bit >= first && bit < first + ONAIR_BITS_PER_KIND;
  // in_kind comes first because it also bounds the index into onair_signals; the last test keeps
  // the push inside the stack.
  if (!in_kind || onair.onair_signals[bit] != signal_index || onair.unused[type] >= ONAIR_BITS_PER_KIND) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  onair.unused_stack[type][onair.unused[type]++] = bit;
  onair.onair_signals[bit] = NONE;
  return TRUE;
}

MEMIDX onair_bit_signal(WORD bit) {
  std::lock_guard<std::recursive_mutex> hold(onair_lock());
  return bit < ONAIR_BITS ? onair.onair_signals[bit] : NONE;
}

WORD onair_free_bits(WORD type) {
  std::lock_guard<std::recursive_mutex> hold(onair_lock());
  return type <= kPreset ? onair.unused[type] : 0;
}

DWORD onair_word(MEMIDX input_index) {
  std::lock_guard<std::recursive_mutex> hold(onair_lock());
  return input_index < ONAIR_INPUTS ? current_words()[input_index] : 0;
}

// Program bits fill the low half of the word and preset bits the high half, matching the bit
// numbers onair_init puts on the two stacks.
BOOL program_input(MEMIDX input_index) { return (onair_word(input_index) & 0x0000FFFFu) ? TRUE : FALSE; }
BOOL preset_input(MEMIDX input_index) { return (onair_word(input_index) & 0xFFFF0000u) ? TRUE : FALSE; }

WORD onair_path(WORD bit, MEMIDX input_index, ONAIR_HOP* hops, WORD size, MEMIDX* signal_index) {
  if (signal_index) *signal_index = NONE;
  if (bit >= ONAIR_BITS || input_index == NONE) return 0;
  std::lock_guard<std::recursive_mutex> hold(onair_lock());
  // The words are the last completed run's (a run holds the lock from start to end): an
  // input without the bit has no path on it, and its bit's list is not searched.
  if (input_index >= ONAIR_INPUTS || !(current_words()[input_index] & (1u << bit))) return 0;
  // Index 0 belongs to the same completed run as the current words, because the run swaps the
  // lists before it releases the lock.
  const std::vector<OnairStep>& reached = onair.reached[bit][0];
  const auto step_of = [&](MEMIDX in) -> const OnairStep* {
    if (in == NONE) return nullptr;
    for (const OnairStep& s : reached)
      if (s.input == in) return &s;
    return nullptr;
  };
  // Up from the input to the bit's own signal: as many steps as the run went down (the
  // bound only guards the walk).
  WORD count = 0;
  // A first pass only counts, since the hops are met from the input upwards but are stored from
  // the top down.
  for (const OnairStep* s = step_of(input_index); s && count < reached.size(); s = step_of(s->via)) ++count;
  if (count == 0) return 0;
  if (signal_index) *signal_index = onair.traced_signal[bit][0];
  // With count 3, the input itself goes to hops[2] and the step nearest the bit's signal to
  // hops[0]. With size 2, hops[2] is left out and the two steps nearest the signal are kept.
  WORD k = count;
  for (const OnairStep* s = step_of(input_index); s && k > 0; s = step_of(s->via)) {
    --k;
    if (hops && k < size) hops[k] = {s->output, s->input};
  }
  // The full length of the path, which may be more than size; a caller can pass null hops to learn
  // how much room is needed.
  return count;
}

void trace_all_onair() {
  if (!trace_onair_enable) return;
  bool changed = false;
  {
    RouterGate routers;
    std::lock_guard<std::recursive_mutex> hold(onair_lock());
    onair.inputs_used = onair_input_limit();
    // Only the current half is cleared; the previous half must survive until gains and losses have
    // been worked out against it.
    std::fill_n(current_words(), onair.words_marked, 0u);
    onair.onair_trace_level = 0;
    for (WORD bit = 0; bit < ONAIR_BITS; ++bit) {
      const MEMIDX sig = onair.onair_signals[bit];
      if (sig == NONE) continue;
      rmtlog(1, __LINE__, sig, bit);
      onair.traced_signal[bit][1] = sig;
      trace_onair(sig, bit, TRUE, NONE);
    }
    // Runs after the loop over the bits, because a loss can be judged only once that bit's walk is
    // complete.
    trace_source_list_clear();
    // Each input posted in this run gained or lost a bit, so its two words differ. Equal halves
    // therefore mean that this run posted nothing and there is nothing to execute.
    if (memcmp(current_words(), previous_words(), onair.words_marked * sizeof(DWORD)) != 0) {
      std::copy_n(current_words(), onair.words_marked, previous_words());
      changed = true;
      _tally_calc_post(1, __FILE__, __LINE__);
    }
  }
  // Done after the block has released the on-air lock and the router gate, so the evaluation
  // requests do not run under the locks taken here.
  if (changed) _tally_queue_change_list_execute(__FILE__, __LINE__);
}

// ---- Trace workspaces and lists ----

WORD tl_wksp_alloc() {
  WORD hdl = NONE;
  {
    std::lock_guard<std::mutex> hold(wksp.lock);
    if (wksp.top > 0) hdl = wksp.freelist[--wksp.top];
  }
  if (hdl == NONE) {
    REPORT_ERROR(RPT_FATAL, "");
    return NONE;
  }
  // Needs no lock: once popped, the handle belongs to this caller alone. Freeing leaves the old
  // entries in place, so they are dropped here.
  wksp.lists[hdl].clear();
  return hdl;
}

// Accepts NONE from a failed allocation as long as it lies outside the list range, and does
// nothing then. The caller must not use the handle afterwards, since another trace may get it at
// once.
void tl_wksp_free(WORD hdl) {
  if (hdl >= TRACE_LISTS) return;
  std::lock_guard<std::mutex> hold(wksp.lock);
  if (wksp.top < TRACE_LISTS) wksp.freelist[wksp.top++] = hdl;
}

// Copies at most size inputs in list order; the return value is the number copied, not the length
// of the list.
WORD trace_list_read(WORD tl_user, MEMIDX* inputs, WORD size) {
  if (tl_user >= TRACE_LISTS) return 0;
  const auto& l = wksp.lists[tl_user];
  const WORD n = static_cast<WORD>(std::min<size_t>(l.size(), size));
  for (WORD i = 0; i < n; ++i) inputs[i] = l[i].first;
  return n;
}

std::vector<MEMIDX> trace_detail::Workspace::list() const {
  std::vector<MEMIDX> out;
  if (hdl < TRACE_LISTS)
    for (const auto& e : wksp.lists[hdl]) out.push_back(e.first);
  return out;
}

namespace {
bool listed(const std::vector<std::pair<MEMIDX, WORD>>& l, MEMIDX input_index) {
  return std::any_of(l.begin(), l.end(), [&](const auto& e) { return e.first == input_index; });
}
}  // namespace

bool trace_detail::Workspace::contains(MEMIDX input_index) const {
  return hdl < TRACE_LISTS && listed(wksp.lists[hdl], input_index);
}

void insert_traced_input(WORD tl_user, MEMIDX input_index) {
  RouterGate routers;
  gated_insert_traced_input(tl_user, input_index);
}

// Keeps the list free of duplicates and in ascending priority order. An input already listed stays
// where it is, with the priority read when it was first added.
void trace_detail::gated_insert_traced_input(WORD tl_user, MEMIDX input_index) {
  if (tl_user >= TRACE_LISTS) return;
  auto& l = wksp.lists[tl_user];
  if (listed(l, input_index)) return;
  const ROUTER_INPUT* in = gated_record<ROUTER_INPUT>(atp_router_input, input_index);
  const WORD priority = in ? in->priority : 0;
  // Stops at the first entry of equal or higher priority, so among equals the newest comes first:
  // adding priority 3 to 1, 3, 3 puts it at index 1.
  auto at = std::find_if(l.begin(), l.end(), [&](const auto& e) { return e.second >= priority; });
  l.insert(at, {input_index, priority});
}

void trace_error_dump(const char*, MEMIDX, WORD, const char*, int) {}

BOOL _get_router_index(const char* router_name, MEMIDX* router_index, BOOL create) {
  if (router_name == nullptr || router_name[0] == '\0') return FALSE;
  if (create) return get_router_index(router_name, router_index) != RETVAL_FAIL ? TRUE : FALSE;
  return find_router_index(router_name, router_index);
}

// ---- Traces ----

namespace {

// Lists only the inputs where a branch ends. The count adds up branches while the list drops
// duplicates, so the count can be larger than the list.
WORD gated_trace_all_sources(WORD tl_user, WORD initial_output_index, WORD output_index, const char* output_name_for_debug,
                       BOOL create_x, BOOL subscribe, TQC_MODE tqc_mode, DWORD option, WORD trace_level,
                       const BYTE* outputs_traced, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  if (output_index == NONE) return 0;
  // One bit per output: output 19 is bit 3 of byte 2. A set bit ends the branch with 0, and the
  // level above then lists its own input as the source.
  if (outputs_traced && output_index < TRACE_OUTPUTS && (outputs_traced[output_index / 8] & (1u << (output_index % 8)))) {
    ++trace_overflow;
    return 0;
  }
  if (!start_level(6, initial_output_index, output_index, trace_level, subscribe, tooindex, tootype)) return 0;
  const WORD level = static_cast<WORD>(trace_level + 1);
  std::vector<MEMIDX> inputs;
  gated_output_status(output_index, &inputs);
  WORD count = 0;
  for (MEMIDX in : inputs) {
    // TQC_IP_ITM registers the dependent object on each input passed on the way; TQC_IP_ORG
    // further down registers it where an input ends the trace.
    if (tqc_mode & TQC_IP_ITM) register_object(in, TIOBJ_RIN, tooindex, tootype);
    const MEMIDX sig = gated_input_signal(in);
    // With this option set, an input reported as reentry ends the trace even though it has a
    // signal.
    const bool reentry = (option & TRACE_OPTION_REENTRY) && router_input_reentry(in, FALSE, FALSE, nullptr);
    if (reentry || sig == NONE) {
      gated_insert_traced_input(tl_user, in);
      if (tqc_mode & TQC_IP_ORG) register_object(in, TIOBJ_RIN, tooindex, tootype);
      ++count;
      continue;
    }
    const WORD n = gated_trace_all_sources(tl_user, initial_output_index, gated_signal_output(sig), output_name_for_debug, create_x,
                                     subscribe, tqc_mode, option, level, outputs_traced, tooindex, tootype);
    if (n > 0) {
      count = static_cast<WORD>(count + n);
    } else {
      // Nothing was found behind this input, because its signal has no output, that output has no
      // inputs, or the branch was stopped. The input then stands as the source itself: if input 12
      // is fed by output 7 and output 7 is empty, 12 is listed.
      gated_insert_traced_input(tl_user, in);
      ++count;
    }
  }
  return count;
}

// Lists intermediate inputs as well as the ends: output 5 with input 12, fed by output 7 with
// inputs 20 and 21, gives a count of 3, where the source trace gives 2.
WORD gated_trace_all_inputs(WORD tl_user, WORD initial_output_index, WORD output_index, BOOL create_x, BOOL subscribe,
                      TQC_MODE tqc_mode, DWORD option, WORD trace_level, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  if (output_index == NONE) return 0;
  if (!start_level(9, initial_output_index, output_index, trace_level, subscribe, tooindex, tootype)) return 0;
  const WORD level = static_cast<WORD>(trace_level + 1);
  std::vector<MEMIDX> inputs;
  gated_output_status(output_index, &inputs);
  WORD count = 0;
  for (MEMIDX in : inputs) {
    if (tqc_mode & TQC_IP_ITM) register_object(in, TIOBJ_RIN, tooindex, tootype);
    gated_insert_traced_input(tl_user, in);
    ++count;
    const MEMIDX sig = gated_input_signal(in);
    if (sig != NONE) {
      count = static_cast<WORD>(count + gated_trace_all_inputs(tl_user, initial_output_index, gated_signal_output(sig),
                                                          create_x, subscribe, tqc_mode, option, level, tooindex,
                                                          tootype));
    } else if (tqc_mode & TQC_IP_ORG) {
      register_object(in, TIOBJ_RIN, tooindex, tootype);
    }
  }
  return count;
}

}  // namespace

// The traces take the router gate once and walk under it.
WORD trace_all_sources(WORD tl_user, WORD initial_output_index, WORD output_index, const char* output_name_for_debug,
                       BOOL create_x, BOOL subscribe, TQC_MODE tqc_mode, DWORD option, WORD trace_level,
                       const BYTE* outputs_traced, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  RouterGate routers;
  return gated_trace_all_sources(tl_user, initial_output_index, output_index, output_name_for_debug, create_x, subscribe,
                                 tqc_mode, option, trace_level, outputs_traced, tooindex, tootype);
}

WORD trace_all_inputs(WORD tl_user, WORD initial_output_index, WORD output_index, BOOL create_x, BOOL subscribe,
                      TQC_MODE tqc_mode, DWORD option, WORD trace_level, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  RouterGate routers;
  return gated_trace_all_inputs(tl_user, initial_output_index, output_index, create_x, subscribe, tqc_mode, option,
                                trace_level, tooindex, tootype);
}

// request_no counts from 0 in the workspace's priority order, so 0 asks for the source with the
// lowest priority value. A number past the end of the list gives FALSE and leaves *input_index
// alone.
BOOL trace_output(MEMIDX output_index, int request_no, MEMIDX* input_index, BOOL create, BOOL subscribe,
                  TQC_MODE tqc_mode, DWORD option, SDVIDX tooindex, TALLY_OBJECT_TYPE totype) {
  if (output_index == NONE || request_no < 0) return FALSE;
  Workspace ws;
  if (ws.hdl == NONE) return FALSE;
  trace_all_sources(ws.hdl, output_index, output_index, "", create, subscribe, tqc_mode, option, 0, kNoOutputsTraced,
                    tooindex, totype);
  const auto list = ws.list();
  if (static_cast<size_t>(request_no) >= list.size()) return FALSE;
  if (input_index) *input_index = list[request_no];
  return TRUE;
}

WORD trace_output_sources(MEMIDX output_index, MEMIDX* inputs, WORD size) {
  if (output_index == NONE || inputs == nullptr || size == 0) return 0;
  Workspace ws;
  if (ws.hdl == NONE) return 0;
  // Called with neither subscription nor dependent object, so this query registers nothing on the
  // tally queues.
  trace_all_sources(ws.hdl, output_index, output_index, "", FALSE, FALSE, TQC_OP_AND_ORG, 0, 0, kNoOutputsTraced,
                    DEVIDX_NONE, TOOBJ_NULL);
  return trace_list_read(ws.hdl, inputs, size);
}

// An input without a signal gives FALSE and no callback. One with a signal but no source behind it
// gives FALSE after a single callback naming the input as its own source.
BOOL trace_input(MEMIDX input1_index, TRACE_INPUT_FNC fnc, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  const MEMIDX output = input_feeding_output(input1_index);
  if (router_input_signal(input1_index) == NONE) return FALSE;
  const MEMIDX router = router_input_host(input1_index);
  Workspace ws;
  if (ws.hdl == NONE) return FALSE;
  trace_all_sources(ws.hdl, output, output, "", FALSE, FALSE, TQC_OP_AND_ORG, 0, 0, kNoOutputsTraced, tooindex,
                    tootype);
  // The callbacks work from a copy of the list, after trace_all_sources has released the gate it
  // took.
  const auto list = ws.list();
  if (list.empty()) {
    if (fnc) fnc(router, input1_index, input1_index);
    return FALSE;
  }
  for (MEMIDX source : list)
    if (fnc) fnc(router, input1_index, source);
  return TRUE;
}

// ---- Name migration ----

void trace_and_migrate_event(MEMIDX router_index, WORD action) {
  std::lock_guard<std::mutex> hold(migrate_lock);
  if (action == 1) {
    if (debug_flag[59]) dbg_printf("\nMigrate event (add) rtr=%d ", router_index);
    migrate_list.push_back(router_index);
  } else if (action == 2) {
    if (debug_flag[59]) dbg_printf("\nMigrate event (del) rtr=%d ", router_index);
    auto it = std::find(migrate_list.begin(), migrate_list.end(), router_index);
    if (it != migrate_list.end()) {
      migrate_list.erase(it);
      if (debug_flag[59]) dbg_printf("(removed) ");
    }
  }
}

WORD trace_and_migrate_list(MEMIDX* routers, WORD size) {
  std::lock_guard<std::mutex> hold(migrate_lock);
  // A short buffer gets the first entries, and the return value does not show that some were left
  // out.
  const WORD n = static_cast<WORD>(std::min<size_t>(migrate_list.size(), size));
  std::copy_n(migrate_list.begin(), n, routers);
  return n;
}

// Gives the names to the inputs without a signal behind the output. The result is 0 on each path,
// so it does not tell whether a name was set.
WORD trace_to_origin_name(WORD initial_output_index, WORD output_index, const char* short_name,
                          const char* long_name, WORD priority, BOOL create, BOOL subscribe, WORD trace_level) {
  if (output_index == NONE) return 0;
  if (branch_stops(initial_output_index, output_index, trace_level)) return 0;
  RouterGate routers;
  if (debug_flag[59]) dbg_printf("output=%d ", output_index);
  if (subscribe) router_output_set_status_required(output_index, TRUE);
  router_output_event_set(output_index);
  std::vector<MEMIDX> inputs;
  output_status(output_index, &inputs);
  const MEMIDX initial_router = router_output_host(initial_output_index);
  for (MEMIDX in : inputs) {
    if (router_input_signal(in) != NONE) {
      // The result is not used: unlike the source trace, a branch that stops or leads nowhere does
      // not fall back to naming this input.
      trace_to_origin_name(initial_output_index, input_feeding_output(in), short_name, long_name, priority, create,
                           subscribe, static_cast<WORD>(trace_level + 1));
      continue;
    }
    const MEMIDX host = router_input_host(in);
    bool receive;
    int which;
    // The virtual-router option is tested first and wins when both option bits are set. With
    // neither set, each origin input is eligible; the extern option leaves out inputs on the
    // starting output's own router.
    if (trace_option_bitmap & TOBM_NM_VIRTUAL) {
      receive = router_is_virtual(host) != FALSE;
      which = 1;
    } else if (trace_option_bitmap & TOBM_NM_EXTERN) {
      receive = host != initial_router;
      which = 2;
    } else {
      receive = true;
      which = 3;
    }
    if (!receive) continue;
    set_router_input_name_conditionally2(in, short_name, long_name, priority);
    if (debug_flag[59]) dbg_printf("\n\tMigration complete (%d) ", which);
  }
  return 0;
}

void trace_and_migrate_names() {
  std::vector<MEMIDX> routers;
  {
    std::lock_guard<std::mutex> hold(migrate_lock);
    // Works on a copy so that migrate_lock is not held during the scan; add and delete events
    // arriving meanwhile take effect at the next call.
    routers = migrate_list;
  }
  if (debug_flag[59]) dbg_printf("\nMigrate router scan: ");
  static constexpr STYLE kStyles[5] = {DS_PRIMARY, DS_PRIMARY, DS_SECONDARY, DS_SHORT, DS_LONG};
  for (MEMIDX r : routers) {
    WORD short_style = 0, long_style = 0;
    // The upper bound keeps both styles inside kStyles, where style 2 means DS_SECONDARY. Style 0
    // means no name of that length: the lookup is skipped and the name stays empty.
    if (!get_router_migration_style(r, &short_style, &long_style) || short_style > 4 || long_style > 4) continue;
    if (debug_flag[59]) dbg_printf("\nMigrate router %d style=%d,%d ", r, short_style, long_style);
    // The cursor is a limited resource; a router that gets none is skipped in this pass. The scan
    // loop has no early exit, so the unregister after it is reached for each cursor obtained.
    const WORD cursor = router_input_list_register(r);
    if (cursor >= ROUTER_CURSORS) continue;
    for (MEMIDX in = router_input_list_scan(cursor, r, TRUE); in != NONE; in = router_input_list_scan(cursor, r, FALSE)) {
      char short_name[ROUTER_LABEL_SIZE] = "", long_name[ROUTER_LABEL_SIZE] = "";
      if (short_style != 0)
        get_router_styled_input_name2(r, in, short_name, ROUTER_LABEL_SIZE - 1, kStyles[short_style]);
      if (long_style != 0) get_router_styled_input_name2(r, in, long_name, ROUTER_LABEL_SIZE - 1, kStyles[long_style]);
      const MEMIDX output = input_feeding_output(in);
      if (output == NONE) continue;
      if (debug_flag[59]) dbg_printf("\n\tMigrate input=%d names=%s,%s", in, short_name, long_name);
      // The output is both start and current output at level 0, as branch_stops expects. The
      // priority is that of the input giving the name, not of the origin receiving it.
      trace_to_origin_name(output, output, short_name, long_name, input_priority(in), TRUE, TRUE, 0);
    }
    router_input_list_unregister(cursor, r);
  }
}

// ---- Control-function version ----

void trace_variable_hdlr(SYSVAR_TYPE type, const char* info) {
  if (type != SV_CTLFNC_VERSION) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  char names[2][21] = {}, values[2][21] = {};
  // Each field takes at most 20 characters, which leaves room for the terminator in the 21-byte
  // arrays. "xpt=3" gives 2 and "a=1,xpt=3" gives 4; half a pair, as in "xpt=3,a", gives 3 and the
  // whole text is ignored, as is null.
  const int n = info ? sscanf(info, "%20[^=]=%20[^,],%20[^=]=%20[^,]", names[0], values[0], names[1], values[1]) : 0;
  if (n != 2 && n != 4) return;
  // Works from the last pair to the first, so the first one wins on a repeated name: "xpt=3,xpt=2"
  // ends with 3. A value that is not a number becomes 0 through atoi.
  for (int pair = n / 2 - 1; pair >= 0; --pair)
    if (strcasecmp(names[pair], "xpt") == 0) fnc_vers_xpt = static_cast<WORD>(atoi(values[pair]));
  // The version in force is written back even if no pair was named xpt, so the variable then shows
  // the unchanged value.
  sysvar_printf(type, "XPT=V%d", fnc_vers_xpt);
}
