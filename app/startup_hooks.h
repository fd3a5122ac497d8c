// Start-up hooks: the one place for the initialisers and services of areas that are
// not in the tree yet. Start-up and the supervisor call them through this table, so
// the start-up order stays complete and visible in startup.cpp; each area, when it is
// built, puts its real function in its row. Tests replace rows to observe calls or to
// make a step fail.
#pragma once

#include "qmx_types.h"

struct STARTUP_HOOKS {
  // Base services (step 6).
  void (*RemTermPortInit)();
  void (*wapi_dbgh_init)();
  void (*comm_tcpip_init)();
  void (*comm_init)();
  // TCP/IP, discovery, remote log, record-file check (step 11).
  void (*FTPserv_init)();
  void (*QueryQMX_init)();
  void (*SetupQMX_init)();
  BOOL (*FTPserv_setup)();
  void (*rmtlog_init)();
  void (*rmtlog_setup)();
  void (*cfg_file_format_check)();
  void (*RemTermPortStart)();
  // The trusted hosts of the doors without a login: the websocket's port (which has a
  // login) set apart, and the start-up line saying which hosts the doors serve.
  void (*doors_setup)();
  // Stores and ports (step 13).
  void (*sr_init)();
  void (*sdvalloc_init)();
  void (*zez_init)();
  void (*webcomm_init)();
  void (*gblnet_init)();
  void (*gcfload_init)();
  // Unit-to-unit network (step 14, tested).
  BOOL (*vidiru_init)();
  // Step 15.
  void (*comled_init)();
  void (*cpuled_init)();
  void (*cfg_init)();
  void (*xover_init)();
  void (*ExpInit)();
  // Step 16 (each tested; program memory is real and sits in startup.cpp).
  BOOL (*variable_init)();
  BOOL (*gpiport_init)();
  BOOL (*cfgbuf_init)();
  BOOL (*comm_setup)();
  BOOL (*router_init)();
  BOOL (*signal_init)();
  BOOL (*statdev_init)();
  BOOL (*rdu_msg_init)();
  BOOL (*rdu2170_init)();
  BOOL (*clock_init)();
  BOOL (*tally_init)();
  BOOL (*tvar_init)();
  BOOL (*trace_init)();
  // Step 18 (tested).
  BOOL (*QMXcona_init)();
  // Step 19.
  void (*dio5311_init)();
  void (*qmvnet_init)();
  void (*comm_hdlr_init)();
  void (*ndfhdl_execute)();
  void (*gpiport_setup)();
  void (*router_default_setup)();
  void (*web_init)();
  // Step 21.
  void (*zez_start)();
  void (*ExtPortInit)();
  void (*cfgbuf_setup)();
  void (*ExtPortStart)();
  void (*TmPortInit)();
  void (*QueryQMX_setup)();
  void (*SetupQMX_setup)();
  void (*comtcpip_local_network_info_dump)();
  // Services the supervisor calls (port layer, routers, changeover).
  void (*comm_change_IP_address_execute)(DWORD ip_address);
  WORD (*get_device_physical_port)(WORD router_index);
  // The removal of a device from its port, in the binding call's own type
  // (__comm_device_remove: status-device index or SDVIDX_NULL, router device index or
  // 0xFFFF).
  BOOL (*comm_device_remove)(SDVIDX statdev_index, DEVIDX device_index, WORD physical_port, WORD model,
                             const char* filename, int line);
  void (*router_destroy)(WORD router_index);
  void (*xover_setup_check)();
  void (*xover_simulate3)(BOOL toggle);
};

// The table in use; rows of areas not yet built are empty services.
extern STARTUP_HOOKS startup_hooks;
