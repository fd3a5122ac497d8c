// The ZIZU status-device driver (row "RDU-ZIZU", model 120; status-device type 34):
// each status device stands for one input of a Kayak switcher, and whenever its result
// text changes the driver sends it as that input's name over the ZIZU link of the
// device's serial port (zizu_link.h). At most four ZIZU ports, each with one port task
// (rdu_zizu_task) that alone decides what goes out: names of changed devices one at a
// time, each until the switcher answers with a name response; the names receiver's
// name and crosspoint requests; a NOP each second on an idle link. The link counts as
// alive for 4 s after the last ACK or message; when it comes back every device of the
// port is sent again.
//
// Driver words of a device: word 0 0xAAAA while registered, word 1 its node in the
// port's device list, word 2 its logical port.
//
// Locks: the comm-port lock (model 120) before the entry's _cs_zizu, before the device
// locks; the entry's link_lock is innermost. The status-device port pre-lock comes
// before the comm-port lock.
//
// Debug flag 77 starts the switcher simulator (rdu_zizu_sim.cpp) on the logical port
// after each ZIZU port.
#pragma once

#include "comm/comm_driver.h"
#include "drivers/names/zizu_link.h"
#include "qmx_types.h"
#include "statdev/statdev.h"
#include "tally/exp.h"

constexpr WORD RM_RDU_ZIZU = 120;
constexpr WORD RDU_ZIZU_MARKER = 0xAAAA;
constexpr WORD RDU_ZIZU_SIM_FLAG = 77;
constexpr const char* RDU_ZIZU_FORMAT = "38400/8/n/1";

// Executive event codes of the port task's wait.
constexpr WORD ZIZU_EV_TIMEOUT = 28;
constexpr WORD ZIZU_EV_TX_REQ = 45;
constexpr WORD ZIZU_EV_ACK = 46;
constexpr WORD ZIZU_EV_NAK = 47;
constexpr WORD ZIZU_EV_MSG = 48;

// ---- Driver-table operations ----

// Entries, free list and lookup reset. TRUE.
BOOL rdu_zizu_init();
// Sets up one status device on its port, starting the port task when needed. TRUE.
BOOL rdu_zizu_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX status_device_index, BOOL first_device);
// Removes one status device; with the port's last device (and no names receiver on
// the port) the port task tears the port down. TRUE.
BOOL rdu_zizu_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// After a general evaluation (EXP_NULL): the port's devices are to be evaluated.
void rdu_zizu_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);

// ---- Status-device core and tally engine ----

// Queues the device's name for its port task.
void rdu_zizu_change_post(SDVIDX statdev_index);
// TRUE while any port has names waiting.
BOOL rdu_zizu_busy();
// The result text as the console shows it: unchanged, at most dst_length characters
// and a NUL; the characters taken.
WORD rdu_zizu_text_copy(PPORT pport, char* dst, const char* src, WORD dst_length);

// ---- The names receiver's port ----

BOOL rdu_zizu_swr_setup(LPORT zizu_lport, DWORD device_address1, DWORD device_address2, const char* format,
                        WORD device_model, MEMIDX router_index, BOOL first_device);
BOOL rdu_zizu_swr_remove(LPORT zizu_lport, MEMIDX router_index, BOOL last_device);
void rdu_zizu_input_name_request_queue(LPORT zizu_lport, BOOL longname, WORD input);
void rdu_zizu_output_request_queue(LPORT zizu_lport, WORD level, WORD output);

// ---- Inside the driver (port task, simulator; exposed for tests) ----

// Ends every port and simulator task and uninstalls their ports, back to the state
// after rdu_zizu_init (program end and tests).
void rdu_zizu_shutdown();
// Takes an entry for the logical port (comm-port lock held); ZIZU_NO_ENTRY when none
// is free (reported).
WORD rdu_zizu_entry_take(LPORT lport);
// Installs the entry's serial port with the link's handler.
BOOL rdu_zizu_port_setup(LPORT lport);
// Waits up to `timeout` ms (scaled) for the entry's events: ZIZU_EV_* code.
WORD rdu_zizu_task_pend(RDU_ZIZU_PORT& p, DWORD timeout);
// Handles the published received messages: the number of name responses among them.
WORD rdu_zizu_message_process(LPORT lport);
DWORD rdu_zizu_task(void* user);
// Starts the switcher simulator on the logical port when debug flag 77 is set.
void rdu_zizu_test_setup(WORD lport);
DWORD rdu_zizu_test_task(void* user);
// The link is alive (port task view): TRUE while the link-alive count-down runs.
BOOL rdu_zizu_link_alive(LPORT lport);

// Start-up gates of the port task: configuration and changeover settled, the comm
// layer's start. The defaults are the real waits; tests put no-ops in.
struct RDU_ZIZU_SERVICES {
  void (*setup_wait)();
  void (*comm_wait)();
};
extern const RDU_ZIZU_SERVICES rdu_zizu_services_default;
extern RDU_ZIZU_SERVICES rdu_zizu_services;

// Bit n: logical port n has names waiting.
DWORD rdu_zizu_changed_ports();

extern const DRIVER_DESC rdu_zizu_driver;  // ZIZU switcher names: how the lower areas reach it (comm/comm_driver.h)
