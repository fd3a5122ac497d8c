// TCP transmit batching: gathers a sender's small messages in one 1,024-byte buffer
// and writes them to a TCP handle in one go (when the buffer would overflow, on an
// immediate message, or on a flush). Each buffer is used by its owner's task alone,
// only the free list is locked.
#pragma once

#include "comm/tcpip/comerr.h"
#include "qmx_types.h"

// Senders: one for each of the web console's 8 websocket clients, and room beside them
// for the configuration consoles over TCP and the NV9000 devices. With 8 senders in all,
// a connected console left the eighth web page without one (refused at every attempt),
// and a console connecting while 8 pages were open found none: a FATAL stop.
constexpr WORD TCPTX_USERS = 24;         // sender numbers 0..23; 24 means none
constexpr WORD TCPTX_BUFFER_SIZE = 1024;

// Print callback, called before every write with the sender's name and the bytes.
typedef void TXPTXPRN_FNC(const char* name, const BYTE* bytes, WORD length);

struct TCPTX_CTRL {
  BYTE txmsg_buffer[TCPTX_BUFFER_SIZE];  // bytes gathered and not yet written
  WORD txmsg_put;                        // bytes in txmsg_buffer
  TXPTXPRN_FNC* prn;                     // print callback or null
  const char* str;                       // name given to prn (null: "")
};
extern TCPTX_CTRL tcptx_ctrl[TCPTX_USERS];

// Clears the records and fills the free list (0 handed out first). Start-up.
void tcptx_init();
// A free sender with an empty buffer, storing prn and str; TCPTX_USERS when none.
WORD tcptx_register(TXPTXPRN_FNC* prn, const char* str);
// Gives a registered sender back (buffered bytes are not written); anything else is
// ignored, so a sender given back twice is still handed out once.
void tcptx_unregister(WORD user);
// Gathers `message` (null: a flush) and writes when due. 0x200000 when it was only
// buffered or a flush found nothing; otherwise the last write's result (the buffer is
// empty after a write, whatever its result). A message longer than the buffer is
// written on its own after what was buffered. 0x40000 for a bad sender.
COMERR tcptx_send_message(WORD user, WORD socket, const BYTE* message, WORD length, DWORD timeout, BOOL immediate);
// Writes one block to a TCP handle (continuing until all is sent or an error). 0 and
// nothing written while "Simulate network" is on or before the TCP layer is set up;
// 0 with a SOFTWARE report for socket 0xFFFF.
COMERR send_message(WORD socket, const char* message, WORD length, DWORD timeout);
