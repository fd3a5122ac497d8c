// Tally logger client internals shared by its set-up and task files.
#pragma once

#include <atomic>
#include <mutex>

#include "comm/comm_port_lock.h"
#include "drivers/names/rdu_logger.h"
#include "drivers/umd/umd_netport.h"
#include "exec/exec.h"
#include "exec/rws.h"
#include "queue/queue.h"

// The logger port. The port lock guards the device list, the host table and the
// task's sends; the sections guard their own items. The port exists (`in_use`) from
// the set-up that makes it until its task removes it.
struct RDU_LOGGER_CTRL {
  std::atomic<UMD_TASK_STATE> _task_state{TASK_RESET};
  std::atomic<TASKHDL> task_no{TASK_NONE};
  MAILBOX rdy{};
  MAILBOX startup{};
  QUEUE_START changed_rdu{0xFFFF, 0xFFFF};
  QUEUE_START device_list{0xFFFF, 0xFFFF};
  LONG rdu_logger_startup_time = 10000;
  std::recursive_mutex cs_startup, cs_direct_text, cs_changed_rdu, cs_evaluate;
  RW_SEMAPHORE port_rws{};
  BOOL evaluation_request = FALSE;
  // An evaluation request was refused outside the normal state: the hand-over to the
  // normal state evaluates every device once.
  std::atomic<bool> evaluation_refused{false};
  UMD_NETPORT net;
  DWORD watchdog_handle = 0xFFFF;
  // Queue users of changed_rdu [1] and device_list [3]; QUEUESDV_NO_USER while the
  // port does not exist.
  WORD sdv_queue_user[4] = {8192, 8192, 8192, 8192};
  char port_name[UMD_NAME_SIZE] = "";
  bool in_use = false;
  bool change_registered = false;
  // The port's first reset pass said "init done"; the passes after each reconnection
  // while a logging host stays away say it only as a trace of the TCP attempt flag.
  bool init_reported = false;
};

constexpr WORD RDU_LOGGER_USER_CHANGED = 1;
constexpr WORD RDU_LOGGER_USER_DEVICES = 3;
constexpr WORD RDU_LOGGER_INFO_MARKER = 4;
constexpr WORD RDU_LOGGER_INFO_PORT = 5;
constexpr WORD RDU_LOGGER_INFO_NODE = 6;
constexpr WORD RDU_LOGGER_INFO_SOCKET = 7;

// Never destroyed: the port task may outlive static destruction.
extern RDU_LOGGER_CTRL* const rdu_logger_ctrl;
extern const UMD_NETPORT_TEXTS rdu_logger_texts;

void rdu_logger_lockw();
void rdu_logger_unlockw();
void rdu_logger_port_lockw(WORD rdu_logger_port);
void rdu_logger_port_unlockw(WORD rdu_logger_port);

class RduLoggerLock {
 public:
  RduLoggerLock() { rdu_logger_lockw(); }
  ~RduLoggerLock() { rdu_logger_unlockw(); }
  RduLoggerLock(const RduLoggerLock&) = delete;
  RduLoggerLock& operator=(const RduLoggerLock&) = delete;
};
using RduLoggerPortLock = DriverPortLock<rdu_logger_port_lockw, rdu_logger_port_unlockw>;

namespace rdu_logger {

// Debug lines of the driver print while debug flag 19 or 65 is set.
bool debug_lines();
// Trace of a transmission: "\nRDU_LOGGER[port] label:" and the bytes 32-127.
void print_message(WORD port, WORD socket, const char* str, const BYTE* buffer, int length);

}  // namespace rdu_logger

// True while the device is registered with the client (word 4 0xABCD, word 5 0).
bool rdu_logger_registered(SDVIDX statdev_index);

// Builds the device's line and sends it to every host: COMERR, always 0.
COMERR rdu_logger_message_output(WORD rdu_logger_port, SDVIDX statdev_index, BOOL clear, BOOL sync);
// Sends the bytes to every host with a handle (a failed host goes offline): 0.
COMERR rdu_logger_send(WORD rdu_logger_port, const char* text, WORD length, WORD timeout);
void rdu_logger_evaluate(WORD rdu_logger_port);
void rdu_logger_single_evaluate(WORD rdu_logger_port, SDVIDX statdev_index);

DWORD rdu_logger_task(void* ptr);
BOOL rdu_logger_port_setup(WORD rdu_logger_port);
BOOL rdu_logger_port_remove(WORD rdu_logger_port);
// Gives the port number back and forgets its name, hosts and queue users.
void rdu_logger_port_free(WORD rdu_logger_port);
