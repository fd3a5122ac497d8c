// The TCP link of the TSL switcher readers.
#include "drivers/switcher/tslswr_link.h"

#include <cstdio>

#include "comm/comled.h"
#include "comm/comm_hooks.h"
#include "config/cfg_setup.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/switcher_time.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "queue/queueprm.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "tally/variable.h"

namespace {

constexpr int tslswr_link_flag_simulate_network = 47;  // "F - Simulate network"
constexpr LONG tslswr_link_led_ms = 6000;
// Value of `task_no` for a record without a task. Set-up starts a task only when it sees this
// value, and removal waits for it to return.
constexpr WORD tslswr_link_no_task = 256;

void tslswr_link_count(const TSLSWR_LINK& link, WORD index) {
  // The mask keeps the index inside the array, which works as a wrap only while TSLSWR_LINK_EVENTS
  // is a power of two.
  ++link.build->events[index & (TSLSWR_LINK_EVENTS - 1)];
}

BOOL tslswr_link_debug(const TSLSWR_LINK& link) { return link.build->debug_on != nullptr && link.build->debug_on(); }

// The record of a router through its information slot 0 (record + 1); PORTS: none.
WORD tslswr_link_lookup(const TSLSWR_LINK& link, MEMIDX router_index) {
  const WORD info = router_index == 0xFFFF ? 0 : router_info_get(router_index, 0, nullptr);
  if (info == 0 || info > TSLSWR_LINK_PORTS) return TSLSWR_LINK_PORTS;
  const WORD record = static_cast<WORD>(info - 1);
  return link.ports[record].router_index.load() == router_index ? record : TSLSWR_LINK_PORTS;
}

// An empty name tells the callers that there is no usable router, and they then skip their work.
void tslswr_link_router_name(MEMIDX router, char* name, WORD size) {
  name[0] = '\0';
  if (router != 0xFFFF) get_router_name(name, size, router);
}

// The ports of a new record: from the format (":p1[:p2]"), else from the variables
// "_TSLSWRP1:<router>" and "_TSLSWRP2:<router>" (names cut to 25 characters).
void tslswr_link_ports(TSLSWR_LINK_PORT& p, const char* format, MEMIDX router) {
  // The present ports go in as starting values and are stored back only when the format supplied
  // something. The variables are then not read at all.
  DWORD port1 = p.client.ip_port[0], port2 = p.client.ip_port[1];
  if (format != nullptr && extract_ip_port(format, &port1, &port2) != 0) {
    p.client.ip_port[0] = port1;
    p.client.ip_port[1] = port2;
    return;
  }
  char name[32];
  tslswr_link_router_name(router, name, sizeof name);
  if (name[0] == '\0') return;
  const char* const prefixes[2] = {"_TSLSWRP1:%s", "_TSLSWRP2:%s"};
  for (int i = 0; i < 2; ++i) {
    // 25 characters and the NUL. The prefix takes 10, so the first 15 characters of the router
    // name count.
    char variable[26];
    snprintf(variable, sizeof variable, prefixes[i], name);
    char value[512];
    // Each port is handled on its own: a variable that is unset or not a number leaves that port
    // at its default.
    if (get_variable(0, 2, variable, value, sizeof value) == 0 || value[0] == '\0') continue;
    unsigned number = 0;
    if (sscanf(value, "%u", &number) == 1) p.client.ip_port[i] = number;
  }
}

void tslswr_link_free_record(TSLSWR_LINK& link, TSLSWR_LINK_PORT& p) {
  // The lock is recursive because the callers of the removal already hold it.
  std::lock_guard<std::recursive_mutex> g(link.cs);
  if (link.top < TSLSWR_LINK_PORTS) link.freelist[link.top++] = p.port;
  const MEMIDX router = p.router_index.load();
  if (router != 0xFFFF) router_info_set(router, 0, 0);
  p.router_index = 0xFFFF;
}

// ---- Front-panel events of the server builds ----

void tslswr_link_panel(const TSLSWR_LINK_PORT& p, WORD event, WORD handle, BOOL listening) {
  char name[32];
  tslswr_link_router_name(p.router_index.load(), name, sizeof name);
  const DWORD values[6] = {p.link->build->model, p.router_index.load(),
                           listening ? 0xFFFFFFFFu : TCPIPgetIPaddr(handle),
                           listening ? 0u : static_cast<DWORD>(TCPIPgetHostPort(handle)), 0, handle};
  switcher_hooks.zez_data_event(0, event, __LINE__, name, nullptr, 6, values);
}

// ---- Port set-up and socket checks ----

void tslswr_link_install_server(TSLSWR_LINK_PORT& p) {
  TSLSWR_LINK& link = *p.link;
  const DWORD port = p.client.ip_port[0] != 0 ? p.client.ip_port[0] : p.client.ip_port[1];
  if (port == 0) return;
  {
    // Set before the install: the first connection may be accepted before it returns.
    std::lock_guard<std::mutex> g(link.cs_socket);
    p.listen_port = static_cast<WORD>(port);
  }
  char address[32];
  snprintf(address, sizeof address, "0.0.0.0:%u", static_cast<unsigned>(port));
  WORD handle = 0xFFFF;
  const COMERR rc = _TCPIPInstall(0, address, link.build->callback, 0, 1, &handle, 0, __FILE__, __LINE__);
  if (rc != COMERR_OK) {
    // A failed install may still have filled in a handle, which is given back here. The listen
    // port then returns to 0 so that the socket callback no longer matches this record, and as
    // `server_socket` stays 0xFFFF, the next pass tries again.
    if (handle != 0xFFFF) TCPIPUninstall2(handle);
    std::lock_guard<std::mutex> g(link.cs_socket);
    p.listen_port = 0;
    if (tslswr_link_debug(link))
      dbg_printf("\n%s: NOT installed at %s:%u (code=%x) ", link.build->name, "0.0.0.0", static_cast<unsigned>(port),
                 static_cast<unsigned>(rc));
    return;
  }
  p.server_socket = handle;
}

// Runs at the top of each task pass. Every step tests for its "not done" value first, so a
// finished step is not repeated and an open one is retried.
void tslswr_link_port_setup(TSLSWR_LINK_PORT& p) {
  TSLSWR_LINK& link = *p.link;
  const MEMIDX router = p.router_index.load();
  if (link.build->server && p.server_socket == 0xFFFF) tslswr_link_install_server(p);
  if (p.comled_handle == 0xFFFF) {
    const WORD handle = _comled_register4(link.build->model, 0, tslswr_link_led_ms, p.client.ip_addr1,
                                          p.client.ip_addr2, router, __FILE__, __LINE__);
    // A number outside the table counts as no handle, which also makes the next pass register
    // again. The protocol reader is told the result either way, because it updates the indicator
    // itself.
    p.comled_handle = handle < COMLED_HANDLES ? handle : 0xFFFF;
    link.build->proto_led(p.port, p.comled_handle);
  }
  // 8 is the value `tslswr_link_init` stores for a list not yet registered.
  if (p.ctrl_oplist_handle == 8) p.ctrl_oplist_handle = router_ctrl_output_list_register(router);
  if (p.oplist_handle == 8) p.oplist_handle = router_output_list_register(router);
  if (p.iplist_handle == 8) p.iplist_handle = router_input_list_register(router);
}

// Carries out what the socket callback only noted down. Both notices are moved to locals under the
// lock, and the TCP calls follow without it, so the callback is not held up by them.
void tslswr_link_server_socket_check(TSLSWR_LINK_PORT& p) {
  TSLSWR_LINK& link = *p.link;
  char name[32];
  tslswr_link_router_name(p.router_index.load(), name, sizeof name);
  // Leaving before the notices are fetched keeps them pending for a later pass.
  if (name[0] == '\0') return;
  WORD taken = 0xFFFF, closed = 0xFFFF;
  {
    std::lock_guard<std::mutex> g(link.cs_socket);
    taken = p.new_socket;
    p.new_socket = 0xFFFF;
    closed = p.closed_socket;
    p.closed_socket = 0xFFFF;
  }
  // The accept is handled before the close. With 5 in use, an accept of 7 and a close of 5
  // pending, 5 is uninstalled and 7 taken over; the close notice then no longer matches and does
  // nothing. In the other order the record would pass through having no connection.
  if (taken != 0xFFFF) {
    if (p.current_socket != 0xFFFF && p.current_socket != taken) {
      tslswr_link_panel(p, UIPDEVT_DEL_SRVPORT, p.current_socket, FALSE);
      TCPIPUninstall2(p.current_socket);
      tslswr_link_count(link, 2);
    }
    p.current_socket = taken;
    tslswr_link_panel(p, SWITCHER_UIPDEVT_NEW_SRVPORT, taken, FALSE);
    tslswr_link_count(link, 1);
  }
  // A close notice of a connection no longer in use is dropped: an accept of the same
  // handle number has already withdrawn it.
  if (closed != 0xFFFF && closed == p.current_socket) {
    tslswr_link_panel(p, UIPDEVT_DEL_SRVPORT, closed, FALSE);
    TCPIPUninstall2(closed);
    p.current_socket = 0xFFFF;
    tslswr_link_count(link, 3);
  }
}

// ---- Receive window ----

WORD tslswr_link_connection(TSLSWR_LINK_PORT& p) {
  // Looked up afresh for each read, because the connection in use changes between passes.
  return p.link->build->server ? p.current_socket : switcher_tcpclient_current(p.client);
}

void tslswr_link_print(const TSLSWR_LINK& link, const BYTE* bytes, WORD count) {
  dbg_printf("\n%s rx ", link.build->name);
  for (WORD i = 0; i < count; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F)
      dbg_printf("%c", bytes[i]);
    else
      dbg_printf("[%02X]", bytes[i]);
  }
}

// One window of `timeout_ms` nominal: reads until data came, at least one read of up
// to 250 ms. Bit 0 of the result: data; bit 8: the window ran out.
WORD tslswr_link_message_receive(TSLSWR_LINK_PORT& p, DWORD timeout_ms) {
  TSLSWR_LINK& link = *p.link;
  // Decided once for the whole call. A standby server unit still reads and parses, so its parser
  // stays in step with the stream, but the messages are not applied.
  const BOOL apply = !link.build->server || switcher_hooks.xover_local_active2(TSLSWR_LINK_CHANGEOVER_NODE, TRUE);
  WORD result = 0;
  COMERR rc = COMERR_OK;
  WORD count = 0;
  // Whole windows only, and at least one: with windows of 250 ms, 1000 gives 4 reads, 600 gives 2
  // and 50 gives 1, which lasts a full window and not 50 ms.
  const DWORD reads = timeout_ms > TSLSWR_LINK_WINDOW_MS ? timeout_ms / TSLSWR_LINK_WINDOW_MS : 1;
  // A port being removed reads no further window: each read connects again on a
  // connection that is down.
  for (DWORD n = 0; n < reads && (result & 1) == 0 && p.run; ++n) {
    const WORD handle = tslswr_link_connection(p);
    // The count goes in as the buffer size and comes back as the bytes read, so it must be set
    // again before each read.
    count = TSLSWR_LINK_RX_SIZE;
    rc = _TCPIPReceiveBuffer(handle, p.rx_ctrl, &count, switcher_ms(TSLSWR_LINK_WINDOW_MS), FALSE, __FILE__,
                             __LINE__);
    if (rc == COMERR_OK && count > 0) {
      result |= 0x001;
      tslswr_link_count(link, 10);
      if (tslswr_link_debug(link)) tslswr_link_print(link, p.rx_ctrl, count);
      // Data restarts the silence timer. The tick is read again too, so that the time spent
      // waiting for this data is not taken off the new value.
      if (link.build->watchdog) {
        p.rx_timer = TSLSWR_LINK_WATCHDOG_MS;
        exec_elapsed_time(&p.rx_timer_gtick);
      }
      link.build->proto_chunk(p.port, p.rx_ctrl, count, apply);
      if (!apply && tslswr_link_debug(link)) dbg_printf("\n%s inactive: message discarded ", link.build->name);
    } else if (rc == COMERR_BADHANDLE || rc == COMERR_CONNCLOSED) {
      // Nothing to wait on: the window still lasts its read's time.
      switcher_pause(TSLSWR_LINK_WINDOW_MS);
    }
  }
  if ((result & 1) == 0) {
    result |= 0x100;
    tslswr_link_count(link, 11);
    if (tslswr_link_debug(link))
      dbg_printf("\n%s rx timeout t=%u rxcode=0x%02x:%s retcode=%d bufbytes=%d ", link.build->name,
                 static_cast<unsigned>(timeout_ms), static_cast<unsigned>(rc), rx_comerr_name(rc), result, count);
  } else if (tslswr_link_debug(link)) {
    dbg_printf("\n%s rx retcode=%d ", link.build->name, result);
  }
  return result;
}

// ---- Router I/O events ----

void tslswr_link_init_fnc_check(TSLSWR_LINK_PORT& p) {
  // At most one event is taken per pass, so a long queue does not delay reception. The node has
  // the size that `tslswr_link_init_fnc` queues, four DWORDs, and the two must change together.
  if (p.init_fnc_queue.start == 0xFFFF) return;
  DWORD node[4] = {};
  if (!_unqueuePRMBUF(node, sizeof node, p.init_fnc_queue.start, &p.init_fnc_queue.start, &p.init_fnc_queue.end,
                      __FILE__, __LINE__))
    return;
  // The event's execution: nothing but the bus lock today.
  std::lock_guard<std::recursive_mutex> g(p.cs_new_bus);
  tslswr_link_count(*p.link, 20);
}

// ---- Task passes ----

void tslswr_link_client_pass(TSLSWR_LINK_PORT& p) {
  TSLSWR_LINK& link = *p.link;
  const TSLSWR_LINK_BUILD& b = *link.build;
  switch (p.task_state.load()) {
    case TSLSWR_TSKS_IDLE:
      // Without this, the first bytes of the next connection would be read as the rest of a
      // half-received message.
      b.proto_reset_ring(p.port);
      if (switcher_tcpclient_active(p.client))
        p.task_state = TSLSWR_TSKS_RESET;
      else
        switcher_pause(TSLSWR_LINK_IDLE_MS);
      // Keeps idle time out of the sum that decides when both connections are reset.
      switcher_tcpclient_reset_clear(p.client);
      break;
    case TSLSWR_TSKS_RESET:
      b.proto_reset_ring(p.port);
      if (!switcher_tcpclient_reset(p.client)) {
        p.task_state = TSLSWR_TSKS_IDLE;
        break;
      }
      tslswr_link_count(link, 5);
      if (b.drain_on_reset && !debug_flag[tslswr_link_flag_simulate_network]) {
        // Reads until one window brings nothing. The bytes are parsed and applied like any others.
        // Testing `run` lets a removal end the loop while the switcher keeps sending.
        while ((tslswr_link_message_receive(p, 50) & 1) != 0 && p.run) {
        }
      }
      // The timer is below 0 when silence led here. Left as it is, it would cause another reset
      // after the first window without data.
      if (b.watchdog) {
        p.rx_timer = TSLSWR_LINK_WATCHDOG_MS;
        exec_elapsed_time(&p.rx_timer_gtick);
      }
      p.task_state = TSLSWR_TSKS_NORMAL;
      break;
    case TSLSWR_TSKS_NORMAL:
      // Adopting new addresses can fail and leave no handle, so this is tested on every pass
      // before reading.
      if (switcher_tcpclient_current(p.client) == 0xFFFF) {
        p.task_state = TSLSWR_TSKS_IDLE;
        break;
      }
      if (b.proto_option_check) b.proto_option_check(p.port);
      tslswr_link_init_fnc_check(p);
      tslswr_link_message_receive(p, TSLSWR_LINK_WINDOW_MS);
      if (b.watchdog) {
        // Runs after the receive, which has set the timer afresh if data came. In a silent window
        // the timer goes down by the time since the last subtraction.
        p.rx_timer -= exec_elapsed_time(&p.rx_timer_gtick);
        if (p.rx_timer < 0) {
          tslswr_link_count(link, 6);
          p.task_state = TSLSWR_TSKS_RESET;
        }
      }
      break;
    default:
      p.task_state = TSLSWR_TSKS_IDLE;
      break;
  }
}

// There is no reset state here: the client has to connect again, and the state merely follows
// `current_socket`. The pass that finds a new connection only switches to NORMAL, and reading
// starts with the next one.
void tslswr_link_server_pass(TSLSWR_LINK_PORT& p) {
  TSLSWR_LINK& link = *p.link;
  const TSLSWR_LINK_BUILD& b = *link.build;
  if (p.current_socket == 0xFFFF) p.task_state = TSLSWR_TSKS_IDLE;
  if (p.task_state.load() != TSLSWR_TSKS_NORMAL) {
    if (p.current_socket != 0xFFFF)
      p.task_state = TSLSWR_TSKS_NORMAL;
    else
      switcher_pause(TSLSWR_LINK_IDLE_MS);
    return;
  }
  if (b.proto_option_check) b.proto_option_check(p.port);
  tslswr_link_init_fnc_check(p);
  tslswr_link_message_receive(p, TSLSWR_LINK_WINDOW_MS);
  // Reported on every pass that has a connection, whether or not data came, so the indicator shows
  // the connection and not the traffic.
  if (p.current_socket != 0xFFFF) {
    const DWORD values[3] = {0, p.current_socket, 0};
    switcher_hooks.zez_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 3, values);
    if (p.comled_handle != 0xFFFF) _comled_update(p.comled_handle, TSLSWR_LINK_SERVER_LED_MS, __FILE__, __LINE__);
  }
}

// ---- Removal ----

// The record's end on its task's thread, or in `remove` for a record without task.
void tslswr_link_port_remove(TSLSWR_LINK_PORT& p) {
  TSLSWR_LINK& link = *p.link;
  if (p.comled_handle != 0xFFFF) {
    comled_unregister(p.comled_handle);
    p.comled_handle = 0xFFFF;
    // Tells the protocol reader to drop its copy of the handle just unregistered.
    link.build->proto_led(p.port, 0xFFFF);
  }
  if (link.build->server) {
    if (p.current_socket != 0xFFFF) {
      tslswr_link_panel(p, UIPDEVT_DEL_SRVPORT, p.current_socket, FALSE);
      TCPIPUninstall2(p.current_socket);
      p.current_socket = 0xFFFF;
    }
    if (p.server_socket != 0xFFFF) {
      tslswr_link_panel(p, UIPDEVT_DEL_SRVPORT, p.server_socket, TRUE);
      TCPIPUninstall2(p.server_socket);
      p.server_socket = 0xFFFF;
    }
    // Read after the listening socket is gone, to catch a connection that was accepted but never
    // taken over. With the listen port at 0, the callback no longer hands this record anything.
    // The handle is uninstalled outside the lock.
    WORD pending = 0xFFFF;
    {
      std::lock_guard<std::mutex> g(link.cs_socket);
      pending = p.new_socket;
      p.new_socket = p.closed_socket = 0xFFFF;
      p.listen_port = 0;
    }
    if (pending != 0xFFFF) TCPIPUninstall2(pending);
  } else {
    switcher_tcpclient_close(p.client);
  }
  // Taking out the remaining events empties the queue before its ends are reset; resetting alone
  // would lose track of the nodes.
  DWORD node[4];
  while (p.init_fnc_queue.start != 0xFFFF &&
         _unqueuePRMBUF(node, sizeof node, p.init_fnc_queue.start, &p.init_fnc_queue.start, &p.init_fnc_queue.end,
                        __FILE__, __LINE__)) {
  }
  p.init_fnc_queue = QUEUE_START{0xFFFF, 0xFFFF};
  // Comes last, because from here on the record can be handed to another router.
  tslswr_link_free_record(link, p);
}

DWORD tslswr_link_task(void* user) {
  TSLSWR_LINK_PORT& p = *static_cast<TSLSWR_LINK_PORT*>(user);
  if (p.port >= TSLSWR_LINK_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  // Kept in a local because `task_no` is already cleared when the task ends itself at the bottom.
  const TASKHDL self = p.task_no.load();
  _cfg_setup_wait(__FILE__, __LINE__);
  p.task_state = TSLSWR_TSKS_IDLE;
  if (p.link->build->server) {
    p.start_timer = 0;
    exec_elapsed_time(&p.start_timer_gtick);
  }
  while (p.run) {
    // Set-up and the socket or address check come before the pass in every round, so the pass
    // works with the current handles.
    tslswr_link_port_setup(p);
    if (p.link->build->server)
      tslswr_link_server_socket_check(p);
    else
      switcher_tcpclient_adopt(p.client);
    if (p.link->build->server)
      tslswr_link_server_pass(p);
    else
      tslswr_link_client_pass(p);
    if (exec_task_return(self)) return 0;
  }
  {
    // Under the build's lock, the record freed and the task number gone together: a
    // set-up after this that takes the record sees no task and starts one.
    std::lock_guard<std::recursive_mutex> g(p.link->cs);
    tslswr_link_port_remove(p);
    p.task_no = tslswr_link_no_task;
  }
  // Stands outside the block so that the lock is released before the task ends.
  exec_task_terminate(self);
}

}  // namespace

// Gives every record its start values without closing anything, so it has to run before the first
// set-up. The back link to `link` must be there before any task runs, as the task reaches its
// build through it.
void tslswr_link_init(TSLSWR_LINK& link) {
  std::lock_guard<std::recursive_mutex> g(link.cs);
  const TSLSWR_LINK_BUILD& b = *link.build;
  for (WORD r = 0; r < TSLSWR_LINK_PORTS; ++r) {
    TSLSWR_LINK_PORT& p = link.ports[r];
    p.link = &link;
    p.port = r;
    p.task_state = TSLSWR_TSKS_IDLE;
    p.router_index = 0xFFFF;
    p.iplist_handle = p.oplist_handle = p.ctrl_oplist_handle = 8;
    p.comled_handle = 0xFFFF;
    p.run = FALSE;
    p.task_no = tslswr_link_no_task;
    p.init_fnc_queue = QUEUE_START{0xFFFF, 0xFFFF};
    switcher_tcpclient_init(p.client, b.name, b.default_port, 0, b.debug_on);
    p.server_socket = p.current_socket = p.new_socket = p.closed_socket = 0xFFFF;
    p.listen_port = 0;
    // Filled from the highest number down, since records are taken from the top: the first set-up
    // gets record 0.
    link.freelist[r] = static_cast<WORD>(TSLSWR_LINK_PORTS - 1 - r);
  }
  link.top = TSLSWR_LINK_PORTS;
}

WORD tslswr_link_record_of(const TSLSWR_LINK& link, MEMIDX router_index) {
  return tslswr_link_lookup(link, router_index);
}

// A second set-up for a router that has a record keeps that record, its ports and its running
// task, and only hands over the new addresses and calls the reader's start again.
BOOL tslswr_link_setup(TSLSWR_LINK& link, DWORD device_address1, DWORD device_address2, const char* format,
                       DEVIDX device_index) {
  const TSLSWR_LINK_BUILD& b = *link.build;
  const MEMIDX router = memidx_from_devidx(device_index);
  {
    std::lock_guard<std::recursive_mutex> g(link.cs);
    if (tslswr_link_debug(link)) dbg_printf("\n%s setup ", b.name);
    // Only the main address of a client is checked. A server build waits for connections and does
    // not need one.
    if (!b.server && (device_address1 == 0 || device_address1 == 0xFFFFFFFF)) {
      REPORT_ERROR(RPT_WARNING, "Invalid IP address - setup ignored");
      return FALSE;
    }
    WORD record = tslswr_link_lookup(link, router);
    const BOOL fresh = record >= TSLSWR_LINK_PORTS;
    if (fresh) {
      if (link.top == 0) {
        char comment[64];
        snprintf(comment, sizeof comment, "%s: no free port record", b.name);
        REPORT_ERROR(RPT_WARNING, comment);
        return FALSE;
      }
      // Takes the record freed last: with `top` at 4 this reads entry 3 and leaves `top` at 3.
      record = link.freelist[--link.top];
      TSLSWR_LINK_PORT& p = link.ports[record];
      p.router_index = router;
      // The defaults come first, because the format and the variables override only what they
      // contain.
      p.client.ip_port[0] = p.client.ip_port[1] = b.default_port;
      tslswr_link_ports(p, format, router);
      router_info_set(router, 0, static_cast<WORD>(record + 1));
    }
    TSLSWR_LINK_PORT& p = link.ports[record];
    if (!b.server) switcher_tcpclient_address(p.client, device_address1, device_address2);
    // The last argument is TRUE only for a newly taken record without a task.
    b.proto_start(record, router, fresh && p.task_no.load() == tslswr_link_no_task);
    // Set before the task starts: a removal from here on is never undone.
    p.run = TRUE;
    if (p.task_no.load() == tslswr_link_no_task) {
      const TASKHDL task = exec_task_assign();
      if (task != TASK_NONE) {
        p.task_no = task;
        const RETURN_CODE rc = exec_task_create_ex(task, tslswr_link_task, 10000, 1, 0, 0, &p, record, FALSE,
                                                   __FILE__, __LINE__);
        // The task number is given back, but the record stays bound to the router and the result
        // is still TRUE. A later set-up finds no task and tries again.
        if (rc != RET_OK) {
          exec_task_unassign(task);
          p.task_no = tslswr_link_no_task;
        }
      }
    }
  }
  if (b.page_name) switcher_hooks.dbg_page_type_enable(b.page_name);
  return TRUE;
}

// A task ends in its own thread, so this function only asks and then waits. An unknown router is
// reported but counts as removed.
BOOL tslswr_link_remove(TSLSWR_LINK& link, DEVIDX device_index) {
  const MEMIDX router = memidx_from_devidx(device_index);
  TSLSWR_LINK_PORT* port = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(link.cs);
    const WORD record = tslswr_link_lookup(link, router);
    if (record >= TSLSWR_LINK_PORTS) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      return TRUE;
    }
    port = &link.ports[record];
    port->run = FALSE;
    if (port->task_no.load() == tslswr_link_no_task) {
      // No task to end it: the record is freed here.
      tslswr_link_port_remove(*port);
      return TRUE;
    }
    // The task ends itself once it sees `run` off: told that it is ending, it gives up
    // the reply wait, connect or pause it is in at once.
    exec_task_stop_ask(port->task_no.load());
  }
  // Waits without the build's lock, which the ending task needs to free its record and clear
  // `task_no`; holding it would make each wait run to its limit.
  for (DWORD waited = 0; port->task_no.load() != tslswr_link_no_task; waited += TSLSWR_LINK_REMOVE_STEP_MS) {
    // Gives up with a warning and still returns TRUE. The task keeps its request to stop and frees
    // the record whenever it gets there.
    if (waited >= TSLSWR_LINK_REMOVE_WAIT_MS) {
      char comment[64];
      snprintf(comment, sizeof comment, "%s: task did not end", link.build->name);
      REPORT_ERROR(RPT_WARNING, comment);
      break;
    }
    switcher_pause(TSLSWR_LINK_REMOVE_STEP_MS);
  }
  return TRUE;
}

BOOL tslswr_link_init_fnc(TSLSWR_LINK& link, PPORT physical_port, MEMIDX router_index, MEMIDX io_index,
                          WORD io_event) {
  const WORD record = tslswr_link_lookup(link, router_index);
  if (record >= TSLSWR_LINK_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  // Only these two event numbers are queued, and the others are refused with FALSE. The event is
  // handled later, in a pass of the port's task.
  if (io_event != 1 && io_event != 18) return FALSE;
  TSLSWR_LINK_PORT& p = link.ports[record];
  const DWORD node[4] = {physical_port, router_index, io_index, io_event};
  _queuePRMBUF_after(node, sizeof node, p.init_fnc_queue.end, &p.init_fnc_queue.start, &p.init_fnc_queue.end,
                     __FILE__, __LINE__);
  return TRUE;
}

// Only leaves a notice for the port's task, which does the takeover or the close in its next pass.
// The record is found by the local port of the socket, and the first record listening on that port
// gets the event.
void tslswr_link_callback(TSLSWR_LINK& link, WORD socket, WORD event_code) {
  if (event_code != TCPIP_SEVT_ACCEPTED && event_code != TCPIP_SEVT_PEERCLOSED) return;
  const WORD host_port = TCPIPgetHostPort(socket);
  WORD superseded = 0xFFFF;
  bool matched = false;
  {
    std::lock_guard<std::mutex> g(link.cs_socket);
    for (TSLSWR_LINK_PORT& p : link.ports) {
      if (p.router_index.load() == 0xFFFF || p.listen_port == 0 || p.listen_port != host_port) continue;
      matched = true;
      if (event_code == TCPIP_SEVT_ACCEPTED) {
        // A pending close notice of this handle number belongs to an older connection.
        if (p.closed_socket == socket) p.closed_socket = 0xFFFF;
        // Only one connection can be pending. With 5 waiting and 6 accepted, 6 takes its place and
        // 5 is uninstalled below, after the lock is released. The same number announced again is
        // not closed.
        if (p.new_socket != 0xFFFF && p.new_socket != socket) superseded = p.new_socket;
        p.new_socket = socket;
        tslswr_link_count(link, 30);
      } else {
        p.closed_socket = socket;
        tslswr_link_count(link, 31);
      }
      break;
    }
  }
  // A connection announced but never taken over, or one no record listens for.
  if (superseded != 0xFFFF) TCPIPUninstall2(superseded);
  // A close notice that matches no record needs no action, but an accepted socket that nobody
  // takes would stay open.
  if (!matched && event_code == TCPIP_SEVT_ACCEPTED) TCPIPUninstall2(socket);
}
