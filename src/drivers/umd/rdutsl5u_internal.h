// TSL 5.0 UDP driver internals shared by its set-up, output and task files.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "comm/comm_port_lock.h"
#include "drivers/umd/rdutsl5u.h"
#include "drivers/umd/umd_netport.h"
#include "exec/exec.h"
#include "exec/rws.h"
#include "queue/queue.h"
#include "statdev/sdvalloc.h"

// Queue users of a port's status-device lists.
constexpr WORD TSL5U_USER_NEW = 0;
constexpr WORD TSL5U_USER_CHANGED = 1;
constexpr WORD TSL5U_USER_EVALUATE = 2;
constexpr WORD TSL5U_USER_DEVICES = 3;
constexpr WORD TSL5U_NO_HANDLE = 0xFFFF;

// One driver port. A port exists (`in_use`) from the set-up that names it until its
// task removes it; its number, name entry and queue users live exactly that long.
// The port lock guards the device list's walks, the socket and the task's sends; the
// sections guard their own lists and counters.
struct TSL5U_CTRL {
  std::atomic<TASKHDL> task_no{TASK_NONE};
  MAILBOX rdy{};      // wakes the port task
  MAILBOX startup{};  // the task's start-up wait
  QUEUE_START changed_rdu{0xFFFF, 0xFFFF};      // cs_changed_rdu
  QUEUE_START new_rdu{0xFFFF, 0xFFFF};          // cs_new_rdu
  QUEUE_START device_list{0xFFFF, 0xFFFF};      // port lock; refresh order
  QUEUE_START evaluation_list{0xFFFF, 0xFFFF};  // cs_evaluate
  QUEUE_START removed_rdu{0xFFFF, 0xFFFF};      // removal slots; the removal section
  WORD comled_handle = 0xFFFF;
  // Nominal milliseconds: counted down in nominal pend times, not on the clock.
  LONG holdoff_time = 0;      // cs_changed_rdu; 1,000 after every change post
  LONG startup_time = 10000;  // cs_startup; 10,000 after every set-up
  std::recursive_mutex cs_new_rdu, cs_changed_rdu, cs_startup, cs_direct_text, cs_evaluate;
  RW_SEMAPHORE port_rws{};
  UMD_NETPORT net;  // the transmit buffer (and its cs_tx); no TCP sockets
  BOOL evaluation_request = FALSE;  // cs_evaluate
  WORD udp_handle = TSL5U_NO_HANDLE;
  char port_name[UMD_NAME_SIZE] = "";
  DWORD ipaddress = 0xFFFFFFFF;  // address of the port's first display
  WORD ipport = 0;               // UDP port of the port's name
  SDVIDX sdvalloc_port = 0x17FF0FFF;
  WORD sdv_queue_user[4] = {8192, 8192, 8192, 8192};
  bool in_use = false;
  bool change_registered = false;  // the change callback is in the comm layer's table
  // Destinations whose last send failed, by (address << 16 | UDP port), with that send's
  // result (net.cs_tx). A display that stays unreachable is traced once, again only when
  // the result changes, and once when a send to it goes through again.
  std::map<uint64_t, COMERR> tx_failing;
};

// Never destroyed: port tasks may outlive main.
extern TSL5U_CTRL* const rdutsl5u_ctrl;
extern const UMD_NETPORT_TEXTS rdutsl5u_texts;

// Driver lock (level 32) and port locks (level 37), with guards.
void rdutsl5u_lockw();
void rdutsl5u_unlockw();
void rdutsl5u_port_lockw(WORD rdutsl5u_port);
void rdutsl5u_port_unlockw(WORD rdutsl5u_port);
class Tsl5uDriverLock {
 public:
  Tsl5uDriverLock() { rdutsl5u_lockw(); }
  ~Tsl5uDriverLock() { rdutsl5u_unlockw(); }
  Tsl5uDriverLock(const Tsl5uDriverLock&) = delete;
  Tsl5uDriverLock& operator=(const Tsl5uDriverLock&) = delete;
};
using Tsl5uPortLock = DriverPortLock<rdutsl5u_port_lockw, rdutsl5u_port_unlockw>;

// TRUE while the display is bound to this port (its words 0 and 1).
bool rdutsl5u_bound_here(SDVIDX statdev_index, WORD rdutsl5u_port);
// Takes the head of a status-device list; SDVIDX_NULL when empty.
SDVIDX rdutsl5u_list_take(WORD user, QUEUE_START* list);
// Front-panel socket events (UIPDEVT_NEW_SOCKET / UIPDEVT_DEL_SOCKET) of the port.
void rdutsl5u_socket_event(WORD rdutsl5u_port, WORD event, WORD handle);

// Forms the display's message into the port's buffer and sends it (250 ms). The
// transport's code: 0 also when nothing was sent.
COMERR rdutsl5u_message_output(WORD rdutsl5u_port, SDVIDX statdev_index, BOOL clear);
// The buffer as one datagram to the display's address and UDP port; the buffer is
// empty afterwards in every case (a display without a usable destination drops it).
COMERR rdutsl5u_send(WORD rdutsl5u_port, SDVIDX statdev_index, DWORD timeout);
// Single and whole-port evaluations (port task).
void rdutsl5u_evaluate(WORD rdutsl5u_port);
void rdutsl5u_single_evaluate(SDVIDX statdev_index);
// One removal entry taken off the port's list, its slot freed; TRUE when there was one.
BOOL rdutsl5u_remove_execute(WORD rdutsl5u_port);

// The port task and the port's socket life (rdutsl5u_task.cpp).
DWORD rdutsl5u_task(void* ptr);
BOOL rdutsl5u_port_setup(WORD rdutsl5u_port);
// Removes the port: lists, removal entries, change callback, LED, socket, then its
// number, name and queue users (driver and port locks held).
BOOL rdutsl5u_port_remove(WORD rdutsl5u_port);
// Standby: the same without giving the port up; the devices stay bound.
BOOL rdutsl5u_remove_udp_port(WORD rdutsl5u_port);
// Discards the port's removal entries, freeing their slots.
void rdutsl5u_remove_entries_discard(WORD rdutsl5u_port);
// Gives the port's number, name entry and queue users back (driver lock held).
void rdutsl5u_port_free(WORD rdutsl5u_port);
