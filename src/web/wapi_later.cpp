// Do-nothing handlers of the web console commands not built yet.
#include "web/wapi_later.h"

#include <cstring>
#include <strings.h>

namespace {

// The NUL-terminated field at *at within length bytes; FALSE when it does not end.
bool step(const char* buffer, WORD length, WORD* at) {
  if (*at >= length) return false;
  const void* nul = memchr(buffer + *at, '\0', length - *at);
  if (!nul) return false;
  *at = static_cast<WORD>(static_cast<const char*>(nul) - buffer + 1);
  return true;
}

}  // namespace

WORD wapi_console_message_query_return(BYTE, const char* message_buffer, WORD length, const char*, BOOL) {
  if (!message_buffer || length < 4) return 0;
  WORD at = 4;  // type, interface, port
  if (!step(message_buffer, length, &at)) return 0;
  if (strncasecmp(message_buffer, "GR", 2) == 0 && !step(message_buffer, length, &at)) return 0;
  if (!step(message_buffer, length, &at)) return 0;
  return at;
}

void wapi_device_definition_return(BYTE, const char*, const char*, const char*, WORD) {}
BOOL wapi_debug_usercontrol_return(BYTE, const char*, const char*, const char*, const char*, BOOL) { return FALSE; }
BOOL wapi_qmxinfo_return(BYTE, const char*, const char*, const char*, BOOL) { return FALSE; }
BOOL wapi_qmxdbgh_return(BYTE, const char*, const char*, const char*, BOOL) { return FALSE; }
BOOL wapi_qmxfirm_return(BYTE, const char*, const char*, const char*, BOOL) { return FALSE; }
void wapi_Text_file_transfer_return(BYTE, const char*, const char*, char, BYTE, WORD, WORD, const char*, const char*,
                                    WORD, BOOL) {}
WORD wapi_tally_area_name_definition(BYTE, const char*, char*, WORD message_length) { return message_length; }
WORD wapi_editor_permission(BYTE, const char*, char*, WORD message_length) { return message_length; }
WORD wapi_column_permission(BYTE, const char*, char*, WORD message_length) { return message_length; }
void wapi_record_permission_request(BYTE, const char*, const char*, const char*, const char*, WORD, BOOL) {}
void wapi_record_permission_save(BYTE, const char*, const char*, const char*, const char*, const char*, WORD) {}
void wapi_gpiport_transmit(BYTE, WORD, BOOL) {}
void wapi_private_info_transmit(BYTE, WORD) {}
void wapi_tally_area_transmit(BYTE, WORD) {}
void wapi_user_option_transmit(BYTE, WORD) {}
