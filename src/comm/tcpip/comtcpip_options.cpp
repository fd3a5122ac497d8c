// Start-up settings of the TCP handle layer (written by the option processor).
#include "comm/tcpip/comtcpip.h"

BOOL TCPIP_connect_delay = TRUE;
WORD TCPIP_connect_delay_time = 200;
