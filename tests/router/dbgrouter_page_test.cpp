// The debug console's router pages over real routers: the line each page draws for a
// router, an output and an input in the display modes.
#include <gtest/gtest.h>

#include <string>

#include "diag/dbgpage.h"
#include "diag/dbgrouter.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using routertest::NONE;

class RouterPages : public routertest::RouterTest {
 protected:
  void TearDown() override {
    display_mode = 0;
    display_offset = 0;
    routertest::RouterTest::TearDown();
  }
  static std::string line(BOOL (*f)(MEMIDX, char*, size_t), MEMIDX index) {
    char text[256] = "";
    EXPECT_TRUE(f(index, text, sizeof text)) << index;
    return text;
  }
};

TEST_F(RouterPages, RouterOutputAndInputLines) {
  const MEMIDX r = make_router("HUB");
  const MEMIDX o = create_router_output(r, "OUT1", 0, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  ASSERT_NE(o, NONE);
  create_router_output(r, "CAM1", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_EXISTING, o);
  const MEMIDX i = create_router_input(r, "IN1", 0, CM_CREATE_NEW, NONE);
  ASSERT_NE(i, NONE);

  // An implicit router: its address is "30" and its name.
  struct Case {
    WORD mode;
    const char* start;
  } routers[] = {{0, "HUB:30HUB model 00 port "}, {1, "HUB:30HUB rlmsgcnt=0 HostNode="}, {2, "HUB:30HUB info=0,0,0,0"}};
  for (const Case& c : routers) {
    display_mode = c.mode;
    const std::string text = line(dbg_router_line, r);
    EXPECT_EQ(text.find(std::to_string(r) + ": " + c.start), 0u) << text;
  }

  char prefix[64];
  snprintf(prefix, sizeof prefix, "%03d: HUB PRI:OUT1 SEC:CAM1 ", o);
  const struct {
    WORD mode;
    const char* after;
  } outputs[] = {
      {0, "<status ?>"},
      {1, "styl="},
      {2, "(Not an output control) "},
      {3, "(Not an output control) "},
      {4, "flg="},
      {5, "hostnode="},
      {6, "Qloc="},
      {7, "RO:pri="},
  };
  for (const auto& c : outputs) {
    display_mode = c.mode;
    const std::string text = line(dbg_router_output_line, o);
    EXPECT_EQ(text.find(std::string(prefix) + c.after), 0u) << c.mode << ": " << text;
  }

  // With an input selected the status shows; an offset past its end shows nothing.
  router_xpt_update(r, o, i, FALSE, TRUE, FALSE);
  display_mode = 0;
  const std::string status = line(dbg_router_output_line, o);
  ASSERT_EQ(status.find(prefix), 0u) << status;
  EXPECT_GT(status.size(), strlen(prefix)) << status;
  EXPECT_EQ(status.find("<status ?>"), std::string::npos) << status;
  display_offset = 255;
  EXPECT_EQ(line(dbg_router_output_line, o), prefix);

  display_mode = 0;
  snprintf(prefix, sizeof prefix, "%03d: HUB PRI:IN1 SEC:<?> LON:<> SHO:<> NO SIGNAL ", i);
  EXPECT_EQ(line(dbg_router_input_line, i), prefix);
  display_mode = 4;
  EXPECT_NE(line(dbg_router_input_line, i).find("TA=1 "), std::string::npos);
}

}  // namespace

}  // namespace QMX_UNITY_ID
