// Status and GPI reports to web clients, port definitions and port status broadcasts.
#include "web/wapi_report.h"

#include <strings.h>

#include <cstring>

#include "comm/comm_addr.h"
#include "gpi/gpiport.h"
#include "net/rdevice.h"
#include "panel/panel_standin.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "statdev/statdev_create.h"
#include "web/wapi_access.h"
#include "web/wapi_console.h"
#include "web/wapi_ringbuffer.h"
#include "web/webcomm.h"
#include "web/websocket.h"

namespace {

constexpr WORD kDebugDisableWebSr = 91;  // "B - Disable Web SR"
constexpr WORD kNodeAny = 56;
constexpr WORD kAddressField = 29;  // status-device key buffer of statdev_find

BOOL program_disabled() { return debug_flag[kDebugDisableWebSr]; }

// The NUL-terminated field at *at within length bytes; FALSE when it does not end.
bool step(const char* buffer, WORD length, WORD* at) {
  if (*at >= length) return false;
  const void* nul = memchr(buffer + *at, '\0', length - *at);
  if (!nul) return false;
  *at = static_cast<WORD>(static_cast<const char*>(nul) - buffer + 1);
  return true;
}

// "WE" NUL "00" NUL "CM", the user name (the session's: an account name) and NUL; its
// length.
WORD report_header(char* msg, const char* user) {
  WORD at = 0;
  memcpy(msg, "WE\0" "00\0" "CM", 8);
  at = 8;
  const size_t n = user ? strnlen(user, WAPI_ACCOUNT_NAME_MAX) : 0;
  memcpy(msg + at, user, n);
  at = static_cast<WORD>(at + n);
  msg[at++] = '\0';
  return at;
}

// Reports may be made: not switched off and the active unit.
bool reporting() { return !wapi_report_unit.disabled() && wapi_report_unit.local_active(kNodeAny); }

// TRUE when a client is online; else rings 0 and 2 are emptied.
bool clients_online() {
  if (websocket_online()) return true;
  wapi_ringbuffer_clear(0);
  wapi_ringbuffer_clear(2);
  return false;
}

// Pushes a finished report (header, record) with its closing ETX to the live clients.
void push(char* msg, WORD at, WORD record) {
  if (record == 0) return;
  if (at + record + 1 > WAPI_REPLY_MAX) {
    REPORT_ERROR(RPT_WARNING, "web report too long for one frame: not pushed");
    return;
  }
  at = static_cast<WORD>(at + record);
  msg[at++] = '\x03';
  wapi_ringbuffer_buffer_put2(WAPI_RB_TYPE_LIVE, 2, reinterpret_cast<const BYTE*>(msg), at);
}

bool pushing() {
  if (!reporting() || !clients_online()) return false;
  return websocket_liveenable() && Websocket_global_event_state(WSE_CFG_REQ_STATE, WSRS_RUN) == 0;
}

struct STATDEV_REFRESH {
  SDVIDX statdev_index;
  OBJIDX port;
  BOOL done;
};
constexpr STATDEV_REFRESH kRefreshInit = {0xFFFFFFFF, 0xFFFF, FALSE};
STATDEV_REFRESH wapi_statdev_refresh_ctrl[WEBSOCKET_CLIENTS];
STATDEV_REFRESH wapi_statdev_refresh_last[WEBSOCKET_CLIENTS];
OBJIDX wapi_gpi_input_refresh_ctrl[WEBSOCKET_CLIENTS];
OBJIDX wapi_gpi_input_refresh_last[WEBSOCKET_CLIENTS];

}  // namespace

WAPI_REPORT_UNIT wapi_report_unit = {program_disabled, xover_local_active, my_interface_no_get};

WORD wapi_console_message_query_return(BYTE web_socket_index, const char* message_buffer, WORD length,
                                       const char* UserName, BOOL immediate) {
  if (!message_buffer || length < 4) return 0;
  WORD at = 4;  // type, interface, port
  const WORD address_at = at;
  if (!step(message_buffer, length, &at)) return 0;
  const bool gr = strncasecmp(message_buffer, "GR", 2) == 0;
  const bool sr = strncasecmp(message_buffer, "SR", 2) == 0;
  if (gr && !step(message_buffer, length, &at)) return 0;
  if (!step(message_buffer, length, &at)) return 0;
  const WORD n = at;
  if (!reporting() || !clients_online()) return n;

  char msg[WAPI_REPORT_MAX];
  WORD record = 0;
  WORD head = 0;
  if (sr) {
    char key[kAddressField + 3] = "";
    const SDVIDX index =
        statdev_find(key, sizeof key, message_buffer[2], message_buffer[3], message_buffer + address_at);
    if (index == SDVIDX_NULL) {
      REPORT_ERROR(RPT_WARNING, "SR request: status device not found: ");
    } else {
      head = report_header(msg, UserName);
      record = rstatdev_remote_update(index, msg + head, static_cast<WORD>(WAPI_REPORT_MAX - head - 1));
    }
  } else if (gr) {
    // The interface is one digit of the unit-number alphabet, the port one hex digit.
    const WORD interface_no = ascii_faux_hex_to_int(message_buffer + 2, 1);
    const WORD port = ascii_hex_to_int(message_buffer + 3, 1);
    const WORD gpi_address = ascii_hex_to_int(message_buffer + address_at, 4);
    if (interface_no != wapi_report_unit.interface_no()) return n;
    const BOOL state = gpiport_input_read2(gpi_address);
    head = report_header(msg, UserName);
    record = rgpi_remote_update(interface_no, port, gpi_address, state, msg + head,
                                static_cast<WORD>(WAPI_REPORT_MAX - head - 1));
  }
  if (record != 0 && head + record + 1 > WAPI_REPLY_MAX) {
    REPORT_ERROR(RPT_WARNING, "web report too long for one frame: not sent");
    record = 0;
  }
  if (record == 0) {
    websocket_live_enable(web_socket_index, FALSE);
    return n;
  }
  WORD total = static_cast<WORD>(head + record);
  msg[total++] = '\x03';
  wapi_send(web_socket_index, msg, total, immediate ? immediate : TRUE);
  websocket_live_enable(web_socket_index, TRUE);
  return n;
}

void wapi_statdev_report_request(SDVIDX statdev_index) {
  if (!pushing()) return;
  char msg[WAPI_REPORT_MAX];
  const WORD head = report_header(msg, "");
  push(msg, head, rstatdev_remote_update(statdev_index, msg + head, static_cast<WORD>(WAPI_REPORT_MAX - head - 1)));
}

void wapi_gpi_report_request(WORD port, WORD gpi_address, BOOL state) {
  if (!pushing()) return;
  char msg[WAPI_REPORT_MAX];
  const WORD head = report_header(msg, "");
  push(msg, head,
       rgpi_remote_update(wapi_report_unit.interface_no(), port, gpi_address, state, msg + head,
                          static_cast<WORD>(WAPI_REPORT_MAX - head - 1)));
}

void wapi_device_definition_return(BYTE web_socket_index, const char*, const char*, const char* message,
                                   WORD message_length) {
  if (message && message_length >= 2 && memchr(message, '\0', message_length)) return;
  WORD index = WEBCOMM_NONE;
  while (webcomm_port_definition_request(web_socket_index, &index)) {
  }
}

void wapi_device_update_sendall(const char* message, WORD message_length) {
  if (!clients_online()) return;
  wapi_ringbuffer_buffer_put(0, reinterpret_cast<const BYTE*>(message), message_length);
}

void wapi_statdev_refresh_init() {
  for (WORD i = 0; i < WEBSOCKET_CLIENTS; ++i) wapi_statdev_refresh_ctrl[i] = wapi_statdev_refresh_last[i] = kRefreshInit;
}
void wapi_gpi_input_refresh_init() {
  for (WORD i = 0; i < WEBSOCKET_CLIENTS; ++i) wapi_gpi_input_refresh_ctrl[i] = wapi_gpi_input_refresh_last[i] = 0xFFFF;
}
BOOL wapi_statdev_refresh(BYTE, BOOL, BOOL) { return TRUE; }
BOOL wapi_gpi_input_refresh(BYTE, BOOL, BOOL) { return TRUE; }
BOOL wapi_statdev_refresh_required(WORD) { return FALSE; }
