// Executing a configuration message through the configuration-change buffer: an SD
// message whose handler stores its record (key entered, storage request queued)
// against the mnemonic lookup and the same handler called directly.
// Goal: the execution within 2x of the lookup and handler call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/cfg_hooks.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfg_setup.h"
#include "config/cfgbuf.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/screen.h"
#include "support/unit_root.h"

namespace {

constexpr int kBatch = 1000;
constexpr WORD kSD = 10;

void no_sleep(DWORD) {}

// The status devices' handler as far as the store sees it: it stores its record.
BOOL storing(char* message, WORD* length, WORD content_length, WORD source, WORD) {
  if (length) *length = content_length;
  cfg_store(kSD, message, content_length, source);
  return TRUE;
}
BOOL accept(char*, WORD* length, WORD content_length, WORD, WORD) {
  if (length) *length = content_length;
  return TRUE;
}

const QMXM_STRING* table() {
  static QMXM_STRING rows[CFG_MTYPE_COUNT];
  for (WORD i = 0; i < CFG_MTYPE_COUNT; i++) {
    rows[i].text = message_type[i].name + 2;
    rows[i].length = message_type[i].prefix_length;
    rows[i].msgtype = i;
    rows[i].fnc = i == kSD ? storing : accept;
  }
  return rows;
}

bool setup() {
  char tmpl[] = "/tmp/qmxbbXXXXXX";
  if (!mkdtemp(tmpl)) return false;
  if (!qmxtest::start_core_on_root(tmpl)) return false;
  debug_output_enable = FALSE;
  standard_output_enable = FALSE;
  cfg_message_table_set(table(), CFG_MTYPE_COUNT);
  if (!cfg_init() || !QMXcona_mnemonic_init() || !pgm_memory_init()) return false;
  cfg_hooks.Sleep = no_sleep;
  if (!cfgbuf_init()) return false;
  cfg_setup();
  cfg_setup_wait_end(1);
  return true;
}

bool ready() {
  static const bool ok = setup();
  return ok;
}

std::vector<std::string> messages() {
  std::vector<std::string> out;
  for (int i = 0; i < kBatch; i++) {
    std::string t = "SDP1addr" + std::to_string(i);
    t += '\0';
    t += "status device text";
    out.push_back(t);
  }
  return out;
}

// The buffer's storage queue worked off between batches, outside the timing.
void drain() {
  while (cfgbuf_storage_execute()) {
  }
}

void BM_ExecuteStoringSD(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("set-up failed");
  const std::vector<std::string> all = messages();
  for (auto _ : state) {
    for (const std::string& m : all) cfgbuf_message_execute(m.data(), static_cast<WORD>(m.size()), CFG_SRC_CONSOLE, 128);
    state.PauseTiming();
    drain();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ExecuteStoringSD)->Unit(benchmark::kMicrosecond);

// The same handler reached by the lookup and a direct call, without the buffer.
void lookup_and_call(benchmark::State& state, QMXM_CREATE_FN handler, bool drains) {
  if (!ready()) return state.SkipWithError("set-up failed");
  const std::vector<std::string> all = messages();
  for (auto _ : state) {
    for (const std::string& m : all) {
      char buf[CFG_WORK_BUFFER_SIZE] = {};
      memcpy(buf, m.data(), m.size());
      QMXM_CREATE_FN fn = nullptr;
      WORD mtype = CFG_MTYPE_NONE;
      if (!QMXM_lookup3(buf, 3, &fn, &mtype)) QMXM_lookup3(buf, 2, &fn, &mtype);
      WORD length = static_cast<WORD>(m.size() - 2);
      if (fn) handler(buf + 2, &length, length, CFG_SRC_CONSOLE, 128);
      benchmark::DoNotOptimize(length);
    }
    if (drains) {
      state.PauseTiming();
      drain();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_LookupAndStoringHandler(benchmark::State& state) { lookup_and_call(state, storing, true); }
BENCHMARK(BM_LookupAndStoringHandler)->Unit(benchmark::kMicrosecond);

// For reference: the lookup with a handler that stores nothing.
void BM_LookupAndAcceptingHandler(benchmark::State& state) { lookup_and_call(state, accept, false); }
BENCHMARK(BM_LookupAndAcceptingHandler)->Unit(benchmark::kMicrosecond);

}  // namespace
