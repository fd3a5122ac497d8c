// Recording fakes of the display drivers' dispatch rows and of the tally-task and GPI
// services the dispatch calls. Every call is recorded with the row's name and the
// arguments it was given; evaluation rows answer `fake_dispatch_answer`.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "statdev/statdev_create.h"
#include "statdev/statdev_drivers.h"
#include "statdev/statdev_hooks.h"

// Records calls made through the driver table and service hooks as entries in one shared list, so
// that a test can check which row was reached and with what arguments. Installing fills a table
// indexed by device type, points `statdev_drivers` at it and replaces the service hooks; from then
// on each faked function appends an entry under one lock. A test installs first, runs the
// dispatch, then reads a copy of the list. Installing again empties the list and undoes changes to
// the answer and to single slots.
struct DISPATCH_CALL {
  // Name of the function faked, not the descriptor's `name`: avtk records `avtk_msg_change_post`.
  // Several descriptors may record the same name.
  std::string row;
  // EXP_NULL when the call carries no display type, as for the change posts.
  UNIT_TYPE display_type;
  DWORD sdvtype;     // 0xFFFFFFFF when the form carries none
  WORD port;         // physical port or port index (the form's port argument), 0xFFFF when none
  SDVIDX index;
  std::string file;  // form 5 only
};

namespace dispatch_fake {
// Guards `calls` alone. These variables are inline, so all sources that include the header share
// one list and one answer.
inline std::mutex lock;
inline std::vector<DISPATCH_CALL> calls;
// Read at the moment of each evaluation call, so a test can change it between calls without
// installing again. It is read outside the lock, so set it before another thread starts
// dispatching.
inline BOOL answer = TRUE;
// Takes the lock itself, and the mutex is not recursive: a caller must not already hold it. `file`
// becomes a std::string, so it must not be null; callers without a file leave it at the empty
// default.
inline void record(const char* row, UNIT_TYPE dt, DWORD t, WORD port, SDVIDX index, const char* file = "") {
  std::lock_guard<std::mutex> g(lock);
  // Filled by position, so these values must stay in the order of the DISPATCH_CALL fields.
  calls.push_back({row, dt, t, port, index, file});
}
}  // namespace dispatch_fake

// Returns a copy made under the lock, so a test can walk it while further calls are still being
// recorded.
inline std::vector<DISPATCH_CALL> dispatch_calls() {
  std::lock_guard<std::mutex> g(dispatch_fake::lock);
  return dispatch_fake::calls;
}
inline void dispatch_calls_clear() {
  std::lock_guard<std::mutex> g(dispatch_fake::lock);
  dispatch_fake::calls.clear();
}

namespace dispatch_fake {
// A recording fake descriptor per driver row of the program's table; the same type
// slots as app/driver_table.cpp.
#define QMX_FAKE_POST(row) [](SDVIDX i) { record(row, EXP_NULL, 0xFFFFFFFF, 0xFFFF, i); }
// `row` is pasted into the body as a literal, so the lambda captures nothing and can convert to a
// plain function pointer. `record` is unqualified, which ties the macro to this namespace. A post
// for index 7 on port 3 is stored with type 0xFFFFFFFF, port 3, index 7.
#define QMX_FAKE_PORT_POST(row) [](SDVIDX i, WORD p) { record(row, EXP_NULL, 0xFFFFFFFF, p, i); }
// Records before it answers, so a call answered FALSE is in the list as well.
#define QMX_FAKE_EVAL(row)                          \
  [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i) {     \
    record(row, d, t, p, i);                        \
    return answer;                                  \
  }
// Serves six types in `fake_rows`. An evaluation entry tells them apart by `sdvtype`; a change
// post carries only the index.
inline const DRIVER_DESC rdu_msg = {
    .name = "rdu_msg",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = QMX_FAKE_EVAL("rdu_msg_evaluation_request"),
    .change_post = QMX_FAKE_POST("rdu_msg_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC avtk = {
    .name = "avtk",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = QMX_FAKE_EVAL("avtk_msg_evaluation_request"),
    .change_post = QMX_FAKE_POST("avtk_msg_change_post"),
    .takes_direct_text = TRUE,
};
// Names no evaluation function of its own, as with the other SD_EVAL_TALLY rows: under this
// descriptor only the change post is recorded.
inline const DRIVER_DESC rdu2170 = {
    .name = "rdu2170",
    .eval_form = SD_EVAL_TALLY,
    .change_post = QMX_FAKE_POST("rdu2170_change_post"),
    .takes_direct_text = TRUE,
};
// The one descriptor here with the traced form, whose extra arguments are a file and an int. The
// file is kept in the entry, the int is dropped.
inline const DRIVER_DESC rdu2110e = {
    .name = "rdu2110e",
    .eval_form = SD_EVAL_TRACED,
    .traced_evaluation_request = [](UNIT_TYPE d, SDTYPE t, WORD p, SDVIDX i, const char* f, int) {
      // The leading underscore is part of the recorded name, so an expected value must include it.
      record("_rdu2110e_evaluation_request", d, t, p, i, f);
      return answer;
    },
    .change_post = QMX_FAKE_POST("rdu2110e_msg_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC vipnet = {
    .name = "vipnet",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = TRUE,
    .evaluation_request = QMX_FAKE_EVAL("vipnet_evaluation_request"),
    .change_post = QMX_FAKE_POST("vipnet_change_post"),
    .takes_direct_text = TRUE,
};
// The two recorded names have different stems: evaluations appear as `rdutsl_...`, posts as
// `tsl_msg_...`.
inline const DRIVER_DESC tsl_msg = {
    .name = "tsl_msg",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = QMX_FAKE_EVAL("rdutsl_evaluation_request"),
    .change_post = QMX_FAKE_POST("tsl_msg_change_post"),
    .takes_direct_text = TRUE,
};
// SD_EVAL_PORT_IDX rows use the same function signature as SD_EVAL_PPORT rows. Only the value
// found in `port` shows which kind of port the dispatch passed.
inline const DRIVER_DESC rdutslc = {
    .name = "rdutslc",
    .eval_form = SD_EVAL_PORT_IDX,
    .eval_result = TRUE,
    .evaluation_request = QMX_FAKE_EVAL("rdutslc_evaluation_request"),
    .change_post = QMX_FAKE_POST("rdutslc_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC rdutsls = {
    .name = "rdutsls",
    .eval_form = SD_EVAL_PORT_IDX,
    .eval_result = TRUE,
    .evaluation_request = QMX_FAKE_EVAL("rdutsls_evaluation_request"),
    .change_post = QMX_FAKE_POST("rdutsls_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC rdutslu = {
    .name = "rdutslu",
    .eval_form = SD_EVAL_PORT_IDX,
    .eval_result = TRUE,
    .evaluation_request = QMX_FAKE_EVAL("rdutslu_evaluation_request"),
    .change_post = QMX_FAKE_POST("rdutslu_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC rdutsl5u = {
    .name = "rdutsl5u",
    .eval_form = SD_EVAL_PORT_IDX,
    .eval_result = TRUE,
    .evaluation_request = QMX_FAKE_EVAL("rdutsl5u_evaluation_request"),
    .change_post = QMX_FAKE_POST("rdutsl5u_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC rdufourae = {
    .name = "rdufourae",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = TRUE,
    .evaluation_request = QMX_FAKE_EVAL("rdufourae_evaluation_request"),
    .change_post = QMX_FAKE_POST("rdufourae_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC rdutsla = {
    .name = "rdutsla",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = QMX_FAKE_EVAL("rdutsla_evaluation_request"),
    .change_post = QMX_FAKE_POST("rdutsla_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC rdutdca = {
    .name = "rdutdca",
    .eval_form = SD_EVAL_TALLY,
    .change_post = QMX_FAKE_POST("rdutdca_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC rdu_thma = {
    .name = "rdu_thma",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = QMX_FAKE_EVAL("rdu_thma_evaluation_request"),
    .change_post = QMX_FAKE_POST("rdu_thma_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC rdu_zizu = {
    .name = "rdu_zizu",
    .eval_form = SD_EVAL_TALLY,
    .change_post = QMX_FAKE_POST("rdu_zizu_change_post"),
};
inline const DRIVER_DESC rdu_gswr = {
    .name = "rdu_gswr",
    .eval_form = SD_EVAL_TALLY,
    .change_post = QMX_FAKE_POST("rdu_gswr_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC rdu_logger = {
    .name = "rdu_logger",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = QMX_FAKE_EVAL("rdu_logger_evaluation_request"),
    .change_post = QMX_FAKE_POST("rdu_logger_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC rdu_logger_s = {
    .name = "rdu_logger_s",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = QMX_FAKE_EVAL("rdu_logger_s_evaluation_request"),
    .change_post = QMX_FAKE_POST("rdu_logger_s_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC tmvctrl = {
    .name = "tmvctrl",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = QMX_FAKE_EVAL("tmvctrl_evaluation_request"),
    .change_post = QMX_FAKE_POST("tmvctrl_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC kldo = {
    .name = "kldo",
    .eval_form = SD_EVAL_TALLY,
    .change_post = QMX_FAKE_POST("kldo_change_post"),
};
inline const DRIVER_DESC zndr = {
    .name = "zndr",
    .eval_form = SD_EVAL_TALLY,
    .change_post = QMX_FAKE_POST("zndr_change_post"),
};
// Records the same post name as `zndr`, so an entry does not show which of the two descriptors was
// used.
inline const DRIVER_DESC zndr_6630 = {
    .name = "zndr_6630",
    .eval_form = SD_EVAL_TALLY,
    .change_post = QMX_FAKE_POST("zndr_change_post"),
    .takes_direct_text = TRUE,
};
inline const DRIVER_DESC avenue = {
    .name = "avenue",
    .eval_form = SD_EVAL_TALLY,
    .change_post = QMX_FAKE_POST("avenue_change_post"),
};
inline const DRIVER_DESC kmmvcom = {
    .name = "kmmvcom",
    .eval_form = SD_EVAL_WARNING,
    .change_post = QMX_FAKE_POST("kmmvcom_change_post"),
};
inline const DRIVER_DESC kmmvnet = {
    .name = "kmmvnet",
    .eval_form = SD_EVAL_DEVICE,
    .device_evaluation_request = [](UNIT_TYPE d, SDVIDX i) {
      // This form passes neither a type nor a port, hence the two all-ones markers. `kmmvfrm`
      // records the same evaluation name; only the change posts differ.
      record("kmmv_evaluation_request", d, 0xFFFFFFFF, 0xFFFF, i);
      return answer;
    },
    .change_post = QMX_FAKE_POST("kmmvnet_change_post"),
};
inline const DRIVER_DESC kmmvfrm = {
    .name = "kmmvfrm",
    .eval_form = SD_EVAL_DEVICE,
    .device_evaluation_request = [](UNIT_TYPE d, SDVIDX i) {
      record("kmmv_evaluation_request", d, 0xFFFFFFFF, 0xFFFF, i);
      return answer;
    },
    .change_post = QMX_FAKE_POST("kmmvfrm_change_post"),
};
inline const DRIVER_DESC barconet = {
    .name = "barconet",
    .eval_form = SD_EVAL_TALLY,
    .change_post = QMX_FAKE_POST("barconet_change_post"),
};
inline const DRIVER_DESC barcosrc = {
    .name = "barcosrc",
    .eval_form = SD_EVAL_TALLY,
    .change_post = QMX_FAKE_POST("barcosrc_change_post"),
};
// Fills `port_change_post` instead of `change_post`, so its posts carry a port too.
inline const DRIVER_DESC kldk2net = {
    .name = "kldk2net",
    .eval_form = SD_EVAL_PORT,
    .port_evaluation_request = [](UNIT_TYPE d, WORD p, SDVIDX i) {
      // Shared by the four kldk2 and kldAlto descriptors. To tell which one was reached, look at
      // the change post, whose name is distinct for each.
      record("kldk2_evaluation_request", d, 0xFFFFFFFF, p, i);
      return answer;
    },
    .port_change_post = QMX_FAKE_PORT_POST("kldk2net_change_post"),
};
inline const DRIVER_DESC kldk2frm = {
    .name = "kldk2frm",
    .eval_form = SD_EVAL_PORT,
    .port_evaluation_request = [](UNIT_TYPE d, WORD p, SDVIDX i) {
      record("kldk2_evaluation_request", d, 0xFFFFFFFF, p, i);
      return answer;
    },
    .port_change_post = QMX_FAKE_PORT_POST("kldk2frm_change_post"),
};
inline const DRIVER_DESC kldAltoNet = {
    .name = "kldAltoNet",
    .eval_form = SD_EVAL_PORT,
    .port_evaluation_request = [](UNIT_TYPE d, WORD p, SDVIDX i) {
      record("kldk2_evaluation_request", d, 0xFFFFFFFF, p, i);
      return answer;
    },
    .port_change_post = QMX_FAKE_PORT_POST("kldAltoNet_change_post"),
};
inline const DRIVER_DESC kldAltoFrm = {
    .name = "kldAltoFrm",
    .eval_form = SD_EVAL_PORT,
    .port_evaluation_request = [](UNIT_TYPE d, WORD p, SDVIDX i) {
      record("kldk2_evaluation_request", d, 0xFFFFFFFF, p, i);
      return answer;
    },
    .port_change_post = QMX_FAKE_PORT_POST("kldAltoFrm_change_post"),
};
inline const DRIVER_DESC qmxtm = {
    .name = "qmxtm",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = QMX_FAKE_EVAL("qmxtm_evaluation_request"),
    .change_post = QMX_FAKE_POST("qmxtm_change_post"),
};

struct FakeRow {
  SDTYPE type;
  const DRIVER_DESC* driver;
};
// The order of rows is free, since each is stored by its type; if a type were listed twice, the
// later row would win. The static and GPI types keep the program's own descriptors, so nothing is
// recorded for them unless their calls go through a replaced service.
inline const FakeRow fake_rows[] = {
 {SD_NULL, &statdev_static_driver}, {SD_RDU_3COLOUR, &rdu_msg}, {SD_RDU_2COLOUR, &rdu_msg}, {SD_RDU_1COLOUR, &rdu_msg},
 {SD_RDU_STATIC, &statdev_static_driver}, {SD_RDU_2110, &rdu_msg}, {SD_RDU_KALEIDO, &kldo}, {SD_RDU_AVENUE, &avenue},
 {SD_RDU_ZANDAR, &zndr}, {SD_RDU_6630, &zndr_6630}, {SD_5311, &statdev_gpi_driver}, {SD_RDU_KMMVCOM, &kmmvcom},
 {SD_RDU_KMMVNET, &kmmvnet}, {SD_RDU_KMMVFRM, &kmmvfrm}, {SD_RDU_KLDK2NET, &kldk2net}, {SD_RDU_KLDK2FRM, &kldk2frm},
 {SD_RDU_BARCONET, &barconet}, {SD_RDU_BARCOSRC, &barcosrc}, {SD_RDU_2170, &rdu2170}, {SD_RDU_KLDALTONET, &kldAltoNet},
 {SD_RDU_KLDALTOFRM, &kldAltoFrm}, {SD_RDU_TSL, &tsl_msg}, {SD_RDU_2110NET, &rdu2110e}, {SD_RDU_2110FRM, &rdu2110e},
 {SD_RDU_AVTK, &avtk}, {SD_RDU_QMXTM, &qmxtm}, {SD_RDU_ULM4, &rdu_msg}, {SD_RDU_VIPNET, &vipnet},
 {SD_5312GPO, &statdev_gpi_driver}, {SD_RDU_VEZIZOD, &rdu_msg}, {SD_RDU_ULM4HD, &vipnet}, {SD_RDU_ZIZU, &rdu_zizu},
 {SD_RDU_TSLC, &rdutslc}, {SD_RDU_TSLS, &rdutsls}, {SD_RDU_TSLU, &rdutslu}, {SD_RDU_FOURAE, &rdufourae},
 {SD_RDU_TSLA, &rdutsla}, {SD_RDU_TDCA, &rdutdca}, {SD_VGPIOUT, &statdev_gpi_driver}, {SD_5311V, &statdev_gpi_driver},
 {SD_RDU_THMA, &rdu_thma}, {SD_RDU_GSWR, &rdu_gswr}, {SD_RDU_PRD2, &rdutslc}, {SD_RDU_HVNET, &rdu2110e},
 {SD_RDU_HVFRM, &rdu2110e}, {SD_RDU_LOGGER, &rdu_logger}, {SD_TMVCTRL, &tmvctrl}, {SD_RDU_LOGSRV, &rdu_logger_s},
 {SD_RDU_TSL5U, &rdutsl5u}, {SD_TCP5312GPO, &statdev_gpi_driver},
};
// Has static storage, so the pointer handed to `statdev_drivers` stays valid. Indexing is
// unchecked: a type used as a slot must be below STATDEV_DRIVER_SLOTS.
inline std::array<const DRIVER_DESC*, STATDEV_DRIVER_SLOTS> fake_table{};
#undef QMX_FAKE_POST
#undef QMX_FAKE_PORT_POST
#undef QMX_FAKE_EVAL
}  // namespace dispatch_fake

// Puts a recording fake descriptor in every driver slot (tests take it out again with
// dispatch_fakes_remove, or restore statdev_drivers themselves).
inline void dispatch_fakes_install() {
  using namespace dispatch_fake;
  // Drops any descriptor a test put in with `dispatch_fake_set`, and leaves null in the slots of
  // types without a row.
  fake_table.fill(nullptr);
  for (const FakeRow& row : fake_rows) fake_table[row.type] = row.driver;
  statdev_drivers = fake_table.data();
  statdev_services.tally_single_evaluation_request = [](UNIT_TYPE d, SDVIDX i) {
    record("tally_single_evaluation_request", d, 0xFFFFFFFF, 0xFFFF, i);
  };
  statdev_services.tally_queue_evaluation_request = [](TALLY_OBJECT_TYPE t, SDVIDX i) {
    // The tally object type is stored in `sdvtype`, so here that field does not hold a display's
    // device type.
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
  // Takes the index first and the object type second, the reverse of
  // `tally_queue_evaluation_request`; both end up in the same fields of the entry.
  statdev_services.tally_queue_output_object_request_evaluate = [](SDVIDX i, TALLY_OBJECT_TYPE t) {
    record("tally_queue_output_object_request_evaluate", EXP_NULL, t, 0xFFFF, i);
  };
  // A test that wants evaluations refused must set the answer to FALSE after installing, not
  // before.
  answer = TRUE;
  dispatch_calls_clear();
}

// Resets only the table pointer. The service hooks still point at the recorders, and the recorded
// calls stay readable.
inline void dispatch_fakes_remove() { statdev_drivers = nullptr; }

// Puts a real driver (or a test's own descriptor) in a type's slot until the next install.
inline void dispatch_fake_set(SDTYPE type, const DRIVER_DESC* driver) { dispatch_fake::fake_table[type] = driver; }
