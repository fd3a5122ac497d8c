// The Sony name store (see sonyname.h).
#include "drivers/router/sonyname.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "drivers/router/rtrdrv_hooks.h"
#include "drivers/router/sonydvss.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "tally/trace.h"

// Keeps the text for the inputs and outputs of one router in fixed-width slots and turns router
// events, traces and refreshes into queues of I/Os whose text changed. Events put an I/O on a
// definition list; the traces walk those lists and compare the current name with the slot. A
// changed I/O goes on a transmit list, from which sonyname_change_retrieve takes one entry per
// call. A lost name passes through the same list as an empty one, then a delete list, until
// sonyname_delete_check clears the I/O's state. Slots, lists and info words are shared, and
// sonyname_init must run before names are stored.
char* sony_names = nullptr;
// Counted in slots, not bytes. Releasing a slot does not lower sony_names_used; the handle goes to
// free_slots instead, so a released slot still lies below the used count.
WORD sony_names_allocated = 0;
WORD sony_names_used = 0;

// The lists hold I/O indexes, and one I/O can be on several at once: a renamed input stays on its
// definition list while it waits on the transmit list.
QUEUEBM_START sonyname_sigproc_list;
QUEUEBM_START sonyname_inpdef_list;
QUEUEBM_START sonyname_outdef_list;
QUEUEBM_START sonyname_inpxmt_list;
QUEUEBM_START sonyname_outxmt_list;
QUEUEBM_START sonyname_inpdel_list;
QUEUEBM_START sonyname_outdel_list;

MEMIDX sonyname_router_index = 0xFFFF;
BOOL sonyname_enable = FALSE;
char sonyname_txname_level[SONY_NAMES_SIZE] = {};
BOOL sonyname_source_style = TRUE;
// Valid only up to sonyname_txname_prefs_count. A shorter order leaves zeros behind it, and 0 is
// itself a preference value, so a reader must stop at the count.
WORD sonyname_txname_prefs[4] = {3, 2, 1, 0};
WORD sonyname_txname_prefs_count = 4;

namespace {

// Same value as kNodeNone but a different meaning: this one marks a missing I/O, router or signal
// index, the other the end of a list.
constexpr MEMIDX SONYNAME_NONE = 0xFFFF;
constexpr WORD kNodeNone = 0xFFFF;
constexpr WORD kEventName = 19;  // characters of a preferred name read for an I/O event
constexpr WORD kTraceName = 79;  // characters read by the traces
// The 17th byte of a slot stays NUL, so a slot holding a full 16 characters can still be read as a
// C string.
constexpr WORD kSlotChars = SONY_NAMES_SIZE - 1;
constexpr WORD kSonynameDebugFlag = 18;  // "2 - Sony debug"

// Slots given back by I/Os that lost their name, taken again before the block grows.
std::vector<WORD> free_slots;

// The router array's writer lock for the life of the object.
class RouterLock {
 public:
  // Taken again by the same thread in places: sonyname_init_fnc holds it when the preference event
  // calls sonyname_IO_refresh, which locks too. This depends on the lock being recursive.
  RouterLock() { _array_lockw(atp_router, __FILE__, __LINE__); }
  ~RouterLock() { _array_unlockw(atp_router, __FILE__, __LINE__); }
  RouterLock(const RouterLock&) = delete;
  RouterLock& operator=(const RouterLock&) = delete;
};

// Needs both the debug flag and the message group's verbosity bit, for example 0x10 for stores,
// 0x20 for traced sources and 0x40 for list walks.
bool sonyname_debug_on(WORD bit) { return debug_flag[kSonynameDebugFlag] && (debug_output_verbosity & bit); }

// ---- Inputs and outputs alike ----

struct Side {
  // Chooses between the router's input and output functions; the three pointers choose the lists.
  // Code taking a Side must use both from the same object, or an input index would be read as an
  // output.
  bool output;
  QUEUEBM_START* def;
  QUEUEBM_START* xmt;
  QUEUEBM_START* del;
};
const Side kInputs = {false, &sonyname_inpdef_list, &sonyname_inpxmt_list, &sonyname_inpdel_list};
const Side kOutputs = {true, &sonyname_outdef_list, &sonyname_outxmt_list, &sonyname_outdel_list};

// Starts from 0, which means "none" in the handle, Sony I/O and node words, so a getter that
// writes nothing reads as an unset word.
WORD info(const Side& s, MEMIDX io, WORD word) {
  WORD value = 0;
  if (s.output)
    router_output_info_get(io, word, &value);
  else
    router_input_info_get(io, word, &value);
  return value;
}
void info_set(const Side& s, MEMIDX io, WORD word, WORD value) {
  if (s.output)
    router_output_info_set(io, word, value);
  else
    router_input_info_set(io, word, value);
}

// The preferred name; TRUE when it is a name to send: a style other than the configured
// name's, and not empty. A label that was deleted leaves an empty name of its style,
// which must delete the name on the router like a change to the configured name does;
// kept as a name, the router would go on showing the old one.
bool preferred(const Side& s, MEMIDX router, MEMIDX io, char* buffer, WORD length) {
  // Style and buffer start as "no preferred name", so a lookup that fills in neither yields false.
  STYLE style = DS_PRIMARY;
  buffer[0] = '\0';
  if (s.output)
    get_router_preferred_output_name2(router, io, buffer, length, &style);
  else
    get_router_preferred_input_name2(router, io, buffer, length, &style);
  return style != DS_PRIMARY && buffer[0] != '\0';
}

// Entries are added at the tail and consumers take them from the head, so changes leave in the
// order they were queued.
void queue_last(QUEUEBM_START* list, WORD object) {
  __queueBM_after(list, object, list->end, &list->start, &list->end, __FILE__, __LINE__);
}

// On the definition list once; info word 2 = node + 1 at the first addition.
void define(const Side& s, MEMIDX io) {
  // The events call this at each name change; the test keeps the I/O from getting a second node,
  // which the single node number in info word 2 could not describe.
  if (queueBM_queued(s.def, io)) return;
  if (!__queueBM_after(s.def, io, s.def->end, &s.def->start, &s.def->end, __FILE__, __LINE__)) return;
  // The new node is the list's end right after the insertion. Node 5 is recorded as 6, so that 0
  // can mean not listed; undefine subtracts the 1 again.
  info_set(s, io, 2, static_cast<WORD>(s.def->end + 1));
}

// The name's slot goes back for reuse; slot 0 (the empty name) is never given back.
void release_slot(WORD handle) {
  // A handle at or past the used count was never handed out. On the free list it could be given
  // out twice, once from there and once when the used count reached it.
  if (handle == 0 || handle >= sony_names_used) return;
  memset(sony_names + static_cast<size_t>(handle) * SONY_NAMES_SIZE, 0, SONY_NAMES_SIZE);
  free_slots.push_back(handle);
}

// Stores the name under the I/O's handle (a new slot when it has none), records the
// handle and queues the I/O for sending when the stored name changed.
void store_and_queue(const Side& s, MEMIDX io, const char* name) {
  // An I/O without a name has handle 0, which sonyname_store takes as a request for a new slot and
  // reports as a change, so a first name is queued. If the store fails, it returns 0 with no
  // change: the I/O is left without a name and nothing is queued.
  BOOL change = FALSE;
  const WORD handle = sonyname_store(info(s, io, 0), name, &change);
  info_set(s, io, 0, handle);
  if (change) queue_last(s.xmt, io);
}

// The I/O lost its name: an empty name is sent for it once, and its slot is freed.
void lose_name(const Side& s, MEMIDX io) {
  // The I/O stays on its definition list here. The empty name has yet to be taken by
  // sonyname_change_retrieve, and finish_deletions does the unlinking afterwards.
  const WORD handle = info(s, io, 0);
  // A second notice of the same loss, after its empty name was taken, sends nothing.
  if (handle == 0 && queueBM_queued(s.del, io)) return;
  queue_last(s.xmt, io);
  if (handle) {
    BOOL change = FALSE;
    sonyname_store(handle, "", &change);
    release_slot(handle);
  }
  // Must be cleared along with the release: the slot may next go to another I/O, and an old handle
  // would then read or overwrite that I/O's name. A zero handle also tells
  // sonyname_change_retrieve that this entry is a deletion.
  info_set(s, io, 0, 0);
}

// The first kSlotChars characters of two names compare equal: a slot keeps no more,
// so a longer name is unchanged when its stored part is.
bool same_stored(const char* stored, const char* name) { return strncmp(stored, name, kSlotChars) == 0; }

// Output trace step and the unsignalled input trace step.
void trace_one(const Side& s, MEMIDX router, MEMIDX io) {
  char name[kTraceName + 1];
  // A missing name is left alone here; losses are handled by the name and signal events.
  if (!preferred(s, router, io, name, kTraceName)) return;
  const WORD handle = info(s, io, 0);
  if (handle) {
    char stored[SONY_NAMES_SIZE];
    sonyname_retrieve(handle, stored, sizeof stored);
    // The name read here may have 79 characters and the slot holds 16. "ABCDEFGHIJKLMNOPQR"
    // against a stored "ABCDEFGHIJKLMNOP" counts as unchanged, so a long name is not sent again at
    // each trace.
    if (same_stored(stored, name)) return;
  }
  store_and_queue(s, io, name);
}

// Output events 5, 7, 9, 11 (also the refresh).
void sonyname_output_event(MEMIDX router, MEMIDX io) {
  char name[kEventName + 1];
  const bool to_send = preferred(kOutputs, router, io, name, kEventName);
  if (to_send) {
    define(kOutputs, io);
    store_and_queue(kOutputs, io, name);
  } else if (queueBM_queued(kOutputs.def, io)) {
    lose_name(kOutputs, io);
  }
}

// Input events 6, 8, 10, 12.
void input_event(MEMIDX router, MEMIDX io) {
  char name[kEventName + 1];
  if (preferred(kInputs, router, io, name, kEventName)) {
    // Defined even when a signal feeds it: sonyname_input_trace walks the definition list, so an
    // unlisted input would never get its traced name.
    define(kInputs, io);
    // An input fed by a signal takes its name from the trace.
    if (router_input_signal(io) == SONYNAME_NONE) store_and_queue(kInputs, io, name);
  } else if (queueBM_queued(kInputs.def, io)) {
    lose_name(kInputs, io);
  }
}

// Event 16 (and the refresh): every input of the signal-processing list.
void signal_round_end(MEMIDX router) {
  WORD io = 0;
  // Each input is taken off before it is handled, so the loop drains the list, and a failed
  // removal ends it instead of spinning on the same head.
  while (sonyname_sigproc_list.start != kNodeNone) {
    if (!__unqueueBM(&sonyname_sigproc_list, &io, sonyname_sigproc_list.start, &sonyname_sigproc_list.start,
                     &sonyname_sigproc_list.end, __FILE__, __LINE__))
      break;
    char name[kEventName + 1];
    if (preferred(kInputs, router, io, name, kEventName)) {
      // Unlike input_event, this does not ask whether a signal feeds the input. Its own preferred
      // name is stored first, and a later trace can replace it with the source's name.
      define(kInputs, io);
      store_and_queue(kInputs, io, name);
    } else if (queueBM_queued(kInputs.def, io)) {
      lose_name(kInputs, io);
    }
  }
}

void list_empty(QUEUEBM_START* list) {
  // The null argument means the removed object is not wanted. The loop stops on a failed removal,
  // since the head would otherwise stay the same for good.
  while (list->start != kNodeNone)
    if (!__unqueueBM(list, nullptr, list->start, &list->start, &list->end, __FILE__, __LINE__)) break;
}

// Event 15: the first defined input that the deleted signal fed.
void signal_deleted(MEMIDX router, MEMIDX signal) {
  WORD io = 0;
  for (WORD node = sonyname_inpdef_list.start; node != kNodeNone;) {
    // queueBM_forward writes the node's object to io and returns the following node. A node that
    // leads to itself would loop forever, so it is reported and the search ends.
    const WORD next = queueBM_forward(&io, node);
    if (next == node) {
      REPORT_ERROR(RPT_FATAL, "");
      return;
    }
    if (router_input_signal_referenced(signal, io)) {
      char name[kEventName + 1];
      if (preferred(kInputs, router, io, name, kEventName)) {
        // Its own name replaces the traced one on the router too: stored alone, the
        // change would never be sent, as the trace then finds nothing changed.
        store_and_queue(kInputs, io, name);
      } else {
        lose_name(kInputs, io);
      }
      // One deleted signal updates at most one input: the search stops at the first match, whether
      // a name was stored or lost.
      return;
    }
    node = next;
  }
}

// Unlinks the I/O from its definition list; FALSE (FATAL) when its node is lost.
bool undefine(const Side& s, MEMIDX io) {
  // Info word 2 is a shortcut to the node: a recorded 6 means node 5. It is trusted only if that
  // node still holds this I/O; otherwise the list is searched from its start. With nothing
  // recorded, the subtraction wraps to 0xFFFF and the node is not read.
  const WORD recorded = info(s, io, 2);
  WORD node = static_cast<WORD>(recorded - 1);
  WORD held = SONYNAME_NONE;
  if (recorded != 0) queueBM_forward(&held, node);
  if (recorded == 0 || held != io) {
    // The recorded node does not hold it: look for it along the list.
    node = kNodeNone;
    for (WORD n = s.def->start; n != kNodeNone;) {
      WORD object = SONYNAME_NONE;
      const WORD next = queueBM_forward(&object, n);
      if (object == io) {
        node = n;
        break;
      }
      // A self-linked node ends the search, and the I/O then counts as not found.
      if (next == n) break;
      n = next;
    }
  }
  if (node == kNodeNone) {
    REPORT_ERROR(RPT_FATAL, "");
    return false;
  }
  return __unqueueBM(s.def, nullptr, node, &s.def->start, &s.def->end, __FILE__, __LINE__) != FALSE;
}

void finish_deletions(const Side& s) {
  WORD io = 0;
  // Each entry is used up even when it is skipped. An I/O that got a new name since keeps its
  // definition, its Sony link and its slot; a later loss queues it again.
  while (s.del->start != kNodeNone) {
    if (!__unqueueBM(s.del, &io, s.del->start, &s.del->start, &s.del->end, __FILE__, __LINE__)) break;
    // Still listed and still without a name (one named again in between keeps it all).
    if (!queueBM_queued(s.def, io) || info(s, io, 0) != 0) continue;
    // Has to come before the info words are zeroed, because it finds the node through word 2. Word
    // 1 is likewise read before the clearing loop.
    undefine(s, io);
    const WORD sony = info(s, io, 1);
    if (sony) {
      if (s.output)
        sonydvss_destname_clear(static_cast<WORD>(sony - 1));
      else
        sonydvss_sourcename_clear(static_cast<WORD>(sony - 1));
    }
    for (WORD w = 0; w < 4; ++w) info_set(s, io, w, 0);
  }
}

BOOL name_retrieve(const Side& s, MEMIDX router, const char* io_name, WORD* handle, WORD logical) {
  if (!io_name) return FALSE;
  RouterLock hold;
  const MEMIDX io = s.output ? get_router_output_index(router, io_name, 1) : get_router_input_index(router, io_name, 1);
  if (sonyname_debug_on(0x80)) dbg_printf(s.output ? "\nopretrieve: %s " : "\nipretrieve: %s ", io_name);
  if (io == SONYNAME_NONE) return FALSE;
  // The link is written before the name is looked at, so a FALSE for an I/O without a name still
  // leaves it linked, and a name it gets later has a Sony I/O to go to.
  info_set(s, io, 1, static_cast<WORD>(logical + 1));
  const WORD h = info(s, io, 0);
  // Receives 0 when the I/O exists but has no name, and is left untouched when the I/O is not
  // found.
  if (handle) *handle = h;
  return h != 0;
}

SNYNAMELISTCODE list_retrieve(const Side& s, BOOL firstcall, WORD* current, WORD* next, WORD* sony_io_index,
                              char* name, WORD name_size) {
  RouterLock hold;
  // Cleared before any return, so a caller reusing one buffer does not see the previous entry's
  // name after NULL, END or ERROR.
  if (name && name_size) memset(name, 0, name_size);
  if (s.def->start == kNodeNone) return SNYNAMELIST_NULL;
  const MEMIDX io = sonyname_io_retrieve(s.def, firstcall, current, next);
  if (io == SONYNAME_NONE) return SNYNAMELIST_END;
  const WORD handle = info(s, io, 0);
  const WORD sony = info(s, io, 1);
  if (handle && name && name_size) sonyname_retrieve(handle, name, name_size);
  if (sonyname_debug_on(0x40))
    dbg_printf(s.output ? "\nOUT: ipidx:%d cur:%03d hdl:%03d [%s] log#: %d " : "\nINP: ipidx:%d cur:%03d hdl:%03d [%s] log#: %d ",
               io, *current, handle, name ? name : "", sony);
  // Requires a buffer as well as a handle: a call with a null name gets SNYNAMELIST_ERROR even for
  // an entry that has a name.
  const bool named = handle && name && name[0];
  if (named && !sony && sonyname_debug_on(0x04)) {
    char text[64];
    MySnprintf(text, sizeof text, "[%s]: idx:%d hdl:%d ", name, io, handle);
    REPORT_ERROR(RPT_SOFTWARE, text);
  }
  // The walk has already moved on at this point, so a caller can skip an ERROR entry and ask for
  // the next one.
  if (!named || !sony) return SNYNAMELIST_ERROR;
  if (sony_io_index) *sony_io_index = static_cast<WORD>(sony - 1);
  return SNYNAMELIST_READY;
}

BOOL deflist_dump(const Side& s, char* buffer, WORD size, WORD index) {
  if (!buffer || size == 0) return FALSE;
  buffer[0] = '\0';
  // Entries count from 1. Index 0 gives an empty line and FALSE, while an empty list gives an
  // empty line and TRUE.
  if (index == 0) return FALSE;
  RouterLock hold;
  WORD node = s.def->start;
  if (node == kNodeNone) return TRUE;
  WORD io = SONYNAME_NONE;
  WORD k = 1;
  WORD next = queueBM_forward(&io, node);
  // Stops at the last node when the index is too large. With two entries, index 5 prints the
  // second one and returns TRUE, which tells the caller to stop asking.
  while (k < index && next != kNodeNone && next != node) {
    node = next;
    next = queueBM_forward(&io, node);
    ++k;
  }
  // The host router is looked up from the I/O itself, so the line does not depend on
  // sonyname_router_index.
  const MEMIDX router = s.output ? router_output_host(io) : router_input_host(io);
  char device[ROUTER_LABEL_SIZE] = {};
  if (s.output)
    get_router_output_name(router, device, sizeof device - 1, 1, io);
  else
    get_router_input_name(router, device, sizeof device - 1, 1, io);
  MySnprintf(buffer, size, "%03d: %-20s nmhdl=%d SonyIO=%d DefQidx=%d ", io, device, info(s, io, 0), info(s, io, 1),
             info(s, io, 2));
  return next == kNodeNone || next == node;
}

void prefs_print() {
  dbg_printf("\nSonyNamePrefs=");
  for (WORD i = 0; i < sonyname_txname_prefs_count; ++i)
    dbg_printf(i + 1 < sonyname_txname_prefs_count ? "%d," : "%d", sonyname_txname_prefs[i]);
  dbg_printf(" SonyNameLevel=%s SonyNameStyle=%s", sonyname_txname_level,
             sonyname_source_style ? "Source" : "Input");
}

bool keyword(const char* text, const char* word, size_t* at) {
  const size_t n = strlen(word);
  // Ignores case, and moves the position only on a match. For "style=I" at position 0 it steps
  // over the five letters and one separator, leaving the position at 6, on the "I". The separator
  // can be any character.
  if (strncasecmp(text + *at, word, n) != 0) return false;
  *at += n;
  if (text[*at]) ++*at;  // the separator
  return true;
}

}  // namespace

// ---- Set-up ----

void sonyname_init() {
  // On the first call the list heads have not been through queueBM_setup, so there is no valid
  // chain to empty yet.
  static bool lists_set_up = false;
  for (QUEUEBM_START* list : {&sonyname_sigproc_list, &sonyname_inpdef_list, &sonyname_outdef_list,
                              &sonyname_inpxmt_list, &sonyname_outxmt_list, &sonyname_inpdel_list,
                              &sonyname_outdel_list}) {
    // Nodes of an earlier round go back to the pool before the head is cleared.
    if (lists_set_up) list_empty(list);
    queueBM_setup(list);
  }
  lists_set_up = true;
  if (sony_names) exec_free(sony_names);
  sony_names = nullptr;
  sony_names_allocated = 0;
  sony_names_used = 0;
  // Must be empty before the store below, which prefers a released handle. A leftover entry would
  // receive the empty name in place of slot 0.
  free_slots.clear();
  BOOL change = FALSE;
  // With no block and a used count of 0, this allocates the first 8 slots and takes handle 0.
  // Later new names therefore start at 1, which lets 0 stand for "no name" in the info words.
  sonyname_store(0, "", &change);
  sonyname_router_index = SONYNAME_NONE;
}

void sonyname_setup(WORD, MEMIDX router_index, BOOL enable) {
  // Set before sonyname_prefs_process, which reads the preference string of this router. The
  // preferences are read even when enable is FALSE.
  sonyname_router_index = router_index;
  sonyname_enable = enable;
  sonyname_prefs_process();
  rtrdrv_hooks.dbg_page_type_enable("Sony Names");
}

void sonyname_remove(WORD, MEMIDX) {}

// ---- Slots ----

WORD sonyname_store(WORD handle, const char* name, BOOL* change) {
  // Cleared first so that the failing returns below report no change, and store_and_queue then
  // sends nothing.
  if (change) *change = FALSE;
  if (!name) name = "";
  // Handle 0 asks for a slot, so a caller cannot overwrite the shared empty name by passing it.
  if (handle == 0 || handle == 0xFFFF) {
    if (!free_slots.empty()) {
      // The slot released last is reused first.
      handle = free_slots.back();
      free_slots.pop_back();
    } else {
      if (sony_names_used >= SONY_NAMES_LIMIT) {
        REPORT_ERROR(RPT_FATAL, "");
        return 0;
      }
      if (sony_names_used >= sony_names_allocated) {
        const size_t slots = static_cast<size_t>(sony_names_allocated) + SONY_NAMES_BLOCK;
        // The block may move when it grows, so code must keep handles and compute the address at
        // each use. The first growth asks for 8 * 17 = 136 bytes.
        void* block = sony_names ? exec_realloc(sony_names, slots * SONY_NAMES_SIZE) : exec_alloc(slots * SONY_NAMES_SIZE);
        // sony_names is replaced only after success, so a failed growth leaves the pointer and
        // both counts as they were.
        if (!block) {
          REPORT_ERROR(RPT_FATAL, "");
          return 0;
        }
        sony_names = static_cast<char*>(block);
        // Zeroes just the added slots, starting at the old count, so this has to run before
        // sony_names_allocated is updated.
        memset(sony_names + static_cast<size_t>(sony_names_allocated) * SONY_NAMES_SIZE, 0,
               static_cast<size_t>(SONY_NAMES_BLOCK) * SONY_NAMES_SIZE);
        sony_names_allocated = static_cast<WORD>(slots);
      }
      handle = sony_names_used++;
    }
    char* slot = sony_names + static_cast<size_t>(handle) * SONY_NAMES_SIZE;
    memset(slot, 0, SONY_NAMES_SIZE);
    // strncpy adds no NUL when the name has 16 or more characters; the zeroed 17th byte ends the
    // string.
    strncpy(slot, name, kSlotChars);
    if (change) *change = TRUE;
    if (sonyname_debug_on(0x10)) dbg_printf("\nSNYSTR1: [%s][%s] hdl:%d len:%d ", name, slot, handle, (int)strlen(slot));
    return handle;
  }
  if (!sony_names) {
    REPORT_ERROR(RPT_SOFTWARE, "SonyNameStore before int'n (bad handle ?)");
    return 0;
  }
  if (handle >= sony_names_allocated) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  // Builds the complete 17-byte image, zero padding included, so that the memcmp below compares
  // whole slots. Replacing "CAM 10" with "CAM 1" also clears the old "0".
  char slot[SONY_NAMES_SIZE] = {};
  strncpy(slot, name, kSlotChars);
  char* stored = sony_names + static_cast<size_t>(handle) * SONY_NAMES_SIZE;
  if (memcmp(stored, slot, SONY_NAMES_SIZE) != 0) {
    memcpy(stored, slot, SONY_NAMES_SIZE);
    if (change) *change = TRUE;
  }
  if (sonyname_debug_on(0x10)) dbg_printf("\nSNYSTR2: [%s][%s] hdl:%d len:%d ", name, stored, handle, (int)strlen(stored));
  return handle;
}

WORD sonyname_retrieve(WORD handle, char* name, WORD name_length) {
  if (!name || name_length == 0) return 0;
  name[0] = '\0';
  if (!sony_names) {
    REPORT_ERROR(RPT_SOFTWARE, "sonyname_retrieve() called before names stored");
    return 0;
  }
  // An unknown handle gives an empty string and 0 without a report.
  if (handle >= sony_names_allocated) return 0;
  const char* slot = sony_names + static_cast<size_t>(handle) * SONY_NAMES_SIZE;
  // The smaller of the stored length and the room left beside the NUL: a 12-character name read
  // into a 10-byte buffer gives 9 characters and returns 9.
  const WORD n = static_cast<WORD>(strnlen(slot, kSlotChars) < static_cast<size_t>(name_length - 1)
                                       ? strnlen(slot, kSlotChars)
                                       : static_cast<size_t>(name_length - 1));
  memcpy(name, slot, n);
  name[n] = '\0';
  if (sonyname_debug_on(0x100)) dbg_printf("\nSonyName: retrieve hdl=%d <%s> ", handle, name);
  return n;
}

// ---- Feeds ----

BOOL sonyname_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  if (!sonyname_enable) return FALSE;
  // For this event io_index is the index of the deleted signal, not of an input. It is dealt with
  // before the lock below is taken.
  if (io_event == RIOE_SIGNAL_DELETE) {
    // Runs inside the signal handling, which holds what it needs.
    signal_deleted(sonyname_router_index, io_index);
    return FALSE;
  }
  RouterLock hold;
  switch (io_event) {
    case RIOE_OUTPUT_NAME_CHANGE:
    case RIOE_OUTPUT_OVERRIDE_CHANGE:
    case RIOE_OUTPUT_NAME_DELETE:
    case RIOE_OUTPUT_NAME_UPDATE:
      if (router_index == sonyname_router_index) sonyname_output_event(router_index, io_index);
      break;
    case RIOE_INPUT_NAME_CHANGE:
    case RIOE_INPUT_OVERRIDE_CHANGE:
    case RIOE_INPUT_NAME_DELETE:
    case RIOE_INPUT_NAME_UPDATE:
      if (router_index == sonyname_router_index) input_event(router_index, io_index);
      break;
    case RIOE_SIGNAL_CREATE:
      if (sonyname_debug_on(0x10)) dbg_printf("\nSIGEVT_CRT: io_idx=%d ", io_index);
      // Inputs are only gathered here. Their names are read at RIOE_SIGNAL_END, once the round is
      // complete.
      if (io_index != SONYNAME_NONE) queue_last(&sonyname_sigproc_list, io_index);
      break;
    case RIOE_SIGNAL_END:
      signal_round_end(sonyname_router_index);
      break;
    case RIOE_SIGNAL_ERROR:
      // The round failed, so the gathered inputs are dropped unread and their stored names stay as
      // they were.
      list_empty(&sonyname_sigproc_list);
      break;
    case RIOE_PREFS:
      sonyname_IO_refresh();
      break;
    default:
      break;
  }
  return FALSE;
}

void sonyname_source_found(MEMIDX router_index, MEMIDX input1_index, MEMIDX input2_index) {
  if (!sonyname_enable) return;
  RouterLock hold;
  char own[kTraceName + 1] = {};
  STYLE style = DS_PRIMARY;
  get_router_preferred_input_name2(router_index, input1_index, own, kTraceName, &style);
  // The input's own preferred name decides whether the trace applies at all: without one, the
  // source's name is not stored for it.
  if (style == DS_PRIMARY || !own[0]) return;
  // The source may belong to another router, so its names are looked up on its own host rather
  // than on router_index.
  const MEMIDX source_router = router_input_host(input2_index);
  char source[kTraceName + 1] = {};
  STYLE source_style = DS_PRIMARY;
  get_router_preferred_input_name2(source_router, input2_index, source, kTraceName, &source_style);
  char styled[kTraceName + 1] = {};
  // The source's name in the style that input1 uses, sent in "Input" style. In "Source" style the
  // source's own preferred name is sent instead, whatever style that is.
  get_router_specified_input_name(source_router, input2_index, styled, kTraceName, style);
  const char* chosen = sonyname_source_style ? source : styled;
  const WORD handle = info(kInputs, input1_index, 0);
  if (sonyname_debug_on(0x20))
    dbg_printf("\nSNYSRC traced: ip1idx=%d ip2idx=%d NewName=<%s> hdl=%d ", input1_index, input2_index, chosen,
               handle);
  if (handle) {
    char stored[SONY_NAMES_SIZE];
    sonyname_retrieve(handle, stored, sizeof stored);
    // Compared with the name this style sends: in "Input" style the source's preferred
    // name may differ from the one stored, and would be queued again at every trace.
    const bool same = same_stored(stored, chosen);
    if (sonyname_debug_on(0x20)) dbg_printf(same ? "OldName=<%s> (no change)" : "OldName=<%s> (changed)", stored);
    if (same) return;
  }
  store_and_queue(kInputs, input1_index, chosen);
}

void sonyname_output_trace() {
  if (!sonyname_enable || sonyname_router_index == SONYNAME_NONE) return;
  RouterLock hold;
  WORD io = 0;
  // Visits defined outputs only, so an output joins the trace after its first event with a name to
  // send. trace_one changes slots and the transmit list, leaving the walked list intact.
  for (WORD node = sonyname_outdef_list.start; node != kNodeNone;) {
    const WORD next = queueBM_forward(&io, node);
    trace_one(kOutputs, sonyname_router_index, io);
    if (next == node) break;
    node = next;
  }
}

void sonyname_input_trace() {
  if (!sonyname_enable || sonyname_router_index == SONYNAME_NONE) return;
  RouterLock hold;
  WORD io = 0;
  for (WORD node = sonyname_inpdef_list.start; node != kNodeNone;) {
    const WORD next = queueBM_forward(&io, node);
    // Without a signal there is no source to trace, so the input's own name is used. Otherwise
    // sonyname_source_found stores the name for the source that the trace finds.
    if (router_input_signal(io) == SONYNAME_NONE)
      trace_one(kInputs, sonyname_router_index, io);
    else
      trace_input(io, sonyname_source_found, SDVIDX_NULL, 0);
    if (next == node) break;
    node = next;
  }
}

void sonyname_IO_refresh() {
  if (!sonyname_enable) return;
  if (sonyname_router_index == SONYNAME_NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "sonyname_router_index undefined");
    return;
  }
  RouterLock hold;
  char router_name[ROUTER_NAME_MAX + 1] = {};
  // A router whose name cannot be read ends the refresh before the preferences or any stored name
  // are touched.
  if (get_router_name(router_name, sizeof router_name - 1, sonyname_router_index) == 0) {
    dbg_printf("\nIO_refresh: name of idx %d not found", sonyname_router_index);
    return;
  }
  sonyname_prefs_process();
  bool moved = false;
  WORD io = 0;
  for (WORD node = sonyname_inpdef_list.start; node != kNodeNone;) {
    const WORD next = queueBM_forward(&io, node);
    QUEUEBM_START* sp = &sonyname_sigproc_list;
    // Defined inputs are put on the signal list so that signal_round_end can re-read them. It
    // drains that list, so inputs already gathered by signal creation are handled in the same
    // pass.
    if (__queueBM_after(sp, io, sp->start, &sp->start, &sp->end, __FILE__, __LINE__)) moved = true;
    if (next == node) break;
    node = next;
  }
  if (moved) signal_round_end(sonyname_router_index);
  for (WORD node = sonyname_outdef_list.start; node != kNodeNone;) {
    const WORD next = queueBM_forward(&io, node);
    // Works directly on the walked list: the output is already defined, so the event just updates
    // its slot and queues it, and even a lost name stays listed.
    sonyname_output_event(sonyname_router_index, io);
    if (next == node) break;
    node = next;
  }
}

void sonyname_prefs_process() {
  char text[ROUTER_PREFS_SIZE + 1] = {};
  if (sonyname_router_index != SONYNAME_NONE) router_prefs_retrieve(sonyname_router_index, text, sizeof text);
  text[sizeof text - 1] = '\0';
  // Level and style return to their defaults before parsing, so removing a keyword from the string
  // undoes its effect.
  sonyname_txname_level[0] = '\0';
  sonyname_source_style = TRUE;
  WORD order[4] = {};
  WORD count = 0;
  bool order_read = false;
  size_t at = 0;
  while (text[at]) {
    if (keyword(text, "namepref", &at)) {
      // A repeated "namepref" starts over, so the last one counts.
      count = 0;
      order_read = true;
      auto add = [&](WORD v) {
        if (count < 4) order[count++] = v;
      };
      // Other characters, such as commas, are skipped, and "N" adds two values: "namepref=L,N;"
      // gives 3, 1, 0 with a count of 3. Values past the fourth are dropped.
      for (; text[at] && text[at] != ';'; ++at) {
        switch (toupper(static_cast<unsigned char>(text[at]))) {
          case 'L':
            add(3);
            break;
          case 'S':
            add(2);
            break;
          case 'N':
            add(1);
            add(0);
            break;
          default:
            break;
        }
      }
    } else if (keyword(text, "namelevel", &at)) {
      size_t n = 0;
      // Characters past the 16th are read but not kept, so the position still reaches the ";" and
      // the rest of the value is not searched for keywords.
      for (; text[at] && text[at] != ';'; ++at)
        if (n < kSlotChars) sonyname_txname_level[n++] = text[at];
      sonyname_txname_level[n] = '\0';
    } else if (keyword(text, "style", &at)) {
      const char c = static_cast<char>(toupper(static_cast<unsigned char>(text[at])));
      if (c == 'I') sonyname_source_style = FALSE;
      if (c == 'S') sonyname_source_style = TRUE;
      while (text[at] && text[at] != ';') ++at;
    } else {
      // Moves one character at a time, so a keyword is recognised at any position outside a value,
      // not just after a ";".
      ++at;
    }
  }
  // There are three outcomes: a "namepref" with a known letter replaces the order, no "namepref"
  // restores 3, 2, 1, 0, and one without a known letter keeps the order in force before.
  if (order_read && count >= 1) {
    memcpy(sonyname_txname_prefs, order, sizeof order);
    sonyname_txname_prefs_count = count;
  } else if (!order_read) {
    const WORD defaults[4] = {3, 2, 1, 0};
    memcpy(sonyname_txname_prefs, defaults, sizeof defaults);
    sonyname_txname_prefs_count = 4;
  }
  prefs_print();
}

// ---- The driver's side ----

BOOL sonyname_change_retrieve(MEMIDX, WORD* sony_io_index, char* name, WORD name_size, BOOL* output) {
  if (!sonyname_enable) return FALSE;
  RouterLock hold;
  const Side* s = nullptr;
  WORD io = 0;
  for (const Side* side : {&kInputs, &kOutputs}) {
    // Outputs are reached when no input is waiting, so a steady run of input changes holds them
    // back.
    if (side->xmt->start == kNodeNone) continue;
    if (__unqueueBM(side->xmt, &io, side->xmt->start, &side->xmt->start, &side->xmt->end, __FILE__, __LINE__)) {
      s = side;
      break;
    }
  }
  if (!s) return FALSE;
  if (output) *output = s->output ? TRUE : FALSE;
  if (name && name_size) memset(name, 0, name_size);
  // The text is read from the slot now, not when the change was queued, so an I/O renamed several
  // times while waiting yields its latest name.
  const WORD handle = info(*s, io, 0);
  const WORD sony = info(*s, io, 1);
  if (handle) {
    if (name && name_size) sonyname_retrieve(handle, name, name_size);
    // The entry has already left the queue, so a change with no Sony I/O or no name buffer is
    // dropped. FALSE therefore does not prove that the queues are empty.
    if (!name || !name[0] || !sony) return FALSE;
  } else {
    // Queued before the Sony I/O is checked, so a deleted name that was never linked is still
    // finished by sonyname_delete_check.
    queue_last(s->del, io);
    if (!sony) return FALSE;
  }
  if (sony_io_index) *sony_io_index = static_cast<WORD>(sony - 1);
  return TRUE;
}

void sonyname_delete_check(MEMIDX) {
  // Does not test sonyname_enable, so deletions already taken are finished even while the store is
  // disabled.
  RouterLock hold;
  finish_deletions(kInputs);
  finish_deletions(kOutputs);
}

BOOL sonyname_input_name_retrieve(MEMIDX router_index, const char* input_name, WORD* handle, WORD logical_input) {
  return name_retrieve(kInputs, router_index, input_name, handle, logical_input);
}

BOOL sonyname_output_name_retrieve(MEMIDX router_index, const char* output_name, WORD* handle,
                                   WORD logical_output) {
  return name_retrieve(kOutputs, router_index, output_name, handle, logical_output);
}

BOOL sonyname_logical_input_store(MEMIDX router_index, const char* input_name, WORD logical_input) {
  if (!input_name) return FALSE;
  RouterLock hold;
  const MEMIDX io = get_router_input_index(router_index, input_name, 1);
  if (io == SONYNAME_NONE) return FALSE;
  // Writes just the link; the stored name is not queued for sending here.
  info_set(kInputs, io, 1, static_cast<WORD>(logical_input + 1));
  return TRUE;
}

BOOL sonyname_logical_output_store(MEMIDX router_index, const char* output_name, WORD logical_output, BOOL set) {
  if (!output_name) return FALSE;
  RouterLock hold;
  const MEMIDX io = get_router_output_index(router_index, output_name, 1);
  if (io == SONYNAME_NONE) return FALSE;
  // Clearing the link keeps the name and the definition, but sonyname_change_retrieve returns
  // FALSE for this output until a new number is stored.
  info_set(kOutputs, io, 1, set ? static_cast<WORD>(logical_output + 1) : WORD{0});
  return TRUE;
}

// ---- Walkers ----

MEMIDX sonyname_io_retrieve(QUEUEBM_START* list, BOOL firstcall, WORD* current, WORD* next) {
  // Takes no lock itself; list_retrieve holds it around the call. The caller keeps current and
  // next between calls, and the first call does not read *next.
  if (!list || !current || !next) return SONYNAME_NONE;
  *current = firstcall ? list->start : *next;
  if (*current == kNodeNone) return SONYNAME_NONE;
  WORD io = SONYNAME_NONE;
  *next = queueBM_forward(&io, *current);
  // A self-linked node is still returned once, but the walk is made to end after it.
  if (*next == *current) {
    REPORT_ERROR(RPT_FATAL, "");
    *next = kNodeNone;
  }
  return io;
}

SNYNAMELISTCODE sonyname_input_retrieve(BOOL firstcall, WORD* current, WORD* next, MEMIDX, WORD* sony_io_index,
                                        char* name, WORD name_size) {
  return list_retrieve(kInputs, firstcall, current, next, sony_io_index, name, name_size);
}

SNYNAMELISTCODE sonyname_output_retrieve(BOOL firstcall, WORD* current, WORD* next, MEMIDX, WORD* sony_io_index,
                                         char* name, WORD name_size) {
  return list_retrieve(kOutputs, firstcall, current, next, sony_io_index, name, name_size);
}

// ---- Debug page lines ----

void sonynames_dump(char* buffer, WORD size, WORD index) {
  if (!buffer || size == 0) return;
  // Released slots lie below the used count, so they show as blank names rather than "<unused>".
  if (!sony_names || index >= sony_names_used) {
    MySnprintf(buffer, size, "%03d: <unused>", index);
    return;
  }
  char name[SONY_NAMES_SIZE] = {};
  // Copies 16 characters into a zeroed 17-byte buffer, so the text is terminated whatever the slot
  // holds.
  memcpy(name, sony_names + static_cast<size_t>(index) * SONY_NAMES_SIZE, kSlotChars);
  MySnprintf(buffer, size, "%03d: %-40s", index, name);
}

BOOL sonynames_source_deflist_dump(char* buffer, WORD size, WORD index) {
  return deflist_dump(kInputs, buffer, size, index);
}

BOOL sonynames_dest_deflist_dump(char* buffer, WORD size, WORD index) {
  return deflist_dump(kOutputs, buffer, size, index);
}

// Hooks the two traces into the driver table by member name; members not listed here take their
// default values.
const DRIVER_DESC sonyname_driver = {
    .name = "SONYNAME",
    .output_name_trace = sonyname_output_trace,
    .input_name_trace = sonyname_input_trace,
};
