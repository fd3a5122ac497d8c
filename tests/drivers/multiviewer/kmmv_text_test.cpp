// ULM-16 texts: the display-function scanner and the entries of message 02, the
// parameter names, the 01 batches, the heartbeat and chassis messages, and the console
// rendering with every small room.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drivers/multiviewer/kmmv_text.h"

namespace QMX_UNITY_ID {

namespace {

// Appending the char '\0' to a std::string stores a real NUL byte, so the expected messages hold
// embedded NULs and end in NUL, ETX. An empty list gives the lone ETX.
std::string fields(const std::vector<std::string>& f) {
  std::string s;
  for (const std::string& x : f) s += x + '\0';
  return s + '\x03';
}

// Makes the NUL and ETX bytes visible, so that a failed comparison prints the whole message with
// its field borders.
std::string shown(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) s += c == 0 ? std::string("\\0") : c == 3 ? std::string("<03>") : std::string(1, c);
  return s;
}

using Names = char[KMMV_PARAM_NAMES][KMMV_PARAM_NAME_SIZE];

// Message 02 of frame `frame_no`, key `key`, for the text `src` under `names`.
std::string frame_text(const std::string& src, const std::string& key = "binding.Tally05", WORD frame_no = 0,
                       const char* chassis_cmdvar = "") {
  Names names;
  kmmv_param_names_parse(chassis_cmdvar, names);
  KMMV_SCAN scan;
  // The limit is the longest result text, not the length of src, so for these shorter sources the
  // scan has to end at the terminating NUL.
  kmmv_scan(src.c_str(), KMMV_TEXT_SIZE - 1, &scan);
  char buf[KMMV_MSG02_SIZE];
  const size_t n = kmmv_frame_text_build(buf, sizeof buf, frame_no, key.c_str(), scan, names);
  // Built from pointer and length: a plain C string conversion would stop at the NUL after the
  // first field, "02".
  return std::string(buf, n);
}

// The scanner finds a function name inside a word too: "ac (1)" is cut out of "Lilac (1)",
// together with the space before the parenthesis, which leaves "Lil". The count field "3" is the
// text entry plus the two tally states.
TEST(KmmvText, LilacBecomesLilWithTallyOneAsTheFirstFrameSendsIt) {
  const std::string expected = fields({"02", "0000", "SP", "binding.Tally05", "3", "parameter.message",
                                       "perm=0 value=Lil", "parameter.tallystate0", "perm=0 value=0",
                                       "parameter.tallystate1", "perm=0 value=1"});
  EXPECT_EQ(shown(frame_text("Lilac (1)")), shown(expected));
  // The plain text of a named frame: one entry.
  EXPECT_EQ(shown(frame_text("VT1", "frame.Cam5", 5)),
            shown(fields({"02", "0005", "SP", "frame.Cam5", "1", "parameter.message", "perm=0 value=VT1"})));
}

TEST(KmmvText, ScannerTable) {
  struct Case {
    const char* src;
    const char* label;
    std::vector<std::string> entries;  // after the text entry
  };
  // The two tally states are the inverted low bits of the colour: 3 (binary 11) gives 0 and 0, 0
  // gives 1 and 1, and 1 gives 0 and 1. A colour of 5 does not fit two bits and goes out as one
  // number. In rgb and hsb values the top byte is the slot and the three bytes below it are the
  // components: 33554687 is 0x020000FF, slot 2 with 0 0 255, and 10485760 is 0xA00000, slot 0 with
  // 160 0 0.
  const Case cases[] = {
      // Tally colours: 3 and 0 as two states, 5 as one entry, 257 counts as 1.
      {"A ac(3)", "A ", {"parameter.tallystate0", "perm=0 value=0", "parameter.tallystate1", "perm=0 value=0"}},
      {"A ac(0)", "A ", {"parameter.tallystate0", "perm=0 value=1", "parameter.tallystate1", "perm=0 value=1"}},
      {"A ac(5)", "A ", {"parameter.tally", "perm=0 value=5"}},
      {"A ac(257)", "A ", {"parameter.tallystate0", "perm=0 value=0", "parameter.tallystate1", "perm=0 value=1"}},
      // RGB: slot 0 red, slot 2 blue, slot value 5 lands in slot 0.
      {"Xrgb(16711680)", "X", {"parameter.txcolor", "perm=0 value=RGB 255 0 0"}},
      {"Xrgb(33554687)", "X", {"parameter.tallycolor0", "perm=0 value=RGB 0 0 255"}},
      {"Xrgb(83951360)", "X", {"parameter.txcolor", "perm=0 value=RGB 0 255 0"}},
      // The same slot twice: one entry with the later value.
      {"Xrgb(255)rgb(65280)", "X", {"parameter.txcolor", "perm=0 value=RGB 0 255 0"}},
      {"Xhsb(10485760)", "X", {"parameter.txcolor", "perm=0 value=HSB 160 0 0"}},
      // Justification 1 and 6, two digits stay text; font 2 and 3.
      {"Xaj(1)", "X", {"parameter.justify", "perm=0 value=center"}},
      {"Xaj(6)", "X", {"parameter.justify", "perm=0 value=right"}},
      {"Xaj(12)", "Xaj(12)", {}},
      {"Xaf(2)", "X", {"parameter.font", "perm=0 value=bold"}},
      {"Xaf(3)", "X", {"parameter.font", "perm=0 value=italic"}},
      // An unclosed tally colour keeps its text; Back stays Back.
      {"Cam ac(1", "Cam ac(1", {}},
      {"Back", "Back", {}},
      // A space after the opening parenthesis stays in the label.
      {"Lilac( 1)", "Lil ", {"parameter.tallystate0", "perm=0 value=0", "parameter.tallystate1", "perm=0 value=1"}},
      {"ACE", "ACE", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    // The entries list holds a name and a value field for each entry, so half its size, plus one
    // for the text, is the count in the message. A case with no functions expects "1".
    std::vector<std::string> f = {"02", "0000", "SP", "binding.Tally05", std::to_string(1 + c.entries.size() / 2),
                                  "parameter.message", std::string("perm=0 value=") + c.label};
    f.insert(f.end(), c.entries.begin(), c.entries.end());
    EXPECT_EQ(shown(frame_text(c.src)), shown(fields(f)));
  }
}

// The functions are removed but the spaces between them stay, which is why the label is "Tx"
// followed by five spaces. 16777216 is 0x01000000: slot 1 with all components zero, sent as
// bxcolor. The seven entries are the text, two tally states, two colours, justification and font.
TEST(KmmvText, EveryFunctionKindInOrderOfTheEntries) {
  const std::string got = frame_text("Tx ac(1) rgb(255) hsb(16777216) aj(2) af(3)");
  EXPECT_EQ(shown(got), shown(fields({"02", "0000", "SP", "binding.Tally05", "7", "parameter.message",
                                      "perm=0 value=Tx     ", "parameter.tallystate0", "perm=0 value=0",
                                      "parameter.tallystate1", "perm=0 value=1", "parameter.txcolor",
                                      "perm=0 value=RGB 0 0 255", "parameter.bxcolor", "perm=0 value=HSB 0 0 0",
                                      "parameter.justify", "perm=0 value=right", "parameter.font",
                                      "perm=0 value=italic"})));
}

// Names go by position: text, tally, justification, font. A tally name also replaces the two
// inverted states with one entry carrying the plain colour, so the count falls from 3 to 2. An
// empty position keeps its default, as the two leading semicolons in the second case show for the
// text.
TEST(KmmvText, ChassisNamesRenameTheTextAndTallyEntries) {
  // "P:label;tally": the text as parameter.label with flag 1, the tally as one entry.
  EXPECT_EQ(shown(frame_text("Lilac (1)", "binding.Tally05", 0, "P:label;tally")),
            shown(fields({"02", "0000", "SP", "binding.Tally05", "2", "parameter.label", "perm=1 value=Lil",
                          "parameter.tally", "perm=0 value=1"})));
  // Names of justification and font; "p:" and "T:" give flag 0.
  EXPECT_EQ(shown(frame_text("Xaj(0)af(1)", "k", 0, ";;p:jst;T:fnt")),
            shown(fields({"02", "0000", "SP", "k", "3", "parameter.message", "perm=0 value=X", "parameter.jst",
                          "perm=0 value=left", "parameter.fnt", "perm=0 value=italic"})));
}

// A prefix is stripped only when its letter is P or T in either case; "X:lbl" stays whole as the
// name. Only the capital P gives flag 1. The flag is the digit character that appears after
// "perm=" in the message, not a number.
TEST(KmmvText, ParameterNameRule) {
  const struct {
    const char* in;
    const char* name;
    char perm;
  } cases[] = {{"P:lbl", "lbl", '1'}, {"p:lbl", "lbl", '0'}, {"T:lbl", "lbl", '0'}, {"t:lbl", "lbl", '0'},
               {"lbl", "lbl", '0'},   {"X:lbl", "X:lbl", '0'}, {"", "", '0'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const KMMV_NAME n = kmmv_param_name(c.in);
    EXPECT_STREQ(n.name, c.name);
    EXPECT_EQ(n.perm, c.perm);
  }
  // At most six names of 29 characters.
  Names names;
  // Seven names are offered: the first is cut from 40 to 29 characters, the sixth, "f", lands in
  // the last place and the seventh, "g", is dropped.
  kmmv_param_names_parse((std::string(40, 'a') + ";b;c;d;e;f;g").c_str(), names);
  EXPECT_EQ(std::string(names[0]), std::string(29, 'a'));
  EXPECT_STREQ(names[5], "f");
}

// A pair needs both halves: the trailing "c" is left out of the message, and "lonely" by itself
// gives no message at all. The count here has two digits, "02", whereas message 02 writes its
// count without a leading zero.
TEST(KmmvText, CommandVariablePairsBecomeOneMessage) {
  const std::vector<std::string> m = kmmv_frame_params_build(5, "frame.Cam5", "a=1;b=2;c");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(shown(m[0]), shown(fields({"01", "0005", "SP", "frame.Cam5", "02", "parameter.a", "perm=0 value=1",
                                       "parameter.b", "perm=0 value=2"})));
  EXPECT_TRUE(kmmv_frame_params_build(5, "frame.Cam5", "lonely").empty());
  EXPECT_TRUE(kmmv_frame_params_build(5, "frame.Cam5", "").empty());
}

// The header takes 25 bytes and each pair 75: 21 for "parameter.name000000" with its NUL and 54
// for the value field. Eleven pairs reach 850, still under 900; the twelfth reaches 925, which
// closes the message, and ETX makes 926. The other eight pairs go into the second message.
TEST(KmmvText, TwentyLongPairsGoOutAsTwelveAndEight) {
  std::string cmdvar;
  for (int i = 0; i < 20; ++i) {
    char name[16];
    snprintf(name, sizeof name, "name%06d", i);
    cmdvar += std::string(i ? ";" : "") + name + "=" + std::string(40, static_cast<char>('a' + i % 26));
  }
  const std::vector<std::string> m = kmmv_frame_params_build(5, "frame.Cam5", cmdvar.c_str());
  ASSERT_EQ(m.size(), 2u);
  // The literal is split after each NUL because digits following "\0" would be read as part of the
  // octal escape. The explicit length of 25 keeps the embedded NULs.
  EXPECT_EQ(m[0].substr(0, 25), std::string("01\0" "0005\0" "SP\0" "frame.Cam5\0" "12\0", 25));
  EXPECT_EQ(m[0].size(), 926u) << "closed once past 900 bytes, after 925";
  EXPECT_EQ(m[1].substr(0, 25), std::string("01\0" "0005\0" "SP\0" "frame.Cam5\0" "08\0", 25));
  for (const std::string& x : m) {
    EXPECT_EQ(x.back(), '\x03');
    EXPECT_LE(x.size(), 1000u);
  }
}

// The 900-byte mark alone is not enough here. At full length the header is 134 bytes and a pair
// 183, so four pairs reach 866, still below the mark, and a fifth would give 1,049 before ETX. The
// builder therefore has to close a message before adding an entry that does not fit.
TEST(KmmvText, LongEntriesNeverCarryAMessagePastAThousandBytes) {
  // Forty 79-character fields with a 119-character key: every message stays within
  // 1,000 bytes and every pair is sent once.
  std::string cmdvar;
  // Semicolons divide the fields just as "=" does, so neighbouring fields pair up and forty make
  // twenty pairs. The letters wrap after 26, so the last seven pairs repeat the first seven; the
  // total of 20 also shows that duplicates are not merged.
  for (int i = 0; i < 40; ++i) cmdvar += std::string(i ? ";" : "") + std::string(79, static_cast<char>('A' + i % 26));
  const std::string key(119, 'k');
  const std::vector<std::string> m = kmmv_frame_params_build(63, key.c_str(), cmdvar.c_str());
  size_t entries = 0;
  for (const std::string& x : m) {
    EXPECT_LE(x.size(), 1000u);
    // Finds the NUL that closes the key and steps past it to the two-digit count, which is the
    // next field.
    size_t at = x.find('\0', x.find(key)) + 1;
    entries += static_cast<size_t>(std::stoi(x.substr(at, 2)));
  }
  EXPECT_EQ(entries, 20u);
}

TEST(KmmvText, HeartbeatAndChassisBytes) {
  char buf[KMMV_MSG03_SIZE];
  const size_t n = kmmv_heartbeat_build(buf, sizeof buf);
  // Spelled out as bytes so that the check does not depend on the fields helper. An unsigned char
  // array gets no terminator of its own, so its size is exactly the ten bytes of the message.
  const unsigned char heartbeat[] = {0x30, 0x35, 0x00, 0x48, 0x42, 0x52, 0x45, 0x51, 0x00, 0x03};
  ASSERT_EQ(n, sizeof heartbeat);
  EXPECT_EQ(0, memcmp(buf, heartbeat, n));
  const size_t c = kmmv_chassis_build(buf, sizeof buf, "MV1", "Quad");
  EXPECT_EQ(shown(std::string(buf, c)),
            shown(fields({"03", "0000", "SP", "device.MV1", "1", "currentframe", "Quad"})));
  // The longest chassis name and a 299-character text make a whole message.
  const std::string text(299, 'q');
  const std::string name(KMMV_CHASSIS_NAME_MAX, 'n');
  const size_t l = kmmv_chassis_build(buf, sizeof buf, name.c_str(), text.c_str());
  EXPECT_EQ(std::string(buf, l), fields({"03", "0000", "SP", "device." + name, "1", "currentframe", text}));
}

TEST(KmmvText, LongestFrameTextFitsItsBuffer) {
  // A 299-character label with every entry under 29-character names and a
  // 119-character key.
  std::string src(240, 'x');
  src += "ac(1)rgb(255)hsb(255)rgb(16777471)hsb(16777471)rgb(33554687)hsb(33554687)";
  Names names;
  const std::string n29(29, 'n');
  kmmv_param_names_parse(("P:" + n29 + ";P:" + n29 + ";P:" + n29 + ";P:" + n29).c_str(), names);
  KMMV_SCAN scan;
  kmmv_scan(src.c_str(), src.size(), &scan);
  // The label is overwritten by hand because functions in a source use up characters of the text,
  // so no scan gives the longest label and all the entries together. The tally found by the scan
  // of "ac(1)" is kept.
  scan.length = 299;
  std::memset(scan.text, 'y', 299);
  scan.text[299] = '\0';
  for (size_t s = 0; s < KMMV_COLOUR_SLOTS; ++s) {
    scan.rgb_given[s] = scan.hsb_given[s] = TRUE;
    // All three components become 255, which gives the colour entries their greatest number of
    // digits.
    scan.rgb[s] = scan.hsb[s] = 0xFFFFFF;
  }
  scan.justify_given = scan.font_given = TRUE;
  char buf[KMMV_MSG02_SIZE];
  const std::string key(119, 'k');
  const size_t length = kmmv_frame_text_build(buf, sizeof buf, 63, key.c_str(), scan, names);
  // Must stop the test on 0, since the next line reads the byte before length.
  ASSERT_NE(length, 0u);
  EXPECT_EQ(buf[length - 1], '\x03');
}

// ---- Console rendering ----

std::string rendered(const char* src, WORD room = 64, WORD* result = nullptr) {
  // The '#' fill ensures that a terminator found in the buffer was written by the call.
  std::vector<char> dst(room + 1, '#');
  const WORD n = kmmvfrm_text_copy(0, dst.data(), src, room);
  if (result != nullptr) *result = n;
  return dst.data();
}

// Unlike message 02, the rendering keeps the tally in the text, as AC with a code. Colours are
// reduced to codes too: red gives 1, green 2, blue 3, and white also 2. For hsb the hue byte
// decides: 0 and 240 give 1, 80 gives 2 and 160 gives 3. Colours for slot 2, justification and
// font leave nothing behind, and an unclosed function stays as text.
TEST(KmmvTextCopy, Table) {
  const struct {
    const char* src;
    const char* out;
  } cases[] = {
      {"A ac(1) B", "A AC(1) B"},   {"ac(2)", "AC(3)"},          {"ac(3)", "AC(1)"},       {"ac(4)", "AC(2)"},
      {"rgb(16711680)", "AC(1)"},   {"rgb(255)", "AC(3)"},       {"rgb(65280)", "AC(2)"},  {"rgb(16777215)", "AC(2)"},
      {"hsb(0)", "AC(1)"},          {"hsb(15728640)", "AC(1)"},  {"hsb(5242880)", "AC(2)"},
      {"hsb(10485760)", "AC(3)"},   {"rgb(33554687)", ""},       {"hsb(33554687)", ""},
      {"aj(1)af(2)Title", "Title"}, {"Cam rgb(255", "Cam rgb(255"}, {"", ""},
      {"Lilac (1)", "LilAC(1)"},    {"rgb(255 )", "AC(3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    WORD n = 0;
    EXPECT_EQ(rendered(c.src, 64, &n), c.out);
    EXPECT_EQ(n, strlen(c.out));
  }
}

TEST(KmmvTextCopy, EverySmallRoomIsTerminatedAndNothingPassesIt) {
  const char* sources[] = {"ac(1)",          "Lilac (1)",  "rgb(255)",   "rgb(255 )", "hsb(10485760 )",
                           "Xaj(1)af(2)Tit", "ABCDEFGHIJKLMNOP", "rgb(33554687)", "ac(12",  "xx ac(3) yy"};
  for (const char* src : sources) {
    // Room 1 has space for the terminator alone, and at room 12 the 16-letter source is still cut,
    // so both ends of the range are covered.
    for (WORD room = 1; room <= 12; ++room) {
      SCOPED_TRACE(std::string(src) + " room " + std::to_string(room));
      // An exact-size heap block: anything written past it is caught by the sanitizer.
      std::unique_ptr<char[]> dst(new char[room]);
      std::memset(dst.get(), '#', room);
      const WORD n = kmmvfrm_text_copy(0, dst.get(), src, room);
      const size_t len = strnlen(dst.get(), room);
      // strnlen returns room itself when it finds no NUL, so a length below room proves the
      // terminator.
      ASSERT_LT(len, room) << "terminated within the room";
      EXPECT_TRUE(n == len || n == 0);
    }
  }
}

// Room includes the terminator, so 4 holds three characters. Both calls leave "ABC" in the buffer,
// and only the result tells the cut text (0) from the one that fits exactly (3). An empty text
// gives 0 as well, so 0 alone does not prove a cut.
TEST(KmmvTextCopy, AFullRoomCutsTheTextAndGivesZero) {
  // Starts at a value neither call returns, so the 0 checked below must come from the call.
  WORD n = 7;
  EXPECT_EQ(rendered("ABCDEFGH", 4, &n), "ABC");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(rendered("ABC", 4, &n), "ABC");
  EXPECT_EQ(n, 3);
}

}  // namespace

}  // namespace QMX_UNITY_ID
