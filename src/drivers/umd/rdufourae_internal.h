// For-A display driver internals shared by its set-up, output and task files.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "comm/comm_port_lock.h"
#include "comm/tcpip/comerr.h"
#include "drivers/umd/rdufourae.h"
#include "drivers/umd/umd_netport.h"
#include "exec/exec.h"
#include "exec/rws.h"
#include "queue/queue.h"

// One driver port. The port lock guards the lists' walks, the socket table and the
// task's sends; the sections guard their own items. A port exists (`in_use`) from
// the set-up that names it until its task removes it; `task_no` is set and cleared
// under the driver lock.
struct FOURAE_CTRL {
  std::atomic<UMD_TASK_STATE> _task_state{TASK_RESET};
  std::atomic<TASKHDL> task_no{TASK_NONE};
  WORD port_intensity = 255;
  MAILBOX rdy{};
  MAILBOX startup{};
  QUEUE_START changed_rdu{0xFFFF, 0xFFFF};
  QUEUE_START new_rdu{0xFFFF, 0xFFFF};
  QUEUE_START device_list{0xFFFF, 0xFFFF};
  std::atomic<LONG> fourae_holdoff_time{0};
  LONG fourae_startup_time = 10000;
  std::recursive_mutex cs_new_rdu, cs_changed_rdu, cs_startup, cs_direct_text, cs_evaluate;
  RW_SEMAPHORE port_rws{};
  BOOL evaluation_request = FALSE;
  // An evaluation request was refused while the port was not normal: the reset
  // evaluates the port's displays before it sends them.
  std::atomic<bool> evaluation_refused{false};
  UMD_NETPORT net;  // socket table, transmit buffer (cs_tx), offline count-down
  DWORD watchdog_handle = 0xFFFF;
  char port_name[UMD_NAME_SIZE] = "";
  // Queue users of new_rdu [0], changed_rdu [1], [2] (kept, unused) and
  // device_list [3]; QUEUESDV_NO_USER while the port does not exist.
  WORD sdv_queue_user[4] = {8192, 8192, 8192, 8192};
  bool in_use = false;
  // The change callback registered for this port's life (model; 0 none).
  WORD change_model = 0;
};

constexpr WORD FOURAE_USER_NEW = 0;
constexpr WORD FOURAE_USER_CHANGED = 1;
constexpr WORD FOURAE_USER_DEVICES = 3;

// The port tasks run until the process ends, so the control blocks are never
// destroyed (no exit-time destructor runs under a live task).
extern FOURAE_CTRL* const rdufourae_ctrl;
extern const UMD_NETPORT_TEXTS rdufourae_texts;

// Driver lock (level 32) and port locks (level 37).
void rdufourae_lockw();
void rdufourae_unlockw();
void rdufourae_port_lockw(WORD rdufourae_port);
void rdufourae_port_unlockw(WORD rdufourae_port);

class FouraeDriverLock {
 public:
  FouraeDriverLock() { rdufourae_lockw(); }
  ~FouraeDriverLock() { rdufourae_unlockw(); }
  FouraeDriverLock(const FouraeDriverLock&) = delete;
  FouraeDriverLock& operator=(const FouraeDriverLock&) = delete;
};
using FouraePortLock = DriverPortLock<rdufourae_port_lockw, rdufourae_port_unlockw>;

bool rdufourae_debug_lines();

// Calls f(index) for each display of the port's device list, in order (port lock held).
void rdufourae_devices_walk(FOURAE_CTRL& c, const std::function<void(SDVIDX)>& f);

// Forms the display's frame (with its pair's half) into the port's buffer and sends
// it to its socket. `clear`: an empty frame instead of the text. Port lock held.
COMERR rdufourae_message_output(WORD rdufourae_port, SDVIDX statdev_index, BOOL clear, BOOL sync);
// Appends bytes to the port's transmit buffer (see umd_buffer_write).
int rdufourae_buffer_write(WORD rdufourae_port, const BYTE* bytes, int length);
// The buffer to the display's socket, or to every socket for index all-ones (or an
// index with all twelve device bits set). Port lock held. 0.
COMERR rdufourae_send(WORD rdufourae_port, SDVIDX statdev_index, DWORD timeout, BOOL check_offline);
void rdufourae_evaluate(WORD rdufourae_port);
void rdufourae_single_evaluate(WORD rdufourae_port, SDVIDX statdev_index);

// The port task and the port's start and removal (under the port lock).
DWORD rdufourae_task(void* ptr);
BOOL rdufourae_port_setup(WORD rdufourae_port);
BOOL rdufourae_port_remove(WORD rdufourae_port);
// Gives the port's number back and forgets its name, sockets, queue users and change
// callback. Driver lock held.
void rdufourae_port_free(WORD rdufourae_port);
