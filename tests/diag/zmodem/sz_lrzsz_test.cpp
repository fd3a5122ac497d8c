// The sender against lrzsz's receiver on the console port's pty.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "diag/zmodem/rz_test_env.h"
#include "diag/zmodem/sz.h"

namespace {

using zmtest::RzTest;

const size_t kSizes[] = {0, 1, 1024, 1025, 300000};

std::string name_of(size_t size) { return "s" + std::to_string(size) + ".bin"; }

// SzMain with `words` on its own thread; the test reads the start string and ZRQINIT
// from the line, then lets lrzsz rz receive.
class SzTest : public RzTest {
 protected:
  int run_sz(const std::vector<std::string>& words, std::string* first_bytes, int* rz_status) {
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    int outcome = -1;
    std::thread sz([&] { outcome = SzMain(static_cast<int>(copy.size()), argv.data()); });
    *first_bytes = until_hex(ZRQINIT);
    // The header's CR, LF with its high bit and XON may still be on their way.
    for (int i = 0; i < 20 && first_bytes->size() < 24; ++i)
      *first_bytes += pty().receive(PDCOMM_PORT, 24 - first_bytes->size(), 50);
    {
      zpeer::Lrzsz peer(master(), far_, {"rz", "-q"});
      *rz_status = peer.wait();
    }
    sz.join();
    return outcome;
  }
};

TEST_F(SzTest, FilesOfTheAreaReachRzByteForByteAfterTheStartStringAndZrqinit) {
  std::vector<std::string> words = {"sz", "-e"};
  for (size_t size : kSizes) {
    ASSERT_TRUE(zpeer::write_file(area_ + "/" + name_of(size), zpeer::random_bytes(size, static_cast<unsigned>(size) + 3)));
    words.push_back(name_of(size));
  }
  std::string first;
  int rz_status = -1;
  EXPECT_EQ(SZ_OK, run_sz(words, &first, &rz_status));
  EXPECT_EQ(0, rz_status);
  EXPECT_EQ(std::string("rz\r**\x18" "B00000000000000\r\x8a\x11"), first);
  for (size_t size : kSizes)
    EXPECT_TRUE(zpeer::read_file(area_ + "/" + name_of(size)) == zpeer::read_file(far_ + "/" + name_of(size))) << size;
}

// Options the sender does not know, and no file, end the run at once.
TEST(SzUsage, AnUnknownOptionOrNoFileIsAUsageError) {
  const std::vector<std::vector<std::string>> cases = {{"sz"}, {"sz", "-e"}, {"sz", "-Z", "f"}};
  for (const auto& c : cases) {
    std::vector<std::string> copy = c;
    std::vector<char*> argv;
    for (std::string& w : copy) argv.push_back(w.data());
    EXPECT_EQ(SZ_USAGE, SzMain(static_cast<int>(argv.size()), argv.data())) << c.size();
  }
}

}  // namespace
