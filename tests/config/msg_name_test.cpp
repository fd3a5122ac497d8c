// Record keys: one case per type, byte-exact, through the type's row of the table.
#include "config/msg_name.h"

#include <gtest/gtest.h>

#include <string>

#include "config/cfg_msgtab.h"
#include "config_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using cfgtest::bytes;
using cfgtest::captured;

constexpr char Z = '\0';
// Built with an explicit length because a "\0" literal converted to std::string stops at its first
// NUL and would come out empty.
std::string nul() { return std::string(1, Z); }
std::string s(const char* text) { return std::string(text) + nul(); }  // a string field
// The byte that closes an expected key. It has to stay defined above kKeys, whose strings are
// built from it during start-up in order of definition.
const std::string END = "\x04";

struct KeyCase {
  // Becomes part of the test's name, so it must be unique within the table and hold only letters,
  // digits and underscores.
  const char* label;
  // Index into message_type. The table's order is therefore part of what is tested: moving a row
  // there breaks the cases here.
  WORD row;
  int which;  // 0 primary, 1 secondary extractor
  std::string content;
  std::string key;
};

const KeyCase kKeys[] = {
    {"DR", 0, 0, bytes({"12", "AAAAAAAA", "BBBBBBBB", "RT", "016", "032", s("router1"), "more"}), s("router1") + END},
    {"DP", 1, 0, "12xyz", "12" + END},
    {"DN", 2, 0, bytes({s("rtr"), s("out"), "display"}), s("rtr") + s("out") + END},
    {"SN", 3, 0, bytes({s("rtr"), s("in"), "display"}), s("rtr") + s("in") + END},
    {"RI_primary", 4, 0, bytes({s("rtr"), s("pri"), s("sec")}), s("rtr") + s("pri") + END},
    {"RI_secondary", 4, 1, bytes({s("rtr"), s("pri"), s("sec")}), s("rtr") + s("sec") + END},
    {"RO_primary", 5, 0, bytes({s("rtr"), s("pri"), s("sec")}), s("rtr") + s("pri") + END},
    {"RO_secondary", 5, 1, bytes({s("rtr"), s("pri"), s("sec")}), s("rtr") + s("sec") + END},
    {"RCI", 6, 0, bytes({s("rtr"), s("out"), "0001", s("in")}), s("rtr") + s("out") + s("in") + END},
    {"RCO", 7, 0, bytes({s("rtr"), s("out"), "0001", "ID42", "x"}), "ID42" + END},
    {"AI", 8, 0, "1", s("ID") + END},
    {"DS", 9, 0, bytes({s("signal"), "rest"}), s("signal") + END},
    {"SD", 10, 0, bytes({"12", s("addr"), "rest"}), "12" + s("addr") + END},
    {"SC", 11, 0, bytes({"12", s("addr"), "text"}), "12" + s("addr") + END},
    {"SA", 12, 0, bytes({"12", s("addr"), "attr"}), "12" + s("addr") + END},
    {"VC", 13, 0, bytes({s("var"), "value"}), s("var") + END},
    {"OC", 14, 0, bytes({s("rtr"), s("out"), "expr"}), s("rtr") + s("out") + END},
    {"DI", 15, 0, bytes({"1", "C0A80001", "C0A80002"}), "C0A80001" + END},
    {"CS", 34, 0, bytes({s("clock"), "rest"}), s("clock") + END},
    {"IP", 35, 0, bytes({"1", "C0A80001", "C0A80002"}), "1C0A80001" + END},
    {"DG", 36, 0, "5rest", "5" + END},
    {"NP", 37, 0, bytes({s("user_1"), "pass"}), s("user_1") + END},
    {"PI", 38, 0, bytes({s("type"), s("name"), s("rec"), "info"}), s("type") + s("name") + s("rec") + END},
    {"VS_device_name", 39, 0, bytes({s("var"), s("ctl"), "I", "T", s("dev"), s("addr")}),
     s("var") + "TI" + s("dev") + END},
    {"VS_device_address", 39, 0, bytes({s("var"), s("ctl"), "I", "T", nul(), s("addr")}),
     s("var") + "TI" + s("addr") + END},
    {"VS_neither", 39, 0, bytes({s("var"), s("ctl"), "I", "T", nul(), nul()}), END},
    {"TA", 40, 0, "10203rest", "10203" + END},
    {"PRR", 41, 0, bytes({"1", "0", s("router")}), s("router") + "1" + END},
    {"PRI", 42, 0, bytes({"2", "0", s("res"), s("io")}), s("res") + s("io") + "2" + END},
    {"PRO", 43, 0, bytes({"3", "1", s("res"), s("io")}), s("res") + s("io") + "3" + END},
    {"DT", 44, 0, "7rest", "7" + END},
    {"LDN", 45, 0, bytes({s("router"), s("out"), "AB", "rest"}), s("router") + s("out") + "AB" + nul() + END},
    {"LSN", 46, 0, bytes({s("router"), s("in"), "CD"}), s("router") + s("in") + "CD" + nul() + END},
    {"GN", 47, 0, bytes({"12", s("addr"), "name"}), "12" + s("addr") + END},
    {"WO", 48, 0, bytes({"1", s("user"), s("opt"), "value"}), "1" + s("user") + s("opt") + END},
    {"PD", 49, 0, bytes({s("type"), s("name"), s("rec"), "data"}), s("type") + s("name") + s("rec") + END},
};

// Content as every caller hands it: inside a zeroed 420-byte buffer.
struct Content {
  // The default initialiser of buf runs before this body, so the bytes behind the copied content
  // stay zero and end a last field that has no NUL of its own. The copy has no bound: content must
  // not exceed 420 bytes.
  explicit Content(const std::string& c) { memcpy(buf, c.data(), c.size()); }
  char buf[420] = {};
};

class RecordKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(RecordKey, IsByteExact) {
  const KeyCase& c = GetParam();
  const MSG_NAME_FN fn = message_type[c.row].msg_name[c.which];
  ASSERT_NE(fn, nullptr);
  Content content(c.content);
  char key[CFG_KEY_BUFFER_SIZE];
  // Filled with a non-zero pattern so that the zeros checked at the end can only come from the
  // extractor.
  memset(key, 0xAA, sizeof key);
  const WORD n = fn(key, sizeof key, content.buf, 0);
  // Fatal on a mismatch, because n then bounds the string built from key.
  ASSERT_EQ(n, c.key.size());
  EXPECT_EQ(std::string(key, n), c.key);
  for (size_t i = n; i < sizeof key; i++) ASSERT_EQ(key[i], 0) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Types, RecordKey, ::testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.label); });

// Rows 16 to 33 still carry a primary extractor that can be called. It returns 0 and, unlike the
// ones that build a key, leaves the buffer as it was, without the zero fill.
TEST(RecordKeys, TypesWithoutFileHaveNoKey) {
  Content content(bytes({s("anything"), "more"}));
  for (WORD row = 16; row <= 33; row++) {
    char key[CFG_KEY_BUFFER_SIZE];
    memset(key, 0xAA, sizeof key);
    EXPECT_EQ(message_type[row].msg_name[0](key, sizeof key, content.buf, 0), 0) << row;
    EXPECT_EQ(message_type[row].msg_name[1], nullptr) << row;
    // The cast matters where char is signed: 0xAA would be read as -86 and never equal 170.
    for (char b : key) ASSERT_EQ(static_cast<BYTE>(b), 0xAA) << row;
  }
}

TEST(RecordKeys, OnlyRiAndRoHaveASecondaryKey) {
  for (WORD row = 0; row < CFG_MTYPE_COUNT; row++)
    EXPECT_EQ(message_type[row].msg_name[1] != nullptr, row == 4 || row == 5) << row;
  // Both rows share one extractor, so a change to RI's secondary key changes RO's too.
  EXPECT_EQ(message_type[4].msg_name[1], message_type[5].msg_name[1]);
}

// Two DN records for the same router and output give the same nine bytes whatever their display
// text. The PRR keys have equal length but differ at index 4, the digit behind "rtr" and its NUL.
TEST(RecordKeys, SameOutputSameKeyAndVersionsDiffer) {
  char a[CFG_KEY_BUFFER_SIZE], b[CFG_KEY_BUFFER_SIZE];
  Content dn1(bytes({s("rtr"), s("out"), "display one"})), dn2(bytes({s("rtr"), s("out"), "two"}));
  const WORD na = msg_name_DN(a, sizeof a, dn1.buf, 0);
  ASSERT_EQ(msg_name_DN(b, sizeof b, dn2.buf, 0), na);
  EXPECT_EQ(memcmp(a, b, na), 0);
  Content prr1(bytes({"1", "0", s("rtr")})), prr2(bytes({"2", "0", s("rtr")}));
  const WORD np = msg_name_PRR(a, sizeof a, prr1.buf, 0);
  ASSERT_EQ(msg_name_PRR(b, sizeof b, prr2.buf, 0), np);
  EXPECT_NE(memcmp(a, b, np), 0);
}

// A key buffer with guard bytes after it, so that a write past its end shows.
struct Guarded {
  static constexpr size_t kGuard = 32;
  char bytes[CFG_KEY_BUFFER_SIZE + kGuard];
  Guarded() { memset(bytes, 0xAA, sizeof bytes); }
  // Checks from the size the extractor was told, not from the end of the array. With size 6,
  // everything from index 6 on must still hold the pattern.
  bool guard_intact(size_t size) const {
    for (size_t i = size; i < sizeof bytes; i++)
      if (static_cast<BYTE>(bytes[i]) != 0xAA) return false;
    return true;
  }
};

struct SmallCase {
  const char* label;
  MSG_NAME_FN fn;
  WORD size;
  std::string content;
  // Equals size when the key was cut or just filled the buffer, and 0 when the extractor refused
  // to start.
  WORD result;
  const char* report;
};

// DN needs nine bytes for "rtr", "out", their NULs and the end byte, so eight lose only the end
// byte. DR refuses 18 bytes but accepts 19, which its 19-character name fills, leaving no room for
// NUL or end byte. AI with size 0 also returns 0, yet reports a long key and not a refusal.
const SmallCase kSmall[] = {
    {"DN_cut_in_second_name", msg_name_DN, 6, bytes({s("router"), s("output")}), 6, "QMV message too long"},
    {"DN_no_room_for_end", msg_name_DN, 8, bytes({s("rtr"), s("out")}), 8, "QMV message too long"},
    {"DP_one_byte", msg_name_DP, 1, "12", 1, "QMV message too long"},
    {"VS_empty_in_one_byte", msg_name_VS, 1, bytes({s("v"), s("c"), "IT", nul(), nul()}), 1, "QMV message too long"},
    {"DR_refuses_18", msg_name_DR, 18, bytes({"12", "AAAAAAAA", "BBBBBBBB", "RT", "016", "032", s("r")}), 0,
     "SOFTWARE"},
    {"DR_cut_at_19", msg_name_DR, 19,
     bytes({"12", "AAAAAAAA", "BBBBBBBB", "RT", "016", "032", s("a_long_router_name_")}), 19, "QMV message too long"},
    {"PRR_refuses_10", msg_name_PRR, 10, bytes({"1", "0", s("r")}), 0, "SOFTWARE"},
    {"AI_zero_bytes", msg_name_AI, 0, "1", 0, "QMV message too long"},
};

class SmallKeyBuffer : public ::testing::TestWithParam<SmallCase> {};

TEST_P(SmallKeyBuffer, StaysInsideAndReports) {
  const SmallCase& c = GetParam();
  Content content(c.content);
  Guarded key;
  // Starts at a value no case expects, since 0 is a valid result here.
  WORD n = 0xFFFF;
  const std::string out = captured([&] { n = c.fn(key.bytes, c.size, content.buf, 0); });
  EXPECT_EQ(n, c.result);
  EXPECT_TRUE(key.guard_intact(c.size));
  EXPECT_NE(out.find(c.report), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, SmallKeyBuffer, ::testing::ValuesIn(kSmall),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(RecordKeys, ExactFitOfTheFullBufferIsReportedButKept) {
  // "ab" NUL 0x04 in four bytes: the key fits, with no byte left for the zero fill.
  Guarded key;
  Content content(bytes({s("ab")}));
  WORD n = 0;
  const std::string out = captured([&] { n = msg_name_DS(key.bytes, 4, content.buf, 0); });
  // The count alone can't tell an exact fit from a cut key, as both return the buffer's size; the
  // byte comparison shows that the end byte made it in.
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(key.bytes, 4), s("ab") + END);
  EXPECT_TRUE(key.guard_intact(4));
  EXPECT_NE(out.find("QMV message too long"), std::string::npos) << out;
}

}  // namespace

}  // namespace QMX_UNITY_ID
