// Panel data events and requests: how everything outside the panel tasks reaches the
// controller boards. Drivers, transports, LEDs and the GPI layer queue small typed
// records per panel port (zez_data_event, which never waits for the panel task); other
// callers set request bits, the panel-override page, GPIO changes, a panel reset, a
// firmware update or a screen capture, or exchange online-device requests with the
// setup console. The hardware-monitor readings of the CPU page are kept here too.
#pragma once

#include "comm/comled.h"
#include "comm/comm_hooks.h"
#include "panel/zez_link.h"
#include "router/router_hooks.h"
#include "qmx_types.h"

// Data-event codes. The lower areas that send events own the codes they send (the
// port LEDs 4 and 21, the router 5 and 6, the TCP and UDP layers 7-14); the panel's
// table matches them.
constexpr WORD UIPDEVT_PANEL_RESTART = 0;
constexpr WORD UIPDEVT_FIRMWARE_REQUEST = 1;
constexpr WORD UIPDEVT_PAGE_CHANGE = 2;
constexpr WORD UIPDEVT_DATA_ENTRY = 3;
constexpr WORD UIPDEVT_NEW_SRVPORT = 7;
constexpr WORD UIPDEVT_TICK = 15;
constexpr WORD UIPDEVT_IPPORT_TIMEOUT = 16;
constexpr WORD UIPDEVT_USER_MESSAGE = 17;
constexpr WORD UIPDEVT_SUMMARY_MESSAGE = 18;
constexpr WORD UIPDEVT_CELL_WRITE = 19;
constexpr WORD UIPDEVT_PAGE_REFRESH = 20;
constexpr WORD UIPDEVT_NEW_GPI_PORT = 22;
constexpr WORD UIPDEVT_GPI_OUTPUT_CHANGE = 23;
constexpr WORD UIPDEVT_GPI_INPUT_CHANGE = 24;
constexpr WORD UIPDEVT_LED_CHANGE = 25;
static_assert(UIPDEVT_COMLED_CHANGE == 4 && UIPDEVT_TIMER_PREVAL == 21);
static_assert(UIPDEVT_NEW_IPPORT == 5 && UIPDEVT_DEL_IPPORT == 6);
static_assert(UIPDEVT_DEL_SRVPORT == 8 && UIPDEVT_NEW_SOCKET == 9 && UIPDEVT_DEL_SOCKET == 10);
static_assert(UIPDEVT_IPTX == 11 && UIPDEVT_IPRX == 12 && UIPDEVT_UDPTX == 13 && UIPDEVT_UDPRX == 14);
constexpr WORD ZEZ_DATA_EVENT_COUNT = 26;
extern const char* const uipevent_names[ZEZ_DATA_EVENT_COUNT];

constexpr WORD ZEZ_EVENT_VALUES_MAX = 8;
constexpr WORD ZEZ_EVENT_HEADER = 12;  // line, name offsets, pad, tick

// ---- Queueing (any thread; never waits for the panel task) ----
// Queues one event for panel port 0 or 1 with `info_count` 32-bit values and up to
// two names (null: not given). FALSE and nothing queued: a port above 1, debug flag
// 102, serial ports off; more than 8 values (FATAL report); names that do not fit
// after the values (SOFTWARE report); the node pool exhausted (SOFTWARE report). The
// drop rules (event_queue_limit, event_queue_timeout; debug flag 86 off) take at most
// one old event per insertion. Sets the port's transmit request.
BOOL zez_data_event(WORD port_no, WORD data_event, WORD line, const char* name1, const char* name2,
                    unsigned info_count, ...);
// The same with the values in an array (the form of the lower areas' hook rows).
BOOL zez_data_event_array(WORD port_no, WORD data_event, int line, const char* name1, const char* name2,
                          WORD info_count, const DWORD* values);
// Takes the oldest event of the port's queue (port task only): its code, record and
// entry length. FALSE when empty. Signals the port again while events remain.
BOOL zez_data_event_unqueue(WORD port_no, WORD* data_event, ZEZ_DATA_EVENT_INFO* info, WORD* length);
// Releases every queued event of the port (length 0).
void zez_data_event_flush(WORD port_no);
WORD zez_data_event_queue_length(WORD port_no);

// ---- Request operations (to signal: set the port's transmit request) ----
void zez_signal(WORD port_no);
void zez_set_device_event(WORD port_no);
void zez_set_deviceonline_event(WORD port_no);
// Requests the CPU page when get_cpu_info reports a changed reading.
void zez_set_qmx_cpu_event(WORD port_no);
// Stores what differs (the status only when status_mask; the first 140 characters of
// a message); requests the panel-override page when anything changed.
void zez_set_panel_override_update(WORD port_no, BOOL status_mask, WORD status, DWORD timeout, const char* message);
// The watchdog's time-out in ms (0 off); requests the panel-override page when it changed.
void zez_set_watchdog_update(WORD port_no, DWORD timeout);
// Records the last GPI change for the GPIO page; no request, no signal.
void zez_set_gpio_update(WORD port_no, WORD lport, WORD dport, WORD output, WORD state, BOOL isoutput);
void vur_set_command(WORD port_no, WORD command);
void vur_version_override_enable();
void uipmain_force_firmware_update();
void uipmain_start_screen_capture();
void zez_main_gpi_check(WORD port_no);
void zez_find_online_devices();
BOOL zez_find_online_devices_now();
void zez_setup_online_device(BOOL roq, unsigned long long mac, unsigned long long ip, unsigned long long subnet,
                             unsigned long long gateway);
BOOL zez_setup_online_device_now(BOOL* roq, unsigned long long* mac, unsigned long long* ip,
                                 unsigned long long* subnet, unsigned long long* gateway);
// The port task's 500 ms tick: a stored request without an IP address is handed to the
// setup console again.
void zez_setup_online_device_rearm();

extern BOOL zez_screen_capture;
extern BOOL vur_version_override;
extern DWORD qmx_vur_command;
extern DWORD qmx_ports_closing;

// ---- Hardware monitor ----
constexpr WORD ZEZ_CPU_READINGS = 4;
extern LONG qmx_cpu_reading[ZEZ_CPU_READINGS];
extern WORD cpureading_mode;  // 0 alternate every 8 s, 1 Celsius, 2 Fahrenheit
// Fault limits of the readings (temperatures in hundredths of a degree, fans in RPM).
extern const LONG qmx_cpu_reading_min[ZEZ_CPU_READINGS];
extern const LONG qmx_cpu_reading_max[ZEZ_CPU_READINGS];
// Reads the four hardware-monitor files (under the root folder); TRUE when a stored
// reading changed. Every pointer may be null; arrays have four entries. Temperatures
// are hundredths of a degree.
BOOL get_cpu_info(BOOL* cpu_health, LONG* cpu_reading, const char** cpu_reading_label, char* cpu_info,
                  WORD cpu_info_size);
