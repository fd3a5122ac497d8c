// Sony SBE router control: the transport. One TCP client connection per port to port
// 8004 of the device carries binary frames (big-endian numbers):
//   {frame length - 2 (2), data length = frame length - 8 (2), type, FID, TPRT, FPRT, data}
// The device polls: the unit sends one request each time a DP gives it its turn, and
// acknowledges each P0, P1 and SB frame (AK) as soon as the frame is complete. The
// receiver is a byte state machine that keeps a partial frame across receive calls;
// DP, AK and NK go to the caller's tx_fnc while their frame is still being read, each
// complete SB command to rx_fnc as {address, class, sub-command, payload, more}.
//
// Sound handling of frames the receive control cannot hold: a frame whose data does
// not fit the 1,024-byte receive buffer, or an SB frame too short for its own header
// (3 bytes, 4 for class 0x0C), is read to its end so the stream stays framed,
// acknowledged like any complete SB frame, counted in `dropped` and not handed on. A
// receive call returns after 1,000 ms at most (time seam) even inside a frame, keeping
// the partial frame for the next call.
//
// Everything of a port runs on the port's application task; the port lock and the
// module lock are taken by the application layer's set-up and removal.
#pragma once

#include "comm/tcpip/comerr.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "qmx_types.h"

constexpr WORD SBE_PORTS = 4;
// Debug flag of the whole driver ("2 - Sony debug").
constexpr int SBE_DEBUG_FLAG = 18;

// Trace gate: the driver's debug flag and, unless bits is 0, one of the verbosity bits.
inline bool sbe_trace(WORD bits) {
  return debug_flag[SBE_DEBUG_FLAG] && (bits == 0 || (debug_output_verbosity & bits));
}
constexpr WORD SBE_TCP_PORT = 8004;
constexpr WORD SBE_TXBUF_COUNT = 32;
constexpr WORD SBE_TXBUF_SIZE = 1024;
constexpr WORD SBE_RXBUF_SIZE = 1024;
constexpr WORD SBE_MSG_TYPES = 48;
constexpr WORD SBE_NO_SOCKET = 0xFFFF;

enum SBE_MSG : BYTE {
  SBEM_SB = 0,
  SBEM_HB = 32,
  SBEM_P0 = 33,
  SBEM_P1 = 34,
  SBEM_DP = 35,
  SBEM_AK = 36,
  SBEM_NK = 37,
  SBEM_TR = 38,
};

struct SBE_MSG_TYPE_ROW {
  const char* name;
  BYTE rx;
  BYTE ack;         // answered with AK once complete
  BYTE data_field;  // the type carries data
  BYTE tx;
};
extern const SBE_MSG_TYPE_ROW SBE_msg_type_lookup[SBE_MSG_TYPES];

enum SBER_STATE : BYTE {
  SBER_IDLE = 0,
  SBER_M1 = 1,
  SBER_M2 = 2,
  SBER_D1 = 3,
  SBER_D2 = 4,
  SBER_MTYPE = 5,
  SBER_FID = 6,
  SBER_TPRT = 7,
  SBER_FPRT = 8,
  SBER_DATA = 9,
};

enum SBE_PRIMARY_STATE : BYTE { SBEPS_UNKNOWN = 0, SBEPS_ONLINE = 1, SBEPS_OFFLINE = 2 };

struct SBE_SBUS_DATA {
  BYTE* ptr;
  WORD length;
};

// Receive control: the caller's record, set idle (`state` = SBER_IDLE) at each reset.
struct SBERXBUFCTL {
  BYTE buffer[SBE_RXBUF_SIZE];
  WORD free;       // bytes of `buffer` still free for the frame under way
  WORD put;        // next write position in `buffer`
  DWORD upcount;   // data bytes counted of the frame under way
  DWORD dncount;   // data bytes still expected
  SBE_SBUS_DATA sbus_data[32];
  BYTE msgtype;
  BYTE state;
  WORD dlen;       // data length field of the frame under way
  WORD mlen;       // first length field of the frame under way
  DWORD dropped;   // complete frames not handed on (data too long or SB header cut)
};

// SB command handler: (port, address, class, sub-command, payload, length, more follows).
typedef int (*SBE_RX_FNC)(WORD port, BYTE fadr, BYTE cc1, BYTE cc2, BYTE* ptr, int length, BOOL packet_continues);
// DP, AK and NK handler: (port, message type).
typedef void (*SBE_TX_FNC)(WORD port, BYTE msg_type);

struct SBE_TXBUF {
  BYTE buffer[SBE_TXBUF_SIZE];
  BYTE msg_type;
};

struct tag_SBEt_port_ctrl {
  SBERXBUFCTL rx_ctrl;
  WORD socket;
  BYTE id;
  SBE_TXBUF _tx_buffer[SBE_TXBUF_COUNT];
  WORD SbeTxBuffreelist[SBE_TXBUF_COUNT];
  WORD SbeTxBuftop;
  BYTE primary_station_state;
  CRITICAL_SECTION cs_port;
};
extern tag_SBEt_port_ctrl SBEt_port_ctrl[SBE_PORTS];

BOOL SBEt_init();
// Opens the port's TCP client handle to "%d.%d.%d.%d:8004" (the old one closed);
// TRUE when the handle was created.
BOOL SBEt_setup(WORD port, DWORD address, DWORD id);
void SBEt_remove(WORD port);
// Receives and feeds the state machine: 0 data processed, 26 nothing arrived, 23
// connection time-out, 0x80000 receive aborted; another TCP error after the call's
// 1,000 ms budget.
COMERR SBEt_get_message(WORD port, SBERXBUFCTL* rxctl_ptr, SBE_RX_FNC rx_fnc, SBE_TX_FNC tx_fnc);
// Feeds received bytes to the state machine; the number of complete frames seen;
// *tail (may be null) the bytes fed after the last complete frame.
WORD SBEt_rx_feed(WORD port, SBERXBUFCTL* rx, const BYTE* data, DWORD length, SBE_RX_FNC rx_fnc, SBE_TX_FNC tx_fnc,
                  DWORD* tail);

// Transmissions: each builds one frame and sends it at once; FALSE when nothing was sent.
BOOL SBEt_tx_table_request(WORD port);
BOOL SBEt_tx_heartbeat(WORD port, BOOL flag);
BOOL SBEt_tx_device_type_reply(WORD port);
BOOL SBEt_tx_description_request(WORD port, BOOL dst, WORD index);
BOOL SBEt_tx_take(WORD port, BOOL take, WORD dst_index, WORD src_index, BYTE level_index);
BOOL SBEt_tx_ack(WORD port, BOOL ack);

// A free transmit buffer: its handle 0-31 with *buffer at its data area (frame offset
// 8) and *size the room there; 32 when none is free (empty report, level 4).
WORD SBEt_open(WORD port, BYTE** buffer, WORD* size);
// Completes the frame of `handle` (data given by the caller in the data area or in
// `data`), sends it and frees the buffer. Only types 0, 32 and 36-39 are built.
BOOL SBEt_close(WORD port, WORD handle, BYTE msg_type, const BYTE* data, WORD length);
// Sends all of a frame: handle 0xFFFF "tx with null socket" (level 4); the TCP result.
COMERR SBEt_send(WORD socket, const BYTE* frame, WORD length);

void SBEt_lock(WORD port);
void SBEt_unlock(WORD port);

// Debug dump of a frame (debug flag 18 with verbosity bit 0x01).
void SBE_print_message(const char* label, const BYTE* frame, DWORD length);
