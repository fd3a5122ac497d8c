// The alarm queries in the real program, configured over its console: a KMALMS router
// "ALMNET" on port 3 (ttyXR8) where a fake network master plays controllers "ALM1"
// (channels "CHAN A" and "CHAN B") and "ALM2" (channel "CHAN C"), and TSL 5.0 displays
// whose expressions list and count alarms (ALX) and name a channel (ALN). The status
// reports follow the statuses on the wire (the background walk evaluates every display
// again: ALX registers no dependency), and an input of the alarm router named
// "ALM1:#2" gives channel 2 its labels as override names after the configuration
// timer. About 40 s.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/sony_bus_messages.h"
#include "support/fake_alarm_network.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeAlarmNetwork;
using qmxtest::FakeUdpDisplay;

constexpr char kAlarmQueriesDevice[] = "ttyXR8";  // logical port 3
constexpr unsigned kAlarmQueriesModel = 0x13;

std::string alarm_report(int id, const std::string& text) {
  return e2e::sr_report(id, "D" + std::to_string(id), text);
}

qmxtest::AlarmChannel alarm_channel(const char* name, const char* condition, uint8_t status) {
  qmxtest::AlarmChannel ch{name, 10, {}};
  for (int s = 0; s < 6; ++s) ch.signals.push_back({"S" + std::to_string(s), {}});
  ch.signals[0].conditions = {{condition, status}};
  return ch;
}

TEST(AlarmQueries, ListsCountsAndNamesFollowTheNetworkAndTheOverrideNames) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    const char* const devices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5",
                                   "ttyXR6", "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
    e2e::OtherSerialLines lines(devices);
    FakeAlarmNetwork net(50);
    qmxtest::AlarmController alm1{"ALM1", 0x10, {}};
    alm1.channels.push_back(alarm_channel("CHAN A", "FIRE", 2));
    alm1.channels.push_back(alarm_channel("CHAN B", "FLOOD", 2));
    qmxtest::AlarmController alm2{"ALM2", 0x11, {}};
    alm2.channels.push_back(alarm_channel("CHAN C", "SMOKE", 1));
    net.add(alm1);
    net.add(alm2);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && net.ok() && display.bound());

    Unit unit("serial_enable=on\ntly_bgnd_full_eval=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kAlarmQueriesDevice, net.slave_path()}}));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("ALMNET", kAlarmQueriesModel, '3', 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("ALMNET", "C1", "ALM1")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("ALMNET", "C2", "ALM2")));
    // The queries register no dependency: a display's first evaluation reads the model as
    // it is then. So the displays come once both controllers are configured and their
    // channel statuses asked for.
    const auto status_asked = [&](uint8_t addr) {
      for (const std::vector<uint8_t>& f : net.frames())
        if (f.size() >= 8 && f[1] == addr && f[4] == 0xF6 && f[6] == 0x4E) return true;
      return false;
    };
    ASSERT_TRUE(e2e::wait_for([&] { return status_asked(0x10) && status_asked(0x11); }, 120000))
        << unit.log_tail() << net.protocol_errors();
    const std::vector<std::string> expressions = {
        "ALX('ALM1','','','','A','0')",
        "ALX('ALM1','','','',', A','0')",
        "ALX('','','','','AN:ALARM ;P:OLD ','1')",
        "ALN('ALM1','#2','','','')",
        "ALX('ALM1','','','','X','0')",
        "'['ALX('ALM1','','','','A','2')']'",
    };
    for (size_t i = 0; i < expressions.size(); ++i) {
      const int id = static_cast<int>(i + 1);
      ASSERT_TRUE(console.send_message(e2e::sd_tsl5(id, display.port(), "D" + std::to_string(id))));
      ASSERT_TRUE(console.send_message(e2e::sc(id, expressions[i])));
    }

    // Both controllers configured and read: the lists, the count and the name.
    EXPECT_TRUE(console.receives(alarm_report(1, "12"), 60000)) << console.received() << unit.log_tail();
    EXPECT_TRUE(console.receives(alarm_report(2, "1, 2"), 30000)) << console.received();
    EXPECT_TRUE(console.receives(alarm_report(3, "ALARM ALM1OLD ALM2"), 30000)) << console.received();
    EXPECT_TRUE(console.receives(alarm_report(4, "CHAN B"), 30000)) << console.received();
    EXPECT_TRUE(console.receives(alarm_report(5, "ALXbadMask"), 30000)) << console.received();
    EXPECT_TRUE(console.receives(alarm_report(6, "[]"), 30000)) << console.received();

    // FIRE back to normal, SMOKE a new alarm: the statuses on the wire change the texts.
    net.set_status("ALM1", 0, 0, 0, 0);
    net.set_status("ALM2", 0, 0, 0, 3);
    EXPECT_TRUE(console.receives(alarm_report(1, "2"), 30000)) << console.received() << unit.log_tail();
    EXPECT_TRUE(console.receives(alarm_report(2, "2"), 30000)) << console.received();
    EXPECT_TRUE(console.receives(alarm_report(3, "ALARM ALM1ALARM ALM2"), 30000)) << console.received();

    // An input of the alarm router named "ALM1:#2" and its labels: channel 2's override
    // names, applied when the port's configuration timer runs out.
    ASSERT_TRUE(console.send_message(e2e::ri_input("ALMNET", "I1", "ALM1:#2")));
    ASSERT_TRUE(console.send_message(e2e::io_labels("SN", "ALMNET", "I1", "B SHORT", "B LONG")));
    EXPECT_TRUE(console.receives(alarm_report(6, "[B SHORT]"), 30000)) << console.received() << unit.log_tail();

    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
