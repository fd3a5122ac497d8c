// Web console transmit rings: finished "WE" messages that go to every websocket client
// (ring 0) or to the clients that take live data (ring 2), put by any task and sent by
// the websocket task alone. Ring 1 is a raw ring nothing fills; ring 3 is unused.
//
// A framed record is its total length L (4 bytes, host order, the 4 included) and the
// message; records may wrap at any byte. A ring holds at most 65,535 queued bytes, so
// put equals get only when it is empty. One re-entrant lock serves all four rings and
// is held only for copies: a framed get takes the record out under the lock and hands
// the copy to the send callback after releasing it, so no producer waits on a socket.
#pragma once

#include "qmx_types.h"

constexpr WORD WAPI_RB_USERS = 4;
constexpr DWORD WAPI_RB_SIZE = 65536;
constexpr DWORD WAPI_RB_LIMIT = 65535;  // most bytes a ring queues
constexpr BYTE WAPI_RB_TYPE_ORDINARY = 0;
constexpr BYTE WAPI_RB_TYPE_LIVE = 1;

struct WAPI_RB {
  BYTE buffer[WAPI_RB_SIZE];
  DWORD put;   // next byte to write
  DWORD get;   // next byte to read
  LONG count;  // bytes queued, headers included
  BYTE type;   // type of the most recent record put (0 ordinary, 1 live)
};
extern WAPI_RB wapi_ringbuffer_ctrl[WAPI_RB_USERS];
extern CRITICAL_SECTION cs_wapi_ringbuffer;

// Send callback of a framed get: buffer, payload length, read index on the first payload
// byte (a copy the callback may move), buffer size (wrap point), the caller's flag.
typedef void WAPI_RBGET_FNC(char* buffer, int length, int* rb_pos, int rb_length, BOOL immediate);

// Creates the lock. Once; later calls do nothing.
void wapi_ringbuffer_init();
// One ordinary record into ring `user`.
void wapi_ringbuffer_buffer_put(WORD user, const BYTE* message, UINT message_length);
// One record of `type` into ring `user`; one that does not fit is dropped ("WAPI_TX
// overrun (1) "), the type is set either way. A record stored into ring 0 or 2 wakes
// the websocket task (WebsocketPost, after the lock is let go).
void wapi_ringbuffer_buffer_put2(BYTE type, WORD user, const BYTE* message, UINT message_length);
// Raw bytes without a header; returns length whether or not they were stored.
UINT wapi_ringbuffer_data_put(WORD user, const BYTE* buffer, UINT length);
// Takes the oldest record and hands a copy of it to fnc (outside the lock); TRUE when a
// record was taken.
BOOL wapi_ringbuffer_data_get(WORD user, WAPI_RBGET_FNC* fnc, BOOL immediate);
// Every queued byte (headers too) into message_buffer, bytes of 0x80 and above as '.';
// the count, also in *message_length.
WORD wapi_ringbuffer_data_get2(WORD user, BYTE* message_buffer, WORD message_buffer_length, WORD* message_length);
BYTE wapi_ringbuffer_get_type(WORD user);
// Empties ring `user`; `line` is the caller's, named in the report of a non-empty ring.
void _wapi_ringbuffer_clear(WORD user, int line);
#define wapi_ringbuffer_clear(user) _wapi_ringbuffer_clear((user), __LINE__)
