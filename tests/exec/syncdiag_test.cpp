// Synchronisation diagnostics: the wait log's lists and its two dumps.
#include "exec/syncdiag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <vector>

#include "exec/handle.h"
#include "exec/thread.h"
#include "exec_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;

// Walks one list from its start through the given link function, so it serves both kinds of links.
// The limit of 10 ends the walk if a damaged list loops; the result then differs from the expected
// cells instead of hanging the test.
std::vector<DWORD> forward(const WIN32_SYNC_QUEUE& q, DWORD (*next)(DWORD)) {
  std::vector<DWORD> out;
  for (DWORD c = q.start; c != WIN32_SYNC_NONE && out.size() < 10; c = next(c)) out.push_back(c);
  return out;
}

// Walks from the end through the back links. An insertion can set the forward links correctly and
// the back links wrongly, so the tests compare both directions.
std::vector<DWORD> backward(const WIN32_SYNC_QUEUE& q, DWORD (*prev)(DWORD)) {
  std::vector<DWORD> out;
  for (DWORD c = q.end; c != WIN32_SYNC_NONE && out.size() < 10; c = prev(c)) out.push_back(c);
  return out;
}

TEST(SyncLists, ThreadLinksInsertBeforeAfterAndRemove) {
  WIN32_SYNC_QUEUE q{WIN32_SYNC_NONE, WIN32_SYNC_NONE};
  // On an empty list q.end is WIN32_SYNC_NONE, and the first cell becomes both start and end. The
  // four calls then give 30001; 30001, 30003; 30001, 30002, 30003; and last 30000 in front,
  // covering append, middle and head.
  win32ThreadList_queue_after(&q, q.end, 30001);
  win32ThreadList_queue_after(&q, q.end, 30003);
  win32ThreadList_queue_before(&q, 30003, 30002);
  win32ThreadList_queue_before(&q, q.start, 30000);
  EXPECT_EQ((std::vector<DWORD>{30000, 30001, 30002, 30003}), forward(q, win32ThreadList_queue_forward));
  EXPECT_EQ((std::vector<DWORD>{30003, 30002, 30001, 30000}), backward(q, win32ThreadList_queue_reverse));
  // Removes a middle cell, then the head. The call with WIN32_SYNC_NONE must leave the list as it
  // is.
  win32ThreadList_unqueue(&q, 30002);
  win32ThreadList_unqueue(&q, 30000);
  win32ThreadList_unqueue(&q, WIN32_SYNC_NONE);
  EXPECT_EQ((std::vector<DWORD>{30001, 30003}), forward(q, win32ThreadList_queue_forward));
  EXPECT_EQ((std::vector<DWORD>{30003, 30001}), backward(q, win32ThreadList_queue_reverse));
  // Takes the tail and then the only cell left, after which both ends must be back at
  // WIN32_SYNC_NONE.
  win32ThreadList_unqueue(&q, 30003);
  win32ThreadList_unqueue(&q, 30001);
  EXPECT_EQ(WIN32_SYNC_NONE, q.start);
  EXPECT_EQ(WIN32_SYNC_NONE, q.end);
  win32ThreadList_unqueue(&q, 30001);  // from an empty list: nothing
  EXPECT_EQ(WIN32_SYNC_NONE, q.start);
}

TEST(SyncLists, ObjectLinksAreIndependentOfThreadLinks) {
  // A queue holds only its two ends. The links are found by cell number alone, so one cell can sit
  // in one list of each kind at once.
  WIN32_SYNC_QUEUE objects{WIN32_SYNC_NONE, WIN32_SYNC_NONE};
  WIN32_SYNC_QUEUE threads{WIN32_SYNC_NONE, WIN32_SYNC_NONE};
  // The same cells in two lists through their two pairs of links.
  win32ThreadList_queue_after(&objects, objects.end, 30010);
  win32ThreadList_queue_after(&objects, objects.end, 30011);
  win32ObjectList_queue_after(&threads, threads.end, 30011);
  // The second list gets the cells in the opposite order; if the two kinds shared a link, one of
  // the walks below would come out wrong.
  win32ObjectList_queue_after(&threads, threads.end, 30010);
  EXPECT_EQ((std::vector<DWORD>{30010, 30011}), forward(objects, win32ThreadList_queue_forward));
  EXPECT_EQ((std::vector<DWORD>{30011, 30010}), forward(threads, win32ObjectList_queue_forward));
  win32ObjectList_unqueue(&threads, 30011);
  EXPECT_EQ((std::vector<DWORD>{30010}), forward(threads, win32ObjectList_queue_forward));
  EXPECT_EQ((std::vector<DWORD>{30010, 30011}), forward(objects, win32ThreadList_queue_forward));
  // The links live outside the two local queues, so the cells are taken out before the queues go
  // away.
  win32ObjectList_unqueue(&threads, 30010);
  win32ThreadList_unqueue(&objects, 30010);
  win32ThreadList_unqueue(&objects, 30011);
}

struct Gate {
  // Atomic, because the test thread sets it while the waiting thread reads it.
  std::atomic<bool> open{false};
};
void* wait_at_gate(void* arg) {
  auto* gate = static_cast<Gate*>(arg);
  while (!gate->open) usleep(1000);
  return nullptr;
}

TEST(SyncDump, NothingRegisteredPrintsNothing) {
  auto r = run_in_child([] {
    win32ThreadDump();
    win32ObjectDump();
  });
  EXPECT_EQ("", r.output);
}

TEST(SyncDump, RegisteredWaitIsShownAndRemoved) {
  Gate gate;
  // The thread waits at the gate so that a live thread stands behind the handle while the child
  // prints its dumps.
  HANDLE t = __beginthreadex(nullptr, 65536, wait_at_gate, &gate, 0, nullptr, nullptr, 0);
  // The semaphore's record keeps the line that created it, and the dump prints that line. This
  // statement must stay directly above CreateSemaphore or the expected number is off.
  const int line = __LINE__ + 1;
  HANDLE s = CreateSemaphore(nullptr, 0, 1, nullptr);
  DWORD tn = win32_handle_no(t), sn = win32_handle_no(s);
  // The wait is registered only in the child's copy of the wait log, so the parent's log stays
  // untouched.
  auto r = run_in_child([&] {
    win32SyncObjectEnter(tn, sn);
    win32ThreadDump();
    printf("\n--");
    win32SyncObjectLeave(tn, sn);
    win32ThreadDump();
  });
  char head[64], wait_line[64], object_line[128];
  // %03u pads to three digits, as the dump does: handle 7 becomes "007".
  snprintf(head, sizeof head, "%03u: thread=", tn);
  snprintf(wait_line, sizeof wait_line, "\tWaitObject=%03u type=semaphore ", sn);
  snprintf(object_line, sizeof object_line, "Win32 object(%03u) W32OT_SEMAPHORE:syncdiag_test.cpp:%d", sn, line);
  size_t cut = r.output.find("\n--");
  ASSERT_NE(std::string::npos, cut) << r.output;
  std::string shown = r.output.substr(0, cut);
  EXPECT_NE(std::string::npos, shown.find(head)) << shown;
  EXPECT_NE(std::string::npos, shown.find(wait_line)) << shown;
  EXPECT_NE(std::string::npos, shown.find(object_line)) << shown;
  // First and last object of the thread's queue are the same number, because it waits on exactly
  // one.
  EXPECT_TRUE(std::regex_search(shown, std::regex("Objque=" + std::to_string(sn) + "," + std::to_string(sn))))
      << shown;
  EXPECT_EQ("\n--", r.output.substr(cut)) << "the dump after the leave must be empty";
  // The thread must leave the gate before the join, and the join needs the identifier from the
  // handle's record, so closing comes last. The gate is a local and has to outlive the thread.
  gate.open = true;
  pthread_join(get_handle_info(t)->pthread_id, nullptr);
  CloseHandle(t);
  CloseHandle(s);
}

TEST(SyncDump, ObjectDumpListsThreadsWaitingOnTheWatchedEvent) {
  HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // Makes sure the test's own thread has a listed number before the child is started, so it can
  // play the waiting thread.
  DWORD self = _GetCurrentThreadId(__FILE__, __LINE__);
  DWORD en = win32_handle_no(ev);
  auto r = run_in_child([&] {
    // The object dump reports on this one event. It is set in the child, so the parent keeps its
    // own value.
    win32_watched_event = ev;
    win32ObjectDump();
    printf("\n--");
    win32SyncObjectEnter(self, en);
    win32ObjectDump();
  });
  char head[64], thread_line[64];
  snprintf(head, sizeof head, "%03u: WaitObject=%u", en, en);
  snprintf(thread_line, sizeof thread_line, "\tThread=%03u type=thread ", self);
  // The output begins with the marker, so the first dump printed nothing: a watched event with no
  // waiting thread gives no lines.
  ASSERT_EQ(0u, r.output.find("\n--")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find(head)) << r.output;
  EXPECT_NE(std::string::npos, r.output.find(thread_line)) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("W32OT_THREAD")) << r.output;
  CloseHandle(ev);
}

}  // namespace

}  // namespace QMX_UNITY_ID
