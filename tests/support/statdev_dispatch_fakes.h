// Recording fakes of the display drivers' dispatch rows and of the tally-task and GPI
// services the dispatch calls. Every call is recorded with the row's name and the
// arguments it was given; evaluation rows answer `fake_dispatch_answer`.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "statdev/statdev_create.h"
#include "statdev/statdev_hooks.h"

struct DISPATCH_CALL {
  std::string row;
  UNIT_TYPE display_type;
  DWORD sdvtype;     // 0xFFFFFFFF when the form carries none
  WORD port;         // physical port or port index (the form's port argument), 0xFFFF when none
  SDVIDX index;
  std::string file;  // form 5 only
};

namespace dispatch_fake {
inline std::mutex lock;
inline std::vector<DISPATCH_CALL> calls;
inline BOOL answer = TRUE;
inline void record(const char* row, UNIT_TYPE dt, DWORD t, WORD port, SDVIDX index, const char* file = "") {
  std::lock_guard<std::mutex> g(lock);
  calls.push_back({row, dt, t, port, index, file});
}
}  // namespace dispatch_fake

inline std::vector<DISPATCH_CALL> dispatch_calls() {
  std::lock_guard<std::mutex> g(dispatch_fake::lock);
  return dispatch_fake::calls;
}
inline void dispatch_calls_clear() {
  std::lock_guard<std::mutex> g(dispatch_fake::lock);
  dispatch_fake::calls.clear();
}

// Puts a recording fake in every dispatch row (tests restore the defaults after).
inline void dispatch_fakes_install() {
  using namespace dispatch_fake;

  statdev_hooks.rdu_msg_change_post = [](SDVIDX i) { record("rdu_msg_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.kldo_change_post = [](SDVIDX i) { record("kldo_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.avenue_change_post = [](SDVIDX i) { record("avenue_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.zndr_change_post = [](SDVIDX i) { record("zndr_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.kmmvcom_change_post = [](SDVIDX i) { record("kmmvcom_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.kmmvnet_change_post = [](SDVIDX i) { record("kmmvnet_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.kmmvfrm_change_post = [](SDVIDX i) { record("kmmvfrm_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.barconet_change_post = [](SDVIDX i) { record("barconet_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.barcosrc_change_post = [](SDVIDX i) { record("barcosrc_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.rdu2170_change_post = [](SDVIDX i) { record("rdu2170_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.tsl_msg_change_post = [](SDVIDX i) { record("tsl_msg_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.rdu2110e_msg_change_post = [](SDVIDX i) { record("rdu2110e_msg_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.avtk_msg_change_post = [](SDVIDX i) { record("avtk_msg_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.qmxtm_change_post = [](SDVIDX i) { record("qmxtm_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.vipnet_change_post = [](SDVIDX i) { record("vipnet_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.rdu_zizu_change_post = [](SDVIDX i) { record("rdu_zizu_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.rdutslc_change_post = [](SDVIDX i) { record("rdutslc_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.rdutsls_change_post = [](SDVIDX i) { record("rdutsls_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.rdutslu_change_post = [](SDVIDX i) { record("rdutslu_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.rdufourae_change_post = [](SDVIDX i) { record("rdufourae_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.rdutsla_change_post = [](SDVIDX i) { record("rdutsla_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.rdutdca_change_post = [](SDVIDX i) { record("rdutdca_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.rdu_thma_change_post = [](SDVIDX i) { record("rdu_thma_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.rdu_gswr_change_post = [](SDVIDX i) { record("rdu_gswr_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.rdu_logger_change_post = [](SDVIDX i) { record("rdu_logger_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.tmvctrl_change_post = [](SDVIDX i) { record("tmvctrl_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.rdu_logger_s_change_post = [](SDVIDX i) { record("rdu_logger_s_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.rdutsl5u_change_post = [](SDVIDX i) { record("rdutsl5u_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); };
  statdev_hooks.kldk2net_change_post = [](SDVIDX i, WORD p) { record("kldk2net_change_post", EXP_NULL, 0xFFFFFFFF, p, i); };
  statdev_hooks.kldk2frm_change_post = [](SDVIDX i, WORD p) { record("kldk2frm_change_post", EXP_NULL, 0xFFFFFFFF, p, i); };
  statdev_hooks.kldAltoNet_change_post = [](SDVIDX i, WORD p) { record("kldAltoNet_change_post", EXP_NULL, 0xFFFFFFFF, p, i); };
  statdev_hooks.kldAltoFrm_change_post = [](SDVIDX i, WORD p) { record("kldAltoFrm_change_post", EXP_NULL, 0xFFFFFFFF, p, i); };
  statdev_hooks.rdu_msg_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("rdu_msg_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.rdutsl_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("rdutsl_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.avtk_msg_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("avtk_msg_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.vipnet_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("vipnet_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.rdufourae_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("rdufourae_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.rdutsla_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("rdutsla_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.rdu_thma_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("rdu_thma_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.rdu_logger_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("rdu_logger_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.tmvctrl_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("tmvctrl_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.rdu_logger_s_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("rdu_logger_s_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.qmxtm_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("qmxtm_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.rdutslc_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("rdutslc_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.rdutsls_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("rdutsls_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.rdutslu_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("rdutslu_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.rdutsl5u_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("rdutsl5u_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_hooks.kmmv_evaluation_request = [](UNIT_TYPE d, SDVIDX i) {
    record("kmmv_evaluation_request", d, 0xFFFFFFFF, 0xFFFF, i);
    return answer;
  };
  statdev_hooks.kldk2_evaluation_request = [](UNIT_TYPE d, WORD p, SDVIDX i) {
    record("kldk2_evaluation_request", d, 0xFFFFFFFF, p, i);
    return answer;
  };
  statdev_hooks._rdu2110e_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i, const char* f, int) {
    record("_rdu2110e_evaluation_request", d, t, p, i, f);
    return answer;
  };
  statdev_services.tally_single_evaluation_request = [](UNIT_TYPE d, SDVIDX i) {
    record("tally_single_evaluation_request", d, 0xFFFFFFFF, 0xFFFF, i);
  };
  statdev_services.tally_queue_evaluation_request = [](TALLY_OBJECT_TYPE t, SDVIDX i) {
    record("tally_queue_evaluation_request", EXP_NULL, t, 0xFFFF, i);
  };
  statdev_services.gpiport_change_post = [](SDVIDX i) {
    record("gpiport_change_post", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i);
  };
  statdev_services.gpiport_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {
    record("gpiport_evaluation_request", d, t, p, i);
    return answer;
  };
  statdev_services.tally_sdr_update_request = [](SDVIDX i) {
    record("tally_sdr_update_request", EXP_NULL, 0xFFFFFFFF, 0xFFFF, i);
  };
  statdev_services.tally_queue_output_object_request_evaluate = [](SDVIDX i, TALLY_OBJECT_TYPE t) {
    record("tally_queue_output_object_request_evaluate", EXP_NULL, t, 0xFFFF, i);
  };
  answer = TRUE;
  dispatch_calls_clear();
}
