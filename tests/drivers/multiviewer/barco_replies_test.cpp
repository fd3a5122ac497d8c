// Barco replies: the collector on a loopback connection to a scripted peer on
// 127.0.0.2:8881 (in a network namespace of the test's own), the tag parser, the
// command result and the module list that makes and connects the modules.
#include <cstring>
#include <future>
#include <memory>

#include "barco_test_util.h"
#include "comm/comled.h"
#include "drivers/umd/umd_test_env.h"
#include "support/fake_peer.h"

namespace QMX_UNITY_ID {

namespace {

using barcotest::address_of;
using barcotest::captured;
using barcotest::wait_until;
using qmxtest::FakePeer;

#define BARCO_IN_NETNS(name)                                        \
  if (!umdtest::in_own_netns()) {                                   \
    EXPECT_EQ(umdtest::run_alone_in_netns("BarcoReplies." name), 0); \
    return;                                                         \
  }

// Reads of the collector, counted, so a test sends its next part once a read is done.
std::atomic<int> barco_test_reads{0};

class BarcoReplies : public barcotest::BarcoTest {
 protected:
  void SetUp() override {
    barcotest::BarcoTest::SetUp();
    barco_test_reads = 0;
    barco_seams.tcp_receive = [](WORD handle, BYTE* buffer, WORD* size, DWORD timeout) -> COMERR {
      const COMERR r = barco_seams_default.tcp_receive(handle, buffer, size, timeout);
      ++barco_test_reads;
      return r;
    };
  }
  // One collection on the socket, run beside the test's sends.
  std::future<BOOL> collect(WORD socket, WORD timeout = 3000) {
    return std::async(std::launch::async, [=] { return _barco_receiver(0, socket, timeout, __LINE__); });
  }
  static std::string reply(WORD i) {
    return std::string(reinterpret_cast<const char*>(barco_rxbuffer_ctrl[0][i].ptr), barco_rxbuffer_ctrl[0][i].length);
  }
  // Sends `bytes` once the collector has made `reads` reads.
  bool send_after(FakePeer& peer, int reads, const std::string& bytes) {
    return wait_until([&] { return barco_test_reads >= reads; }) && peer.send(bytes);
  }
};

TEST_F(BarcoReplies, CollectsRepliesAcrossReadsAndAtTheirTerminator) {
  BARCO_IN_NETNS("CollectsRepliesAcrossReadsAndAtTheirTerminator");
  auto peer = FakePeer::tcp_listener("127.0.0.2", BARCO_IPPORT);
  ASSERT_TRUE(peer->ok());
  WORD socket = BARCO_NO_HANDLE;
  ASSERT_EQ(barco_seams.tcp_install("127.0.0.2:8881", &socket), 0u);

  // A reply in two reads is collected whole; CR and LF are dropped.
  auto done = collect(socket);
  ASSERT_TRUE(wait_until([&] { return peer->connected(); }));
  ASSERT_TRUE(peer->send("<XML><PACKET>\r\n"));
  ASSERT_TRUE(send_after(*peer, 1, "A\n</PACKET></XML>"));
  EXPECT_TRUE(done.get());
  EXPECT_EQ(barco_rxbuffer_put[0], 1);
  EXPECT_EQ(reply(0), "<XML><PACKET>A</PACKET></XML>");
  EXPECT_EQ(barco_rxbuffer_free[0], BARCO_RX_SIZE - reply(0).size());

  // The terminator in lower case; two replies in one read lie back to back.
  barco_test_reads = 0;
  done = collect(socket);
  ASSERT_TRUE(send_after(*peer, 0, "<XML>1</xml><XML>2</XML>"));
  EXPECT_TRUE(done.get());
  EXPECT_EQ(barco_rxbuffer_put[0], 2);
  EXPECT_EQ(reply(0), "<XML>1</xml>");
  EXPECT_EQ(reply(1), "<XML>2</XML>");
  EXPECT_STREQ(reinterpret_cast<const char*>(barco_rxbuffer_ctrl[0][1].ptr), "<XML>2</XML>");

  // A read that begins with "</XML>" does not end the pending reply at once.
  barco_test_reads = 0;
  done = collect(socket);
  ASSERT_TRUE(peer->send("<XML>X"));
  ASSERT_TRUE(send_after(*peer, 1, "</XML></XML>"));
  EXPECT_TRUE(done.get());
  EXPECT_EQ(barco_rxbuffer_put[0], 1);
  EXPECT_EQ(reply(0), "<XML>X</XML></XML>");

  // What a device sends beyond the area (more replies than it keeps, more bytes than it
  // holds) is no fault of the unit's: no report, a trace of the receiver (trace flag,
  // verbosity 0x10) only. Each with the trace off and on.
  const WORD verbosity = debug_output_verbosity;
  for (const bool trace : {false, true}) {
    SCOPED_TRACE(trace ? "trace on" : "trace off");
    debug_flag[BARCO_FLAG_TRACE] = trace ? TRUE : FALSE;
    debug_output_verbosity = trace ? 0x10 : 0;
    // An eighth reply in one collection.
    std::string eight;
    for (int i = 0; i < 8; ++i) eight += "<XML>" + std::to_string(i) + "</XML>";
    BOOL r = FALSE;
    std::string log = captured([&] {
      done = collect(socket);
      ASSERT_TRUE(peer->send(eight));
      r = done.get();
    });
    EXPECT_TRUE(r) << "the eighth ended at the end of the read";
    EXPECT_EQ(log.find("SOFTWARE"), std::string::npos) << log;
    EXPECT_EQ(log.find("possible tcpip buffer overrun") != std::string::npos, trace) << log;
    EXPECT_EQ(barco_rxbuffer_put[0], 7);
    EXPECT_EQ(reply(6), "<XML>6</XML>");

    // A read larger than the free area: FALSE; the next collection takes the next whole.
    log = captured([&] {
      done = collect(socket);
      ASSERT_TRUE(peer->send(std::string(BARCO_RX_SIZE, 'Z')));
      r = done.get();
    });
    EXPECT_FALSE(r);
    EXPECT_EQ(log.find("SOFTWARE"), std::string::npos) << log;
    EXPECT_EQ(log.find(") tcpip buffer overrun: ") != std::string::npos, trace) << log;
  }
  debug_flag[BARCO_FLAG_TRACE] = FALSE;
  debug_output_verbosity = verbosity;
  done = collect(socket);
  ASSERT_TRUE(peer->send("<XML>next</XML>"));
  EXPECT_TRUE(done.get());
  EXPECT_EQ(barco_rxbuffer_put[0], 1);
  EXPECT_EQ(reply(0), "<XML>next</XML>");

  // Nothing within the time-out: FALSE.
  EXPECT_FALSE(collect(socket, 200).get());
  barco_seams.tcp_uninstall(socket);
}

TEST(BarcoTags, TokensAreWholeUpperCaseWords) {
  get_tag_init();
  const struct {
    const char* text;
    int code;
    WORD length;
  } cases[] = {
      {"MODULE ID=\"x\"", TK_MODULE, 6},       {"MODULES", -1, 0},
      {"module", -1, 0},                       {"TRANSACTION SERIAL", TK_TRANSACTION, 11},
      {"TRANSACTIONRESULT>", TK_TRANSACTIONRESULT, 17}, {"PACKET>", TK_PACKET, 6},
      {"ADDRESS=", TK_ADDRESS, 7},             {"XML>", TK_XML, 3},
      {"", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WORD length = 99;
    EXPECT_EQ(get_token(c.text, &length), c.code);
    EXPECT_EQ(length, c.length);
  }
  EXPECT_EQ(mycmp("ID=", "ID"), 0);
  EXPECT_LT(mycmp("COMMAND ", "COMMANDRESULT"), 0);
  EXPECT_NE(mycmp("Id", "ID"), 0);
}

TEST(BarcoTags, StartTagsAttributesAndContents) {
  get_tag_init();
  const std::string long_value(200, 'v');
  const struct {
    std::string text;
    WORD result;  // the start tag's length
    WORD tag;
    std::vector<WORD> attributes;
    std::vector<std::string> values;
    std::string contents;
    bool end_found;
  } cases[] = {
      {"<MODULE ID=\"Left\" ADDRESS=\"10.0.0.9\"></MODULE>", 37, TK_MODULE, {TK_ID, TK_ADDRESS, BARCO_TK_NONE},
       {"Left", "10.0.0.9"}, "", true},
      {"<WALL ID=\"W\"><MODULE ID=\"A\"></MODULE></WALL>tail", 13, TK_WALL, {TK_ID, BARCO_TK_NONE}, {"W"},
       "<MODULE ID=\"A\"></MODULE>", true},
      // The name is read before the attributes fail.
      {"<MODULE FOO=\"x\" ID=\"A\"></MODULE>", 0, TK_MODULE, {}, {}, "", true},
      {"<module ID=\"A\"></module>", 0, BARCO_TK_NONE, {}, {}, "", true},
      {"MODULE ID=\"A\"", 0, BARCO_TK_NONE, {}, {}, "", true},
      {"<MODULE ID=\"" + long_value + "\" ADDRESS=\"1.2.3.4\"></MODULE>", 232, TK_MODULE,
       {TK_ID, TK_ADDRESS, BARCO_TK_NONE}, {std::string(59, 'v'), "1.2.3.4"}, "", true},
      {"<WALL>abc", 6, TK_WALL, {BARCO_TK_NONE}, {}, "abc", false},
      {"<WALL>ab</WALL", 6, TK_WALL, {BARCO_TK_NONE}, {}, "ab", false},
      // A character that breaks a match is not tried again as the end tag's first.
      {"<WALL>ab</WAL</WALL>", 6, TK_WALL, {BARCO_TK_NONE}, {}, "ab</WAL</WALL>", false},
      {"<WALL ID=\"x", 0, TK_WALL, {}, {}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WORD tag = BARCO_TK_NONE;
    WORD list[4];
    char values[4][60];
    char contents[100];
    WORD contents_length = 0;
    WORD result = 0;
    const std::string out = captured([&] {
      result = get_tag(c.text.c_str(), &tag, list, values[0], 4, 60, contents, sizeof contents, &contents_length,
                       nullptr);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(tag, c.tag);
    if (result == 0) continue;
    for (size_t i = 0; i < c.attributes.size(); ++i) EXPECT_EQ(list[i], c.attributes[i]) << i;
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(std::string(values[i]), c.values[i]) << i;
    EXPECT_EQ(std::string(contents), c.contents);
    EXPECT_EQ(contents_length, c.contents.size());
    EXPECT_EQ(out.find("\nEnd tag not found") == std::string::npos, c.end_found) << out;
  }
  // Without a contents buffer: the length up to and after the end tag.
  WORD tag = BARCO_TK_NONE, list[4], used = 0;
  char values[4][60];
  const char* element = "<MODULE ID=\"A\" ADDRESS=\"1.1.1.1\"></MODULE><MODULE";
  EXPECT_EQ(get_tag(element, &tag, list, values[0], 4, 60, nullptr, 0, nullptr, &used), 33);
  EXPECT_EQ(used, 42);
  // Contents cut by their buffer end on its last byte.
  char small[5];
  WORD small_length = 0;
  EXPECT_EQ(get_tag("<WALL>abcdefgh</WALL>", &tag, list, values[0], 4, 60, small, sizeof small, &small_length, nullptr), 6);
  EXPECT_STREQ(small, "abcd");
  EXPECT_EQ(small_length, 4);
  // Text without its end tag that ends just as the buffer fills: cut on the last byte,
  // never written past it.
  std::memset(small, 'x', sizeof small);
  const std::string unended = captured([&] {
    EXPECT_EQ(get_tag("<WALL>abcde", &tag, list, values[0], 4, 60, small, sizeof small, &small_length, nullptr), 6);
  });
  EXPECT_STREQ(small, "abcd");
  EXPECT_EQ(small_length, 4);
  EXPECT_NE(unended.find("\nEnd tag not found"), std::string::npos);
}

TEST(BarcoTags, CommandResultOfAReply) {
  get_tag_init();
  const std::string wall = "<WALL ID=\"W\"><MODULE ID=\"L\" ADDRESS=\"1.2.3.4\"></MODULE></WALL>";
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"<XML><PACKETRESULT><TRANSACTIONRESULT SERIAL=\"1\" MODE=\"0\"><COMMANDRESULT SERIAL=\"1\" ERROR=\"0\">" + wall +
           "</COMMANDRESULT></TRANSACTIONRESULT></PACKETRESULT></XML>",
       true},
      {"<XML><PACKETRESULT></PACKETRESULT></XML>", false},
      {"<TRANSACTIONRESULT SERIAL=\"1\"> <COMMANDRESULT>" + wall + "</COMMANDRESULT></TRANSACTIONRESULT>", false},
      {"<TRANSACTIONRESULT SERIAL=\"1\"><COMMAND>x</COMMAND></TRANSACTIONRESULT>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char contents[240];
    WORD serial = 0, error = 7;
    EXPECT_EQ(get_command_result(c.text.c_str(), &serial, &error, contents, sizeof contents), c.ok ? TRUE : FALSE);
    if (!c.ok) continue;
    EXPECT_EQ(std::string(contents), wall);
    EXPECT_EQ(serial, 1);
    EXPECT_EQ(error, 0);
  }
}

// A module list of `modules` (ID, ADDRESS) pairs.
std::string module_list(const std::vector<std::pair<std::string, std::string>>& modules) {
  std::string s = "<WALL ID=\"WALL1\">";
  for (const auto& [id, address] : modules) s += "<MODULE ID=\"" + id + "\" ADDRESS=\"" + address + "\"></MODULE>";
  return s + "</WALL>";
}

// Installs and closings of module connections, made with fake handles.
std::vector<std::string>& barco_test_installs = *new std::vector<std::string>;
std::vector<WORD>& barco_test_uninstalls = *new std::vector<WORD>;
std::mutex barco_test_seam_lock;

class BarcoModuleList : public barcotest::BarcoTest {
 protected:
  void SetUp() override {
    barcotest::BarcoTest::SetUp();
    std::lock_guard<std::mutex> g(barco_test_seam_lock);
    barco_test_installs.clear();
    barco_test_uninstalls.clear();
    barco_seams.tcp_install = [](const char* address, WORD* handle) -> COMERR {
      // The wall task's own connection to the wall controller is refused: the task
      // stays in its start-up and the installs are the module list's alone.
      if (std::string(address).rfind("127.0.0.3:", 0) == 0) return 0x10000;
      std::lock_guard<std::mutex> g(barco_test_seam_lock);
      barco_test_installs.push_back(address);
      *handle = static_cast<WORD>(1000 + barco_test_installs.size());
      return 0;
    };
    barco_seams.tcp_uninstall = [](WORD handle) {
      std::lock_guard<std::mutex> g(barco_test_seam_lock);
      barco_test_uninstalls.push_back(handle);
    };
    ASSERT_TRUE(wall("WALL1", address_of("127.0.0.3")));
  }
  static size_t connected() {
    size_t n = 0;
    for (const BARCOMODULE& m : barco_wall[0].module) n += m.socket != BARCO_NO_HANDLE && m.ipaddress != 0;
    return n;
  }
};

TEST_F(BarcoModuleList, TwoModulesGetRecordsAddressesConnectionsAndLeds) {
  // One of them known from a source already, without an address.
  ASSERT_TRUE(source("WALL1::Right.1"));
  barco_seams.tcp_install = barco_seams_default.tcp_install;
  barco_seams.tcp_uninstall = barco_seams_default.tcp_uninstall;
  EXPECT_TRUE(setup_module(0, module_list({{"Left", "10.0.0.21"}, {"Right", "10.0.0.22"}}).c_str()));
  const struct {
    const char* name;
    const char* address;
  } cases[] = {{"Left", "10.0.0.21"}, {"Right", "10.0.0.22"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WORD m = module_of(0, c.name);
    ASSERT_NE(m, BARCO_NO_MODULE);
    const BARCOMODULE& mod = barco_wall[0].module[m];
    EXPECT_EQ(mod.ipaddress, address_of(c.address));
    ASSERT_NE(mod.socket, BARCO_NO_HANDLE);
    EXPECT_STREQ(TCPIPgetHostname(mod.socket), c.address);
    ASSERT_LT(mod.comled_handle, COMLED_HANDLES);
    EXPECT_EQ(comled_ctrl[mod.comled_handle].id1, address_of(c.address));
    EXPECT_EQ(comled_ctrl[mod.comled_handle].model, BARCONET_MODEL);
  }
  EXPECT_EQ(module_of(0, "Right"), 0) << "the module the source made";
}

TEST_F(BarcoModuleList, AModuleListedTwiceEndsOnItsSecondAddress) {
  EXPECT_TRUE(setup_module(0, module_list({{"Left", "10.0.0.21"}, {"Left", "10.0.0.31"}}).c_str()));
  const BARCOMODULE& mod = barco_wall[0].module[module_of(0, "Left")];
  EXPECT_EQ(mod.ipaddress, address_of("10.0.0.31"));
  EXPECT_EQ(barco_test_installs, (std::vector<std::string>{"10.0.0.21:8881", "10.0.0.31:8881"}));
  EXPECT_EQ(barco_test_uninstalls, (std::vector<WORD>{1001}));
  EXPECT_EQ(mod.socket, 1002);
  // The same list again: nothing new is made.
  EXPECT_TRUE(setup_module(0, module_list({{"Left", "10.0.0.31"}}).c_str()));
  EXPECT_EQ(barco_test_installs.size(), 2u);
}

TEST_F(BarcoModuleList, SixteenModulesInAboutEightHundredCharactersAllConnect) {
  std::vector<std::pair<std::string, std::string>> modules;
  for (int i = 0; i < BARCO_MODULES; ++i)
    modules.push_back({"Module" + std::to_string(i), "10.0.1." + std::to_string(i + 1)});
  const std::string list = module_list(modules);
  ASSERT_GT(list.size(), 800u) << "well past the 499 bytes a WALL's contents once had";
  EXPECT_TRUE(setup_module(0, list.c_str()));
  EXPECT_EQ(connected(), 16u);
  EXPECT_EQ(barco_wall[0].module[module_of(0, "Module15")].ipaddress, address_of("10.0.1.16"));
}

TEST_F(BarcoModuleList, ASeventeenthModuleAndALongAddressAreWarnedAndSkipped) {
  std::vector<std::pair<std::string, std::string>> modules;
  modules.push_back({"Long", "10.000.000.000000001"});  // 20 characters
  for (int i = 0; i < BARCO_MODULES + 1; ++i) modules.push_back({"M" + std::to_string(i), "10.0.2." + std::to_string(i + 1)});
  BOOL r = FALSE;
  const BOOL fatal = error_fatal;
  error_fatal = TRUE;
  const std::string out = captured([&] { r = setup_module(0, module_list(modules).c_str()); });
  error_fatal = fatal;
  EXPECT_TRUE(r);
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_NE(out.find("WARNING: barco2.cpp"), std::string::npos) << out;
  EXPECT_NE(out.find("Too many Barco modules"), std::string::npos) << out;
  EXPECT_EQ(module_of(0, "Long"), BARCO_NO_MODULE);
  EXPECT_EQ(module_of(0, "M16"), BARCO_NO_MODULE);
  EXPECT_EQ(connected(), 16u);
}

TEST_F(BarcoModuleList, ListsThatMakeNoModule) {
  const struct {
    std::string text;
  } cases[] = {
      {"<MODULE ID=\"A\" ADDRESS=\"1.2.3.4\"></MODULE>"},
      {"<WALL ID=\"W\"><MODULE ID=\"A\"></MODULE></WALL>"},
      {"<WALL ID=\"W\"><MODULE ID=\"A\" BAD=\"1\" ADDRESS=\"1.2.3.4\"></MODULE></WALL>"},
      {"<WALL ID=\"W\">text<VERSION ID=\"A\" ADDRESS=\"1.2.3.4\"></VERSION></WALL>"},
      {"<WALL ID=\"W\"></WALL>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(setup_module(0, c.text.c_str()));
    EXPECT_EQ(module_of(0, "A"), BARCO_NO_MODULE);
  }
  // Text and a failed element between modules do not hide the next one.
  EXPECT_TRUE(setup_module(0, "<WALL>x<MODULE BAD=\"1\"></MODULE><MODULE ID=\"B\" ADDRESS=\"1.2.3.4\"></MODULE></WALL>"));
  EXPECT_NE(module_of(0, "B"), BARCO_NO_MODULE);
  char address[20];
  EXPECT_TRUE(get_module_ip_address(module_list({{"X", "1.1.1.1"}, {"Y", "2.2.2.2"}}).c_str(), "Y", address, sizeof address));
  EXPECT_STREQ(address, "2.2.2.2");
}

}  // namespace

}  // namespace QMX_UNITY_ID
