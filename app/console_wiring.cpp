// The configuration consoles' rows of the composition root (see console_wiring.h).
#include "console_wiring.h"

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "comm/comm_hooks.h"
#include "panel/xover.h"
#include "config/cfg_hooks.h"
#include "config/console/console_hooks.h"
#include "config/console/console_options.h"
#include "config/console/qmvnet.h"
#include "config/console/qmvumd.h"
#include "config/console/qmxcona_status.h"
#include "diag/zmodem/zmodem.h"
#include "drivers/display/display_text.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/multiviewer/kldo.h"
#include "drivers/multiviewer/avenue.h"
#include "drivers/multiviewer/kmmv_text.h"
#include "drivers/multiviewer/zndr.h"
#include "drivers/names/rdu_zizu.h"
#include "drivers/umd/rdu_thma_text.h"
#include "drivers/umd/tsl31_text.h"
#include "exec/exec.h"
#include "net/rdevice.h"
#include "net/vidiru.h"
#include "net/vidiru_conn.h"
#include "net/vidiru_update.h"
#include "platform/strutil.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_dispatch.h"
#include "system/system_hooks.h"
#include "tally/tally_sdr.h"
#include "net/extport.h"
#include "web/wapi_report.h"
#include "wiring_types.h"

INT console_statdev_sdr_text(SDVIDX statdev_index, char* text, WORD room) {
  if (room == 0) return -1;
  STATUS_DEVICE* sd = _sdvalloc_lock(statdev_index, TRUE, __FILE__, __LINE__);
  if (!sd) return -1;
  // Displays with a rendition of their own report their text as the display shows it;
  // the other display types report the result text as it is.
  WORD length = 0;
  switch (sd->type) {
    case SD_RDU_TSL:
      length = tsl_text_copy(sd->physical_port, text, sd->text[1], static_cast<WORD>(room - 1));
      break;
    case SD_RDU_THMA:
      length = rdu_thma_text_copy(sd->physical_port, text, sd->text[1], static_cast<WORD>(room - 1));
      break;
    case SD_RDU_ZIZU:
      length = rdu_zizu_text_copy(sd->physical_port, text, sd->text[1], static_cast<WORD>(room - 1));
      break;
    case SD_RDU_KALEIDO:
      length = kldo::kaleido_text_copy(sd->physical_port, text, sd->text[1], static_cast<WORD>(room - 1));
      break;
    case SD_RDU_KMMVFRM:
      length = kmmvfrm_text_copy(sd->physical_port, text, sd->text[1], static_cast<WORD>(room - 1));
      break;
    case SD_RDU_2COLOUR:
      length = rdu2160_text_copy(sd->physical_port, text, sd->text[1], static_cast<WORD>(room - 1),
                                 sd->section_count > 1 ? TRUE : FALSE, sd->section);
      break;
    case SD_RDU_2110:
      length = evertz_text_copy(sd->physical_port, text, sd->text[1], static_cast<WORD>(room - 1));
      break;
    case SD_RDU_2110NET:
    case SD_RDU_2110FRM:
      length = rdu2110e_text_copy(sd->physical_port, text, sd->text[1], static_cast<WORD>(room - 1), statdev_index);
      break;
    case SD_RDU_VIPNET:
    case SD_RDU_ULM4HD:
      length = vipnet_text_copy(sd->physical_port, text, sd->text[1], static_cast<WORD>(room - 1), statdev_index);
      break;
    case SD_RDU_AVTK:
      length = avtk_text_copy(sd->physical_port, text, sd->text[1], static_cast<WORD>(room - 1));
      break;
    case SD_RDU_KLDK2NET:
    case SD_RDU_KLDK2FRM:
    case SD_RDU_KLDALTONET:
    case SD_RDU_KLDALTOFRM:
      length = kldk2_text_copy(sd->physical_port, text, sd->text[1], static_cast<WORD>(room - 1));
      break;
    case SD_RDU_AVENUE:
      length = avenue_text_copy(sd->physical_port, text, sd->text[1], static_cast<WORD>(room - 1), statdev_index);
      break;
    case SD_RDU_ZANDAR:
      // Zandar PIPs of type 8 as the PIP shows them; a full buffer ends in its terminator.
      length = zandar_text_copy(sd->physical_port, text, sd->text[1], room, statdev_index);
      if (length >= room) length = static_cast<WORD>(room - 1);
      break;
    default: length = strncopy(text, sd->text[1], static_cast<WORD>(room - 1)); break;
  }
  _sdvalloc_unlock(statdev_index, __FILE__, __LINE__);
  return length;
}

BOOL console_statdev_sdrbuf_update(SDVIDX statdev_index, WORD port, WORD (*update)(WORD current, void* ctx),
                                   void* ctx) {
  if (port >= STATDEV_SDRBUF_COUNT) return FALSE;
  STATUS_DEVICE* sd = _sdvalloc_lock(statdev_index, TRUE, __FILE__, __LINE__);
  if (!sd) return FALSE;
  // A device showing local clocks with a cursor gets no reports.
  const bool silent = sd->clk.local_clock_count != 0 && sd->cursor[0] != 0xFFFF;
  if (!silent) sd->sdrbuf[port] = update(sd->sdrbuf[port], ctx);
  _sdvalloc_unlock(statdev_index, __FILE__, __LINE__);
  return silent ? FALSE : TRUE;
}

WORD console_statdev_interface_no(SDVIDX statdev_index) {
  if (statdev_index == 0xFFFFFFFF || !statdev_index_is_valid(EXP_STATDEV, statdev_index, TRUE)) return 0xFFFF;
  STATUS_DEVICE* sd = _sdvalloc_lock(statdev_index, TRUE, __FILE__, __LINE__);
  if (!sd) return 0xFFFF;
  const WORD interface_no = sd->interface_no;
  _sdvalloc_unlock(statdev_index, __FILE__, __LINE__);
  return interface_no;
}

void console_wiring_fill() {
  CONSOLE_HOOKS& c = console_hooks;
  c.statdev_get_return_address = statdev_get_return_address;  // status devices
  c.statdev_get_name = statdev_get_name;                      // status devices
  c.statdev_sdr_text = console_statdev_sdr_text;              // status devices
  c.statdev_sdrbuf_update = console_statdev_sdrbuf_update;    // status devices
  c.statdev_reference_delete = statdev_reference_delete;      // status devices
  c.statdev_interface_no = console_statdev_interface_no;      // status devices
  c.statdev_find = statdev_find;                              // status devices
  c.sdvalloc_scan_all = sdvalloc_scan_all;                    // status devices
  c.SDRwait_release = SDRwait_release;                        // tally refresh task
  // The unit network's record builders, address records, configuration sharing and
  // the hand-over of a peer's SR record.
  c.rstatdev_remote_update = rstatdev_remote_update;    // remote-device messages (net)
  c.rstatdev_remote_update2 = rstatdev_remote_update2;  // remote-device messages (net)
  c.rgpi_remote_update = rgpi_remote_update;            // remote-device messages (net)
  c.vidiru_build_ipr_report = vidiru_build_ipr_report;      // address records (net)
  c.vidiru_cfg_update_request = vidiru_cfg_update_request;  // configuration sharing (net)
  c.rdevice_sdr_process = rdevice_sdr_process;          // remote-device messages (net)
  c.vidiru_node_address = vidiru_node_address;          // node table (net)
  c.vidiru_IP_report_status = vidiru_IP_report_status;  // node table (net)
  c.vidiru_IP_report_start = vidiru_IP_report_start;    // node table (net)
  c._vidiru_port_lock = _vidiru_port_lock;              // node table (net)
  c._vidiru_port_unlock = _vidiru_port_unlock;          // node table (net)
  c.vidiru_console_online_detect = vidiru_console_online_detect;  // connections (net)
  // The file-transfer hand-over of the console port (diag).
  c.zmodem_char = zmodem_char;
  c.zmodem_format = zmodem_format;
  c.wapi_statdev_report_request = wapi_statdev_report_request;  // status reports to web clients (web)
  c.ExtPortTrafficBusy = ExtPortTrafficBusy;                    // console-traffic pacing (net)
  // On their defaults until their owners are built: clock_time_synched,
  // clock_reference_present, clock_date_synched (clock),
  // gpiport_setup_wait_start: gpi_wiring.cpp.
  c.xover_local_mode = xover_local_mode;      // changeover (panel)
  c.xover_local_active = xover_local_active;  // changeover (panel)

  // The consoles' rows of the core, system and communication tables.
  exec_hooks._vidiru_get_local_IPDW = _vidiru_get_local_IPDW;  // node table (net)
  system_hooks.qmvnet_server_setup2 = qmvnet_server_setup2;
  system_hooks.qmxcona_rdt_enabled = qmxcona_rdt_enabled;        // the maintenance variables
  system_hooks.qmxcona_rdt_enable_set = qmxcona_rdt_enable_set;  // the maintenance variables
  comm_hooks.QMXcona_enabled = QMXcona_enabled;                  // the console port guard
  cfg_hooks.QMXcona_enabled = QMXcona_enabled;                   // the console port at start-up
}

// ---- The rows' types and the adapters' parameters (see wiring_types.h) ----
namespace {
using wiring_types::forwards;
using wiring_types::kOwn;
using wiring_types::row_is;

static_assert(row_is<&CONSOLE_HOOKS::xover_local_mode, &xover_local_mode>);
static_assert(row_is<&CONSOLE_HOOKS::xover_local_active, &xover_local_active>);
static_assert(row_is<&CONSOLE_HOOKS::statdev_get_return_address, &statdev_get_return_address>);
static_assert(row_is<&CONSOLE_HOOKS::statdev_get_name, &statdev_get_name>);
static_assert(row_is<&CONSOLE_HOOKS::ExtPortTrafficBusy, &ExtPortTrafficBusy>);
static_assert(row_is<&CONSOLE_HOOKS::statdev_sdr_text, &console_statdev_sdr_text>);
static_assert(row_is<&CONSOLE_HOOKS::statdev_sdrbuf_update, &console_statdev_sdrbuf_update>);
static_assert(row_is<&CONSOLE_HOOKS::statdev_reference_delete, &statdev_reference_delete>);
static_assert(row_is<&CONSOLE_HOOKS::statdev_interface_no, &console_statdev_interface_no>);
static_assert(row_is<&CONSOLE_HOOKS::statdev_find, &statdev_find>);
static_assert(row_is<&CONSOLE_HOOKS::sdvalloc_scan_all, &sdvalloc_scan_all>);
static_assert(row_is<&CONSOLE_HOOKS::SDRwait_release, &SDRwait_release>);
static_assert(row_is<&CONSOLE_HOOKS::rstatdev_remote_update, &rstatdev_remote_update>);
static_assert(row_is<&CONSOLE_HOOKS::rstatdev_remote_update2, &rstatdev_remote_update2>);
static_assert(row_is<&CONSOLE_HOOKS::rgpi_remote_update, &rgpi_remote_update>);
static_assert(row_is<&CONSOLE_HOOKS::vidiru_build_ipr_report, &vidiru_build_ipr_report>);
static_assert(row_is<&CONSOLE_HOOKS::vidiru_cfg_update_request, &vidiru_cfg_update_request>);
static_assert(row_is<&CONSOLE_HOOKS::rdevice_sdr_process, &rdevice_sdr_process>);
static_assert(row_is<&CONSOLE_HOOKS::vidiru_node_address, &vidiru_node_address>);
static_assert(row_is<&CONSOLE_HOOKS::vidiru_IP_report_status, &vidiru_IP_report_status>);
static_assert(row_is<&CONSOLE_HOOKS::vidiru_IP_report_start, &vidiru_IP_report_start>);
static_assert(row_is<&CONSOLE_HOOKS::_vidiru_port_lock, &_vidiru_port_lock>);
static_assert(row_is<&CONSOLE_HOOKS::_vidiru_port_unlock, &_vidiru_port_unlock>);
static_assert(row_is<&CONSOLE_HOOKS::vidiru_console_online_detect, &vidiru_console_online_detect>);
static_assert(row_is<&CONSOLE_HOOKS::zmodem_char, &zmodem_char>);
static_assert(row_is<&CONSOLE_HOOKS::zmodem_format, &zmodem_format>);
static_assert(row_is<&CONSOLE_HOOKS::wapi_statdev_report_request, &wapi_statdev_report_request>);
static_assert(row_is<&EXEC_HOOKS::_vidiru_get_local_IPDW, &_vidiru_get_local_IPDW>);
static_assert(row_is<&SYSTEM_HOOKS::qmvnet_server_setup2, &qmvnet_server_setup2>);
static_assert(row_is<&SYSTEM_HOOKS::qmxcona_rdt_enabled, &qmxcona_rdt_enabled>);
static_assert(row_is<&SYSTEM_HOOKS::qmxcona_rdt_enable_set, &qmxcona_rdt_enable_set>);
static_assert(row_is<&COMM_HOOKS::QMXcona_enabled, &QMXcona_enabled>);
static_assert(row_is<&CFG_HOOKS::QMXcona_enabled, &QMXcona_enabled>);

// The status-device adapters lock the device by its whole index.
static_assert(forwards<&console_statdev_sdr_text, &_sdvalloc_lock, 0, kOwn, kOwn>());
static_assert(forwards<&console_statdev_sdrbuf_update, &_sdvalloc_lock, 0, kOwn, kOwn, kOwn>());
static_assert(forwards<&console_statdev_interface_no, &_sdvalloc_lock, 0>());
static_assert(forwards<&console_statdev_interface_no, &statdev_index_is_valid, 1>());
// The network device number is range-checked (0-3) before it becomes the table row.
}  // namespace
