// Multiviewer layout-control internals shared by its set-up, HTTP and task files.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_port_lock.h"
#include "drivers/multiviewer/ezxml.h"
#include "drivers/multiviewer/tmvctrl.h"
#include "drivers/umd/umd_netport.h"
#include "exec/exec.h"
#include "exec/rws.h"
#include "queue/queue.h"

enum TVM_STATE : WORD { TVM_START = 0, TVM_LOCATE = 1, TVM_IDLE = 2 };

constexpr size_t TMVCTRL_NAME_SIZE = 28;    // port and socket names: 27 characters and NUL
constexpr size_t TMVCTRL_LAYOUT_NAME = 64;  // -LT names and layout-table names: 63 and NUL
constexpr size_t TMVCTRL_UID_SIZE = 33;
constexpr DWORD TMVCTRL_WATCHDOG_NONE = 256;
constexpr LONG TMVCTRL_CHECK_PERIOD_MS = 30000;
constexpr LONG TMVCTRL_POST_CHECK_MS = 250;

// Discovery of one port: its state, the document tree being assembled and the
// connection check's count-down.
struct TMV_MONITORS {
  WORD ctrl_port = 0;
  char port_name[TMVCTRL_NAME_SIZE] = "";
  char ip[16] = "";
  TVM_STATE state = TVM_START;
  WORD n = 0;
  ezxml_t xml = nullptr;
  ezxml_t info = nullptr;
  ezxml_t link = nullptr;
  DWORD connect_gtick = 0;
  LONG connect_timer = TMVCTRL_CHECK_PERIOD_MS;
  char time_stamp[20] = "";
};

// One driver port. The port lock guards the lists' walks, the socket table, the layout
// table and the task's sends; the sections guard their own items. A port exists
// (`in_use`) from the set-up that names it until its task removes it; `task_no` is set
// and cleared under the driver lock.
struct TMVCTRL_CTRL {
  std::atomic<UMD_TASK_STATE> _task_state{TASK_RESET};
  std::atomic<TASKHDL> task_no{TASK_NONE};
  MAILBOX rdy{};
  MAILBOX startup{};
  QUEUE_START changed_rdu{0xFFFF, 0xFFFF};
  QUEUE_START device_list{0xFFFF, 0xFFFF};
  LONG tmvctrl_startup_time = 10000;
  std::recursive_mutex cs_changed_rdu, cs_startup, cs_direct_text, cs_evaluate, cs_marked;
  RW_SEMAPHORE port_rws{};
  BOOL evaluation_request = FALSE;
  UMD_NETPORT net;  // socket table (creation order), cs_tx, comled_timeout, ip_port
  DWORD watchdog_handle = TMVCTRL_WATCHDOG_NONE;
  TMV_MONITORS monitors;
  // Layout table: "<port>::MONITOR<n>:<layout>" (63 characters at most) to its uid.
  std::map<std::string, std::string> layouts;
  // Devices whose selection has not reached the multiviewer yet: refused while the
  // port was not normal, or output before the discovery knew the layout or URI.
  std::vector<SDVIDX> marked;
  // Queue users of [1] changed_rdu and [3] device_list ([0], [2] kept, unused);
  // QUEUESDV_NO_USER while the port does not exist.
  WORD sdv_queue_user[4] = {8192, 8192, 8192, 8192};
  bool in_use = false;
  WORD change_model = 0;  // the change callback registered for this port (0 none)
};

constexpr WORD TMVCTRL_USER_CHANGED = 1;
constexpr WORD TMVCTRL_USER_DEVICES = 3;

// The port tasks run until the process ends, so the records are never destroyed.
extern TMVCTRL_CTRL* const tmvctrl_ctrl;
extern const UMD_NETPORT_TEXTS tmvctrl_texts;

void tmvctrl_lockw();
void tmvctrl_unlockw();
void tmvctrl_port_lockw(WORD tmvctrl_port);
void tmvctrl_port_unlockw(WORD tmvctrl_port);

class TmvctrlDriverLock {
 public:
  TmvctrlDriverLock() { tmvctrl_lockw(); }
  ~TmvctrlDriverLock() { tmvctrl_unlockw(); }
  TmvctrlDriverLock(const TmvctrlDriverLock&) = delete;
  TmvctrlDriverLock& operator=(const TmvctrlDriverLock&) = delete;
};
using TmvctrlPortLock = DriverPortLock<tmvctrl_port_lockw, tmvctrl_port_unlockw>;

// TRUE while the driver's trace lines are on.
bool tmvctrl_traced();
// TRUE while "Simulate network" is on.
bool tmvctrl_simulated();

// ---- Marks ----
void tmvctrl_mark(WORD tmvctrl_port, SDVIDX statdev_index);
void tmvctrl_unmark(WORD tmvctrl_port, SDVIDX statdev_index);
// Posts every marked device (evaluated first when `evaluate`).
void tmvctrl_marked_post(WORD tmvctrl_port, bool evaluate);

// ---- HTTP and discovery ----

// Socket transfers; the walks of the port's sockets in creation order. A receive reads
// what comes within `timeout` ms in all (or until the buffer is full).
COMERR tmvctrl_send2(WORD tmvctrl_port, WORD socket, const char* text, WORD length, DWORD timeout);
BOOL tmvctrl_receive3(WORD tmvctrl_port, WORD socket, char* text, WORD* length, DWORD timeout);
COMERR tmvctrl_httpsend(WORD tmvctrl_port, const char* text, WORD length, DWORD timeout);
COMERR tmvctrl_httpreceive(WORD tmvctrl_port, char* text, WORD* length, DWORD timeout);
WORD tmv_httpget_xml(TMV_MONITORS* tmv, const char* uri, char* buf, size_t bufsize);
COMERR tmv_check_connection(TMV_MONITORS* tmv, char* buf, size_t bufsize);
COMERR tmv_httppost(WORD ctrl_port, const char* uri, const char* uid, char* buf, size_t bufsize);
// 1 when the answer begins with "HTTP/" (its version text and status then read), else 0.
WORD tmvctrl_gethttprespond(const char* buffer, int* code, char* text, size_t text_size);
// The length of the time stamp text (at most 19); *start its offset.
WORD tmvctrl_get_timestamp(const char* buffer, size_t* start);
// One discovery step of the port whose record is `tmv` (the XML lock taken inside).
// TRUE when the step entered IDLE.
bool tmvctrl_xmlupdate(TMV_MONITORS* tmv, char* xml_buffer, size_t xml_buffer_size);
void tmvctrl_processmonitors(TMV_MONITORS* tmv);
void tmvctrl_xmlinit(TMV_MONITORS* tmv);
void tmvctrl_clear_ez(TMV_MONITORS* tmv);
// Sends one device's layout selection (port lock held): 0 when sent or nothing to send.
COMERR tmvctrl_message_output(WORD tmvctrl_port, SDVIDX statdev_index);
// The shared discovery buffer (used under the XML lock).
char* tmvctrl_xml_buffer();

// ---- Task ----
DWORD tmvctrl_task(void* ptr);
void tmvctrl_port_setup(WORD tmvctrl_port);
BOOL tmvctrl_port_remove(WORD tmvctrl_port);
// Gives the port's number back and forgets its name and tables. Driver lock held.
void tmvctrl_port_free(WORD tmvctrl_port);
void tmvctrl_evaluate(WORD tmvctrl_port);
void tmvctrl_single_evaluate(WORD tmvctrl_port, SDVIDX statdev_index);
