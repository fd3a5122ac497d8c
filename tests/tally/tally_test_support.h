// Test support of the expression evaluator: one-time start-up of what it needs, stub
// units of the three kinds and short ways to evaluate a text.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/debug_env.h"
#include "tally/exp.h"
#include "tally/exp_internal.h"
#include "tally_stub.h"

namespace tallytest {

using tallystub::engine_ready;
using tallystub::stub_btn_unit;
using tallystub::stub_roc_unit;
using tallystub::stub_sdv_unit;

class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { engine_ready(); }
};
inline ::testing::Environment* const engine_environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// cmdvar events of the stub units, recorded while a CmdvarRecording lives.
struct StubRecorder {
  std::mutex lock;
  std::vector<std::pair<DWORD, WORD>> events;
  void record(DWORD index, WORD event) {
    std::lock_guard<std::mutex> g(lock);
    events.emplace_back(index, event);
  }
  std::vector<std::pair<DWORD, WORD>> take() {
    std::lock_guard<std::mutex> g(lock);
    auto out = events;
    events.clear();
    return out;
  }
};
inline StubRecorder stub_recorder;

// Starts recording the stub units' cmdvar events for the scope.
class CmdvarRecording {
 public:
  CmdvarRecording() {
    stub_recorder.take();
    tallystub::cmdvar_observer = [](DWORD i, WORD e) { stub_recorder.record(i, e); };
  }
  ~CmdvarRecording() { tallystub::cmdvar_observer = nullptr; }
  CmdvarRecording(const CmdvarRecording&) = delete;
  CmdvarRecording& operator=(const CmdvarRecording&) = delete;
};

struct Evaluated {
  std::string text;
  int ret = 0;
  WORD parsed = 0;
  std::vector<WORD> positions;  // editor build: length + 1 entries
};

inline Evaluated eval_sdv(const std::string& expr, SDVIDX index = 1, TALLY_OBJECT_TYPE type = TOOBJ_UMD) {
  Evaluated r;
  char out[EXP_TEXT_SIZE];
  r.ret = _GetResultTextSdv(out, expr.c_str(), index, &stub_sdv_unit, &r.parsed, FALSE, TRUE, type, __FILE__,
                            __LINE__);
  r.text = out;
  return r;
}
inline Evaluated eval_edit(const std::string& expr, SDVIDX index = 1) {
  Evaluated r;
  char out[EXP_TEXT_SIZE];
  WORD pos[EXP_TEXT_SIZE];
  r.ret = _GetResultTextEdit(out, expr.c_str(), pos, index, &stub_sdv_unit, &r.parsed, FALSE, FALSE, TOOBJ_UMD,
                             __FILE__, __LINE__);
  r.text = out;
  r.positions.assign(pos, pos + r.text.size() + 1);
  return r;
}
// Output controls and button resources: the same unit table and front-end shape.
inline Evaluated eval_memidx(decltype(&_GetResultTextRoc) front_end, const UNIT_ROC* unit,
                             TALLY_OBJECT_TYPE type, const std::string& expr, MEMIDX index) {
  Evaluated r;
  char out[EXP_TEXT_SIZE];
  r.ret = front_end(out, expr.c_str(), index, unit, &r.parsed, FALSE, TRUE, type, __FILE__, __LINE__);
  r.text = out;
  return r;
}
inline Evaluated eval_roc(const std::string& expr, MEMIDX index = 1) {
  return eval_memidx(_GetResultTextRoc, &stub_roc_unit, TOOBJ_ROC, expr, index);
}
inline Evaluated eval_btn(const std::string& expr, MEMIDX index = 1) {
  return eval_memidx(_GetResultTextBtn, &stub_btn_unit, TOOBJ_BTN, expr, index);
}

// Standard output of a stretch of the test, with the screen on so that reports and
// debug lines reach it (the screen's CR LF folded back to LF).
class Stdout {
 public:
  Stdout() {
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    screen_.emplace();
  }
  ~Stdout() {
    if (!taken_) ::testing::internal::GetCapturedStdout();
  }
  std::string take() {
    screen_.reset();
    fflush(stdout);
    taken_ = true;
    std::string out = ::testing::internal::GetCapturedStdout();
    std::erase(out, '\r');
    return out;
  }
  Stdout(const Stdout&) = delete;
  Stdout& operator=(const Stdout&) = delete;

 private:
  std::optional<qmxtest::ScreenOn> screen_;
  bool taken_ = false;
};

// The fatal switch off for the life of the object (FATAL reports return).
class FatalOff {
 public:
  FatalOff() : saved_(error_fatal) { error_fatal = FALSE; }
  ~FatalOff() { error_fatal = saved_; }
  FatalOff(const FatalOff&) = delete;
  FatalOff& operator=(const FatalOff&) = delete;

 private:
  BOOL saved_;
};

// The evaluation budget lowered for the life of the object (the budget's seam).
class BudgetScope {
 public:
  // Each scope also starts with no object and text seen cut short, so that its calls
  // are reported and evaluated as first refusals.
  explicit BudgetScope(DWORD budget) : saved_(exp_evaluation_budget) {
    exp_evaluation_budget = budget;
    exp_refusal_forget();
  }
  ~BudgetScope() {
    exp_evaluation_budget = saved_;
    exp_refusal_forget();
  }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  DWORD saved_;
};

inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace tallytest
