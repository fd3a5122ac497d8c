// The web console's display trace ("TW") through the dispatcher on the real router,
// signal, on-air, status-device and expression areas: the reply byte for byte for a
// display reading an input's program state and a crosspoint through a switcher and a
// router, the paths after a crosspoint change and the next on-air run, a display that
// reads nothing, an unknown display's refusal, cut requests, a client of privilege
// "User", and the frames split where hops and sources do not fit. Each case runs in a
// child of its own on a fresh unit root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_fixture.h"
#include "router/rname.h"
#include "tally/tally_options.h"
#include "web/wapi_console.h"
#include "web/wapi_trace.h"

namespace QMX_UNITY_ID {

using namespace webtest;

namespace {

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');

std::string hex(unsigned v, int width) {
  char text[8];
  snprintf(text, sizeof text, "%0*x", width, v);
  return text;
}

// The messages of a reply as the layout gives them, built here independently of the
// unit's code.
struct Reply {
  std::string user, key;
  std::vector<std::string> messages;
  std::string head() const { return "WE" + NUL + "00" + NUL + "TW" + user + NUL + key + NUL; }
  Reply& d(const std::string& setting, unsigned n) {
    messages.push_back(head() + "D" + setting + NUL + hex(n, 4) + NUL + ETX);
    return *this;
  }
  Reply& i(const std::string& name, const std::string& state, unsigned paths) {
    messages.push_back(head() + "I" + name + NUL + state + hex(paths, 2) + NUL + ETX);
    return *this;
  }
  Reply& p(unsigned bit, const std::string& signal, const std::vector<std::string>& hops, unsigned h = 0) {
    std::string m = head() + "P" + hex(bit, 2) + (bit < 16 ? "P" : "S") + hex(h ? h : hops.size() / 2, 2) + NUL +
                    signal + NUL;
    for (const std::string& name : hops) m += name + NUL;
    messages.push_back(m + ETX);
    return *this;
  }
  Reply& o(const std::string& name, const std::vector<std::pair<std::string, std::string>>& sources) {
    std::string m = head() + "O" + name + NUL + hex(static_cast<unsigned>(sources.size()), 2) + NUL;
    for (const auto& [source, state] : sources) m += source + NUL + state;
    messages.push_back(m + ETX);
    return *this;
  }
  std::vector<std::string> end() {
    messages.push_back(head() + "E" + hex(static_cast<unsigned>(messages.size()), 4) + NUL + ETX);
    return messages;
  }
};

Reply reply(const std::string& user, const std::string& key) { return Reply{user, key, {}}; }

std::string tr(const std::string& user, const std::string& key) { return "TW" + user + NUL + key + NUL; }

// A switcher SW whose program bus PGM mixes SWIN, fed by the signal LINK from RR's
// output ROUT, which takes CAM1; the program signal PGMSIG from SW::PGM and the preset
// signal PSTSIG from RR::ROUT; display D1 at key "12071" reads CAM1's program state and
// PGM's crosspoint.
struct Station {
  MEMIDX sw = kNoIo, rr = kNoIo, pgm = kNoIo, swin = kNoIo, rout = kNoIo, cam1 = kNoIo, cam2 = kNoIo;
  SDVIDX display = SDVIDX_NULL;
  bool build() {
    sw = make_router("SW");
    rr = make_router("RR");
    pgm = make_output(sw, "PGM", OPT_MIXER);
    rout = make_output(rr, "ROUT");
    cam1 = make_input(rr, "CAM1");
    cam2 = make_input(rr, "CAM2");
    route(rr, rout, cam1);
    signal_connect("LINK", "RR", "ROUT", 0, "SW", "SWIN", 0);
    swin = get_router_input_index(sw, "SWIN", 1);
    if (swin == kNoIo) return false;
    mix(sw, pgm, swin);
    if (!apply_ds("PGMSIG", '1', "SW", "PGM") || !apply_ds("PSTSIG", '2', "RR", "ROUT")) return false;
    trace_all_onair();
    display = make_display("D1", "12071");
    return display != SDVIDX_NULL;
  }
};

}  // namespace

TEST(WebTrace, TheReplyByteForByte) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_display_unit(root));
    Station st;
    ASSERT_TRUE(st.build());
    ASSERT_EQ(evaluate_display(st.display, "PGM('RR::CAM1')XPT('SW::PGM')"), "1SW::SWIN");

    // The request names op1: the reply names the session's user, vobre.
    const std::string request = tr("op1", "12071");
    Answer a = ask(request);
    EXPECT_EQ(a.consumed, request.size()) << "up to and including the key's NUL";
    EXPECT_EQ(a.to_others, 0u) << "the reply goes to the asking client alone";
    // CAM1 on program through PGM <- SWIN (LINK from ROUT) <- CAM1, and on preset through
    // ROUT <- CAM1; PGM's source is CAM1, on both.
    const std::vector<std::string> expected =
        reply("vobre", "12071")
            .d("both", 2)
            .i("RR::CAM1", "PS", 2)
            .p(0, "PGMSIG", {"SW::PGM", "SW::SWIN", "RR::ROUT", "RR::CAM1"})
            .p(16, "PSTSIG", {"RR::ROUT", "RR::CAM1"})
            .o("SW::PGM", {{"RR::CAM1", "PS"}})
            .end();
    EXPECT_EQ(a.to_slot, expected);
    // Spelled out once: the head and the first path.
    ASSERT_EQ(a.to_slot.size(), 6u);
    EXPECT_EQ(a.to_slot[0], std::string("WE\0" "00\0" "TWvobre\0" "12071\0" "Dboth\0" "0002\0" "\x03", 32));
    EXPECT_EQ(a.to_slot[2], std::string("WE\0" "00\0" "TWvobre\0" "12071\0" "P00P02\0" "PGMSIG\0" "SW::PGM\0"
                                        "SW::SWIN\0" "RR::ROUT\0" "RR::CAM1\0" "\x03",
                                        70));

    // The crosspoint moves to CAM2: until the next on-air run the kept paths are the
    // last run's; after it CAM1 is on air nowhere, and the display's XPT reads the same
    // switcher input, so PGM's source is CAM2.
    route(st.rr, st.rout, st.cam2);
    evaluate_display(st.display, "PGM('RR::CAM1')XPT('SW::PGM')");
    a = ask(request);
    EXPECT_EQ(a.to_slot, reply("vobre", "12071")
                             .d("both", 2)
                             .i("RR::CAM1", "PS", 2)
                             .p(0, "PGMSIG", {"SW::PGM", "SW::SWIN", "RR::ROUT", "RR::CAM1"})
                             .p(16, "PSTSIG", {"RR::ROUT", "RR::CAM1"})
                             .o("SW::PGM", {{"RR::CAM2", "--"}})
                             .end());
    // The run puts CAM1 and CAM2 on the change list, which asks the display to evaluate
    // again: evaluated as its driver evaluates it.
    trace_all_onair();
    evaluate_display(st.display, "PGM('RR::CAM1')XPT('SW::PGM')");
    a = ask(request);
    EXPECT_EQ(a.to_slot,
              reply("vobre", "12071").d("both", 2).i("RR::CAM1", "--", 0).o("SW::PGM", {{"RR::CAM2", "PS"}}).end());
    // The display now reads CAM2's program state: its path is listed. CAM1 stays listed
    // while the display stands on its queue, until CAM1 changes next.
    evaluate_display(st.display, "PGM('RR::CAM2')XPT('SW::PGM')");
    a = ask(request);
    EXPECT_EQ(a.to_slot, reply("vobre", "12071")
                             .d("both", 3)
                             .i("RR::CAM1", "--", 0)
                             .i("RR::CAM2", "PS", 2)
                             .p(0, "PGMSIG", {"SW::PGM", "SW::SWIN", "RR::ROUT", "RR::CAM2"})
                             .p(16, "PSTSIG", {"RR::ROUT", "RR::CAM2"})
                             .o("SW::PGM", {{"RR::CAM2", "PS"}})
                             .end());
  });
}

TEST(WebTrace, DisplaysThatReadOtherThingsAndTheSettings) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_display_unit(root));
    Station st;
    ASSERT_TRUE(st.build());
    make_output(st.rr, "NONE");
    struct Case {
      const char* what;
      const char* key;
      const char* text;
      BOOL onair, areas;
      std::vector<std::string> reply;
    };
    const Case cases[] = {
        {"plain text: nothing read", "12072", "'STUDIO 1'", TRUE, TRUE, reply("vobre", "12072").d("both", 0).end()},
        {"an output that selects nothing, an input off air; inputs before outputs", "12073",
         "XPT('RR::NONE')PGM('RR::CAM2')", TRUE, FALSE,
         reply("vobre", "12073").d("legacy", 2).i("RR::CAM2", "--", 0).o("RR::NONE", {}).end()},
        {"the on-air trace off: no paths", "12081", "PGM('RR::CAM1')", FALSE, TRUE,
         reply("vobre", "12081").d("advanced", 1).i("RR::CAM1", "PS", 0).end()},
        {"neither trace", "12082", "PGM('RR::CAM1')", FALSE, FALSE,
         reply("vobre", "12082").d("neither", 1).i("RR::CAM1", "PS", 0).end()},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const SDVIDX d = make_display(std::string("D") + c.key, c.key);
      ASSERT_NE(d, SDVIDX_NULL);
      evaluate_display(d, c.text);
      trace_onair_enable = c.onair;
      trace_tally_area_enable = c.areas;
      EXPECT_EQ(ask(tr("bob", c.key)).to_slot, c.reply);
      trace_onair_enable = TRUE;
      trace_tally_area_enable = TRUE;
    }
  });
}

TEST(WebTrace, AnUnknownDisplayIsRefused) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_display_unit(root));
    Station st;
    ASSERT_TRUE(st.build());
    for (const std::string key : {"12999", "1", "", "99071"}) {
      SCOPED_TRACE(key);
      const std::string request = tr("alice", key);
      const Answer a = ask(request);
      EXPECT_EQ(a.consumed, request.size());
      // (The refusal reply carries its reason without trailing blanks.)
      const std::string reason = key.empty() ? "no status device" : "no status device " + key;
      EXPECT_EQ(a.to_slot, std::vector<std::string>{refusal("vobre", "TW", "", reason)});
    }
    // A display that goes: refused too.
    statdev_destroy(st.display);
    EXPECT_EQ(ask(tr("alice", "12071")).to_slot,
              std::vector<std::string>{refusal("vobre", "TW", "", "no status device 12071")});
  });
}

TEST(WebTrace, CutRequestsConsumeNothingAndAUserMayAsk) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_display_unit(root));
    Station st;
    ASSERT_TRUE(st.build());
    evaluate_display(st.display, "PGM('RR::CAM1')");
    const std::string request = tr("dave", "12071");
    for (size_t n = 0; n < request.size(); ++n) {
      SCOPED_TRACE(n);
      const Answer a = ask(request.substr(0, n), 2);
      EXPECT_EQ(a.consumed, 0);
      EXPECT_TRUE(a.to_slot.empty());
    }
    // A key running into an ETX is no key.
    EXPECT_EQ(ask("TWdave" + NUL + "120" + ETX + "71", 2).consumed, 0);
    // Whole, from the client of privilege "User": the trace runs (it changes nothing).
    const Answer a = ask("tw" "dave" + NUL + "12071" + NUL, 2);
    EXPECT_EQ(a.consumed, request.size());
    ASSERT_EQ(a.to_slot.size(), 5u);  // head, CAM1, its two paths, end
    EXPECT_EQ(a.to_slot.back(), "WE" + NUL + "00" + NUL + "TWdave" + NUL + "12071" + NUL + "E0004" + NUL + ETX);
    // In a frame with its ETX, next to another request.
    std::string frame = "WE" + NUL + "00" + NUL + request + ETX + "WE" + NUL + "00" + NUL + tr("dave", "12999") + ETX;
    sent_to_clients().clear();
    EXPECT_TRUE(WebSocket_rx_buffer_process(2, reinterpret_cast<BYTE*>(frame.data()), static_cast<int>(frame.size())));
    ASSERT_EQ(sent_to_clients().size(), 6u);
    EXPECT_EQ(sent_to_clients().back().message, refusal("dave", "TW", "", "no status device 12999"));
  });
}

// ---- The names an expression writes ("TX") ----

// The messages of a "TX" reply as its layout gives them.
std::vector<std::string> names_reply(const std::string& user, const std::string& key,
                                     const std::vector<std::vector<std::string>>& messages) {
  const std::string head = "WE" + NUL + "00" + NUL + "TX" + user + NUL + key + NUL;
  std::vector<std::string> out;
  for (const auto& pairs : messages) {
    std::string m = head + "N" + hex(static_cast<unsigned>(pairs.size() / 3), 2) + NUL;
    for (size_t k = 0; k + 2 < pairs.size(); k += 3) m += pairs[k] + pairs[k + 1] + NUL + pairs[k + 2] + NUL;
    out.push_back(m + ETX);
  }
  out.push_back(head + "E" + hex(static_cast<unsigned>(out.size()), 4) + NUL + ETX);
  return out;
}

// An I/O with a label is named by it in "TW" and by its configured name in an
// expression: "TX" gives both, once each, in the order "TW" names them.
TEST(WebTraceNames, BothNamesOfWhatTheTraceNames) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_display_unit(root));
    Station st;
    ASSERT_TRUE(st.build());
    // Labels as a hub's driver writes them: CAM1 and ROUT get long labels; the rest have none.
    ASSERT_TRUE(set_router_input_name_conditionally2(st.cam1, "", "Camera 1", 0));
    ASSERT_TRUE(set_router_output_name_conditionally2(st.rout, "", "Link out", 0));
    trace_all_onair();
    ASSERT_EQ(evaluate_display(st.display, "PGM('RR::CAM1')XPT('SW::PGM')"), "1SW::SWIN");

    // "TW" names the labels.
    const Answer why = ask(tr("op1", "12071"));
    ASSERT_EQ(why.to_slot.size(), 6u);
    EXPECT_EQ(why.to_slot[1], "WE" + NUL + "00" + NUL + "TWvobre" + NUL + "12071" + NUL + "IRR::Camera 1" + NUL + "PS02" +
                                  NUL + ETX);
    // "TX": the input, the hops of its two paths (outputs O, inputs I; PGM, SWIN and ROUT
    // once each), then the output (named already) and its source (named already).
    const std::string request = "TX" + std::string("op1") + NUL + "12071" + NUL;
    const Answer a = ask(request);
    EXPECT_EQ(a.consumed, request.size());
    EXPECT_EQ(a.to_others, 0u);
    EXPECT_EQ(a.to_slot, names_reply("vobre", "12071",
                                     {{"I", "RR::Camera 1", "RR::CAM1", "O", "SW::PGM", "SW::PGM", "I", "SW::SWIN",
                                       "SW::SWIN", "O", "RR::Link out", "RR::ROUT"}}));
    // Spelled out once.
    ASSERT_EQ(a.to_slot.size(), 2u);
    EXPECT_EQ(a.to_slot[0], std::string("WE\0" "00\0" "TXvobre\0" "12071\0" "N04\0" "IRR::Camera 1\0" "RR::CAM1\0"
                                        "OSW::PGM\0" "SW::PGM\0" "ISW::SWIN\0" "SW::SWIN\0" "ORR::Link out\0"
                                        "RR::ROUT\0" "\x03",
                                        107));
    EXPECT_EQ(a.to_slot[1], std::string("WE\0" "00\0" "TXvobre\0" "12071\0" "E0001\0" "\x03", 27));

    // A plain text: nothing named, the end marker alone; a User's client may ask.
    const SDVIDX plain = make_display("D2", "12072");
    evaluate_display(plain, "'STUDIO'");
    EXPECT_EQ(ask("tx" "dave" + NUL + "12072" + NUL, 2).to_slot, names_reply("dave", "12072", {}));
    // An unknown display, an empty key, a key too long: refused with command TX.
    for (const std::string& key : {std::string("12999"), std::string(), std::string(65, '1')}) {
      SCOPED_TRACE(key.size());
      const std::string refused = "TX" "alice" + NUL + key + NUL;
      const Answer r = ask(refused);
      EXPECT_EQ(r.consumed, refused.size());
      const std::string reason = key.empty() ? "no status device" : "no status device " + key.substr(0, 64);
      EXPECT_EQ(r.to_slot, std::vector<std::string>{refusal("vobre", "TX", "", reason)});
    }
    // Cut before the key's NUL: nothing consumed, nothing sent.
    for (size_t n = 0; n < request.size(); ++n) {
      SCOPED_TRACE(n);
      const Answer cut = ask(request.substr(0, n), 2);
      EXPECT_EQ(cut.consumed, 0);
      EXPECT_TRUE(cut.to_slot.empty());
    }
  });
}

// ---- Frames ----

TEST(WebTraceFrames, HopsAndSourcesThatDoNotFitAreLeftOut) {
  const std::string user(64, 'u'), key(64, 'k');
  const auto io = [](char c) {
    WAPI_TRACE_IO x{};
    memset(x.name, c, WAPI_TRACE_NAME_MAX);
    x.name[WAPI_TRACE_NAME_MAX] = '\0';
    x.program = TRUE;
    return x;
  };
  WAPI_TRACE t{};
  t.setting = "both";
  WAPI_TRACE_INPUT in{};
  in.io = io('i');
  WAPI_TRACE_PATH path{};
  path.bit = 17;
  path.signal = std::string(63, 's');
  for (int k = 0; k < 40; ++k) {
    path.hops.push_back(io('o'));
    path.hops.push_back(io('i'));
  }
  in.paths.push_back(path);
  t.inputs.push_back(in);
  WAPI_TRACE_OUTPUT out{};
  out.io = io('o');
  for (int s = 0; s < 20; ++s) out.sources.push_back(io('a' + s));
  t.outputs.push_back(out);

  const std::vector<std::string> m = wapi_trace_messages(user.c_str(), key.c_str(), t);
  ASSERT_EQ(m.size(), 5u);
  for (const std::string& x : m) EXPECT_LE(x.size(), WAPI_REPLY_MAX);
  const std::string head = "WE" + NUL + "00" + NUL + "TW" + user + NUL + key + NUL;
  // The path: head (138), "P11S28" NUL, the signal (64): 209 bytes; each hop 84: 9 hops
  // (965) and the ETX fit, a tenth would not. Its count is the whole path's (0x28 = 40).
  std::string p = head + "P11S28" + NUL + std::string(63, 's') + NUL;
  for (int k = 0; k < 9; ++k) p += std::string(41, 'o') + NUL + std::string(41, 'i') + NUL;
  EXPECT_EQ(m[2], p + ETX);
  EXPECT_GT(m[2].size() + 84, WAPI_REPLY_MAX);
  // The output: head, "O", its name, "12" NUL (184), each source 44: 18 fit (976 and the
  // ETX), the 19th would not; the count says 18.
  std::string o = head + "O" + std::string(41, 'o') + NUL + "12" + NUL;
  for (int s = 0; s < 18; ++s) o += std::string(41, static_cast<char>('a' + s)) + NUL + "P-";
  EXPECT_EQ(m[3], o + ETX);
  EXPECT_GT(m[3].size() + 44, WAPI_REPLY_MAX);
  EXPECT_EQ(m[4], head + "E0004" + NUL + ETX);
  // With short names everything fits: all 40 hops, all 20 sources.
  for (auto& h : t.inputs[0].paths[0].hops) snprintf(h.name, sizeof h.name, "R::I");
  for (auto& x : t.outputs[0].sources) snprintf(x.name, sizeof x.name, "R::S");
  const std::string short_head = "WE" + NUL + "00" + NUL + "TWop1" + NUL + "12071" + NUL;
  const std::vector<std::string> small = wapi_trace_messages("op1", "12071", t);
  ASSERT_EQ(small.size(), 5u);
  std::string all_hops = short_head + "P11S28" + NUL + std::string(63, 's') + NUL;
  for (int k = 0; k < 40; ++k) all_hops += "R::I" + NUL + "R::I" + NUL;
  EXPECT_EQ(small[2], all_hops + ETX);
  std::string all_sources = short_head + "O" + std::string(41, 'o') + NUL + "14" + NUL;
  for (int k = 0; k < 20; ++k) all_sources += "R::S" + NUL + "P-";
  EXPECT_EQ(small[3], all_sources + ETX);
  // The head counts the entries, the end the messages before it.
  EXPECT_EQ(small[0], short_head + "Dboth" + NUL + "0002" + NUL + ETX);
  EXPECT_EQ(small[1], short_head + "I" + std::string(41, 'i') + NUL + "P-01" + NUL + ETX);
}

// Many long names split over messages, none longer than a frame, none lost, none twice.
TEST(WebTraceNamesFrames, PairsSplitOverFramesEachOnce) {
  const std::string user(64, 'u'), key(64, 'k');
  WAPI_TRACE t{};
  t.setting = "both";
  std::vector<std::string> want;
  for (int n = 0; n < 30; ++n) {
    WAPI_TRACE_INPUT in{};
    snprintf(in.io.name, sizeof in.io.name, "%020d::%019d", n, n);
    snprintf(in.io.expression_name, sizeof in.io.expression_name, "%020d::%020d", n, n);
    t.inputs.push_back(in);
    want.push_back("I" + std::string(in.io.name) + NUL + in.io.expression_name + NUL);
  }
  // The same input named again, as a source of an output: once. An output without a
  // name is left out.
  WAPI_TRACE_OUTPUT o{};
  o.sources.push_back(t.inputs[3].io);
  t.outputs.push_back(o);
  ASSERT_EQ(strlen(t.inputs[0].io.name), WAPI_TRACE_NAME_MAX);
  ASSERT_EQ(strlen(t.inputs[0].io.expression_name), WAPI_TRACE_EXPRESSION_NAME_MAX);

  const std::vector<std::string> m = wapi_trace_names_messages(user.c_str(), key.c_str(), t);
  const std::string head = "WE" + NUL + "00" + NUL + "TX" + user + NUL + key + NUL;
  // Head 139 and "N" hex2 NUL: 142; each pair 86: 10 fit with the ETX (1,003), 11 would not.
  ASSERT_EQ(m.size(), 4u);
  std::vector<std::string> got;
  for (size_t k = 0; k + 1 < m.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_LE(m[k].size(), WAPI_REPLY_MAX);
    ASSERT_EQ(m[k].substr(0, head.size() + 4), head + "N0a" + NUL);
    EXPECT_GT(m[k].size() + 86, WAPI_REPLY_MAX);
    const std::string body = m[k].substr(head.size() + 4, m[k].size() - head.size() - 5);
    for (size_t at = 0; at < body.size(); at += 86) got.push_back(body.substr(at, 86));
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(m.back(), head + "E0003" + NUL + ETX);
}

}  // namespace QMX_UNITY_ID
