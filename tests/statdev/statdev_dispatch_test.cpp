// Driver dispatch of change posts and evaluation requests, with a recording fake in
// every driver row.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "statdev/statdev_dispatch.h"
#include "statdev_registry_util.h"
#include "system/option_globals.h"
#include "support/statdev_dispatch_fakes.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sdvtest;

// The two ports differ from each other, from the device's own port 2 and from the none value
// 0xFFFF, so a recorded port shows which one the dispatch handed on.
constexpr WORD PPORT = 4;
constexpr WORD PORT_IDX = 9;

// Each test works on one registered device, whose type is changed in place instead of creating a
// device per type. The driver fakes record into dispatch_calls(), which a test clears before the
// step it wants to look at.
class Dispatch : public RegistryTest {
 protected:
  // A failed ASSERT here makes the test framework skip the test body, so the tests may use device_
  // without checking it.
  void SetUp() override {
    RegistryTest::SetUp();
    device_ = make_device({.name = "CAM1", .key = "12ABC1"});
    ASSERT_NE(device_, SDVIDX_NULL);
  }
  // Writes the type straight into the record, which also allows values such as 57 that the
  // dispatch reports as out of range. Key and port stay those of CAM1. A failed ASSERT leaves only
  // this helper, not the calling test.
  void set_type(DWORD type) {
    STATDEV_WRITE(w, device_);
    ASSERT_NE(w.sd, nullptr);
    w.sd->type = static_cast<SDTYPE>(type);
  }
  SDVIDX device_ = SDVIDX_NULL;
};

bool in(const std::set<DWORD>& set, DWORD t) { return set.count(t) != 0; }

// The ten types whose change post reaches no driver. Types 0 and 4 are passed over silently; the
// other eight are repeated in kChangePostFatal because they also log a FATAL. A type that gains a
// driver must leave both sets.
const std::set<DWORD> kNoChangePost = {0, 4, 10, 12, 30, 41, 44, 54, 56, 57};
const std::set<DWORD> kChangePostFatal = {10, 12, 30, 41, 44, 54, 56, 57};
// Evaluation has its own sets, since the two paths differ: type 13 posts changes but only warns
// here, and type 10 is fatal for a post but silently ignored here. Types 56 and 57 are in neither
// set and are tested by number.
const std::set<DWORD> kEvaluationWarning = {0, 4, 13};
const std::set<DWORD> kEvaluationIgnored = {10, 12, 30, 41, 44, 54};

// Sweeps types 0 to 57, so a new type or a changed route shows up even without a spot row. A
// posting type must reach exactly one driver, with this device's index.
TEST_F(Dispatch, ChangePostReachesAtMostOneRowPerType) {
  std::set<std::string> rows_seen;
  for (DWORD t = 0; t <= 57; ++t) {
    SCOPED_TRACE(t);
    set_type(t);
    dispatch_calls_clear();
    // captured() returns what the call logged, so the FATAL lines can be counted; the text is also
    // printed when a check fails.
    const std::string out = captured([&] { statdev_change_post(device_, TRUE); });
    const std::vector<DISPATCH_CALL> calls = dispatch_calls();
    if (in(kNoChangePost, t)) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].index, device_);
      rows_seen.insert(calls[0].row);
    }
    EXPECT_EQ(count_of(out, "FATAL"), in(kChangePostFatal, t) ? 1u : 0u) << out;
  }
  // Several types share a driver: fewer rows than posting types.
  EXPECT_LT(rows_seen.size(), 58u - kNoChangePost.size());
}

// One expected route of a change post: the type set on the device, the driver row that must record
// it and the port it must carry.
struct PostSpot {
  DWORD type;
  const char* row;
  WORD port;  // the port index for the K2 and Alto posts, else none
};
const PostSpot kPostSpots[] = {
    {1, "rdu_msg_change_post", 0xFFFF},         {5, "rdu_msg_change_post", 0xFFFF},
    {11, "gpiport_change_post", 0xFFFF},        {55, "gpiport_change_post", 0xFFFF},
    {16, "kldk2net_change_post", PORT_IDX},     {22, "kldAltoFrm_change_post", PORT_IDX},
    {23, "tsl_msg_change_post", 0xFFFF},        {35, "rdutslc_change_post", 0xFFFF},
    {47, "rdutslc_change_post", 0xFFFF},        {53, "rdutsl5u_change_post", 0xFFFF},
    {9, "zndr_change_post", 0xFFFF},
};

TEST_F(Dispatch, ChangePostSpotRows) {
  // The device has a port index for all rows, so the 0xFFFF in most of them proves that those
  // drivers are not given it, rather than that none was known.
  statdev_port_idx_register(device_, PORT_IDX);
  for (const PostSpot& s : kPostSpots) {
    SCOPED_TRACE(s.type);
    set_type(s.type);
    dispatch_calls_clear();
    // Posted with FALSE here and with TRUE in the sweep above; the post must reach a driver either
    // way.
    statdev_change_post(device_, FALSE);
    const std::vector<DISPATCH_CALL> calls = dispatch_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].row, s.row);
    EXPECT_EQ(calls[0].port, s.port);
  }
}

// The type goes in as an argument and the device's stored type is left alone, so the route has to
// follow the argument.
TEST_F(Dispatch, EvaluationRequestReachesAtMostOneRowPerType) {
  for (DWORD t = 0; t <= 57; ++t) {
    SCOPED_TRACE(t);
    dispatch_calls_clear();
    // Starts as FALSE so that the TRUE checked below must come from the call. Ignored, warned and
    // out-of-range types answer TRUE as well: having no driver is not a failed request.
    BOOL result = FALSE;
    const std::string out = captured([&] {
      result = _statdev_evaluation_request(EXP_STATDEV, static_cast<SDTYPE>(t), PPORT, PORT_IDX, device_,
                                           "caller.cpp", 77);
    });
    EXPECT_TRUE(result);
    const std::vector<DISPATCH_CALL> calls = dispatch_calls();
    // Three groups reach no driver: those that warn, those ignored without a word, and the two
    // values from 56 up.
    if (in(kEvaluationWarning, t) || in(kEvaluationIgnored, t) || t >= 56) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].index, device_);
    }
    const char* warning = "tvar not supported for display type";
    EXPECT_EQ(count_of(out, warning), in(kEvaluationWarning, t) ? 1u : 0u) << out;
    if (in(kEvaluationWarning, t)) {
      // The log must name the caller as file-line, here "caller.cpp-77" from the two last
      // arguments, so that a bad request can be traced to its origin.
      EXPECT_NE(out.find("caller.cpp-77"), std::string::npos) << out;
    }
    // 56 and 57 are told apart: 56 is logged as unknown without a FATAL, 57 as out of range with
    // one.
    EXPECT_EQ(count_of(out, "TVAR sdvtype unknown"), t == 56 ? 1u : 0u) << out;
    EXPECT_EQ(count_of(out, "Evaluation request: sdv type out of range "), t == 57 ? 1u : 0u) << out;
    if (t >= 56) {
      EXPECT_NE(out.find("caller.cpp-77"), std::string::npos) << out;
    }
    EXPECT_EQ(count_of(out, "FATAL"), t == 57 ? 1u : 0u) << out;
  }
}

// One expected route of an evaluation request. The fields cover what differs between the driver
// forms: which port is handed over, whether the type goes along, and whether the driver's answer
// and the caller's position are passed through.
struct EvalSpot {
  DWORD type;
  const char* row;
  UNIT_TYPE display_type;  // as the row receives it
  DWORD sdvtype;           // 0xFFFFFFFF: the form carries none
  WORD port;               // PPORT, PORT_IDX or none
  bool result;             // the driver's FALSE is passed back
  bool caller;             // the caller's position is passed on
};
const EvalSpot kEvalSpots[] = {
    {1, "rdu_msg_evaluation_request", EXP_STATDEV, 1, PPORT, false, false},
    {6, "tally_single_evaluation_request", EXP_STATDEV, 0xFFFFFFFF, 0xFFFF, false, false},
    {20, "tally_single_evaluation_request", EXP_STATDEV, 0xFFFFFFFF, 0xFFFF, false, false},
    // TDC: its driver only evaluates on a general evaluation, so the tally task evaluates it.
    {40, "tally_single_evaluation_request", EXP_STATDEV, 0xFFFFFFFF, 0xFFFF, false, false},
    // ZIZU: the tally task evaluates it, so a changed result reaches the driver's change post.
    {34, "tally_single_evaluation_request", EXP_STATDEV, 0xFFFFFFFF, 0xFFFF, false, false},
    // Barco walls and sources: likewise, a change reaches the wall task through the change post.
    {18, "tally_single_evaluation_request", EXP_STATDEV, 0xFFFFFFFF, 0xFFFF, false, false},
    {19, "tally_single_evaluation_request", EXP_STATDEV, 0xFFFFFFFF, 0xFFFF, false, false},
    // Switcher names: likewise, a changed name reaches the server's change post.
    {46, "tally_single_evaluation_request", EXP_STATDEV, 0xFFFFFFFF, 0xFFFF, false, false},
    // Avenue: likewise, a changed result reaches the driver's change post.
    {7, "tally_single_evaluation_request", EXP_STATDEV, 0xFFFFFFFF, 0xFFFF, false, false},
    // Zandar PIPs of type 9: the tally task evaluates them, so a changed text reaches the PIP.
    {9, "tally_single_evaluation_request", EXP_STATDEV, 0xFFFFFFFF, 0xFFFF, false, false},
    {11, "gpiport_evaluation_request", EXP_STATDEV, 11, PPORT, false, false},
    {55, "gpiport_evaluation_request", EXP_STATDEV, 55, PPORT, false, false},
    {14, "kmmv_evaluation_request", EXP_STATDEV, 0xFFFFFFFF, 0xFFFF, false, false},
    {16, "kldk2_evaluation_request", EXP_STATDEV, 0xFFFFFFFF, PORT_IDX, true, false},
    {24, "_rdu2110e_evaluation_request", EXP_STATDEV, 24, PPORT, true, true},
    {29, "vipnet_evaluation_request", EXP_STATDEV, 29, PPORT, true, false},
    {35, "rdutslc_evaluation_request", EXP_STATDEV, 35, PORT_IDX, true, false},
    {47, "rdutslc_evaluation_request", EXP_STATDEV, 47, PORT_IDX, true, false},
    {53, "rdutsl5u_evaluation_request", EXP_STATDEV, 53, PORT_IDX, true, false},
    {23, "rdutsl_evaluation_request", EXP_STATDEV, 23, PPORT, false, false},
    // TM port: a status change reaches the client's slot task, not only a general evaluation.
    {27, "qmxtm_evaluation_request", EXP_STATDEV, 27, PPORT, false, false},
};

TEST_F(Dispatch, EvaluationRequestSpotRowsAndResults) {
  for (const EvalSpot& s : kEvalSpots) {
    SCOPED_TRACE(s.type);
    // Both answers are tried, since TRUE alone can't tell a driver's result that is passed back
    // from a fixed TRUE.
    for (BOOL answer : {TRUE, FALSE}) {
      dispatch_calls_clear();
      dispatch_fake::answer = answer;
      const BOOL r = _statdev_evaluation_request(EXP_STATDEV, static_cast<SDTYPE>(s.type), PPORT, PORT_IDX,
                                                 device_, "caller.cpp", 12);
      const std::vector<DISPATCH_CALL> calls = dispatch_calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].row, s.row);
      EXPECT_EQ(calls[0].display_type, s.display_type);
      EXPECT_EQ(calls[0].sdvtype, s.sdvtype);
      EXPECT_EQ(calls[0].port, s.port);
      // Only the type 24 row is handed the caller's position; for the others the fake must have
      // recorded an empty file.
      EXPECT_EQ(calls[0].file, s.caller ? "caller.cpp" : "");
      // With the fake answering FALSE, type 24 must return FALSE, while type 1 must still return
      // TRUE because its row's result is not passed back.
      EXPECT_EQ(r, s.result ? answer : TRUE);
    }
  }
}

// The same missing port index, 0xFFFF, is treated in two ways, depending on the form of the driver
// call.
TEST_F(Dispatch, PortIndexNoneByForm) {
  // Port-index form: reported, and the driver is still asked.
  std::string out = captured([&] {
    _statdev_evaluation_request(EXP_STATDEV, SD_RDU_TSLC, PPORT, 0xFFFF, device_, "caller.cpp", 1);
  });
  EXPECT_EQ(count_of(out, "FATAL"), 1u) << out;
  ASSERT_EQ(dispatch_calls().size(), 1u);
  EXPECT_EQ(dispatch_calls()[0].port, 0xFFFF);

  // K2 form: nothing requested, and the device's port index stays none.
  dispatch_calls_clear();
  // Set to none in the record too, so that the request finds no port index in the argument or in
  // the device.
  statdev_port_idx_register(device_, 0xFFFF);
  out = captured([&] {
    EXPECT_TRUE(_statdev_evaluation_request(EXP_STATDEV, SD_RDU_KLDK2FRM, PPORT, 0xFFFF, device_, "caller.cpp", 1));
  });
  EXPECT_TRUE(dispatch_calls().empty());
  EXPECT_EQ(count_of(out, "FATAL"), 0u) << out;
  // Starts as 0, so the 0xFFFF expected below must have been read from the device.
  WORD port_idx = 0;
  statdev_get_info(device_, SDINFO_PORT_IDX, &port_idx);
  EXPECT_EQ(port_idx, 0xFFFF);
}

// The unit kind is decided before the driver. A button request does nothing and returns TRUE. An
// EXP_ROPC request goes to the tally task with its index 5 unchanged, although SD_RDU_TSL has a
// driver of its own for status devices.
TEST_F(Dispatch, UnitKinds) {
  EXPECT_TRUE(_statdev_evaluation_request(EXP_BUTTON, SD_RDU_TSL, PPORT, PORT_IDX, device_, "caller.cpp", 1));
  EXPECT_TRUE(dispatch_calls().empty());

  EXPECT_TRUE(_statdev_evaluation_request(EXP_ROPC, SD_RDU_TSL, PPORT, PORT_IDX, 5, "caller.cpp", 1));
  ASSERT_EQ(dispatch_calls().size(), 1u);
  EXPECT_EQ(dispatch_calls()[0].row, "tally_single_evaluation_request");
  EXPECT_EQ(dispatch_calls()[0].display_type, EXP_ROPC);
  EXPECT_EQ(dispatch_calls()[0].index, 5u);

  dispatch_calls_clear();
  // The type is checked for EXP_ROPC as well, and an unknown unit kind has its own message. Each
  // bad request logs one line, reaches no driver and still returns TRUE.
  const std::string out = captured([&] {
    EXPECT_TRUE(_statdev_evaluation_request(EXP_ROPC, _SD_RDU_MAXTYPE, PPORT, PORT_IDX, 5, "caller.cpp", 1));
    EXPECT_TRUE(_statdev_evaluation_request(EXP_NULL, SD_RDU_TSL, PPORT, PORT_IDX, 5, "caller.cpp", 2));
  });
  EXPECT_TRUE(dispatch_calls().empty());
  EXPECT_EQ(count_of(out, "TVAR sdvtype unknown"), 1u) << out;
  EXPECT_EQ(count_of(out, "TVAR dspytype unknown"), 1u) << out;
}

// Only the index is passed, so type and port index must come from the record; both are written
// first. The fake answers FALSE because a TRUE could not show that the driver's result comes back.
TEST_F(Dispatch, RequestFromTheDeviceReadsItsFields) {
  set_type(SD_RDU_TSLC);
  statdev_port_idx_register(device_, PORT_IDX);
  dispatch_fake::answer = FALSE;
  EXPECT_FALSE(statdev_evaluation_request2(device_));
  ASSERT_EQ(dispatch_calls().size(), 1u);
  EXPECT_EQ(dispatch_calls()[0].row, "rdutslc_evaluation_request");
  EXPECT_EQ(dispatch_calls()[0].port, PORT_IDX);
  EXPECT_EQ(dispatch_calls()[0].index, device_);
}

// An index together with the unit kind it is checked for, as the same number can be valid for one
// kind and not for another.
struct ValidCase {
  UNIT_TYPE unit;
  DWORD index;
  BOOL valid;
};
// For EXP_STATDEV 0x10020005 is valid, but 0x00020005 without the 0x10000000 bit is not, nor is
// 0x18000005 with 0x08000000 added. EXP_ROPC wants that 0x08000000 bit: 0x08000005 passes,
// 0x00010005 fails. All ones is accepted for both kinds.
const ValidCase kValid[] = {
    {EXP_STATDEV, 0x10001000, FALSE}, {EXP_STATDEV, 0x10020005, TRUE}, {EXP_STATDEV, 0x00020005, FALSE},
    {EXP_STATDEV, 0x18000005, FALSE}, {EXP_BUTTON, 0x10000001, TRUE},  {EXP_ROPC, 0x08000005, TRUE},
    {EXP_ROPC, 0x00010005, FALSE},    {EXP_QMXTM, 0x0000FFFF, TRUE},   {EXP_RESOURCE, 0x10000000, FALSE},
    {EXP_STATDEV, 0xFFFFFFFF, TRUE},  {EXP_ROPC, 0xFFFFFFFF, TRUE},
};

// The last argument only decides about the report: the answer is the same with both values, and
// TRUE adds one FATAL for an invalid index.
TEST_F(Dispatch, IndexValidity) {
  for (const ValidCase& c : kValid) {
    SCOPED_TRACE(c.index);
    std::string out = captured([&] { EXPECT_EQ(statdev_index_is_valid(c.unit, c.index, FALSE), c.valid); });
    EXPECT_EQ(count_of(out, "FATAL"), 0u) << out;
    out = captured([&] { EXPECT_EQ(statdev_index_is_valid(c.unit, c.index, TRUE), c.valid); });
    EXPECT_EQ(count_of(out, "FATAL"), c.valid ? 0u : 1u) << out;
  }
  // An unknown unit kind is reported even when the caller asked for no report.
  const std::string out = captured([] { EXPECT_FALSE(statdev_index_is_valid(EXP_NULL, 5, FALSE)); });
  EXPECT_EQ(count_of(out, "FATAL"), 1u) << out;
}

// The words have indexes 0 to 15 and the double words 0 to 7, both over the same bytes. 15 and 7
// are the last valid ones, 16 and 8 the first refused.
TEST_F(Dispatch, InformationWords) {
  statdev_info_set(device_, 15, 0xABCD);
  WORD w = 0;
  EXPECT_EQ(statdev_info_get(device_, 15, &w), 0xABCD);
  EXPECT_EQ(w, 0xABCD);
  // A marker: the refused read returns 0 but must leave the caller's variable at 7.
  w = 7;
  const std::string out = captured([&] {
    EXPECT_EQ(statdev_info_get(device_, 16, &w), 0);
    statdev_info_set(device_, 16, 1);
    EXPECT_EQ(statdev_info_dw_get(device_, 8, nullptr), 0u);
  });
  EXPECT_EQ(w, 7);
  // One FATAL for each refused call: word read, word write and double word read.
  EXPECT_EQ(count_of(out, "FATAL"), 3u) << out;
  EXPECT_EQ(probe_write(device_), 0);  // no lock left behind
  // Double word 7 covers words 14 and 15. The low half 0x5678 goes to word 14 and the high half
  // 0x1234 to word 15, replacing the 0xABCD stored above.
  statdev_info_dw_set(device_, 7, 0x12345678);
  EXPECT_EQ(statdev_info_dw_get(device_, 7, nullptr), 0x12345678u);
  EXPECT_EQ(statdev_info_get(device_, 15, nullptr), 0x1234);  // the same bytes, little-endian words
}

// statdev_device_text_compare() also stores: TRUE means the text differed and has been taken over,
// so the same text given again must return FALSE.
TEST_F(Dispatch, ReplyTextCompareKeepsTheField) {
  {
    // A marker in another field of the record, checked after the overlong text to show that the
    // store stayed within its own field. The braces end the write access before the compare needs
    // the record.
    STATDEV_WRITE(w, device_);
    w.sd->pos[0] = 0x5A5A;
  }
  const std::string long_text(300, 'x');
  EXPECT_TRUE(statdev_device_text_compare(device_, long_text.c_str()));
  char text[STATDEV_TEXT_SIZE];
  {
    STATDEV_READ(r, device_);
    std::memcpy(text, r.sd->text[1], sizeof text);
    EXPECT_EQ(r.sd->pos[0], 0x5A5A);
  }
  // Of 300 characters 299 are kept, which leaves room for the NUL.
  EXPECT_EQ(std::string(text), long_text.substr(0, 299));
  // The comparison has to allow for the cut. Set against the stored 299 characters in full, the
  // 300 character text would count as changed on every reply.
  EXPECT_FALSE(statdev_device_text_compare(device_, long_text.c_str()));
  EXPECT_TRUE(statdev_device_text_compare(device_, "xx"));  // a prefix is a change
  EXPECT_FALSE(statdev_device_text_compare(device_, "xx"));
  // An empty reply is a change too; it clears the text instead of being skipped.
  EXPECT_TRUE(statdev_device_text_compare(device_, ""));
}

// The scan hands out one device per call and keeps its place in scan. Three devices take three
// calls that return FALSE; a fourth finds no more, sets done and returns TRUE.
TEST_F(Dispatch, EvaluationRefreshScanPasses) {
  const SDVIDX b = make_device({.name = "CAM2", .key = "12ABC2"});
  const SDVIDX c = make_device({.name = "CAM3", .key = "13ABC3", .port_no = 3});
  const std::set<SDVIDX> all = {device_, b, c};
  // The flag chooses the queue: inside the tally task the evaluation is queued directly, elsewhere
  // it goes through the output object request.
  for (BOOL in_tally_task : {FALSE, TRUE}) {
    SCOPED_TRACE(in_tally_task);
    tally_refresh_in_tally_task = in_tally_task;
    STATDEV_SCAN_CTRL scan{};
    dispatch_calls_clear();
    for (int pass = 0; pass < 2; ++pass) {
      // Only the very first call asks for a start. The second pass must begin again by itself
      // after done, or it would find no devices.
      for (size_t n = 0; n < all.size(); ++n)
        EXPECT_FALSE(statdev_evaluation_refresh_next(&scan, n == 0 && pass == 0)) << n;
      EXPECT_TRUE(statdev_evaluation_refresh_next(&scan, FALSE));
      EXPECT_TRUE(scan.done);
    }
    const std::vector<DISPATCH_CALL> calls = dispatch_calls();
    // Two passes over three devices make six requests, so the calls that report the end queue
    // nothing.
    ASSERT_EQ(calls.size(), 2 * all.size());
    std::set<SDVIDX> seen;
    for (const DISPATCH_CALL& call : calls) {
      seen.insert(call.index);
      EXPECT_EQ(call.row, in_tally_task ? "tally_queue_evaluation_request" : "tally_queue_output_object_request_evaluate");
      EXPECT_EQ(call.sdvtype, DWORD{TOOBJ_UMD});
    }
    EXPECT_EQ(seen, all);
  }
  // The flag is a global, so it is put back for the tests that follow.
  tally_refresh_in_tally_task = FALSE;
}

// Four displays separate the conditions: device_ matches port 2 and layout 4, other_layout has
// layout 5, default_display has layout 6 but carries the default flag, and other_port has layout 4
// on port 3. Only the first and third may be posted.
TEST_F(Dispatch, LayoutRefreshPostsToThatLayoutAndDefaultDisplays) {
  const SDVIDX other_layout = make_device({.name = "CAM2", .key = "12ABC2"});
  const SDVIDX default_display = make_device({.name = "CAM3", .key = "12ABC3"});
  const SDVIDX other_port = make_device({.name = "CAM4", .key = "13ABC1", .port_no = 3});
  const std::pair<SDVIDX, WORD> layouts[] = {{device_, 4}, {other_layout, 5}, {default_display, 6}, {other_port, 4}};
  for (const auto& [d, layout] : layouts) {
    STATDEV_WRITE(w, d);
    w.sd->layout_index = layout;
    if (d == default_display) w.sd->flags |= SDFLAG_LAYOUT_DEFAULT;
  }
  statdev_text_layout_refresh_request(2, 4);
  // A multiset keeps repeats, so the counts of 2 below show one change post and one sdr request
  // for each of the two displays.
  std::multiset<std::string> rows;
  std::set<SDVIDX> posted;
  for (const DISPATCH_CALL& call : dispatch_calls()) {
    rows.insert(call.row);
    posted.insert(call.index);
  }
  EXPECT_EQ(posted, (std::set<SDVIDX>{device_, default_display}));
  EXPECT_EQ(rows.count("rdu_msg_change_post"), 2u);
  EXPECT_EQ(rows.count("tally_sdr_update_request"), 2u);

  dispatch_calls_clear();
  // Without a layout the request takes in all displays of port 2, so other_layout joins them; the
  // one on port 3 stays out.
  statdev_text_refresh_request(2);
  posted.clear();
  for (const DISPATCH_CALL& call : dispatch_calls()) posted.insert(call.index);
  EXPECT_EQ(posted, (std::set<SDVIDX>{device_, other_layout, default_display}));
}

// The three predicates are separate questions, not one classification: type 30 is both GPI and
// GPIDEV, 11 only GPI, 41 only GPIDEV, and 0 none. The out-of-range 57 counts as UMD.
TEST_F(Dispatch, TypePredicatesAndFieldReads) {
  struct Case {
    DWORD type;
    BOOL gpi, gpidev, umd;
  };
  // CAM1's key "12ABC1" has 6 characters: the 5311 family is not a GPI device by key.
  const Case cases[] = {{0, FALSE, FALSE, FALSE},  {11, TRUE, FALSE, FALSE}, {30, TRUE, TRUE, FALSE},
                        {41, FALSE, TRUE, FALSE},  {42, FALSE, FALSE, FALSE}, {43, FALSE, FALSE, FALSE},
                        {54, TRUE, TRUE, FALSE},   {55, TRUE, FALSE, FALSE}, {23, FALSE, FALSE, TRUE},
                        {57, FALSE, FALSE, TRUE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    set_type(c.type);
    EXPECT_EQ(status_device_is_GPI(device_), c.gpi);
    EXPECT_EQ(status_device_is_GPIDEV(device_), c.gpidev);
    EXPECT_EQ(status_device_is_UMD(device_), c.umd);
  }
  // Eight characters instead of six: with the longer key a device of the 5311 family does count as
  // a GPI device. The type is written afterwards, straight into the record.
  const SDVIDX long_key = make_device({.name = "GPI1", .key = "12ABCDEF"});
  {
    STATDEV_WRITE(w, long_key);
    w.sd->type = SD_5311V;
  }
  EXPECT_TRUE(status_device_is_GPIDEV(long_key));

  statdev_port_idx_register(device_, PORT_IDX);
  EXPECT_EQ(statdev_get_port_idx(device_), PORT_IDX);
  EXPECT_EQ(statdev_get_pport(device_), 2);
  statdev_device_text_compare(device_, "ON AIR");
  // Length 0 compares the whole texts, any other length only that many characters. The sign is
  // that of the given text against the stored "ON AIR": "ON" is shorter and gives less than 0,
  // while "OZ" over two characters gives more, as Z follows N.
  EXPECT_EQ(statdev_text_compare(device_, "ON AIR", 0), 0);
  EXPECT_EQ(statdev_text_compare(device_, "ON", 2), 0);
  EXPECT_LT(statdev_text_compare(device_, "ON", 0), 0);
  EXPECT_GT(statdev_text_compare(device_, "OZ", 2), 0);
}

}  // namespace

}  // namespace QMX_UNITY_ID
