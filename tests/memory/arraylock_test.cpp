// Grouped array locks (order of the gates, the queue gate last, balance) and the
// memory usage dumps.
#include "memory/arraylock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "exec/thread.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "memory_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using memtest::count_of;
using memtest::fatal_off;

// The levels the calling thread holds, oldest first, from the order check's stack.
std::vector<WORD> held_levels() {
  const DWORD t = FindCurrentThreadId();
  const LOCK_LEVEL& stack = rws_thread_lock_level[t];
  return std::vector<WORD>(stack.lock_level, stack.lock_level + stack.put);
}

WORD hold_count(GATE* gate) { return gate->read.threadlog[FindCurrentThreadId()]; }

struct GroupLockCase {
  const char* name;
  const MEMHDL* requested;  // null: an array made outside the map
  std::vector<WORD> levels;
  std::vector<std::pair<GATE*, WORD>> holds;
};

class GroupLock : public ::testing::TestWithParam<GroupLockCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pgm_memory_init());
    lock_level_error_detect = TRUE;
  }
  void TearDown() override { lock_level_error_detect = FALSE; }
};

// With the order check on (and the fatal switch on), any gate taken out of order
// would stop the program; the stack shows the order in which the gates were taken.
TEST_P(GroupLock, TakesTheGroupInLevelOrderAndTheQueueGateLast) {
  const GroupLockCase& c = GetParam();
  const WORD t = c.requested ? *c.requested : array_type_create(20, 0, 0, nullptr);
  const std::vector<WORD> before = held_levels();
  pgm_mem_lock(t);
  std::vector<WORD> taken = held_levels();
  taken.erase(taken.begin(), taken.begin() + static_cast<long>(before.size()));
  EXPECT_EQ(c.levels, taken);
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(176, taken.back());
  for (const auto& [gate, holds] : c.holds) EXPECT_EQ(holds, hold_count(gate)) << gate->lock_level;
  pgm_mem_unlock(t);
  EXPECT_EQ(before, held_levels());
  for (GATE* g : {&gate_status_device, &gate_exp, &gate_alm, &gate_router, &gate_reference, &gate_var,
                  &gate_tcpip_buffer, &gate_hashtable, &gate_queue}) {
    EXPECT_EQ(0, hold_count(g)) << g->lock_level;
  }
}

std::vector<WORD> repeat(WORD level, int n) { return std::vector<WORD>(static_cast<size_t>(n), level); }
std::vector<WORD> cat(std::initializer_list<std::vector<WORD>> parts) {
  std::vector<WORD> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GroupLock,
    ::testing::Values(
        GroupLockCase{"queueEvent", &atp_queueEvent, {176}, {{&gate_queue, 1}}},
        GroupLockCase{"queueTally", &atp_queueTally, {176}, {{&gate_queue, 1}}},
        GroupLockCase{"queue", &atp_queue, {176, 176, 176}, {{&gate_queue, 3}}},
        GroupLockCase{"queueDW", &atp_queueDW, {176, 176, 176}, {{&gate_queue, 3}}},
        GroupLockCase{"queueMSG", &atp_queueMSG, {176, 176}, {{&gate_queue, 2}}},
        GroupLockCase{"signal_hashnode",
                      &atp_signal_hashnode,
                      {80, 80, 148, 148, 176},
                      {{&gate_router, 2}, {&gate_hashtable, 2}, {&gate_queue, 1}}},
        GroupLockCase{"program_stack_selects_the_signal_group",
                      &atp_program_stack,
                      {80, 80, 148, 148, 176},
                      {{&gate_router, 2}, {&gate_hashtable, 2}}},
        GroupLockCase{
            "router", &atp_router, cat({{80}, repeat(148, 6), {176}}), {{&gate_router, 1}, {&gate_hashtable, 6}}},
        GroupLockCase{"onair_array", &atp_onair_array, {80, 80, 148, 176}, {{&gate_router, 2}, {&gate_hashtable, 1}}},
        GroupLockCase{"router_output", &atp_router_output, {80, 148, 176}, {{&gate_router, 1}}},
        GroupLockCase{"local_oname_3", &atp_local_oname_3, cat({repeat(80, 8), {176}}), {{&gate_router, 8}}},
        GroupLockCase{"local_iname_0", &atp_local_iname_0, cat({repeat(80, 8), {176}}), {{&gate_router, 8}}},
        GroupLockCase{"iname_hashnode", &atp_iname_hashnode, {148, 176}, {{&gate_hashtable, 1}}},
        GroupLockCase{"sname_hashtable",
                      &atp_sname_hashtable,
                      cat({{48}, repeat(148, 6), {176}}),
                      {{&gate_status_device, 1}, {&gate_hashtable, 6}}},
        GroupLockCase{"vas_hashnode", &atp_vas_hashnode, {148, 176}, {{&gate_hashtable, 1}}},
        GroupLockCase{"vap_hashnode", &atp_vap_hashnode, cat({{117}, repeat(148, 4), {176}}), {{&gate_var, 1}}},
        GroupLockCase{"cfg_hashtable", &atp_cfg_hashtable, {148, 148, 176}, {{&gate_hashtable, 2}}},
        GroupLockCase{"layout_hashnode", &atp_layout_hashnode, {148, 148, 176}, {{&gate_hashtable, 2}}},
        GroupLockCase{"clock", &atp_clock, {48, 148, 148, 176}, {{&gate_status_device, 1}}},
        GroupLockCase{"alm_chnl_hashnode", &atp_alm_chnl_hashnode, {72, 148, 148, 176}, {{&gate_alm, 1}}},
        GroupLockCase{"alm_port", &atp_alm_port, {72, 148, 148, 176}, {{&gate_alm, 1}}},
        GroupLockCase{"tcpip_buffer", &atp_tcpip_buffer, {128, 176}, {{&gate_tcpip_buffer, 1}}},
        GroupLockCase{"vrouter_info", &atp_vrouter_info, {80, 176}, {{&gate_router, 1}}},
        GroupLockCase{"reference", &atp_reference, {96, 176}, {{&gate_reference, 1}}},
        GroupLockCase{"queueCFGBUF", &atp_queueCFGBUF, {176, 176}, {{&gate_queue, 2}}},
        GroupLockCase{"exp", &atp_exp, {64, 176}, {{&gate_exp, 1}}},
        GroupLockCase{"fixed_SDC_hashnode", &atp_sdc_hashnode, {176}, {{&gate_queue, 1}}},
        GroupLockCase{"fixed_qsortDDarray", &atp_qsortDD_array, {176}, {{&gate_queue, 1}}},
        GroupLockCase{"outside_the_map", nullptr, {176}, {{&gate_queue, 1}}}),
    [](const ::testing::TestParamInfo<GroupLockCase>& info) { return std::string(info.param.name); });

TEST(GroupLockNesting, AfterUnlockTheThreadHoldsWhatItHeldBefore) {
  ASSERT_TRUE(pgm_memory_init());
  lock_level_error_detect = TRUE;
  array_lockw(atp_statdev);  // level 48 held by the caller
  const std::vector<WORD> before = held_levels();
  pgm_mem_lock(atp_signal_hashnode);
  pgm_mem_unlock(atp_signal_hashnode);
  EXPECT_EQ(before, held_levels());
  EXPECT_EQ(1, hold_count(&gate_status_device));
  array_unlockw(atp_statdev);
  EXPECT_EQ(0, hold_count(&gate_status_device));
  lock_level_error_detect = FALSE;
}

// Requests on several groups at once, with growth, while a reader walks one of the
// growing arrays: no deadlock, no lost or doubled element, contents intact.
TEST(GroupLockConcurrency, RequestsOnSeveralGroupsWhileTheyGrow) {
  ASSERT_TRUE(pgm_memory_init());
  const MEMHDL arrays[] = {atp_signal, atp_router_input, atp_var, atp_queue};
  constexpr WORD kPerThread = 1500;
  std::atomic<bool> writers_done{false};
  std::atomic<long> bad_reads{0};
  std::vector<std::thread> threads;
  for (MEMHDL t : arrays) {
    threads.emplace_back([t] {
      for (WORD i = 0; i < kPerThread; ++i) {
        MEMIDX e = array_element_assign(t);
        ASSERT_NE(WORD_NONE, e);
        auto* p = static_cast<WORD*>(array_lock_element(t, e, __FILE__, __LINE__));
        ASSERT_NE(nullptr, p);
        *p = static_cast<WORD>(e + 1);
        array_unlock_element(t, __FILE__, __LINE__);
      }
    });
  }
  std::thread reader([&] {
    while (!writers_done) {
      for (WORD i = 0; array_scan2(atp_signal, &i); ++i) {
        auto* p = static_cast<WORD*>(array_lock_element(atp_signal, i, __FILE__, __LINE__));
        if (p) {
          if (*p != 0 && *p != i + 1) ++bad_reads;
          array_unlock_element(atp_signal, __FILE__, __LINE__);
        }
      }
    }
  });
  for (auto& th : threads) th.join();
  writers_done = true;
  reader.join();
  EXPECT_EQ(0, bad_reads.load());
  for (MEMHDL t : arrays) {
    EXPECT_EQ(kPerThread, array_used(t)) << t;
    for (WORD e = 0; e < kPerThread; ++e) {
      ASSERT_EQ(1, array_item_used(t, e)) << t;
      ASSERT_EQ(e + 1, *reinterpret_cast<const WORD*>(static_cast<const BYTE*>(array_info[t].memory) +
                                                      size_t{e} * array_info[t].element_size));
    }
  }
  EXPECT_EQ(0, hold_count(&gate_queue));
  EXPECT_EQ(0, hold_count(&gate_router));
}

// ---- Usage dump ----

// Splits the child's output at the markers "<call N=R>" printed after each call.
struct DumpPages {
  std::vector<std::string> pages;
  std::vector<int> results;
};

DumpPages parse_pages(const std::string& output) {
  DumpPages d;
  size_t from = 0;
  for (;;) {
    size_t mark = output.find("<call ", from);
    if (mark == std::string::npos) break;
    size_t eq = output.find('=', mark);
    size_t end = output.find('>', mark);
    d.pages.push_back(output.substr(from, mark - from));
    d.results.push_back(std::stoi(output.substr(eq + 1, end - eq - 1)));
    from = end + 1;
  }
  return d;
}

size_t usage_lines(const std::string& page) { return count_of(page, " used ("); }

// Runs a whole dump in a child after `prepare`, one marker per call.
DumpPages run_dump(const std::function<void()>& prepare) {
  auto r = fatal_off([&] {
    pgm_memory_init();
    prepare();
    BOOL more = dump_pgm_memory_usage(TRUE);
    int call = 1;
    MEMTEST_MARK("<call %d=%d>", call, more);
    while (more && call < 10) {
      more = dump_pgm_memory_usage(FALSE);
      MEMTEST_MARK("<call %d=%d>", ++call, more);
    }
  });
  EXPECT_TRUE(r.exited) << r.output;
  return parse_pages(r.output);
}

TEST(UsageDump, FortyFiveVisibleArraysTakeThreeCalls) {
  // The 8 byte buffers always count as in use; one element in 37 managed arrays
  // makes 45 visible rows.
  DumpPages d = run_dump([] {
    int assigned = 0;
    for (WORD row = 0; row < PGM_MEM_ROWS && assigned < 37; ++row) {
      if (array_def[row].size_init < 2) continue;
      array_element_assign(*array_def[row].hdlptr);
      ++assigned;
    }
  });
  ASSERT_EQ(3u, d.pages.size());
  EXPECT_EQ((std::vector<int>{1, 1, 0}), d.results);
  EXPECT_EQ(20u, usage_lines(d.pages[0]));
  EXPECT_EQ(20u, usage_lines(d.pages[1]));
  EXPECT_EQ(5u, usage_lines(d.pages[2]));
  for (const std::string& page : d.pages) EXPECT_EQ(0u, page.find("\n\nMemory usage")) << page;
  EXPECT_EQ(0u, count_of(d.pages[1], "total dynamic memory"));
  EXPECT_EQ(1u, count_of(d.pages[2], "total dynamic memory"));
  EXPECT_EQ(1u, count_of(d.pages[2], "\nLargest available virtmemblock: "));
}

TEST(UsageDump, LinesShowUseAndCountEveryArraysBytes) {
  long total = 0;
  DumpPages d = run_dump([] {
    for (int i = 0; i < 3; ++i) array_element_assign(atp_var);
  });
  ASSERT_TRUE(pgm_memory_init());
  for (WORD row = 0; row < PGM_MEM_ROWS; ++row) total += long{*array_def[row].count} * long{*array_def[row].size};
  ASSERT_EQ(1u, d.pages.size());
  const std::string& page = d.pages[0];
  // Only the variable array and the byte buffers are in use.
  EXPECT_EQ(9u, usage_lines(page)) << page;
  char line[160];
  snprintf(line, sizeof line, "\n31: %-17s %04d of %04d used (%03d%%) sz:%04d lc:0 tot:%ld", "var", 3, 512, 0,
           static_cast<int>(psz_var), 3L * psz_var);
  EXPECT_EQ(1u, count_of(page, line)) << page;
  EXPECT_EQ(1u, count_of(page, "\n62: qsortDDarray      1024 of 1024 used (100%) sz:0001 lc:0 tot:1024")) << page;
  EXPECT_EQ(1u, count_of(page, "\ntotal dynamic memory " + std::to_string(total) + " bytes")) << page;
}

TEST(UsageDump, VerbosityBitZeroShowsEveryArray) {
  DumpPages d = run_dump([] { debug_output_verbosity = 0x1; });
  ASSERT_EQ(4u, d.pages.size());
  EXPECT_EQ((std::vector<int>{1, 1, 1, 0}), d.results);
  EXPECT_EQ(20u, usage_lines(d.pages[0]));
  EXPECT_EQ(19u, usage_lines(d.pages[3]));
  EXPECT_EQ(1u, count_of(d.pages[0], "\n00: router            0000 of 0002 used (000%)"));
}

TEST(UsageDump, MemoryFiguresGoToTheInformationBuffer) {
  debug_info_buffer[0] = '\0';
  debug_info_buffer_length = 0;
  dump_memory_size(TRUE);
  const std::string info = debug_info_buffer;
  EXPECT_EQ(0u, info.find("\nMemory found on startup\nInstalled memory:               ")) << info;
  for (const char* label : {"\nInital memory:                  ", "\nAvailable virtmem:              ",
                            "\nLargest available virtmemblock: "}) {
    EXPECT_EQ(1u, count_of(info, label)) << label;
  }
  EXPECT_GT(get_memory_size(), 0u);
  debug_info_buffer[0] = '\0';
  debug_info_buffer_length = 0;
}

TEST(UsageDump, ElementDumpShowsTheBytesOfElementsInUse) {
  auto r = fatal_off([] {
    pgm_memory_init();
    MEMIDX e = array_element_assign(atp_queue);
    auto* p = static_cast<BYTE*>(array_lock_element(atp_queue, e, __FILE__, __LINE__));
    const BYTE bytes[6] = {0x01, 0x02, 0xab, 0xcd, 0xff, 0x10};
    memcpy(p, bytes, sizeof bytes);
    array_unlock_element(atp_queue, __FILE__, __LINE__);
    pgm_memory_dump("queue nodes", PMR_QUEUE);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(1u, count_of(r.output, "queue nodes")) << r.output;
  const std::string dump = r.output.substr(r.output.find("queue nodes") + 11);
  EXPECT_EQ(1u, count_of(dump, "01 02 ab cd ff 10 ")) << dump;
  // Only the element in use: six bytes in all.
  // Byte tokens only (a time stamp may head the element's line).
  const std::regex byte("(^|[ \n])[0-9a-f]{2}(?= )");
  EXPECT_EQ(6, std::distance(std::sregex_iterator(dump.begin(), dump.end(), byte), std::sregex_iterator()));
}

}  // namespace

}  // namespace QMX_UNITY_ID
