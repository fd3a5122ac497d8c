// Cost of debug output: a call site whose flag is off (the common case on every
// driver's hot path) against an enabled dbg_printf that writes a line to the debug
// file, and a word recorded in the debug log.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/paths.h"

namespace {

constexpr int kFlag = 107;          // any debug flag
constexpr WORD kVerbosity = 0x8;    // any verbosity bit

// A root folder of its own with the debug file open for writing and console output
// off, so that an enabled call costs its file write only.
class DebugFileScope {
 public:
  DebugFileScope() {
    char tmpl[] = "/tmp/qmxbXXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
    qmx_root_set(dir_.c_str());
    std::filesystem::create_directories(dir_ + "/home/QMXLOG");
    debug_init();
    debug_file_open("w");
    saved_output_ = debug_output_enable;
    debug_output_enable = FALSE;
  }
  ~DebugFileScope() {
    debug_output_enable = saved_output_;
    if (fp_debug) debug_file_close();
    qmx_root_set("/");
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  DebugFileScope(const DebugFileScope&) = delete;
  DebugFileScope& operator=(const DebugFileScope&) = delete;

 private:
  std::string dir_;
  BOOL saved_output_ = TRUE;
};

void BM_DbgPrintfDisabled(benchmark::State& state) {
  DebugFileScope scope;
  debug_flag[kFlag] = FALSE;
  debug_output_verbosity = kVerbosity;
  int n = 0;
  for (auto _ : state) {
    if (debug_flag[kFlag] && (debug_output_verbosity & kVerbosity)) dbg_printf("\nbench line %d", n);
    ++n;
    benchmark::ClobberMemory();  // the flags are read afresh at every call, as on a real site
  }
  debug_output_verbosity = 0;
}
BENCHMARK(BM_DbgPrintfDisabled);

void BM_DbgPrintfEnabledToFile(benchmark::State& state) {
  DebugFileScope scope;
  debug_flag[kFlag] = TRUE;
  debug_output_verbosity = kVerbosity;
  int n = 0;
  for (auto _ : state) {
    if (debug_flag[kFlag] && (debug_output_verbosity & kVerbosity)) dbg_printf("\nbench line %d", n);
    ++n;
    benchmark::ClobberMemory();
  }
  debug_flag[kFlag] = FALSE;
  debug_output_verbosity = 0;
}
BENCHMARK(BM_DbgPrintfEnabledToFile);

void BM_DebugLogWord(benchmark::State& state) {
  dbl_clear();
  WORD w = 0;
  for (auto _ : state) {
    if (dbl_put >= DBL_SIZE) dbl_put = 0;
    _dbl_write4(w++);
  }
  dbl_clear();
}
BENCHMARK(BM_DebugLogWord);

}  // namespace
