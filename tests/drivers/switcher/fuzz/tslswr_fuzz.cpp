// libFuzzer target of the TSL switcher readers: random bytes in random chunks through
// the TSL 3.1/4.0 parser (serial and TCP builds) and the TSL 5.0 parser with their
// processing, and random texts through the TSL 5.0 option and filter readers, on
// router "SW" with some of the readers' outputs. The input is a list of steps, each a
// control byte and a length byte followed by that many bytes (cut at the input's end):
//   control bits 0-1: 0 the TSL 3.1/4.0 TCP reader, 1 its serial build, 2 the TSL 5.0
//   reader, 3 an option text (bits 4-5 pick the variable) and an option check;
//   control bit 2: the chunk is dropped as on a standby unit instead of applied;
//   control bit 3: debug flag 63 ("F - Ignore Checksums") for the step.
// The readers start afresh for every input. Checked after every step: every ring
// index in range and the parser in one of its states.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "drivers/switcher/tsl5swr_reader.h"
#include "drivers/switcher/tslswr_reader.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "platform/dbgout.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routerio.h"
#include "tally/variable.h"

namespace {

constexpr size_t kMaxInput = 16384;
const TSLSWR_BUILD kFuzzTcp = {"TSLSWRC", TSLSWR_RING_TCP, TRUE, 0};
const TSLSWR_BUILD kFuzzSerial = {"TSLSWR", TSLSWR_RING_SERIAL, FALSE, 0};
const char* const kFuzzVariables[] = {"UseNamedReentry_SW", "SubType_SW", "filter1_SW", "filter3_SW"};
MEMIDX router = 0xFFFF;
DWORD fuzz_tick = 1;
TSLSWR_READER tcp_reader;
TSLSWR_READER serial_reader;
std::unique_ptr<TSL5SWR_READER> tsl5_reader;

DWORD fuzz_tick_read() { return fuzz_tick; }

void check(bool ok) {
  if (!ok) abort();
}

void check_reader(const TSLSWR_READER& rd) {
  const int n = rd.build->ring_size;
  for (int i : {rd._rx_get, rd._rx_put1, rd._rx_put2, rd._rx_put_old}) check(i >= 0 && i < n);
  check(rd._rx_count >= 0 && rd._rx_count <= TSLSWR_TEXT);
  check(rd._rx_state <= TSLSWR_RXS::XDATA);
}

void check_tsl5(const TSL5SWR_READER& rd) {
  for (int i : {rd._rx_get, rd._rx_put1, rd._rx_put2, rd._rx_put_old}) check(i >= 0 && i < TSL5SWR_RING);
  check(rd._rx_count >= 0 && rd._rx_count < TSL5SWR_TEXT);
  check(rd._rx_pbc_left >= 0 && rd._rx_pbc_left <= 0xFFFF);
  check(rd._rx_state <= TSL5SWR_RXS::DATA);
  check(rd.poll_timer >= -0x7FFFFFFF && rd.poll_timer <= TSL5SWR_OPTION_MS);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  router_init();
  get_router_index("SW", &router);
  for (const char* o : {"1", "2", "16", "PGM01", "RPGM", "LPST"})
    create_router_output(router, o, 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
  create_router_output(router, "OP5", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
  exec_timer_tick = fuzz_tick_read;
  tsl5_reader = std::make_unique<TSL5SWR_READER>();
  std::atexit([] {
    for (WORD i = 0; array_scan2(atp_router, &i); ++i) router_destroy(i);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  tslswr_reader_start(tcp_reader, kFuzzTcp, router);
  tslswr_reader_start(serial_reader, kFuzzSerial, router);
  tsl5swr_reader_init(*tsl5_reader, "TSL5SWRC", FALSE);
  tsl5swr_reader_start(*tsl5_reader, router, "SW");
  size_t at = 0;
  while (at + 2 <= size) {
    const uint8_t control = data[at];
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    const BOOL apply = (control & 4) ? FALSE : TRUE;
    debug_flag[63] = (control & 8) ? TRUE : FALSE;
    switch (control & 3) {
      case 0:
        tslswr_read_chunk(tcp_reader, data + at, length, apply);
        break;
      case 1:
        for (size_t k = 0; k < length; ++k) tslswr_parse_byte(serial_reader, data[at + k]);
        if (apply) tslswr_rx_message_process(serial_reader);
        break;
      case 2:
        tsl5swr_read_chunk(*tsl5_reader, data + at, length, apply);
        break;
      default: {
        const std::string value(reinterpret_cast<const char*>(data + at), strnlen(reinterpret_cast<const char*>(data + at), length));
        set_variable(0, 2, kFuzzVariables[control >> 4 & 3], value.c_str());
        fuzz_tick += 1001;
        tsl5swr_option_check(*tsl5_reader);
        break;
      }
    }
    at += length;
    debug_flag[63] = FALSE;
    check_reader(tcp_reader);
    check_reader(serial_reader);
    check_tsl5(*tsl5_reader);
  }
  return 0;
}
