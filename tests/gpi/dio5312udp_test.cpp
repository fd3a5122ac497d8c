// The 5312 UDP transport against simulated devices in a second network namespace:
// bytes on the wire, stop-and-wait on the fake tick, receiving and sender checks.
#include "gpi/dio5312udp_test_support.h"

#include "platform/report.h"
#include "support/debug_capture.h"
#include "support/wait_until.h"

namespace QMX_UNITY_ID {

using namespace dio5312udptest;
using gpitest::fake_now;
using qmxtest::Fake5312;

namespace {

class Dio5312UdpTest : public gpitest::GpiTest {};

// Sets device slot n up as a 5312 box (or a virtual device) at the address.
WORD setup(WORD n, DWORD address, WORD model = DIO5312UDP_MODEL) {
  return dio5312udp_device_setup(model, 0, n, "box", address);
}

// The packets the unit sent since the recorder was cleared (the printer sees sends only
// while nothing is received).
std::vector<Sent> sent() {
  std::lock_guard<std::mutex> g(rec5312().lock);
  return rec5312().printed;
}

bool wait_packets(Fake5312& f, size_t n) {
  return f.wait_for([n](const std::vector<Fake5312::Packet>& p) { return p.size() >= n; }, 2000);
}

TEST_F(Dio5312UdpTest, ResetAndFirstDataPacketBytes) {
  in_net([](Net& net) {
    // A data packet numbered 0 from a device whose index is not known yet: a reset.
    EXPECT_EQ(setup(0, kDevA), 16);
    net.a->set_answer_resets(false);
    net.a->send(0x01, 0, 0, 0, 1, {1, 1, 1, 0, 0});
    ASSERT_EQ(receive_all(), 1);
    EXPECT_TRUE(process_all().empty());
    ASSERT_TRUE(wait_packets(*net.a, 1));
    EXPECT_EQ(hex(net.a->packets()[0].raw), "4B 4D 55 44 50 30 30 31 04 00 00 00 00 01 00 00 00 00 00 ");
    EXPECT_EQ(rec5312().count(DIO5312EVT_RESET), 1);

    // Slot 2: the device (own index 5) asks for a reset; the first data packet after it.
    Fake5312& b = *net.b;
    EXPECT_EQ(setup(2, kDevB), 16);
    b.send(0x04, 0, 0, 5, 3);
    ASSERT_EQ(receive_all(), 1);
    process_all();
    EXPECT_EQ(rec5312().count(DIO5312EVT_RESETDONE), 1);
    ASSERT_EQ(queue(2, input_query()), COMERR_OK);
    EXPECT_TRUE(dio5312udp_transmit(0, 2));
    ASSERT_TRUE(wait_packets(b, 2));
    const auto p = b.packets();
    EXPECT_EQ(p[0].cmd, 0x08);  // the reset acknowledgement
    EXPECT_EQ(hex(p[1].raw),
              "4B 4D 55 44 50 30 30 31 01 01 00 00 00 03 00 05 00 08 00 01 04 01 03 00 02 00 00 ");
  });
}

TEST_F(Dio5312UdpTest, SequenceNumbersWrapToOne) {
  in_net([](Net& net) {
    setup(0, kDevA);
    dio5312udp_port_ctrl[0].device_ctrl[0].sequence_out = 32767;
    for (int i = 0; i < 2; i++) {
      ASSERT_EQ(queue(0, input_query()), COMERR_OK);
      EXPECT_TRUE(dio5312udp_transmit(0, 0));
      ASSERT_TRUE(wait_packets(*net.a, static_cast<size_t>(i + 1)));
      receive_all();  // the device's acknowledgement
      process_all();
    }
    const auto p = net.a->packets();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].mseq, 32767);
    EXPECT_EQ(p[1].mseq, 1);
    EXPECT_EQ(dio5312udp_next_sequence(0), 1);
    EXPECT_TRUE(net.a->protocol_errors().empty());
  });
}

// With acknowledgements withheld: five transmissions at least the retry time apart,
// then a reset at the next call, a reset every 2,000 ms, RESETDONE after the 20th.
struct RetryCase {
  const char* name;
  WORD model;
  DWORD parameter;  // 0: none; else dio5312udp_parameter_set(1, parameter) before set-up
  LONG retry_ms;
};

TEST_F(Dio5312UdpTest, UnansweredDeviceIsRetriedThenReset) {
  const RetryCase cases[] = {
      {"box", DIO5312UDP_MODEL, 0, 50},
      {"virtual", DIO5312UDP_VIRTUAL_MODEL, 0, 250},
      {"box after TxRetryTime 120", DIO5312UDP_MODEL, 120, 120},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    in_net([&](Net& net) {
      if (c.parameter) {
        EXPECT_EQ(dio5312udp_parameter_set(1, c.parameter), c.parameter);
      }
      setup(0, kDevA, c.model);
      net.a->set_auto_ack(false);
      net.a->set_answer_resets(false);
      ASSERT_EQ(queue(0, input_query()), COMERR_OK);
      std::vector<DWORD> data_at, reset_at;
      bool refused_in_window = true;
      for (int step = 0; step < 8000 && rec5312().count(DIO5312EVT_RESETDONE) == 0; step++) {
        const size_t before = sent().size();
        dio5312udp_transmit(0, 0);
        const auto s = sent();
        for (size_t i = before; i < s.size(); i++) (s[i].bytes[8] & 1 ? data_at : reset_at).push_back(s[i].at);
        if (!reset_at.empty() && fake_now - reset_at.back() < 2000) {
          BYTE* d;
          WORD n;
          refused_in_window &= dio5312udp_send_open(0, 0, &d, &n) == DIO5312UDP_ERR_RESET &&
                               !dio5312dp_device_ready(0, 0);
        }
        fake_now += 10;
      }
      ASSERT_EQ(data_at.size(), 5u);
      for (size_t i = 1; i < data_at.size(); i++) EXPECT_GE(data_at[i] - data_at[i - 1], static_cast<DWORD>(c.retry_ms));
      ASSERT_EQ(reset_at.size(), 20u);
      EXPECT_EQ(reset_at[0] - data_at[4], 10u);  // at the next call
      for (size_t i = 1; i < reset_at.size(); i++) EXPECT_EQ(reset_at[i] - reset_at[i - 1], 2000u);
      EXPECT_EQ(rec5312().count(DIO5312EVT_RESET), 1);
      EXPECT_EQ(rec5312().count(DIO5312EVT_RESETDONE), 1);
      EXPECT_TRUE(refused_in_window);
      EXPECT_EQ(queue(0, input_query()), COMERR_OK);  // normal operation again
      dio5312udp_parameter_set(1, 50);
    });
  }
}

// Regression-style guard of the console a station gets with one box switched off: the
// box that does not answer is reset every two seconds, and reported once for all those
// resets; once it answers again, that is reported once.
TEST_F(Dio5312UdpTest, ABoxThatDoesNotAnswerIsReportedOnceAndItsAnswerOnce) {
  in_net([&](Net& net) {
    setup(0, kDevA);
    net.a->set_auto_ack(false);
    net.a->set_answer_resets(false);
    ASSERT_EQ(queue(0, input_query()), COMERR_OK);
    std::string out = qmxtest::captured_stdout([&] {
      // Five retries, then resets every 2 s: some 12 of them.
      for (int step = 0; step < 2500; step++) {
        dio5312udp_transmit(0, 0);
        fake_now += 10;
      }
    });
    EXPECT_GE(rec5312().count(DIO5312EVT_RESET), 1);
    EXPECT_EQ(qmxtest::count_of(out, "5312 device box at 10.53.0.2 does not answer (no reply)"), 1u) << out;
    EXPECT_EQ(qmxtest::count_of(out, "does not answer"), 1u) << out;
    // It answers the next reset, and its packets: reported once, and nothing more while
    // it answers.
    net.a->set_answer_resets(true);
    net.a->set_auto_ack(true);
    out = qmxtest::captured_stdout([&] {
      for (int step = 0; step < 400; step++) {
        dio5312udp_transmit(0, 0);
        receive_all(20);
        process_all();
        fake_now += 10;
      }
    });
    EXPECT_EQ(qmxtest::count_of(out, "5312 device box at 10.53.0.2 answers again"), 1u) << out;
    EXPECT_EQ(qmxtest::count_of(out, "does not answer"), 0u) << out;
  });
}

TEST_F(Dio5312UdpTest, HeadPacketOlderThanFiveSecondsResetsTheLink) {
  in_net([](Net& net) {
    setup(0, kDevA);
    net.a->set_auto_ack(false);
    net.a->set_answer_resets(false);
    ASSERT_EQ(queue(0, input_query()), COMERR_OK);
    EXPECT_TRUE(dio5312udp_transmit(0, 0));
    // A second packet queued behind it: retransmission goes on (the first is in flight).
    ASSERT_EQ(queue(0, input_query()), COMERR_OK);
    fake_now += 5000;
    dio5312udp_transmit(0, 0);
    EXPECT_EQ(rec5312().count(DIO5312EVT_RESET), 1);
    const auto s = sent();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back().bytes[8], 0x04);
    EXPECT_EQ(dio5312udp_port_ctrl[0].device_ctrl[0].tx_put, dio5312udp_port_ctrl[0].device_ctrl[0].tx_get);
  });
}

TEST_F(Dio5312UdpTest, LostAckWithASecondPacketQueuedCostsOneRetry) {
  in_net([](Net& net) {
    setup(0, kDevA);
    net.a->drop_next_data(1);  // the first datagram is lost on the way
    ASSERT_EQ(queue(0, {1, 4, 1, 3, 0, 2, 0, 0}), COMERR_OK);
    EXPECT_TRUE(dio5312udp_transmit(0, 0));
    ASSERT_EQ(queue(0, {1, 4, 1, 3, 0, 2, 0, 1}), COMERR_OK);
    for (int i = 0; i < 40; i++) {
      fake_now += 10;
      dio5312udp_transmit(0, 0);
      receive_all(40);
      process_all();
    }
    EXPECT_EQ(rec5312().count(DIO5312EVT_RESET), 0);
    const auto m = net.a->messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].back(), 0);
    EXPECT_EQ(m[1].back(), 1);
    const auto p = net.a->packets();
    ASSERT_GE(p.size(), 3u);
    EXPECT_TRUE(p[0].dropped);
    EXPECT_EQ(p[1].mseq, 1);  // sent again
    EXPECT_EQ(p[2].mseq, 2);
    EXPECT_TRUE(net.a->protocol_errors().empty());
  });
}

TEST_F(Dio5312UdpTest, ThirtyOneQueuedFillTheQueue) {
  in_net([](Net&) {
    setup(0, kDevA);
    for (int i = 0; i < 30; i++) ASSERT_EQ(queue(0, input_query()), COMERR_OK);
    const int before = rec5312().count(DIO5312EVT_TXMSG);
    EXPECT_EQ(before, 30);
    ASSERT_EQ(queue(0, input_query()), COMERR_OK);
    EXPECT_EQ(rec5312().count(DIO5312EVT_TXMSG), 30);  // no transmit event on the 31st
    EXPECT_EQ(queue(0, input_query()), DIO5312UDP_ERR_FULL);
    EXPECT_FALSE(dio5312dp_device_ready(0, 0));
  });
}

// Receiving: each row is what the device sends after a first data packet (mseq 1) was
// taken, and what the unit does.
struct RxCase {
  const char* name;
  BYTE cmd;
  WORD mseq;
  WORD aseq;
  bool queued_first;  // a packet of the unit waits for acknowledgement
  int handed_up;
  BYTE unit_answers;  // command of the unit's answer (0 none)
  WORD answer_aseq;
  int resets, resetdones;
  const char* report;
};

TEST_F(Dio5312UdpTest, ReceivingTable) {
  const RxCase cases[] = {
      {"repeat of the last", 0x01, 1, 0, false, 0, 0x02, 1, 0, 0, nullptr},
      {"skipped number", 0x01, 3, 0, false, 1, 0x04, 0, 1, 0, nullptr},
      {"number 0", 0x01, 0, 0, false, 0, 0x04, 0, 1, 0, nullptr},
      {"bit 0x10", 0x11, 2, 0, false, 0, 0x04, 0, 1, 0, nullptr},
      {"bit 0x20", 0x21, 2, 0, false, 0, 0x04, 0, 1, 0, nullptr},
      {"bit 0x80", 0x81, 2, 0, false, 0, 0x04, 0, 1, 0, nullptr},
      {"reset request", 0x04, 0, 0, true, 0, 0x08, 0, 0, 1, nullptr},
      {"reset ack", 0x08, 0, 0, false, 0, 0, 0, 0, 1, nullptr},
      {"ack of another number", 0x02, 0, 7, true, 0, 0, 0, 0, 0, nullptr},
      {"ack with an empty queue", 0x02, 0, 1, false, 0, 0, 0, 0, 0, "Unexpected ACK "},
  };
  for (const RxCase& c : cases) {
    SCOPED_TRACE(c.name);
    in_net([&](Net& net) {
      setup(0, kDevA);
      net.a->set_auto_ack(false);
      net.a->send_data({1, 1, 1, 0, 0});
      receive_all();
      ASSERT_EQ(process_all().size(), 1u);
      dio5312udp_transmit(0, 0);  // acknowledges 1
      if (c.queued_first) {
        ASSERT_EQ(queue(0, input_query()), COMERR_OK);
        dio5312udp_transmit(0, 0);
      }
      ASSERT_TRUE(net.a->wait_for([&](const auto& p) { return p.size() >= (c.queued_first ? 2u : 1u); }, 2000));
      net.a->clear();
      rec5312().clear();
      net.a->send(c.cmd, c.mseq, c.aseq, 1, 1, c.cmd & 1 ? std::vector<uint8_t>{1, 1, 1, 0, 0} : std::vector<uint8_t>{});
      ASSERT_EQ(receive_all(), 1);
      std::vector<Handed> handed;
      const std::string out = qmxtest::captured_stdout([&] { handed = process_all(); });
      EXPECT_EQ(static_cast<int>(handed.size()), c.handed_up);
      EXPECT_EQ(rec5312().count(DIO5312EVT_RESET), c.resets);
      EXPECT_EQ(rec5312().count(DIO5312EVT_RESETDONE), c.resetdones);
      if (c.report) {
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
      }
      if (c.unit_answers) {
        ASSERT_TRUE(wait_packets(*net.a, 1));
        const auto p = net.a->packets();
        EXPECT_EQ(p[0].cmd, c.unit_answers);
        EXPECT_EQ(p[0].aseq, c.answer_aseq);
      } else {
        dio5312udp_transmit(0, 0);
        usleep(50000);
        for (const auto& p : net.a->packets()) EXPECT_NE(p.cmd & 0x0C, 0x04) << "no reset expected";
      }
      if (c.cmd == 0x04) {
        const auto& d = dio5312udp_port_ctrl[0].device_ctrl[0];
        EXPECT_EQ(d.tx_put, d.tx_get);  // the queue was emptied
      }
      EXPECT_TRUE(net.a->protocol_errors().empty());
    });
  }
}

// Senders: who may send, and what is reported.
TEST_F(Dio5312UdpTest, SendersTable) {
  in_net([](Net& net) {
    setup(0, kDevA);
    // 0x40 from an unknown address: dropped without a report.
    std::string out = qmxtest::captured_stdout([&] {
      net.b->send(0x41, 1, 0, 1, 0, {1, 1, 1, 0, 0});
      receive_all();
      EXPECT_TRUE(process_all().empty());
    });
    EXPECT_EQ(out.find("5312"), std::string::npos) << out;
    EXPECT_EQ(out.find("unknown"), std::string::npos) << out;
    // Without it: both reports.
    out = qmxtest::captured_stdout([&] {
      net.b->send(0x01, 1, 0, 1, 0, {1, 1, 1, 0, 0});
      receive_all();
      EXPECT_TRUE(process_all().empty());
    });
    EXPECT_NE(out.find("Message from unknown 5312 device "), std::string::npos) << out;
    EXPECT_NE(out.find("Message received from unknown device"), std::string::npos) << out;
    // sidx of another slot: mismatch, then found by address.
    setup(1, kDevB);
    out = qmxtest::captured_stdout([&] {
      net.b->send(0x01, 1, 0, 1, 1, {1, 1, 1, 0, 0});
      receive_all();
      const auto h = process_all();
      ASSERT_EQ(h.size(), 1u);
      EXPECT_EQ(h[0].device_no, 1);
    });
    EXPECT_NE(out.find("5312 IP address / device index mismatch"), std::string::npos) << out;
    out = qmxtest::captured_stdout([&] {
      net.a->send(0x01, 1, 0, 1, 18, {1, 1, 1, 0, 0});
      receive_all();
      EXPECT_EQ(process_all().size(), 1u);  // found by address
    });
    EXPECT_NE(out.find("Invalid device index recived from 5312 device"), std::string::npos) << out;
    // Another source port: only from a virtual device (none here).
    const int fd = net.socket_from("10.53.0.2", 10017);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> pkt = {'K', 'M', 'U', 'D', 'P', '0', '0', '1', 1, 2, 0, 0, 0, 1, 0, 1, 0, 0, 0};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(10016);
    to.sin_addr.s_addr = htonl(kUnit);
    ASSERT_EQ(sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 19);
    EXPECT_EQ(receive_all(), 0);
    // The same from a virtual device is taken.
    ASSERT_TRUE(dio5312_add_virtual_device(0, 0));
    ASSERT_EQ(sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 19);
    EXPECT_EQ(receive_all(), 1);
    process_all();
    dio5312_remove_virtual_device(0, 0);
    close(fd);
    // Front-panel bits after one send and one receive, then cleared; bad handles.
    comudpROQ_event_flag(0);
    ASSERT_EQ(queue(0, input_query()), COMERR_OK);
    dio5312udp_transmit(0, 0);
    ASSERT_EQ(receive_all(), 1);  // its acknowledgement
    process_all();
    EXPECT_EQ(comudpROQ_event_flag(0), 0x18u);
    EXPECT_EQ(comudpROQ_event_flag(0), 0u);
    for (WORD handle : {WORD{80}, WORD{16}}) {
      UINT flags = 1;
      out = qmxtest::captured_stdout([&] { flags = comudpROQ_event_flag(handle); });
      EXPECT_EQ(flags, 0u);
      EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
    }
  });
}

TEST_F(Dio5312UdpTest, DatagramShorterThanItsLengthIsNotHandedUp) {
  in_net([](Net& net) {
    setup(0, kDevA);
    std::vector<uint8_t> pkt = {'K', 'M', 'U', 'D', 'P', '0', '0', '1', 1, 1, 0, 0, 0, 1, 0, 1, 0, 200, 0,
                                1,   1,   1,   0,   0,   0,   0,   0};
    ASSERT_EQ(pkt.size(), 27u);
    net.a->send_raw(pkt);
    ASSERT_EQ(receive_all(), 1);
    EXPECT_TRUE(process_all().empty());
    EXPECT_EQ(dio5312udp_port_ctrl[0].rx_get, dio5312udp_port_ctrl[0].rx_put);
    // Shorter than the header: released too.
    net.a->send_raw({'K', 'M', 'U', 'D', 'P', '0', '0', '1', 1, 1});
    receive_all();
    EXPECT_TRUE(process_all().empty());
    // A good one afterwards is taken.
    net.a->send_data({1, 1, 1, 0, 0});
    receive_all();
    EXPECT_EQ(process_all().size(), 1u);
  });
}

TEST_F(Dio5312UdpTest, FailedOpenWarnsAndIsRetried) {
  in_net([](Net&) {
    dio5312udp_port_remove(0);
    // Someone else holds port 10016: the open fails.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(10016);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    const std::string out =
        qmxtest::captured_stdout([] { dio5312udp_port_setup(0, record_notify, record_print); });
    EXPECT_NE(out.find("10016"), std::string::npos) << out;
    EXPECT_EQ(dio5312udp_port_ctrl[0].socket, DIO5312UDP_SOCKET_NONE);
    setup(0, kDevA);
    ASSERT_EQ(queue(0, input_query()), COMERR_OK);
    dio5312udp_transmit(0, 0);
    EXPECT_TRUE(sent().empty());  // nothing leaves on handle 64
    EXPECT_EQ(dio5312udp_receive(0, 10), DIO5312UDP_ERR_NOTHING);
    close(fd);
    dio5312udp_port_setup(0, record_notify, record_print);
    EXPECT_LT(dio5312udp_port_ctrl[0].socket, DIO5312UDP_SOCKET_NONE);
  });
}

}  // namespace

namespace {

// A packet queued after a long idle spell without transmit calls is sent, not taken for
// one that waited in the queue all that time.
TEST_F(Dio5312UdpTest, PacketQueuedAfterAnIdleSpellIsSent) {
  in_net([](Net& net) {
    setup(0, kDevA);
    fake_now += 60000;
    ASSERT_EQ(queue(0, input_query()), COMERR_OK);
    EXPECT_TRUE(dio5312udp_transmit(0, 0));
    EXPECT_EQ(rec5312().count(DIO5312EVT_RESET), 0);
    ASSERT_TRUE(wait_packets(*net.a, 1));
    EXPECT_EQ(net.a->packets()[0].cmd, 0x01);
  });
}

}  // namespace

}  // namespace QMX_UNITY_ID
