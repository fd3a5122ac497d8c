// The TSL switcher readers in the real program, configured over its console as a user
// configures them. TSL 3.1/4.0: a serial switcher on port 3 (ttyXR8, a pty played by a
// strict fake that only talks), a client build dialling a fake switcher on 127.0.0.1
// and a server build to which a fake switcher connects. TSL 5.0: a client with a main
// switcher on 127.0.0.1 and a backup on 127.0.0.2, and a server. Each switcher's router
// has its tally outputs defined as mixers; TSL 5.0 displays on loopback show a
// source's label, a bus output and the on-air tally of a source through a program
// signal on a tally output. Nothing is ever sent to a switcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "e2e/e2e_unit.h"
#include "e2e/iprouter_messages.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/tsl5_shows.h"
#include "support/fake_peer.h"
#include "support/fake_udp_display.h"
#include "support/tcp_text_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Expect;
using e2e::show;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::FakePeer;
using qmxtest::FakeUdpDisplay;
using qmxtest::TcpTextClient;

const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kSwitcherDevice[] = "ttyXR8";
constexpr char kSwitcherPort = '3';
constexpr int kModelTslswr = 70;
constexpr int kModelTslswrc = 71;
constexpr int kModelTslswrs = 72;
constexpr int kModelTsl5swrc = 79;
constexpr int kModelTsl5swrs = 80;
constexpr uint16_t kServerPort = 9810;
constexpr uint16_t kServer5Port = 60540;

// ---- TSL messages as a switcher sends them ----

std::string tsle2e_31(int address, int ctrl, const std::string& text) {
  std::string m = {static_cast<char>(0x80 | address), static_cast<char>(ctrl)};
  for (size_t k = 0; k < 16; ++k) m += k < text.size() ? text[k] : ' ';
  return m;
}
std::string tsle2e_40(int address, int ctrl, const std::string& text, int cs_error) {
  std::string m = tsle2e_31(address, ctrl | 0x40, text);
  unsigned sum = 0;
  for (char c : m) sum += static_cast<unsigned char>(c);
  sum -= 0x80;
  m += static_cast<char>((0u - sum + static_cast<unsigned>(cs_error)) & 0x7F);
  m += static_cast<char>(1);  // VBC: one extension byte
  m += static_cast<char>(0);
  return m;
}
void tsle2e_put16(std::string& b, unsigned v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8 & 0xFF);
}
struct Tsl5Display {
  unsigned index, control;
  std::string text;
};
std::string tsle2e_5(std::initializer_list<Tsl5Display> messages) {
  std::string body = {0, 0, 0, 0};
  for (const Tsl5Display& m : messages) {
    tsle2e_put16(body, m.index);
    tsle2e_put16(body, m.control);
    tsle2e_put16(body, static_cast<unsigned>(m.text.size()));
    body += m.text;
  }
  std::string p;
  tsle2e_put16(p, static_cast<unsigned>(body.size()));
  return p + body;
}

// A switcher that connects to the server build, again and again until it is listening.
std::unique_ptr<TcpTextClient> tsle2e_connect(uint16_t port) {
  for (int k = 0; k < 300; ++k) {
    auto c = std::make_unique<TcpTextClient>(port);
    if (c->connected()) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

// A router's records: the tally outputs as mixers, further outputs switching, the
// program signal on `program`, and three displays from `first_id`: the label of
// `source`, the bus output `bus` and the on-air tally of `source`.
std::vector<std::string> tsle2e_router(const std::string& r, const std::string& dr,
                                       const std::vector<std::string>& mixers, const std::vector<std::string>& buses,
                                       const std::string& program, const std::string& source, const std::string& bus,
                                       int first_id, uint16_t display_port) {
  std::vector<std::string> m = {dr};
  for (const std::string& o : mixers) m.push_back(e2e::ro_output(r, o, o, '2'));
  for (const std::string& o : buses) m.push_back(e2e::ro_output(r, o, o, '1'));
  m.push_back(e2e::ds_signal("AIR" + r, '1', r, program, {}));
  m.push_back(e2e::sd_tsl5(first_id, display_port, r + "::D1"));
  m.push_back(e2e::sc(first_id, "S('" + r + "::" + source + "',2)"));
  m.push_back(e2e::sd_tsl5(first_id + 1, display_port, r + "::D2"));
  m.push_back(e2e::sc(first_id + 1, "XPT('" + r + "::" + bus + "')"));
  m.push_back(e2e::sd_tsl5(first_id + 2, display_port, r + "::D3"));
  m.push_back(e2e::sc(first_id + 2, "TSS('" + r + "::" + source + "','1',AC(2),AC(3),AC(1))"));
  return m;
}

std::vector<std::string> tsle2e_tally16() {
  std::vector<std::string> v;
  for (int k = 1; k <= 16; ++k) v.push_back(std::to_string(k));
  return v;
}

TEST(TslSwitcher, Tsl31And40SerialClientAndServerSwitchersDriveLabelsBusesAndTally) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    std::unique_ptr<FakePeer> serial = FakePeer::pty();
    std::unique_ptr<FakePeer> dialled = FakePeer::tcp_listener("127.0.0.1");
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && serial->ok() && dialled->ok() && display.bound());
    Tsl5Watch watch(display);

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kSwitcherDevice, serial->slave_path()}}));

    char client_format[16];
    snprintf(client_format, sizeof client_format, ":%u", static_cast<unsigned>(dialled->port()));
    char server_format[16];
    snprintf(server_format, sizeof server_format, ":%u", static_cast<unsigned>(kServerPort));
    struct Switcher {
      const char* router;
      std::string dr;
      int first_id;
    };
    const Switcher switchers[] = {
        {"SR", e2e::dr_serial("SR", kModelTslswr, kSwitcherPort, 128, 17, "9600/8/n/1"), 1},
        {"TC", e2e::dr_network_router(kModelTslswrc, "TC", "7F000001", 128, 17, client_format), 4},
        {"TS", e2e::dr_network_router(kModelTslswrs, "TS", "00000000", 128, 17, server_format), 7},
    };
    for (const Switcher& s : switchers)
      for (const std::string& m :
           tsle2e_router(s.router, s.dr, tsle2e_tally16(), {"OP5"}, "1", "5", "OP5", s.first_id, display.port()))
        ASSERT_TRUE(console.send_message(m)) << s.router;

    std::unique_ptr<TcpTextClient> to_server = tsle2e_connect(kServerPort);
    ASSERT_TRUE(to_server) << unit.log_tail();
    ASSERT_TRUE(FakePeer::wait_until([&] { return dialled->connected(); }, 30000)) << unit.log_tail();
    auto send = [&](int i, const std::string& bytes) {
      if (i == 0) return serial->send(bytes);
      if (i == 1) return dialled->send(bytes);
      return to_server->send_text(bytes);
    };

    const uint16_t plain = e2e::tsl5_control(0, 0, 0);
    const uint16_t on_air = e2e::tsl5_control(2, 0, 0);
    const uint16_t off_air = e2e::tsl5_control(1, 0, 0);
    const std::string cam3 = tsle2e_31(2, 0x00, "CAM 3") + tsle2e_31(5, 0x01, "CAM 3");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(i, cam3)) << i;
    for (int i = 0; i < 3; ++i) {
      const Switcher& s = switchers[i];
      SCOPED_TRACE(s.router);
      const std::string bus = std::string(s.router) + "::2";
      EXPECT_TRUE(show(watch, {{static_cast<uint16_t>(s.first_id), "CAM 3", plain},
                               {static_cast<uint16_t>(s.first_id + 1), bus.c_str(), plain},
                               {static_cast<uint16_t>(s.first_id + 2), "5", on_air}},
                       i == 0 ? 60000 : 10000))
          << unit.log_tail();
    }

    // A switcher's dump of every display on connecting, in one write: address 5 last.
    std::string dump;
    for (int a = 0; a < 128; ++a)
      if (a != 5) dump += tsle2e_31(a, 0x00, a == 2 ? "LAST" : "U" + std::to_string(a));
    dump += tsle2e_31(5, 0x00, "LAST");
    for (int i = 1; i < 3; ++i) ASSERT_TRUE(send(i, dump)) << i;
    for (int i = 1; i < 3; ++i) {
      const Switcher& s = switchers[i];
      SCOPED_TRACE(s.router);
      const std::string bus = std::string(s.router) + "::2";
      EXPECT_TRUE(show(watch, {{static_cast<uint16_t>(s.first_id), "LAST", plain},
                               {static_cast<uint16_t>(s.first_id + 1), bus.c_str(), plain},
                               {static_cast<uint16_t>(s.first_id + 2), "5", off_air}},
                       10000))
          << unit.log_tail();
    }

    // A 4.0 message with a bad checksum changes nothing; the good one after it shows.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(i, tsle2e_40(5, 0x00, "BAD", 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int i = 0; i < 3; ++i) {
      const Switcher& s = switchers[i];
      EXPECT_EQ(watch.last(static_cast<uint16_t>(s.first_id)).text, i == 0 ? "CAM 3" : "LAST") << s.router;
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(i, tsle2e_40(5, 0x01, "GOOD", 0)));
    for (int i = 0; i < 3; ++i) {
      const Switcher& s = switchers[i];
      SCOPED_TRACE(s.router);
      EXPECT_TRUE(show(watch, {{static_cast<uint16_t>(s.first_id), "GOOD", plain},
                               {static_cast<uint16_t>(s.first_id + 2), "5", on_air}},
                       10000))
          << unit.log_tail();
    }

    // A second switcher connection to the server replaces the first, which is closed.
    std::unique_ptr<TcpTextClient> second = tsle2e_connect(kServerPort);
    ASSERT_TRUE(second);
    EXPECT_TRUE(to_server->reads_eof(10000));
    ASSERT_TRUE(second->send_text(tsle2e_31(5, 0x00, "SECOND")));
    EXPECT_TRUE(show(watch, {{7, "SECOND", plain}, {9, "5", off_air}}, 10000)) << unit.log_tail();

    EXPECT_NE(unit.log().find("baud 38400 data 8 par e stop 1"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    EXPECT_TRUE(serial->received().empty()) << serial->received().size() << " bytes sent to the serial switcher";
    EXPECT_TRUE(dialled->received().empty()) << dialled->received().size() << " bytes sent to the dialled switcher";
    EXPECT_TRUE(to_server->text().empty() && second->text().empty()) << "bytes sent to the connecting switcher";
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

// An installer removing and re-adding a serial switcher many times: twenty times the
// router is deleted and defined again with its outputs, then twenty times its
// definition moves the reader from port 3 to port 4 and back, each a removal and a
// set-up on the same router. The unit keeps running, and the display follows the
// switcher on port 3 after the last. Fault guarded: every set-up took two of the
// router's eight list users and removal gave none back (FATAL by the fifth cycle).
TEST(TslSwitcher, SerialReaderRemovedAndSetUpTwentyTimesStillDrivesItsDisplay) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    std::unique_ptr<FakePeer> serial = FakePeer::pty();
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && serial->ok() && display.bound());
    Tsl5Watch watch(display);

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kSwitcherDevice, serial->slave_path()}}));

    const auto dr = [](char port, int inputs, int outputs) {
      return e2e::dr_serial("SR", kModelTslswr, port, inputs, outputs);
    };
    const std::vector<std::string> records =
        tsle2e_router("SR", dr(kSwitcherPort, 128, 17), tsle2e_tally16(), {"OP5"}, "1", "5", "OP5", 1, display.port());
    for (const std::string& m : records) ASSERT_TRUE(console.send_message(m));
    for (int cycle = 0; cycle < 20; ++cycle) {
      ASSERT_TRUE(console.send_message(dr(kSwitcherPort, 0, 0))) << cycle;
      for (const std::string& m : records) ASSERT_TRUE(console.send_message(m)) << cycle;
    }
    for (int cycle = 0; cycle < 10; ++cycle) {
      ASSERT_TRUE(console.send_message(dr('4', 128, 17))) << cycle;
      ASSERT_TRUE(console.send_message(dr(kSwitcherPort, 128, 17))) << cycle;
    }

    const uint16_t plain = e2e::tsl5_control(0, 0, 0);
    const uint16_t on_air = e2e::tsl5_control(2, 0, 0);
    // The console applies the cycles after this point; bytes that reach port 3 while its
    // reader is away are not read, so the switcher repeats itself, as switchers do.
    const std::vector<Expect> followed = {{1, "CAM 3", plain}, {2, "SR::2", plain}, {3, "5", on_air}};
    ::testing::AssertionResult shown = ::testing::AssertionFailure();
    for (int k = 0; k < 60 && !shown; ++k) {
      ASSERT_TRUE(serial->send(tsle2e_31(2, 0x00, "CAM 3") + tsle2e_31(5, 0x01, "CAM 3")));
      shown = show(watch, followed, 1000);
    }
    EXPECT_TRUE(shown) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    EXPECT_EQ(e2e::count_of(unit.log(), "FATAL"), 0u) << unit.log_tail();
    EXPECT_TRUE(serial->received().empty()) << serial->received().size() << " bytes sent to the serial switcher";
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

std::vector<std::string> tsle2e_rows5() {
  return {"PGM01", "PGM02", "PGM03", "PGM04", "PGM05", "PGM06", "PGM07", "PGM08",
          "PGM09", "RPGM",  "RPST",  "TPGM",  "TPST",  "LPGM",  "LPST"};
}

TEST(TslSwitcher, Tsl50ClientWithBackupAndServerDriveLabelsAndTally) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    std::unique_ptr<FakePeer> main_sw = FakePeer::tcp_listener("127.0.0.1");
    std::unique_ptr<FakePeer> backup_sw = FakePeer::tcp_listener("127.0.0.2");
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(main_sw->ok() && backup_sw->ok() && display.bound());
    Tsl5Watch watch(display);

    Unit unit("");
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    char client_format[24];
    snprintf(client_format, sizeof client_format, ":%u:%u", static_cast<unsigned>(main_sw->port()),
             static_cast<unsigned>(backup_sw->port()));
    char server_format[16];
    snprintf(server_format, sizeof server_format, ":%u", static_cast<unsigned>(kServer5Port));
    const std::vector<std::pair<std::string, std::string>> routers = {
        {"FC", e2e::dr_network_router(kModelTsl5swrc, "FC", "7F000001", 16, 15, client_format, "7F000002")},
        {"FS", e2e::dr_network_router(kModelTsl5swrs, "FS", "00000000", 16, 15, server_format)},
    };
    int id = 1;
    for (const auto& [name, dr] : routers) {
      for (const std::string& m : tsle2e_router(name, dr, tsle2e_rows5(), {}, "RPGM", "1", "PGM01", id, display.port()))
        ASSERT_TRUE(console.send_message(m)) << name;
      id += 3;
    }
    std::unique_ptr<TcpTextClient> to_server = tsle2e_connect(kServer5Port);
    ASSERT_TRUE(to_server) << unit.log_tail();
    ASSERT_TRUE(FakePeer::wait_until([&] { return main_sw->connected(); }, 30000)) << unit.log_tail();
    // The main switcher talks at least once a second (a display nobody shows) until it
    // is to go silent, so that its silence watchdog stays quiet through the start-up.
    std::mutex main_talk;
    std::atomic<bool> keep_talking{true};
    std::thread keep_alive([&] {
      while (keep_talking) {
        {
          std::lock_guard<std::mutex> hold(main_talk);
          if (keep_talking) main_sw->send(tsle2e_5({{100, 0x0000, "IDLE"}}));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      }
    });
    auto send = [&](int i, const std::string& bytes) {
      std::lock_guard<std::mutex> hold(main_talk);
      return i == 0 ? main_sw->send(bytes) : to_server->send_text(bytes);
    };

    const uint16_t plain = e2e::tsl5_control(0, 0, 0);
    const uint16_t on_air = e2e::tsl5_control(2, 0, 0);
    const uint16_t off_air = e2e::tsl5_control(1, 0, 0);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(send(i, tsle2e_5({{0, 0x0001, "CAM 1"}})));
    for (int i = 0; i < 2; ++i) {
      const std::string r = routers[static_cast<size_t>(i)].first;
      const uint16_t first = static_cast<uint16_t>(1 + 3 * i);
      SCOPED_TRACE(r);
      const std::string bus = r + "::1";
      EXPECT_TRUE(show(watch, {{first, "CAM 1", plain}, {static_cast<uint16_t>(first + 1), bus.c_str(), plain},
                               {static_cast<uint16_t>(first + 2), "1", on_air}},
                       i == 0 ? 60000 : 10000))
          << unit.log_tail();
    }
    // A packet split over two writes, then a packet of two display messages.
    const std::string split = tsle2e_5({{0, 0x0001, "SPLIT"}});
    for (int i = 0; i < 2; ++i) {
      std::lock_guard<std::mutex> hold(main_talk);
      ASSERT_TRUE(i == 0 ? main_sw->send(split.substr(0, 7)) : to_server->send_text(split.substr(0, 7)));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_TRUE(i == 0 ? main_sw->send(split.substr(7)) : to_server->send_text(split.substr(7)));
    }
    for (int i = 0; i < 2; ++i)
      EXPECT_TRUE(show(watch, {{static_cast<uint16_t>(1 + 3 * i), "SPLIT", plain}}, 10000)) << unit.log_tail();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(send(i, tsle2e_5({{1, 0x0000, "OTHER"}, {0, 0x0001, "TWO"}})));
    for (int i = 0; i < 2; ++i)
      EXPECT_TRUE(show(watch, {{static_cast<uint16_t>(1 + 3 * i), "TWO", plain}}, 10000)) << unit.log_tail();

    // The main goes silent: after the 5,000 ms watchdog the client turns to the backup.
    keep_talking = false;
    keep_alive.join();
    ASSERT_TRUE(FakePeer::wait_until([&] { return backup_sw->connected(); }, 20000)) << unit.log_tail();
    ASSERT_TRUE(backup_sw->send(tsle2e_5({{0, 0x0000, "BACKUP"}})));
    EXPECT_TRUE(show(watch, {{1, "BACKUP", plain}, {3, "1", off_air}}, 10000)) << unit.log_tail();

    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    EXPECT_TRUE(main_sw->received().empty() && backup_sw->received().empty()) << "bytes sent to a dialled switcher";
    EXPECT_TRUE(to_server->text().empty()) << "bytes sent to the connecting switcher";
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
