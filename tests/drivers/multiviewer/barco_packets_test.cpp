// Barco XML packets byte for byte: the queries, the goodbye, a source's name and tally
// commands, the renderer of the display codes, character references, the layout
// packet, and packets cut by a buffer too small for them.
#include <cstring>

#include "barco_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using barcotest::address_of;
using barcotest::captured;

// The envelope every full packet in these tests shares, except the goodbye, which has no
// transaction. source_message_format returns its commands without it;
// module_heartbeat_message_format adds it around them.
const std::string kHead = "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\"><TRANSACTION SERIAL=\"1\" MODE=\"0\">";
const std::string kTail = "</TRANSACTION></PACKET></XML>\n";

// A query is one empty command whose serial is 1, whereas the pair built by commands() counts from
// 0.
std::string query(const char* id) {
  return kHead + "<COMMAND ID=\"" + id + "\" SERIAL=\"1\"></COMMAND>" + kTail;
}

// The two commands of source 3 on module Left with tally states a, b, c.
std::string commands(const std::string& name, int a, int b, int c) {
  // The three tally IDs stand for the bits of the colour, lowest bit first. Colour 5 is 101 in
  // binary and gives states 1, 0, 1; colour 2 gives 0, 1, 0.
  auto tally = [](int id, int state) {
    return "<TALLY ID=\"" + std::to_string(id) + "\"><STATE>" + std::to_string(state) + "</STATE></TALLY>";
  };
  // Module Left and source 3 are fixed here and must match the source that
  // BarcoSourcePackets::SetUp makes. The name goes in as given, so callers pass it already
  // encoded, such as &#34; for a quote.
  return "<COMMAND ID=\"setsourcename\" SERIAL=\"0\"><MODULE ID=\"Left\"><SOURCE ID=\"3\"><NAME>" + name +
         "</NAME></SOURCE></MODULE></COMMAND><COMMAND ID=\"setsourcetally\" SERIAL=\"1\"><MODULE ID=\"Left\">"
         "<SOURCE ID=\"3\">" +
         tally(0, a) + tally(1, b) + tally(2, c) + "</SOURCE></MODULE></COMMAND>";
}

TEST(BarcoPackets, QueriesAndGoodbyeByteForByte) {
  char buffer[500];
  WORD n = getwall_message_format(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n),
            "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\"><TRANSACTION SERIAL=\"1\" MODE=\"0\"><COMMAND ID=\"getwall\" "
            "SERIAL=\"1\"></COMMAND></TRANSACTION></PACKET></XML>\n");
  n = wall_heartbeat_message_format(0, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), query("getversion"));
  // With BARCO_SOURCES as the source index the heartbeat asks for the module; with a real index,
  // as in ModuleHeartbeatRefreshesASourceFromItsText, it sends that source's name and tally
  // instead.
  n = module_heartbeat_message_format(0, 0, BARCO_SOURCES, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), query("getmodule"));
  n = barco_goodbye_message_format(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n),
            "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\"><CLOSECONNECTION></CLOSECONNECTION></PACKET></XML>\n");
}

TEST(BarcoPackets, FormattersWriteNothingBelowTheirRoom) {
  char buffer[128];
  const struct {
    const char* what;
    // Takes only the room; the other arguments are bound in the lambda. The lambdas all write to
    // the same buffer, so each case has to start from a fresh fill.
    std::function<WORD(WORD)> format;
    // This is more than the text's length plus its NUL: the module tag has 18 characters but needs
    // 22, and the packet tail has 16 but needs 18. A changed text therefore needs its room
    // measured again, not just its characters counted.
    WORD least;  // the least room that writes
    const char* text;
  } cases[] = {
      {"packet head", [&](WORD n) { return barco_packet_format(buffer, n, FALSE); }, 44,
       "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\">"},
      {"packet tail", [&](WORD n) { return barco_packet_format(buffer, n, TRUE); }, 18, "</PACKET></XML>\n"},
      {"transaction", [&](WORD n) { return barco_transaction_format(buffer, n, FALSE, 1); }, 36,
       "<TRANSACTION SERIAL=\"1\" MODE=\"0\">"},
      {"transaction tail", [&](WORD n) { return barco_transaction_format(buffer, n, TRUE, 1); }, 16, "</TRANSACTION>"},
      {"command", [&](WORD n) { return barco_command_format(buffer, n, FALSE, "getwall", 1); }, 43,
       "<COMMAND ID=\"getwall\" SERIAL=\"1\">"},
      {"command tail", [&](WORD n) { return barco_command_format(buffer, n, TRUE, "", 0); }, 12, "</COMMAND>"},
      {"module", [&](WORD n) { return barco_module_format(buffer, n, FALSE, "Left"); }, 22, "<MODULE ID=\"Left\">"},
      {"module tail", [&](WORD n) { return barco_module_format(buffer, n, TRUE, ""); }, 11, "</MODULE>"},
      {"source", [&](WORD n) { return barco_source_format(buffer, n, FALSE, "3"); }, 19, "<SOURCE ID=\"3\">"},
      {"source text", [&](WORD n) { return barco_source_text_format(buffer, n, "3", "Cam"); }, 46,
       "<SOURCE ID=\"3\"><NAME>Cam</NAME></SOURCE>"},
      {"tally", [&](WORD n) { return barco_source_tally_format(buffer, n, "0", 1); }, 44,
       "<TALLY ID=\"0\"><STATE>1</STATE></TALLY>"},
      {"transaction result", [&](WORD n) { return barco_transaction_result_format(buffer, n, FALSE, 1); }, 42,
       "<TRANSACTIONRESULT SERIAL=\"1\" MODE=\"0\">"},
      {"command result", [&](WORD n) { return barco_command_result_format(buffer, n, FALSE, 0, 1); }, 50,
       "<COMMANDRESULT SERIAL=\"1\" ERROR=\"0\">"},
      {"wall", [&](WORD n) { return barco_wall_format(buffer, n, FALSE, "W"); }, 17, "<WALL ID=\"W\">"},
      {"module address", [&](WORD n) { return barco_module_address_format(buffer, n, FALSE, "M", "1.2.3.4"); }, 39,
       "<MODULE ID=\"M\" ADDRESS=\"1.2.3.4\">"},
      {"version", [&](WORD n) { return barco_version_format(buffer, n); }, 67,
       "<VERSION ID=\"HYDRA\">1.0</VERSION><VERSION ID=\"XML\">1.0</VERSION>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every expected text starts with "<", so an "x" left in the first byte shows that a refused
    // call wrote nothing, not even a terminator.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(c.format(static_cast<WORD>(c.least - 1)), 0);
    EXPECT_EQ(buffer[0], 'x') << "nothing written";
    EXPECT_EQ(c.format(0), 0);
    const WORD n = c.format(c.least);
    EXPECT_EQ(std::string(buffer, n), c.text);
  }
}

TEST(BarcoPackets, RenderingOfTheDisplayCodes) {
  const struct {
    const char* text;
    const char* rendered;
    // The number is held in a byte and wraps, so ac(300) gives 300 - 256 = 44.
    BYTE colour;
  } cases[] = {
      {"Cam 1 ac(5)", "Cam 1 ", 5},
      {"AC(2)Studio", "Studio", 2},
      {"Plain text", "Plain text", 0},
      {"aj(12)", "aj(12)", 0},
      {"ac()", "ac()", 0},
      {"aj(1)Left", "Left", 0},
      {"aF(3)Font", "Font", 0},
      {"ac(300)", "", 44},
      {"ac(4)x ac(1)y", "x y", 1},
      {"ac( 6)", " ", 6},
      {"ac (3)A", "A", 3},
      {"ac(7", "ac(7", 0},
      {"abc", "abc", 0},
      {"ac(1x2)", "x", 12},
  };
  // The cases fix these rules: a complete code leaves the text, the last colour wins, and a code
  // without digits or without its closing bracket stays as plain text. Inside the brackets digits
  // are gathered and other characters pass to the output, so "ac(1x2)" renders "x" with colour 12.
  // Of the aj codes, aj(1) is removed but aj(12) is kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[BARCO_RENDER_SIZE];
    WORD length = 0;
    BYTE colour = 0;
    ASSERT_EQ(barco_render(c.text, out, &length, &colour), BARCO_RENDER_OK);
    EXPECT_STREQ(out, c.rendered);
    EXPECT_EQ(length, std::strlen(c.rendered));
    EXPECT_EQ(colour, c.colour);
  }
}

TEST(BarcoPackets, CharacterReferencesAndTheirLimit) {
  char out[64];
  // Six plain letters and five references of 5 bytes each make 6 + 25 = 31; the terminator is not
  // counted.
  EXPECT_EQ(xml_encode(out, "a\"b&c<d>e\nf", sizeof out), 31);
  EXPECT_STREQ(out, "a&#34;b&#38;c&#60;d&#62;e&#10;f");
  // Encoding stops where fewer than 5 bytes remain before the limit.
  EXPECT_EQ(xml_encode(out, "abcdefgh", 8), 4);
  EXPECT_STREQ(out, "abcd");
  // The quote's reference takes 5 of the 6 bytes. One remains, so the plain "x" is dropped
  // although it is a single character.
  EXPECT_EQ(xml_encode(out, "\"x", 6), 5);
  EXPECT_EQ(xml_encode(out, "x", 0), 0);
}

// Fixture with one wall and one source, whose result text each test sets before it formats a
// packet.
class BarcoSourcePackets : public barcotest::BarcoTest {
 protected:
  void SetUp() override {
    barcotest::BarcoTest::SetUp();
    ASSERT_TRUE(wall("WALL1", address_of("127.0.0.3"), &wall_));
    // The name reads as wall, module and source ID, so the wall must exist under the name WALL1.
    // The packets carry "Left" and "3" from it.
    ASSERT_TRUE(source("WALL1::Left.3", &source_));
  }
  std::string commands_of(const std::string& text, WORD room = 2000) {
    result_set(source_, text);
    // One byte more than the room the formatter is told of, filled with NULs, so strlen below ends
    // inside the buffer even at room 0.
    std::string buffer(room + 1, '\0');
    const WORD n = source_message_format(0, 0, source_, buffer.data(), room, FALSE, 0);
    EXPECT_EQ(n, std::strlen(buffer.c_str())) << "the lengths add up to what was written";
    return buffer.substr(0, n);
  }
  SDVIDX wall_ = SDVIDX_NULL;
  SDVIDX source_ = SDVIDX_NULL;
};

TEST_F(BarcoSourcePackets, NameAndTallyCommandsByteForByte) {
  // The code is removed but the space before it stays, hence the trailing space in the expected
  // name.
  EXPECT_EQ(commands_of("Cam \"1\" ac(5)"), commands("Cam &#34;1&#34; ", 1, 0, 1));
  EXPECT_EQ(commands_of("AC(2)Studio"), commands("Studio", 0, 1, 0));
  EXPECT_EQ(commands_of("No codes"), commands("No codes", 0, 0, 0));
  EXPECT_EQ(commands_of("a>b"), commands("a&#62;b", 0, 0, 0));
  // A text longer than the device's 60 characters is cut.
  const std::string long_text(70, 'L');
  EXPECT_EQ(commands_of(long_text), commands(std::string(60, 'L'), 0, 0, 0));
  // 298 characters still render and are then cut to 60; the next test shows that 299 are refused
  // as a whole.
  EXPECT_EQ(commands_of(std::string(298, 'M')), commands(std::string(60, 'M'), 0, 0, 0));
}

TEST_F(BarcoSourcePackets, ParseErrorSendsNothing) {
  std::string out;
  // Starts at 1 so that the 0 checked below must come from the call.
  WORD n = 1;
  const std::string log = captured([&] {
    result_set(source_, std::string(299, 'P'));
    char buffer[2000];
    n = source_message_format(0, 0, source_, buffer, sizeof buffer, FALSE, 0);
  });
  EXPECT_EQ(n, 0);
  EXPECT_NE(log.find("Parse error"), std::string::npos) << log;
  EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
  // An all-ones index: SOFTWARE report, nothing.
  char buffer[100];
  const std::string bad = captured([&] { n = source_message_format(0, 0, SDVIDX_NULL, buffer, sizeof buffer, FALSE, 0); });
  EXPECT_EQ(n, 0);
  EXPECT_NE(bad.find("Invalid statdev index"), std::string::npos) << bad;
}

TEST_F(BarcoSourcePackets, ASmallBufferKeepsTheEarlierElements) {
  const std::string full = commands("Cam", 0, 0, 0);
  // The rooms run from nothing, through cuts at different elements, to the first room that holds
  // everything.
  for (WORD room : {WORD{0}, WORD{1}, WORD{30}, WORD{70}, WORD{100}, WORD{200}, WORD{300},
                    static_cast<WORD>(full.size()), static_cast<WORD>(full.size() + 2)}) {
    SCOPED_TRACE(room);
    const std::string got = commands_of("Cam", room);
    // At room 0 the result is empty, and its length 0 is not below the room.
    if (room > 0) {
      EXPECT_LT(got.size(), room);
    }
    // The command tag has 39 characters and the module tag 18, 57 together, so from room 70 on
    // both must be there whole.
    if (room > 60) {
      EXPECT_EQ(got.rfind("<COMMAND ID=\"setsourcename\" SERIAL=\"0\"><MODULE ID=\"Left\">", 0), 0u) << got;
    }
    // The last end tag wants a room above 11 bytes.
    if (room >= full.size() + 2) {
      EXPECT_EQ(got, full);
    }
  }
}

TEST_F(BarcoSourcePackets, ModuleHeartbeatRefreshesASourceFromItsText) {
  result_set(source_, "VT ac(4)");
  char buffer[2000];
  // The last index is the source's place in the module, not its ID: place 0 holds the source with
  // ID 3.
  const WORD n = module_heartbeat_message_format(0, 0, 0, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), kHead + commands("VT ", 0, 0, 1) + kTail);
}

TEST_F(BarcoSourcePackets, LayoutSentOnlyWhenItChanges) {
  ASSERT_TRUE(source("WALL1::M1.1"));
  char buffer[2000];
  result_set(wall_, "M1=L1;Nobody=X");
  EXPECT_EQ(layout_message_format(0, buffer, sizeof buffer), 0) << "first seen: only recorded";
  EXPECT_STREQ(barco_wall[0].module[module_of(0, "M1")].layout_name, "L1");
  result_set(wall_, "M1=L2");
  const WORD n = layout_message_format(0, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n),
            "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\"><TRANSACTION SERIAL=\"1\" MODE=\"0\"><COMMAND "
            "ID=\"loadlayoutandupdate\" SERIAL=\"0\"><MODULE ID=\"M1\"><LAYOUT ID=\"L2\"></LAYOUT></MODULE></COMMAND>"
            "</TRANSACTION></PACKET></XML>\n");
  // The call that wrote the packet also recorded L2, so formatting changes state and a second call
  // finds nothing new.
  EXPECT_EQ(layout_message_format(0, buffer, sizeof buffer), 0) << "unchanged";
  // A pair without its "=" is dropped; the other pair still counts.
  result_set(wall_, "Left=Quad;M1");
  // Nothing is sent because Left gets its first layout here, which is only recorded, and M1
  // without a value keeps L2.
  EXPECT_EQ(layout_message_format(0, buffer, sizeof buffer), 0);
  EXPECT_STREQ(barco_wall[0].module[module_of(0, "Left")].layout_name, "Quad");
  EXPECT_STREQ(barco_wall[0].module[module_of(0, "M1")].layout_name, "L2");
  // Long module IDs and layout names are cut at 127 and 119 characters.
  result_set(wall_, std::string(200, 'I') + "=" + std::string(200, 'Y'));
  EXPECT_EQ(layout_message_format(0, buffer, sizeof buffer), 0);
}

}  // namespace

}  // namespace QMX_UNITY_ID
