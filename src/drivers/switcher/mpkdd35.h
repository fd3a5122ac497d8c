// DD35 and Kayak production switchers read over their MPK bus (driver rows "PHILDD35"
// and "KAYAK"). Every router output whose device name is hexadecimal stands for one
// switcher bus: its value L is a long poll number and the unit answers as the devices L,
// L+1 and L+2, whose status bits are the sources on that bus. Long poll numbers 0x1001
// to 0x1021 are the switcher's source-name displays: their names become the names of
// the router inputs "1" to "62". A switcher may be reached over one line or two.
#pragma once

#include <mutex>

#include "comm/comm_model.h"
#include "drivers/switcher/mpk_link.h"
#include "exec/exec.h"
#include "qmx_types.h"
#include "tally/variable.h"

constexpr WORD MPKDD35_SWITCHERS = 6;
constexpr WORD MPKDD35_PORTS = 12;
constexpr WORD MPKDD35_BUSES = 18;
constexpr WORD MPKDD35_DEVICES = 180;
constexpr WORD MPKDD35_STATUS_BYTES = 20;
constexpr WORD MPKDD35_PI_ENTRIES = 10;
constexpr WORD MPKDD35_EVENT_SIZE = 96;
constexpr LONG MPKDD35_POLL_TIMEOUT_MS = 5000;
constexpr WORD MPKDD35_NAME_ROWS = 3;
constexpr WORD MPKDD35_NAME_COLUMNS = 40;

typedef const char* MPKDD35_NAMES[MPKDD35_NAME_ROWS][MPKDD35_NAME_COLUMNS];
extern MPKDD35_NAMES mpkDD35_inputs;
extern MPKDD35_NAMES kayak_inputs;

struct MPKDD35_SWTR {
  WORD port_idx[2];  // port records of the first and second line; MPKDD35_PORTS = empty
  WORD port_asn = 0;
  // Guards the buses shared by the switcher's lines.
  std::recursive_mutex buses;
};

struct MPKDD35_PIBYTES {
  DWORD mpk_address;
  BYTE bytes[5];
};

struct MPKDD35_PORT {
  LPORT logical_port = WORD_NONE;
  MAILBOX rx_rdy{};
  BOOL ready = FALSE;
  BOOL installed = FALSE;
  TASKHDL task_no = TASK_NONE;
  MEMIDX router_index = WORD_NONE;
  WORD oplist_handle = 8;
  std::atomic<LONG> poll_timeout{MPKDD35_POLL_TIMEOUT_MS};
  MPK_LINK_PORT link;
  WORD devices[MPKDD35_DEVICES];  // the line's device records
  WORD device_count = 0;
  WORD buses[MPKDD35_BUSES];  // the line's bus records
  WORD bus_count = 0;
  std::atomic<BOOL> device_delete{FALSE};
  WORD comled_handle = WORD_NONE;
  const MPKDD35_NAMES* input_names = nullptr;
  MPKDD35_PIBYTES parallel_in_bytes[MPKDD35_PI_ENTRIES];
  std::mutex pibytes;  // the byte-in table, written by the parameter function
  WORD swtr = MPKDD35_SWITCHERS;
  LONG timeout_sum = 0;
};

struct MPKDD35_BUS {
  MEMIDX router_index = WORD_NONE;  // WORD_NONE: record free
  MEMIDX output_index = WORD_NONE;
  WORD device_list[MPKDD35_PORTS][3];
  BYTE status_new[3][MPKDD35_STATUS_BYTES];
  BYTE status[3][MPKDD35_STATUS_BYTES];
  DWORD port_bitmap = 0;
};

struct MPKDD35_DEVICE {
  MPK_LINK_DEVICE link;
  WORD bus_idx = MPKDD35_BUSES;  // MPKDD35_BUSES: an input-name device
  WORD dno = 0;
  BYTE parallel_in_bytes[5] = {};
  BOOL in_use = FALSE;
};

struct MPKDD35_LOOKUP {
  WORD swtr_idx;
  WORD port_idx;
  LPORT other_lport;
};

extern MPKDD35_SWTR mpkDD35_swtr[MPKDD35_SWITCHERS];
extern MPKDD35_PORT mpkDD35_port[MPKDD35_PORTS];
extern MPKDD35_BUS mpkDD35_bus_ctrl[MPKDD35_BUSES];
extern MPKDD35_DEVICE mpkDD35_device_ctrl[MPKDD35_DEVICES];
extern MPKDD35_LOOKUP mpkDD35_port_lookup[13];
extern BYTE mpkDD35a_event[MPKDD35_EVENT_SIZE];

BOOL mpkDD35_init();
// Installs `lport` (and the line on physical port `device_address1`, when it names
// another) as one switcher of the router. FALSE (WARNING, everything taken given back)
// when no switcher or port record is free or a port cannot be installed.
BOOL mpkDD35_setup(LPORT lport, DWORD device_address1, DWORD device_address2, const char* format, WORD model,
                   DEVIDX device_index, BOOL first_device);
BOOL mpkDD35_remove(LPORT lport, DEVIDX device_index, BOOL last_device);
// Router output events 1 and 2: the bus of an output with a hexadecimal device name.
BOOL mpkDD35_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void mpkDD35_change(LPORT lport, UNIT_TYPE type, MEMIDX index);
void mpkdd35_paramset_fnc(LPORT lport, const char* text);
void mpkDD35_variable_hdlr(SYSVAR_TYPE type, const char* text);

BOOL kayak_init();
BOOL kayak_setup(LPORT lport, DWORD device_address1, DWORD device_address2, const char* format, WORD model,
                 DEVIDX device_index, BOOL first_device);
BOOL kayak_remove(LPORT lport, DEVIDX device_index, BOOL last_device);
BOOL kayak_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void kayak_change(LPORT lport, UNIT_TYPE type, MEMIDX index);
BOOL kayak_take_fnc(COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index, MEMIDX list_length,
                    MEMIDX* list);

// Receives one device line: its text, kind (2 input-name device, 3 bus device), port
// record, device record and 0.
typedef void (*MPKDD35_DUMP_FNC)(char* str, WORD datatype, WORD p, WORD d, WORD b);
void mpkDD35_port_dump(MPKDD35_DUMP_FNC fnc);

// Link operations.
void mpkDD35_interrupt(WORD lport, WORD event, void* user);
BOOL mpkDD35_send_main_is_back(LPORT lport, BYTE poll_no);
BOOL mpkDD35_send_byte_in(LPORT lport, BYTE poll_no, BYTE byte_no);
void mpkDD35_reset(LPORT lport, BYTE poll_no);
void mpkdd35_assign_device_poll(LPORT lport, DWORD long_poll_no, BYTE poll_no);

// The port task and one pass of it (`posted`: the wait ended on a post).
DWORD mpkDD35_task(void* lport);
void mpkDD35_task_pass(LPORT lport, BOOL posted);
// A switcher set up as set-up does, without serial ports and tasks (tests, fuzz target
// and benchmark drive its lines directly).
BOOL mpkDD35_attach(LPORT lport, DWORD device_address1, DEVIDX device_index);
// Bus creation for the output on the switcher of logical port `first` (event 1 or 2).
BOOL mpkDD35_bus_create(LPORT first, MEMIDX router_index, MEMIDX io_index);
// The bus pass of the line; TRUE when a bus changed.
BOOL mpkDD35_bus_pass(LPORT lport);
