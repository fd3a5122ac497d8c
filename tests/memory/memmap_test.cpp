// Program memory map: the arrays, globals and gates after pgm_memory_init, the fill
// bytes, and the local-name growth hook.
#include "memory/memmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exec/thread.h"
#include "memory/nametbl.h"
#include "memory_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using memtest::count_of;
using memtest::fatal_off;

// Each test starts from a newly initialised map, so a test may change counts or take handles
// without restoring them. The ASSERT in SetUp keeps a test body from running on a map that failed
// to initialise.
class MemMap : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pgm_memory_init()); }
};

// A row number and the handle of its array are the same value. Other tests here rely on this when
// they index array_info directly by row.
TEST_F(MemMap, ArrayTypeOfRowNIsN) {
  for (WORD row = 0; row < PGM_MEM_ROWS; ++row) {
    EXPECT_EQ(row, *array_def[row].hdlptr) << pgm_mem_names[row];
    EXPECT_EQ(row, array_type_lookup[row]) << pgm_mem_names[row];
    EXPECT_EQ(row, pgm_mem_row(row));
  }
  EXPECT_EQ(78, atp_local_oname_7);
  EXPECT_EQ(0, atp_router);
  EXPECT_EQ(62, atp_qsortDD_array);
  // Arrays made later, outside the map, keep the entry 0 and belong to no row.
  MEMHDL later = array_type_create(10, 0, 0, nullptr);
  // The 79 rows hold handles 0 to 78, so the first array made afterwards gets 79.
  EXPECT_EQ(79, later);
  EXPECT_EQ(0, array_type_lookup[later]);
  // The lookup entry 0 is ambiguous, because it is also the row of atp_router. Only WORD_NONE from
  // pgm_mem_row tells that an array has no row.
  EXPECT_EQ(WORD_NONE, pgm_mem_row(later));
}

TEST_F(MemMap, EveryArrayStartsAtItsInitialCountAndSize) {
  for (WORD row = 0; row < PGM_MEM_ROWS; ++row) {
    const ARRAY_DEF& d = array_def[row];
    const ARRAY& a = array_info[*d.hdlptr];
    EXPECT_EQ(d.count_init, *d.count) << pgm_mem_names[row];
    EXPECT_EQ(d.size_init, *d.size) << pgm_mem_names[row];
    EXPECT_EQ(d.count_init, a.num_element) << pgm_mem_names[row];
    EXPECT_EQ(d.size_init, a.element_size) << pgm_mem_names[row];
    // Arrays with one-byte elements start with last_used at 0, the others at their full count:
    // atp_qsortDD_array (1024 of size 1) expects 0, atp_queue (128 of size 6) expects 128.
    EXPECT_EQ(d.size_init == 1 ? 0 : d.count_init, a.last_used) << pgm_mem_names[row];
  }
  struct Named {
    MEMHDL atp;
    WORD count;
    DWORD size;
  };
  // Literal values pin the table itself; the loop above only shows that the arrays agree with it,
  // whatever it holds.
  const Named named[] = {{atp_router, 2, psz_router},  {atp_queue, 128, 6},      {atp_var, 512, psz_var},
                         {atp_qsortDD_array, 1024, 1}, {atp_queueMSG, 128, 252}, {atp_cfg_hashnode, 400, 70}};
  for (const Named& n : named) {
    EXPECT_EQ(n.count, array_allocated(n.atp)) << n.atp;
    EXPECT_EQ(n.size, array_info[n.atp].element_size) << n.atp;
  }
}

TEST_F(MemMap, TheTableHas79RowsWithTheirNames) {
  const std::pair<WORD, const char*> spots[] = {{0, "router"},          {12, "SDC_hashtable"}, {13, "SDC_hashnode"},
                                                {38, "QMXM_hashtable"}, {46, "queueDW"},       {62, "qsortDDarray"},
                                                {63, "local_iname_0"},  {78, "local_oname_7"}};
  for (const auto& [row, name] : spots) EXPECT_STREQ(name, pgm_mem_names[row]);
}

// Gates: level, name (the last row that names it) and the rows that use it.
struct GateCase {
  const char* name;
  GATE* gate;
  BYTE level;
  // Must be in ascending order, since the test collects rows by counting upwards and compares the
  // two vectors element by element.
  std::vector<WORD> rows;
};

class MemMapGates : public ::testing::TestWithParam<GateCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(pgm_memory_init()); }
};

// Both ends are included: range(63, 78) gives 16 rows.
std::vector<WORD> range(WORD first, WORD last) {
  std::vector<WORD> v;
  for (WORD r = first; r <= last; ++r) v.push_back(r);
  return v;
}

// Appends the parts as given without sorting, so callers list them in ascending order.
std::vector<WORD> join(std::initializer_list<std::vector<WORD>> parts) {
  std::vector<WORD> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

TEST_P(MemMapGates, GateCarriesItsLevelNameAndRows) {
  const GateCase& c = GetParam();
  EXPECT_EQ(c.level, c.gate->lock_level);
  char name[64];
  EtsGetDebugName_ex(c.gate->semaphore, name, sizeof name);
  EXPECT_STREQ(c.name, name);
  std::vector<WORD> rows;
  for (WORD row = 0; row < PGM_MEM_ROWS; ++row) {
    // Rows are gathered from the live arrays, while the level below is checked in the definition
    // table. The final comparison fails on a missing row as well as on an extra one.
    if (array_info[row].task_gate == c.gate) rows.push_back(row);
    if (array_def[row].task_gate == c.gate) {
      EXPECT_EQ(c.level, array_def[row].lock_level) << row;
    }
  }
  EXPECT_EQ(c.rows, rows);
}

// These lists and the five rows in RowsWithoutGateAreNeverLocked cover rows 0 to 78 exactly once.
// A row that moves to another gate has to change in both lists concerned, and the expected name
// changes too if the last row of a list does.
INSTANTIATE_TEST_SUITE_P(
    Table, MemMapGates,
    ::testing::Values(GateCase{"clock", &gate_status_device, 48, {14, 43}}, GateCase{"exp", &gate_exp, 64, {30}},
                      GateCase{"alm_port", &gate_alm, 72, {51, 54}},
                      GateCase{"local_oname_7", &gate_router, 80, join({range(0, 3), {21, 24, 27}, range(63, 78)})},
                      GateCase{"reference", &gate_reference, 96, {23}}, GateCase{"var", &gate_var, 117, {31}},
                      GateCase{"tcpip_buffer", &gate_tcpip_buffer, 128, {42}},
                      GateCase{"alm_port_hashnode", &gate_hashtable, 148,
                               join({range(4, 11), range(15, 20), range(32, 41), {44, 45, 49, 50, 52, 53, 55, 56}})},
                      GateCase{"qsortDDarray", &gate_queue, 176, join({{22, 29}, range(46, 48), range(57, 62)})}),
    [](const ::testing::TestParamInfo<GateCase>& info) {
      std::string n = info.param.name;
      // GoogleTest accepts only letters, digits and underscores in a parameter name.
      for (char& ch : n)
        if (ch == '-') ch = '_';
      return "gate_of_" + n;
    });

TEST_F(MemMap, RowsWithoutGateAreNeverLocked) {
  for (WORD row : {12, 13, 25, 26, 28}) EXPECT_EQ(nullptr, array_info[row].task_gate) << row;
}

TEST_F(MemMap, FreshMemoryCarriesEachRowsFillByte) {
  int rows_ff = 0;
  for (WORD row = 0; row < PGM_MEM_ROWS; ++row) {
    const ARRAY_DEF& d = array_def[row];
    const ARRAY& a = array_info[*d.hdlptr];
    const BYTE* m = static_cast<const BYTE*>(a.memory);
    // An ASSERT, because the byte loop below reads through m.
    ASSERT_NE(nullptr, m) << pgm_mem_names[row];
    size_t wrong = 0;
    // Adds 1 for each differing byte, so a bad row gives one failure with a total instead of one
    // per byte. The size_t factor makes the product use the full width of size_t.
    for (size_t i = 0; i < size_t{a.num_element} * a.element_size; ++i) wrong += m[i] != d.fill;
    EXPECT_EQ(0u, wrong) << pgm_mem_names[row];
    rows_ff += d.fill == 0xFF;
  }
  // The bucket blocks of the name tables: 4, 6, 8, 10, 12, 15, 17, 19, 32, 34, 36,
  // 38, 40, 44, 49, 52, 55.
  EXPECT_EQ(17, rows_ff);
}

TEST_F(MemMap, AfterGrowthHooksOfTheRows) {
  // Only 14 of the 17 rows filled with 0xFF have a hook of their own; rows 32, 34 and 36 are
  // expected to have none.
  const std::pair<WORD, ARRAY_INIT_FN> name_table_rows[] = {
      {4, hash_iname_initialize},     {6, hash_oname_initialize},    {8, hash_router_initialize},
      {10, hash_raddr_initialize},    {12, hash_SDC_initialize},     {15, hash_sname_initialize},
      {17, hash_saddr_initialize},    {19, hash_signal_initialize},  {38, hash_QMXM_initialize},
      {40, hash_cfg_initialize},      {44, hash_clock_initialize},   {49, hash_layout_initialize},
      {52, hash_alm_chnl_initialize}, {55, hash_alm_port_initialize}};
  // Starting from nullptr means that a hook on an unlisted row fails the test too.
  std::vector<ARRAY_INIT_FN> expected(PGM_MEM_ROWS, nullptr);
  for (const auto& [row, hook] : name_table_rows) expected[row] = hook;
  for (WORD row = PMR_LOCAL_INAME_0; row < PGM_MEM_ROWS; ++row) expected[row] = pgm_mem_clear;
  for (WORD row = 0; row < PGM_MEM_ROWS; ++row) {
    EXPECT_EQ(expected[row], array_def[row].initialize) << pgm_mem_names[row];
    EXPECT_EQ(nullptr, array_def[row].resize);
  }
}

TEST_F(MemMap, CheckGivesTheConfiguredCount) {
  EXPECT_EQ(512, pgm_mem_check(atp_var, 3));
  // Only the configured count changes here and no array is grown, yet the next check returns 1024:
  // the result follows pct_var.
  pct_var = 1024;
  EXPECT_EQ(1024, pgm_mem_check(atp_var, 0));
  EXPECT_EQ(80, pgm_mem_check(atp_local_iname_4, 0));
}

TEST_F(MemMap, InitAgainStartsOver) {
  // Leaves one element in use and one count altered, so that the second initialisation has
  // something to undo.
  array_element_assign(atp_var);
  pct_router = 40;
  ASSERT_TRUE(pgm_memory_init());
  EXPECT_EQ(0, array_used(atp_var));
  EXPECT_EQ(2, pct_router);
  EXPECT_EQ(78, atp_local_oname_7);
}

TEST(MemMapClear, ZeroesOnlyTheAddedElements) {
  std::vector<BYTE> block(96 * 81, 0xAA);
  // The arguments are old count, old size, new count and new size. Growing from 80 to 96 elements
  // of 81 bytes must keep bytes 0 to 6479 and zero bytes 6480 to 7775.
  pgm_mem_clear(block.data(), 80, 81, 96, 81);
  size_t wrong = 0;
  for (size_t i = 0; i < block.size(); ++i) wrong += block[i] != (i < 80 * 81 ? 0xAA : 0x00);
  EXPECT_EQ(0u, wrong);
}

TEST(MemMapClear, ASizeChangeIsFatalBeforeClearing) {
  // The element size goes from 8 to 10. fatal_off clears error_fatal in the child, so the call can
  // return after its report and the marker can show what was cleared.
  auto r = fatal_off([] {
    std::vector<BYTE> block(16 * 10, 0xAA);
    pgm_mem_clear(block.data(), 8, 8, 16, 10);
    // The cleared part begins at the old count times the new size, byte 80, and runs to the end of
    // the 160-byte block.
    MEMTEST_MARK("<cleared=%d>", block[8 * 10] == 0 && block.back() == 0);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(1u, count_of(r.output, "FATAL: memmap.cpp-")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("<cleared=1>")) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
