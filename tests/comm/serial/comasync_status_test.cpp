// Port status, line control requests through the device operations, RS-485
// transmit-enable bookkeeping, and the synchronous port.
#include "comm/serial/comsync.h"
#include "serial_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::serialtest;

namespace serialtest {
namespace {

constexpr WORD kPort = 4;

struct Request {
  unsigned long code;
  int value;
};
std::mutex g_requests_lock;
std::vector<Request> g_requests;

int recording_request(int, unsigned long request, void* record) {
  std::lock_guard<std::mutex> hold(g_requests_lock);
  g_requests.push_back({request, *static_cast<int*>(record)});
  errno = ENOTTY;
  return -1;
}

using PortStatus = SerialTest;

TEST_F(PortStatus, StatusAndLineControlAsATable) {
  ASSERT_TRUE(AsyncInstallEx2(kPort, PS_STD, "9600/8/n/1", reading_handler, nullptr, ASYNC_OPT_BREAK_CHAR));
  {
    std::lock_guard<std::mutex> hold(g_requests_lock);
    g_requests.clear();
  }
  serial_device_ops.uart_request = recording_request;
  EXPECT_EQ(AsyncGetPortStatus(kPort, 0), 0);
  EXPECT_EQ(AsyncGetPortStatus(kPort, 0x04), 0);
  port_read[kPort].break_found = TRUE;  // as the parser leaves it after a break
  EXPECT_EQ(AsyncGetPortStatus(kPort, 0x08), 0x8000);
  EXPECT_EQ(AsyncGetPortStatus(kPort, 0x08), 0);
  EXPECT_EQ(AsyncSerialEventFlags(13), 0);
  serial_event_flags[port_selection[PP_ASYNC][PS_STD][kPort]] = 0x11;
  EXPECT_EQ(AsyncSerialEventFlags(kPort), 0x11);
  EXPECT_EQ(AsyncSerialEventFlags(kPort), 0);
  EXPECT_EQ(AyncPortRead(kPort, 141), 0xFF);
  AsyncBreak(kPort, TRUE);
  AsyncBreak(kPort, FALSE);
  EXPECT_FALSE(AsyncPortTypeSCC(kPort));
  std::lock_guard<std::mutex> hold(g_requests_lock);
  ASSERT_EQ(g_requests.size(), 3u);
  EXPECT_EQ(g_requests[0].code, SERIAL_REQ_REGISTER_READ);
  EXPECT_EQ(g_requests[0].value, 141);
  EXPECT_EQ(g_requests[1].code, SERIAL_REQ_BREAK);
  EXPECT_EQ(g_requests[1].value, 1);
  EXPECT_EQ(g_requests[2].code, SERIAL_REQ_BREAK);
  EXPECT_EQ(g_requests[2].value, 0);
}

TEST_F(PortStatus, BreakOnlyCountsInBreakCharacterMode) {
  ASSERT_TRUE(AsyncInstall(kPort, PS_STD, "9600/8/n/1", reading_handler, nullptr));
  port_read[kPort].break_found = TRUE;
  EXPECT_EQ(AsyncGetPortStatus(kPort, 0x08), 0);
  serial_enable = FALSE;
  EXPECT_EQ(AsyncGetPortStatus(kPort, 0xFF), 0);
}

TEST_F(PortStatus, RegisterReadGivesTheDriversValue) {
  serial_device_ops.uart_request = [](int, unsigned long, void* record) {
    static_cast<int*>(record)[1] = 0x188;
    return 0;
  };
  EXPECT_EQ(AyncPortRead(12, 141), 0x88);
}

TEST_F(PortStatus, FlushDropsWhatTheDeviceSent) {
  ASSERT_TRUE(AsyncInstallEx(kPort, PS_STD, "9600/8/n/1", nullptr));
  pty().send(kPort, "stale");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  comasync_flushio(kPort, 0);
  BYTE buf[16];
  WORD length = sizeof buf;
  EXPECT_EQ(AsyncReceiveBuffer(kPort, buf, &length, 0, nullptr), 0x1800u);
}

TEST_F(PortStatus, LegacyProbes) {
  EXPECT_FALSE(AsyncRXAvailable(3));
  EXPECT_FALSE(AsyncXoverPresent());
  EXPECT_TRUE(AsyncXoverQMXactive());
}

// ---- RS-485 transmit enable ----

using TransmitEnable = SerialTest;

TEST_F(TransmitEnable, SlotsDelaysAndTheCountDown) {
  for (WORD p = 0; p < ASYNC_TXE_SLOTS; ++p) AsyncTXERegister(p, "9600/8/n/1");
  for (WORD p = 0; p < ASYNC_TXE_SLOTS; ++p) EXPECT_EQ(async_TXE_register[p], p);
  EXPECT_EQ(async_TXE_count, 13);
  // A fourteenth registration is refused and changes nothing.
  std::string out = captured([] { AsyncTXERegister(3, "4800"); });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(async_TXE_register[3], 3);
  EXPECT_EQ(async_TXE_timer[3].timeout, 1500);
  EXPECT_EQ(async_TXE_count, 13);
  // Count-down by 500 per tick; the line drops at 0.
  AsyncTXECtrl(5, TRUE);
  EXPECT_EQ(async_TXE_timer[5].line, 1);
  AsyncTXEOff(5);
  for (LONG expect : {1000, 500}) {
    AsyncTXETimer();
    EXPECT_EQ(async_TXE_timer[5].timer, expect);
    EXPECT_EQ(async_TXE_timer[5].line, 1);
  }
  AsyncTXETimer();
  EXPECT_EQ(async_TXE_timer[5].timer, 0);
  EXPECT_EQ(async_TXE_timer[5].line, 0);
  EXPECT_EQ(async_TXE_active, 0);
}

struct DelayCase {
  const char* format;
  LONG timeout;
  bool fatal;
};

TEST_F(TransmitEnable, DelayByBaudRate) {
  const DelayCase cases[] = {{"4800/8/n/1", 2500, false},
                             {"9600/8/n/1", 1500, false},
                             {"19200/8/n/1", 1000, false},
                             {"38400/8/n/1", 1000, false},
                             {"57600/8/n/1", 777, true},
                             {"no digits", 777, true}};
  for (const DelayCase& c : cases) {
    AsyncTXEUnregister(2);
    AsyncTXERegister(2, "9600");
    const WORD slot = async_TXE_register[2];
    async_TXE_timer[slot].timeout = 777;
    AsyncTXEUnregister(2);
    const std::string out = captured([&] { AsyncTXERegister(2, c.format); });
    EXPECT_EQ(async_TXE_timer[async_TXE_register[2]].timeout, c.timeout) << c.format;
    EXPECT_EQ(out.find("FATAL") != std::string::npos, c.fatal) << c.format << out;
  }
}

// Ports that never registered give nothing back: 13 later registrations get 13
// distinct slots.
TEST_F(TransmitEnable, UnregisteringPortsThatNeverRegisteredFreesNothing) {
  AsyncTXERegister(1, "9600");
  AsyncTXEUnregister(1);
  AsyncTXEUnregister(1);
  for (WORD p = 5; p < 9; ++p) AsyncTXEUnregister(p);
  std::vector<WORD> slots;
  for (WORD p = 0; p < ASYNC_TXE_SLOTS; ++p) {
    AsyncTXERegister(p, "9600");
    slots.push_back(async_TXE_register[p]);
  }
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(std::unique(slots.begin(), slots.end()), slots.end());
  EXPECT_EQ(slots.back(), 12);
}

// ---- Synchronous port ----

using SyncPort = SerialTest;

TEST_F(SyncPort, InstallBookkeeping) {
  sr_init();
  static BYTE rbuf[16384];
  std::string out = ::serialtest::captured([] { EXPECT_TRUE(SyncInstall(1, PS_SBUS, 5, reading_handler, rbuf, 16384, nullptr)); });
  EXPECT_NE(out.find("\nSync_install lport 1 slave 5 "), std::string::npos) << out;
  const WORD expected[] = {250, 40, 250, 50, 5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(comsync_error[11 + i], expected[i]);
  EXPECT_FALSE(SyncInstall(0, PS_SBUS, 5, reading_handler, rbuf, 16384, nullptr));
  EXPECT_FALSE(SyncInstall(2, PS_TCR, 5, reading_handler, rbuf, 16384, nullptr));
  BYTE* out_buffer = nullptr;
  WORD size = 0;
  SyncGetOutputBuffer(1, &out_buffer, &size);
  EXPECT_EQ(out_buffer, transmit_buffer[1]);
  EXPECT_EQ(size, 1024);
  WORD offset = 9, length = 9;
  EXPECT_EQ(SyncReceiveBuffer(1, &offset, &length), 1);
  EXPECT_EQ(length, 0);
  SyncSendLocalBuffer(1, out_buffer, 10, 77);
  EXPECT_EQ(sync_workspace[1].buffer_handle, 77u);
  EXPECT_FALSE(sync_workspace[1].idle);
  SyncSendBuffer(1, out_buffer, 10);
  EXPECT_EQ(sync_workspace[1].buffer_handle, SYNC_BUFFER_HANDLE_NONE);
  EXPECT_TRUE(SyncUninstall(1));
  EXPECT_EQ(sr_ins(21), 0);
}

}  // namespace
}  // namespace serialtest

}  // namespace QMX_UNITY_ID
