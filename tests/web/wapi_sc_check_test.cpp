// The check of a display's expression that the web console sends ("CM" "SC") before it
// is applied, through the dispatcher with the real SC handler, status devices and
// expression engine: a text the evaluation budget or the nesting limit cuts short is
// refused with the check's report as the reason, every time, and nothing of it is
// applied, stored, echoed or shared; a plain text is applied as before, and evaluates
// normally after a refusal. Each case runs in a child of its own on a fresh unit root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_fixture.h"
#include "web/wapi_console.h"
#include "web/wapi_ringbuffer.h"

namespace QMX_UNITY_ID {

using namespace webtest;

namespace {

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');

// What the SC handler stored and what the web console passed on, in order.
std::vector<std::string>& stored_sc() {
  static std::vector<std::string> s;
  return s;
}
std::vector<std::string>& shared() {
  static std::vector<std::string> s;
  return s;
}

// The display at key "12071" with the text "'D1'"; the store and the peers recorded.
SDVIDX start(const std::string& root) {
  if (!start_display_unit(root)) return SDVIDX_NULL;
  statdev_services.cfg_store = [](WORD mtype, const char* message, WORD length, WORD, const char*, int) -> BOOL {
    if (mtype == STATDEV_MTYPE_SC) stored_sc().emplace_back(message, length);
    return TRUE;
  };
  statdev_services.tally_calc_post = [](WORD) {};
  statdev_services.tally_queue_output_object_request_evaluate = [](SDVIDX, TALLY_OBJECT_TYPE) {};
  wapi_cfg_share = [](const char* message, WORD length, WORD, QMXM_CREATE_FN) { shared().emplace_back(message, length); };
  const SDVIDX d = make_display("D1", "12071");
  if (d == SDVIDX_NULL || evaluate_display(d, "'D1'") != "D1") return SDVIDX_NULL;
  // A budget that a runaway text spends in a moment.
  exp_evaluation_budget = 20000;
  return d;
}

// An SC record for the display at key 12071: address, text, no edit marks.
std::string sc(const std::string& text) { return "SC" "12" "071" + NUL + text + NUL + "FFFFFFFF"; }
std::string cm(const std::string& message) { return "CMop1" + NUL + message + ETX; }

std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "UC(";
  s += "abc";
  for (int i = 0; i < depth; ++i) s += ")";
  return s;
}

}  // namespace

TEST(WebScCheck, TextsCutShortAreRefusedAndKeptNowhere) {
  in_child([](const std::string& root) {
    const SDVIDX d = start(root);
    ASSERT_NE(d, SDVIDX_NULL);
    struct Case {
      const char* what;
      std::string text;
      const char* why;
    };
    const Case cases[] = {
        {"a text that defines itself and recurses", "SV(f,'FN(f)FN(f)')XPT('NEWR::7'FN(f)'5')",
         "expression evaluation budget exhausted, result cut short"},
        {"two that call each other", "SV(runa,'FN(runb)FN(runb)x')SV(runb,'FN(runa)FN(runa)y')LEN(FN(runa))",
         "expression evaluation budget exhausted, result cut short"},
        {"one level too deep", nested(31), "EvaluateExp - too complex, result cut short"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Twice: the second refusal gives its reason as the first did.
      for (int round = 0; round < 2; ++round) {
        stored_sc().clear();
        shared().clear();
        ring_records(0);
        const std::string message = sc(c.text);
        const std::string command = cm(message) + "trailing bytes";
        const Answer a = ask(command);
        EXPECT_EQ(a.consumed, 6 + message.size()) << "the record, as its handler would have used it";
        ASSERT_EQ(a.to_slot.size(), 1u);
        const std::string reason =
            "_GetResultTextEdit(" + [&] {
              char hex[16];
              snprintf(hex, sizeof hex, "%x", d);
              return std::string(hex);
            }() + ") <D1> <" + c.text.substr(0, 60) + ">: " + c.why;
        EXPECT_EQ(a.to_slot[0], refusal("vobre", "CM", "SC", reason)) << "round " << round;
        EXPECT_EQ(a.to_others, 0u);
        EXPECT_EQ(display_text(d), "'D1'") << "nothing applied";
        EXPECT_TRUE(stored_sc().empty()) << "nothing stored";
        EXPECT_TRUE(shared().empty()) << "nothing passed on";
        EXPECT_TRUE(ring_records(0).empty()) << "nothing echoed";
      }
    }
    // The variables the texts set exist nowhere; the unit makes no router they name.
    for (const char* name : {"f", "runa", "runb"}) {
      char value[32] = "x";
      GetVar(WORD_NONE, name, value, sizeof value, 0xFFFFFFFF, TOOBJ_NULL);
      EXPECT_STREQ(value, "") << name;
    }
    MEMIDX r = kNoIo;
    EXPECT_FALSE(find_router_index("NEWR", &r));
    // The display's text evaluates normally afterwards.
    EXPECT_EQ(evaluate_display(d, display_text(d)), "D1");
  });
}

TEST(WebScCheck, PlainTextsAreAppliedAsBefore) {
  in_child([](const std::string& root) {
    const SDVIDX d = start(root);
    ASSERT_NE(d, SDVIDX_NULL);
    // Refused first, then a plain text: applied, stored, echoed and shared, and the
    // device evaluates it.
    ask(cm(sc(nested(31))));
    struct Case {
      const char* what;
      std::string text;
      std::string result;
    };
    const Case cases[] = {
        {"a plain text", "'STUDIO 'UC(a)", "STUDIO A"},
        {"thirty levels deep", nested(30), "ABC"},
        {"unknown keywords and unbalanced quotes are text", "NOSUCH(1)'x", "NOSUCH(1)x"},
        {"a text that sets a variable", "SV(chk,'7')V(chk)", "7"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      stored_sc().clear();
      shared().clear();
      ring_records(0);
      const std::string message = sc(c.text);
      const Answer a = ask(cm(message));
      EXPECT_EQ(a.consumed, 6 + message.size());
      EXPECT_TRUE(a.to_slot.empty()) << a.to_slot[0];
      EXPECT_EQ(display_text(d), c.text);
      EXPECT_EQ(stored_sc(), std::vector<std::string>{message.substr(2)});
      EXPECT_EQ(shared(), std::vector<std::string>{message});
      EXPECT_EQ(ring_records(0), std::vector<std::string>{"WE" + NUL + "00" + NUL + "CMvobre" + NUL + message + ETX});
      EXPECT_EQ(evaluate_display(d, display_text(d)), c.result);
    }
    // A record for no display is not checked: the handler refuses it as before.
    const std::string none = "SC" "12" "099" + NUL + nested(31) + NUL + "FFFFFFFF";
    const Answer a = ask(cm(none));
    ASSERT_EQ(a.to_slot.size(), 1u);
    EXPECT_EQ(a.to_slot[0], refusal("vobre", "CM", "SC", "the unit did not take the message"));
  });
}

}  // namespace QMX_UNITY_ID
