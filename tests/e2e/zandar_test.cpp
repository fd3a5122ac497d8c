// A Zandar multiviewer driven by the real program, configured over its console: one
// unit with its serial ports on, port 3 (ttyXR8) played by a fake Zandar that answers
// every command with its prompt, the other devices silent lines. Two PIPs of layout
// "Quad" and the layout as input 1 of the internal router "ZANDAR2". After the 20 s
// start-up the link is polled and no PIP text goes out while no layout is shown; a
// crosspoint request on the External Interface Port taking "Quad" to the port's output
// shows the layout and both PIPs; a new expression reaches its PIP through the tally
// task; the message flag "EO" stops the polls; a deleted PIP's label is cleared.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "e2e/displays_messages.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/extport_client.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_peer.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::RawClient;
using e2e::Unit;
using qmxtest::FakePeer;

const char* const kZandarOtherDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2",  "ttyXR3",  "ttyXR4",  "ttyXR5",
                                           "ttyXR6", "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kZandarDevice[] = "ttyXR8";
const std::string kZandarPoll = "ECHO_OFF\r";
const std::string kZandarNul(1, '\0');

// A Zandar display of type "6" on serial port 3; size "00" deletes it.
std::string zandar_sd(const std::string& address, const std::string& name, const std::string& size = "10") {
  return std::string("SD") + "1" + "3" + address + '\0' + "6" + "00" + size + name + '\0';
}

TEST(Zandar, LayoutSwitchShowsThePipsAndTheirChangesThroughTheRealProgram) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kZandarOtherDevices);
    std::unique_ptr<FakePeer> mv = FakePeer::pty();
    ASSERT_TRUE(lines.ok() && mv->ok());
    mv->script("\r", [](const std::string&) { return std::string("\r\n>"); });
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kZandarDevice, mv->slave_path()}}));

    ASSERT_TRUE(console.send_message(zandar_sd("0011", "Quad::1")));
    ASSERT_TRUE(console.send_message(zandar_sd("0021", "Quad::2")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0011", "AC(84)'CAM 1'")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0021", "'CAM 2'")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("ZANDAR2", "Quad", "001[1]")));

    // After the start-up phase the link is polled; no layout is shown, so no PIP text.
    ASSERT_TRUE(mv->wait_for(kZandarPoll, 45000, 3)) << mv->received() << unit.log_tail();
    EXPECT_EQ(mv->count_of("PIP_"), 0u) << mv->received();
    EXPECT_EQ(mv->count_of("DISPLAY"), 0u) << mv->received();

    // "Quad" taken to the port's output on the plain port: the output bears the name of
    // the serial port (port 3 is "COM04").
    RawClient ext(10002);
    ASSERT_TRUE(ext.connect()) << unit.log_tail();
    const std::string output = "COM04";
    ASSERT_TRUE(ext.send("DO001ZANDAR2" + kZandarNul + output + kZandarNul + "Quad" + kZandarNul + "\x03"));
    const std::string shown = "DISPLAY Quad\r";
    const std::string pip1 = "PIP_TXT_SET 1 'CAM 1' 0x54 0xf8\r";
    const std::string pip2 = "PIP_TXT_SET 2 'CAM 2' 0x0f 0xf8\r";
    ASSERT_TRUE(mv->wait_for(pip2, 20000)) << mv->received() << unit.log_tail();
    {
      const std::string wire = mv->received();
      const size_t at_display = wire.find(shown);
      ASSERT_NE(at_display, std::string::npos) << wire;
      const size_t at_pip1 = wire.find(pip1, at_display);
      ASSERT_NE(at_pip1, std::string::npos) << wire;
      EXPECT_LT(at_pip1, wire.find(pip2, at_display)) << wire;
    }

    // A new expression reaches its PIP through the tally task.
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0011", "'CAM 9'")));
    // (The console's status reports tell, on a failure, whether the new result was reached.)
    EXPECT_TRUE(mv->wait_for("PIP_TXT_SET 1 'CAM 9' 0x0f 0xf8\r", 20000))
        << mv->received() << "\nconsole: " << e2e::printable(console.received()) << unit.log_tail();

    // The message flag "EO" stops the polls.
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_ZANDAR_MSGFLAG", "EO")));
    // (A poll already on its way when the flag lands may still go out.)
    const size_t polls = mv->count_of(kZandarPoll);
    EXPECT_FALSE(mv->wait_for(kZandarPoll, 4000, polls + 2)) << mv->received();

    // The deleted PIP's label is cleared.
    ASSERT_TRUE(console.send_message(zandar_sd("0021", "Quad::2", "00")));
    EXPECT_TRUE(mv->wait_for("PL_NAME 2 " + std::string(15, ' ') + "\r", 20000)) << mv->received() << unit.log_tail();

    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
