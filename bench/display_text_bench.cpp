// Console renditions of display texts and the Avitek driver's foreground output.
//   BM_TwoLamp / BM_Evertz / BM_Rdu2110e / BM_Vipnet / BM_Avitek: each rendition of a
//   299-character text full of display codes; BM_TslBaseline: tsl_text_copy on the same
//   text in the same run (goal: each within 3 x the baseline).
//   BM_AvitekForeground: a new window's seven commands read, built and handed one at a
//   time to a recording transmit seam; BM_AvitekSnprintfBaseline: the same seven
//   commands made by seven MySnprintf calls (goal: the first within 2 x the second).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "drivers/display/avtk.h"
#include "drivers/display/display_text.h"
#include "drivers/umd/tsl31_text.h"
#include "platform/bformat.h"
#include "statdev/statdev_dispatch.h"
#include "umd_bench_env.h"

namespace {

// Builds exactly 299 characters. The opening literal has 90, the loop adds the 12-character piece
// while it still fits (17 times, reaching 294), and the resize fills the last 5 with 'x'.
std::string dtext_bench_text() {
  std::string s = "AC(257)AJ(1)Cam LIN(16)1=1 2=0 3=1 LIN(1)AF(2)RGB(16711680) DUR(5)AC(3)GC(1)SP(2) AC(1x2) ";
  while (s.size() + 12 <= 299) s += "AC(2)Cam 12 ";
  s.resize(299, 'x');
  return s;
}

// Makes a port and a device on it, registers the device under its name and key, and returns its
// index. The first call also starts the shared environment, which has to exist before the
// allocations. Callers keep the result in a function-local static, because the library may run a
// benchmark function several times and a repeat call would insert the same name and key again.
SDVIDX dtext_bench_device(const char* name, const char* key, SDTYPE type, WORD marker, WORD port_word) {
  static bool started = false;
  if (!started) {
    umdbench::environment_start(10);
    started = true;
  }
  const SDVIDX port = sdvalloc_port_create(name, 1, statdev_lookup[type].model, 0, 4);
  const SDVIDX index = sdvalloc_device_create(port);
  statdev_clear(index);
  // The steps run left to right and stop at the first refusal. Aborting keeps a half-registered
  // device from being measured.
  if (!sname_insert(name, index) || !saddr_insert(key, index) || !statdev_setup(index, 1, 0, 10203, 0, 1, 0, 60, type))
    std::abort();
  // A marker of 0 leaves both info words unwritten; otherwise word 0 gets the marker and port_word
  // gets 1.
  if (marker != 0) {
    statdev_info_set(index, 0, marker);
    statdev_info_set(index, port_word, 1);
  }
  return index;
}

// The text is built once outside the timed loop, so only the copy is measured. The callers pass
// 299 as the limit, which is the whole text, and dst has two bytes more than that.
template <class Copy>
void dtext_bench_run(benchmark::State& state, const Copy& copy) {
  const std::string text = dtext_bench_text();
  char dst[301];
  for (auto _ : state) {
    const WORD n = copy(dst, text.c_str());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void BM_TslBaseline(benchmark::State& state) {
  dtext_bench_run(state, [](char* dst, const char* src) { return tsl_text_copy(0, dst, src, 299); });
}
BENCHMARK(BM_TslBaseline);

void BM_TwoLamp(benchmark::State& state) {
  dtext_bench_run(state, [](char* dst, const char* src) { return rdu2160_text_copy(0, dst, src, 299, FALSE, 1); });
}
BENCHMARK(BM_TwoLamp);

void BM_Evertz(benchmark::State& state) {
  dtext_bench_run(state, [](char* dst, const char* src) { return evertz_text_copy(0, dst, src, 299); });
}
BENCHMARK(BM_Evertz);

void BM_Rdu2110e(benchmark::State& state) {
  static const SDVIDX d = dtext_bench_device("BNET", "1FBN1", SD_RDU_2110NET, 0xAAAA, 2);
  // The lambda can use d with an empty capture list only because d is static.
  dtext_bench_run(state, [](char* dst, const char* src) { return rdu2110e_text_copy(0, dst, src, 299, d); });
}
BENCHMARK(BM_Rdu2110e);

void BM_Vipnet(benchmark::State& state) {
  static const SDVIDX d = dtext_bench_device("BVIP", "1FBV1", SD_RDU_VIPNET, 0xABCD, 1);
  dtext_bench_run(state, [](char* dst, const char* src) { return vipnet_text_copy(0, dst, src, 299, d); });
}
BENCHMARK(BM_Vipnet);

void BM_Avitek(benchmark::State& state) {
  dtext_bench_run(state, [](char* dst, const char* src) { return avtk_text_copy(0, dst, src, 299); });
}
BENCHMARK(BM_Avitek);

// ---- Avitek foreground output ----

// The recording transmit seam: each command as the port would get it.
struct DtextBenchSeam {
  // write() appends without checking for room, so a user must set length back to 0 on each pass
  // and keep one pass within 1024 bytes.
  char bytes[1024];
  size_t length = 0;
  int writes = 0;
  void write(const char* data, size_t n) {
    std::memcpy(bytes + length, data, n);
    length += n;
    ++writes;
  }
};

void BM_AvitekForeground(benchmark::State& state) {
  static const SDVIDX d = dtext_bench_device("BAVT", "1FBA1", SD_RDU_AVTK, 0, 0);
  umdbench::result_set(d, "Cam 1");
  DtextBenchSeam seam;
  for (auto _ : state) {
    // The display record is reset to its defaults inside the loop, so every pass starts from the
    // same state and the reset is part of the measured cost.
    avtk::RDU_DISPLAY_CTRL_TAG disp;
    char content[avtk::AVTK_CONTENT_SIZE];
    avtk::avtk_display_defaults(&disp, 10203, 0);
    avtk::avtk_read_result("Cam 1", &disp, content, sizeof content);
    char buffer[1024];
    BOOL next = FALSE;
    const WORD n = avtk::avtk_build_display_parameter(FALSE, d, &disp, content, buffer, sizeof buffer, TRUE, &next);
    seam.length = 0;
    seam.writes = 0;
    // Cuts the n bytes after each carriage return and hands over one command per write. With
    // "AB\rCD\r" (n = 6) the writes cover bytes 0-2 and 3-5. A tail without a carriage return goes
    // out as one last write, and n = 0 writes nothing.
    for (WORD at = 0; at < n;) {
      const char* cr = static_cast<const char*>(std::memchr(buffer + at, '\r', n - at));
      const WORD end = cr ? static_cast<WORD>(cr - buffer + 1) : n;
      seam.write(buffer + at, end - at);
      at = end;
    }
    benchmark::DoNotOptimize(seam.length);
  }
  // The count is zeroed on every pass, so this checks the last pass alone.
  if (seam.writes != 7) state.SkipWithError("not seven commands");
}
BENCHMARK(BM_AvitekForeground);

void BM_AvitekSnprintfBaseline(benchmark::State& state) {
  DtextBenchSeam seam;
  const long serial = 10203;
  for (auto _ : state) {
    char c[7][80];
    int n[7];
    // The serial is zero-padded to six digits, giving "ZC 010203 label 000000000" and a carriage
    // return. It is the same number the foreground benchmark passes to its display defaults.
    n[0] = MySnprintf(c[0], sizeof c[0], "ZC %06ld label %s%c", serial, "000000000", '\r');
    n[1] = MySnprintf(c[1], sizeof c[1], "ZC %06ld border %s%c", serial, "190190190", '\r');
    n[2] = MySnprintf(c[2], sizeof c[2], "ZT %06ld %01d %01d%c", serial, 1, 0, '\r');
    n[3] = MySnprintf(c[3], sizeof c[3], "ZT %06ld %01d %01d%c", serial, 2, 0, '\r');
    n[4] = MySnprintf(c[4], sizeof c[4], "ZT %06ld %01d %01d%c", serial, 3, 0, '\r');
    n[5] = MySnprintf(c[5], sizeof c[5], "ZX %06ld \"%s\" %01d%c", serial, "Cam 1", 3, '\r');
    n[6] = MySnprintf(c[6], sizeof c[6], "ZL %06ld %d %s %s \"%s\"%c", serial, 0, "255255255", "000000000", "Cam 1",
                      '\r');
    seam.length = 0;
    seam.writes = 0;
    // The commands go through the same seam, so both benchmarks include seven copies.
    for (int i = 0; i < 7; ++i) seam.write(c[i], static_cast<size_t>(n[i]));
    benchmark::DoNotOptimize(seam.length);
  }
}
BENCHMARK(BM_AvitekSnprintfBaseline);

}  // namespace
