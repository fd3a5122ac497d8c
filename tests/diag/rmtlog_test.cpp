// Remote log: record formats of each mode, the ring (nothing without a client, the
// overrun at 1,023 unsent records, long data cut), and the server on port 10022 in a
// network namespace of its own: header and listings, a trace line, a second client,
// shut-down, and four producing threads against one reading client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "diag/rmtlog.h"
#include "exec/exec.h"
#include "gpi/dio5312_internal.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "support/netns_rerun.h"
#include "support/tcp_text_client.h"
#include "support/unit_root.h"
#include "support/wait_until.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::wait_until;

tag_rmt_log trace_record(WORD event, WORD line, const std::vector<WORD>& values) {
  tag_rmt_log r = {};
  r.threadID = 7;
  r.time = 1234;
  r.event = event;
  r.line = line;
  r.size = 2;
  r.length = static_cast<BYTE>(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    r.buffer[2 * i] = static_cast<BYTE>(values[i]);
    r.buffer[2 * i + 1] = static_cast<BYTE>(values[i] >> 8);
  }
  return r;
}

tag_rmt_log text_record(const std::string& text) {
  tag_rmt_log r = {};
  r.threadID = 12;
  r.time = 99;
  r.size = 1;
  r.length = static_cast<BYTE>(text.size());
  memcpy(r.buffer, text.data(), text.size());
  return r;
}

std::string formatted(const tag_rmt_log& r) {
  char out[4096];
  const int n = rmtlog_format(r, out, sizeof out);
  return std::string(out, static_cast<size_t>(n));
}

class RmtlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_enable_ = rmtlog_enable;
    rmtlog_include_realtime = FALSE;
  }
  void TearDown() override {
    rmtlog_enable = saved_enable_;
    rmtlog_include_realtime = FALSE;
  }
  WORD saved_enable_ = 0;
};

TEST_F(RmtlogTest, RecordFormatsOfEachMode) {
  const tag_rmt_log trace = trace_record(16, 476, {1, 2, 3, 4});
  struct Case {
    WORD mode;
    tag_rmt_log record;
    std::string text;
  };
  const std::vector<Case> cases = {
      {1, trace, "\r\n1234       007 0x0010 0476: 01 00 02 00 03 00 04 00 "},
      {2, trace, "\r\n1234       007 0x0010 0476: 01 00 02 00 03 00 04 00 ........"},
      {2, text_record("Hi\x7f"), "\r\n99         012 0x0000 0000: 48 69 7f Hi."},
      {3, text_record("\nrouter up\n"), "\r\n99         012 router up"},
      {3, text_record("continued"), "continued"},
      {4, text_record("\nonly"), "\r\n99         012 only"},
  };
  for (const Case& c : cases) {
    rmtlog_enable = c.mode;
    EXPECT_EQ(formatted(c.record), c.text) << "mode " << c.mode;
  }
  rmtlog_include_realtime = TRUE;
  rmtlog_enable = 1;
  tag_rmt_log timed = trace;
  timed.dostime = {13, 5, 9, 42};
  EXPECT_EQ(formatted(timed), "\r\n1234       13:05:09:42 007 0x0010 0476: 01 00 02 00 03 00 04 00 ");
  // A record never overruns the text buffer.
  tag_rmt_log big = {};
  big.size = 4;
  big.length = 255;
  char small[64];
  EXPECT_EQ(rmtlog_format(big, small, sizeof small), 63);
}

TEST_F(RmtlogTest, RingTakesRecordsOnlyWithAClientAndDropsWhenFull) {
  rmtlog_init();
  rmtlog_enable = 1;
  rmtlog_event(16, 476, 2, 4, DWORD{1}, DWORD{2}, DWORD{3}, DWORD{4});
  EXPECT_EQ(rmtlog_pending(), 0) << "nothing is recorded without a client";
  rmtlog_client_online = TRUE;
  for (int i = 0; i < 1023; ++i) rmtlog_event(1, 2, 2, 1, static_cast<DWORD>(i));
  EXPECT_EQ(rmtlog_pending(), 1023);
  EXPECT_FALSE(rmtlog_overrun);
  rmtlog_event(1, 2, 2, 1, DWORD{5});
  EXPECT_EQ(rmtlog_pending(), 1023);
  EXPECT_TRUE(rmtlog_overrun);
  rmtlog_enable = 0;
  rmtlog_init();
  EXPECT_EQ(rmtlog_pending(), 0);
}

// ---- The server on port 10022 ----

constexpr const char* kNetns = "QMX_RMTLOG_NETNS";

class Client : public qmxtest::TcpTextClient {
 public:
  Client() : TcpTextClient(RMTLOG_TCP_PORT) {}
};

std::unique_ptr<Client> connect_client() {
  std::unique_ptr<Client> c;
  wait_until([&] {
    c = std::make_unique<Client>();
    return c->connected();
  });
  return c;
}

class RmtlogServer : public RmtlogTest {
 protected:
  void SetUp() override {
    RmtlogTest::SetUp();
    if (!qmxtest::in_own_netns(kNetns)) return;
    ASSERT_TRUE(comtcpip_sock_init());
  }
  // Starts the task in `mode` and waits for the listener.
  void start(WORD mode) {
    rmtlog_init();
    rmtlog_enable = mode;
    rmtlog_setup();
    exec_task_thread_execute();
    ASSERT_NE(rmtlog_task_no, TASK_NONE);
  }
  void stop() {
    rmtlog_enable = 0;
    EXPECT_TRUE(rmtlog_wait_ended(5000));
  }
};

const std::regex kHeader("\r\nRMTLOG started at [0-9]+:[0-9]+:[0-9]+\r\n\r\n\r\nROUTER OUTPUT NAMES: .*"
                         "\r\n\r\nROUTER INPUT NAMES: .*\r\n\r\nSTATUS DEVICE NAMES: .*\r\n\r\nROQ DEVICES: "
                         "(\r\n[0-9][0-9] [0-9a-f]{8} ){16}");

TEST_F(RmtlogServer, HeaderListingsTraceSecondClientAndShutdown) {
  if (!qmxtest::in_own_netns(kNetns)) {
    EXPECT_EQ(qmxtest::run_alone_in_netns("RmtlogServer.HeaderListingsTraceSecondClientAndShutdown", kNetns), 0);
    return;
  }
  // A networked box in slot 3 is listed with its address word; the free slots read 0.
  dio5312_device[3].ipaddress = 0x7F000002;
  qmxtest::captured_stdout([&] {
    start(1);
    auto first = connect_client();
    std::string got = first->read_until("\r\n15 00000000 ");
    EXPECT_TRUE(std::regex_match(got, kHeader)) << got;
    for (int slot = 0; slot < 16; ++slot) {
      char line[32];
      snprintf(line, sizeof line, "\r\n%02d %08x ", slot, slot == 3 ? 0x7F000002u : 0u);
      EXPECT_NE(got.find(line), std::string::npos) << slot;
    }
    ASSERT_TRUE(wait_until([] { return rmtlog_client_online != FALSE; }));
    rmtlog_event(16, 476, 2, 4, DWORD{1}, DWORD{2}, DWORD{3}, DWORD{4});
    got = first->read_until("0x0010 0476: 01 00 02 00 03 00 04 00 ");
    EXPECT_TRUE(std::regex_search(got, std::regex("\r\n[0-9]+ +[0-9]{3} 0x0010 0476: 01 00 02 00 03 00 04 00 $")))
        << got;
    // A second client closes the first and gets its own header.
    auto second = connect_client();
    EXPECT_TRUE(first->reads_eof());
    got = second->read_until("\r\n15 00000000 ");
    EXPECT_TRUE(std::regex_match(got, kHeader)) << got;
    // Off: the client hears the shut-down and the listener goes.
    stop();
    EXPECT_NE(second->read_until("\r\nRemote logger Shutdown ").find("\r\nRemote logger Shutdown "),
              std::string::npos);
    EXPECT_TRUE(second->reads_eof());
    Client late;
    EXPECT_FALSE(late.connected());
  });
}

TEST_F(RmtlogServer, AFailedSendDropsTheClientAndEmptiesTheRing) {
  if (!qmxtest::in_own_netns(kNetns)) {
    EXPECT_EQ(qmxtest::run_alone_in_netns("RmtlogServer.AFailedSendDropsTheClientAndEmptiesTheRing", kNetns), 0);
    return;
  }
  qmxtest::captured_stdout([&] {
    start(1);
    {
      auto gone = connect_client();
      gone->read_until("\r\n15 00000000 ");
      ASSERT_TRUE(wait_until([] { return rmtlog_client_online != FALSE; }));
    }
    // The client has left: records go on until a send fails, then nothing is taken.
    EXPECT_TRUE(wait_until([] {
      for (int i = 0; i < 200; ++i) rmtlog_event(3, 3, 2, 1, DWORD{1});
      return rmtlog_client_online == FALSE;
    }, 10000));
    // The task empties the ring right after marking the client offline.
    EXPECT_TRUE(wait_until([] { return rmtlog_pending() == 0; }));
    rmtlog_event(3, 3, 2, 1, DWORD{1});
    EXPECT_EQ(rmtlog_pending(), 0);
    // A new client is served from its own header on, with records made after it.
    auto next = connect_client();
    ASSERT_TRUE(wait_until([] { return rmtlog_client_online != FALSE; }));
    rmtlog_event(4, 44, 2, 1, DWORD{0x1234});
    const std::string got = next->read_until("0x0004 0044: 34 12 ");
    EXPECT_EQ(got.find("\r\nRMTLOG started at "), 0u) << got.substr(0, 80);
    EXPECT_NE(got.find("0x0004 0044: 34 12 "), std::string::npos);
    EXPECT_EQ(got.find("0x0003 0003:"), std::string::npos) << "records of the failed client";
    stop();
  });
}

TEST_F(RmtlogServer, FourProducingThreadsAgainstOneClient) {
  if (!qmxtest::in_own_netns(kNetns)) {
    EXPECT_EQ(qmxtest::run_alone_in_netns("RmtlogServer.FourProducingThreadsAgainstOneClient", kNetns), 0);
    return;
  }
  constexpr int kThreads = 4;
  constexpr int kRecords = 10000;
  std::string got;
  qmxtest::captured_stdout([&] {
    start(1);
    auto client = connect_client();
    client->read_until("\r\n15 00000000 ");
    ASSERT_TRUE(wait_until([] { return rmtlog_client_online != FALSE; }));
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
      producers.emplace_back([t] {
        for (int seq = 0; seq < kRecords; ++seq)
          rmtlog_event(static_cast<WORD>(t + 1), 100, 2, 4, static_cast<DWORD>(t), static_cast<DWORD>(seq),
                       static_cast<DWORD>(seq ^ 0x5A5A), static_cast<DWORD>(t * 7 + 1));
      });
    for (std::thread& p : producers) p.join();
    // The last record: posted while the ring is still full of the producers' records it
    // is one of the drops an overrun line reports, so it is posted again until it comes.
    const std::string last = "0x0009 0009: ef be ";
    for (int i = 0; i < 20 && client->text().find(last) == std::string::npos; ++i) {
      rmtlog_event(9, 9, 2, 1, DWORD{0xBEEF});
      client->read_until(last, 1000);
    }
    got = client->text();
    stop();
  });
  // Walk the stream: records and overrun lines in order.
  const std::regex item("\r\nRMTLOG buffer overrun !!\r\n|\r\n[0-9]+ +[0-9]+ 0x([0-9a-f]{4}) 0100: "
                        "([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2}) "
                        "([0-9a-f]{2}) ([0-9a-f]{2}) ");
  std::vector<int> last(kThreads, -1);
  std::vector<size_t> last_at(kThreads, 0);
  std::vector<size_t> overruns;  // record counts at which an overrun line came
  size_t records = 0;
  int gaps = 0;
  for (auto it = std::sregex_iterator(got.begin(), got.end(), item); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    if (m[1].length() == 0) {
      overruns.push_back(records);
      continue;
    }
    auto byte = [&](int i) { return std::stoi(m[i].str(), nullptr, 16); };
    const int event = std::stoi(m[1].str(), nullptr, 16);
    const int t = byte(2) | byte(3) << 8;
    const int seq = byte(4) | byte(5) << 8;
    const int check = byte(6) | byte(7) << 8;
    const int tcheck = byte(8) | byte(9) << 8;
    ASSERT_EQ(event, t + 1) << "torn record";
    ASSERT_EQ(check, seq ^ 0x5A5A) << "torn record";
    ASSERT_EQ(tcheck, t * 7 + 1) << "torn record";
    ASSERT_LT(t, kThreads);
    ASSERT_GT(seq, last[t]) << "a record twice or out of order, thread " << t;
    if (seq != last[t] + 1) {
      ++gaps;
      // The drop was reported: the cycle that sent the record before the gap began at
      // most 1,023 records earlier (the ring holds no more), and the overrun line goes
      // out at the start of a cycle no later than the one that sends the next record.
      const size_t from = last_at[t] > 1023 ? last_at[t] - 1023 : 0;
      bool reported = false;
      for (size_t at : overruns) reported = reported || (at >= from && at <= records);
      EXPECT_TRUE(reported) << "thread " << t << " lost " << last[t] + 1 << ".." << seq - 1 << " unreported";
    }
    last[t] = seq;
    last_at[t] = records;
    ++records;
  }
  EXPECT_GT(records, 0u);
  EXPECT_NE(got.find("0x0009 0009: ef be "), std::string::npos);
  RecordProperty("gaps", gaps);
}

}  // namespace

}  // namespace QMX_UNITY_ID
