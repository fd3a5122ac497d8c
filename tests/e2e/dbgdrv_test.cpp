// The debug console's signal dump, clock and driver pages of a running unit, driven
// from the remote terminal on port 10001: Ctrl+K on the signals page writes the signal
// interconnects into the debug file; the clock page lists the clocks the console
// configured; the pages of drivers the unit has no device of draw their header and no
// line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbgcon_screen.h"
#include "e2e_messages.h"
#include "e2e_unit.h"
#include "keywords_messages.h"
#include "serialrouter_messages.h"
#include "support/tcp_text_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::image_shows;
using e2e::image_text;
using e2e::kVt100Start;
using e2e::last_image;
using e2e::Unit;
using qmxtest::TcpTextClient;
constexpr int kCtrlPgDn = 1118;

// A CS record: name, mode 1, direction 0, reference 0, the adjustment's sign, override
// 0, frame-rate code 24, the adjustment (hhmmssff) and the two texts.
std::string cs_clock(const std::string& name, char negative, const std::string& adjustment) {
  std::string m = "CS" + name;
  m.push_back('\0');
  m += "100";
  m.push_back(negative);
  m += "024" + adjustment + "A";
  m.push_back('\0');
  m += "B";
  m.push_back('\0');
  return m;
}

std::string ctrl_pgdn(int times) {
  std::string keys;
  for (int i = 0; i < times; ++i) keys += e2e::terminal_key(kCtrlPgDn);
  return keys;
}

// TRUE when rows 3-22 (2-21 counted from 0) of the last image are blank.
bool lines_blank(const TcpTextClient& term, size_t from) {
  const std::vector<std::string> rows = last_image(term.text(), from);
  if (rows.size() < 24) return false;
  for (size_t r = 2; r < 22; ++r) {
    if (rows[r].find_first_not_of(' ') != std::string::npos) return false;
  }
  return true;
}

TEST(DebugConsole, SignalDumpClockAndDriverPagesFromTheRemoteTerminal) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    // The driver pages are selectable once their drivers start; the options make
    // them selectable without a device.
    Unit unit(
        "debug_page_type=20,on\ndebug_page_type=21,on\ndebug_page_type=22,on\ndebug_page_type=23,on\n"
        "debug_page_type=26,on\ndebug_page_type=27,on\n");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    e2e::Console console;
    ASSERT_TRUE(console.connect());
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("HUB", 4, 4, 9990)));
    ASSERT_TRUE(console.send_message(e2e::ri_input("HUB", "IN1", "VTR1")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("HUB", "OUT1", "CAM1")));
    ASSERT_TRUE(console.send_message(e2e::ds_signal("SIG1", '0', "HUB", "OUT1", {{"HUB", "IN1"}})));
    ASSERT_TRUE(console.send_message(cs_clock("STUDIO", '0', "00000000")));
    ASSERT_TRUE(console.send_message(cs_clock("LONDON", '1', "01020300")));
    ASSERT_TRUE(unit.file_holds("DS", "SIG1", 20000)) << unit.log_tail();
    ASSERT_TRUE(unit.file_holds("CS", "LONDON", 20000)) << unit.log_tail();

    TcpTextClient term(10001);
    ASSERT_TRUE(term.connected());
    ASSERT_NE(term.read_until(kVt100Start, 10000).find(kVt100Start), std::string::npos);

    // Types 1-10 and 12-16 are on: fifteen steps reach the signals.
    size_t from = term.text().size();
    ASSERT_TRUE(term.send_text(ctrl_pgdn(15)));
    ASSERT_TRUE(image_shows(term, from, 0, "Signals", 15000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 2, "001: 000: SIG1 type ", 5000)) << image_text(term, from);

    // Ctrl+P opens the debug file for the page snapshots; Ctrl+K then writes the same
    // lines into it after their heading; Ctrl+P again closes it.
    const std::string debug_file = unit.root() + "/home/QMXLOG/debug.txt";
    ASSERT_TRUE(term.send_text("\x10"));
    ASSERT_TRUE(image_shows(term, from, 0, "(P)", 15000)) << image_text(term, from);
    ASSERT_TRUE(term.send_text("\x0b"));
    EXPECT_TRUE(e2e::wait_for(
        [&] {
          const std::string text = e2e::read_file(debug_file);
          const size_t at = text.find("SIGNAL INTERCONNECTS: ");
          return at != std::string::npos && text.find("   input  HUB::PRI IN1", at) != std::string::npos;
        },
        15000))
        << e2e::read_file(debug_file).substr(0, 3000);
    ASSERT_TRUE(term.send_text("\x10"));
    const std::string dump = e2e::read_file(debug_file);
    const size_t heading = dump.find("SIGNAL INTERCONNECTS: ");
    ASSERT_NE(heading, std::string::npos) << dump.substr(0, 3000);
    const size_t name = dump.find("001: 000: SIG1 type ", heading);
    const size_t output = dump.find("   output HUB::PRI OUT1", heading);
    const size_t input = dump.find("   input  HUB::PRI IN1", heading);
    EXPECT_TRUE(name != std::string::npos && output != std::string::npos && input != std::string::npos &&
                name < output && output < input)
        << dump.substr(heading, 400);

    // On: 17-19, then the driver pages 20-23 without a device: header, no line (the Kaleido page lists its empty node records).
    const struct {
      int steps;
      const char* title;
    } empty_pages[] = {
        {4, "MPK3040 devices "},
        {1, "MPKDD35 devices "},
        {1, "Kalypso devices "},
        {1, "Kaleido devices "},
    };
    for (const auto& p : empty_pages) {
      from = term.text().size();
      ASSERT_TRUE(term.send_text(ctrl_pgdn(p.steps)));
      ASSERT_TRUE(image_shows(term, from, 0, p.title, 15000)) << image_text(term, from);
      if (std::string(p.title) == "Kalypso devices ") {
        // The switcher's table labels, no bytes.
        EXPECT_TRUE(image_shows(term, from, 2, "ME1", 5000)) << image_text(term, from);
        EXPECT_TRUE(image_shows(term, from, 14, "OP6", 5000)) << image_text(term, from);
        EXPECT_EQ(last_image(term.text(), from)[2].find_first_not_of(' ', 3), std::string::npos)
            << image_text(term, from);
      } else if (std::string(p.title) == "Kaleido devices ") {
        // Mode 0 lists the sixteen service-node records, none in use.
        EXPECT_TRUE(image_shows(term, from, 2, "00: ipa=00000000 skt=ffff", 5000)) << image_text(term, from);
        EXPECT_TRUE(image_shows(term, from, 17, "15: ipa=00000000 skt=ffff", 5000)) << image_text(term, from);
      } else {
        EXPECT_TRUE(lines_blank(term, from)) << image_text(term, from);
      }
    }

    // The clocks (enabled by the CS records): both clocks with their adjustments.
    from = term.text().size();
    ASSERT_TRUE(term.send_text(ctrl_pgdn(1)));
    ASSERT_TRUE(image_shows(term, from, 0, "Clocks and assigned status devices", 15000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 2, "00 STUDIO     +00:00:00", 5000)) << image_text(term, from);
    EXPECT_TRUE(image_shows(term, from, 3, "01 LONDON     -01:02:03", 5000)) << image_text(term, from);
    // Mode 2 (Space twice) keeps the clock lines.
    from = term.text().size();
    ASSERT_TRUE(term.send_text("  "));
    EXPECT_TRUE(image_shows(term, from, 3, "01 LONDON     -01:02:03", 15000)) << image_text(term, from);

    // The clocks of each display port: no serial display port, no block.
    from = term.text().size();
    ASSERT_TRUE(term.send_text(ctrl_pgdn(1)));
    ASSERT_TRUE(image_shows(term, from, 0, "Clocks for each RDU port", 15000)) << image_text(term, from);
    EXPECT_TRUE(lines_blank(term, from)) << image_text(term, from);

    // The alarm controllers and the KMR12 presets: header, no line.
    for (const char* title : {"Kmalm devices ", "KMR12 presets "}) {
      from = term.text().size();
      ASSERT_TRUE(term.send_text(ctrl_pgdn(1)));
      ASSERT_TRUE(image_shows(term, from, 0, title, 15000)) << image_text(term, from);
      EXPECT_TRUE(lines_blank(term, from)) << image_text(term, from);
    }
    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
