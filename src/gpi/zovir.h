// The remote panel model's records (driver-table model 32, "ZOVIR"): RPP buses on
// logical serial ports, their bus ports and device slots; and the input report ring
// through which the bus link's input edges reach the console and web GPI reports and
// the tally engine's change list.
//
// The ring is one for all buses: its writers are the buses' serial callback threads
// (zovir_gpi_input_report), its readers the buses' port tasks. Each write and each read
// takes the ring's own short lock over the positions (innermost of every lock).
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "qmx_types.h"

constexpr WORD ZOVIR_LPORTS = 13;          // logical ports 0-12
constexpr WORD ZOVIR_BUS_PORTS = 8;        // bus ports 0-7
constexpr WORD ZOVIR_BUS_NONE = 0xFFFF;    // zovir_lport[].port_idx: no bus
constexpr WORD ZOVIR_DEVICES = 64;         // device slots of a bus port
constexpr WORD ZOVIR_BASE_NONE = 6144;     // base address not known
constexpr WORD ZOVIR_NO_TASK = 256;        // main_task_no: none
constexpr WORD ZOVIR_REPORT_RING = 4096;   // records of the input report ring

// One logical serial port of the model. Messages to the port task are sent under
// cs_main_task.
struct ZOVIR_LOGICAL_PORT {
  std::mutex cs_main_task;
  std::atomic<TASKHDL> main_task_no;  // the port task; ZOVIR_NO_TASK none
  WORD port_idx;          // the bus port 0-7; ZOVIR_BUS_NONE none
  char format[40];        // the serial format passed at setup
  MEMIDX device_index;    // the router device of the bus; 0xFFFF before the first setup
  BOOL task_created;
};
extern ZOVIR_LOGICAL_PORT zovir_lport[ZOVIR_LPORTS];

// One device slot of a bus port. The serial number keeps 16 significant bits; the bus
// link's address assignment sends it as decimal text.
struct ZOVIR_DEVC {
  LPORT logical_port;     // the bus's logical port (kept after removal)
  MEMIDX device_loc;      // node in the bus's device list; 0xFFFF none
  MEMIDX device_index;
  WORD device_id;
  DWORD serial_no;
  BYTE* flash_pattern;    // 256 patterns x 5 bytes (allocated at the slot's first setup)
  BYTE* flash_mask;
  WORD base_address;      // the device's offset in the bus's GPI numbering; 6144 at start
};

// One bus port.
struct ZOVIR_PORT {
  MEMIDX device_index;    // the router device of the bus
  LPORT logical_port;     // the bus's logical serial port
  WORD base_address;      // the bus's GPI input base; ZOVIR_BASE_NONE while unknown
  WORD comled_hdl;        // activity-link registration; 0xFFFF none
  ZOVIR_DEVC devctrl[ZOVIR_DEVICES];
  WORD port_idx;          // this record's bus port while in use; 8 when free
};
extern ZOVIR_PORT zovir_port_ctrl[ZOVIR_BUS_PORTS];

// Wakes the logical port's task, when it has one.
void zovir_wake(LPORT logical_port);
// Every record to its start state (no bus, no task, bases unknown) and the ring empty.
void zovir_records_init();

// ---- Input report ring ----

// One input edge: input `address` (0-39) of bus device `device_no`, state 1 rose,
// 0 fell.
struct tag_zovir_gpi_input_report_queue {
  LPORT logical_port;
  WORD device_no;
  UINT address;
  BOOL state;
};

// Writer (bus link thread): stores the edge and wakes the logical port's task; drops
// it when the ring is full. Every edge is taken, whatever the console option says: the
// tally engine's change list is fed from the ring too.
void zovir_gpi_input_report(LPORT logical_port, WORD device_no, UINT address, BOOL state);
// The same for the edges of one answer (all of one logical port), in order, under one
// hold of the ring's lock and with one wake.
void zovir_gpi_input_reports(const tag_zovir_gpi_input_report_queue* edges, size_t count);
// Console and web reader: with the option "console2_gpi_inp_report" on, reports each
// new edge as gpiport_gpi_update_request(logical port, channel, state); with it off,
// passes them over unreported. Channel = bus base + device base + input (16 bits).
void zovir_gpi_input_report_execute1();
// Tally reader: puts each new edge's channel on the tally engine's change list.
void zovir_gpi_input_report_execute3();
// The GPI channel of a device's input at reading time; FALSE when the logical port has
// no bus or the device number is out of range.
BOOL zovir_input_channel(LPORT logical_port, WORD device_no, UINT input, WORD* channel);

// ---- The model: driver-table row 32 "ZOVIR" ----
//
// A DR of a model-32 router sets an RPP bus up on its logical serial port (RS-485,
// "38400/8/e/1" unless the port has a format override) with one port task; the GPI
// port layer sets up its panels (serial number, base) and routes the GPI output status
// devices of the port here. Locks, outermost first: the logical port's write lock, the
// input table's lock, a bus's lock (both may be taken again by their holder), then the
// bus link's own (rpp.h).

enum COMTAKE_EVENT : WORD;
enum SDTYPE : DWORD;

constexpr WORD ZOVIR_MODEL = 32;
constexpr WORD ZOVIR_INPUTS = 6144;         // input table: GPI channels 0-6143
constexpr WORD ZOVIR_OUTPUTS = 2560;        // output numbers of a bus

// One entry of the input table or of a bus's output map (unmapped: port_idx 8,
// device_no 64, group 5, bitno, bit and stsbit 0).
struct ZOVIR_IO {
  WORD port_idx, device_no, group, bitno, bit, stsbit;
};
extern ZOVIR_IO zovir_input_ctrl[ZOVIR_INPUTS];

BOOL zovir_init();
BOOL zovir_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                 WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL zovir_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL zovir_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL zovir_remote_setup_fnc(WORD router_index);
BOOL zovir_take_fnc(COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index, MEMIDX list_length,
                    MEMIDX* input_list);
void zovir_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
// Device memory text (Line 21 decoders) for result text; the buffer is left as it was
// for a serial number not set up on the port's bus.
void zovir_status_report(PPORT physical_port, DWORD device_id, char* buffer, WORD buffer_length, DWORD location,
                         DWORD length, WORD format);
// From the GPI port layer: a panel (serial number, low 16 bits kept) at a base.
BOOL zovir_device_setup(WORD physical_port, DWORD serial_no, DWORD base_address);
void zovir_evaluation_request(UNIT_TYPE display_type, SDTYPE model, PPORT physical_port, SDVIDX statdev_index);
// Changeover: every bus's "RCP" link registered again.
void zovir_restart();

// ---- Inputs and outputs ----
void zovir_inputs_setup(WORD num_port, const DWORD* port_list);
// Rebuilds the bus's input entries and output map (base 6144: keep the bus's base).
void zovir_io_map(WORD port_idx, WORD base_address);
BOOL zovir_input_read(WORD address);
BOOL zovir_input_change_flag_read(WORD address, WORD hi_to_low, WORD user_bit_number);
WORD zovir_input_toggle_read(WORD address, WORD hi_to_low, WORD modulus);
WORD zovir_input_mixer_group_read(char* dst, WORD dst_length, WORD address, WORD length, WORD hi_to_low,
                                  WORD offset, const char* cascade);
WORD zovir_input_select_group_read(char* dst, WORD dst_length, WORD address, WORD length, WORD hi_to_low,
                                   WORD offset, WORD input_user_bit, const char* cascade);
BOOL zovir_input_status_reset(WORD address, WORD length);
void zovir_input_status_reset_row(WORD address, WORD length);
BOOL zovir_output_setup(LPORT logical_port, SDVIDX statdev_index);
BOOL zovir_output_remove(LPORT logical_port, SDVIDX statdev_index);
BOOL zovir_output_update(WORD physical_port, SDVIDX statdev_index);
BOOL zovir_output_update_row(SDVIDX statdev_index);
// Run by the port task: the device's result text "value preset" onto its outputs.
void zovir_output_status_update(SDVIDX statdev_index, BOOL force_output);
BOOL zovir_set_output_status(WORD port_idx, DDWORD value, BYTE preset, WORD base, WORD size, BOOL force_output);
BOOL zovir_standard_output_update(WORD port_idx, WORD device_no, BYTE flash_pattern, const BYTE* buffer1,
                                  const BYTE* buffer2, WORD length, BOOL force_output);
void zovir_standard_output_write(WORD port_idx, WORD device_no, BYTE fp);
// A device slot's pattern and mask bytes of pattern p (5 each); null before its setup.
const BYTE* zovir_flash_pattern(WORD port_idx, WORD device_no, BYTE p);
const BYTE* zovir_flash_mask(WORD port_idx, WORD device_no, BYTE p);
// A bus's output map entry (null above 2559 or for a bus of 8 or more).
const ZOVIR_IO* zovir_output_entry(WORD port_idx, WORD output);
// Standing requests of a bus: the count of one kind.
WORD zovir_request_count(WORD port_idx, WORD kind);

// Toggle: each output of the window takes the opposite of its recorded state.
BOOL zovir_toggle_output_status(WORD logical_port, BYTE preset, WORD base, WORD size, BOOL force_output);

// ---- Output test mode (one test position for all buses) and dumps ----
void zovir_test(WORD logical_port, WORD action);
void zovir_test_toggle(WORD logical_port);
void zovir_test_auto_on(WORD logical_port);
void zovir_test_auto_off(WORD logical_port);
void zovir_test_manual(WORD logical_port);
void zovir_test_set(WORD logical_port, WORD n);
WORD zovir_test_get(WORD logical_port);
void zovir_test_clear_current(WORD logical_port);
void zovir_test_clear_next(WORD logical_port);
void zovir_test_clear_prev(WORD logical_port);
void zovir_test_set_next(WORD logical_port);
void zovir_test_set_prev(WORD logical_port);
// One line each for the debug console's remote-panel page (empty when out of range).
void zovir_dump_input_control(WORD address, char* buffer, WORD buffer_size);
void zovir_dump_output_control(WORD port_idx, WORD address, char* buffer, WORD buffer_size);
void zovir_dump_device(WORD port_idx, WORD device_no, char* buffer, WORD buffer_size);
