// The BKDS-7700 vocabulary and model: bus and source names, the bus lookup of replies,
// the model built at set-up and for a partner unit, outputs bound by the Router's
// output events, and the processing of received maps into crosspoints and program-out
// tally.
#include "drivers/switcher/bkds7700_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::bktest;

namespace bktest {
namespace {

constexpr LPORT kPort = 3;

bool signal_exists(const char* name) {
  MEMIDX s = NONE;
  return signal_find(name, &s) == RETVAL_FOUND;
}

using BkdsTablesTest = BkdsTest;

TEST_F(BkdsTablesTest, BusAndSourceNamesAndTheReplyLookup) {
  EXPECT_STREQ(bkds7700_bus_name(0), "PGMOUT");
  EXPECT_STREQ(bkds7700_bus_name(11), "ALLPVW");
  EXPECT_STREQ(bkds7700_bus_name(12), "EXTBOX1");
  EXPECT_STREQ(bkds7700_bus_name(27), "EXTBOX16");
  EXPECT_STREQ(bkds7700_bus_name(28), "AUX1");
  EXPECT_STREQ(bkds7700_bus_name(155), "AUX128");
  EXPECT_STREQ(bkds7700_bus_name(156), "");
  const std::pair<WORD, const char*> sources[] = {{0, "1"},     {63, "64"},    {64, "OFF"},   {65, "BLACK"},
                                                  {69, "70"},   {71, "PGM"},   {85, "ME3PVW"}, {96, "AUX1"},
                                                  {111, "AUX16"}, {112, "113"}, {127, "NOP"}};
  for (const auto& s : sources) EXPECT_STREQ(bkds7700_source_name(s.first), s.second) << s.first;
  struct Case {
    BYTE cc1, cc2;
    WORD bus;
  };
  const Case cases[] = {
      {0x10, 0x00, 2},   {0x11, 0x00, 1},   {0x91, 0x80, 1},   {0x10, 0x02, 7},   {0x11, 0x03, 5},
      {0x10, 0x30, 9},   {0x11, 0x30, 9},   {0x10, 0x42, 14},  {0x11, 0x4F, 27},  {0x10, 0x7F, 11},
      {0x11, 0xFF, 10},  {0x20, 0x00, 28},  {0x20, 0x82, 30},  {0x20, 0x7F, 155}, {0x30, 0x00, 156},
      {0x10, 0x04, 156}, {0x10, 0x50, 156}, {0x21, 0x00, 156},
  };
  for (const Case& c : cases) EXPECT_EQ(bkds7700_bus_lookup(c.cc1, c.cc2), c.bus) << int(c.cc1) << " " << int(c.cc2);
}

TEST_F(BkdsTablesTest, SetUpMakesTwelveOutputsElevenReentriesAndBindsInfoWords) {
  MEMIDX r = NONE;
  const WORD record = attach("BK", kPort, &r);
  ASSERT_LT(record, BKDS7700_PORTS);
  const char* const outputs[] = {"PGMOUT", "PGM",    "PST",    "ME1PGM", "ME2PGM", "ME3PGM",
                                 "ME1PVW", "ME2PVW", "ME3PVW", "AUXBOX", "ALLPGM", "ALLPVW"};
  for (WORD bus = 0; bus < 12; ++bus) {
    const MEMIDX o = get_router_output_index(r, outputs[bus], 1);
    ASSERT_NE(o, NONE) << outputs[bus];
    EXPECT_EQ(port_of(kPort).bus_ctrl[bus].output_index, o);
    WORD info = 0xFFFF;
    router_output_info_get(o, 0, &info);
    EXPECT_EQ(info, bus);
    const MEMIDX in = get_router_input_index(r, outputs[bus], 1);
    EXPECT_EQ(in != NONE, bus != 0) << outputs[bus];
    EXPECT_EQ(port_of(kPort).bus_ctrl[bus].reentry_input_index, in);
  }
  EXPECT_EQ(get_router_output_index(r, "EXTBOX1", 1), NONE);
  EXPECT_EQ(get_router_output_index(r, "AUX1", 1), NONE);
  EXPECT_EQ(port_of(kPort).bus_ctrl[kAux1].output_index, NONE);
  EXPECT_NE(port_of(kPort).oplist_handle, BKDS7700_OPLIST_NONE);
  EXPECT_TRUE(bkds7700_port_bitmap & (1u << record));
  EXPECT_TRUE(signal_exists("BKME1PVW"));
  EXPECT_FALSE(signal_exists("BKPGMOUT"));
}

TEST_F(BkdsTablesTest, RemoteSetUpBuildsTheModelWithoutAnyRecord) {
  const MEMIDX r = make_router("RBK");
  EXPECT_TRUE(bkds7700_remote_setup(r));
  for (const char* bus : {"PGMOUT", "PGM", "ALLPVW"}) EXPECT_NE(get_router_output_index(r, bus, 1), NONE) << bus;
  EXPECT_NE(get_router_input_index(r, "ME3PGM", 1), NONE);
  EXPECT_EQ(get_router_input_index(r, "PGMOUT", 1), NONE);
  EXPECT_TRUE(signal_exists("RBKPGM"));
  for (WORD record = 0; record < BKDS7700_PORTS; ++record)
    EXPECT_EQ(bkds7700_port[record].bus_ctrl[kPgm].output_index, NONE);
  EXPECT_EQ(bkds7700_port_bitmap, 0u);
  // A router without a name cannot be modelled.
  EXPECT_FALSE(bkds7700_remote_setup(0x7FFF));
}

// Mend: an output configured after set-up arrives without device name at its event;
// accepting it then would leave it unbound for good.
TEST_F(BkdsTablesTest, AnOutputIsBoundByItsDeviceNameAndOneWithoutNameIsNotAccepted) {
  MEMIDX r = NONE;
  const WORD record = attach("BK", kPort, &r);
  ASSERT_LT(record, BKDS7700_PORTS);
  const MEMIDX bare = create_router_output(r, "MY AUX", 0, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  ASSERT_NE(bare, NONE);
  EXPECT_FALSE(bkds7700_init_fnc(kPort, r, bare, 1));
  EXPECT_EQ(bkds7700_port[record].bus_ctrl[28 + 6].output_index, NONE);
  router_output_rename(r, bare, "AUX7", 1);
  EXPECT_TRUE(bkds7700_init_fnc(kPort, r, bare, 1));
  EXPECT_EQ(bkds7700_port[record].bus_ctrl[28 + 6].output_index, bare);
  EXPECT_TRUE(bkds7700_port[record].bus_ctrl[28 + 6].startup);
  WORD info = 0;
  router_output_info_get(bare, 0, &info);
  EXPECT_EQ(info, 34);
  // Other events, other ports and names of no bus change nothing.
  const MEMIDX foo = create_router_output(r, "FOO", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  EXPECT_TRUE(bkds7700_init_fnc(kPort, r, foo, 1));
  router_output_info_get(foo, 0, &info);
  EXPECT_EQ(info, 0);
  const MEMIDX ext = create_router_output(r, "EXTBOX3", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  EXPECT_TRUE(bkds7700_init_fnc(kPort, r, ext, 2));
  EXPECT_TRUE(bkds7700_init_fnc(kPort + 1, r, ext, 1));
  EXPECT_EQ(bkds7700_port[record].bus_ctrl[kExtbox3].output_index, NONE);
  EXPECT_TRUE(bkds7700_init_fnc(kPort, r, ext, 1));
  EXPECT_EQ(bkds7700_port[record].bus_ctrl[kExtbox3].output_index, ext);
}

// ---- Processing ----

// One step of a processing story: a reply (or a direct change of the on-air flag), a
// pass, and what the Router shows after it.
struct Step {
  const char* what;
  Bytes reply;
  WORD bus;                       // the bus the step is about
  int set_onair;                  // -1: none; else the received on-air flag is set so
  std::set<std::string> on_bus;   // the bus's sources after the pass
  std::set<std::string> pgmout;   // PGMOUT's sources after the pass
  int onair;                      // the bus's on-air flag after the pass (-1: not checked)
  Bytes map;                      // the bus's new map after the reply (empty: not checked)
};

TEST_F(BkdsTablesTest, RepliesAndProcessingOneStoryPerRow) {
  const Bytes b15_08 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08};
  const Bytes with_black = map_of({3, 65});
  const Bytes black = map_of({65});
  const std::vector<std::vector<Step>> stories = {
      {{"ack, then PGM byte 15 = 0x08", {0x84, 0x06, 0x24, 0x11, 0x00, 0x00, 0x01, 0x08}, kPgm, -1, {"4"}, {"PGM"}, 1,
        b15_08}},
      {{"PGM with sources 3 and BLACK", message(0x11, 0x00, with_black), kPgm, -1, {"4", "BLACK"}, {"PGM"}, 1, with_black},
       {"PGM with BLACK only", message(0x11, 0x00, black), kPgm, -1, {"BLACK"}, {}, 1, black}},
      {{"ME1PVW with a real source, not on air", message(0x10, 0x01, map_of({3})), kMe1Pvw, -1, {"4"}, {}, 0, {}},
       {"ME1PVW on air", {}, kMe1Pvw, 1, {"4"}, {"ME1PVW"}, 1, {}}},
      {{"a reply naming cc1 0x30 is dropped", cat({{0x84}, message(0x30, 0x00, map_of({3}))}), kPgm, -1, {}, {}, 0,
        Bytes(16, 0)}},
      {{"PGM on sources 3 and 20", message(0x11, 0x00, map_of({3, 20})), kPgm, -1, {"4", "21"}, {"PGM"}, 1,
        map_of({3, 20})},
       {"count 11 with one named byte: dropped, map unchanged",
        {0x84, 0x0B, 0x24, 0x11, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, kPgm, -1, {"4", "21"}, {"PGM"},
        1, map_of({3, 20})}},
  };
  int n = 0;
  for (const auto& story : stories) {
    SCOPED_TRACE(story.front().what);
    MEMIDX r = NONE;
    const WORD record = attach(("BK" + std::to_string(n++)).c_str(), kPort, &r);
    ASSERT_LT(record, BKDS7700_PORTS);
    for (const Step& s : story) {
      SCOPED_TRACE(s.what);
      if (!s.reply.empty()) reply(record, s.reply);
      BKDS7700_BUS_CTRL& b = bkds7700_port[record].bus_ctrl[s.bus];
      if (s.set_onair >= 0) {
        b.onair_new = s.set_onair ? TRUE : FALSE;
        b.assigned_new = TRUE;
        ++b.change_count;
      }
      if (!s.map.empty()) {
        EXPECT_EQ(hex(map(record, s.bus)), hex(s.map));
      }
      bkds7700_table_process(record);
      EXPECT_EQ(sources(r, bkds7700_bus_name(s.bus)), s.on_bus);
      EXPECT_EQ(sources(r, "PGMOUT"), s.pgmout);
      if (s.onair >= 0) {
        EXPECT_EQ(b.onair_old, s.onair ? TRUE : FALSE);
      }
      EXPECT_EQ(b.change_count, 0u);
    }
    switcher_frame_detach(bkds7700_frame, kPort);
  }
}

TEST_F(BkdsTablesTest, AnAuxBusAnsweredByAnAcknowledgementAloneGoesOffAirAndKeepsItsBits) {
  MEMIDX r = NONE;
  const WORD record = attach("BK", kPort, &r);
  ASSERT_LT(record, BKDS7700_PORTS);
  configured_output(r, kPort, "AUX1");
  BKDS7700_BUS_CTRL& b = bkds7700_port[record].bus_ctrl[kAux1];
  ASSERT_NE(b.output_index, NONE);
  // On-air request answered on air with source 3.
  reply(record, cat({{0x84}, message(0x20, 0x80, map_of({3}))}));
  bkds7700_table_process(record);
  EXPECT_EQ(sources(r, "AUX1"), std::set<std::string>{"4"});
  EXPECT_EQ(sources(r, "PGMOUT"), std::set<std::string>{"AUX1"});
  EXPECT_TRUE(signal_exists("BKAUX1"));
  // The next request is answered by 0x84 alone.
  b.assigned_new = FALSE;
  reply(record, {0x84});
  bkds7700_table_process(record);
  EXPECT_FALSE(b.onair_old);
  EXPECT_TRUE(sources(r, "PGMOUT").empty());
  EXPECT_EQ(sources(r, "AUX1"), std::set<std::string>{"4"});
  EXPECT_EQ(hex(map(record, kAux1)), hex(map_of({3})));
}

TEST_F(BkdsTablesTest, AnOutputBoundAfterItsMapFilledIsProcessedInFullAtItsNextPass) {
  MEMIDX r = NONE;
  const WORD record = attach("BK", kPort, &r);
  ASSERT_LT(record, BKDS7700_PORTS);
  const MEMIDX ext = configured_output(r, kPort, "EXTBOX3");
  ASSERT_EQ(bkds7700_port[record].bus_ctrl[kExtbox3].output_index, ext);
  reply(record, message(0x11, 0x42, map_of({0, 9, 64, 127})));
  bkds7700_table_process(record);
  EXPECT_EQ(sources(r, "EXTBOX3"), (std::set<std::string>{"1", "10", "OFF", "NOP"}));
  // Another hand takes source 10 off; after a rebinding event the next pass walks every
  // bit and switches it back on, although only source 20 changed.
  const MEMIDX ten = get_router_input_index(r, "10", 1);
  _router_write_inputs(r, ext, FALSE, TRUE, 1, &ten, __FILE__, __LINE__);
  ASSERT_EQ(sources(r, "EXTBOX3").count("10"), 0u);
  bkds7700_init_fnc(kPort, r, ext, 1);
  reply(record, message(0x11, 0x42, map_of({0, 9, 20, 64, 127})));
  bkds7700_table_process(record);
  EXPECT_EQ(sources(r, "EXTBOX3"), (std::set<std::string>{"1", "10", "21", "OFF", "NOP"}));
  // Source inputs are made once.
  EXPECT_EQ(bkds7700_port[record].input_ctrl[9], ten);
}

TEST_F(BkdsTablesTest, APassWithChangesPostsOneTallyRunAndOneWithoutNone) {
  MEMIDX r = NONE;
  const WORD record = attach("BK", kPort, &r);
  ASSERT_LT(record, BKDS7700_PORTS);
  reply(record, message(0x11, 0x00, map_of({1, 2, 3, 4, 5})));
  DWORD posts = tally_event.calc_post[1];
  bkds7700_table_process(record);
  const DWORD with_changes = tally_event.calc_post[1] - posts;
  EXPECT_GE(with_changes, 1u);
  posts = tally_event.calc_post[1];
  reply(record, message(0x11, 0x00, map_of({1, 2, 3, 4, 5})));
  bkds7700_table_process(record);
  EXPECT_EQ(tally_event.calc_post[1] - posts, 0u);
}

}  // namespace
}  // namespace bktest

}  // namespace QMX_UNITY_ID
