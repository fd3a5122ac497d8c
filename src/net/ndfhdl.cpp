// The network definition file (see ndfhdl.h).
#include "net/ndfhdl.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "comm/tcpip/comtcpip_netcfg.h"
#include "config/cfg_msgtab.h"
#include "config/console/qmvnet.h"
#include "exec/exec.h"
#include "net/gblnet.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/scan.h"

void ndfhdl_qmvnet_client_define(WORD line, const char* str1, const char*, DWORD p1, DWORD p2, DWORD p3) {
  qmvnet_client_define(line, str1, 0, p1, static_cast<WORD>(p2), static_cast<WORD>(p3));
}

NDFHDL_INFO ndfhdl_info[NDFHDL_ROWS] = {
    {{nullptr, nullptr, nullptr}},
    {{gblnet_clnt_define, ndfhdl_qmvnet_client_define, nullptr}},
    {{qmvnet_autosetup_fnc, nullptr, nullptr}},
    {{nullptr, nullptr, nullptr}},
    {{nullptr, nullptr, nullptr}},
};
NDFHDL_FNC ndfhdl_router_sharing_fnc = gblnet_clnt_define;
NDFHDL_FNC ndfhdl_console_client_fnc = ndfhdl_qmvnet_client_define;
NETWORK_DEF network_info = {};
WORD gcf_message_default_priority = 128;

namespace {

constexpr int kLine = 1000;       // lines of up to 999 characters
constexpr int kNameWidth = 200;   // server names
constexpr int kTextWidth = 199;   // texts, servers and paths of folder lines
constexpr size_t kServerName = 16;

struct NdfhdlServer {
  std::string name;
  DWORD address;
};

DWORD dword_of(UINT a, UINT b, UINT c, UINT d) {
  return (static_cast<DWORD>(a) << 24) + (static_cast<DWORD>(b) << 16) + (static_cast<DWORD>(c) << 8) + d;
}

void call_row(WORD row, WORD line, const char* s1, const char* s2, DWORD p1, DWORD p2, DWORD p3) {
  for (NDFHDL_FNC f : ndfhdl_info[row].fnc)
    if (f) f(line, s1, s2, p1, p2, p3);
}

bool is_on(const char* text) {
  return (text[0] == 'o' || text[0] == 'O') && (text[1] == 'n' || text[1] == 'N') && text[2] == '\0';
}

// The reading of one file.
class Reader {
 public:
  // FALSE on a syntax error (the message printed).
  bool line(char* text) {
    if (text[0] == '-' && text[1] == '-') {
      section_ = started_ ? section_ + 1 : 0;
      started_ = true;
      index_ = 0;
      return true;
    }
    if (!started_) return true;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    if (*p == '\0' || *p == ';') return true;
    if (gblnet_debug(0)) dbg_printf("\nnhdfhdl: line=%s ", p);
    bool ok = true;
    switch (section_) {
      case 0: ok = servers(p); break;
      case 1: ok = units(p); break;
      case 2: ok = settings(p); break;
      default: ok = folders(p); break;
    }
    if (!ok) dbg_printf("\nNetDefFile error: %s: syntax error in section %d ", p, section_);
    return ok;
  }

 private:
  bool servers(const char* p) {
    char name[kNameWidth] = "";
    UINT a = 0, b = 0, c = 0, d = 0;
    if (my_sscanf(p, "%*s=%d.%d.%d.%d", kNameWidth, name, &a, &b, &c, &d) < 5) return false;
    const DWORD address = dword_of(a, b, c, d);
    if (servers_.size() < 4096) servers_.push_back({std::string(name).substr(0, kServerName), address});
    call_row(0, index_++, name, nullptr, address, 0, 0);
    return true;
  }

  bool units(const char* p) {
    UINT a = 0, b = 0, c = 0, d = 0;
    char letter = 0;
    if (my_sscanf(p, "%d.%d.%d.%d,%c", &a, &b, &c, &d, &letter) == 5) {
      const DWORD address = dword_of(a, b, c, d);
      for (NDFHDL_FNC f : ndfhdl_info[1].fnc) {
        if (!f) continue;
        const bool sharing = (letter == 'G' || letter == 'g') && f == ndfhdl_router_sharing_fnc;
        const bool console = (letter == 'T' || letter == 't') && f == ndfhdl_console_client_fnc;
        if (sharing || console) f(index_++, nullptr, nullptr, address, 0, 0);
      }
      return true;
    }
    a = b = c = d = 0;
    if (my_sscanf(p, "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return false;
    const DWORD address = dword_of(a, b, c, d);
    for (NDFHDL_FNC f : ndfhdl_info[1].fnc)
      if (f) f(index_++, nullptr, nullptr, address, 0, 0);
    return true;
  }

  // A numeric setting: 0 takes the default; the stored value goes to the callbacks.
  bool number(const char* p, const char* format, DWORD fallback, NDEF_CODE code, DWORD* store) {
    UINT value = 0;
    if (my_sscanf(p, format, &value) != 1) return false;
    const DWORD v = value ? value : fallback;
    if (store) *store = v;
    if (code == NDEF_QMVDEFAULTPRI) {
      network_info.QmvCfgPriority = v;
      qmv_message_default_priority = static_cast<WORD>(v);
    } else if (code == NDEF_GCFDEFAULTPRI) {
      network_info.QmvCfgPriority = v;
      gcf_message_default_priority = static_cast<WORD>(v);
      folder_priority_ = v;
    }
    call_row(2, code, nullptr, nullptr, v, 0, 0);
    return true;
  }

  bool settings(const char* p) {
    char text[kTextWidth] = "";
    if (my_sscanf(p, "QmxName=%*s", kTextWidth, text) == 1) {
      MySnprintf(network_info.QmxName, sizeof network_info.QmxName, "%.20s", text);
      call_row(2, NDEF_QMXNAME, text, nullptr, 0, 0, 0);
      return true;
    }
    if (my_sscanf(p, "Diagnostic=%*s", kTextWidth, text) == 1) {
      network_info.DiagnosticEnable = is_on(text) ? TRUE : FALSE;
      call_row(2, NDEF_DIAGNOSTIC, nullptr, nullptr, network_info.DiagnosticEnable, 0, 0);
      return true;
    }
    if (my_sscanf(p, "QmvnetAutoSetup=%*s", kTextWidth, text) == 1) {
      network_info.QmvnetAutoSetup = is_on(text) ? TRUE : FALSE;
      call_row(2, NDEF_QMVNETAUTO, nullptr, nullptr, network_info.QmvnetAutoSetup, 0, 0);
      return true;
    }
    if (my_sscanf(p, "FileFile=%*s", kTextWidth, text) == 1) {
      MySnprintf(network_info.FileFileName, sizeof network_info.FileFileName, "%.12s", text);
      call_row(2, NDEF_FILEFILE, text, nullptr, 0, 0, 0);
      return true;
    }
    if (number(p, "LogFileDuration=%d", 10, NDEF_LOGDURATION, &network_info.LogFileDuration)) return true;
    if (number(p, "LogFileSize=%d", 1000, NDEF_LOGSIZE, &network_info.LogFileSize)) return true;
    if (number(p, "MinGCFSize=%d", 250000, NDEF_MINGCFSIZE, &network_info.MinGCFSize)) return true;
    if (number(p, "LogCheckTime=%d", 15, NDEF_LOGCHECKTIME, &network_info.LogCheckTime)) return true;
    if (number(p, "QmvDefaultPriority=%d", 128, NDEF_QMVDEFAULTPRI, nullptr)) return true;
    if (number(p, "GcfDefaultPriority=%d", 128, NDEF_GCFDEFAULTPRI, nullptr)) return true;
    char c = 0;
    if (my_sscanf(p, "LogFileRenameChar=%c", &c) == 1) {
      // A character that cannot stand in a file name is an error of the line.
      if (!isprint(static_cast<unsigned char>(c)) || iscntrl(static_cast<unsigned char>(c))) return false;
      network_info.LogFileRenChar = static_cast<BYTE>(c);
      call_row(2, NDEF_LOGFILERENCHAR, nullptr, nullptr, static_cast<BYTE>(c), 0, 0);
      return true;
    }
    return false;
  }

  bool folders(const char* p) {
    char server[kTextWidth] = "", path[kTextWidth] = "";
    UINT priority = 0;
    DWORD used = folder_priority_;
    if (section_ >= 4 && my_sscanf(p, "//%*s/%*s,%d", kTextWidth, server, kTextWidth, path, &priority) == 3) {
      used = priority;
    } else {
      server[0] = path[0] = '\0';
      if (my_sscanf(p, "//%*s/%*s", kTextWidth, server, kTextWidth, path) < 2) return false;
    }
    const std::string name = std::string(server).substr(0, kServerName);
    for (const NdfhdlServer& s : servers_) {
      if (s.name != name) continue;
      if (section_ == 3)
        call_row(3, index_++, path, nullptr, s.address, 0, 0);
      else
        call_row(4, index_++, path, nullptr, s.address, static_cast<DWORD>(section_ - 4), used);
      break;
    }
    return true;
  }

  int section_ = 0;
  bool started_ = false;
  WORD index_ = 0;
  DWORD folder_priority_ = gcf_message_default_priority;
  std::vector<NdfhdlServer> servers_;
};

}  // namespace

BOOL ndfhdl_read(FILE* fp) {
  if (!fp) return TRUE;
  Reader reader;
  char line[kLine];
  while (fgets(line, sizeof line, fp)) {
    size_t n = strnlen(line, sizeof line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    // A syntax error ends the reading; the caller goes on (start-up, the supervisor).
    if (!reader.line(line)) break;
  }
  return TRUE;
}

BOOL ndfhdl_execute() {
  FILE* fp = _file_open(13, "GNDF.TXT", "r", __FILE__, __LINE__);
  if (!fp) {
    dbg_printf("\nGNDF not found ");
    return TRUE;
  }
  dbg_printf("\nGNDF found ");
  ndfhdl_read(fp);
  _file_close(13, fp, __FILE__, __LINE__);
  return TRUE;
}

void ndfhdl_execute_step() { ndfhdl_execute(); }

void ndfhdl_init() {}

void suspend() {
  const DWORD a = exec_hooks._vidiru_get_local_IPDW(exec_hooks.comtcpip_network_device());
  dbg_printf("\nMain App task suspended: use FTP to access VIZ1000 at %02d:%03u.%03u.%03u.%03u ",
             static_cast<int>(exec_hooks.my_interface_no()), a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  exec_task_stop(0);
}

void dummy() {}
