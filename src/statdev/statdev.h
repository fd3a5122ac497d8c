// The status-device registry: the STATUS_DEVICE record, the 56 device types and
// their per-type table, the name and address tables, the getters, the display-port
// register list and the set-up and removal of a device.
//
// A status device is one addressable output that shows tally and text (a UMD or one
// section of one, a multiviewer window, a networked display, a GPI output group, a
// logger channel). Every device is one STATUS_DEVICE record in the device table of
// its status-device port (statdev/sdvalloc.h), reached by its SDVIDX, by its address
// key in the address table and by its name in the name table.
//
// Locks. Fields are read and written only under the device's port lock (sdvalloc
// locks); the getters hold it only while copying. The display-port register list has
// its own lock "sdv_portlist" (level 24), taken before the comm port locks, which are
// taken before the device tables (level 48). Name-table sequences (look up, then
// insert or delete) run under the registry's own name lock, never inside a device lock.
#pragma once

#include "qmx_types.h"
#include "queue/queue.h"
#include "router/router.h"

// ---- Types ----

// Status-device types: the rows of statdev_lookup.
enum SDTYPE : DWORD {
  SD_NULL = 0,
  SD_RDU_3COLOUR = 1,
  SD_RDU_2COLOUR = 2,
  SD_RDU_1COLOUR = 3,
  SD_RDU_STATIC = 4,
  SD_RDU_2110 = 5,
  SD_RDU_KALEIDO = 6,
  SD_RDU_AVENUE = 7,
  SD_RDU_ZANDAR = 8,
  SD_RDU_6630 = 9,
  SD_RDU_PROBEL = 10,
  SD_5311 = 11,
  SD_ROUTER = 12,
  SD_RDU_KMMVCOM = 13,
  SD_RDU_KMMVNET = 14,
  SD_RDU_KMMVFRM = 15,
  SD_RDU_KLDK2NET = 16,
  SD_RDU_KLDK2FRM = 17,
  SD_RDU_BARCONET = 18,
  SD_RDU_BARCOSRC = 19,
  SD_RDU_2170 = 20,
  SD_RDU_KLDALTONET = 21,
  SD_RDU_KLDALTOFRM = 22,
  SD_RDU_TSL = 23,
  SD_RDU_2110NET = 24,
  SD_RDU_2110FRM = 25,
  SD_RDU_AVTK = 26,
  SD_RDU_QMXTM = 27,
  SD_RDU_ULM4 = 28,
  SD_RDU_VIPNET = 29,
  SD_5312DEV = 30,
  SD_5312GPO = 31,
  SD_RDU_VEZIZOD = 32,
  SD_RDU_ULM4HD = 33,
  SD_RDU_ZIZU = 34,
  SD_RDU_TSLC = 35,
  SD_RDU_TSLS = 36,
  SD_RDU_TSLU = 37,
  SD_RDU_FOURAE = 38,
  SD_RDU_TSLA = 39,
  SD_RDU_TDCA = 40,
  SD_VGPIDEV = 41,
  SD_VGPIOUT = 42,
  SD_5311V = 43,
  SD_ZOVIR = 44,
  SD_RDU_THMA = 45,
  SD_RDU_GSWR = 46,
  SD_RDU_PRD2 = 47,
  SD_RDU_HVNET = 48,
  SD_RDU_HVFRM = 49,
  SD_RDU_LOGGER = 50,
  SD_TMVCTRL = 51,
  SD_RDU_LOGSRV = 52,
  SD_RDU_TSL5U = 53,
  SD_TCP5312DEV = 54,
  SD_TCP5312GPO = 55,
  _SD_RDU_MAXTYPE = 56,
  SD_NONE = 0xFFFF,  // no type
};
constexpr SDTYPE SD_DUMMY = SD_NULL;

// One row of statdev_lookup.
struct SDLOOKUP {
  WORD model;                     // driver-table row serving the type; 0xFFFF none
  const char* default_port_name;  // driver port when the device name names none; null none
  WORD size;                      // fixed size of every device of the type; 0 the record's
  BOOL multisection;              // duplicate-name checks ignore the section digit
  BOOL comdev_remove;             // a name taken elsewhere removes the other's binding
  BOOL kmumd;                     // delete removes from the clock module and model 91
  BOOL destroy;                   // delete frees the record (off: GPI groups)
  BOOL refresh;                   // a changed definition re-binds the driver
  BOOL zez_report;                // network devices announced to the front panel
  BOOL use_rdunet_id_ctrl;        // IDs from the per-network-port pools
  WORD hardware;                  // port-hardware kind (0 serial, 1 network)
  WORD min_serialno;              // minimum key length for an ID read from the key; 0 none
  WORD min_id;                    // ID rules of the types whose ID is read from the key;
  WORD max_id;                    // 0xFFFF none
  WORD invalid_id;
  WORD pad_id;
};

extern const SDLOOKUP statdev_lookup[_SD_RDU_MAXTYPE];
// Type names (options, reports); null for a type without one.
extern const char* const statdev_type_names[_SD_RDU_MAXTYPE];

// Record type codes: one character (first match, case ignored) or "/" and two hex
// digits 24-35 (types 38-55).
struct SDTYPE_CODE {
  char code;
  SDTYPE type;
};
constexpr WORD STATDEV_TYPE_CODES = 38;
extern const SDTYPE_CODE statdev_types[STATDEV_TYPE_CODES + 1];  // ends with a 0 code
constexpr WORD STATDEV_TYPE_CODES2 = 18;
extern const SDTYPE statdev_types2[STATDEV_TYPE_CODES2];

// ---- The record ----

struct RACK_LOC {
  WORD rack;          // 0xFFFF unset
  WORD rack_unit;     // 0xFFFF unset
  WORD monitor_type;  // 0xFFFF unset
  BOOL under;
  char room_name[51];  // at most 50 characters
};

struct CLOCK_LIST {
  WORD list[8];
  BYTE count;
};

struct SP_LIST {
  BYTE old_bitmap[3];
  BYTE tmp_bitmap[3];
  BYTE new_bitmap[3];
  BYTE list[19];
  BYTE count;
};

// Clock assignment state of a device (kept by the clock module).
struct CLOCK_CTRL {
  CLOCK_LIST clock_new;
  CLOCK_LIST clock_old;
  BYTE assignment[8];
  MEMIDX qindex[64];
  BYTE implied_variable;
  BYTE variable[64];
  BYTE variable_next;
  MEMIDX primary;
  BYTE variable_list[4];
  SP_LIST sp_list[4];
  BYTE local_clock_index;
  BYTE local_clock_next;
  BYTE local_clock_lookup[64];
  BYTE local_clock_count;
  BYTE field_index;
  BYTE char_list[4][19];
};

enum CMV_STATE : DWORD { CMV_IDLE = 0, CMV_READ = 1, CMV_WRITE = 2 };

// The driver's private area.
union STATDEV_DEVICE_INFO {
  BYTE b[32];
  WORD w[16];
  DWORD dw[8];
  struct {
    WORD year;
    BYTE month, day, hour, minute, second, hsecond;
  } time;
};

constexpr WORD STATDEV_TEXT_SIZE = 300;
constexpr WORD STATDEV_SDRBUF_COUNT = 13;

// Bits of STATUS_DEVICE.flags.
constexpr WORD SDFLAG_UPDATE = 0x0001;        // set-up or SD record; next evaluation reports
constexpr WORD SDFLAG_EDIT = 0x0002;          // anchor or cursor changed
constexpr WORD SDFLAG_ID_INIT = 0x0004;       // ID set-up sent to the display
constexpr WORD SDFLAG_INTENSITY = 0x0008;     // intensity changed, not yet sent
constexpr WORD SDFLAG_INTENSITY_1ST = 0x0010; // first device of its port with a new intensity
constexpr WORD SDFLAG_DIRECT_TEXT = 0x0020;   // direct text shown
constexpr WORD SDFLAG_SDR = 0x0080;           // status report pending
constexpr WORD SDFLAG_LAYOUT_DEFAULT = 0x0100;
constexpr WORD SDFLAG_ID_4DIGIT = 0x0200;     // ID read as four digits

struct STATUS_DEVICE {
  GBLNET_CFGINFO gblnet_cfginfo[3];
  WORD size;
  WORD base;
  SDTYPE type;
  NAME_LOC name_loc;
  NAME_LOC addr_loc;
  WORD interface_no;
  WORD physical_port;
  WORD port_idx;
  WORD subaddress[4];
  WORD section;
  DWORD ipaddress;
  WORD ipport;
  WORD id;
  WORD anchor[2];
  WORD cursor[2];
  HASH_HDL variable_handle;
  char text[2][STATDEV_TEXT_SIZE];
  WORD pos[STATDEV_TEXT_SIZE];
  WORD reply_length;
  WORD flags;
  WORD refresh_count;
  WORD intensity;
  WORD sdrbuf[STATDEV_SDRBUF_COUNT];
  RACK_LOC location;
  QUEUE_START reference;
  BYTE vidiru_update[7];
  WORD model;
  MEMIDX layout_qindex;
  WORD layout_index;
  BYTE event[4];
  STATDEV_DEVICE_INFO device_info;
  MEMIDX cmdvar_index;
  CMV_STATE cmdvar_reference;
  CLOCK_CTRL clk;
  WORD section_count;
  QUEUE_START tally_queue;
  SDVIDX statdev_index;
  MEMIDX qmvumd_qloc;
  BOOL tqd_set;
};

// ---- Registry state ----

extern HASH_HDL ht_sname;  // names (27 characters), payload SDVIDX
extern HASH_HDL ht_saddr;  // address keys (28 characters), payload SDVIDX
extern WORD rdu_global_flags;
extern WORD rdu_global_intensity;
// Device slots asked for when a status-device port is made.
constexpr WORD sdvalloc_count = 1024;
// Longest name and address key.
constexpr WORD STATDEV_NAME_MAX = 26;
constexpr WORD STATDEV_ADDRESS_MAX = 28;

// ---- Start-up ----

// Name and address tables (FALSE when either cannot be made), the display-port list,
// the global display state, the ID pools, the status-device queues, and the types
// disabled by the "statdev_disable=" options read so far. TRUE.
BOOL statdev_init();

// ---- Type table ----

// The type's model; 0xFFFF with a FATAL report for a type above 55, and after a
// SOFTWARE report for a type without one.
WORD statdev_model(SDTYPE sdtype);
// The same without the range check (FATAL report when the type has no model).
WORD statdev_get_model_from_sdtype(SDTYPE type);
// The type's fixed size, else size; 0 with a FATAL report for a type above 55.
WORD statdev_size(SDTYPE sdtype, WORD size);
// TRUE when the type sets no minimum key length or length reaches it (SOFTWARE
// report first for a type without a model); FALSE with a FATAL report above 55.
BOOL statdev_minimum_serialno(SDTYPE sdtype, WORD length);
// Disables the type named type_name (exact, case-sensitive); an unknown name changes
// nothing and gives FALSE. The flags need no start-up: it may run before statdev_init.
BOOL statdev_type_disable(const char* type_name);
// The type's disable flag; FALSE for SD_NONE; FALSE with a FATAL report above 55.
BOOL statdev_type_disabled(SDTYPE sdtype);
// Type of a record's type character and, after "/", its two hex characters
// (typecode2, may be null otherwise); SD_NONE when they name no type.
SDTYPE get_status_device_type(char typecode1, const char* typecode2);
// The record code of a type into codestr (codestrlen bytes, always terminated): "%02x"
// for an extended type (TRUE), else its one character (FALSE); empty when none.
BOOL get_status_device_code(SDTYPE sdtype, char* codestr, WORD codestrlen);
// GPI port type numbers 0-5 and their status-device types.
SDTYPE get_statdev_type(WORD gpio_type);  // SD_NONE above 5
WORD max_gpioport_types();                // 6
BOOL gpiport_type_disabled(WORD gpio_type);
// TRUE for the GPI group types (11, 30, 31, 41, 42, 43, 54, 55).
BOOL statdev_gpi_group(SDTYPE sdtype);

// ---- Name and address tables ----

// Insert an entry carrying the index and store its location in the record (under the
// device's write lock); FALSE when the table is full.
BOOL sname_insert(const char* name, SDVIDX statdev_index);
BOOL saddr_insert(const char* name, SDVIDX statdev_index);
// Releases the device's name: the entry is removed only when no other live device
// bears the name; otherwise an entry carrying this device is re-pointed at another
// bearer. The device's name_loc becomes 0xFFFF. FALSE when it had no name.
BOOL sname_delete_by_index(SDVIDX statdev_index);
// Removes the device's address entry; addr_loc becomes 0xFFFF.
BOOL saddr_delete_by_index(SDVIDX statdev_index);
// Removes an entry by name.
BOOL sname_delete(const char* name);
// Exact lookups.
BOOL sname_get_index(const char* name, SDVIDX* statdev_index_ptr);
BOOL saddr_get_index(const char* name, SDVIDX* statdev_index_ptr);
// The device keyed `address`, 0xFFFFFFFF when none.
SDVIDX statdev_find_by_address(const char* address);

// ---- Getters (each under the device's read lock) ----

enum STATDEV_INFO : WORD {
  SDINFO_SIZE = 0,
  SDINFO_BASE = 1,
  SDINFO_TYPE = 2,
  SDINFO_NAME_LOC = 3,
  SDINFO_ADDR_LOC = 4,
  SDINFO_INTERFACE = 5,
  SDINFO_PHYSICAL_PORT = 6,
  SDINFO_PORT_IDX = 7,
  SDINFO_SECTION = 8,
  SDINFO_ID = 9,
  SDINFO_ANCHOR = 10,
  SDINFO_CURSOR = 11,
  SDINFO_VARIABLE_HANDLE = 12,
  SDINFO_TEXT_SOURCE = 13,
  SDINFO_TEXT_REPLY = 14,
  SDINFO_TEXT_PARSED = 15,
  SDINFO_REPLY_LENGTH = 16,
  SDINFO_SDRBUF = 17,
  SDINFO_FLAGS = 18,
  SDINFO_MODEL = 19,
  SDINFO_LAYOUT_INDEX = 20,
  SDINFO_IPADDRESS = 21,
  SDINFO_SECTION_COUNT = 22,
};

// The address key (at most address_buffer_size - 1 characters, terminated) and its
// length; 0 with a SOFTWARE report when the device has no address entry.
WORD statdev_get_address(char* address, WORD address_buffer_size, SDVIDX statdev_index);
// The key as status reports return it (see the type rules in the source).
WORD statdev_get_return_address(char* address, WORD address_buffer_size, SDVIDX statdev_index);
// The name (at most name_buffer_size - 1 characters, terminated) and its length; 0
// without any lock for an index of no port; 0 with the SOFTWARE report
// "statdev name loc error " when the device has no name entry.
WORD statdev_get_name(char* name, WORD name_buffer_size, SDVIDX statdev_index);
// The last character of the address key as a decimal number.
BOOL statdev_get_section(SDVIDX statdev_index, WORD* section);
// Element text_type of text (0 expression, 1 result), at most name_buffer_size - 1
// characters; its length.
WORD statdev_get_text(WORD text_type, char* name, WORD name_buffer_size, SDVIDX statdev_index);
WORD statdev_get_id(SDVIDX statdev_index);
SDTYPE statdev_get_type(SDVIDX statdev_index);
WORD statdev_get_size(SDVIDX statdev_index);
HASH_HDL statdev_get_variable_handle(SDVIDX statdev_index);
WORD statdev_get_model(SDVIDX statdev_index);
// The device's interface number (0xFFFF for an index of no device).
WORD statdev_get_interface(SDVIDX statdev_index);
// Copies the selected field: 32 bits for SDINFO_TYPE and SDINFO_IPADDRESS, 16 bits
// for the other served selectors; an unserved selector copies nothing (FATAL).
void statdev_get_info(SDVIDX statdev_index, STATDEV_INFO info_type, void* info_ptr);

// ---- Per-device flags and counters (under the device's write lock) ----

BOOL statdev_id_init_flag(SDVIDX statdev_index);  // sets bit 2; its previous state
void statdev_id_init_flag_clear(SDVIDX statdev_index);
WORD statdev_id_refresh_count(SDVIDX statdev_index);  // ++refresh_count (wraps)
void statdev_id_refresh_request(SDVIDX statdev_index);  // refresh_count = 0xFFFF
void statdev_id_global_refresh_request();
BOOL statdev_sdr_update(SDVIDX statdev_index, BOOL set);  // bit 7; its previous state
void statdev_flag_global_update(WORD flag, BOOL set);
// With the display ports locked, posts a change of every device to its driver.
void statdev_text_global_refresh_request();

// ---- Display-port register list ----

constexpr WORD STATDEV_PORT_KINDS = 5;   // port-hardware kinds 0-4
constexpr WORD STATDEV_PORT_COUNT = 14;  // physical ports 0-13

void statdev_port_register_init();
// Adds (port, kind) once; kind 1 (network) always registers as port 0.
void statdev_port_register(WORD port, WORD hdw);
// Removes the entry, releasing its comm lock when the ports are locked now; an entry
// not registered gives the debug line and the FATAL report.
void statdev_port_unregister(WORD port, WORD hdw);
// The same without the report for an entry not registered.
void statdev_port_unregister2(WORD port, WORD hdw);
// The list lock, then the comm lock of every registered port in list order.
void statdev_port_lock();
void statdev_port_unlock();
// The list lock alone (TRUE takes, FALSE releases).
void statdev_port_prelock(BOOL lock);
// TRUE when (port, kind) is registered (kind 1 as port 0).
BOOL statdev_port_registered(WORD port, WORD hdw);
void statdev_port_idx_register(SDVIDX statdev_index, WORD port_idx);
void statdev_port_idx_unregister(SDVIDX statdev_index);
WORD statdev_port_idx_get(SDVIDX statdev_index);

// ---- Set-up and removal ----

// Initial values of a new record (all zero, then the "none" fields 0xFFFF).
void statdev_clear(SDVIDX statdev_index);
// Registers the display port, makes the variable table and fills the record; TRUE.
// FALSE (FATAL report, record untouched) when no variable table can be made.
BOOL statdev_setup(SDVIDX statdev_index, WORD interface_no, WORD port_no, DWORD dw_ipaddress, WORD ipport,
                   WORD section, WORD base, WORD size, SDTYPE type);
// Releases the ID, the variable table, the address entry, the name and the index.
BOOL statdev_destroy(SDVIDX statdev_index);
// TRUE at the first of interface, IP address, type, size, base and name that differs.
BOOL statdev_changed(SDVIDX statdev_index, SDTYPE statdev_type, WORD interface_no, DWORD ipaddress, WORD size,
                     WORD base, const char* old_name, const char* new_name);

// ---- Reference hooks of the console status reports (keep nothing) ----

BOOL statdev_reference_insert(SDVIDX statdev_index, WORD index, WORD type);
void statdev_reference_delete(SDVIDX statdev_index, WORD index, WORD type);
void statdev_reference_cancel(SDVIDX statdev_index, WORD index, WORD type);

// ---- Sections ----

// Counts the devices whose key differs from this device's only in its last
// character ("1" to "8"), itself included, and stores the count in each (0 for a
// key that is empty or longer than 27 characters).
WORD statdev_section_enumerate(SDVIDX statdev_index);
