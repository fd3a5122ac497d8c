// Port formats, port parameters and the communication system variables.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm_test_util.h"
#include <cstdarg>
#include <map>
#include <memory>

namespace QMX_UNITY_ID {

namespace {

using namespace commtest;

constexpr WORD kSerialRouter = 7;  // a serial router row of the test table
constexpr WORD kTcpRouter = 2;     // SMS7000E, a TCP/IP row

// One call of the serial format hook. A null format is stored as "(null)", so a test can tell it
// from an empty text.
struct FormatCall {
  WORD port;
  std::string format;
};
// Guards the recording side only; the tests read the list without it, after the call under test
// has returned.
std::mutex g_format_mutex;
std::vector<FormatCall> g_format_calls;
void record_format(WORD port, const char* format) {
  std::lock_guard<std::mutex> hold(g_format_mutex);
  g_format_calls.push_back({port, format ? format : "(null)"});
}

struct ParamCall {
  LPORT port;
  std::string info;
};
std::vector<ParamCall> g_param_calls;
// Copies the text during the call, so the record stays as it was when the port's text is rewritten
// later.
void record_param(LPORT port, const char* info) { g_param_calls.push_back({port, info ? info : "(null)"}); }

// The read-back variables the handlers set.
std::map<std::string, std::string> g_variables;
// Stands in for the printf-style hook that sets variables. A value is cut at 127 characters, and a
// later write to the same name replaces the earlier one.
void record_variable(const char* name, const char* format, ...) {
  char text[128];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  g_variables[name] = text;
}
// The count comes first because indexing a map with a missing name would insert an empty entry;
// "(unset)" keeps a variable never written apart from one written empty.
std::string readback(const char* name) { return g_variables.count(name) ? g_variables[name] : "(unset)"; }

std::vector<std::pair<MEMIDX, LONG>> g_enable_times;
// Knows a single router, R1, with index 7. For any other name it fails and leaves the index as it
// was.
RETVAL fake_router_index(const char* name, MEMIDX* index) {
  if (std::string(name) == "R1") {
    *index = 7;
    return RETVAL_FOUND;
  }
  return RETVAL_FAIL;
}
void record_enable_time(MEMIDX index, LONG ms) { g_enable_times.emplace_back(index, ms); }

// Puts recording functions in place of the real hooks, empties what they recorded, and offers two
// ways to read a port's parameter text.
class ParamTest : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    comm_format_ops.AsyncPortFormat = record_format;
    exec_hooks.glbvar_printf = record_variable;
    g_variables.clear();
    comm_hooks.get_router_index = fake_router_index;
    comm_hooks.router_oc_enable_time = record_enable_time;
    g_format_calls.clear();
    g_param_calls.clear();
    g_enable_times.clear();
    saved_wait_ = comm_wait_timeout;
    // A known start value, so the settings test can tell an ignored time from an applied one.
    comm_wait_timeout = 120000;
  }
  void TearDown() override {
    // Callbacks stay registered until they are taken off, so one left by a test would be called by
    // the next test's parameter lists.
    for (LPORT port = 0; port < COMM_LOGICAL_PORTS; ++port) comm_paramset_unregister(port);
    comm_format_ops = comm_format_ops_default;
    exec_hooks.glbvar_printf = exec_hooks_default.glbvar_printf;
    comm_wait_timeout = saved_wait_;
    comm_netrouter_enable = FALSE;
    CommTest::TearDown();
  }
  static std::string text(LPORT port) {
    char copy[COMM_PARAM_INFO_SIZE];
    const char* got = comm_paramset_request(port, copy, sizeof copy);
    return got ? got : "(null)";
  }
  // Gives a text only when it has changed since it was last given here, otherwise "(none)". The
  // call uses up the change, so two calls in a row give different answers.
  static std::string changed(LPORT port) {
    char copy[COMM_PARAM_INFO_SIZE];
    const char* got = comm_paramset_request3(port, copy, sizeof copy);
    return got ? got : "(none)";
  }
  DWORD saved_wait_ = 0;
};

// ---- Formats ----

TEST_F(ParamTest, FormatListReplacesEveryOverride) {
  // Overrides planted on ports the list does not name; both must be gone afterwards.
  snprintf(logical_port_format[1], COMM_PORT_FORMAT_SIZE, "%s", "old");
  snprintf(logical_port_format[12], COMM_PORT_FORMAT_SIZE, "%s", "old");
  comm_variable_hdlr(SV_COMM_FORMAT, "3,9600/8/n/1");
  for (WORD port = 0; port < COMM_LOGICAL_PORTS; ++port)
    EXPECT_STREQ(port == 3 ? "9600/8/n/1" : "", logical_port_format[port]) << port;
  EXPECT_EQ("9600/8/n/1", readback("_READVAR_COMM3_FORMAT"));
  // Only the port named in the list reaches the hook; emptying ports 1 and 12 makes no call.
  ASSERT_EQ(1u, g_format_calls.size());
  EXPECT_EQ(3, g_format_calls[0].port);
  EXPECT_EQ("9600/8/n/1", g_format_calls[0].format);
}

// Nothing is cleared between the cases: each list must empty what the one before it set. That is
// how the rows with empty text prove something, since they follow rows that left overrides behind.
TEST_F(ParamTest, FormatListCases) {
  const struct {
    const char* text;
    std::vector<std::pair<WORD, std::string>> set;  // every other port empty
  } cases[] = {
      {"1,9600/8/n/1  5,38400/7/e/2", {{1, "9600/8/n/1"}, {5, "38400/7/e/2"}}},
      // A word of 20 characters is kept as 19.
      {"4,12345678901234567890", {{4, "1234567890123456789"}}},
      // Beyond 20 the rest of the word is passed over up to the next digit.
      {"4,abcdefghijklmnopqrstuvwxyz 6,x", {{4, "abcdefghijklmnopqrs"}, {6, "x"}}},
      // Ports above 13 are skipped without a report; the list goes on.
      {"14,9600 99,1 13,4800", {{13, "4800"}}},
      {"-1,2 5,x", {{5, "x"}}},
      {"99999999999999999999,a 2,b", {{2, "b"}}},
      // A malformed entry ends the list.
      {"2,a 3 ,b 4,c", {{2, "a"}}},
      {"", {}},
      {"   ", {}},
      {"7,", {}},
      {"2,a\t7,b", {{2, "a"}, {7, "b"}}},
  };
  for (const auto& c : cases) {
    comm_variable_hdlr(SV_COMM_FORMAT, c.text);
    for (WORD port = 0; port < COMM_LOGICAL_PORTS; ++port) {
      // A port the case does not name keeps the empty expectation, so a stray write to any port
      // fails too.
      std::string expected;
      for (const auto& [p, f] : c.set)
        if (p == port) expected = f;
      EXPECT_EQ(expected, logical_port_format[port]) << "'" << c.text << "' port " << port;
    }
  }
}

// This unit is number 3. The X form carries the unit number at the start of the text, the N form
// as an argument of its own.
TEST_F(ParamTest, FormatForAnotherUnitChangesNothing) {
  comm_variable_hdlr(SV_COMM_FORMAT, "3,9600/8/n/1");
  g_format_calls.clear();
  comm_variable_hdlr(SV_COMM_FORMATX, "4 1,4800/8/n/1");
  EXPECT_STREQ("9600/8/n/1", logical_port_format[3]);
  EXPECT_STREQ("", logical_port_format[1]);
  comm_variable_hdlr2(SV_COMM_FORMATN, "4", "1,4800/8/n/1");
  // An empty or null unit number matches no unit; it does not mean "all units".
  comm_variable_hdlr2(SV_COMM_FORMATN, "", "1,4800/8/n/1");
  comm_variable_hdlr2(SV_COMM_FORMATN, nullptr, "1,4800/8/n/1");
  EXPECT_STREQ("9600/8/n/1", logical_port_format[3]);
  EXPECT_STREQ("", logical_port_format[1]);
  EXPECT_TRUE(g_format_calls.empty());

  // This unit's number (3) applies it, replacing every override.
  comm_variable_hdlr(SV_COMM_FORMATX, "3:1,4800/8/n/1");
  EXPECT_STREQ("4800/8/n/1", logical_port_format[1]);
  EXPECT_STREQ("", logical_port_format[3]);
  comm_variable_hdlr2(SV_COMM_FORMATN, "3", "2,2400/8/n/1");
  EXPECT_STREQ("2400/8/n/1", logical_port_format[2]);
  EXPECT_STREQ("", logical_port_format[1]);
  // The unit is compared as a number, so "03" is unit 3.
  comm_variable_hdlr2(SV_COMM_FORMATN, "03", "5,1200/8/n/1");
  EXPECT_STREQ("1200/8/n/1", logical_port_format[5]);
}

TEST_F(ParamTest, BoundSerialDeviceGetsTheOverride) {
  static std::string s_format;
  // A lambda can become a plain function pointer only if it captures nothing, which is why the
  // text it records is a static variable.
  table_[kSerialRouter].setup = [](LPORT, DWORD, DWORD, const char* format, WORD, DEVIDX, BOOL) -> BOOL {
    s_format = format ? format : "(null)";
    return TRUE;
  };
  comm_variable_hdlr(SV_COMM_FORMAT, "3,9600/8/n/1");
  // The override is looked up by logical port, so this test holds only while serial port 3 maps to
  // logical port 3.
  ASSERT_EQ(3, async_logical_port[3]);
  // The override on port 3 wins over the format passed in; port 4 below has none, so its driver
  // gets the passed format.
  EXPECT_EQ(TRUE, comm_device_setup(kThisUnit, 3, 0, 0, kSerialRouter, 0xFFFF, "38400/8/e/1", 5, FALSE));
  EXPECT_EQ("9600/8/n/1", s_format);
  EXPECT_EQ(TRUE, comm_device_setup(kThisUnit, 4, 0, 0, kSerialRouter, 0xFFFF, "38400/8/e/1", 6, FALSE));
  EXPECT_EQ("38400/8/e/1", s_format);
}

TEST_F(ParamTest, PortFormatAppliesTheOverrideOrTheGivenFormat) {
  comm_variable_hdlr(SV_COMM_FORMAT, "3,9600/8/n/1");
  // Applying the list has already called the hook once; without this the count below would be
  // four.
  g_format_calls.clear();
  comm_port_format(3, kSerialRouter, "38400/8/e/1");
  comm_port_format(4, kSerialRouter, "38400/8/e/1");
  comm_port_format(5, kSerialRouter, nullptr);
  ASSERT_EQ(3u, g_format_calls.size());
  EXPECT_EQ(3, g_format_calls[0].port);
  EXPECT_EQ("9600/8/n/1", g_format_calls[0].format);
  EXPECT_EQ(4, g_format_calls[1].port);
  EXPECT_EQ("38400/8/e/1", g_format_calls[1].format);
  // With neither an override nor a format, the hook gets an empty text, not a null pointer.
  EXPECT_EQ("", g_format_calls[2].format);
}

// The model is judged before the port: 65535 with a TCP/IP row still gives the non-serial notice.
// NUM_DEVICE_MODEL is one past the last row and is refused as non-serial too.
TEST_F(ParamTest, PortFormatRefusals) {
  const struct {
    WORD port, model;
    const char* printed;  // null: no notice
  } cases[] = {
      {3, kTcpRouter, "\nPort format on non-serial port port=3 model=2 format=9600 "},
      {0xFFFF, kTcpRouter, "\nPort format on non-serial port port=65535 model=2 format=9600 "},
      {3, NUM_DEVICE_MODEL, "\nPort format on non-serial port port=3 model=141 format=9600 "},
      {14, kSerialRouter, nullptr},
      {0xFFFF, kSerialRouter, nullptr},
  };
  for (const auto& c : cases) {
    const std::string out = captured([&] { comm_port_format(c.port, c.model, "9600"); });
    if (c.printed) {
      EXPECT_NE(std::string::npos, out.find(c.printed)) << out;
    }
    EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
  }
  // None of the refused calls may reach the serial layer.
  EXPECT_TRUE(g_format_calls.empty());
}

// ---- Parameters ----

TEST_F(ParamTest, ParameterListCallsEachPortsCallback) {
  comm_paramset_register(1, record_param);
  comm_paramset_register(2, record_param);
  comm_paramset_register(5, record_param);
  // Port 5 gets its text first so the next list, which leaves it out, can show that a parameter
  // list changes only the ports it names. A format list, in contrast, empties the others.
  comm_variable_hdlr(SV_COMM_PARAMETER, "5,keep");
  g_param_calls.clear();
  comm_variable_hdlr(SV_COMM_PARAMETER, "1,abc 2,def");
  ASSERT_EQ(2u, g_param_calls.size());
  EXPECT_EQ(1, g_param_calls[0].port);
  EXPECT_EQ("abc", g_param_calls[0].info);
  EXPECT_EQ(2, g_param_calls[1].port);
  EXPECT_EQ("def", g_param_calls[1].info);
  EXPECT_EQ("keep", text(5));
  EXPECT_EQ("abc", text(1));
  // Unregistered: the text changes, no call.
  comm_paramset_unregister(1);
  g_param_calls.clear();
  // Port 20 is out of range and is passed over without a call.
  comm_variable_hdlr(SV_COMM_PARAMETER, "1,xyz 20,no");
  EXPECT_TRUE(g_param_calls.empty());
  EXPECT_EQ("xyz", text(1));
}

TEST_F(ParamTest, ParameterChangeIsGivenOnce) {
  comm_variable_hdlr(SV_COMM_PARAMETER, "1,abc");
  EXPECT_EQ("abc", changed(1));
  EXPECT_EQ("(none)", changed(1));
  // Writing the same text again is no change.
  comm_variable_hdlr(SV_COMM_PARAMETER, "1,abc");
  EXPECT_EQ("(none)", changed(1));
  BOOL change = TRUE;
  char copy[COMM_PARAM_INFO_SIZE];
  comm_variable_hdlr(SV_COMM_PARAMETER, "1,xyz");
  // This variant returns the text whether or not it changed and tells the difference through the
  // flag, while comm_paramset_request3 returns null when nothing is new.
  ASSERT_NE(nullptr, comm_paramset_request2(1, &change, copy, sizeof copy));
  EXPECT_EQ(TRUE, change);
  EXPECT_STREQ("xyz", copy);
  ASSERT_NE(nullptr, comm_paramset_request2(1, &change, copy, sizeof copy));
  EXPECT_EQ(FALSE, change);
}

// Regression: a second write of the same text cleared the mark of a change no driver
// had read yet, so a polling driver stayed on the old text.
TEST_F(ParamTest, SameTextWrittenTwiceKeepsTheUnreadChange) {
  comm_variable_hdlr(SV_COMM_PARAMETER, "4,A");
  // Reading A uses up its change, so the B expected below can only come from the mark set by the
  // first write of B.
  EXPECT_EQ("A", changed(4));
  comm_variable_hdlr(SV_COMM_PARAMETER, "4,B");
  comm_variable_hdlr(SV_COMM_PARAMETER, "4,B");
  EXPECT_EQ("B", changed(4));
  EXPECT_EQ("(none)", changed(4));
}

// In "3,1,mine" the first number is the unit and "1,mine" is the list it gets.
TEST_F(ParamTest, ParameterForThisUnitOnly) {
  comm_variable_hdlr(SV_COMM_PARAMETERX, "4,1,other");
  comm_variable_hdlr2(SV_COMM_PARAMETERN, "4", "1,other");
  EXPECT_EQ("", text(1));
  comm_variable_hdlr(SV_COMM_PARAMETERX, "3,1,mine");
  EXPECT_EQ("mine", text(1));
  comm_variable_hdlr2(SV_COMM_PARAMETERN, "3", "2,also");
  EXPECT_EQ("also", text(2));
  // The X form with nothing after the number applies an empty list.
  comm_variable_hdlr(SV_COMM_PARAMETERX, "3");
  // The empty list leaves the earlier text standing, where an empty format list would have cleared
  // every override.
  EXPECT_EQ("mine", text(1));
}

// Of the 600 characters, 511 are kept and the other 89 dropped.
TEST_F(ParamTest, LongParameterKeeps511Characters) {
  const std::string word(600, 'p');
  comm_variable_hdlr(SV_COMM_PARAMETER, ("6," + word).c_str());
  EXPECT_EQ(std::string(511, 'p'), text(6));
  char small[8];
  ASSERT_NE(nullptr, comm_paramset_request(6, small, sizeof small));
  // A caller's buffer that is too small gets a shortened text, not a refusal: 8 bytes hold seven
  // characters and the terminator.
  EXPECT_STREQ("ppppppp", small);
}

TEST_F(ParamTest, OutOfRangePortsAreFatalReports) {
  const std::string out = captured([&] {
    char copy[16];
    BOOL change = FALSE;
    EXPECT_EQ(nullptr, comm_paramset_request(14, copy, sizeof copy));
    EXPECT_EQ(nullptr, comm_paramset_request2(0xFFFF, &change, copy, sizeof copy));
    EXPECT_EQ(nullptr, comm_paramset_request3(20, copy, sizeof copy));
    // Port 1 is valid here; it is the missing buffer that makes this the sixth report. The other
    // five calls name ports above 13.
    EXPECT_EQ(nullptr, comm_paramset_request(1, nullptr, 0));
    comm_paramset_register(14, record_param);
    comm_paramset_unregister(15);
  });
  EXPECT_EQ(6u, count_of(out, "FATAL")) << out;
}

// Regression: texts were rewritten without the lock while driver tasks read them, so
// a reader could get half of one text and half of another.
TEST_F(ParamTest, ReadersNeverSeeAMixedText) {
  // Each text is one letter repeated 500 times, so a mixed read shows up as a second letter or a
  // wrong length.
  const std::string a = "3," + std::string(500, 'a');
  const std::string b = "3," + std::string(500, 'b');
  std::atomic<bool> done{false};
  std::atomic<long> mixed{0};
  std::atomic<long> reads_a{0};
  std::atomic<long> reads_b{0};
  auto reader = [&](bool poll) {
    char copy[COMM_PARAM_INFO_SIZE];
    while (!done.load()) {
      const char* got =
          poll ? comm_paramset_request3(3, copy, sizeof copy) : comm_paramset_request(3, copy, sizeof copy);
      // Null means the polling call found no change, and an empty text means nothing has been
      // written yet; neither can be judged.
      if (!got || !*got) continue;
      const std::string s(got);
      (s[0] == 'a' ? reads_a : reads_b)++;
      if (s.size() != 500 || s.find_first_not_of(s[0]) != std::string::npos) mixed++;
    }
  };
  std::thread r1(reader, false);
  std::thread r2(reader, true);
  // The two texts alternate, even rounds writing a and odd rounds b, so every round is a real
  // change and gives the polling reader something new.
  for (int i = 0; i < 100000; ++i) comm_parameter_list_apply((i & 1 ? b : a).c_str());
  // Must come before the joins, because the readers loop until they see it.
  done = true;
  r1.join();
  r2.join();
  EXPECT_EQ(0, mixed.load());
  // Both texts were seen, so the readers ran while the writer did.
  EXPECT_GT(reads_a.load(), 0);
  EXPECT_GT(reads_b.load(), 0);
}

// A callback runs with the lock released: another task can read the texts meanwhile.
TEST_F(ParamTest, CallbackRunsWithTheLockReleased) {
  static std::atomic<int> s_seen{0};
  // The counter is static and would keep its value if the test were repeated in one process.
  s_seen = 0;
  comm_paramset_register(2, [](LPORT port, const char* info) {
    // A detached reader: were the lock still held, the wait would end by its time-out
    // instead of hanging the test, and the reader would finish once it is released.
    auto result = std::make_shared<std::promise<std::string>>();
    // The promise is shared with the detached thread, so it stays alive even if this callback
    // gives up waiting and returns first.
    auto other = result->get_future();
    std::thread([result, port] {
      char copy[COMM_PARAM_INFO_SIZE];
      result->set_value(comm_paramset_request(port, copy, sizeof copy));
    }).detach();
    // The status is tested before get(), which would block without limit on an unfinished reader.
    // With the lock still held, the wait ends after ten seconds and s_seen stays 0.
    if (other.wait_for(std::chrono::seconds(10)) == std::future_status::ready && other.get() == info) s_seen++;
  });
  comm_variable_hdlr(SV_COMM_PARAMETER, "2,abc");
  EXPECT_EQ(1, s_seen.load());
}

// ---- Settings, enable times and the networked-router switch ----

TEST_F(ParamTest, SetupSettings) {
  // Times of 50 and 100 are ignored, while 300 is taken further down, so the lower limit lies
  // above 100.
  comm_variable_hdlr(SV_COMM_SETUP, "CommWaitTime=50;");
  EXPECT_EQ(120000u, comm_wait_timeout);
  comm_variable_hdlr(SV_COMM_SETUP, "CommWaitTime=100;");
  EXPECT_EQ(120000u, comm_wait_timeout);
  std::string out = captured([] { comm_variable_hdlr(SV_COMM_SETUP, "comm_wait_time=200000;"); });
  EXPECT_EQ(200000u, comm_wait_timeout);
  // Both spellings set the same value, and the line printed uses CommWaitTime for either.
  EXPECT_NE(std::string::npos, out.find("\nCommWaitTime=200000 ")) << out;
  // An unknown name is reported and passed over, and the setting after it still applies.
  out = captured([] { comm_variable_hdlr(SV_COMM_SETUP, "Bogus=1;CommWaitTime=300;"); });
  EXPECT_NE(std::string::npos, out.find("Bogus")) << out;
  EXPECT_EQ(300u, comm_wait_timeout);
  // Without ";" the setting applies and the scan stops after it.
  comm_variable_hdlr(SV_COMM_SETUP, "CommWaitTime=600");
  EXPECT_EQ(600u, comm_wait_timeout);
  // The unfinished second setting ends the scan but does not undo the first.
  comm_variable_hdlr(SV_COMM_SETUP, "CommWaitTime=700;comm_wait_time");
  EXPECT_EQ(700u, comm_wait_timeout);
  // A name of more than 40 characters does not scan.
  comm_variable_hdlr(SV_COMM_SETUP, (std::string(41, 'n') + "=900;").c_str());
  EXPECT_EQ(700u, comm_wait_timeout);
}

// Times are given in seconds and handed on in milliseconds, so 20 becomes 20000. The second entry
// names a router the lookup does not find, so it makes no call.
TEST_F(ParamTest, EnableTimesGoToKnownRoutersOfNamedModels) {
  comm_variable_hdlr(SV_COMM_ROCTIME, "KMW6/R1=20;SONY-SBE/NONE=5;");
  ASSERT_EQ(1u, g_enable_times.size());
  EXPECT_EQ(7, g_enable_times[0].first);
  EXPECT_EQ(20000, g_enable_times[0].second);
  g_enable_times.clear();
  // An unknown model, then a setting without ";": the scan stops after it.
  comm_variable_hdlr(SV_COMM_ROCTIME, "NOMODEL/R1=3;KMW6/R1=4 KMW6/R1=9;");
  ASSERT_EQ(1u, g_enable_times.size());
  EXPECT_EQ(4000, g_enable_times[0].second);
  g_enable_times.clear();
  // A value that is not a number ends the scan as well, so the valid entry after it is lost.
  comm_variable_hdlr(SV_COMM_ROCTIME, "KMW6/R1=x;KMW6/R1=9;");
  EXPECT_TRUE(g_enable_times.empty());
  // 99999999 s would be 99999999000 ms, more than a 32-bit LONG holds, so the time is held at
  // 0x7FFFFFFF instead of wrapping to a wrong value.
  comm_variable_hdlr(SV_COMM_ROCTIME, "KMW6/R1=99999999;");
  ASSERT_EQ(1u, g_enable_times.size());
  EXPECT_EQ(0x7FFFFFFF, g_enable_times[0].second);
}

// Only the whole words count, in either case: "enabled" does not switch on. Unknown or empty text
// keeps the state, so those rows must start from the value they expect.
TEST_F(ParamTest, NetrouterSwitch) {
  const struct {
    const char* text;
    BOOL before, after;
  } cases[] = {
      {"ENABLE", FALSE, TRUE}, {"enable", FALSE, TRUE}, {"maybe", TRUE, TRUE},  {"maybe", FALSE, FALSE},
      {"Disable", TRUE, FALSE}, {"", TRUE, TRUE},      {"enabled", FALSE, FALSE},
  };
  for (const auto& c : cases) {
    comm_netrouter_enable = c.before;
    comm_variable_hdlr(SV_COMM_NETROUTER, c.text);
    EXPECT_EQ(c.after, comm_netrouter_enable) << c.text;
    // The read-back variable is written on every call, even when the text changed nothing.
    EXPECT_EQ(c.after ? "enabled" : "disabled", readback("_READVAR_COMM_NETROUTER"))
        << c.text;
  }
  // A null text only has to return without a crash; nothing is checked after it.
  comm_variable_hdlr(SV_COMM_NETROUTER, nullptr);
}

TEST_F(ParamTest, InitClearsBothTables) {
  comm_variable_hdlr(SV_COMM_FORMAT, "3,9600/8/n/1");
  comm_variable_hdlr(SV_COMM_PARAMETER, "3,abc");
  ASSERT_TRUE(comm_init());
  EXPECT_STREQ("", logical_port_format[3]);
  EXPECT_EQ("", text(3));
  // The text "abc" was never read as a change, so this shows that the init drops the unread mark
  // along with the text.
  EXPECT_EQ("(none)", changed(3));
}

}  // namespace

}  // namespace QMX_UNITY_ID
