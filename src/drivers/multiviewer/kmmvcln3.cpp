// ULM-16 chassis and frame registry: the driver-table operations of the three rows,
// the status-device hooks, the posts to the chassis tasks and the port lists of the
// debug iterators.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/comm_wait.h"
#include "comm/serial/comasync.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/multiviewer/kmmv_internal.h"
#include "drivers/multiviewer/mv_port_list.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"

KMMVCHASSIS* const kmmv_chassis = new KMMVCHASSIS[KMMV_CHASSIS];

const KMMV_SEAMS kmmv_seams_default = {
    .post = [](TASKHDL task_no, WORD type, const void* body, WORD length) -> MEMIDX {
      return exec_message_send(task_no, type, body, length);
    },
    .removal_hold = [](WORD) {},
};
KMMV_SEAMS kmmv_seams = kmmv_seams_default;

namespace {

constexpr int kKmmvFlagTrace = 19;
constexpr int kKmmvFlagSimulate = 47;
constexpr WORD kKmmvDetachedChassis = KMMV_CHASSIS;
constexpr WORD kKmmvDetachedFrame = KMMV_FRAMES;
constexpr DWORD kKmmvLedMs = 4000;
constexpr DWORD kKmmvTaskBaseStack = 4000;

// The registry lock: the chassis table's numbers and names, the frames' numbers, the
// frames waiting for their chassis and the port lists. Taken before a chassis's locks.
std::recursive_mutex kmmv_registry;
std::vector<WORD>& kmmv_chassis_free = *new std::vector<WORD>;
std::vector<SDVIDX>& kmmv_waiting = *new std::vector<SDVIDX>;
MV_PORT_LIST kmmv_lists[3];  // KMMVCOM, KMMVNET, KMMVFRM
bool kmmv_module_ready = false;

MV_PORT_LIST& kmmv_list_of(WORD model) { return kmmv_lists[model - KMMVCOM_MODEL]; }

void kmmv_list_add(WORD model, LPORT lport) { mv_port_list_add(kmmv_list_of(model), lport); }

void kmmv_chassis_clear(WORD chassis_no) {
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  c.name[0] = '\0';
  c.device_index = SDVIDX_NULL;
  c.socket = 0xFFFF;
  c.port = 0xFFFF;
  c.main_task_no = TASK_NONE;
  c.receive_task_no = TASK_NONE;
  c.ipaddress = 0;
  c.cmdvar_present = FALSE;
  c.comled_handle = 0xFFFF;
  c.online = false;
  c.removing = false;
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
    c.frame_queue.clear();
    c.frame_startup_queue.clear();
    c.frame_free.clear();
    for (int f = KMMV_FRAMES - 1; f >= 0; --f) c.frame_free.push_back(static_cast<WORD>(f));
    for (KMMVFRAME& f : c.frame) {
      f.device_index = SDVIDX_NULL;
      f.queued = false;
      f.startup_queued = false;
      f.releasing = false;
    }
  }
  for (auto& n : c.parameter_info) n[0] = '\0';
}

// Takes a frame off its device and both queues (cs_frame_queue held).
void kmmv_frame_detach(KMMVCHASSIS& c, WORD frame_no) {
  KMMVFRAME& f = c.frame[frame_no];
  c.frame_queue.erase(std::remove(c.frame_queue.begin(), c.frame_queue.end(), frame_no), c.frame_queue.end());
  c.frame_startup_queue.erase(std::remove(c.frame_startup_queue.begin(), c.frame_startup_queue.end(), frame_no),
                              c.frame_startup_queue.end());
  f.queued = false;
  f.startup_queued = false;
  f.device_index = SDVIDX_NULL;
}

// Gives a detached frame's number back (cs_frame_queue held).
void kmmv_frame_free(KMMVCHASSIS& c, WORD frame_no) {
  c.frame[frame_no].releasing = false;
  if (c.frame_free.size() < KMMV_FRAMES) c.frame_free.push_back(frame_no);
}

WORD kmmv_lookup(const char* name) {
  for (WORD n = 0; n < KMMV_CHASSIS; ++n)
    if (kmmv_chassis[n].name[0] != '\0' && !kmmv_chassis[n].removing && std::strcmp(kmmv_chassis[n].name, name) == 0)
      return n;
  return KMMV_CHASSIS;
}

// The device's name as read (up to 40 characters); FALSE when it has none.
bool kmmv_device_name(SDVIDX index, char (&name)[KMMV_CHASSIS_NAME_MAX + 1]) {
  name[0] = '\0';
  return statdev_get_name(name, sizeof name, index) != 0;
}

// Takes a chassis number off the free stack; KMMV_CHASSIS when none is left.
WORD kmmv_number_take() {
  if (kmmv_chassis_free.empty()) return KMMV_CHASSIS;
  const WORD n = kmmv_chassis_free.back();
  kmmv_chassis_free.pop_back();
  return n;
}

void kmmv_number_give(WORD chassis_no) {
  if (kmmv_chassis_free.size() < KMMV_CHASSIS) kmmv_chassis_free.push_back(chassis_no);
}

DWORD kmmv_stack(bool with_base) {
  const DWORD product = static_cast<DWORD>(expression_complexity) * expression_handler_stack;
  return with_base ? kKmmvTaskBaseStack + product : product;
}

// Takes a task number with its message queue and starts `entry` for the chassis.
TASKHDL kmmv_task_start(WORD chassis_no, EXEC_TASK_ENTRY entry, DWORD stack, std::atomic<TASKHDL>* slot) {
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return TASK_NONE;
  exec_message_setup(task, TRUE);
  *slot = task;
  if (exec_task_create_ex(task, entry, stack, 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(chassis_no)),
                          chassis_no, TRUE, __FILE__, __LINE__) == RET_OK)
    return task;
  *slot = TASK_NONE;
  exec_message_setup(task, FALSE);
  exec_task_unassign(task);
  return TASK_NONE;
}

// Frames kept for want of their chassis whose chassis is now bound are attached.
void kmmv_waiting_retry() {
  std::vector<SDVIDX> waiting;
  waiting.swap(kmmv_waiting);
  for (SDVIDX index : waiting) kmmvfrm_setup(0, 0, 0, "", KMMVFRM_MODEL, index, FALSE);
}

// Splits a frame name at its first "::"; FALSE without one or with an empty part.
bool kmmv_frame_name_split(const char* name, char (&chassis)[KMMV_CHASSIS_NAME_MAX + 1],
                           char (&frame)[KMMV_CHASSIS_NAME_MAX + 1]) {
  const char* sep = std::strstr(name, "::");
  if (sep == nullptr) return false;
  snprintf(chassis, sizeof chassis, "%.*s", static_cast<int>(sep - name), name);
  snprintf(frame, sizeof frame, "%s", sep + 2);
  return chassis[0] != '\0' && frame[0] != '\0';
}

bool kmmv_all_digits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

BOOL kmmv_port_lock(WORD model, LPORT* lport, WORD* current, WORD* next) {
  return mv_port_list_lock(kmmv_list_of(model), lport, current, next);
}

BOOL kmmv_port_unlock(WORD model, LPORT lport, WORD* current, WORD* next) {
  return mv_port_list_unlock(kmmv_list_of(model), lport, current, next);
}

// Undoes a network chassis set-up that could not get its socket or task.
void kmmvnet_setup_undo(WORD chassis_no) {
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  if (c.socket != 0xFFFF) _TCPIPUninstall(c.socket, __FILE__, __LINE__);
  if (c.comled_handle != 0xFFFF && c.comled_handle != COMLED_NO_HANDLE) comled_unregister(c.comled_handle);
  kmmv_chassis_clear(chassis_no);
  kmmv_number_give(chassis_no);
}

// Binds a chassis device by name (registry lock held): a known name only takes the
// port and address; a new one takes a number and a clean record (*made). Word 0 of the
// device is its number. KMMV_CHASSIS, with its WARNING, when no number is left.
WORD kmmv_chassis_bind(const char* name, SDVIDX index, LPORT port, DWORD ipaddress, bool* made) {
  WORD n = kmmv_lookup(name);
  *made = n == KMMV_CHASSIS;
  if (*made) {
    n = kmmv_number_take();
    if (n == KMMV_CHASSIS) {
      *made = false;
      kmmv_report(RPT_WARNING, "Too many multiviewers defined", __LINE__);
      return KMMV_CHASSIS;
    }
    kmmv_chassis_clear(n);
    kmmv_chassis[n].device_index = index;
  }
  KMMVCHASSIS& c = kmmv_chassis[n];
  c.port = port;
  c.ipaddress = ipaddress;
  snprintf(c.name, sizeof c.name, "%s", name);
  statdev_info_set(index, 0, n);
  return n;
}

void kmmv_init() {
  std::lock_guard<std::recursive_mutex> g(kmmv_registry);
  if (kmmv_module_ready) return;
  kmmv_module_ready = true;
  kmmv_chassis_free.clear();
  for (int n = KMMV_CHASSIS - 1; n >= 0; --n) kmmv_chassis_free.push_back(static_cast<WORD>(n));
  for (WORD m = 0; m < 3; ++m) {
    kmmv_lists[m].model = static_cast<WORD>(KMMVCOM_MODEL + m);
    kmmv_lists[m].cpl_hdl = comm_port_list_register();
    kmmv_lists[m].ports.clear();
  }
  for (WORD n = 0; n < KMMV_CHASSIS; ++n) kmmv_chassis_clear(n);
}

}  // namespace

// ---- Module services ----

bool kmmv_traced() { return debug_flag[kKmmvFlagTrace] != FALSE; }
bool kmmv_simulated() { return debug_flag[kKmmvFlagSimulate] != FALSE; }

void kmmv_startup_unqueue(WORD chassis_no, WORD frame_no) {
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
  KMMVFRAME& f = c.frame[frame_no];
  if (!f.startup_queued) return;
  c.frame_startup_queue.erase(std::remove(c.frame_startup_queue.begin(), c.frame_startup_queue.end(), frame_no),
                              c.frame_startup_queue.end());
  f.startup_queued = false;
}

void kmmv_startup_queue(WORD chassis_no, WORD frame_no) {
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
  KMMVFRAME& f = c.frame[frame_no];
  if (f.device_index == SDVIDX_NULL || f.startup_queued) return;
  c.frame_startup_queue.push_back(frame_no);
  f.startup_queued = true;
}

// ---- Driver-table operations ----

BOOL kmmvcom_init() {
  kmmv_init();
  return TRUE;
}
BOOL kmmvnet_init() {
  kmmv_init();
  return TRUE;
}
BOOL kmmvfrm_init() {
  kmmv_init();
  return TRUE;
}

BOOL kmmvnet_setup(LPORT logical_port, DWORD device_address1, DWORD, const char*, WORD, DEVIDX index, BOOL) {
  if (!TCPIP_installed) return FALSE;
  char name[KMMV_CHASSIS_NAME_MAX + 1];
  if (!kmmv_device_name(index, name)) {
    kmmv_report(RPT_WARNING, "Frame not found", __LINE__);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> registry(kmmv_registry);
  bool made = false;
  const WORD n = kmmv_chassis_bind(name, index, 0xFFFF, device_address1, &made);
  if (!made) return n < KMMV_CHASSIS ? TRUE : FALSE;
  KMMVCHASSIS& c = kmmv_chassis[n];
  kmmv_list_add(KMMVNET_MODEL, logical_port);

  BOOL result = FALSE;
  {
    std::lock_guard<std::recursive_mutex> l0(c.cs_main_task[0]);
    std::lock_guard<std::recursive_mutex> l1(c.cs_main_task[1]);
    char address[32];
    snprintf(address, sizeof address, "%u.%u.%u.%u:%u", (c.ipaddress >> 24) & 0xFF, (c.ipaddress >> 16) & 0xFF,
             (c.ipaddress >> 8) & 0xFF, c.ipaddress & 0xFF, KMMV_IPPORT);
    WORD socket = 0xFFFF;
    if (_TCPIPInstall(0, address, nullptr, 0, 0, &socket, 0, __FILE__, __LINE__) != 0) {
      kmmv_report(RPT_WARNING, "KMMV TCPIP setup fail", __LINE__);
      c.socket = 0xFFFF;  // a failed install keeps no handle
    } else {
      c.socket = socket;
      c.comled_handle = _comled_register4(KMMVNET_MODEL, 0, kKmmvLedMs, c.ipaddress, 0, index, __FILE__, __LINE__);
      if (c.comled_handle != COMLED_NO_HANDLE) _comled_update(c.comled_handle, kKmmvLedMs, __FILE__, __LINE__);
      if (kmmv_task_start(n, kmmv_main_task, kmmv_stack(true), &c.main_task_no) == TASK_NONE)
        kmmv_report(RPT_WARNING, "", __LINE__);
      else
        result = TRUE;
    }
  }
  if (!result) {
    // Nothing is kept: the next set-up of the name starts afresh.
    kmmvnet_setup_undo(n);
    statdev_info_set(index, 0, kKmmvDetachedChassis);
    return FALSE;
  }
  kmmv_waiting_retry();
  return TRUE;
}

BOOL kmmvcom_setup(LPORT logical_port, DWORD, DWORD, const char* format, WORD, DEVIDX index, BOOL) {
  if (!TCPIP_installed) return FALSE;
  // A port another model's device holds (a display, a router) stays that device's.
  if (comm_device_conflict(COMM_HW_SERIAL, KMMVCOM_MODEL, logical_port)) {
    REPORT_ERROR(RPT_WARNING, "Port conflict");
    return FALSE;
  }
  char name[KMMV_CHASSIS_NAME_MAX + 1];
  if (!kmmv_device_name(index, name)) {
    kmmv_report(RPT_WARNING, "Frame not found", __LINE__);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> registry(kmmv_registry);
  bool made = false;
  const WORD n = kmmv_chassis_bind(name, index, logical_port, 0, &made);
  if (!made) return n < KMMV_CHASSIS ? TRUE : FALSE;
  KMMVCHASSIS& c = kmmv_chassis[n];
  kmmv_list_add(KMMVCOM_MODEL, logical_port);
  BOOL result = TRUE;
  {
    std::lock_guard<std::recursive_mutex> l0(c.cs_main_task[0]);
    std::lock_guard<std::recursive_mutex> l1(c.cs_main_task[1]);
    if (!AsyncInstall(logical_port, PS_STD, format, kmmvcom_intpt, nullptr)) {
      result = FALSE;
    } else {
      if (kmmv_task_start(n, kmmv_main_task, kmmv_stack(false), &c.main_task_no) == TASK_NONE)
        kmmv_report(RPT_WARNING, "", __LINE__);
      if (kmmv_task_start(n, kmmvcom_receive_task, kmmv_stack(false), &c.receive_task_no) == TASK_NONE)
        kmmv_report(RPT_WARNING, "", __LINE__);
    }
  }
  if (result) kmmv_waiting_retry();
  return result;
}

BOOL kmmvfrm_setup(LPORT logical_port, DWORD, DWORD, const char*, WORD, DEVIDX index, BOOL) {
  char name[KMMV_CHASSIS_NAME_MAX + 1];
  if (!kmmv_device_name(index, name)) {
    kmmv_report(RPT_WARNING, "Frame not found", __LINE__);
    return FALSE;
  }
  char chassis_name[KMMV_CHASSIS_NAME_MAX + 1];
  char frame_name[KMMV_CHASSIS_NAME_MAX + 1];
  if (!kmmv_frame_name_split(name, chassis_name, frame_name)) {
    kmmv_report(RPT_WARNING, "", __LINE__);
    return FALSE;
  }
  {
    std::lock_guard<std::recursive_mutex> registry(kmmv_registry);
    const WORD n = kmmv_lookup(chassis_name);
    if (n == KMMV_CHASSIS) {
      // Kept detached until its chassis is set up (record files replay in slot order).
      kmmv_report(RPT_WARNING, "Chassis not found for frame", __LINE__);
      statdev_info_set(index, 0, kKmmvDetachedChassis);
      statdev_info_set(index, 1, kKmmvDetachedFrame);
      if (std::find(kmmv_waiting.begin(), kmmv_waiting.end(), index) == kmmv_waiting.end())
        kmmv_waiting.push_back(index);
      kmmv_list_add(KMMVFRM_MODEL, logical_port);
      return TRUE;
    }
    KMMVCHASSIS& c = kmmv_chassis[n];
    // The device's words are read and written outside cs_frame_queue: the chassis task
    // takes that section while it holds the device's lock.
    const WORD old_chassis = statdev_info_get(index, 0, nullptr);
    const WORD old_frame = statdev_info_get(index, 1, nullptr);
    WORD f = KMMV_FRAMES;
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
      // A frame set up again (an update) keeps its place.
      if (old_chassis == n && old_frame < KMMV_FRAMES && c.frame[old_frame].device_index == index) return TRUE;
      if (c.frame_free.empty()) {
        kmmv_report(RPT_WARNING, "", __LINE__);
        return FALSE;
      }
      f = c.frame_free.back();
      c.frame_free.pop_back();
    }
    // The words first: a frame the task finds queued is already this device's.
    statdev_info_set(index, 0, n);
    statdev_info_set(index, 1, f);
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
      KMMVFRAME& fr = c.frame[f];
      fr.device_index = index;
      if (kmmv_all_digits(frame_name))
        snprintf(fr.frame_id, sizeof fr.frame_id, "binding.Tally%02ld", std::strtol(frame_name, nullptr, 10));
      else
        snprintf(fr.frame_id, sizeof fr.frame_id, "frame.%s", frame_name);
      c.frame_queue.push_back(f);
      fr.queued = true;
      c.frame_startup_queue.push_back(f);
      fr.startup_queued = true;
    }
    kmmv_list_add(KMMVFRM_MODEL, logical_port);
  }
  kmmvfrm_change_fnc(0, EXP_NULL, 0xFFFF);
  return TRUE;
}

BOOL kmmvnet_remove(LPORT, DEVIDX index, BOOL) {
  const WORD n = statdev_info_get(index, 0, nullptr);
  if (n >= KMMV_CHASSIS) return TRUE;
  KMMVCHASSIS& c = kmmv_chassis[n];
  {
    // The record leaves the names now: the device is destroyed as soon as this returns,
    // and a set-up under the same name before the task takes the removal would
    // otherwise bind to a record whose task, socket and number are about to go.
    std::lock_guard<std::recursive_mutex> registry(kmmv_registry);
    if (c.device_index != index || c.removing) return TRUE;
    c.removing = true;
  }
  // No task takes the removal: nothing runs on the record, it goes now.
  if (!kmmv_task_message_send(n, KMMV_MSG_REMOVE_CHASSIS, 0)) kmmvnet_remove_execute(n);
  return TRUE;
}

BOOL kmmvcom_remove(LPORT, DEVIDX, BOOL) { return TRUE; }

BOOL kmmvfrm_remove(LPORT, DEVIDX index, BOOL) {
  {
    std::lock_guard<std::recursive_mutex> registry(kmmv_registry);
    kmmv_waiting.erase(std::remove(kmmv_waiting.begin(), kmmv_waiting.end(), index), kmmv_waiting.end());
  }
  const WORD n = statdev_info_get(index, 0, nullptr);
  const WORD f = statdev_info_get(index, 1, nullptr);
  if (n >= KMMV_CHASSIS || f >= KMMV_FRAMES) return TRUE;
  KMMVCHASSIS& c = kmmv_chassis[n];
  {
    // Only the device that holds the frame gives it up. The frame leaves the task's
    // passes now: the device is destroyed as soon as this returns, and a pass the task
    // makes before it takes the removal (a start-up send, an evaluation of all) would
    // otherwise still find the frame on it.
    std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
    if (c.frame[f].device_index != index) return TRUE;
    kmmv_frame_detach(c, f);
    c.frame[f].releasing = true;
  }
  if (!kmmv_task_message_send(n, KMMV_MSG_REMOVE_FRAME, f)) {
    // No task takes the removal: nothing can race for the number, it goes back now.
    std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
    if (c.frame[f].releasing) kmmv_frame_free(c, f);
  }
  return TRUE;
}

void kmmvcom_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {}
void kmmvnet_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {}
void kmmvfrm_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {
  for (WORD n = 0; n < KMMV_CHASSIS; ++n) kmmv_task_message_send(n, KMMV_MSG_EVALUATE_ALL, 0);
}

// ---- Status-device core ----

void kmmvcom_change_post(SDVIDX) {}
void kmmvnet_change_post(SDVIDX) {}
void kmmvfrm_change_post(SDVIDX) {}

BOOL kmmv_evaluation_request(UNIT_TYPE display_type, SDVIDX index) {
  const WORD n = statdev_info_get(index, 0, nullptr);
  if (n >= KMMV_CHASSIS) return TRUE;
  KMMVCHASSIS& c = kmmv_chassis[n];
  const DWORD body[2] = {static_cast<DWORD>(display_type), index};
  // Under the posting lock: a chassis removal releases the task number under it.
  std::lock_guard<std::recursive_mutex> l0(c.cs_main_task[0]);
  if (c.main_task_no != TASK_NONE) kmmv_seams.post(c.main_task_no, KMMV_MSG_EVALUATE, body, sizeof body);
  return TRUE;
}

bool kmmv_task_message_send(WORD chassis_no, WORD message_type, DWORD index) {
  if (chassis_no >= KMMV_CHASSIS) return false;
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  std::lock_guard<std::recursive_mutex> l0(c.cs_main_task[0]);
  if (c.main_task_no == TASK_NONE) return false;
  return kmmv_seams.post(c.main_task_no, message_type, &index, sizeof index) != 0xFFFF;
}

void kmmv_frame_refresh(WORD chassis_no) {
  if (chassis_no >= KMMV_CHASSIS) return;
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  const bool trace = kmmv_traced();
  if (trace) dbg_printf("\nchassis %d refresh ", chassis_no);
  std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
  for (WORD f = 0; f < KMMV_FRAMES; ++f) {
    KMMVFRAME& fr = c.frame[f];
    if (fr.device_index == SDVIDX_NULL) continue;
    if (trace) dbg_printf("\nframe %d devidx=%d ", f, static_cast<int>(fr.device_index));
    if (fr.startup_queued) continue;
    c.frame_startup_queue.push_back(f);
    fr.startup_queued = true;
    if (trace) dbg_printf("que'd\t ");
  }
}

// ---- Removals (run by the chassis task) ----

void kmmvfrm_remove_execute(WORD chassis_no, WORD frame_no) {
  if (chassis_no >= KMMV_CHASSIS || frame_no >= KMMV_FRAMES) return;
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
  KMMVFRAME& f = c.frame[frame_no];
  // A frame that is free already (neither on a device nor waiting for this) stays so.
  if (f.device_index == SDVIDX_NULL && !f.releasing) return;
  kmmv_frame_detach(c, frame_no);
  kmmv_frame_free(c, frame_no);
}

void kmmvnet_remove_execute(WORD chassis_no) {
  if (chassis_no >= KMMV_CHASSIS) return;
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  for (;;) {
    SDVIDX index = SDVIDX_NULL;
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
      if (c.frame_queue.empty()) break;
      const WORD f = c.frame_queue.front();
      index = c.frame[f].device_index;
      kmmvfrm_remove_execute(chassis_no, f);
    }
    if (index != SDVIDX_NULL) {
      statdev_info_set(index, 1, kKmmvDetachedFrame);
      statdev_info_set(index, 0, kKmmvDetachedChassis);
    }
  }
  {
    std::lock_guard<std::recursive_mutex> l0(c.cs_main_task[0]);
    std::lock_guard<std::recursive_mutex> l1(c.cs_main_task[1]);
    kmmv_seams.removal_hold(chassis_no);
    // The number itself goes back when the task ends.
    c.main_task_no = TASK_NONE;
  }
  std::lock_guard<std::recursive_mutex> registry(kmmv_registry);
  if (c.socket != 0xFFFF) _TCPIPUninstall(c.socket, __FILE__, __LINE__);
  c.socket = 0xFFFF;
  if (c.comled_handle != 0xFFFF && c.comled_handle != COMLED_NO_HANDLE) comled_unregister(c.comled_handle);
  c.comled_handle = 0xFFFF;
  kmmv_chassis_clear(chassis_no);
  kmmv_number_give(chassis_no);
}

// ---- Port iterator pairs ----

BOOL kmmvcom_port_lock(LPORT* lport, WORD* current, WORD* next) {
  return kmmv_port_lock(KMMVCOM_MODEL, lport, current, next);
}
BOOL kmmvcom_port_unlock(LPORT lport, WORD* current, WORD* next) {
  return kmmv_port_unlock(KMMVCOM_MODEL, lport, current, next);
}
BOOL kmmvnet_port_lock(LPORT* lport, WORD* current, WORD* next) {
  return kmmv_port_lock(KMMVNET_MODEL, lport, current, next);
}
BOOL kmmvnet_port_unlock(LPORT lport, WORD* current, WORD* next) {
  return kmmv_port_unlock(KMMVNET_MODEL, lport, current, next);
}
BOOL kmmvfrm_port_lock(LPORT* lport, WORD* current, WORD* next) {
  return kmmv_port_lock(KMMVFRM_MODEL, lport, current, next);
}
BOOL kmmvfrm_port_unlock(LPORT lport, WORD* current, WORD* next) {
  return kmmv_port_unlock(KMMVFRM_MODEL, lport, current, next);
}

// ---- Inspection ----

bool kmmv_frame_holds(WORD chassis_no, SDVIDX index) {
  if (chassis_no >= KMMV_CHASSIS || index == SDVIDX_NULL) return false;
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
  for (const KMMVFRAME& f : c.frame)
    if (f.device_index == index) return true;
  return false;
}

WORD kmmv_chassis_of(const char* name) {
  std::lock_guard<std::recursive_mutex> registry(kmmv_registry);
  return kmmv_lookup(name);
}
TASKHDL kmmv_task_no(WORD chassis_no) { return kmmv_chassis[chassis_no].main_task_no; }
WORD kmmv_socket(WORD chassis_no) { return kmmv_chassis[chassis_no].socket; }
bool kmmv_online(WORD chassis_no) { return kmmv_chassis[chassis_no].online; }

std::vector<WORD> kmmv_frame_queue(WORD chassis_no) {
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
  return {c.frame_queue.begin(), c.frame_queue.end()};
}
std::vector<WORD> kmmv_startup_queue(WORD chassis_no) {
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
  return {c.frame_startup_queue.begin(), c.frame_startup_queue.end()};
}
std::string kmmv_frame_key(WORD chassis_no, WORD frame_no) {
  KMMVCHASSIS& c = kmmv_chassis[chassis_no];
  std::lock_guard<std::recursive_mutex> g(c.cs_frame_queue);
  return c.frame[frame_no].device_index == SDVIDX_NULL ? std::string() : std::string(c.frame[frame_no].frame_id);
}
size_t kmmv_frames_waiting() {
  std::lock_guard<std::recursive_mutex> registry(kmmv_registry);
  return kmmv_waiting.size();
}

const DRIVER_DESC kmmvcom_driver = {
    .name = "KMMVCOM",
    .eval_form = SD_EVAL_WARNING,
    .change_post = kmmvcom_change_post,
};
const DRIVER_DESC kmmvnet_driver = {
    .name = "KMMVNET",
    .eval_form = SD_EVAL_DEVICE,
    .device_evaluation_request = kmmv_evaluation_request,
    .change_post = kmmvnet_change_post,
};
const DRIVER_DESC kmmvfrm_driver = {
    .name = "KMMVFRM",
    .eval_form = SD_EVAL_DEVICE,
    .device_evaluation_request = kmmv_evaluation_request,
    .change_post = kmmvfrm_change_post,
};
