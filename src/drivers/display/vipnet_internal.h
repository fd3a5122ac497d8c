// VIPNET driver internals shared by its set-up, output and task files.
#pragma once

#include <atomic>
#include <mutex>

#include "comm/comm_port_lock.h"
#include "drivers/display/vipnet.h"
#include "drivers/umd/umd_netport.h"
#include "exec/exec.h"
#include "exec/rws.h"
#include "queue/queue.h"

namespace vipnet {

// One driver port. The port lock guards its socket table and device list; the
// new-device lock its new_rdu list. A port exists (`in_use`) from the set-up that names
// it until its task tears it down.
struct VIPNET_CTRL {
  std::atomic<UMD_TASK_STATE> _task_state{TASK_INACTIVE};
  std::atomic<TASKHDL> task_no{TASK_NONE};
  MAILBOX rdy{};
  MAILBOX startup{};
  QUEUE_START new_rdu{0xFFFF, 0xFFFF};
  QUEUE_START device_list{0xFFFF, 0xFFFF};
  LONG vip_startup_time = 30000;
  RW_SEMAPHORE rws_new_rdu{};
  std::recursive_mutex cs_startup;
  RW_SEMAPHORE port_rws{};
  // Socket table, transmit buffer (cs_tx, _tx_put), link time-out and offline timer.
  UMD_NETPORT net;
  DWORD watchdog_handle = 0xFFFF;
  SDVIDX sdvalloc_port = 0x17FF0FFF;
  // Queue users: [0] new_rdu, [3] device_list ([1] and [2] taken, unused).
  WORD sdv_queue_user[4] = {8192, 8192, 8192, 8192};
  char port_name[VIPNET_NAME_SIZE] = "";
  bool in_use = false;
  std::atomic<DWORD> reset_rounds{0};
  std::atomic<DWORD> connection_resets{0};
};

constexpr WORD VIPNET_USER_NEW = 0;
constexpr WORD VIPNET_USER_DEVICES = 3;
constexpr WORD VIPNET_CHANGEOVER_NODE = 56;

// The port tasks run until the process ends: the records are never destroyed.
extern VIPNET_CTRL* const vipnet_ctrl;
extern const UMD_NETPORT_TEXTS vipnet_texts;
extern std::atomic<WORD> vipnet_port_running;
extern std::atomic<TASKHDL> vipnet_mgr_task_id;

void vipnet_lockw();
void vipnet_unlockw();
void vipnet_port_lockw(WORD vipnet_port);
void vipnet_port_unlockw(WORD vipnet_port);

class VipnetDriverLock {
 public:
  VipnetDriverLock() { vipnet_lockw(); }
  ~VipnetDriverLock() { vipnet_unlockw(); }
  VipnetDriverLock(const VipnetDriverLock&) = delete;
  VipnetDriverLock& operator=(const VipnetDriverLock&) = delete;
};
using VipnetPortLock = DriverPortLock<vipnet_port_lockw, vipnet_port_unlockw>;

bool vipnet_debug_lines();
// The port of a registered display (word 1 below 128); VIPNET_NO_PORT otherwise.
WORD vipnet_get_local_port(SDVIDX statdev_index);
// Queues a display for its first sending and wakes its port's task.
void vipnet_new_post(SDVIDX statdev_index);
void vipnet_mgr_setup();

// Output: the display's message to its socket; the buffer to one display's socket or,
// for a none index, to every socket; to every socket; to one socket by table index.
COMERR vipnet_message_output(WORD vipnet_port, SDVIDX statdev_index);
int vipnet_buffer_write(WORD vipnet_port, const char* buffer, WORD length);
COMERR vipnet_send(WORD vipnet_port, SDVIDX send_socket_index, WORD timeout, BOOL check_offline);
COMERR vipnet_send1(WORD vipnet_port, SDVIDX statdev_index, WORD timeout, BOOL check_offline);
COMERR vipnet_send2(WORD vipnet_port, WORD timeout, BOOL check_offline);
COMERR vipnet_send4(WORD vipnet_port, WORD socket_index, WORD timeout);
// The null message (every socket, while a port resets) and the short one (keep-alive).
void vipnet_null_write(WORD vipnet_port);
void vipnet_short_null_write(WORD vipnet_port);

// Task side: the port task and manager, the port's socket start and tear-down, giving
// the port's number and name back.
DWORD vipnet_task(void* ptr);
DWORD vipnet_mgr_task(void* ptr);
BOOL vipnet_port_setup(WORD vipnet_port);
BOOL vipnet_port_remove(WORD vipnet_port);
void vipnet_port_release(WORD vipnet_port);
BOOL vipnet_single_evaluate(WORD vipnet_port, SDVIDX statdev_index);
void vipnet_console_monitor(WORD vipnet_port);

}  // namespace vipnet
