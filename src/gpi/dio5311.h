// The serial 5311 GPI box driver. One box per asynchronous serial port ("38400/8/e/2")
// carries 512 inputs and 512 outputs in 64 groups of eight. Each of up to 12 ports has
// a main task (evaluations of the port's output devices, removals) and a poll task that
// sends the outputs of the groups in use and reads back their inputs, without end.
//
// Inputs 0-6143 are the GPI port layer's 5311 channels; each port takes up to 512 of
// them from its base. Output devices are status devices of models 94 (DIO5311A) and 95
// (DIO5311V): the device's result text "value [mask]" switches outputs base..base+size-1.
//
// Locks, in rising level: the logical-port lock (model 94), "rwsdiom1" 133, "rwsdiom2"
// 135, "rws_dioinp" 137, "rwsdioq" 139, "rwsdioinfo" 141, then the port's change-bit
// section (innermost).
#pragma once

#include "qmx_types.h"
#include "sysvar_type.h"

enum SDTYPE : DWORD;

constexpr WORD DIO5311_PORTS = 12;         // port indices 0-11; 12 = none
constexpr WORD DIO5311_PORT_NONE = 12;
constexpr WORD DIO5311_LPORTS = 13;        // logical ports 0-12
constexpr WORD DIO5311_INPUTS = 6144;      // input numbers 0-6143
constexpr WORD DIO5311_GROUPS = 64;        // groups of a box
constexpr WORD DIO5311_OUTPUTS = 512;      // outputs (and output slots) of a box
constexpr WORD DIO5311_MODEL = 94;         // DIO5311A
constexpr WORD DIO5311V_MODEL = 95;        // DIO5311V
constexpr WORD DIO5311_MARKER = 0x5555;    // info word 0 of a registered output device

// ---- Start-up, settings ----

// Every table to its start state, the locks (once). Called once at start-up.
void dio5311_init();
// The pause between sending a poll and reading its reply on a 5311A port.
extern BOOL dio5311_delay;        // TRUE; FALSE: no pause
extern DWORD dio5311_delay_time;  // 10 ms
// Option operation of "dio5311_delay=": enable/on, disable/off, or a number of ms
// (which also switches the pause on).
bool opt_dio5311_delay(const char* name, const char* word);
// Set when the last input mapping kept no port: the default port (logical port 6)
// is then set up by the first group read or output change.
extern BOOL dio5311_no_ports_setup;

// ---- Ports ----

// Sets up a port on logical port 0-12 unless it has one: TRUE when it has one now (or
// the model is disabled); FALSE above 12, for a 13th port ("Too many 5311 ports
// defined") and when the serial device cannot be installed (WARNING naming the port;
// the port index is given back so that the next set-up tries again).
BOOL dio5311_port_setup(SDVIDX statdev_index, WORD model, WORD logical_port);
// Removes a port: tasks, serial device, link, record. wait FALSE: called by the port's
// own main task, which ends when it returns.
void dio5311_port_remove_execute(WORD port_idx, LPORT logical_port, BOOL wait);
// Asks the port's main task to remove the port.
void dio5311_port_remove(WORD logical_port);
// The port index of a logical port; DIO5311_PORT_NONE when none.
WORD dio5311_port_index(WORD logical_port);
// The port's logical port; all ones when free or out of range.
LPORT dio5311_get_logical_port(WORD port_idx);
// Changeover: link registrations off / on again; the tasks keep polling.
void dio5311_shutdown();
void dio5311_restart();

// ---- Driver-table and configuration slots ----

void dio5311_register(WORD physical_port, WORD device_index, BOOL reg,
                      BOOL (*init_fnc)(PPORT, MEMIDX, MEMIDX, WORD));
// The pre-lock slot of the box's device list around status-device changes; the
// driver keeps its own locks, so there is nothing to do.
void dio5311_prelock(BOOL lock);
// After a general evaluation (type EXP_NULL): the port's main task evaluates its devices.
void dio5311_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
// "DP" records are accepted and not used.
BOOL dio5311_port_create(char* message_buffer, WORD* message_length, WORD messsage_content_length,
                         WORD message_source, WORD message_priority);
// _SYSVAR_DIO5311_ENABLE: nothing to do.
void dio5311_variable_hdlr(SYSVAR_TYPE type, const char* str);
// A status device of model 94/95 asks to be evaluated by its port's main task.
void dio5311_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, PPORT pport, SDVIDX statdev_index);

// ---- Inputs (by input number, 0-6143) ----

// The port list of the set-up decision: entries (GPI port << 16) | base. FALSE for
// more than 13 entries.
BOOL dio5311_inputs_setup(WORD num_port, const DWORD* port_list);
void dio5311_inputs_setup_row(WORD num_port, const DWORD* port_list);
BOOL dio_input_read(WORD channel);
BOOL dio_input_change_flag_read(WORD channel, WORD hi_to_low, WORD input_user_bit);
WORD dio_input_toggle_read(WORD channel, WORD hi_to_low, WORD modulus);
WORD dio_input_mixer_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low, WORD offset,
                                const char* cascade);
WORD dio_input_select_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low,
                                 WORD offset, WORD input_user_bit, const char* cascade);
void dio_input_status_reset(WORD channel, WORD length);
// Sets up logical port 6 with inputs 0-511 while no mapping kept a port.
void dio5311_setup_default_port();

// ---- Output devices ----

BOOL dio5311_output_setup(LPORT logical_port, SDVIDX device_index);
BOOL dio5311_output_update(WORD logical_port, SDVIDX device_index);
BOOL dio5311_output_remove(LPORT logical_port, SDVIDX status_device_index);
BOOL dio5311_output_remove_execute(WORD port_idx, SDVIDX device_index);
BOOL dio5311_output_status_update(SDVIDX statdev_index);
// Switches outputs base..base+size-1 (at most 64): bit k of mask selects output base+k,
// bit k of value its state. Nothing for a range past output 511.
void dio5311_output_change(WORD port_idx, WORD base, WORD size, DDWORD value, DDWORD mask);
// Inverts the outputs whose bit is set in mask.
void dio5311_output_toggle(WORD port_idx, WORD base, WORD size, DDWORD mask);
void dio5311_output_clear(SDVIDX device_index);
void dio5311_boolean_output_update(WORD port_idx, WORD base, BOOL on);
// Parses "value [mask]" (decimal, 64 bits); no digit: value 0, mask all ones.
void dio5311_result_parse(const char* text, DDWORD* value, DDWORD* mask);

// ---- Test mode (debug console and the port layer's test keys) ----

void dio5311_test(WORD logical_port, WORD action);
void dio5311_test_auto_on(WORD lport);
void dio5311_test_auto_off(WORD lport);
void dio5311_test_manual(WORD lport);
void dio5311_test_set(WORD lport, WORD n);
WORD dio5311_test_get(WORD lport);
void dio5311_test_clear_current(WORD lport);
void dio5311_test_clear_next(WORD lport);
void dio5311_test_clear_prev(WORD lport);
void dio5311_test_set_next(WORD lport);
void dio5311_test_set_prev(WORD lport);
void dio5311_test_next(WORD lport);
void dio5311_test_prev(WORD lport);
void dio5311_test_toggle(WORD lport);
// The output test's state as the debug page shows it: base, size, the number being
// typed (-1 none), auto mode and the output state of auto mode.
void dio5311_test_state(int16_t* base, WORD* size, int16_t* entry, BOOL* auto_mode, BOOL* gpi_on);
// The debug page's data: page 0 the overview, page k port index k-1.
void dio5311c_dump(WORD local_page_no, WORD input_index);
