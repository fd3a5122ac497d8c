// The EOS-2000 router driver in the real program, configured over its console as a user
// configures it: the controller's address and the handshake through the two system
// variables, a TALIA router with station address 3 on serial port 3 (ttyXR8, a pty
// played by a strict fake controller), an output "CAM 3[2]", and a TSL 5.0 display
// reading that output's crosspoint. The unit asks for the three tables addressed to
// station 7, maps the output by its name, reports its source by name to the display,
// follows a crosspoint record, and polls the output after quiet passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_eos_controller.h"
#include "support/fake_serial_line.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeEosController;
using qmxtest::FakeUdpDisplay;
using Bytes = FakeEosController::Bytes;

const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kRouterDevice[] = "ttyXR8";  // logical port 3
constexpr uint8_t kController = 7;
constexpr uint8_t kUnit = 3;

template <class Pred>
bool wait_until(Pred pred, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (pred()) return true;
    usleep(50 * 1000);
  }
  return pred();
}

// A serial router with its station address (address 1, 8 hex) on port digit `port`.
std::string dr_serial_address(const std::string& name, unsigned model, char port, unsigned address, int inputs,
                              int outputs) {
  return std::string("DR") + "1" + port + e2e::hex(address, 8) + "00000000" + e2e::hex(model, 2) +
         e2e::hex(static_cast<unsigned>(inputs), 3) + e2e::hex(static_cast<unsigned>(outputs), 3) + name + '\0' + '\0';
}

// What the controller has seen: the functions of the requests, the bytes and the errors.
std::string seen(FakeEosController& controller) {
  std::string text = "requests:";
  for (const auto& q : controller.requests()) text += " " + e2e::hex(q.fnc, 2);
  text += "; bytes " + std::to_string(controller.received().size()) + ", protocol errors " +
          std::to_string(controller.protocol_errors()) + "\n";
  return text;
}

TEST(Eos2000, TablesAreLoadedOutputsMappedByNameAndSourcesReported) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeEosController controller(kController, kUnit);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && controller.ok() && display.bound());
    controller.mnemonic(0, "CAM#");
    controller.mnemonic(1, "VTR#");
    controller.num_vinput(10);
    controller.input_label(0, 1, 0);  // VTR 1
    controller.input_label(1, 1, 4);  // VTR 5
    controller.output_label(5, 0, 2);  // CAM 3
    controller.route(5, 1, 0);         // CAM 3 level 2 <- VTR 1

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kRouterDevice, controller.slave_path()}}));

    // Port 4 of the variables is logical port 3.
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_EOS2000_CTLADDR", "4 7")));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_EOS2000_HANDSHAKE", "4 OFF")));
    ASSERT_TRUE(console.send_message(dr_serial_address("EOS", 17, '3', kUnit, 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("EOS", "CAM3", "CAM 3[2]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(
        e2e::sc(1, "IF(EQ(XPT('EOS::CAM 3[2]'),'EOS::VTR 1[2]'),AC(1)AC(1)'EOS VTR1',AC(2)AC(2)'EOS OTHER')")));

    // The table requests, addressed to station 7, in order, and the first one whole.
    ASSERT_TRUE(wait_until([&] { return controller.count(0x74) >= 1; }, 30000))
        << seen(controller) << unit.log_tail();
    const Bytes first = FakeEosController::frame(kController, kUnit, 0x08, 0, {});
    const Bytes wire = controller.received();
    ASSERT_GE(wire.size(), first.size());
    EXPECT_EQ(first, Bytes(wire.begin(), wire.begin() + static_cast<long>(first.size())));
    const auto requests = controller.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(0x08, requests[0].fnc);
    EXPECT_EQ(0x0C, requests[1].fnc);
    EXPECT_EQ(0x74, requests[2].fnc);

    // The source of CAM 3[2] reaches the display's report by its name.
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(1)AC(1)EOS VTR1"), 60000))
        << console.received() << unit.log_tail();
    // A crosspoint record from the controller changes it.
    controller.route(5, 1, 1);
    ASSERT_TRUE(controller.send_frame(0x01, 1, controller.xpoint_record(5)));
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(2)AC(2)EOS OTHER"), 30000))
        << console.received() << unit.log_tail();

    // Quiet passes bring status requests of virtual output 5.
    ASSERT_TRUE(wait_until([&] { return controller.count(0x00) >= 1; }, 30000)) << unit.log_tail();
    for (const auto& q : controller.requests()) {
      if (q.fnc == 0x00) {
        EXPECT_EQ(Bytes({0, 5}), q.data);
      }
    }

    EXPECT_EQ(controller.protocol_errors(), 0);
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
