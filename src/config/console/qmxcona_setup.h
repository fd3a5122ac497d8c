// Set-up of the serial configuration console on its port, and its task.
#pragma once

#include <atomic>

#include "exec/exec.h"
#include "qmx_types.h"

constexpr const char* QMXCONA_FORMAT = "38400/7/e/1";
constexpr DWORD QMXCONA_TASK_WAIT_MS = 100;  // the task passes at least this often

// Wakes the console task: a complete frame, or a sent acknowledgement or text.
extern MAILBOX qmx_rx_rdy;
extern TASKHDL QMXcona_task_no;  // TASK_NONE while the task is not running

// Installs the console protocol on `port` in 38400/7/e/1 with fresh pools, resets
// the file-transfer receiver and sends its banner "### <version>\r\nReady for file
// transfer.\r\n". FALSE when the serial layer refused the port (nothing is set up
// then). Set-up and removal do nothing (TRUE) while the serial console is disabled.
BOOL QMXcona_setup(WORD port);
// Takes the protocol off its port; the pools are left empty.
void QMXcona_remove();

// The console task: waits up to 100 ms on qmx_rx_rdy, then, unless the break step
// keeps the console silent, runs the receive pass, the IP-report requests and the
// transmit pass with the time it waited.
DWORD QMXcona_task(void*);
// Starts the task (FALSE when no task number or mailbox could be had); stops it,
// waiting until it has ended.
BOOL QMXcona_task_start();
void QMXcona_task_stop();

// The driver-table operations of the console model: set-up installs the port and
// starts the console, LED and file-transfer tasks; removal stops them all.
BOOL QMXcona_comm_setup(LPORT lport, DWORD address1, DWORD address2, const char* format, WORD model,
                        DEVIDX device_index, BOOL first_device);
BOOL QMXcona_comm_remove(LPORT lport, DEVIDX device_index, BOOL last_device);

// The console's tasks (console, LED, file transfer) each with the mailbox that wakes
// it. Begin sets up the mailbox, allows posts (`ready`), takes a task number and
// starts `entry(arg)`; FALSE (reported with `what`) when no task could be started.
// End wakes the task, waits until it has ended, and frees its number and mailbox.
BOOL qmxcona_task_begin(TASKHDL* no, MAILBOX* mailbox, std::atomic<bool>* ready, WORD mailbox_size,
                        EXEC_TASK_ENTRY entry, void* arg, int priority, BOOL dbgtask, const char* what);
void qmxcona_task_end(TASKHDL* no, MAILBOX* mailbox, std::atomic<bool>* ready);

// Start-up: the break timer, the traffic log, the IP-report requests, the mnemonic
// table and the console's pools.
BOOL QMXcona_init();
