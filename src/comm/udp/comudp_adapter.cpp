// The adapter table of the packet-id UDP layer (see comudp.h).
#include <unistd.h>

#include "comm/udp/comudp.h"

COMUDP_NETWORK_ADAPTER comudp_tx_adapter[COMUDP_ADAPTERS] = {{-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};

void UDPInit2() {
  for (COMUDP_NETWORK_ADAPTER& a : comudp_tx_adapter) {
    if (a.hsock >= 0) close(a.hsock);
    a = {-1, 0, 0};
  }
}
