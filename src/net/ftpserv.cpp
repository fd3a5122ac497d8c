// FTP server hooks and the keyboard maintenance hold (see ftpserv.h).
#include "net/ftpserv.h"

#include <cstring>

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "config/cfg_maint.h"
#include "exec/etslink.h"
#include "net/vidiru_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/sysport.h"
#include "platform/version.h"
#include "system/syscheck.h"

FTP_CONFIG_PARAMS FtpConfig;
BOOL ftpserv_debug = FALSE;

namespace {
void standin_port_out(WORD port, int value) { outp(port, value); }

constexpr DWORD kHoldCheckMs = 1000;
constexpr DWORD kKeySpacingMs = 500;
constexpr DWORD kKeyPollMs = 10;
constexpr int kClearSequence[3] = {1120, 1121, 1046};  // Alt-1, Alt-2, Alt-C

// Waits for a key up to ms from `since`; TRUE when one waits.
BOOL key_within(DWORD since, DWORD ms) {
  for (;;) {
    if (kbhit()) return TRUE;
    if (vidiru_time.now_ms() - since >= ms) return FALSE;
    vidiru_time.wait_ms(kKeyPollMs);
  }
}

// The unit's address as text; FALSE (and the "Null" line printed) when there is none.
BOOL unit_address(char* text, size_t size) {
  if (comtcpip_number_network_devices == 0) {
    dbg_printf("\nFTPserv_wait: Null TCP handle ");
    return FALSE;
  }
  DWORD a = comtcpip_local_network_info[0][NETINFO_ADDRESS];
  if (a == 0) {
    dbg_printf("\nFTPserv_wait: Null TCP cfg ");
    return FALSE;
  }
  MySnprintf(text, size, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return TRUE;
}

void hold_prompt(BOOL first) {
  if (TCPIP_installed) {
    char address[20] = "";
    if (!unit_address(address, sizeof address)) return;
    if (first)
      dbg_printf("\nUse FTP server at %s or Alt:1,2,C to clear user config>", address);
    else
      dbg_printf("\nFTP server:%s or Alt:1,2,C to clear user config>", address);
  } else {
    dbg_printf("\nPress Alt:1,2,C to clear user config>");
  }
}

[[noreturn]] void hold() {
  dbg_printf("\n%s stopped ", QMX_1000_version);
  hold_prompt(TRUE);
  for (WORD port = 788; port <= 791; port++) ftpserv_ops.port_out(port, 0);
  dbg_printf("\n");
  int step = 0;
  for (;;) {
    DWORD last = vidiru_time.now_ms();
    while (key_within(last, kKeySpacingMs)) {
      int key = getch();
      if (key == 0 || key == 224) {
        // The second code of an extended key follows at once or within the spacing.
        if (!key_within(vidiru_time.now_ms(), kKeySpacingMs)) break;
        key = 1000 + getch();
      }
      last = vidiru_time.now_ms();
      if (key == kClearSequence[step]) {
        dbg_printf(".");
        if (++step == 3) {
          step = 0;
          dbg_printf("\nDeleting .cfg files");
          cfg_files_delete();
        }
      } else {
        dbg_printf("?");
        step = 0;
      }
      hold_prompt(FALSE);
    }
    ftpserv_ops.port_out(790, 64);
    ftpserv_ops.port_out(791, 4);
    vidiru_time.wait_ms(kKeySpacingMs);
    ftpserv_ops.port_out(790, 128);
    ftpserv_ops.port_out(791, 8);
    vidiru_time.wait_ms(kKeySpacingMs);
  }
}
}  // namespace

const FTPSERV_OPS ftpserv_ops_default = {.port_out = standin_port_out};
FTPSERV_OPS ftpserv_ops = ftpserv_ops_default;

void FTPserv_init() { comm_tcpip_setup(); }

BOOL FTPserv_setup() {
  if (TCPIP_installed) {
    std::memset(&FtpConfig, 0, sizeof FtpConfig);
    FTP_CONFIG platform_cfg{};
    if (!FtpStartServer(&platform_cfg)) {
      dbg_printf("\nFTP server startup failed");
      return FALSE;
    }
    FTPserv_wait();
    return TRUE;
  }
  FTPserv_wait();
  return FALSE;
}

void FTPserv_remove() { FtpStopServer(); }

void FTPserv_wait() {
  vidiru_time.wait_ms(kHoldCheckMs);
  for (;;) {
    if (!kbhit() && !syschk_fatal_status()) return;
    while (!kbhit()) vidiru_time.wait_ms(kKeyPollMs);
    int key = getch();
    if (key == 'q' || key == 'Q' || syschk_fatal_status()) hold();
  }
}

void FtpServerError(BOOL fFatal, const char* pErrMsg) {
  if (fFatal)
    dbg_printf("\nFTP server error %s (fatal)", pErrMsg ? pErrMsg : "");
  else
    dbg_printf("\nFTP server error %s", pErrMsg ? pErrMsg : "");
}

int FtpAuthenticate(const char* pUserName, const char* pPassword) {
  if (ftpserv_debug) dbg_printf("\nFTP: user <%s> pw <%s> ", pUserName ? pUserName : "", pPassword ? pPassword : "");
  return 3;
}

void FtpLogSession(const USER_RECORD* pUser) {
  if (ftpserv_debug && pUser)
    dbg_printf("\nFTP: %s connected at %s disconnected at %s ", pUser->UserIPAddr, pUser->UserConnectTime,
               pUser->UserDisconnectTime);
}
