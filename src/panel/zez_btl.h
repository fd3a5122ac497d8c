// The controller boards' boot loader: firmware file header check, the boot-loader
// frames and their byte engines, the message builders and the upload.
//
// Frame (both ways): F8, length low, length high, message, CRC low, CRC high. The CRC
// is ZEZ_CalculateCRC from 0 over the two length bytes and the message (unescaped).
// Every byte after the F8 whose value is F8..FB travels as F9 followed by the byte.
// Single bytes FA (accepted) and FB (rejected) answer a frame.
//
// Firmware files: "UIPPGM.BIN" (front panel) and "ACOPGM.BIN" (changeover board) in
// the system folder; a 32-byte little-endian header (name 8, version 4 = platform <<
// 16 | version, length 4, start address 4, program CRC 4, reserved 4, header CRC 4 over
// bytes 0-27) and the program bytes.
#pragma once

#include "qmx_types.h"

constexpr WORD BTL_RING_SIZE = 1024;
constexpr DWORD ZEZ_FILE_SIZE = 524320;  // the size printed for every firmware file

enum ZEZ_BTL_TX_STATE : WORD {
  TXBTL_IDLE = 0, TXBTL_BC1 = 1, TXBTL_BC2 = 2, TXBTL_DATA = 3, TXBTL_CRC1 = 4, TXBTL_CRC2 = 5, TXBTL_ACKNAK = 6,
};
enum ZEZ_BTL_RX_STATE : WORD { RXBTL_IDLE = 0, RXBTL_BC1 = 1, RXBTL_BC2 = 2, RXBTL_DATA = 3, RXBTL_CRC1 = 4, RXBTL_CRC2 = 5 };
enum ZEZ_BTL_TASK_STATE : WORD {
  TSKBTL_IDLE = 0, TSKBTL_RQVER = 1, TSKBTL_FILEREAD = 2, TSKBTL_START = 3, TSKBTL_DATA = 4, TSKBTL_END = 5,
  TSKBTL_RUN = 6,
};
enum ZEZ_BTL_ACKNAK : WORD { TAK_BTLIDLE = 0, TAK_BTLACK = 1, TAK_BTLNAK = 2 };

#pragma pack(push, 1)
struct ZEZ_FILEHEADER {
  char name[8];
  DWORD pgm_version;
  DWORD pgm_length;
  DWORD pgm_start;
  DWORD pgm_crc;
  DWORD reserved;
  DWORD fileheader_crc;
};
#pragma pack(pop)
static_assert(sizeof(ZEZ_FILEHEADER) == 32);

// One per panel port; guarded by zez_mutex.
struct ZEZ_BTL_CTRL {
  WORD _tx_state, _rx_state, _task_state;
  WORD _tx_upcount, _tx_dncount;
  BYTE _tx_buffer[BTL_RING_SIZE];  // a copy of the message being sent
  BYTE _tx_chr;
  BOOL _tx_dle;
  WORD _tx_crc;
  WORD _tx_retry;
  WORD _tx_acknak;
  WORD _rx_upcount, _rx_dncount;
  BYTE _rx_buffer[BTL_RING_SIZE];
  WORD _rx_put1, _rx_put2, _rx_get;
  BOOL _rx_dle;
  WORD _rx_crc;
  HANDLE event_rx_ack, event_rx_nak, event_rx_msg;
  DWORD pgm_address, pgm_offset, pgm_upcount, pgm_dncount, pgm_reclen;
  WORD port_no;
};
extern ZEZ_BTL_CTRL uipbtl_control[2];
extern WORD uipbtl_event[2][256];

// The upload's wait for the board, ms (1000).
extern DWORD zez_btl_wait_ms;

// Fixed length of a boot-loader command ('a'..'i'), 0 for any other byte.
WORD uiptbl_message_size(BYTE cmd);

// At start-up: states idle, ring empty, task state TSKBTL_RQVER, events created (a
// failure is a FATAL report).
void zez_btl_init(WORD port_no);
// The firmware file's header: version, CRC, platform; all 0xFFFF without a valid file
// (WARNING reports).
void zez_btl_prep(WORD port_no, WORD* version, WORD* crc, WORD* platform);
// One upload on the port task, with uipbtl_interrupt installed by the caller. The
// outputs get the file header's values. FALSE only when the board did not answer (three
// restarts) or a record write failed three times; a missing or bad file is TRUE.
BOOL zez_btl_main(WORD port_no, LPORT logical_port, WORD* version, WORD* crc, WORD* platform);

// Serial callback during an upload.
void uipbtl_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// Byte engines (zez_mutex taken inside). The receiver returns TRUE while a frame is in
// progress, FALSE when a frame or an acknowledgement has just ended.
BOOL uipbtl_tx_interrupt(WORD port_no, LPORT logical_port);
BOOL uipbtl_rx_interrupt(WORD port_no, LPORT logical_port, BYTE chr);

// Sends one message (a copy is kept for the byte engine); below 1024 bytes.
void uipbtl_tx_write(WORD port_no, LPORT logical_port, const BYTE* buffer, WORD msglen);
void uipbtl_tx_reset(WORD port_no, LPORT logical_port);
void uipbtl_tx_reqver(WORD port_no, LPORT logical_port);
void uipbtl_tx_upload_start(WORD port_no, LPORT logical_port, WORD numrec, BOOL erase);
void uipbtl_tx_upload_end(WORD port_no, LPORT logical_port, BYTE mode);
void uipbtl_tx_record_write(WORD port_no, LPORT logical_port, DWORD address, WORD reclen, BOOL erase,
                            const BYTE* code_buffer);
void uipbtl_tx_record_response(WORD port_no, LPORT logical_port, BOOL ok);
void uipbtl_tx_record_read(WORD port_no, LPORT logical_port, DWORD address, WORD reclen);
