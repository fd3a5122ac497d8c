// The tables of the table pages of page types 1, 4, 5, 9 and 32 (the comm-debug page's
// is comm_debug_table.cpp), and their hand-over to the debug console.
#include "comm_debug_table.h"

#include "comm/serial/comasync.h"
#include "config/cfg_msgtab.h"
#include "config/console/qmxcona.h"
#include "diag/dbgpage.h"
#include "gpi/dio5312_internal.h"
#include "platform/paths.h"
#include "platform/version.h"

namespace {
// The help page's limits of the router store.
const DWORD dbg_max_ro_total = 8192;
const DWORD dbg_max_ri_total = 16384;
const DWORD dbg_max_ro_per_router = 4096;
const DWORD dbg_max_ri_per_router = 4096;
}  // namespace

// Page type 1, "Help".
const DATA_DISPLAY help_table[] = {
    {"", 0, 3, 1, DT_STRING, QMX_1000_version, 80, -1, FALSE, FALSE},
    {nullptr, 0, 3, 60, DT_TIME, nullptr, 1, -1, FALSE, FALSE},
    {nullptr, 0, 4, 60, DT_DATE, nullptr, 1, -1, FALSE, FALSE},
    {nullptr, 0, 4, 1, DT_STRING, "Compiled", 1, -1, FALSE, FALSE},
    {nullptr, 0, 4, 10, DT_STRING, __DATE__, 1, -1, FALSE, FALSE},
    {nullptr, 0, 4, 22, DT_STRING, __TIME__, 1, -1, FALSE, FALSE},
    {nullptr, 0, 5, 1, DT_STRING, "Cfg path", 1, -1, FALSE, FALSE},
    {nullptr, 0, 5, 10, DT_STRING, fileuser_cfg_path, 79, -1, FALSE, FALSE},
    {"", 0, 7, 1, DT_STRING, "CTL-F1        Profile start", 1, -1, FALSE, FALSE},
    {"", 0, 8, 1, DT_STRING, "CTL-F2        Profile end", 1, -1, FALSE, FALSE},
    {"", 0, 9, 1, DT_STRING, "F9            Dump memory size", 1, -1, FALSE, FALSE},
    {"", 0, 10, 1, DT_STRING, "CTL-F9        Dump memory usage", 1, -1, FALSE, FALSE},
    {"", 0, 11, 1, DT_STRING, "CTL-F10       Activate log file", 1, -1, FALSE, FALSE},
    {"", 0, 12, 1, DT_STRING, "F10           Dump log file", 1, -1, FALSE, FALSE},
    {"", 0, 13, 1, DT_STRING, "ALT_F10       Dump devices & sockets", 1, -1, FALSE, FALSE},
    {"", 0, 14, 1, DT_STRING, "F11           Dump ID Files", 1, -1, FALSE, FALSE},
    {"", 0, 15, 1, DT_STRING, "CTL-A,CTRL-E  Exit to command prompt", 1, -1, FALSE, FALSE},
    {"", 0, 16, 1, DT_STRING, "CTL-A,CTRL-D  Delete config", 1, -1, FALSE, FALSE},
    {"", 0, 17, 1, DT_STRING, "CTL-A,CTRL-R  Reboot", 1, -1, FALSE, FALSE},
    {"", 0, 18, 1, DT_STRING, "CTL PG UP/DN  debug screen ", 1, -1, FALSE, FALSE},
    {"", 0, 19, 1, DT_STRING, "PG UP/DN      debug screen page", 1, -1, FALSE, FALSE},
    {"", 0, 20, 1, DT_STRING, "DEL           Clear counters", 1, -1, FALSE, FALSE},
    {"", 0, 7, 40, DT_STRING, "S or s - Disable screen", 1, -1, FALSE, FALSE},
    {"", 0, 8, 40, DT_STRING, "Z or z - Disable std msgs", 1, -1, FALSE, FALSE},
    {"", 0, 9, 40, DT_STRING, "clt-W  - Toggle watchdog", 1, -1, FALSE, FALSE},
    {"", 0, 10, 40, DT_STRING, "clt-X  - Dump log array ", 1, -1, FALSE, FALSE},
    {"Max Total Rtr Op", 1, 11, 1, DT_DWORD, &dbg_max_ro_total, 1, -1, FALSE, FALSE},
    {"Max Total Rtr Ip", 1, 12, 1, DT_DWORD, &dbg_max_ri_total, 1, -1, FALSE, FALSE},
    {"Max Op per Rtr", 1, 13, 1, DT_DWORD, &dbg_max_ro_per_router, 1, -1, FALSE, FALSE},
    {"Max Ip per Rtr", 1, 14, 1, DT_DWORD, &dbg_max_ri_per_router, 1, -1, FALSE, FALSE},
    DATA_DISPLAY_END,
};

// Page type 4, "Console debug ": the configuration console link.
const DATA_DISPLAY console_table[] = {
    {"Zero tx count", 0, 3, 1, DT_BYTE, &QMXcona_event[48], 1, -1, FALSE, FALSE},
    {"No data", 0, 4, 1, DT_BYTE, &QMXcona_event[49], 1, -1, FALSE, FALSE},
    {"Overrun", 0, 5, 1, DT_BYTE, &QMXcona_event[50], 1, -1, FALSE, FALSE},
    {"RX error", 0, 6, 1, DT_BYTE, &QMXcona_event[51], 1, -1, FALSE, FALSE},
    {"RX Bad SOM", 0, 7, 1, DT_BYTE, &QMXcona_event[52], 1, -1, FALSE, FALSE},
    {"RX Bad char", 0, 8, 1, DT_BYTE, &QMXcona_event[53], 1, -1, FALSE, FALSE},
    {"RX Bad length", 0, 9, 1, DT_BYTE, &QMXcona_event[54], 1, -1, FALSE, FALSE},
    {"RX Bad CRC", 0, 10, 1, DT_BYTE, &QMXcona_event[55], 1, -1, FALSE, FALSE},
    {"RX buffer", 0, 11, 1, DT_BYTE, &QMXcona_event[71], 1, -1, FALSE, FALSE},
    {"No ack: rxbuf", 0, 12, 1, DT_BYTE, &QMXcona_event[84], 1, -1, FALSE, FALSE},
    {"TX seq error", 0, 13, 1, DT_BYTE, &QMXcona_event[57], 1, -1, FALSE, FALSE},
    {"TX bad crc", 0, 14, 1, DT_BYTE, &QMXcona_event[57], 1, -1, FALSE, FALSE},
    {"TX buffer", 0, 15, 1, DT_BYTE, &QMXcona_event[72], 1, -1, FALSE, FALSE},
    {"Msg unknown", 0, 16, 1, DT_BYTE, &QMXcona_event[58], 1, -1, FALSE, FALSE},
    {"Bytecount err", 0, 17, 1, DT_BYTE, &QMXcona_event[59], 1, -1, FALSE, FALSE},
    {"Tx Task", 0, 18, 1, DT_ARRAY_BYTE_F3, &QMXcona_event[85], 8, -1, FALSE, FALSE},
    {"RX interval", 0, 19, 1, DT_WORD, debug_zero_block, 1, -1, FALSE, FALSE},  // the console receive interval: owner not built
    {"RX logcount", 0, 20, 1, DT_WORD, debug_zero_block, 1, -1, FALSE, FALSE},  // the console receive log count: owner not built
    {"TxAckDelay", 0, 21, 1, DT_WORD, debug_zero_block, 1, -1, FALSE, FALSE},  // the configuration buffer acknowledge delay: owner not built
    {"Cfgbufque", 0, 22, 1, DT_DWORD, debug_zero_block, 1, -1, FALSE, FALSE},  // the configuration buffer queue length: owner not built
    {"Cfgbufunq", 0, 23, 1, DT_DWORD, debug_zero_block, 1, -1, FALSE, FALSE},  // the configuration buffer task time: owner not built
    {nullptr, 0, 23, 25, DT_ARRAY_BYTE_F3, &QMXcona_event[93], 5, -1, FALSE, FALSE},
    {"RX intpt", 0, 3, 50, DT_BYTE, &QMXcona_event[69], 1, -1, FALSE, FALSE},
    {"RX task", 0, 4, 50, DT_BYTE, &QMXcona_event[64], 1, -1, FALSE, FALSE},
    {"RX SOM", 0, 5, 50, DT_BYTE, &QMXcona_event[75], 1, -1, FALSE, FALSE},
    {"RX SOM (idle)", 0, 6, 50, DT_BYTE, &QMXcona_event[75], 1, -1, FALSE, FALSE},
    {"RX CRLF (idle)", 0, 7, 50, DT_BYTE, &QMXcona_event[76], 1, -1, FALSE, FALSE},
    {"RX msg", 0, 8, 50, DT_BYTE, &QMXcona_event[66], 1, -1, FALSE, FALSE},
    {"RX ack", 0, 9, 50, DT_BYTE, &QMXcona_event[65], 1, -1, FALSE, FALSE},
    {"TX intpt", 0, 10, 50, DT_BYTE, &QMXcona_event[68], 1, -1, FALSE, FALSE},
    {"TX next", 0, 11, 50, DT_BYTE, &QMXcona_event[73], 1, -1, FALSE, FALSE},
    {"TX done", 0, 12, 50, DT_BYTE, &QMXcona_event[74], 1, -1, FALSE, FALSE},
    {"TX crc OK", 0, 13, 50, DT_BYTE, &QMXcona_event[60], 1, -1, FALSE, FALSE},
    {"TX retry", 0, 14, 50, DT_BYTE, &QMXcona_event[70], 1, -1, FALSE, FALSE},
    {"TX timeout", 0, 15, 50, DT_BYTE, &QMXcona_event[67], 1, -1, FALSE, FALSE},
    {"tx wait", 0, 16, 50, DT_WORD, &QMXcona_event[85], 1, -1, FALSE, FALSE},
    {"rxtimer", 0, 19, 50, DT_WORD, &async_workspace[1]._rx_timer, 1, -1, FALSE, FALSE},
    {"RX idle", 0, 20, 50, DT_BYTE, &QMXcona_event[80], 1, -1, FALSE, FALSE},
    {"RX length", 0, 21, 50, DT_BYTE, &QMXcona_event[81], 1, -1, FALSE, FALSE},
    {"RX body", 0, 22, 50, DT_BYTE, &QMXcona_event[82], 1, -1, FALSE, FALSE},
    {"RX crc", 0, 23, 50, DT_BYTE, &QMXcona_event[83], 1, -1, FALSE, FALSE},
    DATA_DISPLAY_END,
};

// Page type 5: read, stored and received counts and the blocked flag of each message type.
const DATA_DISPLAY message_type_table[] = {
    {"00 DR", 0, 3, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 3, 1, DT_WORD, &message_type_count1[0], 1, -1, FALSE, FALSE},
    {"", 0, 3, 6, DT_WORD, &message_type_count2[0], 1, -1, FALSE, FALSE},
    {"", 0, 3, 11, DT_WORD, &message_type_count3[0], 1, -1, FALSE, FALSE},
    {"", 0, 3, 16, DT_DWORD, &QMXMStrings_disable[0], 1, -1, FALSE, FALSE},
    {"01 DP", 0, 4, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 4, 1, DT_WORD, &message_type_count1[1], 1, -1, FALSE, FALSE},
    {"", 0, 4, 6, DT_WORD, &message_type_count2[1], 1, -1, FALSE, FALSE},
    {"", 0, 4, 11, DT_WORD, &message_type_count3[1], 1, -1, FALSE, FALSE},
    {"", 0, 4, 16, DT_DWORD, &QMXMStrings_disable[1], 1, -1, FALSE, FALSE},
    {"02 DN", 0, 5, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 5, 1, DT_WORD, &message_type_count1[2], 1, -1, FALSE, FALSE},
    {"", 0, 5, 6, DT_WORD, &message_type_count2[2], 1, -1, FALSE, FALSE},
    {"", 0, 5, 11, DT_WORD, &message_type_count3[2], 1, -1, FALSE, FALSE},
    {"", 0, 5, 16, DT_DWORD, &QMXMStrings_disable[2], 1, -1, FALSE, FALSE},
    {"03 SN", 0, 6, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 6, 1, DT_WORD, &message_type_count1[3], 1, -1, FALSE, FALSE},
    {"", 0, 6, 6, DT_WORD, &message_type_count2[3], 1, -1, FALSE, FALSE},
    {"", 0, 6, 11, DT_WORD, &message_type_count3[3], 1, -1, FALSE, FALSE},
    {"", 0, 6, 16, DT_DWORD, &QMXMStrings_disable[3], 1, -1, FALSE, FALSE},
    {"04 RI", 0, 7, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 7, 1, DT_WORD, &message_type_count1[4], 1, -1, FALSE, FALSE},
    {"", 0, 7, 6, DT_WORD, &message_type_count2[4], 1, -1, FALSE, FALSE},
    {"", 0, 7, 11, DT_WORD, &message_type_count3[4], 1, -1, FALSE, FALSE},
    {"", 0, 7, 16, DT_DWORD, &QMXMStrings_disable[4], 1, -1, FALSE, FALSE},
    {"05 RO", 0, 8, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 8, 1, DT_WORD, &message_type_count1[5], 1, -1, FALSE, FALSE},
    {"", 0, 8, 6, DT_WORD, &message_type_count2[5], 1, -1, FALSE, FALSE},
    {"", 0, 8, 11, DT_WORD, &message_type_count3[5], 1, -1, FALSE, FALSE},
    {"", 0, 8, 16, DT_DWORD, &QMXMStrings_disable[5], 1, -1, FALSE, FALSE},
    {"06 RCI", 0, 9, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 9, 1, DT_WORD, &message_type_count1[6], 1, -1, FALSE, FALSE},
    {"", 0, 9, 6, DT_WORD, &message_type_count2[6], 1, -1, FALSE, FALSE},
    {"", 0, 9, 11, DT_WORD, &message_type_count3[6], 1, -1, FALSE, FALSE},
    {"", 0, 9, 16, DT_DWORD, &QMXMStrings_disable[6], 1, -1, FALSE, FALSE},
    {"07 RCO", 0, 10, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 10, 1, DT_WORD, &message_type_count1[7], 1, -1, FALSE, FALSE},
    {"", 0, 10, 6, DT_WORD, &message_type_count2[7], 1, -1, FALSE, FALSE},
    {"", 0, 10, 11, DT_WORD, &message_type_count3[7], 1, -1, FALSE, FALSE},
    {"", 0, 10, 16, DT_DWORD, &QMXMStrings_disable[7], 1, -1, FALSE, FALSE},
    {"08 AI", 0, 11, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 11, 1, DT_WORD, &message_type_count1[8], 1, -1, FALSE, FALSE},
    {"", 0, 11, 6, DT_WORD, &message_type_count2[8], 1, -1, FALSE, FALSE},
    {"", 0, 11, 11, DT_WORD, &message_type_count3[8], 1, -1, FALSE, FALSE},
    {"", 0, 11, 16, DT_DWORD, &QMXMStrings_disable[8], 1, -1, FALSE, FALSE},
    {"09 DS", 0, 12, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 12, 1, DT_WORD, &message_type_count1[9], 1, -1, FALSE, FALSE},
    {"", 0, 12, 6, DT_WORD, &message_type_count2[9], 1, -1, FALSE, FALSE},
    {"", 0, 12, 11, DT_WORD, &message_type_count3[9], 1, -1, FALSE, FALSE},
    {"", 0, 12, 16, DT_DWORD, &QMXMStrings_disable[9], 1, -1, FALSE, FALSE},
    {"10 SD", 0, 13, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 13, 1, DT_WORD, &message_type_count1[10], 1, -1, FALSE, FALSE},
    {"", 0, 13, 6, DT_WORD, &message_type_count2[10], 1, -1, FALSE, FALSE},
    {"", 0, 13, 11, DT_WORD, &message_type_count3[10], 1, -1, FALSE, FALSE},
    {"", 0, 13, 16, DT_DWORD, &QMXMStrings_disable[10], 1, -1, FALSE, FALSE},
    {"11 SC", 0, 14, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 14, 1, DT_WORD, &message_type_count1[11], 1, -1, FALSE, FALSE},
    {"", 0, 14, 6, DT_WORD, &message_type_count2[11], 1, -1, FALSE, FALSE},
    {"", 0, 14, 11, DT_WORD, &message_type_count3[11], 1, -1, FALSE, FALSE},
    {"", 0, 14, 16, DT_DWORD, &QMXMStrings_disable[11], 1, -1, FALSE, FALSE},
    {"12 SA", 0, 15, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 15, 1, DT_WORD, &message_type_count1[12], 1, -1, FALSE, FALSE},
    {"", 0, 15, 6, DT_WORD, &message_type_count2[12], 1, -1, FALSE, FALSE},
    {"", 0, 15, 11, DT_WORD, &message_type_count3[12], 1, -1, FALSE, FALSE},
    {"", 0, 15, 16, DT_DWORD, &QMXMStrings_disable[12], 1, -1, FALSE, FALSE},
    {"13 VC", 0, 16, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 16, 1, DT_WORD, &message_type_count1[13], 1, -1, FALSE, FALSE},
    {"", 0, 16, 6, DT_WORD, &message_type_count2[13], 1, -1, FALSE, FALSE},
    {"", 0, 16, 11, DT_WORD, &message_type_count3[13], 1, -1, FALSE, FALSE},
    {"", 0, 16, 16, DT_DWORD, &QMXMStrings_disable[13], 1, -1, FALSE, FALSE},
    {"14 OC", 0, 17, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 17, 1, DT_WORD, &message_type_count1[14], 1, -1, FALSE, FALSE},
    {"", 0, 17, 6, DT_WORD, &message_type_count2[14], 1, -1, FALSE, FALSE},
    {"", 0, 17, 11, DT_WORD, &message_type_count3[14], 1, -1, FALSE, FALSE},
    {"", 0, 17, 16, DT_DWORD, &QMXMStrings_disable[14], 1, -1, FALSE, FALSE},
    {"15 DI", 0, 18, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 18, 1, DT_WORD, &message_type_count1[15], 1, -1, FALSE, FALSE},
    {"", 0, 18, 6, DT_WORD, &message_type_count2[15], 1, -1, FALSE, FALSE},
    {"", 0, 18, 11, DT_WORD, &message_type_count3[15], 1, -1, FALSE, FALSE},
    {"", 0, 18, 16, DT_DWORD, &QMXMStrings_disable[15], 1, -1, FALSE, FALSE},
    {"16 DO", 0, 19, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 19, 1, DT_WORD, &message_type_count1[16], 1, -1, FALSE, FALSE},
    {"", 0, 19, 6, DT_WORD, &message_type_count2[16], 1, -1, FALSE, FALSE},
    {"", 0, 19, 11, DT_WORD, &message_type_count3[16], 1, -1, FALSE, FALSE},
    {"", 0, 19, 16, DT_DWORD, &QMXMStrings_disable[16], 1, -1, FALSE, FALSE},
    {"17 LR", 0, 20, 1, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 20, 1, DT_WORD, &message_type_count1[17], 1, -1, FALSE, FALSE},
    {"", 0, 20, 6, DT_WORD, &message_type_count2[17], 1, -1, FALSE, FALSE},
    {"", 0, 20, 11, DT_WORD, &message_type_count3[17], 1, -1, FALSE, FALSE},
    {"", 0, 20, 16, DT_DWORD, &QMXMStrings_disable[17], 1, -1, FALSE, FALSE},
    {"36 DG", 0, 3, 40, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 3, 40, DT_WORD, &message_type_count1[36], 1, -1, FALSE, FALSE},
    {"", 0, 3, 45, DT_WORD, &message_type_count2[36], 1, -1, FALSE, FALSE},
    {"", 0, 3, 50, DT_WORD, &message_type_count3[36], 1, -1, FALSE, FALSE},
    {"", 0, 3, 55, DT_DWORD, &QMXMStrings_disable[36], 1, -1, FALSE, FALSE},
    {"37 NP", 0, 4, 40, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 4, 40, DT_WORD, &message_type_count1[37], 1, -1, FALSE, FALSE},
    {"", 0, 4, 45, DT_WORD, &message_type_count2[37], 1, -1, FALSE, FALSE},
    {"", 0, 4, 50, DT_WORD, &message_type_count3[37], 1, -1, FALSE, FALSE},
    {"", 0, 4, 55, DT_DWORD, &QMXMStrings_disable[37], 1, -1, FALSE, FALSE},
    {"38 PI", 0, 5, 40, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 5, 40, DT_WORD, &message_type_count1[38], 1, -1, FALSE, FALSE},
    {"", 0, 5, 45, DT_WORD, &message_type_count2[38], 1, -1, FALSE, FALSE},
    {"", 0, 5, 50, DT_WORD, &message_type_count3[38], 1, -1, FALSE, FALSE},
    {"", 0, 5, 55, DT_DWORD, &QMXMStrings_disable[38], 1, -1, FALSE, FALSE},
    {"39 VS", 0, 6, 40, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 6, 40, DT_WORD, &message_type_count1[39], 1, -1, FALSE, FALSE},
    {"", 0, 6, 45, DT_WORD, &message_type_count2[39], 1, -1, FALSE, FALSE},
    {"", 0, 6, 50, DT_WORD, &message_type_count3[39], 1, -1, FALSE, FALSE},
    {"", 0, 6, 55, DT_DWORD, &QMXMStrings_disable[39], 1, -1, FALSE, FALSE},
    {"40 TA", 0, 7, 40, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 7, 40, DT_WORD, &message_type_count1[40], 1, -1, FALSE, FALSE},
    {"", 0, 7, 45, DT_WORD, &message_type_count2[40], 1, -1, FALSE, FALSE},
    {"", 0, 7, 50, DT_WORD, &message_type_count3[40], 1, -1, FALSE, FALSE},
    {"", 0, 7, 55, DT_DWORD, &QMXMStrings_disable[40], 1, -1, FALSE, FALSE},
    {"41 PRR", 0, 8, 40, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 8, 40, DT_WORD, &message_type_count1[41], 1, -1, FALSE, FALSE},
    {"", 0, 8, 45, DT_WORD, &message_type_count2[41], 1, -1, FALSE, FALSE},
    {"", 0, 8, 50, DT_WORD, &message_type_count3[41], 1, -1, FALSE, FALSE},
    {"", 0, 8, 55, DT_DWORD, &QMXMStrings_disable[41], 1, -1, FALSE, FALSE},
    {"42 PRI", 0, 9, 40, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 9, 40, DT_WORD, &message_type_count1[42], 1, -1, FALSE, FALSE},
    {"", 0, 9, 45, DT_WORD, &message_type_count2[42], 1, -1, FALSE, FALSE},
    {"", 0, 9, 50, DT_WORD, &message_type_count3[42], 1, -1, FALSE, FALSE},
    {"", 0, 9, 55, DT_DWORD, &QMXMStrings_disable[42], 1, -1, FALSE, FALSE},
    {"43 PRO", 0, 10, 40, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 10, 40, DT_WORD, &message_type_count1[43], 1, -1, FALSE, FALSE},
    {"", 0, 10, 45, DT_WORD, &message_type_count2[43], 1, -1, FALSE, FALSE},
    {"", 0, 10, 50, DT_WORD, &message_type_count3[43], 1, -1, FALSE, FALSE},
    {"", 0, 10, 55, DT_DWORD, &QMXMStrings_disable[43], 1, -1, FALSE, FALSE},
    {"44 DT", 0, 11, 40, DT_STRING, nullptr, 1, -1, FALSE, FALSE},
    {"", 0, 11, 40, DT_WORD, &message_type_count1[44], 1, -1, FALSE, FALSE},
    {"", 0, 11, 45, DT_WORD, &message_type_count2[44], 1, -1, FALSE, FALSE},
    {"", 0, 11, 50, DT_WORD, &message_type_count3[44], 1, -1, FALSE, FALSE},
    {"", 0, 11, 55, DT_DWORD, &QMXMStrings_disable[44], 1, -1, FALSE, FALSE},
    DATA_DISPLAY_END,
};

// Page type 9, "5312 Devices ": one page per networked 5312 device.
const DATA_DISPLAY dev5312_table[] = {
    {"Device0", 0, 3, 1, DT_IPADDRESS, &dio5312_device[0].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 0, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[0]: owner not built
    {"OPChg Que     ", 0, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[0][58]: owner not built
    {"OPChg Err Qovf", 0, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[0][129]: owner not built
    {"OPChg SndFnc  ", 0, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[0][59]: owner not built
    {"OPChg Err Qnul", 0, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[0][126]: owner not built
    {"OPChg Err TxB ", 0, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[0][127]: owner not built
    {"OPChg Err Hdr ", 0, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[0][128]: owner not built
    {"OPChg Send    ", 0, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[0][62]: owner not built
    {"Tx'd Msg      ", 0, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[0][41]: owner not built
    {"Rx'd Ack     ", 0, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[0][32]: owner not built
    {"Tx retry      ", 0, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[0][117]: owner not built
    {"Retries done  ", 0, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[0][118]: owner not built
    {"Rx'd Msg      ", 0, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[0][104]: owner not built
    {"Tx Ack        ", 0, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[0][65]: owner not built
    {"Device1", 1, 3, 1, DT_IPADDRESS, &dio5312_device[1].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 1, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[1]: owner not built
    {"OPChg Que     ", 1, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[1][58]: owner not built
    {"OPChg Err Qovf", 1, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[1][129]: owner not built
    {"OPChg SndFnc  ", 1, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[1][59]: owner not built
    {"OPChg Err Qnul", 1, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[1][126]: owner not built
    {"OPChg Err TxB ", 1, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[1][127]: owner not built
    {"OPChg Err Hdr ", 1, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[1][128]: owner not built
    {"OPChg Send    ", 1, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[1][62]: owner not built
    {"Tx'd Msg      ", 1, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[1][41]: owner not built
    {"Rx'd Ack     ", 1, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[1][32]: owner not built
    {"Tx retry      ", 1, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[1][117]: owner not built
    {"Retries done  ", 1, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[1][118]: owner not built
    {"Rx'd Msg      ", 1, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[1][104]: owner not built
    {"Tx Ack        ", 1, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[1][65]: owner not built
    {"Device2", 2, 3, 1, DT_IPADDRESS, &dio5312_device[2].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 2, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[2]: owner not built
    {"OPChg Que     ", 2, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[2][58]: owner not built
    {"OPChg Err Qovf", 2, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[2][129]: owner not built
    {"OPChg SndFnc  ", 2, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[2][59]: owner not built
    {"OPChg Err Qnul", 2, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[2][126]: owner not built
    {"OPChg Err TxB ", 2, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[2][127]: owner not built
    {"OPChg Err Hdr ", 2, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[2][128]: owner not built
    {"OPChg Send    ", 2, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[2][62]: owner not built
    {"Tx'd Msg      ", 2, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[2][41]: owner not built
    {"Rx'd Ack     ", 2, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[2][32]: owner not built
    {"Tx retry      ", 2, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[2][117]: owner not built
    {"Retries done  ", 2, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[2][118]: owner not built
    {"Rx'd Msg      ", 2, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[2][104]: owner not built
    {"Tx Ack        ", 2, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[2][65]: owner not built
    {"Device3", 3, 3, 1, DT_IPADDRESS, &dio5312_device[3].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 3, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[3]: owner not built
    {"OPChg Que     ", 3, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[3][58]: owner not built
    {"OPChg Err Qovf", 3, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[3][129]: owner not built
    {"OPChg SndFnc  ", 3, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[3][59]: owner not built
    {"OPChg Err Qnul", 3, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[3][126]: owner not built
    {"OPChg Err TxB ", 3, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[3][127]: owner not built
    {"OPChg Err Hdr ", 3, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[3][128]: owner not built
    {"OPChg Send    ", 3, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[3][62]: owner not built
    {"Tx'd Msg      ", 3, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[3][41]: owner not built
    {"Rx'd Ack     ", 3, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[3][32]: owner not built
    {"Tx retry      ", 3, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[3][117]: owner not built
    {"Retries done  ", 3, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[3][118]: owner not built
    {"Rx'd Msg      ", 3, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[3][104]: owner not built
    {"Tx Ack        ", 3, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[3][65]: owner not built
    {"Device4", 4, 3, 1, DT_IPADDRESS, &dio5312_device[4].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 4, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[4]: owner not built
    {"OPChg Que     ", 4, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[4][58]: owner not built
    {"OPChg Err Qovf", 4, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[4][129]: owner not built
    {"OPChg SndFnc  ", 4, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[4][59]: owner not built
    {"OPChg Err Qnul", 4, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[4][126]: owner not built
    {"OPChg Err TxB ", 4, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[4][127]: owner not built
    {"OPChg Err Hdr ", 4, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[4][128]: owner not built
    {"OPChg Send    ", 4, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[4][62]: owner not built
    {"Tx'd Msg      ", 4, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[4][41]: owner not built
    {"Rx'd Ack     ", 4, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[4][32]: owner not built
    {"Tx retry      ", 4, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[4][117]: owner not built
    {"Retries done  ", 4, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[4][118]: owner not built
    {"Rx'd Msg      ", 4, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[4][104]: owner not built
    {"Tx Ack        ", 4, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[4][65]: owner not built
    {"Device5", 5, 3, 1, DT_IPADDRESS, &dio5312_device[5].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 5, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[5]: owner not built
    {"OPChg Que     ", 5, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[5][58]: owner not built
    {"OPChg Err Qovf", 5, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[5][129]: owner not built
    {"OPChg SndFnc  ", 5, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[5][59]: owner not built
    {"OPChg Err Qnul", 5, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[5][126]: owner not built
    {"OPChg Err TxB ", 5, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[5][127]: owner not built
    {"OPChg Err Hdr ", 5, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[5][128]: owner not built
    {"OPChg Send    ", 5, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[5][62]: owner not built
    {"Tx'd Msg      ", 5, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[5][41]: owner not built
    {"Rx'd Ack     ", 5, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[5][32]: owner not built
    {"Tx retry      ", 5, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[5][117]: owner not built
    {"Retries done  ", 5, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[5][118]: owner not built
    {"Rx'd Msg      ", 5, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[5][104]: owner not built
    {"Tx Ack        ", 5, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[5][65]: owner not built
    {"Device6", 6, 3, 1, DT_IPADDRESS, &dio5312_device[6].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 6, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[6]: owner not built
    {"OPChg Que     ", 6, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[6][58]: owner not built
    {"OPChg Err Qovf", 6, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[6][129]: owner not built
    {"OPChg SndFnc  ", 6, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[6][59]: owner not built
    {"OPChg Err Qnul", 6, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[6][126]: owner not built
    {"OPChg Err TxB ", 6, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[6][127]: owner not built
    {"OPChg Err Hdr ", 6, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[6][128]: owner not built
    {"OPChg Send    ", 6, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[6][62]: owner not built
    {"Tx'd Msg      ", 6, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[6][41]: owner not built
    {"Rx'd Ack     ", 6, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[6][32]: owner not built
    {"Tx retry      ", 6, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[6][117]: owner not built
    {"Retries done  ", 6, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[6][118]: owner not built
    {"Rx'd Msg      ", 6, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[6][104]: owner not built
    {"Tx Ack        ", 6, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[6][65]: owner not built
    {"Device7", 7, 3, 1, DT_IPADDRESS, &dio5312_device[7].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 7, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[7]: owner not built
    {"OPChg Que     ", 7, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[7][58]: owner not built
    {"OPChg Err Qovf", 7, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[7][129]: owner not built
    {"OPChg SndFnc  ", 7, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[7][59]: owner not built
    {"OPChg Err Qnul", 7, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[7][126]: owner not built
    {"OPChg Err TxB ", 7, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[7][127]: owner not built
    {"OPChg Err Hdr ", 7, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[7][128]: owner not built
    {"OPChg Send    ", 7, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[7][62]: owner not built
    {"Tx'd Msg      ", 7, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[7][41]: owner not built
    {"Rx'd Ack     ", 7, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[7][32]: owner not built
    {"Tx retry      ", 7, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[7][117]: owner not built
    {"Retries done  ", 7, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[7][118]: owner not built
    {"Rx'd Msg      ", 7, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[7][104]: owner not built
    {"Tx Ack        ", 7, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[7][65]: owner not built
    {"Device8", 8, 3, 1, DT_IPADDRESS, &dio5312_device[8].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 8, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[8]: owner not built
    {"OPChg Que     ", 8, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[8][58]: owner not built
    {"OPChg Err Qovf", 8, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[8][129]: owner not built
    {"OPChg SndFnc  ", 8, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[8][59]: owner not built
    {"OPChg Err Qnul", 8, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[8][126]: owner not built
    {"OPChg Err TxB ", 8, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[8][127]: owner not built
    {"OPChg Err Hdr ", 8, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[8][128]: owner not built
    {"OPChg Send    ", 8, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[8][62]: owner not built
    {"Tx'd Msg      ", 8, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[8][41]: owner not built
    {"Rx'd Ack     ", 8, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[8][32]: owner not built
    {"Tx retry      ", 8, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[8][117]: owner not built
    {"Retries done  ", 8, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[8][118]: owner not built
    {"Rx'd Msg      ", 8, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[8][104]: owner not built
    {"Tx Ack        ", 8, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[8][65]: owner not built
    {"Device9", 9, 3, 1, DT_IPADDRESS, &dio5312_device[9].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 9, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[9]: owner not built
    {"OPChg Que     ", 9, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[9][58]: owner not built
    {"OPChg Err Qovf", 9, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[9][129]: owner not built
    {"OPChg SndFnc  ", 9, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[9][59]: owner not built
    {"OPChg Err Qnul", 9, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[9][126]: owner not built
    {"OPChg Err TxB ", 9, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[9][127]: owner not built
    {"OPChg Err Hdr ", 9, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[9][128]: owner not built
    {"OPChg Send    ", 9, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[9][62]: owner not built
    {"Tx'd Msg      ", 9, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[9][41]: owner not built
    {"Rx'd Ack     ", 9, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[9][32]: owner not built
    {"Tx retry      ", 9, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[9][117]: owner not built
    {"Retries done  ", 9, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[9][118]: owner not built
    {"Rx'd Msg      ", 9, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[9][104]: owner not built
    {"Tx Ack        ", 9, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[9][65]: owner not built
    {"Device10", 10, 3, 1, DT_IPADDRESS, &dio5312_device[10].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 10, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[10]: owner not built
    {"OPChg Que     ", 10, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[10][58]: owner not built
    {"OPChg Err Qovf", 10, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[10][129]: owner not built
    {"OPChg SndFnc  ", 10, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[10][59]: owner not built
    {"OPChg Err Qnul", 10, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[10][126]: owner not built
    {"OPChg Err TxB ", 10, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[10][127]: owner not built
    {"OPChg Err Hdr ", 10, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[10][128]: owner not built
    {"OPChg Send    ", 10, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[10][62]: owner not built
    {"Tx'd Msg      ", 10, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[10][41]: owner not built
    {"Rx'd Ack     ", 10, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[10][32]: owner not built
    {"Tx retry      ", 10, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[10][117]: owner not built
    {"Retries done  ", 10, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[10][118]: owner not built
    {"Rx'd Msg      ", 10, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[10][104]: owner not built
    {"Tx Ack        ", 10, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[10][65]: owner not built
    {"Device11", 11, 3, 1, DT_IPADDRESS, &dio5312_device[11].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 11, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[11]: owner not built
    {"OPChg Que     ", 11, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[11][58]: owner not built
    {"OPChg Err Qovf", 11, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[11][129]: owner not built
    {"OPChg SndFnc  ", 11, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[11][59]: owner not built
    {"OPChg Err Qnul", 11, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[11][126]: owner not built
    {"OPChg Err TxB ", 11, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[11][127]: owner not built
    {"OPChg Err Hdr ", 11, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[11][128]: owner not built
    {"OPChg Send    ", 11, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[11][62]: owner not built
    {"Tx'd Msg      ", 11, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[11][41]: owner not built
    {"Rx'd Ack     ", 11, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[11][32]: owner not built
    {"Tx retry      ", 11, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[11][117]: owner not built
    {"Retries done  ", 11, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[11][118]: owner not built
    {"Rx'd Msg      ", 11, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[11][104]: owner not built
    {"Tx Ack        ", 11, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[11][65]: owner not built
    {"Device12", 12, 3, 1, DT_IPADDRESS, &dio5312_device[12].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 12, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[12]: owner not built
    {"OPChg Que     ", 12, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[12][58]: owner not built
    {"OPChg Err Qovf", 12, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[12][129]: owner not built
    {"OPChg SndFnc  ", 12, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[12][59]: owner not built
    {"OPChg Err Qnul", 12, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[12][126]: owner not built
    {"OPChg Err TxB ", 12, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[12][127]: owner not built
    {"OPChg Err Hdr ", 12, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[12][128]: owner not built
    {"OPChg Send    ", 12, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[12][62]: owner not built
    {"Tx'd Msg      ", 12, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[12][41]: owner not built
    {"Rx'd Ack     ", 12, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[12][32]: owner not built
    {"Tx retry      ", 12, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[12][117]: owner not built
    {"Retries done  ", 12, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[12][118]: owner not built
    {"Rx'd Msg      ", 12, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[12][104]: owner not built
    {"Tx Ack        ", 12, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[12][65]: owner not built
    {"Device13", 13, 3, 1, DT_IPADDRESS, &dio5312_device[13].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 13, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[13]: owner not built
    {"OPChg Que     ", 13, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[13][58]: owner not built
    {"OPChg Err Qovf", 13, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[13][129]: owner not built
    {"OPChg SndFnc  ", 13, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[13][59]: owner not built
    {"OPChg Err Qnul", 13, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[13][126]: owner not built
    {"OPChg Err TxB ", 13, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[13][127]: owner not built
    {"OPChg Err Hdr ", 13, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[13][128]: owner not built
    {"OPChg Send    ", 13, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[13][62]: owner not built
    {"Tx'd Msg      ", 13, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[13][41]: owner not built
    {"Rx'd Ack     ", 13, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[13][32]: owner not built
    {"Tx retry      ", 13, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[13][117]: owner not built
    {"Retries done  ", 13, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[13][118]: owner not built
    {"Rx'd Msg      ", 13, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[13][104]: owner not built
    {"Tx Ack        ", 13, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[13][65]: owner not built
    {"Device14", 14, 3, 1, DT_IPADDRESS, &dio5312_device[14].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 14, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[14]: owner not built
    {"OPChg Que     ", 14, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[14][58]: owner not built
    {"OPChg Err Qovf", 14, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[14][129]: owner not built
    {"OPChg SndFnc  ", 14, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[14][59]: owner not built
    {"OPChg Err Qnul", 14, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[14][126]: owner not built
    {"OPChg Err TxB ", 14, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[14][127]: owner not built
    {"OPChg Err Hdr ", 14, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[14][128]: owner not built
    {"OPChg Send    ", 14, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[14][62]: owner not built
    {"Tx'd Msg      ", 14, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[14][41]: owner not built
    {"Rx'd Ack     ", 14, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[14][32]: owner not built
    {"Tx retry      ", 14, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[14][117]: owner not built
    {"Retries done  ", 14, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[14][118]: owner not built
    {"Rx'd Msg      ", 14, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[14][104]: owner not built
    {"Tx Ack        ", 14, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[14][65]: owner not built
    {"Device15", 15, 3, 1, DT_IPADDRESS, &dio5312_device[15].ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 15, 4, 1, DT_ARRAY_BYTE, debug_zero_block, 192, -1, FALSE, FALSE},  // dio5312_device_event[15]: owner not built
    {"OPChg Que     ", 15, 17, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[15][58]: owner not built
    {"OPChg Err Qovf", 15, 18, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[15][129]: owner not built
    {"OPChg SndFnc  ", 15, 19, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[15][59]: owner not built
    {"OPChg Err Qnul", 15, 20, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[15][126]: owner not built
    {"OPChg Err TxB ", 15, 21, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[15][127]: owner not built
    {"OPChg Err Hdr ", 15, 22, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[15][128]: owner not built
    {"OPChg Send    ", 15, 23, 1, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[15][62]: owner not built
    {"Tx'd Msg      ", 15, 17, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[15][41]: owner not built
    {"Rx'd Ack     ", 15, 18, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[15][32]: owner not built
    {"Tx retry      ", 15, 19, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[15][117]: owner not built
    {"Retries done  ", 15, 20, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[15][118]: owner not built
    {"Rx'd Msg      ", 15, 22, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[15][104]: owner not built
    {"Tx Ack        ", 15, 23, 25, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // dio5312_device_event[15][65]: owner not built
    DATA_DISPLAY_END,
};

// Page type 32, "GBLNET info": the global network's event counters.
const DATA_DISPLAY gblnet_table[] = {
    {"Mgr", 0, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet manager events: owner not built
    {"0  ", 0, 9, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 0 events: owner not built
    {"1  ", 0, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 1 events: owner not built
    {"2  ", 1, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 2 events: owner not built
    {"3  ", 1, 9, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 3 events: owner not built
    {"4  ", 1, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 4 events: owner not built
    {"5  ", 2, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 5 events: owner not built
    {"6  ", 2, 9, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 6 events: owner not built
    {"7  ", 2, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 7 events: owner not built
    {"8  ", 3, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 8 events: owner not built
    {"9  ", 3, 9, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 9 events: owner not built
    {"10 ", 3, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 10 events: owner not built
    {"11 ", 4, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 11 events: owner not built
    {"12 ", 4, 9, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 12 events: owner not built
    {"13 ", 4, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 13 events: owner not built
    {"14 ", 5, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 14 events: owner not built
    {"15 ", 5, 9, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 15 events: owner not built
    {"16 ", 5, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 16 events: owner not built
    {"17 ", 6, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 17 events: owner not built
    {"18 ", 6, 9, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 18 events: owner not built
    {"19 ", 6, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 19 events: owner not built
    {"20 ", 7, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 20 events: owner not built
    {"21 ", 7, 9, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 21 events: owner not built
    {"22 ", 7, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 22 events: owner not built
    {"23 ", 8, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 23 events: owner not built
    {"24 ", 8, 9, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 24 events: owner not built
    {"25 ", 8, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 25 events: owner not built
    {"26 ", 9, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 26 events: owner not built
    {"27 ", 9, 9, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 27 events: owner not built
    {"28 ", 9, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 28 events: owner not built
    {"29 ", 10, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 29 events: owner not built
    {"30 ", 10, 9, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 30 events: owner not built
    {"31 ", 10, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 31 events: owner not built
    {"32 ", 11, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 32 events: owner not built
    {"33 ", 11, 9, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 33 events: owner not built
    {"34 ", 11, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 34 events: owner not built
    {"35 ", 12, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 35 events: owner not built
    {"36 ", 12, 9, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 36 events: owner not built
    {"37 ", 12, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 37 events: owner not built
    {"38 ", 13, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 38 events: owner not built
    {"39 ", 13, 9, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 39 events: owner not built
    {"40 ", 13, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 80, -1, FALSE, FALSE},  // gblnet node 40 events: owner not built
    DATA_DISPLAY_END,
};

void debug_pages_install() {
  dbg_page_table_set(DBG_SCREEN_DISPLAY_HELP, help_table);
  dbg_page_table_set(DBG_SCREEN_DISPLAY_SYSTEM_EVENT, comm_debug_table);
  dbg_page_table_set(DBG_SCREEN_DISPLAY_CONSOLE_EVENT, console_table);
  dbg_page_table_set(DBG_SCREEN_DISPLAY_MESSAGE_TYPES, message_type_table);
  dbg_page_table_set(DBG_SCREEN_DUMP_5312_DEVICE, dev5312_table);
  dbg_page_table_set(DBG_SCREEN_DISPLAY_GBLNET_DATA, gblnet_table);
}
