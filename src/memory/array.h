// Element arrays: growable pools of fixed-size records addressed by a 16-bit element
// index, with a free-index stack that hands indices out and takes them back.
//
// Up to 128 arrays exist at once, each named by its array handle (MEMHDL, 0..127).
// Three kinds, by element size:
//   - managed array (size 2 or more): element memory, free-index stack and status;
//   - index-only array (size 0): stack and status only, a plain number allocator;
//   - byte buffer (size 1): memory only; locked and grown, never assigned from.
//
// Element memory is one contiguous block (element i at memory + i * element_size)
// whose address never changes: each array reserves address space for the largest
// size it can reach and commits pages as it grows, so growth never moves elements
// and a pointer into an array stays at its element for the life of the process.
// (Growth that raises the element size keeps the bytes where they are, so such an
// array's elements past the first sit at new offsets afterwards.) The gate is
// still the lock for reading and changing elements.
//
// Free indices are reused last-freed-first; the first assignments of a new array
// hand out 0, 1, 2 ... Arrays only grow, and no count exceeds 65,535.
//
// Locking. The gate (a read-write semaphore supplied by the program memory map) is
// the lock users hold while they read or change elements: _array_lock and
// array_lock_element take it as reader and count the reader lock in lock_count;
// _array_lockw and array_element_delete take it as writer. The module's own
// critical section cs_array serialises creation, assignment, deletion and growth
// and is always taken after the gates, never before. Arrays made elsewhere than
// the map have no gate; their users serialise access themselves.
//
// Misuse is reported through the raw error report; an array handle above 127 is a
// FATAL report and the call does nothing (none / FALSE / 0 as its result).
#pragma once

#include <atomic>
#include <cstddef>

#include "exec/rws.h"
#include "qmx_types.h"

constexpr WORD ARRAY_TYPE_COUNT = 128;

// Per-element growth callback: called with (index, TRUE) for each added element and
// then (index, FALSE) for each old one; returns how many elements to advance (>= 1).
typedef WORD (*ARRAY_RESIZE_FN)(WORD index, BOOL is_new);
// After-growth hook: the element memory, the old and the new count and size.
typedef void (*ARRAY_INIT_FN)(void* memory, WORD old_count, DWORD old_size, WORD new_count, DWORD new_size);

// One array. Invariants: last_used <= num_element; an index is on the stack exactly
// when its status entry is 1; the used count is num_element - last_used.
struct ARRAY {
  void* memory;                     // num_element * element_size bytes; none for index-only
  WORD* stack;                      // entries 0..last_used-1: free indices, top handed out next
  DWORD* status;                    // per element: 1 free, 0 in use
  WORD num_element;                 // capacity
  DWORD element_size;               // 0 index-only, 1 byte buffer, else record size
  WORD last_used;                   // free indices on the stack
  std::atomic<int32_t> lock_count;  // reader locks currently held (exact under nesting)
  GATE* task_gate;                  // the array's gate; none for arrays made outside the map
  BOOL change;                      // not used (stays 0)
  WORD crc;                         // not used (stays 0)
};

// The array records, indexed by array handle. Read freely; changed only by this module.
extern ARRAY array_info[ARRAY_TYPE_COUNT];
// Free-handle stack, its count, and per handle 1 = free.
extern WORD array_unused_stack[ARRAY_TYPE_COUNT];
extern WORD array_unused_count;
extern WORD array_unused_status[ARRAY_TYPE_COUNT];
// Serialises creation, assignment, deletion, growth and the heap calls.
extern CRITICAL_SECTION cs_array;

// ---- Set-up ----

// All 128 handles free (handed out 0, 1, 2 ...), every record cleared, cs_array
// ready. Called by the program memory map before it creates its arrays; arrays of
// an earlier initialisation are dropped.
void array_init();
// New array of num_element elements of element_size bytes. Element memory: memptr
// when given (used as is; copied into the array's own block at its first growth),
// else for a size above 0 a new block with every byte set to fill. Returns the
// handle, or 0xFFFF with a FATAL report when no handle is free or memory cannot be
// had (nothing of the array is kept then).
MEMHDL array_type_create(WORD num_element, DWORD element_size, BYTE fill, void* memptr);
// Puts the handle back on the free-handle stack; a free handle gives WARNING
// "Array type already deleted".
void array_type_destroy(WORD array_type);

// ---- Elements ----

// Takes a free element: group locks of the map (pgm_mem_lock), cs_array, the growth
// check (pgm_mem_calc, which grows a full array of the map), then pops the stack.
// Returns the index, or 0xFFFF after "\nout of array elements type %d" and a FATAL
// report. A reader lock held on the array is FATAL "Array assignment while locked".
// The element's bytes are not cleared.
MEMIDX _array_element_assign(WORD array_type, const char* filename, int line);
// Gives an element back under the gate (writer) and cs_array: TRUE when it was in
// use. A free element: "\nalready deleted ..." and WARNING "Element already
// deleted", FALSE; an index beyond the capacity: SOFTWARE "invalid array element",
// FALSE; every element already free: FATAL.
BOOL array_element_delete(WORD array_type, WORD index, const char* filename, int line);

// ---- Locks ----

// Reader lock: takes the gate, adds one to lock_count, returns the element memory.
void* _array_lock(WORD array_type, const char* filename, int line);
// Drops one reader lock (FATAL "unlock of unlocked array attempted" when none is
// counted; the count stays) and releases the gate.
void _array_unlock(WORD array_type, const char* filename, int line);
// Writer lock: takes the gate; lock_count untouched.
void _array_lockw(WORD array_type, const char* filename, int line);
// Releases the writer lock.
void _array_unlockw(WORD array_type, const char* filename, int line);
// _array_lock, then the address of element `index` when it is below the capacity
// and in use; otherwise releases the lock again and returns none.
void* array_lock_element(WORD array_type, MEMIDX index, const char* filename, int line);
// Same as _array_unlock.
void array_unlock_element(WORD array_type, const char* filename, int line);
// As array_lock_element, accepting any index below the capacity, in use or not.
void* _array_lock_element2(WORD array_type, MEMIDX index, const char* filename, int line);
// Same as _array_unlock.
void _array_unlock_element2(WORD array_type, const char* filename, int line);
// Take or release only the gate (reader / writer), no count.
void _array_enter(WORD array_type);
void _array_exit(WORD array_type);
void _array_enterw(WORD array_type);
void _array_exitw(WORD array_type);
// The element memory when the calling thread holds the gate by its hold count
// (kept only while the lock-order check is on); otherwise FATAL and none.
void* array_mem(WORD array_type);
// Counterpart of array_mem; does nothing.
void array_unmem(WORD array_type);
// Under the gate's reader lock: more than `count` reader locks on the array writes
// "\ncheck_lock_count type %d %s-%d lock_count %d" to the debug file and reports
// FATAL "Array assignment while locked".
void check_lock_count(WORD array_type, int count, const char* filename, WORD line);
// Trace point of the lock calls (1 before the gate, 2 once held, 0 after release).
// Does nothing.
void _debug_tp_qmxarray(int enter, int type, int count, const char* file, int line);

// ---- Scans and counts ----

// Module-wide iterator: a handle other than 0xFFFF starts at element 0, 0xFFFF goes
// on. TRUE with the next element in use in *index; FALSE at the end. One scan at a
// time in the whole program.
BOOL array_scan(WORD array_type, WORD* index);
// Stateless: moves *index forward to the first element in use at or after it; TRUE
// when there is one (FALSE with *index at the capacity otherwise).
BOOL array_scan2(WORD array_type, WORD* index);
// Free count (last_used).
WORD array_available(WORD array_type);
// Capacity (num_element).
WORD array_allocated(WORD array_type);
// num_element - last_used.
WORD array_used(WORD array_type);
// 1 when the index is below the capacity and the element is in use, else 0.
WORD array_item_used(WORD array_type, WORD index);
// Sorts the free indices so that the lowest is handed out next.
void array_stack_sort(WORD array_type);

// ---- Growth ----

// Grows the array to max(count, new_count) elements of max(size, new_size) bytes
// under cs_array: old free indices are handed out first, then the added ones in
// ascending order; the initialize hook runs over the memory, then the resize
// callback per element. TRUE when the array changed. A reader lock held on the
// array is FATAL "Array realloc while locked". When memory cannot be had: the
// optional dumps (debug flag 88), FATAL "malloc fail: request=%d bytes array type
// %ld ", and the array is left exactly as it was (FALSE).
BOOL _array_realloc(WORD array_type, WORD new_count, DWORD new_size, ARRAY_RESIZE_FN resize, ARRAY_INIT_FN initialize,
                    const char* cfile, int line);
// Under cs_array, zeroes new_size * (new_count - old_count) bytes from offset
// old_size * old_count, kept within the array's memory.
void array_fill(WORD array_type, WORD old_count, DWORD old_size, WORD new_count, DWORD new_size);

// ---- Heap calls ----

// Heap probe under cs_array (16 * 64 bytes taken and freed). On failure prints
// "\nhalloc check failure %s-%d", waits for a key on the local console, reports FATAL.
void halloc_check(const char* filename, int line);
// The same probe without the wait and the report.
void halloc_check2(const char* filename, int line);
// num_element * element_size bytes from the traced heap, under cs_array; none on failure.
void* array_halloc(long num_element, DWORD element_size);
// Resizes a block from array_halloc to num_element * element_size bytes.
void* hrealloc(void* pointer, WORD num_element, DWORD element_size);
// Checkpoints kept for call sites: no effect (check_heap enters and leaves cs_array).
void _heapdump(BOOL verbose);
void heapdump();
void check_heap(const char* err_file, int line);

#define array_element_assign(t) _array_element_assign((t), __FILE__, __LINE__)
#define array_lock(t) _array_lock((t), __FILE__, __LINE__)
#define array_unlock(t) _array_unlock((t), __FILE__, __LINE__)
#define array_lockw(t) _array_lockw((t), __FILE__, __LINE__)
#define array_unlockw(t) _array_unlockw((t), __FILE__, __LINE__)
#define array_realloc(t, n, s, r, i) _array_realloc((t), (n), (s), (r), (i), __FILE__, __LINE__)
