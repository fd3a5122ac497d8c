// The Encore driver's ports, areas, names, settings and transport: the name rules, the
// settings variable and its read-backs, the frame, the receiver and the reply parser,
// and set-up and removal through the driver-table operations on a serial port whose
// device is a pty (and, in a network namespace of the test's own, on TCP), against a
// strict fake Encore.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "drivers/layered/encore.h"
#include "layered_test_util.h"
#include "platform/paths.h"
#include "router/rinfo.h"
#include "tally/tally.h"
#include "support/debug_capture.h"
#include "support/fake_encore.h"
#include "support/fake_serial_line.h"
#include "support/unit_root.h"

namespace QMX_UNITY_ID {
using namespace ::layeredtest;

namespace layeredtest {
namespace {

using qmxtest::FakeEncore;

constexpr WORD PORT = 3;

// ---- Pure parts ----

class EncoreUnit : public LayeredTest {
 protected:
  void SetUp() override {
    LayeredTest::SetUp();
    ASSERT_TRUE(encorea_init());
    encore_area_count = 0;
  }
  void TearDown() override {
    encore_area_count = 0;
    for (int f : {ENCORE_FLAG_IGNORE_CHECKSUMS, ENCORE_FLAG_SIMULATE}) debug_flag[f] = FALSE;
    LayeredTest::TearDown();
  }
  // Feeds bytes to the receiver of device 0: the acknowledgements asked for ("ACK",
  // "NAK xx") and how many frames were accepted.
  static std::vector<std::string> feed(const std::string& bytes, int* accepted = nullptr) {
    std::vector<std::string> out;
    for (char c : bytes) {
      WORD code = 0xFFFF;
      BOOL buffered = FALSE;
      ENCOREServiceReceiver(0, c, FALSE, &code, &buffered);
      if (buffered && accepted) ++*accepted;
      if (code == 0) out.push_back("ACK");
      else if (code != 0xFFFF) {
        char text[16];
        snprintf(text, sizeof text, "NAK %02x", code);
        out.push_back(text);
      }
    }
    return out;
  }
  // Takes every accepted frame of device 0 (serial build's ring), its texts.
  static std::vector<std::string> take_all() {
    std::vector<std::string> out;
    ENCORE_RX_MSG_INFO m = {};
    while (encorea_receive_message(0, &m, 1) == 0) {
      out.push_back(encore_rx_msg_buf[0][m.lock_handle].data);
      encorea_release_message(0, &m);
    }
    return out;
  }
};

TEST_F(EncoreUnit, RouterNamesGivePortAndArea) {
  encore_variable_hdlr(SV_ENCORE_PARM, "area=NEWS>N1|;");
  const struct {
    const char* router;
    const char* port;
    const char* area;
  } cases[] = {
      {"STUDIO&SPORT", "STUDIO", "SPORT"},
      {"STUDIO", "STUDIO", "&:::&"},
      {"STUDIO&NEWS", "STUDIO", "N1"},
      {"STUDIO&", "STUDIO", "&:::&"},
  };
  for (const auto& c : cases) {
    char port[21] = "?";
    char area[21] = "?";
    rcl_get_port_area_name_from_router_name(c.router, port, area, 20);
    EXPECT_STREQ(port, c.port) << c.router;
    EXPECT_STREQ(area, c.area) << c.router;
  }
}

TEST_F(EncoreUnit, WireNamesSplitIntoAreaAndName) {
  const struct {
    const char* wire;
    const char* name;
    const char* area;
  } cases[] = {
      {"NEWS:VTR1", "VTR1", "NEWS"},
      {"VTR1", "VTR1", ""},
      {"ABCDEFGHIJ", "", "ABCDEFGH"},
      {":MON", "MON", ""},
      {"ABCDEFGH:X", "X", "ABCDEFGH"},
  };
  for (const auto& c : cases) {
    char full[21] = {};
    snprintf(full, sizeof full, "%s", c.wire);
    char area[21] = "?";
    rcl_get_area_name(full, area, sizeof full);
    EXPECT_STREQ(full, c.name) << c.wire;
    EXPECT_STREQ(area, c.area) << c.wire;
  }
}

TEST_F(EncoreUnit, SettingsTakeEffectAndAreReadBack) {
  encore_sb_delay = 10;
  encore_variable_hdlr(SV_ENCORE_PARM, "unique_source=on;QueryAllDest=on;SubscribeDelay=0;");
  EXPECT_TRUE(encore_unique_sources);
  EXPECT_TRUE(encore_qd_all_flag);
  EXPECT_EQ(encore_sb_delay, 10);
  EXPECT_EQ(readback("_READVAR_ENCORE_SOURCE"), "combined");
  EXPECT_EQ(readback("_READVAR_ENCORE_AUTOQUERY"), "yes");
  EXPECT_EQ(readback("_READVAR_ENCORE_QUERYTIME"), "0 mS");

  encore_variable_hdlr(SV_ENCORE_PARM, "use_salvos=maybe;");
  EXPECT_FALSE(encore_take_msg_TS);
  encore_variable_hdlr(SV_ENCORE_PARM, "UseSalvos=ENABLE; subscribe_background=on;");
  EXPECT_TRUE(encore_take_msg_TS);
  EXPECT_TRUE(encore_subscribe_background);
  EXPECT_EQ(readback("_READVAR_ENCORE_SALVO"), "yes");

  encore_variable_hdlr(SV_ENCORE_PARM, "connect_delay=1000;");
  for (WORD d : encore_connect_delay) EXPECT_EQ(d, 1000);
  const std::string printed =
      qmxtest::captured_stdout([] { encore_variable_hdlr(SV_ENCORE_PARM, "connect_delay=2000;"); });
  EXPECT_NE(printed.find("Encore:Connect delay too long"), std::string::npos) << printed;
  for (WORD d : encore_connect_delay) EXPECT_EQ(d, 0);
  EXPECT_EQ(readback("_READVAR_ENCORE_CONDELAY"), "0 mS");
  // A pair without its ";" ends the list: what follows is not read.
  encore_variable_hdlr(SV_ENCORE_PARM, "unique_source=off;use_salvos=off");
  EXPECT_FALSE(encore_unique_sources);
  EXPECT_TRUE(encore_take_msg_TS);
  // Not the settings variable, or nothing: nothing changes.
  encore_variable_hdlr(SV_ENCORE_PARM, "");
  encore_variable_hdlr(static_cast<SYSVAR_TYPE>(34), "unique_source=on;");
  EXPECT_FALSE(encore_unique_sources);
  encore_take_msg_TS = encore_qd_all_flag = encore_subscribe_background = FALSE;
  for (WORD& d : encore_connect_delay) d = 0;
}

TEST_F(EncoreUnit, AliasListsAreBoundedToTheirTable) {
  const struct {
    std::string list;
    WORD count;
  } cases[] = {
      {"NEWS>N1|SPORT>S1|", 2},
      {"NEWS>N1|SPORT>S1", 1},                      // the last pair lacks its "|"
      {"NEWS>N1|ABCDEFGHIJKLMNOP>X|SPORT>S1|", 1},  // a 16-character name ends the list
      {"NEWS>ABCDEFGHIJKLMNO|", 1},                 // 15 characters fit
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ>X|", 0},  // longer than the reader's field
  };
  for (const auto& c : cases) {
    encore_variable_hdlr(SV_ENCORE_PARM, ("area=" + c.list + ";").c_str());
    EXPECT_EQ(encore_area_count, c.count) << c.list;
  }
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "A" + std::to_string(i) + ">B" + std::to_string(i) + "|";
  // (The settings variable reads values of at most 99 characters: a long list comes
  // to the list reader only this way.)
  encore_area_list(forty.c_str());
  EXPECT_EQ(encore_area_count, ENCORE_ALIASES);
  EXPECT_STREQ(encore_area_translate[1][31], "B31");
  EXPECT_STREQ(encore_get_router_area_name("A31"), "B31");
  EXPECT_EQ(encore_get_router_area_name("A32"), nullptr);
}

TEST_F(EncoreUnit, FramesCarrySessionAndCountingMessageIds) {
  encore_port_ctrl[0].session_id = 0;
  encore_port_ctrl[0].message_id = 0;
  char frame[ENCORE_RX_DATA];
  const WORD n = encore_frame_build(0, "RC\t", frame);
  const std::string expected = std::string("\x01R") + std::string(10, '0') + "FFFFRC\t18\x04";
  EXPECT_EQ(std::string(frame, n), expected);
  EXPECT_EQ(n, 22);
  encore_port_ctrl[0].session_id = 5;
  const WORD m = encore_frame_build(0, "RC\t", frame);
  EXPECT_EQ(std::string(frame, m).substr(0, 12), std::string("\x01R0500010000"));
  EXPECT_EQ(encore_port_ctrl[0].message_id, 2);
  EXPECT_EQ(std::string(frame, m), FakeEncore::frame("RC\t", 5, 1, 0));
  encore_port_ctrl[0].session_id = 0;
  encore_port_ctrl[0].message_id = 0;
}

TEST_F(EncoreUnit, TheReceiverAcknowledgesOrRefusesEachFrame) {
  const std::string good = FakeEncore::frame("RA\t", 5);
  // (Its checksum, 9D, has a letter.)
  const std::string lower = FakeEncore::frame("RA\tx", 5, 0, 0, true);
  ASSERT_NE(lower, FakeEncore::frame("RA\tx", 5));
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> answers;
    int accepted;
  } cases[] = {
      {"good", good, {"ACK"}, 1},
      {"lower-case checksum", lower, {"NAK 75"}, 0},
      {"16 characters", std::string("\x01R000000000000FF") + "FF\x04", {"NAK 75"}, 0},
      {"EOT outside a frame", "\x04", {"NAK 77"}, 0},
      {"second SOH", std::string("\x01R0012") + good, {"NAK 78", "ACK"}, 1},
      // After a refused frame the next one is taken as it is (no NAK 78 for it).
      {"good after refused", lower + good, {"NAK 75", "ACK"}, 1},
      {"over 1024 characters", "\x01" + std::string(1030, 'x') + "\x04", {"NAK 71"}, 0},
      {"ACK and NAK of ours", std::string("\x06\x15") + "71\x04", {}, 0},
  };
  for (const auto& c : cases) {
    encorea_transport_reset(0);
    int accepted = 0;
    EXPECT_EQ(feed(c.bytes, &accepted), c.answers) << c.what;
    EXPECT_EQ(accepted, c.accepted) << c.what;
    EXPECT_EQ(take_all().size(), static_cast<size_t>(c.accepted)) << c.what;
  }
  // The restarted frame used the same buffer as the one given up.
  encorea_transport_reset(0);
  feed("\x01R00");
  const WORD first = encore_chan_info[0].rx_msg_put1;
  feed(good);
  EXPECT_EQ(encore_chan_info[0].rx_msg_put2, first);
  take_all();
  // With "Ignore Checksums" a short frame is accepted.
  debug_flag[ENCORE_FLAG_IGNORE_CHECKSUMS] = TRUE;
  encorea_transport_reset(0);
  EXPECT_EQ(feed(std::string("\x01R000000000000FF") + "FF\x04"), std::vector<std::string>{"ACK"});
  debug_flag[ENCORE_FLAG_IGNORE_CHECKSUMS] = FALSE;
  // 255 unread replies fill the ring: the next frame is refused with NAK 72.
  encorea_transport_reset(0);
  for (int i = 0; i < 255; ++i) ASSERT_EQ(feed(good), std::vector<std::string>{"ACK"}) << i;
  EXPECT_EQ(feed(good), std::vector<std::string>{"NAK 72"});
  EXPECT_EQ(take_all().size(), 255u);
  EXPECT_EQ(feed(good), std::vector<std::string>{"ACK"});
  take_all();
}

TEST_F(EncoreUnit, RepliesAreParsedByTheirCommandWord) {
  const struct {
    std::string text;
    WORD type;
    std::string data;
  } cases[] = {
      {"R05000a0001FFFFRA\t", ENCORE_MSG_RA, ""},
      {"R0500000000FFFFKB\tE\tON\t", ENCORE_MSG_KB_E_ON, ""},
      {"R0500000000FFFFDQ\tx", ENCORE_MSG_DQ, "x"},
      {"R0500000000FFFFNY\tDS\tNEWS:VTR1\t1", ENCORE_MSG_NY, "NEWS:VTR1\t1"},
      {"R0500000000FFFFRN\t", ENCORE_MSG_RN, ""},
      {"R0500000000FFFFZZ\t", ENCORE_MSG_OTHER, "R0500000000FFFFZZ\t"},
      {"R05", ENCORE_MSG_OTHER, "R05"},
  };
  for (const auto& c : cases) {
    ENCORE_RX_MSG_INFO m = {};
    encore_message_parse(c.text.c_str(), &m);
    EXPECT_EQ(m.type, c.type) << c.text;
    ASSERT_NE(m.data_ptr, nullptr) << c.text;
    EXPECT_EQ(std::string(m.data_ptr), c.data) << c.text;
  }
  ENCORE_RX_MSG_INFO m = {};
  encore_message_parse("R05000a0001FFFFRA\t", &m);
  EXPECT_EQ(m.session_id, 5);
  EXPECT_EQ(m.message_id, 10);
  EXPECT_EQ(m.seq_flag, 1);
  encore_message_parse("R0500000000FFFFER\tA8\tSB\tno such thing\tmore", &m);
  EXPECT_EQ(m.type, ENCORE_MSG_ER_XX_YY);
  EXPECT_EQ(m.error_code, 0xA8);
  EXPECT_STREQ(m.cmd, "SB");
  EXPECT_STREQ(m.error_desc, "no such thing");
  EXPECT_EQ(m.data_ptr, nullptr);
}

// ---- Set-up, removal and the links ----

class EncorePorts : public EncoreUnit {
 protected:
  void SetUp() override {
    EncoreUnit::SetUp();
    saved_root_ = qmx_root_get();
    qmx_root_set(dir_.path().c_str());
    ASSERT_TRUE(qmxtest::make_unit_folders(dir_.path()));
    mkdir((dir_.path() + "/dev").c_str(), 0755);
    ASSERT_TRUE(encore_.ok() && others_.ok());
    for (WORD port = 0, other = 0; port < ASYNC_PORT_COUNT; ++port) {
      const std::string link = dir_.path() + port_name[port];
      const std::string target = port == PORT ? encore_.slave_path() : others_.slave_path(other++);
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    }
    serial_enable = TRUE;
    comm_async_init();
  }
  void TearDown() override {
    const std::vector<MEMIDX> bound = bound_;
    for (MEMIDX r : bound) remove(r);
    comm_async_uninit();
    serial_enable = FALSE;
    qmx_root_set(saved_root_.c_str());
    EncoreUnit::TearDown();
  }
  BOOL serial(MEMIDX router, LPORT port = PORT) {
    const BOOL ok = encorea_setup(port, 0, 0, "", 33, router, TRUE);
    if (ok) {
      router_register(port, router, TRUE, encorea_init_fnc);
      bound_.push_back(router);
    }
    return ok;
  }
  BOOL tcp(MEMIDX router, DWORD a1, DWORD a2) {
    const BOOL ok = encoree_setup(0, a1, a2, "", 34, router, TRUE);
    if (ok) {
      router_register(0, router, TRUE, encoree_init_fnc);
      bound_.push_back(router);
    }
    return ok;
  }
  BOOL remove(MEMIDX router) {
    std::erase(bound_, router);
    const WORD d = get_device_logical_port(router);
    if (d < ENCORE_PORTS && encore_port_ctrl[d].type == 1) return encoree_remove(0, router, TRUE);
    return encorea_remove(PORT, router, TRUE);
  }
  static int ports_in_use() {
    int n = 0;
    for (const ENCORE_PORT_CTRL& p : encore_port_ctrl) n += p.type != 0xFFFF;
    return n;
  }

  qmxtest::TempDir dir_;
  FakeEncore encore_{FakeEncore::Serial{}};
  qmxtest::FakeSerialLines others_{ASYNC_PORT_COUNT - 1};
  std::string saved_root_;
  std::vector<MEMIDX> bound_;
};

TEST_F(EncorePorts, AreasShareTheirPortAndLeaveItWithTheLast) {
  encore_.session(5);
  encore_.script([](const std::string& text) -> std::vector<std::string> {
    if (text == "RC\t") return {"RA\t"};
    return {};
  });
  const MEMIDX news = make_router("STUDIO&NEWS");
  const MEMIDX sport = make_router("STUDIO&SPORT");
  const MEMIDX other = make_router("OTHER&X");
  ASSERT_TRUE(serial(news));
  ASSERT_TRUE(serial(sport));
  EXPECT_EQ(ports_in_use(), 1);
  const WORD d = get_device_logical_port(news);
  ASSERT_LT(d, ENCORE_PORTS);
  EXPECT_EQ(get_device_logical_port(sport), d);
  EXPECT_EQ(encore_port_ctrl[d].area_num, 2);
  EXPECT_STREQ(encore_port_ctrl[d].port_name, "STUDIO");
  const std::string conflict = qmxtest::captured_stdout([&] { EXPECT_FALSE(serial(other)); });
  // Another task's line may come between the report's pieces.
  EXPECT_NE(conflict.find("ENCORE: port name conflict -"), std::string::npos) << conflict;
  EXPECT_NE(conflict.find("setup ignored"), std::string::npos) << conflict;
  EXPECT_EQ(ports_in_use(), 1);
  // The link comes up: "RC" with session 0, then the session of its answer.
  ASSERT_TRUE(FakeEncore::wait_until([&] { return encore_.texts().size() >= 2; }, 20000)) << encore_.raw();
  EXPECT_EQ(encore_.texts()[0], "RC\t");
  EXPECT_EQ(encore_.headers()[0], "R0000000000FFFF");
  EXPECT_EQ(encore_.headers()[1].substr(0, 3), "R05");
  EXPECT_EQ(encore_.protocol_errors(), 0) << encore_.last_error();
  // Removing one area keeps the port, its task and its link.
  const TASKHDL task = encore_task_no[d];
  EXPECT_TRUE(remove(sport));
  EXPECT_EQ(ports_in_use(), 1);
  EXPECT_EQ(encore_task_no[d], task);
  EXPECT_EQ(encore_device_handle[d].current, PORT);
  WORD info = 7;
  router_info_get(sport, 0, &info);
  EXPECT_EQ(info, 0);
  EXPECT_TRUE(remove(news));
  EXPECT_EQ(ports_in_use(), 0);
  EXPECT_EQ(encore_lporttop, ENCORE_PORTS);
  EXPECT_EQ(encore_task_no[d], TASK_NONE);
  // A router never set up, or removed twice: FALSE, nothing touched.
  qmxtest::captured_stdout([&] {
    EXPECT_FALSE(encorea_remove(PORT, other, TRUE));
    EXPECT_FALSE(encorea_remove(PORT, news, TRUE));
  });
}

// The line stays with the device that holds it: a serial router bound to a port another
// device's driver installed (a display on the line: the binding's second device) is not
// served, and its removal neither ends a task nor uninstalls the line. A second area of
// an Encore port of ours is the binding's second device too, and is served.
std::atomic<int> other_driver_events{0};
void other_driver_handler(WORD, WORD, void*) { ++other_driver_events; }

TEST_F(EncorePorts, ARouterOnALineAnotherDeviceHoldsIsNotServedAndItsRemovalLeavesTheLine) {
  ASSERT_TRUE(AsyncInstall(PORT, PS_STD, "38400/7/e/2", other_driver_handler, nullptr));
  const MEMIDX held = make_router("HELD&A");
  const std::string printed = qmxtest::captured_stdout([&] {
    EXPECT_TRUE(encorea_setup(PORT, 0, 0, "", 33, held, FALSE));
  });
  EXPECT_NE(printed.find("ENCORE: attempt to assign a router to a port in use"), std::string::npos) << printed;
  EXPECT_EQ(ports_in_use(), 0);
  EXPECT_GE(get_device_logical_port(held), ENCORE_PORTS);
  EXPECT_TRUE(encorea_remove(PORT, held, TRUE));
  EXPECT_TRUE(AsyncInstalled(PORT));
  other_driver_events = 0;
  encore_.send("x");
  EXPECT_TRUE(FakeEncore::wait_until([] { return other_driver_events.load() > 0; }, 5000));
  // Removed once, it is gone: a second removal is a fault again.
  qmxtest::captured_stdout([&] { EXPECT_FALSE(encorea_remove(PORT, held, TRUE)); });
  AsyncUninstall(PORT);

  // On a free line the first router installs its port, and a second area joins it.
  const MEMIDX news = make_router("STUDIO&NEWS");
  const MEMIDX sport = make_router("STUDIO&SPORT");
  ASSERT_TRUE(serial(news));
  ASSERT_TRUE(encorea_setup(PORT, 0, 0, "", 33, sport, FALSE));
  router_register(PORT, sport, TRUE, encorea_init_fnc);
  bound_.push_back(sport);
  const WORD d = get_device_logical_port(news);
  ASSERT_LT(d, ENCORE_PORTS);
  EXPECT_EQ(get_device_logical_port(sport), d);
  EXPECT_EQ(encore_port_ctrl[d].area_num, 2);
  EXPECT_TRUE(remove(sport));
  EXPECT_TRUE(remove(news));
  EXPECT_EQ(ports_in_use(), 0);
  EXPECT_FALSE(AsyncInstalled(PORT));
}

TEST_F(EncorePorts, FailedSetUpsKeepNothing) {
  const std::string printed = qmxtest::captured_stdout([&] {
    // Logical port 13 has no serial device: each install fails, and the set-up gives
    // back what it took, so more than four failures leave every port free.
    for (int i = 0; i < 6; ++i) {
      const MEMIDX r = make_router(("FAIL" + std::to_string(i) + "&A").c_str());
      EXPECT_FALSE(encorea_setup(13, 0, 0, "", 33, r, TRUE)) << i;
      WORD info = 7;
      router_info_get(r, 0, &info);
      EXPECT_EQ(info, 0) << i;
    }
    EXPECT_EQ(ports_in_use(), 0);
    EXPECT_EQ(encore_lporttop, ENCORE_PORTS);
    // A router already in an area: its area is on the port already.
    const MEMIDX a = make_router("P&A");
    ASSERT_TRUE(serial(a));
    EXPECT_FALSE(encorea_setup(PORT, 0, 0, "", 33, a, TRUE));
    EXPECT_EQ(encore_port_ctrl[get_device_logical_port(a)].area_num, 1);
    // Four ports, the fifth refused; TCP addresses both 0 refused.
    const MEMIDX b = make_router("Q&A");
    const MEMIDX c = make_router("R&A");
    const MEMIDX e = make_router("S&A");
    const MEMIDX f = make_router("T&A");
    ASSERT_TRUE(serial(b, 4));
    ASSERT_TRUE(serial(c, 5));
    ASSERT_TRUE(serial(e, 6));
    EXPECT_FALSE(serial(f, 7));
    EXPECT_FALSE(encoree_setup(0, 0, 0, "", 34, f, TRUE));
    EXPECT_EQ(ports_in_use(), 4);
  });
  for (const char* text : {"ENCORE: area already created", "ENCORE: install too many ports",
                           "ENCORE: invalid IP address - setup ignored"})
    EXPECT_NE(printed.find(text), std::string::npos) << text << "\n" << printed;
}

// TCP ports: a port name shared by TCP routers; new addresses of a known port are
// handed to its task, which reconnects to them.
TEST_F(EncorePorts, TcpPortsConnectAndTakeNewAddresses) {
  LAYERED_IN_OWN_NETNS();
  ASSERT_TRUE(comtcpip_sock_init());
  FakeEncore first("127.0.0.1", 12345);
  FakeEncore second("127.0.0.2", 12345);
  ASSERT_TRUE(first.ok() && second.ok());
  for (FakeEncore* f : {&first, &second})
    f->script([](const std::string& text) -> std::vector<std::string> {
      if (text == "RD\t") return {"KB\tE\tON\t"};
      if (text == "RC\t") return {"RA\t"};
      return {};
    });
  const MEMIDX news = make_router("NET&NEWS");
  const MEMIDX sport = make_router("NET&SPORT");
  ASSERT_TRUE(tcp(news, LOOP1, 0));
  ASSERT_TRUE(FakeEncore::wait_until([&] { return first.count("RC\t") >= 1; }, 20000)) << first.raw();
  EXPECT_EQ(first.texts()[0], "RD\t");
  ASSERT_TRUE(tcp(sport, LOOP2, 0));
  const WORD d = get_device_logical_port(news);
  EXPECT_EQ(get_device_logical_port(sport), d);
  ASSERT_TRUE(FakeEncore::wait_until([&] { return second.count("RC\t") >= 1; }, 20000)) << second.raw();
  EXPECT_EQ(encore_port_ctrl[d].ip_addr1, LOOP2);
  EXPECT_EQ(first.protocol_errors() + second.protocol_errors(), 0) << first.last_error() << second.last_error();
  // Removed while the fake still listens (a link without its peer retries for a while).
  for (MEMIDX x : std::vector<MEMIDX>(bound_)) EXPECT_TRUE(remove(x));
}

}  // namespace
}  // namespace layeredtest

namespace layeredtest {
namespace {

// The serial sender alone (no port task): the link of device 1 installed on the
// fake's line, frames sent from the test.
TEST_F(EncorePorts, TheSerialSenderFollowsTheAcknowledgements) {
  const MEMIDX r = make_router("LINK");
  const WORD d = 1;
  encore_logical_port[d] = PORT;
  HARDWARE_PORT& h = encore_device_handle[d];
  ASSERT_TRUE(encorea_install(d, r, &h.main, 0, "9600/8/n/1", 0));
  h.backup = h.current = h.main;
  AsyncEnableInterrupt(h.current, ASYNC_RX_ENABLE, ASYNC_RX_ENABLE);
  const struct {
    int ack;
    COMERR result;
    size_t frames;
  } cases[] = {
      {0, 0, 1},                       // ACK
      {0x71, 0, 1},                    // given up at once, as done
      {0x75, ENCORE_ERR_TIMEOUT, 3},   // sent again after 1 ms, three tries
      {0x7A, ENCORE_ERR_TIMEOUT, 3},   // not understood: sent again after the wait
      {-1, ENCORE_ERR_TIMEOUT, 3},     // silence: three tries
  };
  for (const auto& c : cases) {
    encore_.acknowledge(c.ack);
    const size_t before = encore_.count("XX\t");
    EXPECT_EQ(encorea_send_message(d, "XX\t", 3, 0), c.result) << c.ack;
    EXPECT_TRUE(FakeEncore::wait_until([&] { return encore_.count("XX\t") >= before + c.frames; }, 2000)) << c.ack;
    EXPECT_EQ(encore_.count("XX\t"), before + c.frames) << c.ack;
  }
  EXPECT_TRUE(encorea_uninstall(d, h.main));
  h.main = h.backup = h.current = ENCORE_NONE;
  encore_logical_port[d] = ENCORE_NONE;
  EXPECT_EQ(encore_.protocol_errors(), 0) << encore_.last_error();
}

// The serial link's receive task reading a quiet line (here with no port task: the
// link of device 1 alone) reads a slice a turn and gives the port's locks up between
// two, so a set-up or removal taking all of them (an area of the port set up or
// removed) comes in within a slice. The read was made a minute long here; it used to be
// read whole, and the take waited for it.
TEST_F(EncorePorts, TheReceiveTaskLetsASetUpOrRemovalInWhileTheLineIsQuiet) {
  const MEMIDX r = make_router("QUIET");
  const WORD d = 1;
  layered_time.duration = [](DWORD nominal) { return nominal == 3000 ? 60000u : nominal / 10; };
  encore_logical_port[d] = PORT;
  HARDWARE_PORT& h = encore_device_handle[d];
  ASSERT_TRUE(encorea_install(d, r, &h.main, 0, "9600/8/n/1", 0));
  h.backup = h.current = h.main;
  AsyncEnableInterrupt(h.current, ASYNC_RX_ENABLE, ASYNC_RX_ENABLE);
  std::vector<long> waits;
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a read has begun
    const auto start = std::chrono::steady_clock::now();
    encore_port_lockw(d);
    encore_port_unlockw(d);
    waits.push_back(static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
  }
  layered_time.duration = [](DWORD nominal) { return nominal / 10; };
  EXPECT_TRUE(encorea_uninstall(d, h.main));
  h.main = h.backup = h.current = ENCORE_NONE;
  encore_logical_port[d] = ENCORE_NONE;
  // A slice and room for a loaded machine, far under the minute's read.
  for (size_t i = 0; i < waits.size(); ++i) EXPECT_LT(waits[i], 10000) << "take " << i << " waited for the read";
}

// An Encore that answers every frame with NAK 72 asks for a delay and a new try for
// ever; once the port task is asked to stop the send ends, so the removal does too.
TEST_F(EncorePorts, AnEncoreAskingForDelaysForEverDoesNotHoldRemoval) {
  encore_.acknowledge(0x72);
  const MEMIDX r = make_router("STUDIO&NEWS");
  ASSERT_TRUE(serial(r));
  ASSERT_TRUE(FakeEncore::wait_until([&] { return encore_.count("RC\t") >= 3; }, 20000)) << encore_.raw();
  const std::string printed = qmxtest::captured_stdout([&] { EXPECT_TRUE(remove(r)); });
  EXPECT_EQ(printed.find("Task exit timeout"), std::string::npos) << printed;
  EXPECT_EQ(encore_lporttop, ENCORE_PORTS);
}

// A serial port's task starts with a link reset that takes every hardware lock of the
// port, while the receive task may be in the middle of a pass (it holds its own lock for
// the whole pass) and about to acknowledge a frame of the Encore, as when the router
// talks while the port starts. The acknowledgement still goes out, the pass ends, the
// reset gets its locks and the link comes up: neither waits for the other for ever.
// Without that the serial link stopped for good, and the port's removal waited for it.
// The configuration wait holds the port task back until the receive task is in its
// acknowledgement pause, which lasts until the reset asks for the locks. Run in a child
// of its own, which a deadlock cannot outlive.
using EncorePortsDeathTest = EncorePorts;
TEST_F(EncorePortsDeathTest, AResetAtTheStartLetsThePassAcknowledgeItsFrame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static constexpr DWORD ACK_DELAY_MS = 11;  // the nominal pause before each acknowledgement
  static std::atomic<WORD> port{ENCORE_NONE};
  static std::atomic<bool> in_pause{false};
  EXPECT_EXIT(
      {
        layered_time.duration = [](DWORD nominal) -> DWORD {
          if (nominal != ACK_DELAY_MS) return nominal / 10;
          if (in_pause.exchange(true)) return 1;
          wait_until([] { return encore_hardware_switches(port) > 0; }, 10000);
          return 1;
        };
        encore_.script([](const std::string& text) -> std::vector<std::string> {
          if (text == "RC\t") return {"RA\t"};
          return {};
        });
        cfg_setup_wait_start(1);  // the port task waits at its start
        const MEMIDX r = make_router("STUDIO&NEWS");
        if (!serial(r)) _exit(3);
        port = get_device_logical_port(r);
        encore_.send_text("KB\tE\tON\t");
        if (!wait_until([] { return in_pause.load(); }, 10000)) {
          fprintf(stderr, "no acknowledgement pause\n");
          _exit(2);
        }
        cfg_setup_wait_end(1);
        const bool acknowledged = wait_until([&] { return !encore_.answers().empty(); }, 10000);
        const bool link_up = acknowledged && wait_until([&] { return encore_.count("RC\t") >= 1; }, 10000);
        if (!acknowledged || !link_up) {
          fprintf(stderr, "acknowledged %d, link up %d, reset waiting %d\n", acknowledged, link_up,
                  encore_hardware_switches(port));
          _exit(1);  // the tasks wait for ever; the child's exit ends them
        }
        if (encore_.answers()[0] != "ACK" || !remove(r) || encore_.protocol_errors() != 0) _exit(4);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

std::vector<std::string> encore_answers_tcp(const std::string& text) {
  if (text == "RD\t") return {"KB\tE\tON\t"};
  if (text == "RC\t") return {"RA\t"};
  return {};
}

// TCP: a reply that comes in three reads is put together and taken once; its session
// goes into the next frames. A failed connection resets the link.
TEST_F(EncorePorts, TcpRepliesSplitOverReadsAreAssembled) {
  LAYERED_IN_OWN_NETNS();
  ASSERT_TRUE(comtcpip_sock_init());
  FakeEncore net("127.0.0.1", 12345);
  ASSERT_TRUE(net.ok());
  net.session(5);
  net.script([](const std::string& text) -> std::vector<std::string> {
    if (text == "RD\t") return {"KB\tE\tON\t"};
    return {};
  });
  const MEMIDX r = make_router("NET&NEWS");
  ASSERT_TRUE(tcp(r, LOOP1, 0));
  ASSERT_TRUE(FakeEncore::wait_until([&] { return net.count("RC\t") >= 1; }, 20000)) << net.raw();
  const std::string reply = FakeEncore::frame("RA\t", 5, 0, 0);
  for (size_t at : {size_t{0}, size_t{7}, size_t{15}}) {
    const size_t n = at == 15 ? std::string::npos : (at == 0 ? 7 : 8);
    ASSERT_TRUE(net.send(reply.substr(at, n)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(FakeEncore::wait_until([&] { return net.count("BK\tE\tON\t") >= 1; }, 20000)) << net.raw();
  const std::vector<std::string> t = net.texts();
  const std::vector<std::string> h = net.headers();
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == "BK\tE\tON\t") {
      EXPECT_EQ(h[i].substr(0, 3), "R05");
    }
  EXPECT_EQ(net.count("RC\t"), 1u);
  // The connection fails (a receive error): the link is reset, probed and started again.
  net.script(encore_answers_tcp);
  net.hang_up();
  EXPECT_TRUE(FakeEncore::wait_until([&] { return net.count("RC\t") >= 2; }, 20000)) << net.raw();
  EXPECT_GE(net.count("RD\t"), 2u);
  EXPECT_GE(net.connections(), 2);
  EXPECT_EQ(net.protocol_errors(), 0) << net.last_error();
  // Removed while the fake still listens (a link without its peer retries for a while).
  for (MEMIDX x : std::vector<MEMIDX>(bound_)) EXPECT_TRUE(remove(x));
}

}  // namespace
}  // namespace layeredtest

namespace layeredtest {
namespace {

// The port task against a fake Encore that answers as the system does: the session
// in the answer to "RC", "KB" to "BK", "ER 00" to subscriptions and queries.
std::vector<std::string> encore_answers(const std::string& text) {
  if (text == "RD\t") return {"KB\tE\tON\t"};
  if (text == "RC\t") return {"RA\t"};
  if (text == "BK\tE\tON\t") return {"KB\tE\tON\t"};
  if (text.rfind("BK\t", 0) == 0) return {"ER\t00\tBK\t"};
  if (text.rfind("SB\t", 0) == 0) return {"ER\t00\tSB\t"};
  if (text.rfind("QD\t", 0) == 0) return {"ER\t00\tQD\t"};
  return {};
}

// The texts from the first one equal to `from` on.
std::vector<std::string> after(const std::vector<std::string>& texts, size_t start, size_t count) {
  if (start >= texts.size()) return {};
  const size_t end = start + count < texts.size() ? start + count : texts.size();
  return std::vector<std::string>(texts.begin() + static_cast<long>(start), texts.begin() + static_cast<long>(end));
}

TEST_F(EncorePorts, TheTaskSubscribesEachDestinationOncePerWalkThenPolls) {
  encore_.session(5);
  encore_.script(encore_answers);
  const MEMIDX news = make_router("STUDIO&NEWS");
  const MEMIDX studio = make_router("STUDIO");
  add_output(news, "VTR1[1]");
  add_output(news, "VTR1[2]");
  add_output(studio, "MON[1]");
  ASSERT_TRUE(serial(news));
  ASSERT_TRUE(serial(studio));
  ASSERT_TRUE(FakeEncore::wait_until([&] { return encore_.count("QD\t:MON\t") >= 3; }, 20000)) << encore_.raw();
  const std::vector<std::string> t = encore_.texts();
  // A session start whose answer came too late for the task (a crowded machine) is
  // made again before anything else: the walk follows the last start.
  size_t start = 0;
  for (size_t i = 0; i < t.size() && t[i].rfind("SB\t", 0) != 0; ++i)
    if (t[i] == "RC\t") start = i;
  EXPECT_EQ(after(t, start, 6), (std::vector<std::string>{"RC\t", "BK\tE\tON\t", "SB\tDS\tNEWS:VTR1",
                                                          "QD\tNEWS:VTR1\t", "SB\tDS\t:MON", "QD\t:MON\t"}));
  // One walk: each destination once, whatever its levels.
  EXPECT_EQ(encore_.count("SB\tDS\tNEWS:VTR1"), 1u);
  EXPECT_EQ(encore_.count("SB\tDS\t:MON"), 1u);
  const std::vector<std::string> headers = encore_.headers();
  for (size_t i = start + 1; i < headers.size(); ++i) EXPECT_EQ(headers[i].substr(0, 3), "R05") << i;
  EXPECT_EQ(encore_.protocol_errors(), 0) << encore_.last_error();
}

TEST_F(EncorePorts, PollSlotsThreeElevenAndNineteenKeepTheLinkAlive) {
  encore_.script(encore_answers);
  const MEMIDX studio = make_router("STUDIO");
  add_output(studio, "MON[1]");
  ASSERT_TRUE(serial(studio));
  ASSERT_TRUE(FakeEncore::wait_until([&] { return encore_.count("BK\tE\tON\t") >= 4; }, 30000)) << encore_.raw();
  const std::vector<std::string> t = encore_.texts();
  // RC, BK, the walk's subscription and query, then one frame per poll slot.
  ASSERT_GE(t.size(), 4u + 19u);
  EXPECT_EQ(after(t, 0, 4), (std::vector<std::string>{"RC\t", "BK\tE\tON\t", "SB\tDS\t:MON", "QD\t:MON\t"}));
  for (size_t slot = 1; slot <= 19; ++slot)
    EXPECT_EQ(t[3 + slot], slot % 8 == 3 ? "BK\tE\tON\t" : "QD\t:MON\t") << slot;
}

TEST_F(EncorePorts, WithQueryAllDestTheWholeQueryComesBeforeTheWalk) {
  encore_.script(encore_answers);
  encore_variable_hdlr(SV_ENCORE_PARM, "query_all_dest=on;");
  const MEMIDX studio = make_router("STUDIO");
  add_output(studio, "MON[1]");
  ASSERT_TRUE(serial(studio));
  ASSERT_TRUE(FakeEncore::wait_until([&] { return encore_.texts().size() >= 6; }, 20000)) << encore_.raw();
  EXPECT_EQ(after(encore_.texts(), 0, 6), (std::vector<std::string>{"RC\t", "BK\tE\tON\t", "BK\tD\t", "QD\t",
                                                                     "SB\tDS\t:MON", "QD\t:MON\t"}));
  encore_qd_all_flag = FALSE;
}

// Replies that reset the link: every destination is subscribed again after each.
TEST_F(EncorePorts, ResettingRepliesStartTheLinkAgain) {
  const struct {
    const char* what;
    std::string trigger;  // the frame answered so
    std::vector<std::string> reply;
  } cases[] = {
      {"RA after BK", "BK\tE\tON\t", {"RA\t"}},
      {"DQ after RC", "RC\t", {"DQ\tNEWS:VTR1\t0\t"}},
      {"RN", "BK\tE\tON\t", {"RN\t"}},
      {"ER A8", "BK\tE\tON\t", {"ER\tA8\tBK\tno"}},
      {"silence", "BK\tE\tON\t", {}},
  };
  const MEMIDX studio = make_router("STUDIO");
  add_output(studio, "MON[1]");
  for (const auto& c : cases) {
    int fired = 0;
    std::mutex mx;
    encore_.script([&](const std::string& text) -> std::vector<std::string> {
      std::lock_guard<std::mutex> lock(mx);
      if (text == c.trigger && fired == 0) {
        ++fired;
        return c.reply;
      }
      return encore_answers(text);
    });
    const size_t rc = encore_.count("RC\t");
    const size_t sb = encore_.count("SB\tDS\t:MON");
    ASSERT_TRUE(serial(studio)) << c.what;
    EXPECT_TRUE(FakeEncore::wait_until([&] { return encore_.count("SB\tDS\t:MON") >= sb + 1; }, 20000))
        << c.what << encore_.raw();
    EXPECT_EQ(encore_.count("RC\t"), rc + 2) << c.what;
    EXPECT_TRUE(remove(studio)) << c.what;
    encore_.script(encore_answers);
  }
  EXPECT_EQ(encore_.protocol_errors(), 0) << encore_.last_error();
}

// Destination-status replies into crosspoints of the area's router.
TEST_F(EncorePorts, StatusRepliesSetTheCrosspointsTheyAnnounce) {
  encore_.acknowledge(-1);
  const MEMIDX news = make_router("STUDIO&NEWS");
  for (const char* o : {"VTR1", "VTR1[1]", "VTR1[2]"}) add_output(news, o);
  ASSERT_TRUE(serial(news));
  const WORD d = get_device_logical_port(news);
  const struct {
    const char* what;
    std::string body;
    BOOL unique;
    BOOL read;
    WORD applied;
    std::vector<std::pair<std::string, std::string>> expect;  // output, its input
  } cases[] = {
      {"two levels", "NEWS:VTR1\t1\ta\tb\tNEWS:CAM1\t00000003\te\tf", FALSE, TRUE, 1,
       {{"VTR1", ""}, {"VTR1[1]", "CAM1[1]"}, {"VTR1[2]", "CAM1[2]"}}},
      {"one level", "NEWS:VTR1\t1\ta\tb\tNEWS:CAM2\t00000002\te\tf", FALSE, TRUE, 1,
       {{"VTR1", "CAM2"}, {"VTR1[1]", "CAM1[1]"}, {"VTR1[2]", "CAM2[2]"}}},
      {"unique source", "NEWS:VTR1\t1\ta\tb\tSPORT:CAM1\t00000002\te\tf", TRUE, TRUE, 1,
       {{"VTR1[2]", "SPORT-CAM1[2]"}}},
      {"33 sources", "NEWS:VTR1\t33\ta\tb\tNEWS:CAM9\t00000002\te\tf", FALSE, FALSE, 0, {{"VTR1[2]", "SPORT-CAM1[2]"}}},
      {"field without TAB", "NEWS:VTR1\t1\ta\tb\tNEWS:CAM9", FALSE, TRUE, 0, {{"VTR1[2]", "SPORT-CAM1[2]"}}},
      {"three announced, one present", "NEWS:VTR1\t3\ta\tb\tNEWS:CAM4\t00000002\te\tf", FALSE, TRUE, 1,
       {{"VTR1[2]", "CAM4[2]"}}},
      {"area not on the port", "OTHER:VTR1\t1\ta\tb\tNEWS:CAM5\t00000002\te\tf", FALSE, TRUE, 0,
       {{"VTR1[2]", "CAM4[2]"}}},
  };
  for (const auto& c : cases) {
    encore_unique_sources = c.unique;
    ENCORE_DEST_STATUS s;
    EXPECT_EQ(encore_dest_status_parse(c.body.c_str(), &s), c.read) << c.what;
    const DWORD posts = tally_event.calc_post[1].load();
    const WORD applied = c.read ? encore_dest_status_apply(d, s) : 0;
    EXPECT_EQ(applied, c.applied) << c.what;
    EXPECT_EQ(tally_event.calc_post[1].load(), posts + (applied ? 1 : 0)) << c.what;
    for (const auto& [output, input] : c.expect) EXPECT_EQ(selected(news, output.c_str()), input) << c.what << output;
  }
  encore_unique_sources = FALSE;
}

// Takes from router output control, sent by the port's task.
TEST_F(EncorePorts, TakesNameDestinationSourceAndLevel) {
  encore_.script(encore_answers);
  const MEMIDX news = make_router("STUDIO&NEWS");
  for (const char* o : {"VTR1", "VTR1[0]", "VTR1[2]", "~SALVO1[1]"}) add_output(news, o);
  MEMIDX cam = add_input(news, "CAM3[2]");
  ASSERT_TRUE(serial(news));
  ASSERT_TRUE(FakeEncore::wait_until([&] { return encore_.count("RC\t") >= 1; }, 20000));
  const struct {
    const char* output;
    BOOL salvos;
    std::string text;  // "" nothing sent
    const char* shown;
  } cases[] = {
      {"VTR1[2]", FALSE, "TA\t\tNEWS:VTR1\t1\tNEWS:CAM3\t00000002\t", nullptr},
      {"VTR1[2]", TRUE, "TS\t\tCAM3\t", nullptr},
      {"~SALVO1[1]", FALSE, "TS\t\tCAM3\t", nullptr},
      {"VTR1", FALSE, "", "(fail2): check check [level] in output control bus or control string "},
      {"VTR1[0]", FALSE, "", "(fail2): check check [level] in output control bus or control string "},
  };
  for (const auto& c : cases) {
    encore_take_msg_TS = c.salvos;
    const size_t before = encore_.texts().size();
    const size_t sent_before = c.text.empty() ? 0 : encore_.count(c.text);
    const std::string printed = qmxtest::captured_stdout([&] {
      encore_take_event(CTE_REQUEST, PORT, news, get_router_output_index(news, c.output, 1), 1, &cam);
    });
    if (c.text.empty()) {
      EXPECT_NE(printed.find(c.shown), std::string::npos) << c.output << printed;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (size_t i = before; i < encore_.texts().size(); ++i)
        EXPECT_EQ(encore_.texts()[i].rfind("T", 0), std::string::npos) << c.output;
    } else {
      EXPECT_TRUE(FakeEncore::wait_until([&] { return encore_.count(c.text) > sent_before; }, 10000))
          << c.output << encore_.raw();
    }
  }
  encore_take_msg_TS = FALSE;
}

// More distinct destinations than the request table holds: nothing is written past
// it, and a destination beyond it is sent in every walk.
TEST_F(EncorePorts, DestinationsBeyondTheRequestTableAreStillQueried) {
  const MEMIDX r = make_router("LINK");
  const WORD d = 1;
  encore_logical_port[d] = PORT;
  HARDWARE_PORT& h = encore_device_handle[d];
  ASSERT_TRUE(encorea_install(d, r, &h.main, 0, "9600/8/n/1", 0));
  h.backup = h.current = h.main;
  AsyncEnableInterrupt(h.current, ASYNC_RX_ENABLE, ASYNC_RX_ENABLE);
  sb_qd_request_object_type[d] = object_type_create(4, 4, 19, TRUE);
  memset(sb_qd_request_flag[d], 0, sizeof sb_qd_request_flag[d]);
  for (int i = 0; i <= ENCORE_REQUEST_NAMES; ++i) {
    char name[21];
    snprintf(name, sizeof name, "D%d", i);
    ASSERT_EQ(encore_send_sb_qd_message(d, 1, "A", name, 0xFFFF), 0u) << i;
  }
  // Asked again in the same walk: a name in the table is not sent, the one beyond is.
  char first[21] = "D0";
  char beyond[21] = "D2000";
  EXPECT_EQ(encore_send_sb_qd_message(d, 1, "A", first, 0xFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(encore_send_sb_qd_message(d, 1, "A", beyond, 0xFFFF), 0u);
  EXPECT_STREQ(beyond, "A:D2000");
  EXPECT_EQ(encore_.count("QD\tA:D2000\t"), 2u);
  EXPECT_EQ(encore_.count("QD\tA:D0\t"), 1u);
  object_type_delete2(sb_qd_request_object_type[d]);
  sb_qd_request_object_type[d] = 0xFFFF;
  EXPECT_TRUE(encorea_uninstall(d, h.main));
  h.main = h.backup = h.current = ENCORE_NONE;
  encore_logical_port[d] = ENCORE_NONE;
}

// TCP: the main address refuses, the backup answers: the probes alternate and the
// link runs on the backup.
TEST_F(EncorePorts, TcpProbesFindTheBackupWhenTheMainRefuses) {
  LAYERED_IN_OWN_NETNS();
  ASSERT_TRUE(comtcpip_sock_init());
  FakeEncore backup("127.0.0.2", 12345);
  ASSERT_TRUE(backup.ok());
  backup.script(encore_answers);
  const MEMIDX r = make_router("NET&NEWS");
  add_output(r, "VTR1[1]");
  ASSERT_TRUE(tcp(r, LOOP1, LOOP2));
  ASSERT_TRUE(FakeEncore::wait_until([&] { return backup.count("SB\tDS\tNEWS:VTR1") >= 1; }, 30000)) << backup.raw();
  EXPECT_EQ(backup.texts()[0], "RD\t");
  EXPECT_EQ(backup.count("RC\t"), 1u);
  const WORD d = get_device_logical_port(r);
  EXPECT_EQ(encore_device_handle[d].current, encore_device_handle[d].backup);
  EXPECT_EQ(backup.protocol_errors(), 0) << backup.last_error();
  // Removed while the fake still listens (a link without its peer retries for a while).
  for (MEMIDX x : std::vector<MEMIDX>(bound_)) EXPECT_TRUE(remove(x));
}

}  // namespace
}  // namespace layeredtest

namespace layeredtest {
namespace {

// TCP: a peer that takes the probes and never answers does not hold the port's removal.
TEST_F(EncorePorts, AMuteTcpPeerDoesNotHoldRemoval) {
  LAYERED_IN_OWN_NETNS();
  ASSERT_TRUE(comtcpip_sock_init());
  FakeEncore mute("127.0.0.1", 12345);
  ASSERT_TRUE(mute.ok());
  const MEMIDX r = make_router("NET&NEWS");
  ASSERT_TRUE(tcp(r, LOOP1, 0));
  ASSERT_TRUE(FakeEncore::wait_until([&] { return mute.count("RD\t") >= 16; }, 30000)) << mute.raw();
  const std::string printed = qmxtest::captured_stdout([&] { EXPECT_TRUE(remove(r)); });
  EXPECT_EQ(printed.find("Task exit timeout"), std::string::npos) << printed;
  EXPECT_EQ(encore_lporttop, ENCORE_PORTS);
  EXPECT_EQ(mute.count("RC\t"), 0u);
}

// TCP: with nothing listening every probe's connect is refused, and one turn of the
// port task runs fifteen of them (each a connect delay and a send time-out). A removal
// early in such a turn ends the turn at once instead of waiting for it (seconds), so
// the configuration thread that removes is not held.
TEST_F(EncorePorts, RemovalCutsARoundOfRefusedProbesShort) {
  LAYERED_IN_OWN_NETNS();
  ASSERT_TRUE(comtcpip_sock_init());
  constexpr BYTE kProbeCounter = 134;  // the task's count of probe attempts
  const BYTE before = encorea_event[kProbeCounter];
  const MEMIDX r = make_router("NET&NEWS");
  ASSERT_TRUE(tcp(r, LOOP1, 0));
  // Into the first turn's second or third attempt: a dozen more would follow.
  ASSERT_TRUE(FakeEncore::wait_until([&] { return static_cast<BYTE>(encorea_event[kProbeCounter] - before) >= 2; },
                                     20000));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(remove(r));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(ms, 4000) << "the removal waited for the round of probes";
  EXPECT_LT(static_cast<BYTE>(encorea_event[kProbeCounter] - before), 15);
  EXPECT_EQ(encore_lporttop, ENCORE_PORTS);
}

}  // namespace
}  // namespace layeredtest

}  // namespace QMX_UNITY_ID
