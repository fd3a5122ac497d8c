// Packet-id UDP layer: 64 handles, each a bound receive socket and an unbound
// transmit socket, a packet id stamped on every datagram sent and checked on every
// datagram received; and one broadcast socket per network adapter, so a broadcast
// leaves the unit on every adapter.
#pragma once

#include "platform/sysport.h"
#include "qmx_types.h"

constexpr int COMUDP_ADAPTERS = 4;

// One network adapter's broadcast socket and its address (host byte order). The
// socket is -1 until comudp_set_tx_network_adapter opens it (also after a failed
// open, for this adapter and the ones after it).
struct COMUDP_NETWORK_ADAPTER {
  SOCKET hsock;
  DWORD ip_address;
  DWORD subnetmask;
};
extern COMUDP_NETWORK_ADAPTER comudp_tx_adapter[COMUDP_ADAPTERS];

// Early network start-up: every adapter without socket (-1), address and mask 0.
// Sockets already open are closed first, so a second call leaks nothing.
void UDPInit2();
