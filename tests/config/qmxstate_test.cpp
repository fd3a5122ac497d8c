// The configuration state file: its bytes, the retrieve outcomes as a table, and
// saving only on a change.
#include "config/qmxstate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "config_test_util.h"
#include "platform/crc16.h"

namespace QMX_UNITY_ID {

namespace {

using cfgtest::captured;
using cfgtest::hex_bytes;
using cfgtest::read_bytes;
using cfgtest::write_bytes;

// Checks how the state record travels between memory and its 16-byte file. The fixture starts each
// test without a file and with both states UNKNOWN; tests then change states with
// qmxstate_update(), write with qmxstate_save() or read with qmxstate_retrieve(), and inspect the
// bytes, the console report and cfgsave_cfg_file_status. Damaged files are built from one golden
// record by record() and with_tag(), which recompute the CRC so that a case can spoil exactly one
// thing.
std::string state_path() { return cfgtest::system_folder() + "/QMXSTATE.BIN"; }

// "QMXSTAT" NUL, CRC, version 1, WRITTEN, UNKNOWN.
const char* const kWrittenUnknown = "514d585354415400 ced5 0100 0400 0000";

class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file goes before the init, so nothing from an earlier test can be picked up.
    unlink(state_path().c_str());
    qmxstate_init();
    qmxstate_update(QMXSTATE_CFG, CFGF_UNKNOWN);
    qmxstate_update(QMXSTATE_IPID, CFGF_UNKNOWN);
  }
  void TearDown() override { unlink(state_path().c_str()); }
};

TEST_F(StateFile, SavedRecordIsTheGoldenBytes) {
  qmxstate_update(QMXSTATE_CFG, CFGF_WRITTEN);
  qmxstate_save();
  EXPECT_EQ(read_bytes(state_path()), hex_bytes(kWrittenUnknown));
  // Both start values differ from the expected 4 and 0, so a read that left either untouched would
  // fail.
  WORD cfg = 0, ipid = 1;
  qmxstate_read(&cfg, &ipid);
  EXPECT_EQ(cfg, CFGF_WRITTEN);
  EXPECT_EQ(ipid, CFGF_UNKNOWN);
}

TEST_F(StateFile, SameStateSavedTwiceWritesOnce) {
  qmxstate_update(QMXSTATE_CFG, CFGF_INITD);
  qmxstate_save();
  ASSERT_FALSE(read_bytes(state_path()).empty());
  // Deleting the file makes a write visible: if the second save wrote, the file would be back.
  unlink(state_path().c_str());
  qmxstate_update(QMXSTATE_CFG, CFGF_INITD);
  qmxstate_save();
  EXPECT_NE(access(state_path().c_str(), F_OK), 0);
  qmxstate_update(QMXSTATE_CFG, CFGF_WRITTEN);
  qmxstate_save();
  EXPECT_EQ(read_bytes(state_path()), hex_bytes(kWrittenUnknown));
}

TEST_F(StateFile, FirstSaveAfterInitAlwaysWrites) {
  qmxstate_save();  // UNKNOWN differs from the all-ones record
  // 8 bytes of tag, then CRC, version and two states of 2 bytes each.
  EXPECT_EQ(read_bytes(state_path()).size(), 16u);
}

struct RetrieveCase {
  const char* label;
  bool file;                 // a file is present
  std::string (*content)();  // its bytes
  const char* report;        // expected report, "" none
  WORD adopted;              // the current configuration state afterwards
};

// A sound record with the given states; tag and CRC may then be spoiled.
std::string record(WORD cfg, WORD ipid) {
  std::string r = hex_bytes(kWrittenUnknown);
  r[12] = static_cast<char>(cfg & 0xFF);
  r[13] = static_cast<char>(cfg >> 8);
  r[14] = static_cast<char>(ipid & 0xFF);
  r[15] = static_cast<char>(ipid >> 8);
  // The CRC covers all 16 bytes with its own field zeroed, and is then stored low byte first.
  r[8] = r[9] = 0;
  const WORD crc = _calculate_array_CRC(reinterpret_cast<const BYTE*>(r.data()), 16, __LINE__);
  r[8] = static_cast<char>(crc & 0xFF);
  r[9] = static_cast<char>(crc >> 8);
  return r;
}

// Renews the CRC after changing the tag, so that the tag check alone can refuse the record.
std::string with_tag(std::string r, char c) {
  r[0] = c;
  r[8] = r[9] = 0;
  const WORD crc = _calculate_array_CRC(reinterpret_cast<const BYTE*>(r.data()), 16, __LINE__);
  r[8] = static_cast<char>(crc & 0xFF);
  r[9] = static_cast<char>(crc >> 8);
  return r;
}

// Report (2) stands for a CRC or length failure and (1) for a wrong tag. A record with both faults
// gives (2), so the CRC is checked before the tag. State 7 has no name but is adopted, since the
// value is not range-checked.
const RetrieveCase kRetrieve[] = {
    {"no_file", false, nullptr, "QMX state file not found ", CFGF_INITD},
    {"sound", true, [] { return record(CFGF_DELETED, CFGF_ERROR); }, "", CFGF_DELETED},
    {"bad_crc", true, [] { std::string r = record(CFGF_DELETED, 0); r[12] = 2; return r; }, "QMX state file error (2)",
     CFGF_INITD},
    {"crc_over_unzeroed_field", true,
     [] {
       std::string r = record(CFGF_DELETED, 0);
       // Computed while the old CRC is still in bytes 8 and 9, so it differs from the CRC the
       // reader expects.
       const WORD crc = _calculate_array_CRC(reinterpret_cast<const BYTE*>(r.data()), 16, __LINE__);
       r[8] = static_cast<char>(crc & 0xFF);
       r[9] = static_cast<char>(crc >> 8);
       return r;
     },
     "QMX state file error (2)", CFGF_INITD},
    {"bad_tag_and_crc", true, [] { std::string r = record(CFGF_DELETED, 0); r[0] = 'X'; return r; },
     "QMX state file error (2)", CFGF_INITD},
    {"bad_tag", true, [] { return with_tag(record(CFGF_DELETED, 0), 'X'); }, "QMX state file error (1)", CFGF_INITD},
    {"short_file", true, [] { return record(CFGF_DELETED, 0).substr(0, 10); }, "QMX state file error (2)",
     CFGF_INITD},
    {"state_seven", true, [] { return record(7, 0); }, "", 7},
};

class StateRetrieve : public StateFile, public ::testing::WithParamInterface<RetrieveCase> {};

TEST_P(StateRetrieve, AdoptsOnlyASoundRecord) {
  const RetrieveCase& c = GetParam();
  // INITD is what must remain when the file is refused; no sound row carries it, so an adoption
  // shows.
  qmxstate_update(QMXSTATE_CFG, CFGF_INITD);
  if (c.file) write_bytes(state_path(), c.content());
  const std::string out = captured([] { qmxstate_retrieve(); });
  if (*c.report) {
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
  } else {
    EXPECT_EQ(out.find("QMX state file"), std::string::npos) << out;
  }
  EXPECT_EQ(cfgsave_cfg_file_status, c.adopted);
  WORD cfg = 0xFFFF;
  qmxstate_read(&cfg, nullptr);
  if (!c.file) {
    EXPECT_EQ(cfg, 0);
  } else if (c.content().size() == 16) {
    // Even a refused record stays readable: in bad_crc qmxstate_read() gives 2, the byte in the
    // file, while the current state remains INITD. The short file is not checked here.
    const std::string bytes = c.content();
    EXPECT_EQ(cfg, static_cast<WORD>(static_cast<BYTE>(bytes[12]) | static_cast<BYTE>(bytes[13]) << 8));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StateRetrieve, ::testing::ValuesIn(kRetrieve),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(StateFile, StateNames) {
  EXPECT_STREQ(qmxstate_name(CFGF_UNKNOWN), "UNKNOWN");
  EXPECT_STREQ(qmxstate_name(CFGF_DELETED), "DELETED");
  EXPECT_STREQ(qmxstate_name(CFGF_ERROR), "ERROR");
  EXPECT_STREQ(qmxstate_name(CFGF_INITD), "INITD");
  EXPECT_STREQ(qmxstate_name(CFGF_WRITTEN), "WRITTEN");
  EXPECT_STREQ(qmxstate_name(7), "?");
}

TEST_F(StateFile, AfterAGoodRetrieveNothingIsWrittenUntilAChange) {
  // The retrieved record equals the current states, so the save that follows finds no change.
  write_bytes(state_path(), record(CFGF_WRITTEN, 0));
  captured([] { qmxstate_retrieve(); });
  unlink(state_path().c_str());
  qmxstate_save();
  EXPECT_NE(access(state_path().c_str(), F_OK), 0);
}

TEST_F(StateFile, UnknownPropertyIsAnInternalFault) {
  // Property 2 is neither of the two known ones; it must be reported and leave the configuration
  // state at UNKNOWN.
  const std::string out = captured([] { qmxstate_update(2, CFGF_WRITTEN); });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(cfgsave_cfg_file_status, CFGF_UNKNOWN);
}

}  // namespace

}  // namespace QMX_UNITY_ID
