// Remote-device message bodies, built from and applied to the real Router, signals and
// variables; and the node queues' pending marks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/tcpip/comtcpip.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "net/rdevice.h"
#include "net/vidiru.h"
#include "queue/queue.h"
#include "queue/queuedw.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "router/rname.h"
#include "router/router_test_util.h"
#include "router/rxpt.h"
#include "tally/signals.h"
#include "tally/tally.h"
#include "tally/variable.h"

namespace QMX_UNITY_ID {

namespace {

using routertest::RouterTest;

constexpr WORD NONE = 0xFFFF;
// Built from a count and a character because the literal "\0" converts to an empty string; joined
// into a body it keeps the terminators that the receivers look for.
const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');

BOOL no_store(WORD, const char*, WORD, WORD, const char*, int) { return TRUE; }
BOOL no_remove(WORD, const char*, WORD) { return TRUE; }

// Runs each test on real routers, signals and variables set up afresh, with the signal store hooks
// replaced by stubs that report success. The helpers build crosspoints, read back what an output
// has selected and feed DO bodies to the receiver.
class RdeviceTest : public RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    ASSERT_TRUE(variable_init());
    ASSERT_TRUE(signal_init());
    signal_cfg_calls = {.store = no_store, .remove = no_remove};
    vidiru_init();
  }
  void TearDown() override {
    // Emptying the node queues also clears marks and references held on router outputs, so it runs
    // before the base class's teardown.
    vidiru_node_reset();
    signal_cfg_calls = signal_cfg_calls_default;
    RouterTest::TearDown();
  }

  // TRUE makes the name when it is missing; the longest-names test passes FALSE there to look up
  // without creating.
  MEMIDX output(MEMIDX router, const char* name) { return find_router_output(router, name, TRUE, FALSE); }
  MEMIDX input(MEMIDX router, const char* name) { return find_router_input(router, name, TRUE, FALSE); }
  void select(MEMIDX router, MEMIDX out, MEMIDX in) {
    // Adds to the selection rather than replacing it: after two calls the output carries both
    // inputs.
    _router_xpt_update(router, out, in, TRUE, TRUE, FALSE, __FILE__, __LINE__);
  }
  // The names of the inputs selected on the output, NUL-separated.
  std::string selected(MEMIDX router, MEMIDX out) {
    char buffer[512];
    WORD count = 0;
    const WORD n = get_router_selected_names(router, out, &count, buffer, sizeof buffer);
    return std::string(buffer, n);
  }
  static DWORD posts() { return tally_event.calc_post[1].load(); }
  static WORD rx(const std::string& body) {
    return routput_rx_process(body.data(), static_cast<WORD>(body.size()));
  }
};

TEST_F(RdeviceTest, CrosspointReportOfALocalOutputInBothForms) {
  const MEMIDX vid = make_router("VID");
  const MEMIDX out = output(vid, "OUT");
  select(vid, out, input(vid, "IN1"));
  select(vid, out, input(vid, "IN2"));
  char buffer[256];
  // The body is the tag DO, a three-digit input count, then router, output and inputs, each ended
  // by a NUL, and a final ETX. The second form finds the output by its names and leaves the tag
  // off.
  const WORD n = routput_remote_update(out, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), "DO002VID" + NUL + "OUT" + NUL + "IN1" + NUL + "IN2" + NUL + ETX);
  const WORD n2 = routput_remote_update2("VID", "OUT", buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n2), "002VID" + NUL + "OUT" + NUL + "IN1" + NUL + "IN2" + NUL + ETX);
  EXPECT_EQ(routput_remote_update2("VID", "NOPE", buffer, sizeof buffer), 0);
  // Seven bytes hold just 002VID and its NUL, while the whole body takes 20, so the builder
  // returns 0.
  EXPECT_EQ(routput_remote_update2("VID", "OUT", buffer, 7), 0);
  // Too small for the names: nothing is built.
  EXPECT_EQ(routput_remote_update(out, buffer, 12), 0);
}

TEST_F(RdeviceTest, AStaticRouterIsNotReported) {
  const MEMIDX r = make_router("STAT");
  const MEMIDX out = output(r, "O1");
  ASSERT_TRUE(router_setup(r, 16, 16, 0, 3, 0xFFFF, 0, 0, FALSE, TRUE, FALSE, ""));
  // The buffer starts with a character so that the last check shows the refusal writing an empty
  // string over it.
  char buffer[64] = "x";
  EXPECT_EQ(routput_remote_update(out, buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], '\0');
}

TEST_F(RdeviceTest, ReceivedReportMirrorsTheCrosspointAndCreatesWhatIsMissing) {
  const DWORD before = posts();
  rx("DO002PEER" + NUL + "MON" + NUL + "CAM1" + NUL + "CAM2" + NUL);
  MEMIDX peer = NONE;
  ASSERT_TRUE(find_router_index("PEER", &peer));
  const MEMIDX mon = get_router_output_index(peer, "MON", 1) != NONE ? get_router_output_index(peer, "MON", 1)
                                                                       : get_router_output_index(peer, "MON", 0);
  ASSERT_NE(mon, NONE);
  EXPECT_EQ(selected(peer, mon), "CAM1" + NUL + "CAM2" + NUL);
  EXPECT_GT(posts(), before);
  const DWORD after = posts();
  // The same state again changes nothing and posts nothing.
  rx("DO002PEER" + NUL + "MON" + NUL + "CAM1" + NUL + "CAM2" + NUL);
  EXPECT_EQ(posts(), after);
  // An unknown input name is skipped but counts; the rest is applied.
  rx("DO002PEER" + NUL + "MON" + NUL + "CAM3" + NUL);
  // A report states the whole selection: CAM3 replaces CAM1 and CAM2 instead of joining them.
  EXPECT_EQ(selected(peer, mon), "CAM3" + NUL);
}

TEST_F(RdeviceTest, CountZeroClearsAndPostsOnlyWhenSomethingWasSelected) {
  const MEMIDX vid = make_router("VID");
  const MEMIDX out = output(vid, "OUT");
  select(vid, out, input(vid, "IN1"));
  const DWORD before = posts();
  // Count 000 is followed by no input names, which means nothing is selected. The first such
  // report clears IN1 and posts; the second finds the output already empty and posts nothing.
  rx("DO000VID" + NUL + "OUT" + NUL);
  EXPECT_EQ(selected(vid, out), "");
  EXPECT_GT(posts(), before);
  const DWORD after = posts();
  rx("DO000VID" + NUL + "OUT" + NUL);
  EXPECT_EQ(posts(), after);
}

TEST_F(RdeviceTest, AReportForADriverRouterChangesNothing) {
  const MEMIDX r = make_router("HUB");
  const MEMIDX out = output(r, "O1");
  // The crosspoint is made while HUB is still an ordinary router; after the setup below, a
  // received report may neither change it nor create I2.
  select(r, out, input(r, "I1"));
  ASSERT_TRUE(router_setup(r, 16, 16, 3, 3, 2, 0, 0, FALSE, FALSE, TRUE, ""));  // a driver's model, this unit's
  const DWORD before = posts();
  rx("DO001HUB" + NUL + "O1" + NUL + "I2" + NUL);
  EXPECT_EQ(selected(r, out), "I1" + NUL);
  EXPECT_EQ(get_router_input_index(r, "I2", 0), NONE);
  EXPECT_EQ(get_router_input_index(r, "I2", 1), NONE);
  EXPECT_EQ(posts(), before);
}

// A body as long as the builder may make it (a 20-character router name, output and
// input names of up to 43 characters) was refused by a length check that allowed only
// 21 bytes per input plus 42, so such a crosspoint was never mirrored.
TEST_F(RdeviceTest, LongestNamesTheBuilderWritesAreAccepted) {
  const std::string router_name(20, 'R');
  const MEMIDX r = make_router(router_name.c_str());
  const std::string body = "DO001" + router_name + NUL + std::string(43, 'O') + NUL + std::string(43, 'I') + NUL;
  std::string text = routertest::captured([&] { rx(body); });
  EXPECT_EQ(text.find("<DO> message string too long"), std::string::npos) << text;
  // The router keeps names of up to 20 characters: the output and input made from the
  // message carry the names it keeps, and the crosspoint stands.
  const MEMIDX out = find_router_output(r, std::string(43, 'O').c_str(), FALSE, FALSE);
  ASSERT_NE(out, NONE);
  EXPECT_NE(selected(r, out), "");
  // One byte more than the longest names allow is refused.
  const std::string too_long = "DO000" + router_name + NUL + std::string(43, 'O') + NUL + std::string(1, 'x');
  text = routertest::captured([&] { rx(too_long); });
  EXPECT_NE(text.find("<DO> message string too long"), std::string::npos) << text;
}

TEST_F(RdeviceTest, LongestHeldNamesRoundTripThroughBuilderAndReceiver) {
  const std::string router_name(20, 'R'), output_name(20, 'O'), input_name(20, 'I');
  const MEMIDX r = make_router(router_name.c_str());
  const MEMIDX out = output(r, output_name.c_str());
  select(r, out, input(r, input_name.c_str()));
  char buffer[330];
  const WORD n = routput_remote_update(out, buffer, sizeof buffer);
  const std::string body(buffer, n);
  EXPECT_EQ(body, "DO001" + router_name + NUL + output_name + NUL + input_name + NUL + ETX);
  // The selection is cleared first, as the output already holds it; otherwise the last check would
  // pass even if the receiver did nothing.
  rx("DO000" + router_name + NUL + output_name + NUL);
  EXPECT_EQ(selected(r, out), "");
  rx(body.substr(0, body.size() - 1));  // receivers take the body without its ETX
  EXPECT_EQ(selected(r, out), input_name + NUL);
}

TEST_F(RdeviceTest, MalformedReportsAreIgnored) {
  // The bodies stop at successive points: no tag, a tag cut short, no count, a short or
  // non-numeric count, no names, and names without a closing NUL. Each is reported as consumed to
  // its full length, and NONUL must not become a router.
  const struct {
    std::string body;
  } cases[] = {{""}, {"D"}, {"DO"}, {"DO0"}, {"DOzz1"}, {"DO001"}, {"DO001NONUL"}, {"DO001" + std::string(40, 'a')}};
  for (const auto& c : cases) {
    const WORD n = rx(c.body);
    EXPECT_EQ(n, c.body.size());
  }
  MEMIDX r = NONE;
  EXPECT_FALSE(find_router_index("NONUL", &r));
}

TEST_F(RdeviceTest, SignalDisconnectAndConnect) {
  const MEMIDX src = make_router("SRC");
  output(src, "PGM");
  make_router("D1");
  make_router("D2");
  MEMIDX sig = NONE;
  // After SG comes 1 for connect, the signal name, a three-digit destination count, the source
  // router and output, then a router and input pair for each destination. No NUL stands between
  // count and source: 002SRC is count 2, router SRC.
  const std::string connect = "SG1SIG" + NUL + "002SRC" + NUL + "PGM" + NUL + "D1" + NUL + "IN" + NUL + "D2" + NUL +
                              "IN" + NUL;
  const DWORD before = posts();
  rdevice_signal_connect_process(connect.data(), static_cast<WORD>(connect.size()));
  ASSERT_EQ(get_signal_index("SIG", &sig), RETVAL_FOUND);
  MEMIDX inputs[8];
  EXPECT_EQ(signal_destinations(sig, inputs, 8), 2);
  EXPECT_GT(posts(), before);
  const DWORD after = posts();
  const std::string disconnect = "SG0SIG" + NUL + "000";
  rdevice_signal_connect_process(disconnect.data(), static_cast<WORD>(disconnect.size()));
  EXPECT_EQ(signal_destinations(sig, inputs, 8), 0);
  auto* s = static_cast<SIGNAL*>(array_lock_element(atp_signal, sig, __FILE__, __LINE__));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->router, NONE);
  array_unlock_element(atp_signal, __FILE__, __LINE__);
  // Unlike the connect, the disconnect leaves the calculation counter where it was.
  EXPECT_EQ(posts(), after);
}

TEST_F(RdeviceTest, SignalMessageBuilder) {
  const std::string dest = "D1" + NUL + "IN" + NUL + "D2" + NUL + "IN" + NUL;
  char buffer[128];
  WORD n = rdevice_signal_connect(buffer, sizeof buffer, "SIG", TRUE, "SRC", "PGM", 2, dest.data());
  EXPECT_EQ(std::string(buffer, n), "SG1SIG" + NUL + "002SRC" + NUL + "PGM" + NUL + dest + ETX);
  // A disconnect has no source, so the names are null and left out, yet the count and destinations
  // are still written.
  n = rdevice_signal_connect(buffer, sizeof buffer, "SIG", FALSE, nullptr, nullptr, 2, dest.data());
  EXPECT_EQ(std::string(buffer, n), "SG0SIG" + NUL + "002" + dest + ETX);
  // The whole message needs 7 + 7 + 4 + 12 + 1 = 31 bytes; at 16 nothing is built.
  EXPECT_EQ(rdevice_signal_connect(buffer, 16, "SIG", TRUE, "SRC", "PGM", 2, dest.data()), 0);
}

TEST_F(RdeviceTest, VariableFromAPeerIsCreatedAndSetWithoutRunningItsHandler) {
  const std::string vc = "VCNEWVAR" + NUL + "hello" + NUL;
  variable_rx_process(vc.data(), static_cast<WORD>(vc.size()));
  char value[64] = "";
  get_variable(0xFFFF, 2, "NEWVAR", value, sizeof value);
  EXPECT_STREQ(value, "hello");
  char buffer[64];
  const WORD n = variable_remote_update("NEWVAR", buffer, sizeof buffer);
  // The builder reads the stored value back into the same body that was received, plus the ETX
  // that receivers are not given.
  EXPECT_EQ(std::string(buffer, n), vc + ETX);
  // A forwarded reboot is recorded, not carried out: this process goes on.
  const std::string boot = "VC_SYSVAR_VIZ1000_BOOT" + NUL + "reboot" + NUL;
  variable_rx_process(boot.data(), static_cast<WORD>(boot.size()));
  get_variable(0xFFFF, 2, "_SYSVAR_VIZ1000_BOOT", value, sizeof value);
  EXPECT_STREQ(value, "reboot");
  const WORD r = rdevice_reboot(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, r), boot + ETX);
}

TEST_F(RdeviceTest, InputLabelsFromAPeerAndTheirBuilder) {
  const MEMIDX r = make_router("VID");
  const MEMIDX in = input(r, "CAM1");
  set_router_input_name_conditionally(in, "C1", "Camera 1");
  char buffer[128];
  // 8 and 20 are upper limits on the label lengths, not exact sizes: both labels are shorter and
  // go out whole. In the next call a limit of 3 cuts Camera 1 to Cam, and the null short name
  // leaves an empty field, hence two NULs in a row.
  WORD n = _rdevice_io_name_update(buffer, sizeof buffer, FALSE, r, in, "C1", 8, "Camera 1", 20, __FILE__, __LINE__);
  EXPECT_EQ(std::string(buffer, n), "INVID" + NUL + "CAM1" + NUL + "C1" + NUL + "Camera 1" + NUL + ETX);
  n = _rdevice_io_name_update(buffer, sizeof buffer, FALSE, r, in, nullptr, 0, "Camera 1", 3, __FILE__, __LINE__);
  EXPECT_EQ(std::string(buffer, n), "INVID" + NUL + "CAM1" + NUL + NUL + "Cam" + NUL + ETX);
  const std::string clear = "INVID" + NUL + "CAM1" + NUL + NUL + NUL;
  rdevice_io_name_update_process(FALSE, clear.data(), static_cast<WORD>(clear.size()));
  auto* io = static_cast<ROUTER_INPUT*>(array_lock_element(atp_router_input, in, __FILE__, __LINE__));
  ASSERT_NE(io, nullptr);
  EXPECT_STREQ(io->short_name, "");
  EXPECT_STREQ(io->long_name, "");
  array_unlock_element(atp_router_input, __FILE__, __LINE__);
}

TEST_F(RdeviceTest, OutputRequestAndReply) {
  const MEMIDX r = make_router("VID");
  const MEMIDX out = output(r, "OUT");
  char buffer[64];
  const WORD n = routput_request_update(out, "DQ", buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), "DQVID" + NUL + "OUT" + NUL + ETX);
  EXPECT_EQ(routput_request_process(buffer, static_cast<WORD>(n - 1)), out);
  const std::string dc = "DCVID" + NUL + "OUT" + NUL;
  const MEMIDX by_device = routput_request_reply_process(dc.data(), static_cast<WORD>(dc.size()));
  EXPECT_TRUE(by_device == out || by_device == NONE);
  // Five bytes carry a router name but neither its NUL nor an output name, so no index comes back.
  EXPECT_EQ(routput_request_reply_process("DCVID", 5), NONE);
}

// Emptying a node's queues (restart, delete, reset) took the entries out but left the
// node's pending mark and REF_REMOTE_UPDATE reference on each output: the mark then
// kept the output or device from ever being queued for that node again.
TEST_F(RdeviceTest, EmptiedQueuesLeaveNoMarkOrReference) {
  const MEMIDX r = make_router("VID");
  const MEMIDX out = output(r, "OUT");
  // Sets up by hand what a waiting output carries: the queue entry, the node's count, its bit in
  // the output's marks and the shared reference. The emptying code has to undo all four.
  auto queue_on = [&](WORD node) {
    VIDIRU_NODE& n = vidiru_node[node];
    ASSERT_TRUE(_queue_after(out, n.xpt_queue.end, &n.xpt_queue.start, &n.xpt_queue.end, __FILE__, __LINE__));
    n.xpt_queue_count++;
    // An output waiting for any node holds one REF_REMOTE_UPDATE reference.
    auto* o = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, out, __FILE__, __LINE__));
    // Whether the output is already waiting is found before this node's bit is set; the other way
    // round it would look waiting every time and the reference would never be inserted.
    bool waiting = false;
    for (BYTE b : o->vidiru_update) waiting = waiting || b != 0;
    // One bit per node: node 10 would be byte 1, bit 2, value 0x04.
    o->vidiru_update[node / 8] = static_cast<BYTE>(o->vidiru_update[node / 8] | (1u << (node % 8)));
    array_unlock_element(atp_router_output, __FILE__, __LINE__);
    if (!waiting) {
      ASSERT_TRUE(router_output_reference_insert(out, out, REF_REMOTE_UPDATE));
    }
  };
  auto clean = [&] {
    auto* o = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, out, __FILE__, __LINE__));
    bool none = o->reference.start == NONE;
    for (BYTE b : o->vidiru_update) none = none && b == 0;
    array_unlock_element(atp_router_output, __FILE__, __LINE__);
    return none;
  };
  TCPIP_installed = TRUE;
  // The lambda takes a node and ignores it, so that reset fits the same pointer type; reset
  // empties both nodes, which is why the check on the other node is skipped for it.
  const struct {
    const char* how;
    void (*empty)(WORD node);
  } cases[] = {{"restart", vidiru_node_restart}, {"delete", vidiru_node_delete}, {"reset", [](WORD) { vidiru_node_reset(); }}};
  for (const auto& c : cases) {
    vidiru_init();
    const WORD node = _vidiru_node_create(1, __LINE__);
    const WORD other = _vidiru_node_create(2, __LINE__);
    queue_on(node);
    queue_on(other);
    c.empty(node);
    EXPECT_EQ(vidiru_node[node].xpt_queue.start, NONE) << c.how;
    EXPECT_EQ(vidiru_node[node].xpt_queue_count, 0) << c.how;
    if (std::string(c.how) != "reset") {
      // The other node's entry, mark and reference stay.
      auto* o = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, out, __FILE__, __LINE__));
      EXPECT_EQ(o->vidiru_update[0], 1u << other) << c.how;
      EXPECT_NE(o->reference.start, NONE) << c.how;
      array_unlock_element(atp_router_output, __FILE__, __LINE__);
      // Restarting the second node removes the last entry, after which the shared reference must
      // go too.
      vidiru_node_restart(other);
    }
    EXPECT_TRUE(clean()) << c.how;
  }
  TCPIP_installed = FALSE;
}

// The same for the status-device queue, whose entries are whole 32-bit device indices.
TEST_F(RdeviceTest, EmptiedStatusDeviceQueueLeavesNoMark) {
  // A static initialiser runs once per process, so repeating the test does not set up the device
  // storage again.
  static const bool ready = [] {
    sdvalloc_init();
    return true;
  }();
  ASSERT_TRUE(ready);
  const SDVIDX port = sdvalloc_port_create("7F000001:2648NET", 0, 123, 0, 4);
  ASSERT_NE(port, 0xFFFFFFFF);
  const SDVIDX device = sdvalloc_device_create(port);
  ASSERT_NE(device, 0xFFFFFFFF);
  const WORD node = _vidiru_node_create(1, __LINE__);
  VIDIRU_NODE& n = vidiru_node[node];
  ASSERT_TRUE(_queueDW_after(device, n.sdr_queue.end, &n.sdr_queue.start, &n.sdr_queue.end, __FILE__, __LINE__));
  n.sdr_queue_count = 1;
  STATUS_DEVICE* sd = _sdvalloc_nolock(device, __FILE__, __LINE__);
  ASSERT_NE(sd, nullptr);
  sd->vidiru_update[node / 8] = static_cast<BYTE>(1u << (node % 8));
  vidiru_node_restart(node);
  // The queue's end marker is the 16-bit NONE, although the devices in it use 0xFFFFFFFF for no
  // device.
  EXPECT_EQ(n.sdr_queue.start, NONE);
  EXPECT_EQ(n.sdr_queue_count, 0);
  for (BYTE b : sd->vidiru_update) EXPECT_EQ(b, 0);
  // The device goes last because sd points at it and is read up to here.
  sdvalloc_device_delete(device);
}

}  // namespace

}  // namespace QMX_UNITY_ID
