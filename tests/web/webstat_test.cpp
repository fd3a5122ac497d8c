// Port status channels and the status and GPI reports to web clients: channels set up,
// refreshed and removed with their instance numbers, the "CX" and "CD" messages byte
// for byte with the "CT" of each (how long the channel has had its status, by the unit's
// clock), the "CQ" port list through the dispatcher, and the "QR" queries' answers
// and live flags. Each case runs in a child of its own on a fresh unit root.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_addr.h"
#include "comm/comm_class.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "platform/dbgout.h"
#include "platform/sysport.h"
#include "statdev/statdev.h"
#include "web/wapi_console.h"
#include "web/wapi_report.h"
#include "web/wapi_ringbuffer.h"
#include "web/webcomm.h"
#include "web/websocket.h"
#include "web_store_util.h"

namespace QMX_UNITY_ID {

using namespace webtest;

namespace {

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
constexpr WORD kSerialDisplay = 10;  // a serial display model
constexpr WORD kTcpClient = 121;     // a TCP client display model
constexpr WORD kTcpServer = 122;
constexpr WORD kUnit = 3;

std::vector<COM_MODEL>& models() {
  static std::vector<COM_MODEL> rows(NUM_DEVICE_MODEL);
  return rows;
}
void install_models() {
  COM_MODEL& serial = models()[kSerialDisplay];
  serial.type = kSerialDisplay;
  serial.hardware = COMM_HW_SERIAL;
  serial.attrib = CMA_DISPLAY;
  serial.max_logical = 13;
  serial.logical_port = async_logical_port;
  serial.physical_port = async_physical_port;
  for (WORD m : {kTcpClient, kTcpServer}) {
    COM_MODEL& tcp = models()[m];
    tcp.type = m;
    tcp.hardware = COMM_HW_TCPIP;
    tcp.attrib = CMA_DISPLAY | CMA_NETWORK | CMA_NORX | (m == kTcpServer ? static_cast<DWORD>(CMA_SERVER) : 0u);
  }
  comm_models_install(models().data(), NUM_DEVICE_MODEL);
}

std::vector<std::string> ring(WORD user) { return ring_records(user); }

BOOL local_mode = TRUE;
BOOL active = TRUE;
BOOL disabled = FALSE;
BOOL answer_local_mode() { return local_mode; }
BOOL answer_active(WORD) { return active; }
BOOL answer_disabled() { return disabled; }
WORD unit_no = kUnit;
WORD answer_unit() { return unit_no; }
// The unit's time since its start, as the case sets it, and its clock: 2024-05-01
// 17:12:10.250 in UTC, the child's time zone.
DDWORD uptime = 0;
DDWORD answer_uptime() { return uptime; }
// Whether the unit is starting (loading its stored configuration), as the case sets it.
BOOL starting = FALSE;
BOOL answer_starting() { return starting; }
int clock_get(struct timeval* tv) {
  tv->tv_sec = 1714583530;
  tv->tv_usec = 250000;
  return 0;
}
int clock_set(const struct timeval*) { return -1; }
const std::string kClock = "2024-05-01 17:12:10.250";

// What the case's "CT"s say of the channel's link: whether its device was ever heard (the
// link monitor's answer as 2 hex digits, "ff" no link) and when the link was set up.
std::string link_heard = "ff";
DDWORD link_set_up_at = 0;

// Store, web console and channels on root; one client online.
bool start(const std::string& root) {
  if (!start_web_store(root) || !statdev_init()) return false;
  install_models();
  webcomm_init();
  wapi_init();
  wapi_ringbuffer_init();
  wapi_install(recording_send);
  webcomm_unit = {answer_local_mode, answer_active, answer_uptime, answer_starting};
  uptime = 0;
  starting = FALSE;
  link_heard = "ff";
  link_set_up_at = 0;
  setenv("TZ", "UTC", 1);
  tzset();
  sysport_clock = SYSPORT_CLOCK_OPS{.get = clock_get, .set = clock_set};
  wapi_report_unit = {answer_disabled, answer_active, answer_unit};
  my_interface_no = kUnit;
  websocket_taskno = 1;
  WebsocketClientCount = 1;
  WebsocketCtrl[0].socket = 1;
  WebsocketCtrl[0].state = WS_OPEN;
  return true;
}

// A channel's "CT": its port name, instance and LED status (hex digits as the "CX" or
// "CD" before it writes them), `age` ms in that status, the unit's clock and its time since
// the start now, then its link's "ever heard" and the link's age.
std::string ct(const std::string& port, const std::string& instance, const std::string& led, DDWORD age) {
  return "WE" + NUL + "00" + NUL + "CT" + NUL + port + NUL + instance + led + std::to_string(age) + NUL + kClock + NUL +
         std::to_string(uptime) + NUL + link_heard + std::to_string(uptime - link_set_up_at) + NUL + ETX;
}

// The frame of a "CX" of a new status: the message alone (its digits after the port
// name), as it always was.
std::string cx(const std::string& port, const std::string& digits) {
  return "WE" + NUL + "00" + NUL + "CX" + NUL + port + NUL + digits + NUL;
}

// The frame of a "CX" of the status the channel reported before: the message, then the
// channel's "CT" with the same instance and status, `age` ms in it.
std::string cx_held(const std::string& port, const std::string& digits, DDWORD age) {
  return cx(port, digits) + ct(port, digits.substr(0, 2), digits.substr(8, 4), age);
}

LONG serial_channel(const char* port, DEVIDX device, DWORD pport, WORD comled = 0xFFFF) {
  return webcomm_status_channel_setup(port, nullptr, kSerialDisplay, device, pport, 0xFFFFFFFF, 0, 7, comled, nullptr);
}

}  // namespace

TEST(WebStatus, ChannelsKeepTheirInstancesAndReportTheirLed) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const LONG first = serial_channel("COM3", 0, 3);
    ASSERT_NE(first, WEBCOMM_NONE);
    const OBJIDX a = static_cast<OBJIDX>(first);
    struct Case {
      const char* what;
      BOOL mode;
      WORD led, sflags;
      std::string digits;
      bool held;  // the status the channel reported before: its time follows
    };
    const Case cases[] = {
        {"active unit, LED running", TRUE, 1, 1, "01" "0001" "01" "0001" "0001", false},
        {"inactive unit", FALSE, 1, 1, "01" "0002" "01" "0001" "0001", true},
        {"sflags 0 reports the stored status", TRUE, 0, 0, "01" "0001" "01" "0001" "0000", true},
        {"timed out", TRUE, 0, 1, "01" "0001" "01" "0000" "0001", false},
        {"unregistered", TRUE, 255, 1, "01" "0001" "01" "00ff" "0001", false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      local_mode = c.mode;
      webcomm_status_channel_update(a, c.led, 0, 0, c.sflags);
      EXPECT_EQ(ring(0), std::vector<std::string>{c.held ? cx_held("COM3", c.digits, 0) : cx("COM3", c.digits)});
    }
    local_mode = TRUE;
    // Bytes of 0x80 and above in the port name show as '?'.
    const OBJIDX e9 = static_cast<OBJIDX>(serial_channel("CAM\xE9", 0, 4));
    webcomm_status_channel_update(e9, 1, 0, 0, 1);
    EXPECT_EQ(ring(0), std::vector<std::string>{cx("CAM?", "01" "0001" "01" "0001" "0001")});
    // No client online: nothing queued, and the ring is emptied.
    WebsocketClientCount = 0;
    webcomm_status_channel_update(a, 1, 0, 0, 1);
    WebsocketClientCount = 1;
    EXPECT_TRUE(ring(0).empty());
    // None, or a channel that does not exist: nothing.
    webcomm_status_channel_update(WEBCOMM_NONE, 1, 0, 0, 1);
    webcomm_status_channel_update(0x0100, 1, 0, 0, 1);
    EXPECT_TRUE(ring(0).empty());

    // Instances on one port name.
    webcomm_set_comled_hdl(a, 5);
    const OBJIDX b = static_cast<OBJIDX>(serial_channel("COM3", 1, 3));
    WEBCOM_STRUCT s;
    WEBPORT_INSTANCE port;
    ASSERT_TRUE(webcomm_channel_get(b, &s, &port));
    EXPECT_EQ(s.instance, 2);
    EXPECT_EQ(port.usage, 2);
    EXPECT_EQ(serial_channel("COM3", 0, 3, 9), first) << "set up again";
    ASSERT_TRUE(webcomm_channel_get(a, &s, &port));
    EXPECT_EQ(s.instance, 1);
    EXPECT_EQ(s.comled_hdl, 5);
    EXPECT_EQ(s.led_status, -1) << "a refreshed channel starts without a status";
    EXPECT_EQ(port.usage, 2);
    EXPECT_TRUE(webcomm_status_channel_remove("COM3", b));
    ASSERT_TRUE(webcomm_channel_get(a, &s, &port));
    EXPECT_EQ(port.usage, 1);
    EXPECT_FALSE(webcomm_status_channel_remove("COM3", b)) << "already removed";
    const OBJIDX c = static_cast<OBJIDX>(serial_channel("COM3", 2, 3));
    ASSERT_TRUE(webcomm_channel_get(c, &s, &port));
    EXPECT_EQ(s.instance, 3);
    // A further device on the port shows the port's LED, which the first one holds, in the
    // status the first reported last (online, while no client was there to hear it).
    EXPECT_EQ(s.comled_hdl, 5);
    // mflags bit 2 removes the channel after its message; the other device on the port,
    // sharing its LED, reports the same state and stays. Neither status is new: each
    // with its time, and with its link's word: handle 5, a record the monitor never reset,
    // is a link whose device is not heard, on a channel made after the start.
    link_heard = "02";
    webcomm_status_channel_update(c, 1, 0, 4, 1);
    EXPECT_EQ(ring(0), (std::vector<std::string>{cx_held("COM3", "03" "0005" "01" "0001" "0001", 0),
                                                 cx_held("COM3", "01" "0001" "01" "0001" "0001", 0)}));
    EXPECT_FALSE(webcomm_channel_get(c, &s));
    EXPECT_TRUE(webcomm_channel_get(a, &s));

    // No name, or no address at all: no channel.
    EXPECT_EQ(webcomm_status_channel_setup(nullptr, nullptr, kSerialDisplay, 0, 3, 0, 0, 7, 0xFFFF, nullptr),
              WEBCOMM_NONE);
    EXPECT_EQ(serial_channel("COM9", 0, 0), WEBCOMM_NONE);
    // Names are cut to 28 characters alike at set-up and look-up; the socket name's
    // port part comes before its "::".
    const std::string long_name(40, 'N');
    const OBJIDX l = static_cast<OBJIDX>(webcomm_status_channel_setup(
        nullptr, (long_name + "::x").c_str(), kTcpClient, 4, 0x7F000001, 0, 10001, 7, 0xFFFF, nullptr));
    ASSERT_NE(l, WEBCOMM_NONE);
    webcomm_status_channel_update(l, 1, 0, 0, 1);
    EXPECT_EQ(ring(0), std::vector<std::string>{cx(long_name.substr(0, 28), "01" "0001" "01" "0001" "0001")});
    EXPECT_EQ(webcomm_get_device_index(long_name.c_str(), kTcpClient), 4u);
    // A serial port's channel is found by its physical port's name.
    const WORD lport = async_logical_port[3];
    const char* pname = comm_serial_pport_name(nullptr, 0, 3);
    const OBJIDX p = static_cast<OBJIDX>(serial_channel(pname, 6, 3));
    EXPECT_EQ(webcomm_get_handle("ignored", kSerialDisplay, 6, lport), p);
    EXPECT_EQ(webcomm_get_handle("ignored", kSerialDisplay, 0xFFFFFFFF, lport), p) << "first channel's index";
    EXPECT_EQ(webcomm_get_handle("ignored", 96, 0xFFFFFFFF, 0), WEBCOMM_NONE) << "network node";
  });
}

// A device removed for good takes its channels with it; a port LED that reported to one
// of them reports to another channel sharing it from then on, and to none when none is
// left. Another model's device of the same index keeps its channel.
TEST(WebStatus, ARemovedDevicesChannelsGoAndItsLedMovesToAChannelSharingIt) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const OBJIDX a = static_cast<OBJIDX>(serial_channel("COM3", 0, 3));
    webcomm_set_comled_hdl(a, 5);
    const OBJIDX b = static_cast<OBJIDX>(serial_channel("COM3", 1, 3));
    const OBJIDX other = static_cast<OBJIDX>(webcomm_status_channel_setup(
        nullptr, "CAM::x", kTcpClient, 0, 0x7F000001, 0, 10001, 7, 0xFFFF, nullptr));
    ASSERT_NE(other, WEBCOMM_NONE);
    // The port's LED link, reporting to the first device's channel.
    comled_high_handle = std::max<DWORD>(comled_high_handle, 5);
    comled_ctrl[5].model = kSerialDisplay;
    comled_ctrl[5].webcom_hdl = a;

    webcomm_device_channels_remove(kSerialDisplay, 0);
    WEBCOM_STRUCT s;
    WEBPORT_INSTANCE port;
    EXPECT_FALSE(webcomm_channel_get(a, &s));
    ASSERT_TRUE(webcomm_channel_get(b, &s, &port));
    EXPECT_EQ(port.usage, 1);
    EXPECT_EQ(comled_ctrl[5].webcom_hdl, b) << "the LED now reports to the device left on the port";
    EXPECT_TRUE(webcomm_channel_get(other, &s)) << "another model's device 0";
    // The LED's state reaches the channel left.
    webcomm_status_channel_update(comled_ctrl[5].webcom_hdl, 1, 0, 0, 1);
    EXPECT_EQ(ring(0), std::vector<std::string>{cx("COM3", "02" "0001" "01" "0001" "0001")});

    webcomm_device_channels_remove(kSerialDisplay, 1);
    EXPECT_FALSE(webcomm_channel_get(b, &s));
    EXPECT_EQ(comled_ctrl[5].webcom_hdl, 0xFFFF) << "no channel left for the LED";
    // Nothing to remove, or no device: nothing changes.
    webcomm_device_channels_remove(kSerialDisplay, 1);
    webcomm_device_channels_remove(kTcpClient, 0xFFFFFFFF);
    EXPECT_TRUE(webcomm_channel_get(other, &s));
    // The port name is free again: a new device on it is its first instance.
    const OBJIDX c = static_cast<OBJIDX>(serial_channel("COM3", 2, 3));
    ASSERT_TRUE(webcomm_channel_get(c, &s));
    EXPECT_EQ(s.instance, 1);
    comled_ctrl[5] = tag_comled_ctrl{};
    comled_ctrl[5].model = max_device_model;
  });
}

TEST(WebStatus, PortDefinitionsByteForByte) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    snprintf(comm_async_format[5], ASYNC_FORMAT_SIZE, "%s", "38400,O,8,1");
    const OBJIDX serial = static_cast<OBJIDX>(serial_channel("DISP5", 0, 5));
    const OBJIDX tcp = static_cast<OBJIDX>(webcomm_status_channel_setup(
        "UMD1", nullptr, kTcpClient, 2, 0x7F000001, 0, 10001, 8, 0xFFFF, nullptr));
    const OBJIDX server = static_cast<OBJIDX>(webcomm_status_channel_setup(
        "UMDS", nullptr, kTcpServer, 3, 0x0A000001, 0x0A000002, 9800, 9, 0xFFFF, nullptr));
    auto names = [](WORD model) {
      const char* s = comm_short_device_name(model);
      const char* l = comm_long_device_name(model);
      return std::string(s ? s : "") + NUL + (l ? l : "") + NUL;
    };
    const std::string head = "WE" + NUL + "00" + NUL + "CD" + NUL + "03";
    const std::vector<std::string> expected = {
        head + "DISP5" + NUL + "01" "04" "02" "03" "0a" + names(kSerialDisplay) + "00ff" "01" + "05" + "38400,O,8,1" +
            NUL + comm_serial_pport_name(nullptr, 0, 5) + NUL + ETX,
        head + "UMD1" + NUL + "01" "04" "09" "02" "79" + names(kTcpClient) + "00ff" "01" + "127.0.0.1" + NUL + "10001" +
            NUL + ETX,
        head + "UMDS" + NUL + "01" "04" "08" "02" "7a" + names(kTcpServer) + "00ff" "02" + "10.0.0.1" + NUL + "9800" +
            NUL + "10.0.0.2" + NUL + "9800" + NUL + ETX,
    };
    char msg[WEBCOMM_MSG_MAX];
    const OBJIDX order[] = {serial, tcp, server};
    for (size_t i = 0; i < 3; ++i) {
      const WORD n = webcomm_port_definition_format(order[i], msg);
      EXPECT_EQ(std::string(msg, n), expected[i]) << i;
    }
    WEBCOM_STRUCT s;
    ASSERT_TRUE(webcomm_channel_get(serial, &s));
    EXPECT_STREQ(s.format, "38400,O,8,1");
    EXPECT_EQ(s.led_status, 255);

    // "CQ" "D" through the dispatcher, from a logged-in client in slot 2: an empty
    // parameter lists every channel, each definition followed in its frame by the
    // channel's time (not registered since its set-up, 4 s ago); one naming a port lists
    // none.
    ASSERT_FALSE(open_console_slot(2, 0, "vobre").empty());
    const std::string cq = "CQop1" + NUL + "D" + ETX;
    std::vector<BYTE> bytes(cq.begin(), cq.end());
    sent_to_clients().clear();
    uptime = 4000;
    wapi_event_receive(2, bytes.data(), static_cast<int>(bytes.size()), FALSE);
    ASSERT_EQ(sent_to_clients().size(), 3u);
    const char* const ports[] = {"DISP5", "UMD1", "UMDS"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(sent_to_clients()[i].slot, 2);
      EXPECT_EQ(sent_to_clients()[i].message, expected[i] + ct(ports[i], "01", "00ff", 4000));
    }
    sent_to_clients().clear();
    wapi_device_definition_return(2, "op1", "CQ", ("UMD1" + NUL + "x").c_str(), 6);
    EXPECT_TRUE(sent_to_clients().empty());
  });
}

TEST(WebStatus, QueriesAnswerAndSetTheLiveFlag) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    auto query = [](const std::string& q, BYTE slot = 0) {
      std::string out;
      WORD n = 0;
      out = qmxtest::captured_stdout(
          [&] { n = wapi_console_message_query_return(slot, q.data(), static_cast<WORD>(q.size()), "op1", TRUE); });
      EXPECT_EQ(n, q.size()) << q;
      return out;
    };
    const std::string gr_here = "GR" + std::string(1, '3') + "2" + "0010" + NUL + "e" + NUL + "l" + NUL;
    const std::string gr_other = "GR" + std::string(1, '4') + "2" + "0010" + NUL + "e" + NUL + "l" + NUL;
    const std::string sr_missing = "SR10" + std::string("00071") + NUL + "x" + NUL;
    struct Case {
      const char* what;
      std::string query;
      BOOL live_before, live_after;
      bool answered;
      const char* report;
    };
    const Case cases[] = {
        {"GR of this unit", gr_here, FALSE, TRUE, true, nullptr},
        {"GR of another unit leaves the flag", gr_other, TRUE, TRUE, false, nullptr},
        {"GR of another unit leaves it off", gr_other, FALSE, FALSE, false, nullptr},
        {"SR of a missing device", sr_missing, TRUE, FALSE, false, "SR request: status device not found: "},
        {"another type", "XR12" + std::string("a") + NUL + "l" + NUL, TRUE, FALSE, false, nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      WebsocketCtrl[0].live_enable = c.live_before;
      sent_to_clients().clear();
      const std::string out = query(c.query);
      EXPECT_EQ(WebsocketCtrl[0].live_enable, c.live_after);
      EXPECT_EQ(sent_to_clients().size(), c.answered ? 1u : 0u);
      if (c.report) {
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
      }
    }
    // The answer: header with the user, the GPI report (both addresses, the state)
    // and two ETX.
    sent_to_clients().clear();
    query(gr_here);
    ASSERT_EQ(sent_to_clients().size(), 1u);
    EXPECT_EQ(sent_to_clients()[0].message,
              "WE" + NUL + "00" + NUL + "CM" + "op1" + NUL + "GR" + "32" + "0010" + "1" + NUL + "32" + "0010" + "1" +
                  NUL + "0" + NUL + ETX + ETX);
    // Units 16 to 55 answer to their digit of the unit-number alphabet.
    unit_no = 36;
    sent_to_clients().clear();
    query("GRg2" + std::string("0010") + NUL + "e" + NUL + "l" + NUL);
    ASSERT_EQ(sent_to_clients().size(), 1u);
    EXPECT_NE(sent_to_clients()[0].message.find("GRg20010"), std::string::npos);
    unit_no = kUnit;
    // Switched off, or the standby unit: nothing, the flag untouched.
    for (BOOL* answer : {&disabled, &active}) {
      *answer = answer == &disabled ? TRUE : FALSE;
      WebsocketCtrl[0].live_enable = TRUE;
      sent_to_clients().clear();
      query(gr_here);
      query(sr_missing);
      EXPECT_TRUE(sent_to_clients().empty());
      EXPECT_TRUE(WebsocketCtrl[0].live_enable);
      *answer = answer == &disabled ? FALSE : TRUE;
    }
    // Cut anywhere: nothing consumed.
    for (size_t n = 0; n < gr_here.size(); ++n)
      EXPECT_EQ(wapi_console_message_query_return(0, gr_here.data(), static_cast<WORD>(n), "op1", TRUE), 0) << n;
  });
}

TEST(WebStatus, PushesGoToTheLiveRingOnly) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    ring(2);
    struct Case {
      const char* what;
      WORD live_clients;
      BOOL disabled, active;
      size_t pushed;
    };
    const Case cases[] = {
        {"a live client", 1, FALSE, TRUE, 1},
        {"no live client", 0, FALSE, TRUE, 0},
        {"switched off", 1, TRUE, TRUE, 0},
        {"standby unit", 1, FALSE, FALSE, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      WebsocketLiveClientCount = c.live_clients;
      disabled = c.disabled;
      active = c.active;
      wapi_gpi_report_request(2, 0x10, TRUE);
      const std::vector<std::string> pushed = ring(2);
      ASSERT_EQ(pushed.size(), c.pushed);
      if (c.pushed) {
        EXPECT_EQ(pushed[0], "WE" + NUL + "00" + NUL + "CM" + NUL + "GR" + "32" + "0010" + "1" + NUL + "32" + "0010" +
                                 "1" + NUL + "1" + NUL + ETX + ETX);
      }
    }
    disabled = FALSE;
    active = TRUE;
    // With no client online the rings are emptied.
    WebsocketLiveClientCount = 1;
    wapi_gpi_report_request(2, 0x10, TRUE);
    WebsocketClientCount = 0;
    wapi_gpi_report_request(2, 0x11, TRUE);
    WebsocketClientCount = 1;
    EXPECT_TRUE(ring(2).empty());
  });
}

// How long a channel has had the LED status it reports, as the unit counts it from the
// moment it first reported that status (or set the channel up): the same in every "CX" and
// "CD" of the status, whenever a page asks, until the status changes; kept when the
// channel is set up again; a further device on a port shares its LED's status and counts
// from its own set-up.
TEST(WebStatus, EachChannelsTimeCountsFromTheUnitsChange) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    uptime = 1000;
    link_set_up_at = 1000;  // no link reports to it: its own set-up
    const OBJIDX a = static_cast<OBJIDX>(serial_channel("COM3", 0, 3));
    char msg[WEBCOMM_TIME_MAX];
    auto time_of = [&](OBJIDX channel) {
      const WORD n = webcomm_channel_time_format(channel, msg);
      return std::string(msg, n);
    };
    struct Step {
      const char* what;
      DDWORD at;
      int led;  // -1: the channel's time alone is read
      WORD sflags;
      std::string digits;  // the "CX" after the port name; for a time alone its instance and status
      long long age;       // -1: a new status, its "CX" alone
    };
    const Step steps[] = {
        {"set up: not registered since then", 61000, -1, 0, "01" "00ff", 60000},
        {"its link registers, online: a new status", 62000, 1, 1, "01" "0001" "01" "0001" "0001", -1},
        {"online again (another link on its LED changed)", 65000, 1, 1, "01" "0001" "01" "0001" "0001", 3000},
        {"a status asked later", 90000, -1, 0, "01" "0001", 28000},
        {"sflags 0 reports the stored status, still online", 91000, 0, 0, "01" "0001" "01" "0001" "0000", 29000},
        {"timed out", 95500, 0, 1, "01" "0001" "01" "0000" "0001", -1},
        {"a page opened 20 s later reads the same change", 115500, -1, 0, "01" "0000", 20000},
        {"the same status reported again", 116000, 0, 1, "01" "0001" "01" "0000" "0001", 20500},
        {"back", 117000, 1, 1, "01" "0001" "01" "0001" "0001", -1},
        {"its time, from then", 118000, -1, 0, "01" "0001", 1000},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      uptime = step.at;
      if (step.led < 0) {
        EXPECT_EQ(time_of(a), ct("COM3", step.digits.substr(0, 2), step.digits.substr(2, 4), static_cast<DDWORD>(step.age)));
        continue;
      }
      webcomm_status_channel_update(a, static_cast<WORD>(step.led), 0, 0, step.sflags);
      EXPECT_EQ(ring(0), std::vector<std::string>{step.age < 0 ? cx("COM3", step.digits)
                                                              : cx_held("COM3", step.digits, static_cast<DDWORD>(step.age))});
    }
    // Set up again (the port layer works the device's identity out once more): its
    // status and time go on.
    uptime = 120000;
    ASSERT_EQ(serial_channel("COM3", 0, 3), a);
    EXPECT_EQ(time_of(a), ct("COM3", "01", "0001", 3000));
    // A further display on the port shows the port's LED in the status it reported, from
    // its own set-up.
    webcomm_set_comled_hdl(a, 5);
    link_set_up_at = 120000;  // its link set up now, the further display's the same
    link_heard = "02";        // an unheard link of the monitor's, the channel made after the start
    const OBJIDX b = static_cast<OBJIDX>(serial_channel("COM3", 1, 3));
    uptime = 125000;
    EXPECT_EQ(time_of(b), ct("COM3", "02", "0001", 5000));
    EXPECT_EQ(time_of(a), ct("COM3", "01", "0001", 8000));
    // The LED's change reaches both, each counting from now; its link's device never
    // heard, the outage comes with its time.
    webcomm_status_channel_update(a, 0, 0, 0, 1);
    EXPECT_EQ(ring(0), (std::vector<std::string>{cx("COM3", "01" "0001" "01" "0000" "0001") + ct("COM3", "01", "0000", 0),
                                                 cx("COM3", "02" "0001" "01" "0000" "0001") + ct("COM3", "02", "0000", 0)}));
    // A port list reads the LED from the link monitor: the status the channel reported
    // keeps its time; a status other than that starts it there (no LED: not registered).
    uptime = 126000;
    char definition[WEBCOMM_MSG_MAX];
    ASSERT_EQ(comled_get_runmode(5), 0);
    ASSERT_GT(webcomm_port_definition_format(a, definition), 0);
    EXPECT_EQ(time_of(a), ct("COM3", "01", "0000", 1000));
    webcomm_set_comled_hdl(a, 0xFFFF);
    link_set_up_at = 126000;
    link_heard = "ff";
    ASSERT_GT(webcomm_port_definition_format(a, definition), 0);
    EXPECT_EQ(time_of(a), ct("COM3", "01", "00ff", 0));
    // No such channel: no time.
    EXPECT_EQ(webcomm_channel_time_format(WEBCOMM_NONE, msg), 0);
    EXPECT_EQ(webcomm_channel_time_format(0x0100, msg), 0);
  });
}

// A channel offline whose device was never heard: the "CT" says so, and whether it has
// been away since the unit's start (the channel made while the unit loaded its stored
// configuration, its driver's link set up whenever it ran) or since its link was set up
// later, with that link's age, so a page tells "never reached" from "reached, then lost".
// An update from the device makes it heard; the link set up anew starts over.
TEST(WebStatus, TheTimeSaysWhetherTheLinksDeviceWasEverHeard) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    comled_reset();
    char msg[WEBCOMM_TIME_MAX];
    auto time_of = [&](OBJIDX channel) {
      const WORD n = webcomm_channel_time_format(channel, msg);
      return std::string(msg, n);
    };
    // Made during the load; its link registered once the load is over.
    starting = TRUE;
    uptime = 2000;
    const OBJIDX a = static_cast<OBJIDX>(serial_channel("COM3", 0, 3));
    starting = FALSE;
    uptime = 2500;
    const WORD h = _comled_register3(kSerialDisplay, 3, 4000, 0, 0, "", "drv.cpp", 1);
    ASSERT_LT(h, COMLED_HANDLES);
    webcomm_set_comled_hdl(a, h);
    // Counted online for its first time-out, then offline at 8.5 s. The outage of a device
    // never heard comes with its time, though its status is new: a page that hears of it
    // at once must say it was never reached.
    uptime = 8500;
    link_set_up_at = 2500;
    link_heard = "00";
    ring(0);
    webcomm_status_channel_update(a, 0, 0, 0, 1);
    EXPECT_EQ(ring(0), std::vector<std::string>{cx("COM3", "01" "0001" "01" "0000" "0001") + ct("COM3", "01", "0000", 0)});
    uptime = 20000;
    EXPECT_EQ(time_of(a), ct("COM3", "01", "0000", 11500));
    // Byte for byte, the fields added at the end: never heard since the start, the link
    // set up 17.5 s ago.
    EXPECT_EQ(time_of(a).substr(time_of(a).size() - 10), NUL + "00" + "17500" + NUL + ETX);

    // A device defined after the start: never heard since its link was set up.
    uptime = 30000;
    const OBJIDX b = static_cast<OBJIDX>(serial_channel("COM4", 0, 4));
    const WORD h2 = _comled_register3(kSerialDisplay, 4, 4000, 0, 0, "", "drv.cpp", 2);
    webcomm_set_comled_hdl(b, h2);
    uptime = 31000;
    link_set_up_at = 30000;
    link_heard = "02";
    EXPECT_EQ(time_of(b), ct("COM4", "01", "00ff", 1000));

    // The first device answers: heard, and heard still once it is lost again.
    _comled_update(h, 4000, "drv.cpp", 3);
    link_set_up_at = 2500;
    link_heard = "01";
    EXPECT_EQ(time_of(a), ct("COM3", "01", "0000", 22500));
    // Heard, back and lost again: the new status comes alone, as every other one does.
    webcomm_status_channel_update(a, 1, 0, 0, 1);
    webcomm_status_channel_update(a, 0, 0, 0, 1);
    EXPECT_EQ(ring(0), (std::vector<std::string>{cx("COM3", "01" "0001" "01" "0001" "0001"),
                                                 cx("COM3", "01" "0001" "01" "0000" "0001")}));
    // Its link set up anew (the driver started again): not heard since then, and no
    // longer the start's.
    comled_unregister(h);
    const WORD again = _comled_register3(kSerialDisplay, 3, 4000, 0, 0, "", "drv.cpp", 4);
    uptime = 40000;
    webcomm_set_comled_hdl(a, again);
    uptime = 41000;
    link_set_up_at = 40000;
    link_heard = "02";
    EXPECT_EQ(time_of(a), ct("COM3", "01", "0000", 10000));
    // The channel set up again (its record refreshed) keeps all of it.
    ASSERT_EQ(serial_channel("COM3", 0, 3), a);
    EXPECT_EQ(time_of(a), ct("COM3", "01", "0000", 10000));
  });
}

// The program's own clock for the channels' times: the time since the start, never going
// back.
TEST(WebStatus, TheUnitsTimeSinceItsStartGoesOn) {
  const DDWORD first = webcomm_uptime_ms();
  struct timespec pause = {0, 20000000};
  nanosleep(&pause, nullptr);
  const DDWORD second = webcomm_uptime_ms();
  EXPECT_GE(second, first + 15);
  EXPECT_LT(second, first + 5000);
}

// A channel whose model has no device class: its class is 255 in every definition. The
// unit's own ports (the driver table's system ports: the debug port, the configuration
// console) come with every port list of every start and are never said; any other model
// without a class is said on the debug output once a model, not at every list.
TEST(WebStatus, AModelWithoutAClassIsSaidOnceUnlessItIsTheUnitsOwnPort) {
  struct Case {
    WORD model;
    DWORD attrib;
    size_t said;  // times "webcom unknown device class <model> " is printed over three lists
  };
  static const Case cases[] = {
      {92, CMA_SYSPORT, 0},  // the debug port
      {93, CMA_SYSPORT, 0},  // the configuration console
      {96, 0, 1},            // a unit-to-unit node: no class, and no system port
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    std::string output;
    in_child(
        [&c](const std::string& root) {
          ASSERT_TRUE(start(root));
          COM_MODEL& row = models()[c.model];
          row.type = c.model;
          row.attrib = c.attrib;
          ASSERT_FALSE(comm_device_type_router(c.model) || comm_device_type_statdev(c.model));
          const OBJIDX own = static_cast<OBJIDX>(
              webcomm_status_channel_setup("DEBUG~", nullptr, c.model, 0, 14, 0xFFFFFFFF, 0, 7, 0xFFFF, nullptr));
          char msg[WEBCOMM_MSG_MAX];
          for (int list = 0; list < 3; ++list) {
            const WORD n = webcomm_port_definition_format(own, msg);
            const std::string head = "WE" + NUL + "00" + NUL + "CD" + NUL + "03" + "DEBUG~" + NUL + "01";
            ASSERT_GT(n, head.size() + 2);
            EXPECT_EQ(std::string(msg, head.size() + 2), head + "ff") << list;
          }
        },
        &output);
    const std::string line = "webcom unknown device class " + std::to_string(c.model) + " ";
    size_t said = 0;
    for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) ++said;
    EXPECT_EQ(said, c.said) << output;
  }
}

}  // namespace QMX_UNITY_ID
