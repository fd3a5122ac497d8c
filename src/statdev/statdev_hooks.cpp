// Neutral defaults of the status-device hooks.
#include "statdev/statdev_hooks.h"

namespace {

WORD hook_no_port_name(char* port_name, WORD port_name_size, const char*, WORD) {
  if (port_name && port_name_size > 0) port_name[0] = '\0';
  return 0;
}

}  // namespace

const STATDEV_HOOKS statdev_hooks_default = {
    .rdu2110net_port_name_extract = hook_no_port_name,
};
STATDEV_HOOKS statdev_hooks = statdev_hooks_default;
