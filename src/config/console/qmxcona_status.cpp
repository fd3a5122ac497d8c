// Break pause, traffic log, LED and ZMODEM hand-over of the serial console (see
// qmxcona_status.h).
#include "config/console/qmxcona_status.h"

#include <mutex>

#include "comm/serial/comasync.h"
#include "comm/serial/serlib.h"
#include "config/console/console_hooks.h"
#include "config/console/console_options.h"
#include "config/console/qmxcona.h"
#include "config/console/qmxcona_report.h"
#include "config/console/qmxcona_setup.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/timebase.h"

std::atomic<INT> QMXcona_break_timer{0};
DWORD (*qmxcona_tick)() = read_timer_tick;
LONG qmvnet_client_active[2] = {0, 0};
LONG qmvnet_client_active_stamp[2] = {0, 0};
void (*qmxcona_led_write)(WORD led, WORD colour_mask, WORD colour_value) = led_write;

namespace {

// Traffic log: slots, index and tick are the console task's; count and mean are
// read by other tasks under cs_rx_log.
std::mutex cs_rx_log;
DWORD QMXcona_rx_tick = QMXCONA_RX_LOG_NONE;
DWORD QMXcona_rx_log[QMXCONA_RX_LOG_SIZE];
WORD QMXcona_rx_log_index = 0;
WORD QMXcona_rx_log_count = 0;
DWORD QMXcona_rx_interval = QMXCONA_RX_LOG_NONE;

// LED state: the LED task's own.
LONG QMXcona_led_stime = 0;
LONG QMXcona_led_toggle = 0;
MAILBOX qmx_led_rdy;
std::atomic<bool> led_mailbox_ready{false};
TASKHDL QMXcona_led_task_no = TASK_NONE;

}  // namespace

// ---- Break and ZMODEM pause ----

void QMXcona_break() { QMXcona_break_timer = -1; }

BOOL QMXcona_break_task(LONG elapsed) {
  const WORD port = QMXcona_logical_port;
  INT timer = QMXcona_break_timer.load();
  if (timer > 0) {
    timer -= elapsed;
    if (timer > 0) {
      QMXcona_break_timer = timer;
      return TRUE;
    }
    QMXcona_break_timer = 0;
    dbg_printf("\nbreaktask timeout (return to console baudrate)");
    if (port != QMXCONA_NONE) AsyncPortFormat(port, QMXCONA_FORMAT);
    return FALSE;
  }
  if (timer < 0) {
    dbg_printf("\nbreaktask break found ");
    BOOL idle = TRUE;
    if (port != QMXCONA_NONE) {
      std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
      idle = async_workspace[port]._tx_handle == QMXCONA_NONE ? TRUE : FALSE;
    }
    if (!idle) return FALSE;
    dbg_printf("(setting zmodem baudrate) ");
    QMXcona_break_timer = QMXCONA_BREAK_PAUSE_MS;
    console_hooks.zmodem_format();
    return TRUE;
  }
  return FALSE;
}

void qmxcona_zmodem_char_standin(int, WORD error) {
  if (error & 0x08) QMXcona_break();
}

void qmxcona_zmodem_format_standin() {
  const WORD port = QMXcona_logical_port;
  if (port != QMXCONA_NONE) AsyncPortFormat(port, QMXCONA_ZMODEM_FORMAT);
}

// ---- Traffic log ----

void QMXcona_rx_log_init() { QMXcona_rx_log_reset(); }
void QMXcona_rx_log_uninit() {}

void QMXcona_rx_log_reset() {
  std::lock_guard<std::mutex> hold(cs_rx_log);
  QMXcona_rx_log_index = 0;
  QMXcona_rx_log_count = 0;
  QMXcona_rx_interval = QMXCONA_RX_LOG_NONE;
  QMXcona_rx_tick = QMXCONA_RX_LOG_NONE;
  for (DWORD& slot : QMXcona_rx_log) slot = QMXCONA_RX_LOG_NONE;
}

void QMXcona_rx_log_update() {
  const DWORD t = qmxcona_tick();
  std::lock_guard<std::mutex> hold(cs_rx_log);
  if (QMXcona_rx_tick == QMXCONA_RX_LOG_NONE) {
    QMXcona_rx_tick = 2 * t;
    return;
  }
  // Ages in twice-the-tick units, modulo 2^31, halved to milliseconds.
  const DWORD interval = ((2 * t - QMXcona_rx_tick) & 0x7FFFFFFF) / 2;
  QMXcona_rx_log[QMXcona_rx_log_index] = interval;
  QMXcona_rx_log_index = static_cast<WORD>((QMXcona_rx_log_index + 1) % QMXCONA_RX_LOG_SIZE);
  QMXcona_rx_tick = 2 * qmxcona_tick();
  if (QMXcona_rx_log_count < 31) {
    ++QMXcona_rx_log_count;
  }
  if (QMXcona_rx_log_count == 31) {
    DDWORD sum = 0;
    for (WORD i = 0; i < 31; ++i) sum += QMXcona_rx_log[i];
    QMXcona_rx_interval = static_cast<DWORD>(sum / 31);
  }
}

BOOL QMXcona_configuring() {
  std::lock_guard<std::mutex> hold(cs_rx_log);
  return QMXcona_rx_log_count > 30 && QMXcona_rx_interval < 250 ? TRUE : FALSE;
}

DWORD QMXcona_rx_interval_get() {
  std::lock_guard<std::mutex> hold(cs_rx_log);
  return QMXcona_rx_interval;
}

// ---- Console LED ----

void QMXcona_led_reset() {
  QMXcona_led_ltime = 0;
  QMXcona_led_stime = 0;
  QMXcona_led_toggle = 0;
}

void QMXcona_led_step(LONG elapsed) {
  const BOOL local = console_hooks.xover_local_mode();
  const WORD online_colour = qmvnet_autosetup ? 2 : 1;
  const WORD idle_colour = qmvnet_autosetup ? 2 : 0;
  qmxcona_led_write(QMXCONA_LED_LOCAL, 3, local ? 1 : 0);
  if (QMXcona_rx_timer == 0) {
    WORD colour = idle_colour;
    if (exec_downcount_check(&qmvnet_client_active_stamp[0], &qmvnet_client_active[0]))
      colour = 3;
    else if (exec_downcount_check(&qmvnet_client_active_stamp[1], &qmvnet_client_active[1]))
      colour = 1;
    qmxcona_led_write(QMXCONA_LED_CONSOLE, 3, colour);
    return;
  }
  if (!local) {
    qmxcona_led_write(QMXCONA_LED_CONSOLE, 3, idle_colour);
    return;
  }
  if (QMXcona_led_ltime <= 0) {
    qmxcona_led_write(QMXCONA_LED_CONSOLE, 3, online_colour);
    return;
  }
  QMXcona_led_ltime -= elapsed;
  if (QMXcona_led_ltime <= 0) {
    qmxcona_led_write(QMXCONA_LED_CONSOLE, 3, online_colour);
    QMXcona_led_ltime = 0;
    QMXcona_led_toggle = 0;
    return;
  }
  QMXcona_led_stime += elapsed;
  if (QMXcona_led_stime > 50) {
    qmxcona_led_write(QMXCONA_LED_CONSOLE, 3, (QMXcona_led_toggle & 1) ? online_colour : 0);
    ++QMXcona_led_toggle;
    QMXcona_led_stime = 0;
  }
}

DWORD QMXcona_led_task(void*) {
  exec_task_priority_set(QMXcona_led_task_no, 1);
  exec_downcount_set(&qmvnet_client_active_stamp[0], &qmvnet_client_active[0], 0);
  exec_downcount_set(&qmvnet_client_active_stamp[1], &qmvnet_client_active[1], 0);
  for (;;) {
    LONG elapsed = 0;
    exec_mailbox_pend2(nullptr, &qmx_led_rdy, QMXCONA_LED_WAIT_MS, &elapsed);
    QMXcona_led_step(elapsed);
    if (exec_task_return(QMXcona_led_task_no)) return 0;
  }
}

BOOL QMXcona_led_task_start() {
  return qmxcona_task_begin(&QMXcona_led_task_no, &qmx_led_rdy, &led_mailbox_ready, 10, QMXcona_led_task, nullptr,
                            0, FALSE, "console LED task");
}

void QMXcona_led_task_stop() { qmxcona_task_end(&QMXcona_led_task_no, &qmx_led_rdy, &led_mailbox_ready); }

// ---- ZMODEM hand-over ----

BOOL QMXcona_uninit() {
  QMXcona_ipr_request_uninit();
  QMXcona_rx_log_uninit();
  std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
  QMXcona_logical_port = QMXCONA_NONE;
  return TRUE;
}

BOOL QMXcona_stop(WORD port) {
  if (!console1_enable) return TRUE;
  QMXcona_comm_remove(port, 0, TRUE);
  return QMXcona_uninit();
}

BOOL QMXcona_start(WORD port) {
  if (!console1_enable) return TRUE;
  if (!QMXcona_init()) return FALSE;
  return QMXcona_comm_setup(port, 0, 0, QMXCONA_FORMAT, 93, 0, TRUE);
}
