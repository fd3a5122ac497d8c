// Port registry and port locks.
//
// A model sees its ports through three numberings: the physical port (0-13, the
// unit's connector or slot), the logical port (the driver's own numbering, below the
// row's max_logical) and the row's hardware class. This module holds the port tables
// the driver-table rows point to, the translations between the numberings, the port
// locks (one per hardware class and physical port), the comm-port-list locks the
// drivers take for their own lists, the router-record port fields router drivers use,
// and the port-id registry that names every port and gives it a port record (COMCTRL).
//
// None values: 0xFFFF for ports, 1024 for port ids, 128 for comm-port-list handles.
// Locks: port locks "CommPort%d" level 25; comm-port-list locks "CommPortList%d"
// level 16 (a task holding a port lock must not take one). The registry has no lock
// of its own: it is called with comm_model held (binding) or from the debug console.
#pragma once

#include "comm/comm_model.h"
#include "comm/comm_wait.h"
#include "exec/rws.h"
#include "qmx_types.h"

// ---- Port tables (a row of the driver table points to one set) ----

extern const WORD async_logical_port[COMM_PORT_COUNT];
extern const WORD async_physical_port[COMM_PORT_COUNT];
extern const DWORD async_high_baudrate[COMM_PORT_COUNT];
extern const WORD async_led_no[COMM_PORT_COUNT];
extern const WORD console_led_no[COMM_PORT_COUNT];
extern const WORD coax_logical_port[COMM_PORT_COUNT];
extern const WORD coax_physical_port[COMM_PORT_COUNT];
extern const DWORD coax_high_baudrate[COMM_PORT_COUNT];
extern const WORD sony_logical_port[COMM_PORT_COUNT];
extern const WORD sony_physical_port[COMM_PORT_COUNT];
extern const DWORD sony_high_baudrate[COMM_PORT_COUNT];
extern const WORD sony_led_no[COMM_PORT_COUNT];
extern const WORD virtual_logical_port[COMM_PORT_COUNT];
extern const WORD virtual_physical_port[COMM_PORT_COUNT];
extern const DWORD virtual_high_baudrate[COMM_PORT_COUNT];
extern const WORD virtual_led_no[COMM_PORT_COUNT];
extern const WORD TCPIP_logical_port[COMM_PORT_COUNT];
extern const WORD TCPIP_physical_port[COMM_PORT_COUNT];
extern const DWORD TCPIP_high_baudrate[COMM_PORT_COUNT];
extern const WORD TCPIP_led_no[COMM_PORT_COUNT];

// Names by physical port: 0 "COM02", 1 "COM01", 2 "COM03" ... 12 "COM13", 13 "DEBUG~".
extern const char* const async_physical_port_name[COMM_PORT_COUNT];
// Names by logical port: the same for 0-12, empty for 13.
extern const char* const async_logical_port_name[COMM_PORT_COUNT];

constexpr WORD COMM_PORT_NONE = 0xFFFF;
constexpr WORD COMM_PORT_ID_NONE = 1024;
constexpr WORD COMM_PORT_LIST_COUNT = 128;
constexpr BYTE COMM_PORT_LOCK_LEVEL = 25;
constexpr BYTE COMM_PORT_LIST_LOCK_LEVEL = 16;
constexpr WORD COMM_PORT_NAME_SIZE = 29;  // port names: at most 28 characters

// ---- Translation ----

// The model's physical port of a logical port; FATAL (empty) for models 0 and 90 and
// for an entry above 13 (the entry is still returned).
WORD get_physical_port(WORD model, WORD lport);
// The model's logical port of a physical port when below max_logical, else 0xFFFF
// (FATAL when fatal_check). Model 0: SOFTWARE "GetLogPort on user-defined device
// type". Model 141+, port 14+ or a row without port tables: SOFTWARE and 0xFFFF.
WORD _get_logical_port(WORD model, WORD pport, BOOL fatal_check);
#define get_logical_port(model, pport) _get_logical_port((model), (pport), TRUE)
// The logical port's highest baud rate (0xFFFF on the refusals of _get_logical_port).
DWORD get_logical_port_high_baud_rate(WORD model, WORD lport);
// TRUE when model < 141, pport <= 13 and its logical port is below max_logical.
BOOL valid_physical_port(WORD model, WORD pport);
// Port record of a serial model's logical port, null when none.
COMCTRL* get_logical_port_info(WORD model, WORD lport);
// Port record of a device's physical port (registers the port id on first lookup);
// null for device index all ones, model 141+, pport 14+ or no port id.
COMCTRL* get_physical_port_info(WORD model, WORD pport, DEVIDX device_index);
// `pport` when <= 13 and model < 141; otherwise 0 after WARNING "Bad physical port"
// or "Bad model".
WORD comm_device_port_translate(PPORT pport, WORD model);

// ---- Router record port fields (through the router's hook rows) ----

// register_port of the router rows: port and callback set (reg) or cleared.
void router_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc);
WORD get_device_physical_port(WORD router_index);
void comm_device_port_register(MEMIDX router_index, WORD logical_port);
WORD get_device_logical_port(MEMIDX router_index);

// ---- Port locks ----

extern RW_SEMAPHORE rws_comm_port[COMM_HARDWARE_COUNT][COMM_PORT_COUNT];

void _lockw_logical_port(WORD model, WORD lport, const char* file, int line);
void _unlockw_logical_port(WORD model, WORD lport, const char* file, int line);
void _lock_logical_port(WORD model, WORD lport, const char* file, int line);
void _unlock_logical_port(WORD model, WORD lport, const char* file, int line);
void _lockw_physical_port(WORD model, WORD pport, const char* file, int line);
void _unlockw_physical_port(WORD model, WORD pport, const char* file, int line);
void _lock_physical_port(WORD model, WORD pport, const char* file, int line);
void _unlock_physical_port(WORD model, WORD pport, const char* file, int line);
void _lockw_hardware_port(WORD hardware, WORD pport, const char* file, int line);
void _unlockw_hardware_port(WORD hardware, WORD pport, const char* file, int line);
void _lock_hardware_port(WORD hardware, WORD pport, const char* file, int line);
void _unlock_hardware_port(WORD hardware, WORD pport, const char* file, int line);
#define lockw_logical_port(m, p) _lockw_logical_port((m), (p), __FILE__, __LINE__)
#define unlockw_logical_port(m, p) _unlockw_logical_port((m), (p), __FILE__, __LINE__)
#define lock_logical_port(m, p) _lock_logical_port((m), (p), __FILE__, __LINE__)
#define unlock_logical_port(m, p) _unlock_logical_port((m), (p), __FILE__, __LINE__)
#define lockw_physical_port(m, p) _lockw_physical_port((m), (p), __FILE__, __LINE__)
#define unlockw_physical_port(m, p) _unlockw_physical_port((m), (p), __FILE__, __LINE__)
#define lock_physical_port(m, p) _lock_physical_port((m), (p), __FILE__, __LINE__)
#define unlock_physical_port(m, p) _unlock_physical_port((m), (p), __FILE__, __LINE__)
#define lockw_hardware_port(h, p) _lockw_hardware_port((h), (p), __FILE__, __LINE__)
#define unlockw_hardware_port(h, p) _unlockw_hardware_port((h), (p), __FILE__, __LINE__)
#define lock_hardware_port(h, p) _lock_hardware_port((h), (p), __FILE__, __LINE__)
#define unlock_hardware_port(h, p) _unlock_hardware_port((h), (p), __FILE__, __LINE__)

// Trace hook of the inline lock form: 1 before locking, 2 after, 0 after unlocking.
// Does nothing.
inline void debug_tp_lportlock(int, WORD, WORD, const char*, int) {}
// The lock the inline form takes, or null (after comm_debug_logical_port_lock_error)
// when model, logical port, hardware class or physical port is out of range.
inline RW_SEMAPHORE* comm_logical_port_lock_checked(WORD model, WORD lport, const char* file, int line) {
  if (model < max_device_model && lport < COMM_PORT_COUNT) {
    const COM_MODEL& row = comm_models[model];
    if (row.hardware < COMM_HARDWARE_COUNT && row.physical_port) {
      const WORD pport = row.physical_port[lport];
      if (pport < COMM_PORT_COUNT) return &rws_comm_port[row.hardware][pport];
    }
  }
  comm_debug_logical_port_lock_error(model, lport, file, line);
  return nullptr;
}

// The drivers' inline logical-port lock pair: every check is made before the lock; a
// failed check locks and unlocks nothing.
inline void comm_lportlock_inline(WORD model, WORD lport, const char* file, int line) {
  RW_SEMAPHORE* lock = comm_logical_port_lock_checked(model, lport, file, line);
  if (!lock) return;
  debug_tp_lportlock(1, model, lport, file, line);
  _rws_lockw(lock, file, line);
  debug_tp_lportlock(2, model, lport, file, line);
}
inline void comm_lportunlock_inline(WORD model, WORD lport, const char* file, int line) {
  RW_SEMAPHORE* lock = comm_logical_port_lock_checked(model, lport, file, line);
  if (!lock) return;
  _rws_unlockw(lock, file, line);
  debug_tp_lportlock(0, model, lport, file, line);
}
#define LOCKW_LOGICAL_PORT(m, p) comm_lportlock_inline((m), (p), __FILE__, __LINE__)
#define UNLOCKW_LOGICAL_PORT(m, p) comm_lportunlock_inline((m), (p), __FILE__, __LINE__)

// Pass the lock to the lock layer's check (which does nothing).
void physical_port_lock_check(WORD model, WORD pport, WORD value);
void hardware_port_lock_check(WORD hardware, WORD pport, WORD value);
// The wait handle of a logical port's lock (for waits together with other events);
// FATAL (empty) and null when out of range.
HANDLE logical_port_mutex(WORD model, WORD lport);

// ---- Comm-port lists ----

// A handle from the free list with its lock "CommPortList%d"; 128 and FATAL when none.
WORD comm_port_list_register();
// Destroys the lock and returns the handle; 128: FATAL and nothing else.
void comm_port_list_unregister(WORD handle);
void lockw_comm_port_list(WORD handle);
void unlockw_comm_port_list(WORD handle);
void lock_comm_port_list(WORD handle);
void unlock_comm_port_list(WORD handle);
// TRUE when the calling thread holds the handle's lock.
BOOL locked_comm_port_list(WORD handle);
// Fills the free list of 128 handles (comm_setup).
void comm_port_list_init();

// ---- Port-id registry ----

// Free list of 1,024 ids, the name table, serial lookups and the shared networked-GPI
// id reset (comm_init).
void comm_port_id_init();
// The id registered under the name, or a new one recorded under it (1024 when none is
// left, SOFTWARE); sets the record's model and hardware class.
WORD comm_port_id_setup(const char* port_name, WORD model, WORD hardware);
// Finds or creates the port id of a device's port (1024 when none).
WORD comm_port_id_retrieve(WORD model, DEVIDX device_index, PPORT serial_pport);
// Step through the names in creation order (object_index 0xFFFF starts); FALSE at
// the end or for an id above 1023.
BOOL comm_port_id_next(WORD* object_index, WORD* port_id);
BOOL comm_port_info_next(WORD* object_index, WORD* port_id, WORD* model, WORD* hardware);
// Steps `index` (0 starts) through the names in name order to the next port of the
// hardware class; its name (when a buffer is given), model, pport and device count.
BOOL comm_port_hardware_next(WORD* index, WORD hardware, WORD* model, WORD* pport, WORD* num_device,
                             char* port_name, WORD port_name_length);
// The port id of the serial port behind a logical port (1024 when none).
WORD comm_port_serial_lport(WORD model, WORD lport);
// TRUE when the serial physical port has a port id; its record's model.
BOOL comm_port_serial_lookup(WORD pport, WORD* model);
// Does nothing.
void comm_port_lock_by_id(WORD port_id);
// The registered name of a port id (empty when none).
const char* comm_port_id_name(WORD port_id);

// ---- LEDs and names ----

// The model's LED of a logical port; 0xFFFF out of range or for a row without tables.
WORD comm_led_no(WORD model, WORD lport);
// The logical port's name, empty for 14 and above.
const char* get_comm_port_name(WORD lport);
// The physical port's name, "?" for 14 and above (the buffer is not used).
const char* comm_serial_pport_name(char* buffer, WORD buffer_length, PPORT pport);
