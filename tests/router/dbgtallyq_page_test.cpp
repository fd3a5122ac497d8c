// The debug console's tally-queue page over real router inputs and outputs: the
// entries one page shows, scrolling with Down, the object names in the header and a
// GPI index past the last channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/dbgtallyq.h"
#include "platform/bformat.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "router_test_util.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using routertest::NONE;

char* object_name(SDVIDX index, TALLY_OBJECT_TYPE type, char* buffer, UINT length, const char*, int) {
  MySnprintf(buffer, length, "obj%u.%u", static_cast<unsigned>(type), static_cast<unsigned>(index));
  return buffer;
}

const char* type_name(BYTE type) {
  static const char* const names[] = {"TOBJ_NULL", "TLI:RIN", "TLI:ROP", "TLI:GPI", "TLI:VAR",
                                      "TLO:UMD",   "TLO:GPO", "TLO:ROC", "TLO:BTN"};
  return type <= 8 ? names[type] : "";
}

class TallyQueuePage : public routertest::RouterTest {
 protected:
  void SetUp() override {
    routertest::RouterTest::SetUp();
    router_hooks._tally_output_object_name = object_name;
    router_hooks.tally_queue_type_name = type_name;
    r_ = make_router("HUB");
    i_ = create_router_input(r_, "IN1", 0, CM_CREATE_NEW, NONE);
    ASSERT_NE(i_, NONE);
  }
  static std::vector<std::string> entries(WORD mode, WORD submode, WORD index, WORD skip) {
    char lines[DBG_TALLY_QUEUE_LINES][DBG_TALLY_QUEUE_TEXT];
    const WORD n = dbg_tally_queue_entries(mode, submode, index, skip, lines);
    return std::vector<std::string>(lines, lines + n);
  }
  MEMIDX r_ = NONE;
  MEMIDX i_ = NONE;
};

TEST_F(TallyQueuePage, EntriesScrollWithTheLineOffset) {
  // 20 display updates wait on the input: the iterate queue after the shift.
  for (DEVIDX d = 0; d < 20; ++d) router_input_tally_queue(i_, d, TOOBJ_UMD);
  router_input_tally_queue_shift(i_);
  std::vector<std::string> shown = entries(0, 0, i_, 0);
  ASSERT_EQ(shown.size(), DBG_TALLY_QUEUE_LINES);  // one page: lines 3-20
  EXPECT_EQ(shown.front(), "TLO:UMD:obj5.0");
  EXPECT_EQ(shown.back(), "TLO:UMD:obj5.17");
  // Down: the list moves up by one entry.
  shown = entries(0, 0, i_, 1);
  ASSERT_EQ(shown.size(), DBG_TALLY_QUEUE_LINES);
  EXPECT_EQ(shown.front(), "TLO:UMD:obj5.1");
  EXPECT_EQ(shown.back(), "TLO:UMD:obj5.18");
  EXPECT_EQ(entries(0, 0, i_, 18).size(), 2u);
  // A queue shorter than the offset shows none; the update queue is empty.
  EXPECT_TRUE(entries(0, 0, i_, 25).empty());
  EXPECT_TRUE(entries(0, 1, i_, 0).empty());
  // An unused input has no entries.
  EXPECT_TRUE(entries(0, 0, 5000, 0).empty());
}

TEST_F(TallyQueuePage, OutputQueuesAndHeaderNames) {
  const MEMIDX o = create_router_output(r_, "OUT1", 0, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  ASSERT_NE(o, NONE);
  router_output_tally_queue(o, 0x12, TOOBJ_ROC);
  EXPECT_EQ(entries(1, 1, o, 0), (std::vector<std::string>{"TLO:ROC:obj7.18"}));
  EXPECT_TRUE(entries(1, 0, o, 0).empty());

  char name[128];
  dbg_tally_queue_object_name(0, i_, name, sizeof name);
  EXPECT_NE(std::string(name).find("IN1"), std::string::npos) << name;
  dbg_tally_queue_object_name(0, 5000, name, sizeof name);
  EXPECT_EQ(std::string(name), std::string(10, ' '));
  dbg_tally_queue_object_name(2, 7, name, sizeof name);
  EXPECT_EQ(std::string(name), "007");
}

TEST_F(TallyQueuePage, GpiIndexPastTheLastChannelShowsNothingAndKeepsTheUnitRunning) {
  // Stopping on FATAL reports on, as on a unit: the page's walk must not raise one.
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    error_fatal = TRUE;
    char lines[DBG_TALLY_QUEUE_LINES][DBG_TALLY_QUEUE_TEXT];
    const WORD n = dbg_tally_queue_entries(2, 0, 20000, 0, lines);
    const WORD m = dbg_tally_queue_entries(2, 1, 10240, 0, lines);
    fflush(stdout);
    _exit(n == 0 && m == 0 ? 0 : 3);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("FATAL"), std::string::npos) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
