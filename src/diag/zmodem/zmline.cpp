// The transfer line on the console's serial port.
#include "diag/zmodem/zmline.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "comm/serial/comasync.h"
#include "diag/zmodem/rz.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"

PDCOMM pdcomm = {.lport = ASYNC_PORT_NONE,
                 .recBufSiz = 0,
                 .recBuf = nullptr,
                 .recReadPos = 0,
                 .recWritePos = 0,
                 .recDropped = 0,
                 .writerWaiting = false,
                 .lock = {},
                 .arrived = {},
                 .room = {}};

int zm_readline_unit_ms = 100;
volatile std::sig_atomic_t zm_signal_caught = 0;
void (*zm_signal_action)(int signo) = nullptr;

// ---- Driver ----

void pdcommInit(PDCOMM* p) {
  std::lock_guard<std::mutex> hold(p->lock);
  p->lport = ASYNC_PORT_NONE;
  p->recBufSiz = 0;
  // A ring left by a run that never closed its line is freed, not leaked.
  free(p->recBuf);
  p->recBuf = nullptr;
  p->recReadPos = 0;
  p->recWritePos = 0;
  p->recDropped = 0;
}

void pdcommBuffers(PDCOMM* p, size_t /*txBufSiz*/, size_t recBufSiz) {
  std::lock_guard<std::mutex> hold(p->lock);
  free(p->recBuf);
  p->recBuf = static_cast<BYTE*>(calloc(recBufSiz ? recBufSiz : 1, 1));
  p->recBufSiz = p->recBuf ? (recBufSiz ? recBufSiz : 1) : 0;
  p->recReadPos = 0;
  p->recWritePos = 0;
  p->recDropped = 0;
}

BOOL pdcommOpenPort(PDCOMM* p, WORD lport, long bps) {
  if (bps <= 0) return FALSE;
  char format[ASYNC_FORMAT_SIZE];
  if (MySnprintf(format, sizeof format, "%ld/8/n/1", bps) <= 0) return FALSE;
  {
    std::lock_guard<std::mutex> hold(p->lock);
    p->lport = lport;
  }
  if (!AsyncInstall(lport, PS_STD, format, pdcommInt, nullptr)) {
    std::lock_guard<std::mutex> hold(p->lock);
    p->lport = ASYNC_PORT_NONE;
    return FALSE;
  }
  AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE, ASYNC_RX_ENABLE);
  return TRUE;
}

void pdcommClosePort(PDCOMM* p) {
  WORD lport;
  {
    std::lock_guard<std::mutex> hold(p->lock);
    lport = p->lport;
    p->lport = ASYNC_PORT_NONE;
  }
  if (lport == ASYNC_PORT_NONE) return;
  AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
  AsyncUninstall(lport);
}

int pdcommTxCh(PDCOMM* p, int ch) {
  WORD lport;
  {
    std::lock_guard<std::mutex> hold(p->lock);
    lport = p->lport;
  }
  if (lport != ASYNC_PORT_NONE) AsyncSendChar(lport, static_cast<BYTE>(ch));
  return 1;
}

int pdcommRecCh(PDCOMM* p) {
  std::lock_guard<std::mutex> hold(p->lock);
  if (!p->recBuf || p->recReadPos == p->recWritePos) return -1;
  const int c = p->recBuf[p->recReadPos];
  p->recReadPos = (p->recReadPos + 1) % p->recBufSiz;
  if (p->writerWaiting) p->room.notify_one();
  return c;
}

void pdcommTerm(PDCOMM* p) {
  std::lock_guard<std::mutex> hold(p->lock);
  p->lport = ASYNC_PORT_NONE;
  free(p->recBuf);
  p->recBuf = nullptr;
  p->recBufSiz = 0;
  p->recReadPos = 0;
  p->recWritePos = 0;
  p->room.notify_all();
}

std::atomic<int> pdcomm_full_wait_ms{PDCOMM_FULL_WAIT_MS};

void pdcommInt(WORD logical_port, WORD interrupt_type, void* /*user_data*/) {
  if (interrupt_type != AE_RECEIVE) return;
  BYTE byte = 0;
  if (AsyncReceiveChar(logical_port, &byte) != 0) return;
  PDCOMM* p = &pdcomm;
  std::unique_lock<std::mutex> hold(p->lock);
  if (!p->recBuf || p->lport != logical_port) return;
  size_t next = (p->recWritePos + 1) % p->recBufSiz;
  if (next == p->recReadPos) {
    // Full: the byte waits a moment for the transfer task to make room (the device
    // keeps what follows meanwhile); then it is dropped and counted. An unread byte
    // is never overwritten; the far end's retry covers the loss.
    p->writerWaiting = true;
    p->room.wait_for(hold, std::chrono::milliseconds(pdcomm_full_wait_ms.load()), [p] {
      return !p->recBuf || (p->recWritePos + 1) % p->recBufSiz != p->recReadPos;
    });
    p->writerWaiting = false;
    if (!p->recBuf || p->lport != logical_port) return;
    next = (p->recWritePos + 1) % p->recBufSiz;
    if (next == p->recReadPos) {
      ++p->recDropped;
      return;
    }
  }
  p->recBuf[p->recWritePos] = byte;
  p->recWritePos = next;
  p->arrived.notify_one();
}

// ---- Line glue over the driver ----

namespace {

BOOL serial_open(int port, int baudrate) {
  pdcommInit(&pdcomm);
  pdcommBuffers(&pdcomm, PDCOMM_RING_SIZE, PDCOMM_RING_SIZE);
  std_printf("attempting to open port %d\n", port);
  return pdcommOpenPort(&pdcomm, PDCOMM_PORT, baudrate);
}

void check_signal() {
  if (zm_signal_caught && zm_signal_action) zm_signal_action(static_cast<int>(zm_signal_caught));
}

int serial_read(int tenths) {
  check_signal();
  // An action that returns leaves the signal to the run: the read ends at once.
  if (zm_signal_caught && zm_signal_action) return ZM_TIMEOUT;
  const int c = pdcommRecCh(&pdcomm);
  if (c >= 0 || tenths <= 0) return c >= 0 ? c : ZM_TIMEOUT;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(tenths) * zm_readline_unit_ms);
  std::unique_lock<std::mutex> hold(pdcomm.lock);
  for (;;) {
    if (pdcomm.recBuf && pdcomm.recReadPos != pdcomm.recWritePos) {
      const int byte = pdcomm.recBuf[pdcomm.recReadPos];
      pdcomm.recReadPos = (pdcomm.recReadPos + 1) % pdcomm.recBufSiz;
      if (pdcomm.writerWaiting) pdcomm.room.notify_one();
      return byte;
    }
    const auto now = Clock::now();
    if (now >= deadline) return ZM_TIMEOUT;
    // Wakes at least every 10 ms, so a caught signal is acted on promptly.
    const auto slice = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(10));
    pdcomm.arrived.wait_for(hold, slice);
    if (zm_signal_caught && zm_signal_action) {
      hold.unlock();
      check_signal();
      return ZM_TIMEOUT;
    }
  }
}

void serial_send(int ch) { pdcommTxCh(&pdcomm, ch); }

void serial_purge() {
  std::lock_guard<std::mutex> hold(pdcomm.lock);
  pdcomm.recReadPos = pdcomm.recWritePos;
  if (pdcomm.writerWaiting) pdcomm.room.notify_one();
}

void serial_flush() {}

void serial_close() {
  pdcommClosePort(&pdcomm);
  pdcommTerm(&pdcomm);
}

}  // namespace

const ZM_LINE_OPS zm_line_serial = {.open = serial_open,
                                    .read = serial_read,
                                    .send = serial_send,
                                    .purge = serial_purge,
                                    .flush = serial_flush,
                                    .close = serial_close};
const ZM_LINE_OPS* zm_line = &zm_line_serial;

BOOL modemInit(int Port, int Baudrate) { return zm_line->open(Port, Baudrate); }
int readline(int tenths) { return zm_line->read(tenths); }
void sendline(int ch) { zm_line->send(ch); }
void purgeline() { zm_line->purge(); }
void flushmo() { zm_line->flush(); }
void mysleep(int secs) { std::this_thread::sleep_for(std::chrono::seconds(secs)); }
void modemTerm() { zm_line->close(); }

ZmRunSignals::ZmRunSignals(void (*handler)(int)) {
  zm_signal_caught = 0;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, nullptr, &old_int_);
  if (old_int_.sa_handler != SIG_IGN) {
    sigaction(SIGINT, &sa, nullptr);
    int_set_ = true;
  }
  sigaction(SIGTERM, &sa, &old_term_);
}

ZmRunSignals::~ZmRunSignals() {
  if (int_set_) sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
  zm_signal_caught = 0;
}

BOOL zm_option_value(int* i, int argc, char** argv, long* value) {
  if (*i + 1 >= argc) return FALSE;
  ++*i;
  char* end = nullptr;
  *value = strtol(argv[*i], &end, 10);
  return TRUE;
}

void zmClear() {
  pdcommInit(&pdcomm);
  rxClear();
}
