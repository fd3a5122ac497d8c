// Storing and deleting records: requests, executions, fast and secure saving, each
// case checked by the test's own reader of the record files and in the key table.
#include "platform/crc16.h"
#include "store_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::cfgtest;

namespace cfgtest {
namespace {

// The two kinds of record file: version 3 (DR, key table with record information)
// and version 1 (DI, key table of record numbers).
struct TypeCase {
  WORD mtype;
  std::string (*text)(int n, char tag);
};
std::string dr_n(int n, char tag) { return dr_text("router" + std::to_string(n), tag); }
std::string di_n(int n, char tag) {
  char addr[9];
  snprintf(addr, sizeof addr, "A%07d", n);
  return di_text(addr, std::string(8, tag));
}
const TypeCase kTypes[] = {{DR, dr_n}, {DI, di_n}};

class CfgSaveTest : public StoreTest {
 protected:
  static WORD area(WORD mtype) { return message_type[mtype].message_length; }
  // Checks record slot n: used, length, the text NUL-padded, both CRCs.
  static void expect_record(const FileImage& img, size_t n, WORD mtype, const std::string& text) {
    ASSERT_LT(n, img.recs.size());
    const Rec& r = img.recs[n];
    EXPECT_EQ(r.used, 1);
    EXPECT_EQ(r.length, text.size());
    EXPECT_EQ(r.text, padded(text, area(mtype)));
    EXPECT_TRUE(r.header_crc_ok);
    EXPECT_TRUE(r.text_crc_ok);
    EXPECT_EQ(r.next, 0xFFFF);
    if (mtype == DR) {
      EXPECT_EQ(r.record_no(), n);
    }
  }
  static void expect_free(const FileImage& img, size_t n, BYTE filler) {
    ASSERT_LT(n, img.recs.size());
    EXPECT_EQ(img.recs[n].used, 0);
    EXPECT_EQ(img.recs[n].text, std::string(img.recs[n].text.size(), static_cast<char>(filler)));
    EXPECT_TRUE(img.recs[n].header_crc_ok && img.recs[n].text_crc_ok);
  }
  static void store(WORD mtype, const std::string& text, WORD source = CFG_SRC_CONSOLE) {
    cfg_store(mtype, text.data(), static_cast<WORD>(text.size()), source);
  }
  static void del(WORD mtype, const std::string& text) { cfg_delete(mtype, text.data(), static_cast<WORD>(text.size())); }
};

TEST_F(CfgSaveTest, StoreWritesRecordAndKeyThenCloseWritesCounts) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.mtype);
    const std::string t = c.text(1, 'a');
    store(c.mtype, t);
    EXPECT_EQ(drain(), 2);
    FileImage img = image(c.mtype);
    expect_record(img, 0, c.mtype, t);
    RECORD_INFO_TAG info{};
    ASSERT_TRUE(key_of(c.mtype, t, &info));
    EXPECT_EQ(info.record_no, 0);
    EXPECT_EQ(img.used, 0) << "fast saving: the header waits for the close";
    EXPECT_TRUE(cfg_files_close());
    img = image(c.mtype);
    EXPECT_TRUE(img.crc_ok);
    EXPECT_EQ(img.used, 1);
    EXPECT_EQ(img.used + img.unused, img.recs.size());
  }
}

TEST_F(CfgSaveTest, SameKeyAgainRewritesInPlace) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.mtype);
    store(c.mtype, c.text(1, 'a'));
    drain();
    const std::string again = c.text(1, 'b');
    store(c.mtype, again);
    drain();
    cfg_files_close();
    const FileImage img = image(c.mtype);
    expect_record(img, 0, c.mtype, again);
    EXPECT_EQ(img.used, 1);
  }
}

TEST_F(CfgSaveTest, DeleteFreesRecordAndKey) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.mtype);
    const std::string t = c.text(1, 'a');
    store(c.mtype, t);
    drain();
    del(c.mtype, t);
    drain();
    const FileImage img = image(c.mtype);
    expect_free(img, 0, CFG_FILL_FREED);
    EXPECT_TRUE(img.crc_ok);
    EXPECT_EQ(img.used, 0) << "the held counts were written before the delete's header update";
    RECORD_INFO_TAG info{};
    EXPECT_FALSE(key_of(c.mtype, t, &info));
    char buf[400];
    EXPECT_FALSE(cfg_read(c.mtype, key_text(c.mtype, t).c_str(), buf, sizeof buf));
  }
}

TEST_F(CfgSaveTest, DeleteThenStoreBeforeDrainKeepsTheNumber) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.mtype);
    store(c.mtype, c.text(1, 'a'));
    store(c.mtype, c.text(2, 'a'));
    drain();
    const std::string again = c.text(1, 'z');
    del(c.mtype, again);
    store(c.mtype, again);
    drain();
    cfg_files_close();
    const FileImage img = image(c.mtype);
    expect_record(img, 0, c.mtype, again);
    RECORD_INFO_TAG info{};
    ASSERT_TRUE(key_of(c.mtype, again, &info));
    EXPECT_EQ(info.record_no, 0);
    EXPECT_EQ(info.display, 0);
  }
}

TEST_F(CfgSaveTest, DeleteOfNeverWrittenKeyIsNotFound) {
  debug_flag[CFG_DBG_STORE] = TRUE;
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.mtype);
    const std::string t = c.text(7, 'a');
    if (c.mtype == DR) store(c.mtype, t);  // entered, never written
    del(c.mtype, t);
    std::string out = captured([] { drain(); });
    EXPECT_NE(out.find("(not found)"), std::string::npos);
    RECORD_INFO_TAG info{};
    EXPECT_FALSE(key_of(c.mtype, t, &info));
    const std::string text = t;
    EXPECT_TRUE(cfg_delete_local_execute(c.mtype, text.data(), static_cast<WORD>(text.size())));
    EXPECT_EQ(image(c.mtype).recs[0].used, 0);
  }
  debug_flag[CFG_DBG_STORE] = FALSE;
}

TEST_F(CfgSaveTest, WebDeleteRequestIsDropped) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.mtype);
    const std::string t = c.text(1, 'a');
    store(c.mtype, t);
    drain();
    cfg_files_close();
    const std::string before = read_bytes(c.mtype == DR ? cfg_path("DR.CFG") : sys_path("IP.ID"));
    _cfgbuf_message_store(CFG_ROOT, c.mtype, t.data(), static_cast<WORD>(t.size()), CFG_SRC_WEB, CFG_ACTION_DELETE,
                          QMX_HERE);
    drain();
    cfg_files_close();
    EXPECT_EQ(read_bytes(c.mtype == DR ? cfg_path("DR.CFG") : sys_path("IP.ID")), before);
  }
}

TEST_F(CfgSaveTest, TextOfMessageLengthStoredOneMoreRefused) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.mtype);
    std::string t = c.text(3, 'q');
    t.resize(area(c.mtype), 'q');
    store(c.mtype, t);
    drain();
    cfg_files_close();
    expect_record(image(c.mtype), 0, c.mtype, t);
    std::string longer = c.text(4, 'q');
    longer.resize(area(c.mtype) + 1, 'q');
    char buf[CFG_WORK_BUFFER_SIZE] = {};
    memcpy(buf, longer.data(), longer.size());
    BOOL ok = TRUE;
    const std::string out = captured([&] {
      ok = cfg_store_local_execute(c.mtype, buf, static_cast<WORD>(longer.size()), CFG_SRC_CONSOLE);
    });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Message too long"), std::string::npos);
  }
}

TEST_F(CfgSaveTest, FastAppendAsNinthRecord) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.mtype);
    for (int i = 0; i < 8; i++) store(c.mtype, c.text(i, 'f'));
    drain();
    cfg_files_close();
    FileImage img = image(c.mtype);
    ASSERT_EQ(img.recs.size(), 8u);
    EXPECT_EQ(img.used, 8);
    EXPECT_EQ(img.unused, 0);
    store(c.mtype, c.text(8, 'f'));
    drain();
    EXPECT_EQ(cfg_file_ctrl[c.mtype].used, 9);
    img = image(c.mtype);
    ASSERT_EQ(img.recs.size(), 9u) << "appended as the ninth record";
    expect_record(img, 8, c.mtype, c.text(8, 'f'));
    EXPECT_EQ(img.used, 8) << "header unchanged until the close";
    EXPECT_EQ(img.unused, 0);
    cfg_files_close();
    img = image(c.mtype);
    EXPECT_EQ(img.used, 9);
    EXPECT_TRUE(img.crc_ok);
  }
}

TEST_F(CfgSaveTest, SecureGrowthByBlockFirst) {
  cfg_file_fast_save = FALSE;
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.mtype);
    for (int i = 0; i < 8; i++) store(c.mtype, c.text(i, 's'));
    drain();
    FileImage img = image(c.mtype);
    ASSERT_EQ(img.recs.size(), 8u);
    EXPECT_EQ(img.used, 8) << "secure saving keeps the header current";
    store(c.mtype, c.text(8, 's'));
    drain();
    img = image(c.mtype);
    const WORD block = message_type[c.mtype].block_size;
    EXPECT_EQ(img.recs.size(), 8u + block);
    EXPECT_EQ(img.used, 9);
    EXPECT_EQ(img.unused, block - 1);
    expect_record(img, 8, c.mtype, c.text(8, 's'));
    expect_free(img, 9, CFG_FILL_GROWN);
  }
}

// Regression: a store whose header update failed returned TRUE and left a key (and a
// number taken) for a record the file never got.
size_t fail_header_writes(const void* buffer, size_t count, CFG_FHDL fd) {
  if (count == sizeof(CFG_FILE)) return 0;
  return fwrite(buffer, 1, count, fd);
}

TEST_F(CfgSaveTest, HeaderWriteFailureGivesFalseAndNoKey) {
  cfg_file_fast_save = FALSE;
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(c.mtype);
    const std::string t = c.text(1, 'h');
    cfg_update_msg_header_info(c.mtype, t.data(), static_cast<WORD>(t.size()), CFG_SRC_CONSOLE);
    const WORD free_before = array_available(*message_type[c.mtype].atp_stack);
    cfg_file_write = fail_header_writes;
    char buf[CFG_WORK_BUFFER_SIZE] = {};
    memcpy(buf, t.data(), t.size());
    EXPECT_FALSE(cfg_store_local_execute(c.mtype, buf, static_cast<WORD>(t.size()), CFG_SRC_CONSOLE));
    cfg_file_write = saved_write();
    RECORD_INFO_TAG info{};
    EXPECT_FALSE(key_of(c.mtype, t, &info));
    EXPECT_EQ(array_available(*message_type[c.mtype].atp_stack), free_before) << "the number went back";
    const FileImage img = image(c.mtype);
    EXPECT_EQ(img.used, 0);
    EXPECT_EQ(img.recs[0].used, 0);
  }
}

// A request that changes the key table while an execution works on the file (here:
// during the growth of a secure store) leaves the entry the execution found holding
// another key. The execution enters its own key again and leaves the other one as the
// request made it.
std::string g_pending, g_other;
size_t swap_keys_during_growth(const void* buffer, size_t count, CFG_FHDL fd) {
  if (!g_pending.empty()) {
    cfg_delete_msg_header_info(DR, g_pending.data(), static_cast<WORD>(g_pending.size()));
    cfg_update_msg_header_info(DR, g_other.data(), static_cast<WORD>(g_other.size()), CFG_SRC_CONSOLE);
    g_pending.clear();
  }
  return fwrite(buffer, 1, count, fd);
}

TEST_F(CfgSaveTest, KeyTableChangedDuringTheWriteKeepsBothKeys) {
  cfg_file_fast_save = FALSE;
  for (int i = 0; i < 8; i++) store(DR, dr_n(i, 's'));
  drain();
  const std::string t = dr_n(8, 's');
  g_other = dr_n(9, 'o');
  cfg_update_msg_header_info(DR, t.data(), static_cast<WORD>(t.size()), CFG_SRC_CONSOLE);
  g_pending = t;
  cfg_file_write = swap_keys_during_growth;
  char buf[CFG_WORK_BUFFER_SIZE] = {};
  memcpy(buf, t.data(), t.size());
  EXPECT_TRUE(cfg_store_local_execute(DR, buf, static_cast<WORD>(t.size()), CFG_SRC_CONSOLE));
  cfg_file_write = saved_write();
  EXPECT_TRUE(g_pending.empty()) << "the growth wrote through the wrapper";
  RECORD_INFO_TAG info{};
  ASSERT_TRUE(key_of(DR, t, &info));
  EXPECT_EQ(info.record_no, 8);
  EXPECT_EQ(info.display, 0);
  ASSERT_TRUE(key_of(DR, g_other, &info));
  EXPECT_EQ(info.record_no, CFG_RECORD_UNWRITTEN) << "the other key's entry was not written over";
  expect_record(image(DR), 8, DR, t);
}

// The padding's CRC taken eight NULs at a time equals the byte-by-byte CRC over NULs,
// for every run length a record text can leave and start values over the whole range.
TEST(CfgCrcNulRun, EqualsTheByteByByteCrcOverNuls) {
  const std::vector<BYTE> nuls(CFG_WORK_BUFFER_SIZE, 0);
  for (DWORD start = 0; start <= 0xFFFF; start += 251) {
    const WORD crc = static_cast<WORD>(start);
    for (size_t n = 0; n <= nuls.size(); n++)
      ASSERT_EQ(cfg_crc_nul_run(crc, n), _calculate_array_CRC2(nuls.data(), static_cast<int>(n), crc, __LINE__))
          << "start " << crc << " run " << n;
  }
  // A text's CRC continued over its padding is the CRC of the padded text.
  const std::string text = "P1addr7";
  std::vector<BYTE> padded(55, 0);
  memcpy(padded.data(), text.data(), text.size());
  const WORD head = _calculate_array_CRC(padded.data(), static_cast<int>(text.size()), __LINE__);
  EXPECT_EQ(cfg_crc_nul_run(head, padded.size() - text.size()),
            _calculate_array_CRC(padded.data(), static_cast<int>(padded.size()), __LINE__));
}

TEST_F(CfgSaveTest, SourcesThatAreNotStored) {
  // Stores from the load and the other sources listed as not stored are dropped at
  // the request; an execution with such a source writes nothing and is TRUE.
  for (WORD source : {CFG_SRC_STORE, CFG_SRC_LOAD, CFG_SRC_SWITCHER, CFG_SRC_EXTPORT, CFG_SRC_REMOVE, CFG_SRC_TM}) {
    store(DR, dr_n(source, 'n'), source);
    EXPECT_EQ(cfgbuf_storage_queue.start, 0xFFFF) << source;
  }
  const std::string t = dr_n(1, 'n');
  char buf[CFG_WORK_BUFFER_SIZE] = {};
  memcpy(buf, t.data(), t.size());
  EXPECT_TRUE(cfg_store_local_execute(DR, buf, static_cast<WORD>(t.size()), CFG_SRC_SPARE));
  EXPECT_EQ(dr_image().recs[0].used, 0);
}

}  // namespace
}  // namespace cfgtest

}  // namespace QMX_UNITY_ID
