// The web console's router crosspoint messages: the "RX" list through the dispatcher
// byte for byte (the I/O's names, also when the unit made them in another order than
// their names', an output that selects nothing, a mixing output, a router split over
// several messages, the end marker alone), the pushes of a change and of a
// router's going through ring 0, nothing built while no client is online, cut and
// garbled requests, and the websocket task's wake-up. Each case runs in a child of its
// own on a fresh unit root with the real router area.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "router/router.h"
#include "router/router_hooks.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "web/wapi_console.h"
#include "web/wapi_ringbuffer.h"
#include "web/wapi_router.h"
#include "web/websocket.h"
#include "web_store_util.h"

namespace QMX_UNITY_ID {

using namespace webtest;

namespace {

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
constexpr MEMIDX kNone = 0xFFFF;

// Store, web console and router area on root; one client online; the router area's
// web rows filled as the program fills them.
bool start(const std::string& root) {
  if (!start_web_store(root)) return false;
  exec_init2();  // task numbers: output control's start-up takes one
  if (!router_init()) return false;
  wapi_ringbuffer_init();
  wapi_install(recording_send);
  router_hooks.wapi_router_xpt_report = wapi_router_xpt_report;
  router_hooks.wapi_router_remove_report = wapi_router_remove_report;
  websocket_taskno = 1;
  WebsocketClientCount = 1;
  WebsocketCtrl[0].socket = 1;
  WebsocketCtrl[0].state = WS_OPEN;
  // The list is read only: the asking clients (slots 0, 2 and 3) are a user of
  // privilege "User".
  if (define_user("dave", "0000", "pw") == 0) return false;
  const WORD dave = wapi_user_index_retrieve("dave", __LINE__);
  for (BYTE slot : {0, 2, 3})
    if (open_console_slot(slot, dave, "dave").empty()) return false;
  sent_to_clients().clear();
  return true;
}

std::string hex4(unsigned v) {
  char text[8];
  snprintf(text, sizeof text, "%04x", v & 0xFFFF);
  return text;
}

using Entries = std::vector<std::pair<std::string, std::string>>;  // (output name, input name)

// One message as the layout gives it, built here independently of the unit's code.
std::string rx(const std::string& user, unsigned router, const std::string& name, unsigned outputs, unsigned inputs,
               const Entries& entries) {
  std::string m = "WE" + NUL + "00" + NUL + "RX" + user + NUL + hex4(router) + name + NUL + hex4(outputs) +
                  hex4(inputs) + hex4(static_cast<unsigned>(entries.size()));
  for (const auto& [o, i] : entries) m += o + NUL + i + NUL;
  return m + ETX;
}
std::string end_marker(const std::string& user) { return rx(user, 0xFFFF, "", 0, 0, {}); }

MEMIDX router(const char* name) {
  MEMIDX index = kNone;
  EXPECT_EQ(get_router_index(name, &index), RETVAL_CREATED) << name;
  return index;
}
MEMIDX output(MEMIDX r, const char* name, OUTPUT_TYPE type = OPT_SWITCH) {
  const MEMIDX o = create_router_output(r, name, 1, type, CT_PREDEFINED, CM_CREATE_NEW, kNone);
  EXPECT_NE(o, kNone) << name;
  return o;
}
MEMIDX input(MEMIDX r, const char* name) {
  const MEMIDX i = find_router_input(r, name, TRUE, FALSE);
  EXPECT_NE(i, kNone) << name;
  return i;
}
void take(MEMIDX r, MEMIDX o, MEMIDX i, BOOL mixer = FALSE) { router_write_inputs(r, o, TRUE, mixer, 1, &i); }

// The dispatcher's answer to one request: bytes consumed and the messages sent.
struct Answer {
  WORD consumed;
  std::vector<std::string> to_slot0;
  size_t to_others;
};
Answer ask(const std::string& request, BYTE slot = 0) {
  sent_to_clients().clear();
  std::string bytes = request;
  Answer a{};
  a.consumed = wapi_event_receive(slot, reinterpret_cast<BYTE*>(bytes.data()), static_cast<int>(bytes.size()), FALSE);
  for (const Sent& s : sent_to_clients()) {
    if (s.slot == slot) a.to_slot0.push_back(s.message);
    else ++a.to_others;
  }
  return a;
}

}  // namespace

// ---- The list ----

TEST(WebRouterList, RepliesByteForByte) {
  struct Case {
    const char* what;
    std::string request;
    // Sets routers up; gives the messages the client must receive, in order.
    std::function<std::vector<std::string>()> setup;
  };
  // The requests carry other names than the session's: every reply names dave.
  const Case cases[] = {
      {"no routers: the end marker alone", "RX" "alice" + NUL, [] { return std::vector<std::string>{end_marker("dave")}; }},
      {"a router with names and an output that selects nothing", "RX" "alice" + NUL,
       [] {
         const MEMIDX r = router("VH");
         const MEMIDX o1 = output(r, "001[1]");
         output(r, "002[1]");
         const MEMIDX o3 = output(r, "003[1]");
         const MEMIDX a = input(r, "001[1]");
         const MEMIDX b = input(r, "002[1]");
         take(r, o1, a);
         take(r, o3, b);
         EXPECT_EQ(r, 0);
         // Spelled out: router 0 "VH", 3 outputs, 2 inputs, 3 entries; output 002[1] none.
         const std::string whole("WE\0" "00\0" "RXdave\0" "0000" "VH\0" "0003" "0002" "0003"
                                 "001[1]\0" "001[1]\0" "002[1]\0" "\0" "003[1]\0" "002[1]\0" "\x03",
                                 69);
         return std::vector<std::string>{whole, end_marker("dave")};
       }},
      {"letters in lower case, an empty user name", "rx" + NUL,
       [] {
         const MEMIDX r = router("SW");
         const MEMIDX o = output(r, "PGM");
         take(r, o, input(r, "CAM1"));
         return std::vector<std::string>{rx("dave", r, "SW", 1, 1, {{"PGM", "CAM1"}}), end_marker("dave")};
       }},
      {"a mixing output that selects two: the first", "RX" "bob" + NUL,
       [] {
         const MEMIDX r = router("MIX");
         const MEMIDX o = output(r, "AUX", OPT_MIXER);
         const MEMIDX a = input(r, "A");
         const MEMIDX b = input(r, "B");
         const MEMIDX c = input(r, "C");
         take(r, o, b, TRUE);
         take(r, o, c, TRUE);
         (void)a;
         return std::vector<std::string>{rx("dave", r, "MIX", 1, 3, {{"AUX", "B"}}), end_marker("dave")};
       }},
      {"two routers in index order, each with its own counts", "RX" "bob" + NUL,
       [] {
         const MEMIDX r1 = router("ONE");
         const MEMIDX r2 = router("TWO");
         const MEMIDX o1 = output(r1, "O1");
         const MEMIDX o2a = output(r2, "O1");
         const MEMIDX o2b = output(r2, "O2");
         take(r1, o1, input(r1, "I1"));
         const MEMIDX i2 = input(r2, "I1");
         const MEMIDX i3 = input(r2, "I2");
         take(r2, o2a, i3);
         take(r2, o2b, i2);
         EXPECT_LT(r1, r2);
         return std::vector<std::string>{rx("dave", r1, "ONE", 1, 1, {{"O1", "I1"}}),
                                         rx("dave", r2, "TWO", 2, 2, {{"O1", "I2"}, {"O2", "I1"}}),
                                         end_marker("dave")};
       }},
      {"made in another order than the names': the names, in the names' order", "RX" "erin" + NUL,
       [] {
         const MEMIDX r = router("VH");
         // An expression naming 'VH::002[1]' first: input 002[1] and output 002[1] get
         // the router's first numbers.
         const MEMIDX in2 = input(r, "002[1]");
         const MEMIDX in1 = input(r, "001[1]");
         const MEMIDX o2 = output(r, "002[1]");
         const MEMIDX o1 = output(r, "001[1]");
         take(r, o1, in2);
         take(r, o2, in1);
         const std::string whole("WE\0" "00\0" "RXdave\0" "0000" "VH\0" "0002" "0002" "0002"
                                 "001[1]\0" "002[1]\0" "002[1]\0" "001[1]\0" "\x03",
                                 61);
         return std::vector<std::string>{whole, end_marker("dave")};
       }},
      {"a device name before a configured name, a configured name alone", "RX" "erin" + NUL,
       [] {
         const MEMIDX r = router("SW");
         const MEMIDX o = create_router_output(r, "Studio", 0, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, kNone);
         EXPECT_NE(o, kNone);
         const MEMIDX i = input(r, "CAM1");
         EXPECT_TRUE(router_input_insert(r, i, "Camera", 0));
         take(r, o, i);
         return std::vector<std::string>{rx("dave", r, "SW", 1, 1, {{"Studio", "CAM1"}}), end_marker("dave")};
       }},
      {"130 outputs over two messages, packed as they fit, entries consecutive", "RX" "carol" + NUL,
       [] {
         const MEMIDX r = router("BIG");
         const MEMIDX in = input(r, "SRC");
         Entries all;
         for (unsigned n = 130; n >= 1; --n) {  // made last to first: the list is by name
           char name[16];
           snprintf(name, sizeof name, "%03u[1]", n);
           const MEMIDX o = output(r, name);
           if (n % 2 == 1) take(r, o, in);
         }
         for (unsigned n = 1; n <= 130; ++n) {
           char name[16];
           snprintf(name, sizeof name, "%03u[1]", n);
           all.push_back({name, n % 2 == 1 ? "SRC" : ""});
         }
         // 1,019 - 35 fixed bytes (user "carol", name "BIG") = 984 for entries: an output
         // on SRC takes 11, one on none 8; 51 pairs (969) and one more on SRC (980) fit,
         // the next (8) would not.
         const Entries first(all.begin(), all.begin() + 103);
         const Entries second(all.begin() + 103, all.end());
         const std::string m1 = rx("dave", r, "BIG", 130, 1, first);
         EXPECT_LE(m1.size(), WAPI_REPLY_MAX);
         EXPECT_GT(m1.size() + 8, WAPI_REPLY_MAX) << "one more entry would not fit";
         return std::vector<std::string>{m1, rx("dave", r, "BIG", 130, 1, second), end_marker("dave")};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_child([&](const std::string& root) {
      ASSERT_TRUE(start(root));
      const std::vector<std::string> expected = c.setup();
      ring_records(0);  // the set-up's own pushes
      const Answer a = ask(c.request);
      EXPECT_EQ(a.consumed, c.request.size()) << "up to and including the user name's NUL";
      EXPECT_EQ(a.to_slot0, expected);
      EXPECT_EQ(a.to_others, 0u) << "the reply goes to the asking client alone";
      for (const std::string& m : a.to_slot0) EXPECT_LE(m.size(), WAPI_REPLY_MAX);
      EXPECT_TRUE(ring_records(0).empty()) << "the list is no broadcast";
    });
  }
}

TEST(WebRouterList, RunsInAWholeFrameAndStepsOverItsEtx) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const MEMIDX r = router("VH");
    const MEMIDX o = output(r, "001[1]");
    take(r, o, input(r, "005[1]"));
    // Two requests in one frame: each is answered in full, and the frame parses whole.
    std::string frame = "WE" + NUL + "00" + NUL + "RX" "dave" + NUL + ETX + "WE" + NUL + "00" + NUL + "RX" "dave" + NUL + ETX;
    sent_to_clients().clear();
    EXPECT_TRUE(WebSocket_rx_buffer_process(2, reinterpret_cast<BYTE*>(frame.data()), static_cast<int>(frame.size())));
    std::vector<std::string> got;
    for (const Sent& s : sent_to_clients()) {
      EXPECT_EQ(s.slot, 2);
      got.push_back(s.message);
    }
    const std::string list = rx("dave", r, "VH", 1, 1, {{"001[1]", "005[1]"}});
    EXPECT_EQ(got, (std::vector<std::string>{list, end_marker("dave"), list, end_marker("dave")}));
  });
}

TEST(WebRouterList, CutOrGarbledRequestsConsumeNothingAndSendNothing) {
  struct Case {
    const char* what;
    std::string request;
  };
  const Case cases[] = {
      {"the letters alone", "RX"},
      {"a user name without its NUL", "RXalice"},
      {"one letter", "R"},
      {"a user name running into an ETX", "RXal" + ETX + "ice"},
      {"other letters", "RQalice" + NUL},
  };
  in_child([&](const std::string& root) {
    ASSERT_TRUE(start(root));
    const MEMIDX r = router("VH");
    output(r, "001[1]");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Answer a = ask(c.request);
      EXPECT_EQ(a.consumed, 0);
      EXPECT_TRUE(a.to_slot0.empty());
      EXPECT_EQ(a.to_others, 0u);
    }
    // A frame that goes on with bytes no command knows: the list is sent, then the
    // parser stops at the unknown bytes with its parse error.
    std::string frame = "WE" + NUL + "00" + NUL + "RXeve" + NUL + "\xff\xfe garbage";
    sent_to_clients().clear();
    EXPECT_FALSE(WebSocket_rx_buffer_process(3, reinterpret_cast<BYTE*>(frame.data()), static_cast<int>(frame.size())));
    EXPECT_EQ(sent_to_clients().size(), 2u);
  });
}

// ---- Pushes ----

TEST(WebRouterPush, AChangeIsPushedToEveryClientWithItsOneEntry) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const MEMIDX r = router("VH");
    const MEMIDX o1 = output(r, "001[1]");
    const MEMIDX o2 = output(r, "002[1]");
    const MEMIDX a = input(r, "001[1]");
    const MEMIDX b = input(r, "002[1]");
    take(r, o1, a);
    ring_records(0);
    struct Step {
      const char* what;
      std::function<void()> change;
      std::vector<std::string> pushed;
    };
    const Step steps[] = {
        {"output 2 takes input 2", [&] { take(r, o2, b); }, {rx("", r, "VH", 2, 2, {{"002[1]", "002[1]"}})}},
        {"output 1 takes input 2", [&] { take(r, o1, b); }, {rx("", r, "VH", 2, 2, {{"001[1]", "002[1]"}})}},
        {"the same report again: nothing", [&] { take(r, o1, b); }, {}},
        {"output 2 cleared: none", [&] { router_write_inputs(r, o2, FALSE, FALSE, 1, &b); },
         {rx("", r, "VH", 2, 2, {{"002[1]", ""}})}},
        {"a replace by a list", [&] { router_replace_inputs(r, o2, 1, &a); },
         {rx("", r, "VH", 2, 2, {{"002[1]", "001[1]"}})}},
        {"a reconcile", [&] { router_reconcile_inputs(r, o1, 1, &a); },
         {rx("", r, "VH", 2, 2, {{"001[1]", "001[1]"}})}},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      sent_to_clients().clear();
      s.change();
      EXPECT_EQ(ring_records(0), s.pushed);
      EXPECT_TRUE(ring_records(2).empty());
      EXPECT_TRUE(sent_to_clients().empty()) << "a push never sends from the producer";
    }
  });
}

TEST(WebRouterPush, ARouterThatGoesIsPushedWithNoOutputs) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const MEMIDX keep = router("KEEP");
    const MEMIDX r = router("GONE");
    const MEMIDX o = output(r, "001[1]");
    take(r, o, input(r, "001[1]"));
    ring_records(0);
    router_destroy(r);
    EXPECT_EQ(ring_records(0), (std::vector<std::string>{rx("", r, "GONE", 0, 0, {})}));
    // The list no longer names it.
    const Answer a = ask("RXz" + NUL);
    EXPECT_EQ(a.to_slot0, (std::vector<std::string>{rx("dave", keep, "KEEP", 0, 0, {}), end_marker("dave")}));
  });
}

TEST(WebRouterPush, NothingIsBuiltWhileNoClientIsOnlineAndTheRingsEmpty) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const MEMIDX r = router("VH");
    const MEMIDX o = output(r, "001[1]");
    const MEMIDX a = input(r, "001[1]");
    const MEMIDX b = input(r, "002[1]");
    take(r, o, a);
    ring_records(0);
    // Something left queued from when a client was online.
    const std::string old = rx("", r, "VH", 1, 2, {{"001[1]", "001[1]"}});
    wapi_ringbuffer_buffer_put(0, reinterpret_cast<const BYTE*>(old.data()), static_cast<UINT>(old.size()));
    WebsocketClientCount = 0;
    take(r, o, b);
    router_destroy(r);
    WebsocketClientCount = 1;
    EXPECT_TRUE(ring_records(0).empty());
    EXPECT_TRUE(ring_records(2).empty());
  });
}

// ---- The websocket task's wake-up ----

TEST(WebRouterPush, APutIntoRingZeroOrTwoWakesTheTaskAtOnce) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    using Clock = std::chrono::steady_clock;
    const auto waited_ms = [](DWORD ms) {
      const auto t0 = Clock::now();
      websocket_time_default.wait(ms);
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    };
    waited_ms(1);  // takes a post left by the set-up
    // Nothing posted: the wait is the whole poll.
    EXPECT_GE(waited_ms(WEBSOCKET_POLL_MS), static_cast<long>(WEBSOCKET_POLL_MS) - 10);
    const std::string m = end_marker("dave");
    struct Case {
      const char* what;
      std::function<void()> put;
      bool wakes;
    };
    const Case cases[] = {
        {"ring 0", [&] { wapi_ringbuffer_buffer_put(0, reinterpret_cast<const BYTE*>(m.data()), static_cast<UINT>(m.size())); }, true},
        {"ring 2, live", [&] { wapi_ringbuffer_buffer_put2(1, 2, reinterpret_cast<const BYTE*>(m.data()), static_cast<UINT>(m.size())); },
         true},
        {"a crosspoint push", [&] {
           const MEMIDX r = router("VH");
           const MEMIDX o = output(r, "001[1]");
           take(r, o, input(r, "001[1]"));
         }, true},
        {"WebsocketPost itself", [] { WebsocketPost(); }, true},
        {"ring 3, which nobody drains", [&] { wapi_ringbuffer_buffer_put(3, reinterpret_cast<const BYTE*>(m.data()), static_cast<UINT>(m.size())); },
         false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      waited_ms(1);
      c.put();
      if (c.wakes) EXPECT_LT(waited_ms(5000), 2000);
      else EXPECT_GE(waited_ms(300), 250);
      ring_records(0);
      ring_records(2);
      ring_records(3);
    }
  });
}

}  // namespace QMX_UNITY_ID
