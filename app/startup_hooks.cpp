// Start-up rows: empty services for areas not yet in the tree, and the rows of the
// areas that are (see startup_hooks.h).
#include "startup_hooks.h"

#include "config/cfg_convert.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_setup.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm_wiring.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/tcptx.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "router/router.h"
#include "tally/exp.h"

namespace {
void none() {}
BOOL ok() { return TRUE; }
void none_dword(DWORD) {}
void none_bool(BOOL) {}
// The configuration store's start; its result is not looked at by start-up.
void cfg_init_step() { cfg_init(); }
// The TCP handle table, set up by the network start-up until that start-up is built.
void tcpip_table_init() { comtcpip_sock_init(); }
}  // namespace

DWORD serial_fatal_error = 0;

STARTUP_HOOKS startup_hooks = {
    .RemTermPortInit = none,
    .wapi_dbgh_init = none,
    .comm_tcpip_init = none,
    .comm_init = startup_comm_init,
    .FTPserv_init = tcpip_table_init,
    .QueryQMX_init = none,
    .SetupQMX_init = none,
    .FTPserv_setup = ok,
    .rmtlog_init = none,
    .rmtlog_setup = none,
    .cfg_file_format_check = cfg_file_format_check,
    .RemTermPortStart = none,
    .sr_init = none,
    .sdvalloc_init = sdvalloc_init,
    .zez_init = none,
    .webcomm_init = none,
    .gblnet_init = none,
    .gcfload_init = none,
    .vidiru_init = ok,
    .comled_init = none,
    .cpuled_init = none,
    .cfg_init = cfg_init_step,
    .xover_init = none,
    .ExpInit = ExpInit,
    .variable_init = ok,
    .gpiport_init = ok,
    .cfgbuf_init = ok,
    .comm_setup = comm_setup,
    .router_init = router_init,
    .signal_init = ok,
    .statdev_init = statdev_init,
    .rdu_msg_init = ok,
    .rdu2170_init = ok,
    .clock_init = ok,
    .tally_init = ok,
    .tvar_init = ok,
    .trace_init = ok,
    .QMXcona_init = QMXcona_mnemonic_init,
    .dio5311_init = none,
    .qmvnet_init = none,
    .comm_hdlr_init = startup_comm_hdlr_init,
    .ndfhdl_execute = none,
    .gpiport_setup = none,
    .router_default_setup = none,
    .web_init = none,
    .zez_start = none,
    .ExtPortInit = none,
    .cfgbuf_setup = none,
    .ExtPortStart = none,
    .TmPortInit = none,
    .QueryQMX_setup = none,
    .SetupQMX_setup = none,
    .comtcpip_local_network_info_dump = none,
    .comm_change_IP_address_execute = none_dword,
    .get_device_physical_port = get_device_physical_port,
    .comm_device_remove = startup_comm_device_remove,
    .router_destroy = router_destroy,
    .xover_setup_check = none,
    .xover_simulate3 = none_bool,
};
