// Tally logger client: the logger port, registration and removal of devices, change
// posts, evaluation and the sending of lines. The port task is in rdu_logger_task.cpp.
#include "drivers/names/rdu_logger.h"

#include <cstring>
#include <vector>

#include "comm/comm_change.h"
#include "comm/comm_class.h"
#include "drivers/common/named_port.h"
#include "drivers/names/logger_line.h"
#include "drivers/names/rdu_logger_internal.h"
#include "drivers/umd/umd_porttask.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_net.h"
#include "statdev/statdev_update.h"
#include "tally/tally_sdr.h"

// Registers logger devices on port 0 and turns posted changes into queue entries and lines. Set-up
// makes the port for its first device, ties the device to a host record, fills its driver words
// and starts the port task if none runs. A change post stamps the device, puts it on changed_rdu
// and wakes the task through the rdy mailbox; an evaluation with a result takes the same path. The
// output functions build a line and send it through the port's net buffer. These steps share
// rdu_logger_ctrl, whose locks and mailboxes rdu_logger_init must have set up first.
RDU_LOGGER_CTRL* const rdu_logger_ctrl = new RDU_LOGGER_CTRL[RDU_LOGGER_PORTS];
const UMD_NETPORT_TEXTS rdu_logger_texts = {.tag = "RDU_LOGGER",
                                            .watchdog_name = "RDU_LOGGER",
                                            .send1_name = nullptr,
                                            .send2_name = nullptr,
                                            .send4_name = nullptr,
                                            .message_size = 0,
                                            .print_message = rdu_logger::print_message,
                                            .install_line = "\nRduLoggerInst(%d): prt=%d sock=%d ",
                                            .uninstall_line = "\nRduLoggerRemv(%d): prt=%d sock=%d "};
const UNIT_SDV rdu_logger_unit = nport_unit(rdu_logger_get_pport);

namespace {

constexpr BYTE kRduLoggerLockLevel = 33;
constexpr BYTE kRduLoggerPortLockLevel = 37;
constexpr DWORD kRduLoggerConnectDelayMs = 2000;
constexpr WORD kRduLoggerSendTimeoutMs = 1000;

// The module's state under the module lock: the free port numbers (one, port 0).
RW_SEMAPHORE rdu_logger_rws;
// A reference to a heap object that is not deleted, so no destructor runs at program end while
// another thread may still use the list.
std::vector<WORD>& rdu_loggerportfreelist = *new std::vector<WORD>;
bool rdu_logger_initialised = false;

WORD rdu_logger_word(SDVIDX index, WORD n) { return statdev_info_get(index, n, nullptr); }
void rdu_logger_word_set(SDVIDX index, WORD n, WORD v) { statdev_info_set(index, n, v); }

// A port number from the free list; 1 (refused) when the list is empty.
WORD rdu_logger_port_take() {
  if (rdu_loggerportfreelist.empty()) return RDU_LOGGER_PORTS;
  const WORD port = rdu_loggerportfreelist.back();
  rdu_loggerportfreelist.pop_back();
  return port;
}

// Makes the port for its first device (module lock held).
void rdu_logger_port_create(WORD port, const char* port_name, WORD device_model, SDVIDX index) {
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[port];
  RduLoggerPortLock lock(port);
  umd_netport_init(&c.net, &rdu_logger_texts, port);
  c.net.device_model = RM_RDU_LOGGER;
  c.net.connect_delay = static_cast<WORD>(umd_ms(kRduLoggerConnectDelayMs));
  c.net.simulate_keeps_buffer = true;
  c.net.ip_port = comm_get_device_ipport(device_model, index);
  strncpy(c.port_name, port_name, sizeof c.port_name - 1);
  // strncpy writes no terminator when the source fills the space it is given, so the last byte is
  // set by hand.
  c.port_name[sizeof c.port_name - 1] = '\0';
  // Queue users are taken for slots 1 and 3 alone; slots 0 and 2 keep their initial value.
  for (WORD u : {RDU_LOGGER_USER_CHANGED, RDU_LOGGER_USER_DEVICES}) c.sdv_queue_user[u] = queueSDV_user_alloc();
  // 0xFFFF at both ends is the empty list; the walk in rdu_logger_changed_remove stops at once on
  // such a start.
  c.changed_rdu = c.device_list = QUEUE_START{0xFFFF, 0xFFFF};
  c.in_use = true;
  c.init_reported = false;
}

// The port's first device, or the first after its task ended: a new task.
void rdu_logger_task_start(WORD port) {
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[port];
  if (rdu_logger::debug_lines() && (debug_output_verbosity & 1)) dbg_printf("(new task)");
  // The registration outlives the task. A task started after an earlier one ended finds the flag
  // set and does not register the port a second time; rdu_logger_port_free clears the flag.
  if (!c.change_registered) {
    comm_change_register(RM_RDU_LOGGER, port);
    c.change_registered = true;
  }
  c.watchdog_handle = 0xFFFF;
  // Posts left over from an earlier task are dropped here, so they do not wake the new one for
  // work that is gone.
  umd_mailbox_empty(&c.rdy);
  umd_mailbox_empty(&c.startup);
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_startup);
    c.rdu_logger_startup_time = static_cast<LONG>(umd_ms(10000));
  }
  // The state, the mailboxes and the start-up time have to be in place before umd_task_create,
  // because the new task may run before that call returns.
  c._task_state = TASK_RESET;
  umd_task_create(&c.task_no, rdu_logger_task, port);
}

// Takes the device off the changed list wherever it waits (cs_changed_rdu held).
void rdu_logger_changed_remove(RDU_LOGGER_CTRL& c, SDVIDX device) {
  const WORD user = c.sdv_queue_user[RDU_LOGGER_USER_CHANGED];
  for (WORD node = c.changed_rdu.start; node != 0xFFFF;) {
    SDVIDX index = SDVIDX_NULL;
    // The successor is read before the node is compared, and the walk returns right after
    // unlinking, so it does not step on from a node that has left the list.
    const WORD next = queueSDV_forward(user, &index, node);
    if (index == device) {
      unqueueSDV(user, nullptr, node, &c.changed_rdu.start, &c.changed_rdu.end);
      return;
    }
    // A node that gives itself as its successor ends the walk; without this test the loop would
    // stay on it for good.
    if (next == node) return;
    node = next;
  }
}

}  // namespace

namespace rdu_logger {

bool debug_lines() { return debug_flag[19] || debug_flag[65]; }

void print_message(WORD port, WORD, const char* str, const BYTE* buffer, int length) {
  if (!debug_lines()) return;
  dbg_printf("\nRDU_LOGGER[%d] %s:", port, str);
  // Bytes outside 32-127 are left out of the trace, so a line ending in CR LF shows its text
  // without the line end.
  for (int i = 0; i < length; ++i)
    if (buffer[i] >= 32 && buffer[i] <= 127) dbg_printf_raw("%c", buffer[i]);
}

}  // namespace rdu_logger

// ---- Locks ----

void rdu_logger_lockw() { rws_lockw(&rdu_logger_rws); }
void rdu_logger_unlockw() { rws_unlockw(&rdu_logger_rws); }
void rdu_logger_port_lockw(WORD port) { rws_lockw(&rdu_logger_ctrl[port].port_rws); }
void rdu_logger_port_unlockw(WORD port) { rws_unlockw(&rdu_logger_ctrl[port].port_rws); }

// Both words are needed. A device whose words are still 0 would pass the port test alone, and one
// that was removed has marker 0 and port 1, so it fails both.
bool rdu_logger_registered(SDVIDX index) {
  return rdu_logger_word(index, RDU_LOGGER_INFO_MARKER) == RDU_LOGGER_MARKER &&
         rdu_logger_word(index, RDU_LOGGER_INFO_PORT) == 0;
}

// ---- Driver-table operations ----

BOOL rdu_logger_init() {
  // A second call must change nothing: filling the free list again would offer port 0 while a
  // device may already be using it.
  if (rdu_logger_initialised) return TRUE;
  rdu_logger_initialised = true;
  // Count 1, value 0: the list holds one entry, the port number 0.
  rdu_loggerportfreelist.assign(1, 0);
  rws_init(&rdu_logger_rws, "rdu_logger", kRduLoggerLockLevel);
  for (WORD p = 0; p < RDU_LOGGER_PORTS; ++p) {
    RDU_LOGGER_CTRL& c = rdu_logger_ctrl[p];
    rws_init2(&c.port_rws, "rdu_loggerport", p, kRduLoggerPortLockLevel);
    exec_mailbox_setup(&c.rdy);
    exec_mailbox_setup(&c.startup);
    umd_netport_init(&c.net, &rdu_logger_texts, p);
  }
  return TRUE;
}

// Serves first registration and update alike; the marker in word 4 decides which. The module lock
// is held to the end, so creating the port, registering the device and starting the task cannot
// mix with a removal or another set-up. The port lock covers just the host table, the device list
// and the driver words.
BOOL rdu_logger_setup(LPORT, DWORD device_address1, DWORD, const char*, WORD device_model, DEVIDX index, BOOL) {
  if (device_address1 == 0 || device_address1 == 0xFFFFFFFF) {
    REPORT_ERROR(RPT_WARNING, "Invalid IP address - setup ignored");
    return FALSE;
  }
  char socket_name[UMD_NAME_SIZE] = "";
  char port_name[UMD_NAME_SIZE] = "";
  statdev_name_extract(index, socket_name, sizeof socket_name, port_name, sizeof port_name, "RDU_LOGGER~");

  RduLoggerLock module;
  WORD port = 0;
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[port];
  if (!c.in_use || strcmp(c.port_name, port_name) != 0) {
    // A port in use under another name gives 1 without touching the free list; a port not in use
    // takes its number from the list, normally 0. Past the test below port is therefore 0, which
    // is why c, bound to record 0 above, remains the right record.
    port = c.in_use ? RDU_LOGGER_PORTS : rdu_logger_port_take();
    if (port != 0) {
      // One logger port: the device stays unregistered and is never logged.
      REPORT_ERROR(RPT_WARNING, "Too many RDU_LOGGER ports Installed ");
      return TRUE;
    }
    rdu_logger_port_create(port, port_name, device_model, index);
  }
  {
    RduLoggerPortLock lock(port);
    bool made = false;
    const WORD socket = umd_socket_attach(&c.net, socket_name, device_address1, index, &made);
    // No driver word has been written at this point: a new device stays unregistered, and a
    // registered one keeps the host index it had.
    if (socket == UMD_NO_SOCKET) return TRUE;
    if (made && rdu_logger::debug_lines() && (debug_output_verbosity & 1)) dbg_printf("(new socket) ");
    if (rdu_logger_word(index, RDU_LOGGER_INFO_MARKER) != RDU_LOGGER_MARKER) {
      umd_socket_use(&c.net, socket);
      const WORD user = c.sdv_queue_user[RDU_LOGGER_USER_DEVICES];
      queueSDV_after(user, index, c.device_list.end, &c.device_list.start, &c.device_list.end);
      // The device went in behind the old tail, so the list's new end is its own node. Word 6
      // keeps that node so that rdu_logger_remove can unlink it without a search.
      rdu_logger_word_set(index, RDU_LOGGER_INFO_NODE, c.device_list.end);
    } else {
      const WORD old_port = rdu_logger_word(index, RDU_LOGGER_INFO_PORT);
      const WORD node = rdu_logger_word(index, RDU_LOGGER_INFO_NODE);
      const WORD old_socket = rdu_logger_word(index, RDU_LOGGER_INFO_SOCKET);
      // A device carrying the marker must have port 0, a list node and a host index; anything else
      // means its words and the port's tables no longer agree.
      if (old_port != 0 || node == 0xFFFF || old_socket == 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
      // An update that names the same host leaves the usage count alone. Counting again would make
      // one device look like two, and the host would outlast its last device.
      if (old_socket != socket) {
        // The device names another host now: the old one is dropped by the task's
        // restart once no device uses it.
        umd_socket_unuse(&c.net, old_socket);
        umd_socket_use(&c.net, socket);
      }
    }
    rdu_logger_word_set(index, RDU_LOGGER_INFO_SOCKET, socket);
    rdu_logger_word_set(index, RDU_LOGGER_INFO_PORT, port);
    // The marker is written last, after node, host and port, because rdu_logger_change_post tests
    // the registration without taking a lock.
    rdu_logger_word_set(index, RDU_LOGGER_INFO_MARKER, RDU_LOGGER_MARKER);
  }
  // Still under the module lock, so two set-ups cannot both find TASK_NONE and start two tasks for
  // the port.
  if (c.task_no == TASK_NONE) rdu_logger_task_start(port);
  return TRUE;
}

BOOL rdu_logger_remove(LPORT, DEVIDX index, BOOL) {
  RduLoggerLock module;
  // A device whose set-up was refused (or that is already removed) has nothing here.
  if (!rdu_logger_registered(index)) return TRUE;
  const WORD port = 0;
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[port];
  const WORD node = rdu_logger_word(index, RDU_LOGGER_INFO_NODE);
  const WORD socket = rdu_logger_word(index, RDU_LOGGER_INFO_SOCKET);
  if (node == 0xFFFF || socket == 0xFFFF) {
    REPORT_ERROR(RPT_FATAL, "");
    return TRUE;
  }
  {
    RduLoggerPortLock lock(port);
    unqueueSDV(c.sdv_queue_user[RDU_LOGGER_USER_DEVICES], nullptr, node, &c.device_list.start, &c.device_list.end);
    umd_socket_release(&c.net, socket);
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    // The two sections are taken in the same order as in rdu_logger_change_post. The device leaves
    // the changed list as well, or an entry posted earlier would still name it after its words are
    // cleared.
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    rdu_logger_changed_remove(c, index);
  }
  // Port 1 by itself already fails rdu_logger_registered, so posts for this device are turned away
  // from here on, before the marker is cleared.
  rdu_logger_word_set(index, RDU_LOGGER_INFO_PORT, 1);
  rdu_logger_word_set(index, RDU_LOGGER_INFO_NODE, 0xFFFF);
  rdu_logger_word_set(index, RDU_LOGGER_INFO_SOCKET, 0xFFFF);
  rdu_logger_word_set(index, RDU_LOGGER_INFO_MARKER, 0);
  return TRUE;
}

void rdu_logger_change_fnc(LPORT, UNIT_TYPE, MEMIDX) { umd_change_all(rdu_logger_ctrl, RDU_LOGGER_PORTS); }

// ---- Posting and evaluation ----

void rdu_logger_change_post(SDVIDX index) {
  // Only a registered device: one whose set-up was refused is never logged.
  if (!rdu_logger_registered(index)) return;
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[0];
  if (!c.in_use) return;
  // Stamped before it is queued, so a task that takes the device at once already finds the new
  // time.
  statdev_set_timestamp(index);
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    queueSDV_after(c.sdv_queue_user[RDU_LOGGER_USER_CHANGED], index, c.changed_rdu.end, &c.changed_rdu.start,
                   &c.changed_rdu.end);
    if (rdu_logger::debug_lines() && (debug_output_verbosity & 4))
      dbg_printf("\nRDU_LOGGER posting changed UMD sdv=%x id=%d ", static_cast<unsigned>(index), statdev_get_id(index));
  }
  // Posted after both sections are released, so the woken task need not wait for this thread. The
  // message carries no data; the device is found on changed_rdu.
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

BOOL rdu_logger_evaluation_request(UNIT_TYPE, SDTYPE, WORD port, SDVIDX index) {
  // Another port, such as the 256 that rdu_logger_get_pport gives for an unregistered device, has
  // nothing to evaluate and counts as done.
  if (port != 0) return TRUE;
  // Refused outside the normal state, with nothing queued: the hand-over to the normal
  // state evaluates every device.
  return umd_evaluation_request(rdu_logger_ctrl[port], index);
}

void rdu_logger_single_evaluate(WORD, SDVIDX index) {
  // Just the low 16 bits of the result count. If they are 0, neither a log line nor a
  // tally_sdr_update_request follows.
  if ((__tally_single(index, &rdu_logger_unit, __FILE__, __LINE__) & 0xFFFF) == 0) return;
  rdu_logger_change_post(index);
  tally_sdr_update_request(index);
}

void rdu_logger_evaluate(WORD port) {
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[port];
  // umd_evaluation_take stands first so that it is called even when tally_queue_logic_enable then
  // skips the pass; the other order would leave the request pending.
  if (!umd_evaluation_take(c) || tally_queue_logic_enable) return;
  // Keeps the device list unchanged during the walk. The posts made from it take cs_direct_text
  // and cs_changed_rdu inside this lock, which is the order rdu_logger_remove uses too.
  RduLoggerPortLock lock(port);
  umd_devices_walk(c.sdv_queue_user[RDU_LOGGER_USER_DEVICES], c.device_list,
                   [&](SDVIDX index) { rdu_logger_single_evaluate(port, index); });
}

WORD rdu_logger_get_pport(SDVIDX index) {
  if (rdu_logger_word(index, RDU_LOGGER_INFO_MARKER) != RDU_LOGGER_MARKER) return RDU_LOGGER_NO_PORT;
  const WORD port = rdu_logger_word(index, RDU_LOGGER_INFO_PORT);
  // Marker 0xABCD with port word 0 gives 0; a port word of 256 or more gives 256, the same answer
  // as a missing marker.
  return port < 256 ? port : RDU_LOGGER_NO_PORT;
}

// ---- Lines ----

COMERR rdu_logger_message_output(WORD port, SDVIDX index, BOOL, BOOL) {
  char line[LOGGER_LINE_SIZE];
  const WORD length = logger_line_of_device(LOGGER_CLIENT_FORMAT, index, line);
  // An empty line is not an error: nothing goes to the hosts and the caller sees success.
  if (length == 0) return COMERR_OK;
  return rdu_logger_send(port, line, length, kRduLoggerSendTimeoutMs);
}

COMERR rdu_logger_send(WORD port, const char* text, WORD length, WORD timeout) {
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[port];
  // The section spans clearing, writing and sending, since senders share one buffer; a second
  // sender in between would mix its bytes into this line.
  std::lock_guard<std::recursive_mutex> tx(c.net.cs_tx);
  umd_buffer_clear(&c.net);
  umd_buffer_write(&c.net, reinterpret_cast<const BYTE*>(text), length);
  // Every host with a handle is offered the bytes, a failed one too: the count-down
  // alone closes and reopens it.
  umd_send2(&c.net, timeout, FALSE);
  return COMERR_OK;
}

// ---- Inspection ----

UMD_TASK_STATE rdu_logger_task_state() { return rdu_logger_ctrl[0]._task_state.load(); }
TASKHDL rdu_logger_task_no() { return rdu_logger_ctrl[0].task_no.load(); }

const char* rdu_logger_port_name() { return rdu_logger_ctrl[0].in_use ? rdu_logger_ctrl[0].port_name : ""; }

WORD rdu_logger_socket_count() {
  RduLoggerPortLock lock(0);
  return umd_socket_count(&rdu_logger_ctrl[0].net);
}

int rdu_logger_socket_usage(const char* socket_name) {
  RDU_LOGGER_SOCKET s;
  return rdu_logger_socket_get(socket_name, &s) ? s.usage : -1;
}

BOOL rdu_logger_socket_get(const char* socket_name, RDU_LOGGER_SOCKET* socket) {
  // The record is copied out under the port lock. A pointer to it could go stale as soon as a
  // removal releases the host.
  RduLoggerPortLock lock(0);
  UMD_NETPORT& net = rdu_logger_ctrl[0].net;
  const UMD_SOCKET* s = umd_socket_get(&net, umd_socket_find(&net, socket_name));
  if (s == nullptr) return FALSE;
  *socket = *s;
  return TRUE;
}

void rdu_logger_port_free(WORD port) {
  RDU_LOGGER_CTRL& c = rdu_logger_ctrl[port];
  // A second call must stop here, or it would work on a port that is already given back.
  if (!c.in_use) return;
  c.in_use = false;
  c.port_name[0] = '\0';
  umd_netport_init(&c.net, &rdu_logger_texts, port);
  for (WORD u : {RDU_LOGGER_USER_CHANGED, RDU_LOGGER_USER_DEVICES}) {
    // The slot is reset after the user is freed, so the same queue user cannot be given back
    // twice.
    if (c.sdv_queue_user[u] != QUEUESDV_NO_USER) queueSDV_user_free(c.sdv_queue_user[u]);
    c.sdv_queue_user[u] = QUEUESDV_NO_USER;
  }
  if (c.change_registered) {
    comm_change_unregister(RM_RDU_LOGGER, port);
    c.change_registered = false;
  }
  // No lock is taken in this function, yet the free list belongs to the module lock, so the caller
  // has to hold it. The size test keeps the list from growing past the number of ports.
  if (rdu_loggerportfreelist.size() < RDU_LOGGER_PORTS) rdu_loggerportfreelist.push_back(port);
}

const DRIVER_DESC rdu_logger_driver = {
    .name = "LOGGER",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = rdu_logger_evaluation_request,
    .change_post = rdu_logger_change_post,
    .takes_direct_text = TRUE,
};
