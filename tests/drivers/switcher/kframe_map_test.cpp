// The K-Frame tables onto the router: tables fed through the reader's receive call on
// the Router with recording switcher hooks and a router named "K". Switcher outputs,
// re-entry buses and their signals, key buses, cleared outputs, unacquired slots, the
// batch's change bits, router I/O events, the walk, a full router, the status lines,
// and names the name tables would cut.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "drivers/switcher/kahuna_test_util.h"
#include "drivers/switcher/kframe.h"
#include "router/rinfo.h"
#include "router/rxpt.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

std::string kfm_etp(const std::string& body) { return "<ETP>\n" + body + "</ETP>\n"; }

// The switcher the tests describe; each part is one answer and can be changed.
struct KfmSwitcher {
  std::string suite1_name = "Main";
  std::string me1_short = "<RName>R1</RName>";
  std::string me1_acquired = "True";
  // Logical source 12 of suite 1 and the sources every suite has.
  std::string log12 = "<VSrc SType=\"Eng\">40</VSrc><Panel>C1</Panel>";
  std::string log_common =
      "<LogSrc ID=\"13\"><VSrc SType=\"Eng\">9</VSrc><PKey SType=\"Eng\">9</PKey></LogSrc>"
      "<LogSrc ID=\"14\"><VSrc SType=\"Eng\">41</VSrc></LogSrc>";
  std::string eng9 = "<BNC_V>5</BNC_V><BNC_K>33</BNC_K>";
  std::string output7 = "Suite=\"1\" LogSrc=\"12\"";

  std::string configuration() const {
    return kfm_etp(
        "<Configuration><Type>Full</Type><ConfigTypes>"
        "<ME NumInputs=\"3\" NumOutputs=\"2\"><Input Num=\"1\">BkgdA</Input><Input Num=\"2\">BkgdB</Input>"
        "<Input Num=\"3\">KeyA-cut</Input><Output Num=\"1\">PgmA</Output><Output Num=\"2\">PvwA</Output></ME>"
        "<eDPM NumInputs=\"1\" NumOutputs=\"1\"><Input Num=\"1\">DIn1</Input><Output Num=\"1\">DOut1</Output></eDPM>"
        "</ConfigTypes><SuiteConfig Suite=\"1\" NumVPE=\"2\" Name=\"" +
        suite1_name + "\"><VPE Num=\"1\" Type=\"ME\"><Name>ME1</Name>" + me1_short +
        "</VPE><VPE Num=\"2\" Type=\"eDPM\"><Name>DPM1</Name><RName>D1</RName></VPE></SuiteConfig>"
        "<SuiteConfig Suite=\"2\" NumVPE=\"1\" Name=\"Sub\"><VPE Num=\"1\" Type=\"ME\"><Name>ME2</Name>"
        "<RName>R2</RName></VPE></SuiteConfig></Configuration>\n");
  }
  std::string engineering() const {
    return kfm_etp("<EngineeringSourceMap><Type>Full</Type><EngSrc ID=\"9\">" + eng9 +
                   "</EngSrc><EngSrc ID=\"40\" Name=\"CAM 1\"><BNC_V>17</BNC_V></EngSrc>"
                   "<EngSrc ID=\"41\" Name=\"CAM 2\"><BNC_V>18</BNC_V></EngSrc></EngineeringSourceMap>\n");
  }
  std::string logical(int suite) const {
    return kfm_etp("<LogicalSourceMap Suite=\"" + std::to_string(suite) + "\"><Type>Full</Type><LogSrc ID=\"12\">" +
                   (suite == 1 ? log12 : "<VSrc SType=\"Eng\">40</VSrc>") + "</LogSrc>" + log_common +
                   "</LogicalSourceMap>\n");
  }
  std::string vpe_outputs(int suite) const {
    const std::string vpe = suite == 1 ? "ME1" : "ME2";
    const std::string acquired = suite == 1 ? me1_acquired : "True";
    return kfm_etp("<VPEOutputContribution Suite=\"" + std::to_string(suite) + "\"><Type>Full</Type><VPE Name=\"" +
                   vpe + "\" Acquired=\"" + acquired +
                   "\"><Output Name=\"PgmA\"><Input>BkgdA</Input></Output>"
                   "<Output Name=\"PvwA\"><Input>BkgdB</Input><Input>KeyA-cut</Input></Output></VPE>"
                   "</VPEOutputContribution>\n");
  }
  std::string vpe_inputs(int suite) const {
    const std::string vpe = suite == 1 ? "ME1" : "ME2";
    return kfm_etp("<VPEInputContribution Suite=\"" + std::to_string(suite) + "\"><Type>Full</Type><VPE Name=\"" +
                   vpe +
                   "\" Acquired=\"True\"><Input Name=\"BkgdA\">14</Input><Input Name=\"BkgdB\">12</Input>"
                   "<Input Name=\"KeyA-cut\">13</Input></VPE></VPEInputContribution>\n");
  }
  std::string outputs() const {
    return kfm_etp("<OutputTally><Type>Full</Type><Output OutNum=\"7\" " + output7 +
                   "/><Output OutNum=\"8\" Suite=\"2\" LogSrc=\"14\"/></OutputTally>\n");
  }
  std::string all() const {
    return configuration() + engineering() + logical(1) + logical(2) + vpe_outputs(1) + vpe_outputs(2) +
           vpe_inputs(1) + vpe_inputs(2) + outputs() + kfm_etp("<SetComplete/>\n");
  }
};

class KframeMapTest : public SwitcherTest {
 protected:
  void SetUp() override {
    SwitcherTest::SetUp();
    ASSERT_TRUE(kframe_init());
    pool_.assign(KFRAME_POOL_SIZE, 0);
    p().pool = pool_.data();
    p().task_state = KFRAME_TSKS_NORMAL;
    p().tx_cycle = 3;
    bind("K");
  }
  void TearDown() override {
    unbind();
    p().pool = nullptr;
    SwitcherTest::TearDown();
  }
  static KFRM_PORT& p() { return kframe_port_ctrl[0]; }
  // The record serves a new router of that name, as set-up leaves it.
  void bind(const char* name) {
    router_ = make_router(name);
    p().router_index = router_;
    router_info_set(router_, 0, 1);
    p().oplist_handle = router_output_list_register(router_);
  }
  void unbind() {
    if (p().oplist_handle != 8) router_output_list_unregister(p().oplist_handle, router_);
    p().oplist_handle = 8;
    router_info_set(router_, 0, 0);
    p().router_index = NONE;
  }
  // One receive call over the text, in reads of at most the buffer's size; what was
  // reported meanwhile.
  std::string call(const std::string& text) {
    return qmxtest::captured_stdout([&] {
      kframe_call_start(p());
      size_t at = 0;
      while (at < text.size()) {
        const size_t n = std::min<size_t>(KFRAME_RX_SIZE - p().rx_used, text.size() - at);
        memcpy(p().rx_buffer + p().rx_used, text.data() + at, n);
        p().rx_used = static_cast<WORD>(p().rx_used + n);
        at += n;
        kframe_xml_scan(p());
      }
      kframe_call_end(p());
    });
  }
  std::string load() { return call(sw_.all()); }
  // A later change and its SetComplete.
  std::string change(const std::string& body) { return call(kfm_etp(body) + kfm_etp("<SetComplete/>\n")); }
  std::string pass() {
    return qmxtest::captured_stdout([&] { kframe_router_pass(p()); });
  }
  MEMIDX output(const char* name) { return add_output(router_, name); }
  MEMIDX out_index(const char* name) const { return get_router_output_index(router_, name, 1); }
  MEMIDX in_index(const char* name) const { return get_router_input_index(router_, name, 1); }
  std::set<std::string> on(const char* name) const { return sources(router_, name); }
  // The output carries the input named `input` (made when missing) and nothing else.
  void force(const char* name, const char* input) {
    const MEMIDX i = add_input(router_, input);
    ASSERT_TRUE(router_reconcile_inputs(router_, out_index(name), 1, &i) || on(name) == std::set<std::string>{input});
  }
  std::string short_label(const char* input) const {
    const MEMIDX i = in_index(input);
    if (i == NONE) return "?";
    auto* in = static_cast<ROUTER_INPUT*>(array_lock_element(atp_router_input, i, __FILE__, __LINE__));
    const std::string label = in ? in->short_name : "?";
    if (in) array_unlock_element(atp_router_input, __FILE__, __LINE__);
    return label;
  }
  // The re-entry signal: its source output's name and its destination inputs' names.
  std::string signal_link(const char* signal) const {
    MEMIDX index = NONE;
    if (signal_find(signal, &index) != RETVAL_FOUND) return "none";
    auto* sig = static_cast<SIGNAL*>(array_lock_element(atp_signal, index, __FILE__, __LINE__));
    const MEMIDX source = sig ? sig->output : NONE;
    if (sig) array_unlock_element(atp_signal, __FILE__, __LINE__);
    char name[32] = "";
    get_router_output_name(router_, name, 20, 1, source);
    std::string link = std::string(name) + " ->";
    MEMIDX inputs[8];
    const WORD n = signal_destinations(index, inputs, 8);
    for (WORD k = 0; k < n; ++k) {
      get_router_input_name(router_, name, 20, 1, inputs[k]);
      link += std::string(" ") + name;
    }
    return link;
  }
  size_t name_updates(const std::string& input) const {
    std::lock_guard<std::mutex> hold(calls.mx);
    size_t n = 0;
    for (const std::string& s : calls.names) n += s.rfind(std::to_string(in_index(input.c_str())) + " ", 0) == 0;
    return n;
  }
  WORD queued_mark(MEMIDX o) const {
    WORD w = 0;
    router_output_info_get(o, 4, &w);
    return w;
  }

  MEMIDX router_ = NONE;
  KfmSwitcher sw_;
  std::vector<BYTE> pool_;
};

using Set = std::set<std::string>;

TEST_F(KframeMapTest, SwitcherOutputSelectsItsEngineeringSourceLabelledAndAnnouncedOnce) {
  const MEMIDX op7 = output("op.7");
  ASSERT_NE(op7, NONE);
  load();
  EXPECT_EQ(p().OutputTally[6][0], 0);  // handled
  EXPECT_EQ(on("op.7"), Set{"17"});
  EXPECT_EQ(short_label("17"), "C1");
  EXPECT_EQ(long_label(router_, "17"), "CAM 1");
  EXPECT_EQ(name_updates("17"), 1u);
  // Handled one by one it selects the same.
  force("op.7", "X");
  kframe_tally_process_output(p(), op7);
  EXPECT_EQ(on("op.7"), Set{"17"});
}

TEST_F(KframeMapTest, LogicalSourceOfAVpeOutputIsTracedThroughReentryBuses) {
  sw_.log12 = "<VSrc SType=\"Eng\">40</VSrc><VPE_ID>ME1</VPE_ID><OUT_ID>PgmA</OUT_ID>";
  output("op.7");
  load();
  EXPECT_EQ(on("op.7"), Set{"1.ME1.PgmA"});
  const MEMIDX bus = out_index("1.ME1.PgmA");
  ASSERT_NE(bus, NONE);
  EXPECT_EQ(signal_link("K.1.ME1.PgmA"), "1.ME1.PgmA -> 1.ME1.PgmA");
  EXPECT_TRUE(queueBM_queued(&p().new_bus_queue, bus));
  EXPECT_EQ(queued_mark(bus), 1);
  // The next pass handles the queued bus: it carries the VPE output bus, which carries
  // the ME input buses contributing to PgmA, each following its own source. (Without the
  // walk, which would queue the bus again when it reaches op.7.)
  router_output_list_unregister(p().oplist_handle, router_);
  p().oplist_handle = 8;
  pass();
  EXPECT_EQ(queued_mark(bus), 0);
  EXPECT_FALSE(queueBM_queued(&p().new_bus_queue, bus));
  EXPECT_EQ(on("1.ME1.PgmA"), Set{"R1.PgmA"});
  EXPECT_EQ(signal_link("K.R1.PgmA"), "R1.PgmA -> R1.PgmA");
  EXPECT_EQ(on("R1.PgmA"), Set{"R1.BkgdA"});
  EXPECT_EQ(signal_link("K.R1.BkgdA"), "R1.BkgdA -> R1.BkgdA");
  EXPECT_EQ(on("R1.BkgdA"), Set{"18"});  // logical source 14: CAM 2
  EXPECT_EQ(p().new_bus_queue.start, 0xFFFF);
}

// The switcher's router removed: its re-entry signals keep no source (the router's
// index and output records are another router's next); the router made again under
// the same name connects them again as its tables are read.
TEST_F(KframeMapTest, ReentrySignalsGoWithTheRouterAndComeBackWithItsNextSetUp) {
  sw_.log12 = "<VSrc SType=\"Eng\">40</VSrc><VPE_ID>ME1</VPE_ID><OUT_ID>PgmA</OUT_ID>";
  output("op.7");
  load();
  ASSERT_EQ(signal_link("K.1.ME1.PgmA"), "1.ME1.PgmA -> 1.ME1.PgmA");
  MEMIDX sig = NONE;
  ASSERT_EQ(signal_find("K.1.ME1.PgmA", &sig), RETVAL_FOUND);
  const MEMIDX old_router = router_;
  unbind();
  router_destroy(old_router);
  EXPECT_EQ(signal_router(sig), NONE);
  EXPECT_EQ(signal_output(sig), NONE);
  bind("K");
  output("op.7");
  load();
  EXPECT_EQ(signal_router(sig), router_);
  EXPECT_EQ(signal_output(sig), out_index("1.ME1.PgmA"));
  EXPECT_EQ(signal_link("K.1.ME1.PgmA"), "1.ME1.PgmA -> 1.ME1.PgmA");
}

TEST_F(KframeMapTest, KeyBusFollowsTheKeyBnc) {
  const struct {
    const char* eng9;
    const char* selected;
  } cases[] = {{"<BNC_V>5</BNC_V><BNC_K>33</BNC_K>", "33"}, {"<BNC_V>5</BNC_V><BNC_K>0</BNC_K>", "5"}};
  const MEMIDX key = output("R1.KeyA-cut");
  const MEMIDX fill = output("R1.BkgdB");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.eng9);
    sw_.eng9 = c.eng9;
    load();
    force("R1.KeyA-cut", "X");
    kframe_tally_process_output(p(), key);
    EXPECT_EQ(on("R1.KeyA-cut"), Set{c.selected});
    kframe_tally_process_output(p(), fill);
    EXPECT_EQ(on("R1.BkgdB"), Set{"17"});  // not a key bus: logical source 12's video
  }
}

// Mend: a cleared switcher output hands the change on, so tally and partner units
// stop showing the old source.
TEST_F(KframeMapTest, OutputTallyWithoutSuiteOrSourceClearsTheOutputAndHandsItOn) {
  const MEMIDX op7 = output("op.7");
  for (const char* entry : {"Suite=\"0\" LogSrc=\"12\"", "Suite=\"1\" LogSrc=\"0\""}) {
    SCOPED_TRACE(entry);
    sw_.output7 = "Suite=\"1\" LogSrc=\"12\"";
    load();
    force("op.7", "17");
    routertest::recorded.handover.clear();
    sw_.output7 = entry;
    load();
    EXPECT_EQ(on("op.7"), Set{});
    EXPECT_NE(std::find(routertest::recorded.handover.begin(), routertest::recorded.handover.end(), "vidiru " + std::to_string(op7)),
              routertest::recorded.handover.end());
  }
}

TEST_F(KframeMapTest, UnacquiredSlotOrVpeWithoutShortNameLeavesTheBusInTheBatchAndClearsItAlone) {
  const struct {
    const char* what;
    std::function<void(KfmSwitcher&)> edit;
  } cases[] = {{"slot not acquired", [](KfmSwitcher& s) { s.me1_acquired = "False"; }},
               {"VPE without short name", [](KfmSwitcher& s) { s.me1_short = ""; }}};
  const MEMIDX bus = output("1.ME1.PgmA");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sw_ = KfmSwitcher{};
    c.edit(sw_);
    force("1.ME1.PgmA", "X");
    load();
    EXPECT_EQ(on("1.ME1.PgmA"), Set{"X"});
    kframe_tally_process_output(p(), bus);
    EXPECT_EQ(on("1.ME1.PgmA"), Set{});
  }
}

TEST_F(KframeMapTest, LogicalSourceChangeOfSuiteTwoRunsTheInputBusesOfBothSuites) {
  output("R1.BkgdA");
  output("R2.BkgdA");
  load();
  EXPECT_EQ(on("R1.BkgdA"), Set{"18"});
  EXPECT_EQ(on("R2.BkgdA"), Set{"18"});
  force("R1.BkgdA", "X");
  const UINT before = p().batches;
  change("<LogicalSourceMap Suite=\"2\"><LogSrc ID=\"14\"><VSrc SType=\"Eng\">40</VSrc></LogSrc></LogicalSourceMap>\n");
  ASSERT_EQ(p().batches, before + 1);
  EXPECT_EQ(p().batch_changes, 0x2000u);
  EXPECT_EQ(on("R1.BkgdA"), Set{"18"});
  EXPECT_EQ(on("R2.BkgdA"), Set{"17"});
}

// Mend: with a long router name the re-entry signals' names pass the 20 characters the
// signal store keeps; cut, two buses would share one signal and move each other's link.
TEST_F(KframeMapTest, ReentrySignalNamesOverTwentyCharactersAreRefusedAndTheBusesStillMade) {
  unbind();
  bind("KFRAME-STUDIO1");
  const MEMIDX op7 = output("op.7");
  sw_.log12 = "<VSrc SType=\"Eng\">40</VSrc><VPE_ID>ME1</VPE_ID><OUT_ID>PgmA</OUT_ID>";
  std::string out = load();
  EXPECT_EQ(on("op.7"), Set{"1.ME1.PgmA"});
  EXPECT_NE(out.find("KFRAME-STUDIO1.1.ME1.PgmA"), std::string::npos) << out;
  out = change(
      "<LogicalSourceMap Suite=\"1\"><LogSrc ID=\"12\"><VSrc SType=\"Eng\">40</VSrc><VPE_ID>ME1</VPE_ID>"
      "<OUT_ID>PvwA</OUT_ID></LogSrc></LogicalSourceMap>\n");
  // The switcher output follows on its turn of the walk.
  out += qmxtest::captured_stdout([&] { kframe_tally_process_output(p(), op7); });
  EXPECT_NE(out.find("KFRAME-STUDIO1.1.ME1.PvwA"), std::string::npos) << out;
  EXPECT_EQ(on("op.7"), Set{"1.ME1.PvwA"});
  for (const char* bus : {"1.ME1.PgmA", "1.ME1.PvwA"}) {
    EXPECT_NE(out_index(bus), NONE) << bus;
    EXPECT_NE(in_index(bus), NONE) << bus;
  }
  EXPECT_EQ(signal_link("KFRAME-STUDIO1.1.ME1"), "none");
  EXPECT_EQ(signal_link("KFRAME-STUDIO1.1.ME1.PgmA"), "none");
}

// Mend: VPE output names formed from a long suite name pass the 20 characters the I/O
// name tables keep; cut, PgmA and PvwA would be found as one output.
TEST_F(KframeMapTest, BatchNamesOverTwentyCharactersAreNeitherLookedUpNorMade) {
  sw_.suite1_name = "Studio-1-Production";
  output("1.ME1.PgmA");
  output("1.ME1.PvwA");
  output("Studio-1-Production.");  // what a cut name would find
  force("Studio-1-Production.", "X");
  const std::string out = load();
  size_t warnings = 0;
  for (size_t at = out.find("Studio-1-Production.ME1."); at != std::string::npos;
       at = out.find("Studio-1-Production.ME1.", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << out;
  EXPECT_EQ(on("Studio-1-Production."), Set{"X"});
  EXPECT_EQ(on("1.ME1.PgmA"), Set{"R1.PgmA"});
  EXPECT_EQ(on("1.ME1.PvwA"), Set{"R1.PvwA"});
  EXPECT_EQ(on("R1.PvwA"), (Set{"R1.BkgdB", "R1.KeyA-cut"}));
}

TEST_F(KframeMapTest, BatchTouchesOnlyWhatItsChangeBitsName) {
  const MEMIDX op7 = output("op.7");
  output("op.8");
  load();
  EXPECT_EQ(on("op.8"), Set{"18"});
  force("op.7", "X");
  force("op.8", "Y");
  // Another SetComplete without changes: no batch.
  const UINT batches = p().batches;
  call(kfm_etp("<SetComplete/>\n"));
  EXPECT_EQ(p().batches, batches);
  EXPECT_EQ(on("op.7"), Set{"X"});
  // Only flagged switcher outputs, and only when the bits name OutputTally.
  p().OutputTally[6][0] = 1;
  _array_lockw(atp_router, __FILE__, __LINE__);
  kframe_tally_process(p(), 0x1000);
  EXPECT_EQ(on("op.7"), Set{"X"});
  // A batch in progress is not entered again.
  p().tally_changes_inprogress = TRUE;
  kframe_tally_process(p(), 0x0080);
  EXPECT_EQ(on("op.7"), Set{"X"});
  EXPECT_EQ(p().OutputTally[6][0], 1);
  p().tally_changes_inprogress = FALSE;
  kframe_tally_process(p(), 0x0080);
  _array_unlockw(atp_router, __FILE__, __LINE__);
  EXPECT_EQ(on("op.7"), Set{"17"});
  EXPECT_EQ(on("op.8"), Set{"Y"});  // its flag was clear
  EXPECT_FALSE(p().tally_changes_inprogress);
  (void)op7;
}

TEST_F(KframeMapTest, RouterIoEventsQueueAndRunOnePerPassWhileEveryTableIsComplete) {
  const MEMIDX op7 = output("op.7");
  const MEMIDX in = add_input(router_, "17");
  EXPECT_TRUE(kframe_init_fnc(3, router_, op7, 1));
  EXPECT_TRUE(kframe_init_fnc(3, router_, in, 18));
  EXPECT_FALSE(kframe_init_fnc(3, router_, op7, 2));
  const MEMIDX other = make_router("OTHER");
  EXPECT_FALSE(kframe_init_fnc(3, other, 0, 1));
  // Held while a table is incomplete.
  sw_.output7 = "Suite=\"1\" LogSrc=\"12\"";
  call(sw_.configuration());
  ASSERT_NE(p().tally_complete & KFRAME_ALL_TABLES, static_cast<UINT>(KFRAME_ALL_TABLES));
  pass();
  EXPECT_NE(p().init_fnc_queue.start, 0xFFFF);
  EXPECT_EQ(on("op.7"), Set{});
  // Complete: one event per pass; the output is handled on the pass of its event.
  load();
  force("op.7", "X");
  pass();
  EXPECT_NE(p().init_fnc_queue.start, 0xFFFF);
  EXPECT_EQ(on("op.7"), Set{"17"});
  EXPECT_EQ(queued_mark(op7), 0);
  pass();
  EXPECT_EQ(p().init_fnc_queue.start, 0xFFFF);
  EXPECT_EQ(p().new_inp_queue.start, 0xFFFF);
  WORD mark = 1;
  router_input_info_get(in, 4, &mark);
  EXPECT_EQ(mark, 0);
  // An event for a router without record.
  std::string out = qmxtest::captured_stdout([&] { EXPECT_FALSE(kframe_init_fnc_execute(3, other, 0, 1)); });
  EXPECT_NE(out.find("K-frame I/O referenced before port set up "), std::string::npos) << out;
}

TEST_F(KframeMapTest, WalkBringsEveryOutputUpToDateWithinAsManyPassesAsOutputs) {
  const char* names[] = {"op.7", "op.8", "R1.BkgdA", "R2.BkgdA", "1.ME1.PgmA"};
  for (const char* n : names) output(n);
  load();
  pass();  // the buses the load queued
  for (const char* n : names) force(n, "X");
  // The router's outputs: one round of a cursor of its own.
  const WORD cursor = router_output_list_register(router_);
  ASSERT_LT(cursor, 8);
  const MEMIDX first = router_output_next(cursor, router_);
  WORD outputs = 1;
  while (router_output_next(cursor, router_) != first && outputs < 1000) ++outputs;
  router_output_list_unregister(cursor, router_);
  ASSERT_GE(outputs, 5);
  for (WORD k = 0; k < outputs; ++k) pass();
  EXPECT_EQ(on("op.7"), Set{"17"});
  EXPECT_EQ(on("op.8"), Set{"18"});
  EXPECT_EQ(on("R1.BkgdA"), Set{"18"});
  EXPECT_EQ(on("R2.BkgdA"), Set{"18"});
  EXPECT_EQ(on("1.ME1.PgmA"), Set{"R1.PgmA"});
}

TEST_F(KframeMapTest, FailedBusCreationEndsTheBatchAndTheNextRunsNormally) {
  output("op.7");
  output("op.8");
  // The router full: no output more.
  for (int k = 0; k < ROUTER_IO_CAPACITY + 1; ++k) {
    const std::string name = "F" + std::to_string(k);
    MEMIDX o = NONE;
    qmxtest::captured_stdout([&] { o = add_output(router_, name); });
    if (o == NONE) break;
  }
  sw_.log12 = "<VSrc SType=\"Eng\">40</VSrc><VPE_ID>ME1</VPE_ID><OUT_ID>PgmA</OUT_ID>";
  force("op.7", "X");
  force("op.8", "Y");
  const std::string out = load();
  EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
  EXPECT_EQ(out_index("1.ME1.PgmA"), NONE);
  EXPECT_EQ(on("op.7"), Set{"X"});
  EXPECT_EQ(on("op.8"), Set{"Y"});  // after op.7: the batch ended there
  EXPECT_FALSE(p().tally_changes_inprogress);
  // The next batch, whose sources need no new bus.
  change("<LogicalSourceMap Suite=\"1\"><LogSrc ID=\"12\"><VSrc SType=\"Eng\">40</VSrc></LogSrc></LogicalSourceMap>"
         "<OutputTally><Output OutNum=\"7\" Suite=\"1\" LogSrc=\"12\" Name=\"x\"/>"
         "<Output OutNum=\"8\" Suite=\"2\" LogSrc=\"14\" Name=\"y\"/></OutputTally>\n");
  EXPECT_EQ(on("op.7"), Set{"17"});
  EXPECT_EQ(on("op.8"), Set{"18"});
}

TEST_F(KframeMapTest, StatusLinesForTwoSuitesAndThreeVpes) {
  load();
  const std::vector<std::string> expected = {
      "1/Main      2/Sub       ME inputs   ME outputs  eDPM inputs eDPM outputs",
      "ME1(R1)m    ME2(R2)m    BkgdA       PgmA        DIn1        DOut1",
      "DPM1(D1)e               BkgdB       PvwA",
      "                        KeyA-cut",
  };
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(std::string(kframe_info[3 + k]), expected[k]) << k;
  for (int line = 7; line <= 21; ++line) EXPECT_STREQ(kframe_info[line], "") << line;
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
