// Why a display shows what it shows, over the web console on the real program: two
// video hubs, HA's first output wired to HB's third input by the signal LINK and HB's
// first output (the program bus) the source of the program signal PGM, and a TSL 5.0
// display reading two of HA's inputs' program state and HB's program crosspoint, all
// configured over the console as a user configures them. Web user "op1" (privilege
// "User") asks "TW" for the display: it lists the inputs with their on-air state and
// the path the on-air run took to each, hop by hop, and the program bus with its source;
// after a crosspoint change on the hub, the new path; "TX" gives, for each I/O the trace
// names by the hub's label, the name an expression writes for it ("HA::004[1]"); after
// the display's removal, the refusals. Web user "boss" (an Admin) sends the display a runaway expression with "CM"
// "SC": refused with the check's reason, not applied and not stored; a plain text after
// it is.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/web_messages.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"
#include "support/tsl5_decode.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;
using qmxtest::WsClient;

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
const std::string WE00 = "WE" + NUL + "00" + NUL;

// The next payload that starts with `head` within ms (others, such as pushes and alive
// messages, are passed over); empty when none comes.
std::string next_with(WsClient& ws, const std::string& head, int ms) {
  const auto until = e2e::Clock::now() + std::chrono::milliseconds(ms);
  while (e2e::Clock::now() < until) {
    const std::string frame = ws.frame(200);
    if (frame.empty()) continue;
    const std::string p = e2e::ws_payload(frame);
    if (p.compare(0, head.size(), head) == 0) return p;
  }
  return "";
}

// One "TW" reply read back: its messages' kind letters and fields after the head.
struct Trace {
  bool refused = false;
  std::string refusal;                   // the NT reply, when refused
  std::vector<std::string> bodies;       // each message after the head, ETX removed
};

// Asks for the trace of `key` as `user`; the reply up to its end marker (or the
// refusal). Empty bodies when nothing whole came within ms.
Trace ask_trace(WsClient& ws, const std::string& user, const std::string& key, int ms = 20000) {
  Trace t;
  if (!ws.send(qmxtest::ws_text(WE00 + "TW" + user + NUL + key + NUL + ETX))) return t;
  const std::string head = WE00 + "TW" + user + NUL + key + NUL;
  const auto until = e2e::Clock::now() + std::chrono::milliseconds(ms);
  while (e2e::Clock::now() < until) {
    const std::string frame = ws.frame(200);
    if (frame.empty()) continue;
    const std::string p = e2e::ws_payload(frame);
    if (p.compare(0, WE00.size() + 2, WE00 + "NT") == 0 && p.find(NUL + "TW" + NUL) != std::string::npos) {
      t.refused = true;
      t.refusal = p;
      return t;
    }
    if (p.compare(0, head.size(), head) != 0 || p.back() != '\x03') continue;
    t.bodies.push_back(p.substr(head.size(), p.size() - head.size() - 1));
    if (t.bodies.back()[0] == 'E') return t;
  }
  t.bodies.clear();
  return t;
}

// The "TX" reply for `key` as `user`: its messages after the head, ETX removed, up to its
// end marker; the refusal's bytes alone when refused; empty when nothing whole came.
std::vector<std::string> ask_names(WsClient& ws, const std::string& user, const std::string& key, int ms = 20000) {
  std::vector<std::string> bodies;
  if (!ws.send(qmxtest::ws_text(WE00 + "TX" + user + NUL + key + NUL + ETX))) return bodies;
  const std::string head = WE00 + "TX" + user + NUL + key + NUL;
  const auto until = e2e::Clock::now() + std::chrono::milliseconds(ms);
  while (e2e::Clock::now() < until) {
    const std::string frame = ws.frame(200);
    if (frame.empty()) continue;
    const std::string p = e2e::ws_payload(frame);
    if (p.compare(0, WE00.size() + 2, WE00 + "NT") == 0 && p.find(NUL + "TX" + NUL) != std::string::npos) return {p};
    if (p.compare(0, head.size(), head) != 0 || p.back() != '\x03') continue;
    bodies.push_back(p.substr(head.size(), p.size() - head.size() - 1));
    if (bodies.back()[0] == 'E') return bodies;
  }
  return {};
}

// An input entry with its paths, an output entry with its sources, as the reply gives them.
struct Reading {
  std::string head;                                   // "D" body
  std::map<std::string, std::string> inputs;          // name -> state, path count and paths
  std::map<std::string, std::string> outputs;         // name -> count and sources
  std::string order;                                  // kinds in order ("DIPIPOE")
  std::string end;
};
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nul; (nul = s.find('\0', at)) != std::string::npos; at = nul + 1) out.push_back(s.substr(at, nul - at));
  if (at < s.size()) out.push_back(s.substr(at));
  return out;
}
// The reading as one line of text, for failure messages (NUL written as '|').
std::string shown(const Reading& r) {
  std::string out = r.order + " D=" + r.head;
  for (const auto& [name, v] : r.inputs) out += " I[" + name + "]=" + v;
  for (const auto& [name, v] : r.outputs) out += " O[" + name + "]=" + v;
  for (char& c : out)
    if (c == '\0') c = '|';
  return out;
}

Reading read_trace(const Trace& t) {
  Reading r;
  std::string last_input;
  for (const std::string& b : t.bodies) {
    r.order += b[0];
    const std::string rest = b.substr(1);
    if (b[0] == 'D') r.head = rest;
    if (b[0] == 'E') r.end = rest;
    if (b[0] == 'I') {
      const auto f = split_nul(rest);
      last_input = f.empty() ? "" : f[0];
      r.inputs[last_input] = f.size() > 1 ? f[1] : "?";
    }
    if (b[0] == 'P') r.inputs[last_input] += " | " + rest;
    if (b[0] == 'O') {
      const size_t nul = rest.find('\0');
      r.outputs[rest.substr(0, nul)] = rest.substr(nul + 1);
    }
  }
  return r;
}

// The hubs' ports as the unit names them once it has the hubs' labels: the router, "::"
// and the label ("Input 4", "Output 1"), the best name an I/O has.
std::string ha_input(int n) { return "HA::Input " + std::to_string(n); }

// The program path of HA's input n on bit 0 of the signal PGM, from HB's program bus down.
std::string program_path(int n) {
  return "P-01 | 00P02" + NUL + "PGM" + NUL + "HB::Output 1" + NUL + "HB::Input 3" + NUL + "HA::Output 1" + NUL +
         ha_input(n) + NUL;
}
std::string source_of_program(int n) { return "01" + NUL + ha_input(n) + NUL + "P-"; }

constexpr uint16_t kPlain = e2e::tsl5_control(0, 0, 0);
const std::string kKey = "10" + e2e::display_address(1);  // interface 1, port 0, ID 1
const std::string kText = "'P'PGM('HA::004[1]')PGM('HA::002[1]')'/'XPT('HB::001[1]')";

}  // namespace

TEST(WebTrace, PathsSourcesAndTheExpressionCheckOverTheWebsocket) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeVideoHub hub_a("127.0.0.1", 16, 16);
    FakeVideoHub hub_b("127.0.0.1", 16, 16);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(hub_a.bound() && hub_b.bound() && display.bound());
    hub_a.preset(0, 3);  // HA::001[1] <- HA::004[1]
    hub_b.preset(0, 2);  // HB::001[1] <- HB::003[1], fed by LINK
    Unit unit("webserver=on\n");
    WsClient ws, admin;
    ASSERT_TRUE(e2e::start_with_user_and_admin(unit, ws, admin));

    e2e::Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    for (const std::string& m : {e2e::dr_videohub("HA", 16, 16, hub_a.port()),
                                 e2e::dr_videohub("HB", 16, 16, hub_b.port()),
                                 e2e::ds_signal("LINK", '0', "HA", "001[1]", {{"HB", "003[1]"}}),
                                 e2e::ds_signal("PGM", '1', "HB", "001[1]", {}),
                                 e2e::sd_tsl5(1, display.port(), "D1"), e2e::sc(1, kText)})
      ASSERT_TRUE(console.send_message(m));
    ASSERT_TRUE(e2e::wait_for([&] { return hub_a.connected() && hub_b.connected(); }, 30000)) << unit.log_tail();
    e2e::Tsl5Watch watch(display);
    ASSERT_TRUE(watch.shows(0, 1, "P10/HB::003[1]", kPlain, 60000)) << unit.log_tail();

    // HA::004[1] is on program through HB's program bus, LINK and HA's first output;
    // HA::002[1] is on air nowhere; the program bus's source is HA::004[1].
    Reading seen;
    const auto traced = [&](int on, int off) {
      return e2e::wait_for(
          [&] {
            seen = read_trace(ask_trace(ws, "op1", kKey));
            return seen.inputs.size() == 2 && seen.inputs[ha_input(on)] == program_path(on) &&
                   seen.inputs[ha_input(off)] == "--00" && seen.outputs["HB::Output 1"] == source_of_program(on);
          },
          30000);
    };
    ASSERT_TRUE(traced(4, 2)) << shown(seen) << unit.log_tail();
    EXPECT_EQ(seen.head, "both" + NUL + "0003" + NUL);
    EXPECT_EQ(seen.outputs.size(), 1u);
    // Inputs (each followed by its paths), then the output, then the end counting the
    // messages before it.
    EXPECT_TRUE(seen.order == "DIPIOE" || seen.order == "DIIPOE") << seen.order;
    EXPECT_EQ(seen.end, "0005" + NUL);

    // The names an expression writes for what the trace names by the hubs' labels: the
    // two inputs read, the hops of the program path, each once (the program bus and
    // HA::Input 4 come again as the output and its source), in one message and the end.
    // They are the names the display shows ("HB::003[1]" above) and the text writes.
    std::vector<std::string> names = ask_names(ws, "op1", kKey);
    ASSERT_EQ(names.size(), 2u) << unit.log_tail();
    EXPECT_EQ(names[1], "E0001" + NUL);
    ASSERT_EQ(names[0].substr(0, 4), "N05" + NUL);
    std::vector<std::string> pairs;
    const std::vector<std::string> f = split_nul(names[0].substr(4));
    for (size_t k = 0; k + 1 < f.size(); k += 2) pairs.push_back(f[k] + "=" + f[k + 1]);
    // In the order the trace names them: each input in the unit's index order, followed by
    // its path's hops from the signal down (HA::Input 4's own name again at the end).
    const std::string in4 = "IHA::Input 4=HA::004[1]", in2 = "IHA::Input 2=HA::002[1]";
    const std::vector<std::string> path = {"OHB::Output 1=HB::001[1]", "IHB::Input 3=HB::003[1]",
                                           "OHA::Output 1=HA::001[1]"};
    std::vector<std::string> want;
    if (seen.order == "DIPIOE") {
      want = {in4};
      want.insert(want.end(), path.begin(), path.end());
      want.push_back(in2);
    } else {
      want = {in2, in4};
      want.insert(want.end(), path.begin(), path.end());
    }
    EXPECT_EQ(pairs, want) << seen.order;

    // HA's first output takes HA::002[1] on the hub: the display follows, and the trace
    // shows the new path.
    const size_t mark = watch.mark();
    ASSERT_TRUE(hub_a.route(0, 1));
    ASSERT_TRUE(watch.shows(mark, 1, "P01/HB::003[1]", kPlain, 30000)) << unit.log_tail();
    ASSERT_TRUE(traced(2, 4)) << shown(seen) << unit.log_tail();

    // A runaway expression from the web: refused to boss alone with the check's reason,
    // not applied (the display keeps showing its text) and not stored.
    const std::string runaway = "SV(f,'FN(f)FN(f)')XPT('NEWR::7'FN(f)'5')";
    const std::string sc_runaway = e2e::sc(1, runaway);
    const auto sent_at = e2e::Clock::now();
    ASSERT_TRUE(admin.send(qmxtest::ws_text(WE00 + "CMboss" + NUL + sc_runaway + ETX)));
    const std::string refused = next_with(admin, WE00 + "NT", 120000);
    // The check spends the evaluation budget on the websocket task: how long it took.
    printf("\nSC check of the runaway text answered after %ld ms\n", e2e::ms_since(sent_at));
    const std::string nt_head = WE00 + "NTboss" + NUL + "CM" + NUL + "SC" + NUL + "_GetResultTextEdit(";
    EXPECT_EQ(refused.compare(0, nt_head.size(), nt_head), 0) << refused << unit.log_tail();
    const std::string why = ") <D1> <" + runaway + ">: expression evaluation budget exhausted, result cut short" + NUL + ETX;
    ASSERT_GE(refused.size(), why.size());
    EXPECT_EQ(refused.substr(refused.size() - why.size()), why) << refused;
    EXPECT_NE(unit.log().find("Web console refused CM [SC] from boss: _GetResultTextEdit("), std::string::npos)
        << unit.log_tail();
    // A plain text after it is applied: echoed, shown and stored, and the runaway text
    // never was.
    const std::string plain = "'STUDIO 'PGM('HA::002[1]')";
    const std::string sc_plain = e2e::sc(1, plain);
    ASSERT_TRUE(admin.send(qmxtest::ws_text(WE00 + "CMboss" + NUL + sc_plain + ETX)));
    EXPECT_EQ(next_with(admin, WE00 + "CM" + "boss", 30000), WE00 + "CMboss" + NUL + sc_plain + ETX) << unit.log_tail();
    EXPECT_TRUE(watch.shows(mark, 1, "STUDIO 1", kPlain, 30000)) << unit.log_tail();
    ASSERT_TRUE(unit.file_holds("SC", plain, 30000)) << unit.log_tail();
    EXPECT_EQ(e2e::read_file(unit.record_file("SC")).find("FN(f)FN(f)"), std::string::npos);
    // The display's new text reads HA::002[1] alone. What the old text read stays listed
    // until it changes: once the hub takes HA::004[1] back, that input goes from the
    // list; HB's program bus, which has not changed, stays.
    ASSERT_TRUE(hub_a.route(0, 3));
    ASSERT_TRUE(watch.shows(mark, 1, "STUDIO 0", kPlain, 30000)) << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for(
        [&] {
          seen = read_trace(ask_trace(ws, "op1", kKey));
          return seen.inputs.size() == 1 && seen.inputs[ha_input(2)] == "--00" &&
                 seen.outputs["HB::Output 1"] == source_of_program(4);
        },
        30000))
        << shown(seen) << unit.log_tail();

    // The display removed: the trace is refused.
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5_delete(1, display.port(), "D1")));
    Trace gone;
    EXPECT_TRUE(e2e::wait_for(
        [&] {
          gone = ask_trace(ws, "op1", kKey);
          return gone.refused;
        },
        30000))
        << unit.log_tail();
    EXPECT_EQ(gone.refusal, WE00 + "NTop1" + NUL + "TW" + NUL + NUL + "no status device " + kKey + NUL + ETX);
    EXPECT_EQ(ask_names(ws, "op1", kKey),
              std::vector<std::string>{WE00 + "NTop1" + NUL + "TX" + NUL + NUL + "no status device " + kKey + NUL + ETX});
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  // The check's time, shown in the case's own output also when it passes.
  const size_t at = r.output.find("\nSC check of the runaway");
  if (at != std::string::npos) printf("%s", r.output.substr(at, r.output.find('\n', at + 1) - at + 1).c_str());
}

}  // namespace QMX_UNITY_ID
