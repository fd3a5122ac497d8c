// The PERC2000 named-router driver's receive path. "UdnReply_JudgedAndApplied": a "UDN"
// reply of 100 destination groups with 4 levels each, cut from a port record's ring,
// judged (header, checksum) and its 400 crosspoints applied through the frame's output
// control to the Router (every pass changes every crosspoint). "RouterUpdates_Alone":
// the same 400 Router updates (input by name, crosspoint written, change handed on)
// called directly, for the driver's share by difference. "Judge8000AcrossRingEnd": an
// 8,000-byte reply that wraps at the ring's end, cut and judged (nothing to apply).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "drivers/iprouter/iprframe.h"
#include "drivers/iprouter/pesae.h"
#include "drivers/iprouter/pesaframe.h"
#include "memory/array.h"
#include "router/fuzz/router_fuzz_start.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "router/routerio.h"
#include "support/fake_pesa.h"

namespace {

// Feeds replies straight into the receive ring of one port record, with no connection, and has
// pesa_scan cut, judge and apply them. port() builds the router and the record on its first call,
// and the three benchmarks share both. source_name picks the source for a destination and level,
// and serves both the reply text and the direct updates, so those two benchmarks apply the same
// 400 crosspoints. The last benchmark sets the ring's indexes by hand to make a reply cross its
// end.
constexpr int kDestinations = 100;
constexpr int kLevels = 4;
constexpr int kSources = 100;

IPR_DRIVER_STATE pesa = {.driver = &pesae_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                         .initialised = FALSE};

// Destination 20, level 3, shift 0 gives 143 % 100, so "S043"; shift 1 gives "S044". Shifts 0 and
// 1 differ for each pair, also across the wrap from 99 to 0.
std::string source_name(int d, int level, int shift) {
  char name[16];
  snprintf(name, sizeof name, "S%03d", (d * 7 + level + shift) % kSources);
  return name;
}

IPR_PORT& port() {
  static IPR_PORT& p = [] () -> IPR_PORT& {
    router_fuzz_start();
    router_init();
    std::atexit([] {
      for (WORD index = 0; array_scan2(atp_router, &index); ++index) router_destroy(index);
    });
    MEMIDX r = 0xFFFF;
    get_router_index("PESA", &r);
    char device[24];
    // Levels count from 1 and devices from 0: "D000[1]" to "D099[4]". These names must match the
    // ones built from udn_reply's text and in the direct updates.
    for (int level = 1; level <= kLevels; ++level) {
      for (int d = 0; d < kDestinations; ++d) {
        snprintf(device, sizeof device, "D%03d[%d]", d, level);
        create_router_output(r, device, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
      }
      for (int s = 0; s < kSources; ++s) {
        snprintf(device, sizeof device, "S%03d[%d]", s, level);
        create_router_input(r, device, 1, CM_CREATE_NEW, 0xFFFF);
      }
    }
    iprframe_init(pesa);
    IPR_PORT& q = pesa.port_ctrl[0];
    q.router_index = r;
    router_info_set(r, 0, 1);
    return q;
  }();
  return p;
}

// A group carries no level numbers; the sources simply follow in level order. For d = 5 and shift
// 0 it reads "(D005,,,S036,,x,S037,,x,S038,,x,S039,,x)".
std::string udn_reply(int shift) {
  std::string data;
  char group[16];
  for (int d = 0; d < kDestinations; ++d) {
    snprintf(group, sizeof group, "(D%03d,,", d);
    data += group;
    for (int level = 1; level <= kLevels; ++level) data += "," + source_name(d, level, shift) + ",,x";
    data += ")";
  }
  return qmxtest::pesa_reply("UDN", data);
}

void BM_UdnReply_JudgedAndApplied(benchmark::State& st) {
  IPR_PORT& p = port();
  const std::string replies[2] = {udn_reply(0), udn_reply(1)};
  long pass = 0;
  for (auto _ : st) {
    const std::string& reply = replies[pass++ & 1];
    // Empties the ring so that each pass scans just the reply appended next.
    rb_clear(p.rx_ctrl);
    rb_append(p.rx_ctrl, reply.data(), static_cast<WORD>(reply.size()));
    PESA_RXINFO info = {};
    if (!pesa_scan(p, pesae_message_parse, info) || info.mr != MSR_OK) st.SkipWithError("reply not applied");
  }
  // Rate and invert together give time per crosspoint: a 40 us pass shows as 100 ns.
  st.counters["per_crosspoint"] = benchmark::Counter(
      kDestinations * kLevels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void no_take(COMTAKE_EVENT, WORD, MEMIDX, MEMIDX, WORD, MEMIDX*) {}

void BM_RouterUpdates_Alone(benchmark::State& st) {
  IPR_PORT& p = port();
  struct Update {
    MEMIDX output;
    std::string input;
  };
  std::vector<Update> passes[2];
  char device[24];
  for (int shift = 0; shift < 2; ++shift)
    for (int d = 0; d < kDestinations; ++d)
      for (int level = 1; level <= kLevels; ++level) {
        snprintf(device, sizeof device, "D%03d[%d]", d, level);
        // Output indexes are looked up before timing, while inputs stay names such as "S036[1]",
        // so their lookup is timed.
        const MEMIDX o = get_router_output_index(p.router_index, device, 1);
        passes[shift].push_back({o, source_name(d, level, shift) + "[" + std::to_string(level) + "]"});
      }
  long pass = 0;
  for (auto _ : st)
    for (const Update& u : passes[pass++ & 1])
      iprframe_output_update(p.port, p.router_index, u.output, 1, u.input.c_str(), 8, 1000, no_take);
  st.counters["per_crosspoint"] = benchmark::Counter(
      kDestinations * kLevels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Judge8000AcrossRingEnd(benchmark::State& st) {
  IPR_PORT& p = port();
  std::string data = "(G)";
  data += std::string(8000 - 22, 'x');
  const std::string reply = qmxtest::pesa_reply("URD", data);
  IPR_RXBUF& r = p.rx_ctrl;
  rb_clear(r);
  // Leaves 4,000 bytes before the ring's end, so the rest of the reply continues at index 0.
  const WORD start = static_cast<WORD>(r.size - 4000);
  r.put = r.get1 = start;
  rb_append(r, reply.data(), static_cast<WORD>(reply.size()));
  for (auto _ : st) {
    // The reply's bytes stay in the ring; restoring the indexes and the count makes it unread
    // again without a timed copy.
    r.get1 = start;
    r.get2 = 0;
    r.bytes_in_buffer = static_cast<WORD>(reply.size());
    // The mask wraps the index and needs a power-of-two size: with 16384, 12384 + 8000 becomes
    // 4000.
    r.put = static_cast<WORD>((start + reply.size()) & (r.size - 1u));
    PESA_RXINFO info = {};
    if (!pesa_scan(p, pesae_message_parse, info) || info.mr != MSR_OK) st.SkipWithError("reply not judged");
  }
  st.counters["bytes"] = static_cast<double>(reply.size());
}

BENCHMARK(BM_UdnReply_JudgedAndApplied)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RouterUpdates_Alone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Judge8000AcrossRingEnd)->Unit(benchmark::kMicrosecond);

}  // namespace
