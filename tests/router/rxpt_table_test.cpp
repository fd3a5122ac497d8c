// The crosspoint table read from outside the router area: heads and entries by name in
// the order of the outputs' names (device name, else configured name), the first input
// of a mixing output, and the web console's two
// rows told of a change (only of a real one) and of a router's going.
#include <string>
#include <utility>
#include <vector>

#include "router/rxpt.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

using RxptTableTest = RouterTest;

MEMIDX out(MEMIDX r, const char* name, OUTPUT_TYPE type = OPT_SWITCH) {
  const MEMIDX o = create_router_output(r, name, 1, type, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  EXPECT_NE(o, NONE) << name;
  return o;
}
MEMIDX in(MEMIDX r, const char* name) {
  const MEMIDX i = find_router_input(r, name, TRUE, FALSE);
  EXPECT_NE(i, NONE) << name;
  return i;
}

TEST_F(RxptTableTest, HeadAndEntriesByNameInTheOrderOfTheOutputsNames) {
  const MEMIDX r = make_router("VH");
  const MEMIDX o0 = out(r, "C", OPT_MIXER);  // made first, listed last
  const MEMIDX o1 = out(r, "B");
  const MEMIDX o2 = out(r, "A");
  const MEMIDX i0 = in(r, "Y");
  const MEMIDX i1 = in(r, "X");
  router_write_inputs(r, o1, TRUE, FALSE, 1, &i1);
  router_write_inputs(r, o0, TRUE, TRUE, 1, &i1);
  router_write_inputs(r, o0, TRUE, TRUE, 1, &i0);
  ROUTER_XPT_HEAD head{};
  std::vector<ROUTER_XPT_ENTRY> entries;
  ASSERT_EQ(router_xpt_table(r, &head, &entries), 3);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(head.router_index, r);
  EXPECT_STREQ(head.name, "VH");
  EXPECT_EQ(head.outputs, 3);
  EXPECT_EQ(head.inputs, 2);
  struct Want {
    MEMIDX output_index;
    const char* output_name;
    MEMIDX input_index;
    const char* input_name;
  };
  const Want want[] = {{o2, "A", NONE, ""}, {o1, "B", i1, "X"}, {o0, "C", i1, "X"}};  // the mixing output: its first
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(entries[n].output_index, want[n].output_index);
    EXPECT_STREQ(entries[n].output_name, want[n].output_name);
    EXPECT_EQ(entries[n].input_index, want[n].input_index);
    EXPECT_STREQ(entries[n].input_name, want[n].input_name);
  }
  // One output alone reads the same; the head alone without entries.
  ROUTER_XPT_ENTRY one{};
  ASSERT_TRUE(router_xpt_entry(o1, &head, &one));
  EXPECT_EQ(one.output_index, o1);
  EXPECT_STREQ(one.output_name, "B");
  EXPECT_EQ(one.input_index, i1);
  EXPECT_STREQ(one.input_name, "X");
  EXPECT_EQ(head.outputs, 3);
  EXPECT_FALSE(router_xpt_entry(NONE, &head, &one));
  ROUTER_XPT_HEAD alone{};
  EXPECT_EQ(router_xpt_table(r, &alone, nullptr), 0);
  EXPECT_EQ(alone.router_index, r);
  EXPECT_EQ(alone.outputs, 3);
  // Routers in use by index; none past the last.
  const MEMIDX r2 = make_router("SW");
  EXPECT_EQ(router_next_in_use(0), r < r2 ? r : r2);
  EXPECT_EQ(router_next_in_use(static_cast<MEMIDX>((r > r2 ? r : r2) + 1)), NONE);
  EXPECT_EQ(router_xpt_table(NONE, &head, &entries), 0);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(head.router_index, NONE);
}

// The name an installer reads: the device name when the I/O has one, else its
// configured name; zero-padded numbers in their own order whatever order the unit made
// them in.
TEST_F(RxptTableTest, DeviceNameElseConfiguredNameAndZeroPaddedNumbersInOrder) {
  const MEMIDX r = make_router("VH");
  const MEMIDX in2 = in(r, "002[1]");  // referenced first: the router's first input
  const MEMIDX in1 = in(r, "001[1]");
  const MEMIDX o10 = out(r, "010[1]");
  const MEMIDX o2 = out(r, "002[1]");
  const MEMIDX cfg = create_router_output(r, "Studio", 0, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  ASSERT_NE(cfg, NONE);
  ASSERT_TRUE(router_input_insert(r, in1, "Camera", 0));
  router_write_inputs(r, o2, TRUE, FALSE, 1, &in1);
  router_write_inputs(r, o10, TRUE, FALSE, 1, &in2);
  router_write_inputs(r, cfg, TRUE, FALSE, 1, &in2);
  ROUTER_XPT_HEAD head{};
  std::vector<ROUTER_XPT_ENTRY> entries;
  ASSERT_EQ(router_xpt_table(r, &head, &entries), 3);
  using Names = std::vector<std::pair<std::string, std::string>>;
  Names got;
  for (const ROUTER_XPT_ENTRY& e : entries) got.emplace_back(e.output_name, e.input_name);
  EXPECT_EQ(got, (Names{{"002[1]", "001[1]"}, {"010[1]", "002[1]"}, {"Studio", "002[1]"}}));
}

// The counts the head gives are kept as I/O are made and destroyed: they always equal
// the router's records.
TEST_F(RxptTableTest, CountsFollowEveryMadeAndDestroyedRecord) {
  const MEMIDX r = make_router("VH");
  const MEMIDX other = make_router("SW");
  const auto records = [](WORD array, MEMIDX router) {
    WORD n = 0;
    for (WORD i = 0; array_scan2(array, &i); ++i) {
      if (array == atp_router_output) {
        auto* o = static_cast<ROUTER_OUTPUT*>(array_lock_element(array, i, __FILE__, __LINE__));
        if (o && o->router == router) ++n;
        if (o) array_unlock_element(array, __FILE__, __LINE__);
      } else {
        auto* in = static_cast<ROUTER_INPUT*>(array_lock_element(array, i, __FILE__, __LINE__));
        if (in && in->router == router) ++n;
        if (in) array_unlock_element(array, __FILE__, __LINE__);
      }
    }
    return n;
  };
  const auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    for (MEMIDX router : {r, other}) {
      ROUTER_XPT_HEAD head{};
      std::vector<ROUTER_XPT_ENTRY> entries;
      const WORD listed = router_xpt_table(router, &head, &entries);
      EXPECT_EQ(head.outputs, records(atp_router_output, router));
      EXPECT_EQ(head.outputs, listed);
      EXPECT_EQ(head.inputs, records(atp_router_input, router));
    }
  };
  check("new routers");
  std::vector<MEMIDX> outs, ins;
  for (const char* name : {"A", "B", "C", "D"}) {
    outs.push_back(out(r, name));
    ins.push_back(in(r, name));
  }
  out(other, "PGM");
  in(other, "CAM");
  check("four of each, and one on the other router");
  EXPECT_EQ(find_router_input(r, "A", TRUE, FALSE), ins[0]);
  check("an input found, not made");
  router_write_inputs(r, outs[1], TRUE, FALSE, 1, &ins[2]);
  router_output_destroy(r, outs[0]);
  router_input_destroy(r, ins[2]);
  check("one of each destroyed, the input while selected");
  out(r, "E");
  check("one more made");
  router_destroy(other);
  check("the other router gone");
}

TEST_F(RxptTableTest, TheWebConsoleHearsOfRealChangesAndOfARouterGoing) {
  const MEMIDX r = make_router("VH");
  const MEMIDX o = out(r, "A");
  const MEMIDX a = in(r, "X");
  const MEMIDX b = in(r, "Y");
  using Told = std::vector<std::pair<MEMIDX, MEMIDX>>;
  const Told once{{r, o}};
  struct Step {
    const char* what;
    BOOL (*write)(MEMIDX, MEMIDX, MEMIDX);
    MEMIDX input;
    bool told;
  };
  const Step steps[] = {
      {"first selection", [](MEMIDX r, MEMIDX o, MEMIDX i) { return router_write_inputs(r, o, TRUE, FALSE, 1, &i); }, a,
       true},
      {"the same again", [](MEMIDX r, MEMIDX o, MEMIDX i) { return router_write_inputs(r, o, TRUE, FALSE, 1, &i); }, a,
       false},
      {"another input", [](MEMIDX r, MEMIDX o, MEMIDX i) { return router_write_inputs(r, o, TRUE, FALSE, 1, &i); }, b,
       true},
      {"replaced by a list", [](MEMIDX r, MEMIDX o, MEMIDX i) { return router_replace_inputs(r, o, 1, &i); }, a, true},
      {"reconciled to the same", [](MEMIDX r, MEMIDX o, MEMIDX i) { return router_reconcile_inputs(r, o, 1, &i); }, a,
       false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    recorded.web_xpt.clear();
    s.write(r, o, s.input);
    EXPECT_EQ(recorded.web_xpt, s.told ? once : Told{});
  }
  router_destroy(r);
  EXPECT_EQ(recorded.web_removed, std::vector<MEMIDX>{r});
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
