// COMERR: the result code of every transport call (serial, TCP, UDP) and the names
// under which drivers print it in their receive traces.
//
// 0 is success. The low byte carries a numbered condition (COMERR_NAME_COUNT names);
// single bits from 0x800 upward carry conditions of one layer.
#pragma once

#include "qmx_types.h"

typedef DWORD COMERR;

enum COMERR_CODE : DWORD {
  COMERR_OK = 0,
  COMERR_SOCKET = 1,         // install: no TCP/IP; transfers: socket error, socket closed
  COMERR_NOHANDLE = 2,       // install: no free handle
  COMERR_HWPORT = 3,         // install: hardware port not 0
  COMERR_BADPORT = 4,        // install: bad port number
  COMERR_BADHOST = 7,        // install: bad host name or number
  COMERR_SOCKCREATE = 8,     // connect: socket creation failed
  COMERR_NONBLOCK = 9,       // connect: non-blocking mode failed
  COMERR_THREAD = 11,        // install: the accept thread did not start
  COMERR_NODNS = 16,         // connect: the host text is not a dotted address
  COMERR_NOGATEWAY = 17,
  COMERR_DNSTIMEOUT = 18,
  COMERR_DNSUNAVAIL = 19,
  COMERR_DNSERROR = 20,
  COMERR_HOSTNOTFOUND = 21,
  COMERR_ROUTEUNAVAIL = 22,
  COMERR_CONNTIMEOUT = 23,    // connect wait ran out of time
  COMERR_CONNREFUSED = 24,
  COMERR_CONNFAILED = 25,     // connect refused at once
  COMERR_RCVTIMEOUT = 26,     // nothing received within the time-out
  COMERR_SNDTIMEOUT = 27,     // not everything sent within the time-out
  COMERR_PSNDTIMEOUT = 28,
  COMERR_PRCVTIMEOUT = 29,
  COMERR_CODE_0X1E = 30,
  COMERR_CONNNORESTART = 31,  // an accepted connection cannot be connected again
  COMERR_CONNCLOSED = 32,     // transfer on an accepted connection that is closed
  COMERR_CONNABORT = 33,      // connect wait ended by an abort request
  COMERR_IDNOTFOUND = 34,
  COMERR_TOOMANYNETS = 35,
  COMERR_NOTINSTALLED = 36,
  COMERR_PORTFATAL = 37,
  COMERR_BADHANDLE = 0x40000,     // bad handle or one not in use, a send without data, a receive into a full buffer
  COMERR_ABORTED = 0x80000,       // receive ended by an abort request
  COMERR_NOTCONNECTED = 0x100000, // receive wait: the handle is not connected
  COMERR_TXBUFFERED = 0x200000,   // tcptx: only buffered, or a flush with nothing to write
};

constexpr int COMERR_NAME_COUNT = 38;
// Names of the numbered conditions 0..37 (empty where the code has no name).
extern const char* const rx_comerr_names[COMERR_NAME_COUNT];
// Name of the low byte of `code`; "UKNOWN ERROR" when the low byte is above 37.
const char* rx_comerr_name(COMERR code);

constexpr int COMTCPIP_ERROR_STRING_COUNT = 72;
// Socket error names by their Winsock number less 10000: 35..71 are "WSAEWOULDBLOCK"
// to "WSAEREMOTE", 0..34 empty.
extern const char* const comtcpip_error_string[COMTCPIP_ERROR_STRING_COUNT];
