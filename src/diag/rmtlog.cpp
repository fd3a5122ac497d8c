// Remote log on TCP port 10022.
#include "diag/rmtlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "diag/diag_tcp.h"
#include "exec/etslink.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "gpi/dio5312.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/router.h"
#include "router/routerio.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"

BOOL rmtlog_include_realtime = FALSE;
BOOL rmtlog_overrun = FALSE;
BOOL rmtlog_client_online = FALSE;
TASKHDL rmtlog_task_no = TASK_NONE;

namespace {

constexpr DWORD kRmtlogTaskStack = 12096;
constexpr int kRmtlogTaskPriority = 2;
constexpr DWORD kRmtlogSendTimeoutMs = 100;
constexpr int kFormatSize = 4096;
constexpr int kPrintfSize = 1008;
constexpr int kDebugFlag = 60;
constexpr MEMIDX kRmtlogNoRouter = 0xFFFF;

tag_rmt_log rmt_log[RMT_LOG_RECORDS];
WORD rmt_log_put = 0;  // next record to write
WORD rmt_log_get = 0;  // next record to send
DWORD rmt_log_length = 0;

// Serialises the producers' slot reservation and fill, and the task's ring reset.
std::mutex put_mx;
// Guards the hand-over of a new client from the accept thread.
std::mutex handover_mx;
WORD rmtlog_listen_handle = RMTLOG_NO_HANDLE;
WORD rmtlog_new_client = RMTLOG_NO_HANDLE;
HANDLE rmtlog_wait_event = nullptr;
// The client the thread listing prints to (rmtlog_printf), only while it runs.
WORD rmtlog_listing_client = RMTLOG_NO_HANDLE;

WORD rmtlog_load(const WORD& v) { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
void store(WORD& v, WORD value) { __atomic_store_n(&v, value, __ATOMIC_RELEASE); }

bool traced() { return debug_flag[kDebugFlag] && (debug_output_verbosity & 1); }

BOOL logging() { return rmtlog_enable != RMTLOG_OFF && __atomic_load_n(&rmtlog_client_online, __ATOMIC_ACQUIRE); }

// Reserves and fills one record; store(dst, i) writes item i. FALSE when the ring was full.
template <class Fill>
void append(WORD event, WORD line, WORD size, WORD count, const Fill& fill) {
  if (!logging()) return;
  bool wake = false;
  {
    std::lock_guard<std::mutex> g(put_mx);
    const WORD put = rmt_log_put;
    const WORD next = static_cast<WORD>((put + 1) % RMT_LOG_RECORDS);
    if (next == rmtlog_load(rmt_log_get)) {
      __atomic_store_n(&rmtlog_overrun, TRUE, __ATOMIC_RELEASE);
      return;
    }
    tag_rmt_log& r = rmt_log[put];
    r.event = event;
    r.line = line;
    if (rmtlog_include_realtime) get_time(&r.dostime);
    r.time = static_cast<LONG>(read_timer_tick() & 0x7FFFFFFF);
    // A thread the emulation layer has not listed has no id: 0.
    const DWORD tid = FindCurrentThreadId();
    r.threadID = tid < EXEC_THREAD_IDS ? tid : 0;
    const WORD items = fill(r.buffer);
    r.length = static_cast<BYTE>(items);
    r.size = static_cast<BYTE>(size);
    rmt_log_length += items;
    store(rmt_log_put, next);
    wake = rmt_log_length > 100;
  }
  (void)count;
  if (wake && rmtlog_wait_event) SetEvent(rmtlog_wait_event);
}

void reset_ring() {
  std::lock_guard<std::mutex> g(put_mx);
  store(rmt_log_put, 0);
  store(rmt_log_get, 0);
}

void close_handle(WORD* handle) {
  if (*handle == RMTLOG_NO_HANDLE) return;
  _TCPIPUninstall2(*handle, __FILE__, __LINE__);
  *handle = RMTLOG_NO_HANDLE;
}

COMERR send_text(WORD client, const char* text) {
  return rmtlog_send_message(client, text, static_cast<WORD>(strlen(text)), kRmtlogSendTimeoutMs);
}

// One pool's names: "0x%04x,%03d router::name ". Stops at the first failed send.
void list_io_names(WORD client, bool outputs) {
  send_text(client, outputs ? "\r\n\r\nROUTER OUTPUT NAMES: " : "\r\n\r\nROUTER INPUT NAMES: ");
  const WORD array = static_cast<WORD>(outputs ? atp_router_output : atp_router_input);
  for (WORD i = 0; array_scan2(array, &i); ++i) {
    MEMIDX router = kRmtlogNoRouter;
    void* p = array_lock_element(array, i, __FILE__, __LINE__);
    if (!p) continue;
    router = outputs ? static_cast<ROUTER_OUTPUT*>(p)->router : static_cast<ROUTER_INPUT*>(p)->router;
    array_unlock_element(array, __FILE__, __LINE__);
    char rname[21] = "";
    char ioname[21] = "";
    char line[96];
    if (router == kRmtlogNoRouter || router_get_name(router, rname, 20) == 0) {
      snprintf(line, sizeof line, "\r\n0x%04x,%03d ?::? ", i, i);
    } else {
      const WORD n = outputs ? get_router_output_name(router, ioname, 20, 1, i)
                             : get_router_input_name(router, ioname, 20, 1, i);
      ioname[n < 20 ? n : 20] = '\0';
      snprintf(line, sizeof line, n ? "\r\n0x%04x,%03d %s::%s " : "\r\n0x%04x,%03d %s::? ", i, i, rname, ioname);
    }
    if (send_text(client, line) != COMERR_OK) return;
  }
}

void list_status_devices(WORD client) {
  send_text(client, "\r\n\r\nSTATUS DEVICE NAMES: ");
  SDVIDX index = 0;
  OBJIDX objidx = 0xFFFF;
  while (sdvalloc_scan_all(&index, &objidx)) {
    char name[28] = "";
    statdev_get_name(name, sizeof name, index);
    const unsigned port = (index >> 16) & 0x7FF;
    char line[64];
    snprintf(line, sizeof line, "\r\n0x%04x,%03u %s ", port, port, name);
    if (send_text(client, line) != COMERR_OK) return;
  }
}

void send_header(WORD client) {
  dostime_t now;
  get_time(&now);
  char line[64];
  snprintf(line, sizeof line, "\r\nRMTLOG started at %d:%d:%d\r\n", now.hour, now.minute, now.second);
  send_text(client, line);
  list_io_names(client, true);
  list_io_names(client, false);
  list_status_devices(client);
  {
    std::lock_guard<std::mutex> g(handover_mx);
    rmtlog_listing_client = client;
  }
  EtsDumpThreads(rmtlog_printf);
  {
    std::lock_guard<std::mutex> g(handover_mx);
    rmtlog_listing_client = RMTLOG_NO_HANDLE;
  }
  send_text(client, "\r\n\r\nROQ DEVICES: ");
  for (int slot = 0; slot < RMTLOG_ROQ_SLOTS; ++slot) {
    snprintf(line, sizeof line, "\r\n%02d %08lx ", slot, static_cast<unsigned long>(dio5312_device_address(static_cast<WORD>(slot))));
    send_text(client, line);
  }
}

DWORD rmtlog_task(void*) {
  const TASKHDL me = rmtlog_task_no;
  __atomic_store_n(&rmtlog_client_online, FALSE, __ATOMIC_RELEASE);
  WORD listen = RMTLOG_NO_HANDLE;
  const COMERR rc = diag_tcp_listen(RMTLOG_TCP_PORT, rmtlog_conect_callback, &listen);
  if (rc != COMERR_OK) {
    dbg_printf("\nRmtLogger setup error %d ", static_cast<int>(rc));
  } else {
    dbg_printf("\nRmtLogger listening on port %d ", RMTLOG_TCP_PORT);
  }
  rmtlog_listen_handle = listen;
  WORD client = RMTLOG_NO_HANDLE;
  static char text[kFormatSize];
  while (rmtlog_enable != RMTLOG_OFF) {
    const DWORD w = WaitForSingleObject(rmtlog_wait_event, 1000);
    if (w != WAIT_OBJECT_0 && w != WAIT_TIMEOUT) REPORT_ERROR(RPT_SOFTWARE, "");
    if (traced()) dbg_printf(w == WAIT_OBJECT_0 ? "\nrmtlog: event signalled " : "\nrmtlog: event timed out ");
    if (rmtlog_enable == RMTLOG_OFF) break;
    bool header_due = false;
    {
      std::lock_guard<std::mutex> g(handover_mx);
      if (rmtlog_new_client != RMTLOG_NO_HANDLE) {
        close_handle(&client);
        client = rmtlog_new_client;
        rmtlog_new_client = RMTLOG_NO_HANDLE;
        // A new client sees only what is made from now on.
        reset_ring();
        __atomic_store_n(&rmtlog_client_online, TRUE, __ATOMIC_RELEASE);
        header_due = true;
      }
    }
    if (client == RMTLOG_NO_HANDLE) {
      if (traced()) dbg_printf("\nrmtlog: wait for connect on port %d ", RMTLOG_TCP_PORT);
      exec_task_return(me);
      continue;
    }
    const WORD end = rmtlog_load(rmt_log_put);
    rmt_log_length = 0;
    if (__atomic_exchange_n(&rmtlog_overrun, FALSE, __ATOMIC_ACQ_REL)) {
      dbg_printf("\nrmtlog: overrun ");
      send_text(client, "\r\nRMTLOG buffer overrun !!\r\n");
    }
    if (header_due) send_header(client);
    if (rmtlog_load(rmt_log_get) == end && traced())
      dbg_printf("\nrmtlog: wait for event - remote logger %s ", rmtlog_client_online ? "online " : "offline ");
    while (rmtlog_load(rmt_log_get) != end) {
      tag_rmt_log& r = rmt_log[rmtlog_load(rmt_log_get)];
      const int n = rmtlog_format(r, text, sizeof text);
      if (rmtlog_send_message(client, text, static_cast<WORD>(n), kRmtlogSendTimeoutMs) != COMERR_OK) {
        close_handle(&client);
        __atomic_store_n(&rmtlog_client_online, FALSE, __ATOMIC_RELEASE);
        reset_ring();
        break;
      }
      r.threadID = 0;
      memset(&r.dostime, 0, sizeof r.dostime);
      store(rmt_log_get, static_cast<WORD>((rmtlog_load(rmt_log_get) + 1) % RMT_LOG_RECORDS));
      __atomic_store_n(&rmtlog_client_online, TRUE, __ATOMIC_RELEASE);
    }
    exec_task_return(me);
  }
  __atomic_store_n(&rmtlog_client_online, FALSE, __ATOMIC_RELEASE);
  if (client != RMTLOG_NO_HANDLE) {
    dbg_printf("\nremote logger shutdown (3) ");
    send_text(client, "\r\nRemote logger Shutdown ");
    close_handle(&client);
  }
  {
    std::lock_guard<std::mutex> g(handover_mx);
    close_handle(&rmtlog_new_client);
  }
  if (rmtlog_listen_handle != RMTLOG_NO_HANDLE) {
    dbg_printf("\nremote logger shutdown (4) ");
    close_handle(&rmtlog_listen_handle);
  }
  dbg_printf("\nremote logger shutdown (5) ");
  __atomic_store_n(&rmtlog_task_no, TASK_NONE, __ATOMIC_RELEASE);
  exec_task_terminate(me);
}

}  // namespace

void rmtlog_init() {
  rmtlog_overrun = FALSE;
  rmtlog_client_online = FALSE;
  rmtlog_listen_handle = RMTLOG_NO_HANDLE;
  rmtlog_new_client = RMTLOG_NO_HANDLE;
  rmtlog_task_no = TASK_NONE;
  reset_ring();
  rmt_log_length = 0;
  if (!rmtlog_wait_event) rmtlog_wait_event = CreateEvent(nullptr, FALSE, FALSE, "RmtLogWait");
}

void rmtlog_setup() {
  if (rmtlog_enable == RMTLOG_OFF || __atomic_load_n(&rmtlog_task_no, __ATOMIC_ACQUIRE) != TASK_NONE) return;
  const TASKHDL t = exec_task_assign();
  if (t == TASK_NONE) return;
  rmtlog_task_no = t;
  if (exec_task_create(t, rmtlog_task, kRmtlogTaskStack, kRmtlogTaskPriority, 0, 0, __FILE__, __LINE__) != RET_OK) {
    exec_task_unassign(t);
    rmtlog_task_no = TASK_NONE;
    return;
  }
  dbg_printf("\nrmtlog_setup (task created) ");
}

void rmtlog_event(WORD event, WORD line, WORD size, unsigned count, ...) {
  DWORD values[255];
  const WORD n = static_cast<WORD>(count < 255 ? count : 255);
  const WORD items = static_cast<WORD>(count < 0xFFFFu ? count : 0xFFFFu);
  va_list ap;
  va_start(ap, count);
  for (WORD i = 0; i < n; ++i) values[i] = va_arg(ap, DWORD);
  va_end(ap);
  append(event, line, size, items, [&](BYTE* dst) -> WORD {
    size_t at = 0;
    for (WORD i = 0; i < n; ++i) {
      if (size != 1 && size != 2 && size != 4) continue;
      if (at + size > RMT_LOG_DATA_SIZE) break;
      for (WORD b = 0; b < size; ++b) dst[at++] = static_cast<BYTE>(values[i] >> (8 * b));
    }
    return n;
  });
}

void rmtlog_data(WORD event, WORD line, WORD size, WORD count, const void* ptr) {
  const size_t bytes = static_cast<size_t>(size) * count;
  const size_t kept = bytes < RMT_LOG_DATA_SIZE ? bytes : RMT_LOG_DATA_SIZE;
  const WORD items = static_cast<WORD>(count < 255 ? count : 255);
  append(event, line, size, count, [&](BYTE* dst) -> WORD {
    memcpy(dst, ptr, kept);
    return items;
  });
  // Reported after the ring's lock is released: the report itself is debug output.
  if (bytes > kept && logging()) REPORT_ERROR(RPT_SOFTWARE, "");
}

void rmtlog_conect_callback(WORD handle, WORD event_code) {
  dbg_printf("\nrmtlog: connect callback ");
  if (event_code != TCPIP_SEVT_ACCEPTED) return;
  dbg_printf("(cnnctreq) ");
  {
    std::lock_guard<std::mutex> g(handover_mx);
    // A connection the task has not taken yet is replaced by the newer one.
    close_handle(&rmtlog_new_client);
    rmtlog_new_client = handle;
  }
  rmtlog_wake();
}

COMERR rmtlog_send_message(WORD handle, const char* text, WORD length, DWORD timeout) {
  if (handle == RMTLOG_NO_HANDLE) return COMERR_OK;
  return diag_tcp_send_all(handle, reinterpret_cast<const BYTE*>(text), length, timeout, FALSE);
}

int rmtlog_printf(const char* format, ...) {
  WORD client;
  {
    std::lock_guard<std::mutex> g(handover_mx);
    client = rmtlog_listing_client;
  }
  if (client == RMTLOG_NO_HANDLE) return FALSE;
  char line[kPrintfSize];
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n < 0) return FALSE;
  return send_text(client, line) == COMERR_OK ? TRUE : FALSE;
}

int rmtlog_format(const tag_rmt_log& r, char* out, int size) {
  int n = 0;
  auto add = [&](const char* fmt, auto... args) {
    if (n >= size - 1) return;
    const int k = snprintf(out + n, static_cast<size_t>(size - n), fmt, args...);
    if (k > 0) n = (n + k < size - 1) ? n + k : size - 1;
  };
  auto realtime = [&] {
    if (rmtlog_include_realtime)
      add("%02d:%02d:%02d:%02d ", r.dostime.hour, r.dostime.minute, r.dostime.second, r.dostime.hsecond);
  };
  const int bytes = r.length * r.size < RMT_LOG_DATA_SIZE ? r.length * r.size : RMT_LOG_DATA_SIZE;
  if (rmtlog_enable == RMTLOG_DEBUG || rmtlog_enable == RMTLOG_DEBUG_ONLY) {
    if (bytes > 0 && r.buffer[0] == '\n') {
      add("\r\n%-10d ", static_cast<int>(r.time));
      realtime();
      add("%03d ", static_cast<int>(r.threadID));
    }
    for (int i = 0; i < bytes && n < size - 1; ++i)
      if (r.buffer[i] != '\n') out[n++] = static_cast<char>(r.buffer[i]);
  } else {
    add("\r\n%-10d ", static_cast<int>(r.time));
    realtime();
    add("%03d 0x%04x %04d: ", static_cast<int>(r.threadID), r.event, r.line);
    for (int i = 0; i < bytes; ++i) add("%02x ", r.buffer[i]);
    if (rmtlog_enable == RMTLOG_ON)
      for (int i = 0; i < bytes && n < size - 1; ++i)
        out[n++] = (r.buffer[i] >= 0x20 && r.buffer[i] <= 0x7E) ? static_cast<char>(r.buffer[i]) : '.';
  }
  out[n] = '\0';
  return n;
}

int rmtlog_pending() { return (rmtlog_load(rmt_log_put) - rmtlog_load(rmt_log_get) + RMT_LOG_RECORDS) % RMT_LOG_RECORDS; }

void rmtlog_wake() {
  if (rmtlog_wait_event) SetEvent(rmtlog_wait_event);
}

BOOL rmtlog_wait_ended(DWORD ms) {
  for (DWORD waited = 0; waited <= ms; waited += 10) {
    if (__atomic_load_n(&rmtlog_task_no, __ATOMIC_ACQUIRE) == TASK_NONE) return TRUE;
    rmtlog_wake();
    Sleep(10);
  }
  return FALSE;
}
