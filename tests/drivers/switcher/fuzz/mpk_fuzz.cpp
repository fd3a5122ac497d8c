// libFuzzer target of the MPK poll-bus readers. The first byte selects the line: even,
// the BTS reader's (one device, long poll number 0x1234); odd, the DD35 reader's (the
// bus output "12": devices 0x12-0x14; input-name devices come with their MDPs). The
// remaining bytes are played on a scripted line through the reader's serial event
// handler, each a received byte unless it is one of the control bytes:
//   0xFE a break (its character read from the script), 0xFD a line-status event
//   without break, 0xFC a transmit-ready event, 0xFB a modem-status event, 0xFA the
//   port task's pass over the frames committed so far (BTS: the next byte is the time
//   its wait lasted, in ms).
// A last pass follows. Checked after every event: the receive state in range, the
// ring's indices within the ring (its scratch slot included), no slot holding more
// than a message, the reply being sent naming a device, every device's reply queue
// indices and send position within its queue and frame.
#include <cstdint>
#include <cstdlib>

#include "comm/serial/comasync.h"
#include "drivers/switcher/mpk3040.h"
#include "drivers/switcher/mpkdd35.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "support/serial_script.h"
#include "tally/signals.h"
#include "tally/variable.h"

namespace {

constexpr size_t mpk_fuzz_max_input = 2048;
constexpr LPORT mpk_fuzz_bts_port = 5;
constexpr LPORT mpk_fuzz_dd35_port = 6;

void mpk_fuzz_check(bool ok) {
  if (!ok) abort();
}

void mpk_fuzz_check_device(const MPK_LINK_DEVICE& d) {
  mpk_fuzz_check(d.tx_get.load() < MPK_TX_SLOTS && d.tx_put1 < MPK_TX_SLOTS && d.tx_put2.load() < MPK_TX_SLOTS);
  for (const MPK_TXSLOT& slot : d.tx)
    mpk_fuzz_check(slot.bytecount <= MPK_MESSAGE_MAX && slot.sent.load() <= slot.bytecount);
}

void mpk_fuzz_check_link(const MPK_LINK_PORT& link, WORD devices) {
  mpk_fuzz_check(link.rx_state <= MPK_RXS_GET_CHECKSUM);
  mpk_fuzz_check(link.rx_put1 <= MPK_RX_SLOTS && link.rx_put2.load() < MPK_RX_SLOTS && link.rx_get.load() < MPK_RX_SLOTS);
  mpk_fuzz_check(link.rx_bytecount <= MPK_MESSAGE_MAX);
  for (const MPK_RXSLOT& slot : link.rx) mpk_fuzz_check(slot.bytecount <= MPK_MESSAGE_MAX);
  const WORD tx = link.tx_device.load();
  mpk_fuzz_check(tx == MPK_NONE || tx < devices);
  for (const auto& entry : link.device_by_poll) {
    const WORD d = entry.load();
    mpk_fuzz_check(d == MPK_NONE || d < devices);
  }
}

void mpk_fuzz_check_all(bool bts) {
  if (bts) {
    mpk_fuzz_check_link(mpk3040_port_ctrl[mpk3040_port_by_logical_port[mpk_fuzz_bts_port]].link, MPK3040_DEVICES);
    for (const MPK3040_DEVICE& d : mpk3040_device_ctrl) mpk_fuzz_check_device(d.link);
  } else {
    mpk_fuzz_check_link(mpkDD35_port[mpkDD35_port_lookup[mpk_fuzz_dd35_port].port_idx].link, MPKDD35_DEVICES);
    for (const MPKDD35_DEVICE& d : mpkDD35_device_ctrl) mpk_fuzz_check_device(d.link);
  }
}

// A break as the serial layer's break mode delivers it: event 3 with the break flag,
// its character read once.
void mpk_fuzz_break(LPORT lport, void (*handler)(WORD, WORD, void*)) {
  PORT_CTRL& c = async_port_ctrl[lport];
  c.allow_break_char = TRUE;
  port_read[lport].break_found = TRUE;
  port_read[lport].char_buf[0] = qmxtest::serial_script::take();
  port_read[lport].char_buf_get = 0;
  handler(lport, AE_LINE, nullptr);
  port_read[lport].break_found = FALSE;
  c.allow_break_char = FALSE;
}

void mpk_fuzz_pass(bool bts) {
  if (bts)
    mpk3040_task_pass(mpk_fuzz_bts_port, TRUE, qmxtest::serial_script::take() * 10);
  else
    mpkDD35_task_pass(mpk_fuzz_dd35_port, TRUE);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  qmxtest::serial_script::open_line(mpk_fuzz_bts_port);
  port_fd[mpk_fuzz_dd35_port] = 1000;  // the second line on the same script
  variable_init();
  router_init();
  signal_init();
  MEMIDX bts = 0xFFFF;
  MEMIDX dd35 = 0xFFFF;
  get_router_index("BT", &bts);
  get_router_index("DD", &dd35);
  mpk3040_init();
  if (!mpk3040_attach(mpk_fuzz_bts_port, 0x1234, bts, TRUE)) abort();
  mpkDD35_init();
  if (!mpkDD35_attach(mpk_fuzz_dd35_port, 0xFFFFFFFF, dd35)) abort();
  const MEMIDX bus = create_router_output(dd35, "12", 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
  if (!mpkDD35_bus_create(mpk_fuzz_dd35_port, dd35, bus)) abort();
  std::atexit([] {
    for (WORD i = 0; array_scan2(atp_router, &i); ++i) router_destroy(i);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > mpk_fuzz_max_input) return 0;
  const bool bts = data[0] % 2 == 0;
  const LPORT lport = bts ? mpk_fuzz_bts_port : mpk_fuzz_dd35_port;
  void (*handler)(WORD, WORD, void*) = bts ? mpk3040_interrupt : mpkDD35_interrupt;
  qmxtest::serial_script::start(data + 1, size - 1);
  while (qmxtest::serial_script::more()) {
    const uint8_t op = qmxtest::serial_script::take();
    switch (op) {
      case 0xFE:
        mpk_fuzz_break(lport, handler);
        break;
      case 0xFD:
        handler(lport, AE_LINE, nullptr);
        break;
      case 0xFC:
        handler(lport, AE_TX_READY, nullptr);
        break;
      case 0xFB:
        handler(lport, AE_MODEM, nullptr);
        break;
      case 0xFA:
        mpk_fuzz_pass(bts);
        break;
      default:
        // The byte is itself the one received.
        --qmxtest::serial_script::next_byte;
        handler(lport, AE_RECEIVE, nullptr);
        break;
    }
    mpk_fuzz_check_all(bts);
  }
  mpk_fuzz_pass(bts);
  mpk_fuzz_check_all(bts);
  return 0;
}
