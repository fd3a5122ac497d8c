// Record permissions: the run-length code and the "KMRECPM" files, the permission
// databases (widening, scans, the change queue and its file writes), the "PR" replies
// and the folder helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/cfgbuf.h"
#include "platform/crc16.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "support/debug_capture.h"
#include "web/wapi_console.h"
#include "web/wapi_perm.h"
#include "web/wapi_user.h"
#include "web_store_util.h"

namespace QMX_UNITY_ID {

namespace {

using Bytes = std::vector<BYTE>;
using webtest::in_child;

// Parses blank-separated base-16 tokens, so "A5 06 00" gives the three bytes A5, 06, 00 and ""
// gives an empty vector. A token that is not hex makes std::stoul throw.
Bytes hex(const std::string& text) {
  Bytes b;
  std::istringstream in(text);
  std::string h;
  while (in >> h) b.push_back(static_cast<BYTE>(std::stoul(h, nullptr, 16)));
  return b;
}

// The two halves of a compressed image. Tests also fill it by hand with damaged streams; expand()
// does not look at ok, so that flag only matters for what compress() returns.
struct Streams {
  BOOL ok;
  Bytes code, literal;
};
// l1 and l2 go in as the capacities of the two output buffers and come back as the lengths used.
// They are 16 bits wide: the largest image here, 8192 bytes, asks for 4 x 8192 = 32768, while
// 16384 bytes would wrap the code capacity to 0.
Streams compress(const Bytes& image) {
  const size_t n = image.size();
  std::vector<BUCKET> buckets(n + 2);
  Bytes code(4 * n + 4), literal(n + 1);
  WORD l1 = static_cast<WORD>(4 * n), l2 = static_cast<WORD>(n);
  const BOOL ok = wapi_rpf_compress(buckets.data(), code.data(), &l1, literal.data(), &l2, image.data(),
                                    static_cast<WORD>(n));
  // After a failure the lengths mean nothing, so both streams are emptied rather than showing
  // leftover buffer bytes.
  code.resize(ok ? l1 : 0);
  literal.resize(ok ? l2 : 0);
  return {ok, code, literal};
}
// The return value is the number of bytes expanded, 0 for a refusal, so a refused input shows up
// as an empty vector. A capacity of 0 still gets a one-byte buffer, which keeps data() a usable
// pointer.
Bytes expand(const Streams& s, size_t capacity) {
  Bytes out(capacity ? capacity : 1);
  const WORD n = wapi_rpf_expand(out.data(), static_cast<WORD>(capacity), s.code.data(),
                                 static_cast<WORD>(s.code.size()), s.literal.data(),
                                 static_cast<WORD>(s.literal.size()));
  out.resize(n);
  return out;
}

// A file that cannot be opened reads as an empty string, so a caller that cares compares the size
// or the content.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces what the file held. The stream closes on return, so the bytes are on file before a
// reader under test opens it.
void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace

// The code stream is a list of entries with a 16-bit count, low byte first. A5 lo hi takes that
// many bytes from the literal stream; AA lo hi v repeats v that many times and takes nothing from
// it. "AA 04 00 00 A5 01 00" with literal "05" is therefore four zeros and then 05.
TEST(RecordPermissions, CodecWorkedExamplesBothWays) {
  struct Case {
    const char *image, *code, *literal;
  };
  // The cases pin down when a run gets its own entry. Four leading zeros before 05 do, but two
  // leading zeros before 05 stay in one A5 entry of three, and the three 05 after "05 06" stay in
  // the literal too. "00 00 11 11", made of runs alone, has an empty literal stream.
  const Case cases[] = {
      {"01 00 00 03 00 00", "A5 06 00", "01 00 00 03 00 00"},
      {"FF 00 00 00 00 00 FF 00 00 00 00 00", "A5 01 00 AA 05 00 00 A5 01 00 AA 05 00 00", "FF FF"},
      {"00 00 05", "A5 03 00", "00 00 05"},
      {"00 00 00 00 05", "AA 04 00 00 A5 01 00", "05"},
      {"00 00 11 11", "AA 02 00 00 AA 02 00 11", ""},
      {"05 06 05 05 05", "A5 05 00", "05 06 05 05 05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const Streams s = compress(hex(c.image));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.code, hex(c.code));
    EXPECT_EQ(s.literal, hex(c.literal));
    // Expands the expected streams from the table, not the ones compress() just made, so that an
    // error shared by both directions cannot cancel itself out.
    EXPECT_EQ(expand({TRUE, hex(c.code), hex(c.literal)}, hex(c.image).size()), hex(c.image));
  }
  // 300 is 0x012C, so the count needs both of its bytes: 2C 01.
  const Bytes zeros(300, 0);
  const Streams s = compress(zeros);
  EXPECT_EQ(s.code, hex("AA 2C 01 00"));
  EXPECT_TRUE(s.literal.empty());
  EXPECT_EQ(expand(s, 300), zeros);
  // Short output, a cut entry, an unknown code byte: nothing.
  EXPECT_TRUE(expand(s, 299).empty());
  // The run entry ends before its value byte.
  EXPECT_TRUE(expand({TRUE, hex("AA 2C 01"), {}}, 300).empty());
  // The entry asks for two literal bytes and the stream holds one.
  EXPECT_TRUE(expand({TRUE, hex("A5 02 00"), hex("01")}, 300).empty());
  // The first entry is valid and yields one byte of 07, yet the bad byte 5A after it voids the
  // whole result: there is no partial output.
  EXPECT_TRUE(expand({TRUE, hex("AA 01 00 07 5A"), {}}, 300).empty());
}

// The generator has a fixed seed, so the images are the same on each run and a failing
// size/density pair can be repeated.
TEST(RecordPermissions, RandomImagesRoundTripWithinTheWritersCapacities) {
  std::mt19937 rng(89);
  for (size_t n : {1u, 2u, 3u, 7u, 64u, 1000u, 1024u, 4097u, 8192u}) {
    for (int density : {0, 1, 4, 255}) {
      SCOPED_TRACE(std::to_string(n) + "/" + std::to_string(density));
      Bytes image(n);
      // density is the chance in 256 that a byte is drawn at random; otherwise it is zero. 0 gives
      // one long run and 4 gives rare bytes between long runs. With 255 nearly every byte is
      // drawn, but from the values 0 to 3 only, so short runs still occur.
      for (BYTE& b : image) b = static_cast<BYTE>(rng() % 256 < static_cast<unsigned>(density) ? rng() % 4 : 0);
      const Streams s = compress(image);
      ASSERT_TRUE(s.ok);
      // Four code bytes and one literal byte per image byte are the bounds; the file reader holds
      // a header's stream lengths to the same ones, 24 and 6 for the six-byte image of the next
      // test.
      EXPECT_LE(s.code.size(), 4 * n);
      EXPECT_LE(s.literal.size(), n);
      EXPECT_EQ(expand(s, n), image);
    }
  }
}

TEST(RecordPermissions, FilesWrittenReadAndRefused) {
  in_child([](const std::string& dir) {
    const std::string path = dir + "/DS.BIN";
    // Twenty records need three bytes of value bits followed by three of mask bits, lowest bit
    // first. With start 10, value 01 permits record 10 and mask 03 defines records 10 and 11, so
    // 11 is defined and refused and the other eighteen are undefined.
    const Bytes image = hex("01 00 00 03 00 00");
    ASSERT_TRUE(wapi_record_permission_file_write_execute2(path.c_str(), 10, 20, image.data()));
    const std::string file = read_all(path);
    // 18 header bytes, 2 of header CRC, 2 of file CRC, then 3 of code and 6 of literal: 31.
    ASSERT_EQ(file.size(), 31u);
    const Bytes head(file.begin(), file.begin() + 18);
    // The name with its zero takes bytes 0-7. Five 16-bit fields follow, low byte first: version 1
    // at 8, code length 3 at 10, literal length 6 at 12, start 10 at 14 and count 20 at 16. The
    // damaged copies below are made by these offsets.
    EXPECT_EQ(head, hex("4B 4D 52 45 43 50 4D 00 01 00 03 00 06 00 0A 00 14 00"));
    const WORD hcrc = _calculate_array_CRC(head.data(), 18, __LINE__);
    EXPECT_EQ(static_cast<BYTE>(file[18]), hcrc & 0xFF);
    EXPECT_EQ(static_cast<BYTE>(file[19]), hcrc >> 8);
    const Bytes streams(file.begin() + 22, file.end());
    EXPECT_EQ(streams, hex("A5 06 00 01 00 00 03 00 00"));
    // The file CRC covers the two streams only, not the header. That is why a header can be
    // accepted on its own while the file as a whole is refused.
    const WORD fcrc = _calculate_array_CRC(streams.data(), 9, __LINE__);
    EXPECT_EQ(static_cast<BYTE>(file[20]), fcrc & 0xFF);
    EXPECT_EQ(static_cast<BYTE>(file[21]), fcrc >> 8);
    // A write goes to a ".TMP" neighbour that is renamed over the target, so none may be left
    // after a success.
    EXPECT_FALSE(access((path + ".TMP").c_str(), F_OK) == 0);

    WORD start = 0, count = 0;
    Bytes back(6);
    EXPECT_TRUE(wapi_record_permission_file_header_read(path.c_str(), &start, &count));
    EXPECT_EQ(wapi_record_permission_file_read(path.c_str(), &start, &count, back.data(), 6), 6);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(count, 20);
    EXPECT_EQ(back, image);

    // Header faults: both readers refuse. A header with the right CRC but lengths beyond
    // the range's needs is refused too.
    auto with_header_crc = [](std::string f) {
      // Puts a matching CRC on a damaged header, so that the damaged field itself has to be the
      // reason for the refusal. Without this the CRC check would catch the copy first and the
      // field checks would go untested. f is a copy; the caller's string stays as it was.
      const WORD crc = _calculate_array_CRC(reinterpret_cast<const BYTE*>(f.data()), 18, __LINE__);
      f[18] = static_cast<char>(crc & 0xFF);
      f[19] = static_cast<char>(crc >> 8);
      return f;
    };
    struct Bad {
      const char* what;
      std::string bytes;
    };
    std::string name = file, version = file, hcrc_bad = file, code_long = file, lit_long = file;
    name[1] = 'X';
    version[8] = 2;
    hcrc_bad[18] ^= 1;
    code_long[10] = 25;  // 4 x 6 bytes of code at most
    lit_long[12] = 7;    // 6 literal bytes at most
    // "header crc" goes in without a new CRC because the CRC is its fault. "short" ends at 21
    // bytes, one before the end of the 22 that precede the streams.
    const Bad bad[] = {{"name", with_header_crc(name)},
                       {"version", with_header_crc(version)},
                       {"header crc", hcrc_bad},
                       {"code stream", with_header_crc(code_long)},
                       {"literal stream", with_header_crc(lit_long)},
                       {"short", file.substr(0, 21)}};
    for (const Bad& b : bad) {
      SCOPED_TRACE(b.what);
      write_all(path, b.bytes);
      EXPECT_FALSE(wapi_record_permission_file_header_read(path.c_str(), &start, &count));
      EXPECT_EQ(wapi_record_permission_file_read(path.c_str(), &start, &count, back.data(), 6), 0);
    }
    // A wrong file CRC: the header is accepted, the file is not.
    std::string fcrc_bad = file;
    // One flipped bit in the low byte of the file CRC; header and streams stay intact.
    fcrc_bad[20] ^= 1;
    write_all(path, fcrc_bad);
    EXPECT_TRUE(wapi_record_permission_file_header_read(path.c_str(), &start, &count));
    EXPECT_EQ(wapi_record_permission_file_read(path.c_str(), &start, &count, back.data(), 6), 0);

    // A writer stopped between its write and its rename leaves the old file whole.
    write_all(path, file);
    wapi_rpf_rename = [](const char*, const char*) { return -1; };
    // Differs from the first image, so that any of it reaching the old file would show in the
    // comparisons below.
    const Bytes other = hex("FF 00 00 FF 00 00");
    EXPECT_FALSE(wapi_record_permission_file_write_execute2(path.c_str(), 10, 20, other.data()));
    // Has to be put back before another write, which would otherwise fail too.
    wapi_rpf_rename = rename;
    EXPECT_EQ(read_all(path), file);
    EXPECT_EQ(wapi_record_permission_file_read(path.c_str(), &start, &count, back.data(), 6), 6);
    EXPECT_EQ(back, image);
  });
}

namespace {

// Numbers of the record types that requests name by text: kDR is the one they call "DR". The files
// carry the text as well, as in DR.BIN and DS.BIN.
constexpr WORD kDR = 0, kDS = 9;

// The store and web console on root with users: "adm" (Admin), "op1" and "op2".
bool start_users(const std::string& root) {
  if (!webtest::start_web_store(root)) return false;
  fileuser_permission_path_update();
  wapi_record_permission_directory_setup();
  wapi_install(webtest::recording_send);
  // Stops at the first user that cannot be defined, and the caller's ASSERT then ends the test.
  const bool users = webtest::define_user("adm", "0000", "pw", "Admin") && webtest::define_user("op1", "0000", "pw") &&
                     webtest::define_user("op2", "0000", "pw");
  // Tests count messages from here on, so whatever the set-up sent must not be among them.
  webtest::sent_to_clients().clear();
  return users;
}

// Stores one "DR" record whose name is its last field, zero included. In a fresh store the records
// get consecutive numbers from 0, so R0 is record 0 and R1 record 1; tests that look at bits or
// record numbers depend on storing them in that order. The drain comes before the return so that a
// request made next can find the record by name.
void store_dr(const std::string& name) {
  const std::string r = std::string("10") + "7F000001" + "00000000" + "44" + "004" + "004" + name + '\0';
  _cfg_store(kDR, r.data(), static_cast<WORD>(r.size()), CFG_SRC_CONSOLE, __FILE__, __LINE__);
  webtest::drain();
}

// A "WO" record keyed "W0", as the console stores it.
void store_wo() {
  // The zeros are added as characters; inside one literal the first of them would end the string
  // and the size would be wrong.
  const std::string r = std::string("W0") + '\0' + "x" + '\0';
  _cfg_store(48, r.data(), static_cast<WORD>(r.size()), CFG_SRC_CONSOLE, __FILE__, __LINE__);
  webtest::drain();
}

// Character i stands for record start + i. A '1' in mask says the record is defined, and only then
// does value tell permitted from refused; '0' in both means undefined.
struct Image {
  WORD start = 0, count = 0;
  std::string value, mask;  // one character per record, '1' or '0'
};
// The return value is the length of the value bits in bytes, which is also where the mask bits
// begin in buf. A return of 0 leaves both strings empty. The buffer holds the widest 16-bit range:
// 8192 bytes of value and 8192 of mask.
Image image_of(WORD user, const char* type, WORD mtype, BOOL admin) {
  Image im;
  BYTE buf[16384];
  const WORD a = wapi_record_permssion_database_read(user, type, mtype, admin, &im.start, &im.count, buf, sizeof buf);
  for (WORD i = 0; i < im.count && a; ++i) {
    im.value += ((buf[i / 8] >> (i % 8)) & 1) ? '1' : '0';
    im.mask += ((buf[a + i / 8] >> (i % 8)) & 1) ? '1' : '0';
  }
  return im;
}

// A zero byte as a string of length one, for joining with +; a zero written inside a literal would
// cut the text off there.
const std::string Z(1, '\0');

// The update reply after a saved change.
std::string update(const std::string& user, const std::string& type, const std::string& action,
                   const std::string& record) {
  // Unlike the replies to a request, this one has no "04,part,total" field and carries the user
  // twice. The action is 01 for an Admin grant, 02 for an Admin refusal and 03 for a grant in the
  // user database.
  return "WE" + Z + "00" + Z + "PR" + user + Z + user + Z + type + Z + "DR" + Z + action + "001" + record + "\x04\x03";
}

// Runs the buffer task's deferred calls: the file writes.
int run_writes() {
  // The saves only queue their writes, so no permission file exists until this has run. The count
  // is the number of calls taken from the buffer until it was empty.
  int n = 0;
  while (cfgbuf_ringbuffer_data_get()) ++n;
  return n;
}

}  // namespace

// A database covers the range from its lowest to its highest written record, and the mask tells
// the written ones from the gaps. No record is stored here: these functions work on record numbers
// alone.
TEST(RecordPermissions, DatabasesWidenKeepTheirBitsAndScan) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_users(root));
    const WORD op1 = webtest::user_index("op1");
    ASSERT_TRUE(wapi_record_permssion_database_write_record(op1, "ABC", kDR, 10, TRUE, TRUE));
    ASSERT_TRUE(wapi_record_permssion_database_write_record(op1, "ABC", kDR, 29, TRUE, FALSE));
    ASSERT_TRUE(wapi_record_permssion_database_write_record(op1, "ABC", kDR, 13, TRUE, TRUE));
    Image im = image_of(op1, "ABC", kDR, TRUE);
    EXPECT_EQ(im.start, 10);
    // Records 10 and 29 span 29 - 10 + 1 = 20; 13 lies inside and widens nothing.
    EXPECT_EQ(im.count, 20);
    // A refusal for 40: 10-40, 30-39 undefined.
    ASSERT_TRUE(wapi_record_permssion_database_write_record(op1, "ABC", kDR, 40, TRUE, FALSE));
    im = image_of(op1, "ABC", kDR, TRUE);
    EXPECT_EQ(im.start, 10);
    EXPECT_EQ(im.count, 31);
    // The ones are at 0, 3, 19 and 30: records 10, 13, 29 and 40. In the value string 19 and 30
    // are '0' because those two were refused.
    EXPECT_EQ(im.mask, "1001000000000000000100000000001");
    EXPECT_EQ(im.value, "1001000000000000000000000000000");
    // A grant for 5: 5-40, every bit up by 5.
    ASSERT_TRUE(wapi_record_permssion_database_write_record(op1, "ABC", kDR, 5, TRUE, TRUE));
    im = image_of(op1, "ABC", kDR, TRUE);
    EXPECT_EQ(im.start, 5);
    EXPECT_EQ(im.count, 36);
    // The old positions 0, 3, 19 and 30 are now 5, 8, 24 and 35, and position 0 is the new record
    // 5. Widening downwards has to move value and mask alike, or grants would pass to other
    // records.
    EXPECT_EQ(im.mask, "100001001000000000000000100000000001");
    EXPECT_EQ(im.value, "100001001000000000000000000000000000");
    const MEMIDX db = wapi_record_permission_database_handle(op1, "ABC", kDR, TRUE);
    ASSERT_NE(db, WAPI_RP_NONE);
    // Usage counts defined records (5, 10, 13, 29, 40), not the 36 of the range.
    EXPECT_EQ(wapi_record_permission_database_usage(db), 5);
    // The Admin and the user database of the same user and type are separate, and asking for a
    // handle does not create one.
    EXPECT_EQ(wapi_record_permission_database_handle(op1, "ABC", kDR, FALSE), WAPI_RP_NONE);

    // A scan over mask bits 0 and 3 of a database of its own.
    ASSERT_TRUE(wapi_record_permssion_database_write_record(op1, "SCAN", kDR, 100, FALSE, TRUE));
    ASSERT_TRUE(wapi_record_permssion_database_write_record(op1, "SCAN", kDR, 103, FALSE, FALSE));
    const MEMIDX scan = wapi_record_permission_database_handle(op1, "SCAN", kDR, FALSE);
    // 0xFFFF starts the scan at the beginning. Each call takes the record found last and moves on
    // to the next defined one, so 101 and 102 are skipped; a refused record is still reported,
    // with permitted FALSE. After the last one the scan returns FALSE.
    MEMIDX rec = 0xFFFF;
    char name[120];
    BOOL permitted = FALSE;
    ASSERT_TRUE(wapi_record_permission_database_scan(scan, kDR, &rec, name, sizeof name, &permitted));
    EXPECT_EQ(rec, 100);
    EXPECT_TRUE(permitted);
    ASSERT_TRUE(wapi_record_permission_database_scan(scan, kDR, &rec, name, sizeof name, &permitted));
    EXPECT_EQ(rec, 103);
    EXPECT_FALSE(permitted);
    EXPECT_FALSE(wapi_record_permission_database_scan(scan, kDR, &rec, name, sizeof name, &permitted));

    // Record type names that would leave the permissions folder are refused.
    for (const char* bad : {"../x", "a/b", "a\\b", "..", "a\x01"}) {
      SCOPED_TRACE(bad);
      EXPECT_FALSE(wapi_record_permssion_database_write_record(op1, bad, kDR, 1, TRUE, TRUE));
      char path[120];
      // The path builder refuses the name by itself as well, so a caller that goes to the files
      // without a database is covered too.
      EXPECT_EQ(wapi_record_permission_file_path_and_name(path, sizeof path, op1, bad, kDR, TRUE, TRUE, FALSE), 0);
    }
  });
}

TEST(RecordPermissions, SavesAreQueuedAppliedAndEveryTouchedDatabaseWritten) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_users(root));
    for (const char* n : {"R0", "R1", "R2", "R3", "R4", "R5"}) store_dr(n);
    const WORD op1 = webtest::user_index("op1"), op2 = webtest::user_index("op2");
    // Unknown user, type, record, bad record type: nothing queued.
    wapi_record_permission_save_request(0, "nobody", "ABC", "DR", "R1", TRUE, TRUE);
    wapi_record_permission_save_request(0, "op1", "ABC", "ZZ", "R1", TRUE, TRUE);
    wapi_record_permission_save_request(0, "op1", "ABC", "DR", "R9", TRUE, TRUE);
    wapi_record_permission_save_request(0, "op1", "../x", "DR", "R1", TRUE, TRUE);
    // FALSE means the queue was empty: the four requests were dropped when they were made, not
    // when the queue was applied.
    EXPECT_FALSE(wapi_record_permission_save_execute());
    // One batch touching three databases: each gets its file.
    wapi_record_permission_save_request(0, "op1", "ABC", "DR", "R1", TRUE, TRUE);
    wapi_record_permission_save_request(0, "op2", "ABC", "DR", "R2", TRUE, FALSE);
    wapi_record_permission_save_request(0, "op1", "XYZ", "DR", "R3", FALSE, TRUE);
    EXPECT_TRUE(wapi_record_permission_save_execute());
    // One write per touched database.
    EXPECT_EQ(run_writes(), 3);
    char path[120];
    // The two flags after admin are FALSE, TRUE when a file is looked up after its write, and
    // TRUE, FALSE where a test is about to write one.
    for (const auto& [user, type, admin] : {std::tuple{op1, "ABC", TRUE}, std::tuple{op2, "ABC", TRUE},
                                            std::tuple{op1, "XYZ", FALSE}})
      EXPECT_GT(wapi_record_permission_file_path_and_name(path, sizeof path, user, type, kDR, admin, FALSE, TRUE), 0)
          << user << type;
    // The folder carries the user's index with at least two digits, so index 3 gives User03; ADMN
    // holds the Admin database.
    const std::string file = std::string(fileuser_permissions_path) + "/User" +
                             (op1 < 10 ? "0" : "") + std::to_string(op1) + "/ABC/ADMN/DR.BIN";
    EXPECT_EQ(access(file.c_str(), F_OK), 0) << file;
    // Each applied change told its client: the update reply, byte-exact.
    ASSERT_EQ(webtest::sent_to_clients().size(), 3u);
    EXPECT_EQ(webtest::sent_to_clients()[0].message, update("op1", "ABC", "01", "R1"));
    EXPECT_EQ(webtest::sent_to_clients()[1].message, update("op2", "ABC", "02", "R2"));
    EXPECT_EQ(webtest::sent_to_clients()[2].message, update("op1", "XYZ", "03", "R3"));
  });
}

TEST(RecordPermissions, ASaveLoadsTheStoredFileFirst) {
  // Lives outside both children, so the second finds the files of the first while the databases in
  // memory are gone.
  const qmxtest::TempDir dir;
  // First process: five records saved and written.
  in_child(
      [](const std::string& root) {
        ASSERT_TRUE(start_users(root));
        for (const char* n : {"R0", "R1", "R2", "R3", "R4", "R5"}) store_dr(n);
        for (const char* n : {"R0", "R1", "R2", "R3", "R4"})
          wapi_record_permission_save_request(0, "op1", "ABC", "DR", n, TRUE, TRUE);
        EXPECT_TRUE(wapi_record_permission_save_execute());
        // Five changes to the same database end in a single file write.
        EXPECT_EQ(run_writes(), 1);
      },
      nullptr, dir.path());
  // Second process on the same root: a save before any request keeps all six.
  in_child(
      [](const std::string& root) {
        // No store_dr here: the records come from the store the first process left under the same
        // root.
        ASSERT_TRUE(start_users(root));
        const WORD op1 = webtest::user_index("op1");
        wapi_record_permission_save_request(0, "op1", "ABC", "DR", "R5", TRUE, FALSE);
        EXPECT_TRUE(wapi_record_permission_save_execute());
        EXPECT_EQ(run_writes(), 1);
        const MEMIDX db = wapi_record_permission_database_handle(op1, "ABC", kDR, TRUE);
        // Five loaded from the file plus the new one. A save that did not load first would have
        // written a file with R5 alone and lost the other five.
        EXPECT_EQ(wapi_record_permission_database_usage(db), 6);
        char path[120];
        ASSERT_GT(wapi_record_permission_file_path_and_name(path, sizeof path, op1, "ABC", kDR, TRUE, FALSE, TRUE), 0);
        WORD start = 0, count = 0;
        // Six records fit in one byte of value bits and one of mask bits.
        BYTE image[2];
        EXPECT_EQ(wapi_record_permission_file_read(path, &start, &count, image, 2), 2);
        EXPECT_EQ(count, 6);
        EXPECT_EQ(image[0], 0x1F);  // R0-R4 permitted, R5 refused
        EXPECT_EQ(image[1], 0x3F);  // all six defined
      },
      nullptr, dir.path());
}

// A request for a type outside the six the request loads by itself (DR here) still
// answers from the stored file after a restart: before, it answered nothing while the
// check of a User's change read the file and allowed the record.
TEST(RecordPermissions, ARequestAfterARestartListsTheStoredPermissionsOfAnyType) {
  const qmxtest::TempDir dir;
  in_child(
      [](const std::string& root) {
        ASSERT_TRUE(start_users(root));
        for (const char* n : {"R0", "R1"}) store_dr(n);
        wapi_record_permission_save(0, "adm", "op1", "ABC", "DR", "R1", 1);
        EXPECT_TRUE(wapi_record_permission_save_execute());
        EXPECT_EQ(run_writes(), 1);
      },
      nullptr, dir.path());
  in_child(
      [](const std::string& root) {
        ASSERT_TRUE(start_users(root));
        webtest::sent_to_clients().clear();
        wapi_record_permission_request(0, "adm", "op1", "ABC", "DR", 0, TRUE);
        ASSERT_EQ(webtest::sent_to_clients().size(), 1u);
        // Part 1 of 1: the single stored grant, with action 01.
        EXPECT_EQ(webtest::sent_to_clients()[0].message, "WE" + Z + "04,0001,0001" + Z + "00" + Z + "PRadm" + Z + "op1" +
                                                              Z + "ABC" + Z + "DR" + Z + "01" + "001" + "R1\x04\x03");
        // The check goes by record number, and R1 is record 1. Listing and check must give the
        // same answer from the same file.
        EXPECT_TRUE(wapi_record_permission_change_allowed(webtest::user_index("op1"), kDR, 1));
      },
      nullptr, dir.path());
}

TEST(RecordPermissions, PermissionRequestRepliesByteExact) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_users(root));
    for (const char* n : {"R0", "R1", "R2", "R3", "R4"}) store_dr(n);
    // op1: Admin database 3 permitted, 2 denied; user database 1 permitted.
    for (const char* n : {"R0", "R1", "R2"}) wapi_record_permission_save(0, "adm", "op1", "ABC", "DR", n, 1);
    // The 04 that ends a field in a message may still be attached to the name; it is taken off,
    // and the replies below show plain "R3".
    for (const char* n : {"R3\x04", "R4"}) wapi_record_permission_save(0, "adm", "op1", "ABC", "DR", n, 2);
    wapi_record_permission_save(0, "op2", "op1", "ABC", "DR", "R2", 3);
    // Only actions 1 to 4 are saved: 1 and 2 grant and refuse in the Admin database, 3 and 4 in
    // the user database.
    wapi_record_permission_save(0, "op2", "op1", "ABC", "DR", "R2", 0);  // ignored
    wapi_record_permission_save(0, "op2", "op1", "ABC", "DR", "R2", 5);  // ignored
    EXPECT_TRUE(wapi_record_permission_save_execute());
    // Three grants, two refusals and one user grant; the two ignored actions sent nothing.
    ASSERT_EQ(webtest::sent_to_clients().size(), 6u);
    EXPECT_EQ(webtest::sent_to_clients()[5].message, update("op1", "ABC", "03", "R2"));
    // The literals are split after "\0" because "\000" would be read as one octal escape, and the
    // explicit lengths 3 and 6 keep the embedded zeros.
    auto reply = [](const char* admin, const char* part, const char* action, const char* name) {
      return std::string("WE\0", 3) + part + std::string("\0" "00\0" "PR", 6) + admin + '\0' + "op1" + '\0' +
             "ABC" + '\0' + "DR" + '\0' + action + "001" + name + "\x04\x03";
    };
    struct Case {
      const char* admin;
      const char* type;
      std::vector<std::string> replies;
    };
    // An Admin sender gets the Admin database alone, five parts. Another sender gets the user
    // database after it, so the total is six in every part and R2 comes twice, as 01 and as 03.
    const Case cases[] = {
        {"adm", "DR",
         {reply("adm", "04,0001,0005", "01", "R0"), reply("adm", "04,0002,0005", "01", "R1"),
          reply("adm", "04,0003,0005", "01", "R2"), reply("adm", "04,0004,0005", "02", "R3"),
          reply("adm", "04,0005,0005", "02", "R4")}},
        {"op2", "DR",
         {reply("op2", "04,0001,0006", "01", "R0"), reply("op2", "04,0002,0006", "01", "R1"),
          reply("op2", "04,0003,0006", "01", "R2"), reply("op2", "04,0004,0006", "02", "R3"),
          reply("op2", "04,0005,0006", "02", "R4"), reply("op2", "04,0006,0006", "03", "R2")}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.admin);
      webtest::sent_to_clients().clear();
      wapi_record_permission_request(0, c.admin, "op1", "ABC", c.type, 0, TRUE);
      std::vector<std::string> got;
      for (const auto& s : webtest::sent_to_clients()) got.push_back(s.message);
      EXPECT_EQ(got, c.replies);
    }
    // "WO" by a non-Admin sender is an Admin request: the Admin database alone.
    store_wo();
    wapi_record_permission_save(0, "adm", "op1", "ABC", "WO", "W0", 1);
    // Goes into the user database, so it must be absent from the single reply below.
    wapi_record_permission_save(0, "op2", "op1", "ABC", "WO", "W0", 4);
    EXPECT_TRUE(wapi_record_permission_save_execute());
    webtest::sent_to_clients().clear();
    wapi_record_permission_request(0, "op2", "op1", "ABC", "WO", 0, TRUE);
    ASSERT_EQ(webtest::sent_to_clients().size(), 1u);
    EXPECT_EQ(webtest::sent_to_clients()[0].message, "WE" + Z + "04,0001,0001" + Z + "00" + Z + "PRop2" + Z + "op1" + Z +
                                                          "ABC" + Z + "WO" + Z + "01" + "001" + "W0\x04\x03");
    // Null replies: an unknown user, an unknown type, nothing defined.
    const std::string null_reply = "WE" + Z + "04,0000,0000" + Z + "00" + Z + "PRadm" + Z + "nobody" + Z + "ABC" + Z +
                                   "DR" + Z + "00" + "000" + Z + "\x04\x03";
    // Each of the three requests is answered by exactly one message, with part and total 0000,
    // action 00, length 000 and an empty name.
    webtest::sent_to_clients().clear();
    wapi_record_permission_request(0, "adm", "nobody", "ABC", "DR", 0, TRUE);
    wapi_record_permission_request(0, "adm", "op1", "ABC", "ZZ", 0, TRUE);
    wapi_record_permission_request(0, "adm", "op2", "ABC", "DR", 0, TRUE);
    ASSERT_EQ(webtest::sent_to_clients().size(), 3u);
    EXPECT_EQ(webtest::sent_to_clients()[0].message, null_reply);
    EXPECT_EQ(webtest::sent_to_clients()[1].message, "WE" + Z + "04,0000,0000" + Z + "00" + Z + "PRadm" + Z + "op1" +
                                                          Z + "ABC" + Z + "ZZ" + Z + "00" + "000" + Z + "\x04\x03");
    EXPECT_EQ(webtest::sent_to_clients()[2].message, "WE" + Z + "04,0000,0000" + Z + "00" + Z + "PRadm" + Z + "op2" +
                                                          Z + "ABC" + Z + "DR" + Z + "00" + "000" + Z + "\x04\x03");
  });
}

TEST(RecordPermissions, EditorRecordsOfSixteenBytesAreRefused) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_users(root));
    // The explicit length, 25 here and 33 below, counts the embedded zeros, which would otherwise
    // cut the record short.
    std::string record = std::string("PI~WEBCONSOLE\0~PEdit\0ed\0\x04", 25) + "10" + std::string(64, 'a');
    std::string out = qmxtest::captured_stdout([&] {
      // The full record size is returned even though the bitmap is refused; the refusal shows only
      // in the printed message.
      EXPECT_EQ(wapi_editor_permission(0, "adm", record.data(), static_cast<WORD>(record.size())), record.size());
    });
    EXPECT_NE(out.find("Editor bitmap length error"), std::string::npos) << out;
    // The literal is split after "\x04" because the following "ed" are hex digits and would be
    // taken into the escape.
    record = std::string("PI~WEBCONSOLE\0~PColn\0rec\0\x04" "ed\0col\0", 33) + "10" + std::string(64, 'a');
    out = qmxtest::captured_stdout([&] {
      EXPECT_EQ(wapi_column_permission(0, "adm", record.data(), static_cast<WORD>(record.size())), record.size());
    });
    EXPECT_NE(out.find("Column bitmap length error"), std::string::npos) << out;
  });
}

TEST(RecordPermissions, TableOfDatabasesIsFullAt256) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_users(root));
    const WORD op1 = webtest::user_index("op1");
    std::string out = qmxtest::captured_stdout([&] {
      for (int i = 0; i < 300; ++i) {
        const std::string type = "T" + std::to_string(i);
        // Both sides are brought to 0 or 1, so any non-zero BOOL counts as success. Types T0 to
        // T255 fill the table and T256 to T299 are refused.
        EXPECT_EQ(wapi_record_permssion_database_write_record(op1, type.c_str(), kDR, 1, TRUE, TRUE) ? 1 : 0,
                  i < 256 ? 1 : 0)
            << i;
      }
    });
    EXPECT_NE(out.find("too many objects defined for object type"), std::string::npos);
    EXPECT_EQ(wapi_record_permission_database_handle(op1, "T256", kDR, TRUE), WAPI_RP_NONE);
    // Writes are still served.
    char path[120];
    // T5 got its place before the table filled up, and a full table must not keep its file from
    // being written.
    ASSERT_GT(wapi_record_permission_file_path_and_name(path, sizeof path, op1, "T5", kDR, TRUE, TRUE, FALSE), 0);
    wapi_record_permission_file_write(path, op1, "T5", kDR, TRUE);
    EXPECT_EQ(run_writes(), 1);
    EXPECT_EQ(access(path, F_OK), 0);
  });
}

TEST(RecordPermissions, FoldersMadeWithoutMovingAndClearedToEmptyFolders) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_users(root));
    // The working directory belongs to the whole process, so making folders must not change it; it
    // is compared before and after.
    char before[512];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    const std::string base = root + "/d1";
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    // Makes both missing levels in one call and takes the doubled slash as a single one.
    EXPECT_TRUE(wapi_directory_setup((base + "/d2//d3").c_str()));
    struct stat st;
    EXPECT_EQ(stat((base + "/d2/d3").c_str(), &st), 0);
    char after[512];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);

    const WORD op1 = webtest::user_index("op1");
    // Two record types under one user, so that the clearing has to go on past the first folder it
    // empties.
    for (const char* type : {"A", "B"}) {
      ASSERT_TRUE(wapi_record_permssion_database_write_record(op1, type, kDS, 3, TRUE, TRUE));
      char path[120];
      ASSERT_GT(wapi_record_permission_file_path_and_name(path, sizeof path, op1, type, kDS, TRUE, TRUE, FALSE), 0);
      wapi_record_permission_file_write(path, op1, type, kDS, TRUE);
    }
    EXPECT_EQ(run_writes(), 2);
    const std::string perm = fileuser_permissions_path;
    const std::string out = qmxtest::captured_stdout([] { wapi_rpf_clear(); });
    EXPECT_NE(out.find("Removing permission file"), std::string::npos);
    // The folder must still be there; only the files in it go. "User0" fits a one-digit user
    // index, and this check would fail for a longer one, where the two below would pass without
    // looking at a real path.
    EXPECT_NE(stat((perm + "/User0" + std::to_string(op1) + "/A/ADMN").c_str(), &st), -1);
    EXPECT_NE(access((perm + "/User0" + std::to_string(op1) + "/A/ADMN/DS.BIN").c_str(), F_OK), 0);
    EXPECT_NE(access((perm + "/User0" + std::to_string(op1) + "/B/ADMN/DS.BIN").c_str(), F_OK), 0);
  });
}

}  // namespace QMX_UNITY_ID
