// The XML document model: parsing a multiviewer document of the driver's buffer size and
// of 1 MB, serialising the large tree, and the nested-entity document that the expansion
// bound holds in check. Each beside its floor over the same bytes: one memcpy, and one
// memchr pass for "<".
//
// Goals: the 8,192-byte document in under 50 us; the 1 MB document at 100 MB/s or more;
// its serialisation within twice its parse; the nested-entity document in under 100 ms
// and under 1 MiB of peak heap (counter peak_bytes, measured by counting this program's
// malloc calls while the parse runs).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/multiviewer/ezxml.h"

// Heap accounting: this program's malloc family forwards to the C library's and keeps
// the live byte count and its peak while counting is on.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<bool> ezxml_bench_counting{false};
std::atomic<long long> ezxml_bench_live{0};
std::atomic<long long> ezxml_bench_peak{0};

void ezxml_bench_note(long long delta) {
  if (!ezxml_bench_counting.load(std::memory_order_relaxed)) return;
  const long long now = ezxml_bench_live.fetch_add(delta, std::memory_order_relaxed) + delta;
  if (now > ezxml_bench_peak.load(std::memory_order_relaxed)) ezxml_bench_peak.store(now, std::memory_order_relaxed);
}

}  // namespace

// Outside the counted runs the calls cost what the C library's do.
extern "C" void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  if (p && ezxml_bench_counting.load(std::memory_order_relaxed))
    ezxml_bench_note(static_cast<long long>(malloc_usable_size(p)));
  return p;
}

extern "C" void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  if (p && ezxml_bench_counting.load(std::memory_order_relaxed))
    ezxml_bench_note(static_cast<long long>(malloc_usable_size(p)));
  return p;
}

extern "C" void* realloc(void* old, size_t n) {
  if (!ezxml_bench_counting.load(std::memory_order_relaxed)) return __libc_realloc(old, n);
  const long long before = old ? static_cast<long long>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, n);
  if (p) ezxml_bench_note(static_cast<long long>(malloc_usable_size(p)) - before);
  return p;
}

extern "C" void free(void* p) {
  if (p && ezxml_bench_counting.load(std::memory_order_relaxed))
    ezxml_bench_note(-static_cast<long long>(malloc_usable_size(p)));
  __libc_free(p);
}

namespace {

// A multiviewer's layout document of exactly `size` bytes: the HTTP answer's status line
// and headers, the declaration, a time stamp, then monitors with their layouts.
std::string ezxml_bench_doc(size_t size) {
  std::string d =
      "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n\r\n"
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<multiviewer>\n <time_stamp>2026-12-13T15:00:00</time_stamp>\n";
  const std::string close = "</multiviewer>\n";
  for (int monitor = 1;; ++monitor) {
    std::string block = " <layouts>\n  <path>/monitor/" + std::to_string(monitor) + "</path>\n";
    for (int layout = 1; layout <= 8; ++layout) {
      const std::string n = std::to_string(monitor * 100 + layout);
      block += "  <info><uid>L" + n + "</uid><link href=\"http://10.0.0.7/multiviewer/layout/" + n +
               "\" type='layout'>Quad &amp; PiP " + n + "</link></info>\n";
    }
    block += " </layouts>\n";
    if (d.size() + block.size() + close.size() + 8 > size) break;
    d += block;
  }
  const size_t pad = size - d.size() - close.size();
  if (pad >= 7) d += "<!--" + std::string(pad - 7, '.') + "-->";
  else d += std::string(pad, ' ');
  d += close;
  return d;
}

// Ten entities of ten references each over a ten-byte leaf (10^10 bytes if expanded).
std::string ezxml_bench_nested_doc() {
  std::string d = "<!DOCTYPE a [<!ENTITY e0 'xxxxxxxxxx'>";
  for (int i = 1; i < 10; ++i) {
    d += "<!ENTITY e" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) d += "&e" + std::to_string(i - 1) + ";";
    d += "'>";
  }
  return d + "]><a v='&e9;'>&e9;</a>";
}

void ezxml_bench_parse(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    ezxml_t xml = ezxml_parse_buffer(doc.data(), doc.size());
    benchmark::DoNotOptimize(xml);
    if (*ezxml_error(xml)) state.SkipWithError(ezxml_error(xml));
    ezxml_free(xml);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void ezxml_bench_memcpy(benchmark::State& state, const std::string& doc) {
  std::vector<char> to(doc.size());
  for (auto _ : state) {
    std::memcpy(to.data(), doc.data(), doc.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void ezxml_bench_memchr(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    size_t count = 0;
    const char* p = doc.data();
    const char* end = p + doc.size();
    while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p))))) {
      ++count;
      ++p;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

const std::string& ezxml_bench_small() {
  static const std::string doc = ezxml_bench_doc(8192);
  return doc;
}
const std::string& ezxml_bench_large() {
  static const std::string doc = ezxml_bench_doc(1 << 20);
  return doc;
}

void BM_Parse8K(benchmark::State& s) { ezxml_bench_parse(s, ezxml_bench_small()); }
void BM_Floor8K_memcpy(benchmark::State& s) { ezxml_bench_memcpy(s, ezxml_bench_small()); }
void BM_Floor8K_memchr(benchmark::State& s) { ezxml_bench_memchr(s, ezxml_bench_small()); }
void BM_Parse1M(benchmark::State& s) { ezxml_bench_parse(s, ezxml_bench_large()); }
void BM_Floor1M_memcpy(benchmark::State& s) { ezxml_bench_memcpy(s, ezxml_bench_large()); }
void BM_Floor1M_memchr(benchmark::State& s) { ezxml_bench_memchr(s, ezxml_bench_large()); }

void BM_Toxml1M(benchmark::State& state) {
  const std::string& doc = ezxml_bench_large();
  ezxml_t xml = ezxml_parse_buffer(doc.data(), doc.size());
  for (auto _ : state) {
    char* text = ezxml_toxml(xml);
    benchmark::DoNotOptimize(text);
    std::free(text);
  }
  ezxml_free(xml);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_ParseNestedEntities(benchmark::State& state) {
  const std::string doc = ezxml_bench_nested_doc();
  long long peak = 0;
  for (auto _ : state) {
    ezxml_bench_live.store(0);
    ezxml_bench_peak.store(0);
    ezxml_bench_counting.store(true);
    ezxml_t xml = ezxml_parse_buffer(doc.data(), doc.size());
    benchmark::DoNotOptimize(xml);
    ezxml_free(xml);
    ezxml_bench_counting.store(false);
    peak = std::max(peak, ezxml_bench_peak.load());
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}

}  // namespace

BENCHMARK(BM_Parse8K);
BENCHMARK(BM_Floor8K_memcpy);
BENCHMARK(BM_Floor8K_memchr);
BENCHMARK(BM_Parse1M);
BENCHMARK(BM_Toxml1M);
BENCHMARK(BM_Floor1M_memcpy);
BENCHMARK(BM_Floor1M_memchr);
BENCHMARK(BM_ParseNestedEntities)->Unit(benchmark::kMillisecond);
