// The K-Frame XML reader on a record filled as the receive call fills it: the scanner's
// edge cases, the tables each answer fills, completeness, full updates, the value pool
// and the hand-over of the changes; and the requests and settings of the link.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drivers/switcher/kahuna_test_util.h"
#include "drivers/switcher/kframe.h"
#include "exec/exec.h"
#include "platform/version.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

// Builds K-Frame answers as XML strings, runs them through the scanner and compares the tables,
// flags and pool indexes left in the port's record. The helpers at the top compose one message
// each, and the fixture's call() copies text into the receive buffer in pieces and scans after
// each piece. Names are stored as indexes into the value pool, so the checks turn them back into
// strings with text(). The record is global and keeps its state from call to call; a test that
// needs a fresh one runs kframe_init and then attaches the pool again.
std::string etp(const std::string& body) { return "<ETP>\n" + body + "</ETP>\n"; }

// Configuration: suite 1 with ME1 (inputs A, B) and DPM1, suite 2 with ME2.
std::string config_full() {
  // The names here are used by the other builders: output PgmA and input B are what vpe_out_full
  // refers to, and ME1 and ME2 are the VPEs of suites 1 and 2.
  return etp(
      "<Configuration><Type>Full</Type>"
      "<ConfigTypes><ME NumInputs=\"2\" NumOutputs=\"2\"><Input Num=\"1\">A</Input><Input Num=\"2\">B</Input>"
      "<Output Num=\"1\">PgmA</Output></ME>"
      "<eDPM NumInputs=\"1\" NumOutputs=\"1\"><Input Num=\"1\">D</Input></eDPM></ConfigTypes>"
      "<SuiteConfig Suite=\"1\" NumVPE=\"2\" Name=\"Main\"><VPE Num=\"1\" Type=\"ME\"><Name>ME1</Name><RName>R1</RName></VPE>"
      "<VPE Num=\"2\" Type=\"eDPM\"><Name>DPM1</Name></VPE></SuiteConfig>"
      "<SuiteConfig Suite=\"2\" NumVPE=\"1\"><VPE Num=\"1\" Type=\"ME\"><Name>ME2</Name></VPE></SuiteConfig>"
      "</Configuration>\n");
}
// Tables are indexed from 0 by ID - 1, so ID 40 fills EngSrc[39]: BNC_V 17 goes to column 2 and
// BNC_K 33 to column 3.
std::string eng_full() {
  return etp("<EngineeringSourceMap><Type>Full</Type><EngSrc ID=\"40\" Name=\"CAM 1\"><BNC_V>17</BNC_V>"
             "<BNC_K>33</BNC_K></EngSrc></EngineeringSourceMap>\n");
}
// Fills LogSrc[suite - 1][11]: VSrc 40, the ID eng_full defines, goes to column 1, and the pool
// index of the Panel text to column 6.
std::string log_full(int suite) {
  return etp("<LogicalSourceMap Suite=\"" + std::to_string(suite) +
             "\"><Type>Full</Type><LogSrc ID=\"12\"><VSrc SType=\"Eng\">40</VSrc><Panel>C1</Panel></LogSrc>"
             "</LogicalSourceMap>\n");
}
// The VPE name has to follow the suite as config_full assigns it. The two inputs are chosen for
// the name lookup: "b" differs from the configured B in case only, and X is configured nowhere.
std::string vpe_out_full(int suite) {
  const std::string vpe = suite == 1 ? "ME1" : "ME2";
  return etp("<VPEOutputContribution Suite=\"" + std::to_string(suite) + "\"><Type>Full</Type><VPE Name=\"" + vpe +
             "\" Acquired=\"True\"><Output Name=\"PgmA\"><Input>b</Input><Input>X</Input></Output></VPE>"
             "</VPEOutputContribution>\n");
}
// The value 12 is the logical source that log_full defines in both suites.
std::string vpe_in_full(int suite) {
  const std::string vpe = suite == 1 ? "ME1" : "ME2";
  return etp("<VPEInputContribution Suite=\"" + std::to_string(suite) + "\"><Type>Full</Type><VPE Name=\"" + vpe +
             "\"><Input Name=\"BkgdA\">12</Input></VPE></VPEInputContribution>\n");
}
// OutNum 7 lands in OutputTally[6], with the logical source in column 3 and the pool index of the
// name in column 1.
std::string output_full() {
  return etp("<OutputTally><Type>Full</Type><Output OutNum=\"7\" Suite=\"1\" LogSrc=\"12\" Name=\"op7\"/>"
             "</OutputTally>\n");
}
// Configuration goes first because the contributions refer to its names. The per-suite tables are
// sent once for each suite; leaving one out would leave the set incomplete.
std::string all_full() {
  return config_full() + eng_full() + log_full(1) + log_full(2) + vpe_out_full(1) + vpe_out_full(2) +
         vpe_in_full(1) + vpe_in_full(2) + output_full();
}
// Holds the pairs in the order they were reported. It is global because the hook is a plain
// function pointer with nowhere to carry a test object.
std::vector<std::pair<std::string, std::string>> kframe_readbacks;
void kframe_readback(const char* name, const char* format, ...) {
  // vsnprintf cuts a longer value to 127 characters and still terminates it.
  char text[128];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  kframe_readbacks.emplace_back(name, text);
}

// Kept out of all_full so that a test can send complete tables with or without the closing
// message, or send it in a call of its own.
const std::string kSetComplete = etp("<SetComplete/>\n");

class KframeReaderTest : public SwitcherTest {
 protected:
  // The record's fields are set after kframe_init; tests that initialise again repeat that order.
  void SetUp() override {
    SwitcherTest::SetUp();
    ASSERT_TRUE(kframe_init());
    // A non-zero fill makes a missing terminator visible: text() would run on into 0xEE bytes
    // instead of ending by luck on a zero.
    pool_.assign(KFRAME_POOL_SIZE, 0xEE);
    // The record only borrows the vector's storage, so pool_ must not be resized while a test
    // runs.
    p().pool = pool_.data();
    p().task_state = KFRAME_TSKS_NORMAL;
    p().tx_cycle = 3;
  }
  // The global record outlives the fixture, so its pointer is dropped before pool_ is destroyed.
  void TearDown() override {
    p().pool = nullptr;
    SwitcherTest::TearDown();
  }
  static KFRM_PORT& p() { return kframe_port_ctrl[0]; }
  // One receive call over `text`, fed in reads of at most `chunk` bytes; the result.
  UINT call(const std::string& text, size_t chunk = KFRAME_RX_SIZE) {
    // The start and end calls bracket all pieces of one text, so flags and counts gather over the
    // whole text however it is cut.
    kframe_call_start(p());
    size_t at = 0;
    int rounds = 0;
    // The limit on rounds ends the loop when the scan stops consuming: room falls to 0, n is 0 and
    // `at` no longer moves. The check after the loop then reports the stall.
    while (at < text.size() && ++rounds < 100000) {
      // Bytes the scan could not use yet stay in the buffer, counted by rx_used, so the next piece
      // is appended behind them and may only fill what is left.
      const size_t room = KFRAME_RX_SIZE - p().rx_used;
      const size_t n = std::min({room, chunk, text.size() - at});
      memcpy(p().rx_buffer + p().rx_used, text.data() + at, n);
      p().rx_used = static_cast<WORD>(p().rx_used + n);
      at += n;
      kframe_xml_scan(p());
    }
    EXPECT_EQ(at, text.size()) << "the scan stalled";
    // Read before the call is ended. The other fields of p().call are read by the cases after this
    // function has returned.
    const UINT result = p().call.result;
    kframe_call_end(p());
    return result;
  }
  // An index of 0 or less means that no text is stored, and gives an empty string.
  std::string text(short index) const {
    return index <= 0 ? std::string() : std::string(reinterpret_cast<const char*>(pool_.data()) + index);
  }
  std::vector<BYTE> pool_;
};

TEST_F(KframeReaderTest, RequestsReadExactly) {
  // The model name becomes the AppName of the request, so it is set before the request is built.
  snprintf(QMX_1000_model, sizeof QMX_1000_model, "%s", "QMX-4000");
  char t[256];
  kframe_auth_request(t, sizeof t);
  EXPECT_STREQ(t,
               "<ETP>\n<Authentication-Request>\n<Protocol>GV Ethernet Tally</Protocol>\n"
               "<ProtocolVersion>1.0</ProtocolVersion>\n<AppName>QMX-4000</AppName>\n"
               "<AppVersion>V3.1.4.207.5.2k.1</AppVersion>\n<Suite>All</Suite>\n</Authentication-Request>\n</ETP>\n");
  const std::pair<short, const char*> requests[] = {
      {TN_Configuration_Request, "Configuration-Request"},
      {TN_EngineeringSourceMap_Request, "EngineeringSourceMap-Request"},
      {TN_LogicalSourceMap_Request, "LogicalSourceMap-Request"},
      {TN_VPEOutputMap_Request, "VPEOutputMap-Request"},
      {TN_VPEInputMap_Request, "VPEInputMap-Request"},
      {TN_OutputTallyMap_Request, "OutputTallyMap-Request"},
      {TN_Heartbeat_Request, "Heartbeat-Request"}};
  // The buffer is reused without clearing, so each comparison also shows that the short request is
  // terminated and nothing of the longer authentication request follows.
  for (const auto& [code, name] : requests) {
    kframe_table_request(t, sizeof t, code);
    EXPECT_EQ(std::string(t), std::string("<ETP>\n<") + name + "/>\n</ETP>\n");
  }
}

TEST_F(KframeReaderTest, NamesAreLookedUpWithoutRegardToCase) {
  // Tags and attributes are separate tables with different answers for a miss: TN_NULL for a tag,
  // TA_notfound for an attribute. LogSrc is in both, "notfound" is itself a tag entry, and "Nam"
  // shows that the beginning of a name does not match.
  const struct {
    const char* name;
    short tag;
    short attribute;
  } cases[] = {{"etp", TN_ETP, TA_notfound},           {"LOGSRC", TN_LogSrc, TA_LogSrc},
               {"Heartbeat-Request", TN_Heartbeat_Request, TA_notfound},
               {"numinputs", TN_NULL, TA_NumInputs},   {"notfound", TN_notfound, TA_notfound},
               {"Nam", TN_NULL, TA_notfound},          {"Acquired", TN_NULL, TA_Acquired}};
  for (const auto& c : cases) {
    EXPECT_EQ(kframe_tag_index(c.name, static_cast<int>(strlen(c.name))), c.tag) << c.name;
    EXPECT_EQ(kframe_attribute_index(c.name, static_cast<int>(strlen(c.name))), c.attribute) << c.name;
  }
}

TEST_F(KframeReaderTest, ValuesAreDecoded) {
  // An unknown entity is dropped up to its semicolon, so "x&copy;y" gives "xy". An ampersand
  // without a semicolon drops the rest of the value, so "ab&cd" gives "ab".
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"a&lt;b", "a<b"},          {"&quot;&amp;&apos;&gt;", "\"&'>"}, {"x&copy;y", "xy"},
               {"ab&cd", "ab"},            {"&", ""},                          {"plain", "plain"}};
  for (const auto& c : cases) {
    char out[KFRAME_VALUE_SIZE];
    kframe_decode_value(out, c.in, static_cast<int>(strlen(c.in)));
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

// One table of the reader's cases: messages of earlier calls, the call, what it shows.
TEST_F(KframeReaderTest, Cases) {
  // Each string in `before` is a receive call of its own; `check` gets the result of the final
  // call only and reads the rest from the record.
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::string message;
    std::function<void(UINT result)> check;
  };
  // The lambdas capture the fixture by reference, so the list must stay local to the test.
  const std::vector<Case> cases = {
      {"self-closing Heartbeat", {}, etp("<Heartbeat/>\n"),
       [&](UINT r) { EXPECT_EQ(r, 0x12u); }},
      {"Configuration closed by OutputTally", {},
       "<ETP>\n<Configuration>\n</OutputTally>\n</ETP>\n" + eng_full(),
       [&](UINT r) {
         // The wrong closing tag leaves Configuration unfinished, and the full source map that
         // follows in the same call does not count as complete either.
         EXPECT_EQ(r & KFRAME_RX_CLOSED, 0u);
         EXPECT_EQ(p().tally_complete, 0u);
       }},
      {"LogSrc without Panel loses it at its close", {all_full()},
       etp("<LogicalSourceMap Suite=\"1\"><LogSrc ID=\"12\"><VSrc>40</VSrc></LogSrc></LogicalSourceMap>\n"),
       [&](UINT) {
         // The close of LogSrc clears the children that were not sent: Panel goes to 0, while VSrc
         // was sent again and stays 40.
         EXPECT_EQ(p().LogSrc[0][11][6], 0);
         EXPECT_EQ(p().LogSrc[0][11][1], 40);
         // A single bit: the repeated VSrc adds no change and no other table is touched.
         EXPECT_EQ(p().call.changes, 0x1000u);
       }},
      {"self-closing LogSrc clears nothing", {all_full()},
       etp("<LogicalSourceMap Suite=\"1\"><LogSrc ID=\"12\"/></LogicalSourceMap>\n"),
       [&](UINT) {
         // Without a separate closing tag the clearing of missing children does not happen, so
         // Panel survives.
         EXPECT_EQ(text(p().LogSrc[0][11][6]), "C1");
         EXPECT_EQ(p().call.changes, 0u);
       }},
      {"EngSrc 513 skipped with its children", {all_full()},
       etp("<EngineeringSourceMap><EngSrc ID=\"513\"><BNC_V>5</BNC_V></EngSrc><EngSrc ID=\"40\" Name=\"CAM 1\">"
           "<BNC_V>18</BNC_V></EngSrc></EngineeringSourceMap>\n"),
       [&](UINT) {
         EXPECT_EQ(p().EngSrc[39][2], 18);
         EXPECT_EQ(p().EngSrc[39][3], 0);  // left out: cleared
         // The count covers elements read, not stored: the BNC_V under the skipped 513 and the one
         // under 40 make 2.
         EXPECT_GE(p().call.counts[TN_BNC_V], 2);
       }},
      {"OutNum 0 skipped, no OutNum stores nothing", {all_full()},
       etp("<OutputTally><Output OutNum=\"0\" Suite=\"1\" LogSrc=\"3\"/><Output Suite=\"2\" LogSrc=\"4\"/>"
           "</OutputTally>\n"),
       [&](UINT r) {
         // Unusable Output elements do not spoil the message; it still closes, and the entry for
         // output 7 keeps its source.
         EXPECT_NE(r & KFRAME_RX_CLOSED, 0u);
         EXPECT_EQ(p().OutputTally[6][3], 12);
         EXPECT_EQ(p().call.changes, 0u);
       }},
      {"SetComplete while a table is incomplete", {config_full()}, eng_full() + kSetComplete,
       [&](UINT) {
         // Only the configuration and the engineering sources have arrived, so SetComplete is
         // passed over and no batch is counted.
         EXPECT_FALSE(p().call.set_complete);
         EXPECT_EQ(p().batches, 0u);
       }},
      {"SetComplete after the last full update", {}, all_full() + kSetComplete,
       [&](UINT) {
         EXPECT_EQ(p().tally_complete, static_cast<UINT>(KFRAME_ALL_TABLES));
         EXPECT_TRUE(p().call.set_complete);
         EXPECT_EQ(p().batches, 1u);
         // Masked because other change bits may be set as well.
         EXPECT_EQ(p().batch_changes & KFRAME_ALL_TABLES, static_cast<UINT>(KFRAME_ALL_TABLES));
         EXPECT_EQ(p().xml_pool_index_tally_base, p().xml_pool_index_tally);
       }},
      {"NumVPE 12, NumInputs 0 and 40", {},
       etp("<Configuration><Type>Full</Type><ConfigTypes><ME NumInputs=\"0\" NumOutputs=\"9\"/>"
           "<eDPM NumInputs=\"40\"/></ConfigTypes><SuiteConfig Suite=\"2\" NumVPE=\"12\"/></Configuration>\n"),
       [&](UINT) {
         // Counts are cut to the table sizes: 12 VPEs become 8, 40 inputs 32 and 9 outputs 8. A
         // NumInputs of 0 also gives 32, whereas the NumOutputs that eDPM leaves out gives 0.
         EXPECT_EQ(p().MaxSuiteConfigVPE[1], 8);
         EXPECT_EQ(p().MaxMEInput, 32);
         EXPECT_EQ(p().MaxeDPMInput, 32);
         EXPECT_EQ(p().MaxMEOutput, 8);
         EXPECT_EQ(p().MaxeDPMOutput, 0);
       }},
      {"OutputTally full first in a call", {all_full(), kSetComplete}, output_full() + log_full(2),
       [&](UINT) {
         // The full OutputTally starts a new round: the configuration tables stay complete, but of
         // the others only the two received in this call count.
         EXPECT_EQ(p().tally_complete, static_cast<UINT>(KFRAME_CONFIG_TABLES | 0x0080 | 0x2000));
         // The base had moved up when the earlier set completed; the new round brings it back to
         // the start of the tally part.
         EXPECT_EQ(p().xml_pool_index_tally_base, KFRAME_POOL_MIN_TALLY);
         EXPECT_EQ(text(p().OutputTally[6][1]), "op7");
         EXPECT_EQ(p().LogSrc[0][11][1], 40);  // suite 1 kept
       }},
      {"unknown self-closing element before Name", {all_full()},
       etp("<LogicalSourceMap Suite=\"1\"><LogSrc ID=\"12\"><Odd/><Name>CAM A</Name><VSrc>40</VSrc>"
           "<Panel>C1</Panel></LogSrc></LogicalSourceMap>\n"),
       [&](UINT) { EXPECT_EQ(text(p().LogSrc[0][11][5]), "CAM A"); }},
      {"a hyphen in a name", {all_full()},
       etp("<LogicalSourceMap Suite=\"1\"><LogSrc ID=\"12\"><Na-me x='1'>z</Na-me><VSrc>41</VSrc>"
           "<Panel>C2</Panel></LogSrc></LogicalSourceMap>\n"),
       [&](UINT r) {
         // The unknown element's attribute and text are skipped with it, and the siblings after it
         // are still stored.
         EXPECT_NE(r & KFRAME_RX_CLOSED, 0u);
         EXPECT_EQ(p().LogSrc[0][11][1], 41);
         EXPECT_EQ(text(p().LogSrc[0][11][6]), "C2");
       }},
      {"a 2,100-byte value", {all_full()},
       etp("<EngineeringSourceMap><EngSrc ID=\"40\" Name=\"CAM 1\"><BNC_V>" + std::string(2100, 'x') +
           "</BNC_V></EngSrc></EngineeringSourceMap>\n") +
           etp("<Heartbeat/>\n"),
       [&](UINT r) { EXPECT_NE(r & KFRAME_RX_HEARTBEAT, 0u); }},
      {"contributions", {}, all_full(),
       [&](UINT) {
         EXPECT_EQ(p().VPEOutputContribution[0][0][1], 1);
         EXPECT_EQ(text(p().VPEOutputContributionOutput[0][0][0][1]), "PgmA");
         EXPECT_EQ(p().VPEOutputContributionOutput[0][0][0][2], 2);  // "b": B, without regard to case
         EXPECT_EQ(p().VPEOutputContributionOutput[0][0][0][3], 0);  // unknown name
         // Suite 2, first VPE, first input: suite, VPE and input indexes all count from 0.
         EXPECT_EQ(p().VPEInputContributionInput[1][0][0][1], 12);
         EXPECT_EQ(text(p().SuiteConfigVPE[0][0][2]), "R1");
         EXPECT_EQ(p().SuiteConfigVPE[0][1][0], 0);
         EXPECT_EQ(text(p().ConfigTypesMEInput[1]), "B");
         EXPECT_EQ(text(p().SuiteConfigName[0]), "Main");
       }},
  };
  // The record is initialised for each case, so no case depends on the one before. The pool's
  // bytes are not refilled.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kframe_init());
    p().pool = pool_.data();
    p().task_state = KFRAME_TSKS_NORMAL;
    p().tx_cycle = 3;
    for (const std::string& m : c.before) call(m);
    c.check(call(c.message));
  }
}

TEST_F(KframeReaderTest, MessagesCutAtEveryPointReadTheSame) {
  const std::string all = all_full() + kSetComplete;
  // A piece of 1 byte cuts inside every tag, name and value; the larger sizes move the cuts to
  // other places and leave several elements in one piece.
  for (size_t chunk : {1u, 7u, 64u, 500u}) {
    SCOPED_TRACE(chunk);
    ASSERT_TRUE(kframe_init());
    p().pool = pool_.data();
    call(all, chunk);
    // Completeness covers all messages; the two values below sample a number and a pool text of
    // the second suite.
    EXPECT_EQ(p().tally_complete, static_cast<UINT>(KFRAME_ALL_TABLES));
    EXPECT_EQ(p().EngSrc[39][3], 33);
    EXPECT_EQ(text(p().LogSrc[1][11][6]), "C1");
  }
}

TEST_F(KframeReaderTest, FullConfigurationPoolRequestsEverythingAgain) {
  // Configuration texts of 1,401 bytes and more: every table is requested again.
  std::string inputs;
  // Each name is 44 letters and its number, 45 or 46 characters; the 32 names make 9 x 45 + 23 x
  // 46 = 1,463 characters, past the 1,401 even without terminators.
  for (int i = 1; i <= 32; ++i) inputs += "<Input Num=\"" + std::to_string(i) + "\">" + std::string(44, 'a' + i % 26) + std::to_string(i) + "</Input>";
  call(etp("<Configuration><Type>Full</Type><ConfigTypes><ME NumInputs=\"32\">" + inputs +
           "</ME></ConfigTypes></Configuration>\n"));
  EXPECT_GE(p().xml_pool_index_config - p().xml_pool_min_config, 1401);
  // SetUp left the cycle at 3, so 8 can only come from the call above.
  EXPECT_EQ(p().tx_cycle, 8);
  // A configuration full update empties the part again.
  p().tx_cycle = 3;
  call(config_full());
  // The short names of config_full need 32 bytes with their terminators. Appended behind the long
  // ones they would leave the index far above 100.
  EXPECT_LT(p().xml_pool_index_config, 100);
  EXPECT_EQ(p().tx_cycle, 3);
}

TEST_F(KframeReaderTest, SettingsVariable) {
  // The hooks are global and are put back at the end. The checks in between are EXPECTs, which do
  // not leave the function, so the restoring lines are reached.
  const EXEC_HOOKS saved = exec_hooks;
  exec_hooks.glbvar_printf = kframe_readback;
  // A null tx_shown means that no delay is read back. Both spellings of each key work and an
  // unknown key is skipped, but only a semicolon separates settings: in "rx_time=250 TxDelay=7"
  // the delay stays 50.
  const struct {
    const char* text;
    DWORD rx;
    DWORD tx;
    const char* rx_shown;
    const char* tx_shown;
  } cases[] = {{"rx_time=50", 4000, 50, "4000", nullptr},
               {"RxTime=3000;TxDelay=20", 3000, 20, "3000", "20"},
               {"rx_time=200", 200, 50, "200", nullptr},
               {"rx_time=250 TxDelay=7", 250, 50, "250", nullptr},
               {"other=1;rx_time=150;tx_delay=9", 150, 9, "150", "9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both settings start from the same values in each case, so one that the text does not set
    // shows as 4000 or 50.
    kframe_rx_timeout = 4000;
    kframe_tx_delay = 50;
    kframe_readbacks.clear();
    kframe_variable_hdlr(SV_KFRAME_PARM, c.text);
    EXPECT_EQ(kframe_rx_timeout.load(), c.rx);
    EXPECT_EQ(kframe_tx_delay.load(), c.tx);
    // The comparison covers order and number: the receive time comes first, and an extra readback
    // fails the case.
    std::vector<std::pair<std::string, std::string>> expected = {{"_READVAR_KFRAME_RXTMO", c.rx_shown}};
    if (c.tx_shown != nullptr) expected.emplace_back("_READVAR_KFRAME_TXDEL", c.tx_shown);
    EXPECT_EQ(kframe_readbacks, expected);
  }
  // Another variable's number must change nothing, so the 150 set by the last case remains.
  kframe_variable_hdlr(SV_GVG4000_TABLE4, "rx_time=900");
  EXPECT_EQ(kframe_rx_timeout.load(), 150u);
  // These settings outlive the test, so later tests would otherwise run with 150 and 9.
  kframe_rx_timeout = 4000;
  kframe_tx_delay = 50;
  exec_hooks = saved;
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
