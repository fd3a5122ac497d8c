// Private data records (PI / PD) and the device status report.
#include <string>
#include <vector>

#include "comm/comm_private.h"
#include "comm_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace commtest;

constexpr WORD kSbe = 40;        // SONY-SBE: has `storage`
constexpr WORD kReportRow = 30;  // a row with `report`
constexpr WORD kPlainRow = 1;    // a router row without either

struct StorageCall {
  WORD row;
  std::string device, record, info;
};
std::vector<StorageCall> g_storage;
// The storage hook is not told which row it serves, so the row is a template argument and each
// instance records its own number.
template <WORD Row>
void record_storage(const char* device, const char* record, const char* info) {
  // The info block is raw bytes with no terminator, so it is copied by its fixed size rather than
  // as a C string.
  g_storage.push_back({Row, device, record, std::string(info, COMM_PRIVATE_INFO_SIZE)});
}

struct StoreCall {
  WORD mtype, source;
  std::string message;
};
std::vector<StoreCall> g_stores;
BOOL record_store(WORD mtype, const char* message, WORD length, WORD source, const char*, int) {
  // Copied by length because the message holds NULs between its parts.
  g_stores.push_back({mtype, source, std::string(message, length)});
  return TRUE;
}

std::vector<std::string> g_web;  // "device/record"
OBJIDX g_web_user = 5;
OBJIDX fake_user(const char* device, const char* record, const char*) {
  g_web.push_back(std::string(device) + "/" + record);
  return g_web_user;
}
WORD fake_user_record(char* buffer, WORD size, OBJIDX user) {
  // Each %c prints a NUL, so the text is three strings in a row. For user 5 snprintf returns 11 +
  // 1 + 5 + 1 + 5 = 23, and the added 1 counts the final NUL: 24 bytes.
  return static_cast<WORD>(snprintf(buffer, size, "~WEBCONSOLE%c~UDef%cuser%d", 0, 0, user) + 1);
}

WORD g_xover_mode = 0;
std::vector<std::string> g_xover;
WORD fake_xover_mode() { return g_xover_mode; }
void fake_saved_status(const char* device, const char* record, const char*) {
  g_xover.push_back(std::string(device) + "/" + record);
}

struct ReportCall {
  PPORT pport;
  DWORD id;
  char* dst;
  WORD dst_length;
  DWORD location, length;
  WORD format;
};
std::vector<ReportCall> g_reports;
void record_report(PPORT pport, DWORD id, char* dst, WORD dst_length, DWORD location, DWORD length, WORD format) {
  g_reports.push_back({pport, id, dst, dst_length, location, length, format});
}

BOOL fake_router_info(const char* name, WORD* model, WORD* port) {
  const std::string n(name);
  // R1, A:B and the name of twenty n's lead to a row with a report. R2 to R4 are found but
  // unusable: a row without a report, port 14, and a model just past the table. Other names are
  // unknown.
  if (n == "R1" || n == "A:B") {
    *model = kReportRow;
    *port = 2;
  } else if (n == "R2") {
    *model = kPlainRow;
    *port = 2;
  } else if (n == "R3") {
    *model = kReportRow;
    *port = 14;
  } else if (n == "R4") {
    *model = NUM_DEVICE_MODEL;
    *port = 2;
  } else if (n == std::string(20, 'n')) {
    *model = kReportRow;
    *port = 1;
  } else {
    return FALSE;
  }
  return TRUE;
}

// owner, device, record (each with its NUL) and 64 info bytes.
std::string pd_record(const std::string& owner, const std::string& device, const std::string& record) {
  std::string info(COMM_PRIVATE_INFO_SIZE, '\0');
  // The repeating alphabet makes a block that starts at the wrong offset show up as different
  // bytes.
  for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<char>('A' + i % 26);
  // Adding the character '\0' appends a real NUL, which a string literal would lose.
  return owner + '\0' + device + '\0' + record + '\0' + info;
}

class PrivateTest : public CommTest {
 protected:
  void SetUp() override {
    // The base fixture goes first so that its own setup cannot undo the hooks and row entries set
    // below.
    CommTest::SetUp();
    table_[kSbe].storage = record_storage<kSbe>;
    table_[kReportRow].report = record_report;
    comm_private_ops._cfg_store = record_store;
    comm_hooks.wapi_user_definition_retrieve = fake_user;
    comm_hooks.wapi_user_console_message_write = fake_user_record;
    comm_hooks.xover_mode = fake_xover_mode;
    comm_hooks.xover_saved_status_read = fake_saved_status;
    comm_hooks.router_info_by_name = fake_router_info;
    // The recorders are globals shared by the tests, so leftovers would spoil the counts.
    g_storage.clear();
    g_stores.clear();
    g_web.clear();
    g_xover.clear();
    g_reports.clear();
    g_web_user = 5;
    g_xover_mode = 0;
  }
  void TearDown() override {
    // The operations table is global too; left as it is, later tests would keep calling
    // record_store.
    comm_private_ops = comm_private_ops_default;
    CommTest::TearDown();
  }
  // Runs the PD (or PI) handler on a cleared buffer holding `record`.
  static BOOL store(const std::string& record, WORD* length, WORD source = 2, bool web = false) {
    std::vector<char> buffer(record.begin(), record.end());
    // One zero byte follows the record, but the length passed on is the record's own, so the
    // handler is not told of it.
    buffer.resize(record.size() + 1);
    return web ? webconsole_info_store(buffer.data(), length, static_cast<WORD>(record.size()), source, 128)
               : private_data_store(buffer.data(), length, static_cast<WORD>(record.size()), source, 128);
  }
};

// ---- Private data ----

TEST_F(PrivateTest, RecordReachesItsOwnersStorage) {
  const std::string record = pd_record("SONY-SBE", "dev", "rec");
  WORD length = 0;
  EXPECT_EQ(TRUE, store(record, &length));
  // The parts with their NULs take 9 + 4 + 4 = 17 bytes and the info 64. The handler reports all
  // 81 as used, and the info starts at offset 17.
  EXPECT_EQ(17 + 64, length);
  ASSERT_EQ(1u, g_storage.size());
  EXPECT_EQ(kSbe, g_storage[0].row);
  EXPECT_EQ("dev", g_storage[0].device);
  EXPECT_EQ("rec", g_storage[0].record);
  EXPECT_EQ(record.substr(17), g_storage[0].info);
  EXPECT_TRUE(g_stores.empty());
  // Without a length argument the record still reaches its owner.
  EXPECT_EQ(TRUE, store(record, nullptr));
  EXPECT_EQ(2u, g_storage.size());
}

TEST_F(PrivateTest, OwnersWithoutStorageAreIgnored) {
  // Owner names must match in full: one character less or more than SONY-SBE finds no row.
  for (const char* owner : {"M001", "NOSUCH", "", "SONY-SB", "SONY-SBEX"}) {
    WORD length = 0;
    EXPECT_EQ(TRUE, store(pd_record(owner, "dev", "rec"), &length)) << owner;
    // The record is still counted as used: 1 for the owner's NUL, 4 each for "dev" and "rec", then
    // the info. An empty owner gives 73.
    EXPECT_EQ(strlen(owner) + 9 + 64, length) << owner;
  }
  EXPECT_TRUE(g_storage.empty());
}

TEST_F(PrivateTest, WebConsoleRecords) {
  const std::string record = pd_record("~WEBCONSOLE", "~UDef", "user5");
  WORD length = 0;
  // From the record file: the user is updated, nothing is stored again.
  EXPECT_EQ(TRUE, store(record, &length, 1, true));
  EXPECT_EQ(std::vector<std::string>{"~UDef/user5"}, g_web);
  EXPECT_TRUE(g_stores.empty());
  EXPECT_EQ(record.size(), length);
  // From the console: stored again in canonical form, as a PI record from source 2.
  EXPECT_EQ(TRUE, store(record, &length, 2, true));
  ASSERT_EQ(1u, g_stores.size());
  EXPECT_EQ(COMM_MSGTYPE_PI, g_stores[0].mtype);
  EXPECT_EQ(2, g_stores[0].source);
  // The length is given explicitly because the literal holds NULs. The 64 info bytes are not part
  // of the stored form.
  EXPECT_EQ(std::string("~WEBCONSOLE\0~UDef\0user5\0", 24), g_stores[0].message);
  // Through PD the canonical record keeps the PD type.
  EXPECT_EQ(TRUE, store(record, &length, 3, false));
  // The store list is not cleared between the steps, so the count grows to 2 here and must stay at
  // 2 once there is no user object.
  ASSERT_EQ(2u, g_stores.size());
  EXPECT_EQ(COMM_MSGTYPE_PD, g_stores[1].mtype);
  // No user object: nothing stored.
  g_web_user = 0xFFFF;
  EXPECT_EQ(TRUE, store(record, &length, 2, true));
  EXPECT_EQ(2u, g_stores.size());
  // Without a length argument the web console is not asked.
  g_web.clear();
  EXPECT_EQ(TRUE, store(record, nullptr, 2, true));
  EXPECT_TRUE(g_web.empty());
  EXPECT_TRUE(g_storage.empty());
}

TEST_F(PrivateTest, ChangeoverRecords) {
  // A row of that name shows where the record goes when no changeover mode is set.
  snprintf(table_[kSbe].name, sizeof table_[kSbe].name, "%s", "~ZERERED");
  const std::string record = pd_record("~ZERERED", "~ZERERED", "status");
  WORD length = 0;
  EXPECT_EQ(TRUE, store(record, &length));
  EXPECT_TRUE(g_xover.empty());
  ASSERT_EQ(1u, g_storage.size());
  EXPECT_EQ("status", g_storage[0].record);
  g_storage.clear();
  g_xover_mode = 1;
  EXPECT_EQ(TRUE, store(record, &length));
  EXPECT_EQ(std::vector<std::string>{"~ZERERED/status"}, g_xover);
  EXPECT_TRUE(g_storage.empty());
  // Another device name under that owner goes to the row search.
  EXPECT_EQ(TRUE, store(pd_record("~ZERERED", "other", "status"), &length));
  // Both counts matter: the changeover list stays at 1 from the step before, while the row's
  // storage gets the new record.
  EXPECT_EQ(1u, g_xover.size());
  EXPECT_EQ(1u, g_storage.size());
}

// Regression: the record was split at its NULs and 64 info bytes taken without
// looking at the content length, so a short record read past the message.
TEST_F(PrivateTest, ShortRecordsAreAcceptedWithoutEffect) {
  const std::string whole = pd_record("SONY-SBE", "dev", "rec");
  const std::string cases[] = {
      "",
      "SONY-SBE",                      // no terminator at all
      std::string("SONY-SBE\0dev", 12),
      std::string("SONY-SBE\0dev\0rec", 16),
      std::string("SONY-SBE\0dev\0rec\0", 17),
      whole.substr(0, whole.size() - 1),  // 63 info bytes
      std::string(300, 'x'),
  };
  for (const std::string& record : cases) {
    // Starts at a value no case produces, so that the 0 reported for the empty record is seen to
    // be written.
    WORD length = 0xFFFF;
    // Exactly the record's bytes on the heap: a read past them is caught.
    std::vector<char> buffer(record.begin(), record.end());
    std::string out = captured([&] {
      // An empty vector may return a non-null pointer, so null is passed explicitly to cover that
      // input too.
      EXPECT_EQ(TRUE, private_data_store(buffer.empty() ? nullptr : buffer.data(), &length,
                                         static_cast<WORD>(record.size()), 2, 128));
    });
    // A short record is consumed whole and answered with TRUE; the warning is the only sign that
    // it had no effect.
    EXPECT_EQ(record.size(), length);
    EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
  }
  EXPECT_TRUE(g_storage.empty());
  EXPECT_TRUE(g_stores.empty());
  // A content length shorter than the buffer's text counts, not the text.
  std::vector<char> buffer(whole.begin(), whole.end());
  WORD length = 0;
  // The buffer holds all 81 bytes but only 80 are declared, which leaves 63 for the info, so the
  // record is refused. Declaring 81 lets the same buffer through.
  EXPECT_EQ(TRUE, private_data_store(buffer.data(), &length, 80, 2, 128));
  EXPECT_TRUE(g_storage.empty());
  EXPECT_EQ(TRUE, private_data_store(buffer.data(), &length, 81, 2, 128));
  EXPECT_EQ(1u, g_storage.size());
}

TEST_F(PrivateTest, RemoveHandlersDoNothing) {
  char buffer[8] = "filled";
  char name[] = "key";
  webconsole_info_remove(name, buffer, sizeof buffer);
  private_data_remove(name, buffer, sizeof buffer);
  private_data_remove(name, nullptr, 0);
  EXPECT_STREQ("filled", buffer);
}

// ---- Device status report ----

TEST_F(PrivateTest, StatusReportCallsTheModelsReport) {
  // The device is a router name, "::" and an id; a single colon, as in A:B, belongs to the name.
  // Numbers are decimal or 0x hex and stop at the first bad character, so "12ab" is 12. The format
  // letter, in either case, gives 0 for d, 1 for x or h and 2 for s.
  const struct {
    const char *device, *location, *length, *format;
    PPORT pport;
    DWORD id, loc, len;
    WORD fmt;
  } cases[] = {
      {"R1::0x2", "0x10", "0x4", "x", 2, 2, 16, 4, 1},
      {"R1::0x2", "0x10", "0x4", "d", 2, 2, 16, 4, 0},
      {"R1::0x2", "0x10", "0x4", "S", 2, 2, 16, 4, 2},
      {"R1::5", "16", "4", "D", 2, 5, 16, 4, 0},
      {"R1::0x12345", "0", "0", "h", 2, 0x2345, 0, 0, 1},
      {"R1::7", "0xFF", "abc", "X", 2, 7, 255, 0, 1},
      {"R1::7", "12ab", "3", "s", 2, 7, 12, 3, 2},
      {"A:B::7", "1", "1", "d", 2, 7, 1, 1, 0},
      // Each part keeps 20 characters.
      {"nnnnnnnnnnnnnnnnnnnnnnnnn::12345678901234567890999", "1", "1", "d", 1, 3944680146u, 1, 1, 0},
  };
  // A hex id keeps 16 bits, so 0x12345 becomes 0x2345, while a decimal one keeps 32. In the last
  // case the id is cut to 12345678901234567890, whose low 32 bits are 3944680146.
  for (const auto& c : cases) {
    g_reports.clear();
    char dst[300] = "unchanged";
    EXPECT_EQ(TRUE, comm_device_status_report(c.device, dst, sizeof dst, c.location, c.length, c.format))
        << c.device << " " << c.format;
    ASSERT_EQ(1u, g_reports.size()) << c.device;
    EXPECT_EQ(c.pport, g_reports[0].pport);
    EXPECT_EQ(c.id, g_reports[0].id) << c.device;
    // The report writes straight into the caller's buffer: the same pointer and its full size of
    // 300 are handed on.
    EXPECT_EQ(dst, g_reports[0].dst);
    EXPECT_EQ(300, g_reports[0].dst_length);
    EXPECT_EQ(c.loc, g_reports[0].location) << c.location;
    EXPECT_EQ(c.len, g_reports[0].length) << c.length;
    EXPECT_EQ(c.fmt, g_reports[0].format) << c.format;
  }
}

TEST_F(PrivateTest, StatusReportRefusals) {
  // An id of 0 is refused, and so is one that becomes 0: "abc" has no digits and 0x10000 loses its
  // top bit. A location must start with a digit, so "a1" fails, whereas the test above accepts a
  // length of "abc" as 0. An empty length is refused.
  const struct {
    const char *device, *location, *length, *format;
  } cases[] = {
      {"R1", "1", "1", "d"},       {"R1::", "1", "1", "d"},     {"::5", "1", "1", "d"},
      {"R1::5", "a1", "1", "d"},   {"R1::5", "", "1", "d"},     {"R1::5", "1", "", "d"},
      {"R1::5", "1", "1", "t"},    {"R1::5", "1", "1", ""},     {"R1::0", "1", "1", "d"},
      {"R1::0x0", "1", "1", "d"},  {"R1::abc", "1", "1", "d"},  {"R1::0x10000", "1", "1", "d"},
      {"R9::5", "1", "1", "d"},    {"R2::5", "1", "1", "d"},    {"R3::5", "1", "1", "d"},
      {"R4::5", "1", "1", "d"},    {"", "1", "1", "d"},         {nullptr, "1", "1", "d"},
      {"R1::5", nullptr, "1", "d"}, {"R1::5", "1", nullptr, "d"}, {"R1::5", "1", "1", nullptr},
  };
  for (const auto& c : cases) {
    char dst[300] = "unchanged";
    EXPECT_EQ(FALSE, comm_device_status_report(c.device, dst, sizeof dst, c.location, c.length, c.format))
        << (c.device ? c.device : "(null)") << " " << (c.location ? c.location : "(null)") << " "
        << (c.format ? c.format : "(null)");
    // A refusal must leave the caller's buffer alone, so no error text may be written there.
    EXPECT_STREQ("unchanged", dst);
  }
  // One check after the loop is enough, because nothing clears the list between cases.
  EXPECT_TRUE(g_reports.empty());
}

}  // namespace

}  // namespace QMX_UNITY_ID
