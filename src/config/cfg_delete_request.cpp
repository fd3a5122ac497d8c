// The deletion requests of the store (see cfg_save.h): the key is marked at once
// and a delete request queued for the buffer task.
#include <cstring>

#include "config/cfg_keys.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfgbuf.h"
#include "platform/dbgout.h"

BOOL cfg_delete(WORD mtype, const char* message, WORD message_length) {
  cfg_delete_msg_header_info(mtype, message, message_length);
  if (debug_flag[CFG_DBG_SETUPQMX] && mtype < CFG_MTYPE_COUNT)
    dbg_printf("\ncfg_delete mtype=%s msg=%.*s ", message_type[mtype].name + 2, static_cast<int>(message_length), message);
  _cfgbuf_message_store(CFG_ROOT, mtype, message, message_length, CFG_SRC_STORE, CFG_ACTION_DELETE, __FILE__, __LINE__);
  return TRUE;
}

BOOL cfg_delete_by_index(WORD mtype, const char* index_name, WORD length) {
  cfg_delete_msg_header_info_index(mtype, index_name, length);
  _cfgbuf_message_store(CFG_ROOT, mtype, index_name, length, CFG_SRC_STORE, CFG_ACTION_DELETE_INDEX, __FILE__,
                        __LINE__);
  return TRUE;
}
