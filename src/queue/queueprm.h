// Parameter queues: a record of up to 32 bytes (laid out by its user as up to eight
// 32-bit words) in QUEUE_PRMBUF nodes of atp_queuePRMBUF, handing small pieces of
// work from one task to another. Operations behave as queue.h.
//
// Copying in: n = min(length, 32) bytes, stored with n as `length` (longer records
// are cut without a report). Copying out is all or nothing: when a buffer is given
// and its size (`length`) is at least the stored length, the stored bytes are
// copied; otherwise nothing. A removal frees the node either way, so a null buffer
// with size 0 drops the record. The _nodup forms make no duplicate test.
#pragma once

#include "queue/queue.h"

constexpr WORD PRMBUF_BYTES = 32;

typedef struct prmbuf_tag {
  WORD length;                      // bytes held in message, 0..32
  WORD source;                      // written and read by no queue operation
  DWORD message[PRMBUF_BYTES / 4];  // the caller's bytes
} PRMBUF;

typedef struct queuePRMBUF_tag {
  PRMBUF object;
  WORD next;
  WORD prev;
} QUEUE_PRMBUF;

static_assert(sizeof(QUEUE_PRMBUF) == 40);

BOOL _queuePRMBUF_before(const DWORD* message, WORD length, WORD current, WORD* start, WORD* end, const char* filename,
                         int line);
BOOL _queuePRMBUF_after(const DWORD* message, WORD length, WORD current, WORD* start, WORD* end, const char* filename,
                        int line);
BOOL _queuePRMBUF_before_nodup(const DWORD* message, WORD length, WORD current, WORD* start, WORD* end,
                               const char* filename, int line);
BOOL _queuePRMBUF_after_nodup(const DWORD* message, WORD length, WORD current, WORD* start, WORD* end,
                              const char* filename, int line);
// Removes current, copies its record out, frees the node. FALSE when current is
// 0xFFFF (nothing reported) or the queue is empty.
BOOL _unqueuePRMBUF(DWORD* message, WORD length, WORD current, WORD* start, WORD* end, const char* filename, int line);
BOOL queuePRMBUF_unlink(DWORD* message, WORD length, WORD current, WORD* start, WORD* end);
BOOL queuePRMBUF_link_before(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queuePRMBUF_link_after(WORD qindex, WORD current, WORD* start, WORD* end);
WORD queuePRMBUF_forward(DWORD* message, WORD length, WORD current);
WORD queuePRMBUF_reverse(DWORD* message, WORD length, WORD current);
BOOL queuePRMBUF_reinsert(WORD new_node, WORD* start, WORD* end);
void queuePRMBUF_release(WORD qindex);
BOOL queuePRMBUF_dump(const char* str, BOOL verbose);
// TRUE when a node from current onward starts with the first min(length, 32) bytes of
// message; a null message finds nothing.
BOOL queuePRMBUF_search(const DWORD* message, WORD length, WORD current);
// The writer lock of atp_queuePRMBUF (gate_queue: holds every queue pool), so that a
// few operations on parameter queues form one step.
void queuePRMBUF_lock();
void queuePRMBUF_unlock();
