// The web console's transmit rings: record space, overrun, wrap-around, order,
// resynchronisation, the raw drain, clearing, and a get that never holds producers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "support/debug_capture.h"
#include "support/unit_root.h"
#include "web/wapi_ringbuffer.h"
#include "web/web_child.h"

namespace QMX_UNITY_ID {

namespace {

// Payloads in the order the send callback received them. It sits at file scope because the
// callbacks are handed over as plain functions and carry no context; start() empties it.
std::vector<std::string> taken;

// Stands in for the client send. A payload may run past the ring's end, so each index is taken
// modulo size: with size 8, *pos 6 and length 4 it reads 6, 7, 0, 1. It leaves *pos alone, so the
// get index the tests expect is moved by the ring code.
void record_payload(char* buffer, int length, int* pos, int size, BOOL) {
  std::string s;
  for (int i = 0; i < length; ++i) s += buffer[(*pos + i) % size];
  taken.push_back(s);
}

// A failed assertion here returns from this helper only, not from the test that called it.
void start(const std::string& root) {
  ASSERT_TRUE(qmxtest::start_core_on_root(root));
  wapi_ringbuffer_init();
  for (WORD u = 0; u < WAPI_RB_USERS; ++u) wapi_ringbuffer_ctrl[u] = WAPI_RB{};
  taken.clear();
}

// The length comes from the string's size, so embedded NULs are queued too. Type 1 marks a live
// record.
void put(WORD user, const std::string& s, BYTE type = 0) {
  wapi_ringbuffer_buffer_put2(type, user, reinterpret_cast<const BYTE*>(s.data()), static_cast<UINT>(s.size()));
}

// Puts the ring empty with both indexes at `index`.
void move_to(WORD user, DWORD index) {
  WAPI_RB& rb = wapi_ringbuffer_ctrl[user];
  rb.put = rb.get = index;
  // Equal indexes go with a count of 0; any other count would be taken for a mismatch and set off
  // a resynchronisation.
  rb.count = 0;
}

}  // namespace

TEST(WapiRingbuffer, RecordSpaceAndOverrun) {
  struct Case {
    UINT n;
    LONG queued;
    bool stored;
  };
  // A record takes n + 4 bytes, header included, and fits while queued + n + 4 <= WAPI_RB_LIMIT.
  // For n = 60, LIMIT - 64 queued ends exactly at the limit and is stored, while LIMIT - 63 would
  // end one byte over and is dropped.
  const Case cases[] = {
      {0, static_cast<LONG>(WAPI_RB_LIMIT - 4), true},     {0, static_cast<LONG>(WAPI_RB_LIMIT - 3), false},
      {60, static_cast<LONG>(WAPI_RB_LIMIT - 64), true},   {60, static_cast<LONG>(WAPI_RB_LIMIT - 63), false},
      {1019, static_cast<LONG>(WAPI_RB_LIMIT - 1023), true}, {1019, static_cast<LONG>(WAPI_RB_LIMIT - 1022), false},
  };
  webtest::in_child([&](const std::string& root) {
    start(root);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "n=" << c.n << " queued=" << c.queued);
      WAPI_RB& rb = wapi_ringbuffer_ctrl[0];
      // Queued bytes stand as a count with get behind put by that much.
      rb.get = 100;
      rb.put = (100 + static_cast<DWORD>(c.queued)) % WAPI_RB_SIZE;
      rb.count = c.queued;
      // Cleared so that the type 1 checked at the end can only come from this put.
      rb.type = 0;
      const WAPI_RB before = rb;
      const std::string out = qmxtest::captured_stdout([&] { put(0, std::string(c.n, 'x'), 1); });
      if (c.stored) {
        EXPECT_EQ(rb.count, c.queued + static_cast<LONG>(c.n + 4));
        EXPECT_EQ(rb.put, (before.put + c.n + 4) % WAPI_RB_SIZE);
        EXPECT_EQ(out.find("WAPI_TX overrun (1) "), std::string::npos) << out;
      } else {
        EXPECT_EQ(rb.count, before.count);
        EXPECT_EQ(rb.put, before.put);
        EXPECT_EQ(rb.get, before.get);
        // The whole buffer is compared: a dropped record must not leave even its header behind.
        EXPECT_EQ(memcmp(rb.buffer, before.buffer, sizeof rb.buffer), 0);
        EXPECT_NE(out.find("WAPI_TX overrun (1) "), std::string::npos) << out;
      }
      // A dropped live record still sets the type.
      EXPECT_EQ(rb.type, 1);
    }
  });
}

TEST(WapiRingbuffer, RecordsStraddlingTheEndComeOutWhole) {
  webtest::in_child([](const std::string& root) {
    start(root);
    // Header split at every byte, then a payload split.
    for (DWORD start_at : {65535u, 65534u, 65533u, 65532u, 65530u, 65520u}) {
      // With 65536 bytes in the ring, 65535 leaves one header byte before the end and three after
      // it. 65532 ends the header exactly at the end, and 65530 splits the payload after two
      // bytes.
      SCOPED_TRACE(start_at);
      move_to(0, start_at);
      taken.clear();
      const std::string message = "WE" + std::string(1, '\0') + "00" + std::string(1, '\0') + "straddling record\x03";
      put(0, message);
      EXPECT_TRUE(wapi_ringbuffer_data_get(0, record_payload, FALSE));
      ASSERT_EQ(taken.size(), 1u);
      EXPECT_EQ(taken[0], message);
      const WAPI_RB& rb = wapi_ringbuffer_ctrl[0];
      // The message has 24 bytes and its record 28, so a start at 65535 ends at index 27.
      EXPECT_EQ(rb.get, (start_at + message.size() + 4) % WAPI_RB_SIZE);
      EXPECT_EQ(rb.put, rb.get);
      EXPECT_EQ(rb.count, 0);
    }
  });
}

TEST(WapiRingbuffer, RecordsLeaveInPutOrderAndAnEmptyRingGivesNothing) {
  webtest::in_child([](const std::string& root) {
    start(root);
    EXPECT_FALSE(wapi_ringbuffer_data_get(2, record_payload, FALSE));
    EXPECT_TRUE(taken.empty());
    put(2, "first", 1);
    put(2, "second record", 1);
    // The explicit length 5 keeps the NUL inside the text; without it the string would end at
    // "th".
    put(2, std::string("th\0rd", 5), 1);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(wapi_ringbuffer_data_get(2, record_payload, FALSE));
    EXPECT_FALSE(wapi_ringbuffer_data_get(2, record_payload, FALSE));
    EXPECT_EQ(taken, (std::vector<std::string>{"first", "second record", std::string("th\0rd", 5)}));
    EXPECT_EQ(wapi_ringbuffer_ctrl[2].count, 0);
    EXPECT_EQ(wapi_ringbuffer_ctrl[2].put, wapi_ringbuffer_ctrl[2].get);
    // Draining the ring leaves its type as the last put set it.
    EXPECT_EQ(wapi_ringbuffer_get_type(2), 1);
  });
}

TEST(WapiRingbuffer, ResynchronisationRepairsCountAndIndexes) {
  webtest::in_child([](const std::string& root) {
    start(root);
    WAPI_RB& rb = wapi_ringbuffer_ctrl[0];
    // Equal indexes mean empty, so the 5 counted bytes cannot be there: the get sends nothing and
    // sets the count to 0.
    rb.put = rb.get = 300;
    rb.count = 5;
    std::string out = qmxtest::captured_stdout([] { EXPECT_FALSE(wapi_ringbuffer_data_get(0, record_payload, FALSE)); });
    EXPECT_NE(out.find("ringbuffer resync (1) "), std::string::npos) << out;
    EXPECT_EQ(rb.count, 0);
    // Indexes apart with nothing counted: everything queued is given up.
    rb.put = 400;
    rb.get = 300;
    rb.count = 0;
    // The repair needs no room for output: it happens with a null buffer, size 0 and no length
    // pointer.
    out = qmxtest::captured_stdout([] { wapi_ringbuffer_data_get2(0, nullptr, 0, nullptr); });
    EXPECT_NE(out.find("ringbuffer resync (4) "), std::string::npos) << out;
    EXPECT_EQ(rb.put, rb.get);
    EXPECT_TRUE(taken.empty());
  });
}

TEST(WapiRingbuffer, RawDrainAndRawPut) {
  webtest::in_child([](const std::string& root) {
    start(root);
    const BYTE raw[] = {'a', 0xC3, 'b'};
    // A raw put adds no header, so these 3 bytes lie directly before the next record.
    EXPECT_EQ(wapi_ringbuffer_data_put(1, raw, 3), 3u);
    put(1, "rec");
    BYTE out[64];
    WORD len = 0;
    EXPECT_EQ(wapi_ringbuffer_data_get2(1, out, sizeof out, &len), 10);
    EXPECT_EQ(len, 10);
    // The byte 0xC3 comes out as '.', while the header's zeros stay. The header is the record's
    // length, low byte first and counting itself: 4 + 3 = 7. In all, 3 + 7 = 10 bytes are drained.
    const BYTE expected[] = {'a', '.', 'b', 7, 0, 0, 0, 'r', 'e', 'c'};
    EXPECT_EQ(memcmp(out, expected, sizeof expected), 0);
    EXPECT_EQ(wapi_ringbuffer_data_get2(1, out, sizeof out, &len), 0);
    EXPECT_EQ(len, 0);
    // A raw put that does not fit stores nothing and still answers its length.
    wapi_ringbuffer_ctrl[1].count = static_cast<LONG>(WAPI_RB_LIMIT - 2);
    // Put, get and count agree, so only space decides: LIMIT - 2 + 3 is one byte over.
    wapi_ringbuffer_ctrl[1].put = WAPI_RB_LIMIT - 2;
    wapi_ringbuffer_ctrl[1].get = 0;
    const std::string report = qmxtest::captured_stdout([&] { EXPECT_EQ(wapi_ringbuffer_data_put(1, raw, 3), 3u); });
    EXPECT_NE(report.find("WAPI_TX overrun (2) "), std::string::npos) << report;
    EXPECT_EQ(wapi_ringbuffer_ctrl[1].count, static_cast<LONG>(WAPI_RB_LIMIT - 2));
  });
}

TEST(WapiRingbuffer, ClearingReportsOnlyAFilledRingWithTheCallersLine) {
  webtest::in_child([](const std::string& root) {
    start(root);
    std::string out = qmxtest::captured_stdout([] { _wapi_ringbuffer_clear(0, 4711); });
    EXPECT_EQ(out.find("ringbuffer reset "), std::string::npos) << out;
    put(0, "something", 1);
    out = qmxtest::captured_stdout([] { _wapi_ringbuffer_clear(0, 4711); });
    EXPECT_NE(out.find("ringbuffer reset "), std::string::npos) << out;
    EXPECT_NE(out.find("4711"), std::string::npos) << out;
    const WAPI_RB& rb = wapi_ringbuffer_ctrl[0];
    // The put had moved this index to 13 (9 bytes and a header). Clearing returns both indexes to
    // 0 and also resets the type, which draining does not.
    EXPECT_EQ(rb.put, 0u);
    EXPECT_EQ(rb.get, 0u);
    EXPECT_EQ(rb.count, 0);
    EXPECT_EQ(rb.type, 0);
  });
}

namespace {
std::atomic<bool> in_send{false};
std::atomic<bool> release_send{false};
// Reads the payload only after its release, so the record must still be intact after the
// producer's puts into the same ring.
void stalled_send(char* buffer, int length, int* pos, int size, BOOL immediate) {
  in_send = true;
  while (!release_send) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  record_payload(buffer, length, pos, size, immediate);
}
}  // namespace

// A send that does not return holds no producer: puts of every ring go on meanwhile.
TEST(WapiRingbuffer, ProducersPutWhileTheSendIsBlocked) {
  webtest::in_child([](const std::string& root) {
    start(root);
    put(0, "to a stalled client");
    std::thread consumer([] { wapi_ringbuffer_data_get(0, stalled_send, FALSE); });
    while (!in_send) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<int> puts{0};
    std::thread producer([&] {
      for (int i = 0; i < 100; ++i) {
        // Even numbers go to ring 0, the one being sent, as type 0; odd ones go to ring 2 as live
        // records.
        put(i % 2 == 0 ? 0 : 2, "live " + std::to_string(i), static_cast<BYTE>(i % 2));
        ++puts;
      }
    });
    // If a put waited for the send, this join would never return, since the release comes only
    // afterwards.
    producer.join();  // finishes while the send is still blocked
    EXPECT_EQ(puts.load(), 100);
    EXPECT_TRUE(in_send.load());
    // Reading this without a lock works because the consumer is still waiting and the producer
    // never touches it.
    EXPECT_TRUE(taken.empty());
    release_send = true;
    consumer.join();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], "to a stalled client");
    // The sent record is no longer counted. The 50 even puts remain: 5 texts of 6 characters and
    // 45 of 7 make 345, plus 200 header bytes, so 545.
    EXPECT_EQ(wapi_ringbuffer_ctrl[0].count, 50 * 4 + [] {
      int n = 0;
      for (int i = 0; i < 100; i += 2) n += static_cast<int>(("live " + std::to_string(i)).size());
      return n;
    }());
  });
}

}  // namespace QMX_UNITY_ID
