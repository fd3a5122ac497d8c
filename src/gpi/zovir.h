// The remote panel model's records (driver-table model 32, "ZOVIR"): RPP buses on
// logical serial ports, their bus ports and device slots; and the input report ring
// through which the bus link's input edges reach the console and web GPI reports and
// the tally engine's change list.
//
// The ring is one for all buses: its writers are the buses' serial callback threads
// (zovir_gpi_input_report), its readers the buses' port tasks. Each write and each read
// takes the ring's own short lock over the positions (innermost of every lock).
#pragma once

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

// One logical serial port of the model. `main_task_no` and messages to the port task
// are guarded by cs_main_task.
struct ZOVIR_LOGICAL_PORT {
  std::mutex cs_main_task;
  WORD main_task_no;      // the port task; ZOVIR_NO_TASK none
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

// Wakes the logical port's task (under cs_main_task), when it has one.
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
