// Record store: 10,000 SD records stored (request and execution) and executed alone,
// with fast and with secure saving, the same bytes written sequentially for
// comparison, and the start-up load of the 10,000 records with its pauses set to 0.
// Goals: fast executions within 5x of the sequential write; the load under 1 s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/cfg_file.h"
#include "config/cfg_hooks.h"
#include "config/cfg_keys.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfg_setup.h"
#include "config/cfgbuf.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/rws.h"
#include "exec/thread.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "system/option_globals.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "platform/timebase.h"
#include "support/unit_root.h"

namespace {

constexpr int kRecords = 10000;
constexpr WORD kSD = 10;
std::string root;

void no_sleep(DWORD) {}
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
    rows[i].fnc = accept;
  }
  return rows;
}

bool setup() {
  char tmpl[] = "/tmp/qmxbnXXXXXX";
  if (!mkdtemp(tmpl)) return false;
  root = tmpl;
  if (!qmxtest::start_core_on_root(root)) return false;
  debug_output_enable = FALSE;
  standard_output_enable = FALSE;
  cfg_message_table_set(table(), CFG_MTYPE_COUNT);
  if (!cfg_init() || !QMXcona_mnemonic_init() || !pgm_memory_init()) return false;
  cfg_hooks.Sleep = no_sleep;
  return true;
}

bool ready() {
  static const bool ok = setup();
  return ok;
}

std::vector<std::string> texts() {
  std::vector<std::string> out;
  for (int i = 0; i < kRecords; i++) {
    std::string t = "P1addr" + std::to_string(i);
    t += '\0';
    t += "status device text";
    out.push_back(t);
  }
  return out;
}

void fresh_files() {
  cfg_files_close();
  const std::string cmd = "rm -f '" + root + "'/cfg/* '" + root + "'/root/QMXSYS/*";
  if (system(cmd.c_str()) != 0) return;
  cfg_setup();
}

// The request's key-table step of every record (what a handler's store does before
// the buffer task executes it).
void request_all(const std::vector<std::string>& all) {
  for (const std::string& t : all) {
    char buf[CFG_WORK_BUFFER_SIZE] = {};
    memcpy(buf, t.data(), t.size());
    cfg_update_msg_header_info(kSD, buf, static_cast<WORD>(t.size()), CFG_SRC_CONSOLE);
  }
}

// The executions of every record, then the close that writes the held counts.
void execute_all(const std::vector<std::string>& all) {
  for (const std::string& t : all) {
    char buf[CFG_WORK_BUFFER_SIZE] = {};
    memcpy(buf, t.data(), t.size());
    cfg_store_local_execute(kSD, buf, static_cast<WORD>(t.size()), CFG_SRC_CONSOLE);
  }
  cfg_files_close();
}

// Request and execution of each record in turn.
void store_all(const std::vector<std::string>& all) {
  for (const std::string& t : all) {
    char buf[CFG_WORK_BUFFER_SIZE] = {};
    memcpy(buf, t.data(), t.size());
    cfg_update_msg_header_info(kSD, buf, static_cast<WORD>(t.size()), CFG_SRC_CONSOLE);
    cfg_store_local_execute(kSD, buf, static_cast<WORD>(t.size()), CFG_SRC_CONSOLE);
  }
  cfg_files_close();
}

// The same bytes written one record after the other: through the stdio buffer, or
// (per_call) each record handed to the system with its own write(2), the floor of a
// store that keeps every record across a killed process.
void sequential_write(benchmark::State& state, bool per_call) {
  if (!ready()) return state.SkipWithError("set-up failed");
  const size_t record = 20 + message_type[kSD].message_length;
  std::vector<char> bytes(record, 'x');
  const std::string path = root + "/seq.bin";
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "wb");
    if (per_call) setvbuf(f, nullptr, _IONBF, 0);
    for (int i = 0; i < kRecords; i++) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
}

void BM_SequentialWrite(benchmark::State& state) { sequential_write(state, false); }
BENCHMARK(BM_SequentialWrite)->Unit(benchmark::kMillisecond);

void BM_SequentialWritePerRecordCall(benchmark::State& state) { sequential_write(state, true); }
BENCHMARK(BM_SequentialWritePerRecordCall)->Unit(benchmark::kMillisecond);

// Stores of the 10,000 records on fresh files, fast (range 1) or secure (0) saving.
// With requests_timed the clock runs over request and execution of each record in
// turn; without, the requests are all made before the clock runs over the executions.
void store_bench(benchmark::State& state, bool requests_timed) {
  if (!ready()) return state.SkipWithError("set-up failed");
  const std::vector<std::string> all = texts();
  cfg_file_fast_save = state.range(0) ? TRUE : FALSE;
  for (auto _ : state) {
    state.PauseTiming();
    fresh_files();
    if (!requests_timed) request_all(all);
    state.ResumeTiming();
    if (requests_timed)
      store_all(all);
    else
      execute_all(all);
  }
  cfg_file_fast_save = TRUE;
}

void BM_StoreExecute(benchmark::State& state) { store_bench(state, true); }
BENCHMARK(BM_StoreExecute)->Arg(1)->Arg(0)->ArgName("fast")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StoreExecuteOnly(benchmark::State& state) { store_bench(state, false); }
BENCHMARK(BM_StoreExecuteOnly)->Arg(1)->Arg(0)->ArgName("fast")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Load(benchmark::State& state) {
  if (!ready()) return state.SkipWithError("set-up failed");
  fresh_files();
  store_all(texts());
  for (auto _ : state) cfg_setup();
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
