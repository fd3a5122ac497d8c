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
BOOL hook_no_data_event(WORD, WORD, WORD, const char*, const char*, unsigned, ...) { return FALSE; }

void hook_no_post(SDVIDX) {}
void hook_nothing() {}
void hook_no_page(const char*) {}
void hook_no_post_idx(SDVIDX, WORD) {}
BOOL hook_no_request1(UNIT_TYPE, SDTYPE, WORD, SDVIDX) { return FALSE; }
BOOL hook_no_request3(UNIT_TYPE, SDVIDX) { return FALSE; }
BOOL hook_no_request4(UNIT_TYPE, WORD, SDVIDX) { return FALSE; }
BOOL hook_no_request5(UNIT_TYPE, SDTYPE, WORD, SDVIDX, const char*, int) { return FALSE; }

BOOL hook_no_direct_text(SDVIDX, WORD, const char*) { return FALSE; }

void hook_no_ctrl_lock(WORD) {}
BOOL hook_no_layout_insert(WORD, const char*, WORD* layout_index) {
  *layout_index = 64;
  return FALSE;
}
WORD hook_no_layout_queue(WORD, WORD, SDVIDX) { return 0xFFFF; }
WORD hook_no_layout_unqueue(WORD, WORD, WORD) { return 0xFFFF; }
void hook_no_layout_delete(WORD, WORD) {}
BOOL hook_no_default_insert(WORD, SDVIDX, WORD* layout_index, WORD* layout_qindex) {
  *layout_index = 64;
  *layout_qindex = 0xFFFF;
  return FALSE;
}
WORD hook_no_default_delete(WORD, WORD) { return 0xFFFF; }

}  // namespace

const STATDEV_HOOKS statdev_hooks_default = {
    .rdu2110net_port_name_extract = hook_no_port_name,
    .rdu_msg_prelock = hook_no_lock,
    .tsl_msg_prelock = hook_no_lock,
    .rdu2110e_msg_prelock = hook_no_lock,
    .vipnet_port_prelock = hook_no_lock,
    .kldk2_frame_interface_no = hook_no_interface,
    .kldAlto_frame_interface_no = hook_no_interface,
    .rdu2110e_frame_interface_no = hook_no_interface,
    .barco_name_split = hook_no_wall,
    .kldk2_alto_mode2 = hook_off,
    .rdutsl5u_get_ipport = hook_no_ipport,
    .kdlk2_address_from_name = hook_no_address,
    .kldk2_max_k2frame = hook_max_k2frame,
    .kldk2_max_servicenode = hook_max_servicenode,
    .zez_data_event = hook_no_data_event,
    .rdu_msg_change_post = hook_no_post,
    .kldo_change_post = hook_no_post,
    .avenue_change_post = hook_no_post,
    .zndr_change_post = hook_no_post,
    .kmmvcom_change_post = hook_no_post,
    .kmmvnet_change_post = hook_no_post,
    .kmmvfrm_change_post = hook_no_post,
    .barconet_change_post = hook_no_post,
    .barcosrc_change_post = hook_no_post,
    .rdu2170_change_post = hook_no_post,
    .tsl_msg_change_post = hook_no_post,
    .rdu2110e_msg_change_post = hook_no_post,
    .avtk_msg_change_post = hook_no_post,
    .qmxtm_change_post = hook_no_post,
    .vipnet_change_post = hook_no_post,
    .rdu_zizu_change_post = hook_no_post,
    .rdutslc_change_post = hook_no_post,
    .rdutsls_change_post = hook_no_post,
    .rdutslu_change_post = hook_no_post,
    .rdufourae_change_post = hook_no_post,
    .rdutsla_change_post = hook_no_post,
    .rdutdca_change_post = hook_no_post,
    .rdu_thma_change_post = hook_no_post,
    .rdu_gswr_change_post = hook_no_post,
    .rdu_logger_change_post = hook_no_post,
    .tmvctrl_change_post = hook_no_post,
    .rdu_logger_s_change_post = hook_no_post,
    .rdutsl5u_change_post = hook_no_post,
    .kldk2net_change_post = hook_no_post_idx,
    .kldk2frm_change_post = hook_no_post_idx,
    .kldAltoNet_change_post = hook_no_post_idx,
    .kldAltoFrm_change_post = hook_no_post_idx,
    .rdu_msg_evaluation_request = hook_no_request1,
    .rdutsl_evaluation_request = hook_no_request1,
    .avtk_msg_evaluation_request = hook_no_request1,
    .vipnet_evaluation_request = hook_no_request1,
    .rdufourae_evaluation_request = hook_no_request1,
    .rdutsla_evaluation_request = hook_no_request1,
    .rdu_thma_evaluation_request = hook_no_request1,
    .rdu_logger_evaluation_request = hook_no_request1,
    .tmvctrl_evaluation_request = hook_no_request1,
    .rdu_logger_s_evaluation_request = hook_no_request1,
    .qmxtm_evaluation_request = hook_no_request1,
    .rdutslc_evaluation_request = hook_no_request1,
    .rdutsls_evaluation_request = hook_no_request1,
    .rdutslu_evaluation_request = hook_no_request1,
    .rdutsl5u_evaluation_request = hook_no_request1,
    .kmmv_evaluation_request = hook_no_request3,
    .kldk2_evaluation_request = hook_no_request4,
    ._rdu2110e_evaluation_request = hook_no_request5,
    .rdu_direct_text_setup = hook_no_direct_text,
    .rdu2170_direct_text_setup = hook_no_direct_text,
    .tsl_direct_text_setup = hook_no_direct_text,
    .rdu2110e_direct_text_setup = hook_no_direct_text,
    .avtk_direct_text_setup = hook_no_direct_text,
    .rdutsla_direct_text_setup = hook_no_direct_text,
    .rdutdca_direct_text_setup = hook_no_direct_text,
    .rdu_thma_direct_text_setup = hook_no_direct_text,
    .kldo_ctrl_lockw = hook_no_ctrl_lock,
    .kldo_ctrl_unlockw = hook_no_ctrl_lock,
    .kldo_layout_name_insert = hook_no_layout_insert,
    .kldo_layout_queue = hook_no_layout_queue,
    .kldo_layout_unqueue = hook_no_layout_unqueue,
    .kldo_layout_name_delete = hook_no_layout_delete,
    .kldo_default_display_insert = hook_no_default_insert,
    .kldo_default_display_delete = hook_no_default_delete,
    .zndr_ctrl_lockw = hook_no_ctrl_lock,
    .zndr_ctrl_unlockw = hook_no_ctrl_lock,
    .zndr_layout_name_insert = hook_no_layout_insert,
    .zndr_layout_queue = hook_no_layout_queue,
    .zndr_layout_unqueue = hook_no_layout_unqueue,
    .zndr_layout_name_delete = hook_no_layout_delete,
    .zndr_default_display_insert = hook_no_default_insert,
    .zndr_default_display_delete = hook_no_default_delete,
    .rdu_msg_clock_update_request = hook_nothing,
    .ExtPortRequestTimeReport = hook_nothing,
    .ExtPortRequestDateReport = hook_nothing,
    .dbg_page_type_enable = hook_no_page,
};
STATDEV_HOOKS statdev_hooks = statdev_hooks_default;
