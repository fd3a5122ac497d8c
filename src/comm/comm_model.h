// The driver table and device binding.
//
// Every device the unit talks to belongs to a device model; `COM_MODEL` is one row of
// the driver table: the model's port kind, default IP port, attribute bits, port
// tables and the fourteen driver operations. The table itself is const data of the
// application (it names every driver) and is handed to this module once, before
// comm_init, through comm_models_install; this module reads it only through that
// pointer. Every device reaches its driver through this table, and is bound to and
// removed from a port only through the binding calls below.
//
// Locks (level): comm_model (6) serialises binding, update and removal; comm_remove
// (8) is held around a driver's `remove`; then the comm-port-list locks (16) and the
// port locks "CommPort%d" (25), see comm_port.h. Binding takes comm_model, then the
// row's `lock(TRUE)`, the status-device port-list pre-lock and the port lock, and
// releases them in reverse; a driver's `remove` runs with comm_model and comm_remove
// held and the other three released.
#pragma once

#include <vector>

#include "exec/rws.h"
#include "qmx_types.h"

// ---- Model numbers ----

typedef WORD RM;
constexpr WORD NUM_DEVICE_MODEL = 141;         // rows of the driver table; also "no model"
constexpr WORD NUM_ROUTER_DEVICE_MODEL = 91;   // rows 0-90 are routers and switchers
constexpr WORD COMM_PORT_COUNT = 14;           // physical and logical ports 0-13
constexpr WORD COMM_HARDWARE_COUNT = 5;        // hardware classes 0-4

// Models the binding names.
constexpr RM RM_USERDEF = 0;
constexpr RM RM_SONYDVSS = 9;
constexpr RM RM_KMALMS = 19;
constexpr RM RM_DEFAULT = 90;
constexpr RM RM_DBGPORT = 92;
constexpr RM RM_QMXNODE = 96;
constexpr RM RM_QMXCONA = 93;
constexpr RM RM_QMXTM = 110;
constexpr RM RM_RDU2110NET = 112;
constexpr RM RM_VIPNET = 115;
constexpr RM RM_RDU_HVNET = 132;

// Hardware classes (`hardware`).
constexpr WORD COMM_HW_SERIAL = 0;
constexpr WORD COMM_HW_TCPIP = 1;
constexpr WORD COMM_HW_TCPIP2 = 2;
constexpr WORD COMM_HW_SBUS = 3;
constexpr WORD COMM_HW_VIRTUAL = 4;

// Handle kinds (`iptype`).
constexpr WORD COMM_IPTYPE_TCP = 0;
constexpr WORD COMM_IPTYPE_NGPI = 4;
constexpr WORD COMM_IPTYPE_NONE = 5;

// Attribute bits (`attrib`).
enum COMM_ATTRIBUTE : DWORD {
  CMA_VIRTUAL = 0x1,
  CMA_ROUTER = 0x2,
  CMA_DISPLAY = 0x4,
  CMA_SYSPORT = 0x8,
  CMA_NETWORK = 0x10,
  CMA_OUTINIT = 0x20,
  CMA_ALMDEV = 0x40,
  CMA_NOSTOP = 0x80,
  CMA_ROCV3 = 0x100,
  CMA_COAX = 0x200,
  CMA_MIXER = 0x400,
  CMA_NOTX = 0x800,
  CMA_NORX = 0x1000,
  CMA_UNK_TX = 0x2000,
  CMA_UNK_RX = 0x4000,
  CMA_SCREEN = 0x8000,
  CMA_SUBSCREEN = 0x10000,
  CMA_UMDSRV = 0x20000,
  CMA_RTRSRV = 0x40000,
  CMA_NO_PRELOCK = 0x80000,
  CMA_SERVER = 0x100000,
  CMA_GPIO = 0x200000,
  CMA_UDP = 0x400000,
  CMA_TCPIP = 0x800000,
  CMA_SERIAL = 0x1000000,
  CMA_PRDSWR = 0x2000000,
  CMA_DISABLE = 0x4000000,
  CMA_DISABLED = 0x8000000,  // run-time mark of comm_device_disable; no row carries it
};
// Names of bits 0-26.
extern const char* const comm_device_attribute_name[27];

// Take events passed to `take`.
enum COMTAKE_EVENT : WORD {
  CTE_START = 0,
  CTE_RETRY = 1,
  CTE_REQUEST = 2,
  CTE_END = 3,
  CTE_TIMEOUT = 4,
};

// ---- Driver operations ----

typedef BOOL (*COMM_INIT_FNC)();
typedef BOOL (*COMM_SETUP_FNC)(LPORT lport, DWORD address1, DWORD address2, const char* format, WORD model,
                               DEVIDX device_index, BOOL first_device);
typedef BOOL (*COMM_REMOVE_FNC)(LPORT lport, DEVIDX device_index, BOOL last_device);
// The router I/O-event callback a driver hands to `register_port`.
typedef BOOL (*COMM_IO_EVENT_FNC)(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event);
typedef void (*COMM_REGISTER_FNC)(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc);
typedef void (*COMM_LOCK_FNC)(BOOL lock);
typedef BOOL (*COMM_REMOTE_SETUP_FNC)(WORD router_index);
typedef BOOL (*COMM_TAKE_FNC)(COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index, MEMIDX list_length,
                              MEMIDX* input_list);
typedef void (*COMM_CHANGE_FNC)(LPORT lport, UNIT_TYPE type, MEMIDX index);
typedef void (*COMM_REPORT_FNC)(PPORT pport, DWORD id, char* dst, WORD dst_length, DWORD location, DWORD length,
                                WORD format);
typedef void (*COMM_STORAGE_FNC)(const char* device_name, const char* record_name, const char* info);
typedef BOOL (*COMM_PORTNAME_FNC)(SDVIDX index, char* socket_name, WORD socket_length, char* port_name,
                                  WORD port_length, const char* default_port_name);
typedef void (*COMM_BTN_EVALUATE_FNC)(WORD port_idx, MEMIDX input_index);

// One row of the driver table. `init`, `setup`, `remove`, `lock` and `update` are
// always filled (the null operations where the model has no driver); every other
// slot may be null and callers test it. The four port tables are null for rows
// without ports (0, 73-78, 81-89); binding refuses those rows.
struct COM_MODEL {
  WORD type;                    // model number (equals the row except rows 47, 60, 76, 131)
  char name[9];                 // unique model name, at most 8 characters
  WORD hardware;                // COMM_HW_*
  WORD iptype;                  // COMM_IPTYPE_* (0-5)
  WORD ipport;                  // default IP port, 0 none
  DWORD attrib;                 // COMM_ATTRIBUTE bits 0-26
  BOOL false_if_always_setup;   // on a redundant pair: bound only while this unit is active
  WORD routeroc_param;          // row of comm_routeroc_param (0-3)
  WORD max_logical;             // logical ports of the model
  const WORD* logical_port;     // [14] by physical port; 0xFFFF none
  const WORD* physical_port;    // [14] by logical port
  const DWORD* high_baudrate;   // [14] by logical port
  const WORD* led_no;           // [14] by logical port
  COMM_INIT_FNC init;
  COMM_SETUP_FNC setup;
  COMM_REMOVE_FNC remove;
  COMM_REGISTER_FNC register_port;
  COMM_LOCK_FNC lock;
  COMM_IO_EVENT_FNC init_fnc;
  COMM_REMOTE_SETUP_FNC remote_setup;
  COMM_TAKE_FNC take;
  COMM_CHANGE_FNC change;
  COMM_SETUP_FNC update;
  COMM_REPORT_FNC report;
  COMM_STORAGE_FNC storage;
  COMM_PORTNAME_FNC portname;
  COMM_BTN_EVALUATE_FNC btn_evaluate;
};

// ---- The null operations (rows without a driver of their own) ----

BOOL null_init();                 // INFO "Null comm init", TRUE
BOOL null_setup(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL);       // "Null comm setup", TRUE
BOOL null_update_fnc(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL);  // "Null comm setup", TRUE
BOOL null_remove(LPORT, DEVIDX, BOOL);                        // "Null comm remove", TRUE
void null_register(WORD, WORD, BOOL, COMM_IO_EVENT_FNC);       // "Null comm register"
void null_prelock(BOOL);                                      // nothing
void null_change_fnc(LPORT, UNIT_TYPE, MEMIDX);               // nothing
BOOL null_init_fnc(PPORT, MEMIDX, MEMIDX, WORD);              // FALSE
BOOL null_remote_setup_fnc(WORD);                             // TRUE
BOOL null_take_fnc(COMTAKE_EVENT, MEMIDX, MEMIDX, MEMIDX, MEMIDX*);  // TRUE; treated as absent

// ---- The table ----

// The rows in use (null until comm_models_install) and their count.
extern const COM_MODEL* comm_models;
extern WORD max_device_model;
// Hands the driver table to the module: `rows` must stay valid for the life of the
// process (tests pass a copy holding recording drivers). Called once before comm_init.
void comm_models_install(const COM_MODEL* rows, WORD count);
// The row of a model, null for a model of max_device_model or above.
const COM_MODEL* comm_model_row(WORD model);
// The row's attribute bits with the run-time disabled mark (bit 27); 0 for no row.
DWORD comm_model_attrib(WORD model);

// ---- Port records ----

// A port record: one per port id (Part of the port registry, comm_port.h). Each list
// entry holds the model in bits 32-63 and the DEVIDX in bits 0-31, oldest first.
// Guarded by comm_model (binding) and the port lock.
struct COMCTRL_ENTRY {
  WORD model;
  DEVIDX device_index;
};
struct COMCTRL {
  WORD num_device = 0;                      // devices bound to the port
  std::vector<COMCTRL_ENTRY> device_list;   // bound devices, oldest first
  WORD model = 0;                           // model that registered the port id
  WORD hardware = 0;                        // hardware class of the port
  PPORT pport = 0;                          // physical port (serial and S-Bus ports)
};
constexpr WORD COMM_PORT_ID_COUNT = 1024;
extern COMCTRL comm_ctrl[COMM_PORT_ID_COUNT];

// ---- Start-up ----

// Table check (FATAL when max_device_model is not 141), per-port tables cleared, wait
// slots and port-id registry set up. TRUE.
BOOL comm_init();
// Change callbacks, comm-port-list handles, the comm_model and comm_remove locks, the
// 1,024 port records emptied and the 5 x 14 port locks made; then the later start-up
// steps of the subsystem (hook rows). TRUE.
BOOL comm_setup();
// Calls every row's `init` once in row order. TRUE.
BOOL comm_hdlr_init();
// After the stored configuration is loaded: writes the remote address files of every
// known unit. The address files belong to the unit-address module; until it is in
// the program this step has nothing to write. TRUE.
BOOL comm_post_cfg_init();

// ---- Binding ----
// All return BOOL; TRUE also means there was nothing to do. See the module's binding
// rules in comm_model.cpp.

BOOL comm_device_setup(WORD interface_no, WORD physical_port, DWORD address1, DWORD address2, WORD new_model,
                       WORD old_model, const char* format, DEVIDX device_index, BOOL xover_request);
BOOL comm_device_update(WORD interface_no, WORD physical_port, DWORD address1, DWORD address2, WORD new_model,
                        WORD old_model, const char* format, DEVIDX device_index, BOOL xover_request);
BOOL comm_device_restart(WORD interface_no, WORD physical_port, DWORD address1, DWORD address2, WORD new_model,
                         WORD old_model, const char* format, DEVIDX device_index, BOOL xover_request);
// Removes by status-device index (not all ones) and by device index (not 0xFFFF);
// the result of the last removal, FALSE when refused.
BOOL __comm_device_remove(SDVIDX statdev_index, DEVIDX device_index, WORD physical_port, WORD model,
                          const char* filename, int line);
#define comm_device_remove(sdv, dev, port, model) __comm_device_remove((sdv), (dev), (port), (model), __FILE__, __LINE__)
BOOL _comm_device_remove(DEVIDX device_index, WORD physical_port, WORD model, const char* filename, int line);
// Removes unless the model is NOSTOP or debug flag 52 is on (TRUE then).
BOOL comm_device_shutdown(DEVIDX device_index, WORD physical_port, WORD model);
// TRUE when a port's device list holds the device under `model`: a set-up that took
// and no removal since. A set-up that binds nothing (a virtual, disabled, remote or
// skipped model) leaves the device unbound.
BOOL comm_device_bound(DEVIDX device_index, WORD model);

// DEVIDX tests. Model above 140: FATAL. is_valid: TRUE for all ones; with `fatal`
// an invalid index prints "\ninvalid devidx(1|2): ..." and reports FATAL.
BOOL comm_device_index_is_valid(DEVIDX device_index, WORD model, BOOL fatal);
BOOL comm_device_index_is_null(DEVIDX device_index, WORD model, BOOL fatal);
BOOL comm_device_index_not_valid(DEVIDX device_index, WORD model, BOOL fatal);
BOOL comm_device_index_not_null(DEVIDX device_index, WORD model, BOOL fatal);
// The 16-bit router index a router row's device index carries: its bits 0-15 (bit 27,
// the disabled mark, is not part of it). DEVIDX_NONE gives WORD_NONE and TRUE. An index
// with any other bit set names no router: WORD_NONE and FALSE, never the router of its
// low 16 bits. The caller reports it.
BOOL comm_router_index(DEVIDX device_index, MEMIDX* router_index);

// Forwards a take to the model's `take`; TRUE at once when it has none.
BOOL comm_take(WORD router_type, COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index, MEMIDX list_length,
               MEMIDX* input_list);
// A router input or output was created or renamed: each driver of the ordered list
// (comm_drivers, comm_driver.h) with a `new_device` call pushes its start-up refresh
// back, in list order.
void comm_new_device(MEMIDX router_index, MEMIDX io_index, BOOL output);
// TRUE when another model has a device on the serial logical port (prints the conflict).
BOOL comm_device_conflict(WORD hardware, WORD model, LPORT lport);
// Marks the row named exactly `model_name` disabled (option "device_disable=%s");
// FALSE when no row has that name.
BOOL comm_device_disable(const char* model_name);
// The disabled mark; FALSE for all ones; FATAL for a model above 140.
BOOL comm_device_disabled(WORD model);

// comm_model then comm_remove (write), released in reverse; comm_model alone.
void comm_remove_lock();
void comm_remove_unlock();
void comm_model_lock();
void comm_model_unlock();

extern RW_SEMAPHORE comm_model_rws;   // "comm_model", level 6
extern RW_SEMAPHORE comm_remove_rws;  // "comm_remove", level 8
constexpr BYTE COMM_MODEL_LOCK_LEVEL = 6;
constexpr BYTE COMM_REMOVE_LOCK_LEVEL = 8;
