// Bad input on the console over TCP, under one program start: unknown mnemonics, fields
// cut short or too long, missing NULs, bytes past a record or a frame, and frames that
// overrun the unit's message buffer. Each is refused with the report the unit gives for
// it (or silently where it gives none), changes nothing the displays show and nothing
// in the record files, and the next good message is applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/life_support.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"

namespace QMX_UNITY_ID {

namespace {

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

using e2e::datagram_at;
using e2e::Console;
using e2e::record_texts;
using e2e::tsl5_datagram;
using e2e::Unit;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;

const char ETX = '\x03';
std::string nul(const std::string& s) { return s + std::string(1, '\0'); }

// A bad input: the bytes sent (frames included), and the text the unit's log shows for
// it ("" where the unit refuses it without a report).
struct BadInput {
  const char* what;
  std::string bytes;
  std::string report;
};

// Display 1's address in SC and SD records ("10" interface and port, "00011"), and
// that of display 2, whose address has 12 characters.
const std::string kAddr1 = nul("1000011");
const std::string kAddrLong = nul("000000000021");

// The index of a datagram's first display message.
int index_of(const std::vector<uint8_t>& d) { return d.size() >= 8 ? d[6] | (d[7] << 8) : -1; }

std::vector<BadInput> bad_inputs(uint16_t display_port, uint16_t hub_port) {
  const std::string sd_tail = "/0010" + nul("7F000001:" + e2e::hex(display_port, 4) + "S1::BAD2") + "33";
  const std::string hub = ":" + std::to_string(hub_port);
  const std::string dr_head = "DR107F0000010000000044010010";  // up to the name
  return {
      // Mnemonics the unit does not know, or knows without a handler.
      {"unknown mnemonic", "ZZ" + kAddr1 + nul("'BAD'") + "FFFFFFFF" + ETX, "unknown message \"ZZ1000011"},
      {"lower-case mnemonic", "sc" + kAddr1 + nul("'BAD'") + "FFFFFFFF" + ETX, "unknown message \"sc1000011"},
      {"NUL in the mnemonic", std::string("S\0", 2) + kAddr1 + nul("'BAD'") + "FFFFFFFF" + ETX, ""},
      {"two letters of a three-letter mnemonic", std::string("PRX1") + ETX, "Suspicious console msg prefix (1)"},
      {"mnemonic without a handler", std::string("RT10") + ETX, "Message type not supported"},
      {"empty frame", std::string(1, ETX), ""},
      // Fields cut short.
      {"SD of one character", std::string("SD1") + ETX, "incomplete status device record (discarded)"},
      {"SD cut after its size", "SD10" + nul("00021") + "/0010" + ETX, "incomplete status device record (discarded)"},
      {"SC without its cursor", "SC10" + nul("00011") + nul("'BAD'") + "FFFF" + ETX, ""},
      {"SC with edit marks not hex", "SC10" + nul("00011") + nul("'BAD'") + "FFFFGGGG" + ETX, ""},
      {"DR cut in its address", std::string("DR107F0000") + ETX, "Bad router definition"},
      {"DR with a count not hex", "DR107F000001000000004401G010" + nul("BAD") + nul(hub) + ETX, "Bad router definition"},
      // Fields too long.
      {"SD name field over 26 characters", "SD10" + nul("00021") + "/0010" + nul("7F000001:" + e2e::hex(display_port, 4) +
                                                                      "S1::" + std::string(23, 'N')) + "33" + ETX,
       "S1::" + std::string(23, 'N')},
      {"SD address of 27 characters", "SD10" + nul(std::string(26, '0') + "1") + sd_tail + ETX,
       "WARNING: statdev_create.cpp-"},
      {"SC text of 300 characters", "SC10" + nul("00011") + nul("'BAD" + std::string(295, 'X') + "'") + "FFFFFFFF" + ETX,
       ""},
      {"DR name of 22 characters", dr_head + nul("BAD" + std::string(19, 'H')) + nul(hub) + ETX,
       "BAD" + std::string(19, 'H')},
      // NULs missing.
      {"SD without NULs", "SD10000021/00107F000001:" + e2e::hex(display_port, 4) + "ST::BAD233" + ETX,
       "incomplete status device record (discarded)"},
      {"SC without the text's NUL", "SC10" + nul("00011") + "'BAD'FFFFFFFF" + ETX, ""},
      {"SC without NULs", "SC1000011'BAD'FFFFFFFF" + std::string(1, ETX), ""},
      {"DR without NULs", dr_head + "BAD" + hub + ETX, "Bad router definition"},
      // Bytes past a frame: stray bytes between two frames make a frame of their own.
      {"bytes after a frame's ETX", std::string(1, ETX) + "XXBAD" + ETX, ""},
      // Records longer than a record of their file: the unit could not keep them.
      {"SD record longer than a stored record",
       "SD10" + nul(std::string(17, '0') + "31") + "/0010" +
           nul("7F000001:" + e2e::hex(display_port, 4) + "S1::BAD" + std::string(6, 'N')) + "33" + ETX,
       "status device record longer than a stored record (discarded)"},
      {"SC record longer than a stored record", "SC10" + kAddrLong + nul("'BAD" + std::string(294, 'X') + "'") +
                                                     "FFFFFFFF" + ETX,
       "status device text record longer than a stored record (discarded)"},
      {"DR record longer than a stored record", dr_head + nul("BAD" + std::string(18, 'H')) + nul(hub + hub) + ETX,
       "router record longer than a stored record (discarded)"},
      // 64 KiB without an ETX overrun the unit's 2,000-byte message buffer again and
      // again; the console's ETX then ends the broken frame.
      {"64 KiB without an ETX", std::string(65536, 'A') + ETX, "tcpip buffer overrun"},
  };
}

TEST(ConsoleInput, BadInputIsRefusedStoresNothingAndTheNextGoodMessageApplies) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeUdpDisplay display("127.0.0.1");
    FakeVideoHub hub("127.0.0.1", 16, 16);
    ASSERT_TRUE(display.bound() && hub.bound());
    Unit unit;
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(e2e::connect_at_once(console)) << unit.log_tail();
    const std::string sd1 = e2e::sd_tsl5(1, display.port(), "S1::D1");
    const std::string sd2 = "SD10" + kAddrLong + "/0010" + nul("7F000001:" + e2e::hex(display.port(), 4) + "S1::L2") + "33";
    const std::string sc2 = "SC10" + kAddrLong + nul("'L2'") + "FFFFFFFF";
    ASSERT_TRUE(console.send_message(sd1));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "'OK'")));
    ASSERT_TRUE(console.send_message(sd2));
    ASSERT_TRUE(console.send_message(sc2));
    ASSERT_GE(datagram_at(display, 0, tsl5_datagram(1, "OK"), 60000), 0) << unit.log_tail();
    // The display's records are in the files before the bad input starts.
    ASSERT_TRUE(e2e::wait_for([&] {
      const e2e::RecordTexts sc = e2e::unit_records(unit, "SC");
      return sc.holds("'OK'") && sc.holds("'L2'");
    }, 40000)) << unit.log_tail();
    const std::string sd_before = e2e::read_file(unit.record_file("SD"));

    ASSERT_GE(hub.port(), 10000) << "the long DR record needs a port of five digits";
    const size_t first = display.count();
    int n = 0;
    for (const BadInput& bad : bad_inputs(display.port(), hub.port())) {
      SCOPED_TRACE(bad.what);
      ++n;
      const size_t mark = unit.log().size();
      ASSERT_TRUE(console.send_raw(bad.bytes));
      if (!bad.report.empty()) {
        EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find(bad.report, mark) != std::string::npos; }, 5000))
            << "no report \"" << bad.report << "\"\n" << unit.log_tail(2000);
      }
      // The next good message is applied.
      const std::string text = "OK" + std::to_string(n);
      const size_t from = display.count();
      ASSERT_TRUE(console.send_message(e2e::sc(1, "'" + text + "'")));
      EXPECT_GE(datagram_at(display, from, tsl5_datagram(1, text), 10000), 0) << unit.log_tail(2000);
      ASSERT_TRUE(unit.running()) << unit.log_tail();
    }
    // No bad text reached the displays, no bad display or router was made.
    EXPECT_EQ(e2e::datagrams_holding(display, first, "BAD"), 0u);
    for (const auto& d : display.datagrams()) EXPECT_TRUE(index_of(d.bytes) == 1 || index_of(d.bytes) == 2);
    EXPECT_EQ(hub.connections(), 0);

    // A record with bytes after its last field is applied as the record alone.
    const size_t from = display.count();
    ASSERT_TRUE(console.send_message(e2e::sc(1, "'LAST'") + "XYZ"));
    EXPECT_GE(datagram_at(display, from, tsl5_datagram(1, "LAST"), 10000), 0) << unit.log_tail(2000);
    // And a good router definition still makes its router.
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("VH", 16, 16, hub.port())));
    EXPECT_TRUE(e2e::wait_for([&] { return hub.connected(); }, 30000)) << unit.log_tail();

    // The files hold the good records only: the display's SD record as before, its
    // last SC record without the extra bytes, the router.
    EXPECT_TRUE(e2e::wait_for([&] {
      const e2e::RecordTexts dr = e2e::unit_records(unit, "DR");
      return dr.ok && dr.texts.size() == 1;
    }, 40000)) << unit.log_tail();
    const e2e::RecordTexts sc = e2e::unit_records(unit, "SC");
    EXPECT_TRUE(sc.ok);
    EXPECT_EQ(sorted(sc.texts), sorted({kAddr1 + nul("'LAST'") + "FFFFFFFF", sc2.substr(2)}));
    const e2e::RecordTexts sd = e2e::unit_records(unit, "SD");
    EXPECT_TRUE(sd.ok);
    EXPECT_EQ(sorted(sd.texts), sorted({sd1.substr(2), sd2.substr(2)}));
    EXPECT_EQ(sorted(record_texts(sd_before, "SD").texts), sorted(sd.texts));
    const e2e::RecordTexts dr = e2e::unit_records(unit, "DR");
    EXPECT_EQ(dr.texts, std::vector<std::string>{e2e::dr_videohub("VH", 16, 16, hub.port()).substr(2)});
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    EXPECT_EQ(e2e::count_of(unit.log(), "FATAL"), 0u) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
