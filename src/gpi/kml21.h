// The KML21 device model: Line 21 decoders on a serial port of their own, read through
// the Line 21 reader link (gpi/ln21rdr.h). Configured as a router of model KML21 on a
// serial logical port; each router output whose device name starts with a decimal
// number 1-128 ("%03d[%d]") stands for the decoder of that id. Tally expressions read
// decoder memory as text through the report slot; each range ever asked for is read
// again from its decoder, in turn with the others, while the decoder exists.
//
// Up to 4 ports, 16 decoders and 128 distinct requests a port. Each port has a task
// that alone changes its decoders; other threads reach it by messages.
#pragma once

#include <atomic>
#include <mutex>

#include "qmx_types.h"

constexpr WORD KML21_MODEL = 30;
constexpr WORD KML21_PORTS = 4;
constexpr WORD KML21_LPORTS = 13;
constexpr WORD KML21_DEVICES = 16;
constexpr WORD KML21_REQUESTS = 128;
constexpr WORD KML21_NO_PORT = 0xFFFF;
constexpr WORD KML21_NO_DEVICE = 16;

struct KML21_DEVC {
  LPORT logical_port;
  MEMIDX device_loc;    // its place in device_list; 0xFFFF none
  MEMIDX device_index;  // the router output it stands for
  WORD device_id;       // 1-128
};

struct KML21_MREQ {
  WORD location, length;
  WORD device_no;       // KML21_NO_DEVICE none
  MEMIDX request_loc;   // its place in request_list; 0xFFFF none
};

struct KML21_PORT {
  LPORT logical_port;
  std::atomic<TASKHDL> main_task_no;  // TASK_NONE none
  WORD comled_handle;                 // 0xFFFF none
  WORD kml21devfreelist[KML21_DEVICES], kml21devtop;
  WORD kml21reqfreelist[KML21_REQUESTS], kml21reqtop;
  WORD device_list[KML21_DEVICES], device_count;      // device numbers in order of set-up
  WORD request_list[KML21_REQUESTS], request_count;   // request numbers in order of creation
  DEVIDX device_index;
  MEMIDX next_device;
  MEMIDX next_request;  // walking position over request_list; 0xFFFF from the head
  WORD device_lookup[128];  // decoder id - 1 -> device number; KML21_NO_DEVICE none
  KML21_DEVC devctrl[KML21_DEVICES];
  KML21_MREQ reqctrl[KML21_REQUESTS];
  std::mutex cs_main_task;
};

extern KML21_PORT kml21_port_ctrl[KML21_PORTS];
// The KML21 port of each serial logical port; KML21_NO_PORT none.
extern std::atomic<WORD> kml21_port_by_logical_port[KML21_LPORTS];

// ---- Driver-table operations (row KML21) ----
BOOL kml21_init();
BOOL kml21_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                 WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL kml21_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Router I/O events: 1 an output is initialised (its decoder is set up), 9 an output's
// name is deleted (its decoder is removed); others ignored.
BOOL kml21_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// Text of `length` bytes of decoder `device_id` from `location` (format 0 decimal, 1
// hex, 2 characters); the range is registered for reading. The buffer is left as it was
// for an id without a decoder or a port without a KML21 port.
void kml21_status_report(PPORT physical_port, DWORD device_id, char* buffer, WORD buffer_length, DWORD location,
                         DWORD length, WORD format);

// ---- For the reader link ----
// The KML21 port of a logical port; KML21_NO_PORT none.
WORD kml21_port_of(WORD logical_port);
// The decoder id of a device number (0 none).
WORD kml21_device_id(WORD logical_port, WORD device_no);
// Wakes the port task.
void kml21_wake(WORD logical_port);
// Starts reading the next request of the port (run by the link when it is idle).
void kml21_request_check(WORD logical_port);

// ---- Counts, for the debug pages and tests ----
WORD kml21_device_count(WORD logical_port);
WORD kml21_request_count(WORD logical_port);
