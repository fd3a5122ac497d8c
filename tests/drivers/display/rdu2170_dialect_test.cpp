// The RDU-2170 dialect, byte-exact: the composer, the ID writer and its box form, the
// zero ID, the start-up reset, the display-code test. The port has a transmit buffer
// and no transmit task, so a message stays in the buffer to be read back; every
// message must also pass the strict reader of the display language.
#include <gtest/gtest.h>

#include <string>

#include "display_test_util.h"
#include "drivers/display/rdu2170.h"
#include "drivers/display/rdu_msge.h"
#include "statdev/statdev_cmdvar.h"
#include "statdev/statdev_dispatch.h"
#include "tally/variable.h"

namespace QMX_UNITY_ID {

namespace {

using namespace disptest;
namespace r2 = rdu2170;

// Calls the dialect's writers directly on one logical port and compares the bytes they leave in
// its transmit buffer. The fixture stands in for the transmitter: SetUp gives the port a buffer
// from the free list, a writer fills it, and take() copies the message out and makes the path idle
// again so that the next writer can go. compose() and id() pair a writer with take(); a test that
// calls a writer itself has to call take() too. Intensity, direct text and a display's box outlive
// a single message, so several tests depend on the order of their calls.
class Rdu2170DialectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clocks_ready();
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    saved_intensity_ = rdu_global_intensity;
    qmxtest::captured_stdout([] { r2::rdu2170_init(); });
    lport_ = _get_logical_port(r2::RDU2170_MODEL, 3, FALSE);
    // The port number indexes rdu2170_port on the next line, so it is checked first.
    ASSERT_LT(lport_, r2::RDU2170_PORTS);
    r2::RDU2170_PORT& p = r2::rdu2170_port[lport_];
    // The free list is a stack with txbuftop as its count: the decrement comes first and yields
    // the last free entry, which no other port can then be given.
    p.txbuf_index = r2::txbuffreelist[--r2::txbuftop];
    // Both intensities must agree, here at 0. If they differed, the first compose would send only
    // the intensity broadcast and not the display's content.
    rdu_global_intensity = 0;
    p.port_intensity = 0;
  }
  void TearDown() override {
    r2::RDU2170_PORT& p = r2::rdu2170_port[lport_];
    // Mirrors the take in SetUp: the index is stored first and the count raised after. The port
    // then gives up its index, so the buffer is not both free and owned when the shutdown runs.
    r2::txbuffreelist[r2::txbuftop++] = p.txbuf_index;
    p.txbuf_index = r2::RDU2170_TXBUFFER_NONE;
    qmxtest::captured_stdout([] { r2::rdu2170_shutdown(); });
    destroy_made_displays();
    rdu_global_intensity = saved_intensity_;
    error_fatal = saved_fatal_;
  }

  // What the last writer left in the buffer; the path is then idle with its token.
  std::string take() {
    // The copy is made under cs_tx, and the inner block releases the lock before the decoding.
    r2::RDU2170_PORT& p = r2::rdu2170_port[lport_];
    std::string out;
    {
      std::lock_guard<std::mutex> hold(p.cs_tx);
      out.assign(reinterpret_cast<const char*>(r2::rdu2170_txbuffer[p.txbuf_index]),
                 static_cast<size_t>(p.tx_put.load()));
      // The token is posted only when a writer had left the path busy, so a call after a refused
      // message does not add a second one. The state becomes idle before the post, so whoever
      // takes the token finds it so.
      if (p.tx_state.load() != r2::RDU2170_TX_IDLE) {
        p.tx_state = r2::RDU2170_TX_IDLE;
        MAILBOX_DATA value = {};
        exec_mailbox_post(value, &p.tx_open);
      }
    }
    const rdulang::Decoded dec = rdulang::decode(out, true);
    EXPECT_TRUE(dec.ok()) << dec.error << " at " << dec.error_at << ": " << rdulang::show(out);
    return out;
  }
  std::string compose(SDVIDX d, BOOL sync = FALSE) {
    const WORD n = r2::rdu_message_output(lport_, d, FALSE, sync);
    const std::string out = take();
    EXPECT_EQ(out.size(), n);
    return out;
  }
  // The ID writer reports only whether it wrote, so that answer is checked against the buffer:
  // TRUE must go with a message and FALSE with an empty one.
  std::string id(SDVIDX d) {
    const BOOL wrote = r2::rdu_id_output(lport_, d, FALSE, FALSE);
    const std::string out = take();
    EXPECT_EQ(wrote != FALSE, !out.empty());
    return out;
  }
  // A display on physical port 3 with address text "13" + body + section.
  static SDVIDX display(WORD id, const std::string& text, const char* key = nullptr) {
    // The letter in the default key follows the serial number, so the first display gets "13XBA1".
    // Letters repeat after 26 displays, so a test must not keep more than that alive without
    // giving keys. The last character of a key must be the section digit, as it is turned into the
    // section number.
    static int serial = 0;
    ++serial;
    const std::string name = "R2D" + std::to_string(serial);
    const std::string own = key ? key : "13X" + std::string(1, static_cast<char>('A' + serial % 26)) + "A1";
    const SDVIDX d = umdtest::make_display(name.c_str(), own.c_str(), SD_RDU_2170, id,
                                           static_cast<WORD>(own.back() - '0'), text, 0, 3);
    EXPECT_NE(d, SDVIDX_NULL);
    if (d != SDVIDX_NULL) g_made_displays.push_back(d);
    return d;
  }
  // The variable is set before the event is raised, so that the event's handling finds the new
  // text.
  static void write_de(SDVIDX d, const char* text) {
    set_variable(statdev_get_variable_handle(d), 0, "DE", text);
    statdev_cmdvar_event(d, 2);
  }

  LPORT lport_ = 0;
  WORD saved_intensity_ = 0;
  BOOL saved_fatal_ = TRUE;
};

TEST_F(Rdu2170DialectTest, ResultTextsComposeByteExact) {
  // Some values change on the way: AF(200) is sent as the signed byte -56, AC(257) as colour 1,
  // byte 0xE9 (233) as 233 - 128 = 105, and CH(3) as 0x80 + 3. A percent sign is doubled, so
  // "100%" ends in "%%" before the closing "%Z". Text after LIN(2) is left out until LIN(1), and
  // an empty text still sends the address and intensity.
  const struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"ABC", "%5D%0I%1S%170CABC%Z"},
      {"AC(3)ABC", "%5D%0I%1S%3CABC%Z"},
      {"", "%5D%0I%Z"},
      {"100%", "%5D%0I%1S%170C100%%%Z"},
      {"AF(40)AB", "%5D%0I%1S%170C%-2A#A#B%Z"},
      {"XAF(40)", "%5D%0I%1S%170C#X%-2A%Z"},
      {"AF(2)X", "%5D%0I%1S%170C%2AX%Z"},
      {"AF(-3)X", "%5D%0I%1S%170C%-3AX%Z"},
      {"AF(200)X", "%5D%0I%1S%170C%-56AX%Z"},
      {"SP(65)", "%5D%0I%1S%170CA%Z"},
      {"AC(257)Q", "%5D%0I%1S%1CQ%Z"},
      {"DUR(5)Q", "%5D%0I%1S%170CQ%Z"},
      {"LIN(2)XY", "%5D%0I%Z"},
      {"LIN(2)XYLIN(1)Z", "%5D%0I%1S%170CZ%Z"},
      {"\xE9", "%5D%0I%1S%170C%105E%Z"},
      {"CH(3)", "%5D%0I%1S%170C\x83%Z"},
      {"GC(1)", "%5D%0I%1S%170C\x1E%Z"},
      {"AJ(2)A", "%5D%0I%1S%170C%2JA%Z"},
      // CH above 68 and GC above 4 are no codes: their text shows.
      {"CH(69)", "%5D%0I%1S%170CCH(69)%Z"},
      {"GC(5)", "%5D%0I%1S%170CGC(5)%Z"},
      // A test that passes but a read that stops before ")": text.
      {"AC(5-)", "%5D%0I%1S%170CAC(5-)%Z"},
      {"AT(ABCDEFGHIJKLMNOPQRSTUVWXYZA)", "%5D%0I%1S%170CAT(ABCDEFGHIJKLMNOPQRSTUVWXYZA)%Z"},
      // An AT code naming no clock adds nothing.
      {"ABAT(NOCLOCK)", "%5D%0I%1S%170CAB%Z"},
  };
  for (const auto& c : cases) {
    const SDVIDX d = display(5, c.text);
    EXPECT_EQ(compose(d), c.message) << c.text;
  }
}

TEST_F(Rdu2170DialectTest, BadNumericFieldIsTextAndPrintsTheDebugLineOnce) {
  const SDVIDX d = display(5, "AC(1x)");
  std::string out;
  // Only the compose runs inside the capture, so the log holds no output from making the display.
  const std::string log = qmxtest::captured_stdout([&] { out = compose(d); });
  EXPECT_EQ(out, "%5D%0I%1S%170CAC(1x)%Z");
  const std::string line = "RDU2170: bad numeric field in embedded function";
  const size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

TEST_F(Rdu2170DialectTest, CodeTestTable) {
  // A numeric field may hold digits and minus signs in any order, which is why "5-" passes here
  // although the composer then shows it as text. The keyword must match in case and be followed
  // directly by the parenthesis. For AT, 29 characters and the ")" just fit the 30 that are
  // searched.
  const struct {
    const char* text;
    const char* keyword;
    BOOL numeric;
    BOOL passes;
  } cases[] = {
      {"AC(12)", "AC", TRUE, TRUE},   {"AC(-3)", "AC", TRUE, TRUE},  {"AC(5-)", "AC", TRUE, TRUE},
      {"AC (1)", "AC", TRUE, FALSE},  {"AC(1", "AC", TRUE, FALSE},   {"AC(1x)", "AC", TRUE, FALSE},
      {"AT(any name)", "AT", FALSE, TRUE},
      {"AT(123456789012345678901234567890)", "AT", FALSE, FALSE},  // ")" beyond 30 characters
      {"AT(12345678901234567890123456789)", "AT", FALSE, TRUE},
      {"ac(1)", "AC", TRUE, FALSE},
  };
  for (const auto& c : cases) {
    BOOL got = FALSE;
    qmxtest::captured_stdout([&] { got = r2::check_function_text(c.text, c.keyword, c.numeric); });
    EXPECT_EQ(got, c.passes) << c.text;
  }
}

TEST_F(Rdu2170DialectTest, IntensityChangeSendsOnlyTheBroadcastThenContentFollows) {
  const SDVIDX d = display(5, "ABC");
  // The port still has 0, so the first compose sends the broadcast, records 7 for the port and
  // leaves the content out. The caller has to compose again to get the text, which then carries
  // the new intensity.
  rdu_global_intensity = 7;
  EXPECT_EQ(compose(d), "%D%7I");
  EXPECT_EQ(r2::rdu2170_port[lport_].port_intensity, 7);
  EXPECT_EQ(compose(d), "%5D%7I%1S%170CABC%Z");
}

TEST_F(Rdu2170DialectTest, IdAndZeroIdMessages) {
  const SDVIDX d = display(12, "", "13ABA2");
  EXPECT_EQ(id(d), "%2UAB%12N%-12N%112W%-112W");
  const SDVIDX z = display(0, "", "13CDA2");
  EXPECT_EQ(id(z), "%2UCD%0N%-0N%112W%-112W");
  // This writer works from an address key instead of a display and returns the port it used. The
  // display with that key still has ID 12, yet 0 is sent.
  EXPECT_EQ(r2::rdu_zero_id_output("13ABA2"), lport_);
  EXPECT_EQ(take(), "%2UAB%0N%-0N%112W%-112W");
}

TEST_F(Rdu2170DialectTest, BoxFromTheCommandVariableGoesOutOnceInItsIdForm) {
  const SDVIDX d = display(12, "X", "13ABA2");
  // Start 5 and width 10 become columns 4 to 13, and T the rows 0 to 7. They appear in the ID
  // message as the hex bytes 04 00 0D 07. The second ID is the plain form again, since sending the
  // box used it up.
  write_de(d, "T,5,10");
  compose(d);
  EXPECT_EQ(id(d), "%2UAB%8N%-8N%241W%-241W02300C04000D07FF%21N%-21N%242W%-242W");
  EXPECT_EQ(id(d), "%2UAB%12N%-12N%112W%-112W");
  WORD top = 0;
  statdev_info_get(d, r2::RDU2170_BOX_INFO + r2::BOX_TOP, &top);
  EXPECT_EQ(top, 0);
  // Words 0-2 (the registration) are left alone.
  WORD marker = 1;
  statdev_info_get(d, 0, &marker);
  EXPECT_EQ(marker, 0);
}

TEST_F(Rdu2170DialectTest, BoxReadTable) {
  // Columns are given from 1 and kept from 0: "5,10" after the letter gives start 5 - 1 = 4 and
  // end 4 + 10 - 1 = 13. T covers rows 0 to 7, B rows 8 to 15 and F all 16. Commas, semicolons and
  // spaces all separate, and further characters after the letter or a fourth field change nothing.
  // A missing letter, a start of 0 or a missing width leaves the box undefined with every field
  // zero.
  const struct {
    const char* text;
    bool defined;
    WORD start, top, end, bottom;
  } cases[] = {
      {"T,5,10", true, 4, 0, 13, 7},  {"b;5;10", true, 4, 8, 13, 15}, {"F 1 1", true, 0, 0, 0, 15},
      {"5,10", false, 0, 0, 0, 0},    {"T,0,10", false, 0, 0, 0, 0},  {"T,5", false, 0, 0, 0, 0},
      {"T9,5,10,7", true, 4, 0, 13, 7},
  };
  for (const auto& c : cases) {
    r2::RDU2170_BOX box;
    r2::rdu2170_box_read(c.text, &box);
    EXPECT_EQ(box.w[r2::BOX_DEFINED] != 0, c.defined) << c.text;
    EXPECT_EQ(box.w[r2::BOX_START], c.start) << c.text;
    EXPECT_EQ(box.w[r2::BOX_TOP], c.top) << c.text;
    EXPECT_EQ(box.w[r2::BOX_END], c.end) << c.text;
    EXPECT_EQ(box.w[r2::BOX_BOTTOM], c.bottom) << c.text;
  }
}

TEST_F(Rdu2170DialectTest, ABadCommandVariableClearsTheBox) {
  for (const char* bad : {"5,10", "T,0,10", "T,5"}) {
    const SDVIDX d = display(12, "X", "13ABA2");
    write_de(d, "T,5,10");
    compose(d);
    // The good box has been read but not yet sent, so the plain ID below shows that the bad text
    // removed it.
    write_de(d, bad);
    compose(d);
    EXPECT_EQ(id(d), "%2UAB%12N%-12N%112W%-112W") << bad;
    // The next pass uses the same key, so this display has to go first.
    destroy_made_displays();
  }
}

TEST_F(Rdu2170DialectTest, ShowAddressModeSendsTheUnitAndSection) {
  const SDVIDX d = display(5, "ABC", "13ABA2");
  {
    STATDEV_WRITE(w, d);
    // The flag is added to those already set. The result "ABA" comes from the key "13ABA2"; the
    // text "ABC" is not sent.
    w.sd->flags = static_cast<WORD>(w.sd->flags | 0x20);
  }
  EXPECT_EQ(compose(d), "%5D%0I%1S%170CABA%Z");
}

TEST_F(Rdu2170DialectTest, SyncSendsTheGlyphDownloadBody) {
  const SDVIDX d = display(5, "ABC");
  char body[96];
  // The expected bytes come from the shared formatter, so this checks that a sync message is
  // exactly that body, with no address, intensity or text around it.
  const WORD n = rdu_msge::rdu_glyph_download_format(body, sizeof body);
  ASSERT_GT(n, 0);
  EXPECT_EQ(compose(d, TRUE), std::string(body, n));
}

TEST_F(Rdu2170DialectTest, StartUpResetText) {
  // No display is needed: the reset has no unit address and sends ID 0 three times, once each for
  // 111, 112 and 113.
  EXPECT_GT(r2::rdu2170_id_reset_output(lport_), 0);
  EXPECT_EQ(take(), "%D%0N%-0N%111W%-111W%0N%-0N%112W%-112W%0N%-0N%113W%-113W");
}

TEST_F(Rdu2170DialectTest, DirectTextGoesOutRawAndHoldsEverythingElse) {
  const SDVIDX a = display(5, "ABC");
  const SDVIDX b = display(6, "DEF");
  r2::RDU2170_PORT& p = r2::rdu2170_port[lport_];
  {
    std::lock_guard<std::recursive_mutex> hold(p.cs_direct_text);
    std::snprintf(p.rdu_direct_text.text, sizeof p.rdu_direct_text.text, "HELLO");
    // put is the length of the text and has to match it, here five for "HELLO". The text belongs
    // to display a alone: composing b yields nothing, and composing a sends the bare characters
    // with no address or end code.
    p.rdu_direct_text.put = 5;
    p.rdu_direct_text.start = TRUE;
    p.rdu_direct_text.device = a;
  }
  EXPECT_EQ(compose(b), "");
  EXPECT_EQ(compose(a), "HELLO");
  EXPECT_FALSE(r2::rdu_id_output(lport_, b, FALSE, FALSE));  // a started direct text holds IDs back
  take();
  {
    std::lock_guard<std::recursive_mutex> hold(p.cs_direct_text);
    // Stop takes effect at the next compose for the owning display, which clears the device; only
    // then does b send its content again.
    p.rdu_direct_text.stop = TRUE;
  }
  compose(a);
  EXPECT_EQ(p.rdu_direct_text.device, SDVIDX_NULL);
  EXPECT_EQ(compose(b), "%6D%0I%1S%170CDEF%Z");
}

TEST_F(Rdu2170DialectTest, PureParseAndRenderStayWithinTheirBounds) {
  std::string text;
  // Each code takes two places in the item list, so 100 codes give 200, below the limit. The 400
  // plain characters that follow are cut at 256.
  for (int i = 0; i < 100; ++i) text += "AC(1)";
  r2::RDU2170_ITEMS items;
  r2::rdu2170_parse(text.c_str(), &items);
  EXPECT_EQ(items.length, 200);
  std::string many(400, 'x');
  r2::rdu2170_parse(many.c_str(), &items);
  EXPECT_EQ(items.length, 256);
  char out[1023];
  EXPECT_LE(r2::rdu2170_render(items, out, sizeof out), sizeof out);
}

}  // namespace

}  // namespace QMX_UNITY_ID
