// Barco walls and sources configured over the real program's console: a wall "WALL1"
// at 127.0.0.3 and two sources (one naming the wall, one on the default wall) are
// stored; a source naming "W1", a device that is no wall (a ULM-16 chassis: a source's
// key needs a device of its wall's name), is refused with its warning and never stored;
// a source's expression is stored and its status report brings the result text;
// deleting the source and then the wall leaves the program running and taking new
// sources.
//
// A wall with its controller and six display modules: scripted peers on 127.0.0.3 (the
// wall controller, listing the six modules "Left" ... at 127.0.0.4-127.0.0.9) and on
// each module's address, all on port 8881 in the case's own namespace. The wall task
// asks for the module list and connects every module; a source's expression reaches
// its module as name and tally right after its evaluation, a new expression again, the
// wall's expression as a layout switch; the heartbeats reach the wall and every
// module; deleting the wall closes all seven connections.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "e2e/displays_messages.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "support/fake_peer.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakePeer;

const char* const kBarcoE2eModules[6] = {"Left", "Right", "Top", "Bottom", "Centre", "Side"};

// The wall controller's answer to "getwall": the six modules at 127.0.0.4 and above.
std::string barco_e2e_wall_reply() {
  std::string wall = "<WALL ID=\"WALL1\">";
  for (int i = 0; i < 6; ++i)
    wall += std::string("<MODULE ID=\"") + kBarcoE2eModules[i] + "\" ADDRESS=\"127.0.0." + std::to_string(4 + i) +
            "\"></MODULE>";
  wall += "</WALL>";
  return "<XML><PACKETRESULT><TRANSACTIONRESULT SERIAL=\"1\"><COMMANDRESULT ID=\"getwall\" SERIAL=\"1\" ERROR=\"0\">" +
         wall + "</COMMANDRESULT></TRANSACTIONRESULT></PACKETRESULT></XML>";
}

const char kBarcoE2eReply[] = "<XML><PACKETRESULT></PACKETRESULT></XML>";

// The tally part of a source's packet with its three states.
std::string barco_e2e_tally(int a, int b, int c) {
  std::string s;
  const int states[3] = {a, b, c};
  for (int i = 0; i < 3; ++i)
    s += "<TALLY ID=\"" + std::to_string(i) + "\"><STATE>" + std::to_string(states[i]) + "</STATE></TALLY>";
  return s;
}

// The deletion of the device at `address` of `type` named `name` (size 0).
std::string barco_e2e_delete(const std::string& address, const std::string& type, const std::string& name) {
  return std::string("SD") + "1" + '0' + address + '\0' + type + "00" + "00" + name + '\0';
}

TEST(Barco, WallAndSourcesSetUpRefusedAndRemovedOverTheConsole) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    // The wall (its address in 8 hex digits before its name), then its sources.
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "01", "G", "", "7F000003WALL1")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "11", "H", "", "WALL1::Left.3")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "21", "H", "", "Mod_2.7")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "51", "C", "", "7F000009W1")));
    EXPECT_TRUE(unit.file_holds("SD", "W1", 20000)) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "31", "H", "", "W1::M1.5")));
    EXPECT_TRUE(unit.file_holds("SD", "WALL1::Left.3", 20000)) << unit.log_tail();
    EXPECT_TRUE(unit.file_holds("SD", "Mod_2.7", 20000)) << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("Wall spec'd in module W1::M1.5 not found") != std::string::npos; },
                              20000))
        << unit.log_tail();
    const e2e::RecordTexts sd = e2e::unit_records(unit, "SD");
    EXPECT_TRUE(sd.ok);
    EXPECT_TRUE(sd.holds("WALL1"));
    EXPECT_FALSE(sd.holds("W1::M1.5"));

    // A source's expression is stored, and its status report brings its result text
    // unchanged.
    ASSERT_TRUE(console.send_message(e2e::sc_serial('0', "11", "'Cam 1 ac(5)'")));
    EXPECT_TRUE(unit.file_holds("SC", "Cam 1 ac(5)", 20000)) << unit.log_tail();
    EXPECT_TRUE(console.receives(e2e::sr_serial('0', "11", "WALL1::Left.3", "Cam 1 ac(5)"), 20000))
        << unit.log_tail();
    EXPECT_EQ(unit.log().find("tvar not supported"), std::string::npos) << unit.log_tail();

    // The source, then the wall, deleted.
    ASSERT_TRUE(console.send_message(barco_e2e_delete("11", "H", "WALL1::Left.3")));
    EXPECT_TRUE(unit.file_lacks("SD", "WALL1::Left.3", 20000)) << unit.log_tail();
    ASSERT_TRUE(console.send_message(barco_e2e_delete("01", "G", "7F000003WALL1")));
    EXPECT_TRUE(unit.file_lacks("SD", "WALL1", 20000)) << unit.log_tail();
    EXPECT_TRUE(unit.file_holds("SD", "Mod_2.7", 1000));

    // Still answering: a new source on the default wall is stored.
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "41", "H", "", "Mod_2.8")));
    EXPECT_TRUE(unit.file_holds("SD", "Mod_2.8", 20000)) << unit.log_tail();
    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Barco, WallModulesSourcesLayoutsAndHeartbeatsOnTheWire) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    auto wall = FakePeer::tcp_listener("127.0.0.3", 8881);
    ASSERT_TRUE(wall->ok());
    const std::string wall_reply = barco_e2e_wall_reply();
    ASSERT_GT(wall_reply.size(), 240u) << "a module list longer than 240 characters";
    wall->script("</XML>\n", [&](const std::string& request) {
      return request.find("\"getwall\"") != std::string::npos ? wall_reply : std::string(kBarcoE2eReply);
    });
    std::vector<std::unique_ptr<FakePeer>> modules;
    for (int i = 0; i < 6; ++i) {
      const std::string address = "127.0.0." + std::to_string(4 + i);
      modules.push_back(FakePeer::tcp_listener(address.c_str(), 8881));
      ASSERT_TRUE(modules.back()->ok()) << address;
      modules.back()->script("</XML>\n", [](const std::string&) { return std::string(kBarcoE2eReply); });
    }
    FakePeer& left = *modules[0];

    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "01", "G", "", "7F000003WALL1")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('0', "01", "'Left=L1'")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "11", "H", "", "WALL1::Left.3")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('0', "11", "AC(2)'Studio'")));
    EXPECT_TRUE(console.receives(e2e::sr_serial('0', "11", "WALL1::Left.3", "AC(2)Studio"), 20000))
        << unit.log_tail();

    // The module list, then the source on its module without waiting for a heartbeat.
    ASSERT_TRUE(wall->wait_for("<COMMAND ID=\"getwall\" SERIAL=\"1\"></COMMAND>", 30000)) << unit.log_tail();
    const std::string studio = "<SOURCE ID=\"3\"><NAME>Studio</NAME></SOURCE>";
    ASSERT_TRUE(left.wait_for(studio, 20000)) << e2e::printable(left.received()) << unit.log_tail();
    ASSERT_TRUE(left.wait_for("<MODULE ID=\"Left\"><SOURCE ID=\"3\">" + barco_e2e_tally(0, 1, 0), 5000))
        << e2e::printable(left.received());
    EXPECT_EQ(wall->count_of("getversion"), 0u) << "before the first heartbeat";
    EXPECT_EQ(left.count_of("getmodule"), 0u) << "before the first heartbeat";

    // A new expression: its name with character references and its tally.
    ASSERT_TRUE(console.send_message(e2e::sc_serial('0', "11", "AC(5)'Cam \"1\"'")));
    ASSERT_TRUE(left.wait_for("<NAME>Cam &#34;1&#34;</NAME>", 20000)) << e2e::printable(left.received());
    EXPECT_TRUE(left.wait_for(barco_e2e_tally(1, 0, 1), 5000)) << e2e::printable(left.received());
    EXPECT_TRUE(console.receives(e2e::sr_serial('0', "11", "WALL1::Left.3", "AC(5)Cam \"1\""), 20000))
        << unit.log_tail();

    // The wall's expression names another layout for Left.
    ASSERT_TRUE(console.send_message(e2e::sc_serial('0', "01", "'Left=L2'")));
    ASSERT_TRUE(wall->wait_for("<MODULE ID=\"Left\"><LAYOUT ID=\"L2\"></LAYOUT></MODULE>", 20000))
        << e2e::printable(wall->received()) << unit.log_tail();
    EXPECT_NE(wall->received().find("loadlayoutandupdate"), std::string::npos) << e2e::printable(wall->received());

    // Within one heartbeat: "getversion" to the wall, every module (each connected on
    // its first packet) its source or "getmodule".
    EXPECT_TRUE(wall->wait_for("<COMMAND ID=\"getversion\"", 30000)) << unit.log_tail();
    for (int i = 0; i < 6; ++i) {
      FakePeer& m = *modules[i];
      const std::string getmodule = "<COMMAND ID=\"getmodule\"";
      EXPECT_TRUE(FakePeer::wait_until(
          [&] { return m.count_of(getmodule) > 0 || (i == 0 && m.count_of("<NAME>Cam &#34;1&#34;</NAME>") > 1); },
          30000))
          << kBarcoE2eModules[i] << ": " << e2e::printable(m.received());
    }

    // The wall deleted: all seven connections closed; the program goes on.
    ASSERT_TRUE(console.send_message(barco_e2e_delete("01", "G", "7F000003WALL1")));
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("deleting RDU WALL1") != std::string::npos; }, 20000))
        << unit.log_tail();
    EXPECT_TRUE(FakePeer::wait_until([&] { return !wall->connected(); }, 20000)) << "the wall connection closed";
    for (int i = 0; i < 6; ++i)
      EXPECT_TRUE(FakePeer::wait_until([&] { return !modules[i]->connected(); }, 20000))
          << kBarcoE2eModules[i] << " closed";
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "41", "H", "", "Mod_2.8")));
    EXPECT_TRUE(unit.file_holds("SD", "Mod_2.8", 20000)) << unit.log_tail();
    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_EQ(unit.log().find("tvar not supported"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// A wall controller that answers the module-list query with more bytes than a reply
// area holds and no reply end (a device gone wrong, or another one at its address) is
// the device's doing: the unit gives no SOFTWARE report, goes on running and takes the
// next change.
TEST(Barco, AWallAnsweringMoreThanAReplyHoldsGivesNoSoftwareReport) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    auto wall = FakePeer::tcp_listener("127.0.0.3", 8881);
    ASSERT_TRUE(wall->ok());
    wall->script("</XML>\n", [](const std::string&) { return std::string(3000, 'Z'); });
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "01", "G", "", "7F000003WALL1")));
    ASSERT_TRUE(wall->wait_for("<COMMAND ID=\"getwall\"", 30000)) << unit.log_tail();
    // The collection of that answer ends at once (its first read overflows the area);
    // the wait for replies is 5 s at most.
    usleep(6000 * 1000);
    ASSERT_TRUE(console.send_message(e2e::sd_serial('0', "41", "H", "", "Mod_2.8")));
    EXPECT_TRUE(unit.file_holds("SD", "Mod_2.8", 20000)) << unit.log_tail();
    const std::string reports = e2e::without_start_reports(unit.log());
    EXPECT_EQ(reports.find("SOFTWARE"), std::string::npos) << reports;
    EXPECT_EQ(reports.find("FATAL"), std::string::npos) << reports;
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
