// The alarm network driver against a master played on a pty: discovery, addressing,
// polls and the transmit ring, escaping and checksums, the poll watchdog, and the
// device records (sharing, limits, the local device, the dump).
#include <cstring>
#include <set>

#include "drivers/inhouse/inhouse_test_util.h"
#include "drivers/inhouse/kmalma.h"
#include "platform/crc16.h"
#include "platform/report.h"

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

}  // namespace
}  // namespace inhtest
