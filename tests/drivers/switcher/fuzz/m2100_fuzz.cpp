// libFuzzer target of the M-2100 readers. The first byte selects:
//   0: the master control's receiver on a scripted line: events through its handler
//      (the serial device seam plays the bytes, a read error once they are spent), each
//      received byte after a gap of the receivers' clock taken from the script, and
//      now and then a pass of the task over the complete messages;
//   1: the panel's receiver and transmitter the same way, with passes of its task;
//   2: messages of both master-control forms (classic and QMC headers, random bytes,
//      random lengths 1-50) decoded into router "MC" made once per process.
// Checked after every step: the receivers in one of their states, the buffer indices
// in range, a byte count within a message, and no map bit past the last input (509).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/serial/comasync.h"
#include "drivers/switcher/m2100.h"
#include "drivers/switcher/switcher_time.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "support/serial_script.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 4096;
constexpr LPORT kMcPort = 5;
constexpr LPORT kPanelPort = 6;
MEMIDX mc_router = 0xFFFF;
MEMIDX panel_router = 0xFFFF;
DWORD fuzz_now = 1;
using qmxtest::serial_script::take;

DWORD m2100_fuzz_now() { return fuzz_now; }

void m2100_fuzz_check(bool ok) {
  if (!ok) abort();
}

void m2100_fuzz_check_mc() {
  const m2100::SWR_CTRL& s = m2100a_swr_ctrl[kMcPort];
  m2100_fuzz_check(s.m21_rx_state <= m2100::M21_GET_CHECKSUM);
  m2100_fuzz_check(s.get < m2100::RX_BUFFERS && s.put < m2100::RX_BUFFERS);
  m2100_fuzz_check(s.gap_time == 0 || s.gap_time == m2100::GAP_SHORT || s.gap_time == m2100::GAP_LONG);
  if (s.m21_rx_state == m2100::M21_GET_MSG) {
    m2100_fuzz_check(s.byte_count >= 1 && s.byte_count <= m2100::MSG_SIZE);
    const BYTE* start = s.rcv_msg[s.put].buf;
    m2100_fuzz_check(s.pRcvBuf >= start && s.pRcvBuf + s.byte_count <= start + m2100::MSG_SIZE);
  }
  for (const m2100::RCV_MSG& m : s.rcv_msg) m2100_fuzz_check(m.len <= m2100::MSG_SIZE);
  for (const m2100::OUTPUT_DATA& o : s.outputData) {
    m2100_fuzz_check((o.status[15] & 0xC0000000u) == 0);  // maps stop at input 509
  }
}

void m2100_fuzz_check_panel() {
  const m21pnl::SWR_CTRL& s = m21pnla_swr_ctrl[kPanelPort];
  m2100_fuzz_check(s.m21_rx_state <= m21pnl::M21_GET_SYNC2);
  m2100_fuzz_check(s.get < m21pnl::RX_BUFFERS && s.put < m21pnl::RX_BUFFERS);
  m2100_fuzz_check(s.rxCount <= m21pnl::NAME_SIZE + 1);
  m2100_fuzz_check(s.txCount <= 1 && s.txGet <= 2);
}

void m2100_fuzz_line(const uint8_t* data, size_t size, bool panel) {
  m2100::DECODE_STATE mc_state;
  m21pnl::PANEL_STATE pnl_state;
  if (panel) {
    m21pnl::SWR_CTRL& s = m21pnla_swr_ctrl[kPanelPort];
    s.device_index = panel_router;
    s.txCount = 0;
    s.txGet = 0;
    if (!m21pnl::task_start(s, pnl_state)) abort();
  } else {
    m2100::SWR_CTRL& s = m2100a_swr_ctrl[kMcPort];
    m2100::task_start(s);
    s.gap_time = 0;
    s.gap_change_timer = 0;
  }
  qmxtest::serial_script::start(data, size);
  while (qmxtest::serial_script::more()) {
    const uint8_t op = take();
    switch (op & 7) {
      case 0:
      case 1:
      case 2:
      case 3:
        // The gap before the byte: 0-63 ms, or seconds for the resynchronisation's turns.
        fuzz_now += (op & 0x80) ? static_cast<DWORD>(op & 0x78) * 500u : (op >> 3) & 0x0F;
        if (panel)
          m21pnl::m2100a_interrupt(kPanelPort, AE_RECEIVE, nullptr);
        else
          m2100::m2100a_interrupt(kMcPort, AE_RECEIVE, nullptr);
        break;
      case 4:
        if (panel)
          m21pnl::m2100a_interrupt(kPanelPort, AE_TX_READY, nullptr);
        else
          m2100::m2100a_interrupt(kMcPort, AE_TX_READY, nullptr);
        break;
      case 5:
        if (panel)
          m21pnl::m2100a_interrupt(kPanelPort, AE_LINE, nullptr);
        else
          m2100::m2100a_interrupt(kMcPort, AE_LINE, nullptr);
        break;
      default:
        if (panel)
          m21pnl::process(m21pnla_swr_ctrl[kPanelPort], pnl_state);
        else
          m2100::process(m2100a_swr_ctrl[kMcPort], mc_state);
        break;
    }
    if (panel)
      m2100_fuzz_check_panel();
    else
      m2100_fuzz_check_mc();
  }
}

// Messages straight into the buffers and through the decoders.
void m2100_fuzz_messages(const uint8_t* data, size_t size) {
  m2100::SWR_CTRL& s = m2100a_swr_ctrl[kMcPort];
  m2100::task_start(s);
  m2100::DECODE_STATE state;
  size_t at = 0;
  while (at < size) {
    const uint8_t control = data[at++];
    const WORD len = static_cast<WORD>(1 + control % m2100::MSG_SIZE);
    m2100::RCV_MSG& m = s.rcv_msg[s.put];
    std::memset(m.buf, 0, sizeof m.buf);
    const BYTE qmc[4] = {0x01, 0x01, 0x00, 0x50};
    const BYTE classic[4] = {0x01, 0x01, 0x00, 0x02};
    if (control & 0x80) std::memcpy(m.buf, (control & 0x40) ? qmc : classic, 4);
    for (WORD i = (control & 0x80) ? 4 : 0; i < len && at < size; ++i) m.buf[i] = data[at++];
    m.len = len;
    m.full = true;
    s.put = static_cast<WORD>((s.put + 1) % m2100::RX_BUFFERS);
    if ((control & 0x30) == 0x30 || s.rcv_msg[s.put].full) m2100::process(s, state);
    m2100_fuzz_check_mc();
  }
  m2100::process(s, state);
  m2100_fuzz_check_mc();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  qmxtest::serial_script::open_line(kMcPort);
  port_fd[kPanelPort] = 1000;
  router_init();
  get_router_index("MC", &mc_router);
  get_router_index("PN", &panel_router);
  switcher_time.now_ms = m2100_fuzz_now;
  m2100a_init();
  m21pnla_init();
  m2100::SWR_CTRL& s = m2100a_swr_ctrl[kMcPort];
  s.device_index = mc_router;
  if (!m2100::m2100a_resource_setup(kMcPort)) abort();
  // Every position used, as configuration would mark them.
  for (WORD pos = 0; pos < m2100::OUTPUTS; ++pos) s.outputData[pos].used = TRUE;
  s.max_output[0] = m2100::OUTPUTS;
  s.max_output[1] = m2100::QMC_OUTPUTS;
  std::atexit([] {
    for (WORD i = 0; array_scan2(atp_router, &i); ++i) router_destroy(i);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  const uint8_t selector = data[0] % 3;
  ++data;
  --size;
  if (selector == 2)
    m2100_fuzz_messages(data, size);
  else
    m2100_fuzz_line(data, size, selector == 1);
  return 0;
}
