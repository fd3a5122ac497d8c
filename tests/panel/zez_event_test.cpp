// Panel data events (record layout, refusals, drop rules, many writers), the request
// operations and the hardware-monitor readings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "panel_test_util.h"

namespace QMX_UNITY_ID {

namespace {

// Checks the panel's data event queue, the operations that raise transmit requests, and the
// hardware-monitor readings, with time under the tests' control. This value replaces the system
// tick: SetUp installs fake_tick in exec_timer_tick, and a test ages events or switches the
// displayed unit by changing the number. Events go in through zez_data_event or
// zez_data_event_array and come out through take_all, which empties the queue and so also gives
// the next step a fresh start. It is atomic because the writer threads of one test queue events at
// the same time.
std::atomic<DWORD> fake_now{0};
DWORD fake_tick() { return fake_now.load(); }

class ZezEventTest : public paneltest::PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    // Installed after the base class has set itself up. The clock starts at 1000, which is the
    // gtick expected in a record queued without moving it.
    exec_timer_tick = fake_tick;
    fake_now = 1000;
  }
  struct Taken {
    WORD code;
    ZEZ_DATA_EVENT_INFO info;
    WORD length;
  };
  // Takes events out in queue order until none is left, so a length check on the queue has to come
  // before this call.
  std::vector<Taken> take_all(WORD port = 0) {
    std::vector<Taken> out;
    Taken t{};
    while (zez_data_event_unqueue(port, &t.code, &t.info, &t.length)) out.push_back(t);
    return out;
  }
  // Copies the bytes because the buffer is a byte array and reading it through a DWORD pointer
  // would break the aliasing rules. The index must be below the event's number of values; the
  // names start right after them.
  static DWORD value(const Taken& t, int i) {
    DWORD v;
    std::memcpy(&v, t.info.buffer + 4 * i, 4);
    return v;
  }
};

TEST_F(ZezEventTest, RecordHoldsValuesThenNames) {
  const DWORD v[8] = {1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFF};
  ASSERT_TRUE(zez_data_event_array(0, UIPDEVT_IPRX, 77, nullptr, nullptr, 8, v));
  ASSERT_TRUE(zez_data_event(0, UIPDEVT_NEW_IPPORT, 78, "RTR-A", "B", 2, 10, 20));
  const auto got = take_all();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(UIPDEVT_IPRX, got[0].code);
  // 12 bytes come before the buffer, and 8 values of 4 bytes make 32, together 44. The second
  // event has 2 values (8 bytes), "RTR-A" with its terminator (6) and "B" with its own (2),
  // together 28.
  EXPECT_EQ(44, got[0].length) << "8 values, no names";
  EXPECT_EQ(77, got[0].info.line);
  EXPECT_EQ(0xFFFFFFFFu, value(got[0], 7));
  EXPECT_EQ(1000u, got[0].info.gtick);
  EXPECT_EQ(UIPDEVT_NEW_IPPORT, got[1].code);
  EXPECT_EQ(12 + 8 + 6 + 2, got[1].length);
  EXPECT_EQ(20u, value(got[1], 1));
  // An offset into the buffer, not a pointer: two values take 8 bytes, so the first name begins at
  // 8.
  EXPECT_EQ(8, got[1].info.name1);
  EXPECT_STREQ("RTR-A", reinterpret_cast<const char*>(got[1].info.buffer + got[1].info.name1));
  EXPECT_STREQ("B", reinterpret_cast<const char*>(got[1].info.buffer + got[1].info.name2));
  EXPECT_EQ(0, zez_data_event_queue_length(0));
}

TEST_F(ZezEventTest, RefusedEvents) {
  const DWORD v[9] = {};
  // With 8 values (32 bytes), a name of 31 characters and its terminator brings the total to 64
  // bytes and is accepted; one more character makes 65 and is refused.
  const std::string fits(31, 'n'), too_long(32, 'n');
  EXPECT_TRUE(zez_data_event_array(0, UIPDEVT_TICK, 1, fits.c_str(), nullptr, 8, v));
  struct Case {
    const char* name;
    std::function<BOOL()> call;
    const char* report;  // null: none expected
  };
  const Case cases[] = {
      {"32-character name with 8 values", [&] { return zez_data_event_array(0, UIPDEVT_TICK, 1, too_long.c_str(), nullptr, 8, v); },
       "SOFTWARE"},
      {"9 values", [&] { return zez_data_event_array(0, UIPDEVT_TICK, 1, nullptr, nullptr, 9, v); }, "FATAL"},
      {"port 2", [&] { return zez_data_event_array(2, UIPDEVT_TICK, 1, nullptr, nullptr, 0, v); }, nullptr},
      {"flag 102",
       [&] {
         // The flag is set and taken back inside the call, so that the cases after it are refused
         // for their own reason.
         debug_flag[102] = TRUE;
         const BOOL r = zez_data_event_array(0, UIPDEVT_TICK, 1, nullptr, nullptr, 0, v);
         debug_flag[102] = FALSE;
         return r;
       },
       nullptr},
      {"serial off",
       [&] {
         serial_enable = FALSE;
         const BOOL r = zez_data_event_array(0, UIPDEVT_TICK, 1, nullptr, nullptr, 0, v);
         serial_enable = TRUE;
         return r;
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as TRUE, so the check below fails unless the call really returned FALSE.
    BOOL result = TRUE;
    const std::string out = serialtest::captured([&] { result = c.call(); });
    EXPECT_FALSE(result);
    if (c.report) {
      EXPECT_NE(std::string::npos, out.find(c.report)) << out;
    }
  }
  EXPECT_EQ(1, zez_data_event_queue_length(0)) << "only the event that fits";
}

TEST_F(ZezEventTest, LimitDropsTheOldest) {
  event_queue_limit = 2;
  // A dropped event is a trace of the module's: printed under its debug flag (64) alone.
  for (const BOOL traced : {FALSE, TRUE}) {
    SCOPED_TRACE(traced ? "ZEZ debug on" : "ZEZ debug off");
    debug_flag[64] = traced;
    std::string out = serialtest::captured([&] {
      // With a limit of 2 the third event pushes out the first, and the values 2 and 3 remain.
      for (DWORD i = 1; i <= 3; ++i) ASSERT_TRUE(zez_data_event(0, UIPDEVT_TICK, 1, nullptr, nullptr, 1, i));
    });
    EXPECT_EQ(traced, out.find("\nZEZMain event dropped from queue (quecnt=2) ") != std::string::npos) << out;
    // Looks for the bare word too, so that with the flag off a message in another wording would
    // also be noticed.
    EXPECT_EQ(traced, out.find("dropped") != std::string::npos) << out;
    const auto got = take_all();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(2u, value(got[0], 0));
    EXPECT_EQ(3u, value(got[1], 0));
  }
  // Flag 86 switches the rules off.
  debug_flag[86] = TRUE;
  // The limit is still 2, yet all three stay in the queue.
  for (DWORD i = 1; i <= 3; ++i) ASSERT_TRUE(zez_data_event(0, UIPDEVT_TICK, 1, nullptr, nullptr, 1, i));
  EXPECT_EQ(3, zez_data_event_queue_length(0));
}

TEST_F(ZezEventTest, OldHeadIsDroppedAtAnInsertion) {
  event_queue_timeout = 30000;
  ASSERT_TRUE(zez_data_event(0, UIPDEVT_TICK, 1, nullptr, nullptr, 1, 1));
  // The first event is now exactly 30,000 ms old and is kept, as its age has to exceed the limit.
  fake_now += 30000;
  ASSERT_TRUE(zez_data_event(0, UIPDEVT_TICK, 1, nullptr, nullptr, 1, 2));
  EXPECT_EQ(2, zez_data_event_queue_length(0)) << "30,000 ms is not past the limit";
  // At the next insertion the first event is 30,001 ms old and goes, while the second is 1 ms old
  // and stays.
  fake_now += 1;
  debug_flag[64] = TRUE;
  const std::string out =
      serialtest::captured([&] { ASSERT_TRUE(zez_data_event(0, UIPDEVT_TICK, 1, nullptr, nullptr, 1, 3)); });
  EXPECT_NE(std::string::npos, out.find("\nZEZ Main event dropped from queue (age=30001) ")) << out;
  const auto got = take_all();
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(2u, value(got[0], 0));
  EXPECT_EQ(3u, value(got[1], 0));
}

TEST_F(ZezEventTest, ManyWritersKeepEveryEventIntact) {
  // A limit of 0 lets all 32,000 events stay. The fake clock stands still during this test, so
  // none of them can grow too old either.
  event_queue_limit = 0;
  constexpr int kThreads = 8, kEach = 4000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      // The third value is worked out from the other two, so a record mixed from two writers shows
      // up. As i stays below 100,000, each pair has its own number: writer 3, event 7 gives
      // 300007.
      for (int i = 0; i < kEach; ++i)
        zez_data_event(0, UIPDEVT_IPTX, static_cast<WORD>(t), "writer", nullptr, 3, t, i, t * 100000 + i);
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(kThreads * kEach, zez_data_event_queue_length(0));
  const auto got = take_all();
  ASSERT_EQ(static_cast<size_t>(kThreads * kEach), got.size());
  // Next number expected from each writer. The writers may interleave in any way, but each one's
  // own events must come out in the order it queued them.
  std::vector<int> next(kThreads, 0);
  for (const Taken& e : got) {
    const int t = static_cast<int>(value(e, 0)), i = static_cast<int>(value(e, 1));
    // Checked before t is used as an index, since a damaged record could hold any number.
    ASSERT_TRUE(t >= 0 && t < kThreads);
    ASSERT_EQ(next[t], i) << "each writer's events in its order";
    ASSERT_EQ(static_cast<DWORD>(t * 100000 + i), value(e, 2));
    ASSERT_STREQ("writer", reinterpret_cast<const char*>(e.info.buffer + e.info.name1));
    ++next[t];
  }
}

TEST_F(ZezEventTest, RequestsSetTheirBitsOnlyOnChange) {
  ZEZ_PORT& p = port0();
  // Cleared before each step, so that the next check sees just the bits raised since then.
  p._tx_request_bitmap = 0;
  zez_set_panel_override_update(0, TRUE, 3, 5000, "hello");
  EXPECT_EQ(TXQ_PO_STS, p._tx_request_bitmap.load());
  p._tx_request_bitmap = 0;
  zez_set_panel_override_update(0, TRUE, 3, 5000, "hello");
  zez_set_gpio_update(0, 4, 5, 6, 7, TRUE);
  EXPECT_EQ(0, p._tx_request_bitmap.load()) << "identical values and a GPIO change request nothing";
  EXPECT_EQ(7, p._gpio_output_status);
  EXPECT_EQ(4, p._gpio_lport);
  // FALSE as the mask leaves the status at 3 and ignores the 9. The message is still taken, cut
  // from 150 to 140 characters.
  zez_set_panel_override_update(0, FALSE, 9, 5000, std::string(150, 'm').c_str());
  EXPECT_EQ(3, p._panel_override_status) << "status kept without its mask";
  EXPECT_EQ(std::string(140, 'm'), p._panel_override_message);
  p._tx_request_bitmap = 0;
  zez_set_watchdog_update(0, 100000);
  // The repeated value must not matter; the bit found below comes from the first of the two calls.
  zez_set_watchdog_update(0, 100000);
  EXPECT_EQ(TXQ_PO_STS, p._tx_request_bitmap.load());
  p._tx_request_bitmap = 0;
  vur_set_command(1, 2);
  EXPECT_EQ(2u, qmx_vur_command);
  // The request is raised in control block 1. The exact comparison for port 0 further down also
  // shows that nothing was raised there.
  EXPECT_EQ(TXQ_QMX_STS, zez_control[1]._tx_request_bitmap.load());
  uipmain_start_screen_capture();
  EXPECT_TRUE(zez_screen_capture);
  EXPECT_EQ(TXQ_PNL_RST, p._tx_request_bitmap.load());
  uipmain_force_firmware_update();
  // Starting a firmware update takes back the screen capture requested just before.
  EXPECT_FALSE(zez_screen_capture);
}

TEST_F(ZezEventTest, OnlineDeviceRequests) {
  zez_find_online_devices();
  // Asking also uses up the request: the first call gets TRUE, the second FALSE.
  EXPECT_TRUE(zez_find_online_devices_now());
  EXPECT_FALSE(zez_find_online_devices_now());
  BOOL roq = FALSE;
  unsigned long long mac = 0, ip = 0, mask = 0, gw = 0;
  zez_setup_online_device(TRUE, 0x0011223344ULL, 0, 0, 0);
  ASSERT_TRUE(zez_setup_online_device_now(&roq, &mac, &ip, &mask, &gw));
  EXPECT_EQ(0x0011223344ULL, mac);
  EXPECT_FALSE(zez_setup_online_device_now(&roq, &mac, &ip, &mask, &gw));
  zez_setup_online_device_rearm();  // no address: handed over again
  EXPECT_TRUE(zez_setup_online_device_now(&roq, &mac, &ip, &mask, &gw));
  zez_setup_online_device(TRUE, 0x55, 0xC0A80102, 0xFFFFFF00, 0);
  EXPECT_TRUE(zez_setup_online_device_now(&roq, &mac, &ip, &mask, &gw));
  zez_setup_online_device_rearm();
  EXPECT_FALSE(zez_setup_online_device_now(&roq, &mac, &ip, &mask, &gw)) << "with an address: once";
}

TEST_F(ZezEventTest, HardwareMonitorReadings) {
  const std::string dir = "/sys/devices/platform/w83627ehf.3232";
  // mkdir creates one level at a time, so the parents come first. Everything lies below the test's
  // own root directory.
  for (const std::string& d : {std::string("/sys"), std::string("/sys/devices"), std::string("/sys/devices/platform"), dir})
    mkdir((dir_.path() + d).c_str(), 0755);
  write_root_file(dir + "/temp1_input", "45000\n");
  write_root_file(dir + "/temp2_input", "38000\n");
  write_root_file(dir + "/fan2_input", "500\n");
  write_root_file(dir + "/fan4_input", "5000\n");
  BOOL health[4] = {};
  LONG reading[4] = {};
  const char* label[4] = {};
  cpureading_mode = 1;
  EXPECT_TRUE(get_cpu_info(health, reading, label, nullptr, 0));
  // The files hold thousandths of a degree and the readings hundredths: 45000 becomes 4500. Fan
  // speeds are taken over unchanged.
  EXPECT_EQ(4500, reading[0]);
  EXPECT_EQ(3800, reading[1]);
  EXPECT_EQ(500, reading[2]);
  EXPECT_EQ(5000, reading[3]);
  EXPECT_FALSE(health[0]);
  EXPECT_TRUE(health[2]) << "fan 1 below its 600";
  EXPECT_FALSE(health[3]);
  EXPECT_STREQ("\xB0\x1A" "C\x10" "CPU", label[0]);
  EXPECT_FALSE(get_cpu_info(health, reading, label, nullptr, 0)) << "nothing changed";
  cpureading_mode = 2;
  get_cpu_info(health, reading, label, nullptr, 0);
  // 45.00 degrees Celsius times 1.8 plus 32 is 113.00 Fahrenheit, stored as 11300.
  EXPECT_EQ(11300, reading[0]);
  // The literal is split because C and F are hexadecimal digits and would otherwise be read as
  // part of the escape before them.
  EXPECT_STREQ("\xB0\x1A" "F\x10" "CPU", label[0]);
  EXPECT_EQ(500, reading[2]) << "a fan has no Fahrenheit";
  EXPECT_STREQ("RPM FAN 1", label[2]);
  // Mode 0 alternates every 8 s of the tick.
  cpureading_mode = 0;
  // The samples sit on both sides of each switch: Celsius up to 7999, Fahrenheit from 8000 to
  // 15999, Celsius again at 16000.
  for (const auto& [tick, f] : std::vector<std::pair<DWORD, bool>>{{0, false}, {7999, false}, {8000, true}, {15999, true}, {16000, false}}) {
    fake_now = tick;
    get_cpu_info(health, reading, label, nullptr, 0);
    EXPECT_EQ(f ? 11300 : 4500, reading[0]) << tick;
  }
  // An unreadable file keeps the last value.
  std::remove((dir_.path() + dir + "/temp1_input").c_str());
  // The second sensor changes so that the call has something to report; its TRUE does not come
  // from the file that is gone.
  write_root_file(dir + "/temp2_input", "39000\n");
  cpureading_mode = 1;
  EXPECT_TRUE(get_cpu_info(health, reading, label, nullptr, 0));
  EXPECT_EQ(4500, reading[0]);
  EXPECT_EQ(3900, reading[1]);
}

}  // namespace

}  // namespace QMX_UNITY_ID
