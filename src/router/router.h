// Router records and the router table.
//
// Every router and production switcher the unit knows is a ROUTER element of
// atp_router, addressed by its 16-bit router index. Its inputs and outputs are
// elements of the shared arrays atp_router_input and atp_router_output, each naming
// its router in `router`; objects that refer to a router or an I/O hold REFERENCE
// elements of atp_reference queued on it. Two name tables find routers:
// ht_router_names (name -> index) and ht_raddr (address key -> index).
//
// Locking. Every router field is read and written under the router array's gate
// (array_lock / array_lock_element of atp_router, re-entrant for the holding task);
// the I/O arrays share that gate. A driver's I/O-event callback (`init_fnc`) is
// always called with the router array locked and must not wait for a task that
// needs it.
//
// Numbers. Within its router an input has an input number and an output an output
// number, 0..4095, handed out lowest first from a stack of free numbers and given
// back whenever the I/O is destroyed; a router never holds more than 4,096 live
// inputs or outputs.
#pragma once

#include "qmx_types.h"
#include "queue/queue.h"
#include "queue/queuebmx.h"

// ---- Sizes and none values ----

constexpr WORD ROUTER_IO_CAPACITY = 4096;     // inputs, and outputs, per router
constexpr WORD ROUTER_INTERFACE_NONE = 56;    // interface_no of a router of no unit
constexpr WORD ROUTER_PORT_CLEARED = 14;      // port of a cleared record
constexpr WORD ROUTER_GBLNET_NODE_NONE = 64;  // gblnet_host_node_index: none
constexpr WORD ROUTER_CURSORS = 8;            // iteration cursors per list
constexpr WORD ROUTER_FORMAT_SIZE = 15;       // format text and NUL
constexpr WORD ROUTER_PREFS_SIZE = 128;
constexpr WORD ROUTER_LABEL_SIZE = 81;        // labels and redirects: 80 characters and NUL
constexpr WORD ROUTER_NAME_MAX = 20;          // longest router name kept by ht_router_names
constexpr WORD ROUTER_ADDR_NAME_MAX = 16;     // characters of the name that go into an address key
constexpr WORD RLOCAL_AREA_MAX = 8;           // tally areas that can carry local names
constexpr WORD ROUTER_MODEL_USER = 0;         // user-defined (and implicit) router
constexpr WORD ROUTER_MODEL_ZOVIR = 32;       // the maker's remote panel
constexpr WORD ROUTER_MODEL_DEFAULT = 90;     // the predefined default router

// ---- Enumerations ----

enum ROUTER_CLASS : WORD { RC_NULL = 0, RC_SWITCHER = 1, RC_ROUTER = 2 };
enum ROUTER_TYPE : WORD { NULL_ROUTER = 0, PREDEFINED = 1, VIRTUAL = 2 };
enum STYLE : WORD {
  DS_PRIMARY = 0,
  DS_SECONDARY = 1,
  DS_SHORT = 2,
  DS_LONG = 3,
  DS_STYLEA = 4,
  DS_STYLEB = 5,
  DS_TLYAREA1 = 6,
  DS_TLYAREA8 = 13,
};
enum CONTROL_TYPE : WORD { CT_NULL = 0, CT_PREDEFINED = 1, CT_DISCRETE = 2, CT_ENCODED = 3, CT_FOLLOW = 4 };
enum OUTPUT_TYPE : WORD { OPT_NULL = 0, OPT_SIGPROC = 1, OPT_SWITCH = 2, OPT_MIXER = 3 };
enum REFERENCE_TYPE : WORD {
  REF_NULL = 0,
  REF_SIGNAL = 1,
  REF_STATDEV = 2,
  REF_ONAIR = 3,
  REF_DIO_INPUT = 4,
  REF_DIO_OUTPUT = 5,
  REF_ROUTER_INPUT = 6,
  REF_ROUTER_OUTPUT = 7,
  REF_OUTPUT_CONTROL = 8,
  REF_REMOTE_UPDATE = 9,
  REF_QMX_TXBUFFER = 10,
  REF_STATDEV_REFRESH = 11,
  REF_CLOCK = 12,
  REF_QMXTM = 13,
};
enum CREATE_MODE : WORD { CM_CREATE_NONE = 0, CM_CREATE_NEW = 1, CM_CREATE_EXISTING = 2 };
enum NVC_MODE : WORD { NVC_DISABLE = 0, NVC_ENABLE = 1, NVC_ONREPORT = 2 };

// Router flags.
constexpr DWORD ROUTER_FLAG_REMOTE = 0x1;
constexpr DWORD ROUTER_FLAG_IMPLICIT = 0x2;
constexpr DWORD ROUTER_FLAG_EXPLICIT = 0x4;
constexpr DWORD ROUTER_FLAG_STATIC = 0x8;
// I/O flags.
constexpr DWORD RIO_FLAG_ACCEPTED = 0x1;             // outputs: the driver accepted it (event 1 or 2)
constexpr DWORD RIO_FLAG_FIRST_UPDATE = 0x2;         // outputs: first crosspoint update seen
constexpr DWORD RIO_FLAG_STATUS_REQUIRED = 0x4;
constexpr DWORD RIO_FLAG_TALLY_AREA = 0x8;           // outputs: a tally area is assigned
constexpr DWORD RIO_FLAG_SALVO = 0x10000000;

// I/O event codes passed to a driver's init_fnc.
enum ROUTER_IO_EVENT : WORD {
  RIOE_OUTPUT_NEW = 1,
  RIOE_OUTPUT_AGAIN = 2,
  RIOE_SIGNAL_START = 13,
  RIOE_SIGNAL_CREATE = 14,
  RIOE_SIGNAL_DELETE = 15,
  RIOE_SIGNAL_END = 16,
  RIOE_SIGNAL_ERROR = 17,
  RIOE_INPUT_NEW = 18,
  RIOE_PREFS = 20,
};

// Router-sharing events raised here (gblnet_event).
enum GBLNET_EVENT : WORD {
  GBLEVT_ROUTER_CREATE = 1,
  GBLEVT_ROUTER_DELETE = 2,
  GBLEVT_ROUTER_UPDATE = 3,
  GBLEVT_OUTPUT_CREATE = 4,
  GBLEVT_OUTPUT_STATUS = 6,
  GBLEVT_OUTPUT_STSREQ = 7,
};

// A bound driver's I/O-event callback: (router's port, router index, I/O index, event).
typedef BOOL (*ROUTER_INIT_FNC)(PPORT port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Records ----

struct GBLNET_CFGINFO {
  DWORD priority;
  DWORD update_marker;
};

struct GBLNET_ROINFO {
  QUEUEBMX_START subscribed_node_list;   // nodes subscribed to the output's state
  BYTE subscribed_node_list_bitmap[8];   // one bit per node 0..63
  WORD host_node_index;                  // 64: unknown
  MEMIDX qloc[4];
};

struct COUNTER {
  DWORD counter;
  DWORD topcount;
};

struct NVCONTROL {
  COUNTER retry;
  COUNTER restart;
  COUNTER failure;
  MEMIDX request_loc;
  NVC_MODE mode;
};

// One output under output control (used by router output control).
struct VROUTER_INFO {
  MEMIDX router;
  MEMIDX output;
  HASH_HDL variable_handle;
  NVCONTROL control;
  char text[300];
  char old_text[300];
  BYTE* inputs;
  MEMIDX input_index;
  BOOL cteflg;
  WORD input_count;
  BYTE eval_count;
  QUEUE_START tally_queue;
  BOOL change;
  BOOL tqd_set;
  BYTE event[4];
};

// An object that refers to a router, an input or an output.
struct REFERENCE {
  REFERENCE_TYPE type;
  MEMIDX index;
};

struct ROUTER {
  GBLNET_CFGINFO gblnet_cfginfo;
  HASH_HDL output_names[2];  // [0] configured names, [1] device names; none until set up
  HASH_HDL input_names[2];
  QUEUE_START reference;     // REFERENCE elements of objects that refer to the router
  WORD num_output;           // counts of the definition (compared on redefinition only)
  WORD num_input;
  WORD input_freelist[ROUTER_IO_CAPACITY];  // free input numbers; top handed out next
  WORD input_freelist_top;
  WORD output_freelist[ROUTER_IO_CAPACITY];
  WORD output_freelist_top;
  NAME_LOC name_loc;         // entry in ht_router_names
  NAME_LOC addr_loc;         // entry in ht_raddr
  DWORD flags;               // ROUTER_FLAG_ bits
  WORD model;                // driver-table row
  WORD handle;               // logical port the driver serves the router on; none
  WORD port;                 // physical port; none while unregistered, 14 cleared
  WORD port_idx;             // the driver's port index; none
  char format[ROUTER_FORMAT_SIZE];
  QUEUE_START output_list;   // outputs in order of creation
  MEMIDX next_output[ROUTER_CURSORS];
  WORD oplistfreelist[ROUTER_CURSORS];
  WORD oplisttop;
  QUEUE_START input_list;
  MEMIDX next_input[ROUTER_CURSORS];
  WORD iplistfreelist[ROUTER_CURSORS];
  WORD iplisttop;
  QUEUE_START ctrl_output_list;
  MEMIDX ctrl_next_output[ROUTER_CURSORS];
  WORD ctrloplistfreelist[ROUTER_CURSORS];
  WORD ctrloplisttop;
  ROUTER_INIT_FNC init_fnc;  // bound driver's callback; none while unbound
  WORD info[4];
  char prefs[ROUTER_PREFS_SIZE];
  WORD interface_no;         // 0..55; 56 none
  WORD gblnet_host_node_index;
  MEMIDX gblnet_qloc[4];
  DWORD gblnet_zrrl_cnt;
  LONG oc_enable_time;
  BOOL oc_ready;
  ROUTER_CLASS router_class;
  WORD migrate[2];
  DWORD address1;
  DWORD address2;
  // Records on output_list and input_list: raised where an I/O is linked, lowered
  // where it is unlinked, so a reader counts without walking a list.
  WORD output_count;
  WORD input_count;
};

struct ROUTER_OUTPUT {
  GBLNET_CFGINFO gblnet_cfginfo[3];
  STYLE styleA, styleB;
  char short_name[ROUTER_LABEL_SIZE], long_name[ROUTER_LABEL_SIZE];
  char short_redirect[ROUTER_LABEL_SIZE], long_redirect[ROUTER_LABEL_SIZE];
  WORD redirect_style[2];
  WORD name_priority[2];
  WORD priority;
  DWORD flags;                 // RIO_FLAG_ bits
  MEMIDX router;               // owning router; none when free
  NAME_LOC name_loc[2];        // configured and device name in the router's output tables
  QUEUE_START reference;
  MEMIDX vrouter_info;
  CONTROL_TYPE control_type;
  OUTPUT_TYPE output_type;
  QUEUE_START status;          // the selected inputs
  BYTE* inputs;                // 512-byte bitmap of a mixing output, or none (exec_alloc)
  GBLNET_ROINFO gblnet_info;
  BYTE vidiru_update[7];
  MEMIDX output_list_loc;
  MEMIDX ctrl_output_list_loc;
  WORD output_no;              // number within the router; 4096 none
  WORD info[8];
  BYTE tally_type_assignment[48][1];
  WORD tally_type_count;
  LONG gtick, timer, event_timer;
  MEMIDX vidiru_orq_loc;
  QUEUE_START tally_queue[2];
  BOOL tq_state;
  MEMIDX* local_name;          // RLOCAL_AREA_MAX entries (exec_alloc), or none
};

struct ROUTER_INPUT {
  GBLNET_CFGINFO gblnet_cfginfo[2];
  STYLE styleA, styleB;
  char short_name[ROUTER_LABEL_SIZE], long_name[ROUTER_LABEL_SIZE];
  char short_redirect[ROUTER_LABEL_SIZE], long_redirect[ROUTER_LABEL_SIZE];
  WORD redirect_style[2];
  WORD name_priority[2];
  WORD priority;
  DWORD flags;
  MEMIDX router;
  NAME_LOC name_loc[2];
  QUEUE_START reference;
  MEMIDX input_list_loc;
  WORD input_no;               // 0..4095; 4096 none
  MEMIDX source;               // the signal that feeds this input, or none
  WORD info[8];
  QUEUE_START tally_queue[2];
  MEMIDX tally_queue_change_list_loc;
  BOOL tq_state;
  MEMIDX* local_name;          // RLOCAL_AREA_MAX entries (exec_alloc), or none
};

// ---- Name tables ----

extern HASH_HDL ht_router_names;
extern HASH_HDL ht_raddr;

// ---- Start-up and lookup ----

// First character of an address key for a unit: its digit, or "~" for a unit with no
// number (a NUL there would empty every key, and all keys would then collide).
char router_key_char(WORD interface_no);

// Makes ht_router_names and ht_raddr (FALSE when either cannot be made, or when the
// memory map's router rows are smaller than the records), then output control and
// preferences. TRUE.
BOOL router_init();
// Looks the name up in ht_router_names; never creates. TRUE with the index.
BOOL find_router_index(const char* name, MEMIDX* router_index);
// RETVAL_FOUND for an existing router, RETVAL_CREATED after creating an implicit one,
// RETVAL_FAIL for an empty name or when no router can be made (nothing is kept then).
RETVAL get_router_index(const char* name, MEMIDX* router_index);
// The router's name / address key, at most length - 1 characters; 0 (SOFTWARE report
// for the none index) when there is none.
WORD get_router_name(char* buffer, WORD length, MEMIDX router_index);
WORD get_router_address(char* buffer, WORD length, MEMIDX router_index);
WORD get_router_comm_format(MEMIDX router_index, char* buffer, WORD length);
// The two migrate styles (out-arguments may be null); TRUE when either is not 0.
BOOL get_router_migration_style(MEMIDX router_index, WORD* short_style, WORD* long_style);
// Does nothing; TRUE.
BOOL set_router_name(const char* name, MEMIDX router_index);
void router_info(MEMIDX router_index, WORD* model, WORD* port);
BOOL router_info_by_name(const char* name, WORD* model, WORD* port);
WORD router_model(MEMIDX router_index);
WORD router_physical_port(MEMIDX router_index);
WORD router_logical_port(WORD model, MEMIDX router_index);
WORD router_output_interface_no(MEMIDX output_index);

// Predicates (each reads under the router array's lock).
BOOL router_is_remote(MEMIDX router_index);
BOOL router_is_local(MEMIDX router_index);
BOOL router_is_implicit(MEMIDX router_index);
BOOL router_is_explicit(MEMIDX router_index);
BOOL router_is_static(MEMIDX router_index);
BOOL router_locally_defined(MEMIDX router_index);
BOOL router_is_virtual(MEMIDX router_index);
// The model test of router_is_virtual: 0, 90 and 32.
BOOL router_model_is_virtual(WORD model);

// ---- Fields kept for the communication area's port registry ----
// (router_register, get_device_physical_port, comm_device_port_register and
// get_device_logical_port reach these through the application's wiring.)

// Sets port and init_fnc as given (none and null when the driver lets go).
void router_port_set(MEMIDX router_index, WORD physical_port, ROUTER_INIT_FNC init_fnc);
// The port field (none for an unknown router).
WORD router_port_get(MEMIDX router_index);
// Sets / reads the handle field (the logical port of the driver).
void router_handle_set(MEMIDX router_index, WORD logical_port);
WORD router_handle_get(MEMIDX router_index);
// The bound callback, or null.
ROUTER_INIT_FNC router_init_fnc_get(MEMIDX router_index);

// ---- Questions of the communication area about a router device ----

// Tells the driver of a just-bound router device about its outputs (router_output_init
// for a device index that names a router; nothing otherwise).
void router_outputs_init(DEVIDX device_index);
// The router's name, at most length - 1 characters; its length, 0 none.
WORD router_get_name(MEMIDX router_index, char* buffer, WORD length);
// The router's driver-table model; the table's size (no model) for an unknown router.
WORD router_get_model(MEMIDX router_index);
// The driver's port index; none for an unknown router.
WORD router_get_port_idx(MEMIDX router_index);
// The router's two device addresses; FALSE (outputs untouched) for an unknown router.
BOOL router_get_device_address(MEMIDX router_index, DWORD* address1, DWORD* address2);
// The physical port, model and index of the router that hosts an input (none, no
// model and none for an unknown input).
WORD router_input_host_pport(MEMIDX input_index);
WORD router_input_host_model(MEMIDX input_index);
WORD router_input_host_router(MEMIDX input_index);

// ---- Set-up and teardown ----

void clear_router(MEMIDX router_index);
// Fills a cleared record; sizes above 4096 are cut ("Created router size too large -
// truncated", WARNING). TRUE.
BOOL router_setup(MEMIDX router_index, WORD num_output, WORD num_input, WORD model, WORD interface_no, WORD port,
                  DWORD address1, DWORD address2, BOOL remote, BOOL is_static, BOOL is_explicit, const char* format);
// Removes the router with its outputs, inputs, names, local names and references.
void router_destroy(MEMIDX router_index);
// Change tests of a redefinition (TRUE when something differs).
BOOL router_change(MEMIDX router_index, WORD num_output, WORD num_input, WORD model, WORD port, BOOL remote,
                   BOOL is_explicit, const char* name, const char* format, WORD interface_no);
BOOL router_format_change(WORD model, WORD logical_port, MEMIDX router_index, const char* format);
BOOL router_model_change(MEMIDX router_index, WORD port, WORD model, BOOL was_remote, BOOL is_remote);
// Tells the router's driver (event 1) about each of its outputs.
void router_output_init(MEMIDX router_index);

// ---- Numbers (called by the I/O creation and destruction) ----

// Pops a free number; ROUTER_IO_CAPACITY when none is left (no report: the caller
// refuses the creation).
WORD router_output_assign(MEMIDX router_index);
WORD router_input_assign(MEMIDX router_index);
// Gives a number back (numbers outside 0..4095 and a full stack are refused).
void router_output_delete(MEMIDX router_index, WORD output_no);
void router_input_delete(MEMIDX router_index, WORD input_no);

void router_output_destroy(MEMIDX router_index, MEMIDX output_index);
void router_input_destroy(MEMIDX router_index, MEMIDX input_index);

// ---- References ----

BOOL router_reference_insert(MEMIDX router_index, MEMIDX index, REFERENCE_TYPE type);
void router_reference_delete(MEMIDX router_index, MEMIDX index, REFERENCE_TYPE type);

// ---- Name and address tables (keep name_loc / addr_loc up to date) ----

BOOL rname_insert(HASH_HDL table, const char* name, MEMIDX router_index);
BOOL raddr_insert(HASH_HDL table, const char* key, MEMIDX router_index);
BOOL rname_delete_by_index(HASH_HDL table, MEMIDX router_index);
BOOL raddr_delete_by_index(HASH_HDL table, MEMIDX router_index);
BOOL rname_delete(HASH_HDL table, const char* name);
BOOL raddr_delete(HASH_HDL table, const char* key);
void delete_router_index(const char* name);

// ---- Signal-process events (sent to the bound drivers) ----

void router_signal_process_event(WORD code, MEMIDX index);
void router_signal_process_start();
void router_signal_process_end();
void router_signal_process_error();
void router_signal_process_delete(MEMIDX signal_index);
void router_signal_process_create(MEMIDX router_index, MEMIDX input_index);

// ---- Small services of the info-word family ----

WORD router_input_size(MEMIDX router_index);
WORD router_output_size(MEMIDX router_index);
// TRUE when the router's model is a network router (comm_network_router).
BOOL router_on_network(MEMIDX router_index);
// The output-event hook: does nothing.
void router_output_event_set(MEMIDX output_index);
// Marks the output's status required (bit 2); the first time, for a router neither
// locally defined nor networked, raises GBLEVT_OUTPUT_STSREQ.
void router_output_set_status_required(MEMIDX output_index, BOOL set);

// ---- Iteration lists: outputs, inputs and controlled outputs ----
// Each list has eight cursors per router, handed out by number ("user", 0..7). The
// round-robin step wraps after the last element; the scan does not (none until the
// next firstcall). Steps give the element's index, or none.

WORD router_output_list_register(MEMIDX router_index);   // 0..7; 8 when all are out
WORD router_input_list_register(MEMIDX router_index);
WORD router_ctrl_output_list_register(MEMIDX router_index);
// Only a number that is out is taken back.
void router_output_list_unregister(WORD user, MEMIDX router_index);
void router_input_list_unregister(WORD user, MEMIDX router_index);
void router_ctrl_output_list_unregister(WORD user, MEMIDX router_index);
BOOL router_output_list_present(WORD user, MEMIDX router_index);
BOOL router_input_list_present(WORD user, MEMIDX router_index);
MEMIDX router_output_next(WORD user, MEMIDX router_index);
MEMIDX router_input_next(WORD user, MEMIDX router_index);
MEMIDX router_output_current(WORD user, MEMIDX router_index);
MEMIDX router_input_current(WORD user, MEMIDX router_index);
MEMIDX router_output_list_scan(WORD user, MEMIDX router_index, BOOL firstcall);
MEMIDX router_input_list_scan(WORD user, MEMIDX router_index, BOOL firstcall);
// The controlled outputs whose control state changed (each consumed by its return);
// with check_all every controlled output in turn.
MEMIDX router_ctrl_output_next2(WORD user, MEMIDX router_index, BOOL firstcall, BOOL check_all);
MEMIDX router_ctrl_output_next(WORD user, MEMIDX router_index, BOOL firstcall);
// Moves the cursors that stand on the element's node to the node after it.
void router_output_list_update(MEMIDX router_index, MEMIDX output_index);
void router_input_list_update(MEMIDX router_index, MEMIDX input_index);
void router_ctrl_output_list_update(MEMIDX router_index, MEMIDX output_index);
// Appends the output to the controlled-output list, once (an output already on it
// stays where it is).
void router_ctrl_output_insert(MEMIDX router_index, MEMIDX output_index);

// ---- Dumps for the debug console ----

void router_name_dump();
void router_addr_dump();
void dump_router_references(const char* name);
