// Element arrays: records, free-index stacks, gates, growth and scans.
#include "memory/array.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "exec/etslink.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "memory/arraylock.h"
#include "memory/arraysize.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/bformat.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/keyboard.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "queue/qdebug.h"

// Hands out 16-bit element indices from growable arrays and guards the memory behind them. A
// handle selects a record in array_info and, beside it, the entry in blocks that owns the pages
// the record points to. Creation fills the free stack, assignment pops an index and sets its
// status to 0, deletion pushes it back, and growth commits further pages and slips new indices
// beneath the old ones. Code that needs both takes the gate first and cs_array second. array_init
// must run first, since it creates cs_array and the free-handle stack.
ARRAY array_info[ARRAY_TYPE_COUNT];
WORD array_unused_stack[ARRAY_TYPE_COUNT];
WORD array_unused_count = 0;
WORD array_unused_status[ARRAY_TYPE_COUNT];
CRITICAL_SECTION cs_array = nullptr;

namespace {

constexpr int ARRAY_DEBUG_FLAG_MEMORY_ERROR_DUMP = 50;  // "2 - memory error dump"
constexpr int DEBUG_FLAG_FATAL_MEM_DUMP = 88;     // "8 - fatal mem dump"

// Largest element block an array may reach: 65,535 elements of 65,535 bytes.
constexpr size_t ELEMENT_BYTES_MOST = size_t{65535} * 65535;
// Stack and status are reserved for the highest count a WORD can hold, 131,070 and 262,140 bytes,
// so a later growth only has to commit pages.
constexpr size_t STACK_BYTES_MOST = size_t{65535} * sizeof(WORD);
constexpr size_t STATUS_BYTES_MOST = size_t{65535} * sizeof(DWORD);

// The function-local static asks the system once, at the first call, and later calls reuse the
// answer.
size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Rounds up to whole pages, because mprotect works on page boundaries. With 4,096-byte pages,
// 5,000 becomes 8,192, 4,096 stays as it is, and 0 stays 0.
size_t page_round(size_t bytes) {
  size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

// A block at a fixed address: address space is reserved once for the most the block
// can need and pages are committed as it grows, so growing never moves its contents.
// Fresh pages read as zero.
struct Region {
  // A null base means the region is empty. Otherwise committed <= reserved holds, both are whole
  // pages, and only the first `committed` bytes may be touched; the rest is mapped without access.
  BYTE* base = nullptr;
  size_t reserved = 0;
  size_t committed = 0;
};

// Makes at least `bytes` usable from the base. Requests already covered succeed without a system
// call, so committed never shrinks, and a failure leaves the region as it was.
bool array_region_commit(Region& r, size_t bytes) {
  size_t need = page_round(bytes);
  if (need <= r.committed) return true;
  if (need > r.reserved) return false;
  // Only the tail beyond the committed part changes protection. With 4,096 bytes committed and
  // 8,192 needed, the second page alone is opened.
  if (mprotect(r.base + r.committed, need - r.committed, PROT_READ | PROT_WRITE) != 0) return false;
  r.committed = need;
  return true;
}

// Resetting the record makes a second close do nothing. Pointers into the region dangle
// afterwards, so the matching ARRAY fields must be cleared or refilled along with it.
void region_close(Region& r) {
  if (r.base) munmap(r.base, r.reserved);
  r = Region{};
}

// Reserves room for `most` bytes (less, down to `bytes`, where the address space is
// short) and commits `bytes`.
bool region_open(Region& r, size_t most, size_t bytes) {
  // The region passed in must be empty, since its old base is overwritten without being unmapped.
  // The floor is at least one page because mmap rejects a length of zero.
  size_t floor = std::max(page_round(bytes), page_size());
  size_t len = std::max(page_round(most), floor);
  for (;;) {
    void* p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) {
      r.base = static_cast<BYTE*>(p);
      r.reserved = len;
      r.committed = 0;
      break;
    }
    // Each failed attempt halves the length but stops at the floor, so the smallest usable size is
    // tried once before giving up. A shortened reservation also lowers the limit to which the
    // block can grow later.
    if (len == floor) return false;
    len = std::max(page_round(len / 2), floor);
  }
  if (!array_region_commit(r, bytes)) {
    region_close(r);
    return false;
  }
  return true;
}

// The blocks behind one array record.
struct ArrayBlocks {
  Region memory;  // empty while the array uses a block its creator supplied
  Region stack;
  Region status;
};

// Indexed by the same handle as array_info. These regions own the mappings, while the pointers in
// ARRAY only refer to them or to a block the creator supplied.
ArrayBlocks blocks[ARRAY_TYPE_COUNT];

// The one module-wide position of array_scan.
struct ScanPosition {
  WORD type = 0;
  WORD next = 0;
};
ScanPosition scan_position;

// Holds cs_array for the lifetime of a local variable, so early returns release it too. Copying is
// disabled because each copy would leave the section once more.
class ArraySection {
 public:
  ArraySection() { _EnterCriticalSection(&cs_array, __FILE__, __LINE__); }
  ~ArraySection() { _LeaveCriticalSection(&cs_array, __FILE__, __LINE__); }
  ArraySection(const ArraySection&) = delete;
  ArraySection& operator=(const ArraySection&) = delete;
};

// WORD is unsigned, so one comparison covers the whole range and also rejects WORD_NONE. The
// caller passes the file and line to blame and picks its own neutral result.
bool array_type_ok(WORD array_type, const char* file, int line) {
  if (array_type < ARRAY_TYPE_COUNT) return true;
  report_error_raw(RPT_FATAL, "", file, line);
  return false;
}

// Drops the pointers without freeing anything; release_blocks does that part. The gate is dropped
// as well, so it has to be attached after creation.
void clear_record(ARRAY& a) {
  a.memory = nullptr;
  a.stack = nullptr;
  a.status = nullptr;
  a.num_element = 0;
  a.element_size = 0;
  a.last_used = 0;
  a.lock_count.store(0);
  a.task_gate = nullptr;
  a.change = FALSE;
  a.crc = 0;
}

void release_blocks(WORD array_type) {
  ArrayBlocks& b = blocks[array_type];
  region_close(b.memory);
  region_close(b.stack);
  region_close(b.status);
}

// Element memory of `bytes` for a growing array. A block the creator supplied is
// copied once into a block of the array's own; after that the address stays.
bool grow_memory(WORD array_type, size_t bytes) {
  ARRAY& a = array_info[array_type];
  Region& r = blocks[array_type].memory;
  // Once the array owns its block, growth is a plain commit and a.memory needs no update.
  if (r.base) return array_region_commit(r, bytes);
  Region own;
  // element_size is a DWORD, so the requested bytes can exceed 65,535 * 65,535; taking the larger
  // value keeps the reservation big enough for the request itself.
  if (!region_open(own, std::max(ELEMENT_BYTES_MOST, bytes), bytes)) return false;
  size_t old_bytes = static_cast<size_t>(a.num_element) * a.element_size;
  // The record still holds the old count and size here, which gives the exact length to copy. The
  // supplied block is not freed and remains its creator's responsibility.
  memcpy(own.base, a.memory, old_bytes);
  r = own;
  a.memory = r.base;
  return true;
}

// The dumps made before a fatal memory shortage is reported (debug flag 88): into
// the debug file, opened for them when nobody has it.
void fatal_memory_dumps() {
  // True only when this function opened the file itself, so a file somebody else has open is not
  // closed at the end.
  const bool opened = debug_file_idle() && debug_file_open(debug_file_open_mode) != nullptr;
  object_memory_dump(FALSE);
  hobject_memory_dump(FALSE);
  queue_dump_all(FALSE);
  // The TRUE call comes first and further calls with FALSE follow until one returns zero.
  if (dump_pgm_memory_usage(TRUE)) {
    while (dump_pgm_memory_usage(FALSE)) {
    }
  }
  EtsDumpThreads(dbfile_printf);
  if (opened) debug_file_close();
}

void current_thread(DWORD* number, char* name, size_t name_size) {
  *number = FindCurrentThreadId();
  EtsGetDebugName_ex(GetCurrentThread(), name, static_cast<int>(name_size));
}

void* element_address(const ARRAY& a, WORD index) {
  // The index is widened before multiplying, because the product can pass 32 bits: 60,000 * 80,000
  // is 4,800,000,000. There is no bounds check here; the lock functions test the index first.
  return static_cast<BYTE*>(a.memory) + static_cast<size_t>(index) * a.element_size;
}

}  // namespace

// ---- Set-up ----

void array_init() {
  // A repeated initialisation keeps the existing critical section and resets only what it guards.
  if (cs_array == nullptr) _InitializeCriticalSection(&cs_array, 0, __FILE__, __LINE__);
  ArraySection section;
  pgm_mem_forget();
  for (WORD t = 0; t < ARRAY_TYPE_COUNT; ++t) {
    release_blocks(t);
    clear_record(array_info[t]);
    // Handles are stored in descending order because creation pops from the end: entry 127 holds
    // 0, so handle 0 goes out first, then 1.
    array_unused_stack[t] = static_cast<WORD>(ARRAY_TYPE_COUNT - 1 - t);
    array_unused_status[t] = 1;
  }
  array_unused_count = ARRAY_TYPE_COUNT;
  scan_position = ScanPosition{};
}

MEMHDL array_type_create(WORD num_element, DWORD element_size, BYTE fill, void* memptr) {
  ArraySection section;
  if (array_unused_count == 0) {
    REPORT_ERROR_RAW(RPT_FATAL, "");
    return WORD_NONE;
  }
  // Popping and marking happen under cs_array, so two creators cannot receive the same handle.
  WORD t = array_unused_stack[--array_unused_count];
  array_unused_status[t] = 0;
  // A handle given back by array_type_destroy may still own blocks: nothing can
  // reach them any more.
  release_blocks(t);
  ARRAY& a = array_info[t];
  clear_record(a);
  ArrayBlocks& b = blocks[t];

  // Undoes a half-built array. The handle goes back on top of the stack, so the next creation
  // picks it up again.
  auto fail = [&]() -> MEMHDL {
    release_blocks(t);
    clear_record(a);
    array_unused_status[t] = 1;
    array_unused_stack[array_unused_count++] = t;
    REPORT_ERROR_RAW(RPT_FATAL, "");
    return WORD_NONE;
  };

  size_t bytes = static_cast<size_t>(num_element) * element_size;
  if (memptr) {
    // Supplied memory is used with its contents untouched; `fill` applies only to a block
    // allocated here.
    a.memory = memptr;
  } else if (element_size > 0) {
    if (!region_open(b.memory, std::max(ELEMENT_BYTES_MOST, bytes), bytes)) return fail();
    memset(b.memory.base, fill, bytes);
    a.memory = b.memory.base;
  }

  a.num_element = num_element;
  a.element_size = element_size;
  // Stack stays null and last_used 0 for a byte buffer, so an assignment from it ends in the
  // out-of-elements branch.
  if (element_size == 1) return t;  // byte buffer: memory only

  if (element_size >= 2 && a.memory == nullptr) return fail();
  if (!region_open(b.stack, STACK_BYTES_MOST, num_element * sizeof(WORD))) return fail();
  if (!region_open(b.status, STATUS_BYTES_MOST, num_element * sizeof(DWORD))) return fail();
  a.stack = reinterpret_cast<WORD*>(b.stack.base);
  a.status = reinterpret_cast<DWORD*>(b.status.base);
  for (WORD i = 0; i < num_element; ++i) {
    // Written in descending order so that the pop yields ascending indices. For 4 elements the
    // stack is 3, 2, 1, 0 and the first assignment takes 0.
    a.stack[i] = static_cast<WORD>(num_element - 1 - i);
    a.status[i] = 1;
  }
  a.last_used = num_element;
  return t;
}

// Only the handle is given back. The record and its blocks stay in place until array_type_create
// reuses the handle or array_init runs.
void array_type_destroy(WORD array_type) {
  if (!array_type_ok(array_type, __FILE__, __LINE__)) return;
  ArraySection section;
  // Pushing a free handle again would put it on the stack twice, and two later arrays would then
  // share one record.
  if (array_unused_status[array_type] == 1) {
    REPORT_ERROR_RAW(RPT_WARNING, "Array type already deleted");
    return;
  }
  array_unused_status[array_type] = 1;
  array_unused_stack[array_unused_count++] = array_type;
}

// ---- Elements ----

MEMIDX _array_element_assign(WORD array_type, const char* filename, int line) {
  if (!array_type_ok(array_type, filename, line)) return WORD_NONE;
  MEMIDX index = WORD_NONE;
  // The map's locks are taken before cs_array and released after it, which keeps the order of gate
  // first, section second.
  pgm_mem_lock(array_type);
  {
    ArraySection section;
    ARRAY& a = array_info[array_type];
    if (a.element_size != 0) {
      // Runs before the stack is looked at, so that indices added by a growth in this call can be
      // popped just below. The second argument is the number of elements in use. Index-only arrays
      // skip it.
      pgm_mem_calc(array_type, static_cast<WORD>(a.num_element - a.last_used), a.element_size,
                   const_cast<char*>(filename), line);
    }
    if (a.lock_count.load() > 0) report_error_raw(RPT_FATAL, "Array assignment while locked", filename, line);
    if (a.last_used > 0 && a.stack) {
      // last_used is both the free count and the position just past the top, so it is lowered
      // first and then used as the index. With last_used 3, entry 2 is taken.
      a.last_used = static_cast<WORD>(a.last_used - 1);
      index = a.stack[a.last_used];
      a.status[index] = 0;
    } else {
      dbg_printf("\nout of array elements type %d", array_type);
      report_error_raw(RPT_FATAL, "", filename, line);
    }
  }
  pgm_mem_unlock(array_type);
  return index;
}

BOOL array_element_delete(WORD array_type, WORD index, const char* filename, int line) {
  if (!array_type_ok(array_type, filename, line)) return FALSE;
  ARRAY& a = array_info[array_type];
  GATE* gate = a.task_gate;
  if (gate) _rws_lockw(gate, filename, line);
  BOOL result = FALSE;
  {
    // Assignment changes the free stack under cs_array while it holds only the
    // group's gates, and arrays without a gate have nothing else: deletion takes
    // cs_array too, so the stack never sees two writers.
    ArraySection section;
    // When every element is free there is nothing that could be deleted. The status test below
    // still decides what happens to the given index.
    if (a.last_used >= a.num_element) report_error_raw(RPT_FATAL, "", filename, line);
    if (index < a.num_element && a.status) {
      // The status entry catches a double delete. Without it the index would sit on the stack
      // twice and be assigned to two users.
      if (a.status[index] != 0) {
        DWORD thread_no;
        char thread_name[81];
        current_thread(&thread_no, thread_name, sizeof thread_name);
        dbg_printf("\nalready deleted array_type %d index %d thread %d-%s ", array_type, index,
                   static_cast<int>(thread_no), thread_name);
        report_error_raw(RPT_WARNING, "Element already deleted", filename, line);
      } else if (a.last_used < a.num_element) {
        a.stack[a.last_used] = index;
        a.last_used = static_cast<WORD>(a.last_used + 1);
        a.status[index] = 1;
        result = TRUE;
      }
    } else {
      report_error_raw(RPT_SOFTWARE, "invalid array element", filename, line);
    }
  }
  if (gate) _rws_unlockw(gate, filename, line);
  return result;
}

// ---- Locks ----

void* _array_lock(WORD array_type, const char* filename, int line) {
  if (!array_type_ok(array_type, filename, line)) return nullptr;
  ARRAY& a = array_info[array_type];
  _debug_tp_qmxarray(1, array_type, a.lock_count.load(), filename, line);
  if (a.task_gate) _rws_lock(a.task_gate, filename, line);
  // Counted only once the gate is held, so waiting readers do not show up in lock_count.
  a.lock_count.fetch_add(1);
  _debug_tp_qmxarray(2, array_type, a.lock_count.load(), filename, line);
  return a.memory;
}

void _array_unlock(WORD array_type, const char* filename, int line) {
  if (!array_type_ok(array_type, filename, line)) return;
  ARRAY& a = array_info[array_type];
  // The compare-exchange loop keeps the count from dropping below zero when several threads unlock
  // together. A failed exchange reloads `count`, while a successful one leaves the old value in
  // it. Going from 1 to 0 therefore ends with `count` at 1 and no report; starting at 0 ends the
  // loop at once and reports.
  int32_t count = a.lock_count.load();
  while (count > 0 && !a.lock_count.compare_exchange_weak(count, count - 1)) {
  }
  if (count <= 0) report_error_raw(RPT_FATAL, "unlock of unlocked array attempted", filename, line);
  if (a.task_gate) _rws_unlock(a.task_gate, filename, line);
  _debug_tp_qmxarray(0, array_type, a.lock_count.load(), filename, line);
}

void _array_lockw(WORD array_type, const char* filename, int line) {
  if (!array_type_ok(array_type, filename, line)) return;
  ARRAY& a = array_info[array_type];
  _debug_tp_qmxarray(1, array_type, a.lock_count.load(), filename, line);
  // Writers are not counted, so the "while locked" checks of assignment and growth see only
  // readers that came through _array_lock.
  if (a.task_gate) _rws_lockw(a.task_gate, filename, line);
  _debug_tp_qmxarray(2, array_type, a.lock_count.load(), filename, line);
}

void _array_unlockw(WORD array_type, const char* filename, int line) {
  if (!array_type_ok(array_type, filename, line)) return;
  ARRAY& a = array_info[array_type];
  if (a.task_gate) _rws_unlockw(a.task_gate, filename, line);
  _debug_tp_qmxarray(0, array_type, a.lock_count.load(), filename, line);
}

void* array_lock_element(WORD array_type, MEMIDX index, const char* filename, int line) {
  if (!array_type_ok(array_type, filename, line)) return nullptr;
  _array_lock(array_type, filename, line);
  const ARRAY& a = array_info[array_type];
  // On success the reader lock stays held and the caller must release it with
  // array_unlock_element. A null result means it has already been released. The status is read
  // only after the gate is taken.
  if (index < a.num_element && a.memory && a.status && a.status[index] == 0) return element_address(a, index);
  _array_unlock(array_type, filename, line);
  return nullptr;
}

void array_unlock_element(WORD array_type, const char* filename, int line) {
  _array_unlock(array_type, filename, line);
}

void* _array_lock_element2(WORD array_type, MEMIDX index, const char* filename, int line) {
  if (!array_type_ok(array_type, filename, line)) return nullptr;
  _array_lock(array_type, filename, line);
  const ARRAY& a = array_info[array_type];
  // Status is ignored here, so a caller can reach a free element, whose bytes are whatever was
  // last left in them.
  if (index < a.num_element && a.memory) return element_address(a, index);
  _array_unlock(array_type, filename, line);
  return nullptr;
}

void _array_unlock_element2(WORD array_type, const char* filename, int line) {
  _array_unlock(array_type, filename, line);
}

void _array_enter(WORD array_type) {
  if (!array_type_ok(array_type, __FILE__, __LINE__)) return;
  // A hold taken this way is invisible to lock_count, so it must be released through _array_exit
  // and not through _array_unlock, which expects a counted lock.
  if (GATE* g = array_info[array_type].task_gate) _rws_lock(g, __FILE__, __LINE__);
}

void _array_exit(WORD array_type) {
  if (!array_type_ok(array_type, __FILE__, __LINE__)) return;
  if (GATE* g = array_info[array_type].task_gate) _rws_unlock(g, __FILE__, __LINE__);
}

void _array_enterw(WORD array_type) {
  if (!array_type_ok(array_type, __FILE__, __LINE__)) return;
  if (GATE* g = array_info[array_type].task_gate) _rws_lockw(g, __FILE__, __LINE__);
}

void _array_exitw(WORD array_type) {
  if (!array_type_ok(array_type, __FILE__, __LINE__)) return;
  if (GATE* g = array_info[array_type].task_gate) _rws_unlockw(g, __FILE__, __LINE__);
}

void* array_mem(WORD array_type) {
  if (!array_type_ok(array_type, __FILE__, __LINE__)) return nullptr;
  const ARRAY& a = array_info[array_type];
  // Takes no lock of its own; the pointer is handed out on the strength of a hold the thread
  // already has. An array without a gate ends in the report.
  if (a.task_gate && rws_locked(a.task_gate)) return a.memory;
  REPORT_ERROR_RAW(RPT_FATAL, "");
  return nullptr;
}

void array_unmem(WORD) {}

void check_lock_count(WORD array_type, int count, const char* filename, WORD line) {
  if (!array_type_ok(array_type, filename, line)) return;
  const ARRAY& a = array_info[array_type];
  // The gate is taken directly instead of through _array_lock, so this check does not add itself
  // to the count it is about to compare.
  if (a.task_gate) _rws_lock(a.task_gate, filename, line);
  int32_t held = a.lock_count.load();
  if (held > count) {
    dbf_printf("\ncheck_lock_count type %d %s-%d lock_count %d", array_type, filename ? filename : "", line,
               static_cast<int>(held));
    report_error_raw(RPT_FATAL, "Array assignment while locked", filename, line);
  }
  if (a.task_gate) _rws_unlock(a.task_gate, filename, line);
}

void _debug_tp_qmxarray(int, int, int, const char*, int) {}

// ---- Scans and counts ----

BOOL array_scan(WORD array_type, WORD* index) {
  // WORD_NONE is tested before the range check because it means "continue", not a bad handle.
  if (array_type != WORD_NONE) {
    if (!array_type_ok(array_type, __FILE__, __LINE__)) return FALSE;
    scan_position.type = array_type;
    scan_position.next = 0;
  }
  const ARRAY& a = array_info[scan_position.type];
  while (scan_position.next < a.num_element) {
    // The position moves on before the test, so the next call resumes after the element returned.
    // With elements 1 and 3 of 4 in use, successive calls give 1, 3 and then FALSE.
    WORD i = scan_position.next++;
    if (a.status && a.status[i] == 0) {
      *index = i;
      return TRUE;
    }
  }
  return FALSE;
}

BOOL array_scan2(WORD array_type, WORD* index) {
  if (!array_type_ok(array_type, __FILE__, __LINE__)) return FALSE;
  const ARRAY& a = array_info[array_type];
  if (!a.status) {
    *index = a.num_element;
    return FALSE;
  }
  // The search includes *index itself, so a caller must add one before asking again. With status
  // 1, 0, 0 a start at 0 gives 1, and a repeat from 1 gives 1 again.
  WORD i = *index;
  while (i < a.num_element && a.status[i] != 0) ++i;
  *index = i;
  return i < a.num_element ? TRUE : FALSE;
}

WORD array_available(WORD array_type) {
  if (!array_type_ok(array_type, __FILE__, __LINE__)) return 0;
  return array_info[array_type].last_used;
}

WORD array_allocated(WORD array_type) {
  if (!array_type_ok(array_type, __FILE__, __LINE__)) return 0;
  return array_info[array_type].num_element;
}

WORD array_used(WORD array_type) {
  if (!array_type_ok(array_type, __FILE__, __LINE__)) return 0;
  const ARRAY& a = array_info[array_type];
  // A byte buffer has last_used 0, so it counts as fully used.
  return static_cast<WORD>(a.num_element - a.last_used);
}

WORD array_item_used(WORD array_type, WORD index) {
  if (!array_type_ok(array_type, __FILE__, __LINE__)) return 0;
  const ARRAY& a = array_info[array_type];
  return index < a.num_element && a.status && a.status[index] == 0 ? 1 : 0;
}

void array_stack_sort(WORD array_type) {
  if (!array_type_ok(array_type, __FILE__, __LINE__)) return;
  ArraySection section;
  ARRAY& a = array_info[array_type];
  // Only the first last_used entries are live. Descending order puts the lowest at the end, where
  // assignment pops: 2, 7, 4 becomes 7, 4, 2 and 2 goes out next.
  if (a.stack) std::sort(a.stack, a.stack + a.last_used, std::greater<WORD>());
}

// ---- Growth ----

BOOL _array_realloc(WORD array_type, WORD new_count, DWORD new_size, ARRAY_RESIZE_FN resize, ARRAY_INIT_FN initialize,
                    const char* cfile, int line) {
  if (!array_type_ok(array_type, cfile, line)) return FALSE;
  ArraySection section;
  ARRAY& a = array_info[array_type];
  ArrayBlocks& b = blocks[array_type];
  if (a.lock_count.load() > 0) report_error_raw(RPT_FATAL, "Array realloc while locked", cfile, line);
  const WORD old_count = a.num_element;
  const DWORD old_size = a.element_size;
  if (new_count == old_count && new_size == old_size) return FALSE;
  // Count and size are raised separately and never lowered: asking 5 elements of 16 bytes from an
  // array of 10 by 8 gives 10 by 16. A request that raises neither returns FALSE.
  const WORD count = std::max(old_count, new_count);
  const DWORD size = std::max(old_size, new_size);
  if (count == old_count && size == old_size) return FALSE;
  if (debug_flag[ARRAY_DEBUG_FLAG_MEMORY_ERROR_DUMP]) {
    dbg_printf("\narrayRealloc: type=%d nc=%d ns=%d %s-%d ", array_type, count, static_cast<int>(size),
               extract_filename(cfile), line);
  }

  // Every allocation comes before any field changes: a failure leaves the array
  // exactly as it was, with its old count, size and free stack.
  const size_t bytes = static_cast<size_t>(count) * size;
  // Index-only arrays have no element memory to extend and go straight on to the stack and status.
  if (a.memory && old_size != 0 && !grow_memory(array_type, bytes)) {
    if (debug_flag[DEBUG_FLAG_FATAL_MEM_DUMP]) fatal_memory_dumps();
    char text[200];
    MySnprintf(text, sizeof text, "malloc fail: request=%llu bytes array type %ld ",
               static_cast<unsigned long long>(bytes), static_cast<long>(array_type));
    report_error_raw(RPT_FATAL, text, cfile, line);
    return FALSE;
  }

  // A byte buffer has no stack or status to extend, and neither callback is run for it.
  if (old_size == 1) {
    a.num_element = count;
    a.element_size = size;
    return TRUE;
  }

  // If the status commit fails after the stack commit, the extra stack pages simply remain and
  // satisfy a later request. The record has not been changed yet.
  if (!array_region_commit(b.stack, count * sizeof(WORD)) || !array_region_commit(b.status, count * sizeof(DWORD))) {
    report_error_raw(RPT_FATAL, "", cfile, line);
    return FALSE;
  }
  a.stack = reinterpret_cast<WORD*>(b.stack.base);
  a.status = reinterpret_cast<DWORD*>(b.status.base);
  for (DWORD i = old_count; i < count; ++i) a.status[i] = 1;

  // Old free indices move up and stay on top; the added ones go below them so that
  // they are handed out in ascending order once the old ones are used up.
  const WORD grown = static_cast<WORD>(count - old_count);
  // The ranges overlap, hence memmove. Growing from 4 to 6 with only index 2 free moves it from
  // entry 0 to entry 2, then 5 and 4 fill entries 0 and 1. last_used becomes 3, and assignments
  // give 2, 4, 5.
  memmove(a.stack + grown, a.stack, old_count * sizeof(WORD));
  for (WORD i = 0; i < grown; ++i) a.stack[i] = static_cast<WORD>(count - 1 - i);
  a.last_used = static_cast<WORD>(a.last_used + grown);
  if (a.last_used > count) report_error_raw(RPT_FATAL, "", cfile, line);

  // Count and size are stored before the callbacks run, so a callback that looks up the record or
  // locks an element already sees the new capacity. cs_array is still held during them.
  a.num_element = count;
  a.element_size = size;
  if (initialize) initialize(a.memory, old_count, old_size, count, size);
  if (resize) {
    // The minimum step of 1 stops a callback that returns 0 from looping forever. The DWORD
    // counter lets a step run past 65,535 without wrapping back to the start.
    for (DWORD i = old_count; i < count;) i += std::max<WORD>(1, resize(static_cast<WORD>(i), TRUE));
    for (DWORD i = 0; i < old_count;) i += std::max<WORD>(1, resize(static_cast<WORD>(i), FALSE));
  }
  return TRUE;
}

void array_fill(WORD array_type, WORD old_count, DWORD old_size, WORD new_count, DWORD new_size) {
  if (!array_type_ok(array_type, __FILE__, __LINE__)) return;
  ArraySection section;
  const ARRAY& a = array_info[array_type];
  if (!a.memory || new_count <= old_count) return;
  // The limit comes from the record as it stands now, so the added range is cleared only after the
  // growth has been stored. Going from 4 to 6 elements of 8 bytes clears 16 bytes from offset 32.
  const size_t limit = static_cast<size_t>(a.num_element) * a.element_size;
  const size_t offset = static_cast<size_t>(old_size) * old_count;
  if (offset >= limit) return;
  const size_t length = std::min(static_cast<size_t>(new_size) * (new_count - old_count), limit - offset);
  memset(static_cast<BYTE*>(a.memory) + offset, 0, length);
}

// ---- Heap calls ----

void halloc_check(const char* filename, int line) {
  ArraySection section;
  void* probe = dbg_exec_halloc(16, 64, __FILE__, __LINE__);
  if (probe) {
    dbg_exec_free(probe, __FILE__, __LINE__);
    return;
  }
  dbg_printf("\nhalloc check failure %s-%d", filename ? filename : "", line);
  while (!localkbd_kbhit()) kbd_wait();
  localkbd_getch();
  report_error_raw(RPT_FATAL, "", filename, line);
}

void halloc_check2(const char* filename, int line) {
  ArraySection section;
  void* probe = dbg_exec_halloc(16, 64, __FILE__, __LINE__);
  if (probe) {
    dbg_exec_free(probe, __FILE__, __LINE__);
    return;
  }
  dbg_printf("\nhalloc check failure %s-%d", filename ? filename : "", line);
}

void* array_halloc(long num_element, DWORD element_size) {
  // A negative count is refused before the cast, which would otherwise turn -1 into an enormous
  // unsigned request.
  if (num_element < 0) return nullptr;
  ArraySection section;
  return dbg_exec_halloc(static_cast<size_t>(num_element), element_size, __FILE__, __LINE__);
}

void* hrealloc(void* pointer, WORD num_element, DWORD element_size) {
  // Widening the count first keeps the product out of 32-bit arithmetic: 65,535 * 100,000 would
  // not fit.
  return dbg_exec_realloc(pointer, static_cast<size_t>(num_element) * element_size, __FILE__, __LINE__);
}

void _heapdump(BOOL) {}

void heapdump() { _heapdump(TRUE); }

void check_heap(const char*, int) { ArraySection section; }
