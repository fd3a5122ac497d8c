// TSL TCP client driver internals shared by its set-up, output and task files.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_port_lock.h"
#include "drivers/umd/rdutslc.h"
#include "drivers/umd/umd_netport.h"
#include "exec/exec.h"
#include "exec/rws.h"
#include "queue/queue.h"

// One driver port. The port lock guards the lists' walks, the socket table and the
// task's sends; the sections guard their own items. A port exists (`in_use`) from
// the set-up that names it until its task removes it.
struct TSLC_CTRL {
  std::atomic<TSLC_TASK_STATE> _task_state{TASK_RESET};
  std::atomic<TASKHDL> task_no{TASK_NONE};
  WORD port_intensity = 255;
  MAILBOX rdy{};
  MAILBOX startup{};
  QUEUE_START changed_rdu{0xFFFF, 0xFFFF};
  QUEUE_START new_rdu{0xFFFF, 0xFFFF};
  QUEUE_START device_list{0xFFFF, 0xFFFF};
  std::atomic<LONG> tslc_holdoff_time{0};
  LONG tslc_startup_time = 10000;
  std::recursive_mutex cs_new_rdu, cs_changed_rdu, cs_startup, cs_direct_text, cs_evaluate;
  RW_SEMAPHORE port_rws{};
  BOOL evaluation_request = FALSE;
  // An evaluation request was refused while the port was not normal: the reset
  // evaluates the port's displays before it sends them.
  std::atomic<bool> evaluation_refused{false};
  UMD_NETPORT net;
  DWORD watchdog_handle = 0xFFFF;
  BOOL buddy_logic_enable = FALSE;
  WORD version = 4;
  char port_name[UMD_NAME_SIZE] = "";
  SDVIDX sdvalloc_port = 0x17FF0FFF;
  // Queue users of new_rdu [0], changed_rdu [1] and device_list [3] ([2] unused);
  // QUEUESDV_NO_USER while the port does not exist.
  WORD sdv_queue_user[4] = {8192, 8192, 8192, 8192};
  bool in_use = false;
  // The change callback registered for this port's life (model; 0 none).
  WORD change_model = 0;
};

constexpr WORD TSLC_USER_NEW = 0;
constexpr WORD TSLC_USER_CHANGED = 1;
constexpr WORD TSLC_USER_DEVICES = 3;

// The port tasks run until the process ends, so the control blocks are never
// destroyed (no exit-time destructor runs under a live task).
extern TSLC_CTRL* const rdutslc_ctrl;
extern std::atomic<DWORD> changed_tslc_port;
extern const UMD_NETPORT_TEXTS rdutslc_texts;

// Driver lock (level 32) and port locks (level 37).
void rdutslc_lockw();
void rdutslc_unlockw();
void rdutslc_port_lockw(WORD rdutslc_port);
void rdutslc_port_unlockw(WORD rdutslc_port);

class TslcDriverLock {
 public:
  TslcDriverLock() { rdutslc_lockw(); }
  ~TslcDriverLock() { rdutslc_unlockw(); }
  TslcDriverLock(const TslcDriverLock&) = delete;
  TslcDriverLock& operator=(const TslcDriverLock&) = delete;
};
using TslcPortLock = DriverPortLock<rdutslc_port_lockw, rdutslc_port_unlockw>;

void rdutslc_changed_bit(WORD rdutslc_port, bool set);
bool rdutslc_debug_lines();

// Forms the display's message into the port's buffer and sends it to its socket.
COMERR rdutslc_message_output(WORD rdutslc_port, SDVIDX statdev_index, BOOL clear, BOOL sync);
// The buffer to the display's socket, or to every socket for index all-ones (or a
// port index with all twelve device bits set).
COMERR rdutslc_send(WORD rdutslc_port, SDVIDX statdev_index, DWORD timeout, BOOL check_offline);
void rdutslc_evaluate(WORD rdutslc_port);
void rdutslc_single_evaluate(WORD rdutslc_port, SDVIDX statdev_index);

// The port task and the port's start and removal (under the port lock).
DWORD rdutslc_task(void* ptr);
BOOL rdutslc_port_setup(WORD rdutslc_port);
BOOL rdutslc_port_remove(WORD rdutslc_port);
// Gives the port's number back and forgets its name, sockets and change callback.
void rdutslc_port_free(WORD rdutslc_port);
