// The Utah RCP-3 driver: messages fed through a port record's ring and the byte parser
// (no connection), then the port task against fake RCP-3 routers on 127.0.0.1 and
// 127.0.0.2 (format ":P:Q").
#include <cstring>

#include "iprouter_test_util.h"
#include "support/fake_utah.h"

namespace QMX_UNITY_ID {
using namespace ::iprtest;

namespace iprtest {
namespace {

using qmxtest::FakeUtah;

// Crosspoint reports handed to router output control, counted by a test.
int counted_reports = 0;

std::string msg(int group, int type, const std::vector<int>& data) { return FakeUtah::message(group, type, data); }
std::vector<int> words(const std::vector<int>& values) {
  std::vector<int> data;
  for (int v : values) FakeUtah::word(data, v);
  return data;
}
std::string bytes(const std::vector<int>& values) {
  std::string b;
  for (int v : values) b.push_back(static_cast<char>(v));
  return b;
}

class UtaheParserTest : public ScratchPortTest<&utahe_driver> {
 protected:
  void TearDown() override {
    debug_flag[UTAHE_FLAG_IGNORE_CHECKSUMS] = FALSE;
    // What the test announced leaves the record's queues with it.
    while (iprframe_new_io(*port_, TRUE) != NONE) {
    }
    while (iprframe_new_io(*port_, FALSE) != NONE) {
    }
    ScratchPortTest::TearDown();
  }
  IPR_PORT& attach(MEMIDX router) {
    IPR_PORT& p = bind_scratch(router);
    UTAHE_PORT_EXT& e = utahe_port_ext(p);
    memset(&e, 0, sizeof e);
    p.request_type = RQT_NULL;
    p.response_timer = 0;
    return p;
  }
  // An output or input announced as the Router's I/O event does.
  void announce(IPR_PORT& p, MEMIDX io, bool output) {
    utahe_driver.io_event(p, io, output ? RIOE_OUTPUT_NEW : RIOE_INPUT_NEW);
  }
};

TEST_F(UtaheParserTest, AZeroLengthAcknowledgementCompletesOnItsSixthByte) {
  IPR_PORT& p = attach(make_router("UT"));
  p.response_timer = 250;
  const std::string ack = msg(18, 1, {});
  EXPECT_EQ(0u, feed(ack.substr(0, 5)) & UTAHE_RX_ACK);
  EXPECT_EQ(250, p.response_timer);
  EXPECT_EQ(UTAHE_RX_ACK, feed(ack.substr(5)) & UTAHE_RX_ACK);
  EXPECT_EQ(0, p.response_timer);
  EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
}

TEST_F(UtaheParserTest, DestinationStatusReportsEveryLevelWhenItsCountFits) {
  struct Case {
    const char* name;
    int length;  // data bytes
    bool applied;
  };
  const Case cases[] = {{"count 2 in 132 bytes: 64 crosspoints", 132, true}, {"131 bytes: none", 131, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MEMIDX r = make_router(("UT" + std::to_string(&c - cases)).c_str());
    for (int level : {1, 2, 32}) {
      output_on(r, 5, level);
      output_on(r, 6, level);
    }
    attach(r);
    std::vector<int> data = words({5, 2});
    for (int d = 0; d < 2; ++d)
      for (int k = 0; k < 32; ++k) FakeUtah::word(data, 100 * (d + 1) + k);
    data.resize(static_cast<size_t>(c.length));
    iprframe_output_update = [](WORD lport, MEMIDX router, MEMIDX output, WORD n, const char* names, WORD bits,
                                long timeout, IPR_TAKE_FNC fnc) {
      ++counted_reports;
      return program_output_update(lport, router, output, n, names, bits, timeout, fnc);
    };
    counted_reports = 0;
    const UINT bits = feed(msg(18, 23, data));
    const int crosspoints = counted_reports;
    iprframe_output_update = program_output_update;
    EXPECT_EQ(c.applied ? UTAHE_RX_XPT : 0u, bits & UTAHE_RX_XPT);
    EXPECT_EQ(c.applied ? 6 : 0, crosspoints);  // the six outputs the router has of the 64
    EXPECT_EQ(c.applied ? "100[1]" : "", source_of(r, "005[1]"));
    EXPECT_EQ(c.applied ? "101[2]" : "", source_of(r, "005[2]"));
    EXPECT_EQ(c.applied ? "131[32]" : "", source_of(r, "005[32]"));
    EXPECT_EQ(c.applied ? "231[32]" : "", source_of(r, "006[32]"));
  }
}

TEST_F(UtaheParserTest, CrosspointReportsByForm) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ignore_checksums;
    std::vector<std::pair<std::string, std::string>> sources;
  };
  const std::string bits_0_31 = msg(18, 95, words({7, 12, 0x8000, 0x0001}));
  std::string wrong = bits_0_31;
  wrong[2] = static_cast<char>(wrong[2] + 1);
  std::vector<int> long_data(300, 0x41);
  const std::string overlong = msg(200, 1, long_data);
  const Case cases[] = {
      {"bits 0 and 31: levels 1 and 32", bits_0_31, false, {{"012[1]", "007[1]"}, {"012[32]", "007[32]"}, {"012[2]", ""}}},
      {"a wrong checksum is dropped", wrong, false, {{"012[1]", ""}, {"012[32]", ""}}},
      {"a wrong checksum is read with Ignore Checksums", wrong, true, {{"012[1]", "007[1]"}}},
      {"numbers past 9999 keep all their digits", msg(18, 95, words({12345, 12345, 0, 1})), false,
       {{"12345[1]", "12345[1]"}, {"2345[1]", ""}}},
      {"a message of 300 data bytes does not eat the status after it", overlong + bits_0_31, false,
       {{"012[1]", "007[1]"}}},
      {"a report split byte by byte", bits_0_31, false, {{"012[32]", "007[32]"}}},
      {"other groups are passed over", msg(4, 7, words({12, 7})) + bits_0_31, false, {{"012[1]", "007[1]"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MEMIDX r = make_router(("UT" + std::to_string(&c - cases)).c_str());
    for (const char* name : {"012[1]", "012[2]", "012[32]", "12345[1]", "2345[1]"})
      create_router_output(r, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
    IPR_PORT& p = attach(r);
    debug_flag[UTAHE_FLAG_IGNORE_CHECKSUMS] = c.ignore_checksums;
    if (std::string(c.name).find("byte by byte") != std::string::npos)
      for (char b : c.bytes) feed(std::string(1, b));
    else
      feed(c.bytes);
    for (const auto& [output, source] : c.sources) EXPECT_EQ(source, source_of(r, output.c_str())) << output;
    EXPECT_EQ(0, utahe_port_ext(p).state);
    EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
  }
}

TEST_F(UtaheParserTest, AnsweredQueriesAndNameQueriesPlannedForUnknownSources) {
  const MEMIDX r = make_router("UT");
  output_on(r, 5, 1);
  create_router_input(r, "003[1]", 1, CM_CREATE_NEW, NONE);
  IPR_PORT& p = attach(r);
  UTAHE_PORT_EXT& e = utahe_port_ext(p);
  p.request_type = RQT_OUTPUT;
  p.request_io = 5;
  p.response_timer = 250;
  p.request_timer = 0;
  // A known source: the query is answered, no name query planned.
  feed(msg(18, 95, words({3, 5, 0, 1})));
  EXPECT_EQ(RQT_NULL, p.request_type);
  EXPECT_EQ(1000, p.request_timer);
  EXPECT_EQ(0, p.response_timer);
  EXPECT_EQ(0, e.name_request_timer);
  // A source not known yet: a name query in 3 s.
  feed(msg(18, 95, words({9, 5, 0, 1})));
  EXPECT_EQ("009[1]", source_of(r, "005[1]"));
  EXPECT_EQ(3000, e.name_request_timer);
  // A destination the router has not: nothing planned.
  e.name_request_timer = 0;
  feed(msg(18, 95, words({11, 8, 0, 1})));
  EXPECT_EQ(0, e.name_request_timer);
}

TEST_F(UtaheParserTest, NamesOnEveryAnnouncedLevel) {
  const MEMIDX r = make_router("UT");
  IPR_PORT& p = attach(r);
  std::vector<MEMIDX> in3;
  for (int level : {1, 2, 32}) {
    char name[16];
    snprintf(name, sizeof name, "003[%d]", level);
    in3.push_back(create_router_input(r, name, 1, CM_CREATE_NEW, NONE));
  }
  announce(p, in3[0], false);
  announce(p, in3[2], false);
  const MEMIDX out5 = output_on(r, 5, 32);
  announce(p, out5, true);
  EXPECT_EQ(0x80000001u, utahe_port_ext(p).level_defined);
  const auto name_message = [](int kind, int number, const std::string& text) {
    std::vector<int> data = words({kind, number});
    for (char ch : text) data.push_back(static_cast<uint8_t>(ch));
    return msg(128, 14, data);
  };
  // Trailing blanks go; levels 1 and 32 were announced, level 2 was not.
  EXPECT_EQ(UTAHE_RX_INNAME, feed(name_message(0, 3, std::string("AB      "))) & (UTAHE_RX_INNAME | UTAHE_RX_NONAME));
  EXPECT_EQ("AB", labels(FALSE, in3[0]).first);
  EXPECT_EQ("AB", labels(FALSE, in3[2]).second);
  EXPECT_EQ("", labels(FALSE, in3[1]).first);
  // Nine characters are cut to eight; a NUL ends a name earlier.
  feed(name_message(0, 3, "ABCDEFGHI"));
  EXPECT_EQ("ABCDEFGH", labels(FALSE, in3[0]).first);
  feed(name_message(0, 3, std::string("CAM\0XYZ", 7)));
  EXPECT_EQ("CAM", labels(FALSE, in3[0]).first);
  // An output name only while a status query is outstanding.
  EXPECT_EQ(UTAHE_RX_NONAME, feed(name_message(1, 5, "MON")) & (UTAHE_RX_OUTNAME | UTAHE_RX_NONAME));
  EXPECT_EQ("", labels(TRUE, out5).first);
  p.request_type = RQT_OUTPUT;
  EXPECT_EQ(UTAHE_RX_OUTNAME, feed(name_message(1, 5, "MON")) & (UTAHE_RX_OUTNAME | UTAHE_RX_NONAME));
  EXPECT_EQ("MON", labels(TRUE, out5).first);
  // An empty name and a message of fewer than 5 data bytes are not applied.
  EXPECT_EQ(UTAHE_RX_NONAME, feed(name_message(0, 3, "    ")) & (UTAHE_RX_INNAME | UTAHE_RX_NONAME));
  EXPECT_EQ(0u, feed(msg(128, 14, words({0, 3}))) & (UTAHE_RX_INNAME | UTAHE_RX_NONAME));
  std::lock_guard<std::mutex> lock(rec.mx);
  ASSERT_FALSE(rec.names.empty());
  EXPECT_EQ("AB", rec.names[0].short_name);
  EXPECT_TRUE(rec.names.back().output);
}

TEST_F(UtaheParserTest, VerbosityRepliesMatchOnTheirOwnWord) {
  IPR_PORT& p = attach(make_router("UT"));
  EXPECT_EQ(UTAHE_RX_VERBOSITY, feed(msg(4, 1, {0, 0, 0, 2})) & UTAHE_RX_VERBOSITY);
  EXPECT_EQ(0u, feed(msg(4, 1, {0, 0, 0, 3})) & UTAHE_RX_VERBOSITY);
  // Two bytes: the word at offset 2 would lie past the reply.
  EXPECT_EQ(0u, feed(msg(4, 1, {0, 2})) & UTAHE_RX_VERBOSITY);
  EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
}

TEST_F(UtaheParserTest, QueriesWaitLongerWithIgnoreChecksums) {
  const MEMIDX r = make_router("UT");
  IPR_PORT& p = attach(r);
  debug_flag[IPR_FLAG_SIMULATE] = TRUE;  // nothing goes on a wire
  for (BOOL ignore : {FALSE, TRUE}) {
    debug_flag[UTAHE_FLAG_IGNORE_CHECKSUMS] = ignore;
    announce(p, output_on(r, ignore ? 8 : 7, 1), true);
    p.take_event = FALSE;
    EXPECT_TRUE(utahe_tx_request_check(p));
    EXPECT_EQ(ignore ? 1000 : 250, p.response_timer);
    EXPECT_EQ(RQT_OUTPUT, p.request_type);
    EXPECT_EQ(ignore ? 8 : 7, p.request_io);
  }
}

TEST_F(UtaheParserTest, ATakeOnALevelOutsideTheBitmapSendsNothing) {
  const MEMIDX r = make_router("UT");
  IPR_PORT& p = attach(r);
  debug_flag[IPR_FLAG_SIMULATE] = TRUE;  // nothing goes on a wire
  const MEMIDX input = create_router_input(r, "007[33]", 1, CM_CREATE_NEW, NONE);
  const MEMIDX output = output_on(r, 12, 33);
  p.take_event = FALSE;
  p.response_timer = 0;
  // The driver's half of the take callback, on this record.
  const std::string out = routertest::captured([&] { EXPECT_FALSE(utahe_driver.take(p, output, 1, &input)); });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
  EXPECT_FALSE(p.take_event);
  EXPECT_EQ(0, p.response_timer);
  // On level 32 it goes, with the answer awaited.
  const MEMIDX input32 = create_router_input(r, "007[32]", 1, CM_CREATE_NEW, NONE);
  utahe_driver.take(p, output_on(r, 12, 32), 1, &input32);
  EXPECT_TRUE(p.take_event);
  EXPECT_EQ(250, p.response_timer);
  EXPECT_EQ(1000, p.request_timer);
}

// ---- Port task ----

class UtaheTaskTest : public IpRouterTest {
 protected:
  static IPR_PORT* ut_port(MEMIDX router) { return iprframe_port_of_router(utahe_ports, router); }
  static bool ut_normal(MEMIDX router) {
    const IPR_PORT* p = ut_port(router);
    return p && p->task_state == TSKS_NORMAL;
  }
  static size_t count(FakeUtah& router, const std::string& m) {
    const std::vector<std::string> all = router.messages();
    return static_cast<size_t>(std::count(all.begin(), all.end(), m));
  }
  static bool saw(FakeUtah& router, const std::string& m, size_t n = 1) {
    return wait_until([&] { return count(router, m) >= n; }, 2000);
  }
};

TEST_F(UtaheTaskTest, QueriesTimersNamesAndTakes) {
  FakeUtah main_ut("127.0.0.1", 64, 0);
  FakeUtah backup_ut("127.0.0.2", 64, 0);
  main_ut.preset(12, 3, 1);
  main_ut.name(false, 7, "CAM 7");
  const MEMIDX r = make_router("UT");
  const std::string ports = format(main_ut.port(), backup_ut.port());
  ASSERT_TRUE(utahe_setup(0, LOOP1, LOOP2, ports.c_str(), RM_UTAHE, r, TRUE));
  router_register(0, r, TRUE, utahe_init_fnc);
  ASSERT_TRUE(wait_until([&] { return ut_normal(r) && main_ut.connected(); }));
  EXPECT_EQ(5001u, utahe_driver.default_ip_port);

  // The name query 50 s after the reset; the names land on the announced levels.
  const MEMIDX in7 = create_router_input(r, "007[3]", 1, CM_CREATE_NEW, NONE);
  ASSERT_TRUE(wait_until([&] { return (utahe_port_ext(*ut_port(r)).level_defined & 0x4) != 0; }));
  const std::string names = bytes({0x80, 0x0D, 0x00, 0x00, 0x00, 0x01, 0x00});
  advance(45000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0u, count(main_ut, names));
  advance(5000);
  EXPECT_TRUE(saw(main_ut, names));
  EXPECT_TRUE(wait_until([&] { return labels(FALSE, in7).first == "CAM 7"; }));

  // A new output is asked for at once.
  output_on(r, 5, 1);
  EXPECT_TRUE(saw(main_ut, bytes({0x12, 0x16, 0x06, 0x00, 0x00, 0x04, 0x00, 0x05, 0x00, 0x01})));
  ASSERT_TRUE(wait_until([&] { return source_of(r, "005[1]") == "000[1]"; }));
  // The verbosity query every 5 s.
  const std::string verbosity = bytes({0x04, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02});
  const size_t asked = count(main_ut, verbosity);
  EXPECT_GE(asked, 1u);
  advance(5000);
  EXPECT_TRUE(saw(main_ut, verbosity, asked + 1));
  // A status naming a source the unit does not know: a name query 3 s later.
  const MEMIDX out12 = output_on(r, 12, 3);
  ASSERT_TRUE(wait_until([&] { return source_of(r, "012[3]") == "001[3]"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const size_t named = count(main_ut, names);
  ASSERT_TRUE(main_ut.route(12, 3, 9));
  ASSERT_TRUE(wait_until([&] { return source_of(r, "012[3]") == "009[3]"; }));
  advance(3000);
  EXPECT_TRUE(saw(main_ut, names, named + 1));

  // The take of 007[3] to 012[3], asked for by output control when the report shows
  // another source.
  wish.output = out12;
  wish.wanted = in7;
  wish.asked = 0;
  iprframe_output_update = wishing_update;
  ASSERT_TRUE(main_ut.route(12, 3, 2));
  EXPECT_TRUE(saw(main_ut, bytes({0x12, 0x00, 0x17, 0x00, 0x00, 0x08, 0x00, 0x07, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x04})));
  EXPECT_TRUE(wait_until([&] { return source_of(r, "012[3]") == "007[3]"; }));
  EXPECT_EQ(7, main_ut.source(12, 3));
  EXPECT_EQ(0, main_ut.protocol_errors());

  // A router gone silent: the response time-out resets the port, which goes over to
  // the backup.
  main_ut.silent(true);
  for (int i = 0; i < 10 && !backup_ut.connected(); ++i) {
    advance(1000);
    wait_until([&] { return backup_ut.connected(); }, 200);
  }
  EXPECT_TRUE(backup_ut.connected());
}

TEST_F(UtaheTaskTest, PortsFromTheRouterNamedVariablesAndAFifthRouterRefused) {
  set_variable(0xFFFF, 2, "_EQXP1:UTV", "6001");
  set_variable(0xFFFF, 2, "_EQXP2:UTV", "6002");
  const MEMIDX named = make_router("UTV");
  ASSERT_TRUE(utahe_setup(0, 0, 0, "", RM_UTAHE, named, TRUE));
  EXPECT_EQ(6001u, ut_port(named)->ip_port[0]);
  EXPECT_EQ(6002u, ut_port(named)->ip_port[1]);
  const MEMIDX formatted = make_router("UTF");
  ASSERT_TRUE(utahe_setup(0, 0, 0, ":7001", RM_UTAHE, formatted, TRUE));
  EXPECT_EQ(7001u, ut_port(formatted)->ip_port[0]);
  EXPECT_EQ(5001u, ut_port(formatted)->ip_port[1]);
  const std::string out = routertest::captured([&] {
    for (int i = 0; i < 2; ++i)
      EXPECT_TRUE(utahe_setup(0, 0, 0, "", RM_UTAHE, make_router(("U" + std::to_string(i)).c_str()), TRUE));
    EXPECT_FALSE(utahe_setup(0, 0, 0, "", RM_UTAHE, make_router("U4"), TRUE));
  });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
}

}  // namespace
}  // namespace iprtest

}  // namespace QMX_UNITY_ID
