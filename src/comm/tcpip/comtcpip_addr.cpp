// The install text of a TCP handle: host, ':' and port. Kept apart from the rest of
// the layer (it needs nothing else), so the fuzz target builds it alone.
#include <cstring>

#include "comm/tcpip/comtcpip.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

COMERR comtcpip_parse_address(const char* text, char* host, WORD* port) {
  host[0] = '\0';
  *port = 0;
  const int length = static_cast<int>(strnlen(text, COMTCPIP_ADDRESS_TEXT_MAX));
  int end = length;
  while (end > 0 && is_blank(text[end - 1])) end--;
  int digits = end;
  while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') digits--;
  DWORD value = 0;
  for (int i = digits; i < end; i++) value = value * 10u + static_cast<DWORD>(text[i] - '0');
  int colon = digits;
  while (colon > 0 && is_blank(text[colon - 1])) colon--;
  if (colon == 0 || text[colon - 1] != ':') return COMERR_BADPORT;
  int host_end = colon - 1;
  while (host_end > 0 && is_blank(text[host_end - 1])) host_end--;
  int host_start = 0;
  while (host_start < host_end && is_blank(text[host_start])) host_start++;
  if (host_start == host_end) return COMERR_BADHOST;
  int host_length = host_end - host_start;
  if (host_length > COMTCPIP_HOSTNAME_SIZE - 1) host_length = COMTCPIP_HOSTNAME_SIZE - 1;
  memcpy(host, text + host_start, static_cast<size_t>(host_length));
  host[host_length] = '\0';
  *port = static_cast<WORD>(value);
  return COMERR_OK;
}

