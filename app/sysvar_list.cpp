// The system-variable list (see sysvar_list.h). A row whose owner is not built yet
// names no handler; the dispatcher passes it over, and the owner fills its row. The
// name of the handler each row is for stands in the comment at the end of the row.
#include "sysvar_list.h"

#include <iterator>

#include "comm/comm_param.h"
#include "drivers/switcher/gvg4000.h"
#include "drivers/switcher/kframe.h"
#include "drivers/switcher/mpkdd35.h"
#include "drivers/display/rdu_msge_port.h"
#include "drivers/display/rdunet.h"
#include "drivers/iprouter/hlrce.h"
#include "drivers/iprouter/quartze.h"
#include "drivers/layered/encore.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/layered/nv9000.h"
#include "drivers/layered/sms7appl.h"
#include "drivers/serialrouter/eos2000.h"
#include "drivers/layered/sms7ndx.h"
#include "drivers/router/vd6464.h"
#include "drivers/names/rdu_logger_s.h"
#include "drivers/umd/rdutslu.h"
#include "gpi/dio5311.h"
#include "gpi/dio5312.h"
#include "config/console/qmvnet.h"
#include "diag/dbgflags.h"
#include "net/vidiru_var.h"
#include "panel/xover_watchdog.h"
#include "router/rinfo.h"
#include "router/routeroc.h"
#include "statdev/clock1.h"
#include "statdev/statdev_net.h"
#include "tally/trace.h"
#include "system/qmxarg.h"
#include "system/sysvar_boot.h"
#include "wiring_types.h"

// Constant table that ties each variable name to a type code and to one of two handler fields.
// Rows 2 to 57 have length 0 and fill hdlr1; rows 58 to 61 give a length and fill hdlr2; the first
// row has SV_NULL and neither. Where a length is given it is the character count of the name
// without the closing NUL, so "_SYSVAR_QMXARG" has 14 and "_SYSVAR_COMM_FORMAT" has 19; a renamed
// row needs its length counted again. The number in the comment behind a row is its position
// counted from 1, so row 58 is index 57.
const SYSTEM_VARIABLE system_variable_list[] = {
    {.name = "", .length = 0, .type = SV_NULL, .hdlr1 = nullptr, .hdlr2 = nullptr},  // 1
    {.name = "_SYSVAR_SMS7000_POLLTIME", .length = 0, .type = SV_SMS7000A_POLLTIME, .hdlr1 = sms7000a_variable_hdlr, .hdlr2 = nullptr},  // 2: sms7000a_variable_hdlr
    {.name = "_SYSVAR_SMS7000_POLLTIME", .length = 0, .type = SV_SMS7000E_POLLTIME, .hdlr1 = sms7000e_variable_hdlr, .hdlr2 = nullptr},  // 3: sms7000e_variable_hdlr
    {.name = "_SYSVAR_VIZ1000_WATCHDOG", .length = 0, .type = SV_VIZ1000_WATCHDOG, .hdlr1 = viz1000_variable_hdlr, .hdlr2 = nullptr},  // 4
    {.name = "_SYSVAR_VIZ1000_NEWFILES", .length = 0, .type = SV_VIZ1000_NEWFILES, .hdlr1 = viz1000_variable_hdlr, .hdlr2 = nullptr},  // 5
    {.name = "_SYSVAR_VIZ1000_BOOT", .length = 0, .type = SV_VIZ1000_BOOT, .hdlr1 = viz1000_variable_hdlr, .hdlr2 = nullptr},  // 6
    {.name = "_SYSVAR_VIZ1000_RDT", .length = 0, .type = SV_VIZ1000_RDT, .hdlr1 = viz1000_variable_hdlr, .hdlr2 = nullptr},  // 7
    {.name = "_SYSVAR_RDUMSG_VERSIONK", .length = 0, .type = SV_RDUMSG_VERSIONK, .hdlr1 = rdu_msge::rdu_msg_variable_hdlr, .hdlr2 = nullptr},  // 8
    {.name = "_SYSVAR_DIO5311_ENABLE", .length = 0, .type = SV_DIO5311_ENABLE, .hdlr1 = dio5311_variable_hdlr, .hdlr2 = nullptr},  // 9
    {.name = "_SYSVAR_GVG4000_TABLE4", .length = 0, .type = SV_GVG4000_TABLE4, .hdlr1 = gvg4000a_variable_hdlr, .hdlr2 = nullptr},  // 10: gvg4000a_variable_hdlr
    {.name = "_SYSVAR_EOS2000_CTLADDR", .length = 0, .type = SV_EOS2000_CTLADDR, .hdlr1 = eos2000a_variable_hdlr, .hdlr2 = nullptr},  // 11: eos2000a_variable_hdlr
    {.name = "_SYSVAR_EOS2000_HANDSHAKE", .length = 0, .type = SV_EOS2000_HANDSHAKE, .hdlr1 = eos2000a_variable_hdlr, .hdlr2 = nullptr},  // 12: eos2000a_variable_hdlr
    {.name = "_SYSVAR_ROUTEROC_SETUP", .length = 0, .type = SV_ROUTEROC_SETUP, .hdlr1 = router_control_variable_hdlr, .hdlr2 = nullptr},  // 13
    {.name = "_SYSVAR_ROUTEROC_TAKE", .length = 0, .type = SV_ROUTEROC_TAKE, .hdlr1 = router_control_variable_hdlr, .hdlr2 = nullptr},  // 14
    {.name = "_SYSVAR_XOVER_WATCHDOG", .length = 0, .type = SV_XOVER_WATCHDOG, .hdlr1 = xover_variable_hdlr, .hdlr2 = nullptr},  // 15
    {.name = "_SYSVAR_VIDIRU_TXRATE", .length = 0, .type = SV_VIDIRU_TXRATE, .hdlr1 = vidiru_variable_hdlr, .hdlr2 = nullptr},  // 16
    {.name = "_SYSVAR_VIDIRU_TRANSFER", .length = 0, .type = SV_VIDIRU_TRANSFER, .hdlr1 = vidiru_variable_hdlr, .hdlr2 = nullptr},  // 17
    {.name = "_SYSVAR_VIDIRU_RXTIMEOUT", .length = 0, .type = SV_VIDIRU_RXTIMEOUT, .hdlr1 = vidiru_variable_hdlr, .hdlr2 = nullptr},  // 18
    {.name = "_SYSVAR_VIDIRU_TXTIMEOUT", .length = 0, .type = SV_VIDIRU_TXTIMEOUT, .hdlr1 = vidiru_variable_hdlr, .hdlr2 = nullptr},  // 19
    {.name = "_SYSVAR_RDUMSG_VERSION", .length = 0, .type = SV_RDUMSG_VERSION, .hdlr1 = rdu_msge::rdu_msg_variable_hdlr, .hdlr2 = nullptr},  // 20
    {.name = "_SYSVAR_COMM_FORMAT", .length = 0, .type = SV_COMM_FORMAT, .hdlr1 = comm_variable_hdlr, .hdlr2 = nullptr},  // 21
    {.name = "_SYSVAR_CTLFNC_VERSION", .length = 0, .type = SV_CTLFNC_VERSION, .hdlr1 = trace_variable_hdlr, .hdlr2 = nullptr},  // 22
    {.name = "_SYSVAR_COMM_PARAMETER", .length = 0, .type = SV_COMM_PARAMETER, .hdlr1 = comm_variable_hdlr, .hdlr2 = nullptr},  // 23
    {.name = "_SYSVAR_COMM_NETROUTER", .length = 0, .type = SV_COMM_NETROUTER, .hdlr1 = comm_variable_hdlr, .hdlr2 = nullptr},  // 24
    {.name = "_SYSVAR_DEBUG_FLAG", .length = 0, .type = SV_DEBUG_FLAG, .hdlr1 = debug_variable_hdlr, .hdlr2 = nullptr},  // 25
    {.name = "_SYSVAR_DEBUG_FILE", .length = 0, .type = SV_DEBUG_FILE, .hdlr1 = main_variable_hdlr, .hdlr2 = nullptr},  // 26
    {.name = "_SYSVAR_DEBUG_CHANNEL", .length = 0, .type = SV_DEBUG_CHANNEL, .hdlr1 = debug_variable_hdlr, .hdlr2 = nullptr},  // 27
    {.name = "_SYSVAR_MPKDD35_CPVALUE", .length = 0, .type = SV_MPKDD35_CPVALUE, .hdlr1 = mpkDD35_variable_hdlr, .hdlr2 = nullptr},  // 28
    {.name = "_SYSVAR_KALEIDO_LIST", .length = 0, .type = SV_KALEIDO_LIST, .hdlr1 = kldk2_variable_hdlr, .hdlr2 = nullptr},  // 29
    {.name = "_SYSVAR_CLOCK_FRAMEADVANCE", .length = 0, .type = SV_CLOCK_FRAMEADVANCE, .hdlr1 = clock_variable_hdlr, .hdlr2 = nullptr},  // 30
    {.name = "_SYSVAR_SMS7000_TAKEMSG", .length = 0, .type = SV_SMS7000_TAKEMSG, .hdlr1 = sms7000a_variable_hdlr, .hdlr2 = nullptr},  // 31: sms7000a_variable_hdlr
    {.name = "_SYSVAR_KALEIDO_PARAMETER", .length = 0, .type = SV_KALEIDO_PARM, .hdlr1 = kldk2_variable_hdlr, .hdlr2 = nullptr},  // 32
    {.name = "_SYSVAR_ENCORE_PARAMETER", .length = 0, .type = SV_ENCORE_PARM, .hdlr1 = encore_variable_hdlr, .hdlr2 = nullptr},
    {.name = "_SYSVAR_ALTO_LIST", .length = 0, .type = SV_ALTO_LIST, .hdlr1 = kldk2_variable_hdlr, .hdlr2 = nullptr},  // 34
    {.name = "_SYSVAR_ALTO_VERSION", .length = 0, .type = SV_ALTO_VERSION, .hdlr1 = kldk2_variable_hdlr, .hdlr2 = nullptr},  // 35
    {.name = "_SYSVAR_NCP_PARAMETER", .length = 0, .type = SV_NCP_PARM, .hdlr1 = ncp_variable_hdlr, .hdlr2 = nullptr},  // 36
    {.name = "_SYSVAR_GATEWAY_LIST", .length = 0, .type = SV_GATEWAY_LIST, .hdlr1 = kldk2_variable_hdlr, .hdlr2 = nullptr},  // 37
    {.name = "_SYSVAR_QMVNET_TARGET", .length = 0, .type = SV_QMVNET_TARGET, .hdlr1 = qmvnet_variable_hdlr, .hdlr2 = nullptr},  // 38
    {.name = "_SYSVAR_NV9000_PARAMETER", .length = 0, .type = SV_NV9000_PARM, .hdlr1 = nv9000_variable_hdlr, .hdlr2 = nullptr},  // 39
    {.name = "_SYSVAR_RDUNET_PARAMETER", .length = 0, .type = SV_RDUNET_PARM, .hdlr1 = rdunet::rdu2110e_variable_hdlr, .hdlr2 = nullptr},  // 40
    {.name = "_SYSVAR_COMM_SETUP", .length = 0, .type = SV_COMM_SETUP, .hdlr1 = comm_variable_hdlr, .hdlr2 = nullptr},  // 41
    {.name = "_SYSVAR_COMM_ROCTIME", .length = 0, .type = SV_COMM_ROCTIME, .hdlr1 = comm_variable_hdlr, .hdlr2 = nullptr},  // 42
    {.name = "_SYSVAR_COMM_PARAMETERX", .length = 0, .type = SV_COMM_PARAMETERX, .hdlr1 = comm_variable_hdlr, .hdlr2 = nullptr},  // 43
    {.name = "_SYSVAR_COMM_FORMATX", .length = 0, .type = SV_COMM_FORMATX, .hdlr1 = comm_variable_hdlr, .hdlr2 = nullptr},  // 44
    {.name = "_SYSVAR_STATDEV_PARAMETER", .length = 0, .type = SV_STATDEV_PARAMETER, .hdlr1 = statdev_variable_hdlr, .hdlr2 = nullptr},  // 45
    {.name = "_SYSVAR_SMS7NDX_POLLTIME", .length = 0, .type = SV_SMS7NDXA_POLLTIME, .hdlr1 = sms7ndxa_variable_hdlr, .hdlr2 = nullptr},  // 46: sms7ndxa_variable_hdlr
    {.name = "_SYSVAR_SMS7NDX_POLLTIME", .length = 0, .type = SV_SMS7NDXE_POLLTIME, .hdlr1 = sms7ndxe_variable_hdlr, .hdlr2 = nullptr},  // 47: sms7ndxe_variable_hdlr
    {.name = "_SYSVAR_SMS7NDX_TAKEMSG", .length = 0, .type = SV_SMS7NDX_TAKEMSG, .hdlr1 = sms7ndxa_variable_hdlr, .hdlr2 = nullptr},  // 48: sms7ndxa_variable_hdlr
    {.name = "_SYSVAR_SMS7NDX_NAMEREQTIME", .length = 0, .type = SV_SMS7NDX_NAMEREQTIME, .hdlr1 = sms7ndxa_variable_hdlr, .hdlr2 = nullptr},  // 49: sms7ndxa_variable_hdlr
    {.name = "_SYSVAR_DIO5312_PARAM", .length = 0, .type = SV_DIO5312_PARAM, .hdlr1 = dio5312_variable_hdlr, .hdlr2 = nullptr},  // 50: dio5312_variable_hdlr
    {.name = "_SYSVAR_QUARTZE_PARAM", .length = 0, .type = SV_QUARTZE_PARAM, .hdlr1 = quartze_variable_hdlr, .hdlr2 = nullptr},  // 51: quartze_variable_hdlr
    {.name = "_SYSVAR_HLRC_PARAMETER", .length = 0, .type = SV_HLRC_PARAM, .hdlr1 = hlrc_variable_hdlr, .hdlr2 = nullptr},  // 52
    {.name = "_SYSVAR_KFRAME_PARAMETER", .length = 0, .type = SV_KFRAME_PARM, .hdlr1 = kframe_variable_hdlr, .hdlr2 = nullptr},  // 53
    {.name = "_SYSVAR_RDULOGS_PARAMETER", .length = 0, .type = SV_RDULOGS_PARM, .hdlr1 = rdu_logger_s_variable_hdlr, .hdlr2 = nullptr},  // 54
    {.name = "_SYSVAR_VIDIRU_PARAMETER", .length = 0, .type = SV_VIDIRU_PARAMETER, .hdlr1 = vidiru_variable_hdlr, .hdlr2 = nullptr},  // 55
    {.name = "_SYSVAR_RDUTSL_VERSION", .length = 0, .type = SV_RDUTSL_VERSION, .hdlr1 = rdutslu_variable_hdlr, .hdlr2 = nullptr},  // 56
    {.name = "_SYSVAR_VIZ1000_DA_DEV", .length = 0, .type = SV_VIZ1000_DA_DEV, .hdlr1 = viz1000_variable_hdlr, .hdlr2 = nullptr},  // 57
    {.name = "_SYSVAR_PREFS_", .length = 14, .type = SV_ROUTER_PREFS, .hdlr1 = nullptr, .hdlr2 = router_prefs_save},  // 58
    {.name = "_SYSVAR_QMXARG", .length = 14, .type = SV_QMXARG, .hdlr1 = nullptr, .hdlr2 = qmxarg_check},  // 59
    {.name = "_SYSVAR_COMM_FORMAT", .length = 19, .type = SV_COMM_FORMATN, .hdlr1 = nullptr, .hdlr2 = comm_variable_hdlr2},  // 60
    {.name = "_SYSVAR_COMM_PARAMETER", .length = 22, .type = SV_COMM_PARAMETERN, .hdlr1 = nullptr, .hdlr2 = comm_variable_hdlr2},  // 61
};
// The array takes its size from its rows, so this line is what ties it to the constant in the
// header. Other files see an array of unknown bound, cannot take its sizeof and have to rely on
// SYSTEM_VARIABLE_COUNT. A 62nd row without a new constant gives 62 == 61 and stops the build, and
// so does a dropped row. Writing the constant between the brackets would lose the second case, as
// missing rows would be filled with zeros. The check sees the count alone: two swapped rows or a
// wrong type code pass it.
static_assert(sizeof system_variable_list / sizeof system_variable_list[0] == SYSTEM_VARIABLE_COUNT);
// The arguments are the hdlr1 field and a handler, not a row, so this does not show that row 52
// names hlrc_variable_hdlr, and exchanging handlers between rows would go unnoticed here. Names
// are no unique key either: "_SYSVAR_SMS7000_POLLTIME" stands in rows 2 and 3,
// "_SYSVAR_SMS7NDX_POLLTIME" in 46 and 47, and the COMM_FORMAT and COMM_PARAMETER names appear
// once with hdlr1 (21, 23) and once with hdlr2 (60, 61). In these pairs the type code differs, so
// keep it distinct when a row is copied.
static_assert(wiring_types::row_is<&SYSTEM_VARIABLE::hdlr1, &hlrc_variable_hdlr>);
// Stands for row 10. Handlers without such a line are still held to their field by the table
// itself, since an initialiser that does not convert to the field's type does not compile. The
// fields are given by name, and C++ requires such designators in the order in which the struct
// declares them, so a new row has to keep name, length, type, hdlr1, hdlr2.
static_assert(wiring_types::row_is<&SYSTEM_VARIABLE::hdlr1, &gvg4000a_variable_hdlr>);
// Used by rows 25 and 27, while row 26, the debug file, goes to main_variable_hdlr, so
// neighbouring names do not imply a shared handler. The reverse holds too: comm_variable_hdlr
// stands in seven rows (21, 23, 24 and 41 to 44) and kldk2_variable_hdlr also serves the ALTO and
// GATEWAY rows. Changing the signature of a shared handler therefore touches all its rows at once.
static_assert(wiring_types::row_is<&SYSTEM_VARIABLE::hdlr1, &debug_variable_hdlr>);
