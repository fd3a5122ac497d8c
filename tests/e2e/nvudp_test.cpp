// An NVISION router over UDP in the real program, configured over its console as a user
// configures it: a router with a main and a backup address in the fake router's own
// network namespace (joined to the unit's by a veth pair, since the unit's shared
// socket holds *:5194), an output, an input, an output control record that wants the
// input on the output, and a display whose expression reads a crosspoint the router
// reports. The strict fake router sends from port 5194 of its addresses: the unit's
// destination request arrives, the router's status reaches the display, the output
// control's wish leaves as a take, and with the main address silent the next request
// goes to the backup.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_nvision_udp.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeNvisionUdp;

// An NVISION UDP router (model 58 = 0x3A) of this unit (interface 1, port 0) at main
// 10.77.0.1 and backup 10.77.0.2: 32 inputs and outputs, its name, no format.
std::string dr_nvudp(const std::string& name) {
  return std::string("DR") + "10" + "0A4D0001" + "0A4D0002" + "3A" + "020" + "020" + name + '\0' + '\0';
}
// Outputs and inputs named as their device names.
std::string ro_output(const std::string& router, const std::string& device) {
  return e2e::ro_output(router, device, device);
}
std::string ri_input(const std::string& router, const std::string& device) {
  return e2e::ri_input(router, device, device);
}

std::vector<FakeNvisionUdp::Datagram> of_command(FakeNvisionUdp& fake, uint32_t command, uint32_t destination) {
  std::vector<FakeNvisionUdp::Datagram> out;
  for (auto& d : fake.received())
    if (d.words[3] == command && d.words[command == 0x5E ? 5 : 8] == destination) out.push_back(d);
  return out;
}

TEST(Nvudp, RequestStatusTakeAndTheMoveToTheBackup) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeNvisionUdp router("nve", "10.77.0.10/24", "10.77.0.1", "10.77.0.2");
    qmxtest::FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(router.ready() && display.bound());
    const uint32_t unit_address = FakeNvisionUdp::address_of("10.77.0.10");
    Unit unit;
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    ASSERT_TRUE(console.send_message(dr_nvudp("NV")));
    ASSERT_TRUE(console.send_message(ro_output("NV", "005[2]")));
    ASSERT_TRUE(console.send_message(ro_output("NV", "006[2]")));
    ASSERT_TRUE(console.send_message(ri_input("NV", "012[2]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "IF(EQ(XPT('NV::006[2]'),'NV::013[2]'),'N13','N--')")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("NV", "005[2]", "sv(*RE,ROC_TAKE)012[2]")));

    // The request for the new output 005[2], to the main address.
    ASSERT_TRUE(e2e::wait_for([&] { return !of_command(router, 0x5E, 5).empty(); }, 30000)) << unit.log_tail();
    const auto request = of_command(router, 0x5E, 5)[0];
    EXPECT_EQ(request.to, 0);
    EXPECT_EQ(request.words, (std::vector<uint32_t>{12, request.words[1], 7, 0x5E, 2, 5, 1}));

    // The router reports 005[2] and 006[2]; 006[2] reaches the display.
    ASSERT_TRUE(router.send(0, unit_address, 5194, router.dest_status(2, 5, 2, {11, 13})));
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "N13"), 60000)) << console.received() << unit.log_tail();

    // The output control wants 012[2] on 005[2]: a 9-word take to the main address.
    ASSERT_TRUE(e2e::wait_for([&] { return !of_command(router, 0x50, 5).empty(); }, 30000)) << unit.log_tail();
    const auto take = of_command(router, 0x50, 5)[0];
    EXPECT_EQ(take.to, 0);
    EXPECT_EQ(take.words, (std::vector<uint32_t>{12, take.words[1], 9, 0x50, 1, 2, 0xF000, 12, 5}));
    // One sequence across requests and takes: the numbers follow one another.
    std::vector<uint32_t> sequence;
    for (const auto& d : router.received()) sequence.push_back(d.words[1]);
    std::sort(sequence.begin(), sequence.end());
    for (size_t i = 1; i < sequence.size(); ++i) EXPECT_EQ(sequence[i], sequence[i - 1] + 1) << i;

    // The main falls silent while the backup keeps reporting: a new output's request
    // goes to the backup.
    router.mute(0, true);
    for (int i = 0; i < 6; ++i) {
      router.send(1, unit_address, 5194, router.dest_status(2, 6, 1, {13}));
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    ASSERT_TRUE(console.send_message(ro_output("NV", "007[2]")));
    ASSERT_TRUE(e2e::wait_for([&] {
      router.send(1, unit_address, 5194, router.dest_status(2, 6, 1, {13}));
      return !of_command(router, 0x5E, 7).empty();
    }, 30000)) << unit.log_tail();
    EXPECT_EQ(of_command(router, 0x5E, 7)[0].to, 1);

    EXPECT_EQ(router.protocol_errors(), 0) << router.last_error();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
