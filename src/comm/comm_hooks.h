// The communication area's calls up into the areas above it (routers, status
// devices, web console, unit network and changeover, diagnostics).
// One row per function it stands for, named after it; the defaults are neutral (no
// router, no status device, a single active unit, nothing to announce) and stand in
// until the owner is built. The application fills the rows at start-up; tests put
// recording fakes in them.
#pragma once

#include "comm/comm_model.h"
#include "qmx_types.h"

// Front-panel data event codes the TCP layer sends.
enum TCPIP_ZEZ_EVENT : WORD {
  UIPDEVT_DEL_SRVPORT = 8,  // passed to TCPIPUninstall_ex: send no event
  UIPDEVT_NEW_SOCKET = 9,
  UIPDEVT_DEL_SOCKET = 10,
  UIPDEVT_IPTX = 11,
  UIPDEVT_IPRX = 12,
  UIPDEVT_UDPTX = 13,  // the UDP display table's traffic reports
  UIPDEVT_UDPRX = 14,
};

struct COMM_HOOKS {
  // ---- Router records ----
  // TRUE when the router belongs to another unit.
  BOOL (*router_is_remote)(WORD router_index);
  // Initialises the outputs of a router whose device has just been bound.
  void (*router_outputs_init)(DEVIDX device_index);
  // The router record's `port` and `init_fnc` (0xFFFF and null when not registered).
  WORD (*router_port)(WORD router_index);
  void (*router_port_set)(WORD router_index, WORD port, COMM_IO_EVENT_FNC init_fnc);
  // The router record's `handle` (the logical port its driver serves it on).
  WORD (*router_handle)(WORD router_index);
  void (*router_handle_set)(WORD router_index, WORD handle);
  // The router's name into buffer (at most length - 1 characters); its length, 0 none.
  WORD (*router_get_name)(WORD router_index, char* buffer, WORD length);
  // The router's model (141 when none) and port index.
  WORD (*router_get_model)(WORD router_index);
  WORD (*router_get_port_idx)(WORD router_index);
  // The router's two device addresses; FALSE when none.
  BOOL (*router_get_device_address)(WORD router_index, DWORD* address1, DWORD* address2);
  // The router's line format text (":<port>" names its TCP/UDP port) into buffer; its
  // length, 0 none.
  WORD (*get_router_comm_format)(WORD router_index, char* buffer, WORD length);
  // Physical port, model and router of the router hosting an input (0xFFFF / 141 none).
  WORD (*router_input_host_pport)(MEMIDX input_index);
  WORD (*router_input_host_model)(MEMIDX input_index);
  WORD (*router_input_host_router)(MEMIDX input_index);

  // Output-control readiness: some link came online / went offline in a monitor cycle.
  void (*router_oc_reset)(BOOL online, BOOL offline);

  // By name: the router's model and port (FALSE when unknown); its index, found or
  // made (RETVAL_FAIL when neither); the output-control enable time in ms.
  BOOL (*router_info_by_name)(const char* name, WORD* model, WORD* port);
  RETVAL (*get_router_index)(const char* name, MEMIDX* router_index);
  void (*router_oc_enable_time)(MEMIDX router_index, LONG time);

  // ---- Status devices ----
  void (*statdev_port_prelock)(BOOL lock);
  WORD (*statdev_get_name)(char* buffer, WORD length, SDVIDX index);
  const char* (*statdev_get_default_port_name)(SDVIDX index);
  BOOL (*statdev_name_extract)(SDVIDX index, char* socket_name, WORD socket_size, char* port_name, WORD port_size,
                               const char* default_port_name);
  BOOL (*statdev_get_netinfo)(SDVIDX index, DWORD* address, WORD* port);

  // ---- Web console ----
  // Registers the status channel of a port id; its object index.
  LONG (*webcomm_status_channel_setup)(const char* port_name, const char* socket_name, WORD model,
                                       DEVIDX device_index, DWORD address1, DWORD address2, WORD ip_port,
                                       WORD port_id, WORD monitor_handle, const char* format);

  // The port-status channel of a link (all ones none); its monitor handle; a status
  // change (1 online, 0 offline, 255 not registered or cancelled).
  OBJIDX (*webcomm_get_handle)(const char* name, WORD model, DEVIDX device_index, LPORT lport);
  void (*webcomm_set_comled_hdl)(OBJIDX channel, WORD handle);
  void (*webcomm_status_channel_update)(OBJIDX channel, WORD status, WORD code, WORD mflags, WORD sflags);
  // A device removed (its record deleted): the status channels of the model's device go.
  void (*webcomm_device_channels_remove)(WORD model, DEVIDX device_index);

  // Applies a "~WEBCONSOLE" private record; the user's object index or all ones.
  OBJIDX (*wapi_user_definition_retrieve)(const char* device_name, const char* record_name, const char* info);
  // The user's canonical record into buffer; its length, 0 when not found.
  WORD (*wapi_user_console_message_write)(char* buffer, WORD size, OBJIDX index);

  // ---- Unit network and changeover ----
  BOOL (*vidiru_partner)(WORD node);
  BOOL (*xover_local_active)(WORD node);
  // FALSE while this unit is the standby unit of a changeover pair.
  BOOL (*xover_local_mode)();
  void (*vidiru_local_node_setup)();
  // Unit addresses: the unit network's node table (unit numbers and node indices
  // 0-55, 56 none; addresses host order, first octet in the top byte).
  void (*vidiru_local_node_check)();
  void (*vidiru_console_ipr_update_request)();
  void (*vidiru_ipr_update_request)(WORD node, WORD unit, DWORD new_address, DWORD old_address);
  void (*vidiru_ipr_update_request_all)(WORD unit, DWORD new_address, DWORD old_address);
  void (*vidiru_netdevice_interface_shutdown)(DWORD address);
  void (*vidiru_local_netdevice_shutdown)();
  void (*vidiru_remote_netdevice_shutdown)(DWORD address);
  void (*vidiru_node_rename)(WORD unit, DWORD new_address, DWORD old_address);
  WORD (*vidiru_local_node_assign)(WORD unit, DWORD address);  // previous unit number
  WORD (*_vidiru_node_assign)(WORD unit, DWORD new_address, DWORD old_address, const char* cfile, int line);
  WORD (*vidiru_node_id_assign)(WORD unit, DWORD address);
  void (*vidiru_node_remove)(DWORD address);
  WORD (*vidiru_node_find)(DWORD address);     // node index; 56 none
  WORD (*vidiru_node_id_find)(DWORD address);  // unit number; 56 none
  void (*vidiru_ip_address_properties)(DWORD address, BOOL* local, BOOL* unit_network);
  void (*_vidiru_connect)(const char* cfile, int line);
  BOOL (*vidiru_new_node)(WORD node, BOOL set);  // previous flag
  // A node's DI record text into buffer; its length, *next the next node (56 end).
  WORD (*vidiru_node_dump2)(char* buffer, WORD size, WORD* node, WORD* next);
  void (*_vidiru_port_lock)(int line);
  void (*_vidiru_port_unlock)(int line);
  void (*xover_setup_check)();
  // Asks the device supervisor to change this unit's address; FALSE when refused.
  BOOL (*device_supervisor_ipa_change_request)(DWORD address);
  // Non-zero while a changeover mode is configured; a stored "~ZERERED" record.
  WORD (*xover_mode)();
  void (*xover_saved_status_read)(const char* device_name, const char* record_name, const char* info);

  // ---- Serial configuration console ----
  // TRUE while the serial console owns physical port 1 (default: no console).
  BOOL (*QMXcona_enabled)();

  // ---- Diagnostics ----
  void (*zmodem_init)();

  // ---- Tally engine ----
  // A link-state change for expressions reading port states; an all-device evaluation.
  void (*_tally_calc_post)(WORD origin, const char* cfile, int line);
  void (*tally_evaluate_all_request)();

  // ---- Front panel ----
  // Queues a data event for the front panel: port, event, the caller's line, up to two
  // names (null for none) and `count` (at most 8) values. TRUE when queued.
  BOOL (*zez_data_event)(WORD port, WORD event, int line, const char* name1, const char* name2, WORD count,
                         const DWORD* values);
};

extern COMM_HOOKS comm_hooks;
extern const COMM_HOOKS comm_hooks_default;
