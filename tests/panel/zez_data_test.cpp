// The connection tables and the data-event executor: events queued through
// zez_data_event and executed by zez_data_event_retrieve, checked in the tables, the
// change flags and the device-update requests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/comm_class.h"
#include "panel/panel_models.h"
#include "panel/panel_test_util.h"
#include "panel/zez_data.h"

namespace QMX_UNITY_ID {

namespace {

DWORD fake_now = 1000;
DWORD fake_tick() { return fake_now; }

constexpr DWORD kNoDev = 0xFFFFFFFF;
constexpr DWORD ip(int a, int b, int c, int d) {
  return static_cast<DWORD>(a) << 24 | static_cast<DWORD>(b) << 16 | static_cast<DWORD>(c) << 8 |
         static_cast<DWORD>(d);
}

class ZezDataTest : public paneltest::PanelModelsTest {
 protected:
  void SetUp() override {
    PanelModelsTest::SetUp();
    exec_timer_tick = fake_tick;
    fake_now = 1000;
    clear_requests();
  }

  // Executes everything queued for port 0; the number of events run.
  int run() {
    int n = 0;
    WORD code = 0;
    while (zez_data_event_queue_length(0) > 0) {
      EXPECT_FALSE(zez_data_event_retrieve(0, &code));
      ++n;
    }
    return n;
  }
  void clear_requests() { port0()._tx_request_bitmap.store(0); }
  bool update_requested() { return (port0()._tx_request_bitmap.load() & TXQ_DEV_DEF) != 0; }
  tag_zez_ipport_ctrl& entry(WORD i) { return zez_ipport_ctrl[i]; }

  void new_ipport(const char* name, DWORD a1, DWORD a2, DWORD port) {
    ASSERT_TRUE(zez_data_event(0, UIPDEVT_NEW_IPPORT, 1, name, nullptr, 6, router_, 1, a1, a2, port, 0));
    run();
  }
  void srvport(WORD code, const char* name, DWORD address, DWORD port, DWORD handle) {
    ASSERT_TRUE(zez_data_event(0, code, 1, name, nullptr, 6, server_, kNoDev, address, port, 0, handle));
    run();
  }

  const WORD router_ = paneltest::kRouterModel;
  const WORD server_ = paneltest::kServerModel;
};

TEST_F(ZezDataTest, StartsEmptyWithTheTimeCodePortMarked) {
  EXPECT_EQ(0, zez_ipport_put);
  EXPECT_EQ(NUM_DEVICE_MODEL, entry(0).status.model);
  EXPECT_EQ(ZEZ_IPTYPE_NONE, entry(255).status.iptype);
  EXPECT_EQ(0xFFFFFFFFu, entry(3).status.socket[255].ipaddress);
  EXPECT_EQ(ZEZ_HANDLE_NONE, zez_socket_ctrl[4][79].ipport_ctrl_idx);
  EXPECT_TRUE(zez_comport_ctrl[13].info.tcr);
  EXPECT_FALSE(zez_comport_ctrl[12].info.tcr);
  WORD code = 99;
  EXPECT_FALSE(zez_data_event_retrieve(0, &code));
}

TEST_F(ZezDataTest, NewIpPortTakesBothAddressesOnce) {
  new_ipport("RTR-A", ip(10, 0, 0, 1), ip(10, 0, 0, 2), 5000);
  ASSERT_EQ(1, zez_ipport_put);
  const auto& e = entry(0);
  EXPECT_STREQ("RTR-A", e.status.name);
  EXPECT_EQ(router_, e.status.model);
  EXPECT_EQ(0, e.status.iptype);
  EXPECT_EQ(5000, e.status.tcpip_port);
  EXPECT_EQ(2, e.status.socket_list_length);
  EXPECT_EQ(ip(10, 0, 0, 1), e.status.socket[0].ipaddress);
  EXPECT_EQ(ip(10, 0, 0, 2), e.status.socket[1].ipaddress);
  EXPECT_EQ(5000, e.status.socket[1].tcpip_port);
  EXPECT_TRUE(e.info.change);
  EXPECT_EQ(1u, e.info.device_index);
  EXPECT_FALSE(update_requested());

  // The same again: nothing changes.
  zez_ipport_ctrl[0].info.change = FALSE;
  new_ipport("RTR-A", ip(10, 0, 0, 1), ip(10, 0, 0, 2), 6000);
  EXPECT_EQ(2, e.status.socket_list_length);
  EXPECT_EQ(5000, e.status.tcpip_port);
  EXPECT_EQ(5000, e.status.socket[0].tcpip_port);
  EXPECT_FALSE(e.info.change);

  // A first address of none adds neither.
  new_ipport("RTR-B", 0, ip(10, 0, 0, 3), 5000);
  new_ipport("RTR-C", 0xFFFFFFFF, ip(10, 0, 0, 3), 5000);
  new_ipport("RTR-D", ip(10, 0, 0, 3), ip(10, 0, 0, 4), 0);
  EXPECT_EQ(1, zez_ipport_put);
}

TEST_F(ZezDataTest, ServerPortByNameThenWithItsHandleIsOneEntry) {
  srvport(UIPDEVT_NEW_SRVPORT, "TSL-S", 0, 0, 256);
  srvport(UIPDEVT_NEW_SRVPORT, "TSL-S", 0, 0, 7);
  ASSERT_EQ(1, zez_ipport_put);
  EXPECT_EQ(server_, entry(0).status.model);
  EXPECT_EQ(0, entry(0).status.iptype);
  EXPECT_TRUE(entry(0).status.srvflag);
  EXPECT_TRUE(update_requested());
  srvport(UIPDEVT_DEL_SRVPORT, "TSL-S", 0, 0, 7);
  EXPECT_FALSE(entry(0).status.srvflag);
}

TEST_F(ZezDataTest, ClientReconnectReusesItsSlot) {
  srvport(UIPDEVT_NEW_SRVPORT, "TSL-S", 0, 0, 7);
  srvport(UIPDEVT_NEW_SRVPORT, "TSL-S", ip(10, 0, 0, 9), 4000, 12);
  auto& s = entry(0).status;
  ASSERT_EQ(1, s.socket_list_length);
  EXPECT_EQ(12, s.socket[0].socket);
  EXPECT_EQ(0, zez_socket_ctrl[0][12].ipport_ctrl_idx);
  EXPECT_EQ(8000, zez_socket_ctrl[0][12].timer);
  EXPECT_TRUE(update_requested());

  clear_requests();
  entry(0).info.change = FALSE;
  srvport(UIPDEVT_DEL_SRVPORT, "TSL-S", ip(10, 0, 0, 9), 4000, 12);
  EXPECT_EQ(ZEZ_HANDLE_NONE, s.socket[0].socket);
  EXPECT_EQ(ip(10, 0, 0, 9), s.socket[0].ipaddress);  // counted as not connected
  EXPECT_EQ(ZEZ_HANDLE_NONE, zez_socket_ctrl[0][12].ipport_ctrl_idx);
  EXPECT_TRUE(entry(0).info.change);
  EXPECT_TRUE(update_requested());
  EXPECT_EQ(0, s.socklistfreelist[s.socklisttop - 1]);

  srvport(UIPDEVT_NEW_SRVPORT, "TSL-S", ip(10, 0, 0, 9), 4000, 13);
  EXPECT_EQ(1, s.socket_list_length);
  EXPECT_EQ(13, s.socket[0].socket);
  for (WORD i = 0; i < s.socklisttop; ++i) EXPECT_NE(0, s.socklistfreelist[i]) << "slot 0 still free";
  // A second client takes a new slot, not the reused one.
  srvport(UIPDEVT_NEW_SRVPORT, "TSL-S", ip(10, 0, 0, 10), 4000, 14);
  EXPECT_EQ(2, s.socket_list_length);
  EXPECT_EQ(14, s.socket[1].socket);
  EXPECT_EQ(13, s.socket[0].socket);
}

TEST_F(ZezDataTest, TableLimitsAreKept) {
  for (int i = 0; i < 256; ++i) {
    const std::string name = "P" + std::to_string(i);
    ASSERT_EQ(RETVAL_CREATED, zez_ipport_get(name.c_str(), TRUE, nullptr, 1));
  }
  WORD idx = 999;
  EXPECT_EQ(RETVAL_FAIL, zez_ipport_get("P256", TRUE, &idx, 1));
  EXPECT_EQ(999, idx);
  EXPECT_EQ(256, zez_ipport_put);
  EXPECT_EQ(RETVAL_FOUND, zez_ipport_get("P17", FALSE, &idx, 1));
  EXPECT_EQ(17, idx);
}

TEST_F(ZezDataTest, NewAddressWithTheSlotStackEmptyWritesNothing) {
  new_ipport("RTR-A", ip(10, 0, 0, 1), 0, 5000);
  auto& s = entry(0).status;
  s.socklisttop = 0;  // every slot handed out
  const ZEZ_IPSLOT before = s.socket[255];
  const std::string out = serialtest::captured([&] { new_ipport("RTR-A", ip(10, 0, 0, 2), 0, 5000); });
  EXPECT_NE(std::string::npos, out.find("ZEZ new IP port registration error")) << out;
  EXPECT_EQ(1, s.socket_list_length);
  EXPECT_EQ(0, std::memcmp(&before, &s.socket[255], sizeof before));
  EXPECT_EQ(1, zez_ipport_count_ipaddress(0, ip(10, 0, 0, 1), 1));
  EXPECT_EQ(0, zez_ipport_count_ipaddress(0, ip(10, 0, 0, 2), 1));
}

TEST_F(ZezDataTest, TrafficOnAnIdleSocketRaisesOneUpdateAndTheTimeoutOneMore) {
  new_ipport("UDP-A", ip(10, 0, 0, 1), 0, 5000);
  auto& e = entry(0);
  e.status.iptype = 3;  // a plain UDP connection
  ASSERT_TRUE(zez_data_event(0, UIPDEVT_NEW_SOCKET, 1, nullptr, nullptr, 4, 3, 5, ip(10, 0, 0, 1), 5000));
  run();
  EXPECT_EQ(5, e.status.socket[0].socket);
  EXPECT_EQ(0, zez_socket_ctrl[3][5].timer);
  clear_requests();

  ASSERT_TRUE(zez_data_event(0, UIPDEVT_UDPRX, 1, nullptr, nullptr, 5, 3, 5, ip(10, 0, 0, 1), 5000, 0));
  run();
  EXPECT_TRUE(update_requested());
  EXPECT_EQ(8000, zez_socket_ctrl[3][5].timer);
  clear_requests();
  fake_now += 3000;
  ASSERT_TRUE(zez_data_event(0, UIPDEVT_UDPRX, 1, nullptr, nullptr, 5, 3, 5, ip(10, 0, 0, 1), 5000, 0));
  run();
  EXPECT_FALSE(update_requested());

  // The tick counts the timer down and queues the timeout, which raises one update.
  fake_now += 4000;
  zez_ipport_tick(0);
  EXPECT_EQ(0, zez_data_event_queue_length(0));
  fake_now += 4001;
  zez_ipport_tick(0);
  EXPECT_EQ(1, zez_data_event_queue_length(0));
  e.info.change = FALSE;
  run();
  EXPECT_TRUE(update_requested());
  EXPECT_TRUE(e.info.change);

  // A receive from an unknown address is ignored.
  clear_requests();
  ASSERT_TRUE(zez_data_event(0, UIPDEVT_UDPRX, 1, nullptr, nullptr, 5, 3, 6, ip(10, 0, 0, 7), 5000, 0));
  run();
  EXPECT_EQ(0, zez_socket_ctrl[3][6].timer);
  EXPECT_FALSE(update_requested());
}

TEST_F(ZezDataTest, SocketForAnUnlistedAddressIsIgnored) {
  new_ipport("RTR-A", ip(10, 0, 0, 1), 0, 5000);
  ASSERT_TRUE(zez_data_event(0, UIPDEVT_NEW_SOCKET, 1, nullptr, nullptr, 4, 0, 9, ip(10, 0, 0, 8), 5000));
  run();
  EXPECT_EQ(ZEZ_HANDLE_NONE, entry(0).status.socket[0].socket);
  EXPECT_EQ(ZEZ_HANDLE_NONE, zez_socket_ctrl[0][9].ipport_ctrl_idx);
  // Listed: attached, then detached.
  ASSERT_TRUE(zez_data_event(0, UIPDEVT_NEW_SOCKET, 1, nullptr, nullptr, 4, 0, 9, ip(10, 0, 0, 1), 5000));
  run();
  EXPECT_EQ(9, entry(0).status.socket[0].socket);
  ASSERT_TRUE(zez_data_event(0, UIPDEVT_DEL_SOCKET, 1, nullptr, nullptr, 4, 0, 9, ip(10, 0, 0, 1), 5000));
  run();
  EXPECT_EQ(ZEZ_HANDLE_NONE, entry(0).status.socket[0].socket);
  EXPECT_EQ(ZEZ_HANDLE_NONE, zez_socket_ctrl[0][9].ipport_ctrl_idx);
}

TEST_F(ZezDataTest, LedEventsOfGpiModelsOrLedNineChangeNothing) {
  struct Case {
    DWORD model, led;
  } cases[] = {{127, 1}, {116, 1}, {139, 1}, {router_, 9}};
  for (const Case& c : cases) {
    ASSERT_TRUE(zez_data_event(0, UIPDEVT_COMLED_CHANGE, 1, "X", nullptr, 7, c.model, 1, 2, c.led, 0, 0, 1));
    run();
    EXPECT_EQ(NUM_DEVICE_MODEL, zez_comport_ctrl[2].status.model) << c.model;
    EXPECT_FALSE(zez_comport_ctrl[2].info.change);
  }
  EXPECT_FALSE(update_requested());
}

TEST_F(ZezDataTest, TimerPrevalRaisesTheActivityTime) {
  ASSERT_TRUE(zez_data_event(0, UIPDEVT_TIMER_PREVAL, 1, nullptr, nullptr, 3, 1, 4, 20000));
  ASSERT_TRUE(zez_data_event(0, UIPDEVT_TIMER_PREVAL, 1, nullptr, nullptr, 3, 2, 4, 0));
  ASSERT_TRUE(zez_data_event(0, UIPDEVT_TIMER_PREVAL, 1, nullptr, nullptr, 3, 5, 4, 1234));
  run();
  EXPECT_EQ(20000, zez_socket_ctrl[1][4].timer_preval);
  EXPECT_EQ(8000, zez_socket_ctrl[2][4].timer_preval);
}

TEST_F(ZezDataTest, IndicatorTimerReportsEachTransitionOnce) {
  LONG tmr = 0, stamp = 0;
  EXPECT_TRUE(zez_update_event_timer(&tmr, &stamp, 2000, TRUE));
  EXPECT_EQ(4000, tmr);
  EXPECT_FALSE(zez_update_event_timer(&tmr, &stamp, 2000, TRUE));
  fake_now += 3999;
  EXPECT_FALSE(zez_update_event_timer(&tmr, &stamp, 2000, FALSE));
  fake_now += 1;
  EXPECT_TRUE(zez_update_event_timer(&tmr, &stamp, 2000, FALSE));
  EXPECT_EQ(0, tmr);
  EXPECT_FALSE(zez_update_event_timer(&tmr, &stamp, 2000, FALSE));
}

TEST_F(ZezDataTest, MessagesAndOverridesReachThePanelRecords) {
  char text[] = "Saving . . .";
  zez_program_message(text, 5000);
  ASSERT_TRUE(zez_data_event(0, UIPDEVT_LED_CHANGE, 1, nullptr, nullptr, 2, 0x0102, 3000));
  ASSERT_TRUE(zez_data_event(0, UIPDEVT_GPI_OUTPUT_CHANGE, 1, nullptr, nullptr, 4, 3, 1, 7, 1));
  EXPECT_EQ(3, run());
  EXPECT_STREQ("Saving . . .", port0()._panel_override_message);
  EXPECT_EQ(0x0102, port0()._panel_override_status);
  EXPECT_EQ(3000u, port0()._panel_override_timeout);
}

TEST_F(ZezDataTest, WatchdogToggleFlipsThePanelWatchdog) {
  std::string out = serialtest::captured([] { zez_watchdog_toggle(); });
  EXPECT_NE(std::string::npos, out.find("\nZEZ watchdog will not reset CPU")) << out;
  EXPECT_EQ(100000u, port0()._panel_override_watchdog);
  out = serialtest::captured([] { zez_watchdog_toggle(); });
  EXPECT_NE(std::string::npos, out.find("\nZEZ watchdog can reset CPU")) << out;
  EXPECT_EQ(0u, port0()._panel_override_watchdog);
}

TEST_F(ZezDataTest, PortsCloseAsksForEveryRecordAndShowsTheText) {
  new_ipport("RTR-A", ip(10, 0, 0, 1), 0, 5000);
  entry(0).info.change = FALSE;
  zez_set_ports_close(0, 4);
  EXPECT_EQ(4u, qmx_ports_closing);
  EXPECT_TRUE(entry(0).info.change);
  EXPECT_TRUE(port0()._tx_request_bitmap.load() & TXQ_QMX_STS);
  EXPECT_TRUE(update_requested());
  EXPECT_STREQ("\x04Reset . . .", port0()._panel_override_message);
  EXPECT_EQ(6000u, port0()._panel_override_timeout);
  qmx_ports_closing = 0;
}

TEST_F(ZezDataTest, DumpLinesListEntriesAndSockets) {
  srvport(UIPDEVT_NEW_SRVPORT, "TSL-S", 0, 0, 7);
  srvport(UIPDEVT_NEW_SRVPORT, "TSL-S", ip(10, 0, 0, 9), 4000, 12);
  char line[160];
  EXPECT_EQ(3, zez_ipport_dump(0, 0, 0, line, sizeof line));
  EXPECT_NE(nullptr, std::strstr(line, "000:TSL-S :")) << line;
  EXPECT_NE(nullptr, std::strstr(line, "ip=00:012 0a000009 04000 tmr=8000 ")) << line;
  WORD index = 0xFFFF;
  ASSERT_TRUE(zez_ipsock_dump(0, &index, line, sizeof line));
  EXPECT_EQ(12, index);
  EXPECT_NE(nullptr, std::strstr(line, "ipt=0 sck=12 ipp=00 tmr=8000 ")) << line;
  EXPECT_FALSE(zez_ipsock_dump(0, &index, line, sizeof line));
}

}  // namespace

}  // namespace QMX_UNITY_ID
