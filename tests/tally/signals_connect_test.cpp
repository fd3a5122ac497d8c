// Connect and disconnect operations, the router's calls on teardown, the on-air bits
// of program signals, flags, clean-up and the snapshot slot.
#include <algorithm>
#include <functional>

#include "signals_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sigtest;

class SignalConnect : public SignalTest {
 protected:
  void SetUp() override {
    SignalTest::SetUp();
    src_ = router("SRC1");
    dst_ = router("DST1");
    out_ = output(src_, "OUT1");
    out2_ = output(src_, "OUT2");
    in_ = input(dst_, "IN1");
  }
  MEMIDX src_ = NONE, dst_ = NONE, out_ = NONE, out2_ = NONE, in_ = NONE;
};

TEST_F(SignalConnect, ConnectByNamesCreatesTheInput) {
  signal_connect("S", "SRC1", "OUT1", 0, "DST1", "NEWIN", 0);
  const MEMIDX s = signal("S");
  ASSERT_NE(s, NONE);
  const MEMIDX made = get_router_input_index(dst_, "NEWIN", 1);
  ASSERT_NE(made, NONE);
  EXPECT_EQ(destinations(s), (std::vector<MEMIDX>{made}));
  EXPECT_EQ(router_input_signal(made), s);
  EXPECT_EQ(signal_output(s), out_);
  EXPECT_EQ(signal_router(s), src_);
  EXPECT_TRUE(signal_events().empty());  // connects raise no I/O events
  // Unknown routers or source output: the signal is had, nothing is linked.
  signal_connect("T", "NOSUCH", "OUT1", 0, "DST1", "IN1", 0);
  signal_connect("T", "SRC1", "NOOUT", 0, "DST1", "IN1", 0);
  EXPECT_TRUE(destinations(signal("T")).empty());
  EXPECT_EQ(router_input_signal(in_), NONE);
}

TEST_F(SignalConnect, RepeatedConnectsKeepOneReference) {
  for (int i = 0; i < 1000; ++i) signal_connect("S", "SRC1", "OUT1", 0, "DST1", "IN1", 0);
  EXPECT_EQ(destinations(signal("S")), (std::vector<MEMIDX>{in_}));
  for (int i = 0; i < 10; ++i) signal_connect_by_index("S", src_, out_, in_);
  EXPECT_EQ(destinations(signal("S")).size(), 1u);
}

TEST_F(SignalConnect, RemovingTheStaleSignalLeavesTheInputWithTheNewOne) {
  signal_connect("A", "SRC1", "OUT1", 0, "DST1", "IN1", 0);
  signal_connect("B", "SRC1", "OUT2", 0, "DST1", "IN1", 0);
  EXPECT_TRUE(destinations(signal("A")).empty());  // A's reference went with the move
  EXPECT_EQ(router_input_signal(in_), signal("B"));
  char name[] = "A";
  signal_message_remove(name, nullptr, 0);
  EXPECT_EQ(signal("A"), NONE);
  EXPECT_EQ(router_input_signal(in_), signal("B"));
  // Directly: a disconnect of a signal that does not feed the input leaves it alone.
  MEMIDX c = NONE;
  ASSERT_EQ(get_signal_index("C", &c), RETVAL_CREATED);
  signal_destination_disconnect(c, in_);
  EXPECT_EQ(router_input_signal(in_), signal("B"));
}

TEST_F(SignalConnect, Connect2ResetsThenAddsDestinations) {
  const MEMIDX in2 = input(dst_, "IN2");
  MEMIDX s = NONE, r = NONE, o = NONE;
  signal_connect2("K", "SRC1", "MIXOUT", "DST1", "IN1", TRUE, &s, &r, &o);
  signal_connect2(nullptr, nullptr, nullptr, "DST1", "IN2", TRUE, &s, &r, &o);
  ASSERT_NE(s, NONE);
  EXPECT_EQ(r, src_);
  const MEMIDX mixer = get_router_output_index(src_, "MIXOUT", 1);
  EXPECT_EQ(o, mixer);
  EXPECT_EQ(destinations(s), (std::vector<MEMIDX>{in_, in2}));
  EXPECT_EQ(signal_output(s), mixer);
  // Named again with an empty destination: every destination goes, the source stays.
  signal_connect2("K", "SRC1", "MIXOUT", "", "", TRUE, &s, &r, &o);
  EXPECT_TRUE(destinations(s).empty());
  EXPECT_EQ(router_input_signal(in_), NONE);
  EXPECT_EQ(signal_output(s), mixer);
}

TEST_F(SignalConnect, DisconnectCases) {
  signal_disconnect("UNKNOWN", "DST1", "IN1", 1);
  const MEMIDX u = signal("UNKNOWN");
  ASSERT_NE(u, NONE);  // left as an empty signal
  EXPECT_EQ(signal_output(u), NONE);
  const MEMIDX in2 = input(dst_, "IN2");
  signal_connect("S", "SRC1", "OUT1", 0, "DST1", "IN1", 0);
  signal_connect("S", "SRC1", "OUT1", 0, "DST1", "IN2", 0);
  signal_disconnect_by_index("S", in2);
  EXPECT_EQ(destinations(signal("S")), (std::vector<MEMIDX>{in_}));
  EXPECT_EQ(signal_output(signal("S")), NONE);  // the source goes too
  EXPECT_EQ(router_input_signal(in2), NONE);
  signal_connect("S", "SRC1", "OUT1", 0, "DST1", "IN2", 0);
  signal_disconnect("S", nullptr, nullptr, 1);
  EXPECT_TRUE(destinations(signal("S")).empty());
  EXPECT_EQ(router_input_signal(in_), NONE);
  // The null signal is reported and changes nothing.
  signal_destination_disconnect(NONE, in_);
}

TEST_F(SignalConnect, ReferenceFindAndRouterTeardown) {
  const MEMIDX in2 = input(dst_, "IN2");
  signal_connect("S", "SRC1", "OUT1", 0, "DST1", "IN1", 0);
  signal_connect("S", "SRC1", "OUT1", 0, "DST1", "IN2", 0);
  MEMIDX found = NONE;
  ASSERT_TRUE(signal_reference_find(signal("S"), &found));
  EXPECT_EQ(found, in2);  // the last destination
  // The router reaches it through its hook row.
  EXPECT_TRUE(router_hooks.signal_reference_find(signal("S"), &found));
  // Destroying an input or its router disconnects it.
  router_input_destroy(dst_, in2);
  EXPECT_EQ(destinations(signal("S")), (std::vector<MEMIDX>{in_}));
  router_destroy(dst_);
  EXPECT_TRUE(destinations(signal("S")).empty());
  EXPECT_FALSE(signal_reference_find(signal("S"), &found));
}

TEST_F(SignalConnect, ProgramBitsExhaustedAndReleasedOnce) {
  std::vector<MEMIDX> signals;
  for (int i = 0; i < 16; ++i) {
    const std::string name = "P" + std::to_string(i);
    ASSERT_TRUE(ds(ds_body(name, '1', "SRC1", "O" + std::to_string(i), {})));
    signals.push_back(signal(name.c_str()));
    EXPECT_EQ(signal_onair_bit(signals.back()), i);
  }
  ASSERT_TRUE(ds(ds_body("P16", '1', "SRC1", "O16", {})));
  const MEMIDX extra = signal("P16");
  EXPECT_EQ(signal_onair_bit(extra), NONE);
  EXPECT_TRUE(router_output_status_required(signal_output(extra)));
  // Removed and applied again: no bit freed, none handed out twice.
  for (int round = 0; round < 3; ++round) {
    signal_remove(signal("P16"));
    ASSERT_TRUE(ds(ds_body("P16", '1', "SRC1", "O16", {})));
    EXPECT_EQ(signal_onair_bit(signal("P16")), NONE);
    EXPECT_EQ(onair_free_bits(0), 0);
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(onair_bit_signal(static_cast<WORD>(i)), signals[i]);
  // A freed bit is the next one handed out.
  signal_remove(signals[5]);
  ASSERT_TRUE(ds(ds_body("P17", '1', "SRC1", "O17", {})));
  EXPECT_EQ(signal_onair_bit(signal("P17")), 5);
  // A bit outside its kind, or not owned, is refused.
  EXPECT_FALSE(onair_output_delete(0, 0xFFFF, extra));
  EXPECT_FALSE(onair_output_delete(0, 16, extra));
  EXPECT_FALSE(onair_output_delete(1, 3, extra));
  EXPECT_FALSE(onair_output_delete(0, 3, extra));
  EXPECT_EQ(onair_bit_signal(3), signals[3]);
}

TEST_F(SignalConnect, FlagsCleanupNamesAndSnapshot) {
  EXPECT_EQ(signal_flag_update("F", 1, 1), 0u);
  EXPECT_EQ(signal_flag_update("F", 1, 0), 1u);
  signal_cleanup("F");  // no source, no references
  EXPECT_EQ(signal("F"), NONE);
  signal_connect("G", "SRC1", "OUT1", 0, "DST1", "IN1", 0);
  signal_cleanup("G");
  EXPECT_NE(signal("G"), NONE);
  char name[21];
  EXPECT_TRUE(get_signal_name(name, sizeof name, signal("G")));
  EXPECT_STREQ(name, "G");
  char small[1];
  EXPECT_EQ(get_signal_name2(small, sizeof small, signal("G")), 0);
  EXPECT_FALSE(get_signal_name(name, sizeof name, NONE));
  signal_copy(signal("G"));
  EXPECT_TRUE(signal_copy_compare(signal("G")));
  signal_connect("G", "SRC1", "OUT1", 0, "DST1", "IN2", 0);
  EXPECT_FALSE(signal_copy_compare(signal("G")));
  signal_copy_delete();
  const std::string dump = captured_stdout([] { dump_signals(); });
  EXPECT_NE(dump.find("G type 0"), std::string::npos) << dump;
  // Only configured names are shown; these I/Os have device names alone.
  EXPECT_NE(dump.find("output SRC1::"), std::string::npos) << dump;
  EXPECT_EQ(count_of(dump, "input DST1::Unknown router input"), 2u) << dump;
}

TEST_F(SignalConnect, ProjectFileReaderListsOriginsAndEnds) {
  ASSERT_TRUE(ds(ds_body("PF", '2', "SRC1", "OUT1", {{"DST1", "IN1"}})));
  signal_flag_update("HIDDEN", 1, 1);
  struct Seen {
    std::string name, origin;
    WORD type, flags;
    std::vector<std::string> ends;
  };
  std::vector<Seen> seen;
  qmv_signals(
      [](const QMV_SIGNAL* item, void* ctx) {
        Seen s{item->name, item->router_name ? std::string(item->router_name) + "::" + item->output_name : "",
               item->type, item->flags, {}};
        for (WORD i = 0; i < item->end_count; ++i)
          s.ends.push_back(std::string(item->ends[i].router_name) + "::" + item->ends[i].input_name);
        static_cast<std::vector<Seen>*>(ctx)->push_back(s);
      },
      &seen);
  ASSERT_EQ(seen.size(), 2u);
  if (seen[0].name != "PF") std::swap(seen[0], seen[1]);
  EXPECT_EQ(seen[0].name, "PF");
  EXPECT_EQ(seen[0].origin, "SRC1::OUT1");
  EXPECT_EQ(seen[0].type, 18);
  EXPECT_EQ(seen[0].ends, (std::vector<std::string>{"DST1::IN1"}));
  EXPECT_EQ(seen[1].name, "HIDDEN");
  EXPECT_EQ(seen[1].flags, 1);
  EXPECT_EQ(seen[1].origin, "");
}

// A name longer than a signal name is refused on every path that takes one, with one
// WARNING naming it: a name sharing its first 20 characters with a signal never
// reaches that signal (tally would otherwise follow the wrong source).
TEST_F(SignalConnect, OverLongNamesAreRefusedNeverJoinedToTheSignalOfTheirFirstCharacters) {
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  ASSERT_EQ(twenty.size(), SIGNAL_NAME_MAX);
  struct NameCase {
    const char* what;
    std::string name;
    bool accepted;
  };
  const NameCase names[] = {
      {"20 characters, another name", "ABCDEFGHIJKLMNOPQRSX", true},
      {"21 characters, the first 20 shared", twenty + "U", false},
      {"40 characters, the first 20 shared", twenty + std::string(20, 'V'), false},
  };
  struct Operation {
    const char* what;
    std::function<void(const std::string&, MEMIDX in)> connect;
  };
  const Operation operations[] = {
      {"signal_connect", [](const std::string& n, MEMIDX) { signal_connect(n.c_str(), "SRC1", "OUT2", 0, "DST1", "IN2", 0); }},
      {"signal_connect_by_index",
       [this](const std::string& n, MEMIDX in) { signal_connect_by_index(n.c_str(), src_, out2_, in); }},
      {"signal_connect2",
       [](const std::string& n, MEMIDX) {
         MEMIDX s = NONE, r = NONE, o = NONE;
         signal_connect2(n.c_str(), "SRC1", "OUT2", "DST1", "IN2", TRUE, &s, &r, &o);
       }},
  };
  const MEMIDX in2 = input(dst_, "IN2");
  for (const Operation& op : operations) {
    for (const NameCase& c : names) {
      SCOPED_TRACE(std::string(op.what) + ": " + c.what);
      signal_connect(twenty.c_str(), "SRC1", "OUT1", 0, "DST1", "IN1", 0);
      const MEMIDX first = signal(twenty.c_str());
      ASSERT_NE(first, NONE);
      const std::string out = captured_stdout([&] { op.connect(c.name, in2); });
      // The 20-character signal keeps its source and its one destination.
      EXPECT_EQ(signal_output(first), out_);
      EXPECT_EQ(destinations(first), (std::vector<MEMIDX>{in_}));
      if (c.accepted) {
        EXPECT_NE(signal(c.name.c_str()), NONE);
        EXPECT_NE(signal(c.name.c_str()), first);
        EXPECT_EQ(router_input_signal(in2), signal(c.name.c_str()));
        EXPECT_EQ(count_of(out, "WARNING"), 0u) << out;
      } else {
        EXPECT_EQ(signal(c.name.c_str()), NONE);
        EXPECT_EQ(router_input_signal(in2), NONE);
        EXPECT_EQ(count_of(out, "WARNING"), 1u) << out;
        EXPECT_NE(out.find(c.name), std::string::npos) << out;
        MEMIDX s = NONE;
        const std::string again = captured_stdout([&] { EXPECT_EQ(get_signal_index(c.name.c_str(), &s), RETVAL_FAIL); });
        EXPECT_EQ(count_of(again, "WARNING"), 1u) << again;
        EXPECT_EQ(signal_find(c.name.c_str(), &s), RETVAL_FAIL);
      }
      for (WORD s = 0; array_scan2(atp_signal, &s); ++s) signal_remove(s);
      ASSERT_EQ(router_input_signal(in2), NONE);
    }
  }
}

// ---- The source's removal reaches every signal started there ----

// The ways a signal gets its source: each connect operation and a DS record, each making
// signal S from SRC1's output OUT1 to DST1's input IN1.
struct SourceWay {
  const char* name;
  std::function<void(MEMIDX src, MEMIDX out, MEMIDX in)> connect;
};
const SourceWay kSourceWays[] = {
    {"signal_connect", [](MEMIDX, MEMIDX, MEMIDX) { signal_connect("S", "SRC1", "OUT1", 0, "DST1", "IN1", 0); }},
    {"signal_connect2",
     [](MEMIDX, MEMIDX, MEMIDX) {
       MEMIDX s = NONE, r = NONE, o = NONE;
       signal_connect2("S", "SRC1", "OUT1", "DST1", "IN1", TRUE, &s, &r, &o);
     }},
    {"signal_connect2 and a further destination",
     [](MEMIDX, MEMIDX, MEMIDX) {
       MEMIDX s = NONE, r = NONE, o = NONE;
       signal_connect2("S", "SRC1", "OUT1", "DST1", "IN1", TRUE, &s, &r, &o);
       signal_connect2(nullptr, nullptr, nullptr, "DST1", "IN9", TRUE, &s, &r, &o);
     }},
    {"signal_connect_by_index", [](MEMIDX src, MEMIDX out, MEMIDX in) { signal_connect_by_index("S", src, out, in); }},
    {"DS record",
     [](MEMIDX, MEMIDX, MEMIDX) {
       std::string body = ds_body("S", '0', "SRC1", "OUT1", {{"DST1", "IN1"}});
       ASSERT_TRUE(_signal_create(body.data(), nullptr, static_cast<WORD>(body.size()), 1, 255));
     }},
};

// The project file's view of signal S: its origin ("" none), and whether S is listed.
std::string project_origin(bool* listed) {
  struct View {
    std::string origin;
    bool listed = false;
  } view;
  qmv_signals(
      [](const QMV_SIGNAL* item, void* ctx) {
        auto* v = static_cast<View*>(ctx);
        if (std::string(item->name) != "S") return;
        v->listed = true;
        if (item->router_name) v->origin = std::string(item->router_name) + "::" + item->output_name;
      },
      &view);
  *listed = view.listed;
  return view.origin;
}

// SRC1 removed: S has no source left (its destination stays), and neither the project
// file's reader nor the web console's text nor the dump meets the removed router's
// records once another router has taken its index and its outputs the freed records.
TEST_F(SignalConnect, EverySourceGoesWithItsRouterAndTheRouterAtItsIndexIsNeverNamed) {
  for (const SourceWay& way : kSourceWays) {
    SCOPED_TRACE(way.name);
    MEMIDX src = NONE;
    if (!find_router_index("SRC1", &src)) src = router("SRC1");
    MEMIDX out = get_router_output_index(src, "OUT1", 1);
    if (out == NONE) out = output(src, "OUT1");
    way.connect(src, out, in_);
    const MEMIDX s = signal("S");
    ASSERT_NE(s, NONE);
    ASSERT_EQ(signal_router(s), src);
    ASSERT_EQ(signal_output(s), out);
    bool listed = false;
    EXPECT_EQ(project_origin(&listed), "SRC1::OUT1");

    router_destroy(src);
    EXPECT_EQ(signal_router(s), NONE);
    EXPECT_EQ(signal_output(s), NONE);
    EXPECT_EQ(router_input_signal(in_), s);  // the destination is another router's
    // The next router takes the freed index, its outputs the freed output records.
    const MEMIDX next = router("NEXT");
    EXPECT_EQ(next, src);
    std::vector<MEMIDX> outs;
    for (int i = 0; i < 4; ++i) outs.push_back(output(next, "N" + std::to_string(i)));
    EXPECT_NE(std::find(outs.begin(), outs.end(), out), outs.end()) << "no output took the freed record";
    std::string origin;
    char text[SIGNAL_MSG_COPY_SIZE];
    WORD length = 0;
    const std::string shown = captured_stdout([&] {
      origin = project_origin(&listed);
      length = build_signal_definition_message(s, text, sizeof text);
      dump_signals();
    });
    EXPECT_TRUE(listed);
    EXPECT_EQ(origin, "");
    EXPECT_EQ(length, 2);  // "DS" alone: no source to name
    EXPECT_EQ(count_of(shown, "FATAL"), 0u) << shown;
    EXPECT_EQ(count_of(shown, "rtridx mismatch"), 0u) << shown;
    EXPECT_EQ(count_of(shown, "NEXT::"), 0u) << shown;
    // Removing the signal now leaves the new router's lists alone.
    signal_remove(s);
    router_destroy(next);
    EXPECT_EQ(count_of(captured_stdout([] { dump_signals(); }), "FATAL"), 0u);
  }
}

// An output destroyed alone takes the source of every signal started there; a signal
// whose source moved on to another output keeps its new one.
TEST_F(SignalConnect, AnOutputsDestructionTakesOnlyTheSourcesStillThere) {
  for (const SourceWay& way : kSourceWays) {
    SCOPED_TRACE(way.name);
    MEMIDX out = get_router_output_index(src_, "OUT1", 1);
    if (out == NONE) out = output(src_, "OUT1");
    way.connect(src_, out, in_);
    const MEMIDX s = signal("S");
    ASSERT_EQ(signal_output(s), out);
    router_output_destroy(src_, out);
    EXPECT_EQ(signal_router(s), NONE);
    EXPECT_EQ(signal_output(s), NONE);
    signal_remove(s);
  }
  // Moved from OUT1 to OUT2: OUT1's destruction leaves it, OUT2's takes it.
  const MEMIDX out1 = output(src_, "OUT1");
  signal_connect("M", "SRC1", "OUT1", 0, "DST1", "IN1", 0);
  signal_connect("M", "SRC1", "OUT2", 0, "DST1", "IN1", 0);
  ASSERT_EQ(signal_output(signal("M")), out2_);
  router_output_destroy(src_, out1);
  EXPECT_EQ(signal_output(signal("M")), out2_);
  EXPECT_EQ(signal_router(signal("M")), src_);
  router_output_destroy(src_, out2_);
  EXPECT_EQ(signal_output(signal("M")), NONE);
  EXPECT_EQ(signal_router(signal("M")), NONE);
}

// A source cleared by a disconnect, or a signal removed, leaves no link behind: the old
// router's later removal never reaches a signal sourced elsewhere (the same signal
// connected again, or another signal given the freed signal index).
TEST_F(SignalConnect, LinksOfAClearedSourceGoWithIt) {
  const MEMIDX other = router("SRC2");
  const MEMIDX far_out = output(other, "FAR");
  signal_connect("S", "SRC1", "OUT1", 0, "DST1", "IN1", 0);
  signal_disconnect("S", nullptr, nullptr, 1);
  signal_connect("S", "SRC2", "FAR", 0, "DST1", "IN1", 0);
  const MEMIDX s = signal("S");
  signal_remove(s);
  MEMIDX t = NONE;
  ASSERT_EQ(get_signal_index("T", &t), RETVAL_CREATED);
  EXPECT_EQ(t, s);  // the freed signal index again
  signal_connect("T", "SRC2", "FAR", 0, "DST1", "IN1", 0);
  router_destroy(src_);
  EXPECT_EQ(signal_router(t), other);
  EXPECT_EQ(signal_output(t), far_out);
  router_destroy(other);
  EXPECT_EQ(signal_output(t), NONE);
}

// Indices a caller kept past its router's removal are no source: a removed router's, or
// an output of another router, leave the signal without one (or without an output).
TEST_F(SignalConnect, KeptIndicesOfARemovedRouterAreNoSource) {
  const MEMIDX gone = router("GONE");
  const MEMIDX gone_out = output(gone, "GOUT");
  router_destroy(gone);
  signal_connect_by_index("S", gone, gone_out, in_);
  EXPECT_EQ(signal_router(signal("S")), NONE);
  EXPECT_EQ(signal_output(signal("S")), NONE);
  EXPECT_EQ(router_input_signal(in_), signal("S"));
  // The output of another router.
  signal_connect_by_index("S", dst_, out_, in_);
  EXPECT_EQ(signal_router(signal("S")), dst_);
  EXPECT_EQ(signal_output(signal("S")), NONE);
  // An expression's later destinations with the indices of its first call, the source
  // router removed in between.
  MEMIDX sig = NONE, r = NONE, o = NONE;
  signal_connect2("K", "SRC1", "OUT1", "DST1", "IN1", TRUE, &sig, &r, &o);
  router_destroy(src_);
  signal_connect2(nullptr, nullptr, nullptr, "DST1", "IN2", TRUE, &sig, &r, &o);
  EXPECT_EQ(signal_router(sig), NONE);
  EXPECT_EQ(signal_output(sig), NONE);
  EXPECT_EQ(destinations(sig).size(), 2u);
}

}  // namespace

}  // namespace QMX_UNITY_ID
