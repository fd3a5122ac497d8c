// Expression evaluations per second through the status-device front end (its locks,
// its auto-variable namespace and the evaluation): an empty text, a plain text, a
// typical display expression and a 30-level nesting, on one thread and on every core.
// Goals: an empty text within 2 us, the display expression within 10 us, and n threads
// at least 0.8 x n x the one-thread rate. The 30-level nesting spends almost all its
// time in the evaluator itself, so its n-thread figure shows what the machine gives
// (a loaded machine gives fewer than n cores) apart from the front end's shared locks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dbgout.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/exp_internal.h"
#include "tally/variable.h"
#include "tally/tally_stub.h"

namespace {

void set_up_engine() {
  static std::once_flag once;
  std::call_once(once, [] {
    debug_init();
    tallystub::engine_ready();
    // Diagnostic: with QMX_BENCH_NO_GPI_LOCK set, display evaluations skip the
    // write-and-release of eval_rwlock (the start-up option gpi_prioritization_lock
    // off), to show that lock's share of the n-thread figures.
    if (getenv("QMX_BENCH_NO_GPI_LOCK") != nullptr) gpi_prioritization_lock = FALSE;
  });
}

std::string nesting_30() {
  std::string s;
  for (int i = 0; i < 30; ++i) s += "UC(";
  s += "abc";
  for (int i = 0; i < 30; ++i) s += ")";
  return s;
}

const char* const kTexts[] = {
    "",
    "CAM 1",
    "AC(2)LIN(1)IF(EQ(ADD(1,2),3),'ON AIR',UC(off))AJ(5)",
};

void evaluate(benchmark::State& state, const char* text) {
  set_up_engine();
  char result[EXP_TEXT_SIZE];
  const SDVIDX index = static_cast<SDVIDX>(state.thread_index());
  const UNIT_SDV* unit = &tallystub::stub_sdv_unit;
  for (auto _ : state) {
    const int n = _GetResultTextSdv(result, text, index, unit, nullptr, FALSE, TRUE, TOOBJ_UMD, __FILE__, __LINE__);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Empty(benchmark::State& state) { evaluate(state, kTexts[0]); }
void BM_PlainText(benchmark::State& state) { evaluate(state, kTexts[1]); }
void BM_DisplayExpression(benchmark::State& state) { evaluate(state, kTexts[2]); }
void BM_Nesting30(benchmark::State& state) {
  static const std::string text = nesting_30();
  evaluate(state, text.c_str());
}

// A runaway text (a function that calls itself twice) evaluated to the end of a budget
// (the argument): the CPU one evaluation the budget cuts short costs, at the budget that
// shipped before (10^7) and at today's. Each evaluation runs in full: the object is
// forgotten between them, as if something it reads changed every time.
void BM_RunawayToTheBudget(benchmark::State& state) {
  set_up_engine();
  SetVar(WORD_NONE, "bench_f", "FN(bench_f)FN(bench_f)", 0xFFFFFFFF, TOOBJ_NULL);
  const DWORD saved = exp_evaluation_budget;
  exp_evaluation_budget = static_cast<DWORD>(state.range(0));
  char result[EXP_TEXT_SIZE];
  for (auto _ : state) {
    exp_refusal_forget();
    const int n = _GetResultTextSdv(result, "FN(bench_f)", 1, &tallystub::stub_sdv_unit, nullptr, FALSE, TRUE,
                                    TOOBJ_UMD, __FILE__, __LINE__);
    benchmark::DoNotOptimize(n);
  }
  exp_evaluation_budget = saved;
  state.counters["levels_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunawayToTheBudget)->Arg(10000000)->Arg(EXP_EVALUATION_BUDGET)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

const int kCores = static_cast<int>(std::thread::hardware_concurrency());

BENCHMARK(BM_Empty)->Threads(1)->Threads(kCores)->UseRealTime();
BENCHMARK(BM_PlainText)->Threads(1)->Threads(kCores)->UseRealTime();
BENCHMARK(BM_DisplayExpression)->Threads(1)->Threads(kCores)->UseRealTime();
BENCHMARK(BM_Nesting30)->Threads(1)->Threads(kCores)->UseRealTime();

}  // namespace
