// Local names per tally area.
#include "router/rlocal.h"

#include <string>

#include "router_test_util.h"
#include "system/system_hooks.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

// A router with one input and one output, and four tally areas, so the valid area numbers are 0 to
// 3.
class RlocalTest : public RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    name_tally_area_count = 4;
    r_ = make_router("LOC");
    in_ = find_router_input(r_, "IN", TRUE, FALSE);
    out_ = find_router_output(r_, "OUT", TRUE, FALSE);
    ASSERT_NE(in_, NONE);
    ASSERT_NE(out_, NONE);
  }
  // Reads a local name of the input or the output. The buffer starts as "junk", so an empty name
  // must really be written as an empty string, and the returned length must match the text. The
  // size may not exceed 128, the size of the buffer.
  std::string get(BOOL dest, WORD area, WORD size = 128) {
    char text[128] = "junk";
    const WORD n = rlocal_get(dest, area, dest ? out_ : in_, text, size);
    EXPECT_EQ(n, strlen(text));
    return text;
  }
  MEMIDX r_ = NONE, in_ = NONE, out_ = NONE;
};

// A set returns TRUE only if the stored text changes. The 100 characters are cut to 80 and
// compared after the cut, so setting them again returns FALSE. Setting an empty text where none is
// stored is no change either.
TEST_F(RlocalTest, SetAndGetCases) {
  const std::string hundred(100, 'x');
  for (BOOL dest : {FALSE, TRUE}) {
    const MEMIDX io = dest ? out_ : in_;
    // One step of the table: the text set, the result, the text read back.
    const struct {
      WORD area;
      std::string text;
      BOOL changed;
      std::string stored;
    } steps[] = {
        {0, "STUDIO A", TRUE, "STUDIO A"}, {0, "STUDIO A", FALSE, "STUDIO A"}, {0, "STUDIO ", TRUE, "STUDIO "},
        {1, hundred, TRUE, hundred.substr(0, 80)}, {1, hundred, FALSE, hundred.substr(0, 80)},
        {3, "", FALSE, ""},
    };
    for (const auto& s : steps) {
      EXPECT_EQ(rlocal_set(dest, s.area, io, s.text.c_str()), s.changed) << s.text;
      EXPECT_EQ(get(dest, s.area), s.stored) << s.text;
    }
    EXPECT_EQ(get(dest, 2), "");
    // "STUDIO " fits in ten bytes and comes back whole, trailing blank included. The 80 characters
    // of area 1 are cut to nine and a NUL.
    EXPECT_EQ(get(dest, 0, 10), "STUDIO ");
    EXPECT_EQ(get(dest, 1, 10), std::string(9, 'x'));
  }
}

TEST_F(RlocalTest, AreaAtTheCountIsAFatalReportAndStoresNothing) {
  // The use count of the text array is compared before and after, so a text stored despite the
  // report would show.
  const WORD used = array_used(rlocal_array(FALSE, 4));
  std::string out = captured([&] { EXPECT_FALSE(rlocal_set(FALSE, 4, in_, "NOPE")); });
  EXPECT_EQ(count_of(out, "FATAL"), 1u) << out;
  EXPECT_EQ(array_used(rlocal_array(FALSE, 4)), used);
  out = captured([&] { EXPECT_EQ(rlocal_get(FALSE, 4, in_, nullptr, 0), 0); });
  EXPECT_EQ(count_of(out, "FATAL"), 1u) << out;
}

// The count of areas raised at run time reaches I/Os made before: every I/O has room
// for eight areas.
TEST_F(RlocalTest, RaisedAreaCountReachesOlderInputs) {
  // The count is raised through the system variable call while the input and output already exist.
  system_hooks.system_variable_execute("_SYSVAR_QMXARG", "name_tally_area_count=8");
  ASSERT_EQ(name_tally_area_count, 8);
  // Area 7 is the last of eight. The I/Os were made when the count was 4 and must still take it.
  EXPECT_TRUE(rlocal_set(FALSE, 7, in_, "AREA EIGHT"));
  EXPECT_EQ(get(FALSE, 7), "AREA EIGHT");
  EXPECT_TRUE(rlocal_set(TRUE, 7, out_, "AREA EIGHT OUT"));
  EXPECT_EQ(get(TRUE, 7), "AREA EIGHT OUT");
}

// The count of used texts goes up by one with the label and must return to its start when the
// output is destroyed.
TEST_F(RlocalTest, DestroyGivesTheTextsBack) {
  const WORD before = array_used(rlocal_array(TRUE, 0));
  EXPECT_TRUE(rlocal_set(TRUE, 0, out_, "A"));
  EXPECT_EQ(array_used(rlocal_array(TRUE, 0)), before + 1);
  router_output_destroy(r_, out_);
  EXPECT_EQ(array_used(rlocal_array(TRUE, 0)), before);
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
