// The receiver against scripted far ends: the frames lrzsz never sends or that a
// hostile far end would, on the console port's pty; the run's signals and error
// stream in a child process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <string>

#include "diag/zmodem/rz_test_env.h"
#include "diag/zmodem/zm_memory_line.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using zmtest::RzTest;

const std::string kZrinit63 = std::string("**\x18" "B") + "0100000063" + "f694" + "\r\x8a\x11";

std::string zfile(const std::string& name, const std::string& info) {
  return zpeer::hex_header(ZFILE, zpeer::flags(0, 0, 0, 0)) + zpeer::subpacket(name + '\0' + info + '\0', 'k', false);
}

TEST_F(RzTest, RzFirstSendsZrinitWithEscapingAndACancelEndsIt) {
  std::string first, after;
  const int outcome = run_rz({"rz", "-q"}, [&] {
    first = pty().receive(PDCOMM_PORT, kZrinit63.size());
    pty().send(PDCOMM_PORT, std::string(5, '\x18'));
    after = pty().drain(PDCOMM_PORT, 300);
  });
  EXPECT_EQ(kZrinit63, first);
  EXPECT_EQ(RZ_FAILED, outcome);
  EXPECT_NE(std::string::npos, after.find(zpeer::cancel_sequence()));
}

TEST_F(RzTest, RbStartsWithCAndTwoCansEndIt) {
  std::string first, after;
  const int outcome = run_rz({"rb", "-q"}, [&] {
    first = pty().receive(PDCOMM_PORT, 1);
    pty().send(PDCOMM_PORT, "\x18\x18");
    after = pty().drain(PDCOMM_PORT, 300);
  });
  EXPECT_EQ("C", first);
  EXPECT_EQ(RZ_FAILED, outcome);
  EXPECT_NE(std::string::npos, after.find(zpeer::cancel_sequence()));
}

TEST_F(RzTest, ZfreecntIsAnsweredWithUnlimitedSpace) {
  std::vector<zpeer::HexFrame> frames;
  const int outcome = run_rz({"rz", "-q"}, [&] {
    until_hex(ZRINIT);
    pty().send(PDCOMM_PORT, zpeer::hex_header(ZFREECNT, zpeer::pos(0)));
    const std::string ack = until_hex(ZACK);
    pty().send(PDCOMM_PORT, zpeer::hex_header(ZFIN, zpeer::pos(0)));
    const std::string fin = until_hex(ZFIN);
    pty().send(PDCOMM_PORT, "OO");
    frames = zpeer::hex_frames(ack + fin);
  });
  EXPECT_EQ(RZ_OK, outcome);
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(ZACK, frames[0].type);
  EXPECT_EQ(zpeer::pos(0xFFFFFFFFu), frames[0].four);
  EXPECT_EQ(ZFIN, frames[1].type);
}

TEST_F(RzTest, ZcommandRunsThroughTheShellUnlessAcknowledgedAtOnce) {
  const std::string record = dir_.path() + "/ran.txt";
  struct Case {
    int zf0;
    bool runs;
    uint32_t status;  // the reply's position: the shell's wait status
  };
  for (const Case& c : {Case{1, false, 0}, Case{0, true, 3u << 8}}) {
    unlink(record.c_str());
    std::vector<zpeer::HexFrame> frames;
    const int outcome = run_rz({"rz", "-q"}, [&] {
      until_hex(ZRINIT);
      pty().send(PDCOMM_PORT, zpeer::hex_header(ZCOMMAND, zpeer::flags(0, 0, 0, c.zf0)) +
                                  zpeer::subpacket("!echo ran >> " + record + "; exit 3" + '\0', 'k', false));
      const std::string compl_ = until_hex(ZCOMPL);
      pty().send(PDCOMM_PORT, zpeer::hex_header(ZFIN, zpeer::pos(0)));
      until_hex(ZFIN);
      pty().send(PDCOMM_PORT, "OO");
      frames = zpeer::hex_frames(compl_);
    });
    EXPECT_EQ(RZ_OK, outcome) << c.zf0;
    ASSERT_FALSE(frames.empty()) << c.zf0;
    EXPECT_EQ(ZCOMPL, frames.back().type) << c.zf0;
    EXPECT_EQ(zpeer::pos(c.status), frames.back().four) << c.zf0;
    EXPECT_EQ(c.runs ? "ran\n" : "", zpeer::read_file(record)) << c.zf0;
  }
}

TEST_F(RzTest, NamesPointingOutsideTheAreaAreRefusedInEveryMode) {
  const std::string abs = outside_ + "/abs.txt";
  const std::string names[] = {abs, "../../outside/up.txt", "..\\..\\outside\\back.txt", "a/../../../outside/mid.txt",
                               "\\" + abs.substr(1), "..."};
  for (const std::string& name : names) {
    std::string wire;
    const int outcome = run_rz({"rz", "-v"}, [&] {
      until_hex(ZRINIT);
      pty().send(PDCOMM_PORT, zfile(name, "3 0 100644"));
      // Read until the cancel comes (a loaded machine may take longer than a moment),
      // then a moment more, where a ZRPOS asking for the data would show.
      const auto start = serialtest::Clock::now();
      while (wire.find(zpeer::cancel_sequence()) == std::string::npos &&
             std::chrono::duration_cast<std::chrono::milliseconds>(serialtest::Clock::now() - start).count() < 10000)
        wire += pty().receive(PDCOMM_PORT, 1, 50);
      wire += pty().drain(PDCOMM_PORT, 300);
    });
    EXPECT_EQ(RZ_FAILED, outcome) << name;
    EXPECT_NE(std::string::npos, wire.find(zpeer::cancel_sequence())) << name;
    EXPECT_EQ(std::string::npos, wire.find("**\x18" "B09")) << name << ": a ZRPOS asked for the data";
  }
  EXPECT_EQ(6u, [&] {
    size_t n = 0;
    const std::string log = read_log();
    for (size_t at = log.find("Security Violation"); at != std::string::npos; at = log.find("Security Violation", at + 1))
      ++n;
    return n;
  }());
  struct stat st {};
  for (const char* left : {"/abs.txt", "/up.txt", "/back.txt", "/mid.txt"})
    EXPECT_NE(0, stat((outside_ + left).c_str(), &st)) << left;
}

class RzScripted : public RzTest {
 protected:
  // After a ZFILE: the unit's ZRPOS, the five bytes "hello" in one CRC-32 subpacket,
  // ZEOF, the unit's next ZRINIT, then ZFIN both ways and "OO".
  void hello_then_end() {
    until_hex(ZRPOS);
    pty().send(PDCOMM_PORT, zpeer::bin32_header(ZDATA, zpeer::pos(0)) + zpeer::subpacket("hello", 'h', true));
    pty().send(PDCOMM_PORT, zpeer::hex_header(ZEOF, zpeer::pos(5)));
    until_hex(ZRINIT);
    pty().send(PDCOMM_PORT, zpeer::hex_header(ZFIN, zpeer::pos(0)));
    until_hex(ZFIN);
    pty().send(PDCOMM_PORT, "OO");
  }
};

TEST_F(RzScripted, TheSpoolFolderResolvesUnderTheRootFolder) {
  const std::string spool = dir_.path() + "/usr/spool/uucppublic";
  ASSERT_EQ(0, system(("mkdir -p " + spool).c_str()));
  const int outcome = run_rz({"rz", "-q"}, [&] {
    until_hex(ZRINIT);
    pty().send(PDCOMM_PORT, zfile("/usr/spool/uucppublic/in.txt", "5 0 100644"));
    hello_then_end();
  });
  EXPECT_EQ(RZ_OK, outcome);
  EXPECT_EQ("hello", zpeer::read_file(spool + "/in.txt"));
}

TEST_F(RzScripted, ANameLongerThan256IsSkippedAndTheNextFileArrives) {
  const std::string long_name(300, 'n');
  std::vector<zpeer::HexFrame> frames;
  const int outcome = run_rz({"rz", "-q"}, [&] {
    until_hex(ZRINIT);
    pty().send(PDCOMM_PORT, zfile(long_name, "5 0 100644"));
    const std::string skip = until_hex(ZSKIP);
    frames = zpeer::hex_frames(skip);
    pty().send(PDCOMM_PORT, zfile("next.txt", "5 0 100644"));
    hello_then_end();
  });
  EXPECT_EQ(RZ_OK, outcome);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(ZSKIP, frames.back().type);
  EXPECT_EQ("hello", zpeer::read_file(area_ + "/next.txt"));
  struct stat st {};
  EXPECT_NE(0, stat((area_ + "/" + long_name.substr(0, 256)).c_str(), &st)) << "a cut name was written";
}

TEST_F(RzTest, AYmodemNameLongerThan256FailsTheRun) {
  std::string block(1024, '\0');
  const std::string name(300, 'y');
  block.replace(0, name.size(), name);
  const uint16_t crc = zpeer::crc16(block);
  std::string wire = std::string("\x02\x00\xff", 3) + block;
  wire += static_cast<char>(crc >> 8);
  wire += static_cast<char>(crc & 0xFF);
  std::string after;
  const int outcome = run_rz({"rb", "-q"}, [&] {
    EXPECT_EQ("C", pty().receive(PDCOMM_PORT, 1));
    pty().send(PDCOMM_PORT, wire);
    after = pty().drain(PDCOMM_PORT, 300);
  });
  EXPECT_EQ(RZ_FAILED, outcome);
  EXPECT_NE(std::string::npos, after.find(zpeer::cancel_sequence()));
}

// What the run writes to the controller's standard error, through a temporary file.
template <class Body>
std::string stderr_of(const Body& body) {
  fflush(stderr);
  FILE* tmp = tmpfile();
  const int saved = dup(2);
  dup2(fileno(tmp), 2);
  body();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string out;
  rewind(tmp);
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  fclose(tmp);
  return out;
}

TEST_F(RzTest, WrongWordsGiveTheUsageTextAndOpenNoLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"rz", "name"}, {"rb", "name"},  {"RZ", "a", "b"}, {"RZ", "a", "-v"}, {"rz", "-B", "0"},
      {"rz", "-t", "5"}, {"rz", "-t", "1001"}, {"rz", "-x"}, {"rz", "-B"},
  };
  for (const auto& words : cases) {
    int outcome = -1;
    const std::string err = stderr_of([&] { outcome = run_rz(words, [] {}); });
    EXPECT_EQ(RZ_FAILED, outcome) << words[1];
    EXPECT_EQ(0u, err.find("Usage:  rz [-abeuvy]        (ZMODEM)\n")) << words[1];
    EXPECT_NE(std::string::npos, err.find("      -y Yes, clobber existing file if any\n")) << words[1];
    EXPECT_EQ("", pty().drain(PDCOMM_PORT, 30)) << words[1];
  }
}

// ---- Signals and the error stream, in a child process on the memory line ----

void earlier_handler(int) {}

TEST(RzRun, HandlersAndStandardErrorAreAsBeforeAndRzlogHoldsTheTrace) {
  qmxtest::TempDir dir;
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    int failures = 0;
    qmx_root_set(dir.path().c_str());
    if (!qmxtest::make_unit_folders(dir.path())) _exit(100);
    struct sigaction mine {};
    mine.sa_handler = earlier_handler;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGINT, &mine, nullptr);
    sigaction(SIGTERM, &mine, nullptr);
    struct stat err_before {};
    fstat(2, &err_before);
    zmtest::UseMemoryLine line(zpeer::hex_header(ZFIN, zpeer::pos(0)) + "OO");
    char w0[] = "rz", w1[] = "-vvv";
    char* argv[] = {w0, w1, nullptr};
    if (RzMain(2, argv) != RZ_OK) failures |= 1;
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    if (now.sa_handler != earlier_handler) failures |= 2;
    sigaction(SIGTERM, nullptr, &now);
    if (now.sa_handler != earlier_handler) failures |= 4;
    struct stat err_after {};
    fstat(2, &err_after);
    if (err_before.st_ino != err_after.st_ino || err_before.st_dev != err_after.st_dev) failures |= 8;
    fprintf(stderr, "after the run\n");
    _exit(failures);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.output.find("after the run"));
  const std::string log = zpeer::read_file(dir.path() + "/root/QMXSYS/rzlog");
  EXPECT_NE(std::string::npos, log.find("argv[0]=rz Progname=rz"));
  EXPECT_NE(std::string::npos, log.find("zgethdr: ZFIN 0"));
  EXPECT_NE(std::string::npos, log.find("ackbibi complete"));
  EXPECT_EQ(std::string::npos, log.find("after the run")) << "standard error went on into rzlog";
}

void raise_term() { raise(SIGTERM); }

TEST(RzRun, ASignalDuringTheRunCancelsTheTransferAndEndsTheProgram) {
  qmxtest::TempDir dir;
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    qmx_root_set(dir.path().c_str());
    if (!qmxtest::make_unit_folders(dir.path())) _exit(100);
    // The far end sends a ZFILE header and then nothing: the signal comes while the
    // receiver waits for the data.
    zmtest::UseMemoryLine line(zfile("sig.txt", "100 0 100644"));
    zmtest::g_memory_line.on_end = raise_term;
    zmtest::g_memory_line.echo_fd = 1;
    char w0[] = "rz", w1[] = "-q";
    char* argv[] = {w0, w1, nullptr};
    RzMain(2, argv);
    _exit(99);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(128 + SIGTERM, r.status);
  EXPECT_NE(std::string::npos, r.output.find(zpeer::cancel_sequence() + "rz: caught signal 15; exiting"));
}

// A far end may send the full 33 bytes the attention subpacket can carry: what is
// kept is at most 32 bytes and always terminated (it was left unterminated).
TEST(RzRun, AFullAttentionStringIsKeptTerminated) {
  const std::string attn(33, 'A');
  zmtest::UseMemoryLine line(zpeer::hex_header(ZSINIT, zpeer::flags(0, 0, 0, 0x40)) + zpeer::subpacket(attn, 'k', false) +
                             zpeer::hex_header(ZFIN, zpeer::pos(0)) + "OO");
  char w0[] = "rz", w1[] = "-q";
  char* argv[] = {w0, w1, nullptr};
  EXPECT_EQ(RZ_OK, RzMain(2, argv));
  EXPECT_EQ(32u, strnlen(Attn, sizeof Attn));
  EXPECT_EQ('\0', Attn[ZATTNLEN]);
  bool acked = false;
  for (const auto& f : zpeer::hex_frames(zmtest::g_memory_line.output))
    if (f.type == ZACK && f.four == zpeer::pos(1)) acked = true;
  EXPECT_TRUE(acked);
}

}  // namespace

}  // namespace QMX_UNITY_ID
