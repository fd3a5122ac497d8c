// Array sizing: the growth groups of the program memory map, their derived values,
// the guarded limits, tally-area names, and the restored configured values after a
// failed reallocation.
#include "memory/arraysize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "memory/array.h"
#include "memory/memmap.h"
#include "memory_test_util.h"
#include "system/option_globals.h"

namespace QMX_UNITY_ID {

namespace {

using memtest::count_of;
using memtest::fatal_off;

// Requests elements of the array until `used` are in use.
void fill_to(MEMHDL t, WORD used) {
  while (array_used(t) < used) ASSERT_NE(WORD_NONE, array_element_assign(t));
}

// A configured or actual value after a growth.
struct Expect {
  // Printed when the check fails, so one failing value in a case's list can be told from the
  // others.
  const char* what;
  // A callable rather than a number, because the case tables are built before SetUp runs and the
  // value has to be read after the growth.
  std::function<DWORD()> value;
  DWORD expected;
};

// The lambda outlives this call and reads the variable through the reference, so the argument must
// be a WORD object that lives for the whole run. A variable of another type would bind to a
// converted temporary and dangle, which is why DWORD sizes go through size().
Expect count(const char* what, const WORD& pct, DWORD expected) {
  return {what, [&pct] { return DWORD{pct}; }, expected};
}
// The DWORD counterpart of count(), under the same lifetime rule. It reads the configured size,
// not the one the array has.
Expect size(const char* what, const DWORD& psz, DWORD expected) {
  return {what, [&psz] { return psz; }, expected};
}
// Captures the handle variable, not its current value, so the handle is looked up only when the
// check runs, after SetUp. The result is the array's actual element count, which can differ from
// the configured pct_ value.
Expect allocated(const char* what, const MEMHDL& atp, DWORD expected) {
  return {what, [&atp] { return DWORD{array_allocated(atp)}; }, expected};
}
// The element size the array really has, taken from its array_info entry. Pairing it with size()
// on the matching psz_ variable shows that a new configured size also reached the array.
Expect element_size(const char* what, const MEMHDL& atp, DWORD expected) {
  return {what, [&atp] { return array_info[atp].element_size; }, expected};
}

// One growth example: fill an array, request one more element, then compare the list of values,
// which may belong to other arrays that grow along with it.
struct GrowthCase {
  // Also becomes the test's name suffix, so it must be unique in the suite and use only letters,
  // digits and underscores.
  const char* name;
  // A pointer to the handle variable, dereferenced in the test body, because the table is built
  // before the memory map is set up.
  const MEMHDL* requested;
  WORD used;  // elements in use before the request that grows
  std::vector<Expect> expected;
};

class Sizing : public ::testing::TestWithParam<GrowthCase> {
 protected:
  void SetUp() override {
    // With a count of 4, local_iname_3 is an area that can grow. SizingFatal uses local_iname_5
    // with the same count to show an area that cannot.
    name_tally_area_count = 4;
    // A failed assertion here makes gtest skip the test body, so no test runs on a map that was
    // not set up.
    ASSERT_TRUE(pgm_memory_init());
  }
};

TEST_P(Sizing, GrowthGivesTheGroupsValues) {
  const GrowthCase& c = GetParam();
  const MEMHDL t = *c.requested;
  // fill_to stops as soon as the count is reached, so the growth under test is left to the next
  // request. For third_router, two routers are in use here and the third request takes the array
  // from 2 to 4.
  fill_to(t, c.used);
  ASSERT_NE(WORD_NONE, array_element_assign(t));
  // EXPECT rather than ASSERT, so one wrong value does not hide the rest of the group.
  for (const Expect& e : c.expected) EXPECT_EQ(e.expected, e.value()) << e.what;
}

// The arrays grow by a step of their own, not by doubling: cfg_hashnode goes from 400 to 408, and
// routers go from 2 to 4 here but from 408 to 410 in the limit table. Entries marked untouched or
// not reallocated pin the edge of a group: they fail if a growth spreads to an array that should
// keep its count.
INSTANTIATE_TEST_SUITE_P(
    Examples, Sizing,
    ::testing::Values(
        GrowthCase{
            "third_router",
            &atp_router,
            2,
            {count("pct_router", pct_router, 4), allocated("router", atp_router, 4),
             size("psz_router_hashtable", psz_router_hashtable, 16),
             element_size("router_hashtable", atp_router_hashtable, 16),
             size("psz_raddr_hashtable", psz_raddr_hashtable, 16), count("pct_router_hashnode", pct_router_hashnode, 4),
             allocated("router_hashnode", atp_router_hashnode, 4), count("pct_raddr_hashnode", pct_raddr_hashnode, 4),
             count("pct_iname_hashtable", pct_iname_hashtable, 16),
             allocated("iname_hashtable", atp_iname_hashtable, 16),
             count("pct_oname_hashtable", pct_oname_hashtable, 16), count("pct_onair_array", pct_onair_array, 640),
             allocated("onair_array not reallocated", atp_onair_array, 640)}},
        GrowthCase{
            "eighty_first_router_input",
            &atp_router_input,
            80,
            {allocated("router_input", atp_router_input, 160), count("pct_iname_hashnode", pct_iname_hashnode, 640),
             allocated("iname_hashnode", atp_iname_hashnode, 640), count("pct_onair_array", pct_onair_array, 640),
             allocated("onair_array", atp_onair_array, 640)}},
        GrowthCase{
            "seventeenth_router_output",
            &atp_router_output,
            16,
            {allocated("router_output", atp_router_output, 32), allocated("oname_hashnode", atp_oname_hashnode, 128)}},
        GrowthCase{
            "sixty_fifth_signal",
            &atp_signal,
            64,
            {allocated("signal", atp_signal, 128), size("psz_signal_hashtable", psz_signal_hashtable, 512),
             element_size("signal_hashtable", atp_signal_hashtable, 512),
             allocated("signal_hashnode", atp_signal_hashnode, 128), allocated("onair_lookup", atp_onair_lookup, 128)}},
        GrowthCase{
            "five_hundred_thirteenth_variable",
            &atp_var,
            512,
            {allocated("var", atp_var, 1024), allocated("vaa_hashtable", atp_vaa_hashtable, 16),
             allocated("vaa_hashnode", atp_vaa_hashnode, 16), element_size("vap_hashtable", atp_vap_hashtable, 16),
             allocated("vap_hashnode", atp_vap_hashnode, 4)}},
        GrowthCase{"fifth_clock",
                   &atp_clock,
                   4,
                   {allocated("clock", atp_clock, 8), allocated("clock_hashnode", atp_clock_hashnode, 8),
                    allocated("clock_hashtable", atp_clock_hashtable, 5)}},
        GrowthCase{"full_vaa_hashnode_grows_the_variables",
                   &atp_vaa_hashnode,
                   8,
                   {allocated("vaa_hashnode", atp_vaa_hashnode, 16), allocated("var", atp_var, 1024)}},
        GrowthCase{
            "third_status_device",
            &atp_statdev,
            2,
            {allocated("statdev", atp_statdev, 4), element_size("sname_hashtable", atp_sname_hashtable, 16),
             allocated("sname_hashnode", atp_sname_hashnode, 4),
             element_size("saddr_hashtable", atp_saddr_hashtable, 16),
             allocated("saddr_hashnode", atp_saddr_hashnode, 4), allocated("vas_hashtable", atp_vas_hashtable, 4),
             element_size("vas_hashtable", atp_vas_hashtable, 32),
             allocated("vas_hashnode reallocated unchanged", atp_vas_hashnode, 16)}},
        GrowthCase{"queue_pool_alone",
                   &atp_queue,
                   128,
                   {allocated("queue", atp_queue, 256), allocated("queueDW untouched", atp_queueDW, 128),
                    allocated("qsort_array untouched", atp_qsort_array, 256)}},
        GrowthCase{
            "cfg_names_grow_by_their_steps",
            &atp_cfg_hashnode,
            400,
            {allocated("cfg_hashnode", atp_cfg_hashnode, 408), element_size("cfg_hashtable", atp_cfg_hashtable, 64),
             allocated("cfg_hashtable", atp_cfg_hashtable, 50)}},
        GrowthCase{"alarm_port",
                   &atp_alm_port,
                   4,
                   {allocated("alm_port", atp_alm_port, 8), allocated("alm_port_hashtable", atp_alm_port_hashtable, 5),
                    allocated("alm_port_hashnode", atp_alm_port_hashnode, 8)}},
        GrowthCase{"plain_reference",
                   &atp_reference,
                   128,
                   {allocated("reference", atp_reference, 256), count("pct_reference", pct_reference, 256)}},
        GrowthCase{"tally_area_that_exists",
                   &atp_local_iname_3,
                   80,
                   {allocated("local_iname_3", atp_local_iname_3, 160),
                    allocated("local_iname_4 untouched", atp_local_iname_4, 80)}},
        GrowthCase{"element_still_free_changes_nothing",
                   &atp_router,
                   1,
                   {count("pct_router", pct_router, 2), allocated("router", atp_router, 2),
                    count("pct_onair_array", pct_onair_array, 640)}}),
    [](const ::testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

// The same start state as Sizing, for tests without a parameter: TEST_F needs a fixture that is
// not parameterized.
class SizingMap : public ::testing::Test {
 protected:
  void SetUp() override {
    name_tally_area_count = 4;
    ASSERT_TRUE(pgm_memory_init());
  }
};

TEST_F(SizingMap, GrowthKeepsOldIndicesAndContents) {
  fill_to(atp_router_output, 16);
  for (WORD i = 0; i < 16; ++i) {
    // The element is written only between lock and unlock, and released before the next one is
    // locked.
    auto* p = static_cast<BYTE*>(array_lock_element(atp_router_output, i, __FILE__, __LINE__));
    // A different mark per element, 0x40 to 0x4F, so that swapped or shifted elements would show
    // as well as lost ones.
    p[0] = static_cast<BYTE>(0x40 + i);
    array_unlock_element(atp_router_output, __FILE__, __LINE__);
  }
  // Taken before the growth, to show that the block grows in place and that addresses taken
  // earlier still point at the elements.
  void* base = array_info[atp_router_output].memory;
  // The seventeenth request. Index 16 is the first of the added elements, so the numbering goes on
  // where the old ones end.
  EXPECT_EQ(16, array_element_assign(atp_router_output));
  EXPECT_EQ(base, array_info[atp_router_output].memory);
  for (WORD i = 0; i < 16; ++i) {
    EXPECT_EQ(1, array_item_used(atp_router_output, i));
    // Reads through the old base address at index times element size, without the lock call, so it
    // checks the layout as well as the contents.
    EXPECT_EQ(0x40 + i, static_cast<BYTE*>(base)[size_t{i} * psz_router_output]);
  }
  EXPECT_EQ(17, array_element_assign(atp_router_output));
}

TEST_F(SizingMap, TallyAreaGrowthIsZeroFilled) {
  fill_to(atp_local_oname_2, 16);
  // This address is used again after the growth, so the test relies on the block staying where it
  // is.
  auto* base = static_cast<BYTE*>(array_info[atp_local_oname_2].memory);
  // Dirty the bytes the growth adds too (they lie in the block's first committed
  // page), so only the clearing hook can make them zero.
  memset(base, 'x', 32 * 81);
  EXPECT_EQ(16, array_element_assign(atp_local_oname_2));
  EXPECT_EQ(32, array_allocated(atp_local_oname_2));
  size_t nonzero = 0;
  // With 81 bytes per element, the added elements 16 to 31 cover bytes 1,296 to 2,591.
  for (size_t i = 16 * 81; i < 32 * 81; ++i) nonzero += base[i] != 0;
  EXPECT_EQ(0u, nonzero) << "the 1,296 added bytes";
  // The last byte of old element 15, at offset 1,295, must still hold its mark: clearing that
  // began one byte early would fail here.
  EXPECT_EQ('x', base[16 * 81 - 1]);
}

TEST(SizingFatal, TallyAreaBeyondTheCountIsNotReallocated) {
  auto r = fatal_off([] {
    name_tally_area_count = 4;
    pgm_memory_init();
    fill_to(atp_local_iname_5, 80);
    MEMIDX e = array_element_assign(atp_local_iname_5);
    // The values are written into the captured output, where the checks after the lambda look for
    // them. Count stays at 80 while pct shows 160: the configured value moves on although the
    // array itself is not reallocated.
    MEMTEST_MARK("<index=%d count=%d pct=%d>", e, array_allocated(atp_local_iname_5), pct_local_iname_5);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("<index=65535 count=80 pct=160>")) << r.output;
  EXPECT_EQ(1u, count_of(r.output, "out of array elements type 68")) << r.output;
}

TEST(SizingFatal, FixedArraysNeverGrow) {
  auto r = fatal_off([] {
    pgm_memory_init();
    fill_to(atp_sdc_hashnode, 64);
    MEMIDX e = array_element_assign(atp_sdc_hashnode);
    // Unlike the tally area above, a fixed array keeps its configured count too, so both numbers
    // stay at 64.
    MEMTEST_MARK("<index=%d count=%d pct=%d>", e, array_allocated(atp_sdc_hashnode), pct_sdc_hashnode);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("<index=65535 count=64 pct=64>")) << r.output;
  EXPECT_EQ(1u, count_of(r.output, "out of array elements type 13")) << r.output;
}

// The limits: the largest values reached without a report, and the growth that reports.
struct LimitCase {
  const char* name;
  const MEMHDL* requested;
  WORD quiet;                                            // in use without any report
  // Pairs of text and exact number of occurrences. A count of 0 asserts that the text is absent,
  // as with FATAL in signals_16320.
  std::vector<std::pair<const char*, size_t>> reported;  // in the next growth
  // Called inside the fatal_off lambda, right after the growth, because that is where the memory
  // map was set up.
  std::function<std::string()> after;                    // state after the reporting growth
  const char* after_expected;
};

// No SetUp here: the test calls pgm_memory_init inside the fatal_off lambda, so that the whole run
// is captured.
class SizingLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SizingLimits, ReportsExactlyAtTheLimit) {
  const LimitCase& c = GetParam();
  auto r = fatal_off([&] {
    pgm_memory_init();
    fill_to(*c.requested, c.quiet);
    // Splits the output in two: reports before this mark come from filling, those after it from
    // the one growth under test.
    MEMTEST_MARK("<quiet-done>");
    // The index is ignored, since these cases judge the reports and the resulting sizes only.
    array_element_assign(*c.requested);
    MEMTEST_MARK("<after %s>", c.after().c_str());
  });
  ASSERT_TRUE(r.exited) << r.output;
  const size_t quiet_end = r.output.find("<quiet-done>");
  ASSERT_NE(std::string::npos, quiet_end) << r.output.substr(0, 2000);
  const std::string before = r.output.substr(0, quiet_end);
  // Filling passes through many growths, for example from 2 to 408 routers, and none of them may
  // report anything.
  EXPECT_EQ(0u, count_of(before, "FATAL")) << before.substr(0, 2000);
  EXPECT_EQ(0u, count_of(before, "SOFTWARE")) << before.substr(0, 2000);
  const std::string growth = r.output.substr(quiet_end);
  // Exact counts, so a report given twice fails just like a missing one.
  for (const auto& [text, times] : c.reported) EXPECT_EQ(times, count_of(growth, text)) << text << "\n" << growth;
  EXPECT_NE(std::string::npos, growth.find(c.after_expected)) << growth;
}

// Puts a blank after each number, the last included, so the expected strings must end in a blank
// too. It also keeps "410 " from matching the start of a longer number.
std::string fmt_values(std::initializer_list<long> values) {
  std::string s;
  for (long v : values) s += std::to_string(v) + " ";
  return s;
}

// Each quiet count is the last step at which the derived values stay below 65,536. The next step
// would cross that line, so the requested array still grows while the derived value keeps its old
// size.
INSTANTIATE_TEST_SUITE_P(
    Table, SizingLimits,
    ::testing::Values(
        LimitCase{"routers_408",
                  &atp_router,
                  408,
                  {{"Array overrun", 1}, {"array_type 24 overrun arraysize_test.cpp-", 1}},
                  [] {
                    // The on-air count stays at 65,280, which is 408 x 160. For 410 routers the
                    // same ratio would give 65,600, more than a WORD holds, yet the router array
                    // itself still reaches 410.
                    return fmt_values({pct_onair_array, array_allocated(atp_router), pct_router});
                  },
                  "65280 410 410 "},
        LimitCase{"router_inputs_16320",
                  &atp_router_input,
                  16320,
                  {{"Array overrun", 2},
                   {"array_type 5 overrun arraysize_test.cpp-", 1},
                   {"array_type 24 overrun arraysize_test.cpp-", 1}},
                  [] {
                    // Two derived counts stop here, matching the two overrun reports. Both stay at
                    // 65,280 = 16,320 x 4, as 16,400 x 4 would be 65,600.
                    return fmt_values({array_allocated(atp_router_input), pct_iname_hashnode, pct_onair_array});
                  },
                  "16400 65280 65280 "},
        LimitCase{"router_outputs_16368",
                  &atp_router_output,
                  16368,
                  {{"Array overrun", 1}, {"array_type 7 overrun arraysize_test.cpp-", 1}},
                  [] {
                    // 65,472 is 16,368 x 4. The grown array would need 16,384 x 4 = 65,536, just
                    // one more than a WORD can hold.
                    return fmt_values({array_allocated(atp_router_output), pct_oname_hashnode});
                  },
                  "16384 65472 "},
        LimitCase{"signals_16320",
                  &atp_signal,
                  16320,
                  {{"SOFTWARE: arraysize.cpp-", 1}, {"array_type 19 overrun arraysize_test.cpp-", 1}, {"FATAL", 0}},
                  [] {
                    // The derived value is a table size in bytes: 16,320 x 4 = 65,280 is kept,
                    // where 16,384 signals would give 65,536. This limit is reported as SOFTWARE,
                    // not FATAL.
                    return fmt_values({array_allocated(atp_signal), psz_signal_hashtable});
                  },
                  "16384 65280 "}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// 65,408 is 511 x 128. One more block of 128 would make 65,536 nodes, beyond a 16-bit count.
TEST(SizingFatal, QueuePoolStopsAt65408Nodes) {
  auto r = fatal_off([] {
    pgm_memory_init();
    fill_to(atp_queueDD, 65408);
    MEMTEST_MARK("<full count=%d>", array_allocated(atp_queueDD));
    MEMIDX e = array_element_assign(atp_queueDD);
    MEMTEST_MARK("<index=%d count=%d>", e, array_allocated(atp_queueDD));
  });
  ASSERT_TRUE(r.exited) << r.output.substr(0, 2000);
  // Searching for the count as part of the mark also proves that the pool really reached 65,408
  // before the failing request.
  const size_t full = r.output.find("<full count=65408>");
  ASSERT_NE(std::string::npos, full) << r.output.substr(0, 2000);
  EXPECT_EQ(0u, count_of(r.output.substr(0, full), "FATAL"));
  const std::string after = r.output.substr(full);
  EXPECT_EQ(1u, count_of(after, "FATAL: array size overflow (1) on type 61,queueDD record 61 size 65408,16 ")) << after;
  // The overflow itself and the request that then finds no element.
  EXPECT_EQ(2u, count_of(after, "FATAL: arraysize_test.cpp-")) << after;
  // The failed growth leaves the pool full, so the request itself ends without an element and adds
  // its own report.
  EXPECT_EQ(1u, count_of(after, "out of array elements type 61")) << after;
  EXPECT_NE(std::string::npos, after.find("<index=65535 count=65408>")) << after;
}

// A growth whose memory cannot be had leaves the configured values where they were,
// so the map never claims more room than the array has.
TEST(SizingFatal, FailedReallocationKeepsTheConfiguredCount) {
  auto r = fatal_off([] {
    pgm_memory_init();
    // A configured element size whose six-element product wraps (in 32 bits) to just
    // above five real elements, so the growth comes with the seventh request, and
    // whose twelve elements no address space holds.
    const DWORD z = psz_exp;
    // Zero means not found yet and keeps the loop going. One value of x in six fits, so the search
    // is sure to succeed when z is at least 6.
    DWORD huge = 0;
    for (DWORD x = 6 * z; x > 5 * z && huge == 0; --x) {
      // The sum is done in 64 bits, since 2^32 does not fit a DWORD. Example with z = 100: x runs
      // down from 600 and stops at 596, giving huge = 715,827,982; six times that is 2^32 + 596,
      // which wraps to 596, between five and six real elements.
      if ((0x100000000ull + x) % 6 == 0) huge = static_cast<DWORD>((0x100000000ull + x) / 6);
    }
    // Changed only after pgm_memory_init, so the array already exists with its real element size
    // and just the configured one is off.
    psz_exp = huge;
    fill_to(atp_exp, 6);
    MEMTEST_MARK("<full>");
    MEMIDX e = array_element_assign(atp_exp);
    // size_kept is printed as 0 or 1 because huge is local to this lambda and the checks outside
    // cannot compare against it.
    MEMTEST_MARK("<index=%d pct=%d size_kept=%d count=%d real_size=%u>", e, pct_exp, psz_exp == huge,
                 array_allocated(atp_exp), static_cast<unsigned>(array_info[atp_exp].element_size));
  });
  ASSERT_TRUE(r.exited) << r.output;
  const size_t full = r.output.find("<full>");
  ASSERT_NE(std::string::npos, full) << r.output;
  EXPECT_EQ(0u, count_of(r.output.substr(0, full), "FATAL")) << r.output;
  EXPECT_EQ(1u, count_of(r.output, "malloc fail: request=")) << r.output;
  EXPECT_EQ(1u, count_of(r.output, "out of array elements type 30")) << r.output;
  // The real element size must still equal the initial one from array_def, which shows that the
  // failed attempt did not store the huge size in the array's own record.
  const std::string expected =
      "<index=65535 pct=6 size_kept=1 count=6 real_size=" + std::to_string(array_def[PMR_EXP].size_init) + ">";
  EXPECT_NE(std::string::npos, r.output.find(expected)) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
