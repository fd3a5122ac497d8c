// GPI input, alarm and port-status keywords: the reads each GPI keyword asks of the GPI
// layer (recorded by a recording driver row, which answers what the test queued), the
// registration of the evaluated object on each input read, the ranges kept
// within the inputs, IGS's remembered selection, the alarm readers' arguments, and
// HST over the port monitor and a driver's status report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_hooks.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "support/driver_table_fake.h"
#include "support/gpi_recording.h"
#include "tally/tally_hooks.h"
#include "tally/variable.h"
#include "tally_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using tallytest::eval_sdv;

constexpr SDVIDX kObject = 0x10000009;  // a status device's index (tagged)

// One read as text: the kind and the arguments it takes.
std::string describe(const gpi_rec::ReadCall& c) {
  const std::string cascade = c.cascade_given ? "'" + c.cascade + "'" : "none";
  auto n = [](unsigned v) { return std::to_string(v); };
  switch (c.kind) {
    case gpi_rec::TOGGLE: return "toggle(" + n(c.channel) + "," + n(c.hi_to_low) + "," + n(c.modulus) + ")";
    case gpi_rec::CHANGE_FLAG: return "flag(" + n(c.channel) + "," + n(c.hi_to_low) + "," + n(c.user_bit) + ")";
    case gpi_rec::RESET: return "reset(" + n(c.channel) + "," + n(c.length) + ")";
    case gpi_rec::MIXER:
      return "mixer(" + n(c.channel) + "," + n(c.length) + "," + n(c.hi_to_low) + "," + n(c.offset) + "," +
             cascade + ")";
    case gpi_rec::SELECT:
      return "select(" + n(c.channel) + "," + n(c.length) + "," + n(c.hi_to_low) + "," + n(c.offset) + "," +
             n(c.user_bit) + "," + cascade + ")";
  }
  return "?";
}

// The reads since the last call; the evaluated object stands registered on each
// input read.
std::vector<std::string> reads() {
  std::vector<std::string> out;
  for (const gpi_rec::ReadCall& c : gpi_rec::range_reads()) {
    const auto queue = gpi_rec::update_queue(c.channel);
    EXPECT_EQ(std::count(queue.begin(), queue.end(), std::make_pair(TALLY_OBJECT_TYPE{TOOBJ_UMD}, DEVIDX{kObject})), 1) << describe(c);
    if (c.kind == gpi_rec::MIXER || c.kind == gpi_rec::SELECT) {
      EXPECT_EQ(c.dst_length, EXP_TEXT_SIZE);
    }
    out.push_back(describe(c));
  }
  gpi_rec::range_reads_clear();
  return out;
}

struct Answer {
  gpi_rec::Kind kind;
  DDWORD number;
  const char* text;
};

// The layer asks a driver for one change flag per input: the calls of count inputs
// from first, and answers that set the flags of the bits given.
std::vector<std::string> flags(unsigned first, unsigned count, unsigned hi_to_low, unsigned user_bit) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < count; ++i)
    out.push_back("flag(" + std::to_string(first + i) + "," + std::to_string(hi_to_low) + "," +
                  std::to_string(user_bit) + ")");
  return out;
}
std::vector<Answer> flag_answers(unsigned count, std::vector<unsigned> set) {
  std::vector<Answer> out;
  for (unsigned i = 0; i < count; ++i)
    out.push_back({gpi_rec::CHANGE_FLAG, std::find(set.begin(), set.end(), i) != set.end() ? 1u : 0u, ""});
  return out;
}

struct GpiCase {
  const char* expr;
  std::vector<Answer> answers;
  const char* expected;
  std::vector<std::string> calls;
};

const GpiCase kGpiCases[] = {
    {"IVT(5)", {{gpi_rec::TOGGLE, 1, ""}}, "1", {"toggle(5,1,2)"}},
    {"IVT(5,1,0)", {}, "0", {"toggle(5,1,0)"}},
    {"IVT(5,3,4)", {{gpi_rec::TOGGLE, 3, ""}}, "3", {"toggle(5,3,4)"}},
    {"IVT(5,x)", {}, "", {}},
    {"IVT(-5)", {}, "", {}},
    {"IVC(8,4,1,0,1)", flag_answers(4, {0, 2}), "5", flags(8, 4, 1, 0)},
    {"IVC(8,4,1,0,1)", {}, "0", flags(8, 4, 1, 0)},
    {"IVC(8,4,1,0)", flag_answers(4, {0, 2}), "1", flags(8, 4, 1, 0)},
    {"IVC(8,4,1,0,0)", flag_answers(4, {0, 2}), "1", flags(8, 4, 1, 0)},
    {"IVC(8,4,1,0)", {}, "0", flags(8, 4, 1, 0)},
    {"IVC(8,4,1,9,1)", {}, "0", flags(8, 4, 1, 1)},  // user bit modulo 8
    {"IVC(8)", {}, "0", flags(8, 1, 1, 0)},
    {"IVC(0,63,1,0,1)", flag_answers(63, {62}), "4611686018427387904", flags(0, 63, 1, 0)},
    {"IVC(0,64,1,0,1)", flag_answers(64, {63}), "9223372036854775808", flags(0, 64, 1, 0)},
    {"IVC(0,100,1,0,1)", {}, "0", flags(0, 64, 1, 0)},  // a 64-bit mask holds 64 inputs
    {"IVC(10200,64,1,0)", {}, "0", flags(10200, 40, 1, 0)},  // the range ends at the last input
    {"IVC(8,x)", {}, "", {}},
    {"IVR()", {}, "", {"reset(0,10240)"}},  // every input, and not one more
    {"IVR(,4)", {}, "", {"reset(0,10240)"}},
    {"IVR(5)", {}, "", {"reset(5,1)"}},
    {"IVR(10000,65535)", {}, "", {"reset(10000,240)"}},
    {"IVR(12000,2)", {}, "", {}},  // a first channel past the end: the GPI layer refuses it
    {"IVR(a)", {}, "", {}},
    {"IGM(0,4,1)", {{gpi_rec::MIXER, 0, "2,4"}}, "2,4", {"mixer(0,4,1,1,'')"}},
    {"IGM(0,4,1,,9)", {{gpi_rec::MIXER, 0, "2,4,9"}}, "2,4,9", {"mixer(0,4,1,1,'9')"}},
    {"IGM(0,4,1,2)", {}, "", {"mixer(0,4,2,1,'')"}},
    {"IGM(3)", {}, "", {"mixer(3,1,1,0,'')"}},
    {"IGM(0,20000)", {}, "", {"mixer(0,10240,1,0,'')"}},
    {"IGM(x,4)", {}, "", {}},
    {"GPV(IVT(1))GPM(2)IC(3)x", {}, "x", {"toggle(1,1,2)"}},  // arguments evaluated, nothing appended
};

class GpiTableTest : public ::testing::TestWithParam<GpiCase> {};

TEST_P(GpiTableTest, ReadsAndText) {
  const GpiCase& c = GetParam();
  gpi_rec::install();
  for (const Answer& a : c.answers) gpi_rec::answer(a.kind, a.number, a.text);
  EXPECT_EQ(eval_sdv(c.expr, kObject).text, c.expected) << c.expr;
  EXPECT_EQ(reads(), c.calls) << c.expr;
}

INSTANTIATE_TEST_SUITE_P(Rows, GpiTableTest, ::testing::ValuesIn(kGpiCases));

// IV reads one input through the GPI layer, which registers the object on it once.
TEST(KwIvTest, OneInputOnOrOff) {
  gpi_rec::install();
  gpi_rec::set(12, true);
  EXPECT_EQ(eval_sdv("IV(12)", kObject).text, "1");
  gpi_rec::set(12, false);
  EXPECT_EQ(eval_sdv("IV(12)", kObject).text, "0");
  EXPECT_EQ(gpi_rec::reads(), (std::vector<WORD>{12, 12}));
  EXPECT_EQ(gpi_rec::update_queue(12), (std::vector<std::pair<TALLY_OBJECT_TYPE, DEVIDX>>{{TOOBJ_UMD, kObject}}));
  // A channel beyond 16 bits saturates and is refused rather than wrapping onto input 4464.
  gpi_rec::install();
  gpi_rec::set(4464, true);
  EXPECT_EQ(eval_sdv("IV(70000)", kObject).text, "0");
  EXPECT_TRUE(gpi_rec::reads().empty());
  EXPECT_TRUE(gpi_rec::update_queue(4464).empty());
  gpi_rec::install();
}

TEST(KwIgsTest, TheVariableRemembersTheSelection) {
  gpi_rec::install();
  SetVar(WORD_NONE, "kwsel", "", 0xFFFFFFFF, TOOBJ_NULL);
  gpi_rec::answer(gpi_rec::SELECT, 0, "2");
  EXPECT_EQ(eval_sdv("IGS(0,8,1,1,,0,kwsel)", kObject).text, "2");
  EXPECT_EQ(eval_sdv("IGS(0,8,1,1,,0,kwsel)", kObject).text, "2");  // nothing pressed: kept
  char value[16];
  get_variable(WORD_NONE, 2, "kwsel", value, sizeof value);
  EXPECT_STREQ(value, "2");
  // An empty cascade never differs from the one before: none is handed over.
  EXPECT_EQ(reads(), (std::vector<std::string>{"select(0,8,1,1,0,none)", "select(0,8,1,1,0,none)"}));
}

TEST(KwIgsTest, AChangedCascadeIsHandedOverOnce) {
  gpi_rec::install();
  eval_sdv("IGS(4,2,0,1,c1,3,kwsel2)", kObject);
  eval_sdv("IGS(4,2,0,1,c1,3,kwsel2)", kObject);
  eval_sdv("IGS(4,2,0,1,c2,3,kwsel2)", kObject);
  EXPECT_EQ(reads(), (std::vector<std::string>{"select(4,2,1,0,3,'c1')", "select(4,2,1,0,3,none)",
                                               "select(4,2,1,0,3,'c2')"}));
}

TEST(KwIgsTest, WithoutAUsableVariableOrWithTextArgumentsNothingHappens) {
  gpi_rec::install();
  for (const char* expr : {"IGS(0,8,1,1,,0,!sel)", "IGS(0,8,1,1,,0,)", "IGS(0,8,1,1)", "IGS(x,8,1,1,,0,kwsel3)",
                           "IGS(0,8,1,1,,u,kwsel3)"})
    EXPECT_EQ(eval_sdv(expr, kObject).text, "") << expr;
  EXPECT_TRUE(reads().empty());
}

// ---- Alarm readers ----

struct AlarmCall {
  std::vector<std::string> texts;
  BOOL create;
  UNIT_TYPE type;
  short length;
};
std::vector<AlarmCall> g_alarm;

// Writes text into a buffer of `length` bytes, cut to fit; returns its length.
WORD put_text(char* buffer, int length, const std::string& text) {
  if (length <= 0) return 0;
  const size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
  text.copy(buffer, n);
  buffer[n] = '\0';
  return static_cast<WORD>(n);
}

WORD fake_status(char* buffer, short length, const char* a, const char* b, const char* c, const char* d,
                 const char* e, const char* f, const char* g, const char* h, const char* i, BOOL create,
                 UNIT_TYPE type) {
  g_alarm.push_back({{a, b, c, d, e, f, g, h, i}, create, type, length});
  return put_text(buffer, length, "status" + std::to_string(g_alarm.size()));
}
WORD fake_name(char* buffer, short length, const char* a, const char* b, const char* c, const char* d,
               const char* e, BOOL create, UNIT_TYPE type) {
  g_alarm.push_back({{a, b, c, d, e}, create, type, length});
  return put_text(buffer, length, "name" + std::to_string(g_alarm.size()));
}

TEST(KwAlarmTest, TextsAreHandedOverUnchanged) {
  g_alarm.clear();
  static const DRIVER_DESC alarms = {.name = "alarms", .get_alarm_status = fake_status, .get_alarm_name = fake_name};
  test_drivers().add(&alarms);
  EXPECT_EQ(eval_sdv("ALX(dev*,#2,sig,cond,m,s,10,3,1)|ALN(dev,ch,,#4,st)").text, "status1|name2");
  EXPECT_EQ(tallytest::eval_roc("ALX(a,b)").text, "status3");
  test_drivers().clear();
  ASSERT_EQ(g_alarm.size(), 3u);
  EXPECT_EQ(g_alarm[0].texts,
            (std::vector<std::string>{"dev*", "#2", "sig", "cond", "m", "s", "10", "3", "1"}));
  EXPECT_EQ(g_alarm[1].texts, (std::vector<std::string>{"dev", "ch", "", "#4", "st"}));
  EXPECT_EQ(g_alarm[2].texts, (std::vector<std::string>{"a", "b", "", "", "", "", "", "", ""}));
  EXPECT_EQ(g_alarm[0].create, TRUE);  // the status-device front end's create flag
  EXPECT_EQ(g_alarm[0].type, EXP_STATDEV);
  EXPECT_EQ(g_alarm[2].type, EXP_ROPC);
  for (const AlarmCall& c : g_alarm) EXPECT_EQ(c.length, EXP_TEXT_SIZE);
  // Without an alarm reader nothing is written.
  EXPECT_EQ(eval_sdv("[ALX(a)ALN(b)]").text, "[]");
}

TEST(KwAlarmTest, KeywordsWithoutWorkAppendNothing) {
  struct Case {
    const char* expr;
    const char* expected;
  } const cases[] = {
      {"aALC(x,y)b", "a"},  // no arguments taken: discarded, and ')' ends the level
      {"aALC()b", "ab"},
      {"aCF(1,2,3)b", "ab"},
      {"aSPM(1,2,3)b", "ab"},
      {"aGPV(1)GPM(2)IC(3)b", "ab"},
      {"aGPV(1,2)b", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval_sdv(c.expr).text, c.expected) << c.expr;
}

// ---- HST ----

constexpr WORD kReportModel = 1;
struct ReportCall {
  PPORT pport;
  DWORD id;
  DWORD location;
  DWORD length;
  WORD format;
};
std::vector<ReportCall> g_reports;

void fake_report(PPORT pport, DWORD id, char* dst, WORD dst_length, DWORD location, DWORD length, WORD format) {
  g_reports.push_back({pport, id, location, length, format});
  put_text(dst, dst_length, "RPT" + std::to_string(id));
}

// A driver table of two rows: nothing, and a serial router model whose driver reports
// device status; router "KWR" runs on it on physical port 3. The port monitor starts
// empty and is emptied again afterwards.
class KwHstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_models_ = comm_models;
    saved_count_ = max_device_model;
    for (COM_MODEL& row : rows_) {
      row.init = null_init;
      row.setup = null_setup;
      row.remove = null_remove;
      row.lock = null_prelock;
      row.update = null_update_fnc;
    }
    COM_MODEL& r = rows_[kReportModel];
    r.type = kReportModel;
    r.max_logical = 13;
    r.logical_port = async_logical_port;
    r.physical_port = async_physical_port;
    r.high_baudrate = async_high_baudrate;
    r.led_no = async_led_no;
    r.report = fake_report;
    comm_models_install(rows_, 2);
    comm_hooks.router_info_by_name = [](const char* name, WORD* model, WORD* port) -> BOOL {
      if (strcmp(name, "KWR") != 0) return FALSE;
      *model = kReportModel;
      *port = 3;
      return TRUE;
    };
    comled_reset();
    comled_using_HST = FALSE;
    g_reports.clear();
    gpi_rec::install();
  }
  void TearDown() override {
    comled_reset();
    comled_using_HST = FALSE;
    comm_hooks = comm_hooks_default;
    comm_models_install(saved_models_, saved_count_);
  }
  std::string status_of(LPORT lport) { return std::to_string(comled_port_status(lport)); }

  COM_MODEL rows_[2] = {};
  const COM_MODEL* saved_models_ = nullptr;
  WORD saved_count_ = 0;
};

TEST_F(KwHstTest, PortSelectorsReadTheLinkStateOfTheirLogicalPort) {
  tallytest::FatalOff fatal_off;
  const WORD on_port_2 = _comled_register(kReportModel, 2, 4000, __FILE__, __LINE__);
  ASSERT_NE(comled_port_status(2), 0u);
  ASSERT_EQ(comled_port_status(0), 0u);
  EXPECT_EQ(eval_sdv("HST(p:COM3)").text, status_of(2));
  EXPECT_EQ(eval_sdv("IV(p:COM3)", kObject).text, status_of(2));  // a non-numeric IV is HST
  EXPECT_TRUE(reads().empty());
  EXPECT_TRUE(gpi_rec::reads().empty());
  EXPECT_EQ(eval_sdv("HST(P:COM13)").text, "0");
  const WORD on_port_0 = _comled_register(kReportModel, 0, 4000, __FILE__, __LINE__);
  ASSERT_NE(comled_port_status(0), 0u);
  EXPECT_EQ(eval_sdv("HST(P:COM13)").text, status_of(0));
  EXPECT_EQ(eval_sdv("HST(p:com2)").text, status_of(0));
  EXPECT_EQ(eval_sdv("HST(xp:Com3)").text, status_of(2));  // found anywhere in the selector
  comled_unregister(on_port_2);
  comled_unregister(on_port_0);
}

TEST_F(KwHstTest, OtherSelectorsAreAppendedUnchanged) {
  for (const char* selector : {"p:COM0", "p:COM14", "p:COM", "p:LPT1", "abc", "p:COM99999999999"})
    EXPECT_EQ(eval_sdv(std::string("HST(") + selector + ")").text, selector) << selector;
}

TEST_F(KwHstTest, FirstEvaluationSetsTheMonitorsSwitch) {
  EXPECT_EQ(comled_using_HST, FALSE);
  eval_sdv("HST(abc)");
  EXPECT_EQ(comled_using_HST, TRUE);
  comled_using_HST = FALSE;
  eval_sdv("IV(abc)");
  EXPECT_EQ(comled_using_HST, TRUE);
  comled_using_HST = FALSE;
  eval_sdv("IV(3)", kObject);
  EXPECT_EQ(comled_using_HST, FALSE);
}

TEST_F(KwHstTest, DeviceSelectorsGiveTheDriversReport) {
  EXPECT_EQ(eval_sdv("<HST(d:KWR::7,12,2,h)>").text, "<RPT7>");
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].pport, 3);
  EXPECT_EQ(g_reports[0].id, 7u);
  EXPECT_EQ(g_reports[0].location, 12u);
  EXPECT_EQ(g_reports[0].length, 2u);
  EXPECT_EQ(g_reports[0].format, 1);
  // An unknown router or a missing field leaves the selector as it was.
  EXPECT_EQ(eval_sdv("HST(d:NONE::7,12,2,h)").text, "d:NONE::7");
  EXPECT_EQ(eval_sdv("HST(d:KWR::7)").text, "d:KWR::7");
  EXPECT_EQ(g_reports.size(), 1u);
}

}  // namespace

}  // namespace QMX_UNITY_ID
