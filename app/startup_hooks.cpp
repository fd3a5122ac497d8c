// Start-up rows: empty services for areas not yet in the tree, and the rows of the
// areas that are (see startup_hooks.h).
#include "startup_hooks.h"

#include "config/cfg_convert.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_setup.h"
#include "config/cfgbuf.h"
#include "diag/remterm.h"
#include "diag/rmtlog.h"
#include "config/console/qmvnet.h"
#include "config/console/qmxcona_setup.h"
#include "panel/xover.h"
#include "panel/zez_port.h"
#include "panel/zez_task.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/comled.h"
#include "comm/cpuled.h"
#include "comm/serial/serlib.h"
#include "comm_wiring.h"
#include "comm/comm_addr.h"
#include "comm/hostlist.h"
#include "net/extport_options.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "system/syscheck.h"
#include "web/websocket.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "comm/tcpip/tcptx.h"
#include "gpi/dio5311.h"
#include "gpi/gpiport.h"
#include "statdev/clock1.h"
#include "statdev/sdvalloc.h"
#include "router/rdefine.h"
#include "statdev/statdev.h"
#include "router/router.h"
#include "tally/exp.h"
#include "tally/tally.h"
#include "tally/signals.h"
#include "tally/trace.h"
#include "tally/tvar.h"
#include "tally/variable.h"
#include "web/wapi_dbgh.h"
#include "web/web_server.h"
#include "web/webcomm.h"
#include "net/extport.h"
#include "net/extport_cfgreq.h"
#include "net/ftpserv.h"
#include "net/gcfload.h"
#include "net/gblnet.h"
#include "net/ndfhdl.h"
#include "net/queryqmx.h"
#include "net/setupqmx.h"
#include "net/tmport.h"
#include "net/vidiru.h"
#include "wiring_types.h"
#include "drivers/display/rdu2170.h"
#include "drivers/display/rdu_msge_port.h"

namespace {
// Fits only rows of type void(). A BOOL row needs a function of its own that returns TRUE, because
// a tested row that returns FALSE ends start-up. The attribute keeps the build free of an
// unused-function warning while no row names it.
[[maybe_unused]] void none() {}
// The configuration store's start; its result is not looked at by start-up.
void cfg_init_step() { cfg_init(); }
// The buffer task's creation; its result is not looked at by start-up.
void cfgbuf_setup_step() { cfgbuf_setup(); }
// The doors without a login that the options open (security.md's table).
void doors_setup_step() {
  // With every switch on, the text is 161 characters plus the terminator, so 200 leaves room for
  // about five more ports written as ", 10024". Recount when adding a door.
  char doors[200];
  // The switches are read at the moment of the call, so this step must come after the options:
  // startup_run finishes them in step 10 and calls this row in step 11. extport_enable is tested
  // twice because its ports lie on both sides of 10013. With only that switch on, the list reads
  // "TCP 10000, 10001, 10002, 10003, 10006-10012, 10013, 10014, 10023, UDP 10020, 10021; " and
  // then the fixed ending.
  MySnprintf(doors, sizeof doors, "TCP 10000, 10001%s, 10013%s%s%s, 10023, UDP 10020, 10021; %s",
             extport_enable ? ", 10002, 10003, 10006-10012" : "", extport_enable ? ", 10014" : "",
             console2_enable ? ", 10015" : "", rmtlog_enable ? ", 10022" : "",
             "10004, 10005 by the network definition file; the device servers");
  char logins[100];
  // With the web server off this yields an empty string, not a null pointer, so the report below
  // gets two valid texts either way. The longer text takes 71 characters.
  MySnprintf(logins, sizeof logins, "%s",
             webserver_enable ? "the web console's ports (HTTP 80, websocket 3000) keep their own logins" : "");
  // Both texts live on this function's stack, so the pointers are good only until it returns.
  hostlist_startup_report(doors, logins);
}
}  // namespace

// Designated initialisers must follow the order of the members in the struct. A row left out still
// compiles but holds null, and startup_run calls its rows without testing them. The table is not
// const, and startup_run reaches it by reference, so a row replaced before the call takes effect.
STARTUP_HOOKS startup_hooks = {
    .RemTermPortInit = RemTermPortInit,
    .wapi_dbgh_init = wapi_dbgh_init,
    .comm_tcpip_init = comm_tcpip_init,
    .comm_init = startup_comm_init,
    .FTPserv_init = FTPserv_init,
    .QueryQMX_init = QueryQMX_init,
    .SetupQMX_init = SetupQMX_init,
    .FTPserv_setup = FTPserv_setup,
    .rmtlog_init = rmtlog_init,
    .rmtlog_setup = rmtlog_setup,
    .cfg_file_format_check = cfg_file_format_check,
    .RemTermPortStart = RemTermPortStart,
    .doors_setup = doors_setup_step,
    .sr_init = sr_init,
    .sdvalloc_init = sdvalloc_init,
    .zez_init = zez_init,
    .webcomm_init = webcomm_init,
    .gblnet_init = gblnet_init,
    .gcfload_init = gcfload_init,
    .vidiru_init = vidiru_init,
    .comled_init = comled_init,
    .cpuled_init = cpuled_init,
    .cfg_init = cfg_init_step,
    .xover_init = xover_init_step,
    .ExpInit = ExpInit,
    .variable_init = variable_init,
    .gpiport_init = gpiport_init,
    .cfgbuf_init = cfgbuf_init,
    .comm_setup = comm_setup,
    .router_init = router_init,
    .signal_init = signal_init,
    .statdev_init = statdev_init,
    .rdu_msg_init = rdu_msge::rdu_msg_init,
    .rdu2170_init = rdu2170::rdu2170_init,
    .clock_init = clock_init,
    .tally_init = tally_init,
    .tvar_init = tvar_init,
    .trace_init = trace_init,
    .QMXcona_init = QMXcona_init,
    .dio5311_init = dio5311_init,
    .qmvnet_init = qmvnet_init,
    .comm_hdlr_init = startup_comm_hdlr_init,
    .ndfhdl_execute = ndfhdl_execute_step,
    .gpiport_setup = gpiport_setup,
    .router_default_setup = router_default_setup,
    .web_init = web_init,
    .zez_start = zez_start,
    .ExtPortInit = ExtPortInit,
    .cfgbuf_setup = cfgbuf_setup_step,
    .ExtPortStart = ExtPortStart,
    .TmPortInit = TmPortInit,
    .QueryQMX_setup = QueryQMX_setup,
    .SetupQMX_setup = SetupQMX_setup,
    .comtcpip_local_network_info_dump = comtcpip_local_network_info_dump,
    .comm_change_IP_address_execute = comm_change_IP_address_execute,
    .get_device_physical_port = get_device_physical_port,
    .comm_device_remove = __comm_device_remove,
    .router_destroy = router_destroy,
    .xover_setup_check = xover_setup_check,
    .xover_simulate3 = xover_simulate3,
};

// ---- The rows' types (see wiring_types.h): each row holds exactly its function's type ----
namespace {
using wiring_types::row_is;

// These checks compare types only and do not read the table above. Two void() rows with their
// functions swapped, such as sr_init and zez_init, would still pass. A row given another function
// above needs its line here changed too.
static_assert(row_is<&STARTUP_HOOKS::RemTermPortInit, &RemTermPortInit>);
static_assert(row_is<&STARTUP_HOOKS::wapi_dbgh_init, &wapi_dbgh_init>);
static_assert(row_is<&STARTUP_HOOKS::comm_tcpip_init, &comm_tcpip_init>);
// The four rows up to this one run in step 6, before the first command-line option is processed in
// step 7, so their functions cannot rely on option values.
static_assert(row_is<&STARTUP_HOOKS::comm_init, &startup_comm_init>);
static_assert(row_is<&STARTUP_HOOKS::FTPserv_init, &FTPserv_init>);
static_assert(row_is<&STARTUP_HOOKS::QueryQMX_init, &QueryQMX_init>);
static_assert(row_is<&STARTUP_HOOKS::SetupQMX_init, &SetupQMX_init>);
// Returns BOOL, but startup_run calls it outside STARTUP_TEST, so FALSE does not stop start-up.
static_assert(row_is<&STARTUP_HOOKS::FTPserv_setup, &FTPserv_setup>);
static_assert(row_is<&STARTUP_HOOKS::rmtlog_init, &rmtlog_init>);
static_assert(row_is<&STARTUP_HOOKS::rmtlog_setup, &rmtlog_setup>);
static_assert(row_is<&STARTUP_HOOKS::cfg_file_format_check, &cfg_file_format_check>);
static_assert(row_is<&STARTUP_HOOKS::RemTermPortStart, &RemTermPortStart>);
static_assert(row_is<&STARTUP_HOOKS::doors_setup, &doors_setup_step>);
static_assert(row_is<&STARTUP_HOOKS::sr_init, &sr_init>);
static_assert(row_is<&STARTUP_HOOKS::sdvalloc_init, &sdvalloc_init>);
static_assert(row_is<&STARTUP_HOOKS::zez_init, &zez_init>);
static_assert(row_is<&STARTUP_HOOKS::webcomm_init, &webcomm_init>);
static_assert(row_is<&STARTUP_HOOKS::gblnet_init, &gblnet_init>);
static_assert(row_is<&STARTUP_HOOKS::gcfload_init, &gcfload_init>);
// The first hook whose result is tested. On FALSE startup_run returns at once, undoing nothing
// from steps 0 to 13 and never reaching the call that starts the queued tasks.
static_assert(row_is<&STARTUP_HOOKS::vidiru_init, &vidiru_init>);
static_assert(row_is<&STARTUP_HOOKS::comled_init, &comled_init>);
static_assert(row_is<&STARTUP_HOOKS::cpuled_init, &cpuled_init>);
// Names the wrapper because cfg_init returns a result and so has a different type from this void
// row.
static_assert(row_is<&STARTUP_HOOKS::cfg_init, &cfg_init_step>);
static_assert(row_is<&STARTUP_HOOKS::xover_init, &xover_init_step>);
static_assert(row_is<&STARTUP_HOOKS::ExpInit, &ExpInit>);
// The 13 rows from here to trace_init run in this order after pgm_memory_init, and any nonzero
// result counts as success. If router_init returns FALSE, the four rows before it have run and the
// eight after it are not called.
static_assert(row_is<&STARTUP_HOOKS::variable_init, &variable_init>);
static_assert(row_is<&STARTUP_HOOKS::gpiport_init, &gpiport_init>);
static_assert(row_is<&STARTUP_HOOKS::cfgbuf_init, &cfgbuf_init>);
static_assert(row_is<&STARTUP_HOOKS::comm_setup, &comm_setup>);
static_assert(row_is<&STARTUP_HOOKS::router_init, &router_init>);
static_assert(row_is<&STARTUP_HOOKS::signal_init, &signal_init>);
static_assert(row_is<&STARTUP_HOOKS::statdev_init, &statdev_init>);
static_assert(row_is<&STARTUP_HOOKS::rdu_msg_init, &rdu_msge::rdu_msg_init>);
static_assert(row_is<&STARTUP_HOOKS::rdu2170_init, &rdu2170::rdu2170_init>);
static_assert(row_is<&STARTUP_HOOKS::clock_init, &clock_init>);
static_assert(row_is<&STARTUP_HOOKS::tally_init, &tally_init>);
static_assert(row_is<&STARTUP_HOOKS::tvar_init, &tvar_init>);
static_assert(row_is<&STARTUP_HOOKS::trace_init, &trace_init>);
// The last tested step: once it succeeds, startup_run can only return QMX_EXIT_OK.
static_assert(row_is<&STARTUP_HOOKS::QMXcona_init, &QMXcona_init>);
// The step 19 rows run before exec_task_thread_execute, so tasks they request wait until step 20.
static_assert(row_is<&STARTUP_HOOKS::dio5311_init, &dio5311_init>);
static_assert(row_is<&STARTUP_HOOKS::qmvnet_init, &qmvnet_init>);
static_assert(row_is<&STARTUP_HOOKS::comm_hdlr_init, &startup_comm_hdlr_init>);
static_assert(row_is<&STARTUP_HOOKS::ndfhdl_execute, &ndfhdl_execute_step>);
static_assert(row_is<&STARTUP_HOOKS::gpiport_setup, &gpiport_setup>);
static_assert(row_is<&STARTUP_HOOKS::router_default_setup, &router_default_setup>);
static_assert(row_is<&STARTUP_HOOKS::web_init, &web_init>);
// From here to the network dump the rows run after step 20, alongside tasks already started.
static_assert(row_is<&STARTUP_HOOKS::zez_start, &zez_start>);
static_assert(row_is<&STARTUP_HOOKS::ExtPortInit, &ExtPortInit>);
static_assert(row_is<&STARTUP_HOOKS::cfgbuf_setup, &cfgbuf_setup_step>);
static_assert(row_is<&STARTUP_HOOKS::ExtPortStart, &ExtPortStart>);
static_assert(row_is<&STARTUP_HOOKS::TmPortInit, &TmPortInit>);
static_assert(row_is<&STARTUP_HOOKS::QueryQMX_setup, &QueryQMX_setup>);
static_assert(row_is<&STARTUP_HOOKS::SetupQMX_setup, &SetupQMX_setup>);
static_assert(row_is<&STARTUP_HOOKS::comtcpip_local_network_info_dump, &comtcpip_local_network_info_dump>);
// startup_run does not call this row or the five after it; they serve the supervisor at run time.
static_assert(row_is<&STARTUP_HOOKS::comm_change_IP_address_execute, &comm_change_IP_address_execute>);
static_assert(row_is<&STARTUP_HOOKS::get_device_physical_port, &get_device_physical_port>);
// A call through a function pointer cannot use default arguments, so the caller must pass the file
// name and line itself.
static_assert(row_is<&STARTUP_HOOKS::comm_device_remove, &__comm_device_remove>);
static_assert(row_is<&STARTUP_HOOKS::router_destroy, &router_destroy>);
static_assert(row_is<&STARTUP_HOOKS::xover_setup_check, &xover_setup_check>);
// A new row needs its member in the struct, its entry at the same position in the table, a check
// here and a call at the right step.
static_assert(row_is<&STARTUP_HOOKS::xover_simulate3, &xover_simulate3>);
}  // namespace
