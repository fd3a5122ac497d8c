// The configuration-message table: for each of the 50 message types its mnemonic
// and the create and remove handlers of the owning area. The row number is the
// message type of the record files, the consoles and peer units; the store reads the
// table through the pointer handed to it at start-up (cfg_message_table_set).
#include "cfg_messages.h"

#include "cfg_standins.h"
#include "tally/variable.h"
#include "tally/signals.h"
#include "tally/trace2.h"
#include "router/rdefine.h"
#include "comm/comm_addr.h"
#include "comm/comm_private.h"
#include "gpi/dio5311.h"
#include "gpi/gpiport.h"
#include "statdev/clock1.h"
#include "statdev/statdev_create.h"
#include "router/rname.h"
#include "router/routeroc.h"
#include "statdev/statdev_text.h"
#include "web/wapi_records.h"
#include "web/web_account.h"

// clang-format off
const QMXM_STRING QMXMStrings_table[CFG_MTYPE_COUNT] = {
    {.text = "DR", .length = 2, .msgtype = 0, .fnc = router_create, .rem = nullptr},  // 0
    {.text = "DP", .length = 2, .msgtype = 1, .fnc = dio5311_port_create, .rem = nullptr},  // 1
    {.text = "DN", .length = 2, .msgtype = 2, .fnc = router_output_name, .rem = router_output_name_remove},  // 2
    {.text = "SN", .length = 2, .msgtype = 3, .fnc = router_input_name, .rem = router_input_name_remove},  // 3
    {.text = "RI", .length = 2, .msgtype = 4, .fnc = router_input_create, .rem = nullptr},  // 4
    {.text = "RO", .length = 2, .msgtype = 5, .fnc = router_output_create, .rem = nullptr},  // 5
    {.text = "RCI", .length = 3, .msgtype = 6, .fnc = nullptr, .rem = nullptr},  // 6
    {.text = "RCO", .length = 3, .msgtype = 7, .fnc = nullptr, .rem = nullptr},  // 7
    {.text = "AI", .length = 2, .msgtype = 8, .fnc = qmx_interface_no_assign, .rem = nullptr},  // 8
    {.text = "DS", .length = 2, .msgtype = 9, .fnc = _signal_create, .rem = signal_message_remove},  // 9
    {.text = "SD", .length = 2, .msgtype = 10, .fnc = statdev_create, .rem = nullptr},  // 10
    {.text = "SC", .length = 2, .msgtype = 11, .fnc = sdvtext_create, .rem = nullptr},  // 11
    {.text = "SA", .length = 2, .msgtype = 12, .fnc = sdvattr_create, .rem = nullptr},  // 12
    {.text = "VC", .length = 2, .msgtype = 13, .fnc = vc_create, .rem = nullptr},  // 13
    {.text = "OC", .length = 2, .msgtype = 14, .fnc = router_control, .rem = nullptr},  // 14
    {.text = "DI", .length = 2, .msgtype = 15, .fnc = TCPIP_address_create, .rem = nullptr},  // 15
    {.text = "DO", .length = 2, .msgtype = 16, .fnc = nullptr, .rem = nullptr},  // 16
    {.text = "LR", .length = 2, .msgtype = 17, .fnc = nullptr, .rem = nullptr},  // 17
    {.text = "QC", .length = 2, .msgtype = 18, .fnc = nullptr, .rem = nullptr},  // 18
    {.text = "QD", .length = 2, .msgtype = 19, .fnc = nullptr, .rem = nullptr},  // 19
    {.text = "QDN", .length = 3, .msgtype = 20, .fnc = nullptr, .rem = nullptr},  // 20
    {.text = "QO", .length = 2, .msgtype = 21, .fnc = nullptr, .rem = nullptr},  // 21
    {.text = "QR", .length = 2, .msgtype = 22, .fnc = nullptr, .rem = nullptr},  // 22
    {.text = "QSN", .length = 3, .msgtype = 23, .fnc = nullptr, .rem = nullptr},  // 23
    {.text = "QT", .length = 2, .msgtype = 24, .fnc = clock_time_request, .rem = nullptr},  // 24
    {.text = "QV", .length = 2, .msgtype = 25, .fnc = nullptr, .rem = nullptr},  // 25
    {.text = "RT", .length = 2, .msgtype = 26, .fnc = nullptr, .rem = nullptr},  // 26
    {.text = "SR", .length = 2, .msgtype = 27, .fnc = nullptr, .rem = nullptr},  // 27
    {.text = "TR", .length = 2, .msgtype = 28, .fnc = nullptr, .rem = nullptr},  // 28
    {.text = "TS", .length = 2, .msgtype = 29, .fnc = clock_time_set, .rem = nullptr},  // 29
    {.text = "XD", .length = 2, .msgtype = 30, .fnc = sdvtext_output, .rem = nullptr},  // 30
    {.text = "YS", .length = 2, .msgtype = 31, .fnc = clock_date_set, .rem = nullptr},  // 31
    {.text = "YR", .length = 2, .msgtype = 32, .fnc = nullptr, .rem = nullptr},  // 32
    {.text = "QY", .length = 2, .msgtype = 33, .fnc = clock_date_request, .rem = nullptr},  // 33
    {.text = "CS", .length = 2, .msgtype = 34, .fnc = clock_create, .rem = nullptr},  // 34
    {.text = "IP", .length = 2, .msgtype = 35, .fnc = nullptr, .rem = nullptr},  // 35
    {.text = "DG", .length = 2, .msgtype = 36, .fnc = gpiport_port_create, .rem = nullptr},  // 36
    {.text = "NP", .length = 2, .msgtype = 37, .fnc = web_user_name_pass, .rem = web_user_name_pass_remove},  // 37
    {.text = "PI", .length = 2, .msgtype = 38, .fnc = webconsole_info_store, .rem = webconsole_info_remove},  // 38
    {.text = "VS", .length = 2, .msgtype = 39, .fnc = vs_create, .rem = nullptr},  // 39
    {.text = "TA", .length = 2, .msgtype = 40, .fnc = tally_type_create, .rem = nullptr},  // 40
    {.text = "PRR", .length = 3, .msgtype = 41, .fnc = router_name_migrate, .rem = nullptr},  // 41
    {.text = "PRI", .length = 3, .msgtype = 42, .fnc = router_input_name_migrate, .rem = nullptr},  // 42
    {.text = "PRO", .length = 3, .msgtype = 43, .fnc = router_output_name_migrate, .rem = nullptr},  // 43
    {.text = "DT", .length = 2, .msgtype = 44, .fnc = gpiport_device_type, .rem = nullptr},  // 44
    {.text = "LDN", .length = 3, .msgtype = 45, .fnc = router_output_local_name, .rem = nullptr},  // 45
    {.text = "LSN", .length = 3, .msgtype = 46, .fnc = router_input_local_name, .rem = nullptr},  // 46
    {.text = "GN", .length = 2, .msgtype = 47, .fnc = gpiport_input_name_define, .rem = nullptr},  // 47
    {.text = "WO", .length = 2, .msgtype = 48, .fnc = wapi_user_option, .rem = nullptr},  // 48
    {.text = "PD", .length = 2, .msgtype = 49, .fnc = private_data_store, .rem = private_data_remove},  // 49
};
// clang-format on
static_assert(sizeof(QMXMStrings_table) / sizeof(QMXMStrings_table[0]) == 50);
