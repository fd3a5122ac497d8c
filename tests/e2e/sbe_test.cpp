// A Sony SBE router control system in the real program, configured over the console as
// a user configures it: a "SONY-SBE" router at the fake device's address (station id
// 8), two outputs, an input, an output control record that wants the input on the
// first output, and the router's preferences with a 5 s heartbeat. The strict fake
// device on 127.0.0.1:8004 polls with DP and acknowledges what the unit sends. Shown on
// the wire both ways: the unit acknowledges the device's frames, asks for the tables
// after it connects, takes the table packets in, sends heartbeats, the output control's
// take leaves at a DP as command 1 with table indices, and a descriptive name from the
// device is stored as the router's name record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_sbe_device.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeSbeDevice;
using qmxtest::SbePages;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// A SONY-SBE router (model 40 = 0x28) of this unit at 127.0.0.1 with station id 8.
std::string dr_sbe(const std::string& name) {
  return std::string("DR") + "10" + "7F000001" + "00000008" + "28" + "020" + "020" + name + '\0' + '\0';
}

// Types CAM and VTR, levels VID and AUD; destinations CAM001 and CAM002 on VID at
// crosspoint indices 0 and 1; sources VTR001-VTR008 at 0-7; CAM001 takes VTR002.
SbePages device_tables() {
  SbePages p;
  p.type(0, "CAM");
  p.type(1, "VTR");
  p.level(0, "VID");
  p.level(1, "AUD");
  p.dest(0, 0, 1, 0, 0x01);
  p.dest(1, 0, 2, 1, 0x01);
  for (int i = 0; i < 8; ++i) p.source(i, 1, i + 1, i);
  p.crosspoint(0, 0, 1);
  return p;
}

const std::string kAk = bytes({0x00, 0x06, 0x00, 0x00, 0x24, 0x08, 0x00, 0x00});

size_t index_of(const std::vector<std::string>& frames, const std::function<bool(const std::string&)>& pred,
                size_t from = 0) {
  for (size_t i = from; i < frames.size(); ++i)
    if (pred(frames[i])) return i;
  return frames.size();
}

TEST(Sbe, TablesHeartbeatsTakeAndNameRecord) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeSbeDevice device;
    ASSERT_TRUE(device.ok());
    device.poll(100);
    Unit unit;
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_PREFS_SBE", "HbTime=5000;")));
    ASSERT_TRUE(console.send_message(dr_sbe("SBE")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("SBE", "CAM001[VID]", "CAM001[VID]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("SBE", "$CAM002[VID]", "$CAM002[VID]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("SBE", "VTR005", "VTR005")));

    // The unit connects and, some time later, asks for the tables.
    ASSERT_TRUE(e2e::wait_for([&] { return device.connected(); }, 30000)) << unit.log_tail();
    ASSERT_TRUE(e2e::wait_for([&] { return device.count_type(38) >= 1; }, 30000)) << unit.log_tail();
    // The device goes on line (acknowledged) and sends both pages.
    ASSERT_TRUE(device.send(FakeSbeDevice::frame(34)));
    const std::vector<std::string> packets = FakeSbeDevice::table_packets(device_tables(), 1000);
    for (const std::string& packet : packets) ASSERT_TRUE(device.send(packet));
    // Every frame of the device that wants it is acknowledged: the P1 and each packet.
    EXPECT_TRUE(e2e::wait_for([&] { return device.count_frames(kAk) >= packets.size() + 1; }, 30000))
        << device.count_frames(kAk) << unit.log_tail();

    // The processed tables bind the input, which is asked for its description
    // (destination flag 0, source 5).
    const std::string description = bytes({0x00, 0x0E, 0x00, 0x08, 0x00, 0x08, 0x00, 0x00,
                                           0x01, 0x0C, 0x08, 0x18, 0x01, 0x00, 0x00, 0x05});
    ASSERT_TRUE(e2e::wait_for([&] { return device.count_frames(description) >= 1; }, 30000)) << unit.log_tail();

    // The output control's take leaves at a DP: command 1, destination 1 (index 0),
    // source 5 (index 4), level mask 1 (VID).
    ASSERT_TRUE(console.send_message(e2e::oc_control("SBE", "CAM001[VID]", "sv(*RE,ROC_TAKE)VTR005")));
    const std::string take = bytes({0x00, 0x0D, 0x00, 0x07, 0x00, 0x08, 0x00, 0x00, 0x01, 0x01, 0x08, 0x01, 0x01, 0x00, 0x05});
    ASSERT_TRUE(e2e::wait_for([&] { return device.count_frames(take) >= 1; }, 30000)) << unit.log_tail();

    // Heartbeats while nothing waits, on line: one byte 01.
    const std::string heartbeat = bytes({0x00, 0x07, 0x00, 0x01, 0x20, 0x08, 0x00, 0x00, 0x01});
    EXPECT_TRUE(e2e::wait_for([&] { return device.count_frames(heartbeat) >= 1; }, 20000)) << unit.log_tail();

    // A descriptive name of destination index 0 becomes the short label of CAM001[VID]
    // and is stored as the router's name record.
    const std::string name = FakeSbeDevice::sb(0x0C, 1, bytes({0x1B, 0, 0, 0, 0, 0x01, 0x00, 0x01}) + "Camera One");
    ASSERT_TRUE(device.send(name));
    const std::string record = std::string("SONY-SBE") + '\0' + "SBE" + '\0' + "OCAM001[VID]" + '\0' + "Camera One" + '\0';
    EXPECT_TRUE(unit.file_holds("PD", record, 30000)) << unit.log_tail();

    // Order on the wire: the TR came before any table packet was acknowledged, and the
    // take after the tables.
    const std::vector<std::string> frames = device.frames();
    const size_t tr = index_of(frames, [](const std::string& f) { return f[4] == 38; });
    const size_t first_take = index_of(frames, [&](const std::string& f) { return f == take; });
    EXPECT_LT(tr, first_take);
    EXPECT_EQ(device.protocol_errors(), 0) << device.last_error();
    EXPECT_EQ(device.connections(), 1);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    const std::string log = unit.log();
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << log;
    EXPECT_EQ(e2e::without_start_reports(log).find("SOFTWARE"), std::string::npos) << log;
    EXPECT_EQ(log.find("locklvl"), std::string::npos) << log;
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
