// TSL UDP driver over loopback: datagrams to each display's own address, the first
// pass, a standby start, changeover, unusable display ports, the version variable,
// the start-up stretch on new router resources, the 65th port name and a full UDP
// handle table.
#include <gtest/gtest.h>

#include "comm/comm_hooks.h"
#include "rdutsls_test_util.h"
#include "sysvar_list.h"
#include "tally/variable.h"

namespace QMX_UNITY_ID {

namespace {

using tslstest::Receiver;
using tslstest::udp_form;
using tslstest::wait_until;

class RdutsluUdp : public tslstest::DriverTest {};

std::string udp_hex(SDVIDX index, const char* result) { return tslstest::form_hex(udp_form, index, result); }

TEST_F(RdutsluUdp, EachDisplayGetsItsOwnDatagramsAndTheFirstPassAlternates) {
  Receiver ra("127.0.0.2");
  Receiver rb("127.0.0.3");
  const SDVIDX a = bind_udp("U1::a", 1, "ALPHA", ra.address(), ra.port());
  const SDVIDX b = bind_udp("U1::b", 2, "BETA", rb.address(), rb.port());
  ASSERT_TRUE(wait_until([&] { return ra.datagrams().size() >= 3 && rb.datagrams().size() >= 2; }));
  const auto da = ra.datagrams();
  const auto db = rb.datagrams();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(da[i], udp_hex(a, "ALPHA")) << i;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(db[i], udp_hex(b, "BETA")) << i;
  // The first pass goes before the new displays' evaluation: a result set before that is
  // done could meet an evaluation of the older expression storing over it.
  ASSERT_TRUE(wait_until([&] { return rdutslu_new_displays_done(rdutslu_get_port(a)) != FALSE; }));
  result_set(a, "A2");
  rdutslu_change_post(a);
  ASSERT_TRUE(wait_until([&] {
    const auto d = ra.datagrams();
    return std::find(d.begin(), d.end(), udp_hex(a, "A2")) != d.end();
  }));
  for (const std::string& d : rb.datagrams()) EXPECT_NE(d, udp_hex(a, "A2")) << "only to its own display";
  EXPECT_EQ(rdutslu_port_of("U1"), rdutslu_get_port(b));
}

// A port set to TSL 3.1 before its start-up wait ends sends 3.1 from its first pass on.
TEST_F(RdutsluUdp, APortSetTo31SendsItsFirstPassIn31) {
  option("TslVer_V3", "3.1");
  Receiver r("127.0.0.2");
  const SDVIDX a = bind_udp("V3::a", 1, "FIRST", r.address(), r.port());
  ASSERT_TRUE(wait_until([&] { return r.datagrams().size() >= 5; }));
  for (const std::string& d : r.datagrams()) EXPECT_EQ(d.size(), 18u * 3 - 1) << d;
  EXPECT_EQ(r.datagrams()[0], tslstest::form_hex(udp_form, a, "FIRST", 3));
}

TEST_F(RdutsluUdp, AStandbyStartSendsNothingActiveOpensANewHandle) {
  tslctest::unit_active = FALSE;
  Receiver r("127.0.0.2");
  const SDVIDX d = bind_udp("U2::a", 1, "STANDBY", r.address(), r.port());
  const WORD port = rdutslu_port_of("U2");
  ASSERT_TRUE(wait_until([&] { return tslstest::panel_count(UIPDEVT_DEL_SOCKET) == 1; }));
  EXPECT_EQ(tslstest::panel_count(UIPDEVT_NEW_SOCKET), 1) << "opened at task start";
  EXPECT_EQ(rdutslu_udp_handle(port), 0xFFFF);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(r.datagrams().empty()) << "a standby unit sends nothing";

  tslctest::unit_active = TRUE;
  ASSERT_TRUE(wait_until([&] { return rdutslu_udp_handle(port) != 0xFFFF; }));
  EXPECT_EQ(tslstest::panel_count(UIPDEVT_NEW_SOCKET), 2);
  result_set(d, "ACTIVE");
  rdutslu_change_post(d);
  EXPECT_TRUE(wait_until([&] {
    const auto g = r.datagrams();
    return std::find(g.begin(), g.end(), udp_hex(d, "ACTIVE")) != g.end();
  }));
  tslctest::unit_active = FALSE;
  EXPECT_TRUE(wait_until([&] { return tslstest::panel_count(UIPDEVT_DEL_SOCKET) == 2; }));
  EXPECT_EQ(rdutslu_udp_handle(port), 0xFFFF);
}

TEST_F(RdutsluUdp, ADisplayWithoutIpPortGetsNothingAndLeavesNothingBehind) {
  Receiver r("127.0.0.2");
  const SDVIDX zero = bind_udp("U3::z", 1, "ZERO", r.address(), 0);
  const SDVIDX d = bind_udp("U3::d", 2, "DATA", r.address(), r.port());
  ASSERT_TRUE(wait_until([&] { return r.datagrams().size() >= 2; }));
  ASSERT_TRUE(wait_until([&] { return rdutslu_new_displays_done(rdutslu_get_port(d)) != FALSE; }));
  result_set(zero, "Z2");
  rdutslu_change_post(zero);
  result_set(d, "D2");
  rdutslu_change_post(d);
  ASSERT_TRUE(wait_until([&] {
    const auto g = r.datagrams();
    return std::find(g.begin(), g.end(), udp_hex(d, "D2")) != g.end();
  }));
  for (const std::string& g : r.datagrams()) {
    EXPECT_EQ(g.size(), 22u * 3 - 1) << "one message per datagram: " << g;
    EXPECT_NE(g, udp_hex(zero, "ZERO"));
  }
}

TEST_F(RdutsluUdp, TheVersionVariableReadsBackAndPortsKeepTheirVersion) {
  system_variable_list_set(system_variable_list, SYSTEM_VARIABLE_COUNT);
  system_variable_execute("_SYSVAR_RDUTSL_VERSION", "tslu_v=3.1");
  char text[16] = "";
  get_variable(WORD_NONE, 2, "_READVAR_RDUTSL_VERSION", text, sizeof text);
  EXPECT_STREQ(text, "3.1");
  EXPECT_EQ(rdutslu_version_choice(), 31);
  system_variable_execute("_SYSVAR_RDUTSL_VERSION", "TSLU_V=5");
  get_variable(WORD_NONE, 2, "_READVAR_RDUTSL_VERSION", text, sizeof text);
  EXPECT_STREQ(text, "3.1") << "any other value changes nothing";
  system_variable_execute("_SYSVAR_RDUTSL_VERSION", "TSLU_V=4.0");
  EXPECT_EQ(rdutslu_version_choice(), 40);
  system_variable_execute("_SYSVAR_RDUTSL_VERSION", "tslu_v=3.1");
  system_variable_list_set(nullptr, 0);

  Receiver r("127.0.0.2");
  bind_udp("U4::a", 1, "VERSION", r.address(), r.port());
  ASSERT_TRUE(wait_until([&] { return !r.datagrams().empty(); }));
  EXPECT_EQ(r.datagrams()[0].size(), 22u * 3 - 1) << "the port keeps 4.0";
}

TEST_F(RdutsluUdp, NewRouterResourcesStretchOnlyAShortStartupWait) {
  struct Case {
    DWORD left;      // start-up wait left at the creation (nominal ms)
    DWORD expected;  // left afterwards (nominal ms)
  };
  for (const Case c : {Case{1500, 4000}, Case{2500, 2500}}) {
    static DWORD left;
    left = c.left;
    // The set-up's 10 s reads as `left`; the task is held before its start-up wait.
    umd_time.duration = [](DWORD ms) -> DWORD { return (ms == 10000 ? left : ms) / tslctest::time_divisor; };
    ResetEvent(cfg_setup_wait_ctrl[1]);
    Receiver r("127.0.0.2");
    const std::string name = "U5" + std::to_string(c.left);
    bind_udp((name + "::a").c_str(), 1, "", r.address(), r.port());
    const WORD port = rdutslu_port_of(name.c_str());
    rdutslu_new_device();
    EXPECT_EQ(rdutslu_startup_left(port), static_cast<LONG>(c.expected / tslctest::time_divisor)) << c.left;
    SetEvent(cfg_setup_wait_ctrl[1]);
    EXPECT_TRUE(wait_until([&] { return !r.datagrams().empty(); })) << "the wait ends";
  }
}

TEST_F(RdutsluUdp, A65thPortNameIsRefused) {
  for (int i = 0; i < RDUTSLU_PORTS; ++i) {
    BOOL ok = FALSE;
    bind_udp(("M" + std::to_string(i) + "::a").c_str(), 1, "", 0x7F000002, 9, &ok);
    ASSERT_TRUE(ok) << i;
  }
  BOOL ok = TRUE;
  const SDVIDX extra = bind_udp("M64::a", 1, "", 0x7F000002, 9, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(rdutslu_get_port(extra), RDUTSLU_PORTS);
  BOOL refused = TRUE;
  bind_udp("M0::b", 1, "", 0, 9, &refused);
  EXPECT_FALSE(refused) << "an address of 0 is refused";
}

TEST_F(RdutsluUdp, WithEveryUdpHandleTakenThePortSendsNothing) {
  std::vector<WORD> taken;
  for (WORD h = 0; UDP3Install(0, 0, 0, TRUE, &h) == COMERR_OK; h = 0) taken.push_back(h);
  Receiver r("127.0.0.2");
  bind_udp("U6::a", 1, "NONE", r.address(), r.port());
  const WORD port = rdutslu_port_of("U6");
  ASSERT_TRUE(wait_until([&] { return rdutslu_task_no(port) != TASK_NONE; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(rdutslu_udp_handle(port), 0xFFFF);
  EXPECT_TRUE(r.datagrams().empty());
  EXPECT_EQ(tslstest::panel_count(UIPDEVT_NEW_SOCKET), 0);
  for (WORD h : taken) UDP3Uninstall(h);
}

// A display whose record another device took without the display's removal (an update
// the driver refused destroys the record and leaves the driver's lists as they were; the
// next device made there starts with its words cleared): the port's task finds at its
// turn that the display is no longer the port's, takes it off its list and neither sends
// it nor looks up its pair (cleared words name none: a lock on a malformed index, a
// FATAL report). The other display goes on, and the port ends with its last display.
TEST_F(RdutsluUdp, ADisplayWhoseRecordWasTakenOverIsDroppedNotSent) {
  ResetEvent(cfg_setup_wait_ctrl[1]);  // the task waits before its start-up
  Receiver r("127.0.0.2");
  const SDVIDX gone = bind_udp("U7::gone", 1, "GONE", r.address(), r.port());
  const SDVIDX kept = bind_udp("U7::kept", 2, "KEPT", r.address(), r.port());
  const WORD port = rdutslu_port_of("U7");
  ASSERT_LT(port, RDUTSLU_PORTS);
  rdutslu_change_post(gone);
  statdev_clear(gone);
  SetEvent(cfg_setup_wait_ctrl[1]);
  // The first pass sends the list's displays in turn: the one left is sent first.
  ASSERT_TRUE(wait_until([&] { return !r.datagrams().empty(); }));
  EXPECT_EQ(r.datagrams()[0], udp_hex(kept, "KEPT"));
  rdutslu_change_post(gone);
  rdutslu_remove(0, kept, FALSE);
  EXPECT_TRUE(wait_until([&] { return rdutslu_task_no(port) == TASK_NONE; }))
      << "the display that went without its removal still holds the port";
}

// A display set up again at an address the driver refuses (0): the set-up is refused and
// the caller gives the record up, so the display leaves the port it stood on as at its
// removal, and the port ends with it.
TEST_F(RdutsluUdp, ADisplaySetUpAgainAtARefusedAddressLeavesItsPort) {
  Receiver r("127.0.0.2");
  const SDVIDX d = bind_udp("U8::a", 1, "ONE", r.address(), r.port());
  const WORD port = rdutslu_port_of("U8");
  ASSERT_LT(port, RDUTSLU_PORTS);
  ASSERT_EQ(rdutslu_get_port(d), port);
  EXPECT_EQ(FALSE, rdutslu_setup(0, 0, 0, "", RDUTSLU_MODEL, d, TRUE));
  EXPECT_EQ(rdutslu_get_port(d), RDUTSLU_PORTS) << "still the port's";
  EXPECT_TRUE(wait_until([&] { return rdutslu_task_no(port) == TASK_NONE; })) << "the port stayed";
}

}  // namespace

}  // namespace QMX_UNITY_ID
