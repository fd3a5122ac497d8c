// Index-linked queues: doubly linked lists whose nodes live in the growable node
// pools of the program memory map and refer to each other by 16-bit node indices.
// This header holds the list head, the node records of the 16-, 32- and 64-bit
// payload queues and the operations of the 16-bit module `queue`; every other queue
// variant (queuedw.h, queuedd.h, queuebm.h, queuebmx.h, queuedb.h, queuemsg.h,
// queueevt.h, queuetly.h, queuecfg.h, queueprm.h, queuebuf.h) has the same set of
// operations over its own pool and payload.
//
// Heads. A QUEUE_START belongs to the list's user and sits in the user's record; the
// queue modules never allocate one. Both fields 0xFFFF = empty list; both node
// indices = a list. A head with exactly one field at 0xFFFF fails the head check
// ("\nqueue invalid (%d) %s-%d ", the dump of the 16-bit pool, FATAL report); the
// operation then goes on without repairing the head, but never touches a node index
// outside the pool (0xFFFF included). A user takes over a whole chain by copying the
// head and setting both fields to 0xFFFF.
//
// Nodes. 0xFFFF means "no node" in heads, links, `current` arguments and results. A
// node is free in its pool, linked in exactly one chain, or held by its user between
// an unlink and a later link, reinsert or release. `current` must be a node of the
// list given by `start` and `end` (operations do not search for it).
//
// Locking. Every queue pool is guarded by the one gate `gate_queue` (exclusive,
// re-entrant, lock level 176). Inserts hold it as writer from the first check to the
// last; the other operations hold its pointer lock while they touch nodes. Each
// single operation is atomic; a sequence (look at the head, then remove it) is
// atomic only under queue_lockw or a lock of the user's own taken before it. A
// thread holding the gate may call further queue operations.
//
// Reports go through _report_error with logfile TRUE; an internal fault (a broken
// caller contract) is FATAL with an empty comment and stops the process only while
// the fatal switch is on; otherwise the operation does nothing further and fails.
#pragma once

#include "qmx_types.h"

// List head: a field of the user's record.
typedef struct queue_start_tag {
  WORD start;  // first node, 0xFFFF when empty
  WORD end;    // last node, 0xFFFF when empty
} QUEUE_START;

// Nodes of the 16-, 32- and 64-bit pools (atp_queue, atp_queueDW, atp_queueDD).
typedef struct queue_tag {
  WORD object;  // payload
  WORD next;    // next node, 0xFFFF after the last
  WORD prev;    // previous node, 0xFFFF before the first
} QUEUE;
typedef struct queueDW_tag {
  DWORD object;
  WORD next;
  WORD prev;
} QUEUE_DW;
typedef struct queueDD_tag {
  DDWORD object;
  WORD next;
  WORD prev;
} QUEUE_DD;

static_assert(sizeof(QUEUE) == 6);
static_assert(sizeof(QUEUE_DW) == 8);
static_assert(sizeof(QUEUE_DD) == 16);

// Compare function of the sorted inserts: the new payload and a queued payload;
// negative or 0 places the new payload before the queued one.
typedef int (*QUEUE_COMPARE_FN)(const void* new_payload, const void* queued_payload);

// Walk and search limit: a search that passes this many nodes reports "queue search
// too long" (SOFTWARE) while debug flag 111 is on.
constexpr DWORD QUEUE_SEARCH_REPORT = 1000;

// ---- Inserts (take a node from atp_queue; FALSE with nothing linked when the pool yields none) ----

// Links a new node holding object_index before current (as the only node of an empty list).
BOOL _queue_before(WORD object_index, WORD current, WORD* start, WORD* end, const char* filename, int line);
// The same after current; appending is current = *end.
BOOL _queue_after(WORD object_index, WORD current, WORD* start, WORD* end, const char* filename, int line);
// As _queue_before / _queue_after, but FALSE with nothing linked when node current
// already holds object_index (only node current is compared).
BOOL _queue_before_nodup(WORD object_index, WORD current, WORD* start, WORD* end, const char* filename, int line);
BOOL _queue_after_nodup(WORD object_index, WORD current, WORD* start, WORD* end, const char* filename, int line);
// Sorted insert: before the first queued payload p with compare(&new, &p) <= 0, else
// appended; so among equal payloads the newest stands first. Returns the queued node
// that compared equal (now right behind the new one), else 0xFFFF. The compare
// function runs with no queue lock held; the walk as a whole is not atomic.
WORD _queue_insert(WORD object_index, WORD* start, WORD* end, QUEUE_COMPARE_FN compare, const char* filename, int line);

// ---- Removal ----

// Unlinks current, copies its payload out (object_index may be null) and frees the
// node. FALSE when current is 0xFFFF (nothing locked or logged) or the list is empty
// (FATAL report).
BOOL _unqueue(WORD* object_index, WORD current, WORD* start, WORD* end, const char* filename, int line);
// The unlink-and-free step of _unqueue, for a caller already holding the pool's
// pointer lock; qptr is the node base that lock returned.
BOOL __unqueue(WORD* object_index, WORD current, WORD* start, WORD* end, QUEUE* qptr, const char* filename, int line);
// Unlinks current and copies its payload out, keeping the node for a later link,
// reinsert or queue_release. FALSE for current 0xFFFF; on an empty list SOFTWARE
// "Attempt to unlink from empty queue" and FALSE.
BOOL queue_unlink(WORD* object_index, WORD current, WORD* start, WORD* end);

// ---- Moving held nodes and chains ----

// Links the held node qindex before / after current (as the only node of an empty
// list). TRUE; FALSE with a FATAL report when qindex is not a node of the pool, or
// current is not one while the list is not empty.
BOOL queue_link_before(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queue_link_after(WORD qindex, WORD current, WORD* start, WORD* end);
// Links the held node new_node at the end. TRUE; FALSE with a FATAL report when
// new_node is not a node of the pool and the list is not empty. No head check.
BOOL queue_reinsert(WORD new_node, WORD* start, WORD* end);
// Returns a held node (in no list) to the pool.
void queue_release(WORD qindex);
// Moves the chain from src_item to the source end into the destination after
// dst_item (dst_item is unused when the destination is empty); the source keeps the
// nodes before src_item. FALSE with nothing changed when src_item or the source head
// is 0xFFFF.
BOOL queue_append_after(WORD dst_item, WORD src_item, WORD* dst_start, WORD* dst_end, WORD* src_start, WORD* src_end);

// ---- Walking ----

// Copies the payload of current out (when object_index is not null) and returns its
// next / previous node; 0xFFFF for a current that is not a node.
WORD queue_forward(WORD* object_index, WORD current);
WORD queue_reverse(WORD* object_index, WORD current);
// TRUE when a node from current onward holds *object_index. The walk ends at the end
// of the chain, or after as many nodes as the pool holds (a looping chain).
BOOL queue_search(WORD* object_index, WORD current);

// ---- Locks ----

// Take / release the writer lock of the 16-bit pool (gate_queue: holds every queue
// pool) around a sequence of operations that must not be interleaved.
void queue_lockw();
void queue_unlockw();

// ---- Diagnostics ----

// Dump of every chain of the 16-bit pool: title "\n\n%s", then per chain "\nQueue
// #%03d at qidx %d has %d element(s) (Err = %d)" or, for a chain that loops or runs
// into another, "\nQueue #%03d at qidx %d has Error(s) at %d" (with verbose, the node
// indices walked). TRUE when the last chain reported had errors. Holds the writer
// lock for the whole dump.
BOOL queue_dump(const char* str, BOOL verbose);
// "%sqdx=%05d qprv=%05d  qnxt=%05d " for one node of the 16-bit pool.
void _queue_node_dump(const char* str, WORD qindex);
