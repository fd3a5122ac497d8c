// The alarm network driver against a master played on a pty: discovery, addressing,
// polls and the transmit ring, escaping and checksums, the poll watchdog, and the
// device records (sharing, limits, the local device, the dump).
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "comm/comm_port_lock.h"
#include "drivers/inhouse/inhouse_test_util.h"
#include "drivers/inhouse/kmalma.h"
#include "drivers/inhouse/kmalma_object.h"
#include "memory/object.h"
#include "support/fake_alarm_network.h"
#include "tally/tally.h"
#include "platform/crc16.h"
#include "platform/report.h"

namespace QMX_UNITY_ID {
using namespace ::inhtest;

namespace inhtest {
namespace {

constexpr LPORT ALM_PORT = 7;
constexpr BYTE MASTER = 0x01;

// A frame as a peer on the line sends it: addresses, class and payload escaped, the
// CRC-16/ARC of the restored bytes, low byte first. `crc_delta` spoils the checksum.
std::string alm_frame(const std::vector<int>& body, int crc_delta = 0) {
  WORD crc = 0;
  for (int b : body) crc = calculate_CRC(static_cast<BYTE>(b), crc);
  crc = static_cast<WORD>(crc + crc_delta);
  std::vector<int> all = body;
  all.push_back(crc & 0xFF);
  all.push_back(crc >> 8);
  std::string s = "\xFA";
  for (int b : all) {
    if (b >= 0xF9) {
      s.push_back('\xF9');
      s.push_back(static_cast<char>(b & 0x7F));
    } else {
      s.push_back(static_cast<char>(b));
    }
  }
  s.push_back('\xFE');
  return s;
}

// A frame as the unit sends it: the checksum folds the second byte of an escape pair.
std::string alm_sent(const std::vector<int>& body) {
  WORD crc = 0;
  std::string s = "\xFA";
  auto put = [&](int b, bool fold) {
    if (b >= 0xF9) {
      s.push_back('\xF9');
      s.push_back(static_cast<char>(b & 0x7F));
      if (fold) crc = calculate_CRC(static_cast<BYTE>(b & 0x7F), crc);
    } else {
      s.push_back(static_cast<char>(b));
      if (fold) crc = calculate_CRC(static_cast<BYTE>(b), crc);
    }
  };
  for (int b : body) put(b, true);
  put(crc & 0xFF, false);
  put(crc >> 8, false);
  s.push_back('\xFE');
  return s;
}

std::vector<int> padded(const char* name) {
  std::vector<int> v;
  for (size_t i = 0; i < 11; ++i) v.push_back(i < std::strlen(name) ? name[i] : ' ');
  return v;
}

std::vector<int> cat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class KmalmaTest : public InhouseTest {
 protected:
  void SetUp() override {
    InhouseTest::SetUp();
    ASSERT_TRUE(kmalma_init());
    exec_timer_tick = fake_tick;
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < KMALMA_LPORTS; ++lport)
      if (kmalma_port(lport)) kmalma_remove(lport, 0, TRUE);
    InhouseTest::TearDown();
  }
  MEMIDX serve(const char* name = "ALMNET") {
    const MEMIDX r = make_router(name);
    EXPECT_TRUE(kmalma_setup(ALM_PORT, 0, 0, "9600/7/e/2", RM_KMALMA, r, TRUE));
    return r;
  }
  KMALMA_COMCTRL& port() { return *kmalma_port(ALM_PORT); }
  KMALMA_DEVCTRL& local() { return kmalma_devctrl[port().link.local_device_index]; }
  qmxtest::FakePeer& line() { return peer(ALM_PORT); }
  // Discovery slot 0 and the address reply: the unit becomes (0x81, 0x05).
  void join() {
    ASSERT_TRUE(line().send(alm_frame({0x7F, MASTER, 0xF2, 0x00})));
    ASSERT_TRUE(line().wait_for(alm_sent(cat({MASTER, 0x00, 0xF3}, padded("ALMNET")))));
    ASSERT_TRUE(wait_until([&] { return port().link._tx_state.load() == kmalma::TXS_IDLE; }));
    ASSERT_TRUE(line().send(alm_frame(cat({0x7F, MASTER, 0xF1, 0x81, 0x05}, padded("ALMNET")))));
    ASSERT_TRUE(wait_until([&] { return local().link.addr.addr == 0x05; }));
  }
  // A poll of the unit and the turn that answers it (ended by the poll back).
  bool polled(const std::string& expect) {
    const std::string before = line().received();
    if (!line().send(alm_frame({0x81, 0x05, MASTER, 0xF4}))) return false;
    const std::string want = before + expect;
    return wait_until([&] { return line().received() == want; });
  }
  std::string poll_back() { return alm_sent({MASTER, 0x81, 0x05, 0xF4}); }
};

TEST_F(KmalmaTest, DiscoveryAndAddressReplyAddressTheLocalDevice) {
  serve();
  EXPECT_EQ(local().link.addr.addr, 0xFF);
  join();
  EXPECT_EQ(local().link.addr.line, 0x81);
  EXPECT_EQ(port().link.mst_addr.addr, MASTER);
  EXPECT_EQ(port().link.new_device.load(), KMALMA_NO_DEVICE);
  // Addressed: a further discovery poll gets no reply, a poll gets the poll back.
  ASSERT_TRUE(line().send(alm_frame({0x7F, MASTER, 0xF2, 0x00})));
  EXPECT_TRUE(polled(poll_back()));
}

TEST_F(KmalmaTest, QueuedFramesLeaveAtThePollThenThePollBack) {
  serve();
  join();
  KMALMA_DEVCTRL& alm1 = kmalma_devctrl[kmalma_device_setup(port(), "ALM1")];
  alm1.link.addr = {0x81, 0x09};
  const BYTE req[] = {0xF6, 0x02, 0x10};
  const BYTE fa[] = {0xF6, 0x03, 0x20, 0xFA};
  ASSERT_TRUE(kmalma::tx_write(port().link, alm1.link, 1, sizeof req, req));
  ASSERT_TRUE(kmalma::tx_write(port().link, alm1.link, 1, sizeof fa, fa));
  // FA in the payload travels as F9 7A.
  EXPECT_TRUE(polled(alm_sent({0x81, 0x09, 0x81, 0x05, 0xF6, 0x02, 0x10}) +
                     alm_sent({0x81, 0x09, 0x81, 0x05, 0xF6, 0x03, 0x20, 0xFA}) + poll_back()));
  EXPECT_NE(line().received().find("\x20\xF9\x7A"), std::string::npos);
}

TEST_F(KmalmaTest, AFullTransmitRingKeepsItsSevenFrames) {
  serve();
  join();
  KMALMA_DEVCTRL& alm1 = kmalma_devctrl[kmalma_device_setup(port(), "ALM1")];
  alm1.link.addr = {0x81, 0x09};
  std::string expect;
  for (int i = 0; i < 7; ++i) {
    const BYTE req[] = {0xF6, 0x03, 0x20, static_cast<BYTE>(i)};
    ASSERT_TRUE(kmalma::tx_write(port().link, alm1.link, 1, sizeof req, req));
    expect += alm_sent({0x81, 0x09, 0x81, 0x05, 0xF6, 0x03, 0x20, i});
  }
  const BYTE eighth[] = {0xF6, 0x03, 0x20, 0x07};
  EXPECT_FALSE(kmalma::tx_write(port().link, alm1.link, 1, sizeof eighth, eighth));
  EXPECT_TRUE(polled(expect + poll_back()));
}

TEST_F(KmalmaTest, FramesTheUnitDoesNotAcceptChangeNothing) {
  serve();
  struct Case {
    const char* name;
    std::string frame;
  };
  const Case cases[] = {
      {"bad checksum", alm_frame({0x7F, MASTER, 0xF2, 0x00}, 1)},
      {"origin 0 outside the discovery reply", alm_frame({0x7F, 0x00, 0xF2, 0x00})},
      {"other slot", alm_frame({0x7F, MASTER, 0xF2, 0x03})},
      {"target 0x80", alm_frame({0x80, MASTER, 0xF2, 0x00})},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(line().send(c.frame)) << c.name;
  }
  // A good discovery poll after them is answered: nothing above was.
  ASSERT_TRUE(line().send(alm_frame({0x7F, MASTER, 0xF2, 0x00})));
  ASSERT_TRUE(line().wait_for(alm_sent(cat({MASTER, 0x00, 0xF3}, padded("ALMNET")))));
  EXPECT_EQ(line().received(), alm_sent(cat({MASTER, 0x00, 0xF3}, padded("ALMNET"))));
}

TEST_F(KmalmaTest, NoPollForThreeSecondsForgetsTheAddresses) {
  serve();
  // The join is the line's alone: the task may not have read the clock by its end.
  ASSERT_TRUE(kmalma_task_counting(port()));
  join();
  EXPECT_TRUE(polled(poll_back()));
  EXPECT_EQ(port().link._rx_timer.load(), KMALMA_POLL_TIMEOUT_MS);
  fake_now += 2000;
  ASSERT_TRUE(wait_until([&] { return port().link._rx_timer.load() <= 1000; }));
  EXPECT_EQ(local().link.addr.addr, 0x05);
  fake_now += 1100;
  ASSERT_TRUE(wait_until([&] { return local().link.addr.addr == 0xFF; }));
  EXPECT_EQ(port().link._rx_timer.load(), 0);
  // Rebuilt: the next discovery poll is answered again.
  join();
}

TEST_F(KmalmaTest, DeviceRecordsAreSharedLimitedAndFreedOnce) {
  const MEMIDX r = serve();
  (void)r;
  const WORD a = kmalma_device_setup(port(), "ALM1");
  EXPECT_EQ(kmalma_device_setup(port(), "ALM1"), a);  // one name, one record
  EXPECT_EQ(kmalma_device_setup(port(), "ALMNET"), port().link.local_device_index);
  EXPECT_STREQ(kmalma_devctrl[a].link.name, "ALM1       ");
  char copy[12] = {};
  EXPECT_EQ(kmalma_device_name_copy(kmalma_devctrl[a], copy, 6), 6);
  EXPECT_STREQ(copy, "ALM1  ");
  EXPECT_TRUE(kmalma_device_name_compare("ALM1       ", 11, a));
  EXPECT_FALSE(kmalma_device_name_compare("ALM1", 4, 512));
  // Fill every record: the 513th name is refused with a warning, the others stay.
  char name[16];
  WORD made = 2;
  for (int i = 0; made < KMALMA_DEVICES; ++i, ++made) {
    snprintf(name, sizeof name, "D%d", i);
    ASSERT_LT(kmalma_device_setup(port(), name), KMALMA_DEVICES);
  }
  EXPECT_EQ(kmalma_device_setup(port(), "ONE-TOO-MANY"), KMALMA_NO_DEVICE);
  EXPECT_EQ(kmalma_device_setup(port(), "ALM1"), a);
  EXPECT_TRUE(kmalma_remove(ALM_PORT, 0, TRUE));
  const std::vector<WORD> free = kmalma_free_devices();
  EXPECT_EQ(free.size(), KMALMA_DEVICES);
  EXPECT_EQ(std::set<WORD>(free.begin(), free.end()).size(), KMALMA_DEVICES);
}

TEST_F(KmalmaTest, DumpListsPortsAndDevicesAndGoesOnWithoutALocalDevice) {
  static std::vector<std::pair<std::string, WORD>> lines;
  lines.clear();
  serve("NONAME");
  // As for a router without a name: the port has no local device.
  kmalma_device_remove(port().link.local_device_index);
  port().link.local_device_index = KMALMA_NO_DEVICE;
  const MEMIDX r2 = make_router("ALMNET");
  ASSERT_TRUE(kmalma_setup(9, 0, 0, "", RM_KMALMA, r2, TRUE));
  kmalma_port_dump(KMALMA_DUMP_ALL_PORTS, [](char* s, WORD level) { lines.emplace_back(s, level); });
  const std::vector<std::pair<std::string, WORD>> want = {
      {"PORT: COM7 mst=ff,ff lcl=ff,ff ", ALD_PORTINFO},
      {"PORT: COM9 mst=ff,ff lcl=ff,ff ", ALD_PORTINFO},
      {"DEV00: addr=ff,ff ", ALD_DEVINFO},
  };
  EXPECT_EQ(lines, want);
}

TEST_F(KmalmaTest, SetUpAndRemovalRules) {
  // A failed install gives everything back and says FALSE.
  make_unopenable(6);
  const MEMIDX r = make_router("ALMNET");
  EXPECT_FALSE(kmalma_setup(6, 0, 0, "", RM_KMALMA, r, TRUE));
  EXPECT_EQ(kmalma_port(6), nullptr);
  EXPECT_EQ(inh_calls(), std::vector<std::string>({"reg Alarm", "unreg 0"}));
  // A fifth port is refused; the four keep working.
  for (LPORT lport : {1, 2, 4, 5}) {
    const MEMIDX ri = make_router(("AL" + std::to_string(lport)).c_str());
    ASSERT_TRUE(kmalma_setup(lport, 0, 0, "", RM_KMALMA, ri, TRUE)) << lport;
  }
  EXPECT_FALSE(kmalma_setup(8, 0, 0, "", RM_KMALMA, make_router("AL8"), TRUE));
  EXPECT_EQ(kmalma_port(8), nullptr);
  // The watchdog goes only with the last router.
  const size_t before = inh_calls().size();
  EXPECT_TRUE(kmalma_remove(1, 0, FALSE));
  EXPECT_EQ(inh_calls().size(), before);
  EXPECT_TRUE(kmalma_remove(1, 0, TRUE));
  EXPECT_EQ(inh_calls().back().rfind("unreg ", 0), 0u);
  EXPECT_EQ(kmalma_port(1), nullptr);
  // Events for a port without a record: a warning, nothing else.
  EXPECT_TRUE(kmalma_init_fnc(13, r, 0, 1));
}


// The port serves the router that set it up: that router's removal gives the port up
// (task, line, watchdog user, device records, record) also while the port's binding
// still holds another device, a refused router of this or another model; the refused
// router's removal then finds nothing, and the next set-up takes the record back.
TEST_F(KmalmaTest, TheServedRoutersRemovalGivesThePortUpWhileAnotherDeviceIsStillBound) {
  struct Case {
    const char* name;
    bool other_bound;  // a refused router stays bound: the removal is not the last
  };
  const Case cases[] = {{"the port's last device", false}, {"a refused router still bound", true}};
  int made = 0;
  auto served = [&] {
    const MEMIDX r = make_router(("ALM" + std::to_string(++made)).c_str());
    EXPECT_TRUE(kmalma_setup(ALM_PORT, 0, 0, "", RM_KMALMA, r, TRUE));
    return r;
  };
  WORD first_record = KMALMA_PORTS;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MEMIDX r = served();
    const WORD index = kmalma_lport_to_comport[ALM_PORT];
    if (first_record == KMALMA_PORTS) first_record = index;
    EXPECT_EQ(index, first_record);
    KMALMA_COMCTRL& record = port();
    ASSERT_LT(record.main_task_no, KMALMA_TASK_NONE);
    ASSERT_LT(record.link.local_device_index, KMALMA_DEVICES);
    ASSERT_TRUE(AsyncInstalled(ALM_PORT));
    const MEMIDX other = make_router(("ALR" + std::to_string(made)).c_str());
    if (c.other_bound) EXPECT_TRUE(kmalma_setup(ALM_PORT, 0, 0, "", RM_KMALMA, other, FALSE));
    const size_t calls = inh_calls().size();
    EXPECT_TRUE(kmalma_remove(ALM_PORT, r, c.other_bound ? FALSE : TRUE));
    EXPECT_EQ(kmalma_port(ALM_PORT), nullptr);
    EXPECT_EQ(record.main_task_no, KMALMA_TASK_NONE);
    EXPECT_FALSE(record.in_use);
    EXPECT_FALSE(AsyncInstalled(ALM_PORT));
    EXPECT_EQ(kmalma_free_devices().size(), KMALMA_DEVICES);
    std::vector<std::string> unregs;
    const std::vector<std::string> now = inh_calls();
    for (size_t i = calls; i < now.size(); ++i)
      if (now[i].rfind("unreg ", 0) == 0) unregs.push_back(now[i]);
    EXPECT_EQ(unregs.size(), 1u);
    if (c.other_bound) {
      EXPECT_TRUE(kmalma_remove(ALM_PORT, other, TRUE));
      EXPECT_EQ(kmalma_port(ALM_PORT), nullptr);
    }
  }
  // Served again: the one record, a task and the line.
  served();
  EXPECT_EQ(kmalma_lport_to_comport[ALM_PORT], first_record);
  EXPECT_LT(port().main_task_no, KMALMA_TASK_NONE);
  EXPECT_TRUE(AsyncInstalled(ALM_PORT));
}

// The receiver alone, on a link of its own (no task, nothing sent): frames for the
// unit at (0x81, 0x05) fed byte by byte.
class KmalmaRingTest : public InhouseTest {
 protected:
  void SetUp() override {
    InhouseTest::SetUp();
    ASSERT_TRUE(kmalma_init());
    kmalma::link_init(link_, KMALMA_NONE);
    kmalma_devctrl[0].link.addr = {0x81, 0x05};
    link_.local_device_index = 0;
  }
  void feed(const std::string& bytes) {
    for (char c : bytes) kmalma::receive(link_, static_cast<BYTE>(c));
  }
  std::string appl(int n) { return alm_frame({0x81, 0x05, 0x81, 0x09, 0xF6, 0x03, 0x41, n}); }
  // The payload's last byte of each frame the task takes now.
  std::vector<int> taken() {
    std::vector<int> v;
    for (int slot = kmalma::rx_next(link_); slot >= 0; slot = kmalma::rx_next(link_)) {
      const kmalma::RXBUFFER& b = link_._rx_buf[slot];
      v.push_back(b.bytecount >= 3 ? b.buffer[b.bytecount - 3] : -1);
      kmalma::rx_consumed(link_, slot);
    }
    return v;
  }
  KMALMA_LINK link_;
};

TEST_F(KmalmaRingTest, AFullReceiveRingDropsOnlyTheNewFrame) {
  for (int i = 1; i <= 8; ++i) feed(appl(i));
  EXPECT_EQ(taken(), std::vector<int>({1, 2, 3, 4, 5, 6, 7}));
  feed(appl(9));
  EXPECT_EQ(taken(), std::vector<int>({9}));
}

TEST_F(KmalmaRingTest, ALineResetLeavesTheTaskIndexToTheTask) {
  for (int i = 1; i <= 3; ++i) feed(appl(i));
  feed("\x42");  // a byte outside a frame: line reset
  EXPECT_EQ(link_._rx_get.load(), 0);  // the handler did not touch the task's index
  EXPECT_TRUE(link_.rx_trim_request.load());
  EXPECT_EQ(taken(), std::vector<int>({3}));  // only the last published frame stays
  feed(appl(4));
  EXPECT_EQ(taken(), std::vector<int>({4}));
}

TEST_F(KmalmaRingTest, AWatchdogRunOutAsksTheHandlerToReset) {
  link_._rx_timer = KMALMA_POLL_TIMEOUT_MS;
  feed(appl(1));
  EXPECT_FALSE(kmalma::timeout_process(link_, 2999));
  EXPECT_TRUE(kmalma::timeout_process(link_, 1));
  EXPECT_EQ(link_._rx_timer.load(), 0);
  EXPECT_EQ(taken(), std::vector<int>());  // what was waiting is dropped by the task
  EXPECT_TRUE(link_.handler_reset_request.load());
  feed("\xFA\x81");  // the handler applies the reset at its next event
  EXPECT_FALSE(link_.handler_reset_request.load());
  EXPECT_FALSE(kmalma::timeout_process(link_, 5000));  // not armed again
}

TEST_F(KmalmaRingTest, AFrameCutByANewStartGivesItsBufferBack) {
  feed(appl(1));
  EXPECT_EQ(taken(), std::vector<int>({1}));
  // Each cut frame leaves no buffer behind: the task takes only the whole frames, once.
  for (int i = 2; i <= 12; ++i) feed(appl(i).substr(0, 6) + appl(i));
  std::vector<int> want;
  for (int i = 2; i <= 8; ++i) want.push_back(i);
  EXPECT_EQ(taken(), want);
}

TEST_F(KmalmaRingTest, EscapedEndAndStartBytesAreData) {
  feed(alm_frame({0x81, 0x05, 0x81, 0x09, 0xF6, 0x04, 0x41, 0xFA, 0xFE}));
  const int slot = kmalma::rx_next(link_);
  ASSERT_GE(slot, 0);
  const kmalma::RXBUFFER& b = link_._rx_buf[slot];
  ASSERT_EQ(b.bytecount, 7);  // class, four message bytes, two checksum bytes
  EXPECT_EQ(b.buffer[3], 0xFA);
  EXPECT_EQ(b.buffer[4], 0xFE);
  EXPECT_EQ(b.oaddr, 0x09);
}

// The unit's poll back, answering a poll, sent by hand one transmit event at a time.
class KmalmaEchoTest : public KmalmaRingTest {
 protected:
  void polled() {
    feed(alm_frame({0x81, 0x05, MASTER, 0xF4}));
    ASSERT_EQ(link_._tx_state.load(), kmalma::TXS_TXPOL);
  }
  // A frame for ALM1 at (0x81, 0x09) queued, then the poll: the unit starts sending it.
  void polled_with_frame() {
    KMALMA_LINKDEV alm1;
    alm1.addr = {0x81, 0x09};
    const BYTE request[] = {0xF6, 0x03, 0x41, 0x07};
    ASSERT_TRUE(kmalma::tx_write(link_, alm1, 1, sizeof request, request));
    feed(alm_frame({0x81, 0x05, MASTER, 0xF4}));
    ASSERT_EQ(link_._tx_state.load(), kmalma::TXS_RXPOL);
  }
  // Sends until `left` bytes are still to go.
  void advance(int left) {
    for (int i = 0; i < 32 && link_._tx_dncount.load() > left; ++i) kmalma::transmit_ready(link_);
    ASSERT_EQ(link_._tx_dncount.load(), left);
  }
};

TEST_F(KmalmaEchoTest, ALateEchoOfOurOwnStartDoesNotCutTheFrame) {
  // The echo of the start byte comes back only with the checksum left to send.
  for (int left : {3, 2, 1}) {
    SCOPED_TRACE(left);
    kmalma::link_init(link_, KMALMA_NONE);
    link_.local_device_index = 0;
    polled();
    advance(left);
    feed("\xFA");
    EXPECT_EQ(link_._tx_state.load(), kmalma::TXS_TXPOL);
    EXPECT_TRUE(link_._rx_character_echo);
    for (int i = 0; i < 8 && link_._tx_dncount.load() > 0; ++i) kmalma::transmit_ready(link_);
    EXPECT_EQ(link_._tx_dncount.load(), 0);  // checksum and end went out
    kmalma::transmit_ready(link_);
    EXPECT_EQ(link_._tx_state.load(), kmalma::TXS_TXPOL);  // completion comes with the echo
  }
}

TEST_F(KmalmaEchoTest, AStartAfterOurEchoNearTheEndCompletesTheFrame) {
  polled();
  feed("\xFA");  // our own start, echoed at once
  ASSERT_TRUE(link_._rx_character_echo);
  advance(3);
  feed("\xFA");  // the next station's frame: ours counts as sent
  EXPECT_EQ(link_._tx_state.load(), kmalma::TXS_IDLE);
  EXPECT_EQ(link_._tx_dncount.load(), -1);
}

TEST_F(KmalmaEchoTest, OurEndByteHeardBehindTheMastersNextPollResetsNothing) {
  // The poll back is heard back up to its checksum: it is complete, its end byte sent.
  const std::string poll_back = alm_sent({MASTER, 0x81, 0x05, 0xF4});
  polled();
  feed(poll_back.substr(0, 1));
  advance(0);
  feed(poll_back.substr(1, poll_back.size() - 2));
  ASSERT_EQ(link_._tx_state.load(), kmalma::TXS_IDLE);
  // The master took it as whole at its checksum and polls again at once; the unit has
  // a frame for ALM1 and sends it. Its end byte comes back only now.
  polled_with_frame();
  kmalma::transmit_ready(link_);
  const int left = link_._tx_dncount.load();
  feed("\xFE");
  EXPECT_EQ(link_._tx_state.load(), kmalma::TXS_RXPOL);
  EXPECT_EQ(link_._tx_dncount.load(), left);
  // The frame's own echo is told as before.
  feed("\xFA");
  EXPECT_TRUE(link_._rx_character_echo);
}

// A turn of one ring frame to ALM1 at (0x81, 0x09) and the poll back.
class KmalmaLateEchoTest : public KmalmaEchoTest {
 protected:
  void SetUp() override {
    KmalmaEchoTest::SetUp();
    polled_with_frame();
  }
  // Transmit events until the state leaves `state`.
  void send_while(int state) {
    for (int i = 0; i < 64 && link_._tx_state.load() == state; ++i) kmalma::transmit_ready(link_);
  }
  const std::string ring_frame_ = alm_sent({0x81, 0x09, 0x81, 0x05, 0xF6, 0x03, 0x41, 0x07});
  const std::string poll_back_ = alm_sent({MASTER, 0x81, 0x05, 0xF4});
};

TEST_F(KmalmaLateEchoTest, AnEchoAFrameLateLeavesTheFrameAfterItAlone) {
  // The ring frame goes out whole before any of its echo is heard: its last transmit
  // event completes it and the poll back begins.
  send_while(kmalma::TXS_RXPOL);
  ASSERT_EQ(link_._tx_state.load(), kmalma::TXS_TXPOL);
  const int left = link_._tx_dncount.load();
  ASSERT_GT(left, 4);
  // Then the ring frame's echo comes: the poll back goes on.
  feed(ring_frame_);
  EXPECT_EQ(link_._tx_state.load(), kmalma::TXS_TXPOL);
  EXPECT_EQ(link_._tx_dncount.load(), left);
  EXPECT_FALSE(link_._rx_character_echo);
  // The poll back's own start heard back: its completion comes with its echo.
  feed(poll_back_.substr(0, 1));
  EXPECT_TRUE(link_._rx_character_echo);
  for (int i = 0; i < 16 && link_._tx_dncount.load() > 0; ++i) kmalma::transmit_ready(link_);
  kmalma::transmit_ready(link_);
  EXPECT_EQ(link_._tx_state.load(), kmalma::TXS_TXPOL);
  feed(poll_back_.substr(1, poll_back_.size() - 2));  // up to its checksum
  EXPECT_EQ(link_._tx_state.load(), kmalma::TXS_IDLE);
}

TEST_F(KmalmaLateEchoTest, OnALineWithoutEchoFramesEndAtTheirLastTransmitEventAndStationsAreHeard) {
  send_while(kmalma::TXS_RXPOL);
  send_while(kmalma::TXS_TXPOL);
  EXPECT_EQ(link_._tx_state.load(), kmalma::TXS_IDLE);
  // ALM1's answer begins like the ring frame the unit sent: it is a frame of its own.
  feed(appl(1));
  EXPECT_EQ(taken(), std::vector<int>({1}));
  feed(appl(2));
  EXPECT_EQ(taken(), std::vector<int>({2}));
}



// ---- Application messages on a joined port: frames from ALM1 at (0x81, 0x09) ----

// One report: its length byte, type and payload.
std::vector<int> msg(int type, const std::vector<int>& payload) {
  std::vector<int> m = {static_cast<int>(payload.size()) + 2, type};
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}
std::vector<int> named(std::vector<int> p, size_t at, const char* name, size_t size) {
  for (size_t i = 0; i < size; ++i) p[at + i] = i < std::strlen(name) ? name[i] : ' ';
  return p;
}
std::vector<int> devsts(int channels) {
  std::vector<int> p(12, 0);
  p[11] = channels;
  return msg(0x11, p);
}
std::vector<int> chnlcfg(int ch, const char* name, int signals, int cmax, int total) {
  std::vector<int> p = named(std::vector<int>(34, 0), 12, name, 11);
  p[0] = ch;
  p[31] = signals;
  p[32] = cmax;
  p[33] = total;
  return msg(0x21, p);
}
std::vector<int> sigcfg(int ch, int sg, const char* name, int cmax, int conds) {
  std::vector<int> p = named(std::vector<int>(9, 0), 2, name, 4);
  p[0] = ch;
  p[1] = sg;
  p[7] = cmax;
  p[8] = conds;
  return msg(0x23, p);
}
std::vector<int> sigsts(int ch, int sg, int cd, const char* name, int status, int location = 1) {
  std::vector<int> p = named(std::vector<int>(21, 0), 3, name, 16);
  p[0] = ch;
  p[1] = sg;
  p[2] = cd;
  p[19] = status;
  p[20] = location;
  return msg(0x43, p);
}

class KmalmaMessageTest : public KmalmaTest {
 protected:
  void SetUp() override {
    KmalmaTest::SetUp();
    serve();
    join();
    LogicalPortLockInline lock(RM_KMALMA, ALM_PORT);
    dev_ = kmalma_device_setup(port(), "ALM1");
    kmalma_devctrl[dev_].link.addr = {0x81, 0x09};
  }
  KMALMA_DEVCTRL& dev() { return kmalma_devctrl[dev_]; }
  // A frame of these messages from ALM1; returns when the task has taken it.
  void from_alm1(const std::vector<int>& messages, int crc_delta = 0) {
    std::vector<int> body = {0x81, 0x05, 0x81, 0x09, 0xF6};
    body.insert(body.end(), messages.begin(), messages.end());
    const int published = port().link._rx_put2.load();
    ASSERT_TRUE(line().send(alm_frame(body, crc_delta)));
    // A spoiled frame is never published: an empty one after it shows when the
    // receiver has passed it.
    if (crc_delta != 0) {
      ASSERT_TRUE(line().send(alm_frame({0x81, 0x05, 0x81, 0x09, 0xF6})));
    }
    // The frame is applied once published and taken by the task.
    ASSERT_TRUE(wait_until([&] {
      const int put2 = port().link._rx_put2.load();
      return put2 == (published + 1) % KMALMA_RING && port().link._rx_get.load() == put2;
    }));
  }
  // A channel of `signals` signals with `conds` conditions each, statuses NORM.
  void configure(int signals, int conds, int cmax) {
    from_alm1(devsts(1));
    from_alm1(chnlcfg(0, "CHAN0", signals, cmax, signals * conds));
    std::vector<int> all;
    for (int s = 0; s < 6; ++s) {
      const std::vector<int> m = sigcfg(0, s, ("S" + std::to_string(s)).c_str(), cmax, s < signals ? conds : 0);
      all.insert(all.end(), m.begin(), m.end());
    }
    from_alm1(all);
    for (int s = 0; s < signals; ++s)
      for (int c = 0; c < conds; ++c)
        from_alm1(sigsts(0, s, c, ("C" + std::to_string(s) + std::to_string(c)).c_str(), AC_NORM,
                         s == signals - 1 && c == conds - 1 ? 2 : 1));
  }
  // The status of condition c of signal s of channel 0; -1 when it has no object.
  int status(int s, int c) {
    kmalma::Held<KMALMA_CHNL> chnl(dev().object_type, dev().object_list[0]);
    if (!chnl) return -1;
    kmalma::Held<KMALMA_SIGN> sign(chnl->object_type, chnl->object_list[s]);
    if (!sign) return -1;
    kmalma::Held<KMALMA_COND> cond(sign->object_type, sign->object_list[c]);
    return cond ? cond->status : -1;
  }
  KMALMA_CHNL channel() {
    kmalma::Held<KMALMA_CHNL> chnl(dev().object_type, dev().object_list[0]);
    return chnl ? *chnl : KMALMA_CHNL{};
  }
  WORD dev_ = 0;
};

TEST_F(KmalmaMessageTest, ReportsBuildTheModelLevelByLevel) {
  from_alm1(devsts(4));  // more than three channels: ignored
  EXPECT_EQ(dev().object_type, 0xFFFF);
  // A channel and its first signal in one frame.
  from_alm1(devsts(1));
  ASSERT_NE(dev().object_type, 0xFFFF);
  EXPECT_EQ(dev().objects_reported, 1);
  from_alm1(cat(chnlcfg(0, "CHAN0", 2, 5, 3), sigcfg(0, 0, "SIGA", 5, 2)));
  EXPECT_EQ(dev().objects_received, 1);
  KMALMA_CHNL ch = channel();
  EXPECT_EQ(ch.objects_reported, 3);
  EXPECT_EQ(ch.condition_max, 5);
  EXPECT_EQ(ch.names_received, 1);
  // A second device status with another count changes nothing.
  from_alm1(devsts(2));
  EXPECT_EQ(dev().objects_reported, 1);
  // Renamed: the total follows, the maxima stay.
  from_alm1(chnlcfg(0, "RENAMED", 4, 9, 2));
  ch = channel();
  EXPECT_EQ(ch.objects_reported, 2);
  EXPECT_EQ(ch.condition_max, 5);
  EXPECT_EQ(ch.signal_max, 2);
  EXPECT_EQ(dev().objects_received, 1);
  // Conditions: each accepted status posts a tally recalculation.
  const DWORD posts = tally_event.calc_post[1].load();
  from_alm1(sigsts(0, 0, 0, "COND ZERO", AC_ACT));
  from_alm1(sigsts(0, 0, 1, "COND ONE", AC_ACT, 2));
  EXPECT_EQ(tally_event.calc_post[1].load(), posts + 2);
  EXPECT_EQ(status(0, 0), AC_ACT);
  EXPECT_EQ(channel().objects_received, 2);
  EXPECT_EQ(dev().recd_condition, 1);
  from_alm1(sigsts(0, 0, 1, "COND ONE", 6));  // not a status: kept, no post
  EXPECT_EQ(status(0, 1), AC_ACT);
  EXPECT_EQ(tally_event.calc_post[1].load(), posts + 2);
}

TEST_F(KmalmaMessageTest, ChannelStatusNibblesFollowTheConditionsPerSignal) {
  configure(3, 2, 5);
  ASSERT_EQ(channel().objects_received, 6);
  // M = 5: signal s starts at payload byte 1 + s * 5 / 2, so signal 1 at byte 3 and
  // signal 2 at byte 6; even conditions in the low nibble.
  struct Case {
    const char* name;
    std::vector<int> payload;
    std::vector<int> want;  // s0c0 s0c1 s1c0 s1c1 s2c0 s2c1
  };
  const Case cases[] = {
      {"layout", {0, 0x21, 0, 0x43, 0, 0, 0x08}, {1, 2, 3, 4, 8, 0}},
      {"invalid nibbles change nothing", {0, 0x65, 0, 0x97, 0, 0, 0xFF}, {1, 2, 3, 4, 8, 0}},
      {"all normal", {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    from_alm1(msg(0x4F, c.payload));
    const std::vector<int> got = {status(0, 0), status(0, 1), status(1, 0), status(1, 1), status(2, 0), status(2, 1)};
    EXPECT_EQ(got, c.want) << c.name;
  }
  // Not configured: counted in no summary, listed in slot 5.
  from_alm1(msg(0x4F, {0, 0x00, 0, 0x08, 0, 0, 0x02}));
  EXPECT_EQ(dev().summary[AC_NORM], 4);
  EXPECT_EQ(dev().summary[AC_ACT], 1);
  EXPECT_EQ(dev().status_length[5], 1);
  EXPECT_EQ(channel().status_list[5][0], 1);  // signal 1
  EXPECT_TRUE(dev().channel_status_request);
  // The same statuses again post nothing; a change posts once.
  const DWORD posts = tally_event.calc_post[1].load();
  from_alm1(msg(0x4F, {0, 0x00, 0, 0x08, 0, 0, 0x02}));
  EXPECT_EQ(tally_event.calc_post[1].load(), posts);
  from_alm1(msg(0x4F, {0, 0x00, 0, 0x08, 0, 0, 0x03}));
  EXPECT_EQ(tally_event.calc_post[1].load(), posts + 1);
}

TEST_F(KmalmaMessageTest, MessagesOutsideTheirFrameOrTooShortAreSkipped) {
  configure(1, 2, 10);
  ASSERT_EQ(status(0, 0), AC_NORM);
  struct Case {
    const char* name;
    std::vector<int> messages;
    int crc_delta;
  };
  const Case cases[] = {
      {"length 1", {0x01, 0x4F, 0x00, 0x22}, 0},
      {"runs past its frame", {0x09, 0x4F, 0x00, 0x22}, 0},
      {"channel status shorter than its conditions", {0x03, 0x4F, 0x00}, 0},
      {"signal status of 20 bytes", {0x16, 0x43, 0, 0, 0, 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X',
                                     'X', 'X', 'X', 'X', 'X', 2, 1}, 0},
      {"bad checksum", msg(0x4F, {0, 0x22}), 1},
  };
  for (const Case& c : cases) {
    from_alm1(c.messages, c.crc_delta);
    EXPECT_EQ(status(0, 0), AC_NORM) << c.name;
    EXPECT_EQ(status(0, 1), AC_NORM) << c.name;
  }
  // The next good report applies.
  from_alm1(msg(0x4F, {0, 0x32}));
  EXPECT_EQ(status(0, 0), AC_ACT);
  EXPECT_EQ(status(0, 1), AC_NEW);
}

TEST_F(KmalmaMessageTest, AStoreWithoutTypeRoomLeavesTheLevelUnconfigured) {
  from_alm1(devsts(1));
  ASSERT_NE(dev().object_type, 0xFFFF);
  // Leave one type slot: the channel takes it, its signal's conditions find none.
  std::vector<OBTHDL> fill;
  while (object_type_room() > 1) fill.push_back(object_type_create_ext(1, 4, 1, 4, FALSE));
  testing::internal::CaptureStdout();
  from_alm1(chnlcfg(0, "CHAN0", 1, 10, 1));
  from_alm1(sigcfg(0, 0, "SIGA", 10, 1));
  from_alm1(sigcfg(0, 1, "SIGB", 10, 1));
  const std::string out = testing::internal::GetCapturedStdout();
  for (OBTHDL t : fill) object_type_delete(t);
  EXPECT_EQ(dev().objects_received, 1);
  const KMALMA_CHNL ch = channel();
  EXPECT_EQ(ch.names_received, 0);
  EXPECT_EQ(ch.object_list[0], 0xFFFF);  // no signal without its condition type
  size_t warnings = 0;
  for (size_t at = out.find("KMALM object store full"); at != std::string::npos;
       at = out.find("KMALM object store full", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << out;
  // With room again the level is configured.
  from_alm1(sigcfg(0, 0, "SIGA", 10, 1));
  EXPECT_EQ(channel().names_received, 1);
}

TEST_F(KmalmaMessageTest, DumpListsTheModel) {
  static std::vector<std::pair<std::string, WORD>> lines;
  lines.clear();
  configure(1, 2, 10);
  from_alm1(msg(0x4F, {0, 0x02}));
  kmalma_port_dump(KMALMA_DUMP_ALL_PORTS, [](char* s, WORD level) { lines.emplace_back(s, level); });
  const std::vector<std::pair<std::string, WORD>> want = {
      {"PORT: COM7 mst=ff,01 lcl=81,05 ", ALD_PORTINFO},
      {"DEV00: addr=81,05 ", ALD_DEVINFO},
      {"DEV01: addr=81,09 ", ALD_DEVINFO},
      {"CHNL: CHAN0      ", ALD_CHNLINFO},
      {"SIG0: S0  ", ALD_SIGINFO},
      {"COND0: C00              [cfg,enb,ALM,ackd]", ALD_CONINFO},
      {"COND1: C01              [cfg,enb,nal,ackd]", ALD_CONINFO},
      {"SIG1: S1  ", ALD_SIGINFO},
      {"SIG2: S2  ", ALD_SIGINFO},
      {"SIG3: S3  ", ALD_SIGINFO},
      {"SIG4: S4  ", ALD_SIGINFO},
      {"SIG5: S5  ", ALD_SIGINFO},
  };
  EXPECT_EQ(lines, want);
}

TEST_F(KmalmaMessageTest, NoPollForThreeSecondsDeletesTheObjects) {
  configure(1, 1, 10);
  ASSERT_NE(dev().object_type, 0xFFFF);
  EXPECT_TRUE(polled(poll_back()));
  const WORD room = object_type_room();
  fake_now += 3100;
  ASSERT_TRUE(wait_until([&] { return dev().object_type == 0xFFFF; }));
  EXPECT_EQ(dev().link.addr.addr, 0xFF);
  EXPECT_EQ(object_type_room(), room + 8);  // the device's, the channel's and six signals' types
}

// ---- The scheduler against the fake network, time scaled fivefold ----

class KmalmaNetworkTest : public KmalmaTest {
 protected:
  void SetUp() override {
    KmalmaTest::SetUp();
    ASSERT_TRUE(net_.ok());
    // The alarm port's device becomes the fake network.
    comm_async_uninit();
    const std::string path = qmx_root_get() + std::string(port_name[ALM_PORT]);
    unlink(path.c_str());
    ASSERT_EQ(symlink(net_.slave_path().c_str(), path.c_str()), 0);
    comm_async_init();
    // A byte every 2 ms: the echo of a frame's start byte comes back while the frame is
    // still being sent, as on the line.
    saved_tx_delay_ = serial_tx_delay;
    serial_tx_delay = 2000;
    // The unit's clock runs twice as fast as real time, but never more than 1.5 s past
    // the master's last poll: however long a busy machine stretches the fake master's
    // poll cycle, the unit's 3 s poll watchdog never takes a slow master for a silent
    // one and resets the line mid-frame.
    clock_ = std::thread([this] {
      int polls = net_.polls();
      DWORD since_poll = 0;
      while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (net_.polls() != polls) {
          polls = net_.polls();
          since_poll = 0;
        }
        if (since_poll < 1500) {
          fake_now += 10;
          since_poll += 10;
        }
      }
    });
  }
  void TearDown() override {
    stop_ = true;
    clock_.join();
    KmalmaTest::TearDown();
    serial_tx_delay = saved_tx_delay_;
  }
  WORD add_device(const char* name) {
    LogicalPortLockInline lock(RM_KMALMA, ALM_PORT);
    return kmalma_device_setup(port(), name);
  }
  // Waits until `done`, for up to `unit_ms` of the unit's own clock. A loaded machine
  // stretches the fake master's poll cycle and the unit's clock with it, so the bound is
  // counted in the unit's time, never in the machine's; four minutes of real time at most.
  // `waited` is the unit's time the wait took.
  bool wait_unit(const std::function<bool()>& done, DWORD unit_ms, DWORD* waited = nullptr) {
    const DWORD start = fake_now.load();
    wait_until([&] { return done() || fake_now.load() - start >= unit_ms; }, 240000);
    if (waited != nullptr) *waited = fake_now.load() - start;
    return done();
  }
  bool configured(WORD index) {
    LogicalPortLockInline lock(RM_KMALMA, ALM_PORT);
    const KMALMA_DEVCTRL& d = kmalma_devctrl[index];
    return d.objects_reported > 0 && d.objects_received == d.objects_reported && d.channel_status_request;
  }
  // The requests to `addr`, consecutive repeats shown once.
  std::vector<std::vector<uint8_t>> requests_to(const std::vector<std::vector<uint8_t>>& frames, uint8_t addr) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : frames) {
      if (f.size() < 5 || f[1] != addr || f[4] != 0xF6) continue;
      std::vector<uint8_t> r(f.begin() + 4, f.end());
      if (out.empty() || out.back() != r) out.push_back(r);
    }
    return out;
  }
  static qmxtest::AlarmSignal sig(const char* name, int conds) {
    qmxtest::AlarmSignal s{name, {}};
    for (int i = 0; i < conds; ++i) s.conditions.push_back({std::string(name) + "-" + std::to_string(i), 0});
    return s;
  }
  qmxtest::FakeAlarmNetwork net_;
  std::thread clock_;
  std::atomic<bool> stop_{false};
  DWORD saved_tx_delay_ = 0;
};

TEST_F(KmalmaNetworkTest, AControllerOfTwoChannelsIsConfiguredInOrder) {
  qmxtest::AlarmController c{"ALM1", 0x10, {}};
  c.channels.push_back({"CHAN0", 10, {sig("SA", 2), sig("SB", 1)}});
  c.channels.push_back({"CHAN1", 10, {sig("SC", 1)}});
  net_.add(c);
  serve();
  const WORD alm1 = add_device("ALM1");
  DWORD waited = 0;
  ASSERT_TRUE(wait_unit([&] { return configured(alm1); }, 80000, &waited))
      << waited << " ms of the unit's time, " << net_.requests().size() << " requests";
  using R = std::vector<uint8_t>;
  std::vector<R> want = {{0xF6, 0x02, 0x10}, {0xF6, 0x03, 0x20, 0}, {0xF6, 0x03, 0x20, 1}};
  for (uint8_t s = 0; s < 6; ++s) want.push_back({0xF6, 0x04, 0x22, 0, s});
  want.push_back({0xF6, 0x07, 0x42, 0, 0, 0, 0, 2});
  want.push_back({0xF6, 0x07, 0x42, 0, 0, 0, 0, 4});
  want.push_back({0xF6, 0x07, 0x42, 0, 0, 1, 0, 4});
  for (uint8_t s = 0; s < 6; ++s) want.push_back({0xF6, 0x04, 0x22, 1, s});
  want.push_back({0xF6, 0x07, 0x42, 1, 0, 0, 0, 2});
  want.push_back({0xF6, 0x03, 0x4E, 0});
  std::vector<R> got = requests_to(net_.frames(), 0x10);
  got.resize(std::min(got.size(), want.size()));
  EXPECT_EQ(got, want);
  LogicalPortLockInline lock(RM_KMALMA, ALM_PORT);
  const KMALMA_DEVCTRL& d = kmalma_devctrl[alm1];
  EXPECT_EQ(d.objects_reported, 2);
  EXPECT_EQ(d.link.addr.addr, 0x10);
  kmalma::Held<KMALMA_CHNL> ch0(d.object_type, d.object_list[0]);
  ASSERT_TRUE(ch0);
  EXPECT_EQ(ch0->objects_received, 3);
  EXPECT_EQ(ch0->names_received, 6);
  EXPECT_EQ(net_.protocol_errors(), 0) << net_.error_texts().front();
}

TEST_F(KmalmaNetworkTest, ASilentControllerDoesNotStarveTheOthers) {
  qmxtest::AlarmController quiet{"QUIET", 0x11, {}};
  quiet.channels.push_back({"CHAN0", 10, {sig("SA", 1)}});
  quiet.silent_status = true;
  qmxtest::AlarmController other = quiet;
  other.name = "OTHER";
  other.addr = 0x12;
  other.silent_status = false;
  net_.add(quiet);
  net_.add(other);
  serve();
  const WORD q = add_device("QUIET");
  // Once the quiet one waits in the change queue for good, the other joins.
  DWORD waited = 0;
  ASSERT_TRUE(wait_unit([&] {
    LogicalPortLockInline lock(RM_KMALMA, ALM_PORT);
    return kmalma_devctrl[q].queued;
  }, 40000, &waited)) << waited << " ms of the unit's time";
  const WORD o = add_device("OTHER");
  EXPECT_TRUE(wait_unit([&] { return configured(o); }, 120000, &waited))
      << waited << " ms of the unit's time, " << requests_to(net_.frames(), 0x12).size() << " requests to OTHER, "
      << requests_to(net_.frames(), 0x11).size() << " to QUIET";
  EXPECT_FALSE(configured(q));
  EXPECT_EQ(net_.protocol_errors(), 0) << (net_.error_texts().empty() ? "" : net_.error_texts().front());
}

TEST_F(KmalmaNetworkTest, ANameOnTwoRoutersSharesItsRecordAndTheLocalDeviceStays) {
  serve();
  const WORD a = add_device("ALM1");
  const MEMIDX r2 = make_router("ALMNET2");
  ASSERT_TRUE(kmalma_setup(9, 0, 0, "", RM_KMALMA, r2, TRUE));
  {
    LogicalPortLockInline lock(RM_KMALMA, 9);
    EXPECT_EQ(kmalma_device_setup(*kmalma_port(9), "ALM1"), a);
  }
  // Removing it through the other port takes it off its own port's lists.
  kmalma_device_remove(a);
  {
    LogicalPortLockInline lock(RM_KMALMA, ALM_PORT);
    EXPECT_EQ(std::count(port().device_list.begin(), port().device_list.end(), a), 0);
    EXPECT_EQ(port().device_list.size(), 1u);
  }
  // The unit joins and answers polls under its own name all along.
  ASSERT_TRUE(wait_unit([&] { return net_.unit_addressed() && net_.turns() > 3; }, 40000));
  EXPECT_EQ(net_.protocol_errors(), 0);
}


TEST_F(KmalmaNetworkTest, DeletingTheOutputNamedLikeTheRouterKeepsTheLocalDevice) {
  const MEMIDX r = serve();
  const MEMIDX io = add_output(r, "ALMNET");
  const WORD local = port().link.local_device_index;
  const PPORT pport = port().physical_port;
  {
    LogicalPortLockInline lock(RM_KMALMA, ALM_PORT);
    kmalma_device_create(pport, r, io);
    EXPECT_LT(kmalma_devctrl[local].comled_handle, COMLED_NO_HANDLE);
    kmalma_device_delete(pport, r, io);
    // Only the LED link goes: the record stays the port's own.
    EXPECT_EQ(kmalma_devctrl[local].comled_handle, 0xFFFF);
    EXPECT_TRUE(kmalma_devctrl[local].in_use);
    EXPECT_EQ(port().link.local_device_index, local);
  }
  EXPECT_NE(add_device("ALM9"), local);
  // The unit joins and answers its polls under its name.
  ASSERT_TRUE(wait_unit([&] { return net_.unit_addressed() && net_.turns() > 3; }, 40000));
  EXPECT_EQ(kmalma_devctrl[local].link.addr.addr, qmxtest::FakeAlarmNetwork::kUnit);
  EXPECT_EQ(net_.protocol_errors(), 0);
}

}  // namespace
}  // namespace inhtest

}  // namespace QMX_UNITY_ID
