// The information panel ("HT" "QMXINFO": model, versions, network settings, memory and
// disk use, links to the log files) and the firmware form ("QMXFRM"), sent as page
// sections over the web console.
#pragma once

#include <cstdint>

#include "qmx_types.h"

BOOL wapi_qmxinfo_return(BYTE web_socket_index, const char* Command, const char* UserName, const char* PageName,
                         BOOL immediate);
BOOL wapi_qmxfirm_return(BYTE web_socket_index, const char* Command, const char* UserName, const char* PageName,
                         BOOL immediate);
// Writes NUL and ETX after msg_len bytes of msg (room for both needed) and sends them;
// nothing for a length of 0.
void wapi_send_htmlmsg(BYTE web_socket_index, char* msg, WORD msg_len, BOOL immediate);
// A byte count as text ("999 (Bytes)", "012,345 Bytes (12 KB)", "1,500,000 Bytes (2 MB)");
// 64-bit, so sizes of 4 GiB and more print in full. Its length.
WORD wapi_data_resource_print(char* text_buffer, WORD text_bufsiz, uint64_t value);
