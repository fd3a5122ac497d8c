// The controller port tasks: one task per board (zez_task1, panel port 0 the front
// panel, 1 the changeover board) and one shared 250 ms timer task. A port task owns the
// whole conversation with its board: it installs the line, serves the request bitmap
// one page at a time in a fixed order, drains the data-event queue when no page is due,
// hands each received message to the board's message processor (zez_rx.h), watches the
// board's silence, pauses while an operator uses the board's own menus and runs the
// firmware boot loader when the board needs it. Every timer of the task is a signed
// millisecond down-counter reduced by the elapsed executive time (exec_timer_tick)
// once per pass.
#pragma once

#include "panel/zez_link.h"
#include "qmx_types.h"

struct ZEZ_IDIP;

enum ZEZ_TASK_STATE : WORD {
  TSK_NOT_READY = 0, TSK_IDLE = 1, TSK_PO_STS = 2, TSK_GPIO_STS = 3, TSK_QMX_STS = 4, TSK_NIC_STS = 5,
  TSK_NET_STS = 6, TSK_DOL_STS = 7, TSK_QMXPS_STS = 8, TSK_QMXMFR_STS = 9, TSK_QMXCPU_STS = 10,
  TSK_REQ_VER = 11, TSK_DEV_DEF = 12, TSK_DEV_STS = 13, TSK_DEV_DET = 14, TSK_PNL_RST = 15,
  TSK_WAIT_FOR_RESPONSE = 16, TSK_WAIT_FOR_ACK = 17, NUM_ZEZ_MAIN_TASK_STATE = 18,
};
extern const char* const task_state_name[NUM_ZEZ_MAIN_TASK_STATE];

// Timer reloads (ms).
constexpr LONG ZEZ_FIRST_SILENCE_MS = 10000;
constexpr LONG ZEZ_SILENCE_MS = 30000;
constexpr LONG ZEZ_MENU_PAUSE_MS = 20000;
constexpr LONG ZEZ_TASK_TICK_MS = 500;
constexpr LONG ZEZ_VERSION_MS = 60000;
constexpr LONG ZEZ_CPU_READING_MS = 2000;

extern TASKHDL zez_timer_task_no;

// The task's calls that reach the operating system, the unit network (linked above the
// panel: filled in app/wiring.cpp) and the changeover logic. Defaults: the real calls,
// the unit-network rows an empty list and nothing queued. Tests and the fuzz target put
// recorders here and copy zez_task_ops_default back.
struct ZEZ_TASK_OPS {
  WORD (*vidiru_node_getlist)(ZEZ_IDIP* list, BOOL check_ip);
  void (*_vidiru_port_lock)(int line);
  void (*_vidiru_port_unlock)(int line);
  BOOL (*vidiru_node_write_queue)(WORD id, DWORD ip, BOOL del);
  void (*vidiru_node_write_execute)();
  int (*comm_tcpip_set_netaddress)(WORD row);
  WORD (*comtcpip_get_system_gateway_local)(const DWORD (*table)[5], DWORD gateway);
  void (*comtcpip_local_network_info_save2_queue)();
  void (*watchdog_reboot)();
  int (*shell)(const char* command);
  void (*delay)(DWORD ms);  // the task's sleeps (start-up, LTTng run, boot-loader retry)
  BOOL (*btl_main)(WORD port_no, LPORT logical_port, WORD* version, WORD* crc, WORD* platform);
  void (*xover_update)(BOOL fault, BOOL manual, BOOL active, BOOL local_b, BOOL local_ready, BOOL remote_ready,
                       int line);
  // Screen-capture file: TRUE when the name can be opened for reading; writing the
  // whole image, TRUE when written.
  BOOL (*file_exists)(const char* path);
  BOOL (*file_write)(const char* path, const BYTE* data, DWORD length);
};
extern ZEZ_TASK_OPS zez_task_ops;
extern const ZEZ_TASK_OPS zez_task_ops_default;

// Start-up: a task per panel port whose logical port is not 13 (serial ports on).
void zez_start();
// Sets the port lookup and, when the port has no task, creates task_fnc (32768-byte
// stack, priority 1, protected); the first call also creates the timer task.
void zez_setup(WORD port_no, DWORD (*task_fnc)(void*));
// The port task (argument: the panel port number as a pointer-sized integer).
DWORD zez_task1(void* arg);
// Sets the timer event of both ports every 250 ms until told to end.
DWORD zez_timer_task(void* arg);
// Waits on the port's six events (transmit request, receive message, transmit ACK,
// transmit NAK, receive heartbeat, timer): EXECMSG_EVENT1, 4, 2, 3, 5, EXECMSG_TIMEOUT.
// A 250 ms wait that runs out starts again.
WORD zez_task_pend(ZEZ_PORT* port_ptr, LONG task_time);
// One wait of at most `ms`: the same codes, 0 when nothing came.
WORD zez_task_pend_once(ZEZ_PORT* port_ptr, DWORD ms);
// Back to the starting point: link reset, periodic pages due at once, panel override
// and menu pause cleared, the first pages requested, the data-event queue emptied.
void zez_clear(WORD port_no);

// ---- The task body in steps (the task runs them; tests drive them one by one) ----
// Start steps 1-4 (the serial line installed, state TSK_IDLE).
void zez_task_start(WORD port_no);
// The work at the top of each pass: menu pause, silence, panel reset.
void zez_task_prepass(WORD port_no);
// The handling of one result of zez_task_pend.
void zez_task_handle(WORD port_no, WORD event);
