// The variable store: records, name tables, reading and setting, tally queues (see
// variable.h).
#include "tally/variable.h"

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "config/cfg_load.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/report.h"
#include "tally/tally.h"
#include "tally/tallyque.h"
#include "tally/tvar.h"

namespace {

// The operations of one class's name table, in the order delete_by_index, get_index,
// insert, get_name.
struct HASH_FNC {
  // Takes a pointer to the location; delete_record passes a local copy, so whatever the call
  // writes there stays out of the record.
  BOOL (*delete_by_index)(HASH_HDL handle, NAME_LOC* loc);
  // The index handed back is the VAR pool index that insert stored with the name.
  BOOL (*get_index)(HASH_HDL handle, const char* name, WORD* user_index);
  BOOL (*insert)(HASH_HDL handle, const char* name, WORD user_index, NAME_LOC* loc);
  WORD (*get_name)(HASH_HDL handle, char* buffer, WORD name_length, NAME_LOC loc);
};

// Indexed by class. Rows 0 and 1 are the same because static and auto variables use the same kind
// of table. The index is not range checked here, so every caller must refuse a type above 2 first.
const HASH_FNC hash_fnc[3] = {
    {.delete_by_index = hash_vas_delete_by_index,
     .get_index = hash_vas_get_index,
     .insert = hash_vas_insert,
     .get_name = hash_vas_get_name},
    {.delete_by_index = hash_vas_delete_by_index,
     .get_index = hash_vas_get_index,
     .insert = hash_vas_insert,
     .get_name = hash_vas_get_name},
    {.delete_by_index = hash_vap_delete_by_index,
     .get_index = hash_vap_get_index,
     .insert = hash_vap_insert,
     .get_name = hash_vap_get_name},
};

// Element 2 is the global table; 0 and 1 are kept for the shape of the record.
std::array<HASH_HDL, 3> ht_variable = {WORD_NONE, WORD_NONE, WORD_NONE};

// Live variables per static or auto table, so that releasing an empty namespace (the
// end of every evaluation) takes no lock. Changed under the pool's lock.
std::array<std::atomic<WORD>, 0x10000> table_counts{};

// Name-slot size of the variable tables.
constexpr WORD kNameSlot = 27;

// The pool's lock (one exclusive, re-entrant gate) for the life of the object.
class PoolLock {
 public:
  // Being re-entrant, the gate may be taken again by a nested call, as when destroy_variable calls
  // find_variable_index with it already held.
  PoolLock() { array_lockw(atp_var); }
  ~PoolLock() { array_unlockw(atp_var); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;
};

// No range check is made: WORD_NONE would address far past the intended record, so callers must
// pass an index they got from the store.
VAR* record(MEMIDX index) { return static_cast<VAR*>(array_info[atp_var].memory) + index; }

// The table of a class; WORD_NONE for a static or auto class without a table.
HASH_HDL table_of(HASH_HDL handle, WORD type) { return type == 2 ? ht_variable[2] : handle; }

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Gives every node of a variable's two tally queues back to the pool.
void release_tally_queues(VAR* var) {
  // Each successful call moves q.start on to the next node. The loop also stops when a call fails,
  // so a node that cannot be removed does not make it spin.
  for (QUEUE_START& q : var->tally_queue)
    while (q.start != WORD_NONE && _unqueueTally(nullptr, q.start, &q.start, &q.end, __FILE__, __LINE__)) {
    }
}

// Deletes one variable (pool and timer locks held): its countdown, queue nodes, name
// entry and record.
BOOL delete_record(WORD type, HASH_HDL table, MEMIDX index) {
  VAR* var = record(index);
  // The countdown goes first, while the record still exists; a timer left running would refer to a
  // pool element that may already belong to another variable.
  tvar_delete(var->tvar_loc);
  release_tally_queues(var);
  NAME_LOC loc = var->name_loc;
  const BOOL deleted = hash_fnc[type].delete_by_index(table, &loc);
  var->name_loc = WORD_NONE;
  // The test for zero keeps the unsigned count from wrapping to 65535, which would make an empty
  // table look full.
  if (type < 2 && table_counts[table] > 0) --table_counts[table];
  // The record is freed last because the steps above still read its timer node, queues and name
  // location. It is freed even when the name table reports a failure, and only the return value
  // tells.
  array_element_delete(atp_var, index, __FILE__, __LINE__);
  return deleted;
}

}  // namespace

// ---- Start-up ----

BOOL variable_init() {
  ht_variable[2] = hash_vap_setup();
  if (ht_variable[2] == WORD_NONE) return FALSE;
  variable_refresh_init();
  return TRUE;
}

// ---- Store ----

VAR* variable_record(MEMIDX index) { return record(index); }

// Each call needs its own variable_unlock(). The store's other functions may be called in between,
// since they only enter the gate again.
void variable_lock() { array_lockw(atp_var); }
void variable_unlock() { array_unlockw(atp_var); }

// Prepares a newly assigned record. The queue heads are overwritten without giving their nodes
// back, so a record in use must go through delete_record instead.
void clear_variable(MEMIDX index) {
  PoolLock hold;
  VAR* var = record(index);
  memset(var, 0, sizeof *var);
  // Zero is a possible index, so the memset alone would make these links look real; "none" has to
  // be written explicitly.
  var->name_loc = WORD_NONE;
  var->tvar_loc = WORD_NONE;
  var->display_type = EXP_NULL;
  var->display_model = VAR_NO_MODEL;
  var->pport = WORD_NONE;
  var->port_idx = WORD_NONE;
  var->display_index = 0xFFFFFFFF;
  for (QUEUE_START& q : var->tally_queue) q = {WORD_NONE, WORD_NONE};
  var->tally_queue_change_list_loc = WORD_NONE;
  var->table = WORD_NONE;
}

// "#A", "#$A" and "$#A" give TRUE; "$A", a lone "#" and any static or auto name give FALSE.
BOOL variable_nonvolatile(const char* name, WORD type) {
  if (type != 2 || name == nullptr || strlen(name) < 2) return FALSE;
  return name[0] == '#' || starts_with(name, "$#") ? TRUE : FALSE;
}

// Expects a record already passed through clear_variable: for classes 0 and 1 the flags are not
// touched here and must already be FALSE.
BOOL variable_insert(WORD type, HASH_HDL handle, const char* name, MEMIDX index) {
  if (type > 2) return FALSE;
  PoolLock hold;
  VAR* var = record(index);
  NAME_LOC loc = WORD_NONE;
  const BOOL ok = hash_fnc[type].insert(handle, name, index, &loc);
  var->name_loc = loc;
  var->table = handle;
  var->cls = type;
  if (type == 2 && strlen(name) >= 2) {
    // Testing for a leading "$" covers "$#" too, so only "#$" needs a test of its own: "$A" and
    // "#$A" tally on change, "#A" does not.
    var->tally_on_change = name[0] == '$' || starts_with(name, "#$") ? TRUE : FALSE;
    var->nonvolatile = variable_nonvolatile(name, type);
  }
  // Counted only after a successful insert, because destroy_variables_in_namespace takes a count
  // of zero as proof that there is nothing to delete.
  if (ok && type < 2) ++table_counts[handle];
  return ok;
}

namespace {
// Looks a name up in its class's table (pool lock held by the caller): RETVAL_FOUND
// with its index, RETVAL_FAIL (FATAL for a bad class) with *table none when the
// class has no table.
RETVAL lookup(HASH_HDL static_handle, WORD type, const char* name, HASH_HDL* table, MEMIDX* index) {
  *table = WORD_NONE;
  if (type > 2) {
    LOG_ERROR(RPT_FATAL, "");
    return RETVAL_FAIL;
  }
  // The table is still none at this point, which keeps get_variable_index from trying to create a
  // variable without a name.
  if (name == nullptr) return RETVAL_FAIL;
  *table = table_of(static_handle, type);
  WORD found = WORD_NONE;
  if (*table == WORD_NONE || !hash_fnc[type].get_index(*table, name, &found)) return RETVAL_FAIL;
  // A null index pointer is accepted, for a caller that only wants to know whether the name
  // exists.
  if (index != nullptr) *index = found;
  return RETVAL_FOUND;
}
}  // namespace

// The gate is released on return, so the index stays reliable only if the caller holds
// variable_lock() or otherwise knows the variable is not deleted meanwhile.
RETVAL find_variable_index(HASH_HDL static_handle, WORD type, const char* name, MEMIDX* index) {
  PoolLock hold;
  HASH_HDL table = WORD_NONE;
  return lookup(static_handle, type, name, &table, index);
}

// Search and creation happen under one hold of the gate; otherwise two tasks could both miss the
// name and each enter a record for it.
RETVAL get_variable_index(HASH_HDL static_handle, WORD type, const char* name, MEMIDX* index) {
  PoolLock hold;
  HASH_HDL table = WORD_NONE;
  if (lookup(static_handle, type, name, &table, index) == RETVAL_FOUND) return RETVAL_FOUND;
  // Tells a failure that cannot be cured (bad class, no name, no table) from a name that is merely
  // absent and can be created.
  if (table == WORD_NONE) return RETVAL_FAIL;
  const MEMIDX fresh = array_element_assign(atp_var);
  if (fresh == WORD_NONE) {
    LOG_ERROR(RPT_WARNING, "");
    return RETVAL_FAIL;
  }
  clear_variable(fresh);
  // Both the insert result and the stored location are checked, since without a location the name
  // could not be read back or deleted later.
  if (!variable_insert(type, table, name, fresh) || record(fresh)->name_loc == WORD_NONE) {
    array_element_delete(atp_var, fresh, __FILE__, __LINE__);
    LOG_ERROR(RPT_WARNING, "");
    return RETVAL_FAIL;
  }
  *index = fresh;
  return RETVAL_CREATED;
}

// The third argument is not used. The text is updated under the gate, while the evaluation request
// and the non-volatile store wait until this function's hold has ended. Returns the length stored.
WORD set_variable_by_index2(MEMIDX index, const char* value, WORD, WORD* change) {
  const size_t length = strnlen(value, VAR_VALUE_MAX);
  bool changed = false;
  bool store = false;
  bool post = false;
  char name[40] = "";
  {
    PoolLock hold;
    VAR* var = record(index);
    // Compares the text as cut to 512 characters: setting the same 600-character text twice stores
    // 512 characters and counts as no change the second time.
    changed = strlen(var->value) != length || memcmp(var->value, value, length) != 0;
    memcpy(var->value, value, length);
    var->value[length] = '\0';
    // Sets all sixteen bits, so that each user of variable_change can consume its own. Setting an
    // equal text clears the bits nobody has consumed yet.
    var->change = changed ? 0xFFFF : 0;
    if (changed) {
      // Bits are only added, so the caller must start *change at 0, as set_variable2 does.
      if (change != nullptr) *change |= 2;
      if (var->tally_on_change) {
        if (change != nullptr) *change |= 1;
        if (!cfg_file_startup) {
          // A byte that goes from 255 back to 0; compare two readings for being different, not for
          // which is larger.
          ++var->eval_count;
          post = true;
        }
      }
      if (var->nonvolatile) {
        store = true;
        char slot[kNameSlot + 1];
        // The record holds only the location of its name, so the text is fetched from the table
        // while the gate still protects both. Row 2 is right because only global variables can be
        // non-volatile.
        hash_fnc[2].get_name(var->table, slot, kNameSlot, var->name_loc);
        memcpy(name, slot, strnlen(slot, sizeof name - 1));
        name[strnlen(slot, sizeof name - 1)] = '\0';
      }
    }
  }
  if (post) _tally_calc_post2(1, __FILE__, __LINE__);
  if (store) {
    // Built from the cut length, so the persisted text is the same as the one in the record.
    const std::string text(value, length);
    variable_nonvolatile_store(name, text.c_str());
  }
  return static_cast<WORD>(length);
}

WORD set_variable_by_index(MEMIDX index, const char* value, WORD type) {
  return set_variable_by_index2(index, value, type, nullptr);
}

WORD set_variable2(HASH_HDL static_handle, WORD type, const char* name, const char* value, BOOL* chg,
                   SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
  if (chg != nullptr) *chg = FALSE;
  if (type > 2) {
    LOG_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  // Static and auto variables need a table of their own; a global one ignores the handle, so none
  // is accepted for class 2.
  if (type < 2 && static_handle == WORD_NONE) {
    LOG_ERROR(RPT_FATAL, "");
    return 0;
  }
  MEMIDX index = WORD_NONE;
  if (get_variable_index(static_handle, type, name, &index) == RETVAL_FAIL) return 0;
  // The setting object is registered before the text is replaced, so this is done by the time the
  // change is announced below.
  if (type == 2 && variable_tallies_on_change(index))
    _tally_queue_object_insert(1, index, TIOBJ_VAR, tooidx, tootype, __FILE__, __LINE__);
  WORD change = 0;
  const WORD stored = set_variable_by_index2(index, value, type, &change);
  // Only global variables report a change: for classes 0 and 1 *chg stays FALSE even if the text
  // differs. With change 3 the caller is told and the change list updated; with 2 the caller is
  // only told.
  if (type == 2) {
    if (chg != nullptr) *chg = (change & 2) ? TRUE : FALSE;
    if (change & 1) _tally_queue_change_list_update(index, TIOBJ_VAR, __FILE__, __LINE__);
  }
  return stored;
}

WORD set_variable(HASH_HDL static_handle, WORD type, const char* name, const char* value) {
  return set_variable2(static_handle, type, name, value, nullptr, 0xFFFFFFFF, TOOBJ_NULL);
}

// The buffer length includes the NUL: "12345" read into 4 bytes gives "123" and returns 3. The
// count is taken under the same hold as the text, so the two belong together.
WORD get_variable_by_index2(MEMIDX index, char* value, WORD value_length, BYTE* evt) {
  if (value_length == 0) return 0;
  PoolLock hold;
  const VAR* var = record(index);
  const size_t n = strnlen(var->value, value_length - 1u);
  memcpy(value, var->value, n);
  value[n] = '\0';
  if (evt != nullptr) *evt = var->eval_count;
  return static_cast<WORD>(n);
}

WORD get_variable_by_index(MEMIDX index, char* value, WORD value_length) {
  return get_variable_by_index2(index, value, value_length, nullptr);
}

namespace {
// Common body of the three getters by name. Reading never creates a variable; an unknown name
// yields empty text, count 0 and length 0.
WORD variable_read_variable(HASH_HDL static_handle, WORD type, const char* name, char* value, WORD value_length, BYTE* evt,
                   SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
  if (value_length > 0) value[0] = '\0';
  if (evt != nullptr) *evt = 0;
  if (type > 2) {
    LOG_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  // Held from the search to the copy, so the variable cannot be deleted or its index reused in
  // between.
  PoolLock hold;
  MEMIDX index = WORD_NONE;
  if (find_variable_index(static_handle, type, name, &index) != RETVAL_FOUND) return 0;
  // A reader is registered only if it names an output object and the variable tallies on change;
  // for others no re-evaluation would follow.
  if (type == 2 && tootype != TOOBJ_NULL && record(index)->tally_on_change)
    _tally_queue_object_insert(1, index, TIOBJ_VAR, tooidx, tootype, __FILE__, __LINE__);
  return get_variable_by_index2(index, value, value_length, evt);
}
}  // namespace

// The getter for evaluations: it passes on the output object that depends on the text, so that a
// later change can reach it.
WORD get_variable3(HASH_HDL static_handle, WORD type, const char* name, char* value, WORD value_length,
                   SDVIDX tooidx, TALLY_OBJECT_TYPE tootype) {
  return variable_read_variable(static_handle, type, name, value, value_length, nullptr, tooidx, tootype);
}

WORD get_variable2(HASH_HDL static_handle, WORD type, const char* name, char* value, WORD value_length, BYTE* evt) {
  return variable_read_variable(static_handle, type, name, value, value_length, evt, 0xFFFFFFFF, TOOBJ_NULL);
}

WORD get_variable(HASH_HDL static_handle, WORD type, const char* name, char* value, WORD value_length) {
  return variable_read_variable(static_handle, type, name, value, value_length, nullptr, 0xFFFFFFFF, TOOBJ_NULL);
}

// Returns the length copied, cut to fit: "$ALARM" into 5 bytes gives "$ALA" and 4. A bad class
// gives an empty name without a log entry.
WORD variable_get_name(HASH_HDL handle, WORD type, char* name, WORD name_length, MEMIDX index) {
  if (name_length == 0) return 0;
  name[0] = '\0';
  if (type > 2) return 0;
  PoolLock hold;
  char slot[kNameSlot + 1];
  hash_fnc[type].get_name(table_of(handle, type), slot, kNameSlot, record(index)->name_loc);
  const size_t n = strnlen(slot, name_length - 1u);
  memcpy(name, slot, n);
  name[n] = '\0';
  return static_cast<WORD>(n);
}

// Tests and clears one bit in one step. After a change, bit 3 has mask 0x0008: the first call
// returns TRUE and leaves 0xFFF7, the next returns FALSE until the text changes again. Other bits
// are left for their own users.
BOOL variable_change(MEMIDX index, WORD change_flag_bit) {
  if (change_flag_bit >= 16) return FALSE;
  PoolLock hold;
  VAR* var = record(index);
  const WORD mask = static_cast<WORD>(1u << change_flag_bit);
  const BOOL was = (var->change & mask) ? TRUE : FALSE;
  var->change = static_cast<WORD>(var->change & ~mask);
  return was;
}

BOOL variable_tallies_on_change(MEMIDX index) {
  PoolLock hold;
  return record(index)->tally_on_change;
}

// The last argument is ignored; the old text is not handed back.
BOOL destroy_variable(HASH_HDL static_handle, WORD type, const char* name, char*) {
  if (type > 2) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const HASH_HDL table = table_of(static_handle, type);
  if (table == WORD_NONE) return FALSE;
  // The timer lock must come before the gate, here as everywhere: delete_record ends up in the
  // timer module, and taking the two in the opposite order could deadlock with the timer task.
  TvarLock timers;
  PoolLock hold;
  MEMIDX index = WORD_NONE;
  if (find_variable_index(static_handle, type, name, &index) != RETVAL_FOUND) return FALSE;
  return delete_record(type, table, index);
}

void destroy_variables_in_namespace(HASH_HDL static_handle, WORD type) {
  if (type > 1) {
    LOG_ERROR(RPT_FATAL, "");
    return;
  }
  if (static_handle == WORD_NONE || table_counts[static_handle].load() == 0) return;
  TvarLock timers;
  PoolLock hold;
  // Indices are collected first and deleted afterwards, so the scan never walks a table that is
  // losing entries.
  std::vector<MEMIDX> doomed;
  HASHSCAN_WKSPC scan{};
  WORD index = WORD_NONE;
  // Only the first call names the table; after that the handle is WORD_NONE and the workspace
  // carries the position.
  for (HASH_HDL h = static_handle; hash_vas_scan2(h, &scan, nullptr, 0, &index); h = WORD_NONE)
    doomed.push_back(index);
  for (MEMIDX i : doomed) delete_record(type, static_handle, i);
  table_counts[static_handle] = 0;
}

namespace {
// Scans kept between the calls of the two dumps (a null workspace goes on).
HASHSCAN_WKSPC* global_scan = nullptr;
// Kept apart from the global one so that a static and a global dump can run in turns. Two dumps of
// the same kind share one pointer, and the later start replaces the earlier.
HASHSCAN_WKSPC* static_scan = nullptr;

// A call with a workspace starts a scan, and one with null continues it. Only the pointer is kept,
// so the caller's workspace must live until the dump is finished.
template <typename SCAN>
BOOL dump_step(SCAN scan, HASH_HDL table, HASHSCAN_WKSPC* wkspc, HASHSCAN_WKSPC** kept, char* name, WORD name_length,
               WORD* user_index) {
  if (wkspc != nullptr) *kept = wkspc;
  if (*kept == nullptr) return FALSE;
  char slot[kNameSlot + 1];
  WORD index = WORD_NONE;
  PoolLock hold;
  // The gate is held for one step only; the store may change between steps.
  if (!scan(wkspc != nullptr ? table : WORD_NONE, *kept, slot, kNameSlot, &index)) return FALSE;
  slot[kNameSlot] = '\0';
  if (name != nullptr && name_length > 0) {
    const size_t n = strnlen(slot, name_length - 1u);
    memcpy(name, slot, n);
    name[n] = '\0';
  }
  if (user_index != nullptr) *user_index = index;
  return TRUE;
}
}  // namespace

BOOL variable_global_dump(HASHSCAN_WKSPC* wkspc, char* name, WORD name_length, WORD* user_index) {
  return dump_step(hash_vap_scan2, ht_variable[2], wkspc, &global_scan, name, name_length, user_index);
}

BOOL variable_static_dump(HASH_HDL handle, HASHSCAN_WKSPC* wkspc, char* name, WORD name_length, WORD* user_index) {
  return dump_step(hash_vas_scan2, handle, wkspc, &static_scan, name, name_length, user_index);
}

// ---- Tally queues ----

MEMIDX variable_tally_queue(MEMIDX index, SDVIDX tooindex, TALLY_OBJECT_TYPE totype) {
  PoolLock hold;
  QUEUE_START& q = record(index)->tally_queue[1];
  TALLY_QUEUE entry{totype, tooindex, 0};
  // Appends behind the current end, which makes q.end the new node and thus the result. Duplicates
  // are not looked for; variable_tally_object_queued answers that.
  if (!_queueTally_after(&entry, q.end, &q.start, &q.end, __FILE__, __LINE__)) return WORD_NONE;
  return q.end;
}

BOOL variable_tally_object_queued(MEMIDX index, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
  PoolLock hold;
  const QUEUE_START& q = record(index)->tally_queue[1];
  if (q.start == WORD_NONE) return FALSE;
  TALLY_QUEUE entry{tootype, tooindex, 0};
  return queueTally_search(&entry, q.start);
}

// Makes the update queue the one to iterate: with A left in iteration and B, C in update, A is
// freed, iteration becomes B, C and update is empty. Objects registered afterwards collect in the
// empty update queue and do not prolong the running iteration.
void variable_tally_queue_shift(MEMIDX index) {
  PoolLock hold;
  queueTally_lockw();
  VAR* var = record(index);
  QUEUE_START& iterate = var->tally_queue[0];
  while (iterate.start != WORD_NONE &&
         _unqueueTally(nullptr, iterate.start, &iterate.start, &iterate.end, __FILE__, __LINE__)) {
  }
  iterate = var->tally_queue[1];
  // The nodes were handed over by copying the queue's ends, not the nodes; without this reset both
  // queues would own them and they would be freed twice.
  var->tally_queue[1] = {WORD_NONE, WORD_NONE};
  var->tq_state = TRUE;
  queueTally_unlockw();
}

// Works on the iteration queue only, so qindex must be a node of that queue. Fetch the successor
// with variable_tally_iterate_next before removing a node.
void variable_tally_unqueue(MEMIDX index, MEMIDX qindex) {
  PoolLock hold;
  QUEUE_START& q = record(index)->tally_queue[0];
  _unqueueTally(nullptr, qindex, &q.start, &q.end, __FILE__, __LINE__);
}

// WORD_NONE as qindex means the first node. The call returns that node's object and puts its
// successor in *next, to be passed to the following call. A walk must stop once *next is
// WORD_NONE, since passing that in would start again from the front.
BOOL variable_tally_next(WORD queue_type, MEMIDX index, MEMIDX qindex, MEMIDX* next, DEVIDX* tooindex,
                         TALLY_OBJECT_TYPE* tootype) {
  PoolLock hold;
  const QUEUE_START& q = record(index)->tally_queue[queue_type == 0 ? 0 : 1];
  const MEMIDX current = qindex == WORD_NONE ? q.start : qindex;
  if (current == WORD_NONE) {
    *next = WORD_NONE;
    *tooindex = 0xFFFFFFFF;
    *tootype = 0;
    return FALSE;
  }
  TALLY_QUEUE entry{};
  const WORD successor = queueTally_forward(&entry, current);
  // A node that is its own successor would keep the caller walking forever, so it ends the walk
  // with an error.
  if (successor == current) {
    LOG_ERROR(RPT_FATAL, "");
    *next = WORD_NONE;
    return FALSE;
  }
  *next = successor;
  *tooindex = entry.index;
  *tootype = entry.type;
  return TRUE;
}

BOOL variable_tally_iterate_next(MEMIDX index, MEMIDX qindex, MEMIDX* next, DEVIDX* tooindex,
                                 TALLY_OBJECT_TYPE* tootype) {
  return variable_tally_next(0, index, qindex, next, tooindex, tootype);
}

// Walks the objects gathered since the last variable_tally_queue_shift.
BOOL variable_tally_update_next(MEMIDX index, MEMIDX qindex, MEMIDX* next, DEVIDX* tooindex,
                                TALLY_OBJECT_TYPE* tootype) {
  return variable_tally_next(1, index, qindex, next, tooindex, tootype);
}
