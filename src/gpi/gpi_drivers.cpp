// The driver rows of the GPI port layer (see gpi_drivers.h).
#include "gpi/gpi_drivers.h"

#include "gpi/dio5311.h"
#include "gpi/zovir.h"
#include "gpi/dio5312.h"

namespace {

// Builds the dispatch rows through which the port layer reaches a driver kind without knowing
// which one it has. The small functions in the unnamed namespace do no work; they fill the neutral
// row and the slots a driver has no part in, so a caller can call through a slot without a null
// check. The three driver rows are copied into gpi_driver_table in the order of GPI_DRIVER_KIND,
// and gpi_driver_ops points at its first row. A call thus goes from gpi_driver_ops[kind] to the
// slot and on to the driver's own function.
BOOL no_read(WORD) { return FALSE; }
BOOL no_flag(WORD, WORD, WORD) { return FALSE; }
// The modulus is ignored, so a modulus of 0 divides nothing here.
WORD no_toggle(WORD, WORD, WORD) { return 0; }
// Leaves dst as it was, without even a terminating NUL; only the returned length of 0 says that
// there is no text.
WORD no_mixer(char*, WORD, WORD, WORD, WORD, WORD, const char*) { return 0; }
// Like no_mixer, it does not touch dst.
WORD no_select(char*, WORD, WORD, WORD, WORD, WORD, WORD, const char*) { return 0; }
void no_reset(WORD, WORD) {}
// Never looks at the list, so a null list does no harm here, whatever the count.
void no_inputs(WORD, const DWORD*) {}
// Serves output_setup and output_remove, which share one signature. The 5312 row takes it for
// output_setup only; its output_remove is a driver function.
BOOL done_output(LPORT, SDVIDX) { return TRUE; }
// TRUE reports the step as done, so a row with nothing to do does not look like a failed one.
BOOL done_update(WORD, SDVIDX) { return TRUE; }
// Fills two slots of the same shape: output_status_update in the neutral row, and
// output_device_setup in each row but the 5312 one.
BOOL done_status(SDVIDX) { return TRUE; }
void no_evaluation(UNIT_TYPE, SDTYPE, PPORT, SDVIDX) {}
// Stands in port_register for the kinds other than the 5312, which alone has a registration of its
// own.
void no_register() {}
BOOL done_port(WORD, BOOL) { return TRUE; }
BOOL done_device(SDVIDX, BOOL) { return TRUE; }
// The 5311 and 5312 rows use this too, as only the remote panels have a panel set-up.
BOOL done_panel(WORD, DWORD, DWORD) { return TRUE; }
// Fills both test and test_set; the second WORD is a key in one and a number in the other, and
// neither is used.
void no_key(WORD, WORD) {}
void no_port_key(WORD) {}
// Nothing is remembered by the neutral row: after test_set(port, 3) this still reads 0.
WORD no_get(WORD) { return 0; }

}  // namespace

// Every slot must be named here and in the rows below, since a slot left out of the braces would
// be a null pointer and not a neutral function. Designated initialisers must also keep the order
// in which GPI_DRIVER_OPS declares its members. This row is not part of gpi_driver_table.
const GPI_DRIVER_OPS gpi_driver_neutral = {
    .input_read = no_read,
    .input_change_flag_read = no_flag,
    .input_toggle_read = no_toggle,
    .input_mixer_group_read = no_mixer,
    .input_select_group_read = no_select,
    .input_status_reset = no_reset,
    .inputs_setup = no_inputs,
    .output_setup = done_output,
    .output_remove = done_output,
    .output_update = done_update,
    .output_status_update = done_status,
    .evaluation_request = no_evaluation,
    .port_register = no_register,
    .port_setup = done_port,
    .device_setup = done_device,
    .output_device_setup = done_status,
    .panel_device_setup = done_panel,
    .test = no_key,
    .test_toggle = no_port_key,
    .test_auto_on = no_port_key,
    .test_auto_off = no_port_key,
    .test_manual = no_port_key,
    .test_set = no_key,
    .test_get = no_get,
    .test_set_prev = no_port_key,
    .test_set_next = no_port_key,
    .test_clear_prev = no_port_key,
    .test_clear_next = no_port_key,
    .test_clear_current = no_port_key,
};

// The serial 5311 box (port types 5311 and 5311V); the 5312 device set-ups stay neutral.
const GPI_DRIVER_OPS gpi_driver_5311 = {
    .input_read = dio_input_read,
    .input_change_flag_read = dio_input_change_flag_read,
    .input_toggle_read = dio_input_toggle_read,
    .input_mixer_group_read = dio_input_mixer_group_read,
    .input_select_group_read = dio_input_select_group_read,
    .input_status_reset = dio_input_status_reset,
    .inputs_setup = dio5311_inputs_setup_row,
    .output_setup = dio5311_output_setup,
    .output_remove = dio5311_output_remove,
    .output_update = dio5311_output_update,
    .output_status_update = dio5311_output_status_update,
    .evaluation_request = dio5311_evaluation_request,
    .port_register = no_register,
    .port_setup = done_port,
    .device_setup = done_device,
    .output_device_setup = done_status,
    .panel_device_setup = done_panel,
    .test = dio5311_test,
    .test_toggle = dio5311_test_toggle,
    .test_auto_on = dio5311_test_auto_on,
    .test_auto_off = dio5311_test_auto_off,
    .test_manual = dio5311_test_manual,
    .test_set = dio5311_test_set,
    .test_get = dio5311_test_get,
    .test_set_prev = dio5311_test_set_prev,
    .test_set_next = dio5311_test_set_next,
    .test_clear_prev = dio5311_test_clear_prev,
    .test_clear_next = dio5311_test_clear_next,
    .test_clear_current = dio5311_test_clear_current,
};

// The networked 5312 devices.
const GPI_DRIVER_OPS gpi_driver_5312 = {
    .input_read = dio5312_input_read,
    .input_change_flag_read = dio5312_input_change_flag_read,
    .input_toggle_read = dio5312_input_toggle_read,
    .input_mixer_group_read = dio5312_input_mixer_group_read,
    .input_select_group_read = dio5312_input_select_group_read,
    .input_status_reset = dio5312_input_status_reset,
    .inputs_setup = dio5312_inputs_setup,
    .output_setup = done_output,
    .output_remove = dio5312_output_remove,
    .output_update = dio5312_output_update,
    .output_status_update = dio5312_output_status_update,
    .evaluation_request = dio5312_evaluation_request,
    .port_register = dio5312_port_register,
    .port_setup = dio5312_port_setup,
    .device_setup = dio5312_device_setup,
    .output_device_setup = dio5312_output_setup,
    .panel_device_setup = done_panel,
    .test = dio5312_test,
    .test_toggle = dio5312_test_toggle,
    .test_auto_on = dio5312_test_auto_on,
    .test_auto_off = dio5312_test_auto_off,
    .test_manual = dio5312_test_manual,
    .test_set = dio5312_test_set,
    .test_get = dio5312_test_get,
    .test_set_prev = dio5312_test_set_prev,
    .test_set_next = dio5312_test_set_next,
    .test_clear_prev = dio5312_test_clear_prev,
    .test_clear_next = dio5312_test_clear_next,
    .test_clear_current = dio5312_test_clear_current,
};

// The remote panels; the 5312 device set-ups stay neutral.
const GPI_DRIVER_OPS gpi_driver_zovir = {
    .input_read = zovir_input_read,
    .input_change_flag_read = zovir_input_change_flag_read,
    .input_toggle_read = zovir_input_toggle_read,
    .input_mixer_group_read = zovir_input_mixer_group_read,
    .input_select_group_read = zovir_input_select_group_read,
    .input_status_reset = zovir_input_status_reset_row,
    .inputs_setup = zovir_inputs_setup,
    .output_setup = zovir_output_setup,
    .output_remove = zovir_output_remove,
    .output_update = zovir_output_update,
    .output_status_update = zovir_output_update_row,
    .evaluation_request = zovir_evaluation_request,
    .port_register = no_register,
    .port_setup = done_port,
    .device_setup = done_device,
    .output_device_setup = done_status,
    .panel_device_setup = zovir_device_setup,
    .test = zovir_test,
    .test_toggle = zovir_test_toggle,
    .test_auto_on = zovir_test_auto_on,
    .test_auto_off = zovir_test_auto_off,
    .test_manual = zovir_test_manual,
    .test_set = zovir_test_set,
    .test_get = zovir_test_get,
    .test_set_prev = zovir_test_set_prev,
    .test_set_next = zovir_test_set_next,
    .test_clear_prev = zovir_test_clear_prev,
    .test_clear_next = zovir_test_clear_next,
    .test_clear_current = zovir_test_clear_current,
};

// One row per kind: the 5311 box, the 5312 handler, the remote panels.
const GPI_DRIVER_OPS gpi_driver_table[GPI_DRIVER_KINDS] = {gpi_driver_5311, gpi_driver_5312,
                                                           gpi_driver_zovir};

// The pointer can be changed although the rows are const, so another table is put in by one
// assignment. Such a table needs GPI_DRIVER_KINDS rows in the same order, because the kind is the
// index: GPI_DRIVER_ZOVIR is 2 and picks the third row.
const GPI_DRIVER_OPS* gpi_driver_ops = gpi_driver_table;
