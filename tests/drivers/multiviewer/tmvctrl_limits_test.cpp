// Multiviewer layout control, the monitor extraction's limits on a parsed document:
// 32 monitors at most, values of 120 characters or more left unpublished, a document
// that is itself a `layouts` element, a link without an address.
#include "tmvctrl_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::tmv_layouts;
using qmxtest::tmv_root;
using tmvtest::global;

constexpr WORD kLimitsPort = 3;

class TmvctrlLimits : public tmvtest::TmvctrlTest {
 protected:
  void TearDown() override {
    tmvctrl_clear_ez(&tmv_);
    {
      TmvctrlPortLock lock(kLimitsPort);
      tmvctrl_ctrl[kLimitsPort].layouts.clear();
    }
    tmvtest::TmvctrlTest::TearDown();
  }
  // The monitors of `document`, extracted as the discovery does, for port name `name`.
  WORD extract(const char* name, const std::string& document) {
    tmv_ = TMV_MONITORS{};
    tmv_.ctrl_port = kLimitsPort;
    snprintf(tmv_.port_name, sizeof tmv_.port_name, "%s", name);
    tmv_.xml = ezxml_parse_buffer(document.data(), document.size());
    EXPECT_STREQ(ezxml_error(tmv_.xml), "");
    tmvctrl_processmonitors(&tmv_);
    return tmv_.n;
  }
  TMV_MONITORS tmv_;
};

TEST_F(TmvctrlLimits, ThirtyThreeLayoutsStopAtThirtyTwoMonitors) {
  std::string monitors;
  for (int m = 1; m <= 33; ++m) monitors += tmv_layouts("10.0.0.9", m, {{"A", std::to_string(m)}});
  EXPECT_EQ(extract("L3", tmv_root("t", monitors)), 32);
  EXPECT_EQ(global("L3::MONITOR32-URI"), qmxtest::tmv_monitor_uri("10.0.0.9", 32));
  EXPECT_EQ(global("L3::MONITOR32-LT1"), "A");
  EXPECT_EQ(global("L3::MONITOR33-URI"), "");
  EXPECT_EQ(tmvctrl_layout_uid(kLimitsPort, "L3::MONITOR33:A"), "");
}

// A path of 130 characters is not published (the store keeps values shorter than
// 120); the monitor's URI and layouts still are.
TEST_F(TmvctrlLimits, LongPathIsNotPublished) {
  const std::string path(130, 'p');
  EXPECT_EQ(extract("LP", tmv_root("t", tmv_layouts("10.0.0.9", 1, {{"Quad", "5"}}, path))), 1);
  EXPECT_EQ(global("LP::MONITOR1-PTH"), "");
  EXPECT_EQ(global("LP::MONITOR1-URI"), qmxtest::tmv_monitor_uri("10.0.0.9", 1));
  EXPECT_EQ(tmvctrl_layout_uid(kLimitsPort, "LP::MONITOR1:Quad"), "5");
}

// Documents of odd shapes: the extraction ends and publishes what is whole.
TEST_F(TmvctrlLimits, OddDocumentsEndCleanly) {
  const struct {
    const char* doc;
    WORD monitors;
  } cases[] = {
      {"<layouts><path>M</path><info><uid>1</uid><link uri=\"http://a/m/1/layout/1\">X</link></info></layouts>", 1},
      {"<layouts><path>M</path><info><uid>1</uid><link>X</link></info></layouts>", 0},
      {"<multiviewer><layouts><info><uid>1</uid></info></layouts><layouts/></multiviewer>", 0},
      {"<multiviewer><layouts><path>M</path><info><link uri=\"u/layout/\">X</link></info></layouts></multiviewer>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(extract("LO", c.doc), c.monitors);
    tmvctrl_clear_ez(&tmv_);
  }
}

// The root request and the check parse their status line; a time stamp is at most 19.
TEST_F(TmvctrlLimits, StatusLineAndTimeStamp) {
  int code = 0;
  char version[16];
  EXPECT_EQ(tmvctrl_gethttprespond("HTTP/1.1 404 Not Found\r\n", &code, version, sizeof version), 1);
  EXPECT_EQ(code, 404);
  EXPECT_STREQ(version, "HTTP/1.1");
  EXPECT_EQ(tmvctrl_gethttprespond("<multiviewer/>", &code, version, sizeof version), 0);
  size_t start = 0;
  const char* text = "x<time_stamp>2026-01-01 10:00:00.123456</time_stamp>";
  EXPECT_EQ(tmvctrl_get_timestamp(text, &start), 19);
  EXPECT_EQ(std::string(text + start, 19), "2026-01-01 10:00:00");
  EXPECT_EQ(tmvctrl_get_timestamp("<time_stamp>abc", &start), 0);
}

}  // namespace

}  // namespace QMX_UNITY_ID
