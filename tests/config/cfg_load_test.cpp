// Loading the stored configuration: replay order, damaged records and files, the
// readers, and the persistence of fast and secure saving across a killed process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "config/cfg_damaged.h"
#include "store_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::cfgtest;

namespace cfgtest {
namespace {

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class CfgLoadTest : public StoreTest {
 protected:
  static void store(WORD mtype, const std::string& text) {
    cfg_store(mtype, text.data(), static_cast<WORD>(text.size()), CFG_SRC_CONSOLE);
  }
  // Handler calls of a row, their contents cut at the record text's size.
  static std::vector<std::string> replayed(int row) {
    std::vector<std::string> out;
    for (const HandlerCall& c : handler_calls())
      if (c.row == row) out.push_back(c.content);
    return out;
  }
};

TEST_F(CfgLoadTest, ReplaysInChainOrderWithSourceOneAndPriority128) {
  store(DI, di_text("10.0.0.1"));
  store(VC, std::string("VAR1\0value", 10));
  store(DR, dr_text("R1"));
  store(SD, sd_text(1));
  drain();
  cfg_files_close();
  handler_calls().clear();
  ASSERT_TRUE(cfg_setup());
  std::vector<int> rows;
  for (const HandlerCall& c : handler_calls()) {
    rows.push_back(c.row);
    EXPECT_EQ(c.source, CFG_SRC_LOAD);
    EXPECT_EQ(c.priority, 128);
    EXPECT_EQ(c.content_length, message_type[c.row].message_length);
  }
  // AI has no record (its file is made empty); DI, VC, DR, SD in chain 0, VC again.
  EXPECT_EQ(rows, (std::vector<int>{DI, VC, DR, SD, VC}));
  EXPECT_EQ(replayed(DR)[0], padded(dr_text("R1"), message_type[DR].message_length));
  EXPECT_FALSE(sleeps().empty());
  EXPECT_TRUE(std::all_of(sleeps().begin(), sleeps().end(), [](DWORD ms) { return ms == 250; }));
}

TEST_F(CfgLoadTest, PausesAfterRecordOneAndEveryFiftieth) {
  for (int i = 0; i < 120; i++) store(SD, sd_text(i));
  drain();
  cfg_files_close();
  ASSERT_TRUE(cfg_setup());
  sleeps().clear();
  handler_calls().clear();
  ASSERT_TRUE(cfg_setup_one_file(SD, 1, CFG_ROOT, CFG_ROOT, nullptr, 0xFFFF));
  // SD's file holds 120 records: pauses after records 1, 51, 101.
  ASSERT_EQ(dr_image().recs.size() > 0, true);
  EXPECT_EQ(image(SD).recs.size(), 120u);
  EXPECT_EQ(sleeps(), (std::vector<DWORD>{250, 250, 250}));
  EXPECT_EQ(replayed(SD).size(), 120u);
}

TEST_F(CfgLoadTest, BadTextCrcFreesThatRecordOnly) {
  for (int i = 0; i < 3; i++) store(DR, dr_text("R" + std::to_string(i)));
  drain();
  cfg_files_close();
  std::string bytes = read_bytes(cfg_path("DR.CFG"));
  const size_t rec = 20 + message_type[DR].message_length;
  bytes[16 + rec + 20 + 27] ^= 0x01;  // a byte of record 1's name
  bytes[16 + 2 * rec + 20 + 27] ^= 0x01;  // and of record 2's
  write_bytes(cfg_path("DR.CFG"), bytes);
  const std::string out = captured([] { ASSERT_TRUE(cfg_setup()); });
  EXPECT_NE(out.find("file record crc error"), std::string::npos);
  EXPECT_EQ(replayed(DR).size(), 1u);
  // The file as found is kept, once, before the first record is overwritten.
  const std::vector<std::string> copies = cfg_damaged_copies("DR.CFG");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_bytes(copies[0]), bytes);
  EXPECT_EQ(count_of(out, "record file DR.CFG damaged (record 1 fails its CRC): copy kept as " + copies[0]), 1u) << out;
  EXPECT_EQ(count_of(out, "record file"), 1u) << out;
  const FileImage img = dr_image();
  EXPECT_EQ(img.recs[1].used, 0);
  EXPECT_EQ(img.recs[1].text, std::string(message_type[DR].message_length, '\x99'));
  EXPECT_EQ(img.used, 1);
  // The freed number is handed out first.
  store(DR, dr_text("R9"));
  drain();
  cfg_files_close();
  EXPECT_EQ(dr_image().recs[1].text.substr(26, 2), "R9");
}

TEST_F(CfgLoadTest, OldVersionRootFileDeletedAndMadeAnew) {
  FileImage before = dr_image();
  std::string bytes = read_bytes(cfg_path("DR.CFG"));
  bytes[8] = 1;  // version 1
  const uint16_t crc = arc(bytes, 0, 14);
  bytes[14] = static_cast<char>(crc & 0xFF);
  bytes[15] = static_cast<char>(crc >> 8);
  write_bytes(cfg_path("DR.CFG"), bytes);
  const std::string out = captured([] { ASSERT_TRUE(cfg_setup()); });
  EXPECT_NE(out.find("Old version file DR.CFG deleted: Please reload configuration "), std::string::npos);
  const std::vector<std::string> copies = cfg_damaged_copies("DR.CFG");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_bytes(copies[0]), bytes);
  EXPECT_NE(out.find("record file DR.CFG damaged (a record file of another version): copy kept as " + copies[0]),
            std::string::npos)
      << out;
  const FileImage img = dr_image();
  EXPECT_EQ(img.version, 3);
  EXPECT_EQ(img.recs.size(), message_type[DR].block_size);
}

// A record file overwritten by other bytes (or cut short) is kept as found before the
// load deletes it and makes it anew; at most CFG_DAMAGED_KEEP copies stay, the oldest
// going first, and each copy is a new file.
TEST_F(CfgLoadTest, DamagedFileIsKeptBeforeItIsMadeAnewAndCopiesStayBounded) {
  struct Damage {
    const char* what;
    std::string bytes;
  };
  std::string noise(176, '\0');
  for (size_t i = 0; i < noise.size(); i++) noise[i] = static_cast<char>((i * 131 + 7) % 251);
  const Damage cases[] = {
      {"random bytes", noise},
      {"cut inside the header", read_bytes(cfg_path("DR.CFG")).substr(0, 9)},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    clear_folders();
    ASSERT_NO_FATAL_FAILURE(load());
    std::vector<std::string> written;
    for (int round = 0; round < CFG_DAMAGED_KEEP + 2; round++) {
      const std::string bytes = d.bytes + static_cast<char>('a' + round);
      write_bytes(cfg_path("DR.CFG"), bytes);
      written.push_back(bytes);
      const std::string out = captured([] { ASSERT_TRUE(cfg_setup()); });
      const std::vector<std::string> copies = cfg_damaged_copies("DR.CFG");
      ASSERT_EQ(copies.size(), std::min<size_t>(round + 1, CFG_DAMAGED_KEEP));
      EXPECT_EQ(read_bytes(copies.back()), bytes);
      EXPECT_EQ(count_of(out, "record file DR.CFG damaged ("), 1u) << out;
      EXPECT_NE(out.find("): copy kept as " + copies.back()), std::string::npos) << out;
      // The file is made anew and loads empty.
      const FileImage img = dr_image();
      EXPECT_TRUE(img.crc_ok);
      EXPECT_EQ(img.used, 0);
    }
    // The oldest two went; the five newest stay, in order.
    const std::vector<std::string> copies = cfg_damaged_copies("DR.CFG");
    ASSERT_EQ(copies.size(), static_cast<size_t>(CFG_DAMAGED_KEEP));
    for (size_t i = 0; i < copies.size(); i++) EXPECT_EQ(read_bytes(copies[i]), written[i + 2]);
  }
}

// A sound file loads without a copy or a report.
TEST_F(CfgLoadTest, SoundFileLeavesNoCopy) {
  store(DR, dr_text("R1"));
  drain();
  cfg_files_close();
  const std::string out = captured([] { ASSERT_TRUE(cfg_setup()); });
  EXPECT_TRUE(cfg_damaged_copies("DR.CFG").empty());
  EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
}

// With fast saving the file stays open and its header behind; the record count still
// counts every stored record (the record requests number their replies by it).
TEST_F(CfgLoadTest, RecordNumberCountsRecordsOfAHeldFile) {
  cfg_file_fast_save = TRUE;
  ASSERT_TRUE(cfg_setup());
  for (int i = 0; i < 3; i++) store(DR, dr_text("H" + std::to_string(i)));
  drain();
  EXPECT_EQ(cfg_get_record_number(DR), 3);
  cfg_file_fast_save = FALSE;
  cfg_files_close();
}

// The header counts 10 records while 9 and a part follow (the file was cut short): the
// file as found is kept, then the 9 are loaded and the header rewritten with what was
// found.
TEST_F(CfgLoadTest, HeaderCountingMoreRecordsThanPresentKeepsThem) {
  cfg_file_fast_save = FALSE;
  for (int i = 0; i < 10; i++) store(DR, dr_text("R" + std::to_string(i)));
  drain();
  std::string bytes = read_bytes(cfg_path("DR.CFG"));
  const size_t rec = 20 + message_type[DR].message_length;
  const FileImage full = dr_image();
  ASSERT_EQ(full.used + full.unused, 10);
  bytes.resize(16 + 9 * rec + rec / 2);  // 9 records and a partial tenth
  write_bytes(cfg_path("DR.CFG"), bytes);
  const std::string out = captured([] { ASSERT_TRUE(cfg_setup()); });
  EXPECT_NE(out.find("used/unused error"), std::string::npos);
  EXPECT_EQ(replayed(DR).size(), 9u);
  const FileImage img = dr_image();
  EXPECT_EQ(img.recs.size(), 9u);
  EXPECT_EQ(img.used, 9);
  EXPECT_EQ(img.unused, 0);
  EXPECT_TRUE(img.crc_ok);
  EXPECT_EQ(img.length, 16 + 9 * rec);
  const std::vector<std::string> copies = cfg_damaged_copies("DR.CFG");
  ASSERT_EQ(copies.size(), 1u) << out;
  EXPECT_EQ(read_bytes(copies[0]), bytes);
}

// The store writes a file's records before the header that counts them, so a process
// ended at any point leaves at least the counted records, perhaps with uncounted whole
// or partial records after them: such a file is repaired quietly. A file holding fewer
// whole records than its header counts lost records that were stored (a copy that
// ended early, a full disk, a cut transfer): it is kept as found and named before the
// repair cuts it to what is left.
// How a case changes a sound file of three used records and one free one (DR grows by
// two records, so four slots are counted).
enum class Shape { CutInsideUsed, CutAtUsedBoundary, CutInsideFree, PartialBeyond, WholeBeyond, WholeAndPartialBeyond };

struct LengthCase {
  const char* name;
  Shape shape;
  bool kept;          // a copy of the file as found is made and named
  size_t whole;       // whole records in the file as found
  uint16_t used;      // header counts after the load
  uint16_t unused;
  size_t replayed;    // records handed to the handler
};

const LengthCase kLengthCases[] = {
    {"CutInsideAUsedRecord", Shape::CutInsideUsed, true, 2, 2, 0, 2},
    {"CutAtAUsedRecordsStart", Shape::CutAtUsedBoundary, true, 2, 2, 0, 2},
    {"CutInsideTheFreeRecord", Shape::CutInsideFree, true, 3, 3, 0, 3},
    {"PartialRecordBeyondTheCounted", Shape::PartialBeyond, false, 4, 3, 1, 3},
    {"UncountedWholeRecordAppended", Shape::WholeBeyond, false, 5, 3, 2, 3},
    {"UncountedWholeAndPartialAppended", Shape::WholeAndPartialBeyond, false, 5, 3, 2, 3},
};

class CfgLoadLengthCases : public CfgLoadTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(CfgLoadLengthCases, FewerWholeRecordsThanCountedAreKeptBeforeTheRepair) {
  const LengthCase& c = GetParam();
  cfg_file_fast_save = FALSE;
  for (int i = 0; i < 3; i++) store(DR, dr_text("R" + std::to_string(i)));
  drain();
  cfg_files_close();
  const FileImage sound = dr_image();
  ASSERT_EQ(sound.used, 3);
  ASSERT_EQ(sound.unused, 1);
  ASSERT_EQ(sound.recs.size(), 4u);
  ASSERT_EQ(sound.recs[3].used, 0);
  const size_t rec = 20 + message_type[DR].message_length;
  std::string bytes = read_bytes(cfg_path("DR.CFG"));
  ASSERT_EQ(bytes.size(), 16 + 4 * rec);
  // A whole free record as growth appends it: the file's own free one.
  const std::string free_record = bytes.substr(16 + 3 * rec, rec);
  switch (c.shape) {
    case Shape::CutInsideUsed: bytes.resize(16 + 2 * rec + rec / 2); break;
    case Shape::CutAtUsedBoundary: bytes.resize(16 + 2 * rec); break;
    case Shape::CutInsideFree: bytes.resize(16 + 3 * rec + 7); break;
    case Shape::PartialBeyond: bytes += free_record.substr(0, rec / 3); break;
    case Shape::WholeBeyond: bytes += free_record; break;
    case Shape::WholeAndPartialBeyond: bytes += free_record + free_record.substr(0, 5); break;
  }
  ASSERT_EQ((bytes.size() - 16) / rec, c.whole);
  write_bytes(cfg_path("DR.CFG"), bytes);
  handler_calls().clear();

  const std::string out = captured([] { ASSERT_TRUE(cfg_setup()); });

  const std::vector<std::string> copies = cfg_damaged_copies("DR.CFG");
  if (c.kept) {
    ASSERT_EQ(copies.size(), 1u) << out;
    EXPECT_EQ(read_bytes(copies[0]), bytes);
    const std::string line = "record file DR.CFG damaged (it holds " + std::to_string(c.whole) +
                             " whole records of the 4 its header counts): copy kept as " + copies[0];
    EXPECT_EQ(count_of(out, line), 1u) << out;
  } else {
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
  }
  EXPECT_EQ(count_of(out, "record file DR.CFG damaged ("), c.kept ? 1u : 0u) << out;
  // Repaired either way: what is left whole is loaded and counted.
  size_t replayed = 0;
  for (const HandlerCall& h : handler_calls()) replayed += h.row == DR;
  EXPECT_EQ(replayed, c.replayed);
  const FileImage img = dr_image();
  EXPECT_TRUE(img.crc_ok);
  EXPECT_EQ(img.used, c.used);
  EXPECT_EQ(img.unused, c.unused);
  EXPECT_EQ(img.length, 16 + (c.used + c.unused) * rec);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CfgLoadLengthCases, ::testing::ValuesIn(kLengthCases),
                         [](const ::testing::TestParamInfo<LengthCase>& i) { return std::string(i.param.name); });

// A second load of the repaired file finds it sound: the copy is made once, for the
// file as it was found.
TEST_F(CfgLoadTest, FileCutShortIsKeptOnceAndItsRepairLoadsWithoutAnotherCopy) {
  cfg_file_fast_save = FALSE;
  for (int i = 0; i < 3; i++) store(DR, dr_text("S" + std::to_string(i)));
  drain();
  cfg_files_close();
  const size_t rec = 20 + message_type[DR].message_length;
  std::string bytes = read_bytes(cfg_path("DR.CFG"));
  bytes.resize(16 + rec + 11);
  write_bytes(cfg_path("DR.CFG"), bytes);
  ASSERT_TRUE(cfg_setup());
  ASSERT_EQ(cfg_damaged_copies("DR.CFG").size(), 1u);
  const std::string out = captured([] { ASSERT_TRUE(cfg_setup()); });
  EXPECT_EQ(cfg_damaged_copies("DR.CFG").size(), 1u);
  EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
  EXPECT_EQ(dr_image().used, 1);
}

TEST_F(CfgLoadTest, ReadersSeePendingDeletionAndScanStopsAtUnwritten) {
  store(DR, dr_text("R1"));
  store(DR, dr_text("R2"));
  drain();
  char buf[508] = {};
  EXPECT_TRUE(cfg_read(DR, key_text(DR, dr_text("R1")).c_str(), buf, sizeof buf));
  EXPECT_EQ(std::string(buf + 26, 2), "R1");
  cfg_delete(DR, dr_text("R1").data(), static_cast<WORD>(dr_text("R1").size()));
  EXPECT_FALSE(cfg_read(DR, key_text(DR, dr_text("R1")).c_str(), buf, sizeof buf)) << "deletion pending";
  drain();
  WORD length = 0;
  ASSERT_TRUE(cfg_read2(DR, 1, buf, sizeof buf, &length));
  EXPECT_EQ(std::string(buf, 2), "DR");
  EXPECT_EQ(length, dr_text("R2").size() + 2);
  // A key entered but not yet written ends a scan.
  store(DR, dr_text("R3"));
  HASHSCAN_WKSPC w{};
  MEMIDX no = 0;
  int seen = 0;
  for (BOOL first = TRUE; cfgsave_scan(DR, first, &w, &no, buf, sizeof buf, &length); first = FALSE) seen++;
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(no, CFG_RECORD_UNWRITTEN);
  drain();
}

// ---- Persistence across a killed process ----

enum class Kill { AfterAppends, AfterRead, AfterDelete, AfterExpand };

struct PersistCase {
  const char* name;
  Kill when;
  BOOL fast;
};

class CfgPersistTest : public StoreTest, public ::testing::WithParamInterface<PersistCase> {};

// The child stores records as the buffer task does and tells the parent through the
// pipe when it is at the point of the case; the parent kills it there (SIGKILL: no
// close, no exit handlers) and loads the folder itself.
TEST_P(CfgPersistTest, EveryStoredRecordSurvivesSigkill) {
  const PersistCase& c = GetParam();
  std::vector<std::string> kept;  // DR records that must survive
  for (int i = 0; i < 12; i++) kept.push_back(dr_text("K" + std::to_string(i)));
  const std::string deleted = kept[3];
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    cfg_file_fast_save = c.fast;
    cfg_setup_thid = GetCurrentThreadId_raw();
    auto put = [](const std::string& t) {
      char buf[CFG_WORK_BUFFER_SIZE] = {};
      memcpy(buf, t.data(), t.size());
      cfg_update_msg_header_info(DR, buf, static_cast<WORD>(t.size()), CFG_SRC_CONSOLE);
      cfg_store_local_execute(DR, buf, static_cast<WORD>(t.size()), CFG_SRC_CONSOLE);
    };
    for (int i = 0; i < 6; i++) put(kept[i]);
    char buf[508];
    if (c.when == Kill::AfterRead) cfg_read(DR, key_text(DR, kept[0]).c_str(), buf, sizeof buf);
    if (c.when == Kill::AfterDelete) {
      cfg_delete_msg_header_info(DR, deleted.data(), static_cast<WORD>(deleted.size()));
      cfg_delete_local_execute(DR, deleted.data(), static_cast<WORD>(deleted.size()));
      for (int i = 6; i < 12; i++) put(kept[i]);
    }
    if (c.when == Kill::AfterExpand) cfg_file_expand(0, DR, 4);
    if (write(fds[1], "k", 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  close(fds[1]);
  char k = 0;
  ASSERT_EQ(read(fds[0], &k, 1), 1);
  close(fds[0]);
  kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFSIGNALED(st));

  // Forget the parent's own held state: only the files count.
  for (auto& ctrl : cfg_file_ctrl) ctrl.fd = nullptr;
  const size_t expected = c.when == Kill::AfterDelete ? 11 : 6;
  ASSERT_TRUE(cfg_setup());
  const std::vector<std::string> got = [] {
    std::vector<std::string> v;
    for (const HandlerCall& h : handler_calls())
      if (h.row == DR) v.push_back(h.content);
    return v;
  }();
  EXPECT_EQ(got.size(), expected);
  for (size_t i = 0; i < (c.when == Kill::AfterDelete ? 12u : 6u); i++) {
    const std::string want = padded(kept[i], message_type[DR].message_length);
    const bool present = std::find(got.begin(), got.end(), want) != got.end();
    EXPECT_EQ(present, !(c.when == Kill::AfterDelete && i == 3)) << i;
  }
  EXPECT_TRUE(cfg_file_exists("DR.CFG"));
  const FileImage img = dr_image();
  EXPECT_TRUE(img.crc_ok);
  EXPECT_EQ(img.used, expected);
  EXPECT_EQ(static_cast<size_t>(img.used + img.unused), img.recs.size());
  EXPECT_EQ(img.length, 16 + img.recs.size() * (20 + message_type[DR].message_length));
  // Records are written before the header that counts them: a kill never leaves fewer
  // records than counted, so the load keeps no copy of a file it left.
  EXPECT_TRUE(cfg_damaged_copies("DR.CFG").empty());
}

const PersistCase kPersistCases[] = {
    {"FastAfterAppends", Kill::AfterAppends, TRUE},  {"FastAfterRead", Kill::AfterRead, TRUE},
    {"FastAfterDelete", Kill::AfterDelete, TRUE},    {"FastAfterExpand", Kill::AfterExpand, TRUE},
    {"SecureAfterAppends", Kill::AfterAppends, FALSE}, {"SecureAfterRead", Kill::AfterRead, FALSE},
    {"SecureAfterDelete", Kill::AfterDelete, FALSE}, {"SecureAfterExpand", Kill::AfterExpand, FALSE},
};
INSTANTIATE_TEST_SUITE_P(Kill9, CfgPersistTest, ::testing::ValuesIn(kPersistCases),
                         [](const ::testing::TestParamInfo<PersistCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace cfgtest

}  // namespace QMX_UNITY_ID
