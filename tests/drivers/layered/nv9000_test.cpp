// The NV9000 driver's transport, devices, set-up, removal and parameters: the receiver
// fed byte by byte and over TCP in 16-byte chunks, requests as bytes on a strict fake
// controller (tests/support/fake_nv9000.h; each network test alone in a namespace of
// its own, since the driver always dials port 9193), sending with and without compact
// transmission, the device table, the parameter variable and the level-merge table.
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "comm/tcpip/tcptx.h"
#include "drivers/layered/nv9000.h"
#include "layered_test_util.h"
#include "platform/dbgout.h"
#include "support/debug_capture.h"
#include "support/fake_nv9000.h"

namespace QMX_UNITY_ID {
using namespace ::layeredtest;

namespace layeredtest {
namespace {

using qmxtest::FakeNv9000;

class Nv9000Test : public LayeredTest {
 protected:
  void SetUp() override {
    LayeredTest::SetUp();
    tcptx_init();
    ASSERT_TRUE(nv9000_init());
  }
  void TearDown() override {
    for (WORD d = 0; d < NV9000_DEVICES; ++d) {
      const MEMIDX r = nv9000_port_ctrl[d].router_index;
      if (r == NONE) continue;
      nv9000_remove(0, r, TRUE);
      EXPECT_TRUE(wait_until([&] { return nv9000_port_ctrl[d].router_index == NONE; }, 10000));
    }
    for (int f : {NV9000_FLAG_SIMULATE, NV9000_FLAG_ENET_TRAFFIC, NV9000_FLAG_NV_DEBUG}) debug_flag[f] = FALSE;
    nv9000_tx_compact = FALSE;
    nv9000_polltime = 1000;
    nv9000_connect_delay = 400;
    nv9000_requestor_user_id = 0;
    nv9000_rx_timeout = 10000;
    LayeredTest::TearDown();
  }
  // A device with a main connection to `address` (no task: the test drives it).
  static WORD bare_device(DWORD address) {
    const WORD d = nv9000_lportfreelist[--nv9000_lporttop];
    NV9000_HARDWARE_PORT& h = nv9000_device_handle[d];
    nv9000_logical_port[d] = 0;
    EXPECT_TRUE(nv9000_install(d, NONE, &h.main, address, 400));
    h.backup = h.current = h.main;
    nv9000_port_ctrl[d].tcptx_user = tcptx_register(nv9000_print_message, "");
    return d;
  }
  static void drop_bare_device(WORD d) {
    nv9000_uninstall(d, nv9000_device_handle[d].main);
    tcptx_unregister(nv9000_port_ctrl[d].tcptx_user);
    nv9000_port_ctrl[d].tcptx_user = TCPTX_USERS;
    nv9000_device_handle[d].main = nv9000_device_handle[d].backup = nv9000_device_handle[d].current = 0xFFFF;
    nv9000_lportfreelist[nv9000_lporttop++] = d;
  }
  // Bytes of a message with host-order words.
  static std::string bytes(const std::vector<uint32_t>& header_and_body) {
    std::string m;
    for (uint32_t w : header_and_body)
      for (int s = 24; s >= 0; s -= 8) m += static_cast<char>(w >> s & 0xFF);
    return m;
  }
  static int feed(WORD d, const std::string& s) {
    int done = 0;
    for (char c : s) done += NV9000ServiceReceiver(d, static_cast<BYTE>(c)) ? 1 : 0;
    return done;
  }
  static DWORD body_word(const NV9000_RX_MSG_INFO& m, size_t i) { return get_dword(m.data_ptr + 4 * i); }
  static BOOL setup(MEMIDX router, DWORD main, DWORD backup) {
    return nv9000_setup(0, main, backup, "", RM_NV9000, router, TRUE);
  }
  // Sets the router up on a simulated network (no reply to wait for): `d` is its device.
  static void set_up_simulated(MEMIDX router, WORD& d) {
    debug_flag[NV9000_FLAG_SIMULATE] = TRUE;
    ASSERT_TRUE(setup(router, LOOP1, 0));
    d = nv9000_device_of_router(router);
    ASSERT_NE(d, NV9000_DEVICE_NONE);
  }
  static int free_output_cursors(MEMIDX router) {
    std::vector<WORD> taken;
    for (WORD c = router_output_list_register(router); c < 8; c = router_output_list_register(router)) taken.push_back(c);
    for (WORD c : taken) router_output_list_unregister(c, router);
    return static_cast<int>(taken.size());
  }
  static int free_transmit_users() {
    std::vector<WORD> taken;
    for (WORD u = tcptx_register(nullptr, ""); u < TCPTX_USERS; u = tcptx_register(nullptr, "")) taken.push_back(u);
    for (WORD u : taken) tcptx_unregister(u);
    return static_cast<int>(taken.size());
  }
};

// ---- Receiver ----

TEST_F(Nv9000Test, TheLengthWordFramesMessagesAndTheBodyArrivesInHostOrder) {
  nv9000_transport_reset(0);
  // Length 20: complete after 4 body bytes; the next byte starts the next message.
  const std::string first = bytes({14, 7, 20, 0x80003005, 0x01020304});
  EXPECT_EQ(feed(0, first.substr(0, 19)), 0);
  EXPECT_EQ(feed(0, first.substr(19)), 1);
  EXPECT_EQ(nv9000_chan_info[0].rxstate, NV_RX_IDLE);
  // A name reply: its last two words reach the task as sent, the others in host order.
  const std::vector<uint32_t> name = FakeNv9000::name_words("CAM 12  ");
  EXPECT_EQ(feed(0, bytes({14, 8, 48, 0x80003015, 9, 1, 2, 12, 1, 0, name[0], name[1]})), 1);
  // Protocol id 13: delivered, marked.
  EXPECT_EQ(feed(0, bytes({13, 9, 20, 0x80000000, 5})), 1);

  NV9000_RX_MSG_INFO m;
  ASSERT_EQ(nv9000_receive_message(0, &m, 10), 0);
  EXPECT_EQ(m.protocol_id, 14u);
  EXPECT_EQ(m.seq_no, 7u);
  EXPECT_EQ(m.rx_count, 20u);
  EXPECT_EQ(m.cmd, 0x80003005u);
  EXPECT_EQ(m.error_code, 0);
  EXPECT_EQ(body_word(m, 0), 0x01020304u);
  EXPECT_TRUE(nv9000_release_message(0, &m));

  ASSERT_EQ(nv9000_receive_message(0, &m, 10), 0);
  EXPECT_EQ(m.cmd, 0x80003015u);
  EXPECT_EQ(body_word(m, 3), 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data_ptr + 24), 8), "CAM 12  ");
  nv9000_release_message(0, &m);

  ASSERT_EQ(nv9000_receive_message(0, &m, 10), 0);
  EXPECT_EQ(m.error_code, 1);
  EXPECT_STREQ(m.error_desc, "Protocol id error");
  EXPECT_EQ(body_word(m, 0), 5u);
  nv9000_release_message(0, &m);
  // A length of 16 is a message without a body, complete at the end of its header.
  EXPECT_EQ(feed(0, bytes({14, 10, 16, 0x80000000})), 1);
  ASSERT_EQ(nv9000_receive_message(0, &m, 10), 0);
  EXPECT_EQ(m.rx_count, 16u);
  nv9000_release_message(0, &m);
}

TEST_F(Nv9000Test, AFourthMessageWhileTheTaskHoldsOneFindsNoBuffer) {
  nv9000_transport_reset(0);
  const std::string one = bytes({14, 1, 20, 0x80003005, 1});
  EXPECT_EQ(feed(0, one), 1);
  NV9000_RX_MSG_INFO held;
  ASSERT_EQ(nv9000_receive_message(0, &held, 10), 0);
  std::string out = qmxtest::captured_stdout([&] { EXPECT_EQ(feed(0, one + one + one + one), 3); });
  EXPECT_EQ(qmxtest::count_of(out, "NV9000: out of rx buffers"), 20u);
  nv9000_release_message(0, &held);
  for (int i = 0; i < 3; ++i) {
    NV9000_RX_MSG_INFO m;
    ASSERT_EQ(nv9000_receive_message(0, &m, 10), 0);
    nv9000_release_message(0, &m);
  }
}

// ---- Over TCP ----

TEST_F(Nv9000Test, ChunksFrameOnTheWireAndUnframableLengthsResetTheConnection) {
  LAYERED_IN_OWN_NETNS();
  FakeNv9000 controller("127.0.0.1");
  ASSERT_TRUE(controller.bound());
  const WORD d = bare_device(LOOP1);
  NV9000_RX_MSG_INFO m;
  // Nothing waits: the receive connects and times out.
  EXPECT_EQ(nv9000_receive_message(d, &m, 50), NV9000_NO_MESSAGE);
  ASSERT_TRUE(wait_until([&] { return controller.connected(); }));
  // Two messages in one burst: the second's bytes follow the first in the same chunk.
  ASSERT_TRUE(controller.send_text(bytes({14, 1, 20, 0x80003001, 0xA}) + bytes({14, 2, 24, 0x80003001, 0xB, 0xC})));
  ASSERT_EQ(nv9000_receive_message(d, &m, 2000), 0);
  EXPECT_EQ(body_word(m, 0), 0xAu);
  nv9000_release_message(d, &m);
  ASSERT_EQ(nv9000_receive_message(d, &m, 2000), 0);
  EXPECT_EQ(m.seq_no, 2u);
  EXPECT_EQ(body_word(m, 1), 0xCu);
  nv9000_release_message(d, &m);

  for (uint32_t length : {8u, 9000u, 15u}) {
    SCOPED_TRACE(length);
    const int before = controller.connections();
    ASSERT_TRUE(controller.send_text(bytes({14, 3, length, 0x80003001, 1, 2, 3, 4})));
    EXPECT_EQ(nv9000_receive_message(d, &m, 2000), NV9000_NO_MESSAGE);
    // The next receive connects again and takes the next message from its start.
    EXPECT_EQ(nv9000_receive_message(d, &m, 50), NV9000_NO_MESSAGE);
    ASSERT_TRUE(wait_until([&] { return controller.connections() == before + 1 && controller.connected(); }));
    ASSERT_TRUE(controller.send_text(bytes({14, 4, 20, 0x80003005, 0x55})));
    ASSERT_EQ(nv9000_receive_message(d, &m, 2000), 0);
    EXPECT_EQ(m.cmd, 0x80003005u);
    EXPECT_EQ(body_word(m, 0), 0x55u);
    nv9000_release_message(d, &m);
  }
  drop_bare_device(d);
}

TEST_F(Nv9000Test, RequestsAsBytesOnTheWire) {
  LAYERED_IN_OWN_NETNS();
  FakeNv9000 controller("127.0.0.1");
  ASSERT_TRUE(controller.bound());
  const WORD d = bare_device(LOOP1);
  EXPECT_EQ(_nv9000_send_client_message(d, NV9000_REQ_TAKE, "005", 2, "012", TRUE, __LINE__), 0);
  EXPECT_EQ(_nv9000_send_client_message(d, NV9000_REQ_QUERY, "001", 1, nullptr, TRUE, __LINE__), 0);
  EXPECT_EQ(_nv9000_send_client_message(d, NV9000_REQ_NAME, "012", 2, "", TRUE, __LINE__), 0);
  EXPECT_EQ(_nv9000_send_client_message(d, NV9000_REQ_NAME, "005", 2, nullptr, TRUE, __LINE__), 0);
  EXPECT_EQ(_nv9000_send_client_message(d, NV9000_REQ_SUBSCRIBE, "007", 1, nullptr, TRUE, __LINE__), 0);
  // A kind outside the four sends nothing (its sequence number is used all the same).
  EXPECT_EQ(_nv9000_send_client_message(d, 4, "005", 2, nullptr, TRUE, __LINE__), 0);
  EXPECT_EQ(_nv9000_send_client_message(d, NV9000_REQ_QUERY, "002", 1, nullptr, TRUE, __LINE__), 0);
  ASSERT_TRUE(wait_until([&] { return controller.requests().size() == 6; })) << controller.received().size();
  EXPECT_EQ(controller.received().substr(0, 40),
            bytes({0x0E, 1, 0x28, 0x3001, 0, 1, 0x0C, 2, 5, 0xFF00FFFF}));
  EXPECT_EQ(controller.received().substr(40, 28), bytes({0x0E, 2, 0x1C, 0x3007, 1, 1, 1}));
  const std::vector<FakeNv9000::Request> r = controller.requests();
  EXPECT_EQ(r[2].body, (std::vector<uint32_t>{0, 1, 2, 12, 1}));
  EXPECT_EQ(r[3].body, (std::vector<uint32_t>{0, 1, 2, 5, 0}));
  EXPECT_EQ(r[4].body, (std::vector<uint32_t>{1, 0, 1, 7}));
  EXPECT_EQ(r[5].seq, 7u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(r[i].seq, i + 1);
  EXPECT_EQ(controller.protocol_errors(), 0) << controller.last_error();
  drop_bare_device(d);
}

TEST_F(Nv9000Test, CompactTransmissionGathersUntilTheFlush) {
  LAYERED_IN_OWN_NETNS();
  FakeNv9000 controller("127.0.0.1");
  ASSERT_TRUE(controller.bound());
  const WORD d = bare_device(LOOP1);
  DWORD empty[1] = {};
  EXPECT_EQ(nv9000_send_message(d, empty, 0, 0, TRUE), 0);
  nv9000_tx_compact = TRUE;
  EXPECT_EQ(_nv9000_send_client_message(d, NV9000_REQ_SUBSCRIBE, "005", 2, nullptr, FALSE, __LINE__), NV9000_BUFFERED);
  EXPECT_EQ(_nv9000_send_client_message(d, NV9000_REQ_QUERY, "005", 2, nullptr, FALSE, __LINE__), NV9000_BUFFERED);
  NV9000_RX_MSG_INFO m;
  EXPECT_EQ(nv9000_receive_message(d, &m, 200), NV9000_NO_MESSAGE);  // connects
  EXPECT_TRUE(controller.received().empty());
  EXPECT_EQ(nv9000_flush(d, 1000), 0);
  ASSERT_TRUE(wait_until([&] { return controller.requests().size() == 2; }));
  EXPECT_EQ(controller.requests()[1].cmd, 0x3007u);
  EXPECT_EQ(controller.protocol_errors(), 0) << controller.last_error();
  drop_bare_device(d);
}

TEST_F(Nv9000Test, SimulatedNetworkInstallsWithoutAConnectionAndReceivesNothing) {
  debug_flag[NV9000_FLAG_SIMULATE] = TRUE;
  WORD handle = 0xFFFF;
  EXPECT_TRUE(nv9000_install(0, NONE, &handle, LOOP1, 400));
  EXPECT_EQ(handle, 0xFFFF);
  NV9000_RX_MSG_INFO m;
  EXPECT_EQ(nv9000_receive_message(0, &m, 2000), NV9000_NO_MESSAGE);
  EXPECT_EQ(_nv9000_send_client_message(0, NV9000_REQ_QUERY, "001", 1, nullptr, TRUE, __LINE__), 0);
}

// ---- Devices ----

TEST_F(Nv9000Test, DevicesAreHandedOutAndSetUpsKeepTheirOwn) {
  LAYERED_IN_OWN_NETNS();
  FakeNv9000 main("127.0.0.1");
  FakeNv9000 backup("127.0.0.2");
  ASSERT_TRUE(main.bound() && backup.bound());
  MEMIDX r[5];
  for (int i = 0; i < 5; ++i) r[i] = make_router(("NV" + std::to_string(i)).c_str());
  // Both addresses 0: refused, nothing taken.
  std::string out = qmxtest::captured_stdout([&] { EXPECT_FALSE(setup(r[0], 0, 0)); });
  EXPECT_NE(out.find("NV9000: invalid IP address - setup ignored"), std::string::npos);
  EXPECT_EQ(nv9000_lporttop, 4);
  // The first router gets device 0; main 0 with a backup uses the backup as main.
  ASSERT_TRUE(setup(r[0], 0, LOOP2));
  const WORD d0 = nv9000_device_of_router(r[0]);
  EXPECT_EQ(d0, 0);
  EXPECT_EQ(get_device_logical_port(r[0]), 0);
  const NV9000_HARDWARE_PORT& h0 = nv9000_device_handle[0];
  EXPECT_NE(h0.backup, 0xFFFF);
  EXPECT_EQ(h0.main, h0.backup);
  EXPECT_EQ(h0.current, h0.backup);
  // A backup equal to the main: one connection.
  ASSERT_TRUE(setup(r[1], LOOP1, LOOP1));
  const NV9000_HARDWARE_PORT& h1 = nv9000_device_handle[1];
  EXPECT_NE(h1.main, 0xFFFF);
  EXPECT_EQ(h1.backup, h1.main);
  ASSERT_TRUE(setup(r[2], LOOP1, LOOP2));
  EXPECT_NE(nv9000_device_handle[2].backup, nv9000_device_handle[2].main);
  // The posted addresses, seen while device 3's task waits for its pass (this thread
  // holds the section of the device lock that the task takes for each pass): a fresh
  // device posts; an unchanged set-up posts nothing; a changed backup posts both.
  nv9000_port_lock(3, 0);
  ASSERT_TRUE(setup(r[3], LOOP1, 0));
  EXPECT_EQ(nv9000_new_ip[3][0], LOOP1);
  nv9000_new_ip[3][0] = nv9000_new_ip[3][1] = 0;
  ASSERT_TRUE(setup(r[3], LOOP1, 0));
  EXPECT_EQ(nv9000_new_ip[3][0], 0u);
  ASSERT_TRUE(setup(r[3], LOOP1, LOOP2));
  EXPECT_EQ(nv9000_new_ip[3][0], LOOP1);
  EXPECT_EQ(nv9000_new_ip[3][1], LOOP2);
  nv9000_port_unlock(3, 0);
  out = qmxtest::captured_stdout([&] { EXPECT_FALSE(setup(r[4], LOOP1, 0)); });
  EXPECT_NE(out.find("NV9000: install too many routers"), std::string::npos);
  EXPECT_EQ(nv9000_device_of_router(r[4]), NV9000_DEVICE_NONE);

  // Ten set-ups of one router take no further cursor or transmit user.
  const int cursors = free_output_cursors(r[1]);
  const int users = free_transmit_users();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(setup(r[1], LOOP1, i % 2 ? LOOP2 : 0));
  EXPECT_EQ(free_output_cursors(r[1]), cursors);
  EXPECT_EQ(free_transmit_users(), users);

  // Remove, then set up at once (an address change): the device runs on the new
  // addresses rather than being removed behind the set-up's back.
  nv9000_remove(0, r[2], TRUE);
  ASSERT_TRUE(setup(r[2], LOOP2, 0));
  // The device's task takes the new addresses at its next pass: waited for, not timed.
  wait_until([&] { return nv9000_port_ctrl[2].running && nv9000_port_ctrl[2].ip_addr1 == LOOP2; }, 10000);
  EXPECT_EQ(nv9000_device_of_router(r[2]), 2);
  EXPECT_TRUE(nv9000_port_ctrl[2].running);
  EXPECT_EQ(nv9000_port_ctrl[2].ip_addr1, LOOP2);
  EXPECT_NE(nv9000_task_no[2], TASK_NONE);

  // Removal: the task gives everything back.
  const int users_before = free_transmit_users();
  nv9000_remove(0, r[0], TRUE);
  ASSERT_TRUE(wait_until([&] { return nv9000_device_of_router(r[0]) == NV9000_DEVICE_NONE; }, 10000));
  EXPECT_EQ(nv9000_task_no[0], TASK_NONE);
  EXPECT_EQ(nv9000_device_handle[0].main, 0xFFFF);
  EXPECT_EQ(nv9000_device_handle[0].current, 0xFFFF);
  EXPECT_EQ(get_device_logical_port(r[0]), 0xFFFF);
  EXPECT_EQ(free_output_cursors(r[0]), 8);
  EXPECT_EQ(free_transmit_users(), users_before + 1);
  EXPECT_EQ(nv9000_lporttop, 1) << nv9000_device_of_router(r[1]) << nv9000_device_of_router(r[2])
                                << nv9000_device_of_router(r[3]);
  // A router without a device: nothing to do.
  EXPECT_TRUE(nv9000_remove(0, r[4], TRUE));
}

// A task that passes without pause (simulated network: no reply to wait for) lets set-ups
// in: each set-up that waits for the device lock is let in before the task's next pass.
TEST_F(Nv9000Test, SetUpsGetInWhileTheTaskPassesWithoutPause) {
  const MEMIDX r = make_router("NVBUSY");
  WORD d = NV9000_DEVICE_NONE;
  ASSERT_NO_FATAL_FAILURE(set_up_simulated(r, d));
  const TASKHDL task = nv9000_task_no[d];
  ASSERT_NE(task, TASK_NONE);
  // The task is passing: its checkpoint count moves.
  const auto passes = [&] { return std::atomic_ref<BYTE>(tcb[task].run_count).load(); };
  const BYTE first = passes();
  ASSERT_TRUE(wait_until([&] { return passes() != first; }, 10000));
  constexpr int SETUPS = 50;
  std::atomic<int> done{0};
  std::thread setter([&] {
    for (int i = 0; i < SETUPS; ++i) {
      if (!setup(r, LOOP1, i % 2 ? LOOP2 : 0)) break;
      done.fetch_add(1);
    }
  });
  // Generous: without the hand-over the set-ups are still waiting at its end.
  const bool all_in = wait_until([&] { return done.load() == SETUPS; }, 20000);
  const int in_time = done.load();
  if (!all_in) debug_flag[NV9000_FLAG_SIMULATE] = FALSE;  // the task then naps, the set-ups get in
  setter.join();
  EXPECT_TRUE(all_in) << in_time << " of " << SETUPS << " set-ups got in";
  EXPECT_EQ(done.load(), SETUPS);
  EXPECT_EQ(nv9000_device_of_router(r), d);
  EXPECT_EQ(nv9000_task_no[d], task);
}

// A router made another model at its key: the removal hands the router over at once
// (its port handle names no device of this driver any more), and the task's removal,
// which comes later, leaves the handle the next driver registered.
TEST_F(Nv9000Test, TheRemovalGivesTheRoutersHandleUpAtOnceAndTheTaskLeavesTheNextDriversOwn) {
  const MEMIDX r = make_router("NVNEXT");
  WORD d = NV9000_DEVICE_NONE;
  ASSERT_NO_FATAL_FAILURE(set_up_simulated(r, d));
  EXPECT_EQ(get_device_logical_port(r), d);
  // Held as a set-up holds it (the task lets a waiter in between passes; a bare take of
  // the pass lock can wait behind a task that passes without pause on one core): the
  // removal is taken only when this thread lets it go.
  nv9000_port_lockw(d);
  EXPECT_TRUE(nv9000_remove(0, r, TRUE));
  EXPECT_EQ(get_device_logical_port(r), 0xFFFF);
  constexpr WORD kNextDriversPort = 3;
  comm_device_port_register(r, kNextDriversPort);
  nv9000_port_unlockw(d);
  ASSERT_TRUE(wait_until([&] { return nv9000_device_of_router(r) == NV9000_DEVICE_NONE; }, 10000));
  EXPECT_EQ(nv9000_task_no[d], TASK_NONE);
  EXPECT_EQ(get_device_logical_port(r), kNextDriversPort);
  comm_device_port_register(r, 0xFFFF);
}

TEST_F(Nv9000Test, ARefusedCursorLeavesNothingBound) {
  const MEMIDX r = make_router("NVX");
  std::vector<WORD> taken;
  for (WORD c = router_input_list_register(r); c < 8; c = router_input_list_register(r)) taken.push_back(c);
  debug_flag[NV9000_FLAG_SIMULATE] = TRUE;
  const int users = free_transmit_users();
  EXPECT_FALSE(setup(r, LOOP1, 0));
  EXPECT_EQ(nv9000_device_of_router(r), NV9000_DEVICE_NONE);
  EXPECT_EQ(get_device_logical_port(r), 0xFFFF);
  EXPECT_EQ(nv9000_lporttop, 4);
  EXPECT_EQ(free_output_cursors(r), 8);
  EXPECT_EQ(free_transmit_users(), users);
  for (WORD c : taken) router_input_list_unregister(c, r);
}

// ---- Parameters ----

std::string readvar(const char* name) {
  char value[128] = "";
  get_variable(WORD_NONE, 2, name, value, sizeof value);
  return value;
}

TEST_F(Nv9000Test, ParameterItemsSetAndPublish) {
  struct Case {
    const char* text;
    const char* variable;
    const char* shown;
    const char* warning;
  };
  const Case cases[] = {
      {"tx_delay=50;", "_READVAR_NV9000_TXDELAY", "200 mS", "NV9000:Tx delay is too short,use min. value(200 ms)"},
      {"TxDelay=0;", "_READVAR_NV9000_TXDELAY", "200 mS", nullptr},
      {"tx_delay=700;", "_READVAR_NV9000_TXDELAY", "700 mS", nullptr},
      {"rx_timeout=OFF;", "_READVAR_NV9000_RXTMO", "0", nullptr},
      {"RxTimeout=2500", "_READVAR_NV9000_RXTMO", "2500", nullptr},
      {"connect_delay=5000;", "_READVAR_NV9000_CONDELAY", "1800 mS",
       "NV9000:Connect delay too long (set to max of 1800mS)"},
      {"subscribe_delay=300;", "_READVAR_NV9000_SUBSDELAY", "300 mS", nullptr},
      {"SubscribeHoldoff=0;", "_READVAR_NV9000_SUBSHOLDOFF", "60000 mS", nullptr},
      {"force_vidiru_report=ON;", "_READVAR_NV9000_REPORT", "1", nullptr},
      {"user_id=7;tx_compact=enable;", "_READVAR_NV9000_TXCOMP", "on", nullptr},
      {"TxCompact=maybe;", "_READVAR_NV9000_TXCOMP", "on", nullptr},
      {"tx_compact=0;", "_READVAR_NV9000_TXCOMP", "off", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string out = qmxtest::captured_stdout([&] { nv9000_variable_hdlr(SV_NV9000_PARM, c.text); });
    EXPECT_EQ(readvar(c.variable), c.shown);
    if (c.warning) {
      EXPECT_NE(out.find(c.warning), std::string::npos) << out;
    }
  }
  EXPECT_EQ(nv9000_polltime, 700);
  EXPECT_EQ(nv9000_rx_timeout, 2500u);
  EXPECT_EQ(nv9000_connect_delay, 1800);
  EXPECT_EQ(readvar("_READVAR_NV9000_USERID"), "7");
  EXPECT_EQ(nv9000_requestor_user_id, 7u);
  // A blank instead of ";" makes one item: the user id with the rest as its value.
  nv9000_variable_hdlr(SV_NV9000_PARM, "user_id=9 tx_compact=enable;");
  EXPECT_EQ(nv9000_requestor_user_id, 9u);
  EXPECT_FALSE(nv9000_tx_compact);
  // Other variable types and empty texts change nothing.
  nv9000_variable_hdlr(SV_SMS7000_TAKEMSG, "user_id=3;");
  nv9000_variable_hdlr(SV_NV9000_PARM, "");
  EXPECT_EQ(nv9000_requestor_user_id, 9u);
}

TEST_F(Nv9000Test, LevelMergeEntriesAreTakenAtSetUp) {
  LAYERED_IN_OWN_NETNS();
  struct Case {
    const char* list;
    std::vector<WORD> merged;
  };
  const Case cases[] = {{"1,2", {1, 2}}, {"2,,3", {0, 2, 3}}, {"2,3,7", {2, 3, 7}}, {"", {0}}, {"63,64,99", {63}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    nv9000_level_merge_create("RTRX", c.list);
    const OBJIDX e = nv9000_level_merge_install("RTRX");
    ASSERT_NE(e, 0xFFFF);
    std::vector<WORD> merged;
    for (WORD l = 0; l < 64; ++l)
      if (nv9000_level_merge(e, l)) merged.push_back(l);
    EXPECT_EQ(merged, c.merged);
  }
  const std::string out = qmxtest::captured_stdout([&] {
    EXPECT_FALSE(nv9000_level_merge(nv9000_level_merge_install("RTRX"), 70));
    nv9000_variable_hdlr(SV_NV9000_PARM, "LevelMerge=RTRY;");
  });
  EXPECT_NE(out.find("NV9000: level out ofrange"), std::string::npos);
  EXPECT_NE(out.find("level merge setup invalid"), std::string::npos);
  EXPECT_EQ(nv9000_level_merge_install("RTRY"), 0xFFFF);

  nv9000_variable_hdlr(SV_NV9000_PARM, "LevelMerge=RTR1,1,2;");
  FakeNv9000 controller("127.0.0.1");
  const MEMIDX r = make_router("RTR1");
  ASSERT_TRUE(setup(r, LOOP1, 0));
  const NV9000_PORT_CTRL& p = nv9000_port_ctrl[nv9000_device_of_router(r)];
  EXPECT_TRUE(nv9000_level_merge(p.level_merge_idx, 1));
  EXPECT_TRUE(nv9000_level_merge(p.level_merge_idx, 2));
  EXPECT_FALSE(nv9000_level_merge(p.level_merge_idx, 3));
}

}  // namespace
}  // namespace layeredtest

}  // namespace QMX_UNITY_ID
