// The SMS-7000 driver's receive road: the receiver fed a status reply's frame byte by
// byte with the reader taking each message (bytes per second: the per-byte cost), and
// a 4-level "DQ" reply inside a reply sequence read and applied to the Router, against
// "Direct": the same four router_control_output_update calls (input created when new,
// then the report) made without the driver. Both alternate the source between two
// cameras on the same four outputs (reports with the mixer bit, as the driver makes them).
// The indexed dialect's 4-level "JQ" reply, read and applied on one of its slots, goes
// against the same "Direct".
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "drivers/layered/sms7appl.h"
#include "drivers/layered/sms7ndx.h"
#include "memory/array.h"
#include "memory/object.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routeroc.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/variable.h"

namespace {

MEMIDX router = 0xFFFF;
constexpr WORD kChannel = 0;

// The router's frame of `text` (its own framing, sequence flag "1").
std::string frame(const std::string& text) {
  std::string body = "N1" + text;
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  char digits[3];
  snprintf(digits, sizeof digits, "%02X", (256 - (sum & 0xFF)) & 0xFF);
  return "\x01" + body + digits + "\x04";
}

void start() {
  static bool started = [] {
    router_fuzz_start();
    object_init();
    variable_init();
    router_init();
    get_router_index("SM", &router);
    for (const char* name : {"MON1[1]", "MON1[2]", "MON1[3]", "MON1[4]", "005[1]", "005[2]", "005[3]", "005[4]"})
      create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    std::atexit([] {
      for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
    });
    sms7000e_init();
    // A channel serving the router, as set-up leaves one (no link, no task).
    sms7000_channel[kChannel].build = &sms7000e_build;
    sms7000_channel[kChannel].device_index = router;
    sms7000_logical_port[kChannel] = 0;
    // And a slot of the indexed dialect serving it.
    sms7ndxa_init();
    const WORD d = sms7ndx_channel(0);
    sms7000_channel[d].build = &sms7ndxe_build;
    sms7000_channel[d].device_index = router;
    sms7000_logical_port[d] = 0;
    return true;
  }();
  (void)started;
}

void BM_ReceiverBytes(benchmark::State& st) {
  start();
  sms7000e_transport_reset(kChannel);
  const std::string bytes = frame("DQ\tMON1\t1\ta\tb\tCAM3\t0000000F\tc\td");
  for (auto _ : st) {
    for (char c : bytes) {
      WORD code = 0;
      BOOL buffered = FALSE;
      SMS7000ServiceReceiver(kChannel, c, FALSE, &code, &buffered);
    }
    RX_MSG_INFO m = {};
    while (sms7000_rx_take(kChannel, &m)) sms7000e_release_message(kChannel, &m);
    benchmark::DoNotOptimize(m.type);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_DqReplyApplied(benchmark::State& st) {
  start();
  const std::string texts[2] = {"MON1\t1\ta\tb\tCAM3\t0000000F\tc\td", "MON1\t1\ta\tb\tCAM4\t0000000F\tc\td"};
  // Inside a sequence already started: the reply adds its crosspoints.
  sms7000_channel[kChannel].t.sequence_started = TRUE;
  long n = 0;
  for (auto _ : st) {
    SMS7_REPLY reply;
    sms7000_reply_parse(texts[n++ & 1].c_str(), MSG_DQ, &reply);
    benchmark::DoNotOptimize(sms7000_reply_apply(kChannel, reply, '1'));
  }
}

void BM_JqReplyApplied(benchmark::State& st) {
  start();
  const WORD d = sms7ndx_channel(0);
  const std::string texts[2] = {"0004\t1\ta\tb\t0002\t0000000F\tc\td", "0004\t1\ta\tb\t0003\t0000000F\tc\td"};
  sms7000_channel[d].t.sequence_started = TRUE;
  long n = 0;
  for (auto _ : st) {
    SMS7_REPLY reply;
    sms7ndx_status_parse(texts[n++ & 1].c_str(), SMS7NDX_MSG::MSG_DQ, &reply);
    benchmark::DoNotOptimize(sms7ndx_status_apply(d, reply, '1'));
  }
}

void noop_take(COMTAKE_EVENT, WORD, MEMIDX, MEMIDX, WORD, MEMIDX*) {}

void BM_DqReplyDirect(benchmark::State& st) {
  start();
  MEMIDX outputs[4];
  const char* names[4] = {"MON1[1]", "MON1[2]", "MON1[3]", "MON1[4]"};
  for (int k = 0; k < 4; ++k) outputs[k] = get_router_output_index(router, names[k], 1);
  const char* inputs[2][4] = {{"CAM3[1]", "CAM3[2]", "CAM3[3]", "CAM3[4]"}, {"CAM4[1]", "CAM4[2]", "CAM4[3]", "CAM4[4]"}};
  long n = 0;
  for (auto _ : st) {
    const auto& in = inputs[n++ & 1];
    for (int k = 0; k < 4; ++k) {
      create_router_input(router, in[k], 1, CM_CREATE_NEW, 0xFFFF);
      benchmark::DoNotOptimize(router_control_output_update(0, router, outputs[k], 1, in[k], ROC_CTRL_MIXER, 1000, noop_take));
    }
  }
}

BENCHMARK(BM_ReceiverBytes);
BENCHMARK(BM_DqReplyApplied);
BENCHMARK(BM_DqReplyDirect);
BENCHMARK(BM_JqReplyApplied);

}  // namespace
