// libFuzzer target: the install text parser of the TCP handle layer. Any text gives
// one of the three results; an accepted text gives a non-empty host of at most 64
// characters with no blank at either end, read from the first 50 characters only.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/tcpip/comtcpip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // cut at the first NUL by the parser
  char host[COMTCPIP_HOSTNAME_SIZE];
  WORD port = 0;
  const COMERR result = comtcpip_parse_address(text.c_str(), host, &port);
  if (result != COMERR_OK && result != COMERR_BADPORT && result != COMERR_BADHOST) abort();
  if (result != COMERR_OK) return 0;
  const size_t length = strnlen(host, sizeof host);
  if (length == 0 || length >= sizeof host) abort();
  if (host[0] == ' ' || host[0] == '\t' || host[length - 1] == ' ' || host[length - 1] == '\t') abort();
  // Characters past the 50th never matter.
  if (text.size() > COMTCPIP_ADDRESS_TEXT_MAX) {
    char again[COMTCPIP_HOSTNAME_SIZE];
    WORD port_again = 0;
    const std::string head = text.substr(0, COMTCPIP_ADDRESS_TEXT_MAX);
    if (comtcpip_parse_address(head.c_str(), again, &port_again) != result || strcmp(again, host) != 0 ||
        port_again != port)
      abort();
  }
  return 0;
}
