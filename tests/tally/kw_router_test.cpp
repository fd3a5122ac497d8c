// Router, signal and tally keywords evaluated over real routers and signals: names in
// styles, source traces, source lists and displays, crosspoints, on-air and tally-area
// questions, and what each keyword registers the evaluated object on.
#include <algorithm>

#include "signals_test_support.h"
#include "tally/tally_options.h"
#include "tally/trace2.h"
#include "tally_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sigtest;
using tallytest::eval_roc;
using tallytest::eval_sdv;

constexpr DEVIDX kObject = 31;  // the output control the expressions are evaluated for

std::string ta_record(int area, int type, const std::string& dest) {
  char head[8];
  snprintf(head, sizeof head, "1%02x%02x01", static_cast<unsigned>(area), static_cast<unsigned>(type));
  return std::string(head) + dest + std::string(1, '\0');
}

class KwRouter : public SignalTest {
 protected:
  void SetUp() override {
    SignalTest::SetUp();
    tally_area_cfg_store = [](WORD, const char*, WORD, WORD, const char*, int) -> BOOL { return TRUE; };
    // The router reaches the dependency queues and the change list as the
    // composition root wires it.
    router_hooks._tally_queue_object_insert = _tally_queue_object_insert;
    router_hooks._tally_queue_change_list_update = _tally_queue_change_list_update;
    rr_ = router("RR");
    cam_ = input(rr_, "CAM");
    vtr_ = input(rr_, "VTR");
    gfx_ = input(rr_, "GFX");
    o_ = output(rr_, "O");
  }
  void TearDown() override {
    tally_area_cfg_store = tally_area_cfg_store_default;
    trace_onair_enable = TRUE;
    SignalTest::TearDown();
  }
  static std::string roc(const std::string& expr) { return eval_roc(expr, kObject).text; }
  static std::string sdv(const std::string& expr) { return eval_sdv(expr, kObject, TOOBJ_ROC).text; }
  static void ta(const std::string& body) {
    std::vector<char> b(body.begin(), body.end());
    WORD length = 0;
    tally_type_create(b.data(), &length, static_cast<WORD>(b.size()), 1, 255);
  }
  static bool registered(bool output, MEMIDX io) {
    for (WORD queue : {0, 1}) {
      const std::vector<tallyq::Request> q = queue_of(output, io, queue);
      if (std::find(q.begin(), q.end(), tallyq::Request{TOOBJ_ROC, kObject}) != q.end()) return true;
    }
    return false;
  }
  MEMIDX rr_ = NONE, cam_ = NONE, vtr_ = NONE, gfx_ = NONE, o_ = NONE;
};

TEST_F(KwRouter, NamesAndPlainTexts) {
  const struct {
    const char* expr;
    const char* result;
  } cases[] = {
      {"S('CAM 2 [1]',0)", "CAM 2"},
      {"S(RR::CAM,1)", "CAM"},
      {"S(RR::O,1)", "O"},
      {"S(NOPE::CAM,1)", ""},
      {"SINP(x)", ""},
      {"a SOUT(x)b", "a b"},
      {"AB XPD() CD", " CD"},
      {"XPD CD", "XPD CD"},
  };
  for (const auto& c : cases) EXPECT_EQ(roc(c.expr), c.result) << c.expr;
  MEMIDX none = NONE;
  EXPECT_FALSE(find_router_index("NOPE", &none));
}

TEST_F(KwRouter, SourcesCreateAndDisplays) {
  forget("MAIN");
  EXPECT_EQ(roc("SRC(MAIN::001[1],0)"), "");
  MEMIDX main = NONE;
  ASSERT_TRUE(find_router_index("MAIN", &main));
  EXPECT_TRUE(router_is_implicit(main));
  const MEMIDX created = find_router_output2(main, "001[1]", FALSE, FALSE, DEVIDX_NONE, TOOBJ_NULL);
  ASSERT_NE(created, NONE);
  EXPECT_TRUE(registered(true, created));
  // No source: TSD shows the output's own name, TSX nothing.
  EXPECT_EQ(roc("TSD(RR::O,1,P,S,N)"), "O");
  EXPECT_EQ(roc("TSX(RR::O,1,P,S,N)"), "");
  route(rr_, o_, cam_);
  EXPECT_EQ(roc("SRC(RR::O,0)"), "RR::CAM");
  EXPECT_EQ(roc("TSX(RR::O,1,P,S,N)"), "NCAM");
}

TEST_F(KwRouter, SourceListsAndCrosspoints) {
  const MEMIDX mixer = output(rr_, "MIX", OPT_MIXER);
  for (MEMIDX in : {cam_, vtr_, gfx_}) mix(rr_, mixer, in);
  EXPECT_EQ(sdv("XPT(RR::MIX)"), "RR::CAM RR::VTR RR::GFX");
  EXPECT_EQ(roc("XPT(RR::MIX)"), "CAM,VTR,GFX");
  EXPECT_TRUE(registered(true, mixer));
  const std::string list = sdv("SL(RR::MIX,1,100,P,S,N)");
  EXPECT_FALSE(list.empty());
  EXPECT_EQ(std::count(list.begin(), list.end(), ' '), 2) << list;
  EXPECT_NE(list.back(), ' ');
  const std::string commas = roc("SL(RR::MIX,1,100,,,)");
  EXPECT_EQ(std::count(commas.begin(), commas.end(), ','), 2) << commas;
}

TEST_F(KwRouter, SidCountsOutputsAndStopsTracingAtTheMatch) {
  std::vector<MEMIDX> outs;
  for (int i = 1; i <= 4; ++i) outs.push_back(output(rr_, "Q" + std::to_string(i)));
  route(rr_, outs[0], vtr_);
  route(rr_, outs[1], gfx_);
  route(rr_, outs[2], cam_);
  route(rr_, outs[3], cam_);
  EXPECT_EQ(roc("SID(RR::CAM,RR::Q1,RR::Q2,RR::Q3,RR::Q4)"), "3");
  EXPECT_TRUE(registered(true, outs[2]));
  EXPECT_FALSE(registered(true, outs[3]));
  EXPECT_EQ(roc("SID(RR::CAM,RR::Q1)x"), "0x");
}

// Regression: a display's index (0x90000000 and up, as the status-device allocator gives
// it) was cut to 16 bits on its way from the expression through the router lookups, so the
// tally queue got another index for the I/O the display reads (for a display a FATAL
// report, "tallyque.cpp"). Every keyword that finds a router I/O for a display registers
// the display's whole index on it.
TEST_F(KwRouter, ADisplayIsRegisteredUnderItsWholeIndexOnWhatItReads) {
  const MEMIDX pv = output(rr_, "PV");
  route(rr_, pv, cam_);
  route(rr_, o_, vtr_);
  const struct {
    const char* expr;
    bool output;
    MEMIDX io;
  } cases[] = {
      {"XPT(RR::O)", true, o_},                // crosspoints (router status)
      {"SRC(RR::PV,0)", true, pv},             // source trace of an output
      {"TSD(RR::PV,1,P,S,N)", true, pv},       // tally-area display of an output
      {"S(RR::GFX,1)", false, gfx_},           // name in a style (index look-up)
      {"PGM(RR::CAM)", false, cam_},           // on-air question of an input
      {"TLYA(RR::VTR,1,2)", false, vtr_},      // tally-area question of an input
  };
  const auto registered_as = [](bool output, MEMIDX io, SDVIDX display) {
    for (WORD queue : {0, 1}) {
      const std::vector<tallyq::Request> q = queue_of(output, io, queue);
      if (std::find(q.begin(), q.end(), tallyq::Request{TOOBJ_UMD, display}) != q.end()) return true;
    }
    return false;
  };
  for (const SDVIDX display : {SDVIDX{0x90000000}, SDVIDX{0x90010003}, SDVIDX{0x907F0ABC}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.expr);
      eval_sdv(c.expr, display, TOOBJ_UMD);
      EXPECT_TRUE(registered_as(c.output, c.io, display)) << std::hex << display;
      // Nothing under the index's low half (the object that the cut index named).
      EXPECT_FALSE(registered_as(c.output, c.io, display & 0xFFFF));
    }
  }
}

TEST_F(KwRouter, OnAirAndTallyAreaQuestions) {
  const MEMIDX pv = output(rr_, "PV");
  route(rr_, pv, cam_);
  ASSERT_TRUE(ds(ds_body("PSTSIG", '2', "RR", "PV", {})));
  trace_all_onair();
  EXPECT_EQ(roc("PGM(RR::CAM)"), "0");
  EXPECT_EQ(roc("PST(RR::CAM)"), "1");
  EXPECT_TRUE(registered(false, cam_));
  const std::string psd = roc("PSD(RR::CAM,x)");
  EXPECT_EQ(psd.find('x'), std::string::npos);
  EXPECT_EQ(psd, roc("PSD(RR::CAM)"));
  EXPECT_EQ(roc("PGD(RR::CAM,x)"), "");
  // Advanced: tally area 1, type 2 for preset.
  ta(ta_record(1, 2, "RR::PV"));
  trace_all_tally_areas();
  EXPECT_EQ(roc("TLYA(RR::CAM,1,2)"), "1");
  EXPECT_EQ(roc("TLYA(RR::CAM,1,1)"), "0");
  EXPECT_EQ(roc("TLYA(RR::CAM,0,2)"), "0");
  trace_onair_enable = FALSE;
  EXPECT_EQ(roc("PGM(RR::CAM)"), "0");
  EXPECT_EQ(roc("PST(RR::CAM)"), "1");
  EXPECT_EQ(roc("PST(RR::VTR)"), "0");
}

// XPT, PGM and PST create no router, input or output from a name the budget cut short:
// what was read of "PRBX::1" FN(f) "5" names output "1" where the whole name is "15".
TEST_F(KwRouter, ANameTheBudgetCutsShortCreatesNothing) {
  SetVar(WORD_NONE, "kwrt_f", "FN(kwrt_f)FN(kwrt_f)", 0xFFFFFFFF, TOOBJ_NULL);
  const struct {
    const char* keyword;
    bool onair;   // trace_onair_enable: PGM and PST ask the trace, else tally area 1
    bool output;  // the name is an output's (XPT), else an input's
  } cases[] = {
      {"XPT", true, true}, {"PGM", true, false}, {"PST", true, false}, {"PGM", false, false}, {"PST", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + (c.onair ? " by the trace" : " by tally area 1"));
    trace_onair_enable = c.onair ? TRUE : FALSE;
    forget("PRBX");
    MEMIDX prbx = NONE;
    if (find_router_index("PRBX", &prbx)) router_destroy(prbx);
    {
      tallytest::BudgetScope budget(300);
      tallytest::Stdout capture;
      roc(std::string(c.keyword) + "('PRBX::1'FN(kwrt_f)'5')");
      EXPECT_EQ(tallytest::count_of(capture.take(), "budget exhausted"), 1u);
    }
    EXPECT_FALSE(find_router_index("PRBX", &prbx));
    // The same keyword on the whole name creates the resource it names.
    roc(std::string(c.keyword) + "('PRBX::1'FN(kwrt_none)'5')");
    ASSERT_TRUE(find_router_index("PRBX", &prbx));
    const MEMIDX whole = c.output ? find_router_output(prbx, "15", FALSE, FALSE) : find_router_input(prbx, "15", FALSE, FALSE);
    EXPECT_NE(whole, NONE);
    const MEMIDX part = c.output ? find_router_output(prbx, "1", FALSE, FALSE) : find_router_input(prbx, "1", FALSE, FALSE);
    EXPECT_EQ(part, NONE);
  }
  destroy_variable(WORD_NONE, 2, "kwrt_f", nullptr);
}

// A display's XPT answers from the router and output its text resolved to until any
// name changes: a changed expression, a renamed input or output, a router made again
// under the same name each show on the next evaluation.
TEST_F(KwRouter, XptFollowsExpressionNameAndRouterChangesAtOnce) {
  const MEMIDX p = output(rr_, "P");
  route(rr_, o_, cam_);
  route(rr_, p, vtr_);
  EXPECT_EQ(sdv("XPT(RR::O)"), "RR::CAM");
  EXPECT_EQ(sdv("XPT(RR::O)"), "RR::CAM");
  EXPECT_EQ(sdv("XPT(RR::P)"), "RR::VTR");  // the display's expression changed
  ASSERT_TRUE(router_input_rename(rr_, cam_, "CAM2", 1));
  EXPECT_EQ(sdv("XPT(RR::O)"), "RR::CAM2");
  ASSERT_TRUE(router_output_rename(rr_, p, "P2", 1));
  EXPECT_EQ(sdv("XPT(RR::P)"), "");
  EXPECT_EQ(sdv("XPT(RR::P2)"), "RR::VTR");
  router_destroy(rr_);
  EXPECT_EQ(sdv("XPT(RR::O)"), "");
  rr_ = router("RR");
  const MEMIDX o = output(rr_, "O");
  route(rr_, o, input(rr_, "GFX"));
  EXPECT_EQ(sdv("XPT(RR::O)"), "RR::GFX");
  EXPECT_TRUE(registered(true, o));
}

// A crosspoint change of the output XPT read evaluates the object again; a change of
// another output does not.
TEST_F(KwRouter, XptDependsOnItsOutputOnly) {
  const MEMIDX other = output(rr_, "OTHER");
  route(rr_, o_, cam_);
  EXPECT_EQ(roc("XPT(RR::O)"), "CAM");
  tallyq::take_requests();
  // Crosspoint reports, handed over to the tally engine as a driver's are.
  const auto report = [this](MEMIDX out, MEMIDX in) { router_reconcile_inputs(rr_, out, 1, &in); };
  report(other, vtr_);
  _tally_queue_change_list_execute(__FILE__, __LINE__);
  std::vector<tallyq::Request> r = tallyq::take_requests();
  EXPECT_EQ(std::count(r.begin(), r.end(), tallyq::Request{TOOBJ_ROC, kObject}), 0);
  report(o_, vtr_);
  _tally_queue_change_list_execute(__FILE__, __LINE__);
  r = tallyq::take_requests();
  EXPECT_EQ(std::count(r.begin(), r.end(), tallyq::Request{TOOBJ_ROC, kObject}), 1);
}

// Source lists by tally area over a mixer of 25 sources, one of priority 255 and one
// named like a source on another router.
TEST_F(KwRouter, SourceListsByTallyArea) {
  const MEMIDX mixer = output(rr_, "MIX", OPT_MIXER);
  for (int i = 0; i < 24; ++i) {
    char name[8];
    snprintf(name, sizeof name, "S%02d", i);
    const MEMIDX in = input(rr_, name);
    set_priority(in, static_cast<WORD>(i == 3 ? 255 : 100 + i));
    mix(rr_, mixer, in);
  }
  const MEMIDX rr2 = router("RR2");
  const MEMIDX out2 = output(rr2, "OUT2"), twin = input(rr2, "S05");
  set_priority(twin, 50);
  route(rr2, out2, twin);
  signal_connect("TWIN", "RR2", "OUT2", 0, "RR", "FROM2", 0);
  const MEMIDX from2 = get_router_input_index(rr_, "FROM2", 1);
  set_priority(from2, 50);
  mix(rr_, mixer, from2);
  ta(ta_record(1, 1, "RR::MIX"));
  trace_all_tally_areas();
  // The first 20 by priority: the twin, then S00-S19 without S03; the twin's name once.
  std::vector<std::string> names = {"S05"};
  for (int i = 0; i <= 19; ++i)
    if (i != 3 && i != 5) names.push_back((i < 10 ? "S0" : "S") + std::to_string(i));
  const auto joined = [&](const std::string& attr, const std::string& sep) {
    std::string t;
    for (size_t i = 0; i < names.size(); ++i) t += (i ? sep : "") + attr + names[i];
    return t;
  };
  // SLA(resource, style, length, area, default, tly1, tly2, six empty texts, sep).
  const auto sla = [](const std::string& length, const std::string& area, const std::string& tly1,
                      const std::string& tly2, const std::string& sep) {
    return "SLA(RR::MIX,1," + length + "," + area + ",N," + tly1 + "," + tly2 + ",,,,,,," + sep + ")";
  };
  const struct {
    std::string expr;
    std::string sdv;
    std::string roc;
  } cases[] = {
      {sla("299", "0", "P", "", "/"), joined("", "/"), joined("", "/")},
      {sla("299", "49", "P", "", "/"), joined("", "/"), joined("", "/")},
      {sla("299", "1", "P", "", "/"), joined("P", "/"), joined("P", "/")},
      {sla("299", "1", "", "", "/"), joined("N", "/"), joined("N", "/")},
      {sla("299", "1", "", "X", "/"), joined("N", "/"), joined("N", "/")},
      // An empty separator: the unit's, the last one kept.
      {sla("299", "1", "P", "", ""), joined("P", " ") + " ", joined("P", ",") + ","},
      {sla("0", "1", "P", "", "/"), "", ""},
      {sla("2", "1", "P", "", "/"), "", ""},
      {sla("4", "1", "P", "", "/"), "PS05", "PS05"},
      // Names and separators count, attributes do not.
      {sla("7", "1", "P", "", "/"), "PS05", "PS05"},
      {sla("8", "1", "P", "", "/"), "PS05/PS00", "PS05/PS00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sdv(c.expr), c.sdv) << c.expr;
    EXPECT_EQ(roc(c.expr), c.roc) << c.expr;
  }
  // The advanced SL: tally area 1, pgm as type 1.
  trace_onair_enable = FALSE;
  EXPECT_EQ(sdv("SL(RR::MIX,1,299,P,S,N)"), joined("P", " "));
  EXPECT_EQ(roc("SL(RR::MIX,1,299,P,S,N)"), joined("P", ","));
}

TEST_F(KwRouter, DisplaysByTallyArea) {
  const MEMIDX pv = output(rr_, "PV");
  route(rr_, pv, cam_);
  ta(ta_record(1, 2, "RR::PV"));
  trace_all_tally_areas();
  const struct {
    const char* expr;
    const char* result;
  } cases[] = {
      {"TSDA(RR::PV,1,1,N,P,S,,,,,,)", "SPV"},
      {"TSDA(RR::O,1,1,N,P,S,,,,,,)", "O"},
      {"TSXA(RR::PV,1,1,N,P,S,,,,,,)", "SCAM"},
      {"TSXA(RR::O,1,1,N,P,S,,,,,,)", ""},
      {"TSSA(RR::CAM,1,1,N,P,S,,,,,,)", "SCAM"},
      {"TSSA(RR::CAM,1,0,N,P,S,,,,,,)", "CAM"},
      {"TSSA(RR::VTR,1,1,N,P,S,,,,,,)", "NVTR"},
      {"TLYA(RR::CAM,1,2)", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(roc(c.expr), c.result) << c.expr;
  // The advanced TSD, TSS, TSX: tally area 1.
  trace_onair_enable = FALSE;
  EXPECT_EQ(roc("TSD(RR::O,1,P,S,N)"), "O");
  EXPECT_EQ(roc("TSX(RR::O,1,P,S,N)"), "");
  EXPECT_EQ(roc("TSS(RR::CAM,1,,S,N)"), "SCAM");
  EXPECT_EQ(roc("TSX(RR::PV,1,P,S,N)"), "SCAM");
}

}  // namespace

}  // namespace QMX_UNITY_ID
