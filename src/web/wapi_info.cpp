// Information and firmware pages of the web console.
#include "web/wapi_info.h"

#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "comm/comm_addr.h"
#include "comm/hostlist.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "config/cfgbuf.h"
#include "net/vidiru.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "platform/version.h"
#include "system/syscheck.h"
#include "web/wapi_console.h"
#include "web/wapi_user.h"
#include "web/web_server.h"
#include "web/websocket.h"

namespace {

// A section before its NUL and ETX: with them it fits one frame.
constexpr WORD kSectionMax = WAPI_REPLY_MAX - 2;

// One page's sender: the header once, then one message per section.
struct Page {
  BYTE idx;
  BOOL immediate;
  std::string head;
  void section(char letter, const std::string& text) {
    char msg[kSectionMax + 3];
    const std::string m = head + letter + text;
    // Cut, a section's HTML would not close: one too long is left out.
    if (m.size() > kSectionMax) {
      REPORT_ERROR(RPT_WARNING, "web page section too long for one frame: not sent");
      return;
    }
    memcpy(msg, m.data(), m.size());
    wapi_send_htmlmsg(idx, msg, static_cast<WORD>(m.size()), immediate);
  }
};

Page page(BYTE idx, const char* user, const char* name, BOOL immediate) {
  std::string h("WE\0" "00\0" "HT", 8);
  h.append(user, strnlen(user, 55));
  h += '\0';
  h.append(name, strnlen(name, 55 - strnlen(user, 55)));
  h += '\0';
  return {idx, immediate, h};
}

std::string ip(DWORD address) {
  char text[20];
  show_ip_address(text, sizeof text, address);
  return text;
}

std::string resource(const char* name, uint64_t total, uint64_t available) {
  char t[64], a[64], u[64];
  wapi_data_resource_print(t, sizeof t, total);
  wapi_data_resource_print(a, sizeof a, available);
  wapi_data_resource_print(u, sizeof u, total >= available ? total - available : 0);
  return std::string("<tr class=\"qmxc2c\"><td>") + name + "</td><td class=\"qmxc2\">" + t +
         "</td><td class=\"qmxc2\">" + a + "</td><td class=\"qmxc2\">" + u + "</td></tr>";
}

std::string table_start(const char* id, const char* caption) {
  return std::string("<br /><table id=\"") + id + "\" class=\"qmxt1\"><caption>" + caption +
         "</caption><tbody class=\"qmxb1\">";
}

// A unit path as the web server's path: the folder without the unit's root.
std::string wapi_info_unit_path(const char* folder, const char* name) {
  std::string path = folder;
  const std::string root = qmx_root_get();
  if (root != "/" && path.compare(0, root.size(), root) == 0) path.erase(0, root.size());
  return path + "/" + name;
}

// The doors without a login, as trusted_hosts leaves them: the cell's data-state is
// "set", "unset" or "refused", data-hosts the entries in force ("" unless set) and
// data-logins the web console's ports, which keep their own login whatever the list.
std::string wapi_info_doors_cell() {
  char hosts[HOSTLIST_MAX * 20] = "";
  hostlist_text(hosts, sizeof hosts);
  const std::string logins =
      std::string("HTTP ") + web_listening_ports + ", websocket " + std::to_string(WEBSOCKET_PORT);
  const char* state = "unset";
  std::string text;
  switch (hostlist_state()) {
    case HostlistState::Set:
      state = "set";
      text = std::string("trusted_hosts set: the doors without a login serve only ") + hosts;
      break;
    case HostlistState::Refused:
      state = "refused";
      text = "trusted_hosts refused at start-up (its value was ignored): every door without a login serves every host";
      break;
    case HostlistState::Unset:
      text = "trusted_hosts not set: every door without a login serves every host";
      break;
  }
  text += "; the web console (" + logins + ") keeps its own login";
  return std::string("<td id=\"qmxtrusted\" class=\"qmxc2\" data-state=\"") + state + "\" data-hosts=\"" + hosts +
         "\" data-logins=\"" + logins + "\">" + text + "</td>";
}

// When the unit answers record requests: the configuration-change buffer serves them
// only once the configuration has been quiet for its activity period (after a change,
// and at start-up until the load is done). data-state "quiet", "busy" or "starting";
// data-wait-ms the longest the wait may still last (0 while quiet, unknown at start-up):
// the period's rest, then up to two of the buffer task's passes (one ends the period,
// the next serves the requests).
std::string wapi_info_records_cell() {
  const char* state = "quiet";
  LONG wait_ms = 0;
  std::string text = "answered at once: the configuration is quiet";
  if (cfgbuf_startup) {
    state = "starting";
    text = "waiting: the unit is loading its configuration; record requests are answered once it is loaded and quiet";
  } else if (cfgbuf_activity_elapsed != 0) {
    state = "busy";
    LONG stamp = cfgbuf_acvitity_gtick;
    const LONG rest = cfgbuf_activity_elapsed - cfgbuf_clock.elapsed(&stamp);
    wait_ms = (rest > 0 ? rest : 0) + 2 * static_cast<LONG>(cfgbuf_task_time);
    text = "waiting: a configuration change is being taken; record requests are answered once the configuration "
           "has been quiet for a while, within about " +
           std::to_string((wait_ms + 999) / 1000) + " s";
  }
  return std::string("<td id=\"qmxcfgact\" class=\"qmxc2\" data-state=\"") + state + "\" data-wait-ms=\"" +
         std::to_string(wait_ms) + "\">" + text + "</td>";
}

}  // namespace

void wapi_send_htmlmsg(BYTE web_socket_index, char* msg, WORD msg_len, BOOL immediate) {
  if (msg_len == 0 || !wapi_tx_fnc) return;
  msg[msg_len] = '\0';
  msg[msg_len + 1] = 0x03;
  wapi_tx_fnc(web_socket_index, msg, static_cast<WORD>(msg_len + 2), 250, immediate, __LINE__);
}

WORD wapi_data_resource_print(char* text_buffer, WORD text_bufsiz, uint64_t value) {
  int n;
  if (value <= 1000) {
    n = snprintf(text_buffer, text_bufsiz, "%" PRIu64 " (Bytes)", value);
  } else if (value < 1000000) {
    n = snprintf(text_buffer, text_bufsiz, "%03" PRIu64 ",%03" PRIu64 " Bytes (%" PRIu64 " KB)", value / 1000,
                 value % 1000, (value + 500) / 1000);
  } else {
    // Every group of three digits, so that 1,000,000 and sizes of gigabytes read in full.
    std::string digits = std::to_string(value), grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
      grouped += digits[i];
    }
    if (value == 1000000)
      n = snprintf(text_buffer, text_bufsiz, "%s Bytes (1000 KB)", grouped.c_str());
    else
      n = snprintf(text_buffer, text_bufsiz, "%s Bytes (%" PRIu64 " MB)", grouped.c_str(), (value + 500000) / 1000000);
  }
  if (n < 0) return 0;
  return static_cast<WORD>(n >= text_bufsiz ? text_bufsiz - 1 : n);
}

BOOL wapi_qmxinfo_return(BYTE web_socket_index, const char*, const char* UserName, const char* PageName,
                         BOOL immediate) {
  if (!wapi_tx_fnc) return FALSE;
  Page p = page(web_socket_index, UserName, PageName, immediate);
  p.section('T', " ");
  p.section('S', table_start("tabqmxinfo", "QMX Information"));
  struct stat ftp;
  const bool recent = stat("_FTP.EXE", &ftp) == 0 && ftp.st_size > 655360;
  auto row = [](const char* label, const char* id, const std::string& value) {
    return std::string("<tr class=\"qmxc1l\"><td>") + label + "</td><td id=\"" + id + "\" class=\"qmxc2\">" + value +
           "</td></tr>";
  };
  // The front panel controller's version is not reported by the unit yet.
  p.section('C', row("QMX Model:", "qmxmodel", QMX_1000_model) + row("QMX firmware version:", "qmxfrmver",
                                                                     QMX_short_version) +
                     row("ZEZ Version:", "qmxuipver", "") +
                     row("Backup FTP server version:", "qmxftpver", recent ? "Recent" : "OLD") +
                     row("Web server version:", "qmxwebclver", "7.0"));
  p.section('C', "</tbody></table> ");
  p.section('C', table_start("tabqmxnet", "QMX Network Settings") +
                     "<tr class=\"qmxc1\"><td>Interface Number</td><td id=\"qmxinterno\" class=\"qmxc2\" "
                     "colspan=\"1\">" +
                     std::to_string(my_interface_no + 1) +
                     "</td></tr><tr class=\"qmxc1\"><td>NIC</td><td>IP Address</td><td>Subnet</td><td>Gateway</td>"
                     "</tr>");
  std::string nets;
  {
    std::lock_guard<std::recursive_mutex> lock(comtcpip_local_network_mx);
    for (int n = 1; n <= 4; ++n) {
      const DWORD* row_info = comtcpip_local_network_info[n - 1];
      const std::string k = std::to_string(n);
      nets += "<tr class=\"qmxc2c\"><td>Net" + k + "</td><td id=\"vidiru" + k + "ip\" class=\"qmxc2\">" +
              ip(row_info[NETINFO_ADDRESS]) + "</td><td id=\"vidiru" + k + "sub\" class=\"qmxc2\">" +
              ip(row_info[NETINFO_MASK]) + "</td><td id=\"vidiru" + k + "gw\" class=\"qmxc2\">" +
              ip(row_info[NETINFO_GATEWAY]) + "</td></tr>";
    }
  }
  p.section('C', nets);
  p.section('C', "</tbody></table> ");
  p.section('C', table_start("qmxstatus", "QMX Status") +
                     "<tr class=\"qmxc1\"><td>Resources</td><td>Total</td><td>Available</td><td>Used</td></tr>");
  // Memory from a 64-bit read of the system; the disk's cluster counts times the
  // cluster size in 64 bits.
  struct sysinfo si {};
  sysinfo(&si);
  p.section('C', resource("RAM space", static_cast<uint64_t>(si.totalram) * si.mem_unit,
                          static_cast<uint64_t>(si.freeram) * si.mem_unit));
  DWORD free_clusters = 0, total_clusters = 0, cluster = 0;
  syschk_get_disk_space2(&free_clusters, &total_clusters, &cluster);
  p.section('C', resource("Disk space", static_cast<uint64_t>(total_clusters) * cluster,
                          static_cast<uint64_t>(free_clusters) * cluster));
  p.section('C', "</tbody></table> ");
  p.section('C', table_start("qmxaccess", "QMX Access") + "<tr class=\"qmxc1l\"><td>Doors without a login</td>" +
                     wapi_info_doors_cell() + "</tr><tr class=\"qmxc1l\"><td>Record requests</td>" +
                     wapi_info_records_cell() + "</tr>");
  p.section('C', "</tbody></table> ");
  const std::string host = "http://" + ip(_vidiru_get_local_IPDW(comtcpip_network_device[0]));
  auto link = [&](const std::string& target, const char* label) {
    return "<a href=\"" + host + target +
           "\" target=\"_blank\" style=\"color:darkblue;font:bold 16px Arial;\">" + label + "</a>";
  };
  const std::string gap = "&nbsp;&nbsp;&nbsp;";
  const std::string debug_txt_path = wapi_info_unit_path(fileuser_log_path, "debug.txt");
  const std::string qmxcoredump_log_path = wapi_info_unit_path(fileuser_log_path, "qmxcoredump.log");
  const std::string upload = "http://" + ip(_vidiru_get_local_IPDW(comtcpip_network_device[0])) + ":8000/";
  p.section('L', "<center>" + link(debug_txt_path, "DEBUG.TXT") + gap + link("/QMXARG.TXT", "QMXARG.TXT") + gap +
                     link(qmxcoredump_log_path, "COREDUMP LOG") + gap + "<a href=\"" + upload +
                     "\" target=\"_blank\" style=\"color:darkblue;font:bold 16px Arial;\">UPLOAD SERVER</a>" +
                     "</center>");
  return TRUE;
}

BOOL wapi_qmxfirm_return(BYTE web_socket_index, const char*, const char* UserName, const char* PageName,
                         BOOL immediate) {
  if (!wapi_tx_fnc) return FALSE;
  Page p = page(web_socket_index, UserName, PageName, immediate);
  const std::string empty = "<tr class=\"qmxtr2\"><td>&nbsp;</td></tr>";
  p.section('S', "<table class=\"qmxt2\"><caption><h3>Firmware Update</h3></caption>" + empty +
                     "<tr class=\"qmxtr2\"><td>Firmware Source:</td></tr>"
                     "<tr class=\"qmxtr2\"><td><input type=\"radio\" name=\"sex\" value=\"male\">From another QMX"
                     "</td></tr>"
                     "<tr class=\"qmxtr2\"><td><input type=\"radio\" name=\"sex\" value=\"female\">From this "
                     "computer</td></tr>" +
                     empty +
                     "<tr class=\"qmxtr2\"><td>Backup Path</td><td><input type=\"text\" name=\"bpath\" "
                     "style=\"width:300px\"></td><td><input type=\"button\" value=\"Backup QMX\" "
                     "style=\"width:150px\"></td></tr>");
  p.section('L', "<tr class=\"qmxtr2\"><td><input type=\"button\" value=\"&#x25B2;\"><input type=\"button\" "
                 "value=\"&#x25BC;\"></td></tr>"
                 "<tr class=\"qmxtr2\"><td>Restore Path</td><td><input type=\"text\" name=\"rpath\" "
                 "style=\"width:300px\"></td><td><input type=\"button\" value=\"Restore QMX\" "
                 "style=\"width:150px\"></td></tr>" +
                     empty +
                     "<tr class=\"qmxtr2\"><td>Firmware Path</td><td><input type=\"text\" name=\"fpath\" "
                     "style=\"width:300px\"></td><td><input type=\"button\" value=\"Firmware Update\" "
                     "style=\"width:150px\"></td></tr>" +
                     empty +
                     "<tr class=\"qmxtr2\"><td>Status</td><td colspan=\"2\"><input type=\"text\" name=\"bpath\" "
                     "readonly style=\"width:460px\"></td></tr>" +
                     empty + "</table>");
  return TRUE;
}
