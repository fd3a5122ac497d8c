// Format check and conversion, web configuration sets, file maintenance and the
// identity file.
#include <sys/stat.h>

#include "config/cfg_maint.h"
#include "config/qmxstate.h"
#include "platform/sysport.h"
#include "store_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::cfgtest;

namespace cfgtest {
namespace {

// A record file of version 1 (12-byte record headers) built by the test itself.
std::string old_file(const char* name, uint16_t version, WORD area, const std::vector<std::string>& texts,
                     int free_slots = 0) {
  std::string b(16, '\0');
  memcpy(b.data(), name, strlen(name));
  auto put16 = [](std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
  };
  put16(b, 8, version);
  put16(b, 10, static_cast<uint16_t>(texts.size()));
  put16(b, 12, static_cast<uint16_t>(free_slots));
  put16(b, 14, arc(b, 0, 14));
  auto record = [&](bool used, const std::string& text) {
    std::string h(12, '\0');
    std::string t = used ? text : std::string(area, '\x55');
    const std::string stored = t;
    t.resize(area, used ? '\xAA' : '\x55');  // old files left other bytes after the text
    put16(h, 0, used ? 1 : 0);
    put16(h, 2, 0xFFFF);
    put16(h, 4, 0xFFFF);
    put16(h, 6, static_cast<uint16_t>(used ? text.size() : area));
    put16(h, 8, arc(t, 0, area));
    put16(h, 10, arc(h, 0, 10));
    b += h + t;
  };
  for (const auto& t : texts) record(true, t);
  for (int i = 0; i < free_slots; i++) record(false, "");
  return b;
}

class CfgConvertTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    web_server_status = 1;
  }
};

TEST_F(CfgConvertTest, Version1FileBecomesVersion3) {
  const WORD area = message_type[DR].message_length;
  write_bytes(cfg_path("DR.CFG"), old_file("KMDR", 1, area, {dr_text("A"), dr_text("B")}, 1));
  cfg_file_format_check();
  EXPECT_EQ(web_get_web_server_status(), 1);
  EXPECT_FALSE(cfg_file_exists("tmp_DR.CFG"));
  const FileImage img = dr_image();
  EXPECT_EQ(img.version, 3);
  EXPECT_TRUE(img.crc_ok);
  ASSERT_EQ(img.recs.size(), 3u);
  const char* names[] = {"A", "B"};
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(img.recs[i].text, padded(dr_text(names[i]), area)) << "text kept, NUL padding";
    EXPECT_EQ(img.recs[i].record_no(), i);
    EXPECT_EQ(img.recs[i].info.substr(2, 2), "\xFF\xFF");
    EXPECT_TRUE(img.recs[i].header_crc_ok && img.recs[i].text_crc_ok);
  }
  EXPECT_EQ(img.recs[2].used, 0);
  ASSERT_TRUE(cfg_setup());
  EXPECT_EQ(std::count_if(handler_calls().begin(), handler_calls().end(), [](auto& c) { return c.row == DR; }), 2);
}

TEST_F(CfgConvertTest, DamagedRecordLeavesFileUntouched) {
  const WORD area = message_type[DR].message_length;
  std::string bytes = old_file("KMDR", 1, area, {dr_text("A"), dr_text("B")});
  bytes[16 + 12 + area + 12 + 27] ^= 1;
  write_bytes(cfg_path("DR.CFG"), bytes);
  const std::string out = captured([] { cfg_file_format_check(); });
  EXPECT_NE(out.find("cfg_file_format_check: err=1: webserver disabled (file DR.CFG) "), std::string::npos);
  EXPECT_EQ(web_get_web_server_status(), 0);
  EXPECT_EQ(read_bytes(cfg_path("DR.CFG")), bytes);
  EXPECT_FALSE(cfg_file_exists("tmp_DR.CFG"));
}

TEST_F(CfgConvertTest, FastSavedFileWithStaleHeaderCountsAsSound) {
  for (int i = 0; i < 5; i++) cfg_store(DR, dr_text("R" + std::to_string(i)).data(), 27 + 2, CFG_SRC_CONSOLE);
  drain();
  // Files held, headers stale: what a crash leaves.
  const std::string bytes = read_bytes(cfg_path("DR.CFG"));
  for (auto& ctrl : cfg_file_ctrl)
    if (ctrl.fd) fclose(ctrl.fd), ctrl.fd = nullptr;
  cfg_file_format_check();
  EXPECT_EQ(web_get_web_server_status(), 1);
  EXPECT_EQ(read_bytes(cfg_path("DR.CFG")), bytes);
}

// NP.ID of an older layout: the web accounts with a second string gain the newer
// fields (06 00 for version 2; 18 x FF, 06, 06 00 for version 1).
struct NpCase {
  uint16_t version;
  WORD old_area;
  std::string tail;
};
TEST_F(CfgConvertTest, NpIdOlderLayoutsGainFields) {
  const NpCase cases[] = {{2, 94, std::string("\x06\x00", 2)},
                          {1, 75, std::string(18, '\xFF') + std::string("\x06\x06\x00", 3)}};
  for (const NpCase& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string with_second("user\0pass", 9), without("solo", 4);
    write_bytes(sys_path("NP.ID"), old_file("KMNP", c.version, c.old_area, {with_second, without}));
    cfg_file_format_check();
    const FileImage img = read_image(sys_path("NP.ID"), 96);
    EXPECT_EQ(img.version, 4);
    ASSERT_EQ(img.recs.size(), 2u);
    EXPECT_EQ(img.recs[0].length, with_second.size() + c.tail.size());
    EXPECT_EQ(img.recs[0].text, padded(with_second + c.tail, 96));
    EXPECT_EQ(img.recs[1].text, padded(without, 96));
    EXPECT_TRUE(img.recs[0].text_crc_ok && img.recs[0].header_crc_ok);
    EXPECT_FALSE(cfg_file_exists("tmp_NP.ID"));
  }
  // The current layout is left alone; an unknown version is removed.
  const std::string current = read_bytes(sys_path("NP.ID"));
  cfg_file_format_check();
  EXPECT_EQ(read_bytes(sys_path("NP.ID")), current);
  write_bytes(sys_path("NP.ID"), old_file("KMNP", 7, 90, {"x"}));
  cfg_file_format_check();
  EXPECT_FALSE(cfg_file_exists("NP.ID"));
}

TEST_F(CfgConvertTest, SetStoreRemoveAndCopyToRoot) {
  const std::string a = dr_text("SETA"), b = dr_text("SETB");
  cfg_store(DR, a.data(), static_cast<WORD>(a.size()), CFG_SRC_CONSOLE);
  cfg_store(DR, b.data(), static_cast<WORD>(b.size()), CFG_SRC_CONSOLE);
  drain();
  // Root to set 3 (queued storage requests into the set), then set 3 back.
  web_write_config_file(CFG_ROOT, 3, 0);
  drain();
  const std::string set_file = cfg_folder() + "/cfg_3/DR.CFG";
  FileImage img = read_image(set_file, message_type[DR].message_length);
  ASSERT_TRUE(img.present);
  EXPECT_EQ(img.used, 2);
  EXPECT_EQ(img.recs.size(), 2u);
  handler_calls().clear();
  web_write_config_file(3, CFG_ROOT, 0);
  int replayed = 0;
  for (const HandlerCall& c : handler_calls())
    if (c.row == DR) {
      replayed++;
      EXPECT_EQ(c.source, CFG_SRC_WEBSET);
    }
  EXPECT_EQ(replayed, 2);
  // "FFFFFFFF" for set 3 removes its file; the same text for the root is a record.
  EXPECT_TRUE(web_sub_dir_delete(3));
  drain();
  EXPECT_FALSE(cfg_file_exists("c:/cfg_3/DR.CFG"));
  EXPECT_TRUE(cfg_file_exists("DR.CFG"));
  EXPECT_FALSE(web_sub_dir_write(3, 4, 0));
  EXPECT_TRUE(web_sub_dir_write(CFG_ROOT, 2, 5));
}

TEST_F(CfgConvertTest, StoreIntoSetCreatesEmptyHeaderFirst) {
  const std::string a = dr_text("ONE");
  cfg_store(DR, a.data(), static_cast<WORD>(a.size()), CFG_SRC_CONSOLE);
  drain();
  char buf[CFG_WORK_BUFFER_SIZE] = {};
  memcpy(buf, a.data(), a.size());
  ASSERT_TRUE(cfg_store_execute(3, DR, buf, static_cast<WORD>(a.size()), CFG_SRC_WEBSET));
  const FileImage img = read_image(cfg_folder() + "/cfg_3/DR.CFG", message_type[DR].message_length);
  ASSERT_TRUE(img.present);
  EXPECT_EQ(img.name, "KMDR");
  EXPECT_EQ(img.version, 3);
  EXPECT_EQ(img.used, 1);
  EXPECT_TRUE(img.crc_ok);
}

TEST_F(CfgConvertTest, FilesDeleteRemovesDeleteableSetOnly) {
  sleeps().clear();
  cfg_files_delete();
  for (WORD t = 0; t < CFG_MTYPE_COUNT; t++) {
    if (message_type[t].index_length == 0) continue;
    EXPECT_EQ(cfg_file_exists(message_type[t].filename) != FALSE, message_type[t].deleteable == FALSE)
        << message_type[t].filename;
  }
  EXPECT_EQ(rpf_clears(), 1);
  EXPECT_EQ(cfgsave_cfg_file_status, CFGF_DELETED);
  EXPECT_EQ(sleeps(), (std::vector<DWORD>{2000}));
}

TEST_F(CfgConvertTest, LocalIdWriteReadAndDamage) {
  ASSERT_TRUE(cfg_write_local_id("IDA"));
  EXPECT_EQ(read_bytes(sys_path("QMX.ID")),
            hex_bytes("4b4d4149 00000000 0100 0100 0000 214a 0100 ffff ffff 0300 22e6 88bb 494441"));
  char id[8];
  cfg_read_local_id(id, sizeof id);
  EXPECT_STREQ(id, "IDA");
  std::string bytes = read_bytes(sys_path("QMX.ID"));
  bytes[30] = 'B';  // text CRC now wrong
  write_bytes(sys_path("QMX.ID"), bytes);
  const std::string out = captured([&] { cfg_read_local_id(id, sizeof id); });
  EXPECT_STREQ(id, "ID1");
  EXPECT_NE(out.find("Using default local ID (bad ID file)"), std::string::npos);
  DeleteFile("QMX.ID");
  cfg_read_local_id(id, sizeof id);
  EXPECT_STREQ(id, "ID1");
  // Regression: a "QMX.ID" that cannot be made was reported as written.
  ASSERT_EQ(mkdir(sys_path("QMX.ID").c_str(), 0755), 0);
  EXPECT_FALSE(cfg_write_local_id("ID2"));
  rmdir(sys_path("QMX.ID").c_str());
}

TEST_F(CfgConvertTest, DumpsPrintRecords) {
  const std::string a = dr_text("DUMPED");
  cfg_store(DR, a.data(), static_cast<WORD>(a.size()), CFG_SRC_CONSOLE);
  drain();
  const std::string out = captured([] { cfg_file_dump(DR); });
  EXPECT_NE(out.find("dumping cfg_file DR.CFG"), std::string::npos);
  EXPECT_NE(out.find("DUMPED"), std::string::npos);
  EXPECT_EQ(dr_image().used, 1) << "the held counts were written first";
}

}  // namespace
}  // namespace cfgtest

}  // namespace QMX_UNITY_ID
