// Debug pages of the ports, networks, GPI boxes and tools: the lines each page draws
// (read back from the screen model), the keys of the ping and CPU-slack pages typed
// through the keyboard console, and pages run by the page task until the type changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm/tcpip/ping.h"
#include "diag/dbggpi.h"
#include "diag/dbgkeys.h"
#include "diag/dbgnet.h"
#include "diag/dbgpage.h"
#include "diag/dbgtools.h"
#include "exec/exec.h"
#include "gpi/dio5311.h"
#include "gpi/dio5312.h"
#include "platform/dbgout.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "support/typed_keys.h"
#include "support/wait_until.h"
#include "system/kbdcon.h"
#include "system/option_globals.h"
#include "system/system_hooks.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::wait_until;

constexpr int kEnter = 13;
constexpr int kF2 = 1060;
constexpr int kF3 = 1061;
constexpr int kF4 = 1062;
constexpr int kF5 = 1063;

class DbgNetPages : public ::testing::Test {
 protected:
  void SetUp() override {
    dbgpage_reset();
    dbgkeys_reset();
    page_type = 0;
    localkbd_init();
    kbdcon_reset();
    system_hooks.debug_key_handler = debug_key_handler;
    system_hooks.change_page_type = change_page_type;
    system_hooks.home_page_type = home_page_type;
    system_hooks.change_page = change_page;
    screen_enable = TRUE;
    saved_ip_ = debug_ipaddress;
    dbg_net_hooks = dbg_net_hooks_default;
    fflush(stdout);
    testing::internal::CaptureStdout();
  }
  void TearDown() override {
    fflush(stdout);
    const std::string rest = testing::internal::GetCapturedStdout();
    if (HasFailure()) printf("%s\n", rest.c_str());
    dbg_net_hooks = dbg_net_hooks_default;
    dbg_ping_send = Ping;
    system_hooks = system_hooks_default;
    debug_ipaddress = saved_ip_;
    dbgpage_reset();
    dbgkeys_reset();
    page_type = 0;
  }

  static void type(std::initializer_list<int> keys) { qmxtest::type_keys(keys); }
  static void type_text(const char* text) { qmxtest::type_text(text); }
  // Screen text at 1-based line and column.
  static std::string at(WORD line, WORD col, WORD n) {
    std::string s(n, '\0');
    video_read(s.data(), nullptr, static_cast<WORD>(line - 1), static_cast<WORD>(col - 1), n);
    return s;
  }
  // Line 3 up to its last non-blank text and the 3 blanks after it.
  static std::string line3() {
    std::string s = at(3, 1, 79);
    const size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? "" : s.substr(0, std::min(s.size(), end + 4));
  }
  // Runs the page task's turn on `type` until `done` holds on a copy of the screen
  // (shot() reads the copy), then leaves the type (which clears the screen).
  template <class Done>
  static bool run_page(WORD lcl_type, Done done) {
    page_type = lcl_type;
    page_init = TRUE;
    std::thread task(dbg_data_task_turn);
    const DWORD start = dbg_page_passes;
    const bool ok = wait_until([&] {
      if (dbg_page_passes - start <= 2) return false;
      for (WORD line = 1; line <= 24; ++line) shot_[line] = at(line, 1, 80);
      return done();
    });
    page_type = 0;
    task.join();
    return ok;
  }
  static std::string shot(WORD line, WORD col, WORD n) { return shot_[line].substr(col - 1u, n); }

  static inline std::string shot_[25];

 private:
  DWORD saved_ip_ = 0;
};

// ---- GPI screen callbacks ----

TEST_F(DbgNetPages, Box5311OverviewListsEveryPortAboveTheKeyHelp) {
  scr_clear_screen();
  for (WORD p = 0; p < DIO5311_PORTS; ++p) dump_5311_1(0, p, static_cast<WORD>(p + 1), 2, 64, 512);
  EXPECT_EQ(at(3, 1, 6), "inpasn");
  const struct {
    WORD line;
    std::string text;
  } cases[] = {
      {3, "port 0 lport 01 defd start 002 start 064 length 512"},
      {14, "port 11 lport 12 defd start 002 start 064 length 512"},  // the last port stays in sight
      {16, "GPI output test on following port pages: "},
      {17, "      <number>b : base address "},
      {19, "     arrow keys : select next/prev O/P "},
      {22, "              d : O/P direction (on/off) in auto mode "},
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.line, 10, static_cast<WORD>(c.text.size())), c.text) << c.line;
}

TEST_F(DbgNetPages, Box5311GroupRowsAndTestLine) {
  scr_clear_screen();
  int16_t base = 0, entry = 0;
  WORD size = 0;
  BOOL autom = FALSE, gpi_on = FALSE;
  dio5311_test_state(&base, &size, &entry, &autom, &gpi_on);
  ASSERT_LT(entry, 0) << "no number being typed";
  dump_5311_2(0, 5, 6, 0x77);  // datatype 0 draws nothing
  dump_5311_2(1, 0, 6, 0xab);
  dump_5311_2(4, 17, 6, 0x05);
  char expect[160];
  snprintf(expect, sizeof expect, "lport: 6 base=%d sz=%d auto=%s o/p=%s %c%c a:auto d:direction (on/off) t:toggle     ",
           base, size, autom ? "on" : "off", gpi_on ? "on" : "off", 26, 27);
  EXPECT_EQ(at(3, 1, static_cast<WORD>(strlen(expect))), expect);
  const struct {
    WORD line, col;
    std::string text;
  } cases[] = {
      {5, 1, "inpsts"}, {5, 10, "ab"},  // datatype 1, group 0
      {21, 13, "05"},                   // datatype 4, group 17: line 20 + 1, column 1 x 3 + 10
      {20, 1, "      "},                // group 17 is no row start: no name
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.line, c.col, static_cast<WORD>(c.text.size())), c.text) << c.line;
  dump_5311_2(1, 0, 0xFFFF, 0);
  EXPECT_EQ(at(3, 1, 11), "lport: -1  ") << "no port: the short form";
}

TEST_F(DbgNetPages, Box5312GroupsDrawOnlyOnTheirPage) {
  scr_clear_screen();
  const int16_t saved_entry = dio5312_test_entry;
  page_no = 1;  // groups 0-63
  dio5312_test_entry = -1;
  dump_5312_2(1, 0, 0, 0x11);
  dump_5312_2(3, 17, 0, 0x22);
  dump_5312_2(2, 64, 0, 0x33);  // page 3's
  dump_5312_2(0, 1, 0, 0x44);   // datatype 0: nothing
  EXPECT_EQ(at(3, 1, 6), "group=");
  EXPECT_NE(at(3, 1, 80).find(" >< a:auto d:direction (on/off) t:toggle"), std::string::npos) << at(3, 1, 80);
  EXPECT_EQ(at(5, 1, 6), "inpsts");
  EXPECT_EQ(at(5, 10, 2), "11");
  EXPECT_EQ(at(16, 13, 2), "22");
  EXPECT_EQ(at(10, 1, 6), "      ");
  EXPECT_EQ(at(10, 10, 2), "  ");
  EXPECT_EQ(at(6, 13, 2), "  ");
  dio5312_test_entry = 42;
  dump_5312_2(1, 0, 0, 0x11);
  EXPECT_NE(at(3, 1, 80).find(" >42 (b or s when done)"), std::string::npos) << at(3, 1, 80);
  dio5312_test_entry = saved_entry;

  dump_5312_1(0, 0, 768, 1, 0, 1280);
  const std::string port_line = "port 0 base=0768 defd start 001 start 000 length 1280";
  EXPECT_EQ(at(3, 10, static_cast<WORD>(port_line.size())), port_line);
  EXPECT_EQ(at(12, 10, 41), "GPI output test on following port pages: ");
  dump_5312_device("02:BOX     : ipaddr=7f000001", 2);
  EXPECT_EQ(at(5, 1, 28), "02:BOX     : ipaddr=7f000001");
}

// ---- Front-panel IP tables ----

// Ports with these address counts, as the panel's dump reports them.
std::vector<WORD> g_port_addresses;
WORD g_sockets = 0;

WORD fake_ipport_dump(WORD, WORD port, WORD address, char* buffer, WORD len) {
  buffer[0] = '\0';
  const WORD ports = static_cast<WORD>(g_port_addresses.size());
  WORD r = port + 1 >= ports ? 1 : 0;
  if (port >= ports) return 3;
  snprintf(buffer, len, "P%d A%d", port, address);
  if (address + 1 >= g_port_addresses[port]) r |= 2;
  return r;
}
BOOL fake_ipsock_dump(WORD, WORD* cursor, char* buffer, WORD len) {
  const WORD next = *cursor == 0xFFFF ? 0 : static_cast<WORD>(*cursor + 1);
  if (next >= g_sockets) return FALSE;
  snprintf(buffer, len, "socket %d", next);
  *cursor = next;
  return TRUE;
}

TEST_F(DbgNetPages, PanelIpPortsGiveOneLinePerAddress) {
  dbg_net_hooks.zez_ipport_dump = fake_ipport_dump;
  static char lines[DBG_NET_PAGE_LINES][DBG_NET_LINE];
  const struct {
    std::vector<WORD> addresses;
    WORD page;
    std::vector<std::string> expect;
  } cases[] = {
      {{3, 1}, 0, {"P0 A0", "P0 A1", "P0 A2", "P1 A0"}},
      {{1}, 0, {"P0 A0"}},
      {{}, 0, {}},
      {{10, 10}, 1, {"P1 A6", "P1 A7", "P1 A8", "P1 A9"}},  // lines 16-19 of the listing
  };
  for (const auto& c : cases) {
    g_port_addresses = c.addresses;
    const WORD n = dbg_zez_lines(0, c.page, lines);
    std::vector<std::string> got(lines, lines + n);
    EXPECT_EQ(got, c.expect) << c.addresses.size();
  }
}

TEST_F(DbgNetPages, PanelSocketsViewBlanksTheLinesOfSocketsThatWent) {
  dbg_net_hooks.zez_ipsock_dump = fake_ipsock_dump;
  g_sockets = 5;
  dbg_page_lock();
  display_mode = 1;
  dbg_page_unlock();
  ASSERT_TRUE(run_page(DBG_SCREEN_DUMP_ZEZ_PPORT, [] { return shot(7, 1, 8) == "socket 4"; }));
  g_sockets = 2;
  display_mode = 1;
  ASSERT_TRUE(run_page(DBG_SCREEN_DUMP_ZEZ_PPORT, [] { return shot(5, 1, 8) == std::string(8, ' '); }));
  EXPECT_EQ(shot(4, 1, 8), "socket 1");
  for (WORD line = 5; line <= 18; ++line) EXPECT_EQ(shot(line, 1, 80), std::string(80, ' ')) << line;
}

// ---- Unit network ----

struct NodeCall {
  WORD cursor, nitems, item1, item2;
};
std::vector<NodeCall> g_node_calls;
WORD g_nodes = 0;

WORD fake_node_dump(char* buffer, WORD size, WORD* node, unsigned nitems, ...) {
  va_list ap;
  va_start(ap, nitems);
  const WORD i1 = static_cast<WORD>(va_arg(ap, int));
  const WORD i2 = static_cast<WORD>(va_arg(ap, int));
  va_end(ap);
  g_node_calls.push_back({*node, static_cast<WORD>(nitems), i1, i2});
  if (g_nodes == 0) {
    buffer[0] = '\0';
    return 0;
  }
  const WORD n = *node == DBG_NET_NODES ? 0 : *node;
  snprintf(buffer, size, "%02d:010.000.000.%03d ", n + 10, n + 1);
  *node = n + 1 >= g_nodes ? DBG_NET_NODES : static_cast<WORD>(n + 1);
  return static_cast<WORD>(strlen(buffer));
}

TEST_F(DbgNetPages, UnitNetworkNodeSlotsStopAtTheEndOfTheList) {
  dbg_net_hooks.vidiru_node_dump = fake_node_dump;
  static char slots[16][DBG_NET_LINE];
  const struct {
    WORD nodes;
    WORD calls;
  } cases[] = {{3, 3}, {0, 1}, {20, 16}};
  for (const auto& c : cases) {
    g_nodes = c.nodes;
    g_node_calls.clear();
    dbg_vidiru_node_slots(slots);
    ASSERT_EQ(g_node_calls.size(), c.calls) << c.nodes;
    EXPECT_EQ(g_node_calls[0].cursor, DBG_NET_NODES) << "the list starts at cursor 56";
    for (const NodeCall& call : g_node_calls) {
      EXPECT_EQ(call.nitems, 2);
      EXPECT_EQ(call.item1, 0);
      EXPECT_EQ(call.item2, 2);
    }
    for (WORD s = 0; s < 16; ++s) {
      if (s < c.nodes) {
        char expect[32];
        snprintf(expect, sizeof expect, "%02d:010.000.000.%03d ", s + 10, s + 1);
        snprintf(expect, sizeof expect, "%-20s", std::string(expect).c_str());
        EXPECT_EQ(std::string(slots[s]), expect) << c.nodes << "/" << s;
      } else {
        EXPECT_EQ(std::string(slots[s]), std::string(20, ' ')) << c.nodes << "/" << s;
      }
    }
  }
}

BYTE g_events[DBG_NET_EVENT_ROWS][DBG_NET_NODES];
WORD fake_node_id(WORD node) { return node == 1 ? 7 : DBG_NET_NODES; }
void fake_traffic(WORD counts[4]) {
  const WORD v[4] = {1, 2, 3, 6};
  memcpy(counts, v, sizeof v);
}

TEST_F(DbgNetPages, UnitNetworkCountersStandUnderTheirLabels) {
  memset(g_events, 0, sizeof g_events);
  g_events[9][0] = 0x12;   // "NullMsgTX " row
  g_events[13][2] = 0x34;  // "VC rx     " (drawn over "CF tx" on line 15)
  g_events[12][15] = 0xfe;  // "tx wait   "
  dbg_net_hooks.vidiru_event = &g_events;
  dbg_net_hooks.vidiru_dump_node_id = fake_node_id;
  dbg_net_hooks.vidiru_traffic_log_read = fake_traffic;
  // "VC rx" is drawn over "CF tx" on line 15 each pass: the copy is taken once it stands.
  ASSERT_TRUE(run_page(DBG_SCREEN_DUMP_VIDIRU_INFO,
                       [] { return shot(23, 30, 8) == "(00003) " && shot(15, 12, 9) == "00 00 34 "; }));
  const struct {
    WORD line, col;
    std::string text;
  } cases[] = {
      {3, 1, "ID"},          {3, 12, "   07    "},
      {4, 1, "NullMsgRX "},  {4, 12, "00 00 00 "},
      {5, 1, "NullMsgTX "},  {5, 12, "12 00 00 "},
      {15, 1, "VC rx     "}, {15, 12, "00 00 34 "},
      {16, 1, "tx wait   "}, {16, 12 + 45, "fe "},
      {17, 1, "RX"},         {23, 1, "TRAF"},
      {23, 6, "00001 00002 00003 00006 (00003) "},
  };
  for (const auto& c : cases) EXPECT_EQ(shot(c.line, c.col, static_cast<WORD>(c.text.size())), c.text) << c.line;
}

// ---- Global network and link monitor ----

std::vector<WORD> g_gblnet_ports;
WORD fake_gblnet_dump(WORD port, WORD node, char* buffer, WORD size) {
  g_gblnet_ports.push_back(port);
  if (node >= 64) {
    buffer[0] = '\0';
    return 0;
  }
  snprintf(buffer, size, "%02u:Client node%u ", static_cast<unsigned>(node), static_cast<unsigned>(node));
  return static_cast<WORD>(strlen(buffer));
}

TEST_F(DbgNetPages, GlobalNetworkShowsSixteenNodesAPage) {
  dbg_net_hooks.gblnet_dump_node = fake_gblnet_dump;
  debug_dump_port = 3;
  const struct {
    WORD page;
    WORD first_node;
  } cases[] = {{0, 0}, {3, 48}};
  for (const auto& c : cases) {
    page_no = c.page;
    g_gblnet_ports.clear();
    const std::string last = std::to_string(c.first_node + 15) + ":Client";
    ASSERT_TRUE(run_page(DBG_SCREEN_DUMP_GBLNET, [&] { return shot(18, 1, static_cast<WORD>(last.size())) == last; }));
    for (WORD i = 0; i < 16; ++i) {
      char expect[40];
      snprintf(expect, sizeof expect, "%02u:Client node%u ", static_cast<unsigned>(c.first_node + i),
               static_cast<unsigned>(c.first_node + i));
      EXPECT_EQ(shot(static_cast<WORD>(3 + i), 1, static_cast<WORD>(strlen(expect))), expect) << c.page << "/" << i;
    }
    ASSERT_FALSE(g_gblnet_ports.empty());
    for (WORD port : g_gblnet_ports) EXPECT_EQ(port, 3);
  }
  debug_dump_port = 0;
}

TEST_F(DbgNetPages, LinkMonitorShowsTheDumpOfEachEntryInBothModes) {
  const struct {
    WORD mode;
    WORD page;
  } cases[] = {{1, 0}, {1, 1}, {0, 0}};
  for (const auto& c : cases) {
    dbg_page_lock();
    display_mode = c.mode;
    dbg_page_unlock();
    page_no = c.page;
    char first[256] = "";
    comled_dump(c.mode, static_cast<WORD>(c.page * 16), first, sizeof first);
    const std::string want = std::string(first).substr(0, 79);
    ASSERT_TRUE(run_page(DBG_SCREEN_DUMP_COMLED, [&] { return shot(3, 1, static_cast<WORD>(want.size())) == want; }))
        << c.mode << "/" << c.page << ": " << want;
    for (WORD i = 1; i < 16; ++i) {
      char text[256] = "";
      comled_dump(c.mode, static_cast<WORD>(c.page * 16 + i), text, sizeof text);
      const std::string line = std::string(text).substr(0, 79);
      EXPECT_EQ(shot(static_cast<WORD>(3 + i), 1, 79), line + std::string(79 - line.size(), ' ')) << c.mode << "/" << i;
    }
  }
}

// ---- Comm ports ----

const WORD kIdentity[14] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

TEST_F(DbgNetPages, CommPortsShowASerialFormatAndNoneForATcpPort) {
  static COM_MODEL rows[NUM_DEVICE_MODEL] = {};
  constexpr WORD kSerialModel = 7;
  constexpr WORD kTcpModel = 120;
  snprintf(rows[kSerialModel].name, sizeof rows[kSerialModel].name, "SERTEST");
  rows[kSerialModel].type = kSerialModel;
  rows[kSerialModel].hardware = COMM_HW_SERIAL;
  rows[kSerialModel].logical_port = kIdentity;
  rows[kSerialModel].physical_port = kIdentity;
  snprintf(rows[kTcpModel].name, sizeof rows[kTcpModel].name, "TCPTEST");
  rows[kTcpModel].type = kTcpModel;
  rows[kTcpModel].hardware = COMM_HW_TCPIP;
  comm_models_install(rows, NUM_DEVICE_MODEL);
  ASSERT_NE(get_physical_port_info(kSerialModel, 2, 1), nullptr);
  ASSERT_LT(comm_port_id_setup("DBGRTR", kTcpModel, COMM_HW_TCPIP), COMM_PORT_ID_COUNT);
  snprintf(comm_async_format[2], ASYNC_FORMAT_SIZE, "38400/8/n/1");

  static char lines[DBG_COMM_PORT_LINES][DBG_NET_LINE];
  const WORD n = dbg_comm_port_lines(0, lines);
  std::vector<std::string> got(lines, lines + n);
  char text[2][96];
  snprintf(text[0], sizeof text[0], "%-10s %-8s %-4d %-4d %-15s ", "COM03", "SERTEST", 0, 2, "38400/8/n/1");
  snprintf(text[1], sizeof text[1], "%-10s %-8s %-4d %-4s %-15s ", "DBGRTR", "TCPTEST", 0, "", "");
  const std::string serial = text[0];
  const std::string tcp = text[1];
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], serial) << "serial ports first";
  EXPECT_EQ(got[1], tcp);
  EXPECT_EQ(dbg_comm_port_lines(1, lines), 0) << "the second page starts at port 20";

  ASSERT_TRUE(run_page(DBG_SCREEN_DUMP_COMM_PORTS, [&] { return shot(4, 1, static_cast<WORD>(tcp.size())) == tcp; }));
  EXPECT_EQ(shot(3, 1, static_cast<WORD>(serial.size())), serial);
  EXPECT_EQ(shot(5, 1, 40), std::string(40, ' '));
  comm_async_format[2][0] = '\0';
  comm_models_install(nullptr, 0);
}

// ---- CPU slack ----

TEST_F(DbgNetPages, CpuSlackMeasuresAfterTheSetPassCount) {
  const struct {
    DWORD setting;
    std::vector<bool> drawn;  // per pass
  } cases[] = {
      {0, {true, true, true}},
      {2, {false, false, true, false, false, true}},
  };
  for (const auto& c : cases) {
    DBG_CPU_SLACK s{};
    char line[96];
    DWORD now = 1000;
    for (size_t i = 0; i < c.drawn.size(); ++i) {
      now += 10;
      EXPECT_EQ(dbg_cpu_slack_step(&s, 0, c.setting, now, line, sizeof line) != FALSE, c.drawn[i])
          << c.setting << "/" << i;
    }
  }
  DBG_CPU_SLACK s{};
  s.last_ticks = 100;
  char line[96];
  ASSERT_TRUE(dbg_cpu_slack_step(&s, 0, 0, 140, line, sizeof line));
  EXPECT_EQ(std::string(line), "\r40,2 ticks over 0 interations         ") << "mean over the ring of 20";
  // A number being typed shows it and starts the count again.
  ASSERT_TRUE(dbg_cpu_slack_step(&s, 12, 1, 150, line, sizeof line));
  EXPECT_EQ(std::string(line), "\rinterations: 12                         ");
  EXPECT_FALSE(dbg_cpu_slack_step(&s, 0, 1, 160, line, sizeof line));
  EXPECT_TRUE(dbg_cpu_slack_step(&s, 0, 1, 170, line, sizeof line));
  EXPECT_EQ(std::string(line), "\r30,3 ticks over 1 interations         ");

  page_type = DBG_SCREEN_TEST_CPU_SLACK;
  type_text("5\r");
  EXPECT_EQ(cpu_slack_test_interation, 5u);
}

// ---- Ping ----

std::vector<std::string> g_pinged;
std::vector<DWORD> g_ping_timeouts;
int fake_ping(const char* host, int count, BOOL, DWORD timeout) {
  g_pinged.push_back(host);
  g_ping_timeouts.push_back(timeout);
  return count;
}

TEST_F(DbgNetPages, PingPageTargetsAndCounts) {
  g_pinged.clear();
  g_ping_timeouts.clear();
  dbg_ping_send = fake_ping;
  page_type = DBG_SCREEN_PING_NETWORK;
  DBG_PING s;
  dbg_ping_enter(&s);
  scr_clear_screen();
  dbg_ping_draw_and_target(&s);
  EXPECT_EQ(line3(), "intvl:1000 tmo:2000 0.0.0.0 ping:000 success:000   ");

  // F4 Enter with nothing typed keeps the interval; then 1 ms between pings.
  type({kF4});
  dbg_ping_draw_and_target(&s);
  EXPECT_EQ(at(3, 1, 9), "1000 0   ");
  type({kEnter});
  EXPECT_EQ(debug_interval, 1000);
  type({kF4});
  type_text("1\r");
  EXPECT_EQ(debug_interval, 1);

  // F3 "2" Enter with fewer than 3 hosts: no target, no ping.
  type({kF3});
  type_text("2");
  dbg_ping_draw_and_target(&s);
  EXPECT_EQ(at(3, 1, 9), "65535 2  ");
  type({kEnter});
  dbg_ping_draw_and_target(&s);
  EXPECT_STREQ(s.target, "0.0.0.0");
  EXPECT_EQ(debug_device, 0xFFFF);
  DWORD now = s.last_ping;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(dbg_ping_tick(&s, now += 5));
  EXPECT_TRUE(g_pinged.empty());

  // F2 "127.0.0.1" Enter: the target, then one ping a tick.
  type({kF2});
  type_text("127.0.0");
  dbg_ping_draw_and_target(&s);
  EXPECT_EQ(at(3, 1, 15), "0.0.127.0 0    ") << "octets shift in as they are typed";
  type_text(".1\r");
  dbg_ping_draw_and_target(&s);
  EXPECT_STREQ(s.target, "127.0.0.1");
  EXPECT_EQ(debug_ipaddress, 0u) << "taken by the page";
  EXPECT_TRUE(dbg_ping_tick(&s, now += 5));
  EXPECT_TRUE(dbg_ping_tick(&s, now += 5));
  dbg_ping_draw_and_target(&s);
  EXPECT_EQ(line3(), "intvl:1 tmo:2000 127.0.0.1 ping:002 success:002   ");
  EXPECT_EQ(g_pinged, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
  EXPECT_EQ(g_ping_timeouts[0], 2000u);
  // F5 "500" Enter: a time-out below a second goes to the echo routine as it is
  // (the routine waits that long, not a whole second or without end). The keyboard
  // console keeps F5 for itself: the key goes to the page's handler directly.
  debug_key_handler(kF5, FALSE);
  type_text("500\r");
  EXPECT_EQ(debug_timeout, 500);
  EXPECT_TRUE(dbg_ping_tick(&s, now += 5));
  EXPECT_EQ(g_ping_timeouts.back(), 500u);
  // During an entry no ping goes out.
  type({kF3});
  EXPECT_FALSE(dbg_ping_tick(&s, now += 5));
  type({kEnter});
}

TEST_F(DbgNetPages, PingPageListsCollectedHostsAndPicksOne) {
  g_pinged.clear();
  dbg_ping_send = fake_ping;
  page_type = DBG_SCREEN_PING_NETWORK;
  DBG_PING s;
  dbg_ping_enter(&s);
  // Hosts as the entry would have collected them.
  const char* hosts[] = {"10.0.0.1", "router-b", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
  for (const char* h : hosts) snprintf(s.hostname[s.hosts++], DBG_PING_NAME, "%s", h);
  scr_clear_screen();
  dbg_ping_draw_and_target(&s);
  EXPECT_EQ(at(5, 1, 18), "00:10.0.0.1       ");
  EXPECT_EQ(at(5, 21, 11), "01:router-b");
  EXPECT_EQ(at(6, 1, 11), "04:10.0.0.5");
  type({kF3});
  type_text("1\r");
  dbg_ping_draw_and_target(&s);
  EXPECT_STREQ(s.target, "router-b");
}

// ---- Thread activity ----

TEST_F(DbgNetPages, ThreadActivityPageShowsSixteenTasksAndStopsAtTheTableEnd) {
  char line[DBG_THREAD_LINE];
  for (WORD mode = 0; mode < 5; ++mode) {  // the fifth mode lists stack use
    EXPECT_EQ(dbg_thread_activity_line(mode, EXEC_TASK_COUNT, line, sizeof line), 1) << mode;
    EXPECT_EQ(dbg_thread_activity_line(mode, EXEC_TASK_COUNT - 1, line, sizeof line), 0) << mode;
  }
  page_no = 15;  // tasks 240-255
  ASSERT_TRUE(run_page(DBG_SCREEN_DUMP_THREAD_ACTIVITY, [] { return shot(18, 1, 4) == "255:"; }));
  EXPECT_EQ(shot(3, 1, 4), "240:");
  page_no = 16;  // past the table: no line
  ASSERT_TRUE(run_page(DBG_SCREEN_DUMP_THREAD_ACTIVITY, [] { return true; }));
  EXPECT_EQ(shot(3, 1, 4), "    ");
}

}  // namespace

}  // namespace QMX_UNITY_ID
