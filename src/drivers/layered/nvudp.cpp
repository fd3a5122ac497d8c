// NVISION routers over UDP (see nvudp.h).
#include "drivers/layered/nvudp.h"

#include <cstdint>
#include <cstring>

#include "comm/comled.h"
#include "comm/udp/comudp2.h"
#include "config/cfg_setup.h"
#include "drivers/layered/layered_time.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "queue/queueprm.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/routeroc.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/exp.h"
#include "tally/tally.h"

NVUDP_PORT nvudp_port_ctrl[NVUDP_RECORDS];
WORD nvudp_broadcast_socket = 0xFFFF;
WORD nvudp_broadcast_socket_usage = 0;
volatile TASKHDL nvudp_broadcast_task_no = TASK_NONE;
volatile BOOL nvudp_broadcast_task_run = FALSE;
WORD nvudp_event[NVUDP_EVENT_WORDS];

namespace {

constexpr MEMIDX NVUDP_NONE = 0xFFFF;
constexpr WORD NVUDP_CURSOR_NONE = 8;
constexpr WORD SOCK_NONE = 0xFFFF;
constexpr WORD NVUDP_LED_NONE = 0xFFFF;
constexpr DWORD RX_WAIT_MS = 100;
constexpr DWORD TX_WAIT_MS = 1000;
constexpr long NVUDP_TAKE_TIMEOUT_MS = 500;
constexpr DWORD SETUP_WAIT_MS = 250;
constexpr WORD SETUP_WAIT_CHECKS = 40;
constexpr DWORD NVUDP_STACK_EXTRA = 10000;
constexpr WORD NVUDP_LED_MS = 6000;
constexpr WORD SIMULATE_NETWORK_FLAG = 47;
constexpr DWORD NVUDP_CMD_TAKE = 0x50;
constexpr DWORD CMD_DEST_REQ = 0x5E;
constexpr DWORD CMD_DEST_STS = 0x8000005E;
constexpr DWORD CMD_DEST_STS_WIDTH = 0x80000052;
constexpr DWORD CMD_TAKE_REPLY = 0x80000050;
constexpr DWORD LPRID = 0xF000;
constexpr size_t NVUDP_NAME_SIZE = 24;
const char nvudp_level_list[] = "VABCDEFG";

std::mutex cs_nvudp;
// Receive buffers of the record tasks (one each) and of the broadcast task.
BYTE record_rx_buffer[NVUDP_RECORDS][NVUDP_RX_BYTES + 1];
WORD nvudpPortfreelist[NVUDP_RECORDS];
WORD nvudpPorttop = 0;

void nvudp_lock(WORD port) {
  if (port >= NVUDP_RECORDS)
    cs_nvudp.lock();
  else
    nvudp_port_ctrl[port].cs_port.lock();
}
void nvudp_unlock(WORD port) {
  if (port >= NVUDP_RECORDS)
    cs_nvudp.unlock();
  else
    nvudp_port_ctrl[port].cs_port.unlock();
}

DWORD nvudp_word_at(const BYTE* p) {
  return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 | static_cast<DWORD>(p[2]) << 8 | p[3];
}

void nvudp_init_port_struct(NVUDP_PORT& p) {
  p.router_index = NVUDP_NONE;
  p.iplist_handle = p.oplist_handle = p.ctrl_oplist_handle = NVUDP_CURSOR_NONE;
  p.ip_addr1 = p.ip_addr2 = 0;
  p.rx_timer1 = p.rx_timer2 = 0;
  p.rx_timer1_gtick = p.rx_timer2_gtick = 0;
  p.sock_current = SOCK_NONE;
  p.new_bus_queue = QUEUE_START{0xFFFF, 0xFFFF};
  p.new_inp_queue = QUEUE_START{0xFFFF, 0xFFFF};
  p.init_fnc_queue = QUEUE_START{0xFFFF, 0xFFFF};
  p.comled_handle = NVUDP_LED_NONE;
  p.new_ip[0] = p.new_ip[1] = 0;
  p.run = 0;
  p.task_no = TASK_NONE;
  p.request_timer = 0;
  p.request_timer_gtick = 0;
  p.take_event = FALSE;
  p.tx_sequence_no = 0;
  p.counted = FALSE;
}

void nvudp_print_message2(WORD port, const char* label, const BYTE* data, unsigned length) {
  dbg_printf("\nNVUDP[%02d]%s:", port, label);
  for (unsigned i = 0; i + 4 <= length; i += 4) dbg_printf("%08lx ", static_cast<unsigned long>(nvudp_word_at(data + i)));
}

BOOL nvudp_install(DWORD ipaddr, WORD ipport, WORD* socket) {
  const COMERR e = UDP2Install2(0, ipaddr, NVUDP_IP_PORT, ipport, TRUE, socket);
  if (e == COMERR_OK) {
    dbg_printf("\nNVUDPe: port installed at port %d ", ipport);
    return TRUE;
  }
  dbg_printf("\nNVUDPe: port NOT installed at port %d ", ipport);
  *socket = SOCK_NONE;
  return FALSE;
}

// The timers of the two addresses run down by the time since their stamps.
void nvudp_rx_check(NVUDP_PORT& p) {
  std::lock_guard<std::mutex> hold(p.cs_port);
  const LONG e1 = exec_elapsed_time(&p.rx_timer1_gtick);
  const LONG e2 = exec_elapsed_time(&p.rx_timer2_gtick);
  p.rx_timer1 = p.rx_timer1 > e1 ? p.rx_timer1 - e1 : 0;
  p.rx_timer2 = p.rx_timer2 > e2 ? p.rx_timer2 - e2 : 0;
}

// A datagram from `from`: that address counts as heard again. FALSE for a sender that
// is neither address.
bool heard(NVUDP_PORT& p, DWORD from) {
  std::lock_guard<std::mutex> hold(p.cs_port);
  if (from == 0) return false;
  if (from == p.ip_addr1) {
    p.rx_timer1 = NVUDP_HEARD_MS;
    exec_elapsed_time(&p.rx_timer1_gtick);
  } else if (from == p.ip_addr2) {
    p.rx_timer2 = NVUDP_HEARD_MS;
    exec_elapsed_time(&p.rx_timer2_gtick);
  } else {
    return false;
  }
  return true;
}

COMERR nvudp_message_send(WORD port, const DWORD* words, WORD count) {
  NVUDP_PORT& p = nvudp_port_ctrl[port];
  BYTE bytes[16 * 4];
  for (WORD i = 0; i < count && i < 16; ++i) {
    bytes[i * 4] = static_cast<BYTE>(words[i] >> 24);
    bytes[i * 4 + 1] = static_cast<BYTE>(words[i] >> 16);
    bytes[i * 4 + 2] = static_cast<BYTE>(words[i] >> 8);
    bytes[i * 4 + 3] = static_cast<BYTE>(words[i]);
  }
  const unsigned length = static_cast<unsigned>(count) * 4u;
  if (debug_flag[SIMULATE_NETWORK_FLAG]) {
    nvudp_print_message2(port, "TX", bytes, length);
    return COMERR_OK;
  }
  const DWORD address = nvudp_get_ip_address(port);
  if (address == 0) {
    dbg_printf("\nNVUDPe_message_send: NO IP ADDR!");
    return COMERR_OK;
  }
  nvudp_print_message2(port, "TX", bytes, length);
  const COMERR e = UDP2SendBuffer(p.sock_current, address, NVUDP_IP_PORT, bytes, length, TX_WAIT_MS, FALSE);
  if (e != COMERR_OK) dbg_printf("\nNVUDPe_message_send: TXERR:%x ", static_cast<unsigned>(e));
  return e;
}

void header(NVUDP_PORT& p, DWORD* w, DWORD words, DWORD command) {
  w[0] = NVUDP_PROTOCOL;
  w[1] = p.tx_sequence_no++;
  w[2] = words;
  w[3] = command;
}

void nvudp_tx_output_tally_request(WORD port, WORD destination, WORD level) {
  NVUDP_PORT& p = nvudp_port_ctrl[port];
  DWORD w[7];
  header(p, w, 7, CMD_DEST_REQ);
  w[4] = level;
  w[5] = destination;
  w[6] = 1;
  nvudp_message_send(port, w, 7);
}

// The destination number and level of an output: info words 0-2 when known, else
// its device name (stored in the info words). FALSE with a WARNING otherwise.
BOOL get_output_and_level(MEMIDX router, MEMIDX output, WORD* number, WORD* level) {
  if (router_output_info_get(output, 0, nullptr) != 0) {
    *number = router_output_info_get(output, 1, nullptr);
    *level = router_output_info_get(output, 2, nullptr);
    return TRUE;
  }
  WORD n = 0;
  WORD l = 0;
  if (!get_router_numeric_output_and_level(router, output, 1, &n, &l)) {
    REPORT_ERROR(RPT_WARNING, "nvudp bus non-numeric or missing level");
    return FALSE;
  }
  if (l > 250) {
    REPORT_ERROR(RPT_WARNING, "nvudp bus invalid level");
    return FALSE;
  }
  router_output_info_set(output, 1, n);
  router_output_info_set(output, 2, l);
  router_output_info_set(output, 0, 1);
  *number = n;
  *level = l;
  return TRUE;
}

BOOL nvudp_tx_request_check(WORD port) {
  NVUDP_PORT& p = nvudp_port_ctrl[port];
  if (p.ctrl_oplist_handle < NVUDP_CURSOR_NONE) {
    for (MEMIDX o = router_ctrl_output_next(p.ctrl_oplist_handle, p.router_index, TRUE); o != NVUDP_NONE;
         o = router_ctrl_output_next(p.ctrl_oplist_handle, p.router_index, FALSE))
      router_control_output_update(port, p.router_index, o, 0, nullptr, 0, NVUDP_TAKE_TIMEOUT_MS, nvudp_take_event);
  }
  if (p.take_event) {
    p.take_event = FALSE;
    return TRUE;
  }
  MEMIDX output = NVUDP_NONE;
  {
    std::lock_guard<std::mutex> hold(p.cs_new_bus);
    WORD object = NVUDP_NONE;
    if (p.new_bus_queue.start != 0xFFFF &&
        _unqueue(&object, p.new_bus_queue.start, &p.new_bus_queue.start, &p.new_bus_queue.end, __FILE__, __LINE__)) {
      output = object;
      router_output_info_set(output, 4, 0);
    }
  }
  if (output != NVUDP_NONE) {
    WORD number = 0;
    WORD level = 0;
    if (get_output_and_level(p.router_index, output, &number, &level)) {
      dbg_printf("\nNVUDP: query new bus %03d[%c] ", number, level < 8 ? nvudp_level_list[level] : '?');
      nvudp_tx_output_tally_request(port, number, level);
      return TRUE;
    }
  }
  p.request_timer -= exec_elapsed_time(&p.request_timer_gtick);
  if (p.request_timer <= 0) p.request_timer = NVUDP_REQUEST_MS;
  return FALSE;
}

void nvudp_init_fnc_execute(NVUDP_PORT& p, const DWORD* entry) {
  const MEMIDX io = static_cast<MEMIDX>(entry[2]);
  std::lock_guard<std::mutex> hold(p.cs_new_bus);
  if (entry[3] == 1) {
    _queue_after(io, p.new_bus_queue.end, &p.new_bus_queue.start, &p.new_bus_queue.end, __FILE__, __LINE__);
    router_output_info_set(io, 4, 1);
  } else if (entry[3] == 18) {
    _queue_after(io, p.new_inp_queue.end, &p.new_inp_queue.start, &p.new_inp_queue.end, __FILE__, __LINE__);
    router_input_info_set(io, 4, 1);
  }
}

void nvudp_init_fnc_check(NVUDP_PORT& p) {
  DWORD entry[4] = {};
  if (p.init_fnc_queue.start != 0xFFFF &&
      _unqueuePRMBUF(entry, sizeof entry, p.init_fnc_queue.start, &p.init_fnc_queue.start, &p.init_fnc_queue.end,
                     __FILE__, __LINE__))
    nvudp_init_fnc_execute(p, entry);
}

void nvudp_port_setup(NVUDP_PORT& p) {
  if (p.sock_current == SOCK_NONE) nvudp_install(0, 0, &p.sock_current);
  if (p.comled_handle == NVUDP_LED_NONE) {
    const WORD h = _comled_register4(RM_NVUDP, 0, NVUDP_LED_MS, p.ip_addr1, p.ip_addr2, p.router_index, __FILE__, __LINE__);
    p.comled_handle = h < COMLED_HANDLES ? h : NVUDP_LED_NONE;
  }
  if (p.ctrl_oplist_handle >= NVUDP_CURSOR_NONE) p.ctrl_oplist_handle = router_ctrl_output_list_register(p.router_index);
  if (p.oplist_handle >= NVUDP_CURSOR_NONE) p.oplist_handle = router_output_list_register(p.router_index);
  if (p.iplist_handle >= NVUDP_CURSOR_NONE) p.iplist_handle = router_input_list_register(p.router_index);
}

void nvudp_new_socket_check(NVUDP_PORT& p) {
  std::lock_guard<std::mutex> hold(p.cs_port);
  if (p.new_ip[0] == 0 && p.new_ip[1] == 0) return;
  if (p.new_ip[0] != 0) p.ip_addr1 = p.new_ip[0];
  if (p.new_ip[1] != 0) p.ip_addr2 = p.new_ip[1];
  p.new_ip[0] = p.new_ip[1] = 0;
  p.rx_timer1 = p.rx_timer2 = 0;
}

void led_activity(NVUDP_PORT& p) {
  if (p.comled_handle < COMLED_HANDLES) comled_update(p.comled_handle, NVUDP_HEARD_MS);
}

// Releases the record on its task's way out.
void nvudp_port_remove(WORD port) {
  NVUDP_PORT& p = nvudp_port_ctrl[port];
  {
    std::lock_guard<std::mutex> hold(p.cs_port);
    if (p.counted) {
      p.counted = FALSE;
      if (nvudp_broadcast_socket_usage == 0) {
        REPORT_ERROR(RPT_SOFTWARE, "");
      } else if (--nvudp_broadcast_socket_usage == 0) {
        nvudp_broadcast_task_run = FALSE;
      }
    }
  }
  {
    std::lock_guard<std::mutex> hold(p.cs_new_bus);
    WORD object = 0;
    while (p.new_bus_queue.start != 0xFFFF &&
           _unqueue(&object, p.new_bus_queue.start, &p.new_bus_queue.start, &p.new_bus_queue.end, __FILE__, __LINE__)) {
    }
    while (p.new_inp_queue.start != 0xFFFF &&
           _unqueue(&object, p.new_inp_queue.start, &p.new_inp_queue.start, &p.new_inp_queue.end, __FILE__, __LINE__)) {
    }
  }
  // I/O events still queued for the task are discarded.
  while (p.init_fnc_queue.start != 0xFFFF &&
         _unqueuePRMBUF(nullptr, 0, p.init_fnc_queue.start, &p.init_fnc_queue.start, &p.init_fnc_queue.end, __FILE__,
                        __LINE__)) {
  }
  if (p.comled_handle != NVUDP_LED_NONE) comled_unregister(p.comled_handle);
  if (p.router_index != NVUDP_NONE) {
    router_info_set(p.router_index, 0, 0);
    if (p.ctrl_oplist_handle < NVUDP_CURSOR_NONE) router_ctrl_output_list_unregister(p.ctrl_oplist_handle, p.router_index);
    if (p.oplist_handle < NVUDP_CURSOR_NONE) router_output_list_unregister(p.oplist_handle, p.router_index);
    if (p.iplist_handle < NVUDP_CURSOR_NONE) router_input_list_unregister(p.iplist_handle, p.router_index);
  }
  if (p.sock_current != SOCK_NONE) UDP2Uninstall(p.sock_current);
  std::lock_guard<std::mutex> hold(cs_nvudp);
  const TASKHDL task = p.task_no;
  {
    std::lock_guard<std::mutex> hold_port(p.cs_port);
    nvudp_init_port_struct(p);
    p.port = port;
  }
  nvudpPortfreelist[nvudpPorttop++] = port;
  if (task != TASK_NONE) exec_task_unassign(task);
}

DWORD nvudp_task(void* ptr) {
  const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  NVUDP_PORT& p = nvudp_port_ctrl[port];
  _cfg_setup_wait(__FILE__, __LINE__);
  BYTE* const buffer = record_rx_buffer[port];
  const TASKHDL task = p.task_no;
  for (;;) {
    bool closing = false;
    {
      std::lock_guard<std::mutex> hold(p.cs_port);
      if (!(p.run & NVUDP_RUN_CONFIGURED)) {
        closing = true;
        p.run = static_cast<WORD>(p.run & ~NVUDP_RUN_TASK);
      }
      if (p.run == 0) break;
    }
    if (!closing) {
      nvudp_port_setup(p);
      nvudp_new_socket_check(p);
      nvudp_rx_check(p);
      DWORD from = 0;
      WORD from_port = 0;
      unsigned length = NVUDP_RX_BYTES;
      const COMERR e = p.sock_current == SOCK_NONE
                           ? COMERR_RCVTIMEOUT
                           : UDP2ReceiveBuffer(p.sock_current, &from, &from_port, buffer, &length, RX_WAIT_MS);
      if (e == COMERR_OK) {
        if (from_port == NVUDP_IP_PORT && heard(p, from)) {
          led_activity(p);
          nvudp_print_message2(port, "RX-CURRENT", buffer, length);
          nvudp_rx_message_process(port, buffer, length);
        } else {
          dbg_printf("\nNVUDP: message received from unknown device ");
        }
      } else if (e == COMERR_RCVTIMEOUT) {
        nvudp_init_fnc_check(p);
        nvudp_tx_request_check(port);
      }
      if (p.sock_current == SOCK_NONE) layered_pause(RX_WAIT_MS);
    } else {
      layered_pause(RX_WAIT_MS);
    }
    exec_task_return(task);
  }
  nvudp_port_remove(port);
  return 0;
}

// Clears bit 2 of every record whose removal has begun.
void let_go_of_closing_records() {
  for (NVUDP_PORT& p : nvudp_port_ctrl) {
    std::lock_guard<std::mutex> hold(p.cs_port);
    if (!(p.run & NVUDP_RUN_CONFIGURED)) p.run = static_cast<WORD>(p.run & ~NVUDP_RUN_BROADCAST);
  }
}

DWORD nvudp_broadcast_task(void*) {
  _cfg_setup_wait(__FILE__, __LINE__);
  const TASKHDL task = nvudp_broadcast_task_no;
  if (nvudp_broadcast_socket != SOCK_NONE) REPORT_ERROR(RPT_SOFTWARE, "");
  WORD socket = SOCK_NONE;
  nvudp_install(0, NVUDP_IP_PORT, &socket);
  nvudp_broadcast_socket = socket;
  static BYTE buffer[NVUDP_RX_BYTES + 1];
  for (;;) {
    while (nvudp_broadcast_task_run) {
      DWORD from = 0;
      WORD from_port = 0;
      unsigned length = NVUDP_RX_BYTES;
      const COMERR e = socket == SOCK_NONE ? COMERR_RCVTIMEOUT
                                           : UDP2ReceiveBuffer(socket, &from, &from_port, buffer, &length, RX_WAIT_MS);
      if (e == COMERR_OK) {
        for (WORD i = 0; i < NVUDP_RECORDS; ++i) {
          NVUDP_PORT& p = nvudp_port_ctrl[i];
          bool match = false;
          {
            std::lock_guard<std::mutex> hold(p.cs_port);
            if (!(p.run & NVUDP_RUN_CONFIGURED)) p.run = static_cast<WORD>(p.run & ~NVUDP_RUN_BROADCAST);
            match = p.run == NVUDP_RUN_ALL && from != 0 && (from == p.ip_addr1 || from == p.ip_addr2) &&
                    p.new_ip[0] == 0 && p.new_ip[1] == 0;
          }
          if (!match) continue;
          heard(p, from);
          led_activity(p);
          nvudp_print_message2(i, "RX-BROADCAST", buffer, length);
          nvudp_rx_message_process(i, buffer, length);
          break;
        }
      } else {
        if (socket == SOCK_NONE) layered_pause(RX_WAIT_MS);
        let_go_of_closing_records();
      }
      exec_task_return(task);
    }
    // A set-up holds the driver-wide lock while it looks at this task: one that came
    // after the last release keeps the task (and the socket) serving.
    std::lock_guard<std::mutex> hold(cs_nvudp);
    if (nvudp_broadcast_task_run) continue;
    // This task alone closes the socket and gives its number back, once.
    if (socket != SOCK_NONE) UDP2Uninstall(socket);
    nvudp_broadcast_socket = SOCK_NONE;
    nvudp_broadcast_task_no = TASK_NONE;
    let_go_of_closing_records();
    exec_task_unassign(task);
    return 0;
  }
}

BOOL create(TASKHDL task, EXEC_TASK_ENTRY entry, WORD argument) {
  const DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity + NVUDP_STACK_EXTRA;
  return exec_task_create_ex(task, entry, stack, 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(argument)),
                             argument, TRUE, __FILE__, __LINE__) == RET_OK;
}

}  // namespace

WORD nvudp_record_of_router(MEMIDX router_index) {
  if (router_index == NVUDP_NONE) return 0xFFFF;
  const WORD mark = router_info_get(router_index, 0, nullptr);
  if (mark == 0 || mark > NVUDP_RECORDS) return 0xFFFF;
  return static_cast<WORD>(mark - 1);
}

BOOL nvudp_init() {
  UDP2Init();
  std::lock_guard<std::mutex> hold(cs_nvudp);
  nvudp_broadcast_socket = SOCK_NONE;
  nvudp_broadcast_socket_usage = 0;
  for (WORD i = 0; i < NVUDP_RECORDS; ++i) {
    nvudpPortfreelist[i] = static_cast<WORD>(NVUDP_RECORDS - 1 - i);
    nvudp_init_port_struct(nvudp_port_ctrl[i]);
    nvudp_port_ctrl[i].port = i;
  }
  nvudpPorttop = NVUDP_RECORDS;
  return TRUE;
}

BOOL nvudp_setup(LPORT, DWORD device_address1, DWORD device_address2, const char*, WORD, DEVIDX device_index, BOOL) {
  const MEMIDX router = memidx_from_devidx(device_index);
  nvudp_lock(NVUDP_RECORDS);
  WORD port = 0xFFFF;
  for (WORD i = 0; i < NVUDP_RECORDS; ++i)
    if (nvudp_port_ctrl[i].router_index == router) port = i;
  if (port == 0xFFFF) {
    if (nvudpPorttop == 0) {
      nvudp_unlock(NVUDP_RECORDS);
      REPORT_ERROR(RPT_WARNING, "nvudp: no free router record");
      return FALSE;
    }
    port = nvudpPortfreelist[--nvudpPorttop];
    NVUDP_PORT& p = nvudp_port_ctrl[port];
    p.router_index = router;
    p.port = port;
    router_info_set(router, 0, static_cast<WORD>(port + 1));
  }
  NVUDP_PORT& p = nvudp_port_ctrl[port];
  nvudp_lock(port);
  p.ip_addr1 = p.new_ip[0] = device_address1;
  p.ip_addr2 = p.new_ip[1] = device_address2;
  nvudp_unlock(port);
  for (WORD check = 0;; ++check) {
    nvudp_lock(port);
    const WORD run = p.run;
    const bool busy = !(run & NVUDP_RUN_CONFIGURED) && (run & (NVUDP_RUN_TASK | NVUDP_RUN_BROADCAST));
    if (!busy) {
      p.run = NVUDP_RUN_ALL;
      if (!p.counted) {
        // One use of the broadcast socket per record, however often it is set up.
        p.counted = TRUE;
        ++nvudp_broadcast_socket_usage;
      }
      nvudp_unlock(port);
      break;
    }
    nvudp_unlock(port);
    if (check + 1 >= SETUP_WAIT_CHECKS) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      nvudp_lock(port);
      p.run = NVUDP_RUN_ALL;
      nvudp_unlock(port);
      break;
    }
    layered_pause(SETUP_WAIT_MS);
  }
  if (p.task_no == TASK_NONE) {
    const TASKHDL task = exec_task_assign();
    p.task_no = task;
    if (task != TASK_NONE && !create(task, nvudp_task, port)) {
      exec_task_unassign(task);
      p.task_no = TASK_NONE;
    }
  }
  if (nvudp_broadcast_task_no == TASK_NONE) {
    const TASKHDL task = exec_task_assign();
    nvudp_broadcast_task_no = task;
    nvudp_broadcast_task_run = TRUE;
    if (task != TASK_NONE && !create(task, nvudp_broadcast_task, 0)) {
      exec_task_unassign(task);
      nvudp_broadcast_task_no = TASK_NONE;
    }
  } else {
    nvudp_broadcast_task_run = TRUE;
  }
  nvudp_unlock(NVUDP_RECORDS);
  return TRUE;
}

BOOL nvudp_remove(LPORT, DEVIDX device_index, BOOL) {
  const MEMIDX router = memidx_from_devidx(device_index);
  nvudp_lock(NVUDP_RECORDS);
  const WORD port = nvudp_record_of_router(router);
  if (port == 0xFFFF) {
    nvudp_unlock(NVUDP_RECORDS);
    REPORT_ERROR(RPT_SOFTWARE, "");
    return TRUE;
  }
  NVUDP_PORT& p = nvudp_port_ctrl[port];
  nvudp_lock(port);
  p.run = static_cast<WORD>(p.run & ~NVUDP_RUN_CONFIGURED);
  nvudp_unlock(port);
  nvudp_unlock(NVUDP_RECORDS);
  while (p.task_no != TASK_NONE && p.router_index == router) layered_pause(SETUP_WAIT_MS);
  return TRUE;
}

BOOL nvudp_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  if (io_event != 1 && io_event != 18) return FALSE;
  const WORD port = nvudp_record_of_router(router_index);
  if (port == 0xFFFF) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  NVUDP_PORT& p = nvudp_port_ctrl[port];
  const DWORD entry[4] = {physical_port, router_index, io_index, io_event};
  _queuePRMBUF_after(entry, sizeof entry, p.init_fnc_queue.end, &p.init_fnc_queue.start, &p.init_fnc_queue.end,
                     __FILE__, __LINE__);
  return TRUE;
}

void nvudp_deststs_process(WORD port, DWORD level, DWORD destination, DWORD source, DWORD) {
  NVUDP_PORT& p = nvudp_port_ctrl[port];
  char oname[NVUDP_NAME_SIZE];
  char iname[NVUDP_NAME_SIZE];
  MySnprintf(oname, sizeof oname, "%03ld[%d]", static_cast<long>(destination), static_cast<int>(level));
  MySnprintf(iname, sizeof iname, "%03ld[%d]", static_cast<long>(source), static_cast<int>(level));
  const MEMIDX output = get_router_output_index(p.router_index, oname, 1);
  if (output == NVUDP_NONE) return;
  router_control_output_update(port, p.router_index, output, 1, iname, 0, NVUDP_TAKE_TIMEOUT_MS, nvudp_take_event);
}

WORD nvudp_rx_message_process(WORD port, const BYTE* data, unsigned length) {
  if (port >= NVUDP_RECORDS || !data || length < 16) return 0;
  if (nvudp_word_at(data) != NVUDP_PROTOCOL) return 0;
  const DWORD command = nvudp_word_at(data + 12);
  if (command == CMD_DEST_STS || command == CMD_DEST_STS_WIDTH) {
    DWORD width = 1;
    unsigned sts = 20;
    unsigned first = 32;
    if (command == CMD_DEST_STS_WIDTH) {
      if (length < 24) return 0;
      width = nvudp_word_at(data + 20);
      if (width != 1 && width != 2) return 0;
      sts = 24;
      first = 36;
    }
    if (length < sts + 12) return 0;
    const DWORD level = nvudp_word_at(data + sts);
    const DWORD destination = nvudp_word_at(data + sts + 4);
    const DWORD ndest = nvudp_word_at(data + sts + 8);
    const unsigned record = static_cast<unsigned>(width) * 8u;
    // Only the records that lie inside the bytes received.
    const unsigned inside = length > first ? (length - first) / record : 0;
    DWORD n = ndest < NVUDP_MAX_DEST ? ndest : NVUDP_MAX_DEST;
    if (n > inside) n = inside;
    for (DWORD i = 0; i < n; ++i) {
      const BYTE* r = data + first + i * record;
      nvudp_deststs_process(port, level, destination + i, nvudp_word_at(r + 4), nvudp_word_at(r));
    }
    if (n > 0) _tally_calc_post(1, __FILE__, __LINE__);
    return static_cast<WORD>(n);
  }
  if (command == CMD_TAKE_REPLY) {
    if (length < 24) return 0;
    const DWORD count = nvudp_word_at(data + 20);
    const unsigned inside = (length - 24) / 4;
    DWORD n = count < NVUDP_MAX_DEST ? count : NVUDP_MAX_DEST;
    if (n > inside) n = inside;
    for (DWORD i = 0; i < n; ++i) {
      const DWORD status = nvudp_word_at(data + 24 + i * 4);
      if (status & 0xFFFF) dbg_printf("\nNVUDP take error %d ", static_cast<int>(status & 0xFFFF));
    }
    return static_cast<WORD>(n);
  }
  return 0;
}

DWORD nvudp_get_ip_address(WORD port) {
  NVUDP_PORT& p = nvudp_port_ctrl[port];
  std::lock_guard<std::mutex> hold(p.cs_port);
  if (p.ip_addr1 != 0 && p.rx_timer1 > 0) return p.ip_addr1;
  if (p.ip_addr2 != 0 && p.rx_timer2 > 0) return p.ip_addr2;
  return p.ip_addr1 != 0 ? p.ip_addr1 : p.ip_addr2;
}

void nvudp_take_event(COMTAKE_EVENT event, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                      MEMIDX* input_list) {
  dbg_printf("\nNVUDP take evt=%d opidx=%d ipidx=%d", static_cast<int>(event), output_index,
             num_input > 0 && input_list ? input_list[0] : NVUDP_NONE);
  const WORD port = nvudp_record_of_router(router_index);
  if (port == 0xFFFF) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  NVUDP_PORT& p = nvudp_port_ctrl[port];
  WORD destination = 0;
  WORD level = 0;
  WORD source = 0;
  WORD source_level = 0;
  if (!get_router_numeric_output_and_level(router_index, output_index, 1, &destination, &level)) return;
  if (num_input == 0 || !input_list ||
      !get_router_numeric_input_and_level(router_index, input_list[0], 1, &source, &source_level))
    return;
  DWORD w[9];
  header(p, w, 9, NVUDP_CMD_TAKE);
  w[4] = 1;
  w[5] = level;
  w[6] = LPRID;
  w[7] = source;
  w[8] = destination;
  nvudp_message_send(port, w, 9);
  p.take_event = TRUE;
  p.request_timer = NVUDP_REQUEST_MS;
  exec_elapsed_time(&p.request_timer_gtick);
}
