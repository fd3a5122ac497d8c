// Serial port status and line control: status queries after an event, event flags,
// break and register-read requests to the UART driver, flushes, the legacy register
// probes, and the RS-485 transmit-enable bookkeeping (no line is driven here).
#include <sys/ioctl.h>
#include <termios.h>

#include <mutex>

#include "comm/serial/comasync.h"
#include "comm/serial/comasync_internal.h"
#include "comm/serial/serdev.h"
#include "comm/serial/serlib.h"
#include "platform/report.h"
#include "system/option_globals.h"

namespace {

using ComasyncStatusGuard = std::lock_guard<std::recursive_mutex>;

// WORD is unsigned, so the upper bound alone is enough. channel_of indexes its table without a
// check, so its callers test the port here first.
bool comasync_status_port_ok(WORD port) { return port < ASYNC_PORT_COUNT; }

// The port's channel in the register library (asynchronous, standard style).
WORD channel_of(WORD port) { return port_selection[PP_ASYNC][PS_STD][port]; }

// Records the new state in the slot, then drives bit 0 of the port's channel. A slot whose lport
// is not a valid port changes only its own record.
void line_switch(WORD slot, bool on) {
  ASYNC_TXE_SLOT& s = async_TXE_timer[slot];
  s.line = on ? 1 : 0;
  if (comasync_status_port_ok(s.lport)) sr_stm(channel_of(s.lport), 0x01, on ? 0x01 : 0x00);
}

}  // namespace

ASYNC_TXE_SLOT async_TXE_timer[ASYNC_TXE_SLOTS] = {};
// The slot each port holds, or ASYNC_TXE_NONE. AsyncTXEInit has to write that marker before a
// port's entry is consulted.
WORD async_TXE_register[ASYNC_PORT_COUNT] = {};
// A stack of free slot numbers: the entries below AsyncTXEtop are free, and AsyncTXEtop is also
// how many there are.
WORD AsyncTXEfreelist[ASYNC_TXE_SLOTS] = {};
WORD AsyncTXEtop = 0;
int async_TXE_count = 0;
// Raised by AsyncTXEOff, lowered when a countdown ends or the line is switched on; at zero
// AsyncTXETimer returns at once.
int async_TXE_active = 0;

WORD AsyncGetPortStatus(WORD port, WORD request) {
  if (!request || !serial_enable || !comasync_status_port_ok(port)) return 0;
  const WORD channel = channel_of(port);
  WORD result = 0;
  WORD line = 0;
  // One line-status read serves all three request bits, so their answers come from the same
  // moment. Request 0x03 with line status 0x21 gives 0x0011.
  if (request & (0x01 | 0x02 | 0x08)) line = sr_lsr(channel);
  if ((request & 0x01) && (line & 0x01)) result |= 0x0001;
  if ((request & 0x02) && (line & 0x20)) result |= 0x0010;
  if (request & 0x04) {
    const WORD modem = sr_mdm(channel);
    // The high modem bits are the present CTS and DSR, the low ones their change marks: a modem
    // status of 0x11 gives 0x0500.
    if (modem & 0x10) result |= 0x0100;
    if (modem & 0x20) result |= 0x0200;
    if (modem & 0x01) result |= 0x0400;
    if (modem & 0x02) result |= 0x0800;
    // The register library has no modem lines here: the device's own, where it has them.
    const int fd = comasync_port_fd(port);
    int bits = 0;
    // The device can only add CTS or DSR to what the library gave. It has no say in the change
    // marks, and a failed query leaves the result as it stands.
    if (fd >= 0 && serial_device_ops.modem_status(fd, &bits) == 0) {
      if (bits & TIOCM_CTS) result |= 0x0100;
      if (bits & TIOCM_DSR) result |= 0x0200;
    }
  }
  if (request & 0x08) {
    // comasync_read_status clears the break flag as it reads it, so the option is tested first:
    // with it off, the flag is not used up.
    if (async_port_ctrl[port].allow_break_char && comasync_read_status(port)) result |= 0x8000;
    if (async_port_ctrl[port].detect_serial_error) {
      // Overrun, parity and framing errors, in the UART's bit order: line status 0x0A gives
      // 0x5000.
      if (line & 0x02) result |= 0x1000;
      if (line & 0x04) result |= 0x2000;
      if (line & 0x08) result |= 0x4000;
    }
  }
  return result;
}

BYTE AsyncSerialEventFlags(WORD port) {
  if (!comasync_status_port_ok(port)) return 0;
  const WORD channel = channel_of(port);
  // The channel comes from a table that may name none for this port, so it is checked before it
  // indexes the flags.
  if (channel >= SR_CHANNEL_COUNT) return 0;
  const BYTE flags = serial_event_flags[channel];
  // Reading takes the flags: a second call with no new event in between returns 0.
  serial_event_flags[channel] = 0;
  return flags;
}

void AsyncSetPortStatus(WORD port, BYTE mask, BYTE values) {
  if (comasync_status_port_ok(port)) sr_stm(channel_of(port), mask, values);
}

void AsyncBreak(LPORT port, BOOL on) {
  if (!serial_enable || !comasync_status_port_ok(port)) return;
  const int fd = comasync_port_fd(port);
  int arg = on ? 1 : 0;
  // A failed request is not reported: a tty without the request simply sends no break.
  if (fd >= 0) serial_device_ops.uart_request(fd, SERIAL_REQ_BREAK, &arg);
}

// 0xFF stands for a bad port, no handle and a failed request alike, so a caller cannot tell these
// from a register that really holds 0xFF.
unsigned char AyncPortRead(LPORT port, unsigned char reg) {
  if (!comasync_status_port_ok(port)) return 0xFF;
  const int fd = comasync_port_fd(port);
  // Element 0 carries the register number to the driver, and the value is read back from element
  // 1.
  int record[2] = {reg, 0};
  if (fd < 0 || serial_device_ops.uart_request(fd, SERIAL_REQ_REGISTER_READ, record) < 0) return 0xFF;
  return static_cast<unsigned char>(record[1] & 0xFF);
}

void AsyncLEDctrl(LPORT port, WORD colour_mask, WORD colour_value) {
  if (comasync_status_port_ok(port)) led_ctrl(channel_of(port), colour_mask, colour_value);
}

void AsyncFifo(WORD port, BOOL on, WORD, WORD, WORD) {
  if (comasync_status_port_ok(port)) sr_fifo(channel_of(port), on);
}

BOOL AsyncPortTypeSCC(WORD) { return FALSE; }

void comasync_flushio(int port, int selector) {
  if (!serial_enable || port < 0 || port >= ASYNC_PORT_COUNT) return;
  static const int kSelectors[3] = {TCIFLUSH, TCOFLUSH, TCIOFLUSH};
  // The selector is used as an index: 0 flushes input, 1 output, 2 both.
  if (selector < 0 || selector > 2) return;
  comasync_flush(static_cast<WORD>(port), kSelectors[selector]);
}

void AsyncReset(WORD port) {
  if (!comasync_status_port_ok(port)) return;
  sr_sei(channel_of(port), 0xFF, 0);
  // The results of this read and the next are dropped. On a UART, reading these registers clears
  // the latched error and modem-change bits.
  sr_lsr(channel_of(port));
  sr_mdm(channel_of(port));
  if (comasync_port_fd(port) >= 32) serial_fatal_error = 0xFFFFFFFF;
}

BOOL AsyncRXAvailable(WORD port) {
  if (!comasync_status_port_ok(port)) return FALSE;
  if (comasync_port_fd(port) >= 32) serial_fatal_error = 0xFFFFFFFF;
  // The same data-ready bit as request 0x01 of AsyncGetPortStatus, but answered without looking at
  // serial_enable.
  return (sr_lsr(channel_of(port)) & 0x01) ? TRUE : FALSE;
}

BOOL AsyncXoverPresent() { return FALSE; }
BOOL AsyncXoverQMXactive() { return TRUE; }

// ---- RS-485 transmit enable ----

void AsyncTXEInit() {
  for (WORD i = 0; i < ASYNC_TXE_SLOTS; ++i) {
    // Slot 0 is on top, so it is taken first.
    AsyncTXEfreelist[i] = static_cast<WORD>(ASYNC_TXE_SLOTS - 1 - i);
    async_TXE_timer[i] = ASYNC_TXE_SLOT{};
    async_TXE_timer[i].lport = ASYNC_PORT_NONE;
  }
  for (WORD& slot : async_TXE_register) slot = ASYNC_TXE_NONE;
  // All slots are free; AsyncTXERegister lowers the top before it reads, so it starts with the
  // last entry written above.
  AsyncTXEtop = ASYNC_TXE_SLOTS;
  async_TXE_count = 0;
  async_TXE_active = 0;
}

void AsyncTXERegister(WORD port, const char* format) {
  if (!comasync_status_port_ok(port)) return;
  ComasyncStatusGuard hold(async_port_ctrl[port].port_rcs);
  DWORD baud = 0;
  // Only the speed matters here, since it chooses the switch-off delay.
  get_comm_format(format, &baud, nullptr, nullptr, nullptr);
  if (AsyncTXEtop == 0) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  const WORD slot = AsyncTXEfreelist[--AsyncTXEtop];
  async_TXE_register[port] = slot;
  ASYNC_TXE_SLOT& s = async_TXE_timer[slot];
  s.port_index = comasync_port_fd(port);
  s.lport = port;
  // Slower lines hold the enable longer. AsyncTXETimer takes 500 off per call, so 4800 baud lasts
  // five calls, 9600 three, and the two faster speeds two.
  switch (baud) {
    case 4800:
      s.timeout = 2500;
      break;
    case 9600:
      s.timeout = 1500;
      break;
    case 19200:
    case 38400:
      s.timeout = 1000;
      break;
    default:
      REPORT_ERROR(RPT_FATAL, "");
      break;
  }
  s.timer = 0;
  async_TXE_count = ASYNC_TXE_SLOTS - AsyncTXEtop;
}

void AsyncTXEUnregister(WORD port) {
  if (!comasync_status_port_ok(port)) return;
  ComasyncStatusGuard hold(async_port_ctrl[port].port_rcs);
  // Only a slot the port holds goes back: a port that never registered (or already
  // gave its slot back) must not put a slot on the free list twice.
  const WORD slot = async_TXE_register[port];
  if (slot != ASYNC_TXE_NONE && AsyncTXEtop < ASYNC_TXE_SLOTS) {
    AsyncTXEfreelist[AsyncTXEtop++] = slot;
    async_TXE_timer[slot].lport = ASYNC_PORT_NONE;
  }
  // The marker makes a repeated unregister find no slot, and turns later AsyncTXECtrl and
  // AsyncTXEOff calls into no-ops.
  async_TXE_register[port] = ASYNC_TXE_NONE;
  async_TXE_count = ASYNC_TXE_SLOTS - AsyncTXEtop;
}

void AsyncTXECtrl(WORD port, BOOL on) {
  if (!comasync_status_port_ok(port)) return;
  const WORD slot = async_TXE_register[port];
  if (slot == ASYNC_TXE_NONE) return;
  if (on) {
    ComasyncStatusGuard hold(async_port_ctrl[port].port_rcs);
    // A countdown left from the previous transmission is cancelled before the line goes on;
    // otherwise AsyncTXETimer could drop the line during the new one.
    async_TXE_timer[slot].timer = 0;
    if (async_TXE_active > 0) --async_TXE_active;
    line_switch(slot, true);
  } else {
    // Switches off at once; AsyncTXEOff is the delayed way.
    line_switch(slot, false);
  }
}

void AsyncTXEOff(WORD port) {
  if (!comasync_status_port_ok(port)) return;
  ComasyncStatusGuard hold(async_port_ctrl[port].port_rcs);
  const WORD slot = async_TXE_register[port];
  if (slot == ASYNC_TXE_NONE) return;
  // The line itself is not touched here: it stays on until AsyncTXETimer has run this down.
  async_TXE_timer[slot].timer = async_TXE_timer[slot].timeout;
  ++async_TXE_active;
}

void AsyncTXETimer() {
  if (!async_TXE_active) return;
  for (int i = 0; i < async_TXE_count && i < ASYNC_TXE_SLOTS; ++i) {
    ASYNC_TXE_SLOT& s = async_TXE_timer[i];
    // Zero means no countdown. Without this test an idle slot would go negative and be switched
    // off again on each call.
    if (s.timer <= 0) continue;
    s.timer -= 500;
    // A timeout of 1500 goes 1000, 500, 0, so the line drops on the third call.
    if (s.timer <= 0) {
      line_switch(static_cast<WORD>(i), false);
      if (async_TXE_active > 0) --async_TXE_active;
    }
  }
}
