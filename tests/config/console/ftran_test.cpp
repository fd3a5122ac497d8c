// The console line's file-transfer receiver: a sender's header and data records
// through the receiver, the file it writes, its replies and its refusals.
#include "config/console/ftran.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "config/console/console_test_util.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using namespace consoletest;

std::string digits(unsigned long long value, int width) {
  std::string s = std::to_string(value);
  return std::string(static_cast<size_t>(width > static_cast<int>(s.size()) ? width - static_cast<int>(s.size()) : 0),
                     '0') + s;
}

// The header record as a sender writes it, after the ';' that starts a transfer.
std::string header(const std::string& size10, BYTE attr, DWORD date, DWORD time, WORD crc, const std::string& namelen3,
                   const std::string& name, int check_delta = 0) {
  std::string h = size10;
  for (int bit = 7; bit >= 0; --bit) h += (attr >> bit) & 1 ? '1' : '0';
  h += digits(date, 8) + digits(time, 6) + hex(crc, "%04X") + namelen3 + name;
  unsigned sum = 0;
  for (char c : h) sum += static_cast<BYTE>(c);
  return ";" + h + hex((sum + static_cast<unsigned>(check_delta)) & 0xFF, "%02x");
}

// One data record: offset, data and check, four 6-bit characters per three bytes.
std::string record(DWORD offset, const std::string& data, int check_delta = 0) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(offset >> (8 * i));
  bytes += data;
  unsigned sum = 0;
  for (char c : bytes) sum += static_cast<BYTE>(c);
  bytes += static_cast<char>((sum + static_cast<unsigned>(check_delta)) & 0xFF);
  std::string out;
  for (size_t g = 0; g < bytes.size(); g += 3) {
    DWORD v = 0;
    for (size_t k = 0; k < 3 && g + k < bytes.size(); ++k) v |= static_cast<DWORD>(static_cast<BYTE>(bytes[g + k])) << (8 * k);
    for (int k = 0; k < 4; ++k) out += static_cast<char>(0x3F + ((v >> (6 * k)) & 0x3F));
  }
  return out + ":";
}

WORD crc_data(const std::string& data) {
  return _calculate_array_CRC(reinterpret_cast<const BYTE*>(data.data()), static_cast<int>(data.size()), __LINE__);
}

// A whole transfer of `data` under `name`: records of 43 data bytes (48 decoded), the
// last one padded so its decoded length is a multiple of 3.
std::string transfer(const std::string& name, const std::string& data, BYTE attr = 0, WORD crc_delta = 0) {
  std::string out = header(digits(data.size(), 10), attr, 20240229, 134507, static_cast<WORD>(crc_data(data) + crc_delta),
                           digits(name.size(), 3), name) + ":";
  for (size_t off = 0; off < data.size(); off += 43) {
    std::string chunk = data.substr(off, 43);
    while (chunk.size() % 3 != 1) chunk += '\0';
    out += record(static_cast<DWORD>(off), chunk);
  }
  return out;
}

// Every reply of the receiver to `input`, one byte at a time.
std::string feed(const std::string& input) {
  std::string out;
  for (char c : input) {
    char reply[FT_REPLY_SIZE];
    const int n = FTCharProcess(c, reply, sizeof reply);
    if (n > 0) out.append(reply, static_cast<size_t>(n));
  }
  return out;
}

std::string file_data(size_t n) {
  std::string data;
  for (size_t i = 0; i < n; ++i) data += static_cast<char>((i * 7 + 3) & 0xFF);
  return data;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FileTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    char banner[240];
    FTInitialize(banner, sizeof banner);
  }
  std::string path(const char* name) const { return dir_.path() + "/" + name; }
  qmxtest::TempDir dir_;
};

const std::string kComplete = "\r100%\r\n#00 File transfer complete.\r\n";

TEST_F(FileTransfer, WritesTheFileWithItsSizeTimeAndAttributes) {
  const std::string data = file_data(1000);
  const std::string name = path("QMXARG.TXT");
  const std::string replies = feed(transfer(name, data, 0x01));
  ASSERT_GE(replies.size(), kComplete.size());
  EXPECT_EQ(replies.substr(replies.size() - kComplete.size()), kComplete);
  EXPECT_EQ(replies.substr(0, 5), "\r  4%");  // progress as records arrive
  EXPECT_EQ(read_file(name), data);
  struct stat st {};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1000);
  EXPECT_EQ(st.st_mode & 0777, 0400u);  // read-only attribute
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 13;
  tm.tm_min = 45;
  tm.tm_sec = 6;  // kept to even seconds
  tm.tm_isdst = -1;
  EXPECT_EQ(st.st_mtime, mktime(&tm));
}

TEST_F(FileTransfer, AnIdleCrAnswersReadyButNotAfterACheckedHeader) {
  EXPECT_EQ(feed("\r"), "Ready for file transfer.\r\n");
  EXPECT_EQ(feed(header(digits(5, 10), 0, 20240101, 0, 0, "001", "x")), "");
  EXPECT_EQ(feed("\r\n\x01\x90"), "");
}

struct Refusal {
  const char* name;
  std::string (*input)(const std::string& path);
  const char* reply;  // the result text after "\r"
};

std::vector<Refusal> refusals() {
  return {
      {"DataCrcMismatch", [](const std::string& p) { return transfer(p, file_data(100), 0, 1); },
       "#11 Incorrect CRC value.\r\n"},
      {"SizeOneAboveTheLimit", [](const std::string&) -> std::string { return ";0010485761"; }, "#02 File too large.\r\n"},
      {"NameLength255", [](const std::string&) -> std::string { return ";0000000005" "00000000" "20240101" "000000" "0000" "255"; },
       "#03 File name too long.\r\n"},
      {"NameLength0", [](const std::string&) -> std::string { return ";0000000005" "00000000" "20240101" "000000" "0000" "000"; },
       "#01 Invalid character in header record.\r\n"},
      {"LetterInTheSize", [](const std::string&) -> std::string { return ";00000x"; }, "#01 Invalid character in header record.\r\n"},
      {"HeaderCheck",
       [](const std::string& p) { return header(digits(5, 10), 0, 20240101, 0, 0, digits(p.size(), 3), p, 1); },
       "#04 Header record check failed.\r\n"},
      {"FourCharacterRecord",
       [](const std::string& p) { return header(digits(5, 10), 0, 20240101, 0, 0, digits(p.size(), 3), p) + ":????:"; },
       "#07 Not enough data in data record.\r\n"},
      {"BadRecordSum",
       [](const std::string& p) {
         return header(digits(5, 10), 0, 20240101, 0, 0, digits(p.size(), 3), p) + ":" + record(0, "ab", 1);
       },
       "#08 Data record check failed.\r\n"},
      {"OffsetNearTheTopOfThirtyTwoBits",
       [](const std::string& p) {
         return header(digits(5, 10), 0, 20240101, 0, 0, digits(p.size(), 3), p) + ":" + record(0xFFFFFFF0u, "abcd");
       },
       "#09 File offset too large.\r\n"},
      {"OffsetPastTheImage",
       [](const std::string& p) {
         return header(digits(5, 10), 0, 20240101, 0, 0, digits(p.size(), 3), p) + ":" + record(50, "abcd");
       },
       "#09 File offset too large.\r\n"},
      {"SpaceInARecord",
       [](const std::string& p) { return header(digits(5, 10), 0, 20240101, 0, 0, digits(p.size(), 3), p) + ": "; },
       "#05 Invalid character in data record.\r\n"},
      {"SixtyFiveValues",
       [](const std::string& p) {
         return header(digits(5, 10), 0, 20240101, 0, 0, digits(p.size(), 3), p) + ":" + std::string(65, '?');
       },
       "#06 Data record too long.\r\n"},
      {"UnwritableName",
       [](const std::string& p) { return transfer(p + "/missing/dir/file", file_data(10)); },
       "#12 Cannot save file.\r\n"},
  };
}

class FileTransferRefusal : public FileTransfer, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FileTransferRefusal, EndsTheTransferWithItsResultAndWritesNothing) {
  const std::string name = path("out.bin");
  // Progress replies may come first; the result ends the replies.
  const std::string replies = feed(GetParam().input(name));
  EXPECT_TRUE(replies.ends_with(std::string("\r") + GetParam().reply)) << replies;
  EXPECT_EQ(replies.find('#'), replies.rfind('#')) << "one result";
  struct stat st {};
  EXPECT_NE(stat(name.c_str(), &st), 0) << "a file was written";
  // The receiver is idle again: a CR answers, and a new transfer succeeds.
  EXPECT_EQ(feed("\r"), "Ready for file transfer.\r\n");
  EXPECT_EQ(feed(transfer(name, "x")), kComplete);
}

INSTANTIATE_TEST_SUITE_P(Table, FileTransferRefusal, ::testing::ValuesIn(refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

// A record that ends inside a group of four is completed with zeros, never with the
// values an earlier, longer record left behind.
TEST_F(FileTransfer, APartialGroupIsCompletedWithZeros) {
  const std::string name = path("three.bin");
  const std::string arrival = std::string("\x41") + '\0' + "\x43";  // bytes in the order sent
  std::string input = header(digits(3, 10), 0, 20240101, 120000, crc_data(arrival), digits(name.size(), 3), name) + ":";
  input += record(1, "\x41");  // its second group leaves non-zero values behind
  const std::string zero = record(0, std::string(1, '\0'));
  ASSERT_EQ(zero, "????????:");
  input += "??????:";  // the same record cut to six characters
  input += record(2, "\x43");
  const std::string replies = feed(input);
  EXPECT_TRUE(replies.ends_with(kComplete)) << replies;
  EXPECT_EQ(read_file(name), std::string("\0\x41\x43", 3));
}

TEST_F(FileTransfer, TheLargestSizeIsAccepted) {
  EXPECT_EQ(feed(";0010485760"), "");
}

// A reply that does not fit the output of one run is kept for the next run, so the
// completion is never lost behind many progress replies.
TEST_F(FileTransfer, ProcessingTheRingKeepsEveryReply) {
  const std::string name = path("big.bin");
  const std::string data = file_data(43 * 60);
  const std::string input = transfer(name, data);
  ASSERT_LT(input.size(), static_cast<size_t>(FT_RING_SIZE));
  for (char c : input) FTCharPost(c);
  std::string replies;
  int runs = 0;
  for (;;) {
    char out[FT_REPLY_SIZE];
    const int n = FTProcess(out, sizeof out);
    ASSERT_LE(n, FT_REPLY_SIZE - 1);
    ASSERT_EQ(static_cast<size_t>(n), strlen(out));
    if (n == 0) break;
    replies.append(out, static_cast<size_t>(n));
    ++runs;
  }
  EXPECT_GT(runs, 3);
  ASSERT_GE(replies.size(), kComplete.size());
  EXPECT_EQ(replies.substr(replies.size() - kComplete.size()), kComplete);
  EXPECT_EQ(read_file(name), data);
}

TEST_F(FileTransfer, AFullRingDropsWhatDoesNotFit) {
  for (int i = 0; i < FT_RING_SIZE + 10; ++i) FTCharPost('\r');
  std::string replies;
  for (;;) {
    char out[FT_REPLY_SIZE];
    const int n = FTProcess(out, sizeof out);
    if (n == 0) break;
    replies.append(out, static_cast<size_t>(n));
  }
  const std::string ready = "Ready for file transfer.\r\n";
  EXPECT_EQ(replies.size(), ready.size() * (FT_RING_SIZE - 1));
}

// ---- Over the console line ----

class FileTransferLine : public ConsoleTest {};

TEST_F(FileTransferLine, AFileSentOverTheLineIsWrittenAndTheReceiverStopsAtTheFirstFrame) {
  ASSERT_TRUE(ft_task_start(kPort));
  const std::string name = dir_.path() + "/sent.txt";
  const std::string data = file_data(500);
  send(transfer(name, data));
  std::string replies;
  ASSERT_TRUE(wait_until([&] {
    replies += pty().drain(kPort, 20);
    return replies.size() >= kComplete.size() &&
           replies.compare(replies.size() - kComplete.size(), kComplete.size(), kComplete) == 0;
  })) << replies;
  EXPECT_EQ(read_file(name), data);
  // Once a frame has arrived, the receiver no longer sees the line.
  exchange(frame("SDx"));
  EXPECT_EQ(pty().receive(kPort, 16), ack_of(frame_crc("SDx")));
  send("\r");
  EXPECT_EQ(pty().drain(kPort, 300), "");
  ft_task_stop();
}

}  // namespace

}  // namespace QMX_UNITY_ID
