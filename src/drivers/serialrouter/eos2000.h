// The Talia EOS-2000 router controller driver: row 17 "TALIA", crosspoints read over a
// serial port (fixed 57600/8/n/1), no takes. Up to 4 ports are served at once.
//
// Frame (numbers high byte first): "EOS" dst src ctl fnc flg len:2 data[len] CRC:2,
// the CRC-16/MODBUS of every byte before it, sent low byte first. The unit sends a
// status request (0x00, 2 data bytes: the virtual output) and the table requests
// (0x08 mnemonic, 0x0C label, 0x74 crosspoint table); the controller sends crosspoint
// records (0x01), the mnemonic table (0x09/0x0A), the label table (0x0D/0x0E), the
// crosspoint table (0x75) and change notices (0x0B, 0x0F).
//
// Threads per port: the serial layer's event thread (eos2000_interrupt: the receiver,
// the transmit-ready events and clear-to-send), the driver task (eos2000_task: table
// handling, mapping, Router updates and every frame built) and the transmit task
// (eos2000_tx_task: the end of a handshaked frame). The three table images rotate: one
// receives, one is in use, one is the previous set.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "exec/exec.h"
#include "qmx_types.h"
#include "sysvar_type.h"

constexpr WORD RM_TALIAA = 17;
constexpr WORD EOS_RECORDS = 4;
constexpr WORD EOS_LPORTS = 13;
constexpr WORD EOS_NONE = 0xFFFF;
constexpr WORD EOS_TASK_NONE = 256;
constexpr WORD EOS_LIST_NONE = 8;
constexpr WORD EOS_TX_SLOTS = 4;
constexpr WORD EOS_TX_FRAME = 42;      // "EOS" + header + 30 data bytes + CRC
constexpr WORD EOS_XPT_SLOTS = 32;
constexpr WORD EOS_XPT_SIZE = 274;     // the longest crosspoint record
constexpr WORD EOS_MNEMONICS = 200;
constexpr WORD EOS_VOUTPUTS = 255;
constexpr WORD EOS_LEVELS = 8;
constexpr WORD EOS_LABELS = 510;
constexpr WORD EOS_NAME_SIZE = 21;

// The table image: mnemonic part, label part, crosspoint-table part, one spare word.
constexpr size_t EOS_MNEMONIC_OFFSET = 0;
constexpr size_t EOS_MNEMONIC_SIZE = 1602;
constexpr size_t EOS_LABEL_OFFSET = 1602;
constexpr size_t EOS_LABEL_SIZE = 2044;
constexpr size_t EOS_MXPOINT_OFFSET = 3646;
constexpr size_t EOS_MXPOINT_SIZE = 70380;
constexpr size_t EOS_TABLE_SIZE = 74028;

// Data limits of the received functions.
constexpr WORD EOS_LIMIT_XPT = 274;
constexpr WORD EOS_LIMIT_MNEMONIC = 1602;
constexpr WORD EOS_LIMIT_LABEL = 1834;
constexpr DWORD EOS_LIMIT_MXTABLE = 70125;  // above every 16-bit length

// Table bits: mnemonic, label, crosspoint table; any crosspoint record.
constexpr WORD EOS_TBL_MNEMONIC = 1;
constexpr WORD EOS_TBL_LABEL = 2;
constexpr WORD EOS_TBL_MXTABLE = 4;
constexpr WORD EOS_TBL_XPOINT = 8;

enum EOS_RX_STATE : WORD { ERXS_IDLE = 0, ERXS_GET_HEADER = 1, ERXS_GET_DATA = 2, ERXS_GET_CRC1 = 3, ERXS_GET_CRC2 = 4 };
enum EOS_TX_STATE : WORD { ETXS_IDLE = 0, ETXS_SEND = 1 };

// Counters of the driver (each a BYTE that wraps), read by the debug pages.
enum EOS_EVENT : WORD {
  EOSE_RX_FRAME = 0,     // frames accepted
  EOSE_RX_CRC = 1,       // frames dropped on their CRC
  EOSE_RX_OTHER = 2,     // frames for another station
  EOSE_RX_LENGTH = 3,    // frames dropped on their length
  EOSE_RX_ERROR = 4,     // bytes with a receive error
  EOSE_TX_FRAME = 5,     // frames started
  EOSE_TX_FULL = 6,      // frames refused: ring full
  EOSE_TX_CTS = 7,       // frames withdrawn: no clear-to-send
  EOSE_XPT = 8,          // crosspoint records handled
  EOSE_TABLE = 9,        // table sets processed
  EOSE_COUNT = 96,
};
extern BYTE eos2000a_event[EOSE_COUNT];

struct EOS2000_TXBUFFER {
  BYTE buffer[EOS_TX_FRAME];
  WORD bytecount;  // bytes still to send
  WORD sent;       // next byte to send
};

struct EOS2000_RXSTRUCT {
  BYTE dst, src, ctl, fnc, flg;
  WORD len;
  BYTE* buffer;    // where the data go; null: counted, not stored
  size_t room;     // bytes of room at buffer
};

struct EOS2000_PORT {
  BOOL ready;
  WORD main_task_no;
  WORD tx_task_no;
  LPORT logical_port;
  MEMIDX device_index;
  MAILBOX rx_rdy, tx_rdy, rts_rdy;
  BYTE slv_id;
  std::atomic<BYTE> eos_id;
  BYTE gen_id;
  std::atomic<BOOL> use_handshake;
  BYTE* table[3];
  WORD table_label_length[3];  // label bytes received into each image
  BYTE* _tbl_ptr;
  WORD _tbl_new, _tbl_old;
  std::atomic<WORD> _tbl_buffer1;
  WORD _tbl_buffer2;
  std::atomic<WORD> _tbl_present, _tbl_written, _tbl_write_req;
  WORD _tbl_bufalloc, _tbl_timeout, _tbl_req_timeout;
  std::atomic<WORD> _tbl_change;
  // Receiver (event thread).
  EOS2000_RXSTRUCT _rx_buffer;
  LONG _rx_bytecount;
  WORD _rx_crc;
  std::atomic<WORD> _rx_state;
  WORD _rx_put;
  WORD _rx_timeout, _rx_dst_timeout, _dst_timeout;
  // Transmitter.
  EOS2000_TXBUFFER _tx_buffer[EOS_TX_SLOTS];
  std::atomic<WORD> _tx_get1, _tx_get2, _tx_put, _tx_state;
  std::atomic<LONG> _tx_quiet_timer;
  std::atomic<DWORD> _tx_rts_timer;
  // Name mapping (driver task).
  WORD voutput_lookup[EOS_VOUTPUTS];
  std::vector<MEMIDX> output_index[EOS_VOUTPUTS][EOS_LEVELS];
  std::vector<WORD> mapped_queues;  // v << 3 | level of every queue that holds outputs
  WORD mnemonic_length[EOS_MNEMONICS];
  WORD mxpoint_lookup[EOS_VOUTPUTS];
  WORD voutput_max;
  WORD oplist_handle;
  std::deque<MEMIDX> new_bus_list;  // under cs_new_bus_list
  std::mutex cs_new_bus_list;
  // Crosspoint ring: put1/put2 by the event thread, get by the task.
  BYTE _rx_xpt_buffer[EOS_XPT_SLOTS][EOS_XPT_SIZE];
  std::atomic<WORD> _rx_xpt_put1, _rx_xpt_put2, _rx_xpt_get;
  BOOL _rx_xpt_open;  // the frame being received holds a ring slot
  WORD _comled_handle;
  WORD index;
};

struct EOS2000_PORT_SETUP {
  BYTE init;  // bit 0: handshake stored, bit 1: address stored
  BOOL use_handshake;
  BYTE eos_id;
};

extern EOS2000_PORT eos2000_port_ctrl[EOS_RECORDS];
extern WORD eos2000_port_by_logical_port[EOS_LPORTS];
extern EOS2000_PORT_SETUP eos2000_port_setup[EOS_LPORTS];
extern const WORD port_translation[EOS_LPORTS];

// Test seam: called by the driver task with cs_new_bus_list held, before it empties
// new_bus_list; null in the program.
extern void (*eos2000_new_bus_probe)(EOS2000_PORT& port);

// ---- Driver-table operations ----
BOOL eos2000a_init();
BOOL eos2000a_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL eos2000a_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL eos2000a_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void eos2000a_variable_hdlr(SYSVAR_TYPE type, const char* info);

// ---- Message layer ----
WORD eos2000_calculate_CRC(BYTE chr, WORD crc);
WORD eos2000_calculate_array_CRC(const BYTE* bytes, size_t length);
// 0 on its way, 1 the ring is full, 2 no clear-to-send.
WORD eos2000_message(LPORT logical_port, BYTE function, BYTE dst, BYTE src, BYTE flag, WORD length, BYTE info1,
                     BYTE info2);
WORD eos2000_request_message(LPORT logical_port, BYTE function, WORD length, BYTE info1, BYTE info2);
void eos2000_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One received byte (the handler after its read; exposed for tests and the fuzz target).
void eos2000_receive(EOS2000_PORT& port, BYTE c, BOOL error);
DWORD eos2000_tx_task(void* ptr);

// ---- Driver ----
DWORD eos2000_task(void* ptr);
// One pass of the task after its wait (posted: the wait was posted).
void eos2000_task_pass(EOS2000_PORT& port, BOOL posted);
void eos2000_port_reset(EOS2000_PORT& port);
void eos2000_table_reset(EOS2000_PORT& port);
// Resets a record's table state and clears its images (set-up and tests).
void eos2000_record_clear(EOS2000_PORT& port);
BOOL eos2000_table_process(EOS2000_PORT& port);
void eos2000_take_table_set(EOS2000_PORT& port);
void eos2000_bus_setup(EOS2000_PORT& port, const char* output_name, MEMIDX output_index);
void eos2000_new_bus_setup(EOS2000_PORT& port);
void eos2000_xpt_records(EOS2000_PORT& port);
void eos2000_router_update(EOS2000_PORT& port, WORD voutput, WORD vinput, WORD level);
void eos2000_input_name(char* buffer, size_t length, const BYTE* mnemonic, WORD number, WORD level);
int label_compare(const BYTE* p1, const BYTE* p2);
void eos2000_label_qsort(WORD* table_index, const BYTE* labels, WORD num);
WORD eos2000_label_bsearch(const BYTE* key, const WORD* table_index, const BYTE* labels, WORD num);
