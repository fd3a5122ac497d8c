// Kaleido multiviewers over serial in the real program, configured over its console as
// a user configures them: one unit with its serial ports on, port 3 (ttyXR8) played by
// a strict fake multiviewer that answers every good frame and every sync with ACK, the
// other devices silent lines. Two windows on port 3, "12::W1" and "W2"; the layout
// shown is routed on the driver's internal router "KALEIDO2" by an output control of
// the port's output on the variable $LAYOUT. On the wire, byte for byte: the sync of
// the first refresh, the layout LY12, the windows' colours and texts, a window's
// commands again when its expression changes, the layout "StudioA" with LN, the
// answers to the multiviewer's own frames, and the blanking of each removed window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/displays_messages.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_kaleido.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeKaleido;

const char* const kKaleidoOtherDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2",  "ttyXR3",  "ttyXR4",  "ttyXR5",
                                            "ttyXR6", "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kKaleidoDevice[] = "ttyXR8";

// A window's removal: the SD record with size 0.
std::string kaleido_sd_delete(const std::string& address, const std::string& name) {
  return std::string("SD") + "13" + address + '\0' + "7" + "00" + "00" + name + '\0';
}

// The index of the first payload equal to `payload` at or after `from`; npos when none.
size_t kaleido_find(const std::vector<std::string>& payloads, const std::string& payload, size_t from = 0) {
  for (size_t i = from; i < payloads.size(); ++i)
    if (payloads[i] == payload) return i;
  return std::string::npos;
}

std::string kaleido_wire(FakeKaleido& mv) {
  std::string out;
  for (const std::string& item : mv.items()) out += "\n  " + e2e::printable(item);
  return out;
}

TEST(KaleidoSerial, WindowsLayoutsAndRemovalsOnTheWire) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kKaleidoOtherDevices);
    FakeKaleido mv;
    ASSERT_TRUE(lines.ok() && mv.ok());
    // The frames byte for byte.
    ASSERT_EQ(FakeKaleido::hex(FakeKaleido::frame("TCW1 16 ")), "02 54 43 57 31 20 31 36 20 33 41 04");
    ASSERT_EQ(FakeKaleido::hex(FakeKaleido::frame("TBW1 13 ")), "02 54 42 57 31 20 31 33 20 33 45 04");
    ASSERT_EQ(FakeKaleido::hex(FakeKaleido::frame("SXW1 \"Name\" ")), "02 53 58 57 31 20 22 4E 61 6D 65 22 20 43 38 04");
    ASSERT_EQ(FakeKaleido::hex(FakeKaleido::frame("LY12 ")), "02 4C 59 31 32 20 44 38 04");
    const std::string studio = std::string("LN\"StudioA") + '\0' + "\" ";
    ASSERT_EQ(FakeKaleido::hex(FakeKaleido::frame(studio)), "02 4C 4E 22 53 74 75 64 69 6F 41 00 22 20 34 39 04");
    const std::string blank_w1 = "SXW1 \"" + std::string(35, ' ') + "\" ";
    const std::string blank_w2 = "SXW2 \"" + std::string(35, ' ') + "\" ";
    const std::string blank_frame = FakeKaleido::frame(blank_w1);
    ASSERT_EQ(FakeKaleido::hex(blank_frame.substr(blank_frame.size() - 5)), "22 20 45 39 04");

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kKaleidoDevice, mv.slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::sd_serial('3', "0011", "7", "", "12::W1")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('3', "0021", "7", "", "W2")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0011", "AC(33)'Name'")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("KALEIDO2", "12", "12")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("KALEIDO2", "StudioA", "StudioA")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("KALEIDO2", "COM04", "V('$LAYOUT')")));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("$LAYOUT", "12")));

    // After the driver's 20 s start-up: the sync, the layout, then every window of the
    // current and the default layout.
    ASSERT_TRUE(mv.wait_payload("SXW2 \"\" ", 60000)) << kaleido_wire(mv) << unit.log_tail();
    {
      const std::vector<std::string> items = mv.items();
      ASSERT_FALSE(items.empty());
      EXPECT_EQ(items[0], std::string(1, FakeKaleido::SYN)) << kaleido_wire(mv);
      const std::vector<std::string> p = mv.payloads();
      const size_t ly = kaleido_find(p, "LY12 ");
      ASSERT_NE(ly, std::string::npos) << kaleido_wire(mv) << unit.log_tail(20000);
      const std::vector<std::string> windows = {"TCW1 16 ", "TBW1 13 ", "SXW1 \"Name\" ",
                                                "TCW2 13 ", "TBW2 1 ",  "SXW2 \"\" "};
      ASSERT_GE(p.size(), ly + 1 + windows.size()) << kaleido_wire(mv);
      for (size_t i = 0; i < windows.size(); ++i) EXPECT_EQ(p[ly + 1 + i], windows[i]) << i << kaleido_wire(mv);
    }
    // The console's status report renders the window's text.
    const std::string report = e2e::sr_serial('3', "0011", "12::W1", "AJ(1)AC(1)Name");
    EXPECT_TRUE(FakeKaleido::wait([&] { return console.received().find(report) != std::string::npos; }, 10000))
        << e2e::printable(console.received());

    // A replaced expression sends W1's three commands again.
    const size_t before = mv.payloads().size();
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "0011", "AC(2)'Other'")));
    ASSERT_TRUE(mv.wait_payload("SXW1 \"Other\" ", 20000)) << kaleido_wire(mv);
    {
      const std::vector<std::string> p = mv.payloads();
      const size_t sx = kaleido_find(p, "SXW1 \"Other\" ", before);
      ASSERT_NE(sx, std::string::npos);
      ASSERT_GE(sx, 2u);
      EXPECT_EQ(p[sx - 2], "TCW1 13 ") << kaleido_wire(mv);
      EXPECT_EQ(p[sx - 1], "TBW1 1 ") << kaleido_wire(mv);
    }

    // Another layout name is announced with LN, its NUL included.
    ASSERT_TRUE(console.send_message(e2e::vc_variable("$LAYOUT", "StudioA")));
    ASSERT_TRUE(mv.wait_payload(studio, 20000)) << kaleido_wire(mv) << unit.log_tail();

    // The multiviewer's own frames: a bad checksum is refused, the next good one taken.
    std::string bad = FakeKaleido::frame("ER1 ");
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    ASSERT_TRUE(mv.send(bad));
    ASSERT_TRUE(FakeKaleido::wait([&] { return mv.answers().find(FakeKaleido::NAK) != std::string::npos; }, 10000));
    ASSERT_TRUE(mv.send(FakeKaleido::frame("OK1 ")));
    ASSERT_TRUE(FakeKaleido::wait([&] { return mv.answers().find(FakeKaleido::ACK) != std::string::npos; }, 10000));
    EXPECT_EQ(mv.answers(), std::string("\x15\x06", 2));

    // Back to the layout of W1, then removing W2, and W1 (the port's last window):
    // each is blanked, the last one before the port closes.
    ASSERT_TRUE(console.send_message(e2e::vc_variable("$LAYOUT", "12")));
    ASSERT_TRUE(mv.wait_payload("LY12 ", 20000, 2)) << kaleido_wire(mv);
    ASSERT_TRUE(console.send_message(kaleido_sd_delete("0021", "W2")));
    ASSERT_TRUE(mv.wait_payload(blank_w2, 20000)) << kaleido_wire(mv) << unit.log_tail();
    ASSERT_TRUE(console.send_message(kaleido_sd_delete("0011", "12::W1")));
    ASSERT_TRUE(mv.wait_payload(blank_w1, 20000)) << kaleido_wire(mv) << unit.log_tail();

    EXPECT_EQ(mv.errors(), 0u) << kaleido_wire(mv);
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
