// What the pages (docs/equipment.md, docs/running.md) tell a user the unit does, against
// the real program: each case reads the page's own words (its example messages, the
// option lines and output lines it quotes, the numbers it gives) and fails when the
// program does otherwise. The console's reply to an unknown mnemonic; the "newly online"
// line of a device that never answers (its fields: the link's name, the model it is counted
// under), the time-outs the page gives and the time-out line the page's debug options
// bring; the TSL 3.1 frame sent once and again only on a change, with the page's
// examples of two rows set up together under names of their own; a message with a digit
// too many taken as read, and read back with scripts/records; the longest root folder;
// a serial line kept by its first device, and moved as the page says; the running guide's
// send example with nothing listening, reported once as the guide quotes it, and its
// connection once made.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "e2e/displays_messages.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/equipment_page.h"
#include "support/fake_serial_line.h"
#include "support/fake_socket.h"
#include "support/unit_serial_devices.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

constexpr const auto& kDevices = qmxtest::kUnitSerialDevices;
constexpr size_t kDeviceCount = qmxtest::kUnitSerialDeviceCount;

std::string page_text(const std::string& name) {
  return e2e::read_file(std::string(QMX_E2E_SOURCE_DIR) + "/../../docs/" + name);
}

// The section of a page under the heading `heading` (up to the next heading of its level).
std::string section(const std::string& page, const std::string& heading) {
  const size_t at = page.find("\n" + heading + "\n");
  if (at == std::string::npos) return "";
  const std::string level = heading.substr(0, heading.find(' ') + 1);
  const size_t end = page.find("\n" + level, at + heading.size() + 1);
  return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The page's text with its line breaks and indents as single spaces.
std::string flowing(const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); }

const qmxtest::page::PageRow* page_row(const std::vector<qmxtest::page::PageRow>& rows, int row) {
  return qmxtest::page::find_row(rows, row);
}

std::vector<qmxtest::page::PageRow> equipment_rows() {
  return qmxtest::page::page_rows(std::string(QMX_E2E_SOURCE_DIR) + "/../../docs/equipment.md");
}

// Starts `unit` (every tty device of its table a line of `lines`, when given, that the
// test plays and never writes on) and connects `console` once the stored configuration
// is loaded. A failed step is a fatal failure of the calling case.
void start_unit(Unit& unit, Console& console, qmxtest::FakeSerialLines* lines) {
  if (lines != nullptr) {
    ASSERT_TRUE(lines->ok());
    for (size_t i = 0; i < kDeviceCount; ++i)
      ASSERT_EQ(symlink(lines->slave_path(i).c_str(), (unit.root() + "/dev/" + kDevices[i]).c_str()), 0);
  }
  ASSERT_TRUE(unit.start());
  ASSERT_TRUE(console.connect()) << unit.log_tail();
  ASSERT_TRUE(unit.loaded()) << unit.log_tail();
}

// Runs `body(unit, console, lines)` in a child in a network namespace of its own, on a
// unit started with its serial ports on (and the option lines `options`), every serial
// device of it a line the test plays.
template <class Body>
qmxtest::ChildResult on_serial_unit(const std::string& options, Body body) {
  return e2e::in_own_namespace([&] {
    qmxtest::FakeSerialLines lines(kDeviceCount);
    Unit unit("serial_enable=on\n" + options);
    Console console;
    start_unit(unit, console, &lines);
    if (!::testing::Test::HasFatalFailure()) body(unit, console, lines);
  });
}

// Occurrences of `frame` in the bytes a line carried.
size_t frames_on(qmxtest::FakeSerialLines& lines, size_t line, const std::string& frame) {
  const std::vector<uint8_t> got = lines.bytes(line);
  return e2e::count_of(std::string(got.begin(), got.end()), frame);
}

// When each occurrence of `frame` reached the line, in ms after `since` (for failure
// messages).
std::string arrivals(qmxtest::FakeSerialLines& lines, size_t line, const std::string& frame,
                     e2e::Clock::time_point since) {
  const std::vector<uint8_t> got = lines.bytes(line);
  const std::string text(got.begin(), got.end());
  std::string out;
  for (size_t at = text.find(frame); at != std::string::npos; at = text.find(frame, at + 1))
    out +=
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(lines.arrival(line, at) - since).count()) +
        " ms ";
  return out;
}

// A TSL 3.1 frame: address byte 0x80 + ID, control byte, the text in 16 columns.
std::string tsl31_frame(int id, unsigned control, std::string text) {
  text.resize(16, ' ');
  return std::string(1, static_cast<char>(0x80 + id)) + static_cast<char>(control) + text;
}

TEST(PageClaims, AnUnknownMnemonicOverTcpIsNamedOnTheOutputAndTheNextMessageApplies) {
  // The page's words for the report: its text around "<its first characters>".
  const std::string sending = flowing(section(page_text("equipment.md"), "## Sending a configuration message"));
  const std::string quoted = "`unknown message \"<its first characters>\" (dropped)`";
  ASSERT_NE(sending.find(quoted), std::string::npos) << "the page no longer quotes the report: " << sending;
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    Console console;
    start_unit(unit, console, nullptr);
    if (::testing::Test::HasFatalFailure()) return;
    // A router message with its mnemonic mistyped, then the same router as meant.
    const std::string meant = e2e::dr_videohub("HUB", 4, 4, 9990);
    ASSERT_TRUE(console.send_message("XR" + meant.substr(2)));
    ASSERT_TRUE(console.send_message(meant));
    EXPECT_TRUE(unit.file_holds("DR", "HUB", 30000)) << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for(
        [&] { return unit.log().find("Router create 107F0000010000000044004004HUB") != std::string::npos; }, 30000))
        << unit.log_tail();
    const std::string log = unit.log();
    EXPECT_NE(log.find("WARNING: qmvnet.cpp-"), std::string::npos) << unit.log_tail();
    EXPECT_NE(log.find("unknown message \"XR107F000001000000004400...\" (dropped)"), std::string::npos)
        << unit.log_tail();
    EXPECT_EQ(e2e::count_of(log, "unknown message"), 1u) << unit.log_tail();
    EXPECT_EQ(e2e::count_of(log, "Router create 107F0000010000000044004004HUB"), 1u) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The log from `from` on, for failure messages.
std::string log_from(const Unit& unit, size_t from) { return unit.log().substr(from, 6000); }

// The number of the link whose line matching `line` (a regex with one group: the link's
// number) came after `from`, waited for up to `ms`; empty when none came.
std::string link_of(const Unit& unit, size_t from, const std::regex& line, long ms) {
  std::string link;
  e2e::wait_for(
      [&] {
        const std::string log = unit.log().substr(from);
        std::smatch found;
        if (!std::regex_search(log, found, line)) return false;
        link = found[1];
        return true;
      },
      ms);
  return link;
}

// A page's text taken as a regular expression that matches it literally.
std::string literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST(PageClaims, NewlyOnlineComesWithoutAnAnswerAndThePagesDebugLinesShowTheTimeOut) {
  // The page's option lines and the line they bring (with the link's number for <n>).
  const std::string watch = section(page_text("equipment.md"), "## What you can watch");
  ASSERT_FALSE(watch.empty());
  std::smatch m;
  const std::string said = flowing(watch);
  ASSERT_TRUE(
      std::regex_search(said, m, std::regex("two lines in the option file `QMXARG.TXT`, `([^`]+)` and `([^`]+)`")))
      << "the page gives no option lines: " << said;
  const std::string options = m[1].str() + "\n" + m[2].str() + "\n";
  ASSERT_TRUE(std::regex_search(watch, m, std::regex(R"(\n {4}(COMLED\(<n>\) : timed out)\n)"))) << watch;
  const std::string timed_out = m[1];
  // Where the page says the line is printed, and what its name field holds for a router.
  ASSERT_NE(said.find("on its output (the terminal for `scripts/run`; `program.log` in the root folder for "
                      "`scripts/example`)"),
            std::string::npos)
      << said;
  ASSERT_NE(said.find("a router's, a switcher's and the ULM-16 chassis's link has none (two spaces after `Device`)"),
            std::string::npos)
      << said;
  // The time-outs the page gives, as the debug options print them at the set-up.
  ASSERT_TRUE(std::regex_search(
      said, m, std::regex(R"((\d+) s \(`tmo=(\d+)`\) for most serial routers \(row 8's Leitch among them\) and (\d+) s )"
                          R"(\(`tmo=(\d+)`\) for the Utah routers)")))
      << said;
  ASSERT_EQ(std::stol(m[1]) * 1000, std::stol(m[2]));
  ASSERT_EQ(std::stol(m[3]) * 1000, std::stol(m[4]));
  const std::string leitch_tmo = "tmo=" + m[2].str() + " ";
  const std::string utah_tmo = "tmo=" + m[4].str() + " ";
  ASSERT_NE(said.find("`comled_register <source file>:<line> tmo=<ms> ...`"), std::string::npos) << said;
  // Row 44's line as the page prints it, its link's number a pattern.
  ASSERT_TRUE(
      std::regex_search(watch, m, std::regex(R"(`(COMLED\(00\) : Device  mod=10:[^`]+ newly online)`\s+for row 44's)")))
      << watch;
  const std::regex utah_online(std::regex_replace(literal(m[1]), std::regex(R"(COMLED\\\(00\\\))"), R"(COMLED\((\d+)\))"));
  // Rows 8 (a serial router the unit speaks to first) and 44 (a Utah router) as the page
  // sets them up, one after the other on port 5.
  const std::vector<qmxtest::page::PageRow> rows = equipment_rows();
  const qmxtest::page::PageRow* leitch = page_row(rows, 8);
  const qmxtest::page::PageRow* utah = page_row(rows, 44);
  ASSERT_TRUE(leitch && utah);
  ASSERT_EQ(leitch->model, "LEITCH32");
  ASSERT_EQ(utah->model, "USSC12");
  // A DR with inputs and outputs `000000` removes its router.
  std::string removal = leitch->example;
  ASSERT_EQ(removal.substr(22, 6), "010010");
  removal.replace(22, 6, "000000");
  const qmxtest::ChildResult r =
      on_serial_unit(options, [&](Unit& unit, Console& console, qmxtest::FakeSerialLines& lines) {
        size_t from = unit.log().size();
        ASSERT_TRUE(console.send_message(leitch->example));
        // The router's line is played by a device that never says a word: the link is
        // "newly online" all the same, soon after the set-up, with no link name and the
        // row as its model.
        const std::string online =
            link_of(unit, from, std::regex(R"(COMLED\((\d+)\) : Device  mod=08:Leitch lp=05 [^\n]* newly online)"), 20000);
        ASSERT_FALSE(online.empty()) << log_from(unit, from);
        EXPECT_NE(unit.log().find(leitch_tmo, unit.log().find("comled_register", from)), std::string::npos)
            << log_from(unit, from);
        EXPECT_TRUE(e2e::wait_for([&] { return !lines.bytes(qmxtest::unit_serial_line_of("ttyXR6")).empty(); }, 20000))
            << "the unit did not poll the router";
        // Unheard past its time-out, the link's own number comes back in the page's line.
        const std::string expected = std::regex_replace(timed_out, std::regex("<n>"), online);
        EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find(expected, from) != std::string::npos; }, 30000))
            << "no \"" << expected << "\"\n"
            << unit.log_tail(4000);

        // Row 44 on the same port: its line is the page's, its time-out the page's.
        ASSERT_TRUE(console.send_message(removal));
        usleep(3000 * 1000);
        from = unit.log().size();
        ASSERT_TRUE(console.send_message(utah->example));
        const std::string utah_link = link_of(unit, from, utah_online, 20000);
        ASSERT_FALSE(utah_link.empty()) << "not the page's line for row 44:\n" << log_from(unit, from);
        const size_t registered = unit.log().find("comled_register", from);
        ASSERT_NE(registered, std::string::npos) << log_from(unit, from);
        EXPECT_NE(unit.log().find(utah_tmo, registered), std::string::npos) << log_from(unit, from);
        const std::string utah_timed_out = std::regex_replace(timed_out, std::regex("<n>"), utah_link);
        EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find(utah_timed_out, from) != std::string::npos; }, 30000))
            << "no \"" << utah_timed_out << "\"\n"
            << unit.log_tail(4000);
        EXPECT_TRUE(unit.running()) << unit.log_tail();
      });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(PageClaims, Tsl31FrameGoesOnceAndAgainOnlyOnAChangeAndTwoExamplesKeepTheirNames) {
  // docs/running.md's first display: the start-up wait it gives, and its word that the
  // frame is not repeated by itself.
  const std::string first = flowing(section(page_text("running.md"), "## A first display, step by step"));
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(first, m, std::regex(R"(start-up wait is over \((\d+) s after the last display set up)")))
      << first;
  const long wait_ms = std::stol(m[1]) * 1000;
  ASSERT_NE(first.find("again only when the display's text or tally changes"), std::string::npos) << first;
  ASSERT_NE(first.find("twice in a row when the `SC` came during that wait"), std::string::npos) << first;
  ASSERT_NE(first.find("does not repeat a frame by itself"), std::string::npos) << first;
  // The equipment page's TSL 3.1 example (row 111, serial port 5) and a network display's
  // (row 121), set up together on one unit.
  const std::vector<qmxtest::page::PageRow> rows = equipment_rows();
  const qmxtest::page::PageRow* tsl = page_row(rows, 111);
  const qmxtest::page::PageRow* net = page_row(rows, 121);
  ASSERT_TRUE(tsl && net);
  ASSERT_EQ(tsl->model, "TSLHDLR");
  const std::string watch = flowing(section(page_text("equipment.md"), "## What you can watch"));
  ASSERT_NE(watch.find("named after the driver (`TSLUMD` for the TSL displays of a serial port, whatever the "
                       "displays are called)"),
            std::string::npos)
      << watch;
  // The display's own name: the name field of its SD example, after the size.
  const std::string tsl_name = tsl->example.substr(tsl->example.find('\0') + 6,
                                                   tsl->example.rfind('\0') - tsl->example.find('\0') - 6);
  ASSERT_EQ(tsl_name, "CAM111");
  const std::string key = qmxtest::page::stored_key(tsl->example);  // "1500011"
  // The first display of docs/running.md is this row's device, its address written alike.
  ASSERT_TRUE(std::regex_search(first, m, std::regex(R"(bash scripts/send 'SD([0-9A-F]+)\\0L)"))) << first;
  EXPECT_EQ(m[1].str(), key) << "docs/running.md and docs/equipment.md write the display's address differently";
  const qmxtest::ChildResult r = on_serial_unit("", [&](Unit& unit, Console& console, qmxtest::FakeSerialLines& lines) {
    const size_t from = unit.log().size();
    ASSERT_TRUE(console.send_message(net->example));
    ASSERT_TRUE(console.send_message(tsl->example));
    const auto set_up = e2e::Clock::now();
    ASSERT_TRUE(console.send_message("SC" + key + std::string(1, '\0') + "AC(1)'CAM 1'" + '\0' + "FFFFFFFF"));
    EXPECT_TRUE(unit.file_holds("SD", net->example.substr(2, net->example.find('\0') - 2), 30000));
    EXPECT_TRUE(unit.file_holds("SD", key, 30000));
    EXPECT_EQ(unit.log().find("dup name", from), std::string::npos) << unit.log().substr(from, 6000);

    // ID 1 of the page's address: the frame 0x81, tally 1 at full brightness.
    const size_t line = qmxtest::unit_serial_line_of("ttyXR6");
    const std::string lit = tsl31_frame(1, 0x31, "CAM 1");
    const bool seen = e2e::wait_for([&] { return frames_on(lines, line, lit) > 0; }, wait_ms + 30000);
    const std::vector<uint8_t> carried = lines.bytes(line);
    ASSERT_TRUE(seen) << e2e::printable(std::string(carried.begin(), carried.end()));
    // The display line's link is named after its driver, not after the display
    // (docs/equipment.md's "What you can watch").
    EXPECT_TRUE(e2e::wait_for(
        [&] { return unit.log().find("Device TSLUMD mod=111:", from) != std::string::npos; }, 10000))
        << unit.log().substr(from, 6000);
    EXPECT_EQ(unit.log().find("Device " + tsl_name, from), std::string::npos) << unit.log().substr(from, 6000);
    // Not before the page's start-up wait (a second's grace for the console's own pace).
    EXPECT_GE(e2e::ms_since(set_up), wait_ms - 1000);
    // The display's expression came during the wait: the frame goes as the new display's
    // and at once again as its change, as the page says, and that is all.
    usleep(1000 * 1000);
    const size_t first_burst = frames_on(lines, line, lit);
    EXPECT_LE(first_burst, 2u) << "sent at " << arrivals(lines, line, lit, set_up);
    // Nothing changes: the frame is not sent again, however long the line stays idle.
    usleep(static_cast<useconds_t>(2 * wait_ms) * 1000);
    EXPECT_EQ(frames_on(lines, line, lit), first_burst) << "sent at " << arrivals(lines, line, lit, set_up) << "\n"
                                                        << unit.log().substr(from);
    // A change goes out once, at once.
    ASSERT_TRUE(console.send_message("SC" + key + std::string(1, '\0') + "AC(2)'CAM 1'" + '\0' + "FFFFFFFF"));
    const std::string changed = tsl31_frame(1, 0x32, "CAM 1");
    EXPECT_TRUE(e2e::wait_for([&] { return frames_on(lines, line, changed) > 0; }, 10000));
    usleep(3000 * 1000);
    EXPECT_EQ(frames_on(lines, line, changed), 1u) << "sent at " << arrivals(lines, line, changed, set_up);
    EXPECT_EQ(frames_on(lines, line, lit), first_burst) << "sent at " << arrivals(lines, line, lit, set_up);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// docs/equipment.md: a serial line is served for the first device set up on it; a
// device of another driver set up there after it is kept but not served, with the
// page's warnings, and the line stays the first device's; removing the first, then
// removing the other and sending it again, moves the line to it.
TEST(PageClaims, ASerialLineStaysWithItsFirstDeviceAndMovesOnlyAsThePageSays) {
  const std::string page = flowing(page_text("equipment.md"));
  const std::string router_warning = "attempt to assign a Utah router to a port in use";
  for (const std::string& claim :
       {std::string("A serial line is served for the first device set up on it"),
        "row 10's example on the line of row 111's display: `" + router_warning + "`",
        std::string("a display with the warning `Port conflict`"),
        std::string("remove the first device, then remove the other and send it again")})
    ASSERT_NE(page.find(claim), std::string::npos) << claim;
  const std::vector<qmxtest::page::PageRow> rows = equipment_rows();
  const qmxtest::page::PageRow* utah = page_row(rows, 10);
  const qmxtest::page::PageRow* tsl = page_row(rows, 111);
  ASSERT_TRUE(utah && tsl);
  ASSERT_EQ(utah->model, "UTAHA");
  ASSERT_EQ(tsl->model, "TSLHDLR");
  // Their removals: the display's size, the router's input and output counts, zero.
  std::string tsl_gone = tsl->example;
  ASSERT_EQ(tsl_gone.substr(tsl_gone.find('\0') + 2, 4), "0010");
  tsl_gone.replace(tsl_gone.find('\0') + 2, 4, "0000");
  std::string utah_gone = utah->example;
  const size_t counts = utah_gone.find("010010");
  ASSERT_NE(counts, std::string::npos);
  utah_gone.replace(counts, 6, "000000");
  const std::string key = qmxtest::page::stored_key(tsl->example);
  const qmxtest::ChildResult r = on_serial_unit("", [&](Unit& unit, Console& console, qmxtest::FakeSerialLines& lines) {
    const size_t line = qmxtest::unit_serial_line_of("ttyXR6");
    auto carried = [&] {
      const std::vector<uint8_t> got = lines.bytes(line);
      return std::string(got.begin(), got.end());
    };
    auto logged_since = [&](size_t from, const std::string& text) {
      return e2e::wait_for([&] { return unit.log().find(text, from) != std::string::npos; }, 15000);
    };
    // The display first: its frame on the line.
    ASSERT_TRUE(console.send_message(tsl->example));
    ASSERT_TRUE(console.send_message("SC" + key + std::string(1, '\0') + "AC(1)'CAM 1'" + '\0' + "FFFFFFFF"));
    const std::string lit = tsl31_frame(1, 0x31, "CAM 1");
    ASSERT_TRUE(e2e::wait_for([&] { return frames_on(lines, line, lit) > 0; }, 40000)) << e2e::printable(carried());
    // The router after it: kept, not served, with the page's warning.
    size_t from = unit.log().size();
    ASSERT_TRUE(console.send_message(utah->example));
    EXPECT_TRUE(logged_since(from, router_warning)) << unit.log().substr(from, 4000);
    EXPECT_TRUE(unit.file_holds("DR", qmxtest::page::stored_key(utah->example), 30000));
    // The line stays the display's: a change goes out whole, and nothing of the router.
    ASSERT_TRUE(console.send_message("SC" + key + std::string(1, '\0') + "AC(2)'CAM 1'" + '\0' + "FFFFFFFF"));
    const std::string changed = tsl31_frame(1, 0x32, "CAM 1");
    EXPECT_TRUE(e2e::wait_for([&] { return frames_on(lines, line, changed) > 0; }, 15000))
        << e2e::printable(carried());
    const size_t mark = lines.bytes(line).size();
    usleep(3000 * 1000);
    EXPECT_EQ(lines.bytes(line).size(), mark) << e2e::printable(carried().substr(mark));
    // The display removed, the router removed and sent again: the line is the router's,
    // which speaks first.
    ASSERT_TRUE(console.send_message(tsl_gone));
    ASSERT_TRUE(console.send_message(utah_gone));
    const size_t before_router = lines.bytes(line).size();
    from = unit.log().size();
    ASSERT_TRUE(console.send_message(utah->example));
    EXPECT_TRUE(e2e::wait_for([&] { return lines.bytes(line).size() > before_router; }, 15000))
        << unit.log().substr(from, 4000);
    EXPECT_EQ(unit.log().find(router_warning, from), std::string::npos) << unit.log().substr(from, 4000);
    // Now the display after the router: kept, not served, with the page's warning.
    from = unit.log().size();
    ASSERT_TRUE(console.send_message(tsl->example));
    EXPECT_TRUE(logged_since(from, "Port conflict")) << unit.log().substr(from, 4000);
    EXPECT_TRUE(unit.file_holds("SD", key, 30000));
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// What `bash scripts/records <mnemonic> <root>` prints (one record a line), kept in a
// file of the root folder on its way.
std::string records_of(const std::string& mnemonic, const std::string& root) {
  const std::string printed = root + "/records-" + mnemonic + ".txt";
  const std::string command = "bash '" + std::string(QMX_E2E_SOURCE_DIR) + "/../../scripts/records' " + mnemonic +
                              " '" + root + "' >'" + printed + "' 2>&1";
  return system(command.c_str()) == 0 ? e2e::read_file(printed) : "scripts/records failed: " + e2e::read_file(printed);
}

TEST(PageClaims, AMessageWithADigitTooManyIsTakenAsReadAndScriptsRecordsReadsItBack) {
  const std::string sending = flowing(section(page_text("equipment.md"), "## Sending a configuration message"));
  ASSERT_NE(sending.find("A `DR` with one digit too many in its first address is a router of model 00 with 0x801 "
                         "inputs"),
            std::string::npos)
      << sending;
  ASSERT_NE(sending.find("`bash scripts/records <mnemonic>` prints the records of `<mnemonic>.CFG` as messages"),
            std::string::npos)
      << sending;
  // Row 8's example with a ninth digit in its first address: every field after it moves
  // on by one (model "00", inputs "801", outputs "001", the name "0R8").
  const std::vector<qmxtest::page::PageRow> rows = equipment_rows();
  const qmxtest::page::PageRow* leitch = page_row(rows, 8);
  ASSERT_NE(leitch, nullptr);
  const std::string shifted = leitch->example.substr(0, 4) + "0" + leitch->example.substr(4);
  ASSERT_EQ(shifted.substr(2 + 18, 2), "00");
  ASSERT_EQ(shifted.substr(2 + 20, 3), "801");
  const qmxtest::ChildResult r = on_serial_unit("", [&](Unit& unit, Console& console, qmxtest::FakeSerialLines&) {
    const size_t from = unit.log().size();
    ASSERT_TRUE(console.send_message(shifted));
    // Taken and stored as read...
    EXPECT_TRUE(unit.file_holds("DR", qmxtest::page::stored_key(shifted), 30000)) << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for(
        [&] { return unit.log().find("Router create " + shifted.substr(2, 29), from) != std::string::npos; }, 30000))
        << unit.log().substr(from);
    // ... and no Leitch router comes of it: nothing is set up on its line.
    usleep(3000 * 1000);
    const std::string after = unit.log().substr(from);
    EXPECT_EQ(after.find("mod=08:"), std::string::npos) << after;
    EXPECT_EQ(after.find("Async_install: lport 5"), std::string::npos) << after;
    // The page's way to read it back shows the message as the unit keeps it.
    std::string shown;
    for (char c : shifted) shown += c ? std::string(1, c) : std::string("\\0");
    EXPECT_EQ(records_of("DR", unit.root()), shown + "\n");
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The program run with QMX_ROOT set to `root`: its exit status (-1 when it had to be
// stopped) and what it printed.
int run_with_root(const std::string& root, std::string* printed) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("QMX_ROOT", root.c_str(), 1);
    const char* binary = getenv("QMX_E2E_BINARY");
    if (binary == nullptr || binary[0] == '\0') binary = QMX_BINARY;
    execl(binary, binary, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) printed->append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The running guide's send example (a video hub router at 127.0.0.1:9990) with nothing
// listening there: the failing connection is reported once, in the guide's words, while
// the attempts go on; once something listens, the connection is made at once and reported
// with the attempts that failed, as the guide says.
TEST(PageClaims, TheGuidesSendExampleWithNothingListeningIsReportedOnceAndItsConnectionOnceMade) {
  const std::string page = page_text("running.md");
  const std::string text = flowing(page);
  std::smatch m;
  // The example as the guide sends it with printf: `\0` a NUL, `\003` the ETX the send adds.
  ASSERT_TRUE(std::regex_search(page, m, std::regex(R"(printf '(DR[^']*)\\003' \| socat)"))) << "no send example";
  const std::string message = std::regex_replace(m[1].str(), std::regex(R"(\\0)"), std::string(1, '\0'));
  ASSERT_NE(message.find(":9990"), std::string::npos) << m[1];
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"re(the unit says so once, "([^"]+)")re"))) << text;
  const std::regex reported(std::regex_replace(literal(m[1]), std::regex("<line>"), "[0-9]+"));
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"re(the connection once made, "([^"]+)")re"))) << text;
  const std::regex connected(std::regex_replace(literal(m[1]), std::regex("<n>"), "[1-9][0-9]*"));
  const std::string removal = message.substr(0, 22) + "000000" + message.substr(28);
  const qmxtest::ChildResult r = e2e::in_own_namespace([&] {
    Unit unit;
    Console console;
    start_unit(unit, console, nullptr);
    if (::testing::Test::HasFatalFailure()) return;
    const size_t from = unit.log().size();
    ASSERT_TRUE(console.send_message(message));
    auto since = [&] { return unit.log().substr(from); };
    EXPECT_TRUE(e2e::wait_for([&] { return std::regex_search(since(), reported); }, 30000)) << log_from(unit, from);
    // The attempts go on, five a second, with no further report.
    usleep(5000 * 1000);
    EXPECT_EQ(e2e::count_of(since(), "cannot connect: "), 1u) << log_from(unit, from);
    // Something listens there now: the next attempt connects.
    uint16_t port = 0;
    const int fd = qmxtest::bind_socket(SOCK_STREAM, "127.0.0.1", 9990, &port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(e2e::wait_for([&] { return std::regex_search(since(), connected); }, 10000)) << log_from(unit, from);
    EXPECT_EQ(e2e::count_of(since(), "cannot connect: "), 1u) << log_from(unit, from);
    ASSERT_TRUE(console.send_message(removal));
    EXPECT_TRUE(e2e::wait_for(
        [&] { return since().find("Router create " + removal.substr(2, 26)) != std::string::npos; }, 30000))
        << log_from(unit, from);
    // Once the listener goes, a connection the router's task opens again before it ends
    // fails anew and may be reported: the claim is only what came before.
    close(fd);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(PageClaims, AQmxRootLongerThanThePagesLimitStopsTheStartAndOneAtTheLimitDoesNot) {
  const std::string root_folder = flowing(section(page_text("running.md"), "## Root folder"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(root_folder, m, std::regex(R"(`QMX_ROOT` is at most (\d+) characters long)")))
      << root_folder;
  const size_t limit = std::stoul(m[1]);
  ASSERT_NE(root_folder.find("\"QMX_ROOT is too long\""), std::string::npos) << root_folder;
  // Folders of the test's own that do not exist: the start stops before it writes anything.
  qmxtest::TempDir dir;
  const std::string base = dir.path() + "/";
  ASSERT_LT(base.size(), limit);
  const std::string at_limit = base + std::string(limit - base.size(), 'r');
  const std::string over = at_limit + "r";
  std::string printed;
  EXPECT_NE(run_with_root(over, &printed), 0);
  EXPECT_NE(printed.find("QMX_ROOT is too long: " + std::to_string(limit + 1) + " characters, at most " +
                         std::to_string(limit)),
            std::string::npos)
      << printed;
  printed.clear();
  EXPECT_NE(run_with_root(at_limit, &printed), 0);  // the folder is missing
  EXPECT_EQ(printed.find("too long"), std::string::npos) << printed;
  EXPECT_NE(printed.find("root folder " + at_limit + " cannot be used"), std::string::npos) << printed;
}

}  // namespace

}  // namespace QMX_UNITY_ID
