// Message queues: the queue variant whose node carries a whole inter-task message
// (type, body of up to 240 bytes, body length, queue time stamp). Every executive
// task's message queue is one of these. Nodes are QUEUE_MSG elements of atp_queueMSG
// (shared with the buffer queues of queuebuf.h); heads, checks, locking and reports
// are those of queue.h.
//
// Copying in: `type` is always stored; the body (clipped to 240, with
// message_length set to the stored count) only when `message` is not null. The pool
// does not clear a node it hands out: body bytes beyond message_length, and the body
// and length of a message queued without one, are undefined; a reader takes the
// length of a message from its type. Copying out: a null `type` or `message` is not
// copied; message_length bytes of the body (at most 240) are copied.
#pragma once

#include "queue/queue.h"

constexpr WORD MESSAGE_BODY_SIZE = 240;

typedef struct message_tag {
  WORD type;                        // message type, stored and returned unchanged
  BYTE message[MESSAGE_BODY_SIZE];  // the body
  WORD message_length;              // body bytes stored, 0..240
  LONG gtick;                       // queue time stamp (twice the millisecond tick)
} MESSAGE;

typedef struct queueMSG_tag {
  MESSAGE object;
  WORD next;
  WORD prev;
} QUEUE_MSG;

static_assert(sizeof(MESSAGE) == 248);
static_assert(sizeof(QUEUE_MSG) == 252);

// Queue a message before / after current, stamping the queue time. FALSE when no
// node could be taken.
BOOL _queueMSG_before(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                      const char* filename, int line);
BOOL _queueMSG_after(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                     const char* filename, int line);
// As above, but FALSE with nothing queued (and the node given back) when node current
// has the same type and its first message_length body bytes equal the new body (only
// the types with a null body or length 0). An empty queue takes any message.
BOOL _queueMSG_before_nodup(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                            const char* filename, int line);
BOOL _queueMSG_after_nodup(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                           const char* filename, int line);
// Removes node current, copies it out and frees it. FALSE for current 0xFFFF (nothing
// locked) and for an empty queue (FATAL report).
BOOL _unqueueMSG(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                 const char* filename, int line);
// The unlink-copy-free step of _unqueueMSG, pointer lock held, qptr its node base.
BOOL __unqueueMSG(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end, QUEUE_MSG* qptr,
                  const char* filename, int line);
// Removes node current (copying out as asked) when it has waited longer than timeout
// ms (an age equal to timeout has not expired); ages count modulo 2^30 ms. TRUE when
// removed. No head check, no log line.
BOOL queueMSG_expire(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                     LONG timeout);
// Unlinks current and copies it out; the node stays taken with its payload (and its
// first queue time) for queueMSG_link_*, queueMSG_reinsert or queueMSG_release.
BOOL queueMSG_unlink(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end);
BOOL queueMSG_link_before(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueMSG_link_after(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueMSG_reinsert(WORD new_node, WORD* start, WORD* end);
void queueMSG_release(WORD qindex);
// Copy out node current; its next / previous node.
WORD queueMSG_forward(WORD* type, BYTE* message, WORD message_length, WORD current);
WORD queueMSG_reverse(WORD* type, BYTE* message, WORD message_length, WORD current);
// TRUE when a node from current onward has type *type and its first
// min(message_length, 240) body bytes equal message; a null type or message matches
// nothing.
BOOL queueMSG_search(WORD* type, const BYTE* message, WORD message_length, WORD current);
// Pool dump of atp_queueMSG (as queue_dump).
BOOL queueMSG_dump(const char* str, BOOL verbose);
