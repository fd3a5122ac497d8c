// The GVG 4000 model and table decoding: the model's outputs, inputs and re-entry
// signals, one table of the table's cases (switch buses, program, mask and preset
// flags, aux buses and their codes, DVE signals, bad source bytes), long router names
// and the table-4 sources' system variable. Tables go through the handler and one
// task pass on a slot without port or task.
#include <algorithm>
#include <functional>

#include "drivers/switcher/gvg4000_test_util.h"
#include "platform/report.h"

namespace QMX_UNITY_ID {
using namespace ::gvgtest;

namespace gvgtest {
namespace {

using GvgDecodeTest = GvgTest;

using Expect = std::pair<const char*, std::set<std::string>>;

TEST_F(GvgDecodeTest, TheModelHasItsOutputsInputsAndReentrySignals) {
  const MEMIDX r = bare();
  struct Out {
    const char* name;
    OUTPUT_TYPE type;
  };
  for (const Out& o : {Out{"PGMV", OPT_SWITCH}, Out{"MASK", OPT_SWITCH}, Out{"AUX9K", OPT_SWITCH},
                       Out{"PGMOUTV", OPT_MIXER}, Out{"PST", OPT_MIXER}, Out{"DVE1V", OPT_MIXER},
                       Out{"DVE9K", OPT_MIXER}, Out{"AUX1CTL", OPT_SWITCH}, Out{"DVEB", OPT_SWITCH}}) {
    SCOPED_TRACE(o.name);
    const MEMIDX out = get_router_output_index(r, o.name, 1);
    ASSERT_NE(out, NONE);
    auto* p = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, out, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->output_type, o.type);
    array_unlock_element(atp_router_output, __FILE__, __LINE__);
  }
  for (const char* in : {"1", "64", "AUX1TLY", "AUX4TLY", "FRAMEV", "MSKSTO", "PGMOUTV", "ME3PGMK", "PGMV",
                         "ME3B2K", "AUX1V", "AUX9K"})
    EXPECT_NE(get_router_input_index(r, in, 1), NONE) << in;
  for (const char* none : {"65", "PVW", "MASK", "PST"}) EXPECT_EQ(get_router_input_index(r, none, 1), NONE) << none;
  // 58 re-entries: a signal from the bus to the input of its name.
  EXPECT_EQ(destinations(r, "GVPGMOUTV"), std::set<std::string>{"PGMOUTV"});
  EXPECT_EQ(destinations(r, "GVME2B1K"), std::set<std::string>{"ME2B1K"});
  EXPECT_EQ(destinations(r, "GVAUX9K"), std::set<std::string>{"AUX9K"});
  EXPECT_FALSE(signal_exists("GVPST"));
  EXPECT_FALSE(signal_exists("GVPVW"));
}

// Each case: a first table, then a second; what the outputs show after the second and
// what the report says.
struct DecodeCase {
  const char* what;
  std::function<void(Table&)> first;
  std::function<void(Table&)> second;
  std::vector<Expect> shows;
  const char* report;  // a text the decoding reports, or null
};

TEST_F(GvgDecodeTest, TableCases) {
  const DecodeCase cases[] = {
      {"byte 1 from 5 to 65", [](Table& t) { t[1] = 5; }, [](Table& t) { t[1] = 65; },
       {{"PGMV", {"PGMOUTV"}}}, nullptr},
      {"byte 1 to 0 is not written", [](Table& t) { t[1] = 5; }, [](Table& t) { t[1] = 0; },
       {{"PGMV", {"5"}}}, nullptr},
      {"letters and later buses", [](Table&) {},
       [](Table& t) {
         t[34] = 80;   // MASK: 'P'
         t[43] = 70;   // AUX5V: 'F'
         t[109] = 64;  // AUX9K
       },
       {{"MASK", {"ME1PGMK"}}, {"AUX5V", {"FRAMEK"}}, {"AUX9K", {"64"}}}, nullptr},
      {"byte 49 from 0x00 to 0x11", [](Table&) {}, [](Table& t) { t[49] = 0x11; },
       {{"PGMOUTV", {"PGMV", "DSK1V"}}, {"PGMOUTK", {"PGMV", "DSK1V"}}}, nullptr},
      {"program row 1 bit 0 clears", [](Table& t) { t[50] = 0x21; }, [](Table& t) { t[50] = 0x20; },
       {{"ME1PGMV", {"ME1K1K"}}, {"ME1PGMK", {"ME1K1K"}}}, nullptr},
      {"byte 53 bit 0x01 set", [](Table&) {}, [](Table& t) { t[53] = 0x01; }, {{"DSK1K", {"MSKBUS"}}}, nullptr},
      {"byte 53 bit 0x01 cleared", [](Table& t) { t[53] = 0x81; }, [](Table& t) { t[53] = 0x80; },
       {{"DSK1K", {}}, {"ME3K2K", {"MSKBUS"}}}, nullptr},
      {"preset flags", [](Table& t) { t[103] = 0x03; }, [](Table& t) { t[103] = 0x06; },
       {{"PST", {"PGMK", "PSTV"}}}, nullptr},
      {"aux 2 on its own sources with high tally", [](Table&) {},
       [](Table& t) {
         t[100] = 0x10;
         t[37] = 7;
         t[38] = 8;
         t[105] = 0x02;
       },
       {{"AUX2V", {"7"}},
        {"AUX2K", {"8"}},
        {"PGMOUTV", {"AUX2V", "AUX2TLY"}},
        {"PGMOUTK", {"AUX2K", "AUX2TLY"}},
        {"AUX2CTL", {"3"}}},
       nullptr},
      {"aux 1 on table-4 entry 2, 0x40 ignores 0x80", [](Table& t) { t[105] = 0x01; t[99] = 0x82; },
       [](Table& t) { t[99] = 0xC2; t[105] = 0x00; },
       {{"AUX1V", {"ME1B1V"}}, {"AUX1K", {"ME1B1V"}}, {"PGMOUTV", {}}, {"PGMOUTK", {}}, {"AUX1CTL", {"29"}}},
       nullptr},
      {"aux 3 back to its own source mixes the table-4 entry off", [](Table& t) { t[101] = 0x03; },
       [](Table& t) {
         t[101] = 0x90;
         t[39] = 12;
       },
       {{"AUX3V", {"12"}}, {"AUX3K", {}}, {"PGMOUTV", {"AUX3V", "AUX3TLY"}}, {"AUX3CTL", {"9"}}}, nullptr},
      // Mend: a low nibble of 12-15 read past the 12-entry list. It names no source.
      {"mode 0x1D names no source", [](Table& t) { t[102] = 0x10; t[41] = 4; },
       [](Table& t) { t[102] = 0x1D; },
       {{"AUX4V", {"4"}}, {"AUX4K", {}}, {"AUX4CTL", {"17"}}}, nullptr},
      {"a source byte above 80 keeps the bus", [](Table& t) { t[3] = 9; }, [](Table& t) { t[3] = 81; },
       {{"PSTV", {"9"}}}, "WARNING"},
      {"DVE aux flags", [](Table&) {}, [](Table& t) { t[54 + 4] = 0x05; t[59 + 2] = 0x02; },
       {{"DVE1V", {"AUX1V", "AUX2V"}}, {"DVE2K", {"AUX9K"}}}, nullptr},
  };
  int n = 0;
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(gvg4000a_init());
    const MEMIDX r = bare(("GV" + std::to_string(n++)).c_str());
    Table t = empty_table();
    c.first(t);
    apply(t);
    c.second(t);
    const std::string out = qmxtest::captured_stdout([&] { apply(t); });
    for (const Expect& e : c.shows) EXPECT_EQ(sources(r, e.first), e.second) << e.first;
    if (c.report)
      EXPECT_NE(out.find(c.report), std::string::npos) << out;
    else
      EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    gvg4000a_port_detach(kBarePort);
  }
}

TEST_F(GvgDecodeTest, DveInputsSwappedInOneTableAreDisconnectedBeforeEitherIsConnected) {
  const MEMIDX r = bare();
  Table t = empty_table();
  t[54] = 10;  // DVE 1 video
  t[59] = 12;  // DVE 2 video
  t[55] = 3;   // DVE 1 key
  apply(t);
  EXPECT_EQ(destinations(r, "GVDVE1V"), std::set<std::string>{"10"});
  EXPECT_EQ(destinations(r, "GVDVE2V"), std::set<std::string>{"12"});
  EXPECT_EQ(destinations(r, "GVDVE1K"), std::set<std::string>{"3"});
  t[54] = 12;
  t[59] = 10;
  apply(t);
  EXPECT_EQ(destinations(r, "GVDVE1V"), std::set<std::string>{"12"});
  EXPECT_EQ(destinations(r, "GVDVE2V"), std::set<std::string>{"10"});
  EXPECT_EQ(destinations(r, "GVDVE1K"), std::set<std::string>{"3"});
  // Each connection told to partner units.
  std::lock_guard<std::mutex> hold(gvg_calls.mx);
  EXPECT_NE(std::find(gvg_calls.connects.begin(), gvg_calls.connects.end(), "GVDVE1V DVE1V GV 12"),
            gvg_calls.connects.end());
  EXPECT_NE(std::find(gvg_calls.connects.begin(), gvg_calls.connects.end(), "GVDVE2V DVE2V GV 10"),
            gvg_calls.connects.end());
}

TEST_F(GvgDecodeTest, ADveInputOfZeroDisconnectsAndConnectsNothing) {
  const MEMIDX r = bare();
  Table t = empty_table();
  t[64] = 20;  // DVE 3 video
  apply(t);
  EXPECT_EQ(destinations(r, "GVDVE3V"), std::set<std::string>{"20"});
  t[64] = 0;
  apply(t);
  const std::set<std::string> left = destinations(r, "GVDVE3V");
  EXPECT_EQ(left.count("20"), 0u);
}

// Mend: DVE signal names were cut to 20 characters, so a long router name joined the
// video and key signals. Such names are refused with a WARNING; a refused re-entry
// signal does not stop the model.
TEST_F(GvgDecodeTest, ALongRouterNameRefusesDveAndReentrySignalsAndTheModelIsBuilt) {
  const MEMIDX r = make_router("ABCDEFGHIJKLMNOP");
  BOOL ok = FALSE;
  const std::string setup_out = qmxtest::captured_stdout([&] { ok = gvg4000a_router_setup(r); });
  EXPECT_TRUE(ok);
  EXPECT_NE(setup_out.find("ABCDEFGHIJKLMNOPPGMOUTV"), std::string::npos) << setup_out;
  for (const char* in : {"AUX9K", "PGMOUTV", "64", "MSKSTO"}) EXPECT_NE(get_router_input_index(r, in, 1), NONE) << in;
  EXPECT_TRUE(signal_exists("ABCDEFGHIJKLMNOPPGMV"));  // 20 characters: kept
  ASSERT_TRUE(gvg4000a_port_attach(kBarePort, r));
  Table t = empty_table();
  t[54] = 5;
  t[55] = 6;
  t[1] = 7;
  const std::string out = qmxtest::captured_stdout([&] { apply(t); });
  EXPECT_NE(out.find("ABCDEFGHIJKLMNOPDVE1V"), std::string::npos) << out;
  EXPECT_NE(out.find("ABCDEFGHIJKLMNOPDVE1K"), std::string::npos) << out;
  EXPECT_FALSE(signal_exists("ABCDEFGHIJKLMNOPDVE1"));
  EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{"7"});
}

TEST_F(GvgDecodeTest, TheTable4VariableSetsEntriesInOrderAndStopsAtABadNumber) {
  struct Case {
    const char* text;
    std::vector<const char*> first;  // entries 0.. after the text
  };
  const Case cases[] = {
      {"2, 4 6", {"ME1K1K", "ME1K2K", "ME1B1K", "ME1B2V", "ME2K1V"}},
      {"3,30,5", {"ME1K2V", "ME1K2V", "ME1B1V"}},
      {" ,, 24 17", {"ME3B2K", "ME3K1V", "ME1B1V"}},
      {"9 x 10", {"ME2K1V", "ME1K2V"}},
      {"0, 5", {"ME1K1V", "ME1K2V"}},
      {"", {"ME1K1V"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    gvg4000a_table4_reset();
    gvg4000a_variable_hdlr(SV_GVG4000_TABLE4, c.text);
    for (WORD e = 0; e < c.first.size(); ++e) EXPECT_STREQ(gvg4000a_table4_name(e), c.first[e]) << e;
  }
  gvg4000a_table4_reset();
  gvg4000a_variable_hdlr(SV_GVG4000_TABLE4, "1 2 3 4 5 6 7 8 9 10 11 12 13");
  EXPECT_STREQ(gvg4000a_table4_name(11), "ME2K2K");
  // Another variable's type changes nothing.
  const BOOL fatal = error_fatal;
  error_fatal = FALSE;
  const std::string out = qmxtest::captured_stdout([] { gvg4000a_variable_hdlr(SV_NULL, "24"); });
  error_fatal = fatal;
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  EXPECT_STREQ(gvg4000a_table4_name(0), "ME1K1V");
}

TEST_F(GvgDecodeTest, TheTable4ListTakesEffectAtTheNextAuxDecoding) {
  const MEMIDX r = bare();
  gvg4000a_variable_hdlr(SV_GVG4000_TABLE4, "3,30,5");
  Table t = empty_table();
  t[99] = 0x00;
  t[105] = 0x01;  // aux decoding runs: entry 0
  apply(t);
  EXPECT_EQ(sources(r, "AUX1V"), std::set<std::string>{"ME1K2V"});
}

}  // namespace
}  // namespace gvgtest

}  // namespace QMX_UNITY_ID
