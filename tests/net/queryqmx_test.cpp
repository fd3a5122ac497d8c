// The discovery responder: which datagrams are answered, the reply's header and data
// byte for byte, and the serial number read from the unit's root folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/queryqmx.h"
#include "support/unit_root.h"

namespace QMX_UNITY_ID {

namespace {

// A datagram as a PC program builds it: packet id, cmd, four zero words, length,
// function, class, flags, data length (little-endian), data.
std::vector<BYTE> datagram(BYTE cmd, BYTE fc, BYTE mc, BYTE flags, const std::string& data = "",
                           int data_length = -1) {
  // Eight id bytes, cmd at offset 8 and zeros up to offset 16 make 17 bytes; the pushes below
  // bring the header to 24, with function at 19, class at 20, flags at 21 and the data length at
  // 22.
  std::vector<BYTE> d = {'K', 'M', 'U', 'D', 'P', '0', '0', '1', cmd, 0, 0, 0, 0, 0, 0, 0, 0};
  // A negative data_length means the true size; an explicit one lets a test claim more data than
  // it appends, such as 4 for "abc".
  const unsigned n = data_length < 0 ? static_cast<unsigned>(data.size()) : static_cast<unsigned>(data_length);
  // The length word counts the five bytes after it, function through data length, plus the data:
  // "abc" gives 8. For a claimed 0xFFFF the sum is 0x10004, so the casts keep 04 00 and the word
  // wraps to 4.
  d.push_back(static_cast<BYTE>((n + 5) & 255));
  d.push_back(static_cast<BYTE>((n + 5) >> 8));
  d.push_back(fc);
  d.push_back(mc);
  d.push_back(flags);
  d.push_back(static_cast<BYTE>(n & 255));
  d.push_back(static_cast<BYTE>(n >> 8));
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

const QUERYQMX_UNIT_INFO kInfo = {123456, 0x0A000005, 0xFFFFFF00, 0x0A000001, 7};

unsigned reply(const std::vector<BYTE>& d, WORD port, QUERYQMX_TX_BUFFER* tx, const QUERYQMX_UNIT_INFO& info = kInfo) {
  return QueryQMX_build_reply(d.data(), static_cast<unsigned>(d.size()), port, info, tx);
}

std::string data_of(const QUERYQMX_TX_BUFFER& tx, unsigned n) {
  return std::string(reinterpret_cast<const char*>(tx.buffer), n - sizeof(PTCL5312_HEADER));
}

TEST(QueryQmx, UnitQueryIsAnsweredWithTheFiveFields) {
  QUERYQMX_TX_BUFFER tx;
  const unsigned n = reply(datagram(0x80, 0x10, 4, 1, "ignored data"), 10020, &tx);
  // The terminators are added as characters because a literal with a NUL inside would be cut
  // there. The fields take 10, 12, 17, 12 and 5 bytes, 56 in all, so n is 80 and the length word
  // 61.
  const std::string want = std::string("05:123456") + '\0' + "07:10.0.0.5" + '\0' + "08:255.255.255.0" + '\0' +
                           "09:10.0.0.1" + '\0' + "0E:7" + '\0';
  ASSERT_EQ(n, 24 + want.size());
  EXPECT_EQ(data_of(tx, n), want);
  const BYTE* h = reinterpret_cast<const BYTE*>(&tx.header);
  const BYTE head[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0,
                         static_cast<BYTE>(want.size() + 5), 0, 0x10, 5, 1, static_cast<BYTE>(want.size()), 0};
  EXPECT_EQ(0, memcmp(h, head, 24));
}

TEST(QueryQmx, UnitWithoutIdAnswers56) {
  for (WORD id : {WORD{56}, WORD{0xFFFF}}) {
    QUERYQMX_UNIT_INFO info = kInfo;
    info.unit_id = id;
    QUERYQMX_TX_BUFFER tx;
    const unsigned n = reply(datagram(0x80, 0x10, 4, 1), 10020, &tx, info);
    ASSERT_GT(n, 24u);
    const std::string data = data_of(tx, n);
    // The explicit size 7 keeps both NULs, so the match must be a whole field rather than the tail
    // of another. The literal is split because "\00" would be read as one octal escape.
    EXPECT_NE(data.find(std::string("\0" "0E:56\0", 7)), std::string::npos) << id;
  }
}

TEST(QueryQmx, FolderQueryIsAnsweredWithTheBareHeader) {
  QUERYQMX_TX_BUFFER tx;
  ASSERT_EQ(reply(datagram(0x80, 0x12, 1, 1), 10020, &tx), 24u);
  // Without data even the length word is 0, not 5, and the function byte is 0x10 although 0x12 was
  // asked.
  const BYTE head[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 5, 1, 0, 0};
  EXPECT_EQ(0, memcmp(&tx.header, head, 24));
}

TEST(QueryQmx, OtherDatagramsGetNoAnswer) {
  struct Case {
    const char* what;
    std::vector<BYTE> d;
    WORD port;
  };
  std::vector<BYTE> short_one = datagram(0x80, 0x10, 4, 1);
  short_one.resize(23);
  const Case cases[] = {
      {"another source port", datagram(0x80, 0x10, 4, 1), 10021},
      {"flags 0", datagram(0x80, 0x10, 4, 0), 10020},
      {"message class 5 (a reply)", datagram(0x80, 0x10, 5, 1), 10020},
      {"cmd 0x01", datagram(0x01, 0x10, 4, 1), 10020},
      {"function 0x11", datagram(0x80, 0x11, 4, 1), 10020},
      {"folder query of class 2", datagram(0x80, 0x12, 2, 1), 10020},
      {"shorter than the header", short_one, 10020},
      {"data length past the bytes received", datagram(0x80, 0x10, 4, 1, "abc", 4), 10020},
      {"data length far past", datagram(0x80, 0x12, 1, 1, "", 0xFFFF), 10020},
  };
  for (const Case& c : cases) {
    QUERYQMX_TX_BUFFER tx;
    EXPECT_EQ(reply(c.d, c.port, &tx), 0u) << c.what;
  }
  QUERYQMX_TX_BUFFER tx;
  EXPECT_EQ(QueryQMX_build_reply(nullptr, 0, 10020, kInfo, &tx), 0u);
}

TEST(QueryQmx, DatagramChecks) {
  std::vector<BYTE> d = datagram(0x80, 0x10, 4, 1, "abc");
  EXPECT_TRUE(QueryQMX_datagram_valid(d.data(), static_cast<unsigned>(d.size())));
  EXPECT_TRUE(QueryQMX_datagram_valid(d.data(), 27));
  EXPECT_FALSE(QueryQMX_datagram_valid(d.data(), 26));  // the data cut short
  EXPECT_FALSE(QueryQMX_datagram_valid(d.data(), 0));
}

class QueryQmxSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qmx_queryqmx_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_TRUE(qmxtest::start_debug_on_root(root_));
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // serial number is read; each write replaces the former text.
  void write(const std::string& text) { std::ofstream(root_ + "/SERIAL.ID", std::ios::binary) << text; }
  std::string root_;
};

TEST_F(QueryQmxSerial, ReadFromTheRootFolderOrZero) {
  EXPECT_EQ(QueryQMX_serial_number(), 0u);  // no file
  // 4294967295 is the largest DWORD and is kept; one more does not fit and gives 0, as do an empty
  // file and letters. Leading blanks and a trailing newline are allowed.
  const struct {
    const char* text;
    DWORD want;
  } cases[] = {{"4711\n", 4711}, {"  99", 99}, {"", 0}, {"abc", 0}, {"4294967295", 4294967295u}, {"4294967296", 0}};
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(QueryQMX_serial_number(), c.want) << c.text;
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
