// Neutral defaults of the status-device hooks.
#include "statdev/statdev_hooks.h"

namespace {

WORD hook_no_port_name(char* port_name, WORD port_name_size, const char*, WORD) {
  if (port_name && port_name_size > 0) port_name[0] = '\0';
  return 0;
}

BOOL hook_no_data_event(WORD, WORD, WORD, const char*, const char*, WORD, ...) { return FALSE; }

}  // namespace

const STATDEV_HOOKS statdev_hooks_default = {
    .rdu2110net_port_name_extract = hook_no_port_name,
    .zez_data_event = hook_no_data_event,
};
STATDEV_HOOKS statdev_hooks = statdev_hooks_default;
