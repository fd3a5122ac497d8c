// The Encore driver's status road: a destination-status reply with 32 sources, each on
// 2 levels, parsed and applied to the area's router ("Applied"), against "Direct": the
// same 64 router_control_output_update calls (input created when new, then the report)
// made without the driver. Both alternate between two sets of 32 sources on the
// outputs VTR1[1] and VTR1[2]. The receiver fed the reply's frame byte by byte, with
// the reader taking the message, gives the per-byte cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "drivers/layered/encore.h"
#include "memory/array.h"
#include "memory/object.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/routeroc.h"
#include "router/routerio.h"
#include "tally/variable.h"

namespace {

MEMIDX router = 0xFFFF;
constexpr WORD kPort = 0;
constexpr int kSources = 32;

// The body of a status reply for NEWS:VTR1 with sources CAM<first>..CAM<first+31>.
std::string body(int first) {
  std::string text = "NEWS:VTR1\t" + std::to_string(kSources);
  for (int i = 0; i < kSources; ++i) text += "\ta\tb\tNEWS:CAM" + std::to_string(first + i) + "\t00000003\te\tf";
  return text;
}

void start() {
  static bool started = [] {
    router_fuzz_start();
    object_init();
    variable_init();
    router_init();
    get_router_index("STUDIO&NEWS", &router);
    for (const char* name : {"VTR1[1]", "VTR1[2]"})
      create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    std::atexit([] {
      for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
    });
    encorea_init();
    // A port serving the router as its area NEWS, as set-up leaves one (no link, no task).
    ENCORE_PORT_CTRL& p = encore_port_ctrl[kPort];
    p.type = 0;
    p.logical_port = 0;
    encore_logical_port[kPort] = 0;
    p.area_object_type = object_type_create(4, sizeof(ENCORE_ROUTER_AREA), ENCORE_NAME_MAX + 1, TRUE);
    const ENCORE_ROUTER_AREA area = {router, 8};
    object_create2(p.area_object_type, "NEWS", &area);
    return true;
  }();
  (void)started;
}

std::string frame(const std::string& text) {
  char header[20];
  snprintf(header, sizeof header, "R%02x%04x%04xFFFF", 5u, 0u, 0u);
  const std::string b = header + text;
  unsigned sum = 0;
  for (unsigned char c : b) sum += c;
  char digits[3];
  snprintf(digits, sizeof digits, "%02X", (256 - (sum & 0xFF)) & 0xFF);
  return "\x01" + b + digits + "\x04";
}

void BM_ReceiverBytes(benchmark::State& st) {
  start();
  encorea_transport_reset(kPort);
  const std::string bytes = frame("NY\tDS\t" + body(1));
  for (auto _ : st) {
    for (char c : bytes) {
      WORD code = 0;
      BOOL buffered = FALSE;
      ENCOREServiceReceiver(kPort, c, FALSE, &code, &buffered);
    }
    ENCORE_RX_MSG_INFO m = {};
    benchmark::DoNotOptimize(encorea_receive_message(kPort, &m, 1));
    encorea_release_message(kPort, &m);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_StatusApplied(benchmark::State& st) {
  start();
  const std::string texts[2] = {body(1), body(101)};
  long n = 0;
  for (auto _ : st) {
    ENCORE_DEST_STATUS s;
    encore_dest_status_parse(texts[n++ & 1].c_str(), &s);
    benchmark::DoNotOptimize(encore_dest_status_apply(kPort, s));
  }
}

void BM_StatusDirect(benchmark::State& st) {
  start();
  const MEMIDX outputs[2] = {get_router_output_index(router, "VTR1[1]", 1), get_router_output_index(router, "VTR1[2]", 1)};
  std::string inputs[2][kSources][2];
  for (int set = 0; set < 2; ++set)
    for (int i = 0; i < kSources; ++i)
      for (int l = 0; l < 2; ++l)
        inputs[set][i][l] = "CAM" + std::to_string((set ? 101 : 1) + i) + "[" + std::to_string(l + 1) + "]";
  long n = 0;
  for (auto _ : st) {
    const auto& in = inputs[n++ & 1];
    for (int i = 0; i < kSources; ++i)
      for (int l = 0; l < 2; ++l) {
        create_router_input(router, in[i][l].c_str(), 1, CM_CREATE_NEW, 0xFFFF);
        benchmark::DoNotOptimize(
            router_control_output_update(0, router, outputs[l], 1, in[i][l].c_str(), 0, 1000, encore_take_event));
      }
  }
}

BENCHMARK(BM_ReceiverBytes);
BENCHMARK(BM_StatusApplied);
BENCHMARK(BM_StatusDirect);

}  // namespace
