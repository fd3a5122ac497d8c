// The remote panel model's records and its input report ring (see zovir.h).
#include <cstring>

#include "config/console/console_options.h"
#include "exec/exec.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport.h"
#include "gpi/zovir.h"

ZOVIR_LOGICAL_PORT zovir_lport[ZOVIR_LPORTS];
ZOVIR_PORT zovir_port_ctrl[ZOVIR_BUS_PORTS];

namespace {

// The ring: positions count modulo its size; record 0 is never written before the
// first wrap. `get1` is the console and web reader's, `get3` the tally reader's.
struct ReportRing {
  std::mutex lock;
  tag_zovir_gpi_input_report_queue records[ZOVIR_REPORT_RING];
  WORD put = 0;
  WORD get1 = 0;
  WORD get3 = 0;
};
ReportRing ring;

WORD next_position(WORD position) { return static_cast<WORD>((position + 1) % ZOVIR_REPORT_RING); }

// Advances a reader's position over up to `room` records and copies them out; the
// number taken (0 when the reader is level with the writer).
size_t take(WORD ReportRing::*reader, tag_zovir_gpi_input_report_queue* out, size_t room) {
  std::lock_guard<std::mutex> hold(ring.lock);
  size_t n = 0;
  while (n < room && ring.*reader != ring.put) {
    ring.*reader = next_position(ring.*reader);
    out[n++] = ring.records[ring.*reader];
  }
  return n;
}

constexpr size_t kBatch = 64;

}  // namespace

void zovir_records_init() {
  for (ZOVIR_LOGICAL_PORT& l : zovir_lport) {
    std::lock_guard<std::mutex> hold(l.cs_main_task);
    l.main_task_no.store(ZOVIR_NO_TASK);
    l.port_idx = ZOVIR_BUS_NONE;
    l.format[0] = 0;
    l.device_index = 0xFFFF;
    l.task_created = FALSE;
  }
  for (ZOVIR_PORT& p : zovir_port_ctrl) {
    p.device_index = 0xFFFF;
    p.logical_port = 0;
    p.base_address = ZOVIR_BASE_NONE;
    p.comled_hdl = 0xFFFF;
    p.port_idx = ZOVIR_BUS_PORTS;
    for (ZOVIR_DEVC& d : p.devctrl) {
      // A slot's pattern stores, once made, stay with it for the whole run.
      BYTE* pattern = d.flash_pattern;
      BYTE* mask = d.flash_mask;
      if (pattern) std::memset(pattern, 0, 256 * 5);
      if (mask) std::memset(mask, 0, 256 * 5);
      d = ZOVIR_DEVC{};
      d.flash_pattern = pattern;
      d.flash_mask = mask;
      d.device_loc = 0xFFFF;
      d.device_index = 0xFFFF;
      d.base_address = ZOVIR_BASE_NONE;
    }
  }
  std::lock_guard<std::mutex> hold(ring.lock);
  ring.put = ring.get1 = ring.get3 = 0;
  std::memset(ring.records, 0, sizeof ring.records);
}

BOOL zovir_input_channel(LPORT logical_port, WORD device_no, UINT input, WORD* channel) {
  if (logical_port >= ZOVIR_LPORTS || device_no >= ZOVIR_DEVICES) return FALSE;
  const WORD bus = zovir_lport[logical_port].port_idx;
  if (bus >= ZOVIR_BUS_PORTS) return FALSE;
  const ZOVIR_PORT& p = zovir_port_ctrl[bus];
  *channel = static_cast<WORD>(p.base_address + p.devctrl[device_no].base_address + input);
  return TRUE;
}

void zovir_gpi_input_report(LPORT logical_port, WORD device_no, UINT address, BOOL state) {
  const tag_zovir_gpi_input_report_queue edge{logical_port, device_no, address, state};
  zovir_gpi_input_reports(&edge, 1);
}

void zovir_gpi_input_reports(const tag_zovir_gpi_input_report_queue* edges, size_t count) {
  if (count == 0) return;
  {
    std::lock_guard<std::mutex> hold(ring.lock);
    for (size_t i = 0; i < count; ++i) {
      const WORD next = next_position(ring.put);
      if (next == ring.get1 || next == ring.get3) break;  // full: the rest is dropped
      ring.records[next] = edges[i];
      ring.put = next;
    }
  }
  zovir_wake(edges[0].logical_port);
}

void zovir_wake(LPORT logical_port) {
  if (logical_port >= ZOVIR_LPORTS) return;
  const TASKHDL task = zovir_lport[logical_port].main_task_no.load();
  if (task < ZOVIR_NO_TASK) exec_message_wake(task);
}

void zovir_gpi_input_report_execute1() {
  tag_zovir_gpi_input_report_queue batch[kBatch];
  while (const size_t n = take(&ReportRing::get1, batch, kBatch)) {
    // With the console reports off the reader still keeps up with the writer, so that
    // the ring does not fill for the tally reader.
    if (!qmvnet_gpi_update_enable) continue;
    for (size_t i = 0; i < n; ++i) {
      const tag_zovir_gpi_input_report_queue& r = batch[i];
      WORD channel;
      if (zovir_input_channel(r.logical_port, r.device_no, r.address, &channel))
        gpiport_gpi_update_request(r.logical_port, channel, r.state);
    }
  }
}

void zovir_gpi_input_report_execute3() {
  tag_zovir_gpi_input_report_queue batch[kBatch];
  while (const size_t n = take(&ReportRing::get3, batch, kBatch)) {
    for (size_t i = 0; i < n; ++i) {
      const tag_zovir_gpi_input_report_queue& r = batch[i];
      WORD channel;
      if (zovir_input_channel(r.logical_port, r.device_no, r.address, &channel))
        gpi_hooks._tally_queue_change_list_update(channel, TIOBJ_GPI, __FILE__, __LINE__);
    }
  }
}
