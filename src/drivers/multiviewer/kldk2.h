// Kaleido-K2 / Alto multiviewer driver: directory-service gateways, service nodes and
// their frames, the wire protocol's texts, and the driver's system variables.
#pragma once

#include "comm/comm_driver.h"
#include "qmx_types.h"
#include "tally/variable.h"

constexpr WORD KLDK2NET_MODEL = 103;
constexpr WORD KLDK2FRM_MODEL = 104;
constexpr WORD KLDALTONET_MODEL = 108;
constexpr WORD KLDALTOFRM_MODEL = 109;

constexpr WORD KLDK2_NODES = 256;         // service nodes
constexpr WORD KLDK2_FRAMES = 4096;       // frames per node
constexpr WORD KLDK2_GATEWAYS = 8;        // directory-service gateways
constexpr WORD KLDK2_NAME_SIZE = 40;      // node, frame part and gateway names (39 + NUL)
constexpr WORD KLDK2_ID_SIZE = 80;        // a node's wire identity
constexpr WORD KLDK2_MARKER = 85;         // info word 0 of a registered device
constexpr WORD KLDK2_DETACHED = 86;       // info word 0 of a frame its node's release let go
constexpr WORD KLDK2_NO_INTERFACE = 56;   // a node name without an interface number
constexpr WORD KLDK2_IPPORT = 13000;      // a node's TCP port
constexpr WORD KLDK2_TX_TIMEOUT = 250;    // every send's time-out, ms
constexpr WORD KLDK2_RX_STORE = 8192;     // bytes of one receive call
constexpr WORD KLDK2_RX_READ = 4096;      // bytes of one read
constexpr WORD KLDK2_RX_MESSAGES = 32;    // message slots of one receive call (31 counted)
constexpr WORD KLDK2_LIST_ENTRIES = 256;  // entries of a service-node list
constexpr WORD KLDK2_GATEWAY_LIST_SIZE = 400;

// ---- Driver-table rows KLDK2NET, KLDK2FRM, ALTONET and ALTOFRM ----

BOOL kldk2net_init();
BOOL kldk2frm_init();
BOOL kldAltoNet_init();
// Gateway set-up: the device's address is the gateway's IPv4 address.
BOOL kldk2net_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX status_device_index, BOOL first_device);
// Frame set-up ("<node>::<frame>"), for both frame rows.
BOOL kldk2frm_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX status_device_index, BOOL first_device);
// Service-node set-up: the device's name is the node's name, its address the node's.
BOOL kldAltoNet_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                      WORD device_model, DEVIDX status_device_index, BOOL first_device);
BOOL kldAltoFrm_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                      WORD device_model, DEVIDX status_device_index, BOOL first_device);
// A gateway device's removal closes no node.
BOOL kldk2net_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// A node device's removal closes the node it set up (none for a device that set up none).
BOOL kldAltoNet_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// A frame device's removal asks its node's task to release the frame.
BOOL kldk2frm_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
BOOL kldAltoFrm_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);

// ---- Requests to the node tasks ----

// Change operations: a general evaluation asked of the node numbered `logical_port`
// (reaches only a running node with a connection).
void kldk2net_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void kldk2frm_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void kldAltoNet_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void kldAltoFrm_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
// Change posts of the status-device core: a single evaluation request of the device.
void kldk2net_change_post(SDVIDX statdev_index, WORD port_idx);
void kldk2frm_change_post(SDVIDX statdev_index, WORD port_idx);
void kldAltoNet_change_post(SDVIDX statdev_index, WORD port_idx);
void kldAltoFrm_change_post(SDVIDX statdev_index, WORD port_idx);
// Queues a single evaluation of the device to its node's running task; FALSE when refused.
BOOL kldk2_evaluation_request(UNIT_TYPE display_type, WORD port_idx, SDVIDX statdev_index);
// Router-change hook: a node about to start waits 4 s more while router state changes.
void kldk2_new_device();
// Every running node closes its connection and stops.
void kldk2_stop();

// ---- Console report and debug pages ----

// The frame's text as the multiviewer tile shows it, in the result text's display codes:
// lamps left and right, the body centred. Its length; 0 (and an empty text) when it
// cannot be rendered in dst_length bytes.
WORD kldk2_text_copy(PPORT port, char* dst, const char* src, WORD dst_length);

// Receives one node line: the line 0-15 within the page, the driver's format and the
// node's values.
typedef void (*KLDK2_DUMP1_FNC)(int line, char* fmt, ...);
typedef void (*KLDK2_DUMP2_FNC)(int line, char* fmt, int srvnode, int task_state, WORD fqs, WORD fqe, WORD comled_hdl);
// Page n shows nodes 16n to 16n+15 (nodes above 255 none).
void kldk2_srvnode_dump1(WORD page, KLDK2_DUMP1_FNC fnc);
void kldk2_srvnode_dump2(WORD page, KLDK2_DUMP2_FNC fnc);
// Message traces: print_message only with the message trace on, print_message2 always.
void print_message(const char* str, WORD srvnode, WORD socket, const char* message, WORD message_length);
void print_message2(const char* str, WORD srvnode, WORD socket, const char* message, WORD message_length);

// ---- Status-device core ----

WORD kldk2_max_servicenode();  // 256
WORD kldk2_max_k2frame();      // 4096
BOOL kldk2_alto_mode2();       // kldk2_use_alto2

// ---- Wire protocol texts ----

// The frame address drawn from a name: the run of digits it ends with, without its
// leading zeros ("0" for zeros alone), at most address_length - 1 characters; empty
// when the last character is no digit. Returns address.
char* kdlk2_address_from_name(char* address, WORD address_length, const char* name);
// The text after the first ">" at or after `tag` in str, up to the next ">" or the
// end (at most length - 1 characters); FALSE when the tag is absent or no ">" follows.
BOOL get_tag_contents(char* dst, WORD length, const char* str, const char* tag);

// ---- System variables and lookups ----

// Handler of the system variables 29, 32, 34, 35 and 37; other types are ignored.
void kldk2_variable_hdlr(SYSVAR_TYPE type, const char* info);
// Re-reads the whole value of _SYSVAR_KALEIDO_LIST into the K2 list.
void kldk2_kldo_list_process();
// Interface number of a K2 / Alto service node; 56 when it has none.
WORD kldk2_frame_interface_no(const char* name);
WORD kldAlto_frame_interface_no(const char* name);
// The gateway serving the node `modname`: its address and status device; FALSE when none.
BOOL kldk2_find_gateway(const char* modname, DWORD* ipaddress, SDVIDX* device_index);

// ---- Driver settings ----

extern long kldk2_rxtimeout;     // receive time-out, ms (15,000)
extern long kldk2_open_id_wait;  // wait for openID's acknowledgement, ms (15,000)
extern long kldk2_txtime;        // heartbeat interval, ms (5,000)
extern BOOL kldk2_use_alto2;     // Alto frames identified by their device id (FALSE)
extern WORD kldk2_use_kx_style_address;  // 0
extern WORD kldk2_text_dynamic;          // K2DYN_*
extern WORD kldk2_tx_compress;           // 1
extern long kldk2_tx_startup_delay;      // ms (20)
extern WORD kldk2_tx_background;         // KXTXB_*

enum KLDK2_TEXT_DYNAMIC : WORD { K2DYN_UNKNOWN = 0, K2DYN_FALSE = 1, K2DYN_TRUE = 2 };
enum KLDK2_TX_BACKGROUND : WORD { KXTXB_OFF = 0, KXTXB_K2STYLE = 1, TXKXB_LAYOUT = 2, TXKXB_KSTSMSG = 3 };

// Option "kldk2_params=%ld,%ld,%ld": receive time-out, openID wait and heartbeat
// interval, each taken only from 1,000 to 30,000 ms. FALSE when the line has not
// three numbers.
bool opt_kldk2_params(const char* name, const char* text);
// Option "kx_umd_id=": "serialno" or "name" (any case).
bool opt_kx_umd_id(const char* name, const char* word);

// The 8 event blocks of 128 bytes shown on the debug pages.
extern BYTE kldk2_event[8][128];

extern const DRIVER_DESC kldk2net_driver;  // Kaleido-K2 networked: how the lower areas reach it (comm/comm_driver.h)
extern const DRIVER_DESC kldk2frm_driver;  // Kaleido-K2 frames: how the lower areas reach it (comm/comm_driver.h)
extern const DRIVER_DESC kldAltoNet_driver;  // Alto networked: how the lower areas reach it (comm/comm_driver.h)
extern const DRIVER_DESC kldAltoFrm_driver;  // Alto frames: how the lower areas reach it (comm/comm_driver.h)
