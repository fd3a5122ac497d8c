// The EOS-2000 driver against a strict fake controller on a pty: the frames, the
// receiver's states, the tables and the name mapping, crosspoint records, change
// notices, polling and its time-outs, the system variables, the RTS/CTS handshake,
// and set-up and removal; and the receiver and table processing on a record alone.
#include <cstring>
#include <thread>
#include <utility>

#include "comm/serial/serdev.h"
#include "drivers/serialrouter/eos2000.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "serialrouter_test_util.h"
#include "support/fake_eos_controller.h"

namespace QMX_UNITY_ID {
using namespace ::srtest;

namespace srtest {
namespace {

constexpr LPORT EOS_PORT_NO = 7;
constexpr BYTE UNIT_ID = 3;
constexpr BYTE CTL_ID = 1;
using Fake = qmxtest::FakeEosController;
using Bytes = Fake::Bytes;

// The controller's tables: mnemonic 0 "CAM#", 1 "VTR#", 2 "BARS"; 10 virtual inputs;
// input 0 {VTR, 0}, input 1 {VTR, 4}, input 2 {BARS}; outputs 5 {CAM, 2} (CAM 3),
// 6 {CAM, 0} (CAM 1), 7 {CAM, 1} (CAM 2).
void describe(Fake& f) {
  f.mnemonic(0, "CAM#");
  f.mnemonic(1, "VTR#");
  f.mnemonic(2, "BARS");
  f.num_vinput(10);
  f.input_label(0, 1, 0);
  f.input_label(1, 1, 4);
  f.input_label(2, 2, 0);
  f.output_label(5, 0, 2);
  f.output_label(6, 0, 0);
  f.output_label(7, 0, 1);
  f.route(5, 1, 0);    // CAM 3 level 2 <- VTR 1
  f.route(6, 0, 2);    // CAM 1 level 1 <- BARS
  f.route(7, 0, 255);  // CAM 2: no source
}

class EosTest : public SerialRouterTest {
 protected:
  void SetUp() override {
    SerialRouterTest::SetUp();
    fake_ = std::make_unique<Fake>(CTL_ID, UNIT_ID);
    ASSERT_TRUE(fake_->ok());
    comm_async_uninit();
    const std::string device = std::string(qmx_root_get()) + port_name[EOS_PORT_NO];
    unlink(device.c_str());
    ASSERT_EQ(0, symlink(fake_->slave_path().c_str(), device.c_str()));
    comm_async_init();
    ASSERT_TRUE(eos2000a_init());
    memset(eos2000a_event, 0, sizeof eos2000a_event);
    // Passes of 250 ms: the exact request counts below must not meet a time-out of a
    // loaded machine (three passes without an answer reset the port).
    serialrouter_time.duration = [](DWORD ms) { return ms / 4; };
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < EOS_LPORTS; ++lport)
      if (eos2000_port_by_logical_port[lport] != EOS_NONE)
        eos2000a_remove(lport, eos2000_port_ctrl[eos2000_port_by_logical_port[lport]].device_index, TRUE);
    eos2000_new_bus_probe = nullptr;
    serial_device_ops = serial_device_ops_system;
    SerialRouterTest::TearDown();
    fake_.reset();
  }

  MEMIDX serve(const std::vector<std::string>& outputs, const char* name = "EOS", DWORD address = UNIT_ID) {
    const MEMIDX r = router_with_outputs(name, outputs);
    EXPECT_TRUE(eos2000a_setup(EOS_PORT_NO, address, 0, "9600/7/e/2", RM_TALIAA, r, TRUE));
    router_register(EOS_PORT_NO, r, TRUE, eos2000a_init_fnc);
    return r;
  }
  static EOS2000_PORT& port() { return eos2000_port_ctrl[eos2000_port_by_logical_port[EOS_PORT_NO]]; }
  static bool tables_in_use() { return port()._tbl_new != EOS_NONE && (port()._tbl_present & 7) == 7; }
  Fake& fake() { return *fake_; }

 private:
  std::unique_ptr<Fake> fake_;
};

TEST(EosCrc, CheckValueAndOneByteStepAgree) {
  const BYTE text[] = "123456789";
  EXPECT_EQ(0x4B37, eos2000_calculate_array_CRC(text, 9));
  WORD crc = 0xFFFF;
  for (int i = 0; i < 9; ++i) crc = eos2000_calculate_CRC(text[i], crc);
  EXPECT_EQ(0x4B37, crc);
}

TEST_F(EosTest, LoadsTablesMapsOutputsAndReportsSourcesByName) {
  describe(fake());
  const MEMIDX r = serve({"CAM 3[2]", "CAM 1", "CAM 2[9]", "CAM3X[1]"});
  ASSERT_TRUE(wait_until([&] { return selected(r, "CAM 3[2]") == "VTR 1[2]"; }));
  EXPECT_TRUE(wait_until([&] { return selected(r, "CAM 1") == "BARS[1]"; }));
  // The task maps the outputs one after the other: "CAM 2[9]" comes after "CAM 1" and
  // shows no source either way, so its place in its output's queue is waited for.
  const MEMIDX cam2 = get_router_output_index(r, "CAM 2[9]", 1);
  ASSERT_TRUE(wait_until([&] { return router_output_info_get(cam2, 0, nullptr) == 1; }));
  EXPECT_EQ("", selected(r, "CAM 2[9]"));   // level 9 -> level index 0, source 255
  EXPECT_EQ("", selected(r, "CAM3X[1]"));  // letters after the number: not CAM's
  EXPECT_TRUE(port().output_index[7][0].size() == 1);
  EXPECT_TRUE(port().output_index[5][1].size() == 1);
  // The first bytes on the wire: the mnemonic-table request to the controller.
  const Bytes first = Fake::frame(CTL_ID, UNIT_ID, 0x08, 0, {});
  const Bytes wire = fake().received();
  ASSERT_GE(wire.size(), first.size());
  EXPECT_EQ(first, Bytes(wire.begin(), wire.begin() + static_cast<long>(first.size())));
  EXPECT_EQ(1u, fake().count(0x08));
  EXPECT_EQ(1u, fake().count(0x0C));
  EXPECT_EQ(1u, fake().count(0x74));
  EXPECT_EQ(0, fake().protocol_errors());  // also: the line is 57600/8/n/1

  // A crosspoint record: the Router follows and the image keeps it.
  fake().route(5, 1, 1);
  ASSERT_TRUE(fake().send_frame(0x01, 1, fake().xpoint_record(5)));
  ASSERT_TRUE(wait_until([&] { return selected(r, "CAM 3[2]") == "VTR 5[2]"; }));
  // The task writes the image after the Router: it is waited for, not read at once.
  const auto image_entry = [&] {
    const BYTE* img = port().table[port()._tbl_new];
    const BYTE* entry = img + EOS_MXPOINT_OFFSET + port().mxpoint_lookup[5];
    return std::pair<int, int>(entry[4 + 2], entry[4 + 3]);
  };
  EXPECT_TRUE(wait_until([&] { return image_entry() == std::pair<int, int>(0, 1); }))
      << image_entry().first << " " << image_entry().second;

  // Polls: quiet passes bring status requests of mapped outputs, 2 data bytes each.
  ASSERT_TRUE(wait_until([&] { return fake().count(0x00) >= 2; }));
  for (const Fake::Request& q : fake().requests())
    if (q.fnc == 0x00) {
      ASSERT_EQ(2u, q.data.size());
      EXPECT_EQ(0, q.data[0]);
    }
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(EosTest, OutputsCreatedLaterAreMappedByTheTask) {
  describe(fake());
  const MEMIDX r = serve({"CAM 1"});
  ASSERT_TRUE(wait_until([&] { return selected(r, "CAM 1") == "BARS[1]"; }));
  add_output(r, "CAM 3[2]");
  EXPECT_TRUE(wait_until([&] { return selected(r, "CAM 3[2]") == "VTR 1[2]"; }));
}

TEST_F(EosTest, ChangeNoticeAsksForMnemonicAndLabelTablesAgainAndKeepsTheCrosspoints) {
  describe(fake());
  const MEMIDX r = serve({"CAM 3[2]"});
  ASSERT_TRUE(wait_until([&] { return selected(r, "CAM 3[2]") == "VTR 1[2]"; }));
  const BYTE processed = eos2000a_event[EOSE_TABLE];
  // flg 0: nothing.
  ASSERT_TRUE(fake().send_frame(0x0B, 0, {}));
  pause_ms(400);
  EXPECT_EQ(1u, fake().count(0x08));
  // flg set, tables unchanged: asked again, not processed.
  ASSERT_TRUE(fake().send_frame(0x0B, 1, {}));
  ASSERT_TRUE(wait_until([&] { return fake().count(0x0C) == 2 && port()._tbl_write_req == 0; }));
  EXPECT_EQ(processed, eos2000a_event[EOSE_TABLE]);
  EXPECT_EQ(1u, fake().count(0x74));
  // A label change: CAM 3 is now output 9, with its crosspoint from the kept table.
  fake().output_label(5, 2, 7);
  fake().output_label(9, 0, 2);
  fake().route(9, 1, 1);
  ASSERT_TRUE(fake().send_frame(0x0F, 1, {}));
  ASSERT_TRUE(wait_until([&] { return port().output_index[9][1].size() == 1; }));
  EXPECT_NE(processed, eos2000a_event[EOSE_TABLE]);
  EXPECT_EQ(1u, fake().count(0x74));
  // The kept crosspoint table has no source on output 9: the earlier one stays.
  EXPECT_EQ("VTR 1[2]", selected(r, "CAM 3[2]"));
}

TEST_F(EosTest, UnansweredPollResetsThePortAndAsksForAllTables) {
  describe(fake());
  const MEMIDX r = serve({"CAM 1"});
  ASSERT_TRUE(wait_until([&] { return selected(r, "CAM 1") == "BARS[1]"; }));
  std::string out = qmxtest::captured_stdout([&] {
    fake().silent(true);
    ASSERT_TRUE(wait_until([&] { return fake().count(0x00) >= 1; }));
    ASSERT_TRUE(wait_until([&] { return fake().count(0x08) >= 2; }));
  });
  EXPECT_NE(std::string::npos, out.find("Dest request timeout 7 "));
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(EosTest, FrameForAnotherStationSilencesPollingThenResetsTheTables) {
  describe(fake());
  const MEMIDX r = serve({"CAM 1"});
  ASSERT_TRUE(wait_until([&] { return selected(r, "CAM 1") == "BARS[1]"; }));
  fake().unit_id(9);
  ASSERT_TRUE(fake().send_frame(0x01, 1, fake().xpoint_record(6)));
  fake().unit_id(UNIT_ID);
  ASSERT_TRUE(wait_until([&] { return port()._tx_quiet_timer > 0; }));
  const size_t polls = fake().count(0x00);
  ASSERT_TRUE(wait_until([&] { return fake().count(0x08) >= 2; }));  // the table reset
  EXPECT_LE(fake().count(0x00), polls + 1);
  EXPECT_EQ(1u, fake().count(0x74));
}

TEST_F(EosTest, ReceiverStuckInsideAFrameResetsThePort) {
  describe(fake());
  const MEMIDX r = serve({"CAM 1"});
  ASSERT_TRUE(wait_until([&] { return selected(r, "CAM 1") == "BARS[1]"; }));
  std::string out = qmxtest::captured_stdout([&] {
    // With the switcher silent, the unanswered poll resets the port and the tables are
    // asked for again: then no answer of the switcher is in flight that the frame's
    // start could join, and no poll is waiting to time out.
    const size_t tables = fake().count(0x08);
    fake().silent(true);
    ASSERT_TRUE(wait_until([&] { return port()._tbl_present == 0 && fake().count(0x08) > tables; }));
    ASSERT_TRUE(fake().send(Bytes{'E', 'O', 'S', UNIT_ID}));
    // Inside the frame the task asks for nothing; out of it again only by the receiver's
    // own reset, whose pass reports and then asks for the tables again.
    ASSERT_TRUE(wait_until([&] { return port()._rx_state != ERXS_IDLE; }));
    const size_t asked = fake().count(0x08);
    ASSERT_TRUE(wait_until([&] { return fake().count(0x08) > asked; }));
  });
  EXPECT_NE(std::string::npos, out.find("Receiver stuck port 7 "));
}

// ---- Variables ----

TEST_F(EosTest, VariablesSetHandshakeAndAddressPerPort) {
  const struct {
    SYSVAR_TYPE type;
    const char* text;
    bool warns;
  } cases[] = {
      {SV_EOS2000_HANDSHAKE, "2 OFF,3 ON", false},
      {SV_EOS2000_CTLADDR, "4 7", false},
      {SV_EOS2000_CTLADDR, "5,9", false},
      {SV_EOS2000_HANDSHAKE, "0 ON", true},
      {SV_EOS2000_HANDSHAKE, "6 MAYBE", true},
  };
  for (const auto& c : cases) {
    const std::string out = qmxtest::captured_stdout([&] { eos2000a_variable_hdlr(c.type, c.text); });
    EXPECT_EQ(c.warns, out.find("WARNING") != std::string::npos) << c.text << out;
  }
  EXPECT_EQ(1, eos2000_port_setup[0].init & 1);
  EXPECT_FALSE(eos2000_port_setup[0].use_handshake);
  EXPECT_TRUE(eos2000_port_setup[2].use_handshake);
  EXPECT_EQ(2, eos2000_port_setup[3].init & 2);
  EXPECT_EQ(7, eos2000_port_setup[3].eos_id);
  EXPECT_EQ(9, eos2000_port_setup[4].eos_id);
  EXPECT_EQ(0, eos2000_port_setup[5].init);
}

TEST_F(EosTest, StoredAddressIsUsedAtSetupAndOnALivePort) {
  Fake other(7, UNIT_ID);
  ASSERT_TRUE(other.ok());
  comm_async_uninit();
  const std::string device = std::string(qmx_root_get()) + port_name[EOS_PORT_NO];
  unlink(device.c_str());
  ASSERT_EQ(0, symlink(other.slave_path().c_str(), device.c_str()));
  comm_async_init();
  describe(other);
  eos2000a_variable_hdlr(SV_EOS2000_CTLADDR, "8 7");  // port 8 is logical port 7
  const MEMIDX r = serve({"CAM 1"});
  ASSERT_TRUE(wait_until([&] { return selected(r, "CAM 1") == "BARS[1]"; }));
  EXPECT_EQ(0, other.protocol_errors());
  EXPECT_EQ(7, port().eos_id);
}

// ---- Handshake ----

std::atomic<bool> cts_on{false};
int fake_modem(int, int* bits) {
  *bits = cts_on ? TIOCM_CTS : 0;
  return 0;
}

TEST_F(EosTest, HandshakeSendsWithClearToSendAndWithdrawsWithout) {
  describe(fake());
  eos2000a_variable_hdlr(SV_EOS2000_HANDSHAKE, "8 ON");
  serial_device_ops.modem_status = fake_modem;
  cts_on = true;
  const MEMIDX r = serve({"CAM 1"});
  ASSERT_TRUE(port().use_handshake);
  ASSERT_TRUE(wait_until([&] { return selected(r, "CAM 1") == "BARS[1]"; }));
  EXPECT_EQ(0, fake().protocol_errors());
  // Without clear-to-send: result 2 and the ring as it was.
  cts_on = false;
  ASSERT_TRUE(wait_until([&] { return port()._tx_get2 == port()._tx_put; }));
  const WORD put = port()._tx_put;
  EXPECT_EQ(2, eos2000_request_message(EOS_PORT_NO, 0x00, 2, 0, 12));
  EXPECT_EQ(put, port()._tx_put);
}

// ---- Set-up and removal ----

TEST_F(EosTest, RemovingARefusedSecondRouterKeepsTheServedOne) {
  describe(fake());
  const MEMIDX a = serve({"CAM 1"});
  const MEMIDX b = router_with_outputs("EOSB", {"CAM 3[2]"});
  std::string out = qmxtest::captured_stdout([&] { EXPECT_TRUE(eos2000a_setup(EOS_PORT_NO, UNIT_ID, 0, "", RM_TALIAA, b, FALSE)); });
  EXPECT_NE(std::string::npos, out.find("attempt to assign multiple eos2000s on one port"));
  // Its outputs are not the served router's buses, and no fault of the unit's own.
  const MEMIDX b_out = find_router_output(b, "CAM 3[2]", TRUE, TRUE);
  out = qmxtest::captured_stdout([&] { EXPECT_FALSE(eos2000a_init_fnc(EOS_PORT_NO, b, b_out, 1)); });
  EXPECT_EQ(std::string::npos, out.find("SOFTWARE")) << out;
  // So are those of a router bound to a port no EOS 2000 serves (another device's line).
  const MEMIDX c = router_with_outputs("EOSC", {"CAM 4[2]"});
  const LPORT other = EOS_PORT_NO + 1;
  out = qmxtest::captured_stdout([&] {
    EXPECT_TRUE(eos2000a_setup(other, UNIT_ID, 0, "", RM_TALIAA, c, FALSE));
    EXPECT_FALSE(eos2000a_init_fnc(other, c, find_router_output(c, "CAM 4[2]", TRUE, TRUE), 1));
  });
  EXPECT_EQ(std::string::npos, out.find("SOFTWARE")) << out;
  EXPECT_TRUE(eos2000a_remove(other, c, TRUE));
  EXPECT_TRUE(eos2000a_remove(EOS_PORT_NO, b, TRUE));
  ASSERT_TRUE(wait_until([&] { return selected(a, "CAM 1") == "BARS[1]"; }));
  const size_t polls = fake().count(0x00);
  EXPECT_TRUE(wait_until([&] { return fake().count(0x00) > polls; }));
}

TEST_F(EosTest, ARecordUsedAgainStartsClean) {
  describe(fake());
  const MEMIDX a = serve({"CAM 1"});
  ASSERT_TRUE(wait_until([&] { return selected(a, "CAM 1") == "BARS[1]"; }));
  ASSERT_TRUE(eos2000a_remove(EOS_PORT_NO, a, TRUE));
  EXPECT_EQ(EOS_NONE, eos2000_port_by_logical_port[EOS_PORT_NO]);
  const size_t asked = fake().count(0x08);
  const MEMIDX b = serve({"CAM 3[2]"}, "EOS2");
  EXPECT_EQ(0, port()._tbl_present);
  ASSERT_TRUE(wait_until([&] { return selected(b, "CAM 3[2]") == "VTR 1[2]"; }));
  EXPECT_EQ(asked + 1, fake().count(0x08));
}

TEST_F(EosTest, OutputsQueuedWhileTheTaskMapsAreEachMappedOnce) {
  describe(fake());
  const MEMIDX r = serve({"CAM 1"});
  ASSERT_TRUE(wait_until([&] { return tables_in_use(); }));
  // The task holds the list's lock: the Router's hook waits for it.
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  eos2000_new_bus_probe = [](EOS2000_PORT&) {};
  static std::atomic<bool>* held_p;
  static std::atomic<bool>* release_p;
  held_p = &held;
  release_p = &release;
  eos2000_new_bus_probe = [](EOS2000_PORT&) {
    *held_p = true;
    while (!*release_p) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ASSERT_TRUE(wait_until([&] { return held.load(); }));
  std::atomic<bool> appended{false};
  std::thread creator([&] {
    eos2000a_init_fnc(get_physical_port(RM_TALIAA, EOS_PORT_NO), r, 0, 1);
    appended = true;
  });
  pause_ms(100);
  EXPECT_FALSE(appended.load());
  eos2000_new_bus_probe = nullptr;
  release = true;
  creator.join();
  EXPECT_TRUE(appended.load());
  // Many outputs created while the task maps: every one mapped once.
  for (int i = 0; i < 300; ++i) add_output(r, "CAM 3[" + std::to_string(i % 8 + 1) + "] " + std::to_string(i));
  EXPECT_TRUE(wait_until([&] {
    size_t n = 0;
    for (WORD l = 0; l < EOS_LEVELS; ++l) n += port().output_index[5][l].size();
    return n == 300;
  }));
}

TEST_F(EosTest, WhileTheRouterIsLockedTheStartingTaskLeavesTheOutputListFree) {
  // The Router announces a new output to the driver with its array locked, and the
  // driver then takes the port's output list. A task starting meanwhile reads the
  // Router's outputs: it must not hold that list while it waits for the Router, or
  // the two wait for each other for good.
  describe(fake());
  const MEMIDX r = router_with_outputs("EOS", {"CAM 3[2]"});
  const MEMIDX cam3 = get_router_output_index(r, "CAM 3[2]", 1);
  array_lockw(atp_router);  // the Router, busy with a new output
  ASSERT_TRUE(eos2000a_setup(EOS_PORT_NO, UNIT_ID, 0, "9600/7/e/2", RM_TALIAA, r, TRUE));
  router_register(EOS_PORT_NO, r, TRUE, eos2000a_init_fnc);
  // The task starts and comes to the Router's lock (a task that holds the list there
  // shows itself at once).
  EOS2000_PORT& p = port();
  wait_until([&] {
    if (!p.cs_new_bus_list.try_lock()) return true;
    p.cs_new_bus_list.unlock();
    return false;
  }, 1000);
  std::atomic<bool> announced{false};
  std::thread announce([&] {
    eos2000a_init_fnc(get_physical_port(RM_TALIAA, EOS_PORT_NO), r, cam3, 1);
    announced = true;
  });
  EXPECT_TRUE(wait_until([&] { return announced.load(); }));
  array_unlockw(atp_router);
  announce.join();
  // The output, read at the start and announced as well, is mapped once.
  EXPECT_TRUE(wait_until([&] { return selected(r, "CAM 3[2]") == "VTR 1[2]"; }));
  EXPECT_EQ(1u, port().output_index[5][1].size());
}

// ---- The receiver and table processing on a record alone ----

class EosRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(eos2000a_init());
    p_ = &eos2000_port_ctrl[3];
    for (auto& img : images_) img.assign(EOS_TABLE_SIZE, 0);
    for (int i = 0; i < 3; ++i) p_->table[i] = images_[static_cast<size_t>(i)].data();
    if (!p_->ready) {
      exec_mailbox_setup(&p_->rx_rdy);
      exec_mailbox_setup(&p_->tx_rdy);
      exec_mailbox_setup(&p_->rts_rdy);
      p_->ready = TRUE;
    }
    eos2000_record_clear(*p_);
    p_->slv_id = UNIT_ID;
    p_->oplist_handle = EOS_LIST_NONE;
    drain();
  }
  void TearDown() override {
    for (BYTE*& t : p_->table) t = nullptr;
  }
  void feed(const Bytes& b) {
    for (BYTE c : b) eos2000_receive(*p_, c, FALSE);
  }
  void drain() { exec_mailbox_pend(nullptr, &p_->rx_rdy, 1); }
  bool woken() { return exec_mailbox_pend(nullptr, &p_->rx_rdy, 1) == RET_OK; }
  EOS2000_PORT& p() { return *p_; }

 private:
  EOS2000_PORT* p_ = nullptr;
  std::vector<BYTE> images_[3];
};

TEST_F(EosRecordTest, ReceiverAcceptsOwnAndBroadcastFramesAndDropsTheOthers) {
  Fake describer(CTL_ID, UNIT_ID);
  describe(describer);
  const Bytes record = describer.xpoint_record(5);
  feed(Fake::frame(UNIT_ID, CTL_ID, 0x01, 1, record));
  EXPECT_EQ(1, p()._rx_xpt_put2);
  EXPECT_TRUE(woken());
  feed(Fake::frame(0, CTL_ID, 0x01, 1, record));  // station 0: every station
  EXPECT_EQ(2, p()._rx_xpt_put2);
  feed(Fake::frame(7, CTL_ID, 0x01, 1, record));  // another station
  EXPECT_EQ(2, p()._rx_xpt_put2);
  EXPECT_EQ(15, p()._tx_quiet_timer);
  feed(Fake::frame(UNIT_ID, CTL_ID, 0x01, 1, Bytes(275, 0)));  // above the record's limit
  EXPECT_EQ(2, p()._rx_xpt_put2);
  EXPECT_EQ(ERXS_IDLE, p()._rx_state);
  // Length 0 goes straight to the CRC.
  const BYTE before = eos2000a_event[EOSE_RX_FRAME];
  drain();
  feed(Fake::frame(UNIT_ID, CTL_ID, 0x0B, 0, {}));
  EXPECT_EQ(before + 1, eos2000a_event[EOSE_RX_FRAME]);
  EXPECT_FALSE(woken());  // a change notice with flg 0
  EXPECT_EQ(0, p()._tbl_change);
}

TEST_F(EosRecordTest, AnAbandonedCrosspointFrameGivesItsSlotBack) {
  Bytes f = Fake::frame(UNIT_ID, CTL_ID, 0x01, 1, Bytes(22, 0));
  f[f.size() - 1] ^= 0xFF;  // wrong CRC
  feed(f);
  EXPECT_EQ(0, p()._rx_xpt_put1);
  Bytes cut = Fake::frame(UNIT_ID, CTL_ID, 0x01, 1, Bytes(22, 0));
  cut.resize(14);
  feed(cut);
  eos2000_receive(p(), 0, TRUE);  // a receive error ends it
  EXPECT_EQ(0, p()._rx_xpt_put1);
  feed(Fake::frame(UNIT_ID, CTL_ID, 0x01, 1, Bytes(22, 0)));
  EXPECT_EQ(1, p()._rx_xpt_put1);
  EXPECT_EQ(1, p()._rx_xpt_put2);
}

TEST_F(EosRecordTest, TheMnemonicTableAloneDoesNotWakeTheTaskTheCompletingSetDoes) {
  Fake describer(CTL_ID, UNIT_ID);
  describe(describer);
  feed(Fake::frame(UNIT_ID, CTL_ID, 0x09, 1, describer.mnemonic_table()));
  EXPECT_FALSE(woken());
  feed(Fake::frame(UNIT_ID, CTL_ID, 0x0D, 1, describer.label_table()));
  EXPECT_FALSE(woken());
  feed(Fake::frame(UNIT_ID, CTL_ID, 0x75, 1, describer.mx_table()));
  EXPECT_TRUE(woken());
  EXPECT_EQ(7, p()._tbl_written & 7);
}

TEST_F(EosRecordTest, LabelTablesThatDoNotHoldTheOutputLabelsAreRefused) {
  Fake describer(CTL_ID, UNIT_ID);
  describe(describer);
  const struct {
    int num_vinput;
    size_t cut;  // label bytes sent (0: all)
    bool accepted;
  } cases[] = {{10, 0, true}, {400, 0, false}, {255, 0, false}, {10, 100, false}, {10, 4 + 266 * 4 - 1, false}};
  for (const auto& c : cases) {
    eos2000_record_clear(p());
    describer.num_vinput(c.num_vinput);
    Bytes labels = describer.label_table();
    if (c.num_vinput == 400) labels = describer.label_table(), labels[0] = 400 >> 8, labels[1] = 400 & 0xFF;
    if (c.cut) labels.resize(c.cut);
    if (labels.size() > EOS_LIMIT_LABEL) labels.resize(EOS_LIMIT_LABEL);
    feed(Fake::frame(UNIT_ID, CTL_ID, 0x09, 1, describer.mnemonic_table()));
    feed(Fake::frame(UNIT_ID, CTL_ID, 0x0D, 1, labels));
    feed(Fake::frame(UNIT_ID, CTL_ID, 0x75, 1, describer.mx_table()));
    ASSERT_EQ(7, p()._tbl_written & 7) << c.num_vinput;
    std::string out = qmxtest::captured_stdout([&] { eos2000_take_table_set(p()); });
    EXPECT_EQ(c.accepted, p()._tbl_present != 0) << c.num_vinput << " " << c.cut;
    EXPECT_EQ(!c.accepted, out.find("num_vinput") != std::string::npos);
    drain();
  }
}

TEST_F(EosRecordTest, FramesAreBuiltInTheRingUntilItIsFull) {
  // Logical port 9 is not open: nothing leaves, so the ring only fills.
  constexpr LPORT kIdle = 9;
  eos2000_port_by_logical_port[kIdle] = 3;
  p().logical_port = kIdle;
  p().use_handshake = FALSE;
  p().eos_id = CTL_ID;
  EXPECT_EQ(0, eos2000_request_message(kIdle, 0x00, 2, 0x00, 0x0C));
  const EOS2000_TXBUFFER& slot = p()._tx_buffer[1];
  EXPECT_EQ(Fake::frame(CTL_ID, UNIT_ID, 0x00, 0, {0x00, 0x0C}), Bytes(slot.buffer, slot.buffer + 14));
  EXPECT_EQ(13, slot.bytecount);  // the first byte is on its way
  EXPECT_EQ(0, eos2000_request_message(kIdle, 0x08, 0, 0, 0));
  EXPECT_EQ(Fake::frame(CTL_ID, UNIT_ID, 0x08, 0, {}), Bytes(p()._tx_buffer[2].buffer, p()._tx_buffer[2].buffer + 12));
  EXPECT_EQ(0, eos2000_request_message(kIdle, 0x0C, 0, 0, 0));
  const WORD put = p()._tx_put;
  EXPECT_EQ(1, eos2000_request_message(kIdle, 0x74, 0, 0, 0));
  EXPECT_EQ(put, p()._tx_put);
  eos2000_port_by_logical_port[kIdle] = EOS_NONE;
}

TEST_F(EosRecordTest, LabelsSortAndSearchByMnemonicThenExtension) {
  const BYTE labels[] = {0, 2, 1, 0, 0, 1, 5, 0, 0, 1, 0, 0, 0, 0, 9, 0, 0, 2, 0, 0};
  WORD idx[5] = {0, 1, 2, 3, 4};
  eos2000_label_qsort(idx, labels, 5);
  const WORD sorted[5] = {3, 2, 1, 4, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sorted[i], idx[i]);
  const BYTE key[4] = {0, 1, 5, 0};
  EXPECT_EQ(1, eos2000_label_bsearch(key, idx, labels, 5));
  const BYTE missing[4] = {0, 1, 4, 0};
  EXPECT_EQ(EOS_NONE, eos2000_label_bsearch(missing, idx, labels, 5));
}

TEST(EosNames, InputNamesFromMnemonicNumberAndLevel) {
  const struct {
    const char* mnemonic;
    WORD number, level;
    const char* name;
  } cases[] = {
      {"CAM#    ", 3, 0, "CAM 3[1]"},
      {"VTR#    ", 1, 1, "VTR 1[2]"},
      {"BARS    ", 1, 7, "BARS[8]"},
      {"LONGNAME", 2, 0, "LONGNAME[1]"},
      {"X#      ", 1000, 0, "X [1]"},
  };
  for (const auto& c : cases) {
    char name[EOS_NAME_SIZE];
    eos2000_input_name(name, sizeof name, reinterpret_cast<const BYTE*>(c.mnemonic), c.number, c.level);
    EXPECT_STREQ(c.name, name);
  }
}

}  // namespace
}  // namespace srtest

}  // namespace QMX_UNITY_ID
