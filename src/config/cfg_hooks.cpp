// Neutral defaults of the store's upward calls (see cfg_hooks.h).
#include "config/cfg_hooks.h"

#include <cstring>

#include "exec/thread.h"

namespace {

void default_info(WORD, RECORD_INFO_TAG* info) {
  if (!info) return;
  memset(info->admin_bit, 0, sizeof info->admin_bit);
  memset(info->user_bit, 0, sizeof info->user_bit);
  info->display = 0;
}

void none() {}
void none_update_user(char*, WORD, WORD) {}
void none_program_message(char*, DWORD) {}
void none_word(WORD) {}
void sleep_ms(DWORD ms) { Sleep(ms); }
BOOL no() { return FALSE; }

}  // namespace

const CFG_HOOKS cfg_hooks_default = {
    .web_set_default_info = default_info,
    .web_account_init = none,
    .web_update_user = none_update_user,
    .wapi_rpf_clear = none,
    .zez_program_message = none_program_message,
    .cpuled_event = none_word,
    .variable_refresh_event = none,
    .comm_interface_no_change = no,
    .comtcpip_local_network_info_save = no,
    .comtcpip_local_network_info_save2 = no,
    .Sleep = sleep_ms,
};

CFG_HOOKS cfg_hooks = cfg_hooks_default;
