// Neutral defaults of the store's upward calls (see cfg_hooks.h).
#include "config/cfg_hooks.h"

#include <cstring>

namespace {

void default_info(WORD, RECORD_INFO_TAG* info) {
  if (!info) return;
  memset(info->admin_bit, 0, sizeof info->admin_bit);
  memset(info->user_bit, 0, sizeof info->user_bit);
  info->display = 0;
}

}  // namespace

const CFG_HOOKS cfg_hooks_default = {
    .web_set_default_info = default_info,
};

CFG_HOOKS cfg_hooks = cfg_hooks_default;
