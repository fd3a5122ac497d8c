// Event queues: a 16-bit event type with a body of up to 80 bytes (no time stamp; a
// user that ages its events keeps a stamp in the body). Nodes are QUEUE_EVENT
// elements of atp_queueEvent; operations behave as their message-queue twins
// (queuemsg.h) with 80 in place of 240. The module also holds the global queue lock.
#pragma once

#include "queue/queue.h"

constexpr WORD EVENT_BODY_SIZE = 80;

typedef struct event_tag {
  WORD type;
  BYTE message[EVENT_BODY_SIZE];
  WORD message_length;  // body bytes stored, 0..80
} EVENT;

typedef struct queueEvent_tag {
  EVENT object;
  WORD next;
  WORD prev;
} QUEUE_EVENT;

static_assert(sizeof(QUEUE_EVENT) == 88);

BOOL _queueEvent_before(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                        const char* filename, int line);
BOOL _queueEvent_after(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                       const char* filename, int line);
BOOL _queueEvent_before_nodup(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                              const char* filename, int line);
BOOL _queueEvent_after_nodup(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                             const char* filename, int line);
BOOL _unqueueEvent(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                   const char* filename, int line);
BOOL __unqueueEvent(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                    QUEUE_EVENT* qptr, const char* filename, int line);
BOOL queueEvent_unlink(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end);
BOOL queueEvent_link_before(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueEvent_link_after(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueEvent_reinsert(WORD new_node, WORD* start, WORD* end);
void queueEvent_release(WORD qindex);
WORD queueEvent_forward(WORD* type, BYTE* message, WORD message_length, WORD current);
WORD queueEvent_reverse(WORD* type, BYTE* message, WORD message_length, WORD current);
// As queueMSG_search, comparing at most 80 bytes.
BOOL queueEvent_search(WORD* type, const BYTE* message, WORD message_length, WORD current);
BOOL queueEvent_dump(const char* str, BOOL verbose);

// The event pool's writer lock (gate_queue: holds every queue pool).
void queueEvent_lockw();
void queueEvent_unlockw();
// The global queue lock: the same writer lock, taken through the event pool.
void _queue_lock();
void _queue_unlock();
// Stores a payload into node qdx of the locked pool qptr (the body, clipped to 80,
// only when message is not null).
void queue_event_set_object(WORD type, const BYTE* message, WORD message_length, QUEUE_EVENT* qptr, int qdx);
// Copies the payload of node qdx out (type and message_length body bytes, at most 80).
void queue_event_get_object(WORD* type, BYTE* message, WORD message_length, QUEUE_EVENT* qptr, int qdx);
