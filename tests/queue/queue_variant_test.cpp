// Rules of the individual variants: membership of the bitmap-guarded queues, the
// caller-owned bitmap and its bound, message expiry on an injected tick, body
// clipping, no-duplicate rules, copy-out into buffers of every size, and the
// configuration-text, parameter, buffer, event and tally payloads.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "queue_test_util.h"
#include "queue_variants.h"

namespace QMX_UNITY_ID {

namespace {

using queuetest::FatalOff;
using queuetest::NONE;

// Adds nothing to the shared fixture; the separate name groups these tests. The bodies use the
// atp_ pools without creating them, so the base fixture has to have them ready before a body runs.
class QueueVariantTest : public queuetest::QueueTest {};

// A counter that stands in for the millisecond tick.
DWORD fake_tick_ms = 0;
// A plain function, because exec_timer_tick is assigned its address. A test moves time forward by
// writing fake_tick_ms, so an age in milliseconds is exact and no test has to sleep.
DWORD fake_tick() { return fake_tick_ms; }

// Yields a run of rising values, so a body copied from the wrong offset differs at once. The
// values wrap at 256: with first = 7, element 249 is 7 + 249 = 256, stored as 0.
std::vector<BYTE> bytes(size_t n, BYTE first) {
  std::vector<BYTE> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(first + i);
  return b;
}

// ---- queuebm / queuedb ----

TEST_F(QueueVariantTest, BitmapQueueRefusesAnObjectAnywhereInTheListUntilItIsUnqueued) {
  QUEUEBM_START q;
  queueBM_setup(&q);
  ASSERT_EQ(__queueBM_after(&q, 7, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  ASSERT_EQ(__queueBM_after(&q, 8, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  // Taken after the two accepted inserts, so the later comparison sees only what the refused
  // inserts do to the pool.
  const WORD free_before = array_available(atp_queue);
  // 7 waits at the front; every insert form refuses it, wherever it would go.
  EXPECT_EQ(__queueBM_after(&q, 7, q.end, &q.start, &q.end, QMX_HERE), FALSE);
  EXPECT_EQ(__queueBM_before(&q, 7, q.end, &q.start, &q.end, QMX_HERE), FALSE);
  // Node current is the tail, which holds 8, so a look at current alone would let 7 in. The
  // refusal has to come from the bitmap, which covers the whole list.
  EXPECT_EQ(__queueBM_after_nodup(&q, 7, q.end, &q.start, &q.end, QMX_HERE), FALSE);
  EXPECT_EQ(__queueBM_before_nodup(&q, 7, q.start, &q.start, &q.end, QMX_HERE), FALSE);
  // The sorted insert answers with a node index and not with a BOOL. For an object that is already
  // waiting, the answer must be the node that holds it, here q.start.
  EXPECT_EQ(queueBM_insert(&q, 7, &q.start, &q.end, queuetest::compare_values<WORD>, QMX_HERE), q.start);
  EXPECT_EQ(array_available(atp_queue), free_before) << "a refused insert took a node";
  EXPECT_EQ(queueBM_count(&q), 2);

  WORD out = 0;
  // Unqueueing 7 clears its bit and lowers the count from 2 to 1. Only then is the same object
  // accepted again, this time behind 8.
  ASSERT_EQ(__unqueueBM(&q, &out, q.start, &q.start, &q.end, QMX_HERE), TRUE);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(queueBM_queued(&q, 7), FALSE);
  EXPECT_EQ(queueBM_count(&q), 1);
  EXPECT_EQ(__queueBM_after(&q, 7, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  EXPECT_EQ(queueBM_count(&q), 2);

  // The same object in another list is another head's business.
  QUEUEBM_START other;
  queueBM_setup(&other);
  // Object 7 is waiting in q at this moment. It is accepted here because the bits belong to the
  // head that is passed in, not to the object or the pool.
  EXPECT_EQ(__queueBM_after(&other, 7, other.end, &other.start, &other.end, QMX_HERE), TRUE);
  EXPECT_EQ(queueBM_count(&other), 1);
  // Empties both lists so that their nodes go back to the pool. The null second argument drops the
  // object, and h->start is read anew on each pass because the unqueue moves it on.
  for (QUEUEBM_START* h : {&q, &other})
    while (h->start != NONE) __unqueueBM(h, nullptr, h->start, &h->start, &h->end, QMX_HERE);
  EXPECT_EQ(queueBM_count(&q), 0);
}

// An object's bit sits in byte object / 8 at position object % 8. Object 0 is therefore bit 0 of
// byte 0 (0x01), and 65535 is bit 7 of byte 8191 (0x80), since 8191 * 8 + 7 = 65535.
TEST_F(QueueVariantTest, BitmapQueueEdgeObjectsUseTheFirstAndLastBits) {
  QUEUEBM_START q;
  queueBM_setup(&q);
  ASSERT_EQ(__queueBM_after(&q, 0, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  ASSERT_EQ(__queueBM_after(&q, 65535, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  EXPECT_EQ(q.bitmap[0], 0x01);
  EXPECT_EQ(q.bitmap[8191], 0x80);
  EXPECT_EQ(queueBM_queued(&q, 65535), TRUE);
  // The neighbour, bit 6 of the same last byte, shows that the test reads one bit and not the
  // whole byte.
  EXPECT_EQ(queueBM_queued(&q, 65534), FALSE);
}

// Shows that being linked and being marked are two separate states. Unlink clears the bit and
// lowers the count, reinsert touches neither, and link sets the bit without looking at it first,
// so a list can hold an object whose bit is clear or hold the same object twice.
TEST_F(QueueVariantTest, BitmapQueueCountStaysAtZeroAndLinkMarksWithoutTesting) {
  QUEUEBM_START q;
  queueBM_setup(&q);
  ASSERT_EQ(__queueBM_after(&q, 4, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  // Saved before the unlink, because afterwards q.start no longer leads to the node, while the
  // node itself stays allocated for the reinsert.
  WORD node = q.start;
  WORD out = 0;
  ASSERT_EQ(queueBM_unlink(&q, &out, node, &q.start, &q.end), TRUE);
  EXPECT_EQ(queueBM_count(&q), 0);
  // Reinsert marks nothing: the object is in the list with its bit clear.
  ASSERT_EQ(queueBM_reinsert(node, &q.start, &q.end), TRUE);
  EXPECT_EQ(queueBM_queued(&q, 4), FALSE);
  EXPECT_EQ(queueBM_count(&q), 0);
  // So the _nodup form links the same object again (only queuebmx looks at current).
  EXPECT_EQ(__queueBM_after_nodup(&q, 4, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  EXPECT_EQ(queueBM_count(&q), 1);
  ASSERT_EQ(__unqueueBM(&q, nullptr, q.start, &q.start, &q.end, QMX_HERE), TRUE);
  // The first unqueue cleared the bit and brought the count to 0. This one removes the second node
  // with 4, finds the bit already clear and has to leave the count where it is.
  ASSERT_EQ(__unqueueBM(&q, nullptr, q.start, &q.start, &q.end, QMX_HERE), TRUE);
  EXPECT_EQ(queueBM_count(&q), 0) << "an unqueue lowered the count below zero";
  // Link marks a held node's object even when it is already a member.
  ASSERT_EQ(__queueBM_after(&q, 9, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  // A second head is needed to get another node with object 9, because q would refuse a second
  // insert of it. Unlinking the node from spare leaves it allocated and in no list, ready to be
  // linked into q.
  QUEUEBM_START spare;
  queueBM_setup(&spare);
  ASSERT_EQ(__queueBM_after(&spare, 9, spare.end, &spare.start, &spare.end, QMX_HERE), TRUE);
  node = spare.start;
  ASSERT_EQ(queueBM_unlink(&spare, nullptr, node, &spare.start, &spare.end), TRUE);
  EXPECT_EQ(queueBM_link_after(&q, node, q.end, &q.start, &q.end), TRUE);
  // Two nodes now hold 9, yet the count stays at 1: it follows bits that change from clear to set,
  // not linked nodes.
  EXPECT_EQ(queueBM_count(&q), 1);
  WORD seen = 0;
  // The inner call steps from the first node to the second, with null because its object is not
  // wanted. The outer call reads the second node and finds nothing behind it, so the list is
  // exactly two nodes long.
  EXPECT_EQ(queueBM_forward(&seen, queueBM_forward(nullptr, q.start)), NONE);
  EXPECT_EQ(seen, 9);
}

// The interface takes 32-bit objects, but a node stores 16 bits and the bitmap covers 0 to 65535.
// The test pins down both sides of that border.
TEST_F(QueueVariantTest, DwordBitmapQueueKeepsLowBitsAndRefusesObjectsBeyondTheBitmap) {
  QUEUEDB_START q;
  queueDB_setup(&q);
  ASSERT_EQ(__queueDB_after(&q, 0xFFFFu, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  // Filled with a pattern first, so a read that wrote only the lower half would leave 0xAAAA in
  // the upper half and be noticed.
  DWORD out = 0xAAAAAAAAu;
  EXPECT_EQ(queueDB_forward(&out, q.start), NONE);
  EXPECT_EQ(out, 0x0000FFFFu) << "upper 16 bits must come back zero";
  {
    // Keeps the report about an object out of range from ending the process. The block limits it
    // to these calls, so the searches below run without it.
    FatalOff fatal_off;
    const WORD free_before = array_available(atp_queue);
    // 0x10000 is the first object beyond the bitmap. Cut to 16 bits it would become 0, which is
    // not in the list, so a silent cut would let the insert succeed.
    EXPECT_EQ(__queueDB_after(&q, 0x10000u, q.end, &q.start, &q.end, QMX_HERE), FALSE);
    EXPECT_EQ(queueDB_queued(&q, 0x10000u), FALSE);
    EXPECT_EQ(array_available(atp_queue), free_before);
  }
  DWORD sought = 0xFFFFu;
  EXPECT_EQ(queueDB_search(&q, &sought, q.start), TRUE);
  // Cut to 16 bits this would be 0xFFFF and match the node. Compared in full against the stored
  // 0x0000FFFF it differs, so the search must not shorten the sought value.
  sought = 0x1FFFFu;
  EXPECT_EQ(queueDB_search(&q, &sought, q.start), FALSE) << "only the stored 16 bits compare";
  __unqueueDB(&q, nullptr, q.start, &q.start, &q.end, QMX_HERE);
}

// ---- queuebmx ----

TEST_F(QueueVariantTest, CallerBitmapSetUpClearsEveryByteOfItsBound) {
  // The second field is the number of bytes set-up has to zero: max_index / 8 rounded up, so 64
  // gives 8, 12 gives 2, 8 gives 1 and 0 gives 0.
  struct Case {
    WORD max_index;
    size_t cleared;
  };
  // 12 bits need two bytes: objects 8..11 live in the second one.
  for (const Case c : {Case{64, 8}, Case{12, 2}, Case{8, 1}, Case{0, 0}}) {
    // Larger than any bound tried and filled with ones, so both faults show: a byte that was
    // missed stays 0xFF inside the bound, and a byte cleared too many turns 0 outside it.
    std::array<BYTE, 16> bitmap;
    bitmap.fill(0xFF);
    QUEUEBMX_START q;
    queueBMX_setup(&q, bitmap.data(), c.max_index);
    for (size_t i = 0; i < bitmap.size(); ++i)
      EXPECT_EQ(bitmap[i], i < c.cleared ? 0 : 0xFF) << c.max_index << "/" << i;
    EXPECT_EQ(q.start, NONE);
    EXPECT_EQ(q.end, NONE);
    EXPECT_EQ(q.max_index, c.max_index);
  }
  // Exactly the two bytes that 12 bits need. Object 10 is bit 2 of the second byte, so clearing
  // only 12 / 8 = 1 byte would leave its bit set and the insert would be refused.
  std::array<BYTE, 2> small;
  small.fill(0xFF);
  QUEUEBMX_START q;
  queueBMX_setup(&q, small.data(), 12);
  EXPECT_EQ(_queueBMX_after(&q, nullptr, 10, q.end, &q.start, &q.end, QMX_HERE), TRUE)
      << "object 10 refused on stale bits left by set-up";
  _unqueueBMX(&q, nullptr, nullptr, q.start, &q.start, &q.end, QMX_HERE);
}

TEST_F(QueueVariantTest, CallerBitmapPassedWithEachCallIsMarkedAndCleared) {
  // Zeroed by the test itself: set-up below is given no bitmap and so has nothing to clear.
  BYTE bitmap[8] = {};
  QUEUEBMX_START q;
  queueBMX_setup(&q, nullptr, 64);
  ASSERT_EQ(_queueBMX_after(&q, bitmap, 9, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  // Object 9 is byte 9 / 8 = 1, bit 9 % 8 = 1, hence 0x02.
  EXPECT_EQ(bitmap[1], 0x02);
  EXPECT_EQ(_queueBMX_after(&q, bitmap, 9, q.end, &q.start, &q.end, QMX_HERE), FALSE);
  // The same bitmap has to be passed on the way out. The head knows none, so otherwise bit 9 would
  // stay set and the insert two lines down would be refused.
  ASSERT_EQ(_unqueueBMX(&q, bitmap, nullptr, q.start, &q.start, &q.end, QMX_HERE), TRUE);
  EXPECT_EQ(bitmap[1], 0x00);
  EXPECT_EQ(_queueBMX_after(&q, bitmap, 9, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  _unqueueBMX(&q, bitmap, nullptr, q.start, &q.start, &q.end, QMX_HERE);
}

TEST_F(QueueVariantTest, CallerBitmapBoundIsHonoured) {
  // The bitmap owns exactly max_index bits: the byte behind it must never change.
  struct Guarded {
    BYTE bits[8];
    // Both members consist of bytes, so no padding lies between them, and an object of 64 to 71
    // would map straight onto this byte.
    BYTE guard;
  } store;
  memset(&store, 0, sizeof store);
  store.guard = 0x5A;
  QUEUEBMX_START q;
  queueBMX_setup(&q, store.bits, 64);
  FatalOff fatal_off;
  // Collects the debug text written while the lambda runs. The checks inside need the calls to
  // return, which is why the fatal switch is turned off just before.
  const std::string text = queuetest::capture_debug_file([&] {
    EXPECT_EQ(queueBMX_queued(&q, nullptr, 64), FALSE);
    // The insert reports the object and links its node without marking it.
    EXPECT_EQ(_queueBMX_after(&q, nullptr, 64, q.end, &q.start, &q.end, QMX_HERE), TRUE);
    // Object 70 would be bit 6 of the guard byte, and that bit is set in 0x5A. A look past the
    // bound would take 70 for a member and refuse it, so success shows that the bound is tested
    // before the bitmap is read.
    EXPECT_EQ(_queueBMX_after(&q, nullptr, 70, q.end, &q.start, &q.end, QMX_HERE), TRUE);
    // Takes out the node of object 64. Having no bit of its own does not stop it from leaving the
    // list in the normal way.
    EXPECT_EQ(_unqueueBMX(&q, nullptr, nullptr, q.start, &q.start, &q.end, QMX_HERE), TRUE);
  });
  EXPECT_NE(text.find("FATAL"), std::string::npos) << text;
  EXPECT_EQ(store.guard, 0x5A) << "a bit beyond max_index was written";
  for (BYTE b : store.bits) EXPECT_EQ(b, 0);
  // Below the bound all is well.
  EXPECT_EQ(_queueBMX_after(&q, nullptr, 63, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  // Object 63 is the last one inside the bound: byte 7, bit 7, hence 0x80.
  EXPECT_EQ(store.bits[7], 0x80);
  EXPECT_EQ(store.guard, 0x5A);
  while (q.start != NONE) _unqueueBMX(&q, nullptr, nullptr, q.start, &q.start, &q.end, QMX_HERE);
}

TEST_F(QueueVariantTest, CallerBitmapBoundStopsTheProcessWithTheFatalSwitchOn) {
  // Runs in a child process, because the call under test is expected to end the process it runs
  // in. The parent judges only the exit state and the printed text.
  const auto r = qmxtest::run_in_child([] {
    queuetest::use_stand_in_helpers();
    BYTE bits[8] = {};
    QUEUEBMX_START q;
    queueBMX_setup(&q, bits, 64);
    // With a bound of 64 the highest valid object is 63, so this asks for the first one outside.
    // There is no FatalOff here, and control must not come back to the line below.
    queueBMX_queued(&q, nullptr, 64);
    printf("\nstill running\n");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.output.find("still running"), std::string::npos);
}

TEST_F(QueueVariantTest, CallerBitmapMissingEverywhereIsReportedAndNothingIsMarked) {
  QUEUEBMX_START q;
  queueBMX_setup(&q, nullptr, 64);
  FatalOff fatal_off;
  const std::string text = queuetest::capture_debug_file([&] {
    EXPECT_EQ(queueBMX_queued(&q, nullptr, 3), FALSE);
    EXPECT_EQ(_queueBMX_after(&q, nullptr, 3, q.end, &q.start, &q.end, QMX_HERE), TRUE);
    // A second 3 is accepted, since with no bitmap at the head or in the call there is no bit that
    // could record the first one. The list then holds 3 twice.
    EXPECT_EQ(_queueBMX_after(&q, nullptr, 3, q.end, &q.start, &q.end, QMX_HERE), TRUE) << "nothing was marked";
  });
  EXPECT_NE(text.find("FATAL"), std::string::npos);
  while (q.start != NONE) _unqueueBMX(&q, nullptr, nullptr, q.start, &q.start, &q.end, QMX_HERE);
}

TEST_F(QueueVariantTest, CallerBitmapNodupRefusesAnObjectHeldByCurrentEvenWithItsBitClear) {
  BYTE bits[8] = {};
  QUEUEBMX_START q;
  queueBMX_setup(&q, bits, 64);
  ASSERT_EQ(_queueBMX_after(&q, nullptr, 5, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  const WORD node = q.start;
  // Unlink clears bit 5 and the reinsert below does not set it again. That yields the state the
  // test needs: 5 is in the list while the bitmap says it is not.
  ASSERT_EQ(_queueBMX_unlink(&q, nullptr, nullptr, node, &q.start, &q.end), TRUE);
  ASSERT_EQ(queueBMX_reinsert(node, &q.start, &q.end), TRUE);
  EXPECT_EQ(queueBMX_queued(&q, nullptr, 5), FALSE);
  const WORD free_before = array_available(atp_queue);
  // The bitmap lets 5 pass, so the refusal must come from comparing with node current. By then a
  // node has been taken from the pool, and the free count checks that it went back.
  EXPECT_EQ(_queueBMX_after_nodup(&q, nullptr, 5, q.end, &q.start, &q.end, QMX_HERE), FALSE);
  EXPECT_EQ(array_available(atp_queue), free_before) << "the node taken was not given back";
  // The plain form asks only the bitmap, so it links a second 5 in the very state where the
  // no-duplicate form refused.
  EXPECT_EQ(_queueBMX_after(&q, nullptr, 5, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  while (q.start != NONE) _unqueueBMX(&q, nullptr, nullptr, q.start, &q.start, &q.end, QMX_HERE);
}

// ---- Message queue ----

TEST_F(QueueVariantTest, MessageExpiresOneMillisecondAfterItsTimeOut) {
  // Installed before the insert, since the message is stamped when it is queued and its age is
  // later worked out against the same tick.
  exec_timer_tick = fake_tick;
  fake_tick_ms = 5000;
  QUEUE_START q{NONE, NONE};
  const BYTE body[4] = {1, 2, 3, 4};
  ASSERT_EQ(_queueMSG_after(9, body, 4, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  fake_tick_ms = 5000 + 250;
  EXPECT_EQ(queueMSG_expire(nullptr, nullptr, 0, q.start, &q.start, &q.end, 250), FALSE) << "kept at exactly 250 ms";
  EXPECT_NE(q.start, NONE);
  // The age is now 251 ms against a time-out of 250. A message goes only when its age is greater
  // than the time-out, not when it is equal.
  fake_tick_ms += 1;
  WORD type = 0;
  BYTE out[4] = {};
  EXPECT_EQ(queueMSG_expire(&type, out, 4, q.start, &q.start, &q.end, 250), TRUE);
  EXPECT_EQ(q.start, NONE);
  EXPECT_EQ(type, 9);
  EXPECT_EQ(memcmp(out, body, 4), 0);
  // Shows that expiry frees the node as well as unlinking it: nothing in the message pool is in
  // use any more.
  EXPECT_EQ(array_available(atp_queueMSG), array_allocated(atp_queueMSG));
}

TEST_F(QueueVariantTest, MessageAgeWrapsAroundTheTickAndCountsFromTheFirstQueueing) {
  exec_timer_tick = fake_tick;
  // From 0xFFFFFFF0 to 0x00000010 the unsigned difference is 0x20 = 32 ms. An age taken without
  // wrap-around would come out wildly wrong here.
  fake_tick_ms = 0xFFFFFFF0u;  // just before the tick wraps
  QUEUE_START q{NONE, NONE};
  ASSERT_EQ(_queueMSG_after(1, nullptr, 0, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  ASSERT_EQ(_queueMSG_after(2, nullptr, 0, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  fake_tick_ms = 0x00000010u;  // 32 ms later
  // Take the oldest out and put it back at the tail: it keeps its first queue time.
  const WORD node = q.start;
  // Unlink keeps the node allocated with its stamp, so linking it again does not make it younger.
  // After both steps and the insert below, the order is 2, 1, 3.
  ASSERT_EQ(queueMSG_unlink(nullptr, nullptr, 0, node, &q.start, &q.end), TRUE);
  ASSERT_EQ(queueMSG_link_after(node, q.end, &q.start, &q.end), TRUE);
  ASSERT_EQ(_queueMSG_after(3, nullptr, 0, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  EXPECT_EQ(queueMSG_expire(nullptr, nullptr, 0, q.end, &q.start, &q.end, 31), FALSE) << "the new message is 0 ms old";
  // The message is 32 ms old, so a time-out of 32 keeps it and 31 lets it go. It sits between 2
  // and 3 by then, so expiry also has to work on a node that is neither first nor last.
  EXPECT_EQ(queueMSG_expire(nullptr, nullptr, 0, node, &q.start, &q.end, 32), FALSE);
  WORD type = 0;
  EXPECT_EQ(queueMSG_expire(&type, nullptr, 0, node, &q.start, &q.end, 31), TRUE);
  EXPECT_EQ(type, 1);
  while (q.start != NONE) _unqueueMSG(nullptr, nullptr, 0, q.start, &q.start, &q.end, QMX_HERE);
}

TEST_F(QueueVariantTest, MessageBodyIsClippedTo240Bytes) {
  // Sent length against stored length: just below, at and well above the limit of 240, and the
  // empty body.
  struct Case {
    size_t sent;
    WORD stored;
  };
  for (const Case c : {Case{300, 240}, Case{240, 240}, Case{239, 239}, Case{0, 0}}) {
    SCOPED_TRACE(c.sent);
    QUEUE_START q{NONE, NONE};
    // One byte longer than needed, so the vector is not empty even for length 0. That case
    // therefore passes a real pointer with length 0, unlike a null body.
    const auto body = bytes(c.sent + 1, 7);
    ASSERT_EQ(_queueMSG_after(3, body.data(), static_cast<WORD>(c.sent), q.end, &q.start, &q.end, QMX_HERE), TRUE);
    // The pool is an array and q.start an index into it. The pointer is used only between lock and
    // unlock, so the values are copied out first and compared after the pool is released.
    const QUEUE_MSG* node = static_cast<const QUEUE_MSG*>(_array_lock(atp_queueMSG, QMX_HERE)) + q.start;
    const WORD stored = node->object.message_length;
    const bool same = memcmp(node->object.message, body.data(), stored) == 0;
    _array_unlock(atp_queueMSG, QMX_HERE);
    EXPECT_EQ(stored, c.stored);
    EXPECT_TRUE(same);
    std::vector<BYTE> out(400, 0xEE);
    WORD type = 0;
    // A reader asking for more than the body holds gets at most 240 bytes.
    ASSERT_EQ(_unqueueMSG(&type, out.data(), 400, q.start, &q.start, &q.end, QMX_HERE), TRUE);
    EXPECT_EQ(memcmp(out.data(), body.data(), c.stored), 0);
    // With 300 bytes sent, source byte 240 is 7 + 240 = 0xF7, so a copy that ran on by one byte
    // would replace the 0xEE.
    EXPECT_EQ(out[240], 0xEE) << "a read wrote past 240 bytes";
  }
}

TEST_F(QueueVariantTest, MessageQueuedWithoutBodyKeepsTypeAndTimeOnly) {
  exec_timer_tick = fake_tick;
  fake_tick_ms = 1234;
  QUEUE_START q{NONE, NONE};
  // Length 17 with a null body: there is nothing to copy from, so the length must not lead to a
  // read. The node still gets its type and stamp.
  ASSERT_EQ(_queueMSG_after(44, nullptr, 17, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  const QUEUE_MSG* node = static_cast<const QUEUE_MSG*>(_array_lock(atp_queueMSG, QMX_HERE)) + q.start;
  const LONG stamp = node->object.gtick;
  const WORD type = node->object.type;
  _array_unlock(atp_queueMSG, QMX_HERE);
  EXPECT_EQ(type, 44);
  EXPECT_EQ(stamp, 2468) << "the stamp is twice the tick";
  _unqueueMSG(nullptr, nullptr, 0, q.start, &q.start, &q.end, QMX_HERE);
}

TEST_F(QueueVariantTest, MessageNoDuplicateComparesOnlyTheLastWaitingMessageOverTheNewLength) {
  // The flag queued is the expected outcome: true when the new message must be accepted, false
  // when it counts as a repeat of the tail.
  struct Case {
    const char* name;
    WORD type;
    std::vector<BYTE> body;
    bool queued;
  };
  // The last waiting message: type 5, body {1,2,3,4}; an earlier one: type 6, body {9}.
  const std::vector<Case> cases = {
      {"equal to the last", 5, {1, 2, 3, 4}, false}, {"prefix of the last", 5, {1, 2}, false},
      {"length 0, same type", 5, {}, false},         {"other type", 7, {1, 2, 3, 4}, true},
      {"other body", 5, {1, 2, 3, 5}, true},         {"equal to an earlier one only", 6, {9}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QUEUE_START q{NONE, NONE};
    const BYTE earlier[1] = {9};
    const BYTE last[4] = {1, 2, 3, 4};
    ASSERT_EQ(_queueMSG_after(6, earlier, 1, q.end, &q.start, &q.end, QMX_HERE), TRUE);
    ASSERT_EQ(_queueMSG_after(5, last, 4, q.end, &q.start, &q.end, QMX_HERE), TRUE);
    // Taken just before the insert under test: a refused message must leave both the tail and the
    // pool as they were.
    const WORD free_before = array_available(atp_queueMSG);
    const WORD end_before = q.end;
    // The comparison runs over the new length, so {1, 2} equals the first two bytes of {1, 2, 3,
    // 4} and is refused, and length 0 compares the type alone. Type 6 with {9} is accepted,
    // because only the node at q.end is looked at.
    EXPECT_EQ(_queueMSG_after_nodup(c.type, c.body.data(), static_cast<WORD>(c.body.size()), q.end, &q.start, &q.end,
                                    QMX_HERE),
              c.queued ? TRUE : FALSE);
    if (!c.queued) {
      EXPECT_EQ(q.end, end_before);
      EXPECT_EQ(array_available(atp_queueMSG), free_before);
    }
    while (q.start != NONE) _unqueueMSG(nullptr, nullptr, 0, q.start, &q.start, &q.end, QMX_HERE);
  }
  // An empty queue takes any message.
  QUEUE_START q{NONE, NONE};
  // On an empty list current is NONE, so there is no node to compare with and the message goes in.
  EXPECT_EQ(_queueMSG_after_nodup(5, nullptr, 0, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  EXPECT_EQ(q.start, q.end);
  EXPECT_NE(q.start, NONE);
  _unqueueMSG(nullptr, nullptr, 0, q.start, &q.start, &q.end, QMX_HERE);
}

TEST_F(QueueVariantTest, MessageSearchMatchesTypeAndBodyAndReportsLongWalks) {
  debug_flag[111] = TRUE;
  QUEUE_START q{NONE, NONE};
  const BYTE other[2] = {0, 0};
  // The wanted message is put behind these as number 1000, so the first search passes exactly 999
  // nodes before it finds it and must stay silent.
  for (int i = 0; i < 999; ++i) ASSERT_EQ(_queueMSG_after(1, other, 2, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  const BYTE wanted[3] = {7, 7, 7};
  ASSERT_EQ(_queueMSG_after(2, wanted, 3, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  WORD type = 2;
  BOOL found = FALSE;
  std::string text = queuetest::capture_debug_file([&] { found = queueMSG_search(&type, wanted, 3, q.start); });
  EXPECT_EQ(found, TRUE);
  EXPECT_EQ(text.find("queue search too long"), std::string::npos) << "999 passed nodes reported";
  ASSERT_EQ(_queueMSG_after(1, other, 2, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  // No node has type 3, so the search walks the whole list, now 1,001 nodes, returns FALSE and has
  // to report the long walk.
  type = 3;
  text = queuetest::capture_debug_file([&] { found = queueMSG_search(&type, wanted, 3, q.start); });
  EXPECT_EQ(found, FALSE);
  EXPECT_NE(text.find("queue search too long"), std::string::npos) << "1,001 passed nodes not reported";
  type = 2;
  // The type and length match the node queued before, so only the missing body can make the search
  // fail.
  EXPECT_EQ(queueMSG_search(&type, nullptr, 3, q.start), FALSE) << "a null body matches nothing";
  while (q.start != NONE) _unqueueMSG(nullptr, nullptr, 0, q.start, &q.start, &q.end, QMX_HERE);
}

// ---- Event and tally queues ----

TEST_F(QueueVariantTest, EventBodyIsClippedTo80AndNoDuplicateComparesNodeCurrent) {
  QUEUE_START q{NONE, NONE};
  const auto body = bytes(100, 1);
  ASSERT_EQ(_queueEvent_after(4, body.data(), 100, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  const QUEUE_EVENT* node = static_cast<const QUEUE_EVENT*>(_array_lock(atp_queueEvent, QMX_HERE)) + q.start;
  const WORD stored = node->object.message_length;
  _array_unlock(atp_queueEvent, QMX_HERE);
  EXPECT_EQ(stored, 80);
  // The tail holds type 4 and the first 80 of the 100 bytes, so this equals what was stored rather
  // than what was sent, and is refused. The next call differs only in its type and goes in.
  EXPECT_EQ(_queueEvent_after_nodup(4, body.data(), 80, q.end, &q.start, &q.end, QMX_HERE), FALSE);
  EXPECT_EQ(_queueEvent_after_nodup(5, body.data(), 80, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  std::vector<BYTE> out(120, 0xEE);
  WORD type = 0;
  // The reader asks for 76 of the 80 stored bytes. The smaller length decides, so byte 76 of the
  // buffer keeps its 0xEE.
  ASSERT_EQ(_unqueueEvent(&type, out.data(), 76, q.start, &q.start, &q.end, QMX_HERE), TRUE);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(memcmp(out.data(), body.data(), 76), 0);
  EXPECT_EQ(out[76], 0xEE);
  while (q.start != NONE) _unqueueEvent(nullptr, nullptr, 0, q.start, &q.start, &q.end, QMX_HERE);
}

TEST_F(QueueVariantTest, TallyEntriesCopyWholeAndSearchIgnoresTheStamp) {
  QUEUE_START q{NONE, NONE};
  TALLY_QUEUE a{TIOBJ_RIN, 42, 1000};
  ASSERT_EQ(_queueTally_after(&a, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  EXPECT_EQ(_queueTally_after_nodup(&a, q.end, &q.start, &q.end, QMX_HERE), TRUE) << "tally makes no duplicate test";
  // Same type and index but another stamp. It must be found, while the change of type below must
  // make the search fail.
  TALLY_QUEUE probe{TIOBJ_RIN, 42, 999999};
  EXPECT_EQ(queueTally_search(&probe, q.start), TRUE);
  probe.type = TIOBJ_ROP;
  EXPECT_EQ(queueTally_search(&probe, q.start), FALSE);
  const WORD free_before = array_available(atp_queueTally);
  // A null target drops the first of the two equal entries and still frees its node. The second is
  // read out next to check that its three fields, the stamp of 1000 included, came back.
  EXPECT_EQ(_unqueueTally(nullptr, q.start, &q.start, &q.end, QMX_HERE), TRUE);
  EXPECT_EQ(array_available(atp_queueTally), free_before + 1);
  TALLY_QUEUE out{};
  EXPECT_EQ(_unqueueTally(&out, q.start, &q.start, &q.end, QMX_HERE), TRUE);
  EXPECT_EQ(out.type, a.type);
  EXPECT_EQ(out.index, a.index);
  EXPECT_EQ(out.gtick, a.gtick);
}

TEST_F(QueueVariantTest, TallyUpdateQueueBecomesTheIterationQueueUnderTheLock) {
  QUEUE_START iteration{NONE, NONE};
  QUEUE_START update{NONE, NONE};
  for (DEVIDX i = 0; i < 3; ++i) {
    TALLY_QUEUE e{TOOBJ_UMD, i, 0};
    ASSERT_EQ(_queueTally_after(&e, iteration.end, &iteration.start, &iteration.end, QMX_HERE), TRUE);
  }
  for (DEVIDX i = 10; i < 15; ++i) {
    TALLY_QUEUE e{TOOBJ_GPO, i, 0};
    ASSERT_EQ(_queueTally_after(&e, update.end, &update.start, &update.end, QMX_HERE), TRUE);
  }
  const WORD in_use_update = 5;
  // Held across emptying and swapping the heads, so nobody who takes this lock sees the old list
  // half emptied or both heads on the same nodes. The unqueue calls inside run while this thread
  // already holds it.
  queueTally_lockw();
  while (iteration.start != NONE) _unqueueTally(nullptr, iteration.start, &iteration.start, &iteration.end, QMX_HERE);
  // Copying the head hands over the whole list, since a list is just its first and last node
  // index. The source must then be reset: two heads owning the same five nodes would each unlink
  // and free them.
  iteration = update;
  update = QUEUE_START{NONE, NONE};
  queueTally_unlockw();
  // The three old entries are back in the pool and the five moved ones are the only nodes in use,
  // so the swap neither took nor lost a node.
  EXPECT_EQ(array_available(atp_queueTally), array_allocated(atp_queueTally) - in_use_update);
  std::vector<DEVIDX> seen;
  for (WORD n = iteration.start; n != NONE;) {
    TALLY_QUEUE e{};
    // Copies the entry at n and returns the index of the one behind it, which is NONE after the
    // last and ends the loop.
    n = queueTally_forward(&e, n);
    seen.push_back(e.index);
  }
  EXPECT_EQ(seen, (std::vector<DEVIDX>{10, 11, 12, 13, 14}));
  EXPECT_EQ(update.start, NONE);
  EXPECT_EQ(update.end, NONE);
  while (iteration.start != NONE) _unqueueTally(nullptr, iteration.start, &iteration.start, &iteration.end, QMX_HERE);
}

// ---- Configuration-text queue ----

TEST_F(QueueVariantTest, ConfigurationTextKeeps320BytesWhole) {
  struct Case {
    size_t sent;
    WORD kept;
  };
  // Records and serial console payloads reach 320 bytes: none may lose its last byte.
  for (const Case c : {Case{319, 319}, Case{320, 320}, Case{400, 320}, Case{0, 0}}) {
    SCOPED_TRACE(c.sent);
    QUEUE_START q{NONE, NONE};
    std::string text(c.sent, 'x');
    // Runs through A to Z again and again, so a lost or shifted byte shows. In a text of 320 the
    // last byte, position 319, is an H, since 319 % 26 = 7.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 26);
    ASSERT_EQ(
        _queueCFGBUF_after(12, text.c_str(), static_cast<WORD>(c.sent), 2, 0x0301, q.end, &q.start, &q.end, QMX_HERE),
        TRUE);
    // Longer than the 320 bytes that can be kept and zeroed, so the string built from it below
    // ends where the copied text ends.
    char out[420] = {};
    // The count starts at 99, so for the empty text a 0 proves that the call wrote it.
    WORD mtype = 0, copied = 99, source = 0, action = 0;
    ASSERT_EQ(_unqueueCFGBUF(&mtype, out, sizeof out, &copied, &source, &action, q.start, &q.start, &q.end, QMX_HERE),
              TRUE);
    EXPECT_EQ(copied, c.kept);
    EXPECT_EQ(std::string(out), text.substr(0, c.kept)) << "the text comes back NUL-terminated in a cleared buffer";
    EXPECT_EQ(mtype, 12);
    EXPECT_EQ(source, 2);
    EXPECT_EQ(action, 0x0301);
  }
}

TEST_F(QueueVariantTest, ConfigurationTextCopiesOutAllOrNothing) {
  // The last field is the length the call must report: the whole text or 0, never something in
  // between.
  struct Case {
    const char* name;
    WORD buffer_size;
    bool null_buffer;
    WORD copied;
  };
  // One byte short, 49 for a text of 50, has to give nothing at all and not 49 bytes. The null
  // buffer comes with a size of 400, so it is the pointer that prevents the copy, not the size.
  const WORD L = 50;
  const std::vector<Case> cases = {{"buffer of L", L, false, L},
                                   {"buffer of L - 1", L - 1, false, 0},
                                   {"null buffer", 400, true, 0},
                                   {"buffer of 0", 0, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QUEUE_START q{NONE, NONE};
    const std::string text(L, 'q');
    ASSERT_EQ(_queueCFGBUF_after(3, text.c_str(), L, 9, 8, q.end, &q.start, &q.end, QMX_HERE), TRUE);
    std::vector<char> out(L + 1, '\0');
    WORD mtype = 0, copied = 77, source = 0, action = 0;
    const WORD free_before = array_available(atp_queueCFGBUF);
    // The result is TRUE even when the text did not fit: it tells that a node was taken out. A
    // caller learns of a lost text only from the copied length of 0, while type, source and action
    // are delivered all the same.
    EXPECT_EQ(_unqueueCFGBUF(&mtype, c.null_buffer ? nullptr : out.data(), c.buffer_size, &copied, &source, &action,
                             q.start, &q.start, &q.end, QMX_HERE),
              TRUE);
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(std::string(out.data()), c.copied ? text : std::string()) << "a partial copy was made";
    EXPECT_EQ(mtype, 3);
    EXPECT_EQ(source, 9);
    EXPECT_EQ(action, 8);
    EXPECT_EQ(q.start, NONE);
    EXPECT_EQ(array_available(atp_queueCFGBUF), free_before + 1) << "the node is freed even when the text is lost";
  }
}

TEST_F(QueueVariantTest, ConfigurationTextNodupQueuesDuplicatesAndSearchFindsNothing) {
  QUEUE_START q{NONE, NONE};
  const char* text = "DR 1 2 3";
  ASSERT_EQ(_queueCFGBUF_after(1, text, 8, 0, 0, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  // The same fields and text as node current are accepted: for this variant the no-duplicate form
  // makes no test.
  EXPECT_EQ(_queueCFGBUF_after_nodup(1, text, 8, 0, 0, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  WORD mtype = 1, copied = 0, source = 0, action = 0;
  char probe[9] = "DR 1 2 3";
  // Type, length and text equal those of both queued nodes, and still the result is FALSE, so a
  // caller cannot use this search to find an entry.
  EXPECT_EQ(queueCFGBUF_search(&mtype, probe, 8, &copied, &source, &action, q.start), FALSE);
  while (q.start != NONE)
    _unqueueCFGBUF(nullptr, nullptr, 0, nullptr, nullptr, nullptr, q.start, &q.start, &q.end, QMX_HERE);
}

// ---- Parameter queue ----

TEST_F(QueueVariantTest, ParameterRecordsAreCutTo32BytesAndCopiedOutAllOrNothing) {
  QUEUE_START q{NONE, NONE};
  const DWORD rec16[4] = {1, 0x20, 0x300, 0x4000};
  DWORD rec40[10];
  // Ten different words, 0xA0 to 0xA9, make 40 bytes. Only the first eight, up to 0xA7, fit into
  // the 32 bytes that are kept.
  for (DWORD i = 0; i < 10; ++i) rec40[i] = 0xA0 + i;
  ASSERT_EQ(_queuePRMBUF_after(rec16, 16, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  ASSERT_EQ(_queuePRMBUF_after(rec40, 40, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  // An exact repeat of the tail goes in, so the list now holds the 16-byte record and two cut
  // copies of the 40-byte one.
  EXPECT_EQ(_queuePRMBUF_after_nodup(rec40, 40, q.end, &q.start, &q.end, QMX_HERE), TRUE);

  DWORD out[10] = {};
  ASSERT_EQ(_unqueuePRMBUF(out, 16, q.start, &q.start, &q.end, QMX_HERE), TRUE);
  EXPECT_EQ(memcmp(out, rec16, 16), 0);

  DWORD small[10] = {};
  const WORD next = q.start;
  // The stored record has 32 bytes, so a buffer of 31 gets nothing. The step itself still works:
  // it returns the following node, which is the tail.
  EXPECT_EQ(queuePRMBUF_forward(small, 31, next), q.end);
  EXPECT_EQ(small[0], 0u) << "a record larger than the buffer was partly copied";
  EXPECT_EQ(queuePRMBUF_forward(small, 32, next), q.end);
  EXPECT_EQ(memcmp(small, rec40, 32), 0);
  // Word 8 begins at byte 32, the first one beyond the limit. It would be 0xA8 if more had been
  // stored and copied.
  EXPECT_EQ(small[8], 0u) << "more than 32 bytes were kept";
  // The full 40-byte record finds a node that kept only 32 bytes of it, so the search has to apply
  // the same cut to the sought length.
  EXPECT_EQ(queuePRMBUF_search(rec40, 40, q.start), TRUE);

  EXPECT_EQ(_unqueuePRMBUF(nullptr, 0, q.start, &q.start, &q.end, QMX_HERE), TRUE) << "a null buffer drops the head";
  EXPECT_EQ(_unqueuePRMBUF(nullptr, 0, NONE, &q.start, &q.end, QMX_HERE), FALSE);
  _unqueuePRMBUF(nullptr, 0, q.start, &q.start, &q.end, QMX_HERE);
  EXPECT_EQ(q.start, NONE);
}

TEST_F(QueueVariantTest, ParameterLockHoldsSeveralOperationsAsOneStep) {
  QUEUE_START q{NONE, NONE};
  const DWORD rec[4] = {1, 2, 3, 4};
  // Taken around three calls: insert, read and unqueue must all work while this thread already
  // holds the lock. That is what lets a caller join them into one step.
  queuePRMBUF_lock();
  ASSERT_EQ(_queuePRMBUF_after(rec, 16, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  DWORD head[4] = {};
  EXPECT_EQ(queuePRMBUF_forward(head, 16, q.start), NONE);
  EXPECT_EQ(_unqueuePRMBUF(nullptr, 0, q.start, &q.start, &q.end, QMX_HERE), TRUE);
  queuePRMBUF_unlock();
  EXPECT_EQ(memcmp(head, rec, 16), 0);
}

// ---- Buffer queue ----

TEST_F(QueueVariantTest, BufferQueueCopiesOutWhatFitsAndNeverStampsTheNode) {
  QUEUE_START q{NONE, NONE};
  const auto body = bytes(100, 3);
  ASSERT_EQ(_queueBuf_after(2, body.data(), 100, q.end, &q.start, &q.end, QMX_HERE), TRUE);
  // Buffer nodes come from the message pool and have the same layout, including the stamp, which
  // this variant must leave alone. A marker is written into it by hand to see whether anything
  // overwrites it.
  QUEUE_MSG* node = static_cast<QUEUE_MSG*>(_array_lock(atp_queueMSG, QMX_HERE)) + q.start;
  node->object.gtick = 0x1234567;
  _array_unlock(atp_queueMSG, QMX_HERE);
  // Another insert and a walk must leave the stamp alone.
  ASSERT_EQ(_queueBuf_before(2, body.data(), 100, q.start, &q.start, &q.end, QMX_HERE), TRUE);
  // The second buffer was put in front, so the marked node is now the tail.
  const WORD stamped = q.end;
  node = static_cast<QUEUE_MSG*>(_array_lock(atp_queueMSG, QMX_HERE)) + stamped;
  const LONG stamp = node->object.gtick;
  _array_unlock(atp_queueMSG, QMX_HERE);
  EXPECT_EQ(stamp, 0x1234567);

  std::vector<BYTE> out(60, 0xEE);
  WORD type = 0;
  const WORD free_before = array_available(atp_queueMSG);
  // The result is a number and not a BOOL, so it is tested only for being non-zero. This takes the
  // unmarked node at the front and reads 40 of its 100 bytes.
  EXPECT_NE(_unqueueBuf(&type, out.data(), 40, q.start, &q.start, &q.end, QMX_HERE), 0);
  EXPECT_EQ(memcmp(out.data(), body.data(), 40), 0);
  EXPECT_EQ(out[40], 0xEE);
  EXPECT_EQ(array_available(atp_queueMSG), free_before + 1);
  // A read larger than the stored body copies the body only.
  std::vector<BYTE> big(200, 0xEE);
  // Only the marked node is left, so the step forward returns NONE. The body has 100 bytes, and
  // byte 100 of the larger buffer must keep its 0xEE.
  EXPECT_EQ(queueBuf_forward(&type, big.data(), 200, q.start), NONE);
  EXPECT_EQ(big[100], 0xEE);
  EXPECT_EQ(_unqueueBuf(nullptr, nullptr, 0, NONE, &q.start, &q.end, QMX_HERE), 0);
  EXPECT_EQ(_queueBuf_after_nodup(2, body.data(), 100, q.end, &q.start, &q.end, QMX_HERE), FALSE);
  while (q.start != NONE) _unqueueBuf(nullptr, nullptr, 0, q.start, &q.start, &q.end, QMX_HERE);
}

}  // namespace

}  // namespace QMX_UNITY_ID
