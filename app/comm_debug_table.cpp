// The comm-debug page (page type 3, 96 pages): the unit's system values and network
// settings editor (page 1), changeover and watchdogs (2), tally traces (3) and the
// drivers' event-counter arrays (4-96). A row whose owner is not built yet points at
// the shared zero block and names in its comment the value it stands for; it draws 00
// until its owner points it at the real array.
#include "comm_debug_table.h"

#include "comm/comm_addr.h"
#include "comm/serial/comasync.h"
#include "comm/serial/comsync.h"
#include "comm/serial/serlib.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "config/cfgbuf.h"
#include "diag/dbgkeys.h"
#include "diag/zmodem/zmodem.h"
#include "drivers/multiviewer/avenue.h"
#include "drivers/multiviewer/zndr.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/multiviewer/kldo.h"
#include "drivers/switcher/gvg4000.h"
#include "drivers/switcher/kframe.h"
#include "drivers/switcher/m2100.h"
#include "drivers/switcher/mpk3040.h"
#include "drivers/switcher/mpkdd35.h"
#include "drivers/display/rdu_msge_port.h"
#include "drivers/display/rdunet.h"
#include "drivers/display/rdu2170.h"
#include "drivers/display/vipnet.h"
#include "drivers/display/avtk.h"
#include "drivers/inhouse/kmcp58.h"
#include "drivers/inhouse/kmr12.h"
#include "drivers/inhouse/kmw6a.h"
#include "drivers/inhouse/kmalma.h"
#include "drivers/names/adam.h"
#include "drivers/names/logger_line.h"
#include "drivers/names/zizu_link.h"
#include "drivers/layered/encore.h"
#include "drivers/layered/nv9000.h"
#include "drivers/layered/nvser.h"
#include "drivers/layered/sbeappl.h"
#include "drivers/layered/nvudp.h"
#include "drivers/layered/sms7.h"
#include "drivers/layered/sms7ndx.h"
#include "drivers/router/nexus.h"
#include "drivers/router/probel.h"
#include "drivers/router/snellwilcox.h"
#include "drivers/router/sonydvss.h"
#include "drivers/router/sonyname.h"
#include "drivers/serialrouter/bcs3000a.h"
#include "drivers/serialrouter/datateka.h"
#include "drivers/serialrouter/eos2000.h"
#include "drivers/serialrouter/horizona.h"
#include "drivers/serialrouter/leitcha.h"
#include "drivers/serialrouter/pesaa.h"
#include "drivers/switcher/bkds7700.h"
#include "drivers/switcher/kayenne.h"
#include "drivers/switcher/mvs8000.h"
#include "drivers/switcher/switcher_frame.h"
#include "drivers/switcher/tslswr_drivers.h"
#include "exec/exec.h"
#include "gpi/dio5311_internal.h"
#include "gpi/dio5312_internal.h"
#include "gpi/gpiport.h"
#include "panel/panel_options.h"
#include "panel/xover.h"
#include "panel/xover_watchdog.h"
#include "platform/dbgout.h"
#include "platform/screen.h"
#include "platform/timebase.h"
#include "system/option_globals.h"
#include "tally/tally.h"
#include "tally/tally_options.h"
#include "tally/tally_sdr.h"
#include "tally/tallyque.h"

// Rows of several data types point here, so the block is aligned to 8 bytes and a WORD or DWORD
// row can read it as directly as a byte row. Its size has to cover the longest span that any such
// row draws, which is the row's count times its element width: a DT_ARRAY_BYTE row with count 256
// reads 256 bytes, and a row type with wider elements reads more for the same count. Raise
// DEBUG_ZERO_BLOCK_SIZE before pointing a longer row here. Since many rows share the block it is
// const, and none of those rows carries the TRUE flag of the editable fields.
alignas(8) const BYTE debug_zero_block[DEBUG_ZERO_BLOCK_SIZE] = {};

namespace {
// The changeover keeps its two port-data bytes in one 16-bit word (data 1 low, data 2
// high) and its status in a word; the page reads their bytes in place.
static_assert(sizeof xover_port_data == sizeof(WORD) && sizeof xover_active_status == sizeof(WORD));
// The table takes pointers to many different types without a cast, so the compiler can't compare a
// row's display type with the variable behind it. These checks do that for two rows of the
// changeover page: XoverToggleFlags is drawn as DT_BYTE and must be one byte, and
// xover_watchdog_highest_elapsed is drawn as DT_DWORD and must be as wide as a DWORD. If either
// variable changes its width, the build stops here and the row's type has to change with it.
static_assert(sizeof XoverToggleFlags == 1 && sizeof xover_watchdog_highest_elapsed == sizeof(DWORD));
// The byte offsets used below hold only where the low byte of a word is stored first. With the
// port word at 0x3412, offset 0 gives 0x12 (data 1) and offset 1 gives 0x34 (data 2). On a
// big-endian target the two would change places, and the status row would show the high byte of
// its word, so such a build is refused.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
// Returns an address inside the live word, not a copy of its value, so a table row built once at
// start-up keeps pointing at the current port data. The argument must be 0 (data 1) or 1 (data 2);
// it isn't checked, and a larger value points past the word. The bit rows of the changeover page
// build on this: DT_BIT0 + 4 on byte 0 is bit 4 of the word (Local ready), while the same type on
// byte 1 is bit 12 of the word (Local B).
const BYTE* xover_port_byte(int which) { return reinterpret_cast<const BYTE*>(&xover_port_data) + which; }
// Points at the low byte of the status word, which is all that the DT_BYTE row "xover status"
// shows. A status of 0x0103 would appear there as 3, so a status value that needs the high byte
// also needs a wider row type.
const BYTE* xover_status_byte() { return reinterpret_cast<const BYTE*>(&xover_active_status); }
}  // namespace

// A row gives label (null for none), page counted from 0, screen row, column, type, data address
// and count. The count is in elements, not bytes, hence the sizeof divisions for the counter
// structs; it must stay within the array behind it. Rows of one page needn't be adjacent: those of
// pages 57 and 58 alternate, so select by the page field. Order still matters for Tab, which
// visits the rows flagged TRUE. Byte arrays need room below them: after one at screen row 3, the
// next block starts at 8 for 64 bytes, 10 for 96 and 12 for 128. Keep DATA_DISPLAY_END last.
const DATA_DISPLAY comm_debug_table[] = {
    {"Wtchdog on ", 0, 3, 1, DT_WORD, &watchdog_enabled, 1, -1, FALSE, FALSE},
    {"FastSave   ", 0, 3, 51, DT_WORD, &cfg_file_fast_save, 1, -1, FALSE, FALSE},
    {"Shared CPU ", 0, 4, 1, DT_WORD, &sharedCpuno, 1, -1, FALSE, FALSE},
    {"Sr blocking", 0, 4, 26, DT_WORD, &serial_blocking_enable, 1, -1, FALSE, FALSE},
    {"Tq CHgList", 0, 4, 51, DT_DWORD, &tally_queue_change_list_count, 1, -1, FALSE, FALSE},
    {"TskChk Ctr ", 0, 5, 1, DT_WORD, &TaskCheckCounter, 1, -1, FALSE, FALSE},
    {"Sys Eval   ", 0, 5, 26, DT_BYTE, debug_zero_block, 1, -1, FALSE, FALSE},  // tally_calc_count: owner not built
    {"SysErrCnt  ", 0, 5, 51, DT_WORD, &system_error_count, 1, -1, FALSE, FALSE},
    {"TskChk On  ", 0, 6, 1, DT_WORD, &exec_task_check_enable, 1, -1, FALSE, FALSE},
    {"TskChk Err ", 0, 6, 26, DT_WORD, &exec_task_report_error, 1, -1, FALSE, FALSE},
    {"Trace max", 0, 6, 51, DT_WORD, &trace_level_maximum, 1, -1, FALSE, FALSE},
    {nullptr, 0, 8, 1, DT_STRING, "Net Info:IPA,SNM,GTW,MAC Tab:Select F3:Execute F4:Discard", 1, -1, FALSE, FALSE},
    {nullptr, 0, 9, 1, DT_STRING, debug_zero_block, 8, -1, FALSE, FALSE},  // comtpcip_current_network_slot_name[0]: owner not built
    {nullptr, 0, 9, 9, DT_IPADDRESS, &comtcpip_local_network_info[0][0], 1, -1, TRUE, FALSE},
    {nullptr, 0, 9, 26, DT_IPADDRESS, &comtcpip_local_network_info[0][1], 1, -1, TRUE, FALSE},
    {nullptr, 0, 9, 43, DT_IPADDRESS, &comtcpip_local_network_info[0][2], 1, -1, TRUE, FALSE},
    {nullptr, 0, 9, 60, DT_MACADDRESS, comtcpip_local_network_macaddress[0], 1, -1, FALSE, FALSE},
    {nullptr, 0, 10, 1, DT_STRING, debug_zero_block, 8, -1, FALSE, FALSE},  // comtpcip_current_network_slot_name[1]: owner not built
    {nullptr, 0, 10, 9, DT_IPADDRESS, &comtcpip_local_network_info[1][0], 1, -1, TRUE, FALSE},
    {nullptr, 0, 10, 26, DT_IPADDRESS, &comtcpip_local_network_info[1][1], 1, -1, TRUE, FALSE},
    {nullptr, 0, 10, 43, DT_IPADDRESS, &comtcpip_local_network_info[1][2], 1, -1, TRUE, FALSE},
    {nullptr, 0, 10, 60, DT_MACADDRESS, comtcpip_local_network_macaddress[1], 1, -1, FALSE, FALSE},
    {nullptr, 0, 11, 1, DT_STRING, debug_zero_block, 8, -1, FALSE, FALSE},  // comtpcip_current_network_slot_name[2]: owner not built
    {nullptr, 0, 11, 9, DT_IPADDRESS, &comtcpip_local_network_info[2][0], 1, -1, TRUE, FALSE},
    {nullptr, 0, 11, 26, DT_IPADDRESS, &comtcpip_local_network_info[2][1], 1, -1, TRUE, FALSE},
    {nullptr, 0, 11, 43, DT_IPADDRESS, &comtcpip_local_network_info[2][2], 1, -1, TRUE, FALSE},
    {nullptr, 0, 11, 60, DT_MACADDRESS, comtcpip_local_network_macaddress[2], 1, -1, FALSE, FALSE},
    {nullptr, 0, 12, 1, DT_STRING, debug_zero_block, 8, -1, FALSE, FALSE},  // comtpcip_current_network_slot_name[3]: owner not built
    {nullptr, 0, 12, 9, DT_IPADDRESS, &comtcpip_local_network_info[3][0], 1, -1, TRUE, FALSE},
    {nullptr, 0, 12, 26, DT_IPADDRESS, &comtcpip_local_network_info[3][1], 1, -1, TRUE, FALSE},
    {nullptr, 0, 12, 43, DT_IPADDRESS, &comtcpip_local_network_info[3][2], 1, -1, TRUE, FALSE},
    {nullptr, 0, 12, 60, DT_MACADDRESS, comtcpip_local_network_macaddress[3], 1, -1, FALSE, FALSE},
    {nullptr, 0, 14, 1, DT_STRING, debug_zero_block, 8, -1, FALSE, FALSE},  // comtpcip_current_network_slot_name[0]: owner not built
    {nullptr, 0, 14, 9, DT_IPADDRESS, &comtcpip_local_network_info[0][3], 1, -1, TRUE, FALSE},
    {nullptr, 0, 14, 26, DT_IPADDRESS, &comtcpip_local_network_info[0][4], 1, -1, TRUE, FALSE},
    {nullptr, 0, 15, 1, DT_STRING, debug_zero_block, 8, -1, FALSE, FALSE},  // comtpcip_current_network_slot_name[1]: owner not built
    {nullptr, 0, 15, 9, DT_IPADDRESS, &comtcpip_local_network_info[1][3], 1, -1, TRUE, FALSE},
    {nullptr, 0, 15, 26, DT_IPADDRESS, &comtcpip_local_network_info[1][4], 1, -1, TRUE, FALSE},
    {nullptr, 0, 16, 1, DT_STRING, debug_zero_block, 8, -1, FALSE, FALSE},  // comtpcip_current_network_slot_name[2]: owner not built
    {nullptr, 0, 16, 9, DT_IPADDRESS, &comtcpip_local_network_info[2][3], 1, -1, TRUE, FALSE},
    {nullptr, 0, 16, 26, DT_IPADDRESS, &comtcpip_local_network_info[2][4], 1, -1, TRUE, FALSE},
    {nullptr, 0, 17, 1, DT_STRING, debug_zero_block, 8, -1, FALSE, FALSE},  // comtpcip_current_network_slot_name[3]: owner not built
    {nullptr, 0, 17, 9, DT_IPADDRESS, &comtcpip_local_network_info[3][3], 1, -1, TRUE, FALSE},
    {nullptr, 0, 17, 26, DT_IPADDRESS, &comtcpip_local_network_info[3][4], 1, -1, TRUE, FALSE},
    // The unit id stands after the address rows in the table, so Tab reaches the
    // addresses first.
    {"Interface# ", 0, 3, 26, DT_WORD, &my_interface_no, 1, -1, TRUE, FALSE},
    {nullptr, 0, 19, 1, DT_STRING, "TAB,type,ENTER,F3 to save and reboot>", 1, -1, FALSE, FALSE},
    {nullptr, 0, 19, 38, DT_STRING, edit_buffer, 32, -1, FALSE, FALSE},
    {"DbgIPAddress", 0, 20, 1, DT_IPADDRESS, &debug_ipaddress_edit, 1, -1, FALSE, FALSE},
    {nullptr, 0, 20, 34, DT_IPADDRESS, &debug_ipaddress, 1, -1, FALSE, FALSE},
    {nullptr, 0, 20, 52, DT_STRING, "F1:(Insert,n.n.n.n,Enter)", 1, -1, FALSE, FALSE},
    {"DbgThreadID", 0, 21, 1, DT_DWORD, &exec_current_thread, 1, -1, FALSE, FALSE},
    {nullptr, 0, 21, 52, DT_STRING, "F2:(Insert,n,Enter)", 1, -1, FALSE, FALSE},
    {"Switchover  ", 1, 3, 1, DT_BYTEHEX, xover_port_byte(0), 1, -1, FALSE, FALSE},
    {nullptr, 1, 3, 20, DT_BYTEHEX, xover_port_byte(1), 1, -1, FALSE, FALSE},
    {"xover status", 1, 3, 40, DT_BYTE, xover_status_byte(), 1, -1, FALSE, FALSE},
    {"xover defmode", 1, 3, 60, DT_WORD, &xover_mode, 1, -1, FALSE, FALSE},
    {"Task Monitor", 1, 4, 1, DT_WORD, &exec_task_check_enable, 1, -1, FALSE, FALSE},
    {nullptr, 1, 4, 24, DT_BYTE, &debug_flag[44], 1, -1, FALSE, FALSE},
    {nullptr, 1, 4, 29, DT_DWORD, &exec_task_check_timeout, 1, -1, FALSE, FALSE},
    {"XoverToggle", 1, 4, 40, DT_BYTE, &XoverToggleFlags, 1, -1, FALSE, FALSE},
    {"xover master", 1, 4, 60, DT_BYTE, &xover_master, 1, -1, FALSE, FALSE},
    {"Local ready", 1, 6, 1, static_cast<DATATYPE>(DT_BIT0 + 4), xover_port_byte(0), 1, -1, FALSE, FALSE},
    {"Local B", 1, 6, 40, static_cast<DATATYPE>(DT_BIT0 + 4), xover_port_byte(1), 1, -1, FALSE, FALSE},
    {"Remote ready", 1, 7, 1, static_cast<DATATYPE>(DT_BIT0 + 5), xover_port_byte(0), 1, -1, FALSE, FALSE},
    {"Local active", 1, 7, 40, static_cast<DATATYPE>(DT_BIT0 + 5), xover_port_byte(1), 1, -1, FALSE, FALSE},
    {"On", 1, 8, 1, static_cast<DATATYPE>(DT_BIT0 + 6), xover_port_byte(0), 1, -1, FALSE, FALSE},
    {"Off", 1, 8, 40, static_cast<DATATYPE>(DT_BIT0 + 6), xover_port_byte(1), 1, -1, FALSE, FALSE},
    {"Error", 1, 9, 1, static_cast<DATATYPE>(DT_BIT0 + 7), xover_port_byte(0), 1, -1, FALSE, FALSE},
    {"Manual", 1, 9, 40, static_cast<DATATYPE>(DT_BIT0 + 7), xover_port_byte(1), 1, -1, FALSE, FALSE},
    {nullptr, 1, 11, 1, DT_STRING, "XoverEvents task,check,cfgmsg,refmsg,maxtim", 1, -1, FALSE, FALSE},
    {nullptr, 1, 11, 45, DT_BYTE, &xover_event[0], 1, -1, FALSE, FALSE},
    {nullptr, 1, 11, 49, DT_BYTE, &xover_event[1], 1, -1, FALSE, FALSE},
    {nullptr, 1, 11, 53, DT_BYTE, &xover_event[2], 1, -1, FALSE, FALSE},
    {nullptr, 1, 11, 57, DT_BYTE, &xover_event[3], 1, -1, FALSE, FALSE},
    {nullptr, 1, 11, 61, DT_DWORD, &xover_watchdog_highest_elapsed, 1, -1, FALSE, FALSE},
    {"Wd Tick ", 1, 13, 1, DT_ARRAY_INT, watchdog_active, 16, -1, FALSE, FALSE},
    {nullptr, 1, 18, 1, DT_STRING, "SrErr:", 1, -1, FALSE, FALSE},
    {nullptr, 1, 18, 8, DT_STRING, "Rx,Tx,Rxerr,TxEr1,TxEr2", 1, -1, FALSE, FALSE},
    {nullptr, 1, 20, 1, DT_ARRAY_BYTE_F2, serial_debug_error[0], 5, -1, FALSE, FALSE},
    {nullptr, 1, 20, 17, DT_ARRAY_BYTE_F2, serial_debug_error[1], 5, -1, FALSE, FALSE},
    {nullptr, 1, 20, 33, DT_ARRAY_BYTE_F2, serial_debug_error[2], 5, -1, FALSE, FALSE},
    {nullptr, 1, 20, 49, DT_ARRAY_BYTE_F2, serial_debug_error[3], 5, -1, FALSE, FALSE},
    {nullptr, 1, 21, 1, DT_ARRAY_BYTE_F2, serial_debug_error[4], 5, -1, FALSE, FALSE},
    {nullptr, 1, 21, 17, DT_ARRAY_BYTE_F2, serial_debug_error[5], 5, -1, FALSE, FALSE},
    {nullptr, 1, 21, 33, DT_ARRAY_BYTE_F2, serial_debug_error[6], 5, -1, FALSE, FALSE},
    {nullptr, 1, 21, 49, DT_ARRAY_BYTE_F2, serial_debug_error[7], 5, -1, FALSE, FALSE},
    {nullptr, 1, 22, 1, DT_ARRAY_BYTE_F2, serial_debug_error[8], 5, -1, FALSE, FALSE},
    {nullptr, 1, 22, 17, DT_ARRAY_BYTE_F2, serial_debug_error[9], 5, -1, FALSE, FALSE},
    {nullptr, 1, 22, 33, DT_ARRAY_BYTE_F2, serial_debug_error[10], 5, -1, FALSE, FALSE},
    {nullptr, 1, 22, 49, DT_ARRAY_BYTE_F2, serial_debug_error[11], 5, -1, FALSE, FALSE},
    {nullptr, 1, 23, 1, DT_ARRAY_BYTE_F2, serial_debug_error[12], 5, -1, FALSE, FALSE},
    {"Trace max", 2, 3, 1, DT_WORD, &trace_level_maximum, 1, -1, FALSE, FALSE},
    {"Trace overflow", 2, 4, 1, DT_WORD, debug_zero_block, 1, -1, FALSE, FALSE},  // trace_overflow: owner not built
    {"Trace Ovrf", 2, 6, 1, DT_ARRAY_BYTE, debug_zero_block, 16, -1, FALSE, FALSE},  // debug_trace_level: owner not built
    {"Comasync", 3, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // comasync_event: owner not built
    {"tslswrc   ", 4, 3, 1, DT_ARRAY_BYTE, tslswrc_event, 128, -1, FALSE, FALSE},
    {"tslswrs   ", 5, 3, 1, DT_ARRAY_BYTE, tslswrs_event, 128, -1, FALSE, FALSE},
    {"ZIZU      ", 6, 3, 1, DT_ARRAY_BYTE, rdu_zizu_port_event[0], 192, -1, FALSE, FALSE},
    {"Datatek   ", 7, 3, 1, DT_ARRAY_BYTE, datateka_event, 128, -1, FALSE, FALSE},
    {"Tally Task", 7, 12, 1, DT_ARRAY_DWORD, &tally_event, static_cast<WORD>(sizeof tally_event / sizeof(DWORD)), -1, FALSE, FALSE},  // the tally task counts in named 32-bit counters
    {"00:CalcPost[0]", 8, 3, 1, DT_DWORD, &tally_event.calc_post[0], 1, -1, FALSE, FALSE},
    {"01:CalcPost[1]", 8, 3, 21, DT_DWORD, &tally_event.calc_post[1], 1, -1, FALSE, FALSE},
    {"02:CalcPost[2]", 8, 3, 41, DT_DWORD, &tally_event.calc_post[2], 1, -1, FALSE, FALSE},
    {"03:CalcPost2", 8, 3, 61, DT_DWORD, &tally_event.calc_post2, 1, -1, FALSE, FALSE},
    {"04:NsSent", 8, 4, 1, DT_DWORD, &tally_event.nonstatic_sent, 1, -1, FALSE, FALSE},
    {"05:NsHeld", 8, 4, 21, DT_DWORD, &tally_event.nonstatic_withheld, 1, -1, FALSE, FALSE},
    {"06:Passes", 8, 4, 41, DT_DWORD, &tally_event.passes, 1, -1, FALSE, FALSE},
    {"07:Deferred", 8, 4, 61, DT_DWORD, &tally_event.deferred, 1, -1, FALSE, FALSE},
    {"08:Dropped", 8, 5, 1, DT_DWORD, &tally_event.dropped, 1, -1, FALSE, FALSE},
    {"09:Walks", 8, 5, 21, DT_DWORD, &tally_event.walks_started, 1, -1, FALSE, FALSE},
    {"TlyQueEvt", 9, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 256, -1, FALSE, FALSE},  // debug_tally_queue_event: owner not built
    {"CfgBuf", 10, 3, 1, DT_ARRAY_BYTE, cfgbuf_event, 128, -1, FALSE, FALSE},
    {"Logger", 10, 12, 1, DT_ARRAY_BYTE, rdu_logger_event, 128, -1, FALSE, FALSE},
    {"Encore", 11, 3, 1, DT_ARRAY_BYTE, encorea_event, 256, -1, FALSE, FALSE},
    {"QMXTM", 12, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // TmPortDebugEvent: owner not built
    {"SNWLX", 12, 12, 1, DT_ARRAY_BYTE, snellwilcox_event, 64, -1, FALSE, FALSE},
    {"Evaluate", 12, 17, 1, DT_DWORD, debug_zero_block, 1, -1, FALSE, FALSE},  // debug_evaluation_counter: owner not built
    {"TLYST", 12, 21, 1, DT_DWORD, &tally_start_time, 1, -1, FALSE, FALSE},
    {"FUDTM", 12, 21, 20, DT_DWORD, debug_zero_block, 1, -1, FALSE, FALSE},  // roc_forced_update_timer: owner not built
    {"NVUDP  ", 13, 3, 1, DT_ARRAY_LOGWORD, nvudp_event, 128, -1, FALSE, FALSE},
    {"HLRCE  ", 13, 14, 1, DT_ARRAY_LOGWORD, debug_zero_block, 128, -1, FALSE, FALSE},  // hlrce_event: owner not built
    {"ZEZ1   ", 14, 3, 1, DT_ARRAY_LOGWORD, debug_zero_block, 256, -1, FALSE, FALSE},  // zez_port_event[0]: owner not built
    {"UIPBTL1", 15, 3, 1, DT_ARRAY_LOGWORD, debug_zero_block, 256, -1, FALSE, FALSE},  // uipbtl_event[0]: owner not built
    {"ZEZ2   ", 16, 3, 1, DT_ARRAY_LOGWORD, debug_zero_block, 256, -1, FALSE, FALSE},  // zez_port_event[1]: owner not built
    {"UIPBTL2", 17, 3, 1, DT_ARRAY_LOGWORD, debug_zero_block, 256, -1, FALSE, FALSE},  // uipbtl_event[1]: owner not built
    {"TSLS   ", 18, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 96, -1, FALSE, FALSE},  // rdutsls_event: owner not built
    {"TSLU   ", 18, 10, 1, DT_ARRAY_BYTE, debug_zero_block, 96, -1, FALSE, FALSE},  // rdutslu_event: owner not built
    {"TSLC   ", 18, 17, 1, DT_ARRAY_BYTE, debug_zero_block, 96, -1, FALSE, FALSE},  // rdutslc_event[0]: owner not built
    {"SDRWT  ", 19, 3, 1, DT_ARRAY_DWORD, &SDRwaitEvent, static_cast<WORD>(sizeof SDRwaitEvent / sizeof(DWORD)), -1, FALSE, FALSE},  // the wait counters are named 32-bit counters
    {"SBE    ", 19, 6, 1, DT_ARRAY_BYTE, SBEa_event, 128, -1, FALSE, FALSE},
    {"NEXUS  ", 19, 15, 1, DT_ARRAY_BYTE, nexus_event, 128, -1, FALSE, FALSE},
    {"4000   ", 20, 3, 1, DT_ARRAY_BYTE, gvg4000a_event, 64, -1, FALSE, FALSE},
    {"RDU    ", 20, 8, 1, DT_ARRAY_BYTE, rdu_msge::rdu_msg_event, 128, -1, FALSE, FALSE},
    {"2170   ", 21, 3, 1, DT_ARRAY_BYTE, rdu2170::rdu2170_event, 64, -1, FALSE, FALSE},
    {"AVTK   ", 21, 8, 1, DT_ARRAY_BYTE, avtk::avtk_msg_event, 96, -1, FALSE, FALSE},
    {"HARRISe", 21, 15, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // harrise_event: owner not built
    {"GPIPORT", 22, 3, 1, DT_ARRAY_BYTE, gpiport_debug_event, 128, -1, FALSE, FALSE},
    {"TCR    ", 22, 12, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // tcr_debug_event: owner not built
    {"ZOVIR0", 23, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // zovir_event[0]: owner not built
    {"ZOVIR1", 23, 12, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // zovir_event[1]: owner not built
    {"ZOVIR2", 24, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // zovir_event[2]: owner not built
    {"ZOVIR3", 24, 12, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // zovir_event[3]: owner not built
    {"ZOVIR4", 25, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // zovir_event[4]: owner not built
    {"ZOVIR5", 25, 12, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // zovir_event[5]: owner not built
    {"ZOVIR6", 26, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // zovir_event[6]: owner not built
    {"ZOVIR7", 26, 12, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // zovir_event[7]: owner not built
    {"RPP0", 27, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // rpp_event[0]: owner not built
    {"RPP1", 27, 12, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // rpp_event[1]: owner not built
    {"RPP2", 28, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // rpp_event[2]: owner not built
    {"RPP3", 28, 12, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // rpp_event[3]: owner not built
    {"RPP4", 29, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // rpp_event[4]: owner not built
    {"RPP5", 29, 12, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // rpp_event[5]: owner not built
    {"RPP6", 30, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // rpp_event[6]: owner not built
    {"RPP7", 30, 12, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // rpp_event[7]: owner not built
    {"RPPINP", 31, 3, 1, DT_ARRAY_BYTE_F4, debug_zero_block, 8, -1, FALSE, FALSE},  // rpp_port_ctrl[0] inputs: owner not built
    {nullptr, 31, 4, 1, DT_ARRAY_BYTE_F4, debug_zero_block, 8, -1, FALSE, FALSE},  // rpp_port_ctrl[1] inputs: owner not built
    {nullptr, 31, 5, 1, DT_ARRAY_BYTE_F4, debug_zero_block, 8, -1, FALSE, FALSE},  // rpp_port_ctrl[2] inputs: owner not built
    {nullptr, 31, 6, 1, DT_ARRAY_BYTE_F4, debug_zero_block, 8, -1, FALSE, FALSE},  // rpp_port_ctrl[3] inputs: owner not built
    {"KMCP58", 31, 8, 1, DT_ARRAY_BYTE, kmcp58_event, 128, -1, FALSE, FALSE},
    {"m2100 ", 31, 17, 1, DT_ARRAY_BYTE, m2100a_event, 96, -1, FALSE, FALSE},
    {"5311   ", 32, 3, 1, DT_ARRAY_BYTE, dio5311_event, 64, -1, FALSE, FALSE},
    {"5312   ", 32, 8, 1, DT_ARRAY_BYTE, dio5312_event, 192, -1, FALSE, FALSE},
    {"Leitch ", 33, 3, 1, DT_ARRAY_BYTE, leitcha_event, 64, -1, FALSE, FALSE},
    {"MPK3040", 33, 8, 1, DT_ARRAY_BYTE, mpk3040a_event, 96, -1, FALSE, FALSE},
    {"MPKDD35", 33, 15, 1, DT_ARRAY_BYTE, mpkDD35a_event, 96, -1, FALSE, FALSE},
    {"BTS    ", 34, 3, 1, DT_ARRAY_BYTE, bcs_event, 128, -1, FALSE, FALSE},
    {"KLDO   ", 34, 12, 1, DT_ARRAY_BYTE, kldo::kldo_event, 128, -1, FALSE, FALSE},
    {"MVS8000", 35, 3, 1, DT_ARRAY_BYTE, mvs8000_event, 128, -1, FALSE, FALSE},
    {"Pesa   ", 35, 12, 1, DT_ARRAY_BYTE, pesaa_event, 144, -1, FALSE, FALSE},
    {"horz   ", 36, 3, 1, DT_ARRAY_BYTE, horizona_event, 64, -1, FALSE, FALSE},
    {"QuartzE", 36, 8, 1, DT_ARRAY_BYTE, debug_zero_block, 256, -1, FALSE, FALSE},  // quartze_event: owner not built
    {"BKDS   ", 37, 3, 1, DT_ARRAY_BYTE, bkds7700_event, 256, -1, FALSE, FALSE},
    {"sbus   ", 38, 3, 1, DT_ARRAY_WORD, comsync_error, 64, -1, FALSE, FALSE},
    {"tblst  ", 38, 12, 1, DT_WORDHEX, &TableState[0], 1, -1, FALSE, FALSE},
    {"tblcrc1", 38, 12, 15, DT_WORDHEX, &TableDataCRC[0], 1, -1, FALSE, FALSE},
    {"tblcrc2", 38, 12, 30, DT_WORDHEX, &TableDataCRC[1], 1, -1, FALSE, FALSE},
    {"exptbl ", 38, 12, 45, DT_BYTEHEX, &expansion_table, 1, -1, FALSE, FALSE},
    {"exttbl ", 38, 12, 60, DT_WORDHEX, &extended_table, 1, -1, FALSE, FALSE},
    {"SnyPrfCnt", 38, 13, 1, DT_WORD, &sonyname_txname_prefs_count, 1, -1, FALSE, FALSE},
    {"SnyPrfNmes", 38, 13, 20, DT_ARRAY_WORD, sonyname_txname_prefs, 4, -1, FALSE, FALSE},
    {"SnyNmesLvl", 38, 13, 60, DT_STRING, sonyname_txname_level, 16, -1, FALSE, FALSE},
    {"DstNameCnt", 38, 14, 1, DT_WORD, &DestNameCounter, 1, -1, FALSE, FALSE},
    {"SrcNameCnt", 38, 14, 20, DT_WORD, &SourceNameCounter, 1, -1, FALSE, FALSE},
    {"ZNDR   ", 39, 3, 1, DT_ARRAY_BYTE, zandar_event, 96, -1, FALSE, FALSE},
    {"UtahE  ", 39, 10, 1, DT_ARRAY_BYTE, debug_zero_block, 128, -1, FALSE, FALSE},  // utahe_event: owner not built
    {"M21PNL", 40, 3, 1, DT_ARRAY_BYTE, m21pnla_event, 64, -1, FALSE, FALSE},
    {"KMALM  ", 40, 8, 1, DT_ARRAY_BYTE, kmalma_event, 256, -1, FALSE, FALSE},
    {"ADAM   ", 41, 3, 1, DT_ARRAY_BYTE, adam_event, 128, -1, FALSE, FALSE},
    {"KMW6   ", 41, 12, 1, DT_ARRAY_BYTE, kmw6a_event, 80, -1, FALSE, FALSE},
    {"NVISION", 42, 3, 1, DT_ARRAY_BYTE, nvision_event, 160, -1, FALSE, FALSE},
    {"AVENUE", 42, 14, 1, DT_ARRAY_BYTE, avenue_event, 128, -1, FALSE, FALSE},
    {"AVNU 0-9  ", 43, 3, 1, DT_ARRAY_AVENUE, avenue_device_status[0], 500, -1, FALSE, FALSE},
    {"AVNU 10-19", 44, 3, 1, DT_ARRAY_AVENUE, avenue_device_status[10], 500, -1, FALSE, FALSE},
    {"ZMODEM", 45, 3, 1, DT_ARRAY_BYTE, zmodem_event, 96, -1, FALSE, FALSE},
    {"KMR12 ", 45, 10, 1, DT_ARRAY_BYTE, kmr12_event, 96, -1, FALSE, FALSE},
    {nullptr, 46, 3, 1, DT_STRING, "KALYPSO    ", 1, -1, FALSE, FALSE},
    {" 0x0:idle  ", 46, 4, 1, DT_ARRAY_BYTE_F3, kalypso_event, 16, -1, FALSE, FALSE},
    {"0x10:CC2   ", 46, 5, 1, DT_ARRAY_BYTE_F3, kalypso_event + 0x10, 8, -1, FALSE, FALSE},
    {"0x18:gettbl", 46, 6, 1, DT_ARRAY_BYTE_F3, kalypso_event + 0x18, 8, -1, FALSE, FALSE},
    {"0x20:updcmd", 46, 7, 1, DT_ARRAY_BYTE_F3, kalypso_event + 0x20, 16, -1, FALSE, FALSE},
    {"0x40:debug ", 46, 8, 1, DT_ARRAY_BYTE_F3, kalypso_event + 0x40, 16, -1, FALSE, FALSE},
    {"0x50:errs  ", 46, 9, 1, DT_ARRAY_BYTE_F3, kalypso_event + 0x50, 16, -1, FALSE, FALSE},
    {"KAHUNA", 46, 11, 1, DT_ARRAY_BYTE, kalypso_event, 128, -1, FALSE, FALSE},
    {"KAYENNE", 46, 20, 1, DT_ARRAY_BYTE_F4, kayenne_table_debug[0], 15, -1, FALSE, FALSE},
    {nullptr, 46, 21, 1, DT_ARRAY_BYTE_F4, kayenne_table_debug[1], 15, -1, FALSE, FALSE},
    {nullptr, 47, 3, 1, DT_STRING, "KAYENNE    ", 1, -1, FALSE, FALSE},
    {"ME1    ", 47, 4, 1, DT_ARRAY_BYTE_F4, kayenne_table_me[0][0][0], 16, -1, FALSE, FALSE},
    {nullptr, 47, 5, 1, DT_ARRAY_BYTE_F4, kayenne_table_me[0][0][0] + 16, 23, -1, FALSE, FALSE},
    {"ME2    ", 47, 6, 1, DT_ARRAY_BYTE_F4, kayenne_table_me[0][1][0], 16, -1, FALSE, FALSE},
    {nullptr, 47, 7, 1, DT_ARRAY_BYTE_F4, kayenne_table_me[0][1][0] + 16, 23, -1, FALSE, FALSE},
    {"ME3    ", 47, 8, 1, DT_ARRAY_BYTE_F4, kayenne_table_me[0][2][0], 16, -1, FALSE, FALSE},
    {nullptr, 47, 9, 1, DT_ARRAY_BYTE_F4, kayenne_table_me[0][2][0] + 16, 23, -1, FALSE, FALSE},
    {"ME4    ", 47, 10, 1, DT_ARRAY_BYTE_F4, kayenne_table_me[0][3][0], 16, -1, FALSE, FALSE},
    {nullptr, 47, 11, 1, DT_ARRAY_BYTE_F4, kayenne_table_me[0][3][0] + 16, 23, -1, FALSE, FALSE},
    {"ME5    ", 47, 12, 1, DT_ARRAY_BYTE_F4, kayenne_table_me[0][4][0], 16, -1, FALSE, FALSE},
    {nullptr, 47, 13, 1, DT_ARRAY_BYTE_F4, kayenne_table_me[0][4][0] + 16, 23, -1, FALSE, FALSE},
    {"EX     ", 47, 14, 1, DT_ARRAY_BYTE_F4, kayenne_table_ex[0][0][0], 12, -1, FALSE, FALSE},
    {"SS     ", 47, 15, 1, DT_ARRAY_BYTE_F4, kayenne_table_ss[0][0][0], 8, -1, FALSE, FALSE},
    {"OP-GRP1", 47, 16, 1, DT_ARRAY_BYTE_F4, kayenne_table_op[0][0][0], 10, -1, FALSE, FALSE},
    {"OP-GRP2", 47, 17, 1, DT_ARRAY_BYTE_F4, kayenne_table_op[0][1][0], 10, -1, FALSE, FALSE},
    {"OP-GRP3", 47, 18, 1, DT_ARRAY_BYTE_F4, kayenne_table_op[0][2][0], 10, -1, FALSE, FALSE},
    {"OP-GRP4", 47, 19, 1, DT_ARRAY_BYTE_F4, kayenne_table_op[0][3][0], 10, -1, FALSE, FALSE},
    {"OP-GRP5", 47, 20, 1, DT_ARRAY_BYTE_F4, kayenne_table_op[0][4][0], 10, -1, FALSE, FALSE},
    {"OP-GRP6", 47, 21, 1, DT_ARRAY_BYTE_F4, kayenne_table_op[0][5][0], 10, -1, FALSE, FALSE},
    {"KAYENNE", 48, 3, 1, DT_ARRAY_BYTE, kalypso_event, 128, -1, FALSE, FALSE},
    {"K-Frame ", 49, 3, 1, DT_ARRAY_BYTE, kframe_event, 256, -1, FALSE, FALSE},
    {"K-Frame I/O Names", 50, 3, 1, DT_STRING, kframe_info[0], 80, -1, FALSE, FALSE},
    {nullptr, 50, 4, 1, DT_STRING, kframe_info[1], 80, -1, FALSE, FALSE},
    {nullptr, 50, 5, 1, DT_STRING, kframe_info[2], 80, -1, FALSE, FALSE},
    {nullptr, 51, 4, 1, DT_STRING, kframe_info[3], 80, -1, FALSE, FALSE},
    {nullptr, 51, 5, 1, DT_STRING, kframe_info[4], 80, -1, FALSE, FALSE},
    {nullptr, 51, 6, 1, DT_STRING, kframe_info[5], 80, -1, FALSE, FALSE},
    {nullptr, 51, 7, 1, DT_STRING, kframe_info[6], 80, -1, FALSE, FALSE},
    {nullptr, 51, 8, 1, DT_STRING, kframe_info[7], 80, -1, FALSE, FALSE},
    {nullptr, 51, 9, 1, DT_STRING, kframe_info[8], 80, -1, FALSE, FALSE},
    {nullptr, 51, 10, 1, DT_STRING, kframe_info[9], 80, -1, FALSE, FALSE},
    {nullptr, 51, 11, 1, DT_STRING, kframe_info[10], 80, -1, FALSE, FALSE},
    {nullptr, 51, 12, 1, DT_STRING, kframe_info[11], 80, -1, FALSE, FALSE},
    {nullptr, 51, 13, 1, DT_STRING, kframe_info[12], 80, -1, FALSE, FALSE},
    {nullptr, 51, 14, 1, DT_STRING, kframe_info[13], 80, -1, FALSE, FALSE},
    {nullptr, 51, 15, 1, DT_STRING, kframe_info[14], 80, -1, FALSE, FALSE},
    {nullptr, 51, 16, 1, DT_STRING, kframe_info[15], 80, -1, FALSE, FALSE},
    {nullptr, 51, 17, 1, DT_STRING, kframe_info[16], 80, -1, FALSE, FALSE},
    {nullptr, 51, 18, 1, DT_STRING, kframe_info[17], 80, -1, FALSE, FALSE},
    {nullptr, 51, 19, 1, DT_STRING, kframe_info[18], 80, -1, FALSE, FALSE},
    {nullptr, 51, 20, 1, DT_STRING, kframe_info[19], 80, -1, FALSE, FALSE},
    {nullptr, 51, 21, 1, DT_STRING, kframe_info[20], 80, -1, FALSE, FALSE},
    {nullptr, 51, 22, 1, DT_STRING, kframe_info[21], 80, -1, FALSE, FALSE},
    {nullptr, 52, 3, 1, DT_STRING, "EOS2000", 1, -1, FALSE, FALSE},
    {"00h Main timeout             ", 52, 4, 1, DT_BYTEHEX, &eos2000a_event[0], 1, -1, FALSE, FALSE},
    {"03h Main posted              ", 52, 5, 1, DT_BYTEHEX, &eos2000a_event[3], 1, -1, FALSE, FALSE},
    {"08h Tables present           ", 52, 6, 1, DT_BYTEHEX, &eos2000a_event[8], 1, -1, FALSE, FALSE},
    {"02h Periodic table request   ", 52, 7, 1, DT_BYTEHEX, &eos2000a_event[2], 1, -1, FALSE, FALSE},
    {"06h Tables pending           ", 52, 8, 1, DT_BYTEHEX, &eos2000a_event[6], 1, -1, FALSE, FALSE},
    {"07h TX Table req             ", 52, 9, 1, DT_BYTEHEX, &eos2000a_event[7], 1, -1, FALSE, FALSE},
    {"09h New table                ", 52, 10, 1, DT_BYTEHEX, &eos2000a_event[9], 1, -1, FALSE, FALSE},
    {"0ah Process table            ", 52, 11, 1, DT_BYTEHEX, &eos2000a_event[10], 1, -1, FALSE, FALSE},
    {"0ch No requests in progress  ", 52, 12, 1, DT_BYTEHEX, &eos2000a_event[12], 1, -1, FALSE, FALSE},
    {"0dh TX dest request          ", 52, 13, 1, DT_BYTEHEX, &eos2000a_event[13], 1, -1, FALSE, FALSE},
    {"0bh Process XPT message      ", 52, 14, 1, DT_BYTEHEX, &eos2000a_event[11], 1, -1, FALSE, FALSE},
    {"41h RX crc OK                ", 52, 15, 1, DT_BYTEHEX, &eos2000a_event[65], 1, -1, FALSE, FALSE},
    {"01h RX !idle                 ", 52, 16, 1, DT_BYTEHEX, &eos2000a_event[1], 1, -1, FALSE, FALSE},
    {"04h Main wait for TX         ", 52, 17, 1, DT_BYTEHEX, &eos2000a_event[4], 1, -1, FALSE, FALSE},
    {"05h TX table response        ", 52, 18, 1, DT_BYTEHEX, &eos2000a_event[5], 1, -1, FALSE, FALSE},
    {"10h-16h TX intpt             ", 52, 20, 1, DT_ARRAY_BYTE_F4, &eos2000a_event[16], 7, -1, FALSE, FALSE},
    {"20h-29h RX intpt,flow intpt  ", 52, 21, 1, DT_ARRAY_BYTE_F4, &eos2000a_event[32], 10, -1, FALSE, FALSE},
    {"30h-39h RX header            ", 52, 22, 1, DT_ARRAY_BYTE_F4, &eos2000a_event[48], 10, -1, FALSE, FALSE},
    {"42h-45H RXtbl:mne,lbl,mxp,xpt", 52, 23, 1, DT_ARRAY_BYTE_F4, &eos2000a_event[66], 4, -1, FALSE, FALSE},
    {"50h Receiver stuck           ", 52, 4, 40, DT_BYTEHEX, &eos2000a_event[80], 1, -1, FALSE, FALSE},
    {"51h Bad header               ", 52, 5, 40, DT_BYTEHEX, &eos2000a_event[81], 1, -1, FALSE, FALSE},
    {"52h Wrong ID                 ", 52, 6, 40, DT_BYTEHEX, &eos2000a_event[82], 1, -1, FALSE, FALSE},
    {"53h RX buffer overrun        ", 52, 7, 40, DT_BYTEHEX, &eos2000a_event[83], 1, -1, FALSE, FALSE},
    {"59h Message too big          ", 52, 8, 40, DT_BYTEHEX, &eos2000a_event[89], 1, -1, FALSE, FALSE},
    {"54h Bad CRC                  ", 52, 9, 40, DT_BYTEHEX, &eos2000a_event[84], 1, -1, FALSE, FALSE},
    {"55h Bad CRC                  ", 52, 10, 40, DT_BYTEHEX, &eos2000a_event[85], 1, -1, FALSE, FALSE},
    {"56h RX error                 ", 52, 11, 40, DT_BYTEHEX, &eos2000a_event[86], 1, -1, FALSE, FALSE},
    {"5fh RX overrun               ", 52, 12, 40, DT_BYTEHEX, &eos2000a_event[95], 1, -1, FALSE, FALSE},
    {"57h TX buffer overrun        ", 52, 13, 40, DT_BYTEHEX, &eos2000a_event[87], 1, -1, FALSE, FALSE},
    {"58h Null message             ", 52, 14, 40, DT_BYTEHEX, &eos2000a_event[88], 1, -1, FALSE, FALSE},
    {"5ch Table request timeout    ", 52, 15, 40, DT_BYTEHEX, &eos2000a_event[92], 1, -1, FALSE, FALSE},
    {"5dh Dest request timeout     ", 52, 16, 40, DT_BYTEHEX, &eos2000a_event[93], 1, -1, FALSE, FALSE},
    {"5eh Bad table received       ", 52, 17, 40, DT_BYTEHEX, &eos2000a_event[94], 1, -1, FALSE, FALSE},
    {"5ah CTS timeout              ", 52, 18, 40, DT_BYTEHEX, &eos2000a_event[90], 1, -1, FALSE, FALSE},
    {"EOS     ", 53, 3, 1, DT_ARRAY_BYTE, eos2000a_event, 96, -1, FALSE, FALSE},
    {nullptr, 54, 3, 1, DT_STRING, "PROBELGSP/GRP", 1, -1, FALSE, FALSE},
    {"main", 54, 4, 1, DT_BYTEHEX, &probela_event[63], 1, -1, FALSE, FALSE},
    {nullptr, 54, 4, 26, DT_BYTEHEX, &probela_event[64], 1, -1, FALSE, FALSE},
    {nullptr, 54, 4, 29, DT_BYTEHEX, &probela_event[70], 1, -1, FALSE, FALSE},
    {nullptr, 54, 4, 32, DT_BYTEHEX, &probela_event[71], 1, -1, FALSE, FALSE},
    {nullptr, 54, 4, 35, DT_BYTEHEX, &probela_event[72], 1, -1, FALSE, FALSE},
    {nullptr, 54, 4, 38, DT_BYTEHEX, &probela_event[73], 1, -1, FALSE, FALSE},
    {nullptr, 54, 4, 41, DT_BYTEHEX, &probela_event[74], 1, -1, FALSE, FALSE},
    {nullptr, 54, 4, 44, DT_BYTEHEX, &probela_event[75], 1, -1, FALSE, FALSE},
    {"Timed service", 54, 5, 1, DT_ARRAY_BYTE_F4, &probela_event[80], 9, -1, FALSE, FALSE},
    {"70:rx msg", 54, 6, 1, DT_ARRAY_BYTE_F4, &probela_event[70], 1, -1, FALSE, FALSE},
    {"71:rx cmd_tally", 54, 7, 1, DT_ARRAY_BYTE_F4, &probela_event[71], 1, -1, FALSE, FALSE},
    {"72:rx cmd_cnnctd", 54, 8, 1, DT_ARRAY_BYTE_F4, &probela_event[72], 1, -1, FALSE, FALSE},
    {"73,74:cmd other", 54, 9, 1, DT_ARRAY_BYTE_F4, &probela_event[73], 2, -1, FALSE, FALSE},
    {"3 / 9:rx som", 54, 10, 1, DT_ARRAY_BYTE_F4, &probela_event[9], 1, -1, FALSE, FALSE},
    {"10/11:rx eom OK", 54, 11, 1, DT_ARRAY_BYTE_F4, &probela_event[11], 1, -1, FALSE, FALSE},
    {"   13:rx ack", 54, 12, 1, DT_ARRAY_BYTE_F4, &probela_event[13], 1, -1, FALSE, FALSE},
    {"   15:rx nak", 54, 13, 1, DT_ARRAY_BYTE_F4, &probela_event[15], 1, -1, FALSE, FALSE},
    {"75/75:tx request", 54, 14, 1, DT_ARRAY_BYTE_F4, &probela_event[75], 1, -1, FALSE, FALSE},
    {"52:rx part msg", 54, 15, 1, DT_ARRAY_BYTE_F4, &probela_event[52], 1, -1, FALSE, FALSE},
    {"53:rx bad data", 54, 16, 1, DT_ARRAY_BYTE_F4, &probela_event[53], 6, -1, FALSE, FALSE},
    {"intpt", 54, 17, 1, DT_ARRAY_BYTE_F4, &probela_event[0], 1, -1, FALSE, FALSE},
    {"err intpt", 54, 18, 1, DT_ARRAY_BYTE_F4, &probela_event[36], 1, -1, FALSE, FALSE},
    {"rx buffer", 54, 19, 1, DT_ARRAY_BYTE_F4, &probela_event[32], 1, -1, FALSE, FALSE},
    {"38-53:rx error", 54, 20, 1, DT_ARRAY_BYTE_F4, &probela_event[38], 16, -1, FALSE, FALSE},
    {" 1-14:rx intpt", 54, 22, 1, DT_ARRAY_BYTE_F4, &probela_event[1], 14, -1, FALSE, FALSE},
    {"18:tx:snd,dne,buferr", 54, 23, 1, DT_BYTEHEX, &probela_event[18], 1, -1, FALSE, FALSE},
    {nullptr, 54, 23, 26, DT_BYTEHEX, &probela_event[19], 1, -1, FALSE, FALSE},
    {nullptr, 54, 23, 29, DT_BYTEHEX, &probela_event[33], 1, -1, FALSE, FALSE},
    {"40001  ", 55, 3, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[0][1], 34, -1, FALSE, FALSE},
    {"Auxbus ", 55, 4, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[0][35], 14, -1, FALSE, FALSE},
    {"Mixers ", 55, 5, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[0][49], 5, -1, FALSE, FALSE},
    {"DVE    ", 55, 6, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[0][54], 45, -1, FALSE, FALSE},
    {"ESXpt  ", 55, 7, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[0][99], 4, -1, FALSE, FALSE},
    {"PST    ", 55, 8, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[0][103], 1, -1, FALSE, FALSE},
    {"AuxTly ", 55, 9, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[0][104], 2, -1, FALSE, FALSE},
    {"Annex  ", 55, 10, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[0][106], 4, -1, FALSE, FALSE},
    {"Chksum ", 55, 11, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_table_checksum[0].cks, 1, -1, FALSE, FALSE},
    {"AUX1 Hi-t", 55, 18, 1, DT_BIT7, &_gvg4000a_new_table[0][99], 1, -1, FALSE, FALSE},
    {"Visi", 55, 18, 21, static_cast<DATATYPE>(DT_BIT0 + 6), &_gvg4000a_new_table[0][99], 1, -1, FALSE, FALSE},
    {"NoLp", 55, 18, 41, static_cast<DATATYPE>(DT_BIT0 + 4), &_gvg4000a_new_table[0][99], 1, -1, FALSE, FALSE},
    {"AUX2 Hi-t", 55, 19, 1, DT_BIT7, &_gvg4000a_new_table[0][100], 1, -1, FALSE, FALSE},
    {"Visi", 55, 19, 21, static_cast<DATATYPE>(DT_BIT0 + 6), &_gvg4000a_new_table[0][100], 1, -1, FALSE, FALSE},
    {"NoLp", 55, 19, 41, static_cast<DATATYPE>(DT_BIT0 + 4), &_gvg4000a_new_table[0][100], 1, -1, FALSE, FALSE},
    {"AUX3 Hi-t", 55, 20, 1, DT_BIT7, &_gvg4000a_new_table[0][101], 1, -1, FALSE, FALSE},
    {"Visi", 55, 20, 21, static_cast<DATATYPE>(DT_BIT0 + 6), &_gvg4000a_new_table[0][101], 1, -1, FALSE, FALSE},
    {"NoLp", 55, 20, 41, static_cast<DATATYPE>(DT_BIT0 + 4), &_gvg4000a_new_table[0][101], 1, -1, FALSE, FALSE},
    {"AUX4 Hi-t", 55, 21, 1, DT_BIT7, &_gvg4000a_new_table[0][102], 1, -1, FALSE, FALSE},
    {"Visi", 55, 21, 21, static_cast<DATATYPE>(DT_BIT0 + 6), &_gvg4000a_new_table[0][102], 1, -1, FALSE, FALSE},
    {"NoLp", 55, 21, 41, static_cast<DATATYPE>(DT_BIT0 + 4), &_gvg4000a_new_table[0][102], 1, -1, FALSE, FALSE},
    {"40002  ", 56, 3, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[1][1], 34, -1, FALSE, FALSE},
    {"Auxbus ", 56, 4, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[1][35], 14, -1, FALSE, FALSE},
    {"Mixers ", 56, 5, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[1][49], 5, -1, FALSE, FALSE},
    {"DVE    ", 56, 6, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[1][54], 45, -1, FALSE, FALSE},
    {"ESXpt  ", 56, 7, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[1][99], 4, -1, FALSE, FALSE},
    {"PST    ", 56, 8, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[1][103], 1, -1, FALSE, FALSE},
    {"AuxTly ", 56, 9, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[1][104], 2, -1, FALSE, FALSE},
    {"Annex  ", 56, 10, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_new_table[1][106], 4, -1, FALSE, FALSE},
    {"Chksum ", 56, 11, 1, DT_ARRAY_BYTE_F4, &_gvg4000a_table_checksum[1].cks, 1, -1, FALSE, FALSE},
    {"AUX1 Hi-t", 56, 18, 1, DT_BIT7, &_gvg4000a_new_table[1][99], 1, -1, FALSE, FALSE},
    {"Visi", 56, 18, 21, static_cast<DATATYPE>(DT_BIT0 + 6), &_gvg4000a_new_table[1][99], 1, -1, FALSE, FALSE},
    {"NoLp", 56, 18, 41, static_cast<DATATYPE>(DT_BIT0 + 4), &_gvg4000a_new_table[1][99], 1, -1, FALSE, FALSE},
    {"AUX2 Hi-t", 56, 19, 1, DT_BIT7, &_gvg4000a_new_table[1][100], 1, -1, FALSE, FALSE},
    {"Visi", 56, 19, 21, static_cast<DATATYPE>(DT_BIT0 + 6), &_gvg4000a_new_table[1][100], 1, -1, FALSE, FALSE},
    {"NoLp", 56, 19, 41, static_cast<DATATYPE>(DT_BIT0 + 4), &_gvg4000a_new_table[1][100], 1, -1, FALSE, FALSE},
    {"AUX3 Hi-t", 56, 20, 1, DT_BIT7, &_gvg4000a_new_table[1][101], 1, -1, FALSE, FALSE},
    {"Visi", 56, 20, 21, static_cast<DATATYPE>(DT_BIT0 + 6), &_gvg4000a_new_table[1][101], 1, -1, FALSE, FALSE},
    {"NoLp", 56, 20, 41, static_cast<DATATYPE>(DT_BIT0 + 4), &_gvg4000a_new_table[1][101], 1, -1, FALSE, FALSE},
    {"AUX4 Hi-t", 56, 21, 1, DT_BIT7, &_gvg4000a_new_table[1][102], 1, -1, FALSE, FALSE},
    {"Visi", 56, 21, 21, static_cast<DATATYPE>(DT_BIT0 + 6), &_gvg4000a_new_table[1][102], 1, -1, FALSE, FALSE},
    {"NoLp", 56, 21, 41, static_cast<DATATYPE>(DT_BIT0 + 4), &_gvg4000a_new_table[1][102], 1, -1, FALSE, FALSE},
    {"7000", 57, 3, 1, DT_ARRAY_BYTE, debug_zero_block, 256, -1, FALSE, FALSE},  // sms7000a_event: owner not built
    {"7ndx", 58, 3, 1, DT_ARRAY_BYTE, sms7ndxa_event, 256, -1, FALSE, FALSE},
    {"curr", 57, 20, 1, DT_WORDHEX, reinterpret_cast<const WORD*>(&sms7000_device_handle[0]) + 2, 1, -1, FALSE, FALSE},
    {"curr", 58, 20, 1, DT_WORDHEX, debug_zero_block, 1, -1, FALSE, FALSE},  // sms7ndx_device_handle: owner not built
    {"main", 57, 21, 1, DT_WORDHEX, reinterpret_cast<const WORD*>(&sms7000_device_handle[0]) + 0, 1, -1, FALSE, FALSE},
    {"main", 58, 21, 1, DT_WORDHEX, debug_zero_block, 1, -1, FALSE, FALSE},  // sms7ndx_device_handle: owner not built
    {"bckp", 57, 22, 1, DT_WORDHEX, reinterpret_cast<const WORD*>(&sms7000_device_handle[0]) + 1, 1, -1, FALSE, FALSE},
    {"bckp", 58, 22, 1, DT_WORDHEX, debug_zero_block, 1, -1, FALSE, FALSE},  // sms7ndx_device_handle: owner not built
    {"KldK2-00", 59, 3, 1, DT_ARRAY_BYTE, kldk2_event[0], 128, -1, FALSE, FALSE},
    {"KldK2-01", 59, 12, 1, DT_ARRAY_BYTE, kldk2_event[1], 128, -1, FALSE, FALSE},
    {"KldK2-02", 60, 3, 1, DT_ARRAY_BYTE, kldk2_event[2], 128, -1, FALSE, FALSE},
    {"KldK2-03", 60, 12, 1, DT_ARRAY_BYTE, kldk2_event[3], 128, -1, FALSE, FALSE},
    {"KldK2-04", 61, 3, 1, DT_ARRAY_BYTE, kldk2_event[4], 128, -1, FALSE, FALSE},
    {"KldK2-05", 61, 12, 1, DT_ARRAY_BYTE, kldk2_event[5], 128, -1, FALSE, FALSE},
    {"KldK2-06", 62, 3, 1, DT_ARRAY_BYTE, kldk2_event[6], 128, -1, FALSE, FALSE},
    {"KldK2-07", 62, 12, 1, DT_ARRAY_BYTE, kldk2_event[7], 128, -1, FALSE, FALSE},
    {"KldK2-08", 63, 3, 1, DT_ARRAY_BYTE, kldk2_event[0], 128, -1, FALSE, FALSE},
    {"KldK2-09", 63, 12, 1, DT_ARRAY_BYTE, kldk2_event[1], 128, -1, FALSE, FALSE},
    {"KldK2-10", 64, 3, 1, DT_ARRAY_BYTE, kldk2_event[2], 128, -1, FALSE, FALSE},
    {"KldK2-11", 64, 12, 1, DT_ARRAY_BYTE, kldk2_event[3], 128, -1, FALSE, FALSE},
    {"KldK2-12", 65, 3, 1, DT_ARRAY_BYTE, kldk2_event[4], 128, -1, FALSE, FALSE},
    {"KldK2-13", 65, 12, 1, DT_ARRAY_BYTE, kldk2_event[5], 128, -1, FALSE, FALSE},
    {"KldK2-14", 66, 3, 1, DT_ARRAY_BYTE, kldk2_event[6], 128, -1, FALSE, FALSE},
    {"KldK2-15", 66, 12, 1, DT_ARRAY_BYTE, kldk2_event[7], 128, -1, FALSE, FALSE},
    {"KldK2-16", 67, 3, 1, DT_ARRAY_BYTE, kldk2_event[0], 128, -1, FALSE, FALSE},
    {"KldK2-17", 67, 12, 1, DT_ARRAY_BYTE, kldk2_event[1], 128, -1, FALSE, FALSE},
    {"KldK2-18", 68, 3, 1, DT_ARRAY_BYTE, kldk2_event[2], 128, -1, FALSE, FALSE},
    {"KldK2-19", 68, 12, 1, DT_ARRAY_BYTE, kldk2_event[3], 128, -1, FALSE, FALSE},
    {"KldK2-20", 69, 3, 1, DT_ARRAY_BYTE, kldk2_event[4], 128, -1, FALSE, FALSE},
    {"KldK2-21", 69, 12, 1, DT_ARRAY_BYTE, kldk2_event[5], 128, -1, FALSE, FALSE},
    {"KldK2-22", 70, 3, 1, DT_ARRAY_BYTE, kldk2_event[6], 128, -1, FALSE, FALSE},
    {"KldK2-23", 70, 12, 1, DT_ARRAY_BYTE, kldk2_event[7], 128, -1, FALSE, FALSE},
    {"NV9000", 71, 3, 1, DT_ARRAY_BYTE, nv9000_event, 256, -1, FALSE, FALSE},
    {"RDUNET00 ", 72, 3, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[0], 128, -1, FALSE, FALSE},
    {"RDUNET01 ", 72, 12, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[1], 128, -1, FALSE, FALSE},
    {"RDUNET02 ", 73, 3, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[2], 128, -1, FALSE, FALSE},
    {"RDUNET03 ", 73, 12, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[3], 128, -1, FALSE, FALSE},
    {"RDUNET04 ", 74, 3, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[4], 128, -1, FALSE, FALSE},
    {"RDUNET05 ", 74, 12, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[5], 128, -1, FALSE, FALSE},
    {"RDUNET06 ", 75, 3, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[6], 128, -1, FALSE, FALSE},
    {"RDUNET07 ", 75, 12, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[7], 128, -1, FALSE, FALSE},
    {"RDUNET08 ", 76, 3, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[8], 128, -1, FALSE, FALSE},
    {"RDUNET09 ", 76, 12, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[9], 128, -1, FALSE, FALSE},
    {"RDUNET10 ", 77, 3, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[10], 128, -1, FALSE, FALSE},
    {"RDUNET11 ", 77, 12, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[11], 128, -1, FALSE, FALSE},
    {"RDUNET12 ", 78, 3, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[12], 128, -1, FALSE, FALSE},
    {"RDUNET13 ", 78, 12, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[13], 128, -1, FALSE, FALSE},
    {"RDUNET14 ", 79, 3, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[14], 128, -1, FALSE, FALSE},
    {"RDUNET15 ", 79, 12, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[15], 128, -1, FALSE, FALSE},
    {"RDUNET16 ", 80, 3, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[16], 128, -1, FALSE, FALSE},
    {"RDUNET17 ", 80, 12, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[17], 128, -1, FALSE, FALSE},
    {"RDUNET18 ", 81, 3, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[18], 128, -1, FALSE, FALSE},
    {"RDUNET19 ", 81, 12, 1, DT_ARRAY_BYTE, rdunet::rdu2110e_msg_event[19], 128, -1, FALSE, FALSE},
    {"VIPNET00 ", 82, 3, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[0], 128, -1, FALSE, FALSE},
    {"VIPNET01 ", 82, 12, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[1], 128, -1, FALSE, FALSE},
    {"VIPNET02 ", 83, 3, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[2], 128, -1, FALSE, FALSE},
    {"VIPNET03 ", 83, 12, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[3], 128, -1, FALSE, FALSE},
    {"VIPNET04 ", 84, 3, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[4], 128, -1, FALSE, FALSE},
    {"VIPNET05 ", 84, 12, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[5], 128, -1, FALSE, FALSE},
    {"VIPNET06 ", 85, 3, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[6], 128, -1, FALSE, FALSE},
    {"VIPNET07 ", 85, 12, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[7], 128, -1, FALSE, FALSE},
    {"VIPNET08 ", 86, 3, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[8], 128, -1, FALSE, FALSE},
    {"VIPNET09 ", 86, 12, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[9], 128, -1, FALSE, FALSE},
    {"VIPNET10 ", 87, 3, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[10], 128, -1, FALSE, FALSE},
    {"VIPNET11 ", 87, 12, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[11], 128, -1, FALSE, FALSE},
    {"VIPNET12 ", 88, 3, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[12], 128, -1, FALSE, FALSE},
    {"VIPNET13 ", 88, 12, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[13], 128, -1, FALSE, FALSE},
    {"VIPNET14 ", 89, 3, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[14], 128, -1, FALSE, FALSE},
    {"VIPNET15 ", 89, 12, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[15], 128, -1, FALSE, FALSE},
    {"VIPNET16 ", 90, 3, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[16], 128, -1, FALSE, FALSE},
    {"VIPNET17 ", 90, 12, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[17], 128, -1, FALSE, FALSE},
    {"VIPNET18 ", 91, 3, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[18], 128, -1, FALSE, FALSE},
    {"VIPNET19 ", 91, 12, 1, DT_ARRAY_BYTE, vipnet::vipnet_event[19], 128, -1, FALSE, FALSE},
    {"COMLED", 92, 3, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[0]: owner not built
    {"", 92, 4, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[1]: owner not built
    {"", 92, 5, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[2]: owner not built
    {"", 92, 6, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[3]: owner not built
    {"", 92, 7, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[4]: owner not built
    {"", 92, 8, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[5]: owner not built
    {"", 92, 9, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[6]: owner not built
    {"", 92, 10, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[7]: owner not built
    {"", 92, 11, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[8]: owner not built
    {"", 92, 12, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[9]: owner not built
    {"", 92, 13, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[10]: owner not built
    {"", 92, 14, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[11]: owner not built
    {"", 92, 15, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[12]: owner not built
    {"", 92, 16, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[13]: owner not built
    {"", 92, 17, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[14]: owner not built
    {"", 92, 18, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[15]: owner not built
    {"COMLED", 93, 3, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[16]: owner not built
    {"", 93, 4, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[17]: owner not built
    {"", 93, 5, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[18]: owner not built
    {"", 93, 6, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[19]: owner not built
    {"", 93, 7, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[20]: owner not built
    {"", 93, 8, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[21]: owner not built
    {"", 93, 9, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[22]: owner not built
    {"", 93, 10, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[23]: owner not built
    {"", 93, 11, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[24]: owner not built
    {"", 93, 12, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[25]: owner not built
    {"", 93, 13, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[26]: owner not built
    {"", 93, 14, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[27]: owner not built
    {"", 93, 15, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[28]: owner not built
    {"", 93, 16, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[29]: owner not built
    {"", 93, 17, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[30]: owner not built
    {"", 93, 18, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[31]: owner not built
    {"COMLED", 94, 3, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[32]: owner not built
    {"", 94, 4, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[33]: owner not built
    {"", 94, 5, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[34]: owner not built
    {"", 94, 6, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[35]: owner not built
    {"", 94, 7, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[36]: owner not built
    {"", 94, 8, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[37]: owner not built
    {"", 94, 9, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[38]: owner not built
    {"", 94, 10, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[39]: owner not built
    {"", 94, 11, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[40]: owner not built
    {"", 94, 12, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[41]: owner not built
    {"", 94, 13, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[42]: owner not built
    {"", 94, 14, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[43]: owner not built
    {"", 94, 15, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[44]: owner not built
    {"", 94, 16, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[45]: owner not built
    {"", 94, 17, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[46]: owner not built
    {"", 94, 18, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[47]: owner not built
    {"COMLED", 95, 3, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[48]: owner not built
    {"", 95, 4, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[49]: owner not built
    {"", 95, 5, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[50]: owner not built
    {"", 95, 6, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[51]: owner not built
    {"", 95, 7, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[52]: owner not built
    {"", 95, 8, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[53]: owner not built
    {"", 95, 9, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[54]: owner not built
    {"", 95, 10, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[55]: owner not built
    {"", 95, 11, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[56]: owner not built
    {"", 95, 12, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[57]: owner not built
    {"", 95, 13, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[58]: owner not built
    {"", 95, 14, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[59]: owner not built
    {"", 95, 15, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[60]: owner not built
    {"", 95, 16, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[61]: owner not built
    {"", 95, 17, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[62]: owner not built
    {"", 95, 18, 1, DT_ARRAY_BYTE_F3, debug_zero_block, 16, -1, FALSE, FALSE},  // comled_debug_event[63]: owner not built
    DATA_DISPLAY_END,
};
