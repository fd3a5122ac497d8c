// The 5311 driver's own tables, shared by its files (not for other areas).
#pragma once

#include <atomic>
#include <mutex>

#include "comm/comm_port_lock.h"
#include "comm/tcpip/comerr.h"
#include "exec/rws.h"
#include "gpi/dio5311.h"
#include "queue/queue.h"

constexpr TASKHDL DIO5311_TASK_NONE = 256;
constexpr WORD DIO5311_GROUP_NONE = 64;
constexpr WORD DIO5311_START_NONE = 0xFFFF;
constexpr WORD DIO5311_SLOT_NONE = 512;
constexpr LONG DIO5311_ONLINE_MS = 4000;
constexpr WORD DIO5311_REQUEST_SIZE = 197;  // 5 + 3 x 64
constexpr WORD DIO5311_REPLY_SIZE = 128;
// Main-task messages.
constexpr WORD DIO5311_MSG_GENERAL_EVALUATION = 1;
constexpr WORD DIO5311_MSG_SINGLE_EVALUATION = 2;
constexpr WORD DIO5311_MSG_PORT_REMOVE = 15;
constexpr WORD DIO5311_MSG_DEVICE_DELETE = 21;
constexpr WORD DIO5311_MSG_RXEVENT = 25;

// Group g: inputs and outputs 8g..8g+7 of the box. Guarded by the port's "rwsdioinfo";
// input_change_bits also by cs_changebits.
struct DIO5311GROUP {
  BYTE input_trncnt[2][8];       // [0][b] rising, [1][b] falling edges of input bit b
  BYTE input_status[3];          // [0] the inputs' state
  BYTE input_change_bits[2][8];  // [0][u] rising, [1][u] falling edges not yet taken by reader u
  BYTE output_status;            // the outputs' wanted state
  BYTE input_defined_bitmap;     // inputs read at least once: the group is polled
  BYTE output_defined_bitmap;    // outputs of a set-up device: the group is polled
};

struct DIO5311OUTPUT {
  WORD gpiout_qloc;  // queue node of the slot's device; 0xFFFF free
};

// One port (index 0-11). Free while logical_port is all ones.
struct DIO5311PORT {
  QUEUE_START gpiout_queue;      // output devices in set-up order (SDVIDX entries)
  BYTE gpiout_bitmap[512];       // devices registered, by bits 0-11 of the index
  LPORT logical_port;
  std::atomic<TASKHDL> main_task_no;
  std::atomic<TASKHDL> tx_task_no;
  std::atomic<TASKHDL> virtual_task_no;
  std::atomic<BOOL> tx_task_running;
  std::atomic<BOOL> virtual_task_running;
  std::recursive_mutex cs_changebits;
  RW_SEMAPHORE rws_gpiout_queue;  // "rwsdioq" 139
  RW_SEMAPHORE rws_main_task[2];  // "rwsdiom1" 133, "rwsdiom2" 135
  RW_SEMAPHORE rws_tally_info;    // "rwsdioinfo" 141
  WORD comled_handle;             // 0xFFFF none
  DIO5311GROUP group[DIO5311_GROUPS];
  DIO5311OUTPUT gpiout[DIO5311_OUTPUTS];
  WORD gpioutidxfreelist[DIO5311_OUTPUTS];
  WORD gpioutidxtop;
  std::atomic<LONG> online_timer;
  WORD input_start_group;  // base / 8; 0xFFFF not mapped
  BOOL virtual_gpio;
};

struct DIO5311INPUT {
  WORD port_idx;  // 12 = not mapped
  WORD group;     // 64 = not mapped
  BYTE bit;       // 1 << bitno
  BYTE bitno;
};

extern DIO5311PORT dio5311_port_ctrl[DIO5311_PORTS];
extern DIO5311INPUT dio5311_input_ctrl[DIO5311_INPUTS];
extern RW_SEMAPHORE rws_dioinp;  // "rws_dioinp" 137
extern WORD dio5311_port_lookup[DIO5311_LPORTS];
extern BYTE dio5311_event[64];

// RAII over the system's exclusive locks.
class Dio5311Hold {
 public:
  explicit Dio5311Hold(RW_SEMAPHORE* rws) : rws_(rws) { _rws_lockw(rws_, __FILE__, __LINE__); }
  ~Dio5311Hold() { _rws_unlockw(rws_, __FILE__, __LINE__); }
  Dio5311Hold(const Dio5311Hold&) = delete;
  Dio5311Hold& operator=(const Dio5311Hold&) = delete;

 private:
  RW_SEMAPHORE* rws_;
};
// The logical port's write lock (LOCKW_LOGICAL_PORT), held for a scope.
using Dio5311PortLock = LogicalPortLockInline;

// The clearing of a port record (start, set-up, removal).
void dio5311_port_ctrl_clear(DIO5311PORT* p);
// Sends a message to the port's main task (with "rwsdiom1").
void dio5311_task_message_send(WORD port_idx, WORD msgtype, DWORD index);
// Counts event i (wrapping) for the debug channel's port.
void dio5311_count(WORD port_idx, WORD i);
// TRUE when the port is the debug channel (or the channel is 255).
bool dio5311_debug_port(WORD port_idx);

// ---- The poll cycle's steps (dio5311_poll.cpp) ----

// The cross-cycle counters of the tally post step.
struct DIO5311_POST {
  DWORD change_count;
  WORD message_count;
};
// Builds the request for the groups in use (outputs_only: only groups with outputs set
// up, the 5311V way) into buf (DIO5311_REQUEST_SIZE bytes); the length; *groups gets
// the requested groups.
WORD dio5311_request_build(WORD port_idx, BYTE* buf, DDWORD* groups, bool outputs_only);
// Applies a 5311A reply of length bytes to the requested groups. FALSE when the reply
// was dropped (too long or odd); TRUE when it was processed (post step, link re-armed).
bool dio5311_reply_apply(WORD port_idx, const BYTE* reply, WORD length, DDWORD groups, DIO5311_POST* post);
// Applies the valid frames of a 5311V answer; the number of valid frames.
WORD dio5311_virtual_apply(WORD port_idx, const BYTE* answer, WORD length, DDWORD groups, DIO5311_POST* post);
// Applies group g's new input state (the poll task's step); the number of changed
// bits goes into the post counters.
void dio5311_group_apply(WORD port_idx, WORD g, BYTE state, DIO5311_POST* post);
// The post step after a processed reply or valid frame.
void dio5311_tally_post(DIO5311_POST* post);
// The box answered: link re-armed, online timer 4000.
void dio5311_alive(WORD port_idx);
// Sends a whole request (a partial write goes on with the rest); the port's result.
COMERR dio5311_send_message(LPORT logical_port, const BYTE* buffer, WORD length, WORD timeout);
// Reads a 5311A reply: up to four receives, each into the room left of the length
// bytes of buffer, until bytes_expected came; the count.
WORD dio5311_receive_message(LPORT logical_port, BYTE* buffer, WORD length, WORD bytes_expected);
// One read of a 5311V answer of at most length bytes; 0 on a port error.
WORD dio5311_receive_virtual_message(LPORT logical_port, BYTE* buffer, WORD length);
// Task bodies.
DWORD dio5311_tx_task(void* ptr);
DWORD dio5311_virtual_task(void* ptr);
DWORD dio5311_main_task(void* ptr);
// One step of the main task's online timer.
void dio5311_online_tick(WORD port_idx, LONG elapsed_ms);
