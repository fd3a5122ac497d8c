// Neutral defaults of the consoles' upward calls (see console_hooks.h).
#include "config/console/console_hooks.h"

#include <mutex>

namespace {

constexpr WORD kNodes = 56;

WORD no_text(char* text, WORD size, SDVIDX) {
  if (text && size > 0) text[0] = 0;
  return 0;
}
INT no_device_text(SDVIDX, char* text, WORD room) {
  if (text && room > 0) text[0] = 0;
  return -1;
}
BOOL no_device(SDVIDX, WORD, WORD (*)(WORD, void*), void*) { return FALSE; }
void no_reference(SDVIDX, WORD, WORD) {}
char time_not_synched() { return '0'; }
BOOL no() { return FALSE; }
BOOL yes() { return TRUE; }
WORD date_not_synched() { return 0; }
BOOL no_node(WORD, WORD*, DWORD*) { return FALSE; }

// The pending IP-report buffers of the nodes, until the unit network keeps them.
std::mutex ipr_slots_lock;
WORD ipr_slots[kNodes] = {};
bool ipr_slots_ready = false;

WORD& ipr_slot(WORD node) {
  if (!ipr_slots_ready) {
    for (WORD& s : ipr_slots) s = 0xFFFF;
    ipr_slots_ready = true;
  }
  return ipr_slots[node];
}
WORD ipr_status(WORD node) {
  if (node >= kNodes) return 0xFFFF;
  std::lock_guard<std::mutex> hold(ipr_slots_lock);
  return ipr_slot(node);
}
void ipr_start(WORD node, WORD buffer) {
  if (node >= kNodes) return;
  std::lock_guard<std::mutex> hold(ipr_slots_lock);
  ipr_slot(node) = buffer;
}
void no_lock(int) {}
WORD no_interface(SDVIDX) { return 0xFFFF; }
SDVIDX find_none(char* saddress, WORD size, char, char, const char*) {
  if (saddress && size > 0) saddress[0] = 0;
  return 0xFFFFFFFF;
}
BOOL scan_none(SDVIDX*, WORD*) { return FALSE; }
void no_report(SDVIDX) {}
WORD no_record(SDVIDX, char*, WORD) { return 0; }
WORD no_gpi_record(WORD, WORD, WORD, BOOL, char*, WORD) { return 0; }
WORD no_ipr_record(WORD, char*, WORD) { return 0; }
void no_sdr(const char*, WORD) {}
void no_share(const char*, WORD, WORD, QMXM_CREATE_FN) {}
BOOL not_busy(WORD) { return FALSE; }
BOOL active(WORD) { return TRUE; }
void none() {}
void no_char(int, WORD) {}

}  // namespace

const CONSOLE_HOOKS console_hooks_default = {
    .statdev_get_return_address = no_text,
    .statdev_get_name = no_text,
    .statdev_sdr_text = no_device_text,
    .statdev_sdrbuf_update = no_device,
    .statdev_reference_delete = no_reference,
    .statdev_interface_no = no_interface,
    .statdev_find = find_none,
    .sdvalloc_scan_all = scan_none,
    .wapi_statdev_report_request = no_report,
    .clock_time_synched = time_not_synched,
    .clock_reference_present = no,
    .clock_date_synched = date_not_synched,
    .vidiru_node_address = no_node,
    .vidiru_IP_report_status = ipr_status,
    .vidiru_IP_report_start = ipr_start,
    ._vidiru_port_lock = no_lock,
    ._vidiru_port_unlock = no_lock,
    .vidiru_console_online_detect = none,
    .SDRwait_release = none,
    .rstatdev_remote_update = no_record,
    .rstatdev_remote_update2 = no_record,
    .rgpi_remote_update = no_gpi_record,
    .vidiru_build_ipr_report = no_ipr_record,
    .vidiru_cfg_update_request = no_share,
    .rdevice_sdr_process = no_sdr,
    .ExtPortTrafficBusy = not_busy,
    .xover_local_mode = yes,
    .xover_local_active = active,
    .gpiport_setup_wait_start = none,
    .zmodem_char = no_char,
    .zmodem_format = none,
};

CONSOLE_HOOKS console_hooks = console_hooks_default;
