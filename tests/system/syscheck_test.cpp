// System check: console-backup check on prepared file sets, installed memory, the
// web console marker, disk space and the second console set-up.
#include "system/syscheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "exec/etslink.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "system/option_globals.h"
#include "system/system_hooks.h"
#include "platform/paths.h"
#include "platform/screen.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;
using qmxtest::TempDir;

// Debug output and the console screen, as start-up brings them up.
void ensure_debug_init() {
  if (!debug_init_done) debug_init();
  if (!screen_ready) scr_init(0);
}

WORD crc_of(const std::string& text, WORD crc = 0) {
  return ZEZ_CalculateCRC(text.data(), static_cast<int>(text.size()), crc);
}

// What the list's own CRC covers of one line (written with its "\n"): the
// "ThisFileCRC=" prefix, a comment's ";", a session line without its line ending, any
// other line less its last character.
WORD list_crc(const std::vector<std::string>& lines) {
  WORD crc = 0;
  for (const std::string& line : lines) {
    if (line.rfind("ThisFileCRC=", 0) == 0)
      crc = crc_of("ThisFileCRC=", crc);
    else if (line.rfind(";", 0) == 0)
      crc = crc_of(";", crc);
    else
      crc = crc_of(line, crc);  // the line without its "\n"
  }
  return crc;
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return s;
}

class SyscheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_debug_init();
    for (const char* sub : {"/root", "/root/QMXSYS", "/root/QMXSYS/QMXBCKUP", "/home", "/home/QMXLOG"})
      mkdir((dir_.path() + sub).c_str(), 0755);
    ASSERT_TRUE(qmx_root_set(dir_.path().c_str()));
    saved_mem_ = etslink_mem;
    debug_flag[SYSCHK_DEBUG_FLAG] = FALSE;
    webserver_version = 0;
    cfg_transfer_enable = 0;
    console2_enable = FALSE;
    option_standins_reset();
  }
  void TearDown() override {
    etslink_mem = saved_mem_;
    qmx_root_set("/");
  }

 public:
  std::string backup_dir() const { return dir_.path() + "/root/QMXSYS/QMXBCKUP"; }
  void put(const std::string& name, const std::string& content) const {
    std::ofstream(backup_dir() + "/" + name, std::ios::binary) << content;
  }
  // Writes the list: its own CRC line first, then `lines` (each ended with "\n").
  void write_list(std::vector<std::string> lines, bool with_crc_line = true, int crc_adjust = 0) const {
    if (with_crc_line) {
      std::vector<std::string> all = {"ThisFileCRC="};
      all.insert(all.end(), lines.begin(), lines.end());
      lines.insert(lines.begin(), "ThisFileCRC=" + std::to_string((list_crc(all) + crc_adjust) & 0xFFFF));
    }
    std::ofstream out(backup_dir() + "/CON2BKP.TXT", std::ios::binary);
    for (const std::string& line : lines) out << line << "\n";
  }
  static std::string bkp(int n, const std::string& name, const std::string& content) {
    return "BkpFile" + std::to_string(n) + "=" + name + "," + std::to_string(content.size()) + "," +
           std::to_string(crc_of(content));
  }

 protected:
  TempDir dir_;
  ETSLINK_MEM_OPS saved_mem_{};
};

TEST_F(SyscheckTest, ZezCrcCheckValue) { EXPECT_EQ(crc_of("123456789"), 0x4B7A); }

struct BackupCase {
  const char* name;
  // Builds the set in the test's folder.
  void (*prepare)(const SyscheckTest* t);
  WORD status;
  const char* session;
};

const std::string kA = pattern(1000, 1);
const std::string kB = pattern(513, 2);
const std::string kLarge = pattern(SYSCHK_FILE_BUFFER_SIZE * 2 + 100, 3);

const SyscheckTest* as(const SyscheckTest* t) { return t; }
using BackupCaseAccess = SyscheckTest;

const BackupCase kBackupCases[] = {
    {"ok_with_session",
     [](const SyscheckTest* t) {
       as(t)->put("A.DAT", kA);
       as(t)->write_list({"session_filename=SESSION 1", "; saved set", BackupCaseAccess::bkp(1, "A.DAT", kA)});
     },
     CON2BKP_OK, "SESSION 1"},
    {"comment_text_is_not_covered",
     [](const SyscheckTest* t) {
       as(t)->put("A.DAT", kA);
       std::vector<std::string> lines = {"; saved set", BackupCaseAccess::bkp(1, "A.DAT", kA)};
       std::vector<std::string> all = {"ThisFileCRC=", "; saved set", lines[1]};
       lines.insert(lines.begin(), "ThisFileCRC=" + std::to_string(list_crc(all)));
       lines[1] = "; saved sex";
       as(t)->write_list(lines, false);
     },
     CON2BKP_OK, ""},
    {"changed_other_line_fails_list_crc",
     [](const SyscheckTest* t) {
       as(t)->put("A.DAT", kA);
       std::vector<std::string> lines = {"session_filename=S1", BackupCaseAccess::bkp(1, "A.DAT", kA)};
       std::vector<std::string> all = {"ThisFileCRC=", lines[0], lines[1]};
       lines.insert(lines.begin(), "ThisFileCRC=" + std::to_string(list_crc(all)));
       lines[1] = "session_filename=S2";
       as(t)->write_list(lines, false);
     },
     CON2BKP_CRC, "S2"},
    {"file_one_byte_short",
     [](const SyscheckTest* t) {
       as(t)->put("A.DAT", kA.substr(1));
       as(t)->write_list({BackupCaseAccess::bkp(1, "A.DAT", kA)});
     },
     CON2BKP_FILESIZE, ""},
    {"file_missing", [](const SyscheckTest* t) { as(t)->write_list({BackupCaseAccess::bkp(1, "A.DAT", kA)}); },
     CON2BKP_NOTFOUND, ""},
    {"missing_then_short_later_decides",
     [](const SyscheckTest* t) {
       as(t)->put("B.DAT", kB.substr(1));
       as(t)->write_list({BackupCaseAccess::bkp(1, "A.DAT", kA), BackupCaseAccess::bkp(2, "B.DAT", kB)});
     },
     CON2BKP_FILESIZE, ""},
    {"short_then_missing_later_decides",
     [](const SyscheckTest* t) {
       as(t)->put("B.DAT", kB.substr(1));
       as(t)->write_list({BackupCaseAccess::bkp(2, "B.DAT", kB), BackupCaseAccess::bkp(1, "A.DAT", kA)});
     },
     CON2BKP_NOTFOUND, ""},
    {"problem_then_good_file_stays_failed",
     [](const SyscheckTest* t) {
       as(t)->put("A.DAT", kA);
       as(t)->write_list({BackupCaseAccess::bkp(2, "B.DAT", kB), BackupCaseAccess::bkp(1, "A.DAT", kA)});
     },
     CON2BKP_NOTFOUND, ""},
    {"file_content_changed",
     [](const SyscheckTest* t) {
       std::string changed = kA;
       changed[500] ^= 0x01;
       as(t)->put("A.DAT", changed);
       as(t)->write_list({BackupCaseAccess::bkp(1, "A.DAT", kA)});
     },
     CON2BKP_CRC, ""},
    {"large_file_taken_in_pieces",
     [](const SyscheckTest* t) {
       as(t)->put("BIG.DAT", kLarge);
       as(t)->write_list({BackupCaseAccess::bkp(1, "BIG.DAT", kLarge)});
     },
     CON2BKP_OK, ""},
    {"large_file_last_byte_changed",
     [](const SyscheckTest* t) {
       std::string changed = kLarge;
       changed.back() ^= 0x40;
       as(t)->put("BIG.DAT", changed);
       as(t)->write_list({BackupCaseAccess::bkp(1, "BIG.DAT", kLarge)});
     },
     CON2BKP_CRC, ""},
    {"list_without_crc_line",
     [](const SyscheckTest* t) {
       as(t)->put("A.DAT", kA);
       as(t)->write_list({BackupCaseAccess::bkp(1, "A.DAT", kA)}, false);
     },
     CON2BKP_CRC, ""},
    {"list_crc_wrong",
     [](const SyscheckTest* t) {
       as(t)->put("A.DAT", kA);
       as(t)->write_list({BackupCaseAccess::bkp(1, "A.DAT", kA)}, true, 1);
     },
     CON2BKP_CRC, ""},
    {"no_list", [](const SyscheckTest*) {}, CON2BKP_NOTFOUND, ""},
    {"blanks_before_fields",
     [](const SyscheckTest* t) {
       as(t)->put("A.DAT", kA);
       as(t)->write_list({"BkpFile1 = A.DAT, " + std::to_string(kA.size()) + ", " + std::to_string(crc_of(kA))});
     },
     CON2BKP_OK, ""},
};

class BackupCheckTest : public SyscheckTest, public ::testing::WithParamInterface<BackupCase> {};

TEST_P(BackupCheckTest, Status) {
  const BackupCase& c = GetParam();
  c.prepare(this);
  char session[64] = "stale";
  EXPECT_EQ(syschk_backup_check(session, sizeof session), c.status) << con2bkp_codes[c.status];
  EXPECT_STREQ(session, c.session);
}

INSTANTIATE_TEST_SUITE_P(Backup, BackupCheckTest, ::testing::ValuesIn(kBackupCases),
                         [](const ::testing::TestParamInfo<BackupCase>& info) { return std::string(info.param.name); });

TEST_F(SyscheckTest, BackupLineWithoutCrcIsReportedAndLeavesOk) {
  put("A.DAT", kA);
  const std::string line = "BkpFile1=A.DAT," + std::to_string(kA.size());
  write_list({"session_filename=S", line});
  auto r = run_in_child([] {
    char session[16];
    printf("\nstatus=%u\n", syschk_backup_check(session, sizeof session));
  });
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.output.find("Console backup error (1): scanret=4 evt=1,1,0 <" + line), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("status=1"), std::string::npos) << r.output;
}

TEST_F(SyscheckTest, SessionNameIsCutToItsBuffer) {
  write_list({"session_filename=ABCDEFGHIJ"});
  char session[5];
  EXPECT_EQ(syschk_backup_check(session, sizeof session), CON2BKP_OK);
  EXPECT_STREQ(session, "ABCD");
}

TEST_F(SyscheckTest, BackupStatusTracesWithDebugFlag) {
  struct Case {
    bool list;
    const char* printed;
  };
  const Case cases[] = {{false, "Console backup info file not found "},
                        {false, "Console backup status NOTFOUND "},
                        {true, "Console backup status OK "}};
  for (const Case& c : cases) {
    if (c.list) write_list({});
    auto r = run_in_child([] {
      debug_flag[SYSCHK_DEBUG_FLAG] = TRUE;
      char session[8];
      syschk_backup_check(session, sizeof session);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.output.find(c.printed), std::string::npos) << r.output;
  }
}

// ---- Installed memory ----

long g_pages = 0;
long fake_pages() { return g_pages; }
long fake_page_size() { return 1; }

TEST_F(SyscheckTest, MemoryBelowMinimumMarksCpuLed) {
  struct Case {
    long bytes;
    BOOL show;
    BOOL result;
    bool marked;
    const char* printed;
  };
  const Case cases[] = {
      {49999999, FALSE, FALSE, true, "********* Insufficient installed memory (49999999 bytes) **************"},
      {50000000, FALSE, TRUE, false, ""},
      {1000, TRUE, TRUE, false, "installed memory 1000 bytes "},
      // 4 GB and more: the real amount, not the 32-bit figure's 4294967295.
      {4294967296L, TRUE, TRUE, false, "installed memory 4294967296 bytes "},
      {25274527744L, TRUE, TRUE, false, "installed memory 25274527744 bytes "},
      {25274527744L, FALSE, TRUE, false, ""},
  };
  for (const Case& c : cases) {
    g_pages = c.bytes;
    etslink_mem.phys_pages = fake_pages;
    etslink_mem.avphys_pages = fake_pages;
    etslink_mem.page_size = fake_page_size;
    auto r = run_in_child([&] {
      BOOL result = syschk_get_memory(c.show);
      printf("\nresult=%u led=%d,%u,%u update=%d,%u\n", result, option_standin_log.cpuled_user,
             option_standin_log.cpuled_colour1, option_standin_log.cpuled_colour2,
             option_standin_log.cpuled_update_user, option_standin_log.cpuled_flag);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.output.find(std::string("result=") + (c.result ? "1" : "0")), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.marked ? "led=1,3,2 update=1,0" : "led=-1,0,0 update=-1,0"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(c.printed), std::string::npos) << r.output;
  }
}

// ---- Web console marker ----

TEST_F(SyscheckTest, WebConsoleMarker) {
  struct Case {
    bool marker;
    DWORD transfer;
    DWORD expected_transfer;
    WORD expected_version;
    const char* printed;
  };
  const Case cases[] = {
      {true, CFGT_WBN, CFGT_WBN, 201, "Config share from Webserver disabled "},
      {true, 0, CFGT_WBC, 201, "Config share from Webserver enabled "},
      {true, CFGT_BKP, CFGT_BKP | CFGT_WBC, 201, "Version 2 Webserver is enabled "},
      {false, 0, 0, 0, ""},
  };
  const std::string marker = dir_.path() + "/root/QMXSYS/WINDEX.HTML";
  for (const Case& c : cases) {
    if (c.marker)
      std::ofstream(marker) << "<html>";
    else
      unlink(marker.c_str());
    auto r = run_in_child([&] {
      system_hooks.webserver_enable_set(FALSE);
      cfg_transfer_enable = c.transfer;
      syschk_get_webserver_enable(TRUE);
      printf("\nweb=%u version=%u transfer=%u\n", webserver_enable_written(), webserver_version,
             static_cast<unsigned>(cfg_transfer_enable));
    });
    ASSERT_TRUE(r.exited);
    char expected[64];
    snprintf(expected, sizeof expected, "web=%u version=%u transfer=%u", c.marker ? 1u : 0u, c.expected_version,
             static_cast<unsigned>(c.expected_transfer));
    EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.printed), std::string::npos) << r.output;
  }
}

// ---- Disk space ----

TEST_F(SyscheckTest, DiskSpaceOfTheConfigurationFolder) {
  snprintf(fileuser_cfg_path, sizeof fileuser_cfg_path, "%s", dir_.path().c_str());
  DWORD free = 0, total = 0, bsize = 0;
  syschk_get_disk_space2(&free, &total, &bsize);
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);
  EXPECT_GE(bsize, 4096u);
  snprintf(fileuser_cfg_path, sizeof fileuser_cfg_path, "%s/none", dir_.path().c_str());
  free = total = bsize = 7;
  syschk_get_disk_space2(&free, &total, &bsize);
  EXPECT_EQ(free, 0u);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(bsize, 0u);
  fileuser_cfg_path[0] = '\0';
}

TEST_F(SyscheckTest, SystemCheckRunsItsThreeSteps) {
  std::ofstream(dir_.path() + "/root/QMXSYS/WINDEX.HTML") << "x";
  auto r = run_in_child([] {
    debug_flag[SYSCHK_DEBUG_FLAG] = TRUE;
    system_check();
  });
  ASSERT_TRUE(r.exited);
  EXPECT_NE(r.output.find("Free disk space: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("installed memory "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Version 2 Webserver is enabled "), std::string::npos) << r.output;
}

TEST_F(SyscheckTest, StatusQueriesStayFalse) {
  EXPECT_FALSE(syschk_error_status());
  EXPECT_FALSE(syschk_fatal_status());
}

// ---- Second console ----

TEST_F(SyscheckTest, SecondConsoleOpensItsSocketOnlyWhenEnabled) {
  console2_setup();
  EXPECT_EQ(option_standin_log.qmvnet_server_user, -1);
  console2_enable = TRUE;
  console2_setup();
  EXPECT_EQ(option_standin_log.qmvnet_server_user, 1);
  console2_enable = FALSE;
}

}  // namespace

}  // namespace QMX_UNITY_ID
