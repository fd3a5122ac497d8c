// Router-resource sharing: the Router's events, ownership of the routers this unit
// uses but does not own, and the start-up hold-off (see gblnet.h).
//
// Ownership: a remote-resource router is pending (in gblnet_pending_resource_list,
// host 64), hosted by client node n (in node n's clnt_rsc_list, host n), or not looked
// for (in no list, host 64, queue location 0xFFFF). Its queue location 0 is always its
// place in the list that holds it, so a removal never searches.
#include <cstring>
#include <vector>

#include "exec/thread.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "net/gblnet.h"
#include "net/vidiru_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/routerio_tally.h"

// Turns router and output changes into messages for the manager and client tasks, and moves
// routers between the pending list and the nodes' lists when those tasks call back.
// gblnet_resource_identify and gblnet_resource_becomes_local make the moves. The second half is a
// state machine, gblnet_startup_event, that holds gblnet_wait_ctrl reset until the local devices
// have reported or a timer runs out. gblnet_wait_init must come before the other hold-off calls,
// since it makes the critical section and the event they use. Time counts only when an event
// arrives, so a caller has to keep sending GLBEV_POLL.
GBLST_STATE gblnet_startup_state = GLBST_IDLE;
// Milliseconds left in the current step, restarted by GLBEV_DR, GLBEV_DRS and GLBEV_DRSTART. The
// error timer below limits the hold-off as a whole, and those events do not extend it.
LONG gblnet_startup_timer = 0;
LONG gblnet_startup_error_timer = 0;
GBLNET_HOLDOFF_DEVICE gblnet_holdoff_device[GBLNET_HOLDOFF_DEVICES];
WORD gblnet_holdoff_device_put = 0;
HANDLE gblnet_wait_ctrl = 0;
// Each timer needs its own stamp, because reading the elapsed time also restarts the stamp.
static DWORD gblnet_startup_gtick = 0;
static DWORD gblnet_startup_error_gtick = 0;
static CRITICAL_SECTION cs_gblnet_wait;

namespace {

constexpr MEMIDX kNoPlace = 0xFFFF;

// Word 0 is the message length in words, itself included, so one argument makes 3. Without a node
// the message goes to the manager.
void post3(WORD event, WORD argument, WORD node) {
  const WORD message[3] = {3, event, argument};
  if (node == GBLNET_NO_NODE)
    gblnet_manager_task_post(3, message);
  else
    gblnet_node_task_post(node, 3, message);
}

// An implicit router that is local does not count here unless it is static; gblnet_remote_resource
// still treats it as remote.
bool now_local(MEMIDX router) {
  return router_is_static(router) || (router_is_explicit(router) && router_is_local(router));
}

template <typename Fn>
void each_router(Fn fn) {
  for (WORD r = 0; array_scan2(atp_router, &r); ++r) fn(r);
}

LONG gblnet_own_elapsed_since(DWORD* tick) {
  const DWORD now = vidiru_time.now_ms();
  // The unsigned difference stays right when the millisecond clock wraps: a stamp of 0xFFFFFFFB
  // read at 5 gives 10.
  const auto elapsed = static_cast<LONG>(now - *tick);
  *tick = now;
  return elapsed;
}

void step_timer_start(LONG ms) {
  gblnet_startup_timer = ms;
  gblnet_startup_gtick = vidiru_time.now_ms();
}

}  // namespace

// ---- Lists ----

bool gblnet_list_remove_at(QUEUEBM_START* list, WORD place, WORD object) {
  // An empty list or a missing place is refused before the queue is touched.
  if (place == kNoPlace || list->start == WORD_NONE) {
    REPORT_ERROR(RPT_FATAL, "");
    return false;
  }
  // The entry at the place must still hold the expected object. If the recorded place and the list
  // disagree, this stops the removal from unlinking some other router.
  WORD held = WORD_NONE;
  queueBM_forward(&held, place);
  if (held != object) {
    REPORT_ERROR(RPT_FATAL, "");
    return false;
  }
  return __unqueueBM(list, nullptr, place, &list->start, &list->end, __FILE__, __LINE__) != FALSE;
}

// Returns a copy in list order, so a caller can remove members while it walks the result.
std::vector<WORD> gblnet_list_members(const QUEUEBM_START* list) {
  std::vector<WORD> out;
  WORD object = 0;
  // The size limit ends the walk even if the links form a loop; 65536 is as many different values
  // as a WORD can have.
  for (WORD q = list->start; q != WORD_NONE && out.size() < 65536;) {
    q = queueBM_forward(&object, q);
    out.push_back(object);
  }
  return out;
}

// ---- Router entries ----

void gblnet_event(WORD event, MEMIDX router_index, MEMIDX output_index) {
  // This check also protects the name table, which the debug line below indexes with the event.
  if (event >= GBLEVT_NUMEVT) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  if (gblnet_debug(0)) dbg_printf("\nGBLNETEVT: %s:\t", gblnet_event_name[event]);
  switch (event) {
    case GBLEVT_ROUTER_STARTUP: {
      const WORD message[2] = {2, GBLEVT_ROUTER_STARTUP};
      gblnet_manager_task_post(2, message);
      break;
    }
    case GBLEVT_ROUTER_CREATE:
    case GBLEVT_ROUTER_UPDATE: gblnet_router_defined(router_index); break;
    case GBLEVT_ROUTER_DELETE: gblnet_router_undefined(router_index); break;
    // The output's host is not looked up here. The manager does that when it takes the message,
    // through gblnet_router_subscription_request_single.
    case GBLEVT_OUTPUT_CREATE:
    case GBLEVT_OUTPUT_DELETE:
    case GBLEVT_OUTPUT_STATUS:
    case GBLEVT_OUTPUT_STSREQ: post3(event, output_index, GBLNET_NO_NODE); break;
    default: break;
  }
}

void _gblnet_status_update(MEMIDX, MEMIDX output_index, BOOL change, const char*, int) {
  if (change) post3(GBLEVT_OUTPUT_STATUS, output_index, GBLNET_NO_NODE);
}

void gblnet_router_defined(MEMIDX router_index) {
  if (now_local(router_index)) {
    post3(GBLEVT_NEW_LOCAL_RESOURCE, router_index, GBLNET_NO_NODE);
    return;
  }
  const WORD host = router_host_index(router_index, 0, FALSE);
  if (host < GBLNET_NODES) {
    // The host's client task gets the message first, since it puts the router back on the pending
    // list; the manager's copy then leads to a general resource request.
    post3(GBLEVT_CHG_RESOURCE, router_index, host);
    vidiru_time.wait_ms(10);
    post3(GBLEVT_CHG_RESOURCE, router_index, GBLNET_NO_NODE);
  } else {
    post3(GBLEVT_NEW_RESOURCE, router_index, GBLNET_NO_NODE);
  }
}

void gblnet_router_undefined(MEMIDX router_index) {
  const WORD host = router_host_index(router_index, 0, FALSE);
  // Only a hosted router has a client task to tell; for the others nothing is posted.
  if (host < GBLNET_NODES) post3(GBLEVT_DEL_RESOURCE, router_index, host);
}

void gblnet_router_subscription_request_single(MEMIDX output_index) {
  const MEMIDX router = router_output_host(output_index);
  if (router == WORD_NONE) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  const WORD host = router_host_index(router, 0, FALSE);
  // With no host known there is no node to subscribe at, so the manager is asked to send a general
  // request instead. Its handler reads no argument, hence the two-word message.
  if (host >= GBLNET_NODES) {
    const WORD message[2] = {2, GBLEVT_NEW_RESOURCE};
    gblnet_manager_task_post(2, message);
    return;
  }
  const WORD output_host = router_output_host_index(output_index, GBLNET_NO_NODE, FALSE);
  // A mismatch is only reported; the subscription still goes to the router's present host.
  if (output_host < GBLNET_NODES && output_host != host) REPORT_ERROR(RPT_WARNING, "GLBNET: destination host changed ???");
  post3(GBLEVT_OUTPUT_CREATE, output_index, host);
}

// ---- Ownership ----

BOOL gblnet_remote_resource(MEMIDX router_index) {
  return ((!router_is_local(router_index) && !router_is_static(router_index)) || router_is_implicit(router_index))
             ? TRUE
             : FALSE;
}

// Call with a node number to make that node the host, or with GBLNET_NO_NODE to make the router
// pending. The new entry is queued first, and a failure there returns with host and place
// unchanged.
void gblnet_resource_identify(MEMIDX router_index, WORD node_index) {
  GBLNET_GLOBAL_PAIR pair;
  if (node_index >= GBLNET_NODES) {
    QUEUEBM_START* list = &gblnet_pending_resource_list;
    if (!__queueBM_after(list, router_index, list->end, &list->start, &list->end, __FILE__, __LINE__)) return;
    // Storing the new place hands back the old one, which is the only way left to find the entry
    // in the former host's list.
    const MEMIDX previous_place = router_queue_location(0, router_index, list->end, TRUE);
    const WORD previous_host = router_host_index(router_index, GBLNET_NO_NODE, TRUE);
    if (previous_host < GBLNET_NODES)
      gblnet_list_remove_at(&gblnet_node[previous_host].clnt_rsc_list, previous_place, router_index);
    return;
  }
  QUEUEBM_START* list = &gblnet_node[node_index].clnt_rsc_list;
  if (!__queueBM_after(list, router_index, list->end, &list->start, &list->end, __FILE__, __LINE__)) return;
  const MEMIDX previous_place = router_queue_location(0, router_index, list->end, TRUE);
  const WORD previous_host = router_host_index(router_index, node_index, TRUE);
  if (previous_host == node_index) {
    REPORT_ERROR(RPT_FATAL, "");
  } else if (previous_host < GBLNET_NODES) {
    gblnet_list_remove_at(&gblnet_node[previous_host].clnt_rsc_list, previous_place, router_index);
  } else if (previous_place != kNoPlace) {
    gblnet_list_remove_at(&gblnet_pending_resource_list, previous_place, router_index);
  }
}

void gblnet_resource_becomes_local(MEMIDX router_index) {
  GBLNET_GLOBAL_PAIR pair;
  // Taking the place and clearing it in one call makes a repeated call harmless: the second one
  // finds 0xFFFF and returns.
  const MEMIDX place = router_queue_location(0, router_index, kNoPlace, TRUE);
  if (place == kNoPlace) return;
  const WORD host = router_host_index(router_index, GBLNET_NO_NODE, TRUE);
  if (host < GBLNET_NODES) {
    if (gblnet_debug_node(host, 2))
      dbg_printf("\nGBLNET(%02d):%s rtr %d is now local(1) ", host, gblnet_node[host].ip_address_string, router_index);
    gblnet_list_remove_at(&gblnet_node[host].clnt_rsc_list, place, router_index);
  } else if (gblnet_pending_resource_list.count > 0) {
    if (gblnet_debug(2)) dbg_printf("\nGBLNET(%02d):pending rtr %d is now local(2) ", host, router_index);
    gblnet_list_remove_at(&gblnet_pending_resource_list, place, router_index);
  }
}

// Takes in hosted routers too, which resets them to pending; gblnet_remote_resource_refresh leaves
// those with their host.
void gblnet_remote_resource_collect() {
  each_router([](MEMIDX r) {
    if (gblnet_remote_resource(r)) gblnet_resource_identify(r, GBLNET_NO_NODE);
  });
}

void gblnet_remote_resource_refresh() {
  each_router([](MEMIDX r) {
    if (gblnet_remote_resource(r) && router_host_index(r, 0, FALSE) >= GBLNET_NODES)
      gblnet_resource_identify(r, GBLNET_NO_NODE);
  });
}

BOOL gblnet_outstanding_resource_check() {
  GBLNET_GLOBAL_PAIR pair;
  return gblnet_pending_resource_list.count > 0 ? TRUE : FALSE;
}

WORD gblnet_remote_resource_check() {
  WORD count = 0;
  each_router([&](MEMIDX r) {
    if (gblnet_remote_resource(r)) ++count;
  });
  return count;
}

void gblnet_resource_list_check(WORD node_index) {
  if (node_index >= GBLNET_NODES) return;
  std::vector<MEMIDX> hosted;
  {
    // The pair covers the copying only, as gblnet_resource_becomes_local makes its own for each
    // router.
    GBLNET_GLOBAL_PAIR pair;
    hosted = gblnet_list_members(&gblnet_node[node_index].clnt_rsc_list);
  }
  for (MEMIDX r : hosted) {
    if (gblnet_debug_node(node_index, 0x10))
      dbg_printf("\nGBLNET(%02d): hosted rtr %d check ", node_index, r);
    if (now_local(r)) gblnet_resource_becomes_local(r);
  }
}

void gblnet_pending_list_check() {
  for (MEMIDX r : gblnet_list_members(&gblnet_pending_resource_list)) {
    if (now_local(r)) gblnet_resource_becomes_local(r);
  }
}

void gblnet_outstanding_resource_dump(WORD node_index) {
  if (!gblnet_debug_node(node_index, 0x20)) return;
  char name[ROUTER_NAME_MAX + 1];
  dbg_printf("\nGBLNET(%02d): gblnet_pending_resource_list: ", node_index);
  for (MEMIDX r : gblnet_list_members(&gblnet_pending_resource_list)) {
    get_router_name(name, sizeof name, r);
    dbg_printf("%s ", name);
  }
  if (node_index >= GBLNET_NODES) return;
  dbg_printf("\nGBLNET(%02d): clnt_rsc_list: ", node_index);
  for (MEMIDX r : gblnet_list_members(&gblnet_node[node_index].clnt_rsc_list)) {
    get_router_name(name, sizeof name, r);
    dbg_printf("%s ", name);
  }
}

// ---- Start-up hold-off ----

BOOL gblnet_wait_init() {
  static bool made = false;
  if (!made) InitializeCriticalSection(&cs_gblnet_wait, 0);
  made = true;
  if (!gblnet_wait_ctrl) gblnet_wait_ctrl = CreateEvent(nullptr, TRUE, TRUE, "gblnet_wait2");
  // State and error timer are cleared before GLBEV_INIT. That event does nothing in GLBST_READY,
  // and a leftover error timer could run out at the top of gblnet_startup_event and set that very
  // state.
  gblnet_startup_state = GLBST_IDLE;
  gblnet_startup_error_timer = 0;
  gblnet_startup_timer = 0;
  gblnet_startup_event(GLBEV_INIT, 0, 0);
  gblnet_holdoff_device_init();
  return TRUE;
}

BOOL gblnet_waiting() {
  return _WaitForSingleObject(gblnet_wait_ctrl, 0, __FILE__, __LINE__) == WAIT_OBJECT_0 ? FALSE : TRUE;
}

void gblnet_wait() {
  dbg_printf("\nGblnet waiting for local devices setup ");
  // In steps, so that the liveness check sees the waiting task.
  while (_WaitForSingleObject(gblnet_wait_ctrl, 1000, __FILE__, __LINE__) != WAIT_OBJECT_0) {
  }
  dbg_printf("\nGblnet wait for local devices setuP DONE ");
}

// These two switch the event alone and leave the state machine and its timers as they are.
void gblnet_wait_start() { ResetEvent(gblnet_wait_ctrl); }
void gblnet_wait_end() { SetEvent(gblnet_wait_ctrl); }

void gblnet_holdoff_device_init() {
  EnterCriticalSection(&cs_gblnet_wait);
  for (GBLNET_HOLDOFF_DEVICE& d : gblnet_holdoff_device) d = {GBLNET_HOLDOFF_EMPTY, 0, FALSE};
  gblnet_holdoff_device_put = 0;
  LeaveCriticalSection(&cs_gblnet_wait);
}

void gblnet_holdoff_device_setup(WORD model, WORD port_idx) {
  // GBLNET_HOLDOFF_EMPTY marks a free entry, so models from that value up cannot be registered.
  if (model >= GBLNET_HOLDOFF_EMPTY) return;
  EnterCriticalSection(&cs_gblnet_wait);
  bool known = false;
  for (WORD i = 0; i < gblnet_holdoff_device_put; ++i)
    known = known || (gblnet_holdoff_device[i].model == model && gblnet_holdoff_device[i].port_idx == port_idx);
  if (!known) {
    // A device that finds the table full is reported and left out, so the hold-off does not wait
    // for it.
    if (gblnet_holdoff_device_put >= GBLNET_HOLDOFF_DEVICES)
      REPORT_ERROR(RPT_SOFTWARE, "Too many GLBLNET holdoff devices defined");
    else
      gblnet_holdoff_device[gblnet_holdoff_device_put++] = {model, port_idx, FALSE};
  }
  LeaveCriticalSection(&cs_gblnet_wait);
}

// Marks one device done and tells whether all registered ones are. With two devices registered,
// the first report gives FALSE and the second TRUE; an empty table gives TRUE at once.
BOOL gblnet_holdoff_device_check(WORD model, WORD port_idx) {
  EnterCriticalSection(&cs_gblnet_wait);
  BOOL all = TRUE;
  for (WORD i = 0; i < gblnet_holdoff_device_put; ++i) {
    GBLNET_HOLDOFF_DEVICE& d = gblnet_holdoff_device[i];
    if (d.model == model && d.port_idx == port_idx) d.done = TRUE;
    if (!d.done) all = FALSE;
  }
  LeaveCriticalSection(&cs_gblnet_wait);
  return all;
}

BOOL gblnet_startup_event(WORD event, WORD model, WORD port_idx) {
  // Returns TRUE while the hold-off lasts, also for a bad event.
  if (event > 15) {
    REPORT_ERROR(RPT_FATAL, "");
    return gblnet_startup_state != GLBST_READY ? TRUE : FALSE;
  }
  // The device functions called below enter this section again, which a critical section allows
  // its owning thread.
  EnterCriticalSection(&cs_gblnet_wait);
  // The overall limit is tested on each event, not just on polls, and ends the hold-off in
  // whatever state it is.
  if (gblnet_startup_error_timer > 0) {
    gblnet_startup_error_timer -= gblnet_own_elapsed_since(&gblnet_startup_error_gtick);
    if (gblnet_startup_error_timer <= 0) {
      if (gblnet_debug(1)) dbg_printf("\ngblnetStEvent(exit):gblnet holdoff timed out ");
      gblnet_startup_timer = 0;
      gblnet_startup_error_timer = 0;
      gblnet_startup_state = GLBST_READY;
      SetEvent(gblnet_wait_ctrl);
    }
  }
  // Read after the limit check, so an event that comes just too late is treated as one in
  // GLBST_READY.
  const WORD state = gblnet_startup_state;
  const bool waiting = state != GLBST_READY;
  bool known = true;
  switch (event) {
    case GLBEV_INIT:
      if (waiting) {
        ResetEvent(gblnet_wait_ctrl);
        // If no device event follows, the first poll after 90 s ends the hold-off. A GLBEV_DR at
        // 20 s cuts that to 35 s.
        step_timer_start(90000);
        gblnet_startup_error_timer = 240000;
        gblnet_startup_error_gtick = vidiru_time.now_ms();
        gblnet_startup_state = GLBST_DR;
      }
      break;
    case GLBEV_POLL:
      if (!waiting) {
        known = false;
        break;
      }
      if (gblnet_debug(0x80)) dbg_printf("\ngblnetStEvent: poll 0x%x %ld ", state, static_cast<long>(gblnet_startup_timer));
      if (gblnet_startup_timer > 0) {
        gblnet_startup_timer -= gblnet_own_elapsed_since(&gblnet_startup_gtick);
        if (gblnet_startup_timer <= 0) {
          gblnet_startup_timer = 0;
          if (gblnet_debug(1)) dbg_printf("\ngblnetStEvent:**** GBLNET READY ****");
          // In GLBST_DRS a registered device is still owed, so running out of step time does not
          // release the waiters. A later device event or the 240 s limit does.
          if (state != GLBST_DRS) {
            SetEvent(gblnet_wait_ctrl);
            gblnet_startup_state = GLBST_READY;
          }
        }
      }
      break;
    case GLBEV_DR:
      if (state == GLBST_IDLE || state == GLBST_DR) {
        step_timer_start(15000);
        gblnet_startup_state = GLBST_DR;
      } else {
        known = !waiting ? true : false;
      }
      break;
    case GLBEV_DRS:
      // Devices can be added only until GLBEV_DRSTART; after that step this event no longer
      // registers any.
      if (state == GLBST_DR || state == GLBST_DRS) {
        gblnet_holdoff_device_setup(model, port_idx);
        step_timer_start(15000);
        gblnet_startup_state = GLBST_DRS;
      } else {
        known = !waiting;
      }
      break;
    case GLBEV_DRSTART:
      if (state == GLBST_DRS || state == GLBST_DRSTART) {
        step_timer_start(15000);
        gblnet_startup_state = GLBST_DRSTART;
      } else {
        known = !waiting;
      }
      break;
    case GLBEV_DRSDONE:
      if (state == GLBST_DRS || state == GLBST_DRSTART) {
        // While other devices are outstanding, neither the state nor the step timer changes.
        if (gblnet_holdoff_device_check(model, port_idx)) {
          gblnet_startup_timer = 0;
          SetEvent(gblnet_wait_ctrl);
          gblnet_startup_state = GLBST_READY;
        }
      } else {
        known = !waiting;
      }
      break;
    default: known = false; break;
  }
  if (!known && gblnet_debug(1))
    dbg_printf("\ngblnetStEvent: unknown event code combination 0x%x|0x%x=0x%x ", state, event, state | event);
  const BOOL result = gblnet_startup_state != GLBST_READY ? TRUE : FALSE;
  LeaveCriticalSection(&cs_gblnet_wait);
  return result;
}
