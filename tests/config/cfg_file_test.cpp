// Record files: the created file byte by byte, the checks as a table of damaged
// files, growth (also when the disk refuses it) and the header updates.
#include "config/cfg_file.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "config/cfg_msgtab.h"
#include "config_test_util.h"
#include "platform/crc16.h"

namespace QMX_UNITY_ID {

namespace {

using cfgtest::captured;
using cfgtest::hex_bytes;
using cfgtest::read_bytes;
using cfgtest::write_bytes;

constexpr WORD DR = 0;
constexpr WORD NP = 37;

std::string dr_path() { return cfgtest::cfg_folder() + "/DR.CFG"; }

WORD crc_of(const std::string& b, size_t from, size_t n) {
  return _calculate_array_CRC(reinterpret_cast<const BYTE*>(b.data()) + from, static_cast<int>(n), __LINE__);
}

std::string le16(WORD v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// A free record of DR as growth writes it: zeroed tag, used 0, links all ones,
// length 60, the text CRC, the header CRC, then 60 bytes of 0x77.
std::string grown_dr_record() {
  const std::string text(60, '\x77');
  std::string header = std::string(8, '\0') + le16(0) + le16(0xFFFF) + le16(0xFFFF) + le16(60) + le16(crc_of(text, 0, 60));
  header += le16(crc_of(header, 0, 18));
  return header + text;
}

class RecordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    unlink(dr_path().c_str());
    cfg_error_code = CFGERR_OK;
    for (tag_cfg_file_ctrl& c : cfg_file_ctrl) c = tag_cfg_file_ctrl{};
  }
  // Runs a check on the file as it now is, with the output it printed.
  template <typename R>
  R on_file(WORD mtype, const char* name, std::string* out, const std::function<R(CFG_FHDL)>& check) {
    R result{};
    *out = captured([&] {
      CFG_FHDL fd = cfg_file_open(0, name, "rb+", __LINE__);
      ASSERT_NE(fd, nullptr);
      result = check(fd);
      cfg_file_close(0, fd, __LINE__);
    });
    (void)mtype;
    return result;
  }
};

TEST_F(RecordFile, CreatedDrFileIsTheGoldenBytes) {
  ASSERT_TRUE(cfg_file_create(DR));
  const std::string file = read_bytes(dr_path());
  ASSERT_EQ(file.size(), 176u);
  EXPECT_EQ(file.substr(0, 16), hex_bytes("4b4d4452 00000000 0300 0000 0200 5ddc"));
  EXPECT_EQ(file.substr(16, 80), grown_dr_record());
  EXPECT_EQ(file.substr(96, 80), grown_dr_record());
  EXPECT_EQ(cfg_file_ctrl[DR].version, 3);
  EXPECT_EQ(cfg_file_ctrl[DR].used, 0);
  EXPECT_EQ(cfg_file_ctrl[DR].unused, 2);
  EXPECT_EQ(cfg_get_record_number(DR), 0);
  EXPECT_EQ(get_file_size(0, "DR.CFG"), 176);
  EXPECT_EQ(get_file_size(0, "NOSUCH.CFG"), 0);
}

TEST_F(RecordFile, CreatedFilesHoldOneBlockOfFreeRecords) {
  // SD: a block of 8 records of 55 bytes with 20-byte headers.
  constexpr WORD SD = 10;
  ASSERT_TRUE(cfg_file_create(SD));
  EXPECT_EQ(read_bytes(cfgtest::cfg_folder() + "/SD.CFG").size(), 16u + 8u * (55u + 20u));
  // A version-1 type has 12-byte record headers.
  constexpr WORD AI = 8;
  ASSERT_TRUE(cfg_file_create(AI));
  EXPECT_EQ(read_bytes(cfgtest::system_folder() + "/QMX.ID").size(), 16u + 1u * (3u + 12u));
}

// ---- The checks ----

struct CheckCase {
  const char* label;
  std::function<void(std::string&)> damage;  // applied to a freshly created DR.CFG
  BOOL check;                                // cfg_file_check
  WORD code;                                 // cfg_error_code after cfg_file_check
  const char* check_output;                  // expected in its output ("" none)
  WORD check2;
  bool check2_silent;
  WORD check4;
};

void set_header(std::string& f, size_t offset, WORD value) {
  f.replace(offset, 2, le16(value));
  f.replace(14, 2, le16(crc_of(f, 0, 14)));
}

const CheckCase kChecks[] = {
    {"sound", [](std::string&) {}, TRUE, CFGERR_OK, "", 0, true, 0},
    {"one_byte_long", [](std::string& f) { f += 'x'; }, FALSE, CFGERR_DATA,
     "file size error mtype=0,DR.CFG size=177,176 ", 2, false, 2},
    {"one_byte_short", [](std::string& f) { f.pop_back(); }, FALSE, CFGERR_DATA,
     "file size error mtype=0,DR.CFG size=175,176 ", 2, false, 2},
    {"other_version", [](std::string& f) { set_header(f, 8, 4); }, FALSE, CFGERR_DATA, "file size error", 1, true, 2},
    {"bad_header_crc", [](std::string& f) { f[14] = static_cast<char>(f[14] ^ 1); }, FALSE, CFGERR_CRC, "code 3: ",
     2, false, 2},
    {"wrong_name", [](std::string& f) { f[2] = 'X', f.replace(14, 2, le16(crc_of(f, 0, 14))); }, FALSE, CFGERR_DATA,
     "code 2: ", 2, false, 2},
    {"version_zero", [](std::string& f) { set_header(f, 8, 0); }, FALSE, CFGERR_DATA, "invalid file version (1)", 1,
     true, 2},
    {"version_five", [](std::string& f) { set_header(f, 8, 5); }, FALSE, CFGERR_DATA, "invalid file version (1)", 1,
     true, 2},
};

class FileCheck : public RecordFile, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(FileCheck, GivesTheCodeAndReport) {
  const CheckCase& c = GetParam();
  ASSERT_TRUE(cfg_file_create(DR));
  std::string file = read_bytes(dr_path());
  c.damage(file);
  write_bytes(dr_path(), file);

  std::string out;
  DWORD size = 0;
  const BOOL ok = on_file<BOOL>(DR, "DR.CFG", &out, [&](CFG_FHDL fd) { return cfg_file_check(DR, fd, &size); });
  EXPECT_EQ(ok, c.check);
  EXPECT_EQ(cfg_error_code, c.code);
  if (*c.check_output) {
    EXPECT_NE(out.find(c.check_output), std::string::npos) << out;
  }
  if (ok) {
    EXPECT_EQ(size, file.size());
  } else {
    EXPECT_NE(out.find("code " + std::to_string(c.code) + ": "), std::string::npos) << out;
  }

  const WORD r2 = on_file<WORD>(DR, "DR.CFG", &out, [&](CFG_FHDL fd) { return cfg_file_check2(DR, fd); });
  EXPECT_EQ(r2, c.check2);
  if (c.check2_silent) {
    EXPECT_EQ(out.find("code "), std::string::npos) << out;
  }
  const WORD r4 = on_file<WORD>(DR, "DR.CFG", &out, [&](CFG_FHDL fd) { return cfg_file_check4(DR, fd); });
  EXPECT_EQ(r4, c.check4);
}

INSTANTIATE_TEST_SUITE_P(Damage, FileCheck, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(RecordFile, WebAccountsPassEveryCheckUnread) {
  // Not a record file at all: the checks must not read it.
  write_bytes(cfgtest::system_folder() + "/NP.ID", "not a record file");
  std::string out;
  EXPECT_TRUE(on_file<BOOL>(NP, "NP.ID", &out, [](CFG_FHDL fd) { return cfg_file_check(NP, fd, nullptr); }));
  EXPECT_EQ(on_file<WORD>(NP, "NP.ID", &out, [](CFG_FHDL fd) { return cfg_file_check2(NP, fd); }), 0);
  EXPECT_EQ(on_file<WORD>(NP, "NP.ID", &out, [](CFG_FHDL fd) { return cfg_file_check4(NP, fd); }), 0);
  EXPECT_EQ(cfg_error_code, CFGERR_OK);
  EXPECT_TRUE(out.empty()) << out;
}

TEST_F(RecordFile, CheckFourTellsUsedRecords) {
  ASSERT_TRUE(cfg_file_create(DR));
  std::string file = read_bytes(dr_path());
  set_header(file, 10, 1);  // used 1
  set_header(file, 12, 1);  // unused 1
  write_bytes(dr_path(), file);
  std::string out;
  EXPECT_EQ(on_file<WORD>(DR, "DR.CFG", &out, [](CFG_FHDL fd) { return cfg_file_check4(DR, fd); }), 1);
  EXPECT_EQ(on_file<WORD>(DR, "DR.CFG", &out, [](CFG_FHDL fd) { return cfg_file_check2(DR, fd); }), 0);
  WORD version = 0;
  EXPECT_EQ(on_file<WORD>(DR, "DR.CFG", &out, [&](CFG_FHDL fd) { return cfg_file_version(DR, fd, &version); }), 0);
  EXPECT_EQ(version, 3);
  EXPECT_EQ(cfg_get_record_number(DR), 1);
}

// ---- Growth ----

TEST_F(RecordFile, ExpandAppendsFreeRecordsAndCountsThem) {
  ASSERT_TRUE(cfg_file_create(DR));
  ASSERT_TRUE(cfg_file_expand(0, DR, 3));
  const std::string file = read_bytes(dr_path());
  ASSERT_EQ(file.size(), 16u + 5u * 80u);
  EXPECT_EQ(file.substr(12, 2), le16(5));
  for (int i = 0; i < 5; i++) EXPECT_EQ(file.substr(16 + 80 * i, 80), grown_dr_record()) << i;
  EXPECT_EQ(cfg_file_ctrl[DR].unused, 5);
  std::string out;
  EXPECT_TRUE(on_file<BOOL>(DR, "DR.CFG", &out, [](CFG_FHDL fd) { return cfg_file_check(DR, fd, nullptr); }));
}

TEST_F(RecordFile, ExpandRefusedByTheDiskLeavesTheFileAsItWas) {
  // Regression: the header used to count the new records before they were written, so
  // a refused append left a file whose next load discarded every record of the type.
  ASSERT_TRUE(cfg_file_create(DR));
  const std::string before = read_bytes(dr_path());
  auto r = qmxtest::run_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = before.size() + 40;  // half a record more
    setrlimit(RLIMIT_FSIZE, &limit);
    const BOOL grown = cfg_file_expand(0, DR, 2);
    printf("\n[expand=%u used=%u unused=%u code=%u]\n", grown, cfg_file_ctrl[DR].used, cfg_file_ctrl[DR].unused,
           cfg_error_code);
    fflush(stdout);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(r.output.find("[expand=0 used=0 unused=2 code=1]"), std::string::npos) << r.output;
  EXPECT_EQ(read_bytes(dr_path()), before);
  std::string out;
  EXPECT_TRUE(on_file<BOOL>(DR, "DR.CFG", &out, [](CFG_FHDL fd) { return cfg_file_check(DR, fd, nullptr); }));
}

TEST_F(RecordFile, CreateWithAShortHeaderFails) {
  // Regression: a header cut short by the disk was reported as a created file.
  auto r = qmxtest::run_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 10;
    setrlimit(RLIMIT_FSIZE, &limit);
    printf("\n[create=%u]\n", cfg_file_create(DR));
    fflush(stdout);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(r.output.find("[create=0]"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("file <DR.CFG> create error (2)"), std::string::npos) << r.output;
}

TEST_F(RecordFile, CreateInAMissingFolderFails) {
  const std::string saved = fileuser_cfg_path;
  snprintf(fileuser_cfg_path, sizeof fileuser_cfg_path, "%s/missing", cfgtest::cfg_folder().c_str());
  BOOL created = TRUE;
  const std::string out = captured([&] { created = cfg_file_create(DR); });
  snprintf(fileuser_cfg_path, sizeof fileuser_cfg_path, "%s", saved.c_str());
  EXPECT_FALSE(created);
  EXPECT_EQ(cfg_error_code, CFGERR_FILE);
  EXPECT_NE(out.find("file <DR.CFG> create err1"), std::string::npos) << out;
  EXPECT_NE(out.find("code 1: File create"), std::string::npos) << out;
}

// ---- Header updates ----

TEST_F(RecordFile, HeaderUpdatesKeepCountsAboveZero) {
  ASSERT_TRUE(cfg_file_create(DR));
  std::string out;
  // used 0, unused 2 -> used 2, unused 0.
  ASSERT_TRUE(on_file<BOOL>(DR, "DR.CFG", &out, [](CFG_FHDL fd) { return cfg_file_increment_used(DR, fd, 2, 2); }));
  EXPECT_EQ(cfg_file_ctrl[DR].used, 2);
  EXPECT_EQ(cfg_file_ctrl[DR].unused, 0);
  // unused is 0: it stays 0, used still rises, and the attempt is reported.
  ASSERT_TRUE(on_file<BOOL>(DR, "DR.CFG", &out, [](CFG_FHDL fd) { return cfg_file_increment_used(DR, fd, 1, 1); }));
  EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
  EXPECT_EQ(cfg_file_ctrl[DR].used, 3);
  EXPECT_EQ(cfg_file_ctrl[DR].unused, 0);
  ASSERT_TRUE(
      on_file<BOOL>(DR, "DR.CFG", &out, [](CFG_FHDL fd) { return cfg_file_increment_unused(DR, fd, 1, 1); }));
  EXPECT_EQ(cfg_file_ctrl[DR].used, 2);
  EXPECT_EQ(cfg_file_ctrl[DR].unused, 1);
  WORD records = 0;
  ASSERT_TRUE(
      on_file<BOOL>(DR, "DR.CFG", &out, [&](CFG_FHDL fd) { return cfg_file_header_clear(DR, fd, &records); }));
  EXPECT_EQ(records, 3);
  EXPECT_EQ(cfg_file_ctrl[DR].used, 0);
  ASSERT_TRUE(on_file<BOOL>(DR, "DR.CFG", &out, [](CFG_FHDL fd) { return cfg_file_header_write(fd, 1, 1); }));
  EXPECT_EQ(cfg_file_ctrl[DR].used, 0);  // header_write leaves the state alone
  WORD used = 0, unused = 0;
  ASSERT_TRUE(
      on_file<BOOL>(DR, "DR.CFG", &out, [&](CFG_FHDL fd) { return cfg_file_header_read(fd, &used, &unused); }));
  EXPECT_EQ(used, 1);
  EXPECT_EQ(unused, 1);
  const std::string file = read_bytes(dr_path());
  EXPECT_EQ(file.substr(14, 2), le16(crc_of(file, 0, 14)));
}

TEST_F(RecordFile, HeaderSizesByVersion) {
  std::string out = captured([] {
    EXPECT_EQ(cfgsave_record_header_size1(1, QMX_HERE), 12);
    EXPECT_EQ(cfgsave_record_header_size1(3, QMX_HERE), 20);
    EXPECT_EQ(cfgsave_record_header_size1(4, QMX_HERE), 12);
  });
  EXPECT_TRUE(out.empty()) << out;
  out = captured([] { EXPECT_EQ(cfgsave_record_header_size1(5, QMX_HERE), 12); });
  EXPECT_NE(out.find("invalid file version (1)"), std::string::npos) << out;
  EXPECT_EQ(cfgsave_record_header_size2(DR, QMX_HERE), 12);  // version 0 counts as 1
  cfg_file_ctrl[DR].version = 3;
  EXPECT_EQ(cfgsave_record_header_size2(DR, QMX_HERE), 20);
  EXPECT_TRUE(cfgsave_new_header(DR, QMX_HERE));
  CFG_RECORD_VIEW view{};
  ASSERT_TRUE(cfg_record_view_build(DR, &view));
  EXPECT_EQ(view.header_size, 20);
  EXPECT_EQ(view.payload, view.info);
  cfg_file_ctrl[DR].version = 1;
  EXPECT_FALSE(cfgsave_new_header(DR, QMX_HERE));
  ASSERT_TRUE(cfg_record_view_build(DR, &view));
  EXPECT_EQ(view.header_size, 12);
  EXPECT_EQ(view.info, nullptr);
  EXPECT_EQ(view.payload_size, 2);
}

}  // namespace

}  // namespace QMX_UNITY_ID
