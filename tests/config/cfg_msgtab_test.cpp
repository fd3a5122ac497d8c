// The store's message-type table, its load-order chains and the lookups by mnemonic.
#include "config/cfg_msgtab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/msg_name.h"
#include "config_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using cfgtest::captured;
using cfgtest::handler_calls;

// ---- Spot rows, field by field ----

struct RowCase {
  WORD row;
  const char* name;
  const char* filename;
  BYTE prefix_length;
  WORD index_length;
  WORD message_length;
  WORD block_size;
  BYTE next0;
  BYTE next1;
  bool has_stack;
  MSG_NAME_FN primary;
  MSG_NAME_FN secondary;
  WORD version;
  BOOL deleteable, transferable, idfile, cfg_file, allow_fastsave;
};

const RowCase kRows[] = {
    {0, "KMDR", "DR.CFG", 2, 18, 60, 2, 41, 255, true, msg_name_DR, nullptr, 3, TRUE, TRUE, FALSE, TRUE, FALSE},
    {4, "KMRI", "RI.CFG", 2, 42, 63, 8, 5, 255, true, msg_name_RI_pri, msg_name_RI_sec, 3, TRUE, TRUE, FALSE, TRUE,
     FALSE},
    {5, "KMRO", "RO.CFG", 2, 42, 66, 8, 6, 255, true, msg_name_RO_pri, msg_name_RI_sec, 3, TRUE, TRUE, FALSE, TRUE,
     FALSE},
    {8, "KMAI", "QMX.ID", 2, 2, 3, 1, 15, 255, true, msg_name_AI, nullptr, 1, FALSE, FALSE, TRUE, FALSE, FALSE},
    {10, "KMSD", "SD.CFG", 2, 22, 55, 8, 11, 255, true, msg_name_SD, nullptr, 3, TRUE, TRUE, FALSE, TRUE, TRUE},
    {13, "KMVC", "VC.CFG", 2, 26, 320, 2, 1, 1, true, msg_name_VC, nullptr, 3, TRUE, TRUE, FALSE, TRUE, FALSE},
    {16, "KMDO", "DO.CFG", 2, 0, 0, 0, 255, 255, false, msg_name_DO, nullptr, 3, TRUE, TRUE, FALSE, TRUE, FALSE},
    {35, "KMIP", "XX.ID", 2, 0, 17, 8, 255, 255, true, msg_name_IP, nullptr, 1, FALSE, TRUE, TRUE, FALSE, FALSE},
    {37, "KMNP", "NP.ID", 2, 9, 96, 4, 49, 255, true, msg_name_NP, nullptr, 4, FALSE, TRUE, TRUE, FALSE, FALSE},
    {41, "KMPRR", "PRR.CFG", 3, 21, 23, 2, 14, 255, true, msg_name_PRR, nullptr, 3, TRUE, TRUE, FALSE, TRUE, FALSE},
    {48, "KMWO", "WO.CFG", 2, 31, 59, 8, 37, 255, true, msg_name_WO, nullptr, 3, FALSE, FALSE, TRUE, TRUE, FALSE},
};

class MessageTypeRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(MessageTypeRow, HoldsTheListedColumns) {
  const RowCase& c = GetParam();
  const MESSAGE_TYPE& m = message_type[c.row];
  EXPECT_FALSE(m.skip);
  EXPECT_STREQ(m.name, c.name);
  EXPECT_STREQ(m.filename, c.filename);
  EXPECT_EQ(m.prefix_length, c.prefix_length);
  EXPECT_EQ(m.index_length, c.index_length);
  EXPECT_EQ(m.message_length, c.message_length);
  EXPECT_EQ(m.block_size, c.block_size);
  EXPECT_EQ(m.next[0], c.next0);
  EXPECT_EQ(m.next[1], c.next1);
  EXPECT_EQ(m.atp_stack != nullptr, c.has_stack);
  if (m.atp_stack) {
    EXPECT_EQ(*m.atp_stack, 0xFFFF);
  }
  EXPECT_EQ(m.msg_name[0], c.primary);
  EXPECT_EQ(m.msg_name[1], c.secondary);
  EXPECT_EQ(m.version, c.version);
  EXPECT_EQ(m.deleteable, c.deleteable);
  EXPECT_EQ(m.transferable, c.transferable);
  EXPECT_EQ(m.idfile, c.idfile);
  EXPECT_EQ(m.cfg_file, c.cfg_file);
  EXPECT_EQ(m.allow_fastsave, c.allow_fastsave);
  EXPECT_FALSE(m.sd_type);
  EXPECT_EQ(is_cfg_file(c.row), c.cfg_file);
  EXPECT_STREQ(cfgsave_mtype_name_get(c.row), c.name + 2);
}

INSTANTIATE_TEST_SUITE_P(Spots, MessageTypeRow, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name + 2); });

TEST(MessageTypes, EveryRowIsFoundByItsMnemonic) {
  ASSERT_EQ(message_type_count, 50);
  for (WORD row = 0; row < CFG_MTYPE_COUNT; row++) {
    const MESSAGE_TYPE& m = message_type[row];
    ASSERT_EQ(std::string(m.name, 2), "KM") << row;
    EXPECT_EQ(m.prefix_length, strlen(m.name) - 2) << row;
    EXPECT_EQ(cfgsave_mtype_get(m.name + 2), row) << m.name;
    EXPECT_EQ(m.ht, 0xFFFF) << row;
    WORD found = 0;
    // With its NUL, so that "QD" does not find "QDN" that begins with it.
    EXPECT_TRUE(QMXM_lookup4(m.name + 2, m.prefix_length + 1, &found)) << m.name;
    EXPECT_EQ(found, row) << m.name;
    // Rows 16 to 33 have no record file and no key.
    EXPECT_EQ(m.index_length == 0, (row >= 16 && row <= 33) || row == 35) << row;
  }
  EXPECT_EQ(cfgsave_mtype_get("SD"), 10);
  EXPECT_EQ(cfgsave_mtype_get("SDX"), 0xFFFF);
  EXPECT_EQ(cfgsave_mtype_get(""), 0xFFFF);
  EXPECT_EQ(cfgsave_mtype_name_get(50), nullptr);
  EXPECT_FALSE(is_statdev_mtype(10));
  EXPECT_FALSE(is_statdev_mtype(50));
  WORD none = 0;
  EXPECT_FALSE(QMXM_lookup4("ZZ", 2, &none));
  EXPECT_EQ(none, 50);
}

std::vector<std::string> chain(int pass) {
  std::vector<std::string> names;
  for (WORD row = first_message_type[pass]; row < CFG_MTYPE_COUNT && names.size() <= CFG_MTYPE_COUNT;
       row = message_type[row].next[pass])
    names.emplace_back(message_type[row].name + 2);
  return names;
}

TEST(MessageTypes, LoadChainsVisitTheTypesInLoadOrder) {
  const std::vector<std::string> first = {"AI", "DI", "VC", "DP", "DT", "DG", "DR", "PRR", "OC", "DN", "SN",
                                          "LDN", "LSN", "PRI", "PRO", "RI", "RO", "RCI", "RCO", "DS", "CS", "SD",
                                          "SC", "SA", "VS", "PI", "TA", "GN", "WO", "NP", "PD"};
  EXPECT_EQ(chain(0), first);
  EXPECT_EQ(chain(1), (std::vector<std::string>{"VC", "DP"}));
}

// ---- Lookups ----

// What a caller does with a message: the 3-character lookup first, then the
// 2-character one, then the handler on the content after the mnemonic.
struct Executed {
  BOOL result = FALSE;
  WORD mtype = 0xFFFF;
  std::string output;
};

Executed execute(const std::string& message) {
  Executed e;
  handler_calls().clear();
  e.output = captured([&] {
    QMXM_CREATE_FN fn = nullptr;
    WORD len = 3;
    BOOL found = QMXM_lookup3(message.data(), 3, &fn, &e.mtype);
    if (!found) {
      len = 2;
      found = QMXM_lookup3(message.data(), 2, &fn, &e.mtype);
    }
    if (found) {
      std::string content = message.substr(len);
      WORD used = 0;
      e.result = fn(content.data(), &used, static_cast<WORD>(content.size()), CFG_SRC_CONSOLE,
                    qmv_message_default_priority);
    }
  });
  return e;
}

struct LookupCase {
  const char* label;
  std::string message;
  BOOL result;
  int handler_row;      // -1: no handler called
  std::string content;  // handed to the handler
  const char* report;   // expected in the output, "" for a silent outcome
};

const LookupCase kLookups[] = {
    {"PRR_by_three", std::string("PRR\x31\x30R1\0", 8), TRUE, 41, std::string("\x31\x30R1\0", 5), ""},
    {"PRX_misses_then_suspicious", "PRXabc", FALSE, -1, "", "Suspicious console msg prefix (1) "},
    {"DN_with_third_letter", std::string("DNrtr\0out\0", 10), TRUE, 2, std::string("rtr\0out\0", 8), ""},
    {"RT_not_supported", "RT", FALSE, -1, "", "Message type not supported"},
    {"QC_not_supported", "QC", FALSE, -1, "", "Message type not supported"},
    {"QT_with_its_nul", std::string("QT\0", 3), TRUE, 24, "", ""},
    {"unknown_is_silent", "ZZZ", FALSE, -1, "", ""},
};

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, RunsTheRowOrRefuses) {
  const LookupCase& c = GetParam();
  const Executed e = execute(c.message);
  EXPECT_EQ(e.result, c.result);
  if (c.handler_row < 0) {
    EXPECT_TRUE(handler_calls().empty());
  } else {
    ASSERT_EQ(handler_calls().size(), 1u);
    EXPECT_EQ(handler_calls()[0].row, c.handler_row);
    EXPECT_EQ(handler_calls()[0].content, c.content);
    EXPECT_EQ(handler_calls()[0].priority, 128);
  }
  if (*c.report) {
    EXPECT_NE(e.output.find(c.report), std::string::npos) << e.output;
  } else {
    EXPECT_EQ(e.output.find("Suspicious"), std::string::npos) << e.output;
    EXPECT_EQ(e.output.find("not supported"), std::string::npos) << e.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Lookup, ::testing::ValuesIn(kLookups),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Lookup, SuspiciousPrefixShowsTheNameAndLengths) {
  const Executed e = execute("PRXabc");
  EXPECT_NE(e.output.find("name=PRX len=2,3"), std::string::npos) << e.output;
  EXPECT_TRUE(e.mtype >= 41 && e.mtype <= 43) << e.mtype;  // PR finds one of PRR, PRI, PRO
}

TEST(Lookup, DisabledRowIsRefusedSilentlyButStillLoads) {
  QMXMStrings_disable[10] = TRUE;
  const WORD hits = message_type_count3[10];
  const Executed e = execute(std::string("SD12addr\0", 9));
  QMXM_CREATE_FN fn = nullptr;
  std::string output = captured([&] { EXPECT_TRUE(QMXM_lookup2("SD", 2, &fn)); });
  QMXMStrings_disable[10] = FALSE;
  EXPECT_FALSE(e.result);
  EXPECT_EQ(e.mtype, 10);
  EXPECT_TRUE(handler_calls().empty());
  EXPECT_TRUE(e.output.empty()) << e.output;
  EXPECT_EQ(message_type_count3[10], hits);
  EXPECT_EQ(fn, QMXMStrings[10].fnc);
  EXPECT_TRUE(output.empty()) << output;
}

TEST(Lookup, CountsExecutingHits) {
  const WORD before = message_type_count3[41];
  execute("PRRxx");
  EXPECT_EQ(message_type_count3[41], before + 1);
}

TEST(Lookup, LoadingLookupHasNoQueryExemption) {
  QMXM_CREATE_FN fn = nullptr;
  const std::string out = captured([&] { EXPECT_FALSE(QMXM_lookup2("QT\0", 3, &fn)); });
  EXPECT_NE(out.find("Suspicious console msg prefix (1) "), std::string::npos) << out;
  EXPECT_NE(out.find("name=QT"), std::string::npos) << out;
  EXPECT_TRUE(QMXM_lookup2("QT", 2, &fn));
  EXPECT_EQ(fn, QMXMStrings[24].fnc);
}

TEST(Lookup, IndexHandsBackBothHandlers) {
  QMXM_CREATE_FN create = nullptr;
  QMXM_REMOVE_FN remove = nullptr;
  EXPECT_TRUE(QMXM_index(2, &create, &remove));
  EXPECT_EQ(create, QMXMStrings[2].fnc);
  EXPECT_EQ(remove, QMXMStrings[2].rem);
  EXPECT_FALSE(QMXM_index(0, &create, &remove));  // DR has no remove handler
  EXPECT_EQ(create, QMXMStrings[0].fnc);
  EXPECT_EQ(remove, nullptr);
  EXPECT_TRUE(QMXM_index(0, &create, nullptr));
  std::string out = captured([&] { EXPECT_FALSE(QMXM_index(50, &create, nullptr)); });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
}

TEST(Lookup, MnemonicTableIsBuiltOnce) {
  const HASH_HDL before = ht_QMXM_names;
  ASSERT_NE(before, 0xFFFF);
  EXPECT_TRUE(QMXcona_mnemonic_init());
  EXPECT_EQ(ht_QMXM_names, before);
}

}  // namespace

}  // namespace QMX_UNITY_ID
