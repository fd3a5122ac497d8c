// The composer: result texts with their display codes into display messages, byte for
// byte, each message also read by the strict reader of the language.
#include <gtest/gtest.h>

#include <string>

#include "display_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace disptest;

// One row of the table: text is the stored result text with its display codes, flags goes to the
// device as it stands (0x200 is the five-line mark), and expected is the whole message, from the
// display ID to the closing %Z.
struct ComposeCase {
  const char* what;
  SDTYPE type;
  WORD flags;
  std::string text;
  std::string expected;
};

TEST_F(ComposeTest, ResultTextsBecomeMessages) {
  // The name between the brackets is 27 characters long, one more than a clock name may have, so
  // the code is shown as plain text. The row with 26 letters is still a clock code; its clock is
  // unknown, so it adds nothing.
  const std::string name27 = "AT(ABCDEFGHIJKLMNOPQRSTUVWXYZA)";
  const ComposeCase cases[] = {
      {"plain text", SD_RDU_3COLOUR, 0, "ABC", "%5D%0I%1S%0FABC%6S%0F %0S%Z"},
      {"percent doubled", SD_RDU_3COLOUR, 0, "100%", "%5D%0I%1S%0F100%%%6S%0F %0S%Z"},
      {"second line", SD_RDU_3COLOUR, 0, "LIN(2)XY", "%5D%0I%2S%0FXY%5S%0F %0S%Z"},
      {"two lines", SD_RDU_3COLOUR, 0, "LIN(3)Hi", "%5D%0I%1S%0FHi%2S%0FHi%4S%0F %0S%Z"},
      {"left lamp", SD_RDU_3COLOUR, 0, "AC(257)A", "%5D%0I%1S%0F%1C%16A %0A%2CA%6S%0F %0S%Z"},
      {"right lamp", SD_RDU_3COLOUR, 0, "AC(260)B", "%5D%0I%1S%0FB%2J%0C%18A %19A %19A %0C%6S%0F %0S%Z"},
      {"right lamp, justified 2", SD_RDU_3COLOUR, 0, "AJ(2)AC(261)B",
       "%5D%0I%1S%0F%2JB%1C%18A %19A %19A %0C%6S%0F %0S%Z"},
      {"line attribute", SD_RDU_3COLOUR, 0, "DUR(5)X", "%5D%0I%1S%5FX%6S%0F %0S%Z"},
      {"extended character", SD_RDU_3COLOUR, 0, "\xE9", "%5D%0I%1S%0F%105E%6S%0F %0S%Z"},
      {"colour, full byte", SD_RDU_3COLOUR, 0, "AC(18)", "%5D%0I%1S%0F%18C%6S%0F %0S%Z"},
      {"colour, four bits", SD_RDU_VEZIZOD, 0, "AC(18)", "%5D%0I%1S%0F%2C%6S%0F %0S%Z"},
      {"font", SD_RDU_3COLOUR, 0, "AF(260)x", "%5D%0I%1S%0F%4Ax%6S%0F %0S%Z"},
      {"clock name of 27 characters is text", SD_RDU_3COLOUR, 0, name27,
       "%5D%0I%1S%0F" + name27 + "%6S%0F %0S%Z"},
      {"unknown clock of 26 characters adds nothing", SD_RDU_3COLOUR, 0, "AT(ABCDEFGHIJKLMNOPQRSTUVWXYZ)",
       "%5D%0I%7S%0F %0S%Z"},
      {"fill glyph", SD_RDU_3COLOUR, 0, "GC(1)", "%5D%0I%1S%0F\x1E%6S%0F %0S%Z"},
      {"special character", SD_RDU_3COLOUR, 0, "CH(3)", "%5D%0I%1S%0F\x83%6S%0F %0S%Z"},
      {"highest special character", SD_RDU_3COLOUR, 0, "CH(68)", "%5D%0I%1S%0F\xC4%6S%0F %0S%Z"},
      // Regression: CH above 68 and GC above 4 made items that swallowed text.
      {"CH(69) is text", SD_RDU_3COLOUR, 0, "CH(69)ab", "%5D%0I%1S%0FCH(69)ab%6S%0F %0S%Z"},
      {"GC(5) is text", SD_RDU_3COLOUR, 0, "GC(5)ab", "%5D%0I%1S%0FGC(5)ab%6S%0F %0S%Z"},
      {"LIN(0) drops what follows", SD_RDU_3COLOUR, 0, "ALIN(0)BCAC(258)LIN(1)D",
       "%5D%0I%1S%0FAD%6S%0F %0S%Z"},
      {"no line selected on three lines", SD_RDU_3COLOUR, 0, "LIN(8)X", "%5D%0I%7S%0F %0S%Z"},
      {"not a code", SD_RDU_3COLOUR, 0, "AC(1x)", "%5D%0I%1S%0FAC(1x)%6S%0F %0S%Z"},
      {"five lines", SD_RDU_2110, 0x200, "LIN(16)E", "%5D%0I%16S%0FE%15S%0F %0S%Z"},
      {"three-line 2110 ignores line 4", SD_RDU_2110, 0, "LIN(16)E", "%5D%0I%7S%0F %0S%Z"},
  };
  for (const ComposeCase& k : cases) {
    // Each row makes its own display with ID 5, which is why every expected message starts with
    // %5D.
    const SDVIDX d = display(k.type, 5, k.text);
    set_flags(d, k.flags);
    EXPECT_EQ(rdulang::show(compose(d)), rdulang::show(k.expected)) << k.what;
  }
}

TEST_F(ComposeTest, ItemsOverHalfTheBufferSendNothing) {
  // 3 lines x 171 items = 513 > 511: nothing at all.
  const SDVIDX big = display(SD_RDU_3COLOUR, 5, "LIN(7)" + std::string(171, 'x'));
  // The composer is called directly here because the return value, the count of bytes written, is
  // what matters: over the limit the message is given up whole, not cut short.
  EXPECT_EQ(rm::_rdu_message_output(kPort, big, FALSE, FALSE, 0), 0);
  // 170 per line fits.
  const SDVIDX fits = display(SD_RDU_3COLOUR, 5, "LIN(7)" + std::string(170, 'x'));
  const std::string out = compose(fits);
  // "%5D%0I" is 6 bytes, each line has a 6-byte head such as "%1S%0F" plus its 170 characters, and
  // "%0S%Z" is 5: 6 + 528 + 5 = 539. No blanking part follows, since LIN(7) fills all three lines.
  // The limit of 511 counts items (3 x 170 = 510), so a message may have more bytes than that.
  EXPECT_EQ(out.size(), 6u + 3 * (6 + 170) + 5);
}

TEST_F(ComposeTest, IntensityChangeIsBroadcastAlone) {
  const SDVIDX d = display(SD_RDU_3COLOUR, 5, "ABC");
  // The new value differs from the intensity the port last sent. The next composition for the port
  // is used up by the broadcast, whichever text its display holds.
  rm::rdu_msg_ctrl[kPort].port_intensity1 = 200;
  // The broadcast has no display ID and no content; the text has to be composed again, and that
  // second message carries the new intensity in its own head.
  EXPECT_EQ(compose(d), "%D%200I");
  EXPECT_EQ(compose(d), "%5D%200I%1S%0FABC%6S%0F %0S%Z");
}

// The body is the address without its first two characters and its last one: 13AB2 gives AB. It
// goes out without the %0F that result text gets after the line selection.
TEST_F(ComposeTest, ShowAddressModeShowsTheAddressBody) {
  const SDVIDX d = display(SD_RDU_3COLOUR, 5, "IGNORED", "13AB2");
  set_flags(d, 0x20);
  EXPECT_EQ(compose(d), "%5D%0I%1SAB%6S%0F %0S%Z");
  // Nothing is left of 139 once both ends are taken off, so no line is written and all three are
  // blanked.
  const SDVIDX shorty = display(SD_RDU_3COLOUR, 6, "IGNORED", "139");
  set_flags(shorty, 0x20);
  EXPECT_EQ(compose(shorty), "%6D%0I%7S%0F %0S%Z");
}

TEST_F(ComposeTest, PauseAtMessageEndOnlyWithClocksAndNeverOnFiveLines) {
  const SDVIDX three = display(SD_RDU_3COLOUR, 5, "A");
  const SDVIDX five = display(SD_RDU_2110, 7, "B");
  set_flags(five, 0x200);
  // The port shows a clock: its clock list is not empty.
  const WORD saved = clock_list[kPort].start;
  clock_list[kPort].start = 0;
  const std::string with_clock = compose(three);
  const std::string five_lines = compose(five);
  // The clock list is still set here, so a maxchar of 0 is by itself enough to suppress the pause
  // byte.
  rm::rdu_msg_maxchar = 0;
  const std::string no_maxchar = compose(three);
  clock_list[kPort].start = saved;
  // With maxchar back at 46, the last check differs from the first in the clock list alone.
  rm::rdu_msg_maxchar = 46;
  EXPECT_EQ(rdulang::show(with_clock), rdulang::show("%5D%0I%1S%0FA%6S%0F %0S%Z\xFD"));
  EXPECT_EQ(five_lines, "%7D%0I%1S%0FB%30S%0F %0S%Z");
  EXPECT_EQ(no_maxchar, "%5D%0I%1S%0FA%6S%0F %0S%Z");
  EXPECT_EQ(compose(three), "%5D%0I%1S%0FA%6S%0F %0S%Z");
}

TEST_F(ComposeTest, TestModeDeleteEndsEveryMessage) {
  // The delete sequence follows the normal end %0S%Z, so the display's own content is still sent
  // complete before it.
  const SDVIDX d = display(SD_RDU_3COLOUR, 5, "A");
  rm::rdu_msg_testmode_delete = TRUE;
  EXPECT_EQ(compose(d), "%5D%0I%1S%0FA%6S%0F %0S%Z%D%0x%3x");
  // The flag is global and would lengthen the messages of later tests; the expectation above does
  // not leave the test on failure, so this line is reached.
  rm::rdu_msg_testmode_delete = FALSE;
}

TEST_F(ComposeTest, GlyphDownloadOnSyncForTheTypesThatTakeIt) {
  const std::string body = "%Y%36L034924120249240149057F7F7F7F7F017FC5";
  char formatted[96];
  // The return value is the length without the terminator, 42 here, which is why 96 bytes are
  // ample and the 20 bytes tried at the end are not.
  ASSERT_EQ(rm::rdu_glyph_download_format(formatted, sizeof formatted), body.size());
  EXPECT_EQ(std::string(formatted), body);
  for (SDTYPE type : {SD_RDU_3COLOUR, SD_RDU_2COLOUR, SD_RDU_1COLOUR, SD_RDU_STATIC, SD_RDU_2170}) {
    const SDVIDX d = display(type, 9, "TEXT");
    // The download takes the place of the content: after the display ID comes the glyph body and
    // nothing of TEXT.
    EXPECT_EQ(compose(d, TRUE), "%9D" + body) << type;
  }
  for (SDTYPE type : {SD_RDU_ULM4, SD_RDU_2110, SD_RDU_VEZIZOD}) {
    const SDVIDX d = display(type, 9, "TEXT");
    // These types ignore the request and get their ordinary message, so a caller may ask for a
    // download without looking at the type first.
    EXPECT_EQ(compose(d, TRUE), "%9D%0I%1S%0FTEXT%6S%0F %0S%Z") << type;
  }
  // Too small a buffer: nothing.
  EXPECT_EQ(rm::rdu_glyph_download_format(formatted, 20), 0);
}

// ---- Edit view ----

struct EditCase {
  // The cursor and anchor are offsets into the raw text, display codes included. In AF(2)AiA the
  // code takes offsets 0 to 4, so anchor 5 is the first A and cursor 7 the last one.
  const char* what;
  SDTYPE type;
  std::string text;
  WORD cursor, anchor, mode;
  std::string expected;
};

TEST_F(ComposeTest, EditViewMarksSelectionAndCursorWithFills) {
  const EditCase cases[] = {
      // Font 0, "A" six columns with a blank last one: selected 1B 1B; the cursor five
      // solid columns, then a black one-column fill and the colour back.
      {"fixed font", SD_RDU_3COLOUR, "AAAA", 2, 0, 0,
       "%5D%0I%1S%8FAAAA%2S%4F\x1B\x1B\x1B\x1B\x1E%0C\x1F%246CA%4S%0F %0S%Z"},
      // Font 2: "A" five columns (1B 1C), "i" two (1C); the cursor on "A": four columns.
      {"proportional font", SD_RDU_3COLOUR, "AF(2)AiA", 7, 5, 0,
       "%5D%0I%1S%8F%2AAiA%2S%4F%2A\x1B\x1C\x1C\x1F\x1F\x1F\x1F%0C\x1F%246C%4S%0F %0S%Z"},
      // Font 4: "A" eight columns (1B 1B 1C); the cursor after the text on a space.
      {"wide font, cursor past the end", SD_RDU_3COLOUR, "AF(4)AA", 100, 5, 0,
       "%5D%0I%1S%8F%4AAA %2S%4F%4A\x1B\x1B\x1C\x1B\x1B\x1C\x1E%0C\x1F%246C%4S%0F %0S%Z"},
      {"colour kept for the restore", SD_RDU_3COLOUR, "AC(3)AA", 5, 5, 0,
       "%5D%0I%1S%8F%3CAA%2S%4F%3C\x1E%0C\x1F%3CA%4S%0F %0S%Z"},
      {"justification 3 colours the character black", SD_RDU_3COLOUR, "AJ(3)AB", 6, 5, 0,
       "%5D%0I%1S%8F%3JAB%2S%4F%3J%0CA%246C%0CB%246C%4S%0F %0S%Z"},
      {"ULM-4 windows show them plain", SD_RDU_ULM4, "AAAA", 2, 0, 0,
       "%5D%0I%1S%8FAAAA%2S%4FAAAA%4S%0F %0S%Z"},
      {"edit mode 2", SD_RDU_3COLOUR, "AB", 1, 1, 2,
       "%5D%0I%1S%0FAB%2S%4FA\x1E%0C\x1F%246C%1S%8F%4S%0F %0S%Z"},
  };
  for (const EditCase& k : cases) {
    const SDVIDX d = display(k.type, 5, k.text);
    {
      STATDEV_WRITE(w, d);
      // An identity map, so that the offsets in the table point straight at characters of the
      // text.
      for (WORD i = 0; i < STATDEV_TEXT_SIZE; ++i) w.sd->pos[i] = i;
      // A value other than 0xFFFF here is what turns the edit view on; without it the display
      // would be composed as an ordinary result.
      w.sd->cursor[0] = 0;
      w.sd->cursor[1] = k.cursor;
      // The edit mode sits in the bits from 12 upwards of the first anchor word: mode 2 is stored
      // as 0x2000.
      w.sd->anchor[0] = static_cast<WORD>(k.mode << 12);
      w.sd->anchor[1] = k.anchor;
    }
    EXPECT_EQ(rdulang::show(compose(d)), rdulang::show(k.expected)) << k.what;
  }
}

// An edit view whose fills pass the buffer: the pieces that do not fit are dropped
// with a report, and no end pause follows an end that was dropped.
TEST_F(ComposeTest, EditViewPastTheBufferDropsItsTailAndTheEndPause) {
  const SDVIDX d = display(SD_RDU_3COLOUR, 5, "AF(4)" + std::string(253, 'A'));
  {
    STATDEV_WRITE(w, d);
    for (WORD i = 0; i < STATDEV_TEXT_SIZE; ++i) w.sd->pos[i] = i;
    w.sd->cursor[0] = 0;
    w.sd->cursor[1] = 1000;  // after the text: every character selected
    w.sd->anchor[0] = 0;
    w.sd->anchor[1] = 0;
  }
  const WORD saved = clock_list[kPort].start;
  // A clock on the port would normally bring the 0xFD at the end, so its absence below is due to
  // the dropped end and not to a port without clocks.
  clock_list[kPort].start = 0;
  std::string out;
  const std::string report = qmxtest::captured_stdout([&] { out = compose(d); });
  clock_list[kPort].start = saved;
  EXPECT_NE(report.find("SOFTWARE"), std::string::npos) << report;
  EXPECT_LE(out.size(), 1023u);
  EXPECT_EQ(out.find("%0S%Z"), std::string::npos) << rdulang::show(out);
  EXPECT_EQ(out.find('\xFD'), std::string::npos) << rdulang::show(out);
  // What was written before the overflow stays: the comparison covers the first 14 characters and
  // stops inside the font code %4A.
  EXPECT_EQ(out.substr(0, 14), "%5D%0I%1S%8F%4");
}

// ---- Direct text ----

TEST_F(ComposeTest, DirectTextOpensSendsAndEnds) {
  const SDVIDX d = display(SD_RDU_3COLOUR, 5, "CONTENT");
  const SDVIDX other = display(SD_RDU_3COLOUR, 6, "OTHER");
  const SDVIDX high = display(SD_RDU_3COLOUR, 300, "HIGH");
  rm::RDU_MSG_CTRL& c = rm::rdu_msg_ctrl[kPort];
  // Appends at put and moves put on, under the lock that guards the direct text. The composer
  // empties the queue when it sends: WORLD later comes out without HELLO before it.
  auto queue = [&](const char* text) {
    std::lock_guard<std::recursive_mutex> hold(c.cs_direct_text);
    std::strcpy(c.rdu_direct_text.text + c.rdu_direct_text.put, text);
    c.rdu_direct_text.put = static_cast<WORD>(c.rdu_direct_text.put + std::strlen(text));
  };
  {
    std::lock_guard<std::recursive_mutex> hold(c.cs_direct_text);
    // Start and device are set together under the lock, so a composition cannot see one without
    // the other.
    c.rdu_direct_text.start = TRUE;
    c.rdu_direct_text.device = d;
  }
  queue("HELLO");
  // Another display's composition sends the waiting characters only.
  EXPECT_EQ(compose(other), "HELLO");
  // A display with an ID above 255 is not taken over.
  EXPECT_EQ(compose(high), "%300D%0I%1S%0FHIGH%6S%0F %0S%Z");
  queue("WORLD");
  // The opening, ten 0x1B bytes and then %5D%2X, is sent when the chosen display itself is
  // composed, and the waiting characters follow in the same message.
  EXPECT_EQ(compose(d), std::string(10, '\x1B') + "%5D%2XWORLD");
  // Started: no ID messages meanwhile.
  EXPECT_FALSE(rm::_rdu_id_output(kPort, d, FALSE, 0));
  {
    std::lock_guard<std::recursive_mutex> hold(c.cs_direct_text);
    c.rdu_direct_text.stop = TRUE;
  }
  // Stopping sends the ten 0x1B bytes once more without content, frees the device and asks for one
  // ID refresh. The display's own text returns with the composition after that, which must not ask
  // for a second refresh.
  EXPECT_EQ(compose(d), std::string(10, '\x1B'));
  EXPECT_EQ(g_id_refresh_requests, 1);
  EXPECT_EQ(c.rdu_direct_text.device, SDVIDX_NULL);
  EXPECT_EQ(compose(d), "%5D%0I%1S%0FCONTENT%6S%0F %0S%Z");
  EXPECT_EQ(g_id_refresh_requests, 1);
}

TEST_F(ComposeTest, NoDirectTextForAnIndexWithLowBitsAllOnes) {
  const SDVIDX d = display(SD_RDU_3COLOUR, 5, "CONTENT");
  rm::RDU_MSG_CTRL& c = rm::rdu_msg_ctrl[kPort];
  {
    std::lock_guard<std::recursive_mutex> hold(c.cs_direct_text);
    c.rdu_direct_text.start = TRUE;
    // The low 12 bits are all ones, which counts as no display even though the bits above are not
    // zero. The start flag and the waiting X therefore change nothing, and the content goes out as
    // usual.
    c.rdu_direct_text.device = 0x00010FFF;
    std::strcpy(c.rdu_direct_text.text, "X");
    c.rdu_direct_text.put = 1;
  }
  EXPECT_EQ(compose(d), "%5D%0I%1S%0FCONTENT%6S%0F %0S%Z");
}

// ---- ID writers ----

TEST_F(ComposeTest, IdMessagesZeroIdsAndTheReset) {
  const SDVIDX d = display(SD_RDU_3COLOUR, 12, "X", "13CD2");
  ASSERT_TRUE(rm::_rdu_id_output(kPort, d, FALSE, 0));
  // From 13CD2 the body CD goes into the address escape with its length, %2U, and the last digit
  // picks the W number: 2 gives 112, as 7 gives 117 for the address 13EF7 below. The TRUE in the
  // next call adds the closing 0xFD.
  EXPECT_EQ(rdulang::show(buffer_of(kPort)), rdulang::show("%0S%2UCD\xFE%12N%-12N%112W%-112W"));
  ASSERT_TRUE(rm::_rdu_id_output(kPort, d, TRUE, 0));
  EXPECT_EQ(rdulang::show(buffer_of(kPort)), rdulang::show("%0S%2UCD\xFE%12N%-12N%112W%-112W\xFD"));
  // Types without display IDs send nothing.
  for (SDTYPE type : {SD_RDU_2110, SD_RDU_VEZIZOD}) {
    const SDVIDX none = display(type, 12, "X");
    EXPECT_FALSE(rm::_rdu_id_output(kPort, none, TRUE, 0)) << type;
  }
  const SDVIDX ulm = display(SD_RDU_ULM4, 40, "X", "13EF7");
  ASSERT_TRUE(rm::_rdu_id_output(kPort, ulm, FALSE, 0));
  EXPECT_EQ(rdulang::show(buffer_of(kPort)), rdulang::show("%0S%2UEF\xFE%40N%-40N%117W%-117W"));

  // The zero ID goes to the logical port that physical port 3 has for row RDUHDLR.
  const WORD lport = _get_logical_port(rm::RDU_MODEL_RDUHDLR, 3, FALSE);
  // The port number indexes rdu_msg_ctrl further down, so the test must stop here if the lookup
  // found none.
  ASSERT_LT(lport, rm::RDU_MSG_PORTS);
  // A port without a transmit buffer writes nothing, so one is taken before the zero ID is sent
  // there.
  ASSERT_TRUE(rm::rdu_msg_txbuffer_take(lport));
  EXPECT_EQ(rm::_rdu_zero_id_output("13AB2", 0), lport);
  EXPECT_EQ(buffer_of(lport), "%0S%2UAB%0N%-0N%112W%-112W");
  // Not on a port with a Vezizod or a three-line 2110.
  rm::rdu_msg_ctrl[lport].vezizod_count = 1;
  {
    std::lock_guard<std::mutex> hold(rm::rdu_msg_ctrl[lport].cs_tx);
    // Emptied by hand: the refused call writes nothing, and the message of the call before would
    // otherwise still be found in the buffer.
    rm::rdu_msg_ctrl[lport]._tx_put = 0;
  }
  // The port is still returned although nothing was sent; a caller cannot tell from this value
  // that a message went out. 0xFFFF is the answer when the address leads to no port.
  EXPECT_EQ(rm::_rdu_zero_id_output("13AB2", 0), lport);
  EXPECT_EQ(buffer_of(lport), "");
  EXPECT_EQ(rm::rdu_msg_id_reset_output(lport, 0), 0);
  rm::rdu_msg_ctrl[lport].vezizod_count = 0;
  EXPECT_EQ(rm::_rdu_zero_id_output("1Z", 0), 0xFFFF);

  // "%D" is 2 bytes and each of the four groups is 7 for the zero ID plus 11 for its W pair: 2 + 4
  // x 18 = 74.
  EXPECT_EQ(rm::rdu_msg_id_reset_output(kPort, 0), 74);
  EXPECT_EQ(buffer_of(kPort),
            "%D%0N%-0N%111W%-111W%0N%-0N%112W%-112W%0N%-0N%113W%-113W%0N%-0N%114W%-114W");
}

TEST_F(ComposeTest, UnitAddressEscape) {
  char out[32];
  EXPECT_EQ(rm::format_rdu_address(out, sizeof out, "13AB2"), 8);
  EXPECT_STREQ(out, "%0S%2UAB");
  // Without 1A and the final 4, twenty characters remain, so the length in the escape has two
  // digits: 3 + 4 + 20 = 27.
  EXPECT_EQ(rm::format_rdu_address(out, sizeof out, "1A0123456789ABCDEFGHIJ4"), 27);
  EXPECT_STREQ(out, "%0S%20U0123456789ABCDEFGHIJ");
  // The result is exactly 8 characters, and a buffer of 8 has no room for the terminator.
  EXPECT_EQ(rm::format_rdu_address(out, 8, "13AB2"), 0);  // does not fit
  EXPECT_EQ(rm::format_rdu_address(out, sizeof out, "13"), 0);
}

// ---- Buffer limits without a transmitter ----

TEST_F(ComposeTest, PiecePassing1023BytesIsDroppedAndTheRestKept) {
  rm::_rdu_msg_buffer_open(kPort, __LINE__, 0);
  const std::string a(1000, 'a'), b(30, 'b'), c(23, 'c');
  EXPECT_EQ(rm::_rdu_msg_buffer_write(kPort, a.data(), 1000, __LINE__, 0), 1000);
  const std::string out = qmxtest::captured_stdout(
      [&] { EXPECT_EQ(rm::_rdu_msg_buffer_write(kPort, b.data(), 30, __LINE__, 0), 0); });
  EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
  // A dropped piece leaves the put position where it was. 1000 + 30 would pass the bound, but 1000
  // + 23 = 1023 reaches it exactly and is accepted.
  EXPECT_EQ(rm::_rdu_msg_buffer_write(kPort, c.data(), 23, __LINE__, 0), 23);
  rm::_rdu_msg_buffer_close(kPort, 0);
  EXPECT_EQ(buffer_of(kPort), a + c);
}

TEST_F(ComposeTest, PortWithoutBufferWritesNothing) {
  const SDVIDX d = display(SD_RDU_3COLOUR, 5, "A");
  // Port 5 never took a transmit buffer. Composing and direct writing both return 0 without a
  // report, while a close with no open before it is reported as an unexpected state.
  EXPECT_EQ(rm::_rdu_message_output(5, d, FALSE, FALSE, 0), 0);
  EXPECT_EQ(rm::_rdu_msg_buffer_write_direct(5, "AB", 2, 0), 0);
  const std::string out = qmxtest::captured_stdout([] { rm::_rdu_msg_buffer_close(5, 0); });
  EXPECT_NE(out.find("Unexpected txState in RduBufferClose "), std::string::npos) << out;
}

}  // namespace

}  // namespace QMX_UNITY_ID
