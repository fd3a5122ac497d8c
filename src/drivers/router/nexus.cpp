// The Nexus router driver (see nexus.h).
#include "drivers/router/nexus.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "drivers/router/rtrdrv_serial.h"
#include "drivers/serialrouter/serialrouter_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/router.h"
#include "router/routerio.h"
#include "tally/exp.h"

// Ties the Nexus link machine to the serial router core and to router output control. Received
// bytes go through nexus_rx_char into the link, which wakes nexus_task; a task pass then steps the
// link, whose write and status callbacks send frames and report crosspoints. Takes travel the
// other way: a pass asks output control about the listed outputs, and nexus_take_event queues what
// comes back. Set-up, removal, the receive hook and the pass share the link, the router slots and
// the output list under link_lock, which is recursive because a callback may take it again inside
// a pass.
NEXUS_PORT nexus_port[NEXUS_RECORDS];
BYTE nexus_event[128];

namespace {

// Marks a free router slot and also ends the output list scan in output_walk.
constexpr MEMIDX NEXUS_NO_INDEX = 0xFFFF;
constexpr WORD EV_FRAME_DROPPED = 121;

// Relies on core.index being the record's place in nexus_port, which nexus_init sets before
// anything else uses it.
NEXUS_PORT& nexus(SRCORE_PORT& p) { return nexus_port[p.index]; }
NEXUS_PORT* nexus_record(LPORT lport) {
  SRCORE_PORT* p = srcore_port(nexus_state, lport);
  return p ? &nexus(*p) : nullptr;
}

BOOL nexus_rx_char(SRCORE_PORT& core, BYTE c) {
  NEXUS_PORT& p = nexus(core);
  BOOL wake = FALSE;
  {
    std::lock_guard<std::recursive_mutex> hold(p.link_lock);
    wake = nexus_receive(p.link, c, FALSE);
  }
  // Posted after the lock is released, so the woken task does not run straight into a held
  // link_lock.
  if (wake) exec_mailbox_post(MAILBOX_DATA{}, &core.rx_rdy);
  return TRUE;
}

void link_write(NEXUS_LINK& l, const BYTE* bytes, int count, BOOL command) {
  NEXUS_PORT& p = *static_cast<NEXUS_PORT*>(l.user);
  if (srcore_debug_port(p.core.logical_port)) {
    dbg_printf("\nNexus[%d] TX: ", p.core.logical_port);
    if (!command) dbg_printf("%s", bytes[1] == 0xFE ? "ACK" : "NAK");
  }
  // The link marks a command as awaiting its answer before it calls here, so a dropped command
  // runs into the answer timeout and is sent again from there.
  if (!srcore_tx_write(nexus_state, p.core.logical_port, static_cast<WORD>(count),
                       reinterpret_cast<const char*>(bytes))) {
    ++l.frames_dropped;
    ++nexus_event[EV_FRAME_DROPPED];
    dbg_printf("\nNexus[%d] tx_write: frame dropped, transmitter busy", p.core.logical_port);
  }
}

const NEXUS_OUTPUT* output_entry(const NEXUS_PORT& p, const char* name) {
  for (int i = 0; i < p.output_count; ++i)
    if (strcmp(p.outputs[i].name, name) == 0) return &p.outputs[i];
  return nullptr;
}

// Reported numbers become names first, since outputs are listed by name: output 7 is looked up as
// "007".
void link_status(NEXUS_LINK& l, WORD output, WORD input) {
  NEXUS_PORT& p = *static_cast<NEXUS_PORT*>(l.user);
  char oname[NEXUS_NAME_SIZE];
  char iname[NEXUS_NAME_SIZE];
  get_io_name(output, oname, sizeof oname);
  get_io_name(input, iname, sizeof iname);
  const NEXUS_OUTPUT* o = output_entry(p, oname);
  // An output that no router of this port has listed is ignored, before an input is created for
  // it.
  if (!o) return;
  const MEMIDX router = o->router;
  const MEMIDX out = o->index;
  create_router_input(router, iname, 1, CM_CREATE_NEW, 0);
  srcore_output_update(p.core.logical_port, router, out, 1, iname, 0, serialrouter_ms(NEXUS_TAKE_TIMEOUT_MS),
                       nexus_take_event);
}

// Called with NEXUS_NO_INDEX it finds the first free slot; nexus_setup uses it that way.
NEXUS_ROUTER* router_slot(NEXUS_PORT& p, MEMIDX router) {
  for (NEXUS_ROUTER& r : p.routers)
    if (r.router == router) return &r;
  return nullptr;
}

// ORs the node masks of the routers that own a listed output. With masks 0x06 and 0x18 and outputs
// on the first router alone, the result is 0x06.
DWORD port_mask(const NEXUS_PORT& p) {
  DWORD mask = 0;
  for (const NEXUS_ROUTER& r : p.routers)
    if (r.router != NEXUS_NO_INDEX) {
      // Only routers with outputs on the port are queried.
      for (int i = 0; i < p.output_count; ++i)
        if (p.outputs[i].router == r.router) {
          mask |= r.mask;
          break;
        }
    }
  return mask;
}

// An output of a router of the port created (event 1) or its name deleted (event 9);
// port lock held.
BOOL nexus_output_event(NEXUS_PORT& p, MEMIDX router, MEMIDX io_index, WORD io_event) {
  char name[21] = {};
  if (!get_router_output_name(router, name, sizeof name, 1, io_index) || !name[0]) return FALSE;
  // Three to five digits fit the 8-byte name field and can be turned back into a number by
  // nexus_take_event.
  if (!check_io_name(name)) {
    dbg_printf("\nNexus: invalid dest. name=%s", name);
    return FALSE;
  }
  if (io_event == 9) {
    // Compacts the list in place: kept never runs ahead of i, so no entry is overwritten before it
    // has been looked at, and the order stays. The same name on another router is left alone.
    int kept = 0;
    for (int i = 0; i < p.output_count; ++i)
      if (strcmp(p.outputs[i].name, name) != 0 || p.outputs[i].router != router) p.outputs[kept++] = p.outputs[i];
    p.output_count = kept;
    return TRUE;
  }
  // A name already listed gets no second entry, so a repeated creation event does not grow the
  // list.
  if (!output_entry(p, name)) {
    if (p.output_count >= NEXUS_OUTPUTS) return FALSE;
    NEXUS_OUTPUT& o = p.outputs[p.output_count++];
    memcpy(o.name, name, strlen(name) + 1);  // 3 to 5 digits
    o.router = router;
    o.index = io_index;
  }
  NEXUS_ROUTER* slot = router_slot(p, router);
  if (!slot) return FALSE;
  // Widens the set of nodes to query. Off line nothing more is needed, as the next NODES message
  // derives the query flags from this mask. On line the flags are set here: slot mask 0x06 with
  // available nodes 0x0C asks for node 2 (0x04).
  p.link.bitmap_router |= slot->mask;
  if (p.link.online && p.link.task_status == NEXUS_TASK_QUERY)
    p.link.query_flag |= p.link.available_base & slot->mask;
  return TRUE;
}

// The outputs a router already has when it is set up raise no creation event.
void output_walk(NEXUS_PORT& p, MEMIDX router) {
  // Replays the existing outputs as creation events. The list user taken here must be given back
  // after the scan; when none is to be had, the walk is skipped.
  const WORD user = router_output_list_register(router);
  if (user >= SRCORE_LIST_NONE) return;
  for (MEMIDX out = router_output_list_scan(user, router, TRUE); out != NEXUS_NO_INDEX;
       out = router_output_list_scan(user, router, FALSE))
    nexus_output_event(p, router, out, 1);
  router_output_list_unregister(user, router);
}

void nexus_setup_extra(SRCORE_PORT& core, WORD) {
  NEXUS_PORT& p = nexus(core);
  std::lock_guard<std::recursive_mutex> hold(p.link_lock);
  // Clears the router mask too, which nexus_link_reset alone would keep. The callbacks and times
  // must be in place before that reset, because it carries them over and starts the silence timer
  // from silence_ms.
  memset(&p.link, 0, sizeof p.link);
  p.link.write = link_write;
  p.link.status = link_status;
  p.link.user = &p;
  p.link.lport = core.logical_port;
  p.link.answer_ms = static_cast<int>(serialrouter_ms(NEXUS_ANSWER_MS));
  p.link.silence_ms = static_cast<int>(serialrouter_ms(NEXUS_SILENCE_MS));
  nexus_link_reset(p.link);
  // Free slots need the marker written out, since a zeroed slot would read as router 0.
  for (NEXUS_ROUTER& r : p.routers) r = {NEXUS_NO_INDEX, 0};
  p.output_count = 0;
  memset(nexus_event, 0, sizeof nexus_event);
}

DWORD nexus_task_stack() { return static_cast<DWORD>(expression_complexity) * expression_handler_stack + 4000; }

// The take_command slot is empty because takes arrive through nexus_take_event, and the default
// format is empty because nexus_setup insists on a configured one. Designated initializers must
// stay in the declaration order of SRCORE_DRIVER.
const SRCORE_DRIVER nexus_driver = {
    .tag = "Nexus",
    .multiple_warning = nullptr,
    .remove_warning = nullptr,
    .no_dest_text = "No dest defined on Nexus port",
    .no_dest_level = RPT_INFO,
    .non_numeric_text = "Nexus output name not numeric",
    .watchdog_name = "Nexus",
    .default_format = "",
    .records = NEXUS_RECORDS,
    .led_model = RM_NEXUS,
    .lock_model = RM_NEXUS,
    .ctrl_list = FALSE,
    .wait_config = TRUE,
    .task = nexus_task,
    .stack_size = nexus_task_stack,
    .interrupt = nexus_interrupt,
    .rx_char = nexus_rx_char,
    .rx_complete = nullptr,
    .tx_started = nullptr,
    .parse = nullptr,
    .status_update = nullptr,
    .poll_request = nullptr,
    .take_command = nullptr,
    .setup_extra = nexus_setup_extra,
    .remove_extra = nullptr,
};

}  // namespace

SRCORE_STATE nexus_state = {.driver = &nexus_driver, .ports = {}, .freelist = {}, .top = 0, .by_logical_port = {},
                            .events = nexus_event, .pool_lock = {}};

BOOL nexus_init() {
  for (WORD i = 0; i < NEXUS_RECORDS; ++i) {
    nexus_state.ports[i] = &nexus_port[i].core;
    // Must come before nexus_setup_extra, which finds the enclosing record through this index.
    nexus_port[i].core.index = i;
    nexus_setup_extra(nexus_port[i].core, RM_NEXUS);
    nexus_port[i].port_format[0] = '\0';
  }
  return srcore_init(nexus_state);
}

BOOL nexus_setup(LPORT lport, DWORD address1, DWORD, const char* format, WORD, DEVIDX device_index,
                 BOOL first_device) {
  // Without a format the port is not opened, yet the result is TRUE; nexus_remove later finds no
  // slot for such a router and leaves the port alone.
  if (!format || !format[0]) {
    REPORT_ERROR(RPT_WARNING, "Nexus: Pls. set port baud rate");
    return TRUE;
  }
  const MEMIDX router = memidx_from_devidx(device_index);
  NEXUS_PORT* p = nexus_record(lport);
  if (!p) {
    // A line that is no Nexus port of ours and already holds another device (a display,
    // another model's router) stays that device's: the router is bound but not served,
    // and its removal leaves the line alone. Further Nexus routers join a port of ours.
    if (!first_device) {
      REPORT_ERROR(RPT_WARNING, "attempt to assign a Nexus router to a port in use");
      return TRUE;
    }
    if (!srcore_setup(nexus_state, lport, format, RM_NEXUS, device_index, first_device)) return FALSE;
    // Looked up again because the record exists for this port only once srcore_setup has
    // succeeded.
    p = nexus_record(lport);
    if (!p) return FALSE;
    snprintf(p->port_format, sizeof p->port_format, "%s", format);
  } else if (strcmp(p->port_format, format) != 0) {
    // A different format is reported but not applied: the stored one stays, and the router still
    // joins the port.
    char text[128];
    snprintf(text, sizeof text, "Nexus: port format conflict: (%s,%s) on port %d ", p->port_format, format, lport);
    REPORT_ERROR(RPT_WARNING, text);
  }
  std::lock_guard<std::recursive_mutex> hold(p->link_lock);
  // A router that already has a slot reuses it, so a repeated set-up refreshes its mask instead of
  // taking a second slot. With the 16 slots taken, set-up fails.
  NEXUS_ROUTER* slot = router_slot(*p, router);
  if (!slot) slot = router_slot(*p, NEXUS_NO_INDEX);
  if (!slot) return FALSE;
  slot->router = router;
  slot->mask = address1 ? address1 : NEXUS_ALL_NODES;
  comm_device_port_register(router, lport);
  // Comes after the slot is filled, because nexus_output_event takes the node mask from it. The
  // lock is held throughout, so a pass does not see the router half set up.
  output_walk(*p, router);
  return TRUE;
}

BOOL nexus_remove(LPORT lport, DEVIDX device_index, BOOL) {
  NEXUS_PORT* p = nexus_record(lport);
  if (!p) return TRUE;
  const MEMIDX router = memidx_from_devidx(device_index);
  MEMIDX other = NEXUS_NO_INDEX;
  bool served = false;
  {
    std::lock_guard<std::recursive_mutex> hold(p->link_lock);
    if (NEXUS_ROUTER* slot = router_slot(*p, router)) {
      *slot = {NEXUS_NO_INDEX, 0};
      served = true;
    }
    int kept = 0;
    for (int i = 0; i < p->output_count; ++i)
      if (p->outputs[i].router != router) p->outputs[kept++] = p->outputs[i];
    p->output_count = kept;
    // Recomputed rather than cleared bit by bit, since masks may overlap. Removing 0x06 beside
    // 0x0C must leave 0x0C; clearing the bits would leave 0x08 and lose node 2. It needs the slot
    // and outputs already removed.
    p->link.bitmap_router = port_mask(*p);
    for (const NEXUS_ROUTER& r : p->routers)
      if (r.router != NEXUS_NO_INDEX) other = r.router;
  }
  // A router the port does not serve (bound with no format) ends nothing; the port
  // stays open while another router uses it.
  if (!served) return TRUE;
  if (other != NEXUS_NO_INDEX) {
    // The core's record must name a router that is still there, because the final srcore_remove is
    // given this index.
    if (p->core.device_index == router) p->core.device_index = other;
    return TRUE;
  }
  // Runs with link_lock released, so a pass of the port task that still needs the lock can finish.
  return srcore_remove(nexus_state, lport, devidx_from_memidx(p->core.device_index), TRUE);
}

BOOL nexus_init_fnc(PPORT, MEMIDX router, MEMIDX io_index, WORD io_event) {
  if (io_event != 1 && io_event != 9) return FALSE;
  const WORD lport = get_device_logical_port(router);
  // The range check comes first, so a port number outside the core's table never reaches the
  // lookup.
  NEXUS_PORT* p = lport < SRCORE_LPORTS ? nexus_record(lport) : nullptr;
  if (!p) return FALSE;
  std::lock_guard<std::recursive_mutex> hold(p->link_lock);
  return nexus_output_event(*p, router, io_index, io_event);
}

void nexus_interrupt(WORD lport, WORD type, void*) {
  if (!nexus_record(lport)) {
    REPORT_ERROR(RPT_WARNING, "");
    return;
  }
  srcore_interrupt(nexus_state, lport, type);
}

void nexus_port_pass(NEXUS_PORT& p, int elapsed) {
  std::lock_guard<std::recursive_mutex> hold(p.link_lock);
  // Read before the pass, which clears tx_ack when it sends the answer. The LED is thus refreshed
  // for a correctly received frame, not for a NAK.
  const WORD owed = p.link.tx_ack;
  nexus_link_pass(p.link, elapsed);
  if (owed == NEXUS_RESPONSE_ACK && p.core.comled_handle < COMLED_HANDLES)
    comled_update(p.core.comled_handle, SRCORE_LED_MS);
  // Off line no takes are requested, so the queue emptied by nexus_link_lost does not fill up
  // again.
  if (!p.link.online) return;
  // Take check: router output control calls back when an output's wanted source differs.
  for (int i = 0; i < p.output_count; ++i) {
    const MEMIDX out = p.outputs[i].index;
    // Passing no input makes this a request for control, unlike the call in link_status, which
    // reports a source.
    srcore_output_update(p.core.logical_port, p.outputs[i].router, out, 0, nullptr, ROC_CTRL_REQUEST_AGAIN,
                         serialrouter_ms(NEXUS_TAKE_TIMEOUT_MS), nexus_take_event);
  }
}

DWORD nexus_task(void* ptr) {
  SRCORE_PORT* core = rtrdrv_task_start(nexus_state, ptr);
  if (!core) return 0;
  NEXUS_PORT* p = &nexus(*core);
  do {
    LONG waited = 0;
    // Received data ends the wait early, so the link timers are aged by the time really waited and
    // not by a fixed 100 ms per pass.
    exec_mailbox_pend2(nullptr, &core->rx_rdy, serialrouter_ms(NEXUS_PASS_MS), &waited);
    nexus_port_pass(*p, static_cast<int>(waited));
  } while (!exec_task_return(core->main_task_no));
  return 0;
}

void nexus_take_event(COMTAKE_EVENT, WORD lport, MEMIDX router, MEMIDX output, WORD, MEMIDX* input_list) {
  NEXUS_PORT* p = nexus_record(lport);
  if (!p) {
    dbg_printf("\nNexus[%d] take execute failed: port not set up", lport);
    return;
  }
  // Without an input list there is nothing to take; otherwise the first input alone is used.
  if (!input_list) return;
  char oname[11] = {};
  char iname[11] = {};
  if (!get_router_output_name(router, oname, sizeof oname, 1, output) || !oname[0]) return;
  if (!get_router_input_name(router, iname, sizeof iname, 1, input_list[0]) || !iname[0]) return;
  std::lock_guard<std::recursive_mutex> hold(p->link_lock);
  // Undoes the padding of get_io_name: "012" becomes 12. When the queue is full, the take is
  // dropped and counted in the link.
  nexus_take_queue(p->link, static_cast<WORD>(atoi(oname)), static_cast<WORD>(atoi(iname)));
}
