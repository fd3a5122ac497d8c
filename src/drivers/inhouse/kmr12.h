// The R12 router driver (row 29 "KMR12"): the unit is one station on the R12 router's
// coax control bus ("9600/8/e/2"). It receives the crosspoint status and preset
// messages addressed to its slave address and mirrors every crosspoint into the Router
// as "%03d[%d]" device names; with transmission enabled (preference "TxEnable") it also
// answers polls, acknowledges messages and announces its bus ranges with a power-up
// message. It never commands a take. At most 4 ports, one router on each.
//
// Bus frame (both directions): 0xFA, count (wire bytes from the slave address to the
// last message byte, 2-206), slave address (0-31), message bytes (a byte of 0x80 or
// above after the first goes as 0xCF and the byte), checksum bits 7-13, bits 0-6 (the
// sum of count, address and message bytes modulo 16,384), 0xFE. Line control: 0xF8
// poll, 0xD0 + address, 0xFB acknowledge, 0xFD nothing to send.
//
// Threads: the receive and transmit handler runs on the port's serial event thread; the
// port task runs the completed messages under the port's write lock; preferences may be
// re-read from the thread that stores router configuration. The rings are single
// producer, single consumer: the handler writes _rx_put1/_rx_put2 and _tx_get, the task
// _rx_get and _tx_put; a slot is handed over by publishing its index after it is whole.
// The preset store (kmr12_preset.cpp) is written by the port task only, under
// `store_lock`, which the debug dump takes to read it.
//
// Times (bus-alive timer, preset save delay) are counted on exec_timer_tick, which
// tests replace.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "exec/exec.h"
#include "qmx_types.h"

constexpr WORD RM_KMR12 = 29;
constexpr WORD KMR12_PORTS = 4;
constexpr WORD KMR12_LPORTS = 13;
constexpr WORD KMR12_NONE = 0xFFFF;
constexpr WORD KMR12_TASK_NONE = 256;
constexpr const char* KMR12_FORMAT = "9600/8/e/2";
constexpr DWORD KMR12_WAIT_MS = 250;
constexpr int KMR12_ALIVE_MS = 4000;       // bus-alive time after a poll; LED time-out
constexpr int KMR12_LOAD_SAVE_MS = 10000;  // save delay after a preset load
constexpr int KMR12_CLEAR_SAVE_MS = 30000; // save delay after a clear

// Preset store limits.
constexpr WORD KMR12_GROUPS = 128;
constexpr WORD KMR12_BUSES = 250;         // buses 0-249; 250 in `lookup`: none
constexpr WORD KMR12_PRESETS = 600;       // pool entries per port; 600 in `list`: empty
constexpr WORD KMR12_LEVELS = 6;
constexpr WORD KMR12_INPUT_NONE = 250;    // an input of 250 or above: none
constexpr size_t KMR12_RECORD_SIZE = 16;  // one preset in the file
// Largest preset file: 128 counts, 600 records, the CRC.
constexpr size_t KMR12_IMAGE_MAX = KMR12_GROUPS * 2 + KMR12_PRESETS * KMR12_RECORD_SIZE + 2;

// Event counters (kmr12_event, read raw by the debug console), one byte each.
enum KMR12_EVENT : WORD {
  KMR12E_FRAME = 0,        // 0xFA seen while idle
  KMR12E_GOOD = 1,         // messages completed
  KMR12E_BAD_COUNT = 2,    // count outside 2-206
  KMR12E_OTHER_SLAVE = 3,  // addressed to another station
  KMR12E_CONTROL = 4,      // a byte of 0xD0 or above inside a message
  KMR12E_OVERLONG = 5,     // more than 512 stored bytes
  KMR12E_CHECKSUM = 6,     // checksum mismatch
  KMR12E_NO_END = 7,       // no 0xFE where the frame ends
  KMR12E_RX_FULL = 8,      // receive ring full
  KMR12E_POLL = 9,         // polls (0xF8)
  KMR12E_ADDRESSED = 10,   // own address byte while idle
  KMR12E_TX_FULL = 11,     // transmit ring full
  KMR12E_RX_ERROR = 12,    // receive errors
  KMR12E_TRUNCATED = 13,   // a command cut by the end of its message (not applied)
  KMR12E_COUNT = 96,
};
extern BYTE kmr12_event[KMR12E_COUNT];

struct KMR12_PORT;

namespace kmr12 {

enum RX_STATE : int {
  RXS_IDLE = 0,
  RXS_BCT = 1,
  RXS_SLV = 2,
  RXS_MSG = 3,
  RXS_CS1 = 4,
  RXS_CS2 = 5,
  RXS_EOM = 6,
  RXS_POL = 7,
};
enum TX_STATE : int {
  TXS_IDLE = 0,
  TXS_BCT = 1,
  TXS_SLV = 2,
  TXS_MSG = 3,
  TXS_CS1 = 4,
  TXS_CS2 = 5,
  TXS_EOM = 6,
};

constexpr int RING = 8;
constexpr WORD BUFFER_SIZE = 512;

struct RXBUFFER {
  BYTE buffer[BUFFER_SIZE];
  WORD bytecount;  // bytes in buffer
  WORD checksum;   // the received 14-bit checksum
};
struct TXBUFFER {
  BYTE buffer[BUFFER_SIZE];
  WORD bytecount;
  WORD checksum;  // not used
};
struct BUSRANGE {
  WORD start;   // first bus of the level; 250 or more: level not configured
  WORD length;  // number of buses
};
struct PRESET {
  BYTE group;   // 0-127
  BYTE pad;     // 0 in loaded entries; a file entry keeps its byte
  WORD bus;     // zero-based output
  WORD input[KMR12_LEVELS];  // zero-based input of levels 1-6; 250 or above: none
};
// One group: its presets in loading order and each bus's position among them.
struct PRESET_LIST {
  WORD list[KMR12_BUSES];    // pool entries; 600: empty slot
  WORD put;                  // entries in list
  WORD lookup[KMR12_BUSES];  // position of each bus's preset; 250: none
};

// Queues one message body for sending (escaping bytes of 0x80 and above after the
// first); nothing while transmission is disabled or the body is empty. A full ring
// drops it ("\nKMR12 no tx buffers").
void tx_write(KMR12_PORT* port, WORD bytecount, const BYTE* wpt);

}  // namespace kmr12

// One driver port. Allocated at the first set-up of its driver port, reused after.
struct KMR12_PORT {
  // Receive ring (handler: _rx_put1, _rx_put2 and the frame state; task: _rx_get).
  std::atomic<int> _rx_get{0};
  int _rx_put1 = 0;
  std::atomic<int> _rx_put2{0};
  int _rx_old_put = 0;
  int _rx_upcount = 0;
  int _rx_dncount = 0;
  int _rx_checksum = 0;
  int _rx_decode = 0;
  int _rx_state = kmr12::RXS_IDLE;
  LONG _rx_gtick = 0;
  std::atomic<int> _rx_timer{0};  // bus-alive time left, ms
  // Transmit ring (task: _tx_put; handler: _tx_get and the sending state).
  std::atomic<int> _tx_get{0};
  std::atomic<int> _tx_put{0};
  int _tx_upcount = 0;
  int _tx_dncount = -1;
  int _tx_checksum = 0;
  std::atomic<int> _tx_state{kmr12::TXS_IDLE};
  std::atomic<int> _tx_enable{0};  // non-zero: the unit may transmit
  MEMIDX device_index = KMR12_NONE;
  LPORT logical_port = KMR12_NONE;
  MAILBOX rx_rdy{};
  kmr12::RXBUFFER _rx_buf[kmr12::RING];
  kmr12::TXBUFFER _tx_buf[kmr12::RING];
  WORD main_task_no = KMR12_TASK_NONE;
  WORD comled_handle = KMR12_NONE;
  BOOL ready = FALSE;  // rx_rdy set up
  // Preset store (kmr12_preset.cpp), under store_lock.
  std::mutex store_lock;
  WORD presetfreelist[KMR12_PRESETS];
  WORD presettop = 0;
  kmr12::PRESET preset_pool[KMR12_PRESETS];
  kmr12::PRESET_LIST preset_list[KMR12_GROUPS];
  // Preferences: bus ranges under prefs_lock; the address read by the handler.
  std::mutex prefs_lock;
  kmr12::BUSRANGE bus_range[KMR12_LEVELS];
  std::atomic<BYTE> my_poll_no{0};
  LONG pstsave_gtick = 0;
  int pstsave_timer = 0;  // ms until the presets are saved; 0: none pending
};

// ---- Module state ----
extern KMR12_PORT* kmr12_port_ctrl[KMR12_PORTS];
extern WORD kmr12_port_by_logical_port[KMR12_LPORTS];

// ---- Driver-table operations: row 29 ----
BOOL kmr12_init();
BOOL kmr12_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                 WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL kmr12_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Event 20 re-reads the preferences; TRUE exactly for event 1 (output created).
BOOL kmr12_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Port, task and bus (exposed for tests, the benchmark and the fuzz target) ----
// The record serving a logical port; null when none.
KMR12_PORT* kmr12_port(LPORT logical_port);
// Zeroes the record and sets the defaults (slave address 0, transmission off, levels
// 1-3 buses 0-39, an empty preset store).
void kmr12_port_init(KMR12_PORT& port);
DWORD kmr12_task(void* ptr);
void kmr12_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One received byte through the receive machine (the handler's part after the read).
void kmr12_receive(KMR12_PORT& port, BYTE c);
// One transmitter-ready event: at most one byte of the frame being sent.
void kmr12_transmit_ready(KMR12_PORT& port);
// Runs every completed message of the receive ring (task side, under the port lock).
void kmr12_message_check(LPORT logical_port, KMR12_PORT* port);
// Runs the commands of one message body; nothing past `bytecount` is read.
void kmr12_message_run(KMR12_PORT& port, const BYTE* message, WORD bytecount);
// One crosspoint to the Router (zero-based numbers, level 1-6): TRUE when it changed.
BOOL kmr12_status_update(KMR12_PORT* port, WORD output_number, WORD input_number, WORD level_number);
void kmr12_send_powerup(KMR12_PORT* port);
void kmr12_prefs_process(KMR12_PORT* port, MEMIDX router_index);
// Parses a preference text into the record (kmr12_prefs_process after the read).
void kmr12_prefs_parse(KMR12_PORT& port, const char* text);
// The task's work after one wait: messages, bus-alive timer and LED, preset save delay.
void kmr12_task_step(KMR12_PORT& port);

// ---- Presets (kmr12_preset.cpp); group bytes with bit 7 set are out of range ----
void kmr12_preset_init(KMR12_PORT* port);
void kmr12_preset_load(KMR12_PORT* port, BYTE group, WORD bus, const WORD* input_list);
void kmr12_preset_clear(KMR12_PORT* port, BYTE group, WORD bus);
void kmr12_preset_clear_group(KMR12_PORT* port, BYTE group);
void kmr12_preset_clear_all(KMR12_PORT* port);
void kmr12_preset_take(KMR12_PORT* port, BYTE group);
// Writes "<router>.R12" through a temporary file renamed over it; FALSE when nothing
// was written (no router name, the file cannot be made or written).
BOOL kmr12_preset_store(KMR12_PORT* port);
// Reads "<router>.R12"; the store is left empty unless the whole file checks.
BOOL kmr12_preset_retrieve(KMR12_PORT* port);
// The store as the file's bytes.
std::vector<BYTE> kmr12_preset_image(KMR12_PORT& port);
// Replaces the store with a file image; checks the CRC, every count, the total and
// every bus first, and leaves the store empty (WARNING) when any fails.
BOOL kmr12_preset_image_load(KMR12_PORT& port, const BYTE* image, size_t length);
// The preset file's name "<router>.R12" (at most 19 characters); FALSE without a name.
BOOL kmr12_preset_file_name(MEMIDX router_index, char* name, size_t size);
// One debug line of the "KMR12 presets" page (modes 0 pool, 1 group list, 2 bus lookup).
void kmr12_dump_preset(char* text, WORD length, WORD port, WORD group, WORD index, WORD mode);
// Deletes the preset file of every port that has a record and a router name.
void kmr12_files_delete();

// Write seam of the preset file: tests make it fail after some bytes.
struct KMR12_FILE_OPS {
  size_t (*write)(const void* data, size_t length, FILE* file);
};
extern KMR12_FILE_OPS kmr12_file_ops;
extern const KMR12_FILE_OPS kmr12_file_ops_default;
