// The Sony name store on real routers and signals: I/O events, the sending lists, the
// Sony I/O links, deletions, the traces (output, unsignalled and signalled inputs), the
// signal-round events, the preferences, the disabled store and the debug lines.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/router/rtrdrv_hooks.h"
#include "drivers/router/sonydvss.h"
#include "drivers/router/sonyname.h"
#include "diag/dbgdriver.h"
#include "diag/dbgpage.h"
#include "platform/screen.h"
#include "support/debug_env.h"
#include "support/wait_until.h"
#include "router/rinfo.h"
#include "tally/signals_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using sigtest::NONE;

struct Change {
  bool ok;
  WORD sony;
  std::string name;
  bool output;
  bool operator==(const Change&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Change& c) {
  return os << "{" << c.ok << "," << c.sony << ",\"" << c.name << "\"," << c.output << "}";
}

std::vector<std::string> pages;

class SonyNames : public sigtest::SignalTest {
 protected:
  void SetUp() override {
    SignalTest::SetUp();
    pages.clear();
    rtrdrv_hooks.dbg_page_type_enable = [](const char* name) { pages.emplace_back(name); };
    sonyname_init();
    sony_ = router("SONY");
    router_port_set(sony_, 1, sonyname_init_fnc);
    sigtest::captured_stdout([&] { sonyname_setup(1, sony_, TRUE); });
  }
  void TearDown() override {
    sonyname_enable = FALSE;
    sonyname_init();
    rtrdrv_hooks = rtrdrv_hooks_default;
    SignalTest::TearDown();
  }

  // A label written as the DN / SN messages write it: style A letter, long and short
  // labels; all empty deletes the labels.
  void name_output(const char* io, const char* long_label, const char* short_label = "", const char* style = "") {
    BOOL change = FALSE, deleted = FALSE;
    const bool del = !*long_label && !*short_label;
    _router_output_name("SONY", io, del ? "00" : "01", style, "", short_label, long_label, "", "", &change, &deleted);
  }
  void name_input(const char* router_name, const char* io, const char* long_label, const char* short_label = "",
                  const char* style = "") {
    BOOL change = FALSE, deleted = FALSE;
    const bool del = !*long_label && !*short_label;
    _router_input_name(router_name, io, del ? "00" : "01", style, "", short_label, long_label, "", "", &change,
                       &deleted);
  }
  MEMIDX out_index(const char* io) { return get_router_output_index(sony_, io, 1); }
  MEMIDX in_index(const char* io) { return get_router_input_index(sony_, io, 1); }

  static Change take() {
    Change c{};
    WORD sony = 0xEEEE;
    char name[20];
    memset(name, 'x', sizeof name);
    BOOL output = 2;
    c.ok = sonyname_change_retrieve(0, &sony, name, sizeof name, &output) != FALSE;
    if (c.ok) {
      c.sony = sony;
      c.output = output != FALSE;
      for (size_t i = strlen(name); i < sizeof name; ++i) EXPECT_EQ(name[i], '\0') << "zero-filled";
    }
    c.name = c.ok ? std::string(name, strnlen(name, sizeof name)) : std::string();
    return c;
  }
  static std::vector<Change> take_all() {
    std::vector<Change> out;
    while (sonyname_inpxmt_list.count || sonyname_outxmt_list.count) out.push_back(take());
    return out;
  }
  static WORD word(bool output, MEMIDX io, WORD w) {
    WORD v = 0;
    if (output)
      router_output_info_get(io, w, &v);
    else
      router_input_info_get(io, w, &v);
    return v;
  }
  static std::string stored(bool output, MEMIDX io) {
    char name[SONY_NAMES_SIZE] = {};
    sonyname_retrieve(word(output, io, 0), name, sizeof name);
    return name;
  }

  MEMIDX sony_ = NONE;
};

TEST_F(SonyNames, SetupEnablesTheDebugPageAndSlotZeroIsEmpty) {
  EXPECT_EQ(pages, (std::vector<std::string>{"Sony Names"}));
  EXPECT_EQ(sony_names_used, 1);
  char name[SONY_NAMES_SIZE] = "junk";
  EXPECT_EQ(sonyname_retrieve(0, name, sizeof name), 0);
  EXPECT_STREQ(name, "");
  // Handle 0 always takes a new slot; slot 0 keeps the empty name.
  BOOL change = FALSE;
  const WORD a = sonyname_store(0, "ALPHA", &change);
  EXPECT_TRUE(change);
  const WORD b = sonyname_store(0, "ALPHA", &change);
  EXPECT_NE(a, 0);
  EXPECT_NE(b, a);
  EXPECT_EQ(sonyname_store(a, "ALPHA", &change), a);
  EXPECT_FALSE(change);
  EXPECT_EQ(sonyname_store(a, "BETA", &change), a);
  EXPECT_TRUE(change);
  EXPECT_EQ(sonyname_retrieve(0, name, sizeof name), 0);
  // A short buffer gets what fits and a NUL.
  char small[3];
  EXPECT_EQ(sonyname_retrieve(a, small, sizeof small), 2);
  EXPECT_STREQ(small, "BE");
  // A handle beyond the block is a consistency fault: reported, nothing stored.
  const std::string out = sigtest::captured_stdout([&] { EXPECT_EQ(sonyname_store(sony_names_allocated, "X", &change), 0); });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  EXPECT_FALSE(change);
}

TEST_F(SonyNames, OutputLabelChangeIsDefinedStoredQueuedAndTakenOnceWithItsSonyIo) {
  name_output("OUT5", "CAM 1");
  const MEMIDX o = out_index("OUT5");
  ASSERT_NE(o, NONE);
  EXPECT_TRUE(queueBM_queued(&sonyname_outdef_list, o));
  EXPECT_NE(word(true, o, 0), 0);
  EXPECT_NE(word(true, o, 2), 0);
  EXPECT_EQ(stored(true, o), "CAM 1");
  EXPECT_TRUE(queueBM_queued(&sonyname_outxmt_list, o));
  WORD handle = 0;
  EXPECT_TRUE(sonyname_output_name_retrieve(sony_, "OUT5", &handle, 4));
  EXPECT_EQ(handle, word(true, o, 0));
  EXPECT_EQ(word(true, o, 1), 5);
  EXPECT_EQ(take(), (Change{true, 4, "CAM 1", true}));
  EXPECT_FALSE(take().ok);
  // The same label again queues nothing; a new one queues it again under the same slot.
  const WORD slot = word(true, o, 0);
  name_output("OUT5", "CAM 1");
  EXPECT_EQ(sonyname_outxmt_list.count, 0);
  name_output("OUT5", "CAM 2");
  EXPECT_EQ(word(true, o, 0), slot);
  EXPECT_EQ(take(), (Change{true, 4, "CAM 2", true}));
  // An output named by the configuration alone (style of the configured name) is not
  // defined; an unknown device name writes nothing.
  name_output("OUT6", "PLAIN", "", "0");
  EXPECT_FALSE(queueBM_queued(&sonyname_outdef_list, out_index("OUT6")));
  EXPECT_FALSE(sonyname_output_name_retrieve(sony_, "NOPE", &handle, 1));
  EXPECT_FALSE(sonyname_logical_output_store(sony_, "NOPE", 1, TRUE));
  EXPECT_TRUE(sonyname_logical_output_store(sony_, "OUT5", 9, FALSE));
  EXPECT_EQ(word(true, o, 1), 0);
}

TEST_F(SonyNames, AChangeWithoutSonyIoIsDropped) {
  name_output("OUT1", "NO LINK");
  EXPECT_FALSE(take().ok);
  EXPECT_EQ(sonyname_outxmt_list.count, 0);
}

TEST_F(SonyNames, InputsGoBeforeOutputs) {
  name_output("OUT1", "DEST");
  name_input("SONY", "IN1", "SOURCE");
  ASSERT_TRUE(sonyname_logical_output_store(sony_, "OUT1", 0, TRUE));
  ASSERT_TRUE(sonyname_logical_input_store(sony_, "IN1", 2));
  EXPECT_EQ(take_all(), (std::vector<Change>{{true, 2, "SOURCE", false}, {true, 0, "DEST", true}}));
}

TEST_F(SonyNames, ADeletedInputNameGivesOneEmptyChangeThenIsFinished) {
  name_input("SONY", "IN3", "VTR");
  const MEMIDX in = in_index("IN3");
  ASSERT_NE(in, NONE);
  ASSERT_TRUE(sonyname_logical_input_store(sony_, "IN3", 7));
  EXPECT_EQ(take(), (Change{true, 7, "VTR", false}));
  name_input("SONY", "IN3", "");  // the labels deleted
  name_input("SONY", "IN3", "");  // and a second notice of it
  EXPECT_EQ(take_all(), (std::vector<Change>{{true, 7, "", false}}));
  EXPECT_EQ(word(false, in, 0), 0);
  EXPECT_TRUE(queueBM_queued(&sonyname_inpdel_list, in));
  name_input("SONY", "IN3", "");  // after the empty name was taken: nothing more
  EXPECT_EQ(sonyname_inpxmt_list.count, 0);
  // The driver's handles of Sony source 7 and of Sony destination 7.
  SonySourceName[7] = 0x55;
  SonyDestName[7] = 0x66;
  sonyname_delete_check(sony_);
  for (WORD w = 0; w < 4; ++w) EXPECT_EQ(word(false, in, w), 0) << w;
  EXPECT_FALSE(queueBM_queued(&sonyname_inpdef_list, in));
  EXPECT_EQ(sonyname_inpdef_list.count, 0);
  EXPECT_EQ(SonySourceName[7], 0);     // the source's handle cleared
  EXPECT_EQ(SonyDestName[7], 0x66);    // the destination of that number untouched
}

TEST_F(SonyNames, ADeletedOutputNameIsFinishedWithTheDestinationClear) {
  name_output("OUT2", "MON");
  name_output("OUT3", "KEEP");
  ASSERT_TRUE(sonyname_logical_output_store(sony_, "OUT2", 11, TRUE));
  ASSERT_TRUE(sonyname_logical_output_store(sony_, "OUT3", 12, TRUE));
  take_all();
  name_output("OUT2", "");
  EXPECT_EQ(take_all(), (std::vector<Change>{{true, 11, "", true}}));
  SonyDestName[11] = 0x11;
  SonyDestName[12] = 0x12;
  SonySourceName[11] = 0x13;
  sonyname_delete_check(sony_);
  EXPECT_EQ(SonyDestName[11], 0);  // the destination's handle cleared
  EXPECT_EQ(SonyDestName[12], 0x12);
  EXPECT_EQ(SonySourceName[11], 0x13);
  EXPECT_FALSE(queueBM_queued(&sonyname_outdef_list, out_index("OUT2")));
  EXPECT_TRUE(queueBM_queued(&sonyname_outdef_list, out_index("OUT3")));  // the other stays
  // Named again: defined anew, with a slot of its own.
  name_output("OUT2", "MON 2");
  EXPECT_TRUE(queueBM_queued(&sonyname_outdef_list, out_index("OUT2")));
  EXPECT_EQ(stored(true, out_index("OUT2")), "MON 2");
}

// Regression: a slot keeps 16 characters, so a longer name never equalled its stored
// copy and was queued again at every general evaluation.
TEST_F(SonyNames, ALongNameIsStoredAsItsFirst16AndQueuedOnce) {
  name_output("OUT1", "ABCDEFGHIJKLMNOPQRST");  // 20 characters
  const MEMIDX o = out_index("OUT1");
  ASSERT_TRUE(sonyname_logical_output_store(sony_, "OUT1", 3, TRUE));
  EXPECT_EQ(stored(true, o), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(take_all(), (std::vector<Change>{{true, 3, "ABCDEFGHIJKLMNOP", true}}));
  for (int i = 0; i < 3; ++i) {
    sonyname_output_trace();
    sonyname_input_trace();
  }
  EXPECT_EQ(sonyname_outxmt_list.count, 0);
}

TEST_F(SonyNames, OutputTraceStoresAChangedPreferredName) {
  name_output("OUT1", "FIRST");
  const MEMIDX o = out_index("OUT1");
  take_all();
  // A label written by a driver, not through the name messages: no event reaches the
  // store; the trace at the next general evaluation finds it.
  set_router_output_name(o, "", "SECOND");
  EXPECT_EQ(sonyname_outxmt_list.count, 0);
  sonyname_output_trace();
  EXPECT_EQ(stored(true, o), "SECOND");
  EXPECT_TRUE(queueBM_queued(&sonyname_outxmt_list, o));
}

// Regression: every delete and rename took a new slot, none was ever freed, and at
// 0xFFFD slots each store became a FATAL report.
TEST_F(SonyNames, DeleteAndRenameCyclesKeepTheSlotsBounded) {
  ASSERT_NE((name_output("OUT1", "START"), out_index("OUT1")), NONE);
  ASSERT_TRUE(sonyname_logical_output_store(sony_, "OUT1", 1, TRUE));
  for (int i = 0; i < 10000; ++i) {
    name_output("OUT1", "");
    ASSERT_EQ(take(), (Change{true, 1, "", true})) << i;
    if (i % 2) sonyname_delete_check(sony_);  // finished or not before the rename
    name_output("OUT1", ("N" + std::to_string(i)).c_str());
    sonyname_logical_output_store(sony_, "OUT1", 1, TRUE);
    ASSERT_EQ(take(), (Change{true, 1, "N" + std::to_string(i), true})) << i;
  }
  EXPECT_LE(sony_names_used, 3);
  EXPECT_LE(sony_names_allocated, SONY_NAMES_BLOCK);
  EXPECT_EQ(sonyname_outdef_list.count, 1);
}

// The Sony router's input IN1 is fed by signal "S" (a DS record) from output SO1 of
// router SRC, where input SI1 ("VT LONG", short "VT1") is routed to SO1.
class SonyNamesSignals : public SonyNames {
 protected:
  void SetUp() override {
    SonyNames::SetUp();
    src_ = router("SRC");
    src_out_ = output(src_, "SO1");
    src_in_ = input(src_, "SI1");
    name_input("SRC", "SI1", "VT LONG", "VT1");
    route(src_, src_out_, src_in_);
    name_input("SONY", "IN1", "OWN NAME", "OWN");
    in1_ = in_index("IN1");
    ASSERT_NE(in1_, NONE);
    ASSERT_TRUE(sonyname_logical_input_store(sony_, "IN1", 5));
    EXPECT_EQ(take_all(), (std::vector<Change>{{true, 5, "OWN NAME", false}}));
    ASSERT_TRUE(ds(sigtest::ds_body("S", '0', "SRC", "SO1", {{"SONY", "IN1"}})));
    ASSERT_NE(router_input_signal(in1_), NONE);
    EXPECT_EQ(sonyname_sigproc_list.count, 0);  // the record's round ended (event 16)
    take_all();
  }
  MEMIDX src_ = NONE, src_out_ = NONE, src_in_ = NONE, in1_ = NONE;
};

TEST_F(SonyNamesSignals, SourceStyleSendsTheTracedSourcesPreferredName) {
  name_input("SONY", "IN1", "OWN 2", "OWN");  // a label of its own is not stored: it has a signal
  EXPECT_EQ(sonyname_inpxmt_list.count, 0);
  sonyname_input_trace();
  EXPECT_EQ(stored(false, in1_), "VT LONG");
  EXPECT_EQ(take_all(), (std::vector<Change>{{true, 5, "VT LONG", false}}));
  sonyname_input_trace();  // unchanged: nothing queued
  EXPECT_EQ(sonyname_inpxmt_list.count, 0);
  name_input("SRC", "SI1", "VT OTHER", "VT1");
  sonyname_input_trace();
  EXPECT_EQ(take_all(), (std::vector<Change>{{true, 5, "VT OTHER", false}}));
}

// Regression: the traced name was compared with the source's preferred name whatever
// the style, so in "Input" style a source whose preferred name differs from the one
// sent was queued again at every general evaluation.
TEST_F(SonyNamesSignals, InputStyleSendsTheSourcesNameInTheInputsOwnStyle) {
  sigtest::captured_stdout([] { router_prefs_save(SYSVAR_TYPE{}, "SONY", "style=I;"); });
  EXPECT_FALSE(sonyname_source_style);
  take_all();
  name_input("SONY", "IN1", "", "OWN", "2");  // its own preferred name is the short label
  sonyname_input_trace();
  EXPECT_EQ(stored(false, in1_), "VT1");  // the source's short label
  EXPECT_EQ(take_all(), (std::vector<Change>{{true, 5, "VT1", false}}));
  sonyname_input_trace();
  EXPECT_EQ(sonyname_inpxmt_list.count, 0);
}

TEST_F(SonyNamesSignals, SignalRoundEventsTakeOrEmptyTheProcessingList) {
  sonyname_input_trace();
  take_all();
  sonyname_init_fnc(1, sony_, in1_, RIOE_SIGNAL_CREATE);
  EXPECT_EQ(sonyname_sigproc_list.count, 1);
  sonyname_init_fnc(1, sony_, NONE, RIOE_SIGNAL_ERROR);  // event 17 empties it
  EXPECT_EQ(sonyname_sigproc_list.count, 0);
  EXPECT_EQ(sonyname_inpxmt_list.count, 0);
  sonyname_init_fnc(1, sony_, in1_, RIOE_SIGNAL_CREATE);
  sonyname_init_fnc(1, sony_, NONE, RIOE_SIGNAL_END);  // event 16 takes it: the input's own name
  EXPECT_EQ(sonyname_sigproc_list.count, 0);
  EXPECT_EQ(take_all(), (std::vector<Change>{{true, 5, "OWN NAME", false}}));
  sonyname_input_trace();  // and the trace gives the traced name back
  EXPECT_EQ(take_all(), (std::vector<Change>{{true, 5, "VT LONG", false}}));
}

// Regression: when the signal went, the input's own name was stored without being
// queued, and the router went on showing the traced source's name for good (the
// trace then found nothing changed).
TEST_F(SonyNamesSignals, ADeletedSignalSendsTheInputsOwnNameAgain) {
  sonyname_input_trace();
  EXPECT_EQ(take_all(), (std::vector<Change>{{true, 5, "VT LONG", false}}));
  ASSERT_TRUE(ds(sigtest::ds_body("S", '0', "", "", {})));
  EXPECT_EQ(router_input_signal(in1_), NONE);
  EXPECT_EQ(stored(false, in1_), "OWN NAME");
  EXPECT_EQ(take_all(), (std::vector<Change>{{true, 5, "OWN NAME", false}}));
  sonyname_input_trace();
  EXPECT_EQ(sonyname_inpxmt_list.count, 0);
}

TEST_F(SonyNames, StoredPreferencesRereadEveryName) {
  name_output("OUT1", "D1");
  name_input("SONY", "IN1", "S1");
  name_input("SONY", "IN2", "S2");
  ASSERT_TRUE(sonyname_logical_output_store(sony_, "OUT1", 1, TRUE));
  ASSERT_TRUE(sonyname_logical_input_store(sony_, "IN1", 1));
  ASSERT_TRUE(sonyname_logical_input_store(sony_, "IN2", 2));
  take_all();
  // Labels written without a name notice; the preferences' event (20) re-reads them all.
  set_router_output_name(out_index("OUT1"), "", "D1 NEW");
  set_router_input_name(in_index("IN2"), "", "S2 NEW");
  sigtest::captured_stdout([] { router_prefs_save(SYSVAR_TYPE{}, "SONY", "namelevel=V;"); });
  EXPECT_STREQ(sonyname_txname_level, "V");
  EXPECT_EQ(sonyname_sigproc_list.count, 0);
  EXPECT_EQ(take_all(), (std::vector<Change>{{true, 2, "S2 NEW", false}, {true, 1, "D1 NEW", true}}));
}

TEST_F(SonyNames, PreferencesAreReadFromTheRoutersText) {
  struct Case {
    const char* text;
    std::vector<WORD> order;
    const char* level;
    bool source_style;
  };
  const Case cases[] = {
      {"namepref=NN;", {1, 0, 1, 0}, "", true},
      {"namepref=NNL;", {1, 0, 1, 0}, "", true},  // a fifth entry is ignored
      {"NAMEPREF=ls;", {3, 2}, "", true},
      {"namelevel=VIDEO;", {3, 2, 1, 0}, "VIDEO", true},
      {"namelevel=ABCDEFGHIJKLMNOPQRST;style=i", {3, 2, 1, 0}, "ABCDEFGHIJKLMNOP", false},
      {"style=I;", {3, 2, 1, 0}, "", false},
      {"style=Source;namepref=S", {2}, "", true},
      {"", {3, 2, 1, 0}, "", true},
  };
  const BOOL saved_stamp = dbg_printf_timestamp;
  dbg_printf_timestamp = FALSE;
  for (const Case& c : cases) {
    const std::string out = sigtest::captured_stdout([&] { router_prefs_save(SYSVAR_TYPE{}, "SONY", c.text); });
    std::vector<WORD> order(sonyname_txname_prefs, sonyname_txname_prefs + sonyname_txname_prefs_count);
    EXPECT_EQ(order, c.order) << c.text;
    EXPECT_STREQ(sonyname_txname_level, c.level) << c.text;
    EXPECT_EQ(sonyname_source_style != FALSE, c.source_style) << c.text;
    std::string line = "\nSonyNamePrefs=";
    for (size_t i = 0; i < c.order.size(); ++i) line += std::to_string(c.order[i]) + (i + 1 < c.order.size() ? "," : "");
    line += std::string(" SonyNameLevel=") + c.level + " SonyNameStyle=" + (c.source_style ? "Source" : "Input");
    EXPECT_NE(out.find(line), std::string::npos) << c.text << "\n" << out;
  }
  dbg_printf_timestamp = saved_stamp;
}

TEST_F(SonyNames, ADisabledStoreDoesNothing) {
  sonyname_enable = FALSE;
  name_output("OUT1", "NAME");
  name_input("SONY", "IN1", "NAME");
  EXPECT_EQ(sonyname_outdef_list.count, 0);
  EXPECT_EQ(sonyname_inpdef_list.count, 0);
  sonyname_enable = TRUE;
  name_output("OUT2", "NAME");
  ASSERT_TRUE(sonyname_logical_output_store(sony_, "OUT2", 1, TRUE));
  sonyname_enable = FALSE;
  EXPECT_FALSE(take().ok);
  EXPECT_EQ(sonyname_outxmt_list.count, 1);  // still waiting for an enabled store
  set_router_output_name(out_index("OUT2"), "", "CHANGED");
  sonyname_output_trace();
  sonyname_input_trace();
  EXPECT_EQ(stored(true, out_index("OUT2")), "NAME");
}

TEST_F(SonyNames, WalkersAndDebugLines) {
  name_output("OUT1", "ONE");
  name_output("OUT2", "TWO");
  ASSERT_TRUE(sonyname_logical_output_store(sony_, "OUT1", 0, TRUE));
  WORD current = 0, next = 0, io = 0;
  char name[SONY_NAMES_SIZE];
  EXPECT_EQ(sonyname_output_retrieve(TRUE, &current, &next, sony_, &io, name, sizeof name), SNYNAMELIST_READY);
  EXPECT_STREQ(name, "ONE");
  EXPECT_EQ(io, 0);
  EXPECT_EQ(sonyname_output_retrieve(FALSE, &current, &next, sony_, &io, name, sizeof name), SNYNAMELIST_ERROR);
  EXPECT_EQ(sonyname_output_retrieve(FALSE, &current, &next, sony_, &io, name, sizeof name), SNYNAMELIST_END);
  EXPECT_EQ(sonyname_input_retrieve(TRUE, &current, &next, sony_, &io, name, sizeof name), SNYNAMELIST_NULL);

  char line[120];
  sonynames_dump(line, sizeof line, 1);
  EXPECT_EQ(std::string(line), "001: " + std::string("ONE") + std::string(37, ' '));
  sonynames_dump(line, sizeof line, 50);
  EXPECT_STREQ(line, "050: <unused>");
  const MEMIDX o1 = out_index("OUT1"), o2 = out_index("OUT2");
  EXPECT_FALSE(sonynames_dest_deflist_dump(line, sizeof line, 1));
  char want[120];
  snprintf(want, sizeof want, "%03d: %-20s nmhdl=%d SonyIO=1 DefQidx=%d ", o1, "OUT1", word(true, o1, 0),
           word(true, o1, 2));
  EXPECT_STREQ(line, want);
  EXPECT_TRUE(sonynames_dest_deflist_dump(line, sizeof line, 2));
  snprintf(want, sizeof want, "%03d: %-20s nmhdl=%d SonyIO=0 DefQidx=%d ", o2, "OUT2", word(true, o2, 0),
           word(true, o2, 2));
  EXPECT_STREQ(line, want);
  EXPECT_TRUE(sonynames_dest_deflist_dump(line, sizeof line, 5));  // past the end: the last
  EXPECT_STREQ(line, want);
  line[0] = 'x';
  EXPECT_FALSE(sonynames_dest_deflist_dump(line, sizeof line, 0));
  EXPECT_STREQ(line, "");
  EXPECT_TRUE(sonynames_source_deflist_dump(line, sizeof line, 1));  // empty list
}

// The "Sony Names" debug page: each mode's line for an index, and the definition
// lists of modes 1 and 2 ending the page after their last entry.
TEST_F(SonyNames, DebugPageStopsAtTheEndOfTheDefinitionLists) {
  name_output("OUT1", "ONE");
  name_output("OUT2", "TWO");
  ASSERT_TRUE(sonyname_logical_output_store(sony_, "OUT1", 0, TRUE));
  char line[256], want[256];
  const struct {
    WORD mode;
    WORD index;
    BOOL end;
  } cases[] = {{0, 1, FALSE}, {1, 1, TRUE}, {2, 0, FALSE}, {2, 1, FALSE}, {2, 2, TRUE}, {3, 1, FALSE}, {4, 1, FALSE}};
  for (const auto& c : cases) {
    EXPECT_EQ(dbg_sonynames_line(c.mode, c.index, line, sizeof line), c.end) << c.mode << "/" << c.index;
    switch (c.mode) {
      case 0: sonynames_dump(want, sizeof want, c.index); break;
      case 1: sonynames_source_deflist_dump(want, sizeof want, c.index); break;
      case 2: sonynames_dest_deflist_dump(want, sizeof want, c.index); break;
      case 3: sony_source_name_handles_dump(want, sizeof want, c.index); break;
      default: sony_dest_name_handles_dump(want, sizeof want, c.index); break;
    }
    EXPECT_STREQ(line, want) << c.mode << "/" << c.index;
  }

  // The page in mode 2: index 0 empty, the two outputs, then nothing.
  qmxtest::ScreenOn screen;
  const BOOL saved_vga = vga_output;
  vga_output = FALSE;
  dbgpage_reset();
  scr_clear_screen();
  page_type = DBG_SCREEN_DUMP_SONYNAMES;
  display_mode = 2;
  std::thread task(dbg_data_task_turn);
  const DWORD start = dbg_page_passes;
  EXPECT_TRUE(qmxtest::wait_until([&] { return dbg_page_passes - start > 2; }));
  auto row = [](WORD r) {
    std::string s(SCREEN_COLS, ' ');
    video_read(s.data(), nullptr, r, 0, SCREEN_COLS);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(row(0).find("Sony Names - OutputQueue"), 0u) << row(0);
  EXPECT_EQ(row(2), "");
  sonynames_dest_deflist_dump(want, sizeof want, 1);
  EXPECT_EQ(row(3), std::string(want).substr(0, std::string(want).find_last_not_of(' ') + 1));
  sonynames_dest_deflist_dump(want, sizeof want, 2);
  EXPECT_EQ(row(4), std::string(want).substr(0, std::string(want).find_last_not_of(' ') + 1));
  for (WORD r = 5; r < 23; ++r) EXPECT_EQ(row(r), "") << r;
  page_type = 0;
  task.join();
  dbgpage_reset();
  vga_output = saved_vga;
}

}  // namespace

}  // namespace QMX_UNITY_ID
