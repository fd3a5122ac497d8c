// A networked 5312 GPI box in the real program, configured over its console as a user
// configures it: DT makes the network port (D) a 5312 port, DG bases it at input 1024,
// an SD record defines a DEV5312 box at 10.53.0.2 with device base 64 and 64 points,
// and an SD record a DIO5312 output group at output 64 (the box's address 0) whose
// expression reads input 1091 (port base 1024 + device base 64 + the box's address 3).
// The box is played by a strict fake in a second network namespace joined by a veth
// pair, sending from its own UDP port 10016. Checked on the wire, both ways: the reset
// handshake, the box's input status acknowledged, the output change (OPC) that switches
// the group when the box reports the input on, and one retry after a dropped datagram.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/tcpip/netns_util.h"
#include "e2e/displays_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/gpi_messages.h"
#include "support/fake_5312.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::Fake5312;
using Packet = qmxtest::Fake5312::Packet;

constexpr uint32_t kUnitAddress = 0x0A350001;  // 10.53.0.1, the unit's side of the veth pair
// The set-up decision runs once configuration traffic has been quiet.
constexpr long kSetupMs = 60000;

// An SD record of a 5312 device or output group on the network port: its address (a
// key character, then the base in 4 hex digits), type, size (2 hex digits), the name
// (for a box its IP address, 8 hex digits, first).
std::string sd_5312(const std::string& address, char type, const std::string& size, const std::string& name) {
  return std::string("SD") + "1" + "D" + address + '\0' + std::string(1, type) + "00" + size + name + '\0';
}
std::string sc_5312(const std::string& address, const std::string& expression) {
  return e2e::sc_serial('D', address, expression);
}

// An output change to the box (function 2, class 1, format 3) carrying `item`.
bool opc_with(const Packet& p, uint16_t item) {
  if (!(p.cmd & 0x01) || p.data.size() < 14 || p.data[0] != 2 || p.data[1] != 1 || p.data[9] != 3) return false;
  const size_t count = Fake5312::get16(&p.data[10]);
  for (size_t i = 0; i < count && 12 + 2 * i + 1 < p.data.size(); i++)
    if (Fake5312::get16(&p.data[12 + 2 * i]) == item) return true;
  return false;
}

std::string describe(const std::vector<Packet>& packets) {
  std::string s;
  for (const Packet& p : packets) {
    char head[64];
    snprintf(head, sizeof head, "[cmd %02X mseq %u aseq %u%s:", p.cmd, p.mseq, p.aseq, p.dropped ? " dropped" : "");
    s += head;
    for (uint8_t b : p.data) {
      char t[4];
      snprintf(t, sizeof t, " %02X", b);
      s += t;
    }
    s += "] ";
  }
  return s;
}

// The whole road, with `options` for the unit.
void box_is_bound_and_switches_a_group(const std::string& options) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([&] {
    nstest::PeerNamespace peer;
    ASSERT_TRUE(peer.join("eth53", "10.53.0.1/24", "10.53.0.2/24"));
    Fake5312 box(peer.socket_in_peer(SOCK_DGRAM), "10.53.0.2", 1);
    ASSERT_TRUE(box.bound());
    box.set_unit(kUnitAddress);

    Unit unit(options);
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    // The network port is a 5312 port based at input 1024; the box has device base 64
    // and 64 points (groups 8-15); the output group is output 64 (the box's address 0).
    ASSERT_TRUE(console.send_message(e2e::dt({"D0002"})));
    ASSERT_TRUE(console.send_message(e2e::dg({"D0400"})));
    ASSERT_TRUE(console.send_message(sd_5312("00040", 'R', "40", "0A350002BOX1")));
    ASSERT_TRUE(console.send_message(sd_5312("10040", 'S', "01", "GPO1")));
    ASSERT_TRUE(console.send_message(sc_5312("10040", "IV(1091)")));

    // The box is bound: the unit's first data packet arrives (its input query, or the
    // group's output state), numbered 1, from the unit's slot 1.
    ASSERT_TRUE(box.wait_for([](const std::vector<Packet>& p) {
      for (const Packet& x : p)
        if (x.cmd & 0x01) return true;
      return false;
    }, kSetupMs)) << unit.log_tail();
    {
      const std::vector<Packet> p = box.packets();
      for (const Packet& x : p)
        if (x.cmd & 0x01) {
          EXPECT_EQ(x.mseq, 1) << describe(p);
          EXPECT_EQ(x.didx, 1) << describe(p);
          break;
        }
    }

    // Reset handshake: the box asks for a reset; the unit acknowledges it and, the box
    // being back online, sends every output again (output 64 off: item 0x0000).
    box.clear();
    ASSERT_TRUE(box.send_reset());
    EXPECT_TRUE(box.wait_for([](const std::vector<Packet>& p) {
      for (const Packet& x : p)
        if (x.cmd == 0x08) return true;
      return false;
    }, 5000)) << describe(box.packets());
    EXPECT_TRUE(box.wait_for([](const std::vector<Packet>& p) {
      for (const Packet& x : p)
        if (opc_with(x, 0x0000) && x.mseq == 1) return true;
      return false;
    }, 10000)) << describe(box.packets()) << unit.log_tail();

    // The box reports its address 3 on (input status, format 4: item 0x4003); the unit's
    // output change for it is lost once on the way (a background query or a late
    // repeat of the reset's outputs may go out first: those pass).
    box.clear();
    box.drop_next_data(1, [](const Packet& p) { return opc_with(p, 0x4000); });
    ASSERT_TRUE(box.send_data({0x01, 0x05, 0x01, 0x05, 0x00, 0x04, 0x01, 0x00, 0x03, 0x40}));
    // The box's status is acknowledged (aseq 1, alone or on a data packet).
    EXPECT_TRUE(box.wait_for([](const std::vector<Packet>& p) {
      for (const Packet& x : p)
        if ((x.cmd & 0x02) && x.aseq == 1) return true;
      return false;
    }, 5000)) << describe(box.packets());
    // The group goes on: an OPC with item 0x4000; dropped once, then sent again with
    // the same number and taken.
    EXPECT_TRUE(box.wait_for([](const std::vector<Packet>& p) {
      int seen = 0;
      for (const Packet& x : p) seen += opc_with(x, 0x4000);
      return seen >= 2;
    }, 20000)) << describe(box.packets()) << unit.log_tail();
    {
      const std::vector<Packet> p = box.packets();
      std::vector<const Packet*> opc;
      for (const Packet& x : p)
        if (opc_with(x, 0x4000)) opc.push_back(&x);
      ASSERT_GE(opc.size(), 2u) << describe(p);
      EXPECT_TRUE(opc[0]->dropped);
      EXPECT_FALSE(opc[1]->dropped);
      EXPECT_EQ(opc[0]->mseq, opc[1]->mseq);
      EXPECT_EQ(opc[0]->raw, opc[1]->raw) << "the retry is the same datagram";
      EXPECT_LT(opc.size(), 4u) << "one retry, not a storm: " << describe(p);
    }
    // Nothing the unit sent broke the protocol, and no reset was needed.
    {
      std::string errors;
      for (const std::string& e : box.protocol_errors()) errors += e + "; ";
      EXPECT_TRUE(errors.empty()) << errors << describe(box.packets());
    }
    for (const Packet& x : box.packets()) EXPECT_EQ(x.cmd & 0x04, 0) << describe(box.packets());
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    if (!options.empty()) EXPECT_EQ(unit.log().find("trusted_hosts: refused"), std::string::npos) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(Gpi5312, TheBoxIsBoundAndItsInputSwitchesAnOutputGroupOverUdp) { box_is_bound_and_switches_a_group(""); }

// With trusted_hosts set and the box not in it: the box's datagrams at UDP 10016 are
// answers to what the unit sends it (its own link), so the road is the same.
TEST(Gpi5312, WithTrustedHostsTheUnlistedBoxIsStillAnsweredOnItsOwnPort) {
  box_is_bound_and_switches_a_group("trusted_hosts=127.0.0.1\n");
}

}  // namespace

}  // namespace QMX_UNITY_ID
