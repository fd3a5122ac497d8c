// The K-Frame XML reader on a full load: the engineering source map (512 EngSrc), the
// logical source maps of both suites (1,024 LogSrc each) and the output tally (128
// Output), each a full update in its own answer, read into a record with its value pool
// (no port, no task, no router) in reads of the receive buffer's size, as the task
// reads them.
//   FullLoad: one receive call over the whole load, every table filled.
//   BarePass: the same bytes walked once, each tag found and its name looked up in the
//   tag-name table, nothing else. Goal: FullLoad within 3 x BarePass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/switcher/kframe.h"
#include "serial_router_bench.h"

namespace {

std::string kframe_bench_etp(const std::string& body) { return "<ETP>\n" + body + "</ETP>\n"; }

std::string kframe_bench_load() {
  std::string eng = "<EngineeringSourceMap><Type>Full</Type>";
  for (int id = 1; id <= 512; ++id)
    eng += "<EngSrc ID=\"" + std::to_string(id) + "\" Name=\"E" + std::to_string(id) + "\"><BNC_V>" +
           std::to_string(id) + "</BNC_V><BNC_K>" + std::to_string(id + 512) + "</BNC_K></EngSrc>\n";
  eng += "</EngineeringSourceMap>\n";
  std::string load = kframe_bench_etp(eng);
  for (int suite = 1; suite <= 2; ++suite) {
    std::string log = "<LogicalSourceMap Suite=\"" + std::to_string(suite) + "\"><Type>Full</Type>";
    for (int id = 1; id <= 1024; ++id)
      log += "<LogSrc ID=\"" + std::to_string(id) + "\"><VSrc SType=\"Eng\">" + std::to_string((id % 512) + 1) +
             "</VSrc><Panel>" + std::to_string(id % 100) + "</Panel></LogSrc>\n";
    log += "</LogicalSourceMap>\n";
    load += kframe_bench_etp(log);
  }
  std::string out = "<OutputTally><Type>Full</Type>";
  for (int n = 1; n <= 128; ++n)
    out += "<Output OutNum=\"" + std::to_string(n) + "\" Suite=\"1\" LogSrc=\"" + std::to_string(n) + "\" Name=\"o" +
           std::to_string(n) + "\"/>\n";
  out += "</OutputTally>\n";
  return load + kframe_bench_etp(out);
}

const std::string& kframe_bench_bytes() {
  static const std::string bytes = kframe_bench_load();
  return bytes;
}

std::vector<BYTE> kframe_bench_pool(KFRAME_POOL_SIZE);

KFRM_PORT& kframe_bench_record() {
  static bool started = [] {
    bench_serial_routers_start();
    kframe_init();
    kframe_port_ctrl[0].pool = kframe_bench_pool.data();
    bench_routers_destroy_at_exit();
    return true;
  }();
  (void)started;
  return kframe_port_ctrl[0];
}

void BM_FullLoad(benchmark::State& st) {
  KFRM_PORT& p = kframe_bench_record();
  const std::string& bytes = kframe_bench_bytes();
  for (auto _ : st) {
    kframe_reader_reset(p);
    p.task_state = KFRAME_TSKS_NORMAL;
    p.tx_cycle = 3;
    kframe_call_start(p);
    size_t at = 0;
    while (at < bytes.size()) {
      const size_t n = std::min<size_t>(KFRAME_RX_SIZE - p.rx_used, bytes.size() - at);
      memcpy(p.rx_buffer + p.rx_used, bytes.data() + at, n);
      p.rx_used = static_cast<WORD>(p.rx_used + n);
      at += n;
      kframe_xml_scan(p);
    }
    kframe_call_end(p);
    benchmark::DoNotOptimize(p.LogSrc[1][1023][1]);
  }
  // Every table the load carries was read whole: its full update completed, its last
  // entry in place.
  constexpr UINT kLoadTables = 0x0040 | 0x0080 | 0x1000 | 0x2000;
  if ((p.tally_complete & kLoadTables) != kLoadTables || p.EngSrc[511][1] == 0 || p.OutputTally[127][3] != 128)
    st.SkipWithError("the load was not read whole");
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes.size()));
}

void BM_BarePass(benchmark::State& st) {
  kframe_bench_record();
  const std::string& bytes = kframe_bench_bytes();
  for (auto _ : st) {
    long found = 0;
    const char* s = bytes.data();
    const size_t size = bytes.size();
    for (size_t i = 0; i < size; ++i) {
      if (s[i] != '<') continue;
      size_t start = i + 1;
      if (start < size && s[start] == '/') ++start;
      size_t end = start;
      while (end < size && s[end] != ' ' && s[end] != '/' && s[end] != '>') ++end;
      found += kframe_tag_index(s + start, static_cast<int>(end - start));
      i = end;
    }
    benchmark::DoNotOptimize(found);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes.size()));
}

BENCHMARK(BM_FullLoad);
BENCHMARK(BM_BarePass);

}  // namespace
