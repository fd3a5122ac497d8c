// Neutral defaults of the status-device hooks.
#include "statdev/statdev_hooks.h"

#include "platform/bformat.h"

namespace {

WORD hook_no_port_name(char* port_name, WORD port_name_size, const char*, WORD) {
  if (port_name && port_name_size > 0) port_name[0] = '\0';
  return 0;
}

void hook_no_lock(BOOL) {}

WORD hook_no_interface(const char*) { return 0xFFFF; }

BOOL hook_no_wall(const char* name, char* wall, char* module, char* source, WORD part_size) {
  if (part_size == 0) return FALSE;
  wall[0] = '\0';
  module[0] = '\0';
  MySnprintf(source, part_size, "%s", name);
  return TRUE;
}

BOOL hook_off() { return FALSE; }

WORD hook_no_ipport(const char*) { return 0; }

void hook_no_address(const char*, char* address, WORD size) {
  if (size > 0) address[0] = '\0';
}

WORD hook_max_k2frame() { return 4096; }
WORD hook_max_servicenode() { return 256; }
BOOL hook_no_data_event(WORD, WORD, WORD, const char*, const char*, WORD, ...) { return FALSE; }

}  // namespace

const STATDEV_HOOKS statdev_hooks_default = {
    .rdu2110net_port_name_extract = hook_no_port_name,
    .rdu_msg_prelock = hook_no_lock,
    .tsl_msg_prelock = hook_no_lock,
    .rdu2110e_msg_prelock = hook_no_lock,
    .vipnet_port_prelock = hook_no_lock,
    .kldk2_frame_interface_no = hook_no_interface,
    .rdu2110e_frame_interface_no = hook_no_interface,
    .barco_name_split = hook_no_wall,
    .kldk2_alto_mode2 = hook_off,
    .rdutsl5u_get_ipport = hook_no_ipport,
    .kdlk2_address_from_name = hook_no_address,
    .kldk2_max_k2frame = hook_max_k2frame,
    .kldk2_max_servicenode = hook_max_servicenode,
    .zez_data_event = hook_no_data_event,
};
STATDEV_HOOKS statdev_hooks = statdev_hooks_default;
