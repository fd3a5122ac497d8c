// The LRC driver: messages fed through a port record's ring and the message parser (no
// connection), the level names of new outputs, the options of its system variable, then
// the port task against scripted fake routers on 127.0.0.1 and 127.0.0.2 (format ":P:Q").
#include <algorithm>
#include <cstring>

#include "iprouter_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::iprtest;

namespace iprtest {
namespace {

constexpr char KEEP_ALIVE[] = "~CONNECTION:MODE${$}\\";

void options_default() {
  hlrce_rx_timeout = 150;
  hlrce_take_direct = FALSE;
  hlrce_include_level_in_xpt_queries = FALSE;
  hlrce_include_level_in_name_queries = FALSE;
  hlrce_apply_level_offset = FALSE;
  hlrce_include_level_in_io_name = IONLVL_DEFAULT;
}

MEMIDX named_output(MEMIDX router, const char* name) {
  return create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
}
MEMIDX named_input(MEMIDX router, const char* name) {
  return create_router_input(router, name, 1, CM_CREATE_NEW, NONE);
}

class HlrceParserTest : public ScratchPortTest<&hlrce_driver> {
 protected:
  void SetUp() override {
    ScratchPortTest::SetUp();
    options_default();
  }
  void TearDown() override {
    options_default();
    ScratchPortTest::TearDown();
  }
  // The record bound to the router, its outputs created with their levels collected.
  IPR_PORT& attach(MEMIDX router, const std::vector<std::string>& outputs) {
    IPR_PORT& p = bind_scratch(router);
    HLRCE_PORT_EXT& e = hlrce_port_ext(p);
    e.level_put = 0;
    e.queried_level[0] = '\0';
    for (const std::string& name : outputs) hlrce_level_create(p, named_output(router, name.c_str()));
    return p;
  }
};

struct ReportCase {
  const char* name;
  BOOL offset;
  HLRCE_IONLVL io_level;
  std::vector<std::string> outputs;
  std::vector<std::string> chunks;
  UINT bits;
  std::vector<std::pair<std::string, std::string>> sources;  // output -> its source ("" none)
};

TEST_F(HlrceParserTest, ReportsByForm) {
  const std::vector<std::string> mon = {"MON1", "MON1[V]", "MON1[A]"};
  const std::vector<std::string> numbered = {"005[3]", "5[3]", "005[2]"};
  const UINT xpoint = HLRCE_RX_XPOINT | HLRCE_RX_START | HLRCE_RX_END;
  const ReportCase cases[] = {
      {"no levels: the output and every level of the pool", FALSE, IONLVL_DEFAULT, mon,
       {"~XPOINT!S${CAM1};D${MON1}\\"}, xpoint,
       {{"MON1", "CAM1"}, {"MON1[V]", "CAM1[V]"}, {"MON1[A]", "CAM1[A]"}}},
      {"levels given: that level only", FALSE, IONLVL_DEFAULT, mon, {"~XPOINT!S${CAM1.V};D${MON1.V}\\"}, xpoint,
       {{"MON1", ""}, {"MON1[V]", "CAM1[V]"}, {"MON1[A]", ""}}},
      {"the source's level when the destination has none", FALSE, IONLVL_DEFAULT, mon,
       {"~XPOINT!S${CAM1.A};D${MON1}\\"}, xpoint, {{"MON1", ""}, {"MON1[V]", ""}, {"MON1[A]", "CAM1[A]"}}},
      {"levels left out of the names", FALSE, IONLVL_EXCLUDE, mon, {"~XPOINT!S${CAM1.V};D${MON1.V}\\"}, xpoint,
       {{"MON1", "CAM1"}, {"MON1[V]", ""}, {"MON1[A]", ""}}},
      {"a reply reports as a report does", FALSE, IONLVL_DEFAULT, mon, {"~XPOINT%D${MON1.V};S${CAM2.V}\\"}, xpoint,
       {{"MON1[V]", "CAM2[V]"}}},
      {"numbers with the offset: both output forms, the input with three digits", TRUE, IONLVL_DEFAULT, numbered,
       {"~XPOINT!S#{3.2};D#{5.2}\\"}, xpoint, {{"005[3]", "003[3]"}, {"5[3]", "003[3]"}, {"005[2]", ""}}},
      {"numbers without the offset", FALSE, IONLVL_DEFAULT, numbered, {"~XPOINT!S#{3.2};D#{5.2}\\"}, xpoint,
       {{"005[3]", ""}, {"5[3]", ""}, {"005[2]", "003[2]"}}},
      {"a level 0 stays 0 with the offset", TRUE, IONLVL_DEFAULT, {"005[0]"}, {"~XPOINT!S#{3.0};D#{5.0}\\"}, xpoint,
       {{"005[0]", "003[0]"}}},
      {"numbers without levels go through the pool", FALSE, IONLVL_DEFAULT, {"005[1]"},
       {"~XPOINT!S#{3};D#{5}\\"}, xpoint, {{"005[1]", "003[1]"}}},
      {"a keyword is known by its first letter", FALSE, IONLVL_DEFAULT, mon, {"~XYZ!S${CAM1.V};D${MON1.V}\\"},
       xpoint, {{"MON1[V]", "CAM1[V]"}}},
      {"DBCHANGE is not read", FALSE, IONLVL_DEFAULT, mon, {"~DB!S${CAM1.V};D${MON1.V}\\"},
       HLRCE_RX_START | HLRCE_RX_END, {{"MON1[V]", ""}}},
      {"CONNECTION is not read", FALSE, IONLVL_DEFAULT, mon, {"~CONNECTION!S${CAM1.V};D${MON1.V}\\"},
       HLRCE_RX_START | HLRCE_RX_END, {{"MON1[V]", ""}}},
      {"a change (the unit's own take) is not a report", FALSE, IONLVL_DEFAULT, mon,
       {"~XPOINT:S${CAM1.V};D${MON1.V}\\"}, HLRCE_RX_START | HLRCE_RX_END, {{"MON1[V]", ""}}},
      {"a number with a letter is malformed", FALSE, IONLVL_DEFAULT, {"005[1]"}, {"~XPOINT!S#{3a};D#{5}\\"},
       HLRCE_RX_START | HLRCE_RX_END, {{"005[1]", ""}}},
      {"a number past 65535 does not wrap onto input 3", FALSE, IONLVL_DEFAULT, {"005[1]"},
       {"~XPOINT!S#{65539};D#{5}\\"}, HLRCE_RX_START | HLRCE_RX_END, {{"005[1]", ""}}},
      {"a name of 20 characters with its level fills a whole device name", FALSE, IONLVL_DEFAULT,
       {"ABCDEFGHIJKLMNOPQ[V]"}, {"~XPOINT!S${CAM1.V};D${ABCDEFGHIJKLMNOPQ.V}\\"}, xpoint,
       {{"ABCDEFGHIJKLMNOPQ[V]", "CAM1[V]"}}},
      {"a name of 25 characters is cut to 20", FALSE, IONLVL_DEFAULT, {"ABCDEFGHIJKLMNOPQRST"},
       {"~XPOINT!S${CAM1};D${ABCDEFGHIJKLMNOPQRSTUVWXY}\\"}, xpoint, {{"ABCDEFGHIJKLMNOPQRST", "CAM1"}}},
      {"two messages in one block", FALSE, IONLVL_DEFAULT, {"MON1", "MON2"},
       {"~XPOINT!S${CAM1};D${MON1}\\~XPOINT!S${CAM2};D${MON2}\\"}, xpoint, {{"MON1", "CAM1"}, {"MON2", "CAM2"}}},
      {"a message split between reads", FALSE, IONLVL_DEFAULT, {"MON1"}, {"~XPOI", "NT!S${CA", "M1};D${MON1}", "\\"},
       xpoint, {{"MON1", "CAM1"}}},
      {"anything but ; or the backslash after a value drops the message", FALSE, IONLVL_DEFAULT, {"MON1"},
       {"~XPOINT!S${CAM1},D${MON1}\\"}, HLRCE_RX_START | HLRCE_RX_END, {{"MON1", ""}}},
      {"bytes before the ~ are skipped", FALSE, IONLVL_DEFAULT, {"MON1"}, {"\r\n junk ~XPOINT!S${CAM1};D${MON1}\\"},
       xpoint, {{"MON1", "CAM1"}}},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    hlrce_apply_level_offset = c.offset;
    hlrce_include_level_in_io_name = c.io_level;
    const MEMIDX r = make_router(("LR" + std::to_string(&c - cases)).c_str());
    IPR_PORT& p = attach(r, c.outputs);
    p.response_timer = 250;
    UINT bits = 0;
    for (const std::string& chunk : c.chunks) bits |= feed(chunk);
    EXPECT_EQ(c.bits, bits & ~IPR_RX_BYTES);
    for (const auto& [output, source] : c.sources) EXPECT_EQ(source, source_of(r, output.c_str())) << output;
    EXPECT_EQ(0, p.response_timer);
    EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
  }
}

TEST_F(HlrceParserTest, NamesLabelTheNumberedObjectsAndTheNamedOnesOfEveryLevel) {
  const MEMIDX r = make_router("LR");
  IPR_PORT& p = attach(r, {"005", "MON 5[V]"});
  const MEMIDX in3 = named_input(r, "003[2]");
  const MEMIDX in_named = named_input(r, "CAM 3[V]");
  EXPECT_EQ(HLRCE_RX_SRC, feed("~SRC%I#{3.2};NAME${CAM 3}\\") & HLRCE_RX_SRC);
  EXPECT_EQ("CAM 3", labels(FALSE, in3).first);
  EXPECT_EQ("CAM 3", labels(FALSE, in3).second);
  EXPECT_EQ("CAM 3", labels(FALSE, in_named).first);
  EXPECT_EQ(HLRCE_RX_DEST, feed("~DEST%I#{5};N${MON 5}\\") & HLRCE_RX_DEST);
  EXPECT_EQ("MON 5", labels(TRUE, get_router_output_index(r, "005", 1)).first);
  EXPECT_EQ("MON 5", labels(TRUE, get_router_output_index(r, "MON 5[V]", 1)).first);
  {
    std::lock_guard<std::mutex> lock(rec.mx);
    ASSERT_EQ(4u, rec.names.size());
    EXPECT_FALSE(rec.names[0].output);
    EXPECT_EQ(in3, rec.names[0].io);
    EXPECT_EQ("CAM 3", rec.names[0].long_name);
    EXPECT_TRUE(rec.names[3].output);
  }
  // An answer without a level takes the level of the query, through the offset; it is
  // used once.
  hlrce_apply_level_offset = TRUE;
  const MEMIDX in7 = named_input(r, "007[2]");
  strcpy(hlrce_port_ext(p).queried_level, "1");
  feed("~SRC%I#{7};N${CAM 7}\\");
  EXPECT_EQ("CAM 7", labels(FALSE, in7).first);
  EXPECT_STREQ("", hlrce_port_ext(p).queried_level);
  // Without an id nothing is labelled.
  feed("~SRC%N${NOBODY}\\");
  std::lock_guard<std::mutex> lock(rec.mx);
  EXPECT_EQ(5u, rec.names.size());
}

TEST_F(HlrceParserTest, LevelNamesOfNewOutputs) {
  const MEMIDX r = make_router("LR");
  IPR_PORT& p = attach(r, {"MON1[V]", "MON2[V]", "MON3[v]", "MON3", "005[A]"});
  HLRCE_PORT_EXT& e = hlrce_port_ext(p);
  ASSERT_EQ(3, e.level_put);
  EXPECT_STREQ("V", e.level_pool[0]);
  EXPECT_STREQ("v", e.level_pool[1]);
  EXPECT_STREQ("A", e.level_pool[2]);
  // Eight names at most; a ninth is ignored with a WARNING naming it.
  for (int i = 0; i < 5; ++i) hlrce_level_create(p, named_output(r, ("X[" + std::to_string(i) + "]").c_str()));
  ASSERT_EQ(8, e.level_put);
  const std::string out = routertest::captured([&] { hlrce_level_create(p, named_output(r, "X[NINE]")); });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
  EXPECT_NE(std::string::npos, out.find("NINE")) << out;
  EXPECT_EQ(8, e.level_put);
}

TEST_F(HlrceParserTest, FiveThousandBytesWithoutABackslashOverflowAndTheNextMessageParses) {
  const MEMIDX r = make_router("LR");
  IPR_PORT& p = attach(r, {"MON1"});
  const std::string out = routertest::captured([&] {
    feed(std::string(5000, 'a'));
    feed("\\~XPOINT!S${CAM1};D${MON1}\\");
  });
  EXPECT_NE(std::string::npos, out.find("Buffer Overflow")) << out;
  EXPECT_EQ("CAM1", source_of(r, "MON1"));
  EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
}

TEST_F(HlrceParserTest, LevelOffsetOfReceivedLevels) {
  char buffer[8];
  hlrce_apply_level_offset = TRUE;
  EXPECT_STREQ("3", hlrce_adjust_levelname(buffer, sizeof buffer, "2"));
  EXPECT_STREQ("0", hlrce_adjust_levelname(buffer, sizeof buffer, "0"));
  EXPECT_STREQ("V", hlrce_adjust_levelname(buffer, sizeof buffer, "V"));
  hlrce_apply_level_offset = FALSE;
  EXPECT_STREQ("2", hlrce_adjust_levelname(buffer, sizeof buffer, "2"));
}

// ---- Options ----

std::string global(const char* name) {
  char value[64] = "";
  get_variable(0xFFFF, 2, name, value, sizeof value);
  return value;
}

TEST_F(HlrceParserTest, OptionsOfTheSystemVariableAndTheirEchoes) {
  hlrc_variable_hdlr(SV_HLRC_PARAM, "RxTimeout=100;TakeDirect=on;XptReqUsesLevel=on;");
  EXPECT_EQ(100u, hlrce_rx_timeout);
  EXPECT_TRUE(hlrce_take_direct);
  EXPECT_TRUE(hlrce_include_level_in_xpt_queries);
  EXPECT_EQ("100", global("_READVAR_HLRC_RXTMO"));
  EXPECT_EQ("on", global("_READVAR_TAKE_DIR"));
  EXPECT_EQ("on", global("_READVAR_HLRC_XPTRQLVL"));
  struct Case {
    const char* text;
    const char* variable;
    const char* echo;
  };
  const Case cases[] = {
      {"RxTimeout=5", "_READVAR_HLRC_RXTMO", "20"},
      {"RxTimeout=900;", "_READVAR_HLRC_RXTMO", "250"},
      {"RxTimeout=fast;", "_READVAR_HLRC_RXTMO", "20"},
      {"takedirect=OFF;", "_READVAR_TAKE_DIR", "off"},
      {"TakeDirect=maybe;", "_READVAR_TAKE_DIR", "off"},
      {"NameReqUsesLevel=on;", "_READVAR_HLRC_NAMRQLVL", "on"},
      {"ApplyLevelOffset=on;", "_READVAR_HLRC_LVLOFFSET", "on"},
      {"IONameUsesLevel=off;", "_READVAR_HLRC_IONLVL", "off"},
      {"IONameUsesLevel=sometimes;", "_READVAR_HLRC_IONLVL", "off"},
      {"IONameUsesLevel=default;", "_READVAR_HLRC_IONLVL", "default"},
      {"IONameUsesLevel=on", "_READVAR_HLRC_IONLVL", "on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    hlrc_variable_hdlr(SV_HLRC_PARAM, c.text);
    EXPECT_EQ(c.echo, global(c.variable));
  }
  EXPECT_EQ(20u, hlrce_rx_timeout);
  EXPECT_FALSE(hlrce_take_direct);
  EXPECT_TRUE(hlrce_include_level_in_name_queries);
  EXPECT_TRUE(hlrce_apply_level_offset);
  EXPECT_EQ(IONLVL_INCLUDE, hlrce_include_level_in_io_name);
  // An unknown key is passed over; a pair without ";" ends the text; another variable
  // does nothing.
  hlrc_variable_hdlr(SV_HLRC_PARAM, "Colour=red;TakeDirect=on");
  EXPECT_TRUE(hlrce_take_direct);
  hlrc_variable_hdlr(SV_HLRC_PARAM, "TakeDirect=off XptReqUsesLevel=off;");
  EXPECT_TRUE(hlrce_include_level_in_xpt_queries);
  hlrc_variable_hdlr(SV_QUARTZE_PARAM, "TakeDirect=off;");
  EXPECT_TRUE(hlrce_take_direct);
}

// ---- Port task ----

class HlrceTaskTest : public IpRouterTest {
 protected:
  void SetUp() override {
    IpRouterTest::SetUp();
    options_default();
  }
  void TearDown() override {
    IpRouterTest::TearDown();
    options_default();
  }
  static IPR_PORT* lr_port(MEMIDX router) { return iprframe_port_of_router(hlrce_ports, router); }
  static bool lr_normal(MEMIDX router) {
    const IPR_PORT* p = lr_port(router);
    return p && p->task_state == TSKS_NORMAL;
  }
  static size_t count(FakeHub& hub, const std::string& request) {
    const std::vector<std::string> r = hub.requests();
    return static_cast<size_t>(std::count(r.begin(), r.end(), request));
  }
  static bool saw(FakeHub& hub, const std::string& request) {
    return wait_until([&] { return count(hub, request) > 0; }, 2000);
  }
  // The router bound to the driver on the two hubs, in the normal state.
  MEMIDX bound_router(const char* name, FakeHub& main, FakeHub& backup) {
    const MEMIDX r = make_router(name);
    const std::string ports = format(main.port(), backup.port());
    EXPECT_TRUE(hlrce_setup(0, LOOP1, LOOP2, ports.c_str(), RM_HLRCE, r, TRUE));
    router_register(0, r, TRUE, hlrce_init_fnc);
    EXPECT_TRUE(wait_until([&] { return lr_normal(r) && main.connected(); }));
    return r;
  }
  // Moves the clock a step at a time until the hub has seen `request` `n` times.
  static bool step_until(FakeHub& hub, const std::string& request, size_t n, DWORD step, int steps) {
    for (int i = 0; i < steps; ++i) {
      if (count(hub, request) >= n) return true;
      advance(step);
      wait_until([&] { return count(hub, request) >= n; }, 100);
    }
    return count(hub, request) >= n;
  }
};

// The router's side: crosspoints by destination name, names by number.
std::string answer(const std::string& request) {
  if (request == "~XPOINT?D${MON1}\\") return "~XPOINT%D${MON1};S${CAM1}\\";
  if (request == "~SRC?Q${NAME};I#{3}\\") return "~SRC%I#{3};NAME${CAMERA 3}\\";
  if (request.rfind("~XPOINT:", 0) == 0) {
    std::string report = request;
    report[7] = '!';
    return report;
  }
  if (request.rfind("~XPOINT?", 0) == 0 || request.rfind("~DEST?", 0) == 0 || request.rfind("~SRC?", 0) == 0)
    return "~PROTOCOL!E${UNKNOWN}\\";
  return "";
}

TEST_F(HlrceTaskTest, QueriesCyclicStepsNamesAndTakes) {
  FakeHub main_lr("127.0.0.1", "\\");
  FakeHub backup_lr("127.0.0.2", "\\");
  main_lr.script(answer);
  backup_lr.script(answer);
  const MEMIDX r = bound_router("LR", main_lr, backup_lr);
  ASSERT_TRUE(lr_normal(r));
  EXPECT_EQ(52116u, hlrce_driver.default_ip_port);

  // New outputs and inputs are asked for at once.
  output_on(r, 12, 1);
  EXPECT_TRUE(saw(main_lr, "~XPOINT?D#{12}\\")) << main_lr.received();
  named_input(r, "003[2]");
  EXPECT_TRUE(saw(main_lr, "~SRC?Q${NAME};I#{3}\\")) << main_lr.received();
  named_output(r, "MON1[V]");
  ASSERT_TRUE(saw(main_lr, "~XPOINT?D${MON1}\\")) << main_lr.received();
  ASSERT_TRUE(wait_until([&] { return source_of(r, "MON1[V]") == "CAM1[V]"; })) << main_lr.received();
  hlrce_include_level_in_xpt_queries = TRUE;
  named_output(r, "MON2[V]");
  EXPECT_TRUE(saw(main_lr, "~XPOINT?D${MON2.V}\\")) << main_lr.received();
  hlrce_include_level_in_xpt_queries = FALSE;
  named_output(r, "000[V]");
  EXPECT_TRUE(saw(main_lr, "~XPOINT?D#{}\\")) << main_lr.received();
  named_input(r, "CAM9[2]");  // a name: no name query
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The cyclic steps, 40 ms apart: the keep-alive every fourth, then the crosspoint,
  // source-name and destination-name queries of the next output or input.
  const size_t first = main_lr.request_count();
  const size_t alive = count(main_lr, KEEP_ALIVE);
  ASSERT_TRUE(step_until(main_lr, KEEP_ALIVE, alive + 1, 40, 8)) << main_lr.received();
  const size_t mark = main_lr.request_count();
  for (int i = 0; i < 3; ++i) {
    advance(40);
    ASSERT_TRUE(wait_until([&] { return main_lr.request_count() > mark + static_cast<size_t>(i); }, 1000))
        << main_lr.received();
  }
  std::vector<std::string> steps = main_lr.requests();
  steps.erase(steps.begin(), steps.begin() + static_cast<long>(mark));
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ("~XPOINT?D#{12}\\", steps[0]);
  EXPECT_EQ("~SRC?Q${NAME};I#{3}\\", steps[1]);
  EXPECT_EQ("~DEST?Q${NAME};I#{12}\\", steps[2]);
  advance(40);
  ASSERT_TRUE(step_until(main_lr, KEEP_ALIVE, alive + 2, 40, 1)) << main_lr.received();
  EXPECT_GT(main_lr.request_count(), first);

  // After 240 s the steps are a second apart (counted by the step counter: a step for
  // an object without a numeric name sends nothing).
  IPR_PORT* p = lr_port(r);
  // A step is counted, then sent, then the next is timed from the clock of then: the
  // clock moves on only once the timer has restarted.
  const auto steps_after = [&](WORD from) {
    const bool stepped = wait_until([&] { return p->tx_cycle != from; }, 300);
    if (stepped) wait_until([&] { return p->request_timer == 1000; }, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return stepped;
  };
  WORD cycle = p->tx_cycle;
  advance(240000);
  ASSERT_TRUE(steps_after(cycle));
  cycle = p->tx_cycle;
  advance(500);
  EXPECT_FALSE(steps_after(cycle));
  advance(500);
  EXPECT_TRUE(steps_after(cycle));

  // A missing answer skips a receive; the connection stays and the steps go on.
  main_lr.silent(true);
  cycle = p->tx_cycle;
  for (int i = 1; i <= 6; ++i) {
    advance(1000);
    EXPECT_TRUE(wait_until([&] { return static_cast<WORD>(p->tx_cycle - cycle) >= i; }, 2000)) << i;
    steps_after(static_cast<WORD>(cycle + i - 1));
  }
  EXPECT_EQ(1, main_lr.connections());
  EXPECT_EQ(0u, backup_lr.request_count());
  EXPECT_TRUE(lr_normal(r));
  main_lr.silent(false);

  // Takes, asked for by router output control on the port task when a report shows
  // another input than the one wanted.
  iprframe_output_update = wishing_update;
  const auto take_on_report = [&](MEMIDX output, MEMIDX wanted, const std::string& report, const std::string& take) {
    wish.output = output;
    wish.wanted = wanted;
    wish.asked = 0;
    main_lr.send_text(report);
    EXPECT_TRUE(saw(main_lr, take)) << main_lr.received();
    EXPECT_EQ(1, wish.asked.load()) << report;
  };
  // Numbers with the output's level form, the offset applied as to queries.
  const MEMIDX out5 = output_on(r, 5, 3);
  const MEMIDX in7 = named_input(r, "007[3]");
  named_input(r, "001[3]");
  take_on_report(out5, in7, "~XPOINT!S#{1.3};D#{5.3}\\", "~XPOINT:S#{7.3};D#{5.3}\\");
  ASSERT_TRUE(wait_until([&] { return source_of(r, "005[3]") == "007[3]"; }));
  hlrce_apply_level_offset = TRUE;
  take_on_report(out5, in7, "~XPOINT!S#{1.2};D#{5.2}\\", "~XPOINT:S#{7.2};D#{5.2}\\");
  ASSERT_TRUE(wait_until([&] { return source_of(r, "005[3]") == "007[3]"; }));
  hlrce_apply_level_offset = FALSE;
  // Names of 10 and 11 characters: the take of 43 bytes arrives whole.
  const MEMIDX monitor = named_output(r, "MONITOR_ONE[V]");
  const MEMIDX camera = named_input(r, "CAMERA_ONE[V]");
  const std::string long_take = "~XPOINT:S${CAMERA_ONE.V};D${MONITOR_ONE.V}\\";
  ASSERT_EQ(43u, long_take.size());
  take_on_report(monitor, camera, "~XPOINT!S${CAM1.V};D${MONITOR_ONE.V}\\", long_take);
  EXPECT_TRUE(wait_until([&] { return source_of(r, "MONITOR_ONE[V]") == "CAMERA_ONE[V]"; }));
  // The take on the other form of names.
  const MEMIDX cam2 = named_input(r, "CAM2[V]");
  take_on_report(get_router_output_index(r, "MON1[V]", 1), cam2, "~XPOINT!S${CAM1.V};D${MON1.V}\\",
                 "~XPOINT:S${CAM2.V};D${MON1.V}\\");
  EXPECT_TRUE(wait_until([&] { return source_of(r, "MON1[V]") == "CAM2[V]"; }));
  EXPECT_EQ(0, main_lr.protocol_errors());
}

TEST_F(HlrceTaskTest, RemovalEmptiesTheLevelNamesForTheNextRouter) {
  FakeHub main_lr("127.0.0.1", "\\");
  FakeHub backup_lr("127.0.0.2", "\\");
  const MEMIDX first = bound_router("LR1", main_lr, backup_lr);
  IPR_PORT* p = lr_port(first);
  ASSERT_NE(nullptr, p);
  named_output(first, "MON1[V]");
  named_output(first, "MON1[A]");
  ASSERT_TRUE(wait_until([&] { return hlrce_port_ext(*p).level_put == 2; }));
  EXPECT_TRUE(hlrce_remove(0, first, TRUE));
  EXPECT_EQ(0, hlrce_port_ext(*p).level_put);
  const MEMIDX second = bound_router("LR2", main_lr, backup_lr);
  ASSERT_EQ(p, lr_port(second));
  named_output(second, "MON1[B]");
  ASSERT_TRUE(wait_until([&] { return hlrce_port_ext(*p).level_put == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(1, hlrce_port_ext(*p).level_put);
  EXPECT_STREQ("B", hlrce_port_ext(*p).level_pool[0]);
}

TEST_F(HlrceTaskTest, AFifthRouterIsRefused) {
  const std::string out = routertest::captured([&] {
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(hlrce_setup(0, 0, 0, "", RM_HLRCE, make_router(("L" + std::to_string(i)).c_str()), TRUE));
    EXPECT_FALSE(hlrce_setup(0, 0, 0, "", RM_HLRCE, make_router("L4"), TRUE));
  });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
}

}  // namespace
}  // namespace iprtest

}  // namespace QMX_UNITY_ID
