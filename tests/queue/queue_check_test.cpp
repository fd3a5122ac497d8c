// Head checks, broken caller contracts and the diagnostics: the "queue invalid" line
// with each operation's check code, the dump and the FATAL report (stopping the
// process with the fatal switch on); with the switch off, operations on corrupt heads
// and bad indices go on without touching any node outside the pool (0xFFFF
// included); pool dumps of healthy, looping and held chains; the per-operation log
// lines; the long-search report.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "queue/qdebug.h"
#include "queue_test_util.h"
#include "queue_variants.h"

namespace QMX_UNITY_ID {

namespace {

using queuetest::capture_debug_file;
using queuetest::count_of;
using queuetest::FatalOff;
using queuetest::NONE;

class QueueCheckTest : public queuetest::QueueTest {};

// A 16-bit list of the given objects.
QUEUE_START make_list(std::initializer_list<WORD> objects) {
  QUEUE_START h{NONE, NONE};
  for (WORD o : objects) EXPECT_EQ(_queue_after(o, h.end, &h.start, &h.end, QMX_HERE), TRUE);
  return h;
}

std::vector<WORD> objects_of(const QUEUE_START& h) {
  std::vector<WORD> out;
  for (WORD q = h.start; q != NONE && out.size() < 1000;) {
    WORD o = 0;
    q = queue_forward(&o, q);
    out.push_back(o);
  }
  return out;
}

std::vector<WORD> objects_backward(const QUEUE_START& h) {
  std::vector<WORD> out;
  for (WORD q = h.end; q != NONE && out.size() < 1000;) {
    WORD o = 0;
    q = queue_reverse(&o, q);
    out.push_back(o);
  }
  return out;
}

// Direct access to a node of the 16-bit pool, to build damaged chains.
void set_links(WORD node, WORD next, WORD prev) {
  QUEUE* base = static_cast<QUEUE*>(_array_lock(atp_queue, QMX_HERE));
  base[node].next = next;
  base[node].prev = prev;
  _array_unlock(atp_queue, QMX_HERE);
}

// ---- Head check with the fatal switch on: the process stops ----

struct CheckCase {
  const char* operation;
  int code;
  const char* position;  // file named in the line: the caller's, or the queue module's
  std::function<void(WORD* start, WORD* end, WORD node)> call;
};

const std::vector<CheckCase>& check_cases() {
  static const std::vector<CheckCase> table = {
      {"_queue_before_nodup", 1, "queue_check_test.cpp",
       [](WORD* s, WORD* e, WORD n) { _queue_before_nodup(1, n, s, e, QMX_HERE); }},
      {"_queue_after_nodup", 2, "queue_check_test.cpp",
       [](WORD* s, WORD* e, WORD n) { _queue_after_nodup(1, n, s, e, QMX_HERE); }},
      {"_queue_before", 3, "queue_check_test.cpp",
       [](WORD* s, WORD* e, WORD n) { _queue_before(1, n, s, e, QMX_HERE); }},
      {"_queue_after", 4, "queue_check_test.cpp", [](WORD* s, WORD* e, WORD n) { _queue_after(1, n, s, e, QMX_HERE); }},
      {"_unqueue", 5, "queue_check_test.cpp", [](WORD* s, WORD* e, WORD n) { _unqueue(nullptr, n, s, e, QMX_HERE); }},
      {"queue_unlink", 1, "queue.cpp", [](WORD* s, WORD* e, WORD n) { queue_unlink(nullptr, n, s, e); }},
      {"queue_link_after", 1, "queue.cpp",
       [](WORD* s, WORD* e, WORD n) {
         QUEUE_START other = make_list({9});
         const WORD held = other.start;
         queue_unlink(nullptr, held, &other.start, &other.end);
         queue_link_after(held, n, s, e);
       }},
      {"queue_append_after", 0, "queue.cpp",
       [](WORD* s, WORD* e, WORD n) {
         QUEUE_START src = make_list({7, 8});
         queue_append_after(n, src.start, s, e, &src.start, &src.end);
       }},
      {"_queueDW_after", 4, "queue_check_test.cpp",
       [](WORD* s, WORD* e, WORD) { _queueDW_after(1, *e, s, e, QMX_HERE); }},
      {"_queueMSG_before_nodup", 1, "queue_check_test.cpp",
       [](WORD* s, WORD* e, WORD) { _queueMSG_before_nodup(1, nullptr, 0, *e, s, e, QMX_HERE); }},
      {"__queueBM_after", 4, "queue_check_test.cpp",
       [](WORD* s, WORD* e, WORD n) {
         static QUEUEBM_START head;
         queueBM_setup(&head);
         __queueBM_after(&head, 3, n, s, e, QMX_HERE);
       }},
      {"_unqueueCFGBUF", 5, "queue_check_test.cpp",
       [](WORD* s, WORD* e, WORD) {
         _unqueueCFGBUF(nullptr, nullptr, 0, nullptr, nullptr, nullptr, *e, s, e, QMX_HERE);
       }},
      {"queueTally_unlink", 1, "queuetly.cpp", [](WORD* s, WORD* e, WORD) { queueTally_unlink(nullptr, *e, s, e); }},
  };
  return table;
}

class HeadCheckFatalTest : public QueueCheckTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(HeadCheckFatalTest, CorruptHeadWritesQueueInvalidWithItsCodeTheDumpAndStops) {
  const CheckCase& c = check_cases()[GetParam()];
  SCOPED_TRACE(c.operation);
  const auto r = qmxtest::run_in_child([&] {
    queuetest::use_stand_in_helpers();
    error_fatal = TRUE;
    QUEUE_START bystander = make_list({1, 2, 3});  // a healthy chain for the dump to show
    (void)bystander;
    // The list's start says empty while its end names a node.
    QUEUE_START corrupt = make_list({4});
    corrupt.start = NONE;
    c.call(&corrupt.start, &corrupt.end, corrupt.end);
    printf("\nstill running\n");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("FATAL ERROR"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("still running"), std::string::npos) << "the FATAL report did not stop the process";
  // The debug file, opened for the check, holds the line with the operation's code,
  // the dump of the 16-bit pool and the FATAL report.
  const std::string file = queuetest::read_text(queuetest::debug_file_path());
  const std::string line = "queue invalid (" + std::to_string(c.code) + ") " + c.position + "-";
  const size_t at = file.find(line);
  ASSERT_NE(at, std::string::npos) << file;
  const size_t dump = file.find("Queue #001 at qidx 0 has 3 element(s) (Err = 0)", at);
  ASSERT_NE(dump, std::string::npos) << file;
  EXPECT_NE(file.find("FATAL", dump), std::string::npos) << file;
}

INSTANTIATE_TEST_SUITE_P(Operations, HeadCheckFatalTest, ::testing::Range<size_t>(0, check_cases().size()),
                         [](const auto& info) { return std::string(check_cases()[info.param].operation); });

// ---- Fatal switch off: operations go on without touching nodes outside the pool ----

struct Damage {
  const char* name;
  bool start_lost;  // true: start 0xFFFF, end a node; false: start a node, end 0xFFFF
};

struct Operation {
  const char* name;
  std::function<void(QUEUE_START& h)> run;
};

const std::vector<Operation>& damaged_head_operations() {
  static const std::vector<Operation> table = {
      {"after_end", [](QUEUE_START& h) { _queue_after(50, h.end, &h.start, &h.end, QMX_HERE); }},
      {"after_start", [](QUEUE_START& h) { _queue_after(51, h.start, &h.start, &h.end, QMX_HERE); }},
      {"before_start", [](QUEUE_START& h) { _queue_before(52, h.start, &h.start, &h.end, QMX_HERE); }},
      {"before_end", [](QUEUE_START& h) { _queue_before(53, h.end, &h.start, &h.end, QMX_HERE); }},
      {"nodup_end", [](QUEUE_START& h) { _queue_after_nodup(54, h.end, &h.start, &h.end, QMX_HERE); }},
      {"sorted",
       [](QUEUE_START& h) { _queue_insert(55, &h.start, &h.end, queuetest::compare_values<WORD>, QMX_HERE); }},
      {"unqueue_start", [](QUEUE_START& h) { _unqueue(nullptr, h.start, &h.start, &h.end, QMX_HERE); }},
      {"unqueue_end", [](QUEUE_START& h) { _unqueue(nullptr, h.end, &h.start, &h.end, QMX_HERE); }},
      {"unlink_end",
       [](QUEUE_START& h) {
         const WORD node = h.end;
         if (queue_unlink(nullptr, node, &h.start, &h.end)) queue_release(node);
       }},
      {"reinsert",
       [](QUEUE_START& h) {
         QUEUE_START tmp = make_list({56});
         WORD node = tmp.start;
         queue_unlink(nullptr, node, &tmp.start, &tmp.end);
         if (!queue_reinsert(node, &h.start, &h.end)) queue_release(node);
       }},
      {"link_after_end",
       [](QUEUE_START& h) {
         QUEUE_START tmp = make_list({57});
         WORD node = tmp.start;
         queue_unlink(nullptr, node, &tmp.start, &tmp.end);
         if (!queue_link_after(node, h.end, &h.start, &h.end)) queue_release(node);
       }},
      {"link_before_start",
       [](QUEUE_START& h) {
         QUEUE_START tmp = make_list({58});
         WORD node = tmp.start;
         queue_unlink(nullptr, node, &tmp.start, &tmp.end);
         if (!queue_link_before(node, h.start, &h.start, &h.end)) queue_release(node);
       }},
      {"append_after_end",
       [](QUEUE_START& h) {
         QUEUE_START src = make_list({59, 60});
         queue_append_after(h.end, src.start, &h.start, &h.end, &src.start, &src.end);
       }},
      {"append_from_damaged",
       [](QUEUE_START& h) {
         QUEUE_START dst = make_list({61});
         queue_append_after(dst.end, h.start == NONE ? h.end : h.start, &dst.start, &dst.end, &h.start, &h.end);
       }},
      {"forward_reverse_search",
       [](QUEUE_START& h) {
         WORD o = 0;
         queue_forward(&o, h.start);
         queue_reverse(&o, h.end);
         queue_search(&o, h.start);
       }},
  };
  return table;
}

class DamagedHeadTest : public QueueCheckTest, public ::testing::WithParamInterface<std::tuple<bool, size_t>> {};

// The corrupt list holds two nodes, and a bystander list of five nodes sits in the
// same pool: whatever the operation does with the corrupt head, the bystander keeps
// its nodes and links, and no node outside the pool is read or written (such an
// access would end the test program: the pool's address space past its nodes is not
// mapped).
TEST_P(DamagedHeadTest, OperationGoesOnAndTouchesOnlyNodesOfThePool) {
  const auto& [start_lost, op_index] = GetParam();
  const Operation& op = damaged_head_operations()[op_index];
  FatalOff fatal_off;
  QUEUE_START bystander = make_list({100, 101, 102, 103, 104});
  QUEUE_START h = make_list({1, 2});
  if (start_lost)
    h.start = NONE;
  else
    h.end = NONE;

  op.run(h);

  EXPECT_EQ(objects_of(bystander), (std::vector<WORD>{100, 101, 102, 103, 104}));
  EXPECT_EQ(objects_backward(bystander), (std::vector<WORD>{104, 103, 102, 101, 100}));
  // The dump finds no chain running into another: the corrupt list damaged nothing
  // beyond its own nodes.
  const std::string dump = capture_debug_file([] { queue_dump("after", FALSE); });
  EXPECT_EQ(dump.find("has Error(s)"), std::string::npos) << dump;
}

INSTANTIATE_TEST_SUITE_P(Operations, DamagedHeadTest,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Range<size_t>(0, damaged_head_operations().size())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "start_lost_" : "end_lost_") +
                                  damaged_head_operations()[std::get<1>(info.param)].name;
                         });

struct BadIndexCase {
  const char* name;
  std::function<BOOL(QUEUE_START& h, WORD held)> call;
};

// Broken contracts on a healthy two-node list: each is reported FATAL (the switch is
// off, so it returns) and changes nothing.
TEST_F(QueueCheckTest, BadIndicesAreRefusedWithoutTouchingNodes) {
  const std::vector<BadIndexCase> cases = {
      {"insert current 0xFFFF", [](QUEUE_START& h, WORD) { return _queue_after(9, NONE, &h.start, &h.end, QMX_HERE); }},
      {"insert current beyond pool",
       [](QUEUE_START& h, WORD) { return _queue_before(9, 5000, &h.start, &h.end, QMX_HERE); }},
      {"unqueue beyond pool", [](QUEUE_START& h, WORD) { return _unqueue(nullptr, 6000, &h.start, &h.end, QMX_HERE); }},
      {"unlink beyond pool", [](QUEUE_START& h, WORD) { return queue_unlink(nullptr, 300, &h.start, &h.end); }},
      {"link node 0xFFFF", [](QUEUE_START& h, WORD) { return queue_link_after(NONE, h.end, &h.start, &h.end); }},
      {"link current 0xFFFF",
       [](QUEUE_START& h, WORD held) { return queue_link_before(held, NONE, &h.start, &h.end); }},
      {"reinsert 0xFFFF", [](QUEUE_START& h, WORD) { return queue_reinsert(NONE, &h.start, &h.end); }},
      {"reinsert beyond pool", [](QUEUE_START& h, WORD) { return queue_reinsert(7000, &h.start, &h.end); }},
      {"append after beyond pool",
       [](QUEUE_START& h, WORD) {
         QUEUE_START src = make_list({77});
         BOOL r = queue_append_after(4000, src.start, &h.start, &h.end, &src.start, &src.end);
         _unqueue(nullptr, src.start, &src.start, &src.end, QMX_HERE);
         return r;
       }},
  };
  FatalOff fatal_off;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QUEUE_START h = make_list({1, 2});
    QUEUE_START spare = make_list({3});
    const WORD held = spare.start;
    ASSERT_EQ(queue_unlink(nullptr, held, &spare.start, &spare.end), TRUE);
    const WORD free_before = array_available(atp_queue);
    EXPECT_EQ(c.call(h, held), FALSE);
    EXPECT_EQ(objects_of(h), (std::vector<WORD>{1, 2}));
    EXPECT_EQ(objects_backward(h), (std::vector<WORD>{2, 1}));
    EXPECT_EQ(array_available(atp_queue), free_before);
    queue_release(held);
    while (h.start != NONE) _unqueue(nullptr, h.start, &h.start, &h.end, QMX_HERE);
  }
}

TEST_F(QueueCheckTest, EmptyListRemovalsFailAndAreReported) {
  FatalOff fatal_off;
  QUEUE_START h = make_list({1});
  const WORD node = h.start;
  QUEUE_START empty{NONE, NONE};
  const std::string text = capture_debug_file([&] {
    EXPECT_EQ(_unqueue(nullptr, NONE, &empty.start, &empty.end, QMX_HERE), FALSE);
    EXPECT_EQ(_unqueue(nullptr, node, &empty.start, &empty.end, QMX_HERE), FALSE);
    EXPECT_EQ(queue_unlink(nullptr, node, &empty.start, &empty.end), FALSE);
  });
  EXPECT_NE(text.find("Attempt to unlink from empty queue"), std::string::npos) << text;
  EXPECT_NE(text.find("FATAL"), std::string::npos) << text;
  EXPECT_EQ(objects_of(h), (std::vector<WORD>{1})) << "a removal from another, empty head freed this list's node";
}

// ---- Dumps ----

TEST_F(QueueCheckTest, DumpReportsEachChainWithItsHeadAndCount) {
  QUEUE_START a = make_list({10, 11, 12});  // nodes 0, 1, 2
  QUEUE_START b = make_list({20, 21});      // nodes 3, 4
  QUEUE_START c = make_list({30});          // node 5, then held
  ASSERT_EQ(queue_unlink(nullptr, c.start, &c.start, &c.end), TRUE);
  // A chain whose lowest node is in its middle is reported once, from its head.
  ASSERT_EQ(_queue_before(40, a.start, &a.start, &a.end, QMX_HERE), TRUE);  // node 6 before node 0
  BOOL result = TRUE;
  const std::string text = capture_debug_file([&] { result = queue_dump("Standard queue dump", TRUE); });
  EXPECT_EQ(result, FALSE);
  EXPECT_NE(text.find("Standard queue dump"), std::string::npos);
  EXPECT_NE(text.find("Queue #001 at qidx 6 has 4 element(s) (Err = 0)"), std::string::npos) << text;
  EXPECT_NE(text.find("Queue #002 at qidx 3 has 2 element(s) (Err = 0)"), std::string::npos) << text;
  EXPECT_NE(text.find("Queue #003 at qidx 5 has 1 element(s) (Err = 0)"), std::string::npos) << text;
  EXPECT_NE(text.find("0:fwd 0 1 2 rev 6 "), std::string::npos) << text;
  EXPECT_EQ(count_of(text, "Queue #"), 3u);
  (void)b;
}

TEST_F(QueueCheckTest, DumpReportsALoopOnceAndEnds) {
  QUEUE_START loop = make_list({1, 2});  // nodes 0 and 1
  set_links(0, 1, 1);
  set_links(1, 0, 0);
  QUEUE_START fine = make_list({3});
  BOOL result = FALSE;
  const std::string text = capture_debug_file([&] { result = queue_dump("", FALSE); });
  EXPECT_NE(text.find("Queue #001 at qidx 0 has Error(s) at 1"), std::string::npos) << text;
  EXPECT_EQ(count_of(text, "has Error(s)"), 1u) << text;
  EXPECT_NE(text.find("Queue #002 at qidx 2 has 1 element(s) (Err = 0)"), std::string::npos) << text;
  EXPECT_EQ(result, FALSE) << "the last chain reported was healthy";
  _unqueue(nullptr, fine.start, &fine.start, &fine.end, QMX_HERE);
  capture_debug_file([&] { result = queue_dump("", FALSE); });
  EXPECT_EQ(result, TRUE) << "the last chain reported had errors";
  (void)loop;
}

TEST_F(QueueCheckTest, ObjectDumpOfASelfLinkedNodeIsReportedAndEnds) {
  FatalOff fatal_off;
  QUEUE_START h = make_list({5, 6});
  set_links(h.end, h.end, h.start);
  const std::string text = capture_debug_file([&] { queue_object_dump("chain", h.start, h.end); });
  EXPECT_NE(text.find("chain thid="), std::string::npos) << text;
  EXPECT_EQ(count_of(text, "idx=00005 "), 1u) << text;
  EXPECT_EQ(count_of(text, "idx=00006 "), 1u) << text;
  EXPECT_NE(text.find("qdx=00001 qprv=00000  qnxt=00001 "), std::string::npos) << text;
  EXPECT_NE(text.find("FATAL"), std::string::npos) << text;
}

TEST_F(QueueCheckTest, DumpAllWritesEveryPoolTitleInOrder) {
  const std::string text = capture_debug_file([] { queue_dump_all(FALSE); });
  const char* titles[] = {"Standard queue dump", "queue dump",     "CFG queue dump", "Msg queue dump",  "BM queue dump",
                          "BMX queue dump",      "Buf queue dump", "PRM queue dump", "Event queue dump"};
  size_t at = 0;
  for (const char* t : titles) {
    const size_t found = text.find(std::string("\n") + t, at);
    ASSERT_NE(found, std::string::npos) << t;
    at = found + 1;
  }
}

// ---- Log lines and reports ----

TEST_F(QueueCheckTest, QueueMonitorLogsInsertsAndUnqueuesOnlyWithItsVerbosityBit) {
  debug_flag[48] = TRUE;
  debug_output_verbosity = 1;
  QUEUE_START h{NONE, NONE};
  std::string text = capture_debug_file([&] { _queue_after(1, h.end, &h.start, &h.end, "dir/caller.cpp", 77); });
  EXPECT_EQ(text.find("queue  ["), std::string::npos) << "logged without verbosity bit 2";

  debug_output_verbosity = 2;
  text = capture_debug_file([&] {
    _queue_after(2, h.end, &h.start, &h.end, "dir/caller.cpp", 78);
    _unqueue(nullptr, h.start, &h.start, &h.end, "dir/remover.cpp", 90);
    _unqueue(nullptr, NONE, &h.start, &h.end, "dir/remover.cpp", 91);
  });
  EXPECT_NE(text.find("queue  [0001]      caller.cpp:  78 thrd:"), std::string::npos) << text;
  EXPECT_NE(text.find("unqueue[0000]     remover.cpp:90 thrd:"), std::string::npos) << text;
  EXPECT_EQ(text.find("remover.cpp:91"), std::string::npos) << "an unqueue of 0xFFFF logged";
  _unqueue(nullptr, h.start, &h.start, &h.end, QMX_HERE);
}

TEST_F(QueueCheckTest, TallyInsertLogAddsTheEntryUnderItsOwnFlag) {
  debug_flag[114] = TRUE;
  debug_output_verbosity = 2;
  QUEUE_START h{NONE, NONE};
  TALLY_QUEUE e{TOOBJ_UMD, 0x2A, 0};
  const std::string text =
      capture_debug_file([&] { _queueTally_after(&e, h.end, &h.start, &h.end, "t/tally.cpp", 12); });
  EXPECT_NE(text.find("       tally.cpp:  12 thrd:"), std::string::npos) << text;
  EXPECT_NE(text.find("type=5 idx=2a "), std::string::npos) << text;
  _unqueueTally(nullptr, h.start, &h.start, &h.end, QMX_HERE);
}

TEST_F(QueueCheckTest, SearchPassingAThousandNodesIsReportedUnderFlag111) {
  debug_flag[111] = TRUE;
  QUEUE_START h{NONE, NONE};
  for (WORD i = 0; i < 1001; ++i) ASSERT_EQ(_queue_after(i, h.end, &h.start, &h.end, QMX_HERE), TRUE);
  struct Case {
    WORD sought;
    bool reported;
  };
  // Object 999 sits behind 999 other nodes, object 1000 behind 1,000; 5000 is absent (1,001 passed).
  for (const Case& c : {Case{999, false}, Case{1000, true}, Case{5000, true}}) {
    WORD sought = c.sought;
    BOOL found = FALSE;
    const std::string text = capture_debug_file([&] { found = queue_search(&sought, h.start); });
    EXPECT_EQ(found, c.sought < 1001 ? TRUE : FALSE);
    EXPECT_EQ(text.find("queue search too long") != std::string::npos, c.reported) << c.sought;
  }
  debug_flag[111] = FALSE;
  WORD sought = 5000;
  const std::string quiet = capture_debug_file([&] { queue_search(&sought, h.start); });
  EXPECT_EQ(quiet.find("queue search too long"), std::string::npos);
  while (h.start != NONE) _unqueue(nullptr, h.start, &h.start, &h.end, QMX_HERE);
}

// ---- Steps for callers that hold the pointer lock, and the 32-bit walk diagnostics ----

TEST_F(QueueCheckTest, LockedUnqueueStepsRemoveUnderTheCallersPointerLock) {
  QUEUE_START h = make_list({1, 2});
  QUEUEBM_START bm;
  queueBM_setup(&bm);
  ASSERT_EQ(__queueBM_after(&bm, 9, bm.end, &bm.start, &bm.end, QMX_HERE), TRUE);
  QUEUE_START m{NONE, NONE};
  const BYTE body[2] = {5, 6};
  ASSERT_EQ(_queueMSG_after(3, body, 2, m.end, &m.start, &m.end, QMX_HERE), TRUE);

  WORD o = 0;
  QUEUE* base = static_cast<QUEUE*>(_array_lock(atp_queue, QMX_HERE));
  EXPECT_EQ(__unqueue(&o, h.start, &h.start, &h.end, base, QMX_HERE), TRUE);
  EXPECT_EQ(o, 1);
  EXPECT_EQ(___unqueueBM(&bm, &o, bm.start, &bm.start, &bm.end, base, QMX_HERE), TRUE);
  EXPECT_EQ(o, 9);
  _array_unlock(atp_queue, QMX_HERE);
  EXPECT_EQ(queueBM_queued(&bm, 9), FALSE);
  EXPECT_EQ(queueBM_count(&bm), 0);
  EXPECT_EQ(objects_of(h), (std::vector<WORD>{2}));

  QUEUE_MSG* msg = static_cast<QUEUE_MSG*>(_array_lock(atp_queueMSG, QMX_HERE));
  WORD type = 0;
  BYTE out[2] = {};
  EXPECT_EQ(__unqueueMSG(&type, out, 2, m.start, &m.start, &m.end, msg, QMX_HERE), TRUE);
  _array_unlock(atp_queueMSG, QMX_HERE);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(out[1], 6);
  EXPECT_EQ(m.start, NONE);
  EXPECT_EQ(array_available(atp_queueMSG), array_allocated(atp_queueMSG));
}

TEST_F(QueueCheckTest, EventPayloadIsStoredAndReadThroughTheLockedPool) {
  QUEUE_START q{NONE, NONE};
  ASSERT_EQ(_queueEvent_after(1, nullptr, 0, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  const auto body = std::vector<BYTE>(90, 0x33);
  queueEvent_lockw();
  QUEUE_EVENT* base = static_cast<QUEUE_EVENT*>(_array_lock(atp_queueEvent, QMX_HERE));
  queue_event_set_object(8, body.data(), 90, base, q.start);
  queue_event_set_object(8, body.data(), 90, base, -1);  // outside the pool: nothing happens
  queue_event_set_object(8, body.data(), 90, base, 70000);
  WORD type = 0;
  std::vector<BYTE> out(100, 0);
  queue_event_get_object(&type, out.data(), 100, base, q.start);
  const WORD stored = base[q.start].object.message_length;
  _array_unlock(atp_queueEvent, QMX_HERE);
  queueEvent_unlockw();
  EXPECT_EQ(type, 8);
  EXPECT_EQ(stored, 80);
  EXPECT_EQ(out[79], 0x33);
  EXPECT_EQ(out[80], 0) << "a read copied more than 80 bytes";
  _queue_lock();
  EXPECT_EQ(_unqueueEvent(nullptr, nullptr, 0, q.start, &q.start, &q.end, QMX_HERE), TRUE);
  _queue_unlock();
}

TEST_F(QueueCheckTest, DwordWalkDiagnosticsFollowBothDirections) {
  QUEUE_START h{NONE, NONE};
  for (DWORD v : {10u, 20u, 30u}) ASSERT_EQ(_queueDW_after(v, h.end, &h.start, &h.end, QMX_HERE), TRUE);
  const WORD middle = queueDW_forward(nullptr, h.start);
  FatalOff fatal_off;
  std::string text = queuetest::capture_debug_file([&] {
    EXPECT_EQ(_queue_test1("chk", h.start, h.end, "dir/caller.cpp", 5), TRUE);
    EXPECT_EQ(_queue_index_search("idx", middle, h.start, h.end, QMX_HERE), TRUE);
    EXPECT_EQ(_queue_index_search("idx", 100, h.start, h.end, QMX_HERE), FALSE);
    _queue_print("prt", h.start, h.end, "dir/caller.cpp", 6);
  });
  EXPECT_NE(text.find("_queue_test1 caller.cpp "), std::string::npos) << text;
  EXPECT_NE(text.find("chk:forward 65535>00>01 00>01>02 01>02>65535 "), std::string::npos) << text;
  EXPECT_NE(text.find("chk:reverse 01<02<65535 00<01<02 65535<00<01 "), std::string::npos) << text;
  EXPECT_NE(text.find("_queue_print caller.cpp "), std::string::npos) << text;
  EXPECT_NE(text.find("start=0 end=2 "), std::string::npos) << text;
  EXPECT_EQ(text.find("FATAL"), std::string::npos) << text;

  // Break the backward chain: node 2 no longer points back to the middle node.
  QUEUE_DW* base = static_cast<QUEUE_DW*>(_array_lock(atp_queueDW, QMX_HERE));
  base[h.end].prev = NONE;
  _array_unlock(atp_queueDW, QMX_HERE);
  text = queuetest::capture_debug_file([&] {
    EXPECT_EQ(_queue_test1("chk", h.start, h.end, "dir/caller.cpp", 7), FALSE);
    EXPECT_EQ(_queue_index_search("idx", middle, h.start, h.end, QMX_HERE), TRUE);
  });
  EXPECT_NE(text.find("queue linked list corrupted"), std::string::npos) << text;
  EXPECT_NE(text.find("caller.cpp-7"), std::string::npos) << "the corruption is reported at the caller" << text;
  EXPECT_GE(count_of(text, "FATAL"), 2u) << text;
}

}  // namespace

}  // namespace QMX_UNITY_ID
