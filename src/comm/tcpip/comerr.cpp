// Names of the transport result codes.
#include "comm/tcpip/comerr.h"

// Turns transport result codes and socket error numbers into printable names through two tables
// indexed by position. An entry's place is its code, so inserting or removing one shifts the names
// after it.
const char* const rx_comerr_names[COMERR_NAME_COUNT] = {
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "NODNS", "NOGATEWAY", "DNSTIMEOUT", "DNSUNAVAIL", "DNSERROR", "HOSTNOTFOUND ", "ROUTEUNAVAIL ",
    "CONNTIMEOUT", "CONNREFUSED", "CONNFAILED", "RCVTIMEOUT", "SNDTIMEOUT", "PSNDTIMEOUT", "PRCVTIMEOUT",
    "CODE_0X1E", "CONNNORESTART", "CONNCLOSED", "CONNABORT", "IDNOTFOUND", "TOOMANYNETS", "NOTINSTALLED",
    "PORTFATAL",
};

// Looks at the low byte only, so higher bits do not change the name: 0x118 gives 0x18, entry 24,
// "CONNREFUSED". A low byte past the table gets the fixed text, so the index stays in range.
const char* rx_comerr_name(COMERR code) {
  const DWORD low = code & 0xFFu;
  return low < COMERR_NAME_COUNT ? rx_comerr_names[low] : "UKNOWN ERROR";
}

// The names run in the order of the consecutive Winsock error numbers. With the size fixed in the
// declaration, an extra entry fails to compile, while a missing one would leave a null pointer at
// the end.
const char* const comtcpip_error_string[COMTCPIP_ERROR_STRING_COUNT] = {
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "",
    "WSAEWOULDBLOCK", "WSAEINPROGRESS", "WSAEALREADY", "WSAENOTSOCK", "WSAEDESTADDRREQ", "WSAEMSGSIZE",
    "WSAEPROTOTYPE", "WSAENOPROTOOPT", "WSAEPROTONOSUPPORT", "WSAESOCKTNOSUPPORT", "WSAEOPNOTSUPP",
    "WSAEPFNOSUPPORT", "WSAEAFNOSUPPORT", "WSAEADDRINUSE", "WSAEADDRNOTAVAIL", "WSAENETDOWN", "WSAENETUNREACH",
    "WSAENETRESET", "WSAECONNABORTED", "WSAECONNRESET", "WSAENOBUFS", "WSAEISCONN", "WSAENOTCONN",
    "WSAESHUTDOWN", "WSAETOOMANYREFS", "WSAETIMEDOUT", "WSAECONNREFUSED", "WSAELOOP", "WSAENAMETOOLONG",
    "WSAEHOSTDOWN", "WSAEHOSTUNREACH", "WSAENOTEMPTY", "WSAEPROCLIM", "WSAEUSERS", "WSAEDQUOT", "WSAESTALE",
    "WSAEREMOTE",
};
static_assert(sizeof(comtcpip_error_string) / sizeof(comtcpip_error_string[0]) == COMTCPIP_ERROR_STRING_COUNT);
