// The setup console protocol: a PC program finds the units (who-is-online), makes one
// identify itself (select/deselect) and manages its configuration folders, over UDP
// port 10021 (usually broadcast) and TCP port 10023. Every message is a packet-id
// datagram (comm/udp/ptcl5312.h); its data is a version string "001" NUL, a bitmap
// length L (two hex digits), the address and field bitmaps (L hex digits each) and
// fields "NN:value" NUL. The External Interface Port hands its "KMUDP001" messages to
// SetupQMX_rx_process with its own connection handle.
//
// Messages are handled one at a time: the dispatcher holds setupqmx_mx for the whole
// handling of a message.
#pragma once

#include <mutex>

#include "net/queryqmx.h"
#include "qmx_types.h"

constexpr WORD SETUPQMX_UDP_PORT = 10021;
constexpr WORD SETUPQMX_TCP_PORT = 10023;
constexpr unsigned SETUPQMX_RX_SIZE = 512;
constexpr unsigned SETUPQMX_DATA_SIZE = 2048;   // a reply's data area
constexpr WORD SETUPQMX_NETWORK_REPORT_MAX = 256;
constexpr WORD SETUPQMX_SOCKET_NONE = 0xFFFF;

extern WORD SetupQMX_udp_task_no;
extern WORD SetupQMX_tcp_task_no;
extern WORD SetupQMX_udp_socket;              // packet-id UDP handle; COMUDP_HANDLES none
extern WORD SetupQMX_tcp_listen_socket;       // TCP handles; SETUPQMX_SOCKET_NONE none
extern WORD SetupQMX_tcp_client_socket;
extern WORD SetupQMX_tcp_client_socket_new;
extern std::mutex setupqmx_mx;

// Where replies go: over UDP through `socket` to address and port (broadcast
// permitted; address and port 0: a broadcast to the handle's port from its receive
// socket), otherwise written to the connection `socket`. Tests put a recorder here.
extern void (*SetupQMX_send)(BOOL udp, WORD socket, DWORD address, WORD port, const BYTE* bytes, unsigned length);

// Start-up: init marks the TCP handles unset; setup opens UDP 10021 and the TCP server
// on 10023 with their tasks, when TCP/IP is installed.
void SetupQMX_init();
void SetupQMX_setup();
DWORD SetupQMX_udp_task(void* user_ptr);
DWORD SetupQMX_tcp_task(void* user_ptr);
void SetupQMX_PortCallback(WORD socket, WORD event);

// One received message, header included (`length` bytes). udp TRUE from the UDP task;
// FALSE from the TCP task and the External Interface Port (socket: the connection).
// A message shorter than the header, or whose DataLength runs past `length`, is dropped.
void SetupQMX_rx_process(BOOL udp, WORD socket, DWORD remote_ipaddress, WORD remote_port, const BYTE* buffer,
                         unsigned length);

// The address bitmap of a message's data; FALSE when the data does not hold a version
// string, a bitmap length of at most 4 and that many hexadecimal digits with data after.
BOOL GetAddressFieldBitmap(const BYTE* data, WORD length, WORD* bitmap);
// TRUE when the message's address fields name one of the unit's interfaces (its
// address in field 06 or its MAC in decimal in field 0d); that interface's row is left
// in comtcpip_network_devices_selected (0xFFFF when none matched).
BOOL SetupQMX_unit_selected(const BYTE* data, WORD length);

// The unit-network peer fields ("10:01:1,<id>,<address>" NUL ...), at most
// bufferSize bytes of whole entries; the bytes written.
WORD SetupQMX_network_report(char* buffer, WORD bufferSize);

// ---- The unit as a setup console for the front panel ----

// One device found on the LAN. An all-zero MAC marks an empty entry; used entries
// come first.
struct DEVICEONLINE_LIST {
  BOOL rep;  // changed since the panel last sent it
  BYTE mac[6];
  DWORD ip;
  DWORD subnet;
  DWORD gateway;
  int serial;
  WORD id;           // 0-55; 56 none
  char product[16];  // the application name without blanks
};
constexpr WORD DEVICEONLINE_ENTRIES = 224;
// The list as replies arrive, sorted; and the copy the front panel sends from (the
// entries that changed marked rep).
extern DEVICEONLINE_LIST deviceonline_list[DEVICEONLINE_ENTRIES];
extern DEVICEONLINE_LIST deviceonline_list_sorted[DEVICEONLINE_ENTRIES];

// The requests the unit sends as a console: with udp TRUE broadcast to UDP 10021 from
// the setup console's handle, else written to the connection `socket`. A MAC is a
// 64-bit number, bits 40-47 the first byte; roq TRUE names a networked I/O box, whose
// MAC field is written in hexadecimal.
void SetupQMX_transmit_whoisonline_message(BOOL udp, WORD socket);
void SetupQMX_transmit_select_message(BOOL udp, BOOL roq, unsigned long long mac, WORD socket);
void SetupQMX_transmit_setup_message(BOOL udp, BOOL roq, unsigned long long mac, unsigned long long ip,
                                     unsigned long long subnet, unsigned long long gateway, WORD socket);
// A who-is-online or device-set reply's data into the list; the panel is told when
// its copy changed.
void SetupQMX_receive_whoisonline_reply_message(const BYTE* data, WORD length);
// The list order: serial number (signed), then address (unsigned).
int serial_compare(const void* item1, const void* item2);

// A TCP stream framer: bytes in, whole messages (24-byte header and DataLength more)
// out. A header whose message cannot fit the frame buffer ends the stream: the push
// gives FALSE and the connection is dropped.
struct SETUPQMX_FRAMER {
  BYTE held[SETUPQMX_RX_SIZE];
  unsigned count;
};
// Adds bytes; calls take(message, length) for every whole message, in order.
template <typename Take>
BOOL setupqmx_framer_push(SETUPQMX_FRAMER* f, const BYTE* bytes, unsigned n, Take take);
unsigned setupqmx_frame_length(const BYTE* header);  // 24 + DataLength

template <typename Take>
BOOL setupqmx_framer_push(SETUPQMX_FRAMER* f, const BYTE* bytes, unsigned n, Take take) {
  for (unsigned i = 0; i < n; i++) {
    f->held[f->count++] = bytes[i];
    if (f->count < sizeof(PTCL5312_HEADER)) continue;
    const unsigned whole = setupqmx_frame_length(f->held);
    if (whole > sizeof f->held) {
      f->count = 0;
      return FALSE;
    }
    if (f->count == whole) {
      take(f->held, whole);
      f->count = 0;
    }
  }
  return TRUE;
}
