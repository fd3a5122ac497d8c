// The networked 5312 GPI handler: one port (index 0) of up to 16 devices (5312 boxes
// and virtual GPI devices over UDP port 10016), 1280 groups of 8 inputs and 8 outputs
// and up to 4096 output numbers for the port's GPI output status devices.
//
// Numbering: the port has a GPI base address (6144 until a DG record maps it). A
// device's base counts from the port base, and a group index is port-relative: group g
// holds inputs port base + 8g .. + 7 and outputs 8g .. 8g + 7, so the groups a device
// set-up binds (device base / 8 on) are the groups its reports reach.
//
// Locks, in rising level: "rws_dioplist" 131, "rwsdiom1" 132, "rwsdiom2" 134,
// "rws_dioinp" 137, "rwsdioq" 138, "rwsdioinfo" 140, then cs_changebits (innermost).
// The port task holds "rwsdiom2" while it waits for a message (at most 250 ms, a wait
// tests may shorten through dio5312_pend_ms).
#pragma once

#include "qmx_types.h"
#include "sysvar_type.h"

enum SDTYPE : DWORD;

constexpr WORD DIO5312_GROUPS = 1280;
constexpr WORD DIO5312_OUTPUTS = 4096;
constexpr WORD DIO5312_NO_OUTPUT = 4096;
constexpr WORD DIO5312_DEFAULT_BASE = 6144;
constexpr WORD DIO5312_MARKER = 0x5555;  // info word 0 of a device holding an output number
constexpr WORD DIO5312_VIRTUALS = 8;

// Port name of the 5312 devices' common status-device port.
const char* dio5312_default_port_name();

// ---- Start-up, driver table ----

BOOL dio5312_init();
BOOL dev5312_init();
BOOL vio5312_init();
BOOL dev5312_setup(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL);
BOOL dev5312_remove(LPORT, DEVIDX, BOOL);
BOOL dio5312_setup(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL);
// After a general evaluation (EXP_NULL): the port task evaluates the port's outputs.
void dio5312_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
// _SYSVAR_DIO5312_PARAM: "TxRetryTime=120;TxVirtualRetryTime=300;".
void dio5312_variable_hdlr(SYSVAR_TYPE type, const char* str);

// ---- Port and devices (the GPI port layer's set-ups) ----

void dio5312_port_register();
BOOL dio5312_port_setup(WORD base_address, BOOL tcpip);
BOOL dio5312_device_setup(SDVIDX statdev_index, BOOL tcpip);
// Takes a box or virtual device (models 116, 127, 139) out of the handler: its slot and
// the address it holds, its groups (back to the port's virtual device where it had them,
// else to none), its place among the virtual devices. TRUE; nothing to do for another
// model or a device the handler never set up. The status device must still exist.
BOOL dio5312_device_remove(SDVIDX statdev_index);
// The device's place 0-7 in the port's list of virtual devices; 8 when not virtual.
WORD dio5312_is_virtual(WORD port_idx, WORD device_no);
BOOL dio5312_add_virtual_device(WORD port_idx, WORD device_no);
BOOL dio5312_remove_virtual_device(WORD port_idx, WORD device_no);

// ---- Outputs ----

// FALSE (with its report) when refused: null device, base + size above 4096, no free
// output number. A device that holds a number already keeps it.
BOOL dio5312_output_setup(SDVIDX statdev_index);
BOOL dio5312_output_update(WORD port, SDVIDX statdev_index);
// Takes an output status device off the port: its output number freed, its outputs no
// longer defined, so nothing is evaluated or reported for it any more. Leaves the
// outputs' last states on the box. TRUE.
BOOL dio5312_output_remove(LPORT logical_port, SDVIDX statdev_index);
BOOL dio5312_output_status_update(SDVIDX statdev_index);
void dio5312_output_change(WORD port_idx, WORD base, WORD size, DDWORD value, DDWORD mask);
void dio5312_output_toggle(WORD port_idx, WORD base, WORD size, DDWORD mask);
void dio5312_output_clear(SDVIDX statdev_index);
void dio5312_output_refresh(WORD port_idx);
void dio5312_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, PPORT port_idx, SDVIDX statdev_index);

// ---- Inputs (by GPI channel) ----

void dio5312_inputs_setup(WORD num_port, const DWORD* port_list);
// Applies a reported group (port-relative): the bits that differ from the stored state.
BYTE dio5312_process_status_message(WORD port_idx, WORD group, BYTE status, BYTE reported);
BOOL dio5312_status_lookup(WORD port_idx, WORD group, BYTE report);
BOOL dio5312_input_read(WORD channel);
BOOL dio5312_input_change_flag_read(WORD channel, WORD hi_to_low, WORD input_user_bit);
WORD dio5312_input_toggle_read(WORD channel, WORD hi_to_low, WORD modulus);
WORD dio5312_input_mixer_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low,
                                    WORD offset, const char* cascade);
WORD dio5312_input_select_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low,
                                     WORD offset, WORD input_user_bit, const char* cascade);
void dio5312_input_status_reset(WORD channel, WORD length);

// ---- Port task ----

// Starts the port task and the UDP receive task; FALSE when the port was started already.
BOOL dio5312_port_start(WORD port_idx, BOOL tcpip);
void dio5312_port_remove_execute(WORD port_idx, BOOL wait);
// The transports' event entry.
void dio5312_event_notify(WORD port_idx, WORD device_no, WORD event, int line);
void dio5312_task_message_send(WORD port_idx, WORD msgtype, DWORD index);
// The port task's message wait in ms (250).
extern LONG dio5312_pend_ms;
// The address word of networked box slot `slot` (0..15; 0 for a free slot or one out
// of range), as the diagnostics list it.
DWORD dio5312_device_address(WORD slot);

// ---- Output test mode (debug console keys and the GPI port layer's test operations) ----

// One key: digits type a number, Enter/"b" sets the base, "s" the width (1-64), "t"
// toggles the window, "a" auto, "d" direction, "i" outputs/injected inputs, Up/Right
// (1072/1077) and Left/Down (1075/1080) step the window. The handler has one port, so
// every port number acts on it; nothing happens while the port has no port task.
void dio5312_test(WORD port_idx, WORD action);
void dio5312_test_next(WORD port);
void dio5312_test_prev(WORD port);
void dio5312_test_toggle(WORD port);
void dio5312_test_auto_on(WORD port);
void dio5312_test_auto_off(WORD port);
void dio5312_test_manual(WORD port);
void dio5312_test_set(WORD port, WORD n);
WORD dio5312_test_get(WORD port);
void dio5312_test_clear_current(WORD port);
void dio5312_test_clear_next(WORD port);
void dio5312_test_clear_prev(WORD port);
void dio5312_test_set_next(WORD port);
void dio5312_test_set_prev(WORD port);

// The test state, as the debug page shows it.
extern int16_t dio5312_test_base;
extern WORD dio5312_test_size;
extern DDWORD dio5312_test_mask;
extern BOOL dio5312_test_auto;
extern BOOL dio5312_test_gpi_on;
extern BOOL dio5312_test_outputs;
extern int16_t dio5312_test_entry;

// The input-group debug page: page 0 the port line, page p the 64 groups from 64 (p - 1).
void dio5312c_dump(WORD local_page_no, WORD input_index);
