// The paged debug console of a running unit, driven from the remote terminal on port
// 10001 as an engineer drives it: page-type and page keys, the flags page showing a
// flag the configuration set through _SYSVAR_DEBUG_FLAG, and the context dump's
// router output names in the debug file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_messages.h"
#include "dbgcon_screen.h"
#include "e2e_unit.h"
#include "keywords_messages.h"
#include "serialrouter_messages.h"
#include "support/tcp_text_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::TcpTextClient;

using e2e::image_shows;
using e2e::image_text;
using e2e::kVt100Start;
using e2e::last_image;
constexpr int kCtrlPgDn = 1118;

TEST(DebugConsole, PagesKeysFlagsAndNameDumpFromTheRemoteTerminal) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    // A router with two named outputs, and debug flag 44 set by the configuration.
    e2e::Console console;
    ASSERT_TRUE(console.connect());
    // The debug port device starts the paged console.
    ASSERT_TRUE(console.send_message(e2e::dr_serial("DBG", 92, '1', 0, 0)));
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("HUB", 4, 4, 9990)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("HUB", "OUT1", "CAM1")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("HUB", "OUT2", "CAM2")));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_DEBUG_FLAG", "44,1 200,1")));
    ASSERT_TRUE(unit.file_holds("RO", "OUT2", 20000)) << unit.log_tail();
    ASSERT_TRUE(unit.file_holds("VC", "_SYSVAR_DEBUG_FLAG", 20000)) << unit.log_tail();

    TcpTextClient term(10001);
    ASSERT_TRUE(term.connected());
    ASSERT_NE(term.read_until(kVt100Start, 10000).find(kVt100Start), std::string::npos);

    // Ctrl+PgDn twice: Help (no page drawn yet), then the debug flags, page 1 of 10.
    size_t from = term.text().size();
    ASSERT_TRUE(term.send_text(e2e::terminal_key(kCtrlPgDn) + e2e::terminal_key(kCtrlPgDn)));
    ASSERT_TRUE(image_shows(term, from, 0, "Debug flags ", 15000)) << term.text().substr(from, 4000);
    EXPECT_TRUE(image_shows(term, from, 0, "page 1   of 10 ", 5000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 2, "Debug channel (arrow keys,home)", 5000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 3, "Debug index   (F2,Enter)", 5000)) << image_text(term, from);

    // "p", "3", Enter: page 3 shows flag 44 on, set by the configuration.
    from = term.text().size();
    ASSERT_TRUE(term.send_text("p3\r"));
    ASSERT_TRUE(image_shows(term, from, 0, "page 3   of 10 ", 15000)) << image_text(term, from);
    // The page is drawn row by row after its title: its flag rows are read once drawn.
    EXPECT_TRUE(image_shows(term, from, 17, "C - Enable Task Checking", 15000)) << image_text(term, from);
    EXPECT_TRUE(e2e::wait_for(
        [&] {
          term.read_until("\x01never", 100, term.text().size());
          const std::vector<std::string> now = last_image(term.text(), from);
          return now.size() >= 24 && now[17].substr(33, 3) != "   " && now[18].substr(33, 3) != "   ";
        },
        15000))
        << image_text(term, from);
    const std::vector<std::string> rows = last_image(term.text(), from);
    ASSERT_GE(rows.size(), 24u);
    EXPECT_EQ(rows[0].substr(0, 12), "Debug flags ");
    EXPECT_EQ(rows[17].substr(0, 24), "C - Enable Task Checking") << image_text(term, from);
    EXPECT_EQ(rows[17].substr(33, 3), "001") << image_text(term, from);
    EXPECT_EQ(rows[18].substr(33, 3), "000") << image_text(term, from);

    // "c" on this page switches flag 44 off again.
    from = term.text().size();
    ASSERT_TRUE(term.send_text("c"));
    EXPECT_TRUE(e2e::wait_for(
        [&] {
          term.read_until("\x01never", 100, term.text().size());
          const std::vector<std::string> now = last_image(term.text(), from);
          return now.size() >= 24 && now[17].substr(33, 3) == "000";
        },
        15000))
        << image_text(term, from);

    // Ctrl+X: the context dump writes the router output names into the debug file.
    ASSERT_TRUE(term.send_text("\x18"));
    const std::string debug_file = unit.root() + "/home/QMXLOG/debug.txt";
    EXPECT_TRUE(e2e::wait_for(
        [&] { return e2e::read_file(debug_file).find("\nop x0001,001 HUB::") != std::string::npos; }, 15000))
        << e2e::read_file(debug_file).substr(0, 3000);
    const std::string dump = e2e::read_file(debug_file);
    EXPECT_NE(dump.find("\n\nROUTER OUTPUT NAMES: "), std::string::npos);
    EXPECT_NE(dump.find("\nop x0000,000 HUB::"), std::string::npos) << dump.substr(0, 3000);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

}  // namespace

namespace {

TEST(DebugConsole, RouterPagesShowTheConfiguredRouterAndItsOutputs) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    e2e::Console console;
    ASSERT_TRUE(console.connect());
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("HUB", 4, 4, 9990)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("HUB", "OUT1", "CAM1")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("HUB", "IN1", "VTR1")));
    ASSERT_TRUE(unit.file_holds("RI", "IN1", 20000)) << unit.log_tail();

    TcpTextClient term(10001);
    ASSERT_TRUE(term.connected());
    ASSERT_NE(term.read_until(kVt100Start, 10000).find(kVt100Start), std::string::npos);
    // Types 1-10 and 12 are on at start, 11 is not: twelve steps reach the routers.
    std::string keys;
    for (int i = 0; i < 12; ++i) keys += e2e::terminal_key(kCtrlPgDn);
    size_t from = term.text().size();
    ASSERT_TRUE(term.send_text(keys));
    ASSERT_TRUE(image_shows(term, from, 0, "Routers ", 15000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 3, "1: HUB:", 5000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 3, " model 68 ", 5000)) << image_text(term, from);

    from = term.text().size();
    ASSERT_TRUE(term.send_text(e2e::terminal_key(kCtrlPgDn)));
    ASSERT_TRUE(image_shows(term, from, 0, "Router outputs - Status", 15000)) << image_text(term, from);
    // Output 0 of the hub with both names; the hub has not answered, so no status yet.
    EXPECT_TRUE(image_shows(term, from, 2, "000: HUB PRI:OUT1 SEC:CAM1 <status ?>", 5000)) << image_text(term, from);
    from = term.text().size();
    ASSERT_TRUE(term.send_text(" "));
    ASSERT_TRUE(image_shows(term, from, 0, "Router outputs - OverRides", 15000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 2, "000: HUB PRI:OUT1 SEC:CAM1 styl=", 5000)) << image_text(term, from);
    from = term.text().size();
    ASSERT_TRUE(term.send_text(e2e::terminal_key(kCtrlPgDn)));
    ASSERT_TRUE(image_shows(term, from, 0, "Router inputs  - Overrides", 15000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 2, "000: HUB PRI:IN1 SEC:VTR1 LON:<> SHO:<> NO SIGNAL", 5000))
        << image_text(term, from);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

}  // namespace

namespace {

TEST(DebugConsole, StatusDeviceSignalTallyAreaVariableAndTallyQueuePagesShowTheConfiguration) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    // The tally-queue page is off at start; the option makes it selectable.
    Unit unit("debug_page_type=39,on\n");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    e2e::Console console;
    ASSERT_TRUE(console.connect());
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, 9876, "D1")));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("DBGVAR1", "HELLO")));
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("HUB", 4, 4, 9990)));
    ASSERT_TRUE(console.send_message(e2e::ri_input("HUB", "IN1", "VTR1")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("HUB", "OUT1", "CAM1")));
    ASSERT_TRUE(console.send_message(e2e::ds_signal("SIG1", '0', "HUB", "OUT1", {{"HUB", "IN1"}})));
    ASSERT_TRUE(unit.file_holds("DS", "SIG1", 20000)) << unit.log_tail();
    ASSERT_TRUE(unit.file_holds("SD", "D1", 20000)) << unit.log_tail();
    ASSERT_TRUE(unit.file_holds("RI", "IN1", 20000)) << unit.log_tail();
    ASSERT_TRUE(unit.file_holds("VC", "DBGVAR1", 20000)) << unit.log_tail();

    TcpTextClient term(10001);
    ASSERT_TRUE(term.connected());
    ASSERT_NE(term.read_until(kVt100Start, 10000).find(kVt100Start), std::string::npos);
    // Types 1-10 are on at start, 11 is not: eleven steps reach the status devices.
    std::string keys;
    for (int i = 0; i < 11; ++i) keys += e2e::terminal_key(kCtrlPgDn);
    size_t from = term.text().size();
    ASSERT_TRUE(term.send_text(keys));
    ASSERT_TRUE(image_shows(term, from, 0, "Status devices (sp,<>,hm,+,-)", 15000)) << image_text(term, from);
    // "+" steps through the port handles until the display's port is on show; a
    // handle without a port keeps the page waiting.
    bool shown = false;
    for (int i = 0; i < 12 && !shown; ++i) {
      shown = image_shows(term, from, 2, ":D1 ", 1500);
      if (!shown) {
        ASSERT_TRUE(term.send_text("+"));
      }
    }
    ASSERT_TRUE(shown) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 2, "000:", 5000)) << image_text(term, from);
    // Space twice: view 2 with the full index, id, refresh count and flags.
    from = term.text().size();
    ASSERT_TRUE(term.send_text("  "));
    ASSERT_TRUE(image_shows(term, from, 2, " idx ", 15000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 2, " ref 0", 5000)) << image_text(term, from);
    // View 3: the type, base, size, address and port of the display.
    from = term.text().size();
    ASSERT_TRUE(term.send_text(" "));
    ASSERT_TRUE(image_shows(term, from, 2, "ipa 7f000001 ipp 9876", 15000)) << image_text(term, from);

    // Four steps on: the signals, the signal with its source output and its input.
    keys.clear();
    for (int i = 0; i < 4; ++i) keys += e2e::terminal_key(kCtrlPgDn);
    from = term.text().size();
    ASSERT_TRUE(term.send_text(keys));
    ASSERT_TRUE(image_shows(term, from, 0, "Signals", 15000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 2, "001: 000: SIG1 type ", 5000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 3, "   output HUB::PRI OUT1", 5000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 4, "   input  HUB::PRI IN1", 5000)) << image_text(term, from);

    // One step on: the tally areas, area 0's outputs by tally type.
    keys = e2e::terminal_key(kCtrlPgDn);
    from = term.text().size();
    ASSERT_TRUE(term.send_text(keys));
    ASSERT_TRUE(image_shows(term, from, 0, "Tally Areas ", 15000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 2, "area=00 type=00 op=", 5000)) << image_text(term, from);

    // Two steps on: the global variables, the configured one among them.
    from = term.text().size();
    ASSERT_TRUE(term.send_text(e2e::terminal_key(kCtrlPgDn) + e2e::terminal_key(kCtrlPgDn)));
    ASSERT_TRUE(image_shows(term, from, 0, "Global variables", 15000)) << image_text(term, from);
    bool listed = false;
    for (int row = 2; row < 22 && !listed; ++row) listed = image_shows(term, from, row, "DBGVAR1:HELLO", row == 2 ? 5000 : 10);
    EXPECT_TRUE(listed) << image_text(term, from);

    // Six steps on (33-36, 38, 39): the tally queues of router input 0, iterate list.
    keys.clear();
    for (int i = 0; i < 6; ++i) keys += e2e::terminal_key(kCtrlPgDn);
    from = term.text().size();
    ASSERT_TRUE(term.send_text(keys));
    ASSERT_TRUE(image_shows(term, from, 0, "RTR-IN   - ITERATE", 15000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 0, "RTR-IN   - ITERATE   HUB::VTR1 ", 5000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 0, "index 0   of 2000", 5000)) << image_text(term, from);
    // Space twice, then GPI input 20000 typed: past the last channel, no entries, and
    // the unit keeps running.
    from = term.text().size();
    ASSERT_TRUE(term.send_text("  20000\r"));
    ASSERT_TRUE(image_shows(term, from, 0, "GPI-IN   - ITERATE", 15000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 0, "index 20000 of 2000", 5000)) << image_text(term, from);
    // Back to the router inputs: index 5000 has no input, its name is blank.
    from = term.text().size();
    ASSERT_TRUE(term.send_text(" 5000\r"));
    ASSERT_TRUE(image_shows(term, from, 0, "RTR-IN   - ITERATE", 15000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 0, "index 5000 of 2000", 5000)) << image_text(term, from);
    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
