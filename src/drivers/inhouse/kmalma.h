// The alarm-controller network driver (row 19 "KMALMS"): the maker's alarm controllers
// share one RS-485 line ("38400/8/n/1") on which a master hands out addresses and
// polls each node in turn. The unit is one node, its local device.
//
// This header holds the link layer: the frames (0xFA start, 0xFE end, 0xF9 escape,
// 0xFF abort; CRC-16/ARC from 0), the link classes 0xF0-0xF4, the receive and transmit
// rings shared by the serial event handler and the port task, and the poll watchdog.
//
// Threads: the serial event handler owns the receive side (_rx_put1, _rx_put2, the
// frame state) and the sending side (_tx_get1, _tx_get2, _tx_old_get, the byte counts);
// the task owns _rx_get and _tx_put. Neither writes the other's fields: a side that
// needs the other reset raises a request flag that the other side applies at its next
// step.
#pragma once

#include <atomic>
#include <vector>

#include "comm/comm_driver.h"
#include "exec/exec.h"
#include "exec/rws.h"
#include "memory/nametbl.h"
#include "qmx_types.h"

constexpr WORD RM_KMALMA = 19;
constexpr WORD KMALMA_PORTS = 4;
constexpr WORD KMALMA_LPORTS = 13;
constexpr WORD KMALMA_DEVICES = 512;
constexpr WORD KMALMA_NONE = 0xFFFF;
constexpr WORD KMALMA_NO_DEVICE = 512;
constexpr int KMALMA_RING = 8;
constexpr int KMALMA_LINK_BUFFER = 8;  // _tx_buf slot of the link message being sent
constexpr WORD KMALMA_BUFFER_SIZE = 512;
constexpr int KMALMA_POLL_TIMEOUT_MS = 3000;
constexpr BYTE KMALMA_NO_SLOT = 10;
// Bytes sent and not yet heard back that the link keeps to tell its echo (two frames
// of the largest size, every byte escaped).
constexpr int KMALMA_ECHO_SIZE = 4 * (KMALMA_BUFFER_SIZE + 3);

constexpr BYTE KMALMA_START = 0xFA;
constexpr BYTE KMALMA_END = 0xFE;
constexpr BYTE KMALMA_ESCAPE = 0xF9;
constexpr BYTE KMALMA_ABORT = 0xFF;

constexpr BYTE KMALMA_ADDRREQ = 0xF0;
constexpr BYTE KMALMA_ADDRREP = 0xF1;
constexpr BYTE KMALMA_DISCPOLL = 0xF2;
constexpr BYTE KMALMA_DISCREP = 0xF3;
constexpr BYTE KMALMA_POLL = 0xF4;
constexpr BYTE KMALMA_APPL = 0xF6;

// Length of a link message from its class byte to its end byte, by class - 0xF0.
extern const BYTE kmalma_message_length[7];
// The discovery slots drawn at each abort byte.
extern const BYTE kmalma_rand_table[64];

struct ADDRESS {
  BYTE line;
  BYTE addr;
};

namespace kmalma {

enum RX_STATE : int {
  RXS_IDLE = 0,
  RXS_TARGET = 1,
  RXS_ORIGIN = 2,
  RXS_PFX = 3,
  RXS_DEVMSG = 4,
  RXS_APLMSG = 5,
  RXS_SKIP = 6,  // a frame refused at its start (full receive ring): its bytes are ignored
};
enum TX_STATE : int { TXS_IDLE = 0, TXS_TXDNR = 1, TXS_TXDNQ = 2, TXS_RXPOL = 3, TXS_TXPOL = 4 };

struct RXBUFFER {
  BYTE buffer[KMALMA_BUFFER_SIZE];  // from the class byte on, checksum bytes of 0xF6 frames included
  WORD bytecount;
  WORD checksum;  // not used
  BYTE tline, taddr, oline, oaddr;  // 0xFF = not present
};
// One byte on its way back on a line that echoes, with the number of its frame.
struct ECHO_BYTE {
  BYTE byte;
  BYTE frame;
};
struct TXBUFFER {
  BYTE buffer[KMALMA_BUFFER_SIZE];  // from 0xFA to the last payload byte
  WORD bytecount;                   // bytes in buffer + 3 (checksum and end byte)
  WORD checksum;                    // not used
};

}  // namespace kmalma

// The link part of a device record: the address and the padded network name.
struct KMALMA_LINKDEV {
  ADDRESS addr{0xFF, 0xFF};
  char name[12] = "";  // 11 characters padded with blanks, then NUL
};

struct KMALMA_LINK {
  // Receive ring (handler: _rx_put1, _rx_put2 and the frame state; task: _rx_get).
  std::atomic<int> _rx_get{0};
  int _rx_put1 = 0;
  std::atomic<int> _rx_put2{0};
  int _rx_old_put = 0;
  int _rx_upcount = 0;
  int _rx_dncount = 0;
  int _rx_mask = 0;
  std::atomic<int> _rx_timer{0};  // poll watchdog, ms; 0 = not running (task counts it down)
  WORD _rx_checksum = 0;
  int _rx_state = kmalma::RXS_IDLE;
  // Transmit ring (task: _tx_put; handler: everything else).
  std::atomic<int> _tx_put{0};
  std::atomic<int> _tx_get1{0};
  std::atomic<int> _tx_get2{KMALMA_NONE};
  int _tx_old_get = KMALMA_NONE;
  BYTE _tx_byte = 0;
  int _tx_upcount = 0;
  std::atomic<int> _tx_dncount{-1};
  BOOL _rx_character_echo = FALSE;
  WORD _tx_checksum = 0;
  std::atomic<int> _tx_state{kmalma::TXS_IDLE};
  // Echo tracking (handler only): the bytes sent and not yet heard back, in order, the
  // number of the frame being sent, and the frame whose echo is being received (-1: the
  // frame being received is not known as one of ours).
  kmalma::ECHO_BYTE _tx_echo[KMALMA_ECHO_SIZE] = {};
  int _tx_echo_get = 0;
  int _tx_echo_count = 0;
  BYTE _tx_frame = 0;
  int _rx_echo_frame = -1;
  BOOL _rx_end_due = FALSE;  // the end byte of our last frame may still come back
  // Requests across the two sides.
  std::atomic<bool> handler_reset_request{false};  // task → handler: transmitter and receiver reset
  std::atomic<bool> rx_trim_request{false};        // handler → task: keep only the last published frame
  kmalma::RXBUFFER _rx_buf[KMALMA_RING];
  kmalma::TXBUFFER _tx_buf[KMALMA_RING + 1];
  LPORT logical_port = KMALMA_NONE;
  ADDRESS mst_addr{0xFF, 0xFF};
  BYTE dnp_level = KMALMA_NO_SLOT;
  BYTE dnp_rand_ctr = 0;
  std::atomic<WORD> new_device{KMALMA_NO_DEVICE};
  WORD local_device_index = KMALMA_NO_DEVICE;
};

namespace kmalma {

// The device records the link layer reads; the model owns them.
KMALMA_LINKDEV* link_device(WORD device_index);
// The task to wake on a published frame or a handled address reply; 256 = none.
WORD link_task(const KMALMA_LINK& port);

// Puts the link in its start state (rings empty, no master, no slot).
void link_init(KMALMA_LINK& port, LPORT logical_port);
// One received byte (raw, after a good read) through the receiver.
void receive(KMALMA_LINK& port, BYTE c);
// One receive error: a line reset.
void receive_error(KMALMA_LINK& port);
// One transmitter-ready event.
void transmit_ready(KMALMA_LINK& port);

// Address matching; a line of 0xFF means the frame carried no line byte.
BOOL target(const KMALMA_LINKDEV& dev, BYTE line, BYTE addr);
BOOL specific_target(const KMALMA_LINKDEV& dev, BYTE line, BYTE addr);
BOOL equal_target(BYTE line1, BYTE addr1, BYTE line2, BYTE addr2);

// Queues one application frame (class byte and payload in `bytes`) to `dev`, sent at
// the next poll. `to` 1 addresses the device, 0 the master. FALSE when it was not
// queued; a full ring drops only this frame.
BOOL tx_write(KMALMA_LINK& port, const KMALMA_LINKDEV& dev, WORD to, WORD bytecount, const BYTE* bytes);

// The task's side of the rings: applies the handler's trim request. Returns the next
// published receive buffer to process, or -1; `consumed` marks it processed.
int rx_next(KMALMA_LINK& port);
void rx_consumed(KMALMA_LINK& port, int slot);

// The poll watchdog step: TRUE when it ran out (the caller forgets every address and
// object of the port).
BOOL timeout_process(KMALMA_LINK& port, LONG elapsed);

// TRUE when this port's traces go out (the port is the debug channel).
bool debug_port(LPORT lport);

}  // namespace kmalma

// ---- The object model: ports and devices ----

constexpr WORD KMALMA_TASK_NONE = 256;
constexpr WORD KMALMA_MSG_DEVICE_CREATE = 20;
constexpr WORD KMALMA_MSG_DEVICE_DELETE = 21;
constexpr LONG KMALMA_LED_MS = 4000;
constexpr LONG KMALMA_TASK_MS = 50;

// Alarm status codes; each has a summary slot (kmalma_status_idx less one).
enum KMALMA_STATUS : BYTE { AC_NORM = 0, AC_PAST = 1, AC_ACT = 2, AC_NEW = 3, AC_DSB = 4, AC_NCFG = 8 };
constexpr WORD AC_MAX = 6;
constexpr WORD KMALMA_CHANNELS = 4;
constexpr WORD KMALMA_SIGNALS = 6;
constexpr WORD KMALMA_CONDITIONS = 10;
constexpr WORD KMALMA_CHANNEL_CONDITIONS = 60;
constexpr WORD KMALMA_OVERRIDE_SIZE = 20;
// Object names: channel 11 bytes, signal 4, condition 16.
constexpr WORD KMALMA_CHNL_NAME = 11;
constexpr WORD KMALMA_SIGN_NAME = 4;
constexpr WORD KMALMA_COND_NAME = 16;
constexpr LONG KMALMA_DEVICE_REFRESH_MS = 240000;
constexpr LONG KMALMA_STATUS_REFRESH_MS = 3000;
constexpr LONG KMALMA_STEP_MS = 500;
constexpr int KMALMA_CFG_TIMER_MS = 3000;
constexpr DWORD KMALMA_LED_REPORT_MS = 10000;
constexpr WORD KMALMA_ADDRESS_RETRIES = 9;
constexpr int KMALMA_REFRESH_FLAG = 9;  // debug flag "9 - disable kmalm refresh"

// Summary slot + 1 of each status code (0: not a status).
extern const BYTE kmalma_status_idx[9];
extern const char* const kmalma_status_name[AC_MAX];
// Dump texts by the code's low four bits.
extern const char* const kmalma_status_names[16];
// TRUE for the codes a condition may hold (0-4 and 8).
inline bool kmalma_status_valid(BYTE v) { return v <= AC_DSB || v == AC_NCFG; }

// Condition: payload of a condition object (name 16 bytes).
struct KMALMA_COND {
  BYTE location;  // position byte of the last signal status; 0xFF after a channel status
  BYTE status;
  BYTE old_status;
  BYTE id;
  char long_name[KMALMA_OVERRIDE_SIZE];
  char short_name[KMALMA_OVERRIDE_SIZE];
};

// Signal: payload of a signal object (name 4 bytes).
struct KMALMA_SIGN {
  OBTHDL object_type;  // the type of its condition objects
  OBJIDX object_list[KMALMA_CONDITIONS];
  WORD objects_reported;
  WORD objects_received;
  DWORD objects_bitmap;
  WORD summary[AC_MAX];
  WORD status_list[AC_MAX][KMALMA_CONDITIONS];
  WORD status_length[AC_MAX];
  BYTE status_bitmap[AC_MAX][2];
  char long_name[KMALMA_OVERRIDE_SIZE];
  char short_name[KMALMA_OVERRIDE_SIZE];
  BYTE id;
};

// Channel: payload of a channel object (name 11 bytes).
struct KMALMA_CHNL {
  OBTHDL object_type;  // the type of its signal objects
  OBJIDX object_list[KMALMA_SIGNALS];
  WORD objects_reported;  // conditions configured in the channel
  WORD objects_received;
  DWORD objects_bitmap[KMALMA_SIGNALS];
  WORD names_received;
  WORD names_bitmap;
  WORD summary[AC_MAX];
  WORD status_list[AC_MAX][KMALMA_SIGNALS];
  WORD status_length[AC_MAX];
  BYTE status_bitmap[AC_MAX][1];
  char long_name[KMALMA_OVERRIDE_SIZE];
  char short_name[KMALMA_OVERRIDE_SIZE];
  WORD signal_max;
  WORD condition_max;  // conditions per signal: the layout of a channel status
  BYTE id;
  WORD csreqcnt;
};

// Payload sizes of the three object types.
constexpr WORD KMALMA_CHNL_SIZE = 200;
constexpr WORD KMALMA_SIGN_SIZE = 232;
constexpr WORD KMALMA_COND_SIZE = 44;
static_assert(sizeof(KMALMA_CHNL) <= KMALMA_CHNL_SIZE);
static_assert(sizeof(KMALMA_SIGN) <= KMALMA_SIGN_SIZE);
static_assert(sizeof(KMALMA_COND) <= KMALMA_COND_SIZE);

// Device record: a remote alarm controller, or the unit itself (the local device).
struct KMALMA_DEVCTRL {
  KMALMA_LINKDEV link;  // address and padded network name
  ADDRESS addr_old{0xFF, 0xFF};
  NAME_LOC name_loc{};
  bool in_use = false;  // on its port's list, the global list and in the name table
  bool queued = false;  // on its port's change list
  LONG change_timer = 0;
  WORD device_index = 0;
  OBTHDL object_type = 0xFFFF;  // the type of its channel objects
  OBJIDX object_list[KMALMA_CHANNELS] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  WORD objects_reported = 0;  // channels from the device status
  WORD objects_received = 0;
  DWORD objects_bitmap = 0;
  WORD summary[AC_MAX] = {};
  WORD status_list[AC_MAX][KMALMA_CHANNELS] = {};
  WORD status_length[AC_MAX] = {};
  BYTE status_bitmap[AC_MAX][1] = {};
  char long_name[KMALMA_OVERRIDE_SIZE] = "";
  char short_name[KMALMA_OVERRIDE_SIZE] = "";
  BOOL channel_status_request = FALSE;
  BYTE recd_signal = 0;
  BYTE recd_condition = 0;
  LONG device_refresh_timer = KMALMA_DEVICE_REFRESH_MS;
  LONG status_refresh_timer = KMALMA_STATUS_REFRESH_MS;
  DWORD gtick1 = 0;
  DWORD gtick2 = 0;
  WORD retry_count = 0;
  bool store_full_reported = false;  // the one WARNING of a store without room
  WORD logical_port = 4;  // its port's logical port; 4 before first use
  WORD comled_handle = 0xFFFF;
};

// Port record: one KMALMS router on one serial port.
struct KMALMA_COMCTRL {
  KMALMA_LINK link;
  PPORT physical_port = KMALMA_NONE;
  WORD main_task_no = KMALMA_TASK_NONE;
  WORD watchdog_handle = KMALMA_NONE;
  MEMIDX router_index = KMALMA_NONE;
  std::vector<WORD> device_list;  // the port's devices, the local one included, in serving order
  std::vector<WORD> change_list;  // devices waiting for a channel status
  RW_SEMAPHORE rws{};             // the model lock "KMALM", level 129
  LONG _tx_addreq_timer = KMALMA_STEP_MS;
  bool change_step_taken = false;  // the last step served the change queue
  std::atomic<int> _cfg_timer{0};  // also armed by the router's input-name events
  int _task_time = static_cast<int>(KMALMA_TASK_MS);
  WORD retry_count = 0;
  bool in_use = false;
};

extern KMALMA_COMCTRL kmalma_comctrl[KMALMA_PORTS];
extern KMALMA_DEVCTRL kmalma_devctrl[KMALMA_DEVICES];
extern WORD kmalma_lport_to_comport[KMALMA_LPORTS];
extern WORD kmalma_pport_to_comport[14];
// Debug event block of the comm-debug page; nothing counts in it yet.
extern BYTE kmalma_event[256];

// ---- Driver-table operations: row 19 ----
BOOL kmalma_init();
BOOL kmalma_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                  WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL kmalma_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL kmalma_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Task, line and records (exposed for tests and the fuzz target) ----
KMALMA_COMCTRL* kmalma_port(LPORT logical_port);
DWORD kmalma_task(void* ptr);
void kmalma_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
WORD kmalma_device_setup(KMALMA_COMCTRL& port, const char* name);
void kmalma_device_remove(WORD device_index);
void kmalma_device_create(PPORT physical_port, MEMIDX router_index, MEMIDX io_index);
void kmalma_device_delete(PPORT physical_port, MEMIDX router_index, MEMIDX io_index);
// The device of the port that an address designates, or nullptr.
KMALMA_DEVCTRL* kmalma_get_device(KMALMA_COMCTRL& port, BYTE line, BYTE addr);
BOOL kmalma_device_name_compare(const char* name, WORD length, WORD device_index);
WORD kmalma_device_name_copy(const KMALMA_DEVCTRL& device, char* buffer, WORD length);
// Free device records (for tests: each index once).
std::vector<WORD> kmalma_free_devices();

// ---- Debug console ----
// Receives one line and its nesting level 0-4 (port, device, channel, signal,
// condition).
typedef void (*KMALMA_DUMP_FNC)(char* str, WORD datatype);
constexpr WORD KMALMA_DUMP_ALL_PORTS = 0xFFFF;
enum KMALMA_DUMP_LEVEL : WORD { ALD_PORTINFO = 0, ALD_DEVINFO = 1, ALD_CHNLINFO = 2, ALD_SIGINFO = 3, ALD_CONINFO = 4 };
void kmalma_port_dump(WORD port, KMALMA_DUMP_FNC fnc);

// ---- Application messages ----
constexpr BYTE KMALMA_DEVSTSREQ = 0x10;
constexpr BYTE KMALMA_CHNLCFGREQ = 0x20;
constexpr BYTE KMALMA_SIGCFGREQ = 0x22;
constexpr BYTE KMALMA_SIGSTSREQ = 0x42;
constexpr BYTE KMALMA_CHNLSTSREQ = 0x4E;
constexpr BYTE KMALMA_DEVSTSREP = 0x11;
constexpr BYTE KMALMA_CHNLCFGREP = 0x21;
constexpr BYTE KMALMA_SIGCFGREP = 0x23;
constexpr BYTE KMALMA_CHNLSUMREP = 0x41;
constexpr BYTE KMALMA_SIGSTSREP = 0x43;
constexpr BYTE KMALMA_SIGTLREP = 0x45;
constexpr BYTE KMALMA_CONDTLREP = 0x47;
constexpr BYTE KMALMA_CHNLSTSREP = 0x4F;

// Applies every application frame the handler has published since the last call.
void kmalma_rx_process(LPORT logical_port, KMALMA_COMCTRL& port);
// One report, its payload of `length` bytes (the message less its two header bytes).
// Each handler checks that the payload holds what it reads.
void kmalma_devsts_process(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev, WORD length, const BYTE* payload);
void kmalma_chnlcfg_process(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev, WORD length, const BYTE* payload);
void kmalma_sigcfg_process(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev, WORD length, const BYTE* payload);
void kmalma_chnlsum_process(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev, WORD length, const BYTE* payload);
void kmalma_sigsts_process(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev, WORD length, const BYTE* payload);
void kmalma_chnlsts_process(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev, WORD length, const BYTE* payload);
// Smallest payload each report type needs; 0xFFFF for a type the unit does not know.
WORD kmalma_report_min_length(BYTE type);

// ---- Scheduler ----
// The scheduling step: the change queue or the next device, one request at most.
void kmalma_device_address_request(KMALMA_COMCTRL& port, LONG elapsed);
// The change-queue pass: TRUE when it sent a request.
BOOL kmalma_status_change_process(KMALMA_COMCTRL& port, LONG elapsed);
void kmalma_cfg_timeout_process(LPORT logical_port, KMALMA_COMCTRL& port, LONG elapsed);
// Clears a device's configuration counts so that its configuration is read again.
void kmalma_device_refresh(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev);

// ---- Model upkeep ----
// Deletes the objects of every device of the port / of one device.
void kmalma_reset(KMALMA_COMCTRL& port);
void kmalma_device_reset(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev);
void kmalma_condition_clear(KMALMA_COND* c);
void kmalma_signal_clear(KMALMA_SIGN* s);
void kmalma_channel_clear(KMALMA_CHNL* c);
void kmalma_update_summary(BYTE status, WORD* channel, WORD* signal, WORD* condition);
// Applies the override names of the port router's inputs to the model: an input whose
// device name is "dev[:chn[:sig[:cond]]]" names that object's short and long name (19
// characters at most). Runs on the port task; each write holds the model locks.
void kmalma_name_override_refresh(KMALMA_COMCTRL& port);
// One override: the object at the path's level, when it is found, gets the names.
void _kmalma_name_override(const char* alarm_name, const char* short_name, const char* long_name);

// ---- Alarm queries: the tally keywords ALX and ALN ----
// Each writes its text into buffer (terminated, at most buffer_length - 1 characters)
// and returns 0; nothing is registered as a tally dependency. Both hold the model locks
// of all four ports (port order) and the device pool lock while they read.
// ALX: the conditions whose status the mask names, as a list (a style given) or their
// number (no style); "ALXbadMask" for a mask with another letter than O, P, A, N, D.
WORD kmalma_get_alarm_status(char* buffer, short buffer_length, const char* det, const char* chnl, const char* sig,
                             const char* cond, const char* mask, const char* style, const char* length,
                             const char* qty, const char* idx, BOOL create, UNIT_TYPE type);
// ALN: the name of the deepest level given by slot ("#n"), or its number when given by
// name; style 0 or 1 (empty reads as 0) only.
WORD kmalma_get_alarm_name(char* buffer, short buffer_length, const char* det, const char* chnl, const char* sig,
                           const char* cond, const char* style, BOOL create, UNIT_TYPE type);
// The list window: mode 0 every item, 1 the item at start modulo num_item, 2 the first
// min(qty, num_item), 3 qty items from start. Then increments *counter.
BOOL kmalma_display_window(WORD mode, int start, int qty, int num_item, int* counter);
// Test seam: called inside a query's walk, the model locks held; null in the program.
extern void (*kmalma_query_step)();

extern const DRIVER_DESC kmalma_driver;  // alarm controllers (ALX, ALN): how the lower areas reach it (comm/comm_driver.h)
