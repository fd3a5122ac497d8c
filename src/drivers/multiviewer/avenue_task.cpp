// Avenue frame driver: the port task. It waits for the frames' start-up (one second
// after the last set-up on the port), asks once for every chassis and then every
// module not yet known present, and then loops: the stop checkpoint, one task message
// or a short wait, the link check every 2 s and, while the link is not lost, the
// output of one changed device ahead of the poll, one request every 300 ms, held off
// for 2 s after changes from the tally engine. Other areas reach the task only by its
// messages (a general evaluation, a changed or removed device, the link state).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "config/cfg_setup.h"
#include "drivers/common/drv_link.h"
#include "drivers/multiviewer/avenue.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/mv_line_drain.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_layout.h"
#include "system/option_globals.h"
#include "tally/tally_sdr.h"

namespace {

constexpr WORD avenue_tsk_body_size = 10;
constexpr WORD avenue_tsk_user_devices = 3;

bool avenue_tsk_traced(LPORT lport, WORD bit) { return lport == debug_channel && (debug_output_verbosity & bit); }

// The values the loop keeps: the channel being read and the poll step counter.
struct AvenueLoop {
  SDVIDX current = SDVIDX_NULL;
  WORD step = 0;
};

// One poll step: at most one request (a read of steps 3-7 after a channel selection).
void avenue_tsk_poll(LPORT lport, WORD port_idx, AvenueLoop& loop) {
  for (;;) {
    const WORD s = loop.step & 7;
    ++loop.step;
    switch (s) {
      case 0: {
        WORD address = 0;
        if (!get_next_chassis(port_idx, &address)) break;
        if (avenue_tsk_traced(lport, 0x40)) dbg_printf("\nrequest chassis %d ", address);
        avenue_write_chassis_request(lport, address);
        return;
      }
      case 1: {
        WORD address = 0;
        BYTE slot = 0;
        if (!get_next_module(port_idx, &address, &slot)) break;
        if (avenue_tsk_traced(lport, 0x40)) dbg_printf("\nrequest module %d/%d ", address, slot);
        avenue_write_module_request(lport, address, slot);
        return;
      }
      case 2: {
        SDVIDX device = SDVIDX_NULL;
        if (!get_next_channel(port_idx, &device)) {
          loop.current = SDVIDX_NULL;
          break;
        }
        loop.current = device;
        avenue_read_text(lport, device);
        return;
      }
      case 3:
        if (loop.current == SDVIDX_NULL) break;
        avenue_read_text_colour(lport, loop.current, TRUE);
        return;
      case 4:
      case 5:
        if (loop.current == SDVIDX_NULL) break;
        avenue_read_tally(lport, loop.current, s == 4 ? TRUE : FALSE, TRUE);
        return;
      case 6:
        if (loop.current == SDVIDX_NULL) break;
        avenue_read_tally_colour(lport, loop.current, TRUE, TRUE);
        return;
      default:
        if (loop.current != SDVIDX_NULL) avenue_read_tally_colour(lport, loop.current, FALSE, TRUE);
        return;
    }
  }
}

// The devices of the port's device queue, head first.
std::vector<SDVIDX> avenue_tsk_devices(tag_avenue_ctrl& p) {
  std::vector<SDVIDX> devices;
  std::lock_guard<std::recursive_mutex> hold(p.port_lock);
  const WORD user = p.sdv_queue_user[avenue_tsk_user_devices];
  if (user == QUEUESDV_NO_USER) return devices;
  queueSDV_lockw(user);
  for (WORD node = p.statdev_queue.start; node != 0xFFFF;) {
    SDVIDX device = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &device, node);
    devices.push_back(device);
    if (next == node) {
      REPORT_ERROR(RPT_FATAL, "");
      break;
    }
    node = next;
  }
  queueSDV_unlockw(user);
  return devices;
}

void avenue_tsk_post(SDVIDX device) {
  if (device == SDVIDX_NULL) return;
  STATUS_DEVICE* sd = _sdvalloc_lock(device, TRUE, __FILE__, __LINE__);
  if (!sd) return;
  const WORD pport = sd->physical_port;
  const LPORT lport = _get_logical_port(RM_AVNUHDLR, pport, FALSE);
  const TASKHDL task = lport < AVENUE_LPORTS ? avenue_task_no[lport].load() : TASK_NONE;
  if (task != TASK_NONE) {
    if (avenue_tsk_traced(lport, 0x02)) dbg_printf("\nposting changed AVNU %d ", static_cast<int>(device));
    exec_message_send(task, EXECMSG_DEVICE_CHANGE, &device, sizeof device);
  }
  _sdvalloc_unlock(device, __FILE__, __LINE__);
}

void avenue_tsk_link_arm(tag_avenue_ctrl& p, LONG ms) {
  if (p.comled_handle < COMLED_HANDLES) _comled_update2(p.comled_handle, ms, __FILE__, __LINE__);
}

bool avenue_tsk_devices_queued(tag_avenue_ctrl& p) {
  std::lock_guard<std::recursive_mutex> hold(p.port_lock);
  return p.statdev_queue.start != 0xFFFF;
}

}  // namespace

RETURN_CODE avenue_task_pend(LPORT lport) {
  const TASKHDL task = lport < AVENUE_LPORTS ? avenue_task_no[lport].load() : TASK_NONE;
  WORD type = 0;
  BYTE body[avenue_tsk_body_size] = {};
  const RETURN_CODE r = exec_message_pend(task, &type, body, sizeof body, static_cast<LONG>(multiviewer_ms(AVENUE_PEND_MS)), nullptr);
  if (r == EXEC_RET_MAILBOX_FULL) {
    if (lport == debug_channel && (debug_output_verbosity & 0x02)) dbg_printf("\navenue_task unpend with message %d", type);
    const WORD port_idx = avenue_port_of(lport);
    switch (type) {
      case EXECMSG_GENERAL_EVALUATION_REQUEST:
        avenue_general_evaluation(lport);
        break;
      case EXECMSG_DEVICE_DELETE: {
        WORD address = 0;
        std::memcpy(&address, body, sizeof address);
        avenue_write_removed_display(lport, address, body[2], body[3]);
        break;
      }
      case EXECMSG_DEVICE_CHANGE: {
        SDVIDX device = SDVIDX_NULL;
        std::memcpy(&device, body, sizeof device);
        if (avenue_tsk_traced(lport, 0x02)) dbg_printf("\nfound changed AVNU ");
        if (port_idx < AVENUE_PORTS) avenue_change_execute(port_idx, device, 3, TRUE);
        break;
      }
      case EXECMSG_COMLED_CALLBACK: {
        WORD status = 0;
        std::memcpy(&status, body, sizeof status);
        avenue_comled_callback_execute(lport, status);
        break;
      }
      default:
        break;
    }
  } else if (r == RET_OK || r == EXEC_RET_MAILBOX_FLAGGED || r == EXEC_RET_TIMEOUT) {
    if (r == EXEC_RET_MAILBOX_FLAGGED && lport == debug_channel && (debug_output_verbosity & 0x02))
      dbg_printf("\navenue_task unpend without message ");
  } else {
    REPORT_ERROR(RPT_SOFTWARE, "");
  }
  return r;
}

DWORD avenue_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  const WORD port_idx = avenue_port_of(lport);
  if (lport >= AVENUE_LPORTS || port_idx >= AVENUE_PORTS) {
    // Set-up takes the port index before it makes the task: nothing to serve.
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  tag_avenue_comm_ctrl& k = avenue_comm_ctrl[lport];
  const TASKHDL task = avenue_task_no[lport].load();
  k._tx_state = AVENUE_TX_IDLE;

  _cfg_setup_wait(__FILE__, __LINE__);
  avenue_tsk_link_arm(p, AVENUE_LINK_START_MS);
  for (;;) {
    exec_mailbox_pend(nullptr, &p.startup_rdy, multiviewer_ms(AVENUE_STARTUP_ROUND_MS));
    avenue_tsk_link_arm(p, AVENUE_LINK_MS);
    bool done = false;
    {
      std::lock_guard<std::recursive_mutex> hold(p.cs_startup);
      if (p.startup_time > 0) p.startup_time = static_cast<short>(p.startup_time - AVENUE_STARTUP_ROUND_MS);
      done = p.startup_time <= 0;
    }
    if (done) break;
    exec_task_return(task);
  }
  while (!avenue_tsk_devices_queued(p)) {
    exec_task_return(task);
    avenue_write_sync(lport);
    avenue_message_check(lport);
    avenue_task_pend(lport);
  }
  get_all_chassis(lport, port_idx);
  get_all_modules(lport, port_idx);

  LONG sync_stamp = 0;
  exec_elapsed_time(&sync_stamp);
  LONG holdoff_stamp = sync_stamp;
  LONG poll_stamp = sync_stamp;
  LONG sync_elapsed = 0;
  LONG poll_elapsed = 0;
  AvenueLoop loop;
  for (;;) {
    exec_task_return(task);
    avenue_task_pend(lport);
    sync_elapsed += exec_elapsed_time(&sync_stamp);
    if (sync_elapsed >= static_cast<LONG>(multiviewer_ms(AVENUE_SYNC_MS))) {
      sync_elapsed = 0;
      avenue_write_sync(lport);
    }
    // A link the monitor found up before the port could be told (its pass fell before
    // the callback or the port's task was in place, drv_link.h) is taken as online:
    // left idle, the port would go on serving a link that goes down. The callback's
    // reports are handled on this task, so no lock is wanted.
    if (p.online_state == AVNU_OLS_IDLE && drv_link_online(p.comled_handle)) p.online_state = AVNU_OLS_ONLINE;
    // A lost link is not served: the link checks alone go on until one is answered.
    if (p.online_state == AVNU_OLS_WENT_OFFLINE) {
      if (avenue_tsk_traced(lport, 0x01)) dbg_printf("\nAVNU(%d) offline ", lport);
      avenue_message_check(lport);
      continue;
    }
    if (p.holdoff_time > 0) {
      const LONG left = p.holdoff_time - exec_elapsed_time(&holdoff_stamp);
      p.holdoff_time = left > 0 ? left : 0;
    }
    avenue_message_check(lport);
    SDVIDX device = SDVIDX_NULL;
    bool sent = false;
    if (avenue_changed_take(port_idx, &device)) {
      if (is_device_online(port_idx, device)) {
        if (avenue_tsk_traced(lport, 0x02)) dbg_printf("\nsending AVNU change(OL) ");
        avenue::dspy_message_output(lport, device, 3, FALSE);
        sent = true;
      } else if (avenue_tsk_traced(lport, 0x02)) {
        dbg_printf("\nsending AVNU change(NOL) ");
      }
    }
    if (sent) continue;
    poll_elapsed += exec_elapsed_time(&poll_stamp);
    if (poll_elapsed >= static_cast<LONG>(multiviewer_ms(AVENUE_POLL_MS))) {
      poll_elapsed = 0;
      if (p.holdoff_time == 0) avenue_tsk_poll(lport, port_idx, loop);
      SDRwait_release();
    }
  }
  return 0;
}

// ---- Posts to the task ----

void avenue_change_fnc(LPORT lport, UNIT_TYPE, MEMIDX) {
  const TASKHDL task = lport < AVENUE_LPORTS ? avenue_task_no[lport].load() : TASK_NONE;
  if (task != TASK_NONE) exec_message_send(task, EXECMSG_GENERAL_EVALUATION_REQUEST, nullptr, 0);
}

void avenue_change_post(SDVIDX device) {
  avenue_tsk_post(device);
}

void avenue_new_post(SDVIDX device) { avenue_tsk_post(device); }

void avenue::dspy_remove_request(SDVIDX device) {
  if (device == SDVIDX_NULL) return;
  STATUS_DEVICE* sd = _sdvalloc_lock(device, TRUE, __FILE__, __LINE__);
  if (!sd) return;
  const LPORT lport = _get_logical_port(RM_AVNUHDLR, sd->physical_port, FALSE);
  const TASKHDL task = lport < AVENUE_LPORTS ? avenue_task_no[lport].load() : TASK_NONE;
  WORD address = AVENUE_NO_ADDRESS;
  BYTE slot = 0;
  BYTE channel = 0;
  if (task != TASK_NONE && avenue_port_of(lport) < AVENUE_PORTS &&
      statdev_avenue_device_address(device, &address, &slot, &channel) && address != AVENUE_NO_ADDRESS) {
    BYTE body[5] = {};
    std::memcpy(body, &address, sizeof address);
    body[2] = slot;
    body[3] = channel;
    // Whether its frame is taken for absent now: by the port's last removal the frame's
    // record may be gone with its last channel, and the blank is not waited for then.
    body[4] = chassis_is_offline(avenue_port_of(lport), address) ? 1 : 0;
    exec_message_send(task, EXECMSG_DEVICE_DELETE, body, sizeof body);
  }
  _sdvalloc_unlock(device, __FILE__, __LINE__);
}

void avenue::dspy_remove_flush(LPORT lport, TASKHDL task) {
  if (lport >= AVENUE_LPORTS || task == TASK_NONE) return;
  WORD type = 0;
  BYTE body[avenue_tsk_body_size] = {};
  // The flush runs in the removal itself, which holds the configuration meanwhile: a
  // frame that left a blank unanswered is not waited for again (each wait is the whole
  // answer time, and a port's channels went one after another), its other blanks go;
  // a frame taken for absent gets none, as it gets no channel output while absent.
  std::vector<WORD> unanswered;
  const WORD port_idx = avenue_port_of(lport);
  while (exec_message_pend(task, &type, body, sizeof body, EXEC_PEND_POLL, nullptr) == EXEC_RET_MAILBOX_FULL) {
    if (type != EXECMSG_DEVICE_DELETE) continue;
    WORD address = 0;
    std::memcpy(&address, body, sizeof address);
    if (std::find(unanswered.begin(), unanswered.end(), address) == unanswered.end() &&
        (body[4] != 0 || chassis_is_offline(port_idx, address)))
      unanswered.push_back(address);
    if (std::find(unanswered.begin(), unanswered.end(), address) != unanswered.end()) {
      if (avenue_tsk_traced(lport, 0x02))
        dbg_printf("\nAVNU %d: blank of %u.%u.%u not sent: its frame does not answer ", lport,
                   static_cast<unsigned>(address), static_cast<unsigned>(body[2]), static_cast<unsigned>(body[3]));
      continue;
    }
    if (avenue_write_removed_display(lport, address, body[2], body[3]) == AVENUE_ERR_NO_ANSWER)
      unanswered.push_back(address);
  }
  const tag_avenue_comm_ctrl& k = avenue_comm_ctrl[lport];
  mv_line_drain(lport, k._tx_get, k._tx_put);
}

BOOL avenue_busy() { return changed_dspy_port != 0 ? TRUE : FALSE; }

void avenue_general_evaluation(LPORT lport) {
  if (tally_queue_logic_enable) {
    // The tally queue evaluates each display by itself and posts its change here: the
    // port's general evaluation has nothing left to do and is no fault of the unit's.
    if (avenue_tsk_traced(lport, 0x02)) dbg_printf("\nAVNU %d: general evaluation left to the tally queue ", lport);
    return;
  }
  const WORD port_idx = avenue_port_of(lport);
  if (port_idx >= AVENUE_PORTS) return;
  for (SDVIDX device : avenue_tsk_devices(avenue_ctrl[port_idx]))
    if (__tally_single(device, nullptr, __FILE__, __LINE__) != 0) avenue_change_execute(port_idx, device, 3, TRUE);
}

// ---- Link state ----

void avenue_comled_callback_post(LPORT lport, WORD status) {
  const TASKHDL task = lport < AVENUE_LPORTS ? avenue_task_no[lport].load() : TASK_NONE;
  if (task != TASK_NONE) exec_message_send(task, EXECMSG_COMLED_CALLBACK, &status, sizeof status);
}

void avenue_comled_callback_execute(LPORT lport, WORD status) {
  const WORD port_idx = avenue_port_of(lport);
  if (port_idx >= AVENUE_PORTS) {
    REPORT_ERROR(RPT_WARNING, "AVNU port invalid ");
    return;
  }
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  if (avenue_tsk_traced(lport, 0x01))
    dbg_printf("\ncomled_callback %d:%d ols=%d ", lport, status, static_cast<int>(p.online_state));
  if (status == 0) {
    p.online_state = AVNU_OLS_ONLINE;
  } else if (status == 3) {
    if (p.online_state != AVNU_OLS_IDLE) p.online_state = AVNU_OLS_WENT_OFFLINE;
  }
}

// ---- Operations nothing calls ----

void avenue_new_device() {
  for (WORD lport = 0; lport < AVENUE_LPORTS; ++lport) {
    const WORD idx = avenue_port_of(lport);
    if (idx >= AVENUE_PORTS) continue;
    tag_avenue_ctrl& p = avenue_ctrl[idx];
    std::lock_guard<std::recursive_mutex> hold(p.cs_startup);
    if (p.startup_time > 0 && p.startup_time < AVENUE_STARTUP_MS) p.startup_time = AVENUE_STARTUP_MS;
  }
}

DWORD avenue_sync_check(LPORT lport) {
  const WORD idx = avenue_port_of(lport);
  if (idx >= AVENUE_PORTS) {
    REPORT_ERROR(RPT_WARNING, "AVNU port not set up ");
    return 0;
  }
  tag_avenue_ctrl& p = avenue_ctrl[idx];
  lockw_logical_port(RM_AVNUHDLR, lport);
  bool idle = false;
  {
    std::lock_guard<std::recursive_mutex> hold(p.port_lock);
    idle = p.chassis_queue.start == 0xFFFF && p.module_queue.start == 0xFFFF && p.channel_queue.start == 0xFFFF;
  }
  const DWORD r = idle ? avenue_write_sync(lport) : 0;
  unlockw_logical_port(RM_AVNUHDLR, lport);
  return r;
}

const DRIVER_DESC avenue_driver = {
    .name = "AVENUE",
    .eval_form = SD_EVAL_TALLY,
    .change_post = avenue_change_post,
    .release_busy = avenue_busy,
};
