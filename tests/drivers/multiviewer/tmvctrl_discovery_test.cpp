// Multiviewer layout control against a fake multiviewer on loopback: the root request,
// discovery of inline and linked layouts with the names it publishes, a link that does
// not parse, a 404, and a merged document past the buffer.
#include <map>

#include "tmvctrl_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::FakeTmv;
using qmxtest::tmv_layouts;
using qmxtest::tmv_monitor_uri;
using qmxtest::tmv_root;
using tmvtest::global;
using tmvtest::wait_until;

class TmvctrlDiscovery : public tmvtest::TmvctrlTest {};

TEST_F(TmvctrlDiscovery, InlineLayoutsPublishThreeMonitorsInTwoSteps) {
  FakeTmv mv("127.0.0.2");
  ASSERT_TRUE(mv.ok());
  mv.serve(mv.root_uri(), tmvtest::three_monitors(mv.address()));
  bind("MV::sel", "", tmvtest::address_of(mv.address()), mv.port());
  ASSERT_TRUE(discovered("MV"));
  const WORD port = tmvctrl_port_of("MV");
  // START fetched the root once, LOCATE found no link: IDLE, with nothing more asked.
  const auto requests = mv.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], "GET http://127.0.0.2/multiviewer HTTP/1.1\r\n\r\n");
  EXPECT_EQ(tmvctrl_monitor_count(port), 3);
  for (int m = 1; m <= 3; ++m) {
    SCOPED_TRACE(m);
    const std::string n = "MV::MONITOR" + std::to_string(m);
    EXPECT_EQ(global(n + "-PTH"), "Monitor " + std::to_string(m));
    // The layout's URI is cut at "/layout/": the monitor's own URI.
    EXPECT_EQ(global(n + "-URI"), tmv_monitor_uri(mv.address(), m));
  }
  EXPECT_EQ(global("MV::MONITOR1-LT1"), "Full");
  EXPECT_EQ(global("MV::MONITOR2-LT1"), "Quad");
  EXPECT_EQ(global("MV::MONITOR2-LT2"), "Full");
  EXPECT_EQ(global("MV::MONITOR3-LT1"), "Nine");
  EXPECT_EQ(tmvctrl_layout_uid(port, "MV::MONITOR1:Full"), "11");
  EXPECT_EQ(tmvctrl_layout_uid(port, "MV::MONITOR2:Quad"), "21");
  EXPECT_EQ(tmvctrl_layout_uid(port, "MV::MONITOR2:Full"), "22");
  EXPECT_EQ(tmvctrl_layout_uid(port, "MV::MONITOR3:Nine"), "31");
  EXPECT_TRUE(mv.errors().empty());
}

// A link outside `layouts` is fetched by its URI and grafted in; while its document
// does not parse the same link is asked again on each step.
TEST_F(TmvctrlDiscovery, LinkedMonitorIsGraftedAndABadDocumentRetried) {
  FakeTmv mv("127.0.0.2");
  ASSERT_TRUE(mv.ok());
  const std::string link_uri = tmv_monitor_uri(mv.address(), 3);
  // The search meets a link only before the first `layouts` of its parent.
  mv.serve(mv.root_uri(), tmv_root("s1", "<link uri=\"" + link_uri + "\">Monitor 3</link>" +
                                             tmv_layouts(mv.address(), 1, {{"Full", "11"}}) +
                                             tmv_layouts(mv.address(), 2, {{"Quad", "21"}})));
  mv.serve(link_uri, "<layouts><path>Monitor 3</path><info>");
  bind("LK::sel", "", tmvtest::address_of(mv.address()), mv.port());
  ASSERT_TRUE(wait_until([&] { return mv.count(FakeTmv::get(link_uri)) >= 2; }, 15000))
      << ::testing::PrintToString(mv.requests());
  const WORD port = tmvctrl_port_of("LK");
  EXPECT_EQ(tmvctrl_discovery_state(port), TVM_LOCATE);
  mv.serve(link_uri, tmv_layouts(mv.address(), 3, {{"Nine", "31"}}));
  ASSERT_TRUE(discovered("LK"));
  EXPECT_EQ(tmvctrl_monitor_count(port), 3);
  // Each monitor once, whatever place the grafted one took.
  std::map<std::string, int> found;
  for (int m = 1; m <= 3; ++m) {
    const std::string n = "LK::MONITOR" + std::to_string(m);
    for (const char* layout : {"Full", "Quad", "Nine"})
      if (!tmvctrl_layout_uid(port, (n + ":" + layout).c_str()).empty()) {
        ++found[layout];
        const int expected = layout[0] == 'F' ? 1 : layout[0] == 'Q' ? 2 : 3;
        EXPECT_EQ(global(n + "-URI"), tmv_monitor_uri(mv.address(), expected)) << layout;
        EXPECT_EQ(global(n + "-LT1"), layout);
      }
  }
  EXPECT_EQ(found, (std::map<std::string, int>{{"Full", 1}, {"Nine", 1}, {"Quad", 1}}));
  EXPECT_EQ(mv.count(FakeTmv::get(mv.root_uri())), 1);
  EXPECT_TRUE(mv.errors().empty());
}

TEST_F(TmvctrlDiscovery, NotFoundKeepsStart) {
  FakeTmv mv("127.0.0.2");
  ASSERT_TRUE(mv.ok());
  mv.serve(mv.root_uri(), "", 404);
  bind("NF::sel", "", tmvtest::address_of(mv.address()), mv.port());
  ASSERT_TRUE(wait_until([&] { return mv.count(FakeTmv::get(mv.root_uri())) >= 3; }, 15000));
  const WORD port = tmvctrl_port_of("NF");
  EXPECT_EQ(tmvctrl_discovery_state(port), TVM_START);
  EXPECT_EQ(tmvctrl_monitor_count(port), 0);
  EXPECT_EQ(global("NF::MONITOR1-URI"), "");
}

// Root and linked document each fit; merged they pass 8,192 bytes: what fits is
// published, the rest not, and nothing is read or written past the buffer (the
// sanitizers watch).
TEST_F(TmvctrlDiscovery, MergedDocumentPastTheBufferPublishesWhatFits) {
  FakeTmv mv("127.0.0.2");
  ASSERT_TRUE(mv.ok());
  std::string inline_monitors;
  const std::string pad(90, 'x');
  for (int m = 1; m <= 20; ++m)
    inline_monitors += tmv_layouts(mv.address(), m, {{"L" + std::to_string(m), "1"}}, "Monitor " + pad);
  std::string linked;
  for (int m = 21; m <= 40; ++m)
    linked += tmv_layouts(mv.address(), m, {{"L" + std::to_string(m), "2"}}, "Monitor " + pad);
  const std::string link_uri = "http://" + mv.address() + "/multiviewer/configuration/frame/1/system/2";
  const std::string root = tmv_root("s", "<link uri=\"" + link_uri + "\">sys</link>" + inline_monitors);
  ASSERT_LT(root.size(), 7900u);
  ASSERT_GT(root.size() + linked.size(), 9000u);
  mv.serve(mv.root_uri(), root);
  mv.serve(link_uri, "<system>" + linked + "</system>");
  bind("BG::sel", "", tmvtest::address_of(mv.address()), mv.port());
  ASSERT_TRUE(discovered("BG", 20000));
  const WORD port = tmvctrl_port_of("BG");
  const WORD n = tmvctrl_monitor_count(port);
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 32) << "the merged document was cut at the buffer";
  EXPECT_EQ(global("BG::MONITOR" + std::to_string(n + 1) + "-URI"), "");
}

}  // namespace

}  // namespace QMX_UNITY_ID
