// Start-up wait and device-list diagnostics.
//
// Drivers whose router data takes time to complete after start-up take one of 16
// wait slots and end it when their data is complete; display-driver tasks and the
// tally task wait in comm_wait until every slot has ended or a time-out passes. Each
// slot is an event, manual-reset, signalled while the slot is free or ended.
// cs_address_files guards the free list and the taken marks (never held while
// waiting).
#pragma once

#include "comm/comm_model.h"
#include "qmx_types.h"

constexpr WORD COMM_WAIT_SLOTS = 16;  // 16 also means "no slot"

// The critical section of the wait slots (shared with the unit-address files).
extern CRITICAL_SECTION cs_address_files;

// Fills the free list, creates cs_address_files (once) and the 16 events "comm_wait%02d".
void comm_wait_init();
// Takes a slot into *comm_wait_user and resets its event; none left: 16 and FATAL.
void comm_wait_start(WORD* comm_wait_user);
// Ends a taken slot: sets its event and frees the number. A slot that is not taken
// (ended already, or never started) is left alone, so it is never handed out twice;
// a number above 15 is a WARNING.
void comm_wait_end(WORD* comm_wait_user);
// Waits for every slot's event in turn; timeout < 0: comm_wait_timeout (comm_param.h),
// 0: no limit.
// A time-out reports WARNING "thread %s: comm_wait() timeout" and returns at once. A
// task whose delete is waiting returns at once, without a report: its wait ends within
// a slice (exec_task_wait_endable), so a task removed before the data came is no
// longer held by it.
void comm_wait(LONG timeout);

// ---- Diagnostics ----

// Lists the devices of every serial port record (models 92 and 93 left out).
void comm_ctrl_device_list_dump();
// Prints "\ncomctrl duplicate device ..." for every device index seen twice on the list.
void comm_ctrl_device_list_check(const COMCTRL* cptr);
// The drivers' logical-port lock macros found an index out of range: prints
// "\nlockoverflow:..." (values that cannot be read print as 65535) and reports
// SOFTWARE "Logical port lock index out of range" under the caller's file and line.
void comm_debug_logical_port_lock_error(RM model, LPORT lport, const char* filename, int line);
