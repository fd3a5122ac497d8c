// What this unit shares with its peers, and how: the per-node update queues (crosspoint
// outputs, status devices, address and command messages, general messages), the full
// and background refreshes the transmit pass runs after a (re)connection, the address
// records, the passing on of configuration messages, the remote unit commands and the
// senders of variable, signal and label updates.
//
// Queues live in each VIDIRU_NODE (vidiru.h). An output or a status device stands at
// most once in a node's queue: its `vidiru_update` bit for the node (bit node % 8 of
// byte node / 8) is set while it waits, and the report carries its state at sending
// time. Messages wait in `tcpip_buffer` elements, at most 8,000 in use; past that a
// message is dropped without a report and the transmit task is woken all the same.
//
// A peer is eligible when its address is neither 0 nor all ones and is not this
// unit's; a partner is an eligible peer with this unit's id.
//
// Locks, always in this order: the router gate (router and output arrays), the
// reference gate, a status device's port lock, then rws_remote_update.
#pragma once

#include "comm/tcpip/comerr.h"
#include "config/cfg_msgtab.h"
#include "qmx_types.h"

constexpr WORD VIDIRU_MESSAGE_MAX = 330;      // longest queued message
constexpr WORD VIDIRU_BUFFER_LIMIT = 8000;    // network buffers in use at most
constexpr WORD VIDIRU_CFG_SOURCE_CONSOLE = 2;  // configuration-message sources
constexpr WORD VIDIRU_CFG_SOURCE_WEB = 13;

// TRUE for a node whose address is set and not this unit's.
BOOL vidiru_eligible(WORD qmxnode);

// ---- Crosspoint queue ("DO") ----
void vidiru_xpt_update_request(MEMIDX output_index);
void vidiru_xpt_update_cancel(MEMIDX output_index);
// Clears the node's pending mark on the output (caller holds the crosspoint locks or the
// table lock inside the router gate); the output's reference goes with the last mark.
void vidiru_xpt_mark_clear(MEMIDX output_index, WORD qmxnode);
// WORD vidiru_xpt_update_execute / _refresh / vidiru_xpt_background_refresh: vidiru_conn.h.

// ---- Status-device queue ("SR") ----
void vidiru_sdr_update_request(SDVIDX statdev_index);
void vidiru_sdr_update_cancel(SDVIDX statdev_index);

// ---- Address and command messages (DI-message queue) ----
// Queues `length` bytes (at most 330; callers ensure it) for one node.
void vidiru_dimsg_update_queue(WORD qmxnode, const char* message, WORD length, int line);
// For every eligible node, partners only with include_partners; above 330 bytes
// "message too long".
void vidiru_dimsg_update_request(const char* message, WORD length, BOOL include_partners);

// ---- General messages ----
void _vidiru_msg_update_request(const char* message, WORD length, BOOL include_partners, int line);
#define vidiru_msg_update_request(m, l, p) _vidiru_msg_update_request((m), (l), (p), __LINE__)
void vidiru_msg_update_queue(WORD qmxnode, const char* message, WORD length);
// A configuration message for one node, with ETX appended.
void vidiru_cfg_update_request_queue(const char* message, WORD length, WORD qmxnode);

// ---- Output requests (nothing produces them) ----
void vidiru_output_request(MEMIDX output_index);
void _vidiru_output_request_process(WORD qmxnode, const char* message_buffer, WORD length, int line);
void vidiru_output_request_reply_process(WORD qmxnode, const char* message_buffer, WORD length);

// ---- Address records "DI" ----
void vidiru_ipr_update_request(WORD qmxnode, WORD qmx_id, DWORD new_ip_address, DWORD old_ip_address);
void vidiru_ipr_update_request_all(WORD qmx_id, DWORD new_ip_address, DWORD old_ip_address);
void vidiru_ipr_update(DWORD newipaddress, BOOL removal);
void vidiru_ipr_remote_rename(WORD new_id, DWORD new_ip, BOOL change_id);
void vidiru_ipr_remote_rename2(WORD new_id, DWORD new_ip, DWORD old_ip, BOOL change_id);
void vidiru_console_ipr_update_request();
WORD vidiru_build_ipr_report(WORD qmxnode, char* buffer, WORD buffersize);
WORD vidiru_build_ipr_report_update_ID_files(DWORD newipaddress, char* buffer, WORD buffersize);
COMERR vidiru_ipr_update_refresh(WORD client_node);

// Address-record traces on the debug output (FALSE).
extern BOOL vidiru_ipr_debug;
// Deletes a stored record (message type, key): the store's deletion; tests put a
// recorder here.
typedef BOOL (*VIDIRU_CFG_DELETE)(WORD mtype, const char* key, WORD length);
extern VIDIRU_CFG_DELETE vidiru_cfg_delete;

// ---- Configuration sharing ----
// An applied configuration message, passed to the peers the transfer setting selects.
void vidiru_cfg_update_request(const char* message, WORD length, WORD message_source, QMXM_CREATE_FN fnc);
COMERR vidiru_cfg_transfer(const char* message, WORD length);
void vidiru_wapi_user_refresh_request();
void vidiru_wapi_user_refresh_execute();

// ---- Remote unit commands ----
void vidiru_remote_netdevice_shutdown(DWORD ip_address);
// vidiru_local_netdevice_shutdown: vidiru_conn.h.
void vidiru_netdevice_interface_shutdown(DWORD ip_address);
void vidiru_send_erase_messages(DWORD ip_address);
void vidiru_kill_confirm();
void vidiru_newfiles();
void vidiru_dosboot();
void vidiru_reboot();
void vidiru_ll3();

// ---- Senders of remote-device messages ----
void vidiru_variable_update_request(const char* variable_name);
// dest_list: num_dest pairs of NUL-terminated router and input names.
void vidiru_signal_connect(const char* signal_name, BOOL connect, const char* srouter, const char* soutput,
                           WORD num_dest, const char* dest_list);
void _vidiru_IO_name_update(BOOL isoutput, MEMIDX router_index, MEMIDX IO_index, const char* short_name,
                            WORD short_name_length, const char* long_name, WORD long_name_length, const char* cfile,
                            int line);
