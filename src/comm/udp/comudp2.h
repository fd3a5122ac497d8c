// Plain UDP tables without a packet id.
//
// Second table (comudp2): one socket per handle bound to an address and port the
// installer chooses, and a peer port: only datagrams from the peer port are accepted,
// and a send to port 0 goes to it (the NVISION compact router reader).
// Third table (comudp3): send-only display handles (the TSL UMD writers over UDP),
// with a traffic report to the front panel at most once a second per direction.
//
// 64 handles each (64 means none), handed out 0, 1, 2 ...; traffic bits 0x08 received,
// 0x10 sent; results COMERR codes as in comudp.h. Locks: install and uninstall take
// none; each table's event lock guards its traffic bits, its debug lock the printer.
#pragma once

#include "comm/udp/comudp.h"

struct COMUDP2_CTRL {
  SOCKET hsock[2];  // [0] the socket (-1 none; installed while open); [1] unused, -1
  BOOL blocking;
  UINT event_flag;
  WORD ip_port;     // the peer port
  char packetid[COMUDP_PACKETID_SIZE];  // always empty
};
extern COMUDP2_CTRL comudp2_ctrl[COMUDP_HANDLES];

struct COMUDP3_CTRL {
  SOCKET hsock;  // -1 none; installed while open
  BOOL blocking;
  UINT event_flag;
  LONG zez_tx_report_gtick;  // last transmit report to the front panel; 0 none yet
  LONG zez_rx_report_gtick;
};
extern COMUDP3_CTRL comudp3_ctrl[COMUDP_HANDLES];

// ---- Second table ----

void UDP2Init();
// Binds to ip_addr (0 or all ones: any) and source_port; ip_port is the peer port.
// 0; 2 (handle unchanged); 8; 9; 12.
COMERR UDP2Install2(WORD hardware_port, DWORD ip_addr, WORD ip_port, WORD source_port, BOOL blocking, WORD* handle);
COMERR UDP2Install(WORD hardware_port, WORD ip_port, BOOL blocking, WORD* handle);
// 0; a handle that is not installed is refused (SOFTWARE report, nothing changed).
COMERR UDP2Uninstall(WORD handle);
// 0; 26; 13; 15 from another port than the peer's (out-parameters not written).
// Every datagram taken prints "\ncomudp2:Recvd From : %s %u".
COMERR UDP2ReceiveBuffer(WORD handle, DWORD* address, WORD* port, BYTE* buffer, unsigned* length, DWORD timeout);
// Port 0: the peer port. 0; 27; 13; 14.
COMERR UDP2SendBuffer(WORD handle, DWORD address, WORD port, const BYTE* buffer, unsigned length, DWORD timeout,
                      BOOL broadcast_allowed);
UINT comudp2_event_flag(WORD handle);
void comudp2_print_message(const char* tag, DWORD address, WORD port, const BYTE* buffer, unsigned length);

// ---- Third table ----

void UDP3Init();
COMERR UDP3Install(WORD hardware_port, DWORD local_ip_addr, WORD source_port, BOOL blocking, WORD* handle);
COMERR UDP3Uninstall(WORD handle);
COMERR UDP3ReceiveBuffer(WORD handle, DWORD* address, WORD* port, BYTE* buffer, unsigned* length, DWORD timeout);
// Sends to the port given; nothing is stamped.
COMERR UDP3SendBuffer(WORD handle, DWORD address, WORD port, const BYTE* buffer, unsigned length, DWORD timeout);
UINT comudp3_event_flag(WORD handle);
void comudp3_print_message(const char* tag, DWORD address, WORD port, const BYTE* buffer, unsigned length);
// The platform's error number, traced with its name ("Show ComUdp", verbosity 0x01).
int comudp3_get_last_error(WORD handle, int line);
// UIPDEVT_UDPTX / UIPDEVT_UDPRX to the front panel at most once per 1,000 ms of the
// executive's clock per direction and handle; another event is a FATAL report.
void comudp3_zez_report(WORD handle, WORD event, WORD iptype, DWORD address, WORD port, int line);
