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
BOOL no_zez_event(WORD, WORD, int, const char*, const char*, WORD, const DWORD*) { return FALSE; }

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
    .router_input_host_pport = none_word_word,
    .router_input_host_model = no_model,
    .router_input_host_router = none_word_word,
    .statdev_port_prelock = none_bool,
    .statdev_get_name = no_statdev_name,
    .statdev_get_default_port_name = no_default_port_name,
    .statdev_name_extract = no_extract,
    .statdev_get_netinfo = no_netinfo,
    .webcomm_status_channel_setup = no_channel,
    .vidiru_partner = no_bool_word,
    .xover_local_active = yes_bool_word,
    .vidiru_local_node_setup = none,
    .kldk2_new_device = none,
    .rdutslu_new_device = none,
    .rdutsl5u_new_device = none,
    .rdu_msg_new_device = none,
    .kldo_new_device = none,
    .zndr_new_device = none,
    .tsl_msg_new_device = none,
    .rdu2110e_msg_new_device = none,
    .zmodem_init = none,
    .kframe_event_clear = none,
    .kframe_event_dump = none,
    .kframe_info_dump = none,
    .vipnet_socket_dump = none,
    .zez_data_event = no_zez_event,
};

COMM_HOOKS comm_hooks = comm_hooks_default;
