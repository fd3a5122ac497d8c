// Configuration-text queues: one configuration or console message of up to 320 text
// bytes with four 16-bit words beside it, in QUEUE_CFGBUF nodes of atp_queueCFGBUF.
// Users: the configuration-change buffer task (execute and storage queues), the
// console over TCP (one transmit queue per connection), the web console (one reply
// queue per client). Operations behave as queue.h.
//
// Copying in: n = min(length, 320) text bytes, `source`, `mtype` and `action`; n is
// stored as `length` and a NUL follows the text in the node. Longer texts are cut
// without a report. `priority` is written by no operation.
// Copying out is all or nothing: when a buffer is given and its size (`length`) is
// at least the stored length, the stored bytes are copied (no NUL added) and
// *copied is set to that length; otherwise nothing is copied and *copied is 0.
// *source, *mtype and *action are set whenever given. A removal frees the node even
// when the text did not fit (the text is then lost).
// The _nodup forms make no duplicate test.
#pragma once

#include "queue/queue.h"

// Text bytes a node keeps: every record type and serial console payload fits whole.
constexpr WORD CFGBUF_TEXT_SIZE = 320;

typedef struct cfgbuf_tag {
  WORD length;                         // text bytes held in message, 0..320
  WORD source;                         // the caller's source word
  WORD priority;                       // written and read by no queue operation
  WORD mtype;                          // the caller's message-type word
  WORD action;                         // the caller's action word
  char message[CFGBUF_TEXT_SIZE + 1];  // the text, NUL-terminated in the node
} CFGBUF;

typedef struct queueCFGBUF_tag {
  CFGBUF object;
  WORD next;
  WORD prev;
} QUEUE_CFGBUF;

static_assert(sizeof(QUEUE_CFGBUF) == 336);

BOOL _queueCFGBUF_before(WORD mtype, const char* message, WORD length, WORD source, WORD action, WORD current,
                         WORD* start, WORD* end, const char* filename, int line);
BOOL _queueCFGBUF_after(WORD mtype, const char* message, WORD length, WORD source, WORD action, WORD current,
                        WORD* start, WORD* end, const char* filename, int line);
BOOL _queueCFGBUF_before_nodup(WORD mtype, const char* message, WORD length, WORD source, WORD action, WORD current,
                               WORD* start, WORD* end, const char* filename, int line);
BOOL _queueCFGBUF_after_nodup(WORD mtype, const char* message, WORD length, WORD source, WORD action, WORD current,
                              WORD* start, WORD* end, const char* filename, int line);
// Removes current, hands its payload back (length = the buffer size), frees the node.
// FALSE when current is 0xFFFF (nothing else happens) or the queue is empty.
BOOL _unqueueCFGBUF(WORD* mtype, char* message, WORD length, WORD* copied, WORD* source, WORD* action, WORD current,
                    WORD* start, WORD* end, const char* filename, int line);
BOOL queueCFGBUF_unlink(WORD* mtype, char* message, WORD length, WORD* copied, WORD* source, WORD* action, WORD current,
                        WORD* start, WORD* end);
BOOL queueCFGBUF_link_before(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueCFGBUF_link_after(WORD qindex, WORD current, WORD* start, WORD* end);
WORD queueCFGBUF_forward(WORD* mtype, char* message, WORD length, WORD* copied, WORD* source, WORD* action,
                         WORD current);
WORD queueCFGBUF_reverse(WORD* mtype, char* message, WORD length, WORD* copied, WORD* source, WORD* action,
                         WORD current);
BOOL queueCFGBUF_reinsert(WORD new_node, WORD* start, WORD* end);
void queueCFGBUF_release(WORD qindex);
BOOL queueCFGBUF_dump(const char* str, BOOL verbose);
// Compares nothing: walks from current to the end (with the "queue search too long"
// report) and returns FALSE.
BOOL queueCFGBUF_search(WORD* mtype, char* message, WORD length, WORD* copied, WORD* source, WORD* action,
                        WORD current);
