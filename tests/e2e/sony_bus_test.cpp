// A Sony DVS router on the unit's S-Bus line, through the real program configured over
// its console as a user configures it. The unit's synchronous line is a pty at the
// root's "/dev/ttySB1" on which a strict S-Bus master plays the router
// (tests/support/fake_sbus_master.h): it polls the unit, sends the router's memory
// reports (its table page) and a crosspoint message, and keeps every frame the unit
// answers. The router's crosspoints reach a display's report through an expression, and
// the unit's name records for the router's destinations and sources leave on the line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/e2e_unit.h"
#include "e2e/sony_bus_messages.h"
#include "e2e/sony_messages.h"
#include "support/fake_sbus_master.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using Bytes = std::vector<uint8_t>;
using e2e::Console;
using e2e::Unit;
using qmxtest::FakeSbusMaster;
using qmxtest::FakeUdpDisplay;

constexpr uint8_t kUnit = 0x23;    // the unit's own S-Bus address
constexpr uint8_t kRouter = 0x30;  // the router's address, the target of name records
constexpr uint8_t kMaster = 0x01;  // the router as bus master

// The router's table page 0 (16 KB), as the router reports it from its memory:
// type 0 "CAM", level 1 "VID", sources 1-3 (CAM001-CAM003), destination 1 (CAM001,
// on level 1 only) selecting source 2 in the one-level crosspoint table; every other
// name entry carries no number (digits above 9).
Bytes router_page() {
  Bytes page(0x4000, 0);
  memcpy(&page[0x0000], "CAM", 3);
  memcpy(&page[0x0080], "VID", 3);
  std::fill(page.begin() + 0x0100, page.begin() + 0x1300, 0xFF);
  for (uint8_t s = 1; s <= 3; ++s) {
    const size_t at = 0x0100 + (s - 1) * 4u;
    page[at] = 0x00;  // type 0, hundreds 0
    page[at + 1] = s;  // tens 0, units s
    page[at + 2] = page[at + 3] = 0;
  }
  const size_t d1 = 0x0900;
  page[d1] = 0x00;
  page[d1 + 1] = 0x01;
  page[d1 + 2] = page[d1 + 3] = 0;
  page[d1 + 4] = 0x01;  // on level 1
  page[0x1540] = 0x00;  // destination 1: source 2
  page[0x1541] = 0x02;
  return page;
}

// Queues the router's read-through of its page: the name area in 512-byte memory
// reports, the crosspoint table's start and the page's last bytes.
void report_page(FakeSbusMaster& master, const Bytes& page) {
  std::vector<std::pair<uint16_t, uint16_t>> parts;
  for (uint16_t at = 0; at < 0x1300; at = static_cast<uint16_t>(at + 0x200))
    parts.emplace_back(at, static_cast<uint16_t>(std::min(0x200, 0x1300 - at)));
  parts.emplace_back(0x1540, 0x40);
  parts.emplace_back(0x3FC0, 0x40);
  for (const auto& [at, length] : parts)
    master.send_data(e2e::sbus_memory_report(kUnit, kMaster, at, Bytes(page.begin() + at, page.begin() + at + length)));
}

// A name record as the router must receive it: 01, 0x0C with the continue flag, the
// unit, then 0x1B, the router, packet, group 1, 1, destination flag, I/O number, the
// name in 16 bytes.
struct NameRecord {
  bool ok = false;
  std::string fault;
  bool more = false;  // continue flag
  int packet = 0;
  bool destination = false;
  int io = 0;
  std::string name;
};
NameRecord name_record(const Bytes& f) {
  NameRecord r;
  if (f.size() != 27) return r.fault = "length " + std::to_string(f.size()), r;
  if (f[0] != kMaster || (f[1] & ~0x40) != 0x0C || f[2] != kUnit) return r.fault = "header", r;
  if (f[3] != 0x1B || f[4] != kRouter || f[6] != 1 || f[7] != 1 || f[8] > 1) return r.fault = "fields", r;
  r.more = (f[1] & 0x40) != 0;
  r.packet = f[5];
  r.destination = f[8] == 1;
  r.io = f[9] << 8 | f[10];
  size_t end = 11;
  while (end < 27 && f[end] != 0) ++end;
  for (size_t i = end; i < 27; ++i)
    if (f[i] != 0) return r.fault = "name not zero-filled", r;
  for (size_t i = 11; i < end; ++i)
    if (f[i] < 0x20 || f[i] > 0x7E) return r.fault = "name not printable", r;
  r.name.assign(f.begin() + 11, f.begin() + static_cast<long>(end));
  r.ok = true;
  return r;
}

// The named records among the answers, for failure messages.
std::string named_records(const std::vector<Bytes>& answers) {
  std::string out;
  for (const Bytes& f : answers) {
    const NameRecord r = name_record(f);
    if (!r.ok) out += "[" + r.fault + "] ";
    else if (!r.name.empty()) out += (r.destination ? "D" : "S") + std::to_string(r.io) + "=" + r.name + " ";
  }
  return out;
}

bool has_record(const std::vector<Bytes>& answers, bool destination, int io, const std::string& name) {
  for (const Bytes& f : answers) {
    const NameRecord r = name_record(f);
    if (r.ok && r.destination == destination && r.io == io && r.name == name) return true;
  }
  return false;
}

TEST(SonyBus, RouterOnTheLineReportsCrosspointsAndReceivesNameRecords) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeSbusMaster master(kUnit, kMaster);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(master.ok() && display.bound());
    Unit unit("sonydvss_expansion=1\n");
    ASSERT_TRUE(unit.link_device("ttySB1", master.slave_path()));
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::dr_sony("SONY", 0, kRouter, kUnit)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("SONY", "OUT1", "CAM001[VID]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("SONY", "OUT2", "CAM001")));
    ASSERT_TRUE(console.send_message(e2e::ri_sony_input("SONY", "IN2", "CAM002")));
    ASSERT_TRUE(console.send_message(e2e::ri_sony_input("SONY", "IN3", "CAM003")));
    // Labels shown in the long style: the names the unit sends the router.
    ASSERT_TRUE(console.send_message(e2e::io_labels("DN", "SONY", "OUT2", "CAM 1", "CAM 1")));
    ASSERT_TRUE(console.send_message(e2e::io_labels("SN", "SONY", "IN2", "SRC 2", "SRC 2")));
    ASSERT_TRUE(console.send_message(e2e::io_labels("SN", "SONY", "IN3", "SRC 3", "SRC 3")));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_PREFS_SONY", "TxOption=P;MaxPacket=3;")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(
        e2e::sc(1, "IF(EQ(XPT('SONY::CAM001'),'SONY::CAM002'),AC(1)AC(1)'SONY IN2',AC(2)AC(2)'SONY OTHER')")));
    ASSERT_TRUE(e2e::wait_for([&] { return unit.log().find("Sync line lport 1 on /dev/ttySB1") != std::string::npos; },
                              30000))
        << unit.log_tail();
    // The unit applies the messages in the order sent, the display's expression last: its
    // first report (whatever its text) shows the router's inputs, outputs and labels in
    // place. Only then does the router report its page. An input the unit makes for a
    // reported crosspoint takes the device name, and one configured after it would stay
    // apart from it with its labels, as a user configuring a running router would find.
    const std::string d1_report = e2e::sr_report(1, "D1", "");
    const std::string any_d1_report = d1_report.substr(0, d1_report.size() - 1);
    ASSERT_TRUE(console.receives(any_d1_report, 60000)) << console.received() << unit.log_tail();

    // Polled while the tables are unknown, the unit has nothing to say.
    master.polling(true);
    ASSERT_TRUE(e2e::wait_for([&] { return master.polls() >= 20; }, 10000));
    EXPECT_EQ(master.answer_count(), 0u);

    // The router reads its page through twice: the first pass brings new names (which
    // the unit acts on only once the page has been read through unchanged), the second
    // completes the tables. Each report is acknowledged before the next goes; the unit
    // takes the frames in the order they came, so the second pass follows at once.
    const Bytes page = router_page();
    for (int pass = 0; pass < 2; ++pass) {
      report_page(master, page);
      ASSERT_TRUE(e2e::wait_for([&] { return master.idle(); }, 30000)) << master.protocol_error_text();
    }
    // Destination 1 selects source 2: the display's report shows it.
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(1)AC(1)SONY IN2"), 60000))
        << console.received() << unit.log_tail();

    // Name records for the router's destinations and sources leave at the polls, the
    // configured names of destination 1 and sources 2 and 3 among them.
    ASSERT_TRUE(e2e::wait_for(
        [&] {
          const auto a = master.answers();
          return has_record(a, true, 1, "CAM 1") && has_record(a, false, 2, "SRC 2") &&
                 has_record(a, false, 3, "SRC 3");
        },
        60000))
        << named_records(master.answers());

    // A crosspoint message from the router: destination 1 takes source 3 on level 1.
    master.send_data(e2e::sbus_crosspoint_message(kUnit, kMaster, {{0x01, 1, 3}}));
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(2)AC(2)SONY OTHER"), 30000))
        << console.received() << unit.log_tail();

    // Every answer is a well-formed name record; with "TxOption=P;MaxPacket=3;" the
    // packets run 1, 2, 3, 1, ... and only packet 3 ends its run (no continue flag). Two
    // runs of packets at least: the background cycle goes on at the polls.
    ASSERT_TRUE(e2e::wait_for([&] { return master.answer_count() >= 6; }, 60000)) << named_records(master.answers());
    const auto answers = master.answers();
    ASSERT_GE(answers.size(), 6u);
    int previous = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
      const NameRecord rec = name_record(answers[i]);
      ASSERT_TRUE(rec.ok) << "answer " << i << ": " << rec.fault;
      if (previous) {
        EXPECT_EQ(rec.packet, previous % 3 + 1) << "answer " << i;
      }
      EXPECT_EQ(rec.more, rec.packet != 3) << "answer " << i;
      EXPECT_GE(rec.io, 1);
      EXPECT_LE(rec.io, 512);
      previous = rec.packet;
    }
    EXPECT_TRUE(master.protocol_errors().empty()) << master.protocol_error_text();

    // Removing the router closes its line: polls go unanswered from then on.
    ASSERT_TRUE(console.send_message(e2e::dr_sony("SONY", 0, kRouter, kUnit, 0, 0)));
    ASSERT_TRUE(e2e::wait_for([&] { return unit.log().find("Router destroy") != std::string::npos; }, 60000))
        << unit.log_tail();
    const size_t answered = master.answer_count();
    const size_t polled = master.polls();
    ASSERT_TRUE(e2e::wait_for([&] { return master.polls() >= polled + 40; }, 10000));
    EXPECT_EQ(master.answer_count(), answered);
    const std::string all = unit.log();
    EXPECT_EQ(all.find("FATAL"), std::string::npos) << all;
    // The removal of the store's only object is no fault of the unit's own.
    const std::string reports = e2e::without_start_reports(all);
    EXPECT_EQ(reports.find("SOFTWARE"), std::string::npos) << all;
    EXPECT_TRUE(unit.running());
    EXPECT_TRUE(master.protocol_errors().empty()) << master.protocol_error_text();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
