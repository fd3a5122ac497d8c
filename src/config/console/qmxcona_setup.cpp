// Set-up of the serial configuration console (see qmxcona_setup.h).
#include "config/console/qmxcona_setup.h"

#include <atomic>

#include "comm/serial/comasync.h"
#include "config/cfg_msgtab.h"
#include "comm/serial/serlib.h"
#include "config/console/console_hooks.h"
#include "config/console/console_options.h"
#include "config/console/ftran.h"
#include "config/console/qmxcona.h"
#include "config/console/qmxcona_report.h"
#include "config/console/qmxcona_status.h"
#include "platform/report.h"

MAILBOX qmx_rx_rdy;
TASKHDL QMXcona_task_no = TASK_NONE;

namespace {
std::atomic<bool> mailbox_ready{false};
}  // namespace

void qmxcona_wake() {
  if (mailbox_ready.load()) exec_mailbox_post(MAILBOX_DATA{}, &qmx_rx_rdy);
}

BOOL QMXcona_init() {
  QMXcona_break_timer = 0;
  QMXcona_rx_log_init();
  QMXcona_ipr_request_init();
  if (!QMXcona_mnemonic_init()) return FALSE;
  QMXcona_reset();
  return TRUE;
}

BOOL QMXcona_setup(WORD port) {
  if (!console1_enable) return TRUE;
  QMXcona_reset();
  QMXcona_led_reset();
  QMXcona_workspace_reset(port);
  // Break-character mode: a line break on the port reaches QMXcona_interrupt as a line
  // event, which hands it on to the file-transfer hand-over.
  if (!AsyncInstallEx2(port, PS_STD, QMXCONA_FORMAT, QMXcona_interrupt, nullptr, ASYNC_OPT_BREAK_CHAR))
    return FALSE;
  {
    std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
    QMXcona_logical_port = port;
  }
  AsyncEnableInterrupt(port, ASYNC_RX_ENABLE, ASYNC_RX_ENABLE);
  char banner[240];
  if (FTInitialize(banner, sizeof banner) > 0) QMXcona_send_text(port, banner);
  led_write(QMXCONA_LED_LOCAL, 3, console_hooks.xover_local_mode() ? 1 : 0);
  return TRUE;
}

void QMXcona_remove() {
  if (!console1_enable) return;
  WORD port = QMXCONA_NONE;
  {
    std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
    port = QMXcona_logical_port;
    QMXcona_logical_port = QMXCONA_NONE;
  }
  if (port != QMXCONA_NONE) {
    AsyncUninstall(port);
    QMXcona_workspace_reset(port);
  }
  QMXcona_reset();
}

DWORD QMXcona_task(void*) {
  for (;;) {
    LONG elapsed = 0;
    exec_mailbox_pend2(nullptr, &qmx_rx_rdy, QMXCONA_TASK_WAIT_MS, &elapsed);
    if (!QMXcona_break_task(elapsed)) {
      QMXcona_receive_task(elapsed);
      QMXcona_ipr_execute();
      QMXcona_transmit_task(elapsed);
    }
    if (exec_task_return(QMXcona_task_no)) return 0;
  }
}

BOOL qmxcona_task_begin(TASKHDL* no, MAILBOX* mailbox, std::atomic<bool>* ready, WORD mailbox_size,
                        EXEC_TASK_ENTRY entry, void* arg, int priority, BOOL dbgtask, const char* what) {
  if (*no != TASK_NONE) return TRUE;
  exec_mailbox_setup2(mailbox, mailbox_size);
  *ready = true;
  *no = exec_task_assign();
  if (*no != TASK_NONE &&
      exec_task_create_ex(*no, entry, 65536, priority, 0, 0, arg, 0, dbgtask, __FILE__, __LINE__) == RET_OK)
    return TRUE;
  if (*no != TASK_NONE) exec_task_unassign(*no);
  *no = TASK_NONE;
  *ready = false;
  exec_mailbox_delete(mailbox);
  LOG_ERROR(RPT_SOFTWARE, what);
  return FALSE;
}

void qmxcona_task_end(TASKHDL* no, MAILBOX* mailbox, std::atomic<bool>* ready) {
  if (*no == TASK_NONE) return;
  exec_mailbox_post(MAILBOX_DATA{}, mailbox);
  exec_task_delete(*no);
  exec_task_unassign(*no);
  *no = TASK_NONE;
  *ready = false;
  exec_mailbox_delete(mailbox);
}

BOOL QMXcona_task_start() {
  return qmxcona_task_begin(&QMXcona_task_no, &qmx_rx_rdy, &mailbox_ready, 1000, QMXcona_task, nullptr, 2, FALSE,
                            "console task");
}

void QMXcona_task_stop() { qmxcona_task_end(&QMXcona_task_no, &qmx_rx_rdy, &mailbox_ready); }

BOOL QMXcona_comm_setup(LPORT lport, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL) {
  if (!console1_enable) return TRUE;
  if (!QMXcona_setup(lport)) return FALSE;
  const BOOL console = QMXcona_task_start();
  const BOOL led = QMXcona_led_task_start();
  const BOOL ft = ft_task_start(lport);
  return console && led && ft;
}

BOOL QMXcona_comm_remove(LPORT, DEVIDX, BOOL) {
  if (!console1_enable) return TRUE;
  ft_task_stop();
  QMXcona_led_task_stop();
  QMXcona_task_stop();
  QMXcona_remove();
  return TRUE;
}
