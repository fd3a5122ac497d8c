// The receiver against lrzsz's senders on the console port's pty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>

#include "diag/zmodem/rz_test_env.h"

namespace QMX_UNITY_ID {

namespace {

using zmtest::RzTest;

const size_t kSizes[] = {0, 1, 1024, 1025, 300000};

std::string name_of(size_t size) { return "f" + std::to_string(size) + ".bin"; }

TEST_F(RzTest, ZmodemFilesFromSzArriveByteForByteWithTheirModificationTime) {
  // A pty has no baud rate: a streaming sender outruns a receiver that is not
  // scheduled, its ring fills and bytes are dropped (a loss the retries cover, but
  // this case counts drops). With a window of 1,024 bytes in 256-byte subpackets the
  // bytes not yet acknowledged always fit in the ring, however the threads are run.
  std::vector<std::string> sz = {"sz", "-q", "-w", "1024", "-L", "256"};
  for (size_t size : kSizes) {
    const std::string path = far_ + "/" + name_of(size);
    ASSERT_TRUE(zpeer::write_file(path, zpeer::random_bytes(size, static_cast<unsigned>(size) + 1)));
    struct utimbuf t {};
    t.actime = t.modtime = 1700000000 + static_cast<time_t>(size);
    ASSERT_EQ(0, utime(path.c_str(), &t));
    sz.push_back(name_of(size));
  }
  int sz_status = -1;
  const int outcome = run_rz({"rz"}, [&] {
    zpeer::Lrzsz peer(master(), far_, sz);
    sz_status = peer.wait();
  });
  EXPECT_EQ(RZ_OK, outcome);
  EXPECT_EQ(0, sz_status);
  for (size_t size : kSizes) {
    const std::string got = area_ + "/" + name_of(size);
    EXPECT_EQ(zpeer::read_file(far_ + "/" + name_of(size)), zpeer::read_file(got)) << size;
    struct stat st {};
    ASSERT_EQ(0, stat(got.c_str(), &st)) << size;
    EXPECT_EQ(1700000000 + static_cast<time_t>(size), st.st_mtime) << size;
  }
  EXPECT_EQ(0u, pdcomm.recDropped);
}

TEST_F(RzTest, YmodemFilesFromSbArriveTrimmedToTheirHeaderLength) {
  std::vector<std::string> sb = {"sb", "-q"};
  for (size_t size : kSizes) {
    ASSERT_TRUE(zpeer::write_file(far_ + "/" + name_of(size), zpeer::random_bytes(size, static_cast<unsigned>(size) + 7)));
    sb.push_back(name_of(size));
  }
  int sb_status = -1;
  const int outcome = run_rz({"rb"}, [&] {
    zpeer::Lrzsz peer(master(), far_, sb);
    sb_status = peer.wait();
  });
  EXPECT_EQ(RZ_OK, outcome);
  EXPECT_EQ(0, sb_status);
  for (size_t size : kSizes)
    EXPECT_EQ(zpeer::read_file(far_ + "/" + name_of(size)), zpeer::read_file(area_ + "/" + name_of(size))) << size;
}

TEST_F(RzTest, XmodemFileFromSxArrivesPaddedToItsLastBlock) {
  for (size_t size : kSizes) {
    const std::string data = zpeer::random_bytes(size, static_cast<unsigned>(size) + 11);
    ASSERT_TRUE(zpeer::write_file(far_ + "/x.bin", data));
    int sx_status = -1;
    const int outcome = run_rz({"RZ", "x.bin"}, [&] {
      zpeer::Lrzsz peer(master(), far_, {"sx", "-q", "x.bin"});
      sx_status = peer.wait();
    });
    EXPECT_EQ(RZ_OK, outcome) << size;
    EXPECT_EQ(0, sx_status) << size;
    const std::string got = zpeer::read_file(area_ + "/x.bin");
    const size_t padded = (size + 127) / 128 * 128;
    ASSERT_EQ(padded, got.size()) << size;
    EXPECT_EQ(data, got.substr(0, size)) << size;
    EXPECT_EQ(std::string(padded - size, '\x1a'), got.substr(size)) << size;
  }
}

TEST_F(RzTest, TextYmodemDropsCarriageReturnsAndEndsAtCtrlZ) {
  ASSERT_TRUE(zpeer::write_file(far_ + "/t.txt", std::string("a\r\nb\x1axyz")));
  const int outcome = run_rz({"rb", "-a"}, [&] {
    zpeer::Lrzsz peer(master(), far_, {"sb", "-q", "-a", "t.txt"});
    EXPECT_EQ(0, peer.wait());
  });
  EXPECT_EQ(RZ_OK, outcome);
  EXPECT_EQ("a\nb", zpeer::read_file(area_ + "/t.txt"));
}

TEST_F(RzTest, AnExistingFileIsOverwrittenAndAppendedToWithPlus) {
  ASSERT_TRUE(zpeer::write_file(area_ + "/e.txt", "old contents that are longer"));
  ASSERT_TRUE(zpeer::write_file(far_ + "/e.txt", "new"));
  auto send = [&](const std::vector<std::string>& words) {
    return run_rz(words, [&] {
      zpeer::Lrzsz peer(master(), far_, {"sz", "-q", "e.txt"});
      EXPECT_EQ(0, peer.wait());
    });
  };
  EXPECT_EQ(RZ_OK, send({"rz"}));
  EXPECT_EQ("new", zpeer::read_file(area_ + "/e.txt"));
  EXPECT_EQ(RZ_OK, send({"rz", "-+"}));
  EXPECT_EQ("newnew", zpeer::read_file(area_ + "/e.txt"));
}

TEST_F(RzTest, CommandsFromSz) {
  // A recording program on PATH: each run appends its arguments to a file.
  const std::string bin = dir_.path() + "/bin";
  ASSERT_EQ(0, mkdir(bin.c_str(), 0755));
  const std::string record = dir_.path() + "/ran.txt";
  ASSERT_TRUE(zpeer::write_file(bin + "/qmxrec", "#!/bin/sh\necho \"$@\" >> " + record + "\nexit 3\n"));
  ASSERT_EQ(0, chmod((bin + "/qmxrec").c_str(), 0755));
  const char* old_path = getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", (bin + ":" + saved).c_str(), 1);
  struct Case {
    const char* option;
    bool runs;
  };
  for (const Case& c : {Case{"-i", false}, Case{"-c", true}}) {
    unlink(record.c_str());
    int sz_status = -1;
    const int outcome = run_rz({"rz"}, [&] {
      zpeer::Lrzsz peer(master(), far_, {"sz", "-q", c.option, "qmxrec one two"});
      sz_status = peer.wait();
    });
    EXPECT_EQ(RZ_OK, outcome) << c.option;
    EXPECT_EQ(0, sz_status) << c.option;
    EXPECT_EQ(c.runs ? "one two\n" : "", zpeer::read_file(record)) << c.option;
  }
  setenv("PATH", saved.c_str(), 1);
}

TEST_F(RzTest, AbsoluteNameFromSzIsRefusedAndNothingIsWrittenOutsideTheArea) {
  // sz sends the absolute name of a file in the test's own scratch folder. A receiver
  // that followed the name would rewrite that file, which changes its status time
  // (no program can set it back), so the file is checked by it.
  const std::string target = outside_ + "/abs.txt";
  ASSERT_TRUE(zpeer::write_file(target, "far end's file"));
  struct stat before {};
  ASSERT_EQ(0, stat(target.c_str(), &before));
  sleep(1);
  const int outcome = run_rz({"rz", "-v"}, [&] {
    zpeer::Lrzsz peer(master(), far_, {"sz", "-q", "-f", target});
    EXPECT_NE(0, peer.wait());
  });
  EXPECT_EQ(RZ_FAILED, outcome);
  struct stat after {};
  ASSERT_EQ(0, stat(target.c_str(), &after));
  EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec) << "the file outside the area was written";
  EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
  EXPECT_EQ("far end's file", zpeer::read_file(target));
  EXPECT_NE(std::string::npos, read_log().find("Security Violation")) << read_log();
}

}  // namespace

}  // namespace QMX_UNITY_ID
