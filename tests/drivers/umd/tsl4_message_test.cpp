// TSL 3.1 / 4.0 messages: reading result texts into columns, colour tallies, tally
// lamps and justification; the four builds' formers; the per-port options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/umd/tsl4_message.h"
#include "drivers/umd/tsl31_text.h"
#include "platform/dbgout.h"
#include "umd_test_env.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

using umdtest::hex;

// One transport's rules with a label for failure messages. The rules are held by pointer so that a
// test can tell a build by address, as the high-bit test does for UDP.
struct Build {
  const char* name;
  const TSL4_FORMER* rules;
};
const Build kSerial{"serial", &tsl4_former_serial};
const Build kClient{"tcp client", &tsl4_former_tcp_client};
const Build kServer{"tcp server", &tsl4_former_tcp_server};
const Build kUdp{"udp", &tsl4_former_udp};
const std::vector<Build> kAllBuilds{kSerial, kClient, kServer, kUdp};

// What a display's output reads and forms: the halves of the display being output
// (and of its pair), read into the text buffer, then formed as the build does.
struct Formed {
  // Bytes formed: 22 for version 4, 18 for version 3, and 0 when the ID is refused.
  WORD length = 0;
  std::string bytes;  // as hex
  // Both input and output: the columns are read into it as text, then the message is formed over
  // them in place. It therefore has to hold 22 bytes even when the length returned is 18.
  BYTE raw[300] = {};
};
// Runs the reader and then the former, in that order, because the former takes the tally bits,
// colours and justification that the reader found. Without a pair the whole text fills 16 columns;
// with one, each display gets 8.
Formed form(const Build& b, WORD id, const char* own, WORD own_section, WORD version = 4,
            const char* pair = nullptr, WORD pair_section = 0) {
  Formed f;
  char* text = reinterpret_cast<char*>(f.raw);
  // Starting from 0xFF, not 0, makes a colour byte that the reader failed to write show up in the
  // expected bytes.
  BYTE colour_a = 0xFF;
  BYTE colour_b = 0xFF;
  TSL4_SHARED shared;
  tsl4_halves_read(tsl4_halves(own, own_section, pair, pair_section), text, &colour_a, &colour_b, &shared);
  // The TCP server's former takes no justification.
  const WORD justify = b.rules->justify_rule == TSL4_JUSTIFY_RULE::LEFT ? 0 : shared.justify;
  f.length = tsl4_form(*b.rules, id, text, shared.tally_bits, colour_a, colour_b, justify, version);
  // Only the returned length is turned into hex, so a version 3 result shows neither checksum nor
  // colour bytes. Tests that need those bytes look at raw.
  f.bytes = hex(f.raw, f.length);
  return f;
}

// Columns 1-16 of a formed message, as text.
std::string columns(const Formed& f) { return std::string(reinterpret_cast<const char*>(f.raw) + 2, 16); }

// The message is whole: the checksum makes bytes 0..18 sum to 0 modulo 128.
bool checksum_valid(const Formed& f) {
  // For the kCam message bytes 0 to 17 sum to 824, which is 56 modulo 128. The checksum byte is
  // then 128 - 56 = 72 (0x48), and the total of 896 is 7 * 128.
  unsigned sum = 0;
  for (int i = 0; i < 19; ++i) sum += f.raw[i];
  return (sum & 0x7F) == 0;
}

// Each AC code has its own job by position. The first puts 1 in colour bits 2-3 (0x04), the second
// puts 2 in bits 4-5 and 0-1 (0x22), the third replaces bits 0-1 with 3, giving 0x27. The fourth
// sets the lamps to 5, hence control byte 0x35.
const char* const kCam = "AC(1)AC(2)AC(3)AC(5)CAM 1";
// Address, control, 16 columns, checksum and byte count: the 20 bytes that do not depend on the
// section. The two colour bytes are added by each case.
const std::string kCamBody = "81 35 43 41 4D 20 31 20 20 20 20 20 20 20 20 20 20 20 48 02";

TEST(Tsl4Former, ColourTalliesAndLampsEveryBuild) {
  struct Case {
    const char* what;
    WORD section;
    WORD version;
    WORD length;
    std::string bytes;
  };
  // Section 1 puts the colour in the first colour byte, section 2 in the second. The 3.1 message
  // is the same up to the columns; 18 * 3 - 1 characters are 18 hex pairs without the last blank.
  const Case cases[] = {
      {"4.0, section 1", 1, 4, 22, kCamBody + " 27 00"},
      {"3.1, section 1", 1, 3, 18, kCamBody.substr(0, 18 * 3 - 1)},
      {"4.0, section 2", 2, 4, 22, kCamBody + " 00 27"},
  };
  for (const Build& b : kAllBuilds) {
    for (const Case& c : cases) {
      const Formed f = form(b, 1, kCam, c.section, c.version);
      EXPECT_EQ(f.length, c.length) << b.name << ": " << c.what;
      EXPECT_EQ(f.bytes, c.bytes) << b.name << ": " << c.what;
    }
  }
}

TEST(Tsl4Former, PairSharesTheColumnsLowerSectionLeft) {
  // Each half has 8 columns and its own colour byte: AC(1) on the left gives 1 << 2 = 0x04, AC(2)
  // on the right 0x08. No fourth AC code is present, so the control byte stays 0x30.
  const std::string expected = "81 30 " + hex("LEFT    RIGHT   ", 16) + " 46 02 04 08";
  for (const Build& b : kAllBuilds) {
    // Output from either display of the pair gives the same message.
    EXPECT_EQ(form(b, 1, "AC(1)LEFT", 1, 4, "AC(2)RIGHT", 2).bytes, expected) << b.name;
    EXPECT_EQ(form(b, 1, "AC(2)RIGHT", 2, 4, "AC(1)LEFT", 1).bytes, expected) << b.name;
    // Equal sections: the display being output takes the left half.
    EXPECT_EQ(columns(form(b, 1, "OWN", 3, 4, "PAIR", 3)), "OWN     PAIR    ") << b.name;
  }
}

TEST(Tsl4Former, JustificationByBuild) {
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  struct Case {
    const Build& build;
    std::string text;
    std::string shown;
  };
  // Centring puts half of the free columns, rounded down, in front: AB leaves 14, so 7 and 7; ABC
  // leaves 13, so 6 and 7. The server build ignores AJ, and the serial build shows only 15
  // characters of a centred text that is too long.
  const Case cases[] = {
      {kSerial, "AJ(1)AB", "       AB       "},
      {kClient, "AJ(1)AB", "       AB       "},
      {kUdp, "AJ(1)AB", "       AB       "},
      {kServer, "AJ(1)AB", "AB              "},
      {kSerial, "AJ(1)" + twenty, "ABCDEFGHIJKLMNO "},
      {kClient, "AJ(1)" + twenty, "ABCDEFGHIJKLMNOP"},
      {kUdp, "AJ(1)" + twenty, "ABCDEFGHIJKLMNOP"},
      {kServer, "AJ(1)" + twenty, "ABCDEFGHIJKLMNOP"},
      // Leading blanks count; an odd number of free columns puts the extra one after.
      {kSerial, "AJ(1)  XYZ", "     " "  XYZ" "      "},
      {kClient, "AJ(1)ABC", "      ABC       "},
      // Only AJ(1) centres; the last AJ code read wins.
      {kClient, "AJ(0)AB", "AB              "},
      {kClient, "AJ(2)AB", "AB              "},
      {kClient, "AJ(1)AJ(0)AB", "AB              "},
      {kClient, "AJ(0)AB" "AJ(1)", "       AB       "},
  };
  for (const Case& c : cases) {
    const Formed f = form(c.build, 1, c.text.c_str(), 1);
    EXPECT_EQ(columns(f), c.shown) << c.build.name << ": " << c.text;
    EXPECT_TRUE(checksum_valid(f)) << c.build.name << ": " << c.text;
  }
}

TEST(Tsl4Former, IdRangeByBuild) {
  struct Case {
    const Build& build;
    WORD id;
    bool formed;
    BYTE address;
  };
  // The address is 0x80 plus the low byte of the ID, so 300 (0x12C) gives 0xAC. Serial takes IDs
  // up to 4096, the client tests the low byte alone against 126, and the server and UDP test the
  // whole ID against 126.
  const Case cases[] = {
      {kSerial, 0, true, 0x80},      {kSerial, 4096, true, 0x80},  {kSerial, 4097, false, 0},
      {kSerial, 300, true, 0xAC},    {kClient, 126, true, 0xFE},   {kClient, 127, false, 0},
      {kClient, 0x17F, false, 0},    {kClient, 257, true, 0x81},   {kClient, 0x17E, true, 0xFE},
      {kServer, 126, true, 0xFE},    {kServer, 127, false, 0},     {kServer, 257, false, 0},
      {kUdp, 126, true, 0xFE},       {kUdp, 127, false, 0},        {kUdp, 4096, false, 0},
  };
  for (const Case& c : cases) {
    // Declared outside the lambda so that the result outlives the capture of the out-of-range
    // line.
    Formed f;
    const std::string out = qmxtest::captured_stdout([&] { f = form(c.build, c.id, "X", 1); });
    EXPECT_EQ(f.length != 0, c.formed) << c.build.name << " id " << c.id;
    if (c.formed) {
      EXPECT_EQ(f.raw[0], c.address) << c.build.name << " id " << c.id;
    } else {
      EXPECT_EQ(f.raw[0], 0) << "the text is emptied";
      char line[64];
      // The expected line comes from the build's own format. The client rule reports the low byte
      // it tested, so ID 0x17F is printed as 127.
      snprintf(line, sizeof line, c.build.rules->out_of_range,
               c.build.rules->id_rule == TSL4_ID_RULE::LOW_BYTE_126 ? c.id & 0xFF : c.id);
      EXPECT_NE(out.find(line + 1), std::string::npos) << c.build.name << " id " << c.id << ": " << out;
    }
  }
}

// On a byte stream a text byte with bit 7 set would read as an address byte.
TEST(Tsl4Former, HighBitTextBytesOnByteStreamsOnly) {
  // The hex escape ends at Z only because Z is not a hex digit; a letter from A to F there would
  // become part of the escape.
  const std::string text = "A\xC9Z";
  for (const Build& b : kAllBuilds) {
    const Formed f = form(b, 1, text.c_str(), 1);
    const BYTE expected = b.rules == &tsl4_former_udp ? 0xC9 : 0x20;
    EXPECT_EQ(f.raw[3], expected) << b.name;
    EXPECT_EQ(f.raw[2], 'A');
    EXPECT_EQ(f.raw[4], 'Z');
    EXPECT_TRUE(checksum_valid(f)) << b.name;
  }
}

TEST(Tsl4Former, ProbeToAddress127) {
  char text[32] = "";
  // This former takes the ID as an argument and accepts 127, which tsl_form_cmd2 of the same build
  // refuses when it reads it from a display.
  ASSERT_EQ(rdutslc::tsl_form_cmd3(127, text, 0, 0, 0, 0, 4), 22);
  EXPECT_EQ(hex(text, 22), "FF 30 " + hex("                ", 16) + " 51 02 00 00");
  // The first call left its message in the buffer, so the text has to be emptied before it is used
  // as input again.
  text[0] = '\0';
  EXPECT_EQ(rdutslc::tsl_form_cmd3(127, text, 0, 0, 0, 0, 3), 18);
}

TEST(Tsl4Reader, DisplayCodes) {
  struct Case {
    const char* text;
    std::string shown;
    BYTE colour;
    WORD tally_bits;
  };
  // Colour is worked out by code position: AC(1)AC(3) gives 0x04 + 0x33 = 0x37, and a third AC(0)
  // clears bits 0-1 to leave 0x34. AC(6) counts as 2, while the lamp code keeps four bits, so 31
  // gives 15.
  const Case cases[] = {
      {"AF(3)X", "X", 0, 0},
      {"AC()X", "AC()X", 0, 0},
      {"XAF(12)Y", "XY", 0, 0},
      // First AC: text tally; second: both side tallies; third: the right-hand one.
      {"AC(2)", "", 0x08, 0},
      {"AC(1)AC(3)", "", 0x37, 0},
      {"AC(1)AC(3)AC(0)", "", 0x34, 0},
      // Only the low two bits count; the fourth AC sets the lamps; later ones nothing.
      {"AC(6)", "", 0x08, 0},
      {"AC(0)AC(0)AC(0)AC(31)AC(3)AC(3)", "", 0x00, 15},
      // Not codes: lower case, a sign, a space, no ")" within 30 characters.
      {"ac(1)", "ac(1)", 0, 0},
      {"AC(+1)", "AC(+1)", 0, 0},
      {"AC( 1)", "AC( 1)", 0, 0},
      {"AC(00000000000000000000000000001)Z", "Z", 0x04, 0},  // 29 digits
      {"AC(000000000000000000000000000001)", "AC(0000000000000", 0, 0},  // 30 digits
      // Other codes of the tally language pass through.
      {"AB(1)", "AB(1)", 0, 0},
      // Past 16 columns characters are dropped, codes still read.
      {"ABCDEFGHIJKLMNOPQRSTAC(2)", "ABCDEFGHIJKLMNOP", 0x08, 0},
  };
  for (const Case& c : cases) {
    char cols[17] = {};
    BYTE colour = 0xFF;
    TSL4_SHARED shared;
    tsl4_half_read(c.text, cols, 16, &colour, &shared);
    std::string shown(cols, 16);
    // For an all-blank result the search returns npos, and npos + 1 wraps to 0, so the whole
    // string is erased and matches the empty text expected.
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, c.shown) << c.text;
    EXPECT_EQ(colour, c.colour) << c.text;
    EXPECT_EQ(shared.tally_bits, c.tally_bits) << c.text;
  }
}

TEST(Tsl4Reader, FourthColourCodeOfHalfBWinsOnAPair) {
  char text[17];
  BYTE a = 0;
  BYTE b = 0;
  TSL4_SHARED shared;
  // Half B is read after half A and both write the same shared lamps, so its 9 replaces the 5.
  tsl4_halves_read(tsl4_halves("AC(0)AC(0)AC(0)AC(5)L", 1, "AC(0)AC(0)AC(0)AC(9)R", 2), text, &a, &b, &shared);
  EXPECT_EQ(shared.tally_bits, 9);
  EXPECT_EQ(std::string(text), "L       R       ");
}

TEST(Tsl4Reader, ResultTextWithoutTerminatorStaysInItsRecord) {
  // A full 300-byte record text without a NUL: the reader stops at 299 characters.
  std::string record(TSL4_RESULT_TEXT_SIZE, 'Q');
  // Exactly 16 bytes with no room for a terminator: the half reader must fill the columns and
  // write nothing after them.
  char cols[16];
  BYTE colour = 0;
  TSL4_SHARED shared;
  tsl4_half_read(record.data(), cols, 16, &colour, &shared);
  EXPECT_EQ(std::string(cols, 16), std::string(16, 'Q'));
}

TEST(Tsl4Reader, UnpairedSectionPicksTheColourByte) {
  char text[17];
  BYTE a = 0;
  BYTE b = 0;
  TSL4_SHARED shared;
  tsl4_halves_read(tsl4_halves("AC(3)X", 1, nullptr, 0), text, &a, &b, &shared);
  EXPECT_EQ(a, 0x0C);
  EXPECT_EQ(b, 0);
  // The same variables are used again, so this also shows that the unused colour byte is set to 0
  // and does not keep the earlier 0x0C.
  tsl4_halves_read(tsl4_halves("AC(3)X", 7, nullptr, 0), text, &a, &b, &shared);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0x0C);
  EXPECT_EQ(std::string(text), "X               ");
}

TEST(Tsl4CheckFunctionText, Forms) {
  struct Case {
    const char* buffer;
    const char* name;
    BOOL numeric;
    BOOL expected;
  };
  // With numeric TRUE there must be digits between the brackets; with FALSE other text is accepted
  // too. Either way the bracket must directly follow the name.
  const Case cases[] = {
      {"AC(12)", "AC", TRUE, TRUE},  {"AC()", "AC", TRUE, FALSE}, {"AC(x)", "AC", TRUE, FALSE},
      {"AC(x)", "AC", FALSE, TRUE},  {"AC (1)", "AC", TRUE, FALSE}, {"AF(1", "AF", TRUE, FALSE},
      {"AJ(1)", "AC", TRUE, FALSE},
  };
  for (const Case& c : cases) EXPECT_EQ(check_function_text(c.buffer, c.name, c.numeric), c.expected) << c.buffer;
}

class Tsl4Display : public sdvtest::RegistryTest {};

// The formers that take a display read its ID from the status-device record.
TEST_F(Tsl4Display, FormersReadTheDisplayId) {
  const SDVIDX d = umdtest::make_display("D1", "K1", SD_RDU_TSLC, 1, 1);
  ASSERT_NE(d, SDVIDX_NULL);
  using Former = WORD (*)(SDVIDX, char*);
  // The lambdas bring four different signatures to one pointer type; rdutsls has no justification
  // argument. They pass lamps 5 and colour 0x27, so the display's ID 1 must give the kCam message.
  const std::pair<const char*, Former> formers[] = {
      {"rdutsla", [](SDVIDX i, char* t) { return rdutsla_form_cmd(i, t, 5, 0x27, 0, 0, 4); }},
      {"rdutslc", [](SDVIDX i, char* t) { return rdutslc::tsl_form_cmd2(i, t, 5, 0x27, 0, 0, 4); }},
      {"rdutsls", [](SDVIDX i, char* t) { return rdutsls::tsl_form_cmd2(i, t, 5, 0x27, 0, 4); }},
      {"rdutslu", [](SDVIDX i, char* t) { return rdutslu::tsl_form_cmd2(i, t, 5, 0x27, 0, 0, 4); }},
  };
  for (const auto& [name, former] : formers) {
    // Filled anew for each former, since forming replaces the text with the message.
    char text[32] = "CAM 1";
    ASSERT_EQ(former(d, text), 22) << name;
    EXPECT_EQ(hex(text, 22), kCamBody + " 27 00") << name;
  }
  // ID 127 separates the rules: rdutslc refuses it and returns 0, while rdutsla, with the wider
  // serial range, still forms 22 bytes.
  umdtest::display_set(d, 127, 1, "");
  char text[32] = "CAM 1";
  EXPECT_EQ(rdutslc::tsl_form_cmd2(d, text, 0, 0, 0, 0, 4), 0);
  // The refused call emptied the text, so it is put back for the next former.
  strcpy(text, "CAM 1");
  EXPECT_EQ(rdutsla_form_cmd(d, text, 0, 0, 0, 0, 4), 22);
}

class Tsl4Options : public ::testing::Test {
 protected:
  void TearDown() override {
    // The variables outlast a test, so each one set is given an empty value, which the option
    // check passes over without a message.
    for (const char* n : set_) umdtest::global_set(n, "");
  }
  void set(const char* name, const char* value) {
    umdtest::global_set(name, value);
    set_.push_back(name);
  }
  // Holds the pointers, not copies, so names given to set() must live until TearDown; string
  // literals do.
  std::vector<const char*> set_;
};

TEST_F(Tsl4Options, VersionAndPairing) {
  struct Case {
    const char* version;
    const char* pairing;
    WORD version_after;
    BOOL pairing_after;
    size_t invalid_lines;
  };
  const Case cases[] = {
      {"3.1", "on", 3, TRUE, 0},  {"4.0", "off", 4, FALSE, 0}, {"3.1", "ON", 3, TRUE, 0},
      {"4.0", "Off", 4, FALSE, 0}, {"3.2", "yes", 7, TRUE, 2},  {"", "", 7, TRUE, 0},
  };
  for (const Case& c : cases) {
    set("TslVer_PORTA", c.version);
    set("TslPairing_PORTA", c.pairing);
    // 7 is neither 3 nor 4, so a version that was left alone can be told from one that was
    // written.
    WORD version = 7;
    BOOL pairing = TRUE;
    const std::string out = qmxtest::captured_stdout([&] { tsl_option_check(&version, &pairing, "PORTA"); });
    EXPECT_EQ(version, c.version_after) << c.version;
    EXPECT_EQ(pairing, c.pairing_after) << c.pairing;
    EXPECT_EQ(qmxtest::count_of(out, "invalid TSL option"), c.invalid_lines) << out;
    if (c.invalid_lines) {
      EXPECT_NE(out.find("invalid TSL option TslVer_PORTA value <3.2> (ignored) "), std::string::npos);
    }
  }
}

TEST_F(Tsl4Options, AbsentVariablesKeepTheValues) {
  // A local type can be passed only because this overload is a template; it needs members with
  // exactly these two names.
  struct Ctrl {
    WORD version = 4;
    BOOL buddy_logic_enable = FALSE;
  } ctrl;
  tsl_option_check(&ctrl, "NO_SUCH_PORT");
  EXPECT_EQ(ctrl.version, 4);
  EXPECT_FALSE(ctrl.buddy_logic_enable);
  // The second round uses the opposite values, so a check that wrote fixed defaults for absent
  // variables would fail one of the rounds.
  ctrl.version = 3;
  ctrl.buddy_logic_enable = TRUE;
  tsl_option_check(&ctrl, "NO_SUCH_PORT");
  EXPECT_EQ(ctrl.version, 3);
  EXPECT_TRUE(ctrl.buddy_logic_enable);
}

TEST_F(Tsl4Options, NamesAreCutTo25Characters) {
  // "TslVer_" and the first 18 characters of the port name.
  set("TslVer_ABCDEFGHIJKLMNOPQR", "3.1");
  // Starts at 4, so reading 3 afterwards proves that the 26-letter port name was cut after R and
  // found the variable.
  WORD version = 4;
  BOOL pairing = FALSE;
  tsl_option_check(&version, &pairing, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(version, 3);
}

}  // namespace

}  // namespace QMX_UNITY_ID
