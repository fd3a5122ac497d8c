// Multiviewer layout control, ports and sockets: shared sockets, moves between
// addresses and port names, the task's start-up and states, the fifth port name,
// the end of a port and its number taken again, many ports made and removed, a device
// whose answer never ends.
#include "drivers/umd/umd_porttask.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "tmvctrl_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::FakeTmv;
using tmvtest::wait_until;

class TmvctrlPort : public tmvtest::TmvctrlTest {
 protected:
  static UMD_SOCKET socket_of(WORD port, const char* name) {
    TmvctrlPortLock lock(port);
    UMD_NETPORT& net = tmvctrl_ctrl[port].net;
    const UMD_SOCKET* s = umd_socket_get(&net, umd_socket_find(&net, name));
    return s == nullptr ? UMD_SOCKET{.socket = 0xEEEE} : *s;
  }
  static int devices(WORD port) {
    TmvctrlPortLock lock(port);
    int n = 0;
    umd_devices_walk(tmvctrl_ctrl[port].sdv_queue_user[TMVCTRL_USER_DEVICES], tmvctrl_ctrl[port].device_list,
                     [&](SDVIDX) { ++n; });
    return n;
  }
};

TEST_F(TmvctrlPort, TwoDevicesShareASocketTheSecondRemovalDeletesIt) {
  const DWORD address = tmvtest::address_of("127.0.0.2");
  const SDVIDX a = bind("SH::a", "", address, 8001);
  const SDVIDX b = bind("SH::b", "", address, 8001);
  const SDVIDX c = bind("SH::c", "", tmvtest::address_of("127.0.0.3"), 8001);
  const WORD port = tmvctrl_port_of("SH");
  ASSERT_LT(port, TMVCTRL_PORTS);
  EXPECT_EQ(tmvctrl_socket_usage(port, "SH::7f000002"), 2);
  EXPECT_EQ(tmvctrl_socket_count(port), 2);
  EXPECT_EQ(statdev_info_get(a, 7, nullptr), statdev_info_get(b, 7, nullptr));
  tmvctrl_remove(0, a, FALSE);
  EXPECT_EQ(tmvctrl_socket_usage(port, "SH::7f000002"), 1);
  tmvctrl_remove(0, b, FALSE);
  EXPECT_EQ(tmvctrl_socket_usage(port, "SH::7f000002"), -1) << "closed and deleted";
  EXPECT_EQ(tmvctrl_socket_count(port), 1);
  EXPECT_EQ(statdev_info_get(b, 4, nullptr), 0);
  EXPECT_EQ(statdev_info_get(b, 5, nullptr), TMVCTRL_PORTS);
  EXPECT_EQ(statdev_info_get(b, 6, nullptr), 0xFFFF);
  EXPECT_EQ(statdev_info_get(b, 7, nullptr), 0xFFFF);
  EXPECT_EQ(devices(port), 1);
  tmvctrl_remove(0, c, FALSE);
}

// Moved to another address: a new socket; the old one, unused, is dropped by the
// next restart.
TEST_F(TmvctrlPort, DeviceMovedToAnotherAddressLeavesItsSocketToTheRestart) {
  FakeTmv mv2("127.0.0.2");
  FakeTmv mv3("127.0.0.3", mv2.port());
  ASSERT_TRUE(mv2.ok() && mv3.ok());
  const SDVIDX d = bind("MA::sel", "", tmvtest::address_of("127.0.0.2"), mv2.port());
  const WORD port = tmvctrl_port_of("MA");
  ASSERT_TRUE(wait_until([&] { return tmvctrl_task_state(port) == TASK_NORMAL; }));
  EXPECT_NE(socket_of(port, "MA::7f000002").socket, UMD_NO_HANDLE);
  rebind(d, tmvtest::address_of("127.0.0.3"), mv2.port());
  EXPECT_EQ(tmvctrl_socket_usage(port, "MA::7f000003"), 1);
  // Unused (0), or already dropped (-1) when the restart the new socket brings came first.
  EXPECT_LE(tmvctrl_socket_usage(port, "MA::7f000002"), 0);
  EXPECT_EQ(devices(port), 1);
  ASSERT_TRUE(wait_until([&] {
    return tmvctrl_socket_usage(port, "MA::7f000002") == -1 && tmvctrl_task_state(port) == TASK_NORMAL;
  })) << "the unused socket is dropped";
  EXPECT_EQ(tmvctrl_socket_count(port), 1);
  EXPECT_NE(socket_of(port, "MA::7f000003").socket, UMD_NO_HANDLE);
}

// Moved to another port name: it leaves the old port's list (its old socket counted
// down in the old port's own table) and joins the new one.
TEST_F(TmvctrlPort, DeviceMovedToAnotherPortNameLeavesTheOldList) {
  const DWORD address = tmvtest::address_of("127.0.0.2");
  const SDVIDX keep = bind("P1::keep", "", address, 8001);
  const SDVIDX d = bind("P1::sel", "", address, 8001);
  const WORD p1 = tmvctrl_port_of("P1");
  EXPECT_EQ(devices(p1), 2);
  EXPECT_EQ(tmvctrl_socket_usage(p1, "P1::7f000002"), 2);
  sname_delete_by_index(d);
  ASSERT_TRUE(sname_insert("P2::sel", d));
  rebind(d, address, 8001);
  const WORD p2 = tmvctrl_port_of("P2");
  ASSERT_LT(p2, TMVCTRL_PORTS);
  EXPECT_NE(p1, p2);
  EXPECT_EQ(devices(p1), 1);
  EXPECT_EQ(devices(p2), 1);
  EXPECT_EQ(tmvctrl_socket_usage(p1, "P1::7f000002"), 1) << "the old socket counted down in its own table";
  EXPECT_EQ(tmvctrl_socket_usage(p2, "P2::7f000002"), 1);
  EXPECT_EQ(statdev_info_get(d, 5, nullptr), p2);
  tmvctrl_remove(0, keep, FALSE);
}

// Ten 1 s start-up waits, then the start-up line; a fresh port passes reset, restart,
// reset and normal.
TEST_F(TmvctrlPort, StartUpThenResetRestartResetNormal) {
  FakeTmv mv("127.0.0.2");
  ASSERT_TRUE(mv.ok());
  std::vector<DWORD> waits;
  static std::mutex waits_mutex;
  static std::vector<DWORD>* waits_seen = nullptr;
  waits_seen = &waits;
  multiviewer_time.duration = [](DWORD ms) {
    std::lock_guard<std::mutex> g(waits_mutex);
    if (waits_seen != nullptr) waits_seen->push_back(ms);
    return ms / tmvtest::time_divisor;
  };
  // The reset's line is a trace of the TCP layer's connect attempts (it follows each
  // failed one while the multiviewer is away): on here, to see the port's path.
  debug_flag[3] = TRUE;
  debug_output_verbosity |= 0x04;
  ::testing::internal::CaptureStdout();
  bind("SU::sel", "", tmvtest::address_of(mv.address()), mv.port());
  const WORD port = tmvctrl_port_of("SU");
  const bool normal = wait_until([&] { return tmvctrl_task_state(port) == TASK_NORMAL; });
  const std::string text = ::testing::internal::GetCapturedStdout();
  debug_flag[3] = FALSE;
  debug_output_verbosity &= static_cast<WORD>(~0x04);
  ASSERT_TRUE(normal);
  {
    std::lock_guard<std::mutex> g(waits_mutex);
    waits_seen = nullptr;
    // Ten 1 s rounds, then the reset's short pause.
    size_t first = 0;
    while (first < waits.size() && waits[first] != 1000) ++first;
    ASSERT_GE(waits.size(), first + 11);
    for (size_t i = first; i < first + 10; ++i) EXPECT_EQ(waits[i], 1000u) << i;
    EXPECT_NE(waits[first + 10], 1000u);
  }
  EXPECT_EQ(tmvtest::watchdog_registered, 1);
  const size_t startup = text.find("tmvctrl startup done ! ");
  ASSERT_NE(startup, std::string::npos) << text;
  const std::string reset = "tmvctrl reset TCPIP port " + std::to_string(port) + " !";
  const size_t reset1 = text.find(reset, startup);
  ASSERT_NE(reset1, std::string::npos);
  const size_t reset2 = text.find(reset, reset1 + 1);
  ASSERT_NE(reset2, std::string::npos) << "the restart comes back to the reset";
  EXPECT_NE(text.find("tmvctrl init done ", reset2), std::string::npos);
}

// The last device removed while the port resets (here: still starting) ends the task;
// the port's name is free again, and a new name on its number starts empty.
TEST_F(TmvctrlPort, LastDeviceGoneWhileResettingEndsTheTaskAndFreesTheName) {
  const SDVIDX d = bind("RS::sel", "", tmvtest::address_of("127.0.0.2"), 8001);
  const WORD port = tmvctrl_port_of("RS");
  {
    TmvctrlPortLock lock(port);
    tmvctrl_ctrl[port].layouts["RS::MONITOR1:Old"] = "9";
  }
  tmvctrl_remove(0, d, FALSE);
  ASSERT_TRUE(wait_until([&] { return tmvctrl_task_no(port) == TASK_NONE; }));
  EXPECT_EQ(tmvtest::watchdog_unregistered, 1);
  EXPECT_EQ(tmvctrl_port_of("RS"), TMVCTRL_PORTS);
  bind("RT::sel", "", tmvtest::address_of("127.0.0.2"), 8001);
  EXPECT_EQ(tmvctrl_port_of("RT"), port) << "the freed number comes back first";
  EXPECT_EQ(tmvctrl_layout_uid(port, "RS::MONITOR1:Old"), "");
  EXPECT_EQ(tmvctrl_socket_count(port), 1);
}

// A fifth port name: WARNING and TRUE, the device unbound; its removal changes nothing
// and makes no FATAL report (which would stop the unit while the fatal switch is on).
TEST_F(TmvctrlPort, FifthPortNameIsRefusedAndItsRemovalIsQuiet) {
  const DWORD address = tmvtest::address_of("127.0.0.2");
  for (const char* name : {"F1::a", "F2::a", "F3::a", "F4::a"}) bind(name, "", address, 8001);
  const SDVIDX fifth = umdtest::make_display("F5::a", "T5th", SD_TMVCTRL, 0, 1, "", address);
  EXPECT_TRUE(tmvctrl_setup(0, address, 0, "", TMVCTRL_MODEL, fifth, TRUE));
  EXPECT_NE(statdev_info_get(fifth, 4, nullptr), TMVCTRL_MARKER);
  EXPECT_EQ(tmvctrl_port_of("F5"), TMVCTRL_PORTS);
  const BOOL saved = error_fatal;
  error_fatal = TRUE;
  EXPECT_TRUE(tmvctrl_remove(0, fifth, FALSE));
  error_fatal = saved;
  EXPECT_NE(statdev_info_get(fifth, 4, nullptr), TMVCTRL_MARKER);
}

// 300 ports made and removed leave the queue users and task numbers as they were, and
// no message queued for an ended task stays on its number.
TEST_F(TmvctrlPort, ThreeHundredCyclesLeaveUsersAndTaskNumbers) {
  tmvtest::time_divisor = 1000;
  const WORD user_before = queueSDV_user_alloc();
  queueSDV_user_free(user_before);
  const DWORD address = tmvtest::address_of("127.0.0.2");
  const SDVIDX d = bind("CY::sel", "", address, 8001);
  for (int i = 0; i < 300; ++i) {
    if (i > 0) {
      ASSERT_TRUE(tmvctrl_setup(0, address, 0, "", TMVCTRL_MODEL, d, TRUE));
    }
    const WORD port = tmvctrl_port_of("CY");
    ASSERT_LT(port, TMVCTRL_PORTS);
    // More cycles than task numbers: one number kept per cycle would leave none.
    const TASKHDL task = tmvctrl_task_no(port);
    ASSERT_NE(task, TASK_NONE) << i;
    // A message the starting task never reads: it goes with the task's queue, so the
    // next task on this number does not get it.
    SDVIDX message = d;
    exec_message_send(task, EXECMSG_DEVICE_UPDATE, &message, sizeof message);
    tmvctrl_remove(0, d, FALSE);
    ASSERT_TRUE(wait_until([&] { return tmvctrl_task_no(port) == TASK_NONE; })) << i;
    ASSERT_TRUE(wait_until([&] {
      EnterCriticalSection(&msg_cs);
      const bool empty = tcb[task].message_count == 0 && tcb[task].message_queue.start == 0xFFFF;
      LeaveCriticalSection(&msg_cs);
      return empty;
    })) << "cycle " << i << ": a message stayed on task " << task;
  }
  const WORD user_after = queueSDV_user_alloc();
  queueSDV_user_free(user_after);
  EXPECT_EQ(user_after, user_before);
}

}  // namespace

namespace {

// A set-up racing the exit check of a port whose last device just went: whichever
// comes first, the device ends with a running task.
TEST_F(TmvctrlPort, SetUpRacingTheExitCheckEndsWithATask) {
  tmvtest::time_divisor = 1000;
  const DWORD address = tmvtest::address_of("127.0.0.2");
  const SDVIDX d = bind("RC::sel", "", address, 8001);
  for (int i = 0; i < 20; ++i) {
    tmvctrl_remove(0, d, FALSE);
    std::this_thread::sleep_for(std::chrono::microseconds(250 * (i % 20)));
    ASSERT_TRUE(tmvctrl_setup(0, address, 0, "", TMVCTRL_MODEL, d, TRUE));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const WORD port = tmvctrl_port_of("RC");
    ASSERT_LT(port, TMVCTRL_PORTS) << i;
    EXPECT_NE(tmvctrl_task_no(port), TASK_NONE) << i;
  }
  EXPECT_TRUE(wait_until([] { return tmvctrl_task_state(tmvctrl_port_of("RC")) == TASK_NORMAL; }));
}

// A device that keeps sending once asked (noise, an answer that never ends): the task
// reads an answer for its time-out in all, not for a time-out after each piece, so the
// port lock it holds meanwhile is free again within it and the device's removal on the
// configuration task is not held for good. Here every read gives a byte after 20 ms:
// read to a full buffer, an answer held the lock for minutes.
TEST_F(TmvctrlPort, AnAnswerThatNeverEndsDoesNotHoldTheRemoval) {
  FakeTmv mv("127.0.0.2");
  ASSERT_TRUE(mv.ok());
  mv.serve(mv.root_uri(), tmvtest::three_monitors(mv.address()));
  const SDVIDX d = bind("TR::a", "", tmvtest::address_of(mv.address()), mv.port());
  ASSERT_TRUE(discovered("TR"));
  static std::atomic<int> reads{0};
  static std::atomic<bool> trickle{true};
  reads = 0;
  trickle = true;
  tmvctrl_transfer.receive = [](WORD, BYTE* buffer, WORD* size, DWORD) -> COMERR {
    if (!trickle) {
      *size = 0;
      return COMERR_OK;
    }
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    buffer[0] = '*';
    *size = 1;
    return COMERR_OK;
  };
  // The connection check (every 600 ms here) asks and reads its answer.
  ASSERT_TRUE(wait_until([] { return reads > 3; }, 10000)) << "no answer read";
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    tmvctrl_remove(0, d, FALSE);
    removed = true;
  });
  const bool in_time = wait_until([&] { return removed.load(); }, 10000);
  trickle = false;
  remover.join();
  tmvctrl_transfer = tmvctrl_transfer_default;
  EXPECT_TRUE(in_time) << "the removal waited for an answer that never ends (" << reads << " reads)";
}

}  // namespace

}  // namespace QMX_UNITY_ID
