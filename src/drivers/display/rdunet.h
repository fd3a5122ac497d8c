// The networked RDU driver: MVP and HV multiviewer frames over TCP (driver-table rows
// RDU21NET 112 and HVNET 132 for connections, RDU21FRM 113 and HVFRM 133 for frames).
//
// A connection device is one TCP connection to one address; its socket name without
// the trailing punctuation and digits names its driver port (CR3-1 and CR3-2: port
// CR3). A frame display is named "port::frame". Each of at most 256 driver ports has
// one task that sends every message of any of its frames to every connection of the
// port, in the %-escape display language with the frame's display ID.
//
// Life of a port: made by the first set-up that names it; its task starts with its
// first connection, waits 10 s, probes the connections with the null message, sends
// every frame and then serves changed, new and background refreshes. HV ports also
// send and expect the "%D%Z" heartbeat. A port whose frames, connections and count
// are all gone is removed by its task, name and all.
//
// Locks: the status-device pre-lock, the driver lock (port numbers and names), a port
// lock, cs_direct_text, cs_changed_rdu; cs_new_rdu and cs_evaluate inside the port
// lock; cs_tx innermost.
//
// Driver words of a status device: word 0 0xAAAA while registered, word 1 a frame's
// node in its port's device list (0xFFFF for a connection), word 2 the driver port.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_driver.h"
#include "comm/tcpip/comerr.h"
#include "drivers/umd/rdu_msg.h"
#include "drivers/umd/umd_task_state.h"
#include "exec/exec.h"
#include "queue/queue.h"
#include "qmx_types.h"
#include "statdev/statdev.h"
#include "sysvar_type.h"
#include "tally/exp.h"

// The VIPNET driver's background interval (ms); the networked RDU driver's TxTime
// parameter sets it too.
inline std::atomic<WORD> vipnet_background_refresh{500};

namespace rdunet {

constexpr WORD RDUNET_PORTS = 256;
constexpr WORD RDUNET_SOCKETS = 256;
constexpr WORD RDUNET_NO_PORT = 256;
constexpr WORD RDUNET_MARKER = 0xAAAA;
constexpr WORD RDUNET_NAME_SIZE = 28;       // socket and port names: 27 characters and NUL
constexpr WORD RDUNET_NO_INTERFACE = 56;
constexpr WORD RDUNET_NO_HANDLE = 0xFFFF;
constexpr WORD RDUNET_NO_NODE = 0xFFFF;
constexpr WORD RDUNET_TXBUFFER_SIZE = 1024;
constexpr WORD RDUNET_EVENT_COUNTERS = 128;
constexpr WORD RDUNET_MODEL_NET = 112;
constexpr WORD RDUNET_MODEL_FRM = 113;
constexpr WORD RDUNET_MODEL_HVNET = 132;
constexpr WORD RDUNET_MODEL_HVFRM = 133;
constexpr WORD RDUNET_NULL_LPORT = 13;

// Queue users of a port's lists.
constexpr WORD RDUNET_USER_NEW = 0;
constexpr WORD RDUNET_USER_CHANGED = 1;
constexpr WORD RDUNET_USER_EVALUATE = 2;
constexpr WORD RDUNET_USER_DEVICES = 3;

// One connection device of a port.
struct RDUNET_SOCKET {
  DWORD ip_address = 0;              // most significant byte first
  WORD socket = RDUNET_NO_HANDLE;    // TCP handle
  BOOL change = TRUE;                // new or moved: the task installs it again
  WORD comled_handle = 0xFFFF;
  WORD location = 0xFFFF;            // its socket_list entry after the last rebuild
  SDVIDX device_index = SDVIDX_NULL;
};

// A connection object: the connection under its socket name.
struct RDUNET_CONNECTION {
  std::string name;
  RDUNET_SOCKET s;
};

// One entry of the task's working list of connections.
struct RDUNET_SOCKET_COPY {
  WORD socket = RDUNET_NO_HANDLE;
  BOOL offline = FALSE;              // failed: out of transmission
  WORD objidx = 0xFFFF;              // its connection; 0xFFFF free entry
  WORD comled_handle = 0xFFFF;
  LONG heartbeat_timer = 0;          // ms before the connection counts as silent; 0 not running
  DWORD heartbeat_gtick = 0;
};

// One driver port. The port lock guards the lists' walks, the connections,
// socket_list and task creation; the sections guard what their names say.
struct RDUNET_CTRL {
  std::atomic<TASKHDL> task_no{TASK_NONE};
  WORD port_intensity = 255;
  WORD rdu_count = 0;
  WORD screen_device_model = RDUNET_MODEL_NET;  // selects the heartbeat (HVNET)
  WORD umd_device_model = RDUNET_MODEL_FRM;
  DIRECT_TEXT_CTL rdu_direct_text{};            // cs_direct_text
  MAILBOX rdy{};
  MAILBOX startup{};
  WORD changed_rdu_count = 0;                   // cs_changed_rdu
  QUEUE_START changed_rdu{0xFFFF, 0xFFFF};      // cs_changed_rdu
  QUEUE_START new_rdu{0xFFFF, 0xFFFF};          // cs_new_rdu
  QUEUE_START device_list{0xFFFF, 0xFFFF};      // the port lock
  QUEUE_START eval_queueSDV{0xFFFF, 0xFFFF};    // cs_evaluate
  LONG rdu_evaluation_time = 0;                 // cs_evaluate
  DWORD rdu_evaluation_gtick = 0;
  LONG rdu_holdoff_time = 0;                    // cs_changed_rdu
  LONG rdu_startup_time = 10000;                // cs_startup
  std::recursive_mutex cs_new_rdu, cs_changed_rdu, cs_startup, cs_direct_text, cs_tx, cs_evaluate;
  int _tx_put = 0;                              // cs_tx
  BOOL evaluation_request = FALSE;              // cs_evaluate
  WORD interface_no = RDUNET_NO_INTERFACE;
  bool connections_made = false;                // the connection objects exist
  std::vector<RDUNET_CONNECTION> connections;   // the port lock
  RDUNET_SOCKET_COPY socket_list[RDUNET_SOCKETS];
  WORD socket_count = 0;
  BYTE txbuffer[RDUNET_TXBUFFER_SIZE] = {};     // cs_tx
  DWORD watchdog_handle = 0xFFFF;
  WORD ip_port = 9800;
  std::atomic<UMD_TASK_STATE> task_state{TASK_RESTART};
  LONG offline_timer = 0;
  DWORD offline_gtick = 0;
  std::atomic<BOOL> heartbeat_request{FALSE};
  char port_name[RDUNET_NAME_SIZE] = "";
  WORD sdv_queue_user[4] = {4, 4, 4, 4};
  bool users_allocated = false;
  bool change_registered = false;
};

// The port blocks live for the program (port tasks may run until the process ends).
extern RDUNET_CTRL* const rdu_msg_ctrl;
// One bit per port (word p / 32, bit p % 32): the port has changes to send.
extern std::atomic<DWORD> changed_rdu_port[RDUNET_PORTS / 32];
extern HANDLE rdu_msg_tcr_event;
// Diagnostic counters of the port tasks, 128 per port.
extern BYTE rdu2110e_msg_event[RDUNET_PORTS][RDUNET_EVENT_COUNTERS];

// ---- Parameters (set through _SYSVAR_RDUNET_PARAMETER) ----

extern std::atomic<WORD> rdu_background_refresh;              // ms, 1,000
extern std::atomic<int64_t> rdu_offline_timeout;              // ms, 15,000
extern std::atomic<int64_t> rdu_rx_timeout;                   // ms, 10,000
extern std::atomic<BOOL> rdu_startup_refresh;                 // TRUE
extern std::atomic<BOOL> rdu_startup_refresh_delay_enable;    // TRUE
extern std::atomic<LONG> rdu_startup_refresh_delay;           // ms, 20
extern std::atomic<WORD> rdu_startup_refresh_delay_threshold; // 50
// Puts every parameter back to its default (driver start and tests).
void rdu2110e_parameters_default();
void rdu2110e_variable_hdlr(SYSVAR_TYPE type, const char* text);

// Points where tests hold or watch a port task.
struct RDUNET_SEAMS {
  // The task has decided, under its locks, to remove its port and is about to free
  // it. Default: nothing (null).
  void (*exit_decided)(WORD port);
  // One send of a connection's TCP handle. Default: the TCP layer's send.
  COMERR (*tcp_send)(WORD handle, const BYTE* buffer, WORD* size, DWORD timeout);
  // Resets a connection's TCP handle so that its next send connects again. Default:
  // the TCP layer's reset.
  void (*tcp_reset)(WORD handle);
};
extern RDUNET_SEAMS rdunet_seams;
extern const RDUNET_SEAMS rdunet_seams_default;

// ---- Driver-table operations ----

BOOL rdu2110e_msg_init();
BOOL rdu2110net_msg_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                          WORD device_model, DEVIDX device, BOOL first_device);
BOOL rdu2110frm_msg_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                          WORD device_model, DEVIDX device, BOOL first_device);
BOOL rdu2110net_remove(LPORT logical_port, DEVIDX device, BOOL last_device);
BOOL rdu2110frm_remove(LPORT logical_port, DEVIDX device, BOOL last_device);
void rdu2110e_msg_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
// Portname slot of the connection rows: the device's name as socket name and the port
// name derived from it; `default_port_name` is not used.
BOOL rdu2110net_name_extract(SDVIDX device, char* socket_name, WORD socket_name_size, char* port_name,
                             WORD port_name_size, const char* default_port_name);

// ---- Calls of the status-device core, the comm layer and the tally engine ----

// The port name of a socket name (socket_name_size 0: its string length) into
// port_name; its length, 0 (SOFTWARE "RDUNET name %s invalid ! ") for digits only or
// an empty name.
WORD rdu2110net_port_name_extract(char* port_name, WORD port_name_size, const char* socket_name,
                                  WORD socket_name_size);
// The interface number of the port named `port_name`; 56 when no port has that name.
WORD rdu2110e_frame_interface_no(const char* port_name);
void rdu2110e_msg_prelock(BOOL lock);
void rdu2110e_msg_change_post(SDVIDX device);
void rdu2110e_msg_new_post(SDVIDX device);
BOOL _rdu2110e_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX device,
                                  const char* file, int line);
BOOL rdu2110e_direct_text_setup(SDVIDX device, WORD logical_port, const char* text);
void rdu2110e_msg_new_device();
void rdu2110e_msg_intensity_update();
void rdu2110e_msg_global_port_change();
BOOL rdu2110e_msg_busy();
WORD rdu2110e_get_pport(SDVIDX device);
extern const UNIT_SDV rdu2110e_unit;

// ---- Output (the port task) ----

// Appends to the port's transmit buffer: the bytes taken; 0 for an empty piece and for
// one that would pass 1,023 bytes (dropped, SOFTWARE "RDUNET tx buffer overflow !").
WORD rdu2110e_msg_buffer_write(WORD port, const char* bytes, WORD length);
// Composes one frame message of display `id` with intensity `intensity` from a result
// text into the port's buffer (no send); "%D%Z" after it when `sync`.
void rdu2110e_compose_text(WORD port, WORD id, WORD intensity, const char* text, BOOL sync);
// Composes the display's message and sends it to every online connection.
COMERR rdu2110e_message_output(WORD port, SDVIDX device, BOOL clear, BOOL sync);
// The buffer to every online connection; 0 when one took it (or none was eligible).
COMERR _rdu2110e_msg_send(WORD port, WORD timeout, int line);
// TRUE for a received block that starts with the heartbeat "%D%Z" (any case).
bool rdu2110e_is_heartbeat(const BYTE* block, size_t length);
// Writes the null message into the port's buffer.
void rdu2110e_null_message(WORD port);

// ---- Inner steps (the port task; exposed for tests) ----

DWORD rdu2110e_msg_task(void* arg);
void rdu2110e_set_socket_list(WORD port);
BOOL rdu2110e_port_setup(WORD port);
BOOL rdu2110e_port_remove(WORD port);
void rdu2110net_remove_execute(WORD port, const char* socket_name);
void rdu2110frm_remove_execute(WORD port, WORD node);
BOOL _rdu2110e_install(WORD port, RDUNET_SOCKET* connection, int line);
BOOL _rdu2110e_uninstall(WORD port, RDUNET_SOCKET* connection, int line);
void rdu2110e_set_socket_offline(WORD port, WORD index, int line);
// HV ports: reads what each connection sent; a heartbeat restarts its 10 s, silence
// past it makes the connection offline.
void rdu2110e_receive_heartbeat(WORD port);
void rdu2110e_msg_single_evaluate(WORD port, SDVIDX device);
void rdu2110e_msg_evaluate(WORD port);
BOOL rdu2110e_evaluation_queue_insert(WORD port, SDVIDX device);
BOOL rdu2110e_evaluation_queue_extract(WORD port, SDVIDX* device);
void rdu2110e_port_lockw(WORD port);
void rdu2110e_port_unlockw(WORD port);
void rdu2110e_device_dump();

// ---- Inspection (tests, console) ----

// The driver port of a port name; RDUNET_NO_PORT when none.
WORD rdu2110e_port_of(const char* port_name);
// Connection objects of a port.
WORD rdu2110e_connection_count(WORD port);
void rdu2110e_changed_bit(WORD port, bool set);


extern const DRIVER_DESC rdu2110e_driver;  // networked RDU frames (RDU2110 and HV): how the lower areas reach it (comm/comm_driver.h)
}  // namespace rdunet
