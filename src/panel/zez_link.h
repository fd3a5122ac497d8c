// The serial link of the two controller boards: panel port 0, the front panel ("ZEZ",
// logical serial port zez_com1_port) and panel port 1, the changeover board ("VUR",
// zez_com2_port). Both speak one byte-framed, acknowledged protocol at 38400/8/n/1:
//
//   F1, length high (len >> 7) & 0x7F, length low len & 0x7F, data, sum high, sum low, F2
//
// A data byte 0xF0 or above travels as F0 followed by (byte + 0x10) & 0xFF. The sum is
// the 16-bit sum of the two length bytes and the unescaped data bytes; its low 14 bits
// travel. Control bytes outside the data: F3 ACK, F4 NAK, F7 (the operator is in the
// board's own menus), F8 (a boot-loader frame follows, zez_btl.h).
//
// The port record holds a 64-slot transmit queue (at most 63 frames outstanding) and a
// 64-slot receive ring. The serial callback (zez_interrupt) runs on the port's
// callback thread; the transmit operations on the port task. zez_mutex (recursive)
// guards the link fields of both ports and the boot-loader records; nothing waits
// while holding it.
#pragma once

#include <atomic>
#include <mutex>

#include "qmx_types.h"

constexpr WORD ZEZ_PORT_COUNT = 2;
constexpr WORD ZEZ_MAX_MESSAGE = 256;
constexpr WORD ZEZ_RING_SLOTS = 64;

// Frame bytes.
constexpr BYTE ZEZ_SOM = 0xF1;
constexpr BYTE ZEZ_EOM = 0xF2;
constexpr BYTE ZEZ_ACK = 0xF3;
constexpr BYTE ZEZ_NAK = 0xF4;
constexpr BYTE ZEZ_MENU = 0xF7;
constexpr BYTE ZEZ_BTL_SOM = 0xF8;

enum ZEZ_RX_STATE : WORD {
  ZEZ_RXS_IDLE = 0, ZEZ_RXS_BCH = 1, ZEZ_RXS_BCL = 2, ZEZ_RXS_DATA1 = 3, ZEZ_RXS_DATA2 = 4,
  ZEZ_RXS_CSH = 5, ZEZ_RXS_CSL = 6, ZEZ_RXS_EOM = 7, ZEZ_RXS_ERR = 8, ZEZ_RXS_BTL = 9,
};
enum ZEZ_TX_STATE : WORD {
  ZEZ_TXS_IDLE = 0, ZEZ_TXS_BCH = 1, ZEZ_TXS_BCL = 2, ZEZ_TXS_DATA = 3, ZEZ_TXS_DATA2 = 4,
  ZEZ_TXS_CSH = 5, ZEZ_TXS_CSL = 6, ZEZ_TXS_EOM = 7, ZEZ_TXS_BTL = 8,
};
// The acknowledgement byte owed to the board.
enum ZEZ_TX_ACKNAK : WORD { TAK_IDLE = 0, TAK_ACK = 1, TAK_NAK = 2, TAK_ACK_BUSY = 3, TAK_NAK_BUSY = 4 };

enum UIPCOM_EVENT : WORD {
  TXE_IDLE = 0, TXE_ACK = 1, TXE_BUSY = 2, TXE_TIMEOUT = 3, TXE_NOCOMM = 4,
  TXE_NEWCOMM = 5, TXE_BTLONLINE = 6, RXE_IDLE = 7, RXE_TIMEOUT = 8, RXE_READY = 9,
};

// Results of the transmit operations.
enum ZEZ_TX_RESULT : WORD {
  ZTX_TOO_LONG = 0,   // write: more than 256 bytes, not queued
  ZTX_NOTHING = 1,    // write: 0 bytes; start/retry: nothing waits / nothing outstanding
  ZTX_STARTED = 2,    // a frame was started (or sent again)
  ZTX_WAITING = 3,    // queued / a frame is still on the line
  ZTX_FULL = 4,       // write: 63 frames outstanding, not queued
  ZTX_ABANDONED = 5,  // retry: the third failure dropped the oldest frame
};

struct TXBUFFER {
  WORD bytecount;
  BYTE buffer[ZEZ_MAX_MESSAGE];
};
using RXBUFFER_ZEZ = TXBUFFER;

// A message processor: (panel port, UIPCOM_EVENT, message, byte count).
typedef void (*ZEZ_RX_PROCESS)(WORD port_no, WORD event, const BYTE* message, WORD bytecount);

// One constant row per panel port.
struct ZEZ_PORT_INFO {
  LPORT* _lport;
  ZEZ_RX_PROCESS _rx_process;  // null until the boards' message processors exist
  void* _tx_process;           // null in both rows
  const char* _tx_req_name;
  const char* _tx_ack_name;
  const char* _tx_nak_name;
  const char* _rx_msg_name;
  const char* _rx_hbt_name;
  const char* _event_timer_name;
};

// One data event as queued (76 bytes at most: 12 of header, 64 of values and names).
struct ZEZ_DATA_EVENT_INFO {
  WORD line;
  WORD name1;  // offset of the first name in buffer, 0 when not given
  WORD name2;
  WORD length;  // the entry's length: 12 + 4 x values + the names with their NULs
  DWORD gtick;
  BYTE buffer[64];
};
static_assert(sizeof(ZEZ_DATA_EVENT_INFO) == 76);

// Everything about one board. The link fields are guarded by zez_mutex; the queue head
// and length by cs_uipqueue; the request bitmap changes by atomic OR / AND.
struct ZEZ_PORT {
  WORD port_no;
  // ---- Link: receive ----
  WORD _rx_state;
  RXBUFFER_ZEZ _rx_buffer[ZEZ_RING_SLOTS];
  WORD _rx_put1, _rx_put2, _rx_put3, _rx_get1, _rx_get2;
  short _rx_upcount, _rx_dncount;
  WORD _rx_checksum;
  // ---- Link: transmit ----
  WORD _tx_state;
  WORD _tx_acknak;
  TXBUFFER _tx_buffer[ZEZ_RING_SLOTS];
  WORD _tx_put1, _tx_put2, _tx_get1, _tx_get2;
  short _tx_upcount, _tx_dncount;
  WORD _tx_checksum;
  WORD _tx_retry;
  // Time-out passes that found the frame still going out (a pass comes every 500 ms
  // whenever the frame began): the first leaves it whole, the next sends it again.
  WORD _tx_late;
  LONG _tx_timer;  // acknowledgement gate: 50 started, -1 ACK, 1 NAK, 0 cleared
  // ---- Events (auto-reset) ----
  HANDLE _event_tx_req, _event_tx_ack, _event_tx_nak, _event_rx_msg, _event_rx_hbt, _event_timer;
  // ---- Task state shared with the link and the request operations ----
  LONG _remote_menu_timer;  // ms; the link sets 20000 on F7 and 1 on a board start byte
  LONG _rx_timer;
  LONG _rx_timer_gtick;
  BOOL _comm_status;
  BOOL _panel_reset;
  TASKHDL _task_no;
  WORD _task_state;
  std::atomic<WORD> _tx_request_bitmap;
  WORD _grace_period, _grace_devices, _grace_faults;
  LONG _device_timer;
  // Panel-override page.
  WORD _panel_override_status;
  DWORD _panel_override_timeout;
  DWORD _panel_override_watchdog;
  char _panel_override_message[141];
  // GPIO page.
  WORD _gpio_lport, _gpio_dport, _gpio_output_status, _gpio_input_status;
  // Firmware (0xFFFF until known).
  WORD _firmware_version, _firmware_crc, _firmware_platform;
  char _firmware_version_text[64];
  // ---- Port task (zez_task.h): timers are ms down-counters, each with its stamp ----
  LONG _remote_menu_timer_gtick;
  LONG _task_timer, _task_timer_gtick;
  LONG _device_timer_gtick;
  LONG _version_timer, _version_timer_gtick;
  LONG _cpureading_timer, _cpureading_timer_gtick;
  BOOL _qmx_startup;     // the next reset page is the start-up notice
  WORD _qmx_mfr_send;    // manufacturer rows for the next manufacturer page
  BOOL _btl_pending;     // a boot-loader run waits for the next idle tick
  // The device-detail page the board asked for.
  char _detail_device_name[32];
  WORD _detail_page, _detail_item, _detail_location, _detail_request;
  // ---- Data-event queue (cs_uipqueue) ----
  std::mutex cs_uipqueue;
  WORD _event_queue_start, _event_queue_end;  // 0xFFFF when empty
  WORD _event_queue_length;
};

extern ZEZ_PORT zez_control[ZEZ_PORT_COUNT];
extern const char* const zez_port_name[ZEZ_PORT_COUNT];
extern const ZEZ_PORT_INFO zez_port_info[ZEZ_PORT_COUNT];
// Logical serial port -> panel port (2: none). Callbacks of a port above 1 are ignored.
extern short zez_port_lookup[13];
// 256 debug counters per port (which counts what: zez_link.cpp).
extern WORD zez_port_event[ZEZ_PORT_COUNT][256];
// Guards the link fields of both ports and the boot-loader records (recursive: the
// receive and transmit paths call the boot-loader engines, which take it again).
extern std::recursive_mutex zez_mutex;
// Serialises the panel debug trace and the insertion of data events (taken before a
// port's cs_uipqueue).
extern std::mutex cs_uipdebug;

// Request bits of _tx_request_bitmap.
enum ZEZ_TX_REQUEST : WORD {
  TXQ_PO_STS = 0x0001, TXQ_GPIO_STS = 0x0002, TXQ_QMX_STS = 0x0004, TXQ_NIC_STS = 0x0008,
  TXQ_NET_STS = 0x0010, TXQ_DOL_STS = 0x0020, TXQ_DEV_DEF = 0x0040, TXQ_DEV_STS = 0x0080,
  TXQ_DEV_DET = 0x0100, TXQ_PNL_RST = 0x0200, TXQ_QMXPS_STS = 0x0400, TXQ_QMXMFR_STS = 0x0800,
  TXQ_QMXCPU_STS = 0x1000, TXQ_REQ_VER = 0x2000,
};
// One atomic OR on the port's bitmap (no signal).
void zez_request(WORD port_no, WORD bits);

// ---- Link state ----
// The link fields as at start: buffers zeroed, indices 0, both machines idle, nothing
// owed, counts -1, gate 0, the six events reset. Under zez_mutex.
void zez_link_reset(WORD port_no);

// ---- Transmit operations (port task; none waits for the board) ----
// Queues one message as a frame: ZTX_NOTHING for 0 bytes, ZTX_TOO_LONG (SOFTWARE
// report) above 256, ZTX_FULL ("****** out of transmit buffers ****** ", SOFTWARE, the
// caller's line) with 63 outstanding, ZTX_STARTED when the frame went out at once,
// ZTX_WAITING when it waits behind others, the gate or an acknowledgement byte.
WORD zez_tx_write(WORD port_no, const BYTE* wpt, WORD bytecount, int line);
// Starts the oldest queued frame: ZTX_STARTED, ZTX_WAITING (blocked), ZTX_NOTHING.
WORD zez_tx_start(WORD port_no, int line);
// Repeats the oldest unacknowledged frame (timeout, or the transmitter idle): the
// third failure abandons it (ZTX_ABANDONED). ZTX_NOTHING with nothing outstanding;
// ZTX_WAITING when not timeout and a frame is still on the line.
WORD zez_tx_retry(WORD port_no, BOOL timeout, int line);
void zez_tx_timer_clear(WORD port_no);
// Hands the transmitter to the boot loader: writes `chr` (0xF8) and enables the
// transmitter-ready callbacks, which then go to the boot-loader transmitter. TRUE.
BOOL zez_tx_btlmsg(WORD port_no, BYTE chr);

// The serial callback of both boards (installed with AsyncInstallZEZ).
void zez_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One received byte as the callback handles it after reading it (read_error: the
// serial layer's non-zero result of the read, answered with a NAK).
void zez_link_rx_byte(WORD port_no, BYTE chr, int read_error);

// Trace of one message: with debug flag 64 and verbosity bit 1 (printable bytes as is,
// others "[%02x]"), or bit 0x80 (hex in lines of 20).
void zez_print_message(WORD port_no, const char* str, const BYTE* buffer, WORD bytecount, int line);
