// Status-device hooks: the calls of the status-device area into areas above it (the
// display drivers). Each row is named after the function it stands for; the defaults
// are neutral stand-ins until the owner is built, and the composition root fills the
// rows at start-up. Tests put recording fakes in the rows.
#pragma once

#include "qmx_types.h"
#include "statdev/statdev.h"

struct STATDEV_HOOKS {
  // Port name of a networked RDU2110 / HV display from its device name (name_length
  // characters), at most port_name_size - 1 characters and a NUL into port_name;
  // returns its length, 0 when the name has no such form. Default: an empty name, 0.
  WORD (*rdu2110net_port_name_extract)(char* port_name, WORD port_name_size, const char* device_name,
                                       WORD name_length);

  // ---- Display drivers' device-list locks (TRUE takes, FALSE releases). Default: nothing.
  void (*rdu_msg_prelock)(BOOL lock);
  void (*tsl_msg_prelock)(BOOL lock);
  void (*rdu2110e_msg_prelock)(BOOL lock);
  void (*vipnet_port_prelock)(BOOL lock);

  // ---- Multiviewer and network parents of child devices ----
  // Interface number of the K2 service node named `name`; above 55 when none.
  // Default: 0xFFFF (none).
  WORD (*kldk2_frame_interface_no)(const char* name);
  // The same over the Alto service-node list. Default: 0xFFFF (none).
  WORD (*kldAlto_frame_interface_no)(const char* name);
  // Interface number of the RDU2110 network port named `name`; above 55 when none.
  // Default: 0xFFFF (none).
  WORD (*rdu2110e_frame_interface_no)(const char* name);
  // Splits a Barco source name into wall, module and source (each at most
  // part_size - 1 characters); FALSE when it has no such form. Default: no wall, the
  // whole name as source, TRUE.
  BOOL (*barco_name_split)(const char* name, char* wall, char* module, char* source, WORD part_size);
  // TRUE when the Alto frames are identified in mode 2. Default: FALSE.
  BOOL (*kldk2_alto_mode2)();
  // IP port that the TSL 5.0 driver holds for a port name; 0 when none. Default: 0.
  WORD (*rdutsl5u_get_ipport)(const char* port_name);
  // The K2 frame address the multiviewer driver derives from a device name, into
  // address (at most size - 1 characters); empty when none. Default: empty.
  void (*kdlk2_address_from_name)(const char* name, char* address, WORD size);
  // Highest K2 frame number and number of service nodes. Defaults: 4096 and 256.
  WORD (*kldk2_max_k2frame)();
  WORD (*kldk2_max_servicenode)();
  // Front-panel data event (port, event, line, two names, info_count 32-bit values);
  // TRUE when queued. Default: nothing queued, FALSE.
  BOOL (*zez_data_event)(WORD port_no, WORD data_event, WORD line, const char* name1, const char* name2,
                         unsigned info_count, ...);

  // ---- Driver dispatch: change posts (the driver transmits the device's new state).
  // Default: a driver whose port is not running: nothing posted.

  void (*rdu_msg_change_post)(SDVIDX statdev_index);
  void (*kldo_change_post)(SDVIDX statdev_index);
  void (*avenue_change_post)(SDVIDX statdev_index);
  void (*zndr_change_post)(SDVIDX statdev_index);
  void (*kmmvcom_change_post)(SDVIDX statdev_index);
  void (*kmmvnet_change_post)(SDVIDX statdev_index);
  void (*kmmvfrm_change_post)(SDVIDX statdev_index);
  void (*barconet_change_post)(SDVIDX statdev_index);
  void (*barcosrc_change_post)(SDVIDX statdev_index);
  void (*rdu2170_change_post)(SDVIDX statdev_index);
  void (*tsl_msg_change_post)(SDVIDX statdev_index);
  void (*rdu2110e_msg_change_post)(SDVIDX statdev_index);
  void (*avtk_msg_change_post)(SDVIDX statdev_index);
  void (*qmxtm_change_post)(SDVIDX statdev_index);
  void (*vipnet_change_post)(SDVIDX statdev_index);
  void (*rdu_zizu_change_post)(SDVIDX statdev_index);
  void (*rdutslc_change_post)(SDVIDX statdev_index);
  void (*rdutsls_change_post)(SDVIDX statdev_index);
  void (*rdutslu_change_post)(SDVIDX statdev_index);
  void (*rdufourae_change_post)(SDVIDX statdev_index);
  void (*rdutsla_change_post)(SDVIDX statdev_index);
  void (*rdutdca_change_post)(SDVIDX statdev_index);
  void (*rdu_thma_change_post)(SDVIDX statdev_index);
  void (*rdu_gswr_change_post)(SDVIDX statdev_index);
  void (*rdu_logger_change_post)(SDVIDX statdev_index);
  void (*tmvctrl_change_post)(SDVIDX statdev_index);
  void (*rdu_logger_s_change_post)(SDVIDX statdev_index);
  void (*rdutsl5u_change_post)(SDVIDX statdev_index);
  // The K2 and Alto posts also take the device's port index.
  void (*kldk2net_change_post)(SDVIDX statdev_index, WORD port_idx);
  void (*kldk2frm_change_post)(SDVIDX statdev_index, WORD port_idx);
  void (*kldAltoNet_change_post)(SDVIDX statdev_index, WORD port_idx);
  void (*kldAltoFrm_change_post)(SDVIDX statdev_index, WORD port_idx);

  // ---- Driver dispatch: evaluation requests (the driver evaluates the device again).
  // Default: a driver whose port is not running: nothing requested, FALSE.
  // (unit kind, type, physical port, device)
  BOOL (*rdu_msg_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index);
  BOOL (*rdutsl_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index);
  BOOL (*avtk_msg_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index);
  BOOL (*vipnet_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index);
  BOOL (*rdufourae_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index);
  BOOL (*rdutsla_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index);
  BOOL (*rdu_thma_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index);
  BOOL (*rdu_logger_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index);
  BOOL (*tmvctrl_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index);
  BOOL (*rdu_logger_s_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index);
  // The TM port: the device's slot task evaluates it and reports a change to its client.
  BOOL (*qmxtm_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index);
  // (unit kind, type, port index, device)
  BOOL (*rdutslc_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD port_idx, SDVIDX device_index);
  BOOL (*rdutsls_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD port_idx, SDVIDX device_index);
  BOOL (*rdutslu_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD port_idx, SDVIDX device_index);
  BOOL (*rdutsl5u_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD port_idx, SDVIDX device_index);
  // (unit kind, device)
  BOOL (*kmmv_evaluation_request)(UNIT_TYPE display_type, SDVIDX device_index);
  // (unit kind, port index, device)
  BOOL (*kldk2_evaluation_request)(UNIT_TYPE display_type, WORD port_idx, SDVIDX device_index);
  // (unit kind, type, physical port, device, caller's file and line)
  BOOL (*_rdu2110e_evaluation_request)(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, SDVIDX device_index, const char* filename, int line);

  // ---- Direct text (XD record): the driver shows `text` on the device at once.
  // Default: a driver whose port is not running: nothing shown, FALSE.
  BOOL (*rdu_direct_text_setup)(SDVIDX statdev_index, WORD logical_port, const char* text);
  BOOL (*rdu2170_direct_text_setup)(SDVIDX statdev_index, WORD logical_port, const char* text);
  BOOL (*tsl_direct_text_setup)(SDVIDX statdev_index, WORD logical_port, const char* text);
  BOOL (*rdu2110e_direct_text_setup)(SDVIDX statdev_index, WORD logical_port, const char* text);
  BOOL (*avtk_direct_text_setup)(SDVIDX statdev_index, WORD logical_port, const char* text);
  BOOL (*rdutsla_direct_text_setup)(SDVIDX statdev_index, WORD logical_port, const char* text);
  BOOL (*rdutdca_direct_text_setup)(SDVIDX statdev_index, WORD logical_port, const char* text);
  BOOL (*rdu_thma_direct_text_setup)(SDVIDX statdev_index, WORD logical_port, const char* text);

  // ---- Multiviewer layouts of the Kaleido (kldo_) and Zandar (zndr_) controllers.
  // The controller lock (empty in the drivers); the layout table (64 slots per
  // controller): a name inserted or found (TRUE, its slot in *layout_index; FALSE and
  // 64 when the table is full), a device queued on a layout (its queue node), a node
  // taken off (the queue's new end, 0xFFFF when it is empty), a slot freed; the
  // controller's default layout: a device put on it (TRUE with slot and node) or a node
  // taken off (the queue's end). Default: a driver not running: nothing inserted or
  // queued (FALSE, 64, 0xFFFF), nothing taken off (0xFFFF).
  void (*kldo_ctrl_lockw)(WORD ctrl_port);
  void (*kldo_ctrl_unlockw)(WORD ctrl_port);
  BOOL (*kldo_layout_name_insert)(WORD ctrl_port, const char* layout_name, WORD* layout_index);
  WORD (*kldo_layout_queue)(WORD ctrl_port, WORD layout_index, SDVIDX statdev_index);
  WORD (*kldo_layout_unqueue)(WORD ctrl_port, WORD layout_index, WORD layout_qindex);
  void (*kldo_layout_name_delete)(WORD ctrl_port, WORD layout_index);
  BOOL (*kldo_default_display_insert)(WORD ctrl_port, SDVIDX statdev_index, WORD* layout_index, WORD* layout_qindex);
  WORD (*kldo_default_display_delete)(WORD ctrl_port, WORD layout_qindex);
  void (*zndr_ctrl_lockw)(WORD ctrl_port);
  void (*zndr_ctrl_unlockw)(WORD ctrl_port);
  BOOL (*zndr_layout_name_insert)(WORD ctrl_port, const char* layout_name, WORD* layout_index);
  WORD (*zndr_layout_queue)(WORD ctrl_port, WORD layout_index, SDVIDX statdev_index);
  WORD (*zndr_layout_unqueue)(WORD ctrl_port, WORD layout_index, WORD layout_qindex);
  void (*zndr_layout_name_delete)(WORD ctrl_port, WORD layout_index);
  BOOL (*zndr_default_display_insert)(WORD ctrl_port, SDVIDX statdev_index, WORD* layout_index, WORD* layout_qindex);
  WORD (*zndr_default_display_delete)(WORD ctrl_port, WORD layout_qindex);
  // ---- Named clocks ----
  // The serial display driver refreshes its ports' clocks after the time or date was
  // set. Default: nothing.
  void (*rdu_msg_clock_update_request)();
  // One pending time (date) report for the External Interface Port. Default: nothing.
  void (*ExtPortRequestTimeReport)();
  void (*ExtPortRequestDateReport)();
  // The debug console's page types whose names begin with `name` become selectable.
  // Default: nothing.
  void (*dbg_page_type_enable)(const char* name);
};

extern STATDEV_HOOKS statdev_hooks;
extern const STATDEV_HOOKS statdev_hooks_default;
