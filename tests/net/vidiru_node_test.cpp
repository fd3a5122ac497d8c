// The unit network's node table, settings, node lists and address-record writes.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_addr.h"
#include "comm/tcpip/comtcpip.h"
#include "exec/exec.h"
#include "memory/memmap.h"
#include "net/vidiru.h"
#include "net/vidiru_time.h"
#include "net/vidiru_var.h"
#include "platform/report.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "support/unit_root.h"
#include "system/option_globals.h"

// The test program's environment (a temporary root, the debug output and the
// executive) is the router tests' one, registered by rdevice_test.cpp.
namespace {

constexpr DWORD A = 0x0A000014;  // 10.0.0.20
constexpr DWORD B = 0x0A000015;
constexpr DWORD C = 0x0A000016;
constexpr DWORD LOCAL = 0x0A000005;

// The functions that SetUp installs in the hooks capture nothing, so what they return or record
// has to live at namespace scope. SetUp gives these variables fresh values before each test.
DWORD fake_local = LOCAL;
DWORD fake_now = 0;
std::vector<std::pair<std::string, std::string>> readbacks;
struct Applied {
  std::string record;
  WORD source, priority;
};
std::vector<Applied> applied;

// Stands in for glbvar_printf. It expands the format as the real call would, so a test compares
// the finished text; anything past 127 characters would be cut.
void record_readback(const char* name, const char* format, ...) {
  char text[128];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  readbacks.emplace_back(name, text);
}

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pgm_memory_init());
    saved_exec_ = exec_hooks;
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    saved_tcpip_ = TCPIP_installed;
    TCPIP_installed = TRUE;
    fake_local = LOCAL;
    fake_now = 0;
    readbacks.clear();
    applied.clear();
    exec_hooks._vidiru_get_local_IPDW = [](int) { return fake_local; };
    exec_hooks.glbvar_printf = record_readback;
    vidiru_time.now_ms = [] { return fake_now; };
    // The record arrives as a pointer and a length, and is copied by that length, so it needs no
    // terminator. TRUE is returned without any address table being touched.
    vidiru_node_write_apply = [](char* record, WORD* length, WORD, WORD source, WORD priority) -> BOOL {
      applied.push_back({std::string(record, *length), source, priority});
      return TRUE;
    };
    // The hooks and the clock are in place before this call, so whatever it reads through them
    // already comes from the fakes.
    vidiru_init();
    vidiru_bogus_interface_id_allowed = FALSE;
  }
  // The replaced hooks and settings are globals of the whole test program. Each goes back to its
  // saved or default value here, or later tests would run on these fakes.
  void TearDown() override {
    vidiru_node_reset();
    exec_hooks = saved_exec_;
    error_fatal = saved_fatal_;
    TCPIP_installed = saved_tcpip_;
    vidiru_time = vidiru_time_default;
    vidiru_node_write_apply = TCPIP_address_create;
    pgm_mem_forget();
  }
  EXEC_HOOKS saved_exec_;
  BOOL saved_fatal_ = FALSE, saved_tcpip_ = FALSE;
};

TEST_F(NodeTest, CreatesTakeTheLowestFreeIndexAndADeletedIndexComesBackFirst) {
  EXPECT_EQ(_vidiru_node_create(1, __LINE__), 0);
  EXPECT_EQ(_vidiru_node_create(2, __LINE__), 1);
  // Node 1 is now alone in the list and index 0 is free again. The next create takes 0 and not 2,
  // but links it at the tail, so a walk has to follow the links and not count indices.
  vidiru_node_delete(0);
  EXPECT_EQ(_vidiru_node_create(3, __LINE__), 0);
  // The list keeps creation order: 1, then 0 again.
  EXPECT_EQ(vidiru_ip_list.start, 1);
  EXPECT_EQ(vidiru_ip_list.end, 0);
}

TEST_F(NodeTest, AssignWithNothingAtTheOldAddressCreatesTheNodeAtTheNewOne) {
  // The arguments are the id, the new address and the old address. Here neither address has a node
  // yet.
  EXPECT_EQ(_vidiru_node_assign(5, B, A, __FILE__, __LINE__), VIDIRU_NO_ID);
  const WORD node = vidiru_node_find(B);
  // This has to stop the test on failure: the index is used on vidiru_node next, and a failed find
  // gives VIDIRU_NO_NODE, which is no entry of the table.
  ASSERT_LT(node, VIDIRU_NODES);
  EXPECT_EQ(vidiru_node[node].id, 5);
  EXPECT_EQ(vidiru_node_find(A), VIDIRU_NO_NODE);
  EXPECT_EQ(vidiru_node_id_find(B), 5);
}

TEST_F(NodeTest, RenameToAHeldAddressChangesOnlyThatNodesId) {
  _vidiru_node_assign(1, A, 0, __FILE__, __LINE__);
  _vidiru_node_assign(2, B, 0, __FILE__, __LINE__);
  // B already belongs to the second node, so the first cannot move there from A. Only the id at B
  // changes, from 2 to 7, and as no address moved none is recorded as old.
  vidiru_node_rename(7, B, A);
  EXPECT_EQ(vidiru_node_id_find(B), 7);
  EXPECT_EQ(vidiru_node_id_find(A), 1);
  EXPECT_EQ(number_vidiru_node_old_ip_address, 0);
}

TEST_F(NodeTest, RenameRecordsTheOldAddressUntilItAgesOutOnTheClock) {
  _vidiru_node_assign(1, A, 0, __FILE__, __LINE__);
  const WORD node = vidiru_node_find(A);
  fake_now = 1000;
  // The id stays 1 and the address moves from A to C within the same table entry. The old address
  // is stamped with the clock, 1000 at this point.
  vidiru_node_rename(1, C, A);
  EXPECT_EQ(vidiru_node[node].cur_ip_address, C);
  EXPECT_EQ(vidiru_node[node].request_flag.rxr, 1u);
  EXPECT_EQ(vidiru_node[node].request_flag.txr, 1u);
  EXPECT_EQ(vidiru_node_find_with_old_ip_address(A), node);
  // The two ages around the limit: at 29999 ms the old address still finds the node, at 30000 ms
  // it is dropped.
  fake_now = 1000 + 29999;
  vidiru_old_ip_address_age();
  EXPECT_EQ(vidiru_node_find_with_old_ip_address(A), node);
  fake_now = 1000 + 30000;
  vidiru_old_ip_address_age();
  EXPECT_EQ(vidiru_node_find_with_old_ip_address(A), VIDIRU_NO_NODE);
}

TEST_F(NodeTest, RemoveAllKeepsTheLocalNodeAndDeletesNoneWhileItIsUnknown) {
  _vidiru_node_assign(3, LOCAL, 0, __FILE__, __LINE__);
  _vidiru_node_assign(1, A, 0, __FILE__, __LINE__);
  _vidiru_node_assign(2, B, 0, __FILE__, __LINE__);
  // The value 0xFFFFFFFF asks for every node and not for one address.
  vidiru_node_remove(0xFFFFFFFF);  // local node still 56
  EXPECT_NE(vidiru_node_find(A), VIDIRU_NO_NODE);
  vidiru_local_node = vidiru_node_find(LOCAL);
  vidiru_node_remove(0xFFFFFFFF);
  EXPECT_EQ(vidiru_node_find(A), VIDIRU_NO_NODE);
  EXPECT_EQ(vidiru_node_find(B), VIDIRU_NO_NODE);
  EXPECT_EQ(vidiru_node_find(LOCAL), vidiru_local_node);
  // Both ends must name the one node left; a stale link to a removed node would show here.
  EXPECT_EQ(vidiru_ip_list.start, vidiru_local_node);
  EXPECT_EQ(vidiru_ip_list.end, vidiru_local_node);
}

TEST_F(NodeTest, PartnerNeedsASecondNodeWithThisUnitsId) {
  my_interface_no = 4;
  _vidiru_node_assign(4, LOCAL, 0, __FILE__, __LINE__);
  vidiru_local_node = vidiru_node_find(LOCAL);
  _vidiru_node_assign(9, A, 0, __FILE__, __LINE__);
  // VIDIRU_NO_NODE asks whether there is a partner at all. The local node has id 4 itself but must
  // not count as its own partner, and the other node has id 9.
  EXPECT_FALSE(vidiru_partner(VIDIRU_NO_NODE));
  _vidiru_node_assign(4, B, 0, __FILE__, __LINE__);
  EXPECT_TRUE(vidiru_partner(VIDIRU_NO_NODE));
  EXPECT_TRUE(vidiru_partner(vidiru_node_find(B)));
  EXPECT_FALSE(vidiru_partner(vidiru_node_find(A)));
}

TEST_F(NodeTest, IdOutOfRangeIsRefusedUnlessBogusIdsAreAllowed) {
  const std::string text = qmxtest::captured_stdout([] {
    // The file and line given by the caller end up in the report, so the text shows which of the
    // two calls was refused. A keeps id 2 from the first one.
    _vidiru_node_assign(2, A, 0, "caller.cpp", 12);
    _vidiru_node_assign(56, A, 0, "caller.cpp", 34);
  });
  EXPECT_EQ(vidiru_node_id_find(A), 2);
  EXPECT_NE(text.find("QMX id out of range caller.cpp-34 "), std::string::npos) << text;
  vidiru_variable_hdlr(SV_VIDIRU_PARAMETER, "AllowBogusID");
  _vidiru_node_assign(56, A, 0, "caller.cpp", 56);
  EXPECT_EQ(vidiru_node_id_find(A), 56);
  // A bogus id has no unit character: a NUL stands in its place.
  char record[32];
  WORD node = VIDIRU_NO_NODE, next = 0;
  // Format 4 is one unit character and two addresses of eight hex digits, 1 + 8 + 8 = 17. The
  // length stays 17 with a NUL in front, so a reader must go by the returned length and not by a
  // terminator.
  ASSERT_EQ(vidiru_node_dump2(record, sizeof record, &node, &next, 1, 4), 17);
  EXPECT_EQ(record[0], '\0');
}

TEST_F(NodeTest, GetlistSkipsTheLocalNodeAndShowsStatesAboveFourAsZero) {
  _vidiru_node_assign(3, LOCAL, 0, __FILE__, __LINE__);
  _vidiru_node_assign(1, A, 0, __FILE__, __LINE__);
  _vidiru_node_assign(2, B, 0, __FILE__, __LINE__);
  // The cast forces a state above the range the list reports, which must come out as 0, while
  // NDS_RUN passes through unchanged.
  vidiru_node[vidiru_node_find(A)].state = static_cast<VIDIRU_NODE_STATE>(5);
  vidiru_node[vidiru_node_find(B)].state = NDS_RUN;
  ZEZ_IDIP list[VIDIRU_NODES];
  // Three nodes exist and TRUE leaves out the one at LOCAL. vidiru_local_node has not been set in
  // this test, so the skipping does not depend on it.
  ASSERT_EQ(vidiru_node_getlist(list, TRUE), 2);
  EXPECT_EQ(list[0].id, 1);
  EXPECT_EQ(list[0].address, A);
  EXPECT_EQ(list[0].state, 0);
  EXPECT_EQ(list[1].id, 2);
  EXPECT_EQ(list[1].state, NDS_RUN);
  EXPECT_EQ(vidiru_node_getlist(list, FALSE), 3);
}

TEST_F(NodeTest, DumpFormatsOfOneNode) {
  _vidiru_node_assign(3, A, 0, __FILE__, __LINE__);
  const WORD node = vidiru_node_find(A);
  // One node, id 3 at 0x0A000014, in each format: id with colon, hex address, padded decimal
  // address, bare id and address record. Format 5 is unknown and gives an empty text, not an
  // error.
  const struct {
    WORD format;
    const char* text;
  } cases[] = {{0, "03:"}, {1, "0a000014 "}, {2, "010.000.000.020 "}, {3, "03"}, {4, "30a00001400000000"}, {5, ""}};
  for (const auto& c : cases) {
    char buffer[40];
    const WORD n = vidiru_node_dump_output(buffer, sizeof buffer, node, c.format);
    EXPECT_EQ(std::string(buffer, n), c.text) << "format " << c.format;
  }
  char small[4];
  // The hex address and its space need nine characters. A buffer of four gets nothing at all, not
  // a shortened address that could be taken for a whole one.
  EXPECT_EQ(vidiru_node_dump_output(small, sizeof small, node, 1), 0);
  // A cursor of 56 dumps the first node and moves to the next.
  _vidiru_node_assign(4, B, 0, __FILE__, __LINE__);
  char buffer[64];
  WORD cursor = VIDIRU_NO_NODE;
  // The 2 counts the formats that follow, 0 and 1, and their texts are joined for the one node.
  EXPECT_EQ(std::string(buffer, vidiru_node_dump(buffer, sizeof buffer, &cursor, 2, 0, 1)), "03:0a000014 ");
  EXPECT_EQ(cursor, vidiru_node_find(B));
}

TEST_F(NodeTest, NodeInfoWalksInCreationOrder) {
  // The addresses are deliberately out of numeric order, so a walk sorted by address would fail.
  const DWORD addresses[] = {C, A, B};
  for (WORD i = 0; i < 3; ++i) _vidiru_node_assign(static_cast<WORD>(10 + i), addresses[i], 0, __FILE__, __LINE__);
  WORD node = VIDIRU_NO_NODE, next = 0, id = 0;
  DWORD ip = 0;
  for (WORD i = 0; i < 3; ++i) {
    // VIDIRU_NO_NODE starts the walk at the head of the list. Each call hands back the node for
    // the next one, and VIDIRU_NO_NODE again after the last.
    ASSERT_TRUE(vidiru_node_info(&id, &ip, node, &next));
    EXPECT_EQ(id, 10 + i);
    EXPECT_EQ(ip, addresses[i]);
    node = next;
  }
  EXPECT_EQ(next, VIDIRU_NO_NODE);
}

TEST_F(NodeTest, UnlinkingTheOnlyNodeEmptiesTheList) {
  WORD start = VIDIRU_NO_NODE, end = VIDIRU_NO_NODE;
  // The list functions work on the start and end passed to them, so a private list can be built
  // here without creating node 7 first.
  vidiru_nodelist_queue_after(vidiru_node, 7, end, &start, &end);
  EXPECT_EQ(start, 7);
  vidiru_nodelist_unqueue(vidiru_node, 7, &start, &end);
  EXPECT_EQ(start, VIDIRU_NO_NODE);
  EXPECT_EQ(end, VIDIRU_NO_NODE);
}

TEST_F(NodeTest, TransferSettingsAndTheirReadBacks) {
  // The rows run in order and share the setting. The unknown word "foo" comes after REDUNDANT and
  // still leaves 1, and it is read back like the others.
  const struct {
    const char* text;
    DWORD value;
  } cases[] = {{"REDUNDANT", 1}, {"foo", 1}, {"on", 7}, {"Expansion", 2}, {"off", 0}};
  for (const auto& c : cases) {
    readbacks.clear();
    vidiru_variable_hdlr(SV_VIDIRU_TRANSFER, c.text);
    EXPECT_EQ(cfg_transfer_enable, c.value) << c.text;
    ASSERT_EQ(readbacks.size(), 1u);
    EXPECT_EQ(readbacks[0].first, "_READVAR_VIDIRU_TXFR");
    EXPECT_EQ(readbacks[0].second, std::to_string(c.value));
  }
}

TEST_F(NodeTest, TxrateBelowOneSecondIsRefused) {
  // A starting value that differs from both inputs shows that 999 was ignored and not raised to
  // the limit.
  vidiru_txrate = 4000;
  const std::string text = qmxtest::captured_stdout([] { vidiru_variable_hdlr(SV_VIDIRU_TXRATE, "999"); });
  EXPECT_EQ(vidiru_txrate, 4000);
  EXPECT_TRUE(readbacks.empty());
  EXPECT_NE(text.find("Bad VIDIRU txrate (ignored)"), std::string::npos) << text;
  vidiru_variable_hdlr(SV_VIDIRU_TXRATE, "1000");
  EXPECT_EQ(vidiru_txrate, 1000);
  ASSERT_EQ(readbacks.size(), 1u);
  EXPECT_EQ(readbacks[0], (std::pair<std::string, std::string>{"_READVAR_VIDIRU_TXRATE", "1000"}));
}

TEST_F(NodeTest, BogusIdWordsAndTheirReadBacks) {
  // The order of the rows matters: "something" comes right after a word that set TRUE, so finding
  // TRUE proves the setting was left alone.
  const struct {
    const char* text;
    BOOL allowed;
    const char* readback;  // null: none, the setting unchanged
  } cases[] = {{"allow_bogus_id", TRUE, "Allowed"}, {"no_bogus_id", FALSE, "Disallowed"},
               {"AllowBogusID", TRUE, "Allowed"},   {"something", TRUE, nullptr},
               {"NOBOGUSID", FALSE, "Disallowed"}};
  for (const auto& c : cases) {
    readbacks.clear();
    vidiru_variable_hdlr(SV_VIDIRU_PARAMETER, c.text);
    EXPECT_EQ(vidiru_bogus_interface_id_allowed, c.allowed) << c.text;
    if (c.readback) {
      ASSERT_EQ(readbacks.size(), 1u) << c.text;
      EXPECT_EQ(readbacks[0], (std::pair<std::string, std::string>{"_READVAR_VIDIRU_BOGUSID", c.readback}));
    } else {
      EXPECT_TRUE(readbacks.empty()) << c.text;
    }
  }
  // The time-outs reach the handler and change nothing.
  readbacks.clear();
  const LONG rate = vidiru_txrate;
  const DWORD transfer = cfg_transfer_enable;
  vidiru_variable_hdlr(SV_VIDIRU_RXTIMEOUT, "5000");
  vidiru_variable_hdlr(SV_VIDIRU_TXTIMEOUT, "5000");
  EXPECT_EQ(vidiru_txrate, rate);
  EXPECT_EQ(cfg_transfer_enable, transfer);
  EXPECT_TRUE(readbacks.empty());
}

TEST_F(NodeTest, AQueuedDeleteIsAppliedAsItsAddressRecord) {
  vidiru_node_write_init();
  ASSERT_TRUE(vidiru_node_write_queue(5, A, TRUE));
  ASSERT_TRUE(vidiru_node_write_queue(6, B, FALSE));
  vidiru_node_write_execute();
  ASSERT_EQ(applied.size(), 2u);
  // A delete leaves the first address zero and puts the node's address in the second: 5, 00000000,
  // 0a000014. A plain write has them the other way round.
  EXPECT_EQ(applied[0].record, "5000000000a000014");
  EXPECT_EQ(applied[0].source, 2);
  EXPECT_EQ(applied[0].priority, 0);
  EXPECT_EQ(applied[1].record, "60a00001500000000");
  // 0xFFFF marks an empty queue, so both entries were taken off.
  EXPECT_EQ(vidiru_node_write.start, 0xFFFF);
}

TEST_F(NodeTest, TrafficLogIsTheMeanOverTheLastSeconds) {
  vidiru_traffic_log_tick();  // a clean slot whatever ran before
  for (int i = 0; i < 4; ++i) vidiru_traffic_log_tick();
  EXPECT_EQ(vidiru_traffic_log_status(), 0);
  // Eight updates without a tick between them read as 2, so the status is an average and not a
  // count.
  for (int i = 0; i < 8; ++i) vidiru_traffic_log_update2();
  EXPECT_EQ(vidiru_traffic_log_status(), 2);
}

}  // namespace

// ---- Local addresses, read from the interfaces of a namespace of the test's own ----
#include "comm/tcpip/comtcpip_netcfg.h"
#include "comm/tcpip/comtcpip_linux.h"
#include "comm/tcpip/netns_util.h"
#include "exec/etslink.h"

namespace QMX_UNITY_ID {

namespace {

TEST(LocalAddress, DevicesOfTheUnitsOwnNamespace) {
  qmxtest::TempDir dir;
  const std::string root = dir.path();
  // The callback runs in a child process, so it reports through c, and the globals it changes do
  // not reach the other tests.
  const qmxtest::ChildResult r = nstest::in_namespace(
      [&](nstest::ChildChecks& c) {
        etslink_net = comtcpip_etslink_ops;  // the interface layer, as the program installs it
        comtcpip_netcfg_reset();
        comm_tcpip_init();
        NS_CHECK(c, comm_tcpip_setup() == TRUE);
        TCPIP_installed = TRUE;
        // With two interfaces the interface layer names NET1 (device 0) eth1 and NET2
        // (device 1) eth0: the device is read by the name the layer gives it.
        NS_CHECK(c, comtcpip_number_network_devices == 2);
        NS_CHECK(c, _vidiru_get_local_IPDW(0) == 0x0A090105);
        NS_CHECK(c, _vidiru_get_local_IPDW(1) == 0x0A000005);
        // The count is the first index past the last device, and -1 lies below the first. Both
        // give the no-address value and not a neighbour's address.
        NS_CHECK(c, _vidiru_get_local_IPDW(comtcpip_number_network_devices) == 0xFFFFFFFF);
        NS_CHECK(c, _vidiru_get_local_IPDW(-1) == 0xFFFFFFFF);
        // The text form takes no device argument; it uses the one entered for
        // COMTCPIP_EPORT_VIDIRU, here device 1 at 10.0.0.5.
        comtcpip_network_device[COMTCPIP_EPORT_VIDIRU] = 1;
        char text[64] = "";
        const int n = vidiru_get_local_IP(text, sizeof text);
        NS_CHECK(c, std::string(text, static_cast<size_t>(n)) == "10.0.0.5 255.255.255.0");
        // With the flag off, even device 0, which answered a moment ago, has no address.
        TCPIP_installed = FALSE;
        NS_CHECK(c, _vidiru_get_local_IPDW(0) == 0xFFFFFFFF);
        vidiru_get_local_IP(text, sizeof text);
        NS_CHECK(c, std::string(text) == "No ethernet");
      },
      "10.0.0.5/24", "10.0.0.1");
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
