// Panel data events, the request operations and the hardware-monitor readings.
#include "panel/zez_event.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/serial/comasync.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "panel/panel_options.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "queue/queueevt.h"

// Carries events and requests from other threads to the panel port tasks. Both event entry points
// pack their values and names through queue_record, which appends to the port's queue under
// cs_uipqueue and then signals the port; the task takes one event per call with
// zez_data_event_unqueue, which signals again while more remain. Requests that carry state store
// it first, then set a request bit and signal. Online-device requests wait in a one-entry mailbox
// under online_lock until they are polled. The sensor files are read into stored readings, so that
// a changed value can request a page.
const char* const uipevent_names[ZEZ_DATA_EVENT_COUNT] = {
    "PANEL_RESTART", "FIRMWARE_REQUEST", "PAGE_CHANGE",     "DATA_ENTRY",        "COMLED_CHANGE",
    "NEW_IPPORT",    "DEL_IPPORT",       "NEW_SRVPORT",     "DEL_SRVPORT",       "NEW_SOCKET",
    "DEL_SOCKET",    "IPTX",             "IPRX",            "UDPTX",             "UDPRX",
    "TICK",          "IPPORT_TIMEOUT",   "USER_MESSAGE",    "SUMMARY_MESSAGE",   "CELL_WRITE",
    "PAGE_REFRESH",  "TIMER_PREVAL",     "NEW_GPI_PORT",    "GPI_OUTPUT_CHANGE", "GPI_INPUT_CHANGE",
    "LED_CHANGE",
};

BOOL zez_screen_capture = FALSE;
BOOL vur_version_override = FALSE;
DWORD qmx_vur_command = 0;
DWORD qmx_ports_closing = 0;
LONG qmx_cpu_reading[ZEZ_CPU_READINGS];
WORD cpureading_mode = 0;
// Same order as kReadings. The limits are inclusive and apply to the Celsius value even when
// Fahrenheit is shown: 5000 (50.00 degrees) passes, 5001 is a fault.
const LONG qmx_cpu_reading_min[ZEZ_CPU_READINGS] = {0, 0, 600, 600};
const LONG qmx_cpu_reading_max[ZEZ_CPU_READINGS] = {5000, 5000, 20000, 20000};

namespace {

// Start index of an empty queue.
constexpr WORD kNone = 0xFFFF;

// Online-device requests of the front panel for the setup console.
std::mutex online_lock;
BOOL find_online_devices = FALSE;
BOOL setup_online_device_roq = FALSE;
BOOL setup_online_device_active = FALSE;
unsigned long long setup_online_device_mac = 0, setup_online_device_ip = 0, setup_online_device_subnet = 0,
                   setup_online_device_gateway = 0;

// The table is indexed by code, so its names must stay in code order; a code of 26 or more traces
// as "?".
const char* event_name(WORD code) { return code < ZEZ_DATA_EVENT_COUNT ? uipevent_names[code] : "?"; }

// Packs the values first, then name1 and name2, each with its NUL, and stores the names as offsets
// into the buffer. With two values and name1 "AB", the values fill bytes 0-7, name1 starts at 8
// and the buffer part ends at 11, so the entry is 12 + 11 = 23 bytes long.
BOOL queue_record(WORD port_no, WORD data_event, WORD line, const char* name1, const char* name2, WORD info_count,
                  const DWORD* values) {
  if (port_no >= ZEZ_PORT_COUNT) return FALSE;
  if (debug_flag[102] || !serial_enable) return FALSE;
  if (info_count > ZEZ_EVENT_VALUES_MAX) {
    REPORT_ERROR(RPT_FATAL, "ZEZ data event with more than 8 values");
    return FALSE;
  }
  // Zeroed because the name copies below leave out the NUL and rely on the byte already being 0.
  ZEZ_DATA_EVENT_INFO rec{};
  const size_t room = sizeof rec.buffer - 4U * info_count;
  const size_t len1 = name1 ? strnlen(name1, sizeof rec.buffer) + 1 : 0;
  const size_t len2 = name2 ? strnlen(name2, sizeof rec.buffer) + 1 : 0;
  if (len1 + len2 > room) {
    REPORT_ERROR(RPT_SOFTWARE, "ZEZ data event names too long");
    return FALSE;
  }
  ZEZ_PORT& p = zez_control[port_no];
  if (info_count) std::memcpy(rec.buffer, values, 4U * info_count);
  size_t at = 4U * info_count;
  if (name1) {
    rec.name1 = static_cast<WORD>(at);
    std::memcpy(rec.buffer + at, name1, len1 - 1);
    at += len1;
  }
  if (name2) {
    rec.name2 = static_cast<WORD>(at);
    std::memcpy(rec.buffer + at, name2, len2 - 1);
    at += len2;
  }
  rec.line = line;
  const WORD length = static_cast<WORD>(ZEZ_EVENT_HEADER + at);
  rec.length = length;

  // Stay at -1 unless an event is dropped; set under the queue lock and printed after it is
  // released.
  long dropped_count = -1;
  long dropped_age = -1;
  {
    // The trace lock keeps the trace lines in queue order; it is taken only when tracing,
    // so that the callers do not queue up on a second lock for nothing.
    std::unique_lock<std::mutex> trace_order(cs_uipdebug, std::defer_lock);
    // Where both locks are held, cs_uipdebug is taken before cs_uipqueue; the reverse order
    // elsewhere could deadlock. The length printed is the one before this event is added.
    if (debug_flag[64] && (debug_output_verbosity & 2)) {
      trace_order.lock();
      dbg_printf("\nuip_data_event evt=%02d qlen=%04d %s line=%04d ", data_event, p._event_queue_length,
                 event_name(data_event), line);
    }
    std::lock_guard<std::mutex> hold(p.cs_uipqueue);
    const DWORD now = exec_timer_tick();  // one clock read for the stamp and the age check
    rec.gtick = now;
    if (!_queueEvent_after(data_event, reinterpret_cast<const BYTE*>(&rec), length, p._event_queue_end,
                           &p._event_queue_start, &p._event_queue_end, __FILE__, line)) {
      REPORT_ERROR(RPT_SOFTWARE, "ZEZ data event not queued");
      return FALSE;
    }
    ++p._event_queue_length;
    // The new event is already counted here: with a limit of 100, the 101st makes the length 101
    // and the oldest one goes. The age rule is tried only when the limit rule did not apply, and a
    // zero setting turns its rule off.
    if (!debug_flag[86]) {
      if (event_queue_limit != 0 && p._event_queue_length > event_queue_limit) {
        if (_unqueueEvent(nullptr, nullptr, 0, p._event_queue_start, &p._event_queue_start, &p._event_queue_end,
                          __FILE__, __LINE__))
          --p._event_queue_length;
        dropped_count = p._event_queue_length;
      } else if (event_queue_timeout != 0 && p._event_queue_start != kNone) {
        ZEZ_DATA_EVENT_INFO head{};
        WORD type = 0;
        // Reads the oldest entry's stamp without removing it.
        queueEvent_forward(&type, reinterpret_cast<BYTE*>(&head), sizeof head, p._event_queue_start);
        // Unsigned subtraction keeps the age right across a wrap of the tick: 0x00000010 -
        // 0xFFFFFFF0 gives 0x20, or 32.
        const long age = static_cast<long>(static_cast<DWORD>(now - head.gtick));
        if (age > event_queue_timeout &&
            _unqueueEvent(nullptr, nullptr, 0, p._event_queue_start, &p._event_queue_start, &p._event_queue_end,
                          __FILE__, __LINE__)) {
          --p._event_queue_length;
          dropped_age = age;
        }
      }
    }
  }
  // The queue keeps its newest events by design (its limit and age bound): a dropped one
  // is a trace of the module's, printed under its debug flag like its other traces.
  if (debug_flag[64] && dropped_count >= 0)
    dbg_printf("\n%sMain event dropped from queue (quecnt=%ld) ", zez_port_name[port_no], dropped_count);
  if (debug_flag[64] && dropped_age >= 0)
    dbg_printf("\n%s Main event dropped from queue (age=%ld) ", zez_port_name[port_no], dropped_age);
  zez_signal(port_no);
  return TRUE;
}

// A hardware-monitor reading.
struct CpuReading {
  const char* file;
  // Brings the file's number to the stored unit: a raw 45000 divided by 10 is 4500, meaning 45.00
  // degrees.
  LONG divisor;
  const char* celsius;
  const char* fahrenheit;  // null: none
};
// The index is shared with the limit tables, the stored readings and the caller's arrays, so a new
// row needs its place in each of them.
const CpuReading kReadings[ZEZ_CPU_READINGS] = {
    {"/sys/devices/platform/w83627ehf.3232/temp1_input", 10, "\xB0\x1A" "C\x10" "CPU",
     "\xB0\x1A" "F\x10" "CPU"},
    {"/sys/devices/platform/w83627ehf.3232/temp2_input", 10, "\xB0\x1A" "C\x10" "SYSTEM",
     "\xB0\x1A" "F\x10" "SYSTEM"},
    {"/sys/devices/platform/w83627ehf.3232/fan2_input", 1, "RPM FAN 1", nullptr},
    {"/sys/devices/platform/w83627ehf.3232/fan4_input", 1, "RPM FAN 2", nullptr},
};

// One line of a reading's file; false when unreadable.
bool read_value(const char* unit_path, long* value) {
  char path[QMX_PATH_MAX];
  if (qmx_root_resolve(path, sizeof path, unit_path) == 0) return false;
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char line[100];
  const bool ok = std::fgets(line, 99, f) != nullptr;
  std::fclose(f);
  if (!ok) return false;
  char* end = nullptr;
  *value = std::strtol(line, &end, 10);
  // Text that does not begin with a number counts as unreadable, so the caller keeps its previous
  // reading instead of taking a 0.
  return end != line;
}

}  // namespace

BOOL zez_data_event(WORD port_no, WORD data_event, WORD line, const char* name1, const char* name2,
                    unsigned info_count, ...) {
  DWORD values[ZEZ_EVENT_VALUES_MAX] = {};
  va_list ap;
  va_start(ap, info_count);
  // Reads each argument as an int, so callers must pass int-sized values, not 64-bit ones. The
  // loop stops at eight, but the full count is passed on, so that queue_record refuses the event
  // rather than queueing a shortened one.
  for (WORD i = 0; i < info_count && i < ZEZ_EVENT_VALUES_MAX; ++i) values[i] = static_cast<DWORD>(va_arg(ap, int));
  va_end(ap);
  // A count beyond a WORD still reads as too many values.
  const WORD count = static_cast<WORD>(info_count > 0xFFFFu ? 0xFFFFu : info_count);
  return queue_record(port_no, data_event, line, name1, name2, count, values);
}

BOOL zez_data_event_array(WORD port_no, WORD data_event, int line, const char* name1, const char* name2,
                          WORD info_count, const DWORD* values) {
  return queue_record(port_no, data_event, static_cast<WORD>(line), name1, name2, info_count, values);
}

BOOL zez_data_event_unqueue(WORD port_no, WORD* data_event, ZEZ_DATA_EVENT_INFO* info, WORD* length) {
  if (port_no >= ZEZ_PORT_COUNT) return FALSE;
  ZEZ_PORT& p = zez_control[port_no];
  WORD type = 0;
  WORD left = 0;
  bool more = false;
  {
    std::lock_guard<std::mutex> hold(p.cs_uipqueue);
    if (p._event_queue_start == kNone) return FALSE;
    // The counter is kept beside the linked entries; the test stops it from going below zero if
    // the two disagree.
    if (p._event_queue_length > 0)
      --p._event_queue_length;
    else
      REPORT_ERROR(RPT_SOFTWARE, "ZEZ data event queue length mismatch");
    std::memset(info, 0, sizeof *info);
    const BOOL ok = _unqueueEvent(&type, reinterpret_cast<BYTE*>(info), sizeof *info, p._event_queue_start,
                                  &p._event_queue_start, &p._event_queue_end, __FILE__, __LINE__);
    if (!ok) return FALSE;
    // Copied while the lock is held, since other threads may change the queue before the trace and
    // the signal below.
    left = p._event_queue_length;
    more = p._event_queue_start != kNone;
  }
  // The trace and the wake-up of the port task are done with the queue free, so the
  // callers queueing events do not wait on them.
  *data_event = type;
  if (length) *length = info->length;
  if (debug_flag[64] && (debug_output_verbosity & 2))
    dbg_printf("\nuip_data_unque evt=%02d qlen=%04d %s ", type, left, event_name(type));
  if (more) zez_signal(port_no);
  return TRUE;
}

void zez_data_event_flush(WORD port_no) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  ZEZ_PORT& p = zez_control[port_no];
  std::lock_guard<std::mutex> hold(p.cs_uipqueue);
  while (p._event_queue_start != kNone)
    if (!_unqueueEvent(nullptr, nullptr, 0, p._event_queue_start, &p._event_queue_start, &p._event_queue_end,
                       __FILE__, __LINE__))
      break;
  // Both ends and the counter are reset under the same lock, so the next insertion starts from an
  // empty queue.
  p._event_queue_start = p._event_queue_end = kNone;
  p._event_queue_length = 0;
}

WORD zez_data_event_queue_length(WORD port_no) {
  if (port_no >= ZEZ_PORT_COUNT) return 0;
  std::lock_guard<std::mutex> hold(zez_control[port_no].cs_uipqueue);
  return zez_control[port_no]._event_queue_length;
}

// ---- Requests ----

void zez_signal(WORD port_no) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  if (zez_control[port_no]._event_tx_req) SetEvent(zez_control[port_no]._event_tx_req);
}

namespace {
// The bits are set before the signal, so that a task woken by it finds them.
void request_and_signal(WORD port_no, WORD bits) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  zez_request(port_no, bits);
  zez_signal(port_no);
}
}  // namespace

void zez_set_device_event(WORD port_no) { request_and_signal(port_no, TXQ_DEV_DEF); }
void zez_set_deviceonline_event(WORD port_no) { request_and_signal(port_no, TXQ_DOL_STS); }

void zez_set_qmx_cpu_event(WORD port_no) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  // Called with null outputs just to refresh the stored readings. These are shared by both ports,
  // so a change is reported once, to the call that first sees it.
  if (get_cpu_info(nullptr, nullptr, nullptr, nullptr, 0)) request_and_signal(port_no, TXQ_QMXCPU_STS);
}

void zez_set_panel_override_update(WORD port_no, BOOL status_mask, WORD status, DWORD timeout, const char* message) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  ZEZ_PORT& p = zez_control[port_no];
  bool changed = false;
  if (status_mask && p._panel_override_status != status) {
    p._panel_override_status = status;
    changed = true;
  }
  if (p._panel_override_timeout != timeout) {
    p._panel_override_timeout = timeout;
    changed = true;
  }
  if (message) {
    // Cut before comparing, so two messages that differ only after character 140 count as equal
    // and request nothing.
    char cut[sizeof p._panel_override_message];
    std::snprintf(cut, sizeof cut, "%.140s", message);
    if (std::strcmp(cut, p._panel_override_message) != 0) {
      std::memcpy(p._panel_override_message, cut, sizeof cut);
      changed = true;
    }
  }
  if (changed) request_and_signal(port_no, TXQ_PO_STS);
}

void zez_set_watchdog_update(WORD port_no, DWORD timeout) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  ZEZ_PORT& p = zez_control[port_no];
  if (p._panel_override_watchdog == timeout) return;
  p._panel_override_watchdog = timeout;
  request_and_signal(port_no, TXQ_PO_STS);
}

void zez_set_gpio_update(WORD port_no, WORD lport, WORD dport, WORD, WORD state, BOOL isoutput) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  ZEZ_PORT& p = zez_control[port_no];
  p._gpio_lport = lport;
  p._gpio_dport = dport;
  if (isoutput)
    p._gpio_output_status = state;
  else
    p._gpio_input_status = state;
}

void vur_set_command(WORD port_no, WORD command) {
  if (port_no >= ZEZ_PORT_COUNT) return;
  // One command is held for both ports; a later one replaces it.
  qmx_vur_command = command;
  request_and_signal(port_no, TXQ_QMX_STS);
}

void vur_version_override_enable() {
  vur_version_override = TRUE;
  dbg_printf("\nVUR version override requested ");
}

void uipmain_force_firmware_update() {
  dbg_printf("\nForcing ZEZ panel reset");
  // This reset and the screen capture raise the same request bit on port 0; the flag tells them
  // apart and so is set before the request.
  zez_screen_capture = FALSE;
  request_and_signal(0, TXQ_PNL_RST);
}

void uipmain_start_screen_capture() {
  dbg_printf("\nBegin ZEZ screen capture");
  zez_screen_capture = TRUE;
  request_and_signal(0, TXQ_PNL_RST);
}

void zez_main_gpi_check(WORD) {}

void zez_find_online_devices() {
  std::lock_guard<std::mutex> hold(online_lock);
  find_online_devices = TRUE;
}

BOOL zez_find_online_devices_now() {
  std::lock_guard<std::mutex> hold(online_lock);
  // Read and cleared under one lock, so several requests made before a poll are reported as one.
  const BOOL was = find_online_devices;
  find_online_devices = FALSE;
  return was;
}

void zez_setup_online_device(BOOL roq, unsigned long long mac, unsigned long long ip, unsigned long long subnet,
                             unsigned long long gateway) {
  std::lock_guard<std::mutex> hold(online_lock);
  setup_online_device_roq = roq;
  setup_online_device_mac = mac;
  setup_online_device_ip = ip;
  setup_online_device_subnet = subnet;
  setup_online_device_gateway = gateway;
  setup_online_device_active = TRUE;
}

BOOL zez_setup_online_device_now(BOOL* roq, unsigned long long* mac, unsigned long long* ip,
                                 unsigned long long* subnet, unsigned long long* gateway) {
  std::lock_guard<std::mutex> hold(online_lock);
  // The outputs are left untouched when no request is pending.
  if (!setup_online_device_active) return FALSE;
  *roq = setup_online_device_roq;
  *mac = setup_online_device_mac;
  *ip = setup_online_device_ip;
  *subnet = setup_online_device_subnet;
  *gateway = setup_online_device_gateway;
  setup_online_device_active = FALSE;
  // A request with an IP address is finished once handed out, and clearing both fields keeps the
  // rearm from repeating it. One with a MAC but IP 0 stays stored, so the next rearm makes it
  // active again.
  if (setup_online_device_ip != 0) setup_online_device_mac = setup_online_device_ip = 0;
  return TRUE;
}

void zez_setup_online_device_rearm() {
  std::lock_guard<std::mutex> hold(online_lock);
  if (setup_online_device_mac != 0 || setup_online_device_ip != 0) setup_online_device_active = TRUE;
}

// ---- Hardware monitor ----

BOOL get_cpu_info(BOOL* cpu_health, LONG* cpu_reading, const char** cpu_reading_label, char* cpu_info, WORD) {
  // In alternating mode, bit 3 of the seconds picks the unit: a tick of 9000 gives 9 & 8 = 8,
  // Fahrenheit, and 16000 gives 16 & 8 = 0, Celsius again.
  bool fahrenheit;
  if (cpureading_mode >= 2)
    fahrenheit = true;
  else if (cpureading_mode == 1)
    fahrenheit = false;
  else
    fahrenheit = (((exec_timer_tick() & 0x7FFFFFFFU) / 1000U) & 8U) != 0;
  BOOL changed = FALSE;
  for (WORD i = 0; i < ZEZ_CPU_READINGS; ++i) {
    const CpuReading& r = kReadings[i];
    long raw = 0;
    // An unreadable file leaves the last value in place and is no change. A fan that was never
    // read stays at 0, below its minimum of 600, and so shows as a fault.
    if (read_value(r.file, &raw)) {
      const LONG v = static_cast<LONG>(raw / r.divisor);
      if (v != qmx_cpu_reading[i]) {
        qmx_cpu_reading[i] = v;
        changed = TRUE;
      }
    }
    const LONG v = qmx_cpu_reading[i];
    const bool in_f = fahrenheit && r.fahrenheit != nullptr;
    // TRUE means outside the limits.
    if (cpu_health) cpu_health[i] = (v < qmx_cpu_reading_min[i] || v > qmx_cpu_reading_max[i]) ? TRUE : FALSE;
    // Hundredths of a degree throughout: 4500 * 9 / 5 + 3200 = 11300, or 113.00 F. Value and label
    // test the same in_f, so they agree on the unit.
    if (cpu_reading) cpu_reading[i] = in_f ? v * 9 / 5 + 3200 : v;
    if (cpu_reading_label) cpu_reading_label[i] = in_f ? r.fahrenheit : r.celsius;
  }
  if (cpu_info) cpu_info[0] = 0;
  return changed;
}
