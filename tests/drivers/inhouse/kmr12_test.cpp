// The R12 router driver against a bus master played on a pty: set-up and removal, the
// receive machine and message check (the bus cases as a table), the unit's answers
// (acknowledge, polls, the power-up message), and the preferences.
#include <termios.h>

#include "comm/serial/serial_test_util.h"
#include "drivers/inhouse/inhouse_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::inhtest;

namespace inhtest {
namespace {

constexpr LPORT R12_PORT = 5;
constexpr LPORT R12_OTHER = 6;
constexpr BYTE R12_SLAVE = 7;

class Kmr12Test : public InhouseTest {
 protected:
  // Router "R12" with outputs 006 and 010 on levels 1-3 on the port, slave 7, transmission on.
  MEMIDX serve(const char* prefs_text = "SlaveAddress=7;TxEnable=1", LPORT lport = R12_PORT) {
    const MEMIDX r = router_with("R12", {{6, 1}, {6, 2}, {6, 3}, {10, 1}});
    prefs("R12", prefs_text);
    EXPECT_TRUE(kmr12_setup(lport, 0, 0, "", RM_KMR12, r, TRUE));
    // The task has started once the power-up message waits (or the page is enabled).
    EXPECT_TRUE(wait_until([] {
      for (const std::string& c : inh_calls())
        if (c == "page KMR12 presets") return true;
      return false;
    }));
    return r;
  }
  KMR12_PORT& port(LPORT lport = R12_PORT) { return *kmr12_port(lport); }
  // Sends a frame that sets 010[1] to `input` + 1 and waits for it: every byte before
  // it has been handled.
  bool marker(MEMIDX r, int input) {
    const std::string name = name_of(input + 1, 1);
    if (!peer(R12_PORT).send(r12_frame(R12_SLAVE, {0xB6, 0x01, 0x00, 0x09, 0x41, 0x00, input}))) return false;
    return wait_until([&] { return selected(r, "010[1]") == name; });
  }
};

// The B6 message of the Part: outputs 006[1]-006[3] to inputs 013[1]-013[3].
const std::vector<int> kB6 = {0xB6, 0x07, 0x00, 0x05, 0x47, 0x00, 0x0C};

std::vector<int> long_b6() {
  // 140 unknown command bytes of 0x7E (skipped one at a time) push the sum over 16,383.
  std::vector<int> w(140, 0x7E);
  w.insert(w.end(), kB6.begin(), kB6.end());
  return w;
}

struct BusCase {
  const char* name;
  std::string frame;
  bool applies;         // 006[1]-006[3] show 013[...]
  bool acknowledged;    // the unit answers 0xFB
  int event;            // the kmr12_event counter that counts it (-1 none)
};

TEST_F(Kmr12Test, BusMessagesAsATable) {
  const BusCase cases[] = {
      {"B6 to the unit", r12_frame(R12_SLAVE, kB6), true, true, KMR12E_GOOD},
      {"B6 to another address", r12_frame(3, kB6), false, false, KMR12E_OTHER_SLAVE},
      // 0xCF 0x32 is a take of group 5 (nothing loaded), one byte shorter in the buffer;
      // the B6 after it still runs.
      {"escaped command then B6", r12_frame(R12_SLAVE, [] {
         std::vector<int> w = {0xCF, 0x32, 0x05, 0x00};
         w.insert(w.end(), kB6.begin(), kB6.end());
         return w;
       }()), true, true, KMR12E_GOOD},
      {"running sum over 16,383", r12_frame(R12_SLAVE, long_b6()), true, true, KMR12E_GOOD},
      {"bad checksum", r12_frame(R12_SLAVE, kB6, -1, 1), false, false, KMR12E_CHECKSUM},
      {"count 207", r12_frame(R12_SLAVE, kB6, 207), false, false, KMR12E_BAD_COUNT},
      {"byte 0xD3 inside", r12_frame(R12_SLAVE, {0xB6, 0x07, 0xD3, 0x05, 0x47, 0x00, 0x0C}), false, false,
       KMR12E_CONTROL},
      // Cut after the triplet's level byte: the stale bytes past the count are not read.
      {"B6 cut after a level byte", r12_frame(R12_SLAVE, {0xB6, 0x07, 0x00, 0x05, 0x47}), false, true,
       KMR12E_TRUNCATED},
      // The triplet's level bits 0x02 and the mask 0x05 share no level.
      {"triplet level outside the mask", r12_frame(R12_SLAVE, {0xB6, 0x05, 0x00, 0x05, 0x42, 0x00, 0x0C}), false, true,
       KMR12E_GOOD},
  };
  const MEMIDX r = serve();
  int input = 20;
  for (const BusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to a known state: 006[1]-006[3] on input 001.
    for (int l = 1; l <= 3; ++l) kmr12_status_update(&port(), 5, 0, static_cast<WORD>(l));
    const size_t acks = peer(R12_PORT).count_of("\xFB");
    const BYTE before = c.event >= 0 ? kmr12_event[c.event] : 0;
    ASSERT_TRUE(peer(R12_PORT).send(c.frame));
    ASSERT_TRUE(marker(r, ++input));  // the next good frame applies
    for (int l = 1; l <= 3; ++l)
      EXPECT_EQ(selected(r, name_of(6, l)), c.applies ? name_of(13, l) : name_of(1, l)) << l;
    // Each good frame (the marker too) is acknowledged.
    ASSERT_TRUE(peer(R12_PORT).wait_for("\xFB", 5000, acks + (c.acknowledged ? 2 : 1)));
    EXPECT_EQ(peer(R12_PORT).count_of("\xFB"), acks + (c.acknowledged ? 2 : 1));
    if (c.event >= 0) {
      EXPECT_NE(kmr12_event[c.event], before);
    }
  }
}

TEST_F(Kmr12Test, TransmissionOffListensOnly) {
  const MEMIDX r = serve("SlaveAddress=7");
  ASSERT_TRUE(peer(R12_PORT).send(r12_frame(R12_SLAVE, kB6) + "\xF8\xD7"));
  ASSERT_TRUE(wait_until([&] { return selected(r, "006[2]") == "013[2]"; }));
  ASSERT_TRUE(marker(r, 30));
  // No acknowledge, no answer to the poll or to its address.
  EXPECT_EQ(peer(R12_PORT).received(), "");
  EXPECT_GT(port()._rx_timer.load(), 0);
}

TEST_F(Kmr12Test, PollsAddressAndThePowerUpMessage) {
  serve();
  // The task queued the power-up message: the poll gets the unit's address, the
  // master's address byte the frame.
  ASSERT_TRUE(wait_until([&] { return port()._tx_put.load() != port()._tx_get.load(); }));
  ASSERT_TRUE(peer(R12_PORT).send("\xF8"));
  ASSERT_TRUE(peer(R12_PORT).wait_for("\xD7"));
  ASSERT_TRUE(peer(R12_PORT).send("\xD7"));
  const std::string powerup = r12_sent_frame(R12_SLAVE, {0xB4, 0x01, 0, 0, 0, 0x28, 0x02, 0, 0, 0, 0x28, 0x44, 0, 0,
                                                          0, 0x28});
  ASSERT_TRUE(peer(R12_PORT).wait_for(powerup)) << peer(R12_PORT).received().size();
  // Addressed with nothing queued: 0xFD.
  ASSERT_TRUE(peer(R12_PORT).send("\xD7"));
  ASSERT_TRUE(peer(R12_PORT).wait_for("\xFD"));
  EXPECT_EQ(peer(R12_PORT).received(), "\xD7" + powerup + "\xFD");
  // A power-up request queues it again.
  ASSERT_TRUE(peer(R12_PORT).send(r12_frame(R12_SLAVE, {0xB5, 0x00})));
  ASSERT_TRUE(wait_until([&] { return port()._tx_put.load() != port()._tx_get.load(); }));
}

TEST_F(Kmr12Test, APollStopsATransmission) {
  // On a record without a port: the handler's state alone.
  KMR12_PORT bare;
  kmr12_port_init(bare);
  bare._tx_enable = 1;
  const BYTE body[] = {0xB4, 0x01, 0x00};
  kmr12::tx_write(&bare, sizeof body, body);
  kmr12_receive(bare, 0xD0);  // addressed: sending starts
  EXPECT_EQ(bare._tx_state.load(), kmr12::TXS_BCT);
  kmr12_transmit_ready(bare);
  kmr12_transmit_ready(bare);
  EXPECT_EQ(bare._tx_state.load(), kmr12::TXS_MSG);
  kmr12_receive(bare, 0xF8);
  EXPECT_EQ(bare._tx_state.load(), kmr12::TXS_IDLE);
  EXPECT_EQ(bare._rx_state, kmr12::RXS_IDLE);
}

TEST_F(Kmr12Test, EscapedBytesInAQueuedBody) {
  KMR12_PORT bare;
  kmr12_port_init(bare);
  const BYTE body[] = {0xB4, 0x81, 0x05};
  kmr12::tx_write(&bare, sizeof body, body);
  EXPECT_EQ(bare._tx_put.load(), 0) << "nothing queued while transmission is off";
  bare._tx_enable = 1;
  kmr12::tx_write(&bare, sizeof body, body);
  const kmr12::TXBUFFER& b = bare._tx_buf[1];
  EXPECT_EQ(std::vector<int>(b.buffer, b.buffer + b.bytecount), std::vector<int>({0xB4, 0xCF, 0x81, 0x05}));
  // Seven messages fill the ring; the eighth is dropped.
  for (int i = 0; i < 7; ++i) kmr12::tx_write(&bare, sizeof body, body);
  EXPECT_EQ(bare._tx_put.load(), 7);
  EXPECT_NE(kmr12_event[KMR12E_TX_FULL], 0);
}

struct PrefsCase {
  const char* text;
  BYTE slave;
  int tx_enable;
  std::vector<std::pair<int, int>> ranges;  // levels 1-6
};

TEST_F(Kmr12Test, PreferencesAsATable) {
  const std::vector<std::pair<int, int>> standard = {{0, 40}, {0, 40}, {0, 40}, {250, 250}, {250, 250}, {250, 250}};
  const PrefsCase cases[] = {
      {"SlaveAddress=40", 0, 0, standard},
      {"SlaveAddress=7", 7, 0, standard},
      {"slaveaddress=12;TXENABLE=1", 12, 1, standard},
      {"BusSize=0-40,0-40,0-40", 0, 0, {{0, 40}, {0, 40}, {0, 40}, {0, 0}, {0, 0}, {0, 0}}},
      {"BusSize=10-20,300-5;SlaveAddress=3", 3, 0, {{10, 20}, {300, 5}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      // A key at the end of the text: the scan stops at the terminator.
      {"SlaveAddress", 0, 0, standard},
      {"TxEnable", 0, 0, standard},
      {"BusSize", 0, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const PrefsCase& c : cases) {
    SCOPED_TRACE(c.text);
    KMR12_PORT bare;
    kmr12_port_init(bare);
    kmr12_prefs_parse(bare, c.text);
    EXPECT_EQ(bare.my_poll_no.load(), c.slave);
    EXPECT_EQ(bare._tx_enable.load(), c.tx_enable);
    for (int l = 0; l < 6; ++l) {
      EXPECT_EQ(bare.bus_range[l].start, c.ranges[l].first) << l;
      EXPECT_EQ(bare.bus_range[l].length, c.ranges[l].second) << l;
    }
  }
}

TEST_F(Kmr12Test, PreferencesStoredLaterReachTheDriver) {
  const MEMIDX r = serve("SlaveAddress=7");
  EXPECT_EQ(port()._tx_enable.load(), 0);
  prefs("R12", "SlaveAddress=9;TxEnable=1");
  const PPORT pport = comm_models[RM_KMR12].physical_port[9];
  ASSERT_LT(pport, COMM_PORT_COUNT);
  // Event 20 on the coax map's physical port reaches the record of logical port 9; this
  // record serves port 5, so the preferences are read through the record directly.
  kmr12_prefs_process(&port(), r);
  EXPECT_EQ(port().my_poll_no.load(), 9);
  EXPECT_EQ(port()._tx_enable.load(), 1);
  EXPECT_TRUE(kmr12_init_fnc(pport, r, 0, 1));
  EXPECT_FALSE(kmr12_init_fnc(pport, r, 0, 20));
}

TEST_F(Kmr12Test, SetUpRemovalAndTheirLimits) {
  serialtest::record_applied_settings();
  const MEMIDX r = serve();
  const termios t = serialtest::applied_settings(R12_PORT);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & PARENB);
  EXPECT_FALSE(t.c_cflag & PARODD);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  const WORD led = port().comled_handle;
  ASSERT_LT(led, COMLED_HANDLES);
  EXPECT_EQ(comled_ctrl[led].model, RM_KMR12);

  // A second router on the port is refused without effect, and its removal takes
  // nothing from the first.
  const MEMIDX second = make_router("R12B");
  EXPECT_TRUE(kmr12_setup(R12_PORT, 0, 0, "", RM_KMR12, second, FALSE));
  EXPECT_TRUE(kmr12_remove(R12_PORT, second, FALSE));
  EXPECT_EQ(port().comled_handle, led);
  EXPECT_EQ(comled_ctrl[led].model, RM_KMR12);
  EXPECT_LT(port().main_task_no, KMR12_TASK_NONE);

  // The last device's removal ends the task and gives everything back.
  KMR12_PORT* record = &port();
  EXPECT_TRUE(kmr12_remove(R12_PORT, r, TRUE));
  EXPECT_EQ(kmr12_port(R12_PORT), nullptr);
  EXPECT_EQ(record->main_task_no, KMR12_TASK_NONE);
  EXPECT_EQ(record->comled_handle, KMR12_NONE);
  EXPECT_NE(comled_ctrl[led].model, RM_KMR12);
}

// The port serves the router that set it up: that router's removal gives the port up
// (task, line, LED link, record) also while the port's binding still holds another
// device, a refused router of this or another model; the refused router's removal
// then finds nothing, and the next set-up takes the record back.
TEST_F(Kmr12Test, TheServedRoutersRemovalGivesThePortUpWhileAnotherDeviceIsStillBound) {
  struct Case {
    const char* name;
    bool other_bound;  // a refused router stays bound: the removal is not the last
  };
  const Case cases[] = {{"the port's last device", false}, {"a refused router still bound", true}};
  int made = 0;
  auto served = [&] {
    const MEMIDX r = make_router(("R12" + std::to_string(++made)).c_str());
    const auto pages = [] {
      size_t n = 0;
      for (const std::string& c : inh_calls()) n += c == "page KMR12 presets" ? 1 : 0;
      return n;
    };
    const size_t before = pages();
    EXPECT_TRUE(kmr12_setup(R12_PORT, 0, 0, "", RM_KMR12, r, TRUE));
    EXPECT_TRUE(wait_until([&] { return pages() > before; }));  // the task has started
    return r;
  };
  WORD first_record = KMR12_NONE;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MEMIDX r = served();
    const WORD index = kmr12_port_by_logical_port[R12_PORT];
    if (first_record == KMR12_NONE) first_record = index;
    EXPECT_EQ(index, first_record);
    KMR12_PORT& record = port();
    const WORD led = record.comled_handle;
    ASSERT_LT(led, COMLED_HANDLES);
    ASSERT_LT(record.main_task_no, KMR12_TASK_NONE);
    ASSERT_TRUE(AsyncInstalled(R12_PORT));
    const MEMIDX other = make_router(("R12R" + std::to_string(made)).c_str());
    if (c.other_bound) EXPECT_TRUE(kmr12_setup(R12_PORT, 0, 0, "", RM_KMR12, other, FALSE));
    EXPECT_TRUE(kmr12_remove(R12_PORT, r, c.other_bound ? FALSE : TRUE));
    EXPECT_EQ(kmr12_port(R12_PORT), nullptr);
    EXPECT_EQ(record.main_task_no, KMR12_TASK_NONE);
    EXPECT_EQ(record.comled_handle, KMR12_NONE);
    EXPECT_NE(comled_ctrl[led].model, RM_KMR12);
    EXPECT_FALSE(AsyncInstalled(R12_PORT));
    if (c.other_bound) {
      EXPECT_TRUE(kmr12_remove(R12_PORT, other, TRUE));
      EXPECT_EQ(kmr12_port(R12_PORT), nullptr);
    }
  }
  // Served again: the one record, a task and the line.
  served();
  EXPECT_EQ(kmr12_port_by_logical_port[R12_PORT], first_record);
  EXPECT_LT(port().main_task_no, KMR12_TASK_NONE);
  EXPECT_TRUE(AsyncInstalled(R12_PORT));
}

TEST_F(Kmr12Test, AFailedInstallReturnsFalseAndGivesEverythingBack) {
  make_unopenable(R12_OTHER);
  const MEMIDX r = make_router("R12");
  EXPECT_FALSE(kmr12_setup(R12_OTHER, 0, 0, "", RM_KMR12, r, TRUE));
  EXPECT_EQ(kmr12_port(R12_OTHER), nullptr);
  // The driver port went back: four set-ups still succeed on other ports.
  for (LPORT lport : {LPORT{4}, LPORT{5}, LPORT{7}, LPORT{8}}) {
    const MEMIDX ri = make_router(("R" + std::to_string(lport)).c_str());
    EXPECT_TRUE(kmr12_setup(lport, 0, 0, "", RM_KMR12, ri, TRUE)) << lport;
  }
  const MEMIDX fifth = make_router("R9");
  EXPECT_FALSE(kmr12_setup(9, 0, 0, "", RM_KMR12, fifth, TRUE));
  // No LED link of row 29 is left for the failed port.
  for (WORD h = 0; h < COMLED_HANDLES; ++h)
    if (comled_ctrl[h].model == RM_KMR12) {
      EXPECT_NE(comled_ctrl[h].lport, R12_OTHER);
    }
}

}  // namespace
}  // namespace inhtest

}  // namespace QMX_UNITY_ID
