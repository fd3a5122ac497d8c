// The panel's connection tables and the data-event executor. The port-0 controller
// task takes the queued data events (zez_event.h) one at a time and executes them
// here: the 14 serial ports' LED states, every named network connection a driver
// opens with the remote addresses behind it, and the sockets with their activity
// timers. A change marks the entry for the next device list pass (change flags,
// device update requests). Everything but the dumps runs on the port-0 task.
#pragma once

#include "panel/zez_event.h"
#include "qmx_types.h"

constexpr WORD ZEZ_COMPORTS = 14;
constexpr WORD ZEZ_IPPORTS = 256;
constexpr WORD ZEZ_IPSLOTS = 256;
constexpr WORD ZEZ_IPTYPES = 5;
constexpr WORD ZEZ_IPTYPE_NONE = 5;
constexpr WORD ZEZ_HANDLE_NONE = 256;
constexpr WORD ZEZ_TCR_COMPORT = 13;

struct ZEZ_COMPORT_STATUS {
  char name[32];  // empty or starting with a blank: not in use
  WORD model;
  WORD status;  // 0 off, 1 all links running, 2 none running or port error, 3 some running
};
struct tag_zez_comport_ctrl {
  struct {
    DEVIDX device_index;
    BOOL tcr;
    BOOL change;
  } info;
  ZEZ_COMPORT_STATUS status;
  LONG tmr_txdata, tmr_rxdata, tmr_rxerror, tmr_rxoverr;
  LONG tmr_gtick_txdata, tmr_gtick_rxdata, tmr_gtick_rxerror, tmr_gtick_rxoverr;
};

struct ZEZ_IPSLOT {
  DWORD ipaddress;  // host order; 0xFFFFFFFF free
  WORD tcpip_port;
  WORD socket;  // handle; 256 none
};
struct tag_zez_ipport_ctrl {
  struct {
    DEVIDX device_index;
    BOOL change;
  } info;
  struct {
    char name[32];
    WORD iptype;  // 0-4; 5 none
    WORD model;   // 141 none
    WORD tcpip_port;
    WORD status;
    BOOL srvflag;
    ZEZ_IPSLOT socket[ZEZ_IPSLOTS];
    WORD socket_list_length;
    WORD socklistfreelist[ZEZ_IPSLOTS];
    WORD socklisttop;
  } status;
};

struct tag_zez_socket_ctrl {
  LONG timer;  // ms for which the socket still counts as connected; 0 idle
  LONG gtick;
  LONG timer_preval;
  LONG tmr_connd, tmr_wouldblock, tmr_refused, tmr_rx, tmr_tx;
  LONG tmr_gtick_connd, tmr_gtick_wouldblock, tmr_gtick_refused, tmr_gtick_rx, tmr_gtick_tx;
  WORD ipport_ctrl_idx;  // owning IP port; 256 none
};

extern tag_zez_comport_ctrl zez_comport_ctrl[ZEZ_COMPORTS];
extern tag_zez_ipport_ctrl zez_ipport_ctrl[ZEZ_IPPORTS];
extern WORD zez_ipport_put;
extern tag_zez_socket_ctrl zez_socket_ctrl[ZEZ_IPTYPES][ZEZ_HANDLE_NONE];
extern BOOL zez_watchdog_disable;

// Clears the three tables (start-up).
void zez_data_event_init();
// Executes one event for the panel port; always FALSE. `ptr` holds the event's values.
BOOL zez_data_event_execute1(WORD port_no, WORD event, WORD line, char* name1, char* name2, DWORD* ptr);
// Takes the oldest queued event of the port and executes it; the code in *data_event.
// FALSE with an empty queue, else the executor's result. Port task only.
BOOL zez_data_event_retrieve(WORD port_no, WORD* data_event);

// Device update request: marks the COM-port entry `sdevice` (ndevice < 0), the IP-port
// entry `ndevice` (sdevice < 0), or every entry of both kinds (both < 0) that is in use,
// and asks the controller task for device list records when any was marked.
void _zez_set_device_update(WORD port_no, int sdevice, int ndevice, const char* cfile, int line);
#define zez_set_device_update(port_no, sdevice, ndevice) \
  _zez_set_device_update((port_no), (sdevice), (ndevice), __FILE__, __LINE__)
BOOL zez_data_comled_change_process(WORD port_no, WORD model, BOOL tcr);

// Closing the ports for `reason` (2 and above show the closing text on the panel).
void zez_set_ports_close(WORD port_no, DWORD reason);
extern const char* const qmx_panel_message[6];
// Puts a message on the panel for `timeout` ms.
void zez_program_message(char* text, DWORD timeout);
void zez_watchdog_toggle();

// ---- Activity ticks (port task, every 250 ms) ----
void zez_comport_tick(WORD port_no, BOOL refresh);
void zez_ipport_event_tick(WORD port_no, BOOL refresh);
void zez_ipport_tick(WORD port_no);
// One indicator timer step; TRUE when the indicator changes state.
UINT zez_update_event_timer(LONG* tmr_ptr, LONG* gtick_ptr, DWORD timeout, BOOL set);

// ---- Lookups over the entries in use and their slot lists ----
RETVAL zez_ipport_get(const char* name, BOOL create, WORD* ipport_ptr, int line);
WORD zez_ipport_count_ipaddress(WORD ipport, DWORD ipaddress, int line);
WORD zez_ipport_count_exact_socket(WORD ipport, DWORD ipaddress, WORD socket, int line);
WORD zez_ipport_find_srvport_socket(WORD ipport, DWORD ipaddress, WORD tcpip_port, WORD socket, int line);
WORD zez_ipport_find_by_ipaddrandport(WORD iptype, DWORD ipaddress, WORD ipp, int line);
WORD zez_ipport_find_socket_by_ipaddrandport(WORD iptype, WORD socket, DWORD ipaddress, WORD ipp, WORD* index,
                                              int line);
WORD zez_ipport_count_duplicate_ipaddress(WORD ipport, int line);

// ---- Debug-console lines ----
BOOL zez_ipsock_dump(WORD display_mode, WORD* index, char* buffer, WORD bufferlen);
WORD zez_ipport_dump(WORD display_mode, WORD port_index, WORD ipa_index, char* buffer, WORD bufferlen);
