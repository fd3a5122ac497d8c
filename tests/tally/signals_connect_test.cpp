// Connect and disconnect operations, the router's calls on teardown, the on-air bits
// of program signals, flags, clean-up and the snapshot slot.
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

}  // namespace

}  // namespace QMX_UNITY_ID
