// libFuzzer target of the Datatek and Horizon drivers' receive sides. The first byte
// selects:
//   0: Datatek: the bytes, cut into chunks (sizes drawn from the next two bytes), go
//      through the receive handler one character at a time, sometimes with a command
//      waiting for its echo; after a chunk the completed messages are sometimes taken
//      from the ring and parsed by the program of a drawn request state;
//   1: Datatek: the bytes as one message for the parse program of a drawn state and
//      requested level (including levels outside 0-7);
//   2: Horizon: a command in progress, then the bytes through the receive handler; a
//      completed reply is run through its scanner;
//   3: Horizon: the bytes as one reply line for both scanners.
// Checked: ring positions inside the ring and agreeing with each other, every completed
// Datatek message 1-8,192 bytes opened by CR or LF and ended by LF, the request state a
// known one; Horizon's exchange state a known one, its reply line at most 512 bytes,
// scanned numbers at most 40 digits and input names 1-21 letters or digits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/serialrouter/datateka.h"
#include "drivers/serialrouter/horizona.h"
#include "drivers/serialrouter/srcore.h"
#include "router/fuzz/router_fuzz_start.h"

namespace {

constexpr size_t kMaxInput = 20000;  // room for a Datatek reply longer than its buffer
constexpr LPORT kDatatekPort = 4;
constexpr LPORT kHorizonPort = 5;

void check(bool ok) {
  if (!ok) abort();
}

DATATEK_PORT& dtk() { return datateka_port_ctrl[0]; }
HORIZON_PORT& hrz() { return horizon_port_ctrl[0]; }

void serve(SRCORE_STATE& state, SRCORE_PORT& p, LPORT lport, WORD records) {
  state.top = static_cast<WORD>(records - 1);
  state.by_logical_port[lport] = 0;
  p.logical_port = lport;
  exec_mailbox_setup(&p.rx_rdy);
  p.ready = TRUE;
}

void check_ring() {
  const DATATEK_PORT& p = dtk();
  check(p._rx_put1 >= 0 && p._rx_put1 < DATATEK_RX_SLOTS);
  check(p._rx_put2.load() >= 0 && p._rx_put2.load() < DATATEK_RX_SLOTS);
  check(p._rx_get.load() >= 0 && p._rx_get.load() < DATATEK_RX_SLOTS);
  check(p._rx_upcount >= 0 && p._rx_upcount <= DATATEK_BUFFER_SIZE);
  check(p._rx_state == RXS_IDLE || p._rx_state == RXS_DATA);
  if (p._rx_state == RXS_IDLE) check(p._rx_put1 == p._rx_put2.load());
}

void parse_as(DATATEK_PORT& p, uint32_t draw, const BYTE* m, int n) {
  p._tx_state = static_cast<int>(draw % 6);
  p.requested_level = static_cast<int16_t>(static_cast<int>((draw >> 4) % 10) - 1);
  p.requested_dest = static_cast<int16_t>(static_cast<int>((draw >> 8) % 20) - 1);
  datateka_parse(p, m, n);
  check(p._tx_state >= 0 && p._tx_state <= 5);
}

void drain(uint32_t draw) {
  DATATEK_PORT& p = dtk();
  while (p._rx_get.load() != p._rx_put2.load()) {
    const int slot = (p._rx_get.load() + 1) % DATATEK_RX_SLOTS;
    p._rx_get = slot;
    const DATATEK_RXBUFFER& b = p.rx_buf[slot];
    check(b.bytecount >= 1 && b.bytecount <= DATATEK_BUFFER_SIZE);
    check(b.buffer[0] == '\r' || b.buffer[0] == '\n');
    check(b.bytecount == DATATEK_BUFFER_SIZE || b.buffer[b.bytecount - 1] == '\n');
    parse_as(p, draw, b.buffer, b.bytecount);
    draw = draw * 1103515245u + 12345u;
  }
}

void check_scan(BOOL ok, const char* number, const char* input) {
  check(strlen(number) <= HORIZON_NUMBER_MAX);
  const size_t n = strlen(input);
  check(n <= HORIZON_INPUT_NAME_MAX);
  if (ok) check(n >= 1);
  for (size_t i = 0; i < n; ++i) {
    const char c = input[i];
    check((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
  }
}

void scan_both(const BYTE* line, WORD n) {
  char number[HORIZON_NUMBER_MAX + 1];
  char input[HORIZON_INPUT_NAME_MAX + 1];
  BOOL ok = horizon_scan_source_reply(line, n, number, input);
  check_scan(ok, number, input);
  ok = horizon_scan_take_reply(line, n, number, input);
  check_scan(ok, number, input);
}

bool known_state(int s) {
  if (s == COMS_IDLE) return true;
  for (int base : {COMS_DIN, COMS_TIN, COMS_SOS})
    for (int step : {HZS_ECHO, HZS_LF, HZS_LINE, HZS_LF2, HZS_PROMPT, HZS_DONE})
      if (s == base + step) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  datateka_init();
  horizona_init();
  // Record 0 of each driver serves its port as a set-up leaves it, without a device,
  // a router or a task.
  serve(datateka_state, dtk().core, kDatatekPort, DATATEK_RECORDS);
  serve(horizon_state, hrz().core, kHorizonPort, HORIZON_RECORDS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > kMaxInput) return 0;
  const uint8_t selector = data[0] % 4;
  const uint8_t* bytes = data + 3;
  size_t left = size - 3;
  uint32_t seed = data[1] | (data[2] << 8);
  switch (selector) {
    case 1:
      parse_as(dtk(), seed, bytes, static_cast<int>(left));
      return 0;
    case 2: {
      HORIZON_PORT& p = hrz();
      static const char* const commands[] = {"DIN VTR12,,VIDEO\r", "TIN VTR12,CAM3,VIDEO\r", "SOS 0\r"};
      const char* command = commands[seed % 3];
      const int base = seed % 3 == 0 ? COMS_DIN : seed % 3 == 1 ? COMS_TIN : COMS_SOS;
      {
        std::lock_guard<std::mutex> hold(p.state_lock);
        const size_t n = strlen(command);
        memcpy(p.tx_buf, command, n);
        p.tx_put1 = static_cast<int>(n);
        // Sometimes the echo is over already.
        p.tx_echo = (seed >> 4) & 1 ? static_cast<int>(n) : 0;
        p.comm_state = p.tx_echo ? base + HZS_LF : base;
        p.base_state = base;
        p.rx_put1 = p.rx_put2 = 0;
      }
      for (size_t i = 0; i < left; ++i) {
        horizon_receive(p, bytes[i]);
        std::lock_guard<std::mutex> hold(p.state_lock);
        check(known_state(p.comm_state));
        check(p.rx_put1 >= 0 && p.rx_put1 <= HORIZON_LINE_SIZE);
        check(p.rx_put2 >= 0 && p.rx_put2 <= p.rx_put1);
        check(p.tx_echo >= 0 && p.tx_echo <= p.tx_put1);
        if (p.rx_put2 > 0 && ((seed >> 5) & 1)) {
          scan_both(p.rx_buf, static_cast<WORD>(p.rx_put2));
          p.rx_put2 = 0;
          p.comm_state = COMS_IDLE;
        }
      }
      std::lock_guard<std::mutex> hold(p.state_lock);
      p.comm_state = COMS_IDLE;
      p.tx_put1 = p.tx_echo = 0;
      p.rx_put1 = p.rx_put2 = 0;
      return 0;
    }
    case 3:
      scan_both(bytes, static_cast<WORD>(left > 0xFFFF ? 0xFFFF : left));
      return 0;
    default:
      break;
  }
  DATATEK_PORT& p = dtk();
  while (left > 0) {
    seed = seed * 1103515245u + 12345u;
    if (((seed >> 20) & 7) == 0) {
      // A command waits for its echo: the next characters are compared with it.
      std::lock_guard<std::mutex> hold(p.echo_lock);
      memcpy(p.tx_buf, "T0050\r", 6);
      p._tx_upcount = 0;
      p._tx_dncount = 6;
    }
    const size_t chunk = std::min<size_t>(left, 1 + (seed >> 16) % 9000);
    for (size_t i = 0; i < chunk; ++i) datateka_receive(p, bytes[i]);
    check_ring();
    {
      std::lock_guard<std::mutex> hold(p.echo_lock);
      check(p._tx_dncount >= 0 && p._tx_upcount >= 0 && p._tx_upcount + p._tx_dncount <= DATATEK_BUFFER_SIZE);
    }
    if ((seed >> 8) & 3) drain(seed);
    bytes += chunk;
    left -= chunk;
  }
  drain(seed);
  std::lock_guard<std::mutex> hold(p.echo_lock);
  p._tx_upcount = p._tx_dncount = 0;
  return 0;
}
