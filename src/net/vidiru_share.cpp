// Address records, configuration sharing, remote unit commands and the senders of
// remote-device messages on the unit network (see vidiru_update.h).
#include <cstdio>
#include <cstring>

#include "comm/comm_private.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "config/cfg_save.h"
#include "config/console/qmvumd.h"
#include "config/console/qmxcona.h"
#include "config/console/qmxcona_report.h"
#include "comm/comm_addr.h"
#include "net/rdevice.h"
#include "net/vidiru.h"
#include "net/vidiru_conn.h"
#include "net/vidiru_time.h"
#include "net/vidiru_update.h"
#include "net/vidiru_var.h"
#include "panel/panel_standin.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "system/option_globals.h"
#include "web/wapi_user.h"

// Address-record traces on the debug output (off).
BOOL vidiru_ipr_debug = FALSE;
VIDIRU_CFG_DELETE vidiru_cfg_delete = cfg_delete;

namespace {

constexpr WORD kRecordBytes = 20;  // "DI", id, two addresses, ETX
constexpr WORD kCommandBytes = 256;
constexpr WORD kKillWaitMs = 500;
constexpr WORD kCommandWaitMs = 2000;
constexpr WORD kRebootWaitMs = 3000;

bool vidiru_share_valid(WORD node) { return node < VIDIRU_NODES; }
bool vidiru_share_has_address(DWORD a) { return a != 0 && a != VIDIRU_CLEARED_IP; }
bool id_allowed(WORD id) { return vidiru_bogus_interface_id_allowed || id < VIDIRU_NODES; }
bool vidiru_share_active() { return xover_local_active(vidiru_get_local_node()) != FALSE; }

struct VidiruShareTableLock {
  VidiruShareTableLock() { _rws_lockw(&rws_remote_update, __FILE__, __LINE__); }
  ~VidiruShareTableLock() { _rws_unlockw(&rws_remote_update, __FILE__, __LINE__); }
  VidiruShareTableLock(const VidiruShareTableLock&) = delete;
  VidiruShareTableLock& operator=(const VidiruShareTableLock&) = delete;
};

// Every node of the list (caller holds the lock); a node linked to itself ends the walk.
template <class Each>
void each_listed(Each each) {
  for (WORD node = vidiru_ip_list.start; vidiru_share_valid(node); node = vidiru_node[node].ip_list.next) {
    each(node);
    if (vidiru_node[node].ip_list.next == node) {
      REPORT_ERROR(RPT_FATAL, "");
      break;
    }
  }
}

// "DI", the id's faux-hex character, two addresses, ETX; its length.
WORD di_record(char* buffer, WORD size, WORD id, DWORD first, DWORD second) {
  const int n = snprintf(buffer, size, "DI%c%08lx%08lx%c", static_cast<char>(get_faux_hex_char(id)),
                         static_cast<unsigned long>(first), static_cast<unsigned long>(second), VIDIRU_ETX);
  return n > 0 && n < size ? static_cast<WORD>(n) : 0;
}

void ipr_trace(const char* format, WORD id, DWORD first, DWORD second) {
  if (vidiru_ipr_debug) dbg_printf(format, id, static_cast<unsigned long>(first), static_cast<unsigned long>(second));
}

// Sends the message at once on the transmit connection of every eligible node
// (partners included); `skip` is left out.
void send_to_eligible(const char* message, WORD length, WORD skip = VIDIRU_NO_NODE) {
  for (WORD node = 0; node < VIDIRU_NODES; ++node)
    if (node != skip && vidiru_eligible(node))
      vidiru_send_message(vidiru_node[node].txhdlr.socket, node, message, length, VIDIRU_SEND_TIMEOUT);
}

// A console-driven command: its "VC" to every peer while the serial console is online,
// then the command's wait.
void console_command(WORD (*build)(char*, WORD), bool needs_tcpip, DWORD wait) {
  if (needs_tcpip && !TCPIP_installed) return;
  char message[kCommandBytes];
  const WORD length = build(message, sizeof message);
  if (length == 0) return;
  if (QMXcona_online()) send_to_eligible(message, length);
  vidiru_time.wait_ms(wait);
}

}  // namespace

// ---- Address records ----

void vidiru_ipr_update_request(WORD qmxnode, WORD qmx_id, DWORD new_ip_address, DWORD old_ip_address) {
  char record[kRecordBytes + 1];
  const WORD length = di_record(record, sizeof record, qmx_id, new_ip_address, old_ip_address);
  if (length) vidiru_dimsg_update_queue(qmxnode, record, length, __LINE__);
}

void vidiru_ipr_update_request_all(WORD qmx_id, DWORD new_ip_address, DWORD old_ip_address) {
  if (!TCPIP_installed || !vidiru_share_has_address(vidiru_local_ipdw())) return;
  if (!id_allowed(qmx_id)) {
    ipr_trace("\nIPR update aborted (ID out of range) id=%d ip=%08lx,%08lx ", qmx_id, new_ip_address, old_ip_address);
    return;
  }
  VidiruShareTableLock lock;
  each_listed([&](WORD node) {
    if (is_my_node(node) == NODENOTMINE) vidiru_ipr_update_request(node, qmx_id, new_ip_address, old_ip_address);
  });
}

void vidiru_ipr_update(DWORD newipaddress, BOOL removal) {
  if (!TCPIP_installed) return;
  const DWORD local = vidiru_local_ipdw();
  if (!vidiru_share_has_address(local)) return;
  const WORD me = vidiru_get_local_node();
  if (!vidiru_share_valid(me)) return;
  const WORD id = vidiru_node[me].id;
  const DWORD current = vidiru_node[me].cur_ip_address;
  if (!id_allowed(id)) {
    ipr_trace("\nIPR update not sent (ID out of rnace) ID=%d IP=%08lx,%08lx ", id, newipaddress, current);
    return;
  }
  char record[kRecordBytes + 1];
  const WORD length = removal ? di_record(record, sizeof record, id, 0, current)
                              : di_record(record, sizeof record, id, newipaddress, 0);
  if (length) vidiru_dimsg_update_request(record, length, TRUE);
}

void vidiru_ipr_remote_rename2(WORD new_id, DWORD new_ip, DWORD old_ip, BOOL change_id) {
  if (!TCPIP_installed || !vidiru_share_has_address(old_ip)) return;
  char record[kRecordBytes + 1];
  if (change_id) {
    if (!id_allowed(new_id)) {
      ipr_trace("\nDI update aborted: ID out of range ID=%d IP=%08lx,%08lx ", new_id, old_ip, old_ip);
      return;
    }
    const WORD length = di_record(record, sizeof record, new_id, old_ip, old_ip);
    if (length) vidiru_dimsg_update_request(record, length, TRUE);
    return;
  }
  const WORD length = di_record(record, sizeof record, my_interface_no, new_ip, old_ip);
  if (length) vidiru_dimsg_update_request(record, length, TRUE);
  // This unit's stored record at the old address goes.
  char key[18];
  snprintf(key, sizeof key, "%c%08lx%08lx", static_cast<char>(get_faux_hex_char(my_interface_no)),
           static_cast<unsigned long>(old_ip), 0ul);
  vidiru_cfg_delete(cfgsave_mtype_get("DI"), key, 17);
}

void vidiru_ipr_remote_rename(WORD new_id, DWORD new_ip, BOOL change_id) {
  if (!TCPIP_installed) return;
  vidiru_ipr_remote_rename2(new_id, new_ip, _vidiru_get_local_IPDW(comtcpip_network_devices_selected), change_id);
}

void vidiru_console_ipr_update_request() {
  if (vidiru_ip_list.start == VIDIRU_NO_NODE) return;
  VidiruShareTableLock lock;
  each_listed([](WORD node) {
    QMXcona_ipr_request(node);
    qmvnet_ipr_update_request(node);
  });
}

WORD vidiru_build_ipr_report(WORD qmxnode, char* buffer, WORD buffersize) {
  if (!TCPIP_installed || !buffer || !vidiru_share_valid(qmxnode) || !vidiru_share_has_address(vidiru_local_ipdw())) return 0;
  const WORD me = vidiru_get_local_node();
  if (!vidiru_share_valid(me) || !vidiru_share_has_address(vidiru_node[me].cur_ip_address)) return 0;
  WORD id = VIDIRU_NO_ID;
  DWORD address = 0;
  {
    VidiruShareTableLock lock;
    id = vidiru_node[qmxnode].id;
    address = vidiru_node[qmxnode].cur_ip_address;
  }
  if (!id_allowed(id)) {
    if (vidiru_ipr_debug) dbg_printf("\nVIDIRU not sent DI:%d ", id);
    return 0;
  }
  return di_record(buffer, buffersize, id, address, 0);
}

WORD vidiru_build_ipr_report_update_ID_files(DWORD newipaddress, char* buffer, WORD buffersize) {
  if (!TCPIP_installed || !buffer) return 0;
  const DWORD local = vidiru_local_ipdw();
  const WORD me = vidiru_get_local_node();
  if (!vidiru_share_has_address(local) || !vidiru_share_valid(me) || !id_allowed(vidiru_node[me].id)) return 0;
  return di_record(buffer, buffersize, vidiru_node[me].id, newipaddress, local);
}

COMERR vidiru_ipr_update_refresh(WORD client_node) {
  if (!TCPIP_installed || !vidiru_share_valid(client_node) || vidiru_ip_list.start == VIDIRU_NO_NODE ||
      !vidiru_share_has_address(vidiru_local_ipdw()))
    return 0;
  COMERR result = 0;
  VidiruShareTableLock lock;
  each_listed([&](WORD node) {
    if (node == client_node || !id_allowed(vidiru_node[node].id)) return;
    char record[kCommandBytes];
    const WORD length = di_record(record, sizeof record, vidiru_node[node].id, vidiru_node[node].cur_ip_address, 0);
    if (length)
      result = vidiru_write_txbuffer(vidiru_node[client_node].txhdlr.socket, client_node, record, length,
                                     VIDIRU_SEND_TIMEOUT, nullptr);
  });
  return result;
}

// ---- Configuration sharing ----

void vidiru_cfg_update_request(const char* message, WORD length, WORD message_source, QMXM_CREATE_FN fnc) {
  if (!TCPIP_installed || !message) return;
  if (length >= VIDIRU_MESSAGE_MAX) {
    REPORT_ERROR(RPT_SOFTWARE, "message too long");
    return;
  }
  const bool private_record = fnc == webconsole_info_store;
  const bool web = message_source == VIDIRU_CFG_SOURCE_WEB;
  const bool pass = private_record || (web && (cfg_transfer_enable & CFGT_WBC)) ||
                    (!web && (cfg_transfer_enable & (CFGT_BKP | CFGT_EXP))) || (!web && !vidiru_config_share);
  if (!pass) return;
  for (WORD node = 0; node < VIDIRU_NODES; ++node) {
    if (!vidiru_eligible(node) || vidiru_node[node].state != NDS_RUN) continue;
    const bool partners_only = private_record || !vidiru_config_share;
    if (partners_only && !vidiru_partner(node)) continue;
    vidiru_cfg_update_request_queue(message, length, node);
  }
}

COMERR vidiru_cfg_transfer(const char* message, WORD length) {
  if (!TCPIP_installed || !message || length >= 321 || !vidiru_share_has_address(vidiru_local_ipdw())) return 0;
  char copy[322];
  memcpy(copy, message, length);
  WORD n = length;
  if (n <= 320) copy[n++] = VIDIRU_ETX;
  const WORD me = vidiru_get_local_node();
  if (!vidiru_share_valid(me)) return 0;
  COMERR result = 0;
  VidiruShareTableLock lock;
  const WORD my_id = vidiru_node[me].id;
  for (WORD node = vidiru_ip_list.start; vidiru_share_valid(node) && result == 0; node = vidiru_node[node].ip_list.next) {
    if (node != me && vidiru_node[node].id == my_id)
      result = vidiru_send_message(vidiru_node[node].txhdlr.socket, node, copy, n, VIDIRU_SEND_TIMEOUT);
    if (vidiru_node[node].ip_list.next == node) break;
  }
  return result;
}

void vidiru_wapi_user_refresh_request() {
  if (!TCPIP_installed || !vidiru_share_active()) return;
  VidiruShareTableLock lock;
  for (WORD node = 0; node < VIDIRU_NODES; ++node)
    if (vidiru_eligible(node) && vidiru_partner(node)) vidiru_node[node].cfg_refresh_state = CFGRQ_REQ;
}

void vidiru_wapi_user_refresh_execute() {
  if (!TCPIP_installed || !vidiru_share_active()) return;
  for (WORD node = 0; node < VIDIRU_NODES; ++node) {
    VIDIRU_CFGRQ was = CFGRQ_IDLE;
    {
      VidiruShareTableLock lock;
      was = vidiru_node[node].cfg_refresh_state;
      vidiru_node[node].cfg_refresh_state = CFGRQ_IDLE;
    }
    // Sent without the lock: the records queue themselves and take it again.
    if (was != CFGRQ_IDLE && !wapi_vidiru_user_update2(node)) {
      VidiruShareTableLock lock;
      vidiru_node[node].cfg_refresh_state = CFGRQ_REQ;
    }
  }
}

// ---- Remote commands ----

void vidiru_local_netdevice_shutdown() {
  WORD told[VIDIRU_NODES];
  WORD count = 0;
  {
    VidiruShareTableLock lock;
    each_listed([&](WORD node) {
      if (is_my_node(node) != NODENOTMINE) return;
      vidiru_node[node].request_flag.kil = true;
      told[count++] = node;
    });
  }
  for (WORD i = 0; i < count; ++i) vidiru_post_tx_task(told[i]);
}

void vidiru_send_erase_messages(DWORD ip_address) {
  if (!TCPIP_installed) return;
  char message[24];
  const int n = snprintf(message, sizeof message, "%s%08lx%c", "ZERASE", static_cast<unsigned long>(ip_address), VIDIRU_ETX);
  send_to_eligible(message, static_cast<WORD>(n), vidiru_node_find(ip_address));
}

void vidiru_remote_netdevice_shutdown(DWORD ip_address) {
  const WORD node = vidiru_node_find(ip_address);
  if (!vidiru_share_valid(node)) {
    REPORT_ERROR(RPT_DEBUG, "Remote kill failed (ip address not found)");
    return;
  }
  if (vidiru_node[node].state == NDS_RUN) {
    const char kill[] = {'Z', 'K', 'I', 'L', 'L', VIDIRU_ETX};
    vidiru_dimsg_update_queue(node, kill, sizeof kill, __LINE__);
    return;
  }
  // The peer cannot be reached: the others forget it, and so does this unit.
  vidiru_send_erase_messages(ip_address);
  vidiru_time.wait_ms(kKillWaitMs);
  vidiru_node[node].request_flag.ded = true;
  vidiru_post_tx_task(node);
}

void vidiru_netdevice_interface_shutdown(DWORD ip_address) {
  const WORD node = vidiru_node_find(ip_address);
  if (!vidiru_share_valid(node)) {
    REPORT_ERROR(RPT_DEBUG, "interface shutdown error (ip address not found)");
    return;
  }
  vidiru_remote_netdevice_shutdown(ip_address);
  vidiru_node[node].request_flag.kil = true;
  vidiru_post_tx_task(node);
  const WORD rx = vidiru_node[node].rxhdlr.socket;
  if (rx != VIDIRU_NO_SOCKET) {
    const char null_message[] = {'Z', 'N', 'U', 'L', 'L', VIDIRU_ETX};
    vidiru_send_message(rx, node, null_message, sizeof null_message, 250);
  }
}

void vidiru_kill_confirm() {
  if (!TCPIP_installed) return;
  const char gone[] = {'Z', 'G', 'O', 'N', 'E', VIDIRU_ETX};
  send_to_eligible(gone, sizeof gone);
}

void vidiru_newfiles() { console_command(rdevice_newfiles, true, kCommandWaitMs); }
void vidiru_dosboot() { console_command(rdevice_dosboot, true, kCommandWaitMs); }
void vidiru_reboot() { console_command(rdevice_reboot, true, kRebootWaitMs); }
void vidiru_ll3() { console_command(rdevice_ll3, false, kCommandWaitMs); }

// ---- Senders of remote-device messages ----

void vidiru_variable_update_request(const char* variable_name) {
  char message[255];
  const WORD length = variable_remote_update(variable_name, message, sizeof message);
  if (length) vidiru_msg_update_request(message, length, TRUE);
}

void vidiru_signal_connect(const char* signal_name, BOOL connect, const char* srouter, const char* soutput,
                           WORD num_dest, const char* dest_list) {
  if (!TCPIP_installed || !vidiru_share_active()) return;
  char message[kCommandBytes];
  const WORD length = rdevice_signal_connect(message, sizeof message, signal_name, connect, srouter, soutput, num_dest,
                                             dest_list);
  if (length) vidiru_msg_update_request(message, length, FALSE);
}

void _vidiru_IO_name_update(BOOL isoutput, MEMIDX router_index, MEMIDX IO_index, const char* short_name,
                            WORD short_name_length, const char* long_name, WORD long_name_length, const char* cfile,
                            int line) {
  if (!TCPIP_installed || !vidiru_share_active()) return;
  char message[kCommandBytes];
  const WORD length = _rdevice_io_name_update(message, sizeof message, isoutput, router_index, IO_index, short_name,
                                              short_name_length, long_name, long_name_length, cfile, line);
  if (length) vidiru_msg_update_request(message, length, FALSE);
}
