// Neutral defaults of the communication area's upward calls.
#include "comm/comm_hooks.h"

namespace {

BOOL no_bool_word(WORD) { return FALSE; }
BOOL yes_bool_word(WORD) { return TRUE; }
void none_devidx(DEVIDX) {}
WORD none_word_word(WORD) { return 0xFFFF; }
WORD no_model(WORD) { return NUM_DEVICE_MODEL; }
void none_port_set(WORD, WORD, COMM_IO_EVENT_FNC) {}
void none_handle_set(WORD, WORD) {}
WORD no_name(WORD, char* buffer, WORD length) {
  if (buffer && length) buffer[0] = 0;
  return 0;
}
BOOL no_address(WORD, DWORD*, DWORD*) { return FALSE; }
WORD no_format(WORD, char* buffer, WORD length) {
  if (buffer && length) buffer[0] = '\0';
  return 0;
}
void none_bool(BOOL) {}
WORD no_statdev_name(char* buffer, WORD length, SDVIDX) {
  if (buffer && length) buffer[0] = 0;
  return 0;
}
const char* no_default_port_name(SDVIDX) { return nullptr; }
BOOL no_extract(SDVIDX, char*, WORD, char*, WORD, const char*) { return FALSE; }
BOOL no_netinfo(SDVIDX, DWORD*, WORD*) { return FALSE; }
LONG no_channel(const char*, const char*, WORD, DEVIDX, DWORD, DWORD, WORD, WORD, WORD, const char*) { return -1; }
void none() {}
BOOL no_bool() { return FALSE; }
BOOL yes_bool() { return TRUE; }
void none_oc_reset(BOOL, BOOL) {}
OBJIDX no_web_handle(const char*, WORD, DEVIDX, LPORT) { return 0xFFFF; }
void none_set_comled_hdl(OBJIDX, WORD) {}
void none_channel_update(OBJIDX, WORD, WORD, WORD, WORD) {}
void none_channels_remove(WORD, DEVIDX) {}
void none_post(WORD, const char*, int) {}
BOOL no_router_info(const char*, WORD*, WORD*) { return FALSE; }
RETVAL no_router_index(const char*, MEMIDX*) { return RETVAL_FAIL; }
void none_enable_time(MEMIDX, LONG) {}
OBJIDX no_user(const char*, const char*, const char*) { return static_cast<OBJIDX>(~0u); }
WORD no_user_record(char* buffer, WORD size, OBJIDX) {
  if (buffer && size) buffer[0] = 0;
  return 0;
}
WORD no_xover_mode() { return 0; }
void none_saved_status(const char*, const char*, const char*) {}
BOOL no_zez_event(WORD, WORD, int, const char*, const char*, WORD, const DWORD*) { return FALSE; }
void none_dword(DWORD) {}
void none_ipr(WORD, WORD, DWORD, DWORD) {}
void none_ipr_all(WORD, DWORD, DWORD) {}
void none_rename(WORD, DWORD, DWORD) {}
WORD no_node_assign(WORD, DWORD) { return 56; }
WORD no_node_assign2(WORD, DWORD, DWORD, const char*, int) { return 56; }
WORD no_node(DWORD) { return 56; }
void no_properties(DWORD, BOOL* local, BOOL* unit_network) {
  if (local) *local = FALSE;
  if (unit_network) *unit_network = FALSE;
}
void none_connect(const char*, int) {}
BOOL no_new_node(WORD, BOOL) { return FALSE; }
WORD no_node_dump(char* buffer, WORD size, WORD*, WORD* next) {
  if (buffer && size) buffer[0] = 0;
  if (next) *next = 56;
  return 0;
}
void none_int(int) {}
BOOL no_ipa_change(DWORD) { return FALSE; }

}  // namespace

const COMM_HOOKS comm_hooks_default = {
    .router_is_remote = no_bool_word,
    .router_outputs_init = none_devidx,
    .router_port = none_word_word,
    .router_port_set = none_port_set,
    .router_handle = none_word_word,
    .router_handle_set = none_handle_set,
    .router_get_name = no_name,
    .router_get_model = no_model,
    .router_get_port_idx = none_word_word,
    .router_get_device_address = no_address,
    .get_router_comm_format = no_format,
    .router_input_host_pport = none_word_word,
    .router_input_host_model = no_model,
    .router_input_host_router = none_word_word,
    .router_oc_reset = none_oc_reset,
    .router_info_by_name = no_router_info,
    .get_router_index = no_router_index,
    .router_oc_enable_time = none_enable_time,
    .statdev_port_prelock = none_bool,
    .statdev_get_name = no_statdev_name,
    .statdev_get_default_port_name = no_default_port_name,
    .statdev_name_extract = no_extract,
    .statdev_get_netinfo = no_netinfo,
    .webcomm_status_channel_setup = no_channel,
    .webcomm_get_handle = no_web_handle,
    .webcomm_set_comled_hdl = none_set_comled_hdl,
    .webcomm_status_channel_update = none_channel_update,
    .webcomm_device_channels_remove = none_channels_remove,
    .wapi_user_definition_retrieve = no_user,
    .wapi_user_console_message_write = no_user_record,
    .vidiru_partner = no_bool_word,
    .xover_local_active = yes_bool_word,
    .xover_local_mode = yes_bool,
    .vidiru_local_node_setup = none,
    .vidiru_local_node_check = none,
    .vidiru_console_ipr_update_request = none,
    .vidiru_ipr_update_request = none_ipr,
    .vidiru_ipr_update_request_all = none_ipr_all,
    .vidiru_netdevice_interface_shutdown = none_dword,
    .vidiru_local_netdevice_shutdown = none,
    .vidiru_remote_netdevice_shutdown = none_dword,
    .vidiru_node_rename = none_rename,
    .vidiru_local_node_assign = no_node_assign,
    ._vidiru_node_assign = no_node_assign2,
    .vidiru_node_id_assign = no_node_assign,
    .vidiru_node_remove = none_dword,
    .vidiru_node_find = no_node,
    .vidiru_node_id_find = no_node,
    .vidiru_ip_address_properties = no_properties,
    ._vidiru_connect = none_connect,
    .vidiru_new_node = no_new_node,
    .vidiru_node_dump2 = no_node_dump,
    ._vidiru_port_lock = none_int,
    ._vidiru_port_unlock = none_int,
    .xover_setup_check = none,
    .device_supervisor_ipa_change_request = no_ipa_change,
    .xover_mode = no_xover_mode,
    .xover_saved_status_read = none_saved_status,
    .QMXcona_enabled = no_bool,
    .zmodem_init = none,
    ._tally_calc_post = none_post,
    .tally_evaluate_all_request = none,
    .zez_data_event = no_zez_event,
};

COMM_HOOKS comm_hooks = comm_hooks_default;
