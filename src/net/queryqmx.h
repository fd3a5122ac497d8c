// The discovery responder: a PC program on the LAN broadcasts a query to UDP port
// 10020 and every unit answers with its serial number, its network address, mask and
// gateway (of the interface that carries the default route) and its unit id. The
// datagrams use the packet-id header (comm/udp/ptcl5312.h); the UDP layer writes and
// checks the packet id "KMUDP001" in its first eight bytes.
#pragma once

#include "comm/udp/ptcl5312.h"
#include "qmx_types.h"

constexpr WORD QUERYQMX_PORT = 10020;
constexpr unsigned QUERYQMX_DATA_SIZE = 256;  // the reply's data area

// The setup console frames its messages with the same header.
typedef PTCL5312_HEADER SETUPQMX_HEADER;

// A reply datagram: header then data.
struct __attribute__((packed)) QUERYQMX_TX_BUFFER {
  PTCL5312_HEADER header;
  BYTE buffer[QUERYQMX_DATA_SIZE];
};

// What the unit query reports (addresses in host order, first octet in the top byte).
struct QUERYQMX_UNIT_INFO {
  DWORD serial;
  DWORD address;
  DWORD mask;
  DWORD gateway;
  WORD unit_id;  // 0-55; 56 none
};

extern WORD QueryQMX_task_no;  // TASK_NONE until set up
extern WORD QueryQMX_socket;   // packet-id UDP handle; COMUDP_HANDLES none

// The whole datagram: at least the 24-byte header, and its DataLength within the bytes
// received. A shorter or overrunning datagram is not read further.
BOOL QueryQMX_datagram_valid(const BYTE* datagram, unsigned length);

// The answer to one received datagram from source_port: the unit query's reply (24 + n
// bytes), the folder query's bare header (24 bytes), or 0 for anything else. `info` is
// read only for the unit query. tx is cleared and filled; its packet id is left to the
// UDP layer.
unsigned QueryQMX_build_reply(const BYTE* datagram, unsigned length, WORD source_port, const QUERYQMX_UNIT_INFO& info,
                              QUERYQMX_TX_BUFFER* tx);

// The unit serial number: the decimal number in the file "SERIAL.ID" of the root folder;
// 0 when the file is missing or holds no number.
DWORD QueryQMX_serial_number();

// Start-up: init does nothing; setup opens UDP 10020 and creates the responder task when
// TCP/IP is installed.
void QueryQMX_init();
void QueryQMX_setup();
DWORD QueryQMX_task(void* user_ptr);
