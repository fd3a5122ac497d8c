// The alarm network's request scheduler: every 500 ms one request at most, for the
// device at the head of the change queue or the next device of the port, and the
// configuration timer that applies the name overrides once the traffic has settled.
#include <algorithm>

#include "comm/comm_port_lock.h"
#include "drivers/inhouse/kmalma.h"
#include "drivers/inhouse/kmalma_object.h"
#include "platform/dbgout.h"
#include "platform/report.h"

namespace {

bool kmalma_sched_trace(const KMALMA_COMCTRL& port, WORD bit) {
  return kmalma::debug_port(port.link.logical_port) && (bit == 0 || (debug_output_verbosity & bit) != 0);
}

bool kmalma_sched_addressed(const ADDRESS& a) { return a.line != 0xFF && a.addr != 0xFF; }

void kmalma_sched_send(KMALMA_COMCTRL& port, const KMALMA_DEVCTRL& dev, std::initializer_list<BYTE> bytes) {
  BYTE frame[8];
  WORD n = 0;
  for (BYTE b : bytes) frame[n++] = b;
  kmalma::tx_write(port.link, dev.link, 1, n, frame);
}

// The configuration and status requests of a device that has its address, its channel
// count and its channels: TRUE when one went out.
bool kmalma_sched_channels(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev) {
  const LPORT lport = port.link.logical_port;
  for (WORD ch = 0; ch < dev.objects_reported && ch < KMALMA_CHANNELS; ++ch) {
    bool summary = false;
    {
      kmalma::Held<KMALMA_CHNL> chnl(dev.object_type, dev.object_list[ch]);
      if (!chnl) continue;
      if (chnl->object_type == 0xFFFF) {
        REPORT_ERROR(RPT_SOFTWARE, "");
        continue;
      }
      if (chnl->names_received < KMALMA_SIGNALS) {
        if (kmalma_sched_trace(port, 2))
          dbg_printf("\nALM[%d] requesting signal cfg for device idx %d signal %d", lport, dev.device_index,
                     chnl->names_received);
        kmalma_sched_send(port, dev, {KMALMA_APPL, 0x04, KMALMA_SIGCFGREQ, static_cast<BYTE>(ch),
                                      static_cast<BYTE>(chnl->names_received)});
        return true;
      }
      if (chnl->objects_received >= chnl->objects_reported) {
        chnl->csreqcnt = 0;
        continue;
      }
      if (chnl->csreqcnt != 0) ++chnl->csreqcnt;
      if (chnl->csreqcnt % 2 == 1) {
        summary = true;
      } else if (chnl->objects_received == 0) {
        dev.recd_signal = 0;
        dev.recd_condition = 0;
        if (kmalma_sched_trace(port, 2))
          dbg_printf("\nALM[%d] req'ing signal sts: devidx %d recd %d repd %d (first)", lport, dev.device_index,
                     chnl->objects_received, chnl->objects_reported);
        kmalma_sched_send(port, dev, {KMALMA_APPL, 0x07, KMALMA_SIGSTSREQ, static_cast<BYTE>(ch), 0, 0, 0, 2});
      } else {
        if (kmalma_sched_trace(port, 2))
          dbg_printf("\nALM[%d] req'ing signal sts: devidx %d recd %d repd %d (next)", lport, dev.device_index,
                     chnl->objects_received, chnl->objects_reported);
        kmalma_sched_send(port, dev, {KMALMA_APPL, 0x07, KMALMA_SIGSTSREQ, static_cast<BYTE>(ch), dev.recd_signal,
                                      dev.recd_condition, 0, 4});
      }
    }
    if (summary) kmalma_chnlsum_process(port, dev, 0, nullptr);
    return true;
  }
  return false;
}

// A fully configured device: its channel status, or its refresh timers.
void kmalma_sched_configured(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev) {
  const LPORT lport = port.link.logical_port;
  if (!dev.channel_status_request) {
    kmalma_chnlsum_process(port, dev, 0, nullptr);
    return;
  }
  const DWORD now = exec_timer_tick();
  dev.device_refresh_timer -= static_cast<LONG>(now - dev.gtick1);
  dev.gtick1 = now;
  if (dev.device_refresh_timer < 1) {
    if (kmalma_sched_trace(port, 2)) dbg_printf("\nALM[%d] device refresh", lport);
    if (!debug_flag[KMALMA_REFRESH_FLAG]) {
      dev.device_refresh_timer = KMALMA_DEVICE_REFRESH_MS;
      kmalma_device_refresh(port, dev);
    }
    return;
  }
  dev.status_refresh_timer -= static_cast<LONG>(now - dev.gtick2);
  dev.gtick2 = now;
  if (dev.status_refresh_timer < 1 && !debug_flag[KMALMA_REFRESH_FLAG]) {
    if (kmalma_sched_trace(port, 2)) dbg_printf("\nALM[%d] status refresh", lport);
    dev.status_refresh_timer = KMALMA_STATUS_REFRESH_MS;
    dev.channel_status_request = FALSE;
  }
}

// One request at most for one device, by how far its configuration has come.
void kmalma_sched_serve(KMALMA_COMCTRL& port, KMALMA_DEVCTRL& dev) {
  const LPORT lport = port.link.logical_port;
  bool acted = true;
  if (!kmalma_sched_addressed(dev.link.addr)) {
    ++port.retry_count;
    if (port.retry_count < KMALMA_ADDRESS_RETRIES && port.link.new_device.load() != KMALMA_NO_DEVICE) {
      if (kmalma_sched_trace(port, 0)) dbg_printf("\nALM[%d] device %d address pending", lport, dev.device_index);
    } else {
      port.link.new_device = dev.device_index;
      port.retry_count = 0;
      if (kmalma_sched_trace(port, 0)) dbg_printf("\nALM[%d] device %d address requested", lport, dev.device_index);
    }
  } else if (dev.objects_reported == 0) {
    if (kmalma_sched_trace(port, 2))
      dbg_printf("\nALM[%d] requesting device status for device idx %d", lport, dev.device_index);
    kmalma_sched_send(port, dev, {KMALMA_APPL, 0x02, KMALMA_DEVSTSREQ});
  } else if (dev.objects_received < dev.objects_reported) {
    if (kmalma_sched_trace(port, 2))
      dbg_printf("\nALM[%d] requesting channel config for device idx %d", lport, dev.device_index);
    kmalma_sched_send(port, dev, {KMALMA_APPL, 0x03, KMALMA_CHNLCFGREQ, static_cast<BYTE>(dev.objects_received)});
  } else {
    acted = dev.object_type != 0xFFFF && kmalma_sched_channels(port, dev);
  }
  if (acted) {
    port._cfg_timer = KMALMA_CFG_TIMER_MS;
    return;
  }
  kmalma_sched_configured(port, dev);
}

void kmalma_sched_rotate(std::vector<WORD>& list) {
  if (list.size() > 1) std::rotate(list.begin(), list.begin() + 1, list.end());
}

}  // namespace

BOOL kmalma_status_change_process(KMALMA_COMCTRL& port, LONG) {
  const LPORT lport = port.link.logical_port;
  for (size_t i = 0; i < port.change_list.size();) {
    const WORD index = port.change_list[i];
    KMALMA_DEVCTRL& dev = kmalma_devctrl[index];
    if (index == port.link.local_device_index) {
      ++i;
      continue;
    }
    const ADDRESS a = dev.link.addr;
    if (a.line == 0xFF || a.line == 0 || a.addr == 0xFF || a.addr == 0) {
      if (kmalma_sched_trace(port, 1)) dbg_printf("\nALM[%d] Remote device offline - removed from change queue ", lport);
    } else if (dev.object_type == 0xFFFF || dev.objects_reported == 0) {
      if (kmalma_sched_trace(port, 1))
        dbg_printf("\nALM[%d] Remote device unconfigured - removed from change queue ", lport);
    } else {
      if (kmalma_sched_trace(port, 1)) dbg_printf("\nALM[%d] TX chnlstsreq from change queue", lport);
      kmalma_sched_send(port, dev, {KMALMA_APPL, 0x03, KMALMA_CHNLSTSREQ, 0x00});
      // The served device waits at the tail: one silent controller does not hold the head.
      port.change_list.erase(port.change_list.begin() + static_cast<std::ptrdiff_t>(i));
      port.change_list.push_back(index);
      return TRUE;
    }
    port.change_list.erase(port.change_list.begin() + static_cast<std::ptrdiff_t>(i));
    dev.queued = false;
  }
  return FALSE;
}

void kmalma_device_address_request(KMALMA_COMCTRL& port, LONG elapsed) {
  const KMALMA_LINKDEV* local = kmalma::link_device(port.link.local_device_index);
  if (local == nullptr || !kmalma_sched_addressed(local->addr)) return;
  LogicalPortLockInline lock(RM_KMALMA, port.link.logical_port);
  if (port._tx_addreq_timer > 0) port._tx_addreq_timer -= elapsed;
  if (port._tx_addreq_timer >= 1) return;
  port._tx_addreq_timer = KMALMA_STEP_MS;
  rws_lockw(&port.rws);
  // A change-queue step gives the next step to the device list.
  const bool queue_turn = !port.change_step_taken;
  port.change_step_taken = queue_turn && kmalma_status_change_process(port, elapsed);
  if (!port.change_step_taken && !port.device_list.empty()) {
    const WORD first = port.device_list.front();
    if (first != port.link.local_device_index) kmalma_sched_serve(port, kmalma_devctrl[first]);
    kmalma_sched_rotate(port.device_list);
    if (port.device_list.front() == port.link.local_device_index) kmalma_sched_rotate(port.device_list);
  }
  rws_unlockw(&port.rws);
}

void kmalma_cfg_timeout_process(LPORT, KMALMA_COMCTRL& port, LONG elapsed) {
  int left = port._cfg_timer.load();
  if (left < 1) return;
  left -= static_cast<int>(elapsed);
  if (left >= 1) {
    port._cfg_timer = left;
    return;
  }
  port._cfg_timer = 0;
  kmalma_name_override_refresh(port);
}

void kmalma_device_refresh(KMALMA_COMCTRL&, KMALMA_DEVCTRL& dev) {
  dev.objects_received = 0;
  dev.objects_bitmap = 0;
  if (dev.object_type == 0xFFFF) return;
  for (OBJIDX ch : dev.object_list) {
    kmalma::Held<KMALMA_CHNL> chnl(dev.object_type, ch);
    if (!chnl) continue;
    chnl->objects_received = 0;
    std::fill(std::begin(chnl->objects_bitmap), std::end(chnl->objects_bitmap), 0);
    chnl->names_received = 0;
    chnl->names_bitmap = 0;
    if (chnl->object_type == 0xFFFF) continue;
    for (OBJIDX sg : chnl->object_list) {
      kmalma::Held<KMALMA_SIGN> sign(chnl->object_type, sg);
      if (!sign) continue;
      chnl->csreqcnt = 1;
      sign->objects_received = 0;
      sign->objects_bitmap = 0;
    }
  }
}
