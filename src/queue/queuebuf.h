// Buffer queues: a typed message of up to 240 bytes in the QUEUE_MSG node of the
// message queues (queuemsg.h), pool atp_queueMSG, without a time stamp (gtick is
// never written). Operations as queue.h.
//
// Copying in: type always; with a body, min(message_length, 240) bytes and that
// count. Copying out is partial: type when asked, and the smaller of the buffer size
// (message_length) and the stored length into a buffer given.
#pragma once

#include "queue/queuemsg.h"

BOOL _queueBuf_before(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                      const char* filename, int line);
BOOL _queueBuf_after(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                     const char* filename, int line);
// Refuse (FALSE, node given back) a message whose type equals node current's and
// whose first message_length bytes (at most 240; types only for a null body) equal.
BOOL _queueBuf_before_nodup(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                            const char* filename, int line);
BOOL _queueBuf_after_nodup(WORD type, const BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                           const char* filename, int line);
// Removes node current and copies its message out: TRUE (1) when removed, 0 for
// current 0xFFFF and for an empty queue.
WORD _unqueueBuf(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end,
                 const char* filename, int line);
BOOL queueBuf_unlink(WORD* type, BYTE* message, WORD message_length, WORD current, WORD* start, WORD* end);
BOOL queueBuf_link_before(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueBuf_link_after(WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueBuf_reinsert(WORD new_node, WORD* start, WORD* end);
void queueBuf_release(WORD qindex);
WORD queueBuf_forward(WORD* type, BYTE* message, WORD message_length, WORD current);
WORD queueBuf_reverse(WORD* type, BYTE* message, WORD message_length, WORD current);
// TRUE when a node from current onward has type *type and its first
// min(message_length, 240) bytes equal message; a null type or message finds nothing.
BOOL queueBuf_search(WORD* type, const BYTE* message, WORD message_length, WORD current);
// Pool dump of atp_queueMSG (every message and buffer queue) with its own map.
BOOL queueBuf_dump(const char* str, BOOL verbose);
