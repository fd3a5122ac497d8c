// The serial console's state towards the rest of the unit: the line-break pause
// that lends the port to ZMODEM, the traffic log that recognises a configuration
// upload, the console LED, and the stop and start of the console around ZMODEM.
#pragma once

#include <atomic>

#include "qmx_types.h"

constexpr INT QMXCONA_BREAK_PAUSE_MS = 3000;
constexpr const char* QMXCONA_ZMODEM_FORMAT = "115200/8/n/1";
constexpr WORD QMXCONA_RX_LOG_SIZE = 32;
constexpr DWORD QMXCONA_RX_LOG_NONE = 0x7FFFFFFF;
constexpr WORD QMXCONA_LED_CONSOLE = 15;
constexpr WORD QMXCONA_LED_LOCAL = 2;
constexpr DWORD QMXCONA_LED_WAIT_MS = 50;

// 0 normal; -1 a break was seen; above 0 the milliseconds of ZMODEM pause left.
extern std::atomic<INT> QMXcona_break_timer;

// ---- Break and ZMODEM pause ----
// A line break on the console port (serial callback thread).
void QMXcona_break();
// The console task's first step in every cycle: TRUE while the console must stay
// silent. A break waits for an idle transmitter, then the port runs 3,000 ms of task
// time in the ZMODEM format and goes back to the console's format.
BOOL QMXcona_break_task(LONG elapsed);
// Until the ZMODEM watcher is built: a byte with error bit 3 (a break) signals the
// break; the ZMODEM format is 115200/8/n/1 on the console port.
void qmxcona_zmodem_char_standin(int byte, WORD error);
void qmxcona_zmodem_format_standin();

// ---- Traffic log ----
// The millisecond tick the log reads; tests replace it.
extern DWORD (*qmxcona_tick)();
void QMXcona_rx_log_init();
void QMXcona_rx_log_uninit();
// Clears the log (console gone offline).
void QMXcona_rx_log_reset();
// Logs one accepted configuration message.
void QMXcona_rx_log_update();
// TRUE while an upload is in progress: more than 30 intervals logged with a mean
// below 250 ms.
BOOL QMXcona_configuring();
// The mean interval, QMXCONA_RX_LOG_NONE until 31 intervals are logged.
DWORD QMXcona_rx_interval_get();

// ---- Console LED ----
// Client-active down-counters of the two console-over-TCP users.
extern LONG qmvnet_client_active[2];
extern LONG qmvnet_client_active_stamp[2];
// What the LED task writes through (led_write unless replaced).
extern void (*qmxcona_led_write)(WORD led, WORD colour_mask, WORD colour_value);
// The blink state back to steady (console set-up).
void QMXcona_led_reset();
// One cycle of the LED task with the milliseconds it waited.
void QMXcona_led_step(LONG elapsed);
DWORD QMXcona_led_task(void*);
BOOL QMXcona_led_task_start();
void QMXcona_led_task_stop();

// ---- ZMODEM hand-over ----
// Removes the console from its port and un-initialises it; sets it up again.
// Both do nothing (TRUE) while the serial console is disabled.
BOOL QMXcona_stop(WORD port);
BOOL QMXcona_start(WORD port);
BOOL QMXcona_uninit();
