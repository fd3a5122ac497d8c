// The frame every serial switcher reader shares: a fixed array of port records with
// its free list (record 0 taken first, records back in last-out order), the lookup of
// the record serving each serial logical port 0-12, set-up and removal of a port under
// the port's write lock, the port task, the comm LED and the debug page. A const
// per-driver table (SWITCHER_DRIVER) holds what differs between readers; the driver
// keeps its own per-record fields beside the frame's and fills them through the
// table's record operations.
//
// Set-up, removal and remote set-up run in the configuration context; the frame's
// records and lookup are written there only, under the port's write lock, which the
// driver's task takes around each processing pass.
#pragma once

#include "comm/comm_param.h"
#include "comm/comm_port_lock.h"
#include "comm/serial/comasync.h"
#include "exec/exec.h"
#include "queue/queue.h"
#include "qmx_types.h"

constexpr WORD SWITCHER_LPORTS = 13;    // serial logical ports 0-12
constexpr LONG SWITCHER_LED_MS = 4000;  // comm-LED time-out unless the driver says otherwise

// Event counters shared by the Kahuna, Kalypso and Kayenne readers (each with its own
// index assignments); bytes that wrap, read by the debug console only.
constexpr WORD KALYPSO_EVENT_SIZE = 128;
extern BYTE kalypso_event[KALYPSO_EVENT_SIZE];

// How the serial port is read.
enum SWITCHER_INSTALL : WORD {
  SWITCHER_INSTALL_HANDLER = 0,  // AsyncInstall with the driver's event handler
  SWITCHER_INSTALL_TASK = 1,     // AsyncInstallEx without handler; the task reads blocks
};

// What a driver supplies to the frame.
struct SWITCHER_DRIVER {
  WORD model;                  // the driver-table row (RM value)
  const char* name;            // the driver's name in reports
  WORD records;                // N: port records; also the lookup's "none"
  const char* fixed_format;    // a format the port always gets, or null
  const char* default_format;  // without fixed format: the port's own, else set-up's, else this
  const char* second_device;   // WARNING text of a second device on one port
  SWITCHER_INSTALL install;
  ASYNC_HANDLER handler;       // SWITCHER_INSTALL_HANDLER only
  EXEC_TASK_ENTRY task;        // user argument: the logical port
  DWORD stack_size;
  int priority;
  LONG led_timeout;            // ms the LED stays lit after a good message
  const char* page_name;       // debug page enabled at set-up, or null
  DWORD receive_wait_ms;       // the task's bounded wait for data
  COMM_PARAMSET_FNC param;     // the port's parameter-string function, or null
  // Removal keeps the task, the serial port and the record (it gives back the LED and
  // forgets the router); a set-up of the port again takes the record up once more.
  BOOL keep_port;
  // Driver fields of a record: cleared at set-up (before the model is built), the
  // model built for the record's router, the router forgotten at a keep_port removal,
  // and what the model build took from the router (list users) given back when the
  // record is released. The last three may be null.
  void (*record_clear)(WORD record);
  BOOL (*model_build)(WORD record, MEMIDX router);
  void (*record_forget)(WORD record);
  void (*record_release)(WORD record, MEMIDX router);
  // The critical section guarding the free list where the driver keeps one (set up by
  // its init), or null.
  CRITICAL_SECTION* freelist_cs;
};

// The frame's part of a port record.
struct SWITCHER_RECORD {
  TASKHDL task_no;      // TASK_NONE: no task
  LPORT logical_port;
  MEMIDX router_index;  // WORD_NONE: no router
  WORD comled_handle;   // WORD_NONE: no LED registered
};

// A driver's frame state: its table, its records and their free list (arrays of
// driver->records entries), and the logical-port lookup.
struct SWITCHER_FRAME {
  const SWITCHER_DRIVER* driver;
  SWITCHER_RECORD* records;
  WORD* freelist;
  WORD top;
  WORD lookup[SWITCHER_LPORTS];
};

// The port's write lock (LOCKW_LOGICAL_PORT of the driver's model), given back on every
// path; re-entrant for its holder.
using SwitcherPortLock = LogicalPortLockInline;

// Start-up: free list full (record 0 first), lookup all N, every record without task,
// router and LED.
void switcher_frame_init(SWITCHER_FRAME& frame);
// The record serving a logical port; N (driver->records) for none.
WORD switcher_frame_record(const SWITCHER_FRAME& frame, LPORT lport);
// The serial format for a set-up: the driver's fixed one; else the port's configured
// format (published in "_READVAR_COMM%d_FORMAT"), else `setup_format`, else the
// driver's default. Never null.
const char* switcher_frame_format(const SWITCHER_FRAME& frame, LPORT lport, const char* setup_format);

// A record for the port bound to the router without serial port, task or LED: taken
// from the free list, cleared and its model built (set-up's own steps). The record, or
// N when the port already has one or none is free. Tests, the fuzz target and the
// benchmark drive a reader's processing through such a record.
WORD switcher_frame_attach(SWITCHER_FRAME& frame, LPORT lport, MEMIDX router);
// The port's record back to the free list and the lookup entry cleared.
void switcher_frame_detach(SWITCHER_FRAME& frame, LPORT lport);

// Set-up of a switcher on a serial logical port. A second device: WARNING with the
// driver's text and TRUE. A port above 12: FATAL report and FALSE. A port already
// holding a record (a keep_port driver's port set up before and removed): the LED
// registered again, the record takes the new router and its model is built, TRUE.
// Otherwise the port is installed (FALSE when it cannot be), a record taken (none
// free: WARNING, the port uninstalled, FALSE, no record touched), cleared, the LED
// registered, the model built, the task created when the record has none, receive
// events on, the debug page enabled. Runs under the port's write lock.
BOOL switcher_frame_setup(SWITCHER_FRAME& frame, LPORT lport, const char* format, DEVIDX device_index,
                          BOOL first_device);
// TRUE when the port's record serves the router `device_index` names (the router its
// set-up, or a set-up again of a kept port, gave it). FALSE for a port without record,
// for a router bound to the port but refused there (the port's second device) and for
// any router once a keep_port removal has forgotten the record's.
BOOL switcher_frame_serves(const SWITCHER_FRAME& frame, LPORT lport, DEVIDX device_index);
// Removal of the port's switcher `device_index`, under the port's write lock. A port
// whose record serves another router (or none, after a keep_port removal) is left as it
// is: the router removed was never served there, and TRUE. Otherwise the LED is given
// back (a record without LED handle, as after a full LED table at set-up: WARNING,
// removal goes on); a keep_port driver then forgets the router and keeps the rest,
// otherwise switcher_frame_release follows. TRUE; FALSE for a port above 12.
BOOL switcher_frame_remove(SWITCHER_FRAME& frame, LPORT lport, DEVIDX device_index);
// Ends the port's task (the lock given up while it ends), unregisters the parameter
// function, lets the driver give back what its model build took from the record's
// router (record_release), returns the record to the free list, uninstalls the port
// and clears the lookup entry. Nothing for a port without record.
void switcher_frame_release(SWITCHER_FRAME& frame, LPORT lport);

// A Router I/O event of a switcher's input: event 6 (its configured name changed)
// queues the input on the list `list_of` gives for the record of the port; other events
// and ports the model does not map are ignored, a port without record is reported
// (SOFTWARE). Configuration context; the port task drains the list. TRUE.
BOOL switcher_frame_name_event(const SWITCHER_FRAME& frame, PPORT pport, MEMIDX io_index, WORD io_event,
                               QUEUE_START& (*list_of)(WORD record));
