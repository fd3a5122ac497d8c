// Tally dependency queues and the change list (see tallyque.h).
#include "tally/tallyque.h"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "comm/comm_change.h"
#include "exec/exec.h"
#include "exec/rws.h"
#include "gpi/gpiport.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/bformat.h"
#include "platform/crash.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/routeroc.h"
#include "router/routerio_tally.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/tally.h"
#include "tally/tally_options.h"
#include "tally/variable.h"

// WORD_NONE in both ends means empty. Start, end and the count change together under
// tq_chg_lst_rws.
QUEUE_START tally_queue_change_list = {WORD_NONE, WORD_NONE};
DWORD tally_queue_change_list_count = 0;

namespace {

constexpr int TALLYQUE_DBG_TLYQ = 71;         // "7 - TlyQ Debug"
constexpr int DBG_TLYQ2 = 74;        // "A - TlyQ Debug 2"
constexpr int DBG_NO_LIMIT = 86;     // "6 - disable queue limit"
constexpr int DBG_TQ_CHECKS = 111;   // "F - Tally Queue Checks"
constexpr int DBG_NO_SEARCH = 113;   // "1 - No TlyQue search"
// Inputs are numbered from 0, so this allows 10240 of them.
constexpr WORD TALLYQUE_GPI_INPUT_LAST = 10239;
// Bits that must be clear in a TOOBJ_ROC or TOOBJ_BTN index: 0x00000012 passes, 0x00010012 does
// not.
constexpr DWORD ROC_INDEX_MISFIT = 0xF7FF0000;
constexpr DWORD SDV_TAG = 0x10000000;
// Bits that must be clear in a status-device index, while SDV_TAG must be set: 0x10000005 passes,
// 0x10001005 and 0x00000005 do not.
constexpr DWORD SDV_MISFIT = 0x0800F000;
constexpr WORD NAME_SIZE = 128;

RW_SEMAPHORE tq_chg_lst_rws;
std::once_flag tq_lock_made;

// The change-list lock, made on first use too: owners may report changes before the
// tally engine's start-up step has run.
RW_SEMAPHORE* tq_lock() {
  std::call_once(tq_lock_made, [] { rws_init(&tq_chg_lst_rws, "tlyq_chq_lock", 142); });
  return &tq_chg_lst_rws;
}

// Indexed by TALLY_OBJECT_TYPE, so the order must follow that enum. Input types (TLI) and output
// types (TLO) share one numbering.
const char* const type_names[NUM_TALLY_OBJECT_TYPE] = {"TOBJ_NULL", "TLI:RIN", "TLI:ROP", "TLI:GPI", "TLI:VAR",
                                                       "TLO:UMD",   "TLO:GPO", "TLO:ROC", "TLO:BTN"};

bool debug_on() { return debug_flag[TALLYQUE_DBG_TLYQ] && (debug_output_verbosity & 0x100); }

// Reports at the caller's file and line. The callers carry on sensibly if the report returns,
// which is why returns and breaks follow many of these calls.
void fatal_at(const char* cfile, int line, const char* comment = "") {
  _report_error(RPT_FATAL, comment, cfile, line, FALSE, FALSE);
}

// ---- The owners' queue operations, by input type ----

struct TALLY_INPUT_OWNER {
  // Adds a registration to the object's update queue, where it waits for the next shift.
  BOOL (*append)(MEMIDX object, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype);
  BOOL (*queued)(MEMIDX object, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype);
  // Makes the registrations gathered in the update queue the ones that iterate_next walks.
  void (*shift)(MEMIDX object);
  // Walks the shifted registrations. Position WORD_NONE asks for the first one; next comes back as
  // the position to pass in the following call, or WORD_NONE after the last. FALSE means there was
  // no entry.
  BOOL (*iterate_next)(MEMIDX object, WORD position, WORD* next, DEVIDX* tooindex, TALLY_OBJECT_TYPE* tootype);
  // The same walk over the update queue, used here for listings.
  BOOL (*update_next)(MEMIDX object, WORD position, WORD* next, DEVIDX* tooindex, TALLY_OBJECT_TYPE* tootype);
  void (*name)(MEMIDX object, char* buffer, WORD length);
  const char* insert_tag;     // listing tag after an append
  const char* no_insert_tag;  // listing tag after a skipped registration
};

// The lambdas fit router functions to the table's signatures. The name lambda drops the returned
// pointer, so _tally_input_object_name calls the router's name functions itself.
const TALLY_INPUT_OWNER router_input_owner = {
    .append = router_input_tally_queue,
    .queued = router_input_tally_object_queued,
    .shift = [](MEMIDX o) { router_input_tally_queue_shift(o); },
    .iterate_next = router_input_tally_iterate_next,
    .update_next = router_input_tally_update_next,
    .name = [](MEMIDX o, char* b, WORD n) { router_full_input_name2(o, b, n, TRUE); },
    .insert_tag = "TQOBjInsrtRIN",
    .no_insert_tag = "TQOBjNoInsrRIN",
};

const TALLY_INPUT_OWNER router_output_owner = {
    .append = router_output_tally_queue,
    .queued = router_output_tally_object_queued,
    .shift = [](MEMIDX o) { router_output_tally_queue_shift(o); },
    .iterate_next = router_output_tally_iterate_next,
    .update_next = router_output_tally_update_next,
    .name = [](MEMIDX o, char* b, WORD n) { router_full_output_name2(o, b, n, TRUE); },
    .insert_tag = "TQOBjInsrtRop",
    .no_insert_tag = "TQOBjNoInsrROP",
};

// A GPI input has no text name here; its number stands in, padded to three digits: 7 gives "007".
const TALLY_INPUT_OWNER gpi_input_owner = {
    .append = gpiport_gpi_input_tally_queue,
    .queued = gpiport_gpi_input_tally_object_queued,
    .shift = [](MEMIDX o) { gpiport_gpi_input_tally_queue_shift(o); },
    .iterate_next = gpiport_gpi_input_tally_iterate_next,
    .update_next = gpiport_gpi_input_tally_update_next,
    .name = [](MEMIDX o, char* b, WORD n) { MySnprintf(b, n, "%03d", o); },
    .insert_tag = "TQOBjInsrtGPI",
    .no_insert_tag = "TQOBjNoInsrGPI",
};

// variable_tally_queue answers WORD_NONE on failure, which the append lambda turns into the
// table's FALSE.
const TALLY_INPUT_OWNER variable_owner = {
    .append = [](MEMIDX o, DEVIDX i, TALLY_OBJECT_TYPE t) -> BOOL { return variable_tally_queue(o, i, t) != WORD_NONE; },
    .queued = variable_tally_object_queued,
    .shift = variable_tally_queue_shift,
    .iterate_next = variable_tally_iterate_next,
    .update_next = variable_tally_update_next,
    .name = [](MEMIDX o, char* b, WORD n) { variable_get_name(WORD_NONE, 2, b, n, o); },
    .insert_tag = "TQOBjInsrtVAR",
    .no_insert_tag = "TQOBjNoInsrVAR",
};

// The owner of an input type; null for any other type.
const TALLY_INPUT_OWNER* owner_of(TALLY_OBJECT_TYPE tiotype) {
  switch (tiotype) {
    case TIOBJ_RIN: return &router_input_owner;
    case TIOBJ_ROP: return &router_output_owner;
    case TIOBJ_GPI: return &gpi_input_owner;
    case TIOBJ_VAR: return &variable_owner;
    default: return nullptr;
  }
}

// ---- Change list ----

// Appends an entry at the tail and applies the length or the age rule (one head entry
// at most). Caller holds nothing; takes tq_chg_lst_rws.
void change_list_append(TALLY_QUEUE entry, const char* filename, int line) {
  rws_lockw(tq_lock());
  // The count rises only when the entry was really linked, so that it keeps matching the list.
  if (_queueTally_after(&entry, tally_queue_change_list.end, &tally_queue_change_list.start,
                        &tally_queue_change_list.end, __FILE__, __LINE__))
    ++tally_queue_change_list_count;
  // The debug flag switches off both the length and the age rule.
  if (!debug_flag[DBG_NO_LIMIT] && tally_queue_change_list.start != WORD_NONE) {
    // A limit of 0 means no length rule. With a limit of 100, the entry that makes the count 101
    // pushes out the oldest one and the count is 100 again.
    if (tally_queue_change_list_limit != 0 && tally_queue_change_list_count > tally_queue_change_list_limit) {
      _unqueueTally(nullptr, tally_queue_change_list.start, &tally_queue_change_list.start,
                    &tally_queue_change_list.end, __FILE__, __LINE__);
      --tally_queue_change_list_count;
      if (debug_on())
        dbg_printf("\nTQ_ChgInsert(%s-%d):TX change event dropped from queue (quecnt=%d) ", extract_filename(filename), line,
                   static_cast<int>(tally_queue_change_list_count));
    } else if (tally_queue_change_list_timeout != 0) {
      // The age rule is reached only when the length rule dropped nothing. It looks at the head
      // alone, since entries join at the tail and the head has normally waited longest.
      TALLY_QUEUE head{};
      queueTally_forward(&head, tally_queue_change_list.start);
      const LONG age = exec_elapsed_check(head.gtick);
      if (age > tally_queue_change_list_timeout) {
        _unqueueTally(nullptr, tally_queue_change_list.start, &tally_queue_change_list.start,
                      &tally_queue_change_list.end, __FILE__, __LINE__);
        --tally_queue_change_list_count;
        if (debug_on())
          dbg_printf("\nTQ_ChgInsert(%s-%d):TX change event dropped from queue (age=%d) ", extract_filename(filename), line,
                     static_cast<int>(age));
      }
    }
  }
  rws_unlockw(&tq_chg_lst_rws);
}

void change_list_update(MEMIDX tioindex, TALLY_OBJECT_TYPE tiotype, const char* filename, int line) {
  if (debug_on()) {
    char name[NAME_SIZE];
    dbg_printf("\nTQ_ChgInsert(%s-%d):%s#0x%x:%s qcnt=%d ", extract_filename(filename), line, tally_queue_type_name(tiotype),
               tioindex, _tally_input_object_name(tioindex, tiotype, name, sizeof name, __FILE__, __LINE__),
               static_cast<int>(tally_queue_change_list_count));
  }
  // The entry is on the list, and the list lock free again, before the post below asks for an
  // evaluation, so whoever serves the post can find it.
  change_list_append(TALLY_QUEUE{.type = tiotype, .index = tioindex, .gtick = exec_time_stamp()}, filename, line);
  tally_queue_change_list_dump("TQChange", filename, line);
  _tally_calc_post(1, filename, line);
}

void print_entry(const TALLY_QUEUE& entry) {
  char name[NAME_SIZE];
  dbg_printf("%s:%d,%s ", tally_queue_type_name(entry.type), static_cast<int>(entry.index),
             _tally_input_object_name(memidx_from_devidx(entry.index), entry.type, name, sizeof name, __FILE__,
                                      __LINE__));
}

// ---- Debug locks ----

// What one debug lock call took, so that its unlock releases exactly that.
struct DebugLockHeld {
  bool control = false;
  bool dbgpage = false;
  bool expcode = false;
  bool eval = false;
  bool router = false;
};
// One record per lock call of this thread, so calls may nest. Debug flags and lock switches can
// change between lock and unlock; the unlock goes by the record and not by their present values.
thread_local std::vector<DebugLockHeld> debug_lock_stack;

// Takes the locks in the order debug page, expression code, evaluation; debug_unlock releases them
// in reverse. Each one is noted in held as soon as it is taken.
void evaluation_locks(DebugLockHeld& held, WORD level) {
  pthread_rwlock_rdlock(&dbgpage_rwlock);
  held.dbgpage = true;
  if (expression_evaluation_lock) {
    rws_lockw(&expcode_rws);
    held.expcode = true;
  }
  if (gpi_prioritization_lock) {
    pthread_rwlock_rdlock(&eval_rwlock);
    held.eval = true;
  }
  // Paired with rws_lock_uncheck in debug_unlock. It has no field of its own: dbgpage is set on
  // every run of this function and stands for it.
  rws_lock_check(level);
}

void debug_lock(BOOL expcode_lock, bool roc) {
  DebugLockHeld held;
  const WORD level = roc ? 5 : 47;
  // With either debug flag set, the router control lock and the router array lock surround the
  // evaluation locks, whatever expcode_lock says.
  if (debug_flag[TALLYQUE_DBG_TLYQ] || debug_flag[DBG_TLYQ2]) {
    router_control_lock2();
    held.control = true;
    evaluation_locks(held, level);
    array_lockw(atp_router);
    held.router = true;
  } else if (expcode_lock) {
    evaluation_locks(held, level);
  }
  // Pushed even when nothing was taken, so that every unlock finds the record of its own lock
  // call.
  debug_lock_stack.push_back(held);
}

void debug_unlock() {
  if (debug_lock_stack.empty()) {
    REPORT_ERROR(RPT_SOFTWARE, "tally queue debug unlock without lock");
    return;
  }
  const DebugLockHeld held = debug_lock_stack.back();
  debug_lock_stack.pop_back();
  if (held.router) array_unlockw(atp_router);
  // This flag covers the level check as well, which is undone before the locks it was made for are
  // released.
  if (held.dbgpage) {
    rws_lock_uncheck();
    if (held.eval) pthread_rwlock_unlock(&eval_rwlock);
    if (held.expcode) rws_unlockw(&expcode_rws);
    pthread_rwlock_unlock(&dbgpage_rwlock);
  }
  if (held.control) router_control_unlock2();
}

}  // namespace

// Hands every node back to the pool and leaves an empty list. Changes reported before this call
// are dropped, not executed.
void tally_queue_init() {
  rws_lockw(tq_lock());
  while (tally_queue_change_list.start != WORD_NONE)
    _unqueueTally(nullptr, tally_queue_change_list.start, &tally_queue_change_list.start, &tally_queue_change_list.end,
                  __FILE__, __LINE__);
  tally_queue_change_list = {WORD_NONE, WORD_NONE};
  tally_queue_change_list_count = 0;
  rws_unlockw(&tq_chg_lst_rws);
}

// ---- Registration ----

void _tally_queue_object_insert(WORD length, MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype,
                                DEVIDX tally_output_object, TALLY_OBJECT_TYPE tootype, const char* filename,
                                int line) {
  // With TRUE a malformed index is reported as fatal. The result is not needed: 0xFFFFFFFF and
  // TOOBJ_NULL pass this check and are turned away below.
  tallyqueue_output_object_index_is_valid(tally_output_object, tootype, TRUE);
  const bool trace = debug_flag[TALLYQUE_DBG_TLYQ] && (debug_output_verbosity & 0x20);
  const char* fail = nullptr;
  if (tally_output_object == 0xFFFFFFFF || tally_input_object == WORD_NONE)
    fail = "\nTQ_ObjectInsert fail (1) %d,%d,%d,%d %s-%d";
  else if (tiotype == TIOBJ_NULL)
    fail = "\nTQ_ObjectInsert fail (2) %d,%d,%d,%d %s-%d";
  else if (tootype == TOOBJ_NULL)
    fail = "\nTQ_ObjectInsert fail (3) %d,%d,%d,%d %s-%d";
  // A null object on either side is an ordinary case: it registers nothing and is mentioned only
  // in the trace.
  if (fail != nullptr) {
    if (trace)
      dbg_printf(fail, tally_input_object, tiotype, static_cast<int>(tally_output_object), tootype,
                 extract_filename(filename), line);
    return;
  }
  if (tiotype >= NUM_TALLY_OBJECT_TYPE) fatal_at(filename, line);
  if (tootype >= NUM_TALLY_OBJECT_TYPE) fatal_at(filename, line);
  const TALLY_INPUT_OWNER* owner = owner_of(tiotype);
  // Reached for an output type given as the input, as well as for a type outside the enum.
  if (owner == nullptr) {
    fatal_at(filename, line);
    return;
  }
  MEMIDX first = tally_input_object;
  // One input for every type except GPI; the length given for a variable is not looked at.
  DWORD count = 1;
  if (tiotype == TIOBJ_GPI) {
    // The range stops at the last GPI input: a length past it would register inputs
    // that do not exist (and an index past 0xFFFF would wrap to the first ones).
    if (first > TALLYQUE_GPI_INPUT_LAST) return;
    count = length;
    // With first 10230 and length 20 the count becomes 10239 - 10230 + 1 = 10, so inputs 10230 to
    // 10239 are registered. A length of 0 registers nothing.
    if (count > static_cast<DWORD>(TALLYQUE_GPI_INPUT_LAST - first) + 1) count = static_cast<DWORD>(TALLYQUE_GPI_INPUT_LAST - first) + 1;
  } else if ((tiotype == TIOBJ_RIN || tiotype == TIOBJ_ROP) && length != 1) {
    fatal_at(filename, line);
  }
  // With the debug flag set, registrations are appended without looking for an equal one, so
  // duplicates can build up in the queue.
  const bool search = !debug_flag[DBG_NO_SEARCH];
  for (DWORD i = 0; i < count; ++i) {
    const MEMIDX input = static_cast<MEMIDX>(first + i);
    // An evaluation registers its output on each input it reads, often the same input again; the
    // search keeps one entry per pair.
    const bool skip = search && owner->queued(input, tally_output_object, tootype);
    if (!skip) {
      owner->append(input, tally_output_object, tootype);
      // An optional check that the entry just appended can be found. Verbosity bit 0x01 chooses
      // between a fatal and a software report.
      if (tiotype == TIOBJ_GPI && debug_flag[DBG_TQ_CHECKS] &&
          !owner->queued(input, tally_output_object, tootype)) {
        if (debug_output_verbosity & 0x01)
          fatal_at(filename, line);
        else
          _report_error(RPT_SOFTWARE, "Item missing from tally queue", filename, line, FALSE, FALSE);
      }
    }
    // Appends are listed whenever the dump's own flags allow it, skipped registrations only with
    // verbosity bit 0x80. The 1 selects the update queue, where new registrations go.
    if (!skip || (debug_output_verbosity & 0x80))
      tally_queue_output_object_list_dump(0, skip ? owner->no_insert_tag : owner->insert_tag, 1, input, tiotype,
                                          filename, line);
  }
}

void _tally_queue_statdev_object_insert(WORD length, MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype,
                                       SDVIDX tally_output_object, const char* filename, int line) {
  // Works out the output type from the device itself, so the caller cannot register a GPI output
  // as a display or the reverse.
  _tally_queue_object_insert(length, tally_input_object, tiotype, tally_output_object,
                             tally_queue_status_device_object_type(tally_output_object), filename, line);
}

TALLY_OBJECT_TYPE tally_queue_status_device_object_type(SDVIDX statdev_index) {
  return status_device_is_GPI(statdev_index) ? TOOBJ_GPO : TOOBJ_UMD;
}

void _tally_queue_change_list_update(MEMIDX tioindex, TALLY_OBJECT_TYPE tiotype, const char* filename, int line) {
  change_list_update(tioindex, tiotype, filename, line);
}

// Takes the same path as _tally_queue_change_list_update: append, dump, post.
void _tally_queue_change_list_update2(MEMIDX tioindex, TALLY_OBJECT_TYPE tiotype, const char* filename, int line) {
  change_list_update(tioindex, tiotype, filename, line);
}

// ---- Execution ----

void _tally_queue_change_list_execute(const char* filename, int line) {
  if (debug_on()) dbg_printf("\nTQ_ChgListExecute(%d) ", line);
  tally_queue_change_list_dump("TQExecute", filename, line);
  // Bounds the passes, not the entries. Changes reported while a pass runs make another pass
  // necessary, so without a bound objects that keep changing each other could hold the caller
  // here.
  const DWORD bound = tally_queue_change_list_limit != 0 ? tally_queue_change_list_limit : TALLY_QUEUE_PASS_BOUND;
  // Entries whose requests were refused wait here until the passes are over, so that
  // a later pass of this execution does not ask the same refusing objects again.
  std::vector<TALLY_QUEUE> refused;
  DWORD passes = 0;
  // When the bound is reached, whatever has been reported since the last pass stays on the shared
  // list for a later execution.
  while (passes < bound) {
    QUEUE_START pass;
    rws_lockw(tq_lock());
    // The whole list is detached under the lock and the shared one left empty. The pass can then
    // be walked without the lock, and changes reported meanwhile collect for the next pass.
    pass = tally_queue_change_list;
    tally_queue_change_list = {WORD_NONE, WORD_NONE};
    tally_queue_change_list_count = 0;
    rws_unlockw(&tq_chg_lst_rws);
    if (pass.start == WORD_NONE) break;
    ++passes;
    debug_rsclock_set(TRUE);
    DWORD done = 0;
    while (pass.start != WORD_NONE) {
      const WORD node = pass.start;
      TALLY_QUEUE entry{};
      // Copies the entry and reads its successor while the node is still linked; the node is freed
      // only after the execution.
      const WORD next = queueTally_forward(&entry, node);
      const bool self_linked = next == node;
      const BOOL accepted = _tally_queue_execute(memidx_from_devidx(entry.index), entry.type, filename, line);
      ++done;
      if (!accepted) {
        // For example, with A accepted and B refused, A is done and B is held here; B returns to
        // the list after the last pass and the pending mark records that work is left.
        refused.push_back(entry);
        tally_pending_set();
      }
      if (debug_on()) {
        dbg_printf(accepted ? "\nTQ_ChgListExecute(%d) (done) cnt=%d " : "\nTQ_ChgListExecute(%d) (pending) cnt=%d ",
                   line, static_cast<int>(done));
        print_entry(entry);
      }
      if (self_linked) {
        fatal_at(__FILE__, __LINE__);
        // The node cannot be unlinked from a list that loops on it: it goes back to the
        // pool alone, and what followed it is out of reach.
        queueTally_release(node);
        // Ends this pass only; the outer loop goes on with what was reported in the meantime.
        break;
      }
      // No copy is asked for, since entry already holds the contents. Unlinking moves pass.start
      // on to the next node, which drives the loop.
      _unqueueTally(nullptr, node, &pass.start, &pass.end, __FILE__, __LINE__);
    }
    debug_rsclock_set(FALSE);
  }
  // Passes cannot exceed the bound, so this report needs a bound of at least 100.
  if (passes > 99) fatal_at(__FILE__, __LINE__);
  // The entries keep their first gtick, so the age rule counts from the original change and not
  // from the refusal. Nothing is posted here; tally_pending_set has already marked the work.
  for (const TALLY_QUEUE& entry : refused) change_list_append(entry, filename, line);
}

// Asks every output object registered on the input for an evaluation. FALSE means at least one
// refused and the change must be tried again.
BOOL _tally_queue_execute(MEMIDX tiobj, TALLY_OBJECT_TYPE tiotype, const char* filename, int line) {
  if (debug_on())
    dbg_printf("\nTQExecute(%s-%d) TIObj %s:%d: ", extract_filename(filename), line, tally_queue_type_name(tiotype), tiobj);
  // Must come before the walk: it brings in the registrations made since the last execution.
  // Objects that register again while being evaluated then land in the update queue and do not
  // lengthen the walk.
  tally_queue_shift(tiobj, tiotype);
  tally_queue_output_object_list_dump(0, "TQObjListExec", 0, tiobj, tiotype, filename, line);
  const TALLY_INPUT_OWNER* owner = owner_of(tiotype);
  // Nothing can depend on a type without an owner, so the change counts as done; FALSE would bring
  // it back again and again.
  if (owner == nullptr) return TRUE;
  DWORD refusals = 0;
  WORD position = WORD_NONE;
  for (;;) {
    WORD next = WORD_NONE;
    DEVIDX tooindex = 0;
    TALLY_OBJECT_TYPE tootype = TOOBJ_NULL;
    if (!owner->iterate_next(tiobj, position, &next, &tooindex, &tootype)) break;
    // Something the object reads changed: a text held for running out of budget is
    // evaluated in full again.
    exp_refusal_release(tootype, tooindex);
    // Called through the table, so another function can be put in its place. A refusal does not
    // stop the walk: the remaining objects are still asked.
    if (!tally_queue_ops.request_evaluate(tooindex, tootype, filename, line)) {
      ++refusals;
      // Not evaluated, so it did not register again: it still depends on the input.
      if (!owner->queued(tiobj, tooindex, tootype)) owner->append(tiobj, tooindex, tootype);
    }
    if (debug_on()) {
      char in_name[NAME_SIZE];
      char out_name[NAME_SIZE];
      dbg_printf("\nTQExecute(%s-%d) %s:%d,%s ", extract_filename(filename), line, tally_queue_type_name(tiotype), tiobj,
                 _tally_input_object_name(tiobj, tiotype, in_name, sizeof in_name, __FILE__, __LINE__));
      dbg_printf("%s:0x%x,%s eval req sent ", tally_queue_type_name(tootype), static_cast<unsigned>(tooindex),
                 _tally_output_object_name(tooindex, tootype, out_name, sizeof out_name, __FILE__, __LINE__));
    }
    // An entry that names itself as its successor would keep this loop running for ever.
    if (next != WORD_NONE && next == position) {
      fatal_at(__FILE__, __LINE__);
      break;
    }
    if (next == WORD_NONE) break;
    position = next;
  }
  return refusals == 0 ? TRUE : FALSE;
}

void tally_queue_shift(MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype) {
  // A type without an owner has no queues, and the call does nothing.
  if (const TALLY_INPUT_OWNER* owner = owner_of(tiotype)) owner->shift(tally_input_object);
}

// ---- Evaluation requests ----

const TALLY_QUEUE_OPS tally_queue_ops_default = {.request_evaluate = _tally_queue_output_object_request_evaluate};
// A changeable copy of the defaults; assigning tally_queue_ops_default restores it.
TALLY_QUEUE_OPS tally_queue_ops = tally_queue_ops_default;

// Sends the request to whoever evaluates the object. FALSE can come only from
// _statdev_evaluation_request, so of all types only status devices can refuse; the others answer
// TRUE.
BOOL _tally_queue_output_object_request_evaluate(SDVIDX tooindex, TALLY_OBJECT_TYPE tootype, const char* filename,
                                                 int line) {
  switch (tootype) {
    case TOOBJ_UMD:
    case TOOBJ_GPO: {
      DWORD type = 0;
      WORD pport = 0;
      WORD port_idx = 0;
      // A device destroyed since it registered has nothing left to evaluate: the
      // request is done (its entries go at the input's next shift).
      if (__sdvalloc_lockr(tooindex, filename, line) == nullptr) return TRUE;
      // The three values are read under one read lock so that they describe the same device. The
      // lock is given back before the request, which needs only the copies.
      statdev_get_info(tooindex, SDINFO_TYPE, &type);
      statdev_get_info(tooindex, SDINFO_PHYSICAL_PORT, &pport);
      statdev_get_info(tooindex, SDINFO_PORT_IDX, &port_idx);
      __sdvalloc_unlockr(tooindex, filename, line);
      return _statdev_evaluation_request(EXP_STATDEV, static_cast<SDTYPE>(type), pport, port_idx, tooindex, filename,
                                         line);
    }
    case TOOBJ_ROC:
      if (tooindex & ROC_INDEX_MISFIT) fatal_at(filename, line);
      tally_single_evaluation_request(EXP_ROPC, tooindex);
      return TRUE;
    case TOOBJ_BTN:
      comm_button_change_evaluation_request(EXP_BUTTON, memidx_from_devidx(tooindex));
      return TRUE;
    default:
      return TRUE;
  }
}

// The direct way for a caller that wants no answer: unlike the function above, it does not look
// the status device up and cannot report a refusal.
void tally_queue_evaluation_request(TALLY_OBJECT_TYPE tootype, DEVIDX device_index) {
  switch (tootype) {
    case TOOBJ_UMD:
    case TOOBJ_GPO:
      tally_single_evaluation_request(EXP_STATDEV, device_index);
      break;
    case TOOBJ_ROC:
      if (device_index & ROC_INDEX_MISFIT) fatal_at(__FILE__, __LINE__);
      tally_single_evaluation_request(EXP_ROPC, device_index);
      break;
    case TOOBJ_BTN:
      // Buttons get no request on this path; a changed input reaches them through
      // _tally_queue_output_object_request_evaluate.
      break;
    default:
      fatal_at(__FILE__, __LINE__);
  }
}

TALLY_OBJECT_TYPE tally_queue_output_object_type(UINT unit_type, DEVIDX device_index) {
  switch (unit_type) {
    case EXP_STATDEV: return tally_queue_status_device_object_type(device_index);
    case EXP_ROPC: return TOOBJ_ROC;
    // These units keep no dependency entries: _tally_queue_object_insert registers nothing for
    // TOOBJ_NULL.
    case EXP_NULL:
    case EXP_QMXTM:
    case EXP_RESOURCE: return TOOBJ_NULL;
    default:
      fatal_at(__FILE__, __LINE__);
      return TOOBJ_NULL;
  }
}

// ---- Names and checks ----

const char* tally_queue_type_name(TALLY_OBJECT_TYPE type) {
  // The empty string for a type outside the table lets callers pass the result straight to a %s.
  return type < NUM_TALLY_OBJECT_TYPE ? type_names[type] : "";
}

char* _tally_output_object_name(SDVIDX tooindex, TALLY_OBJECT_TYPE tootype, char* name_buffer,
                                UINT name_buffer_length, const char* cfile, int line) {
  if (name_buffer == nullptr || name_buffer_length == 0) return name_buffer;
  // Clamped before the cast, which would otherwise wrap: a buffer of 70000 would be taken as 4464.
  const WORD size = static_cast<WORD>(name_buffer_length > 0xFFFF ? 0xFFFF : name_buffer_length);
  // Leaves a valid empty string for the case that the type is unknown and nothing else is written.
  name_buffer[0] = '\0';
  switch (tootype) {
    case TOOBJ_UMD:
    case TOOBJ_GPO: statdev_get_name(name_buffer, size, tooindex); break;
    case TOOBJ_ROC: roc_get_name(name_buffer, size, memidx_from_devidx(tooindex)); break;
    case TOOBJ_BTN: {
      const char* name = router_full_input_name2(memidx_from_devidx(tooindex), name_buffer, size, TRUE);
      // The name may come back in other storage than the buffer; copying it keeps the promise that
      // the result is in name_buffer.
      if (name != name_buffer) MySnprintf(name_buffer, size, "%s", name);
      break;
    }
    default: fatal_at(extract_filename(cfile), line);
  }
  return name_buffer;
}

char* _tally_input_object_name(MEMIDX tioindex, TALLY_OBJECT_TYPE tiotype, char* name_buffer,
                               UINT name_buffer_length, const char* filename, int line) {
  if (name_buffer == nullptr || name_buffer_length == 0) return name_buffer;
  const WORD size = static_cast<WORD>(name_buffer_length > 0xFFFF ? 0xFFFF : name_buffer_length);
  name_buffer[0] = '\0';
  const TALLY_INPUT_OWNER* owner = owner_of(tiotype);
  if (owner == nullptr) {
    fatal_at(extract_filename(filename), line);
    return name_buffer;
  }
  // The router inputs and outputs bypass owner->name because the returned pointer is needed here.
  if (tiotype == TIOBJ_RIN || tiotype == TIOBJ_ROP) {
    // The router's name functions may answer with a constant "" instead of the buffer.
    const char* name = tiotype == TIOBJ_RIN ? router_full_input_name2(tioindex, name_buffer, size, TRUE)
                                            : router_full_output_name2(tioindex, name_buffer, size, TRUE);
    if (name != name_buffer) MySnprintf(name_buffer, size, "%s", name);
  } else {
    owner->name(tioindex, name_buffer, size);
  }
  return name_buffer;
}

BOOL tally_output_object_validate(TALLY_OBJECT_TYPE tootype, const char* cfile, int line) {
  // Relies on the output types being consecutive in the enum, from TOOBJ_UMD to TOOBJ_BTN.
  if (tootype >= TOOBJ_UMD && tootype <= TOOBJ_BTN) return TRUE;
  _report_error(RPT_FATAL, "tally output object error", extract_filename(cfile), line, FALSE, FALSE);
  return FALSE;
}

// Checks the form of an index, not whether the object exists. The fatal argument decides whether a
// bad index is also reported; an unknown type is reported in either case.
BOOL tallyqueue_output_object_index_is_valid(DEVIDX tally_output_object, TALLY_OBJECT_TYPE tootype, BOOL fatal) {
  BOOL valid;
  if (tally_output_object == 0xFFFFFFFF || tootype == TOOBJ_NULL) {
    // "No object" counts as valid, so callers that cannot use it have to test for it themselves.
    valid = TRUE;
  } else if (tootype == TOOBJ_UMD || tootype == TOOBJ_GPO) {
    // The result can be any non-zero value before the conversion, but && reduces it to true or
    // false.
    valid = (tally_output_object & SDV_TAG) && !(tally_output_object & SDV_MISFIT);
  } else if (tootype == TOOBJ_ROC || tootype == TOOBJ_BTN) {
    valid = (tally_output_object & ROC_INDEX_MISFIT) == 0;
  } else {
    fatal_at(__FILE__, __LINE__);
    return FALSE;
  }
  if (!valid && fatal) fatal_at(__FILE__, __LINE__);
  return valid;
}

// ---- Diagnostics ----

void tally_queue_change_list_dump(const char* str, const char*, int line) {
  // Needs the debug flag and both verbosity bits, 0x40 and 0x08.
  if (!debug_flag[TALLYQUE_DBG_TLYQ] || !(debug_output_verbosity & 0x40) || !(debug_output_verbosity & 0x08)) return;
  rws_lockw(tq_lock());
  // Entries are copied under the lock and printed after it is released, so the name lookups, which
  // go to the owners, do not run while the change list is locked.
  std::vector<TALLY_QUEUE> entries;
  for (WORD node = tally_queue_change_list.start; node != WORD_NONE;) {
    TALLY_QUEUE entry{};
    const WORD next = queueTally_forward(&entry, node);
    entries.push_back(entry);
    // The entry has been copied already, so a list that loops on itself is still printed up to
    // that point.
    if (next == node) {
      fatal_at(__FILE__, __LINE__);
      break;
    }
    node = next;
  }
  rws_unlockw(&tq_chg_lst_rws);
  dbg_printf("\nTQCL:%04d:%-15s:", line, str);
  for (const TALLY_QUEUE& entry : entries) {
    char name[NAME_SIZE];
    dbg_printf("%s#0x%x:%s ", tally_queue_type_name(entry.type), static_cast<unsigned>(entry.index),
               _tally_input_object_name(memidx_from_devidx(entry.index), entry.type, name, sizeof name, __FILE__,
                                        __LINE__));
  }
}

BOOL tally_queue_output_object_list_dump(int, const char* str, WORD queue_type, MEMIDX tiobj,
                                         TALLY_OBJECT_TYPE tiotype, const char* filename, int line) {
  // Returns TRUE only when a listing was printed; each of the early exits answers FALSE.
  if (!debug_flag[TALLYQUE_DBG_TLYQ] || !(debug_output_verbosity & 0x40)) return FALSE;
  // Variables need verbosity bit 0x80 on top of the others.
  if (tiotype == TIOBJ_VAR && !(debug_output_verbosity & 0x80)) return FALSE;
  const TALLY_INPUT_OWNER* owner = owner_of(tiotype);
  if (owner == nullptr) return FALSE;
  char name[NAME_SIZE];
  dbg_printf("\nTQOL:%-10s:%04d:%-15s: (%s) %s#0x%x:%s ", extract_filename(filename), line, str, queue_type == 0 ? "i" : "u",
             tally_queue_type_name(tiotype), tiobj,
             _tally_input_object_name(tiobj, tiotype, name, sizeof name, __FILE__, __LINE__));
  // Walks as _tally_queue_execute does, from WORD_NONE through next, but sends no requests and
  // shifts nothing, so listing leaves the queues as they are.
  WORD position = WORD_NONE;
  for (;;) {
    WORD next = WORD_NONE;
    DEVIDX tooindex = 0;
    TALLY_OBJECT_TYPE tootype = TOOBJ_NULL;
    const BOOL found = queue_type == 0 ? owner->iterate_next(tiobj, position, &next, &tooindex, &tootype)
                                       : owner->update_next(tiobj, position, &next, &tooindex, &tootype);
    if (!found) break;
    // The name buffer is reused for each output; the input's name in it has been printed by now.
    dbg_printf("%s#0x%x:%s ", tally_queue_type_name(tootype), static_cast<unsigned>(tooindex),
               _tally_output_object_name(tooindex, tootype, name, sizeof name, __FILE__, __LINE__));
    if (next != WORD_NONE && next == position) {
      fatal_at(__FILE__, __LINE__);
      break;
    }
    if (next == WORD_NONE) break;
    position = next;
  }
  return TRUE;
}

void tally_queue_debug_lock(BOOL expcode_lock) { debug_lock(expcode_lock, false); }
// The argument is not needed: the record pushed by the matching lock call says what to release.
// Calls must therefore pair up on the same thread, last locked first unlocked.
void tally_queue_debug_unlock(BOOL) { debug_unlock(); }
// Differs from tally_queue_debug_lock in the level given to the lock check, 5 instead of 47.
void tally_queue_roc_debug_lock(BOOL expcode_lock) { debug_lock(expcode_lock, true); }
void tally_queue_roc_debug_unlock(BOOL) { debug_unlock(); }

int DEBUG_TP_TALLY_QUEUE(int, int, int) { return 0; }
