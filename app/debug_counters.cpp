// The event-counter arrays the debug console clears, one row per array: its name,
// address and size in bytes. A row whose owner is not built yet has no address; the
// owner points its row at its array when it lands.
#include "debug_counters.h"

#include <iterator>

#include "config/console/qmxcona.h"
#include "drivers/switcher/kframe.h"
#include "drivers/switcher/mvs8000.h"
#include "drivers/display/rdunet.h"
#include "drivers/display/vipnet.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/inhouse/kmcp58.h"
#include "drivers/router/nexus.h"
#include "drivers/layered/sbeappl.h"
#include "drivers/router/probel.h"
#include "drivers/serialrouter/pesaa.h"
#include "drivers/switcher/switcher_frame.h"
#include "drivers/switcher/tslswr_drivers.h"
#include "exec/exec.h"
#include "gpi/dio5311_internal.h"
#include "gpi/dio5312_internal.h"
#include "gpi/gpiport.h"
#include "net/vidiru_var.h"

const DEBUG_COUNTER_ROW debug_counter_table[] = {
    {"quartze_msg_count", nullptr, 0},          // Quartz-E message counter
    {"tslswrc_event", tslswrc_event, sizeof tslswrc_event},  // TSL switcher client reader
    {"tslswrs_event", tslswrs_event, sizeof tslswrs_event},  // TSL switcher server reader
    {"rpp_event", nullptr, 0},                  // resource panels (8 x 128)
    {"zovir_event", nullptr, 0},                // resource panels, second family (8 x 128)
    {"dio5312_device_event", dio5312_device_event, sizeof dio5312_device_event},
    {"debug_tally_queue_event", nullptr, 0},    // tally queues (256)
    {"comasync_event", nullptr, 0},             // SMS-7000 (256)
    {"exec_task_report_event", exec_task_report_event, sizeof exec_task_report_event},  // thread activity
    {"zez_port_event", nullptr, 0},             // front-panel ports (2 x 256 words)
    {"sbe_event", SBEa_event, sizeof SBEa_event},  // SBE (128)
    {"rdu2110net_event", rdunet::rdu2110e_msg_event, sizeof rdunet::rdu2110e_msg_event},  // RDU2110 network displays (256 x 128)
    {"vipnet_event", vipnet::vipnet_event, sizeof vipnet::vipnet_event},  // VIPNET displays (128 x 128)
    {"nexus_event", nexus_event, sizeof nexus_event},
    {"dio5312_event", dio5312_event, sizeof dio5312_event},
    {"dio5311_event", dio5311_event, sizeof dio5311_event},
    {"pesaa_event", pesaa_event, sizeof pesaa_event},
    {"kalypso_event", kalypso_event, sizeof kalypso_event},  // Kahuna, Kalypso and Kayenne
    {"kframe_event", kframe_event, sizeof kframe_event},  // K-Frame
    {"kmcp58_event", kmcp58_event, sizeof kmcp58_event},
    {"vidiru_event", vidiru_event, sizeof vidiru_event},
    {"vidiru_debug_event", vidiru_debug_event, sizeof vidiru_debug_event},
    {"QMXcona_event", QMXcona_event, sizeof QMXcona_event},
    {"gpiport_debug_event", gpiport_debug_event, sizeof gpiport_debug_event},
    {"mvs8000_event", mvs8000_event, sizeof mvs8000_event},  // MVS-8000 and MVS-8000X
    {"quartze_event", nullptr, 0},              // Quartz-E (256)
    {"kldk2_event", kldk2_event, sizeof kldk2_event},  // Kaleido K2 (8 x 128)
    {"debug_evaluation_counter", nullptr, 0},   // tally evaluation counter
    {"gblnet_node_event", nullptr, 0},          // global network nodes (64 x 80)
    {"gblnet_mgr_event", nullptr, 0},           // global network manager (80)
    {"probela_event", probela_event, sizeof probela_event},
};
const size_t debug_counter_count = std::size(debug_counter_table);
