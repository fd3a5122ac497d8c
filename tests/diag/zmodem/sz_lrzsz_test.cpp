// The sender against lrzsz's receiver on the console port's pty.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "diag/zmodem/rz_test_env.h"
#include "diag/zmodem/sz.h"
#include "diag/zmodem/zm_memory_line.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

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

// Options the sender does not know or whose value is missing or out of range, no file,
// and "-c" or "-i" not followed by exactly one word: the usage text on standard error
// and the end of the run.
TEST(SzUsage, BadWordsGiveTheUsageText) {
  const std::vector<std::vector<std::string>> cases = {
      {"sz"},           {"sz", "-e"},          {"sz", "-Z", "f"},         {"sz", "-c", "ls", "more"},
      {"sz", "-c"},     {"sz", "-i", "a", "b"}, {"sz", "-L", "10", "f"},   {"sz", "-t", "5", "f"},
      {"sz", "-l", "2000", "f"}, {"sz", "-w"}, {"sz", "-2", "f"}};
  for (const auto& c : cases) {
    std::vector<std::string> copy = c;
    std::vector<char*> argv;
    for (std::string& w : copy) argv.push_back(w.data());
    const qmxtest::ChildResult r =
        qmxtest::run_in_child([&] { _exit(SzMain(static_cast<int>(argv.size()), argv.data())); });
    std::string words;
    for (const std::string& w : c) words += w + " ";
    EXPECT_TRUE(r.exited) << words;
    EXPECT_EQ(SZ_USAGE, r.status) << words;
    EXPECT_EQ(0u, r.output.find("Send file(s) with ZMODEM/YMODEM/XMODEM Protocol\n")) << words << r.output;
    EXPECT_NE(std::string::npos, r.output.find("\nUsage: sz [-2+abdefkLlNnquvwYy] [-] file ...\n   sz [-2Ceqv] -c COMMAND\n"));
    EXPECT_NE(std::string::npos, r.output.find("\n   w N Window is N bytes (Z)\n"));
    const std::string last = "\n- as pathname sends standard input as sPID.sz or environment ONAME\n";
    EXPECT_EQ(r.output.size() - last.size(), r.output.rfind(last)) << words;
    EXPECT_EQ(32, std::count(r.output.begin(), r.output.end(), '\n')) << words;
  }
}

}  // namespace

namespace {

using zmtest::RzTest;

// The sender on its own thread while the test plays the far end on the master.
class SzPeer : public RzTest {
 protected:
  int run_sz(const std::vector<std::string>& words, const std::function<void()>& far_end) {
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& w : copy) argv.push_back(w.data());
    argv.push_back(nullptr);
    int outcome = -1;
    std::thread sz([&] { outcome = SzMain(static_cast<int>(copy.size()), argv.data()); });
    far_end();
    sz.join();
    return outcome;
  }
  std::string szlog() { return zpeer::read_file(area_ + "/szlog"); }
  void far_sends(const std::string& bytes) { pty().send(PDCOMM_PORT, bytes); }
  // Exactly n bytes from the unit (fewer after a few seconds of silence).
  std::string unit_sent(size_t n) { return pty().receive(PDCOMM_PORT, n, 5000); }
  // Reads until `text` was seen; everything read.
  std::string until(const std::string& text, int ms = 5000) {
    std::string got;
    const auto start = serialtest::Clock::now();
    while (got.find(text) == std::string::npos &&
           std::chrono::duration_cast<std::chrono::milliseconds>(serialtest::Clock::now() - start).count() < ms)
      got += pty().receive(PDCOMM_PORT, 1, 50);
    return got;
  }
};

// One XMODEM/YMODEM block as the unit sent it, checked strictly.
struct Block {
  bool ok = false;
  int number = -1;
  std::string data;
};
Block read_block(const std::string& bytes) {
  Block b;
  if (bytes.size() < 5) return b;
  const size_t len = bytes[0] == '\x02' ? 1024 : bytes[0] == '\x01' ? 128 : 0;
  if (len == 0 || bytes.size() != len + 5) return b;
  const unsigned n = static_cast<unsigned char>(bytes[1]);
  if ((n ^ static_cast<unsigned char>(bytes[2])) != 0xFF) return b;
  b.number = static_cast<int>(n);
  b.data = bytes.substr(3, len);
  const uint16_t crc = zpeer::crc16(b.data);
  b.ok = static_cast<unsigned char>(bytes[3 + len]) == (crc >> 8) && static_cast<unsigned char>(bytes[4 + len]) == (crc & 0xFF);
  return b;
}

// A receiver that answers 'C' gets YMODEM: block 0 with the name and its information,
// 128-byte data blocks (the last filled with ^Z), EOT, and an empty block 0 at the end.
TEST_F(SzPeer, YmodemReceiverGetsHeaderBlockDataAndTheEndOfBatch) {
  const std::string data = zpeer::random_bytes(1000, 77);
  ASSERT_TRUE(zpeer::write_file(area_ + "/y.bin", data));
  ASSERT_EQ(0, chmod((area_ + "/y.bin").c_str(), 0644));
  std::vector<Block> blocks;
  std::string eot;
  const int outcome = run_sz({"sz", "y.bin"}, [&] {
    until_hex(ZRQINIT);
    pty().drain(PDCOMM_PORT, 100);
    far_sends("C");
    blocks.push_back(read_block(unit_sent(133)));
    far_sends("\x06" "C");
    for (int i = 0; i < 8; ++i) {
      blocks.push_back(read_block(unit_sent(133)));
      far_sends("\x06");
    }
    eot = unit_sent(1);
    far_sends("\x06" "C");
    blocks.push_back(read_block(unit_sent(133)));
    far_sends("\x06");
  });
  EXPECT_EQ(SZ_OK, outcome);
  ASSERT_EQ(10u, blocks.size());
  for (const Block& b : blocks) EXPECT_TRUE(b.ok);
  EXPECT_EQ(0, blocks[0].number);
  const std::string& head = blocks[0].data;
  EXPECT_EQ(0u, head.find(std::string("y.bin\0" "1000 ", 11))) << head;
  EXPECT_NE(std::string::npos, head.find(" 100644 0 0 0")) << head;
  std::string got;
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(i, blocks[static_cast<size_t>(i)].number);
    got += blocks[static_cast<size_t>(i)].data;
  }
  EXPECT_TRUE(got == data + std::string(24, '\x1a'));
  EXPECT_EQ("\x04", eot);
  EXPECT_EQ(0, blocks[9].number);
  EXPECT_EQ(std::string(128, '\0'), blocks[9].data);
}

// lrzsz's YMODEM receiver gets every file byte for byte (1,024-byte blocks; the 128-byte
// ones are the scripted receiver's and rx's). rb asks for each header and then empties
// its input, so a header sent at once on the pty may be lost and sent again after rb's
// time-out: the run takes seconds.
TEST_F(SzTest, FilesReachLrzszRbByteForByte) {
  use_real_line_time();
  std::vector<std::string> words = {"sz", "-k"};
  for (size_t size : kSizes) {
    ASSERT_TRUE(zpeer::write_file(area_ + "/" + name_of(size), zpeer::random_bytes(size, static_cast<unsigned>(size) + 5)));
    words.push_back(name_of(size));
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  int outcome = -1;
  std::thread sz([&] { outcome = SzMain(static_cast<int>(argv.size()), argv.data()); });
  // The header's last bytes too: rb would take them for a broken block.
  until_hex(ZRQINIT);
  pty().drain(PDCOMM_PORT, 100);
  int status = -1;
  {
    zpeer::RelayedLrzsz peer(master(), far_, {"rb", "-q", "-y"});
    status = peer.wait();
  }
  sz.join();
  EXPECT_EQ(SZ_OK, outcome);
  EXPECT_EQ(0, status);
  for (size_t size : kSizes)
    EXPECT_TRUE(zpeer::read_file(area_ + "/" + name_of(size)) == zpeer::read_file(far_ + "/" + name_of(size))) << size;
}

// "-X": plain XMODEM into lrzsz rx, no start string; with "-k" a 1,000-byte file is one
// 1,024-byte block (24 ^Z), a 500-byte file four 128-byte blocks.
TEST_F(SzTest, XmodemIntoLrzszRxFillsTheLastBlockWithCtrlZ) {
  struct Case {
    size_t size;
    size_t padded;
  };
  for (const Case c : {Case{1000, 1024}, Case{500, 512}}) {
    const std::string name = "x" + std::to_string(c.size) + ".bin";
    const std::string data = zpeer::random_bytes(c.size, 31);
    ASSERT_TRUE(zpeer::write_file(area_ + "/" + name, data));
    std::string w0 = "sz", w1 = "-X", w2 = "-k", w3 = name;
    char* argv[] = {w0.data(), w1.data(), w2.data(), w3.data(), nullptr};
    int outcome = -1;
    std::thread sz([&] { outcome = SzMain(4, argv); });
    int status = -1;
    {
      zpeer::RelayedLrzsz peer(master(), far_, {"rx", "-q", "-c", name});
      status = peer.wait();
    }
    sz.join();
    EXPECT_EQ(SZ_OK, outcome) << c.size;
    EXPECT_EQ(0, status) << c.size;
    EXPECT_TRUE(zpeer::read_file(far_ + "/" + name) == data + std::string(c.padded - c.size, '\x1a')) << c.size;
    const std::string log = zpeer::read_file(area_ + "/szlog");
    EXPECT_NE(std::string::npos, log.find("Sending " + name)) << log;
    EXPECT_NE(std::string::npos, log.find("Give your local XMODEM receive command now.\r\n"));
  }
}

// "-w n": window n (at least 256, a multiple of 64), ZCRCQ every quarter, subpackets of
// the quarter; the file still arrives whole.
TEST_F(SzTest, WindowSetsItsSpacingAndTheSubpacketLength) {
  struct Case {
    const char* w;
    const char* window_trace;
    const char* subpacket;
  };
  const Case cases[] = {{"100", "Txwindow = 256 Txwspac = 64", "zsdata: 64 ZCRCQ"},
                        {"1000", "Txwindow = 960 Txwspac = 240", "zsdata: 240 ZCRCQ"}};
  for (const Case& c : cases) {
    unlink((area_ + "/szlog").c_str());
    const std::string name = std::string("w") + c.w + ".bin";
    ASSERT_TRUE(zpeer::write_file(area_ + "/" + name, zpeer::random_bytes(5000, 3)));
    std::string first;
    int status = -1;
    EXPECT_EQ(SZ_OK, run_sz({"sz", "-w", c.w, name}, &first, &status)) << c.w;
    EXPECT_EQ(0, status);
    EXPECT_TRUE(zpeer::read_file(area_ + "/" + name) == zpeer::read_file(far_ + "/" + name)) << c.w;
    const std::string log = zpeer::read_file(area_ + "/szlog");
    EXPECT_NE(std::string::npos, log.find(c.window_trace)) << log;
    EXPECT_NE(std::string::npos, log.find(c.subpacket)) << log;
    EXPECT_EQ(std::string::npos, log.find("zsdata: 1024")) << c.w;
  }
}

// A far end that asks for the same position again and again: from the sixth ZRPOS
// during the stream on, each one halves the subpacket length.
TEST_F(SzPeer, RepeatedZrposAtOnePositionHalvesTheSubpacket) {
  ASSERT_TRUE(zpeer::write_file(area_ + "/r.bin", zpeer::random_bytes(4096, 12)));
  const std::string zcrcw = std::string("\x18") + "k";
  const int outcome = run_sz({"sz", "r.bin"}, [&] {
    until_hex(ZRQINIT);
    // Full duplex, overlapped I/O, escaping asked: no ZSINIT, buffer length 0.
    far_sends(zpeer::hex_header(1, zpeer::flags(0, 0, 0, 0x43)));
    until(zcrcw);  // ZFILE
    for (int i = 0; i < 8; ++i) {
      far_sends(zpeer::hex_header(9, zpeer::pos(0)));
      until(zcrcw);
    }
    far_sends(std::string(8, '\x18'));
  });
  EXPECT_EQ(SZ_FAILED, outcome);
  const std::string log = szlog();
  std::vector<int> lengths;
  for (size_t at = log.find("zsdata: "); at != std::string::npos; at = log.find("zsdata: ", at + 1)) {
    lengths.push_back(atoi(log.c_str() + at + 8));
  }
  // Every answer is a ZRPOS to 0, so each stream is one ZCRCW subpacket: the ZFILE's,
  // six of 1,024 bytes (the ZRPOS that started the stream and five during it), then
  // 512 after the sixth during the stream, 256 after the seventh.
  const std::vector<int> expected = {static_cast<int>(lengths.empty() ? 0 : lengths[0]), 1024, 1024, 1024, 1024, 1024, 1024, 512, 256};
  EXPECT_EQ(expected, lengths) << log;
}

// Signals: the run catches SIGINT and SIGTERM for itself only. A SIGTERM during the run
// ends it with the cancel sequence and its message in the run's own "szlog"; afterwards
// the earlier handlers are in place again, standard error is the same file, and a
// SIGTERM ends the process through the handler it had before.
volatile std::sig_atomic_t g_int_seen = 0;
void earlier_int(int) { g_int_seen = 1; }
void earlier_term(int) { _exit(42); }

TEST_F(SzPeer, SignalsAreTheRunsOnlyAndTheLogIsItsOwnStream) {
  ASSERT_TRUE(zpeer::write_file(area_ + "/f.bin", "abc"));
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    struct sigaction a {};
    a.sa_handler = earlier_int;
    sigaction(SIGINT, &a, nullptr);
    struct sigaction t {};
    t.sa_handler = earlier_term;
    sigaction(SIGTERM, &t, nullptr);
    struct stat before {};
    fstat(2, &before);
    {
      zmtest::UseMemoryLine line("");
      zmtest::g_memory_line.on_end = [] { raise(SIGTERM); };
      std::string w0 = "sz", w1 = "-e", w2 = "f.bin";
      char* argv[] = {w0.data(), w1.data(), w2.data(), nullptr};
      if (SzMain(3, argv) != SZ_FAILED) _exit(10);
      const std::string& out = zmtest::g_memory_line.output;
      if (out.rfind(zpeer::cancel_sequence()) != out.size() - 20) _exit(11);
    }
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    if (now.sa_handler != earlier_int) _exit(12);
    sigaction(SIGTERM, nullptr, &now);
    if (now.sa_handler != earlier_term) _exit(13);
    struct stat after {};
    fstat(2, &after);
    if (after.st_dev != before.st_dev || after.st_ino != before.st_ino) _exit(14);
    raise(SIGINT);
    if (!g_int_seen) _exit(15);
    fprintf(stderr, "standard error still here\n");
    raise(SIGTERM);
    _exit(16);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(42, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("standard error still here"));
  EXPECT_EQ(std::string::npos, r.output.find("sz 2.12")) << r.output;
  const std::string log = szlog();
  EXPECT_NE(std::string::npos, log.find("sz sz 2.12 05-29-88")) << log;
  EXPECT_NE(std::string::npos, log.find("sz: caught signal 15; exiting")) << log;
}

// "-T" twice: the character transparency test, modes 1 and 2, on the line: every byte
// value announced in hex, a pause for Enter after 0x7F, then the far end's bytes echoed
// in hex until a space.
TEST_F(SzPeer, TransparencyTestShowsEveryByteAndEchoesInHex) {
  zmtest::UseMemoryLine line("\r\rA \r\rBC ");
  std::string w0 = "sz", w1 = "-T", w2 = "-T";
  char* argv[] = {w0.data(), w1.data(), w2.data(), nullptr};
  EXPECT_EQ(SZ_OK, SzMain(3, argv));
  const std::string& out = zmtest::g_memory_line.output;
  for (int mode = 1; mode <= 2; ++mode) {
    const std::string head = "\r\n\nCharacter Transparency Test Mode " + std::to_string(mode) + "\r\n";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << mode;
    size_t from = out.find("Hit Enter.\x11", at);
    ASSERT_NE(std::string::npos, from);
    for (int b = 0; b < 256; ++b) {
      char shown[8];
      snprintf(shown, sizeof shown, "%02x ", b);
      const size_t next = out.find(std::string(shown) + static_cast<char>(b) + "  ", from);
      ASSERT_NE(std::string::npos, next) << mode << " " << b;
      from = next;
    }
    EXPECT_NE(std::string::npos, out.find("Hit SPACE or pause 40 seconds for exit.\r", from));
    EXPECT_NE(std::string::npos, out.find("\r\nMode " + std::to_string(mode) + " character transparency test ends.\r\n", from));
  }
  EXPECT_NE(std::string::npos, out.find("Enter Characters, echo is in hex.\r\nHit SPACE or pause 40 seconds for exit.\r41\r\n"));
  EXPECT_NE(std::string::npos, out.find("42\r\n43\r\n\r\nMode 2"));
}

// "-T" once: after the first ZDATA header the stream is a text, 20,000 characters of
// it; no interruption came, so the run says so at the end.
TEST_F(SzPeer, InterruptionTestSendsTheTextAndCountsIt) {
  ASSERT_TRUE(zpeer::write_file(area_ + "/t.bin", "data"));
  zmtest::UseMemoryLine line(zpeer::hex_header(1, zpeer::flags(0, 0, 0, 0x43)) + zpeer::hex_header(9, zpeer::pos(0)));
  std::string w0 = "sz", w1 = "-T", w2 = "t.bin";
  char* argv[] = {w0.data(), w1.data(), w2.data(), nullptr};
  EXPECT_EQ(SZ_OK, SzMain(3, argv));
  const std::string& out = zmtest::g_memory_line.output;
  const std::string qbf = "The quick brown fox jumped over the lazy dog's back 1234567890\r\n";
  size_t n = 0;
  for (size_t at = out.find(qbf); at != std::string::npos; at = out.find(qbf, at + 1)) ++n;
  EXPECT_EQ(313u, n);
  EXPECT_NE(std::string::npos, out.find(zpeer::cancel_sequence() + "\nsz: Tcount = 20032\nERROR: Interrupts Not Caught"));
  EXPECT_EQ(std::string::npos, out.find("data"));
}

// SIGINT while the data streams stops the stream only: the sender waits for the
// receiver's header as after a ZCRCW subpacket, and the file still goes through.
TEST_F(SzPeer, AnInterruptWhileStreamingOnlyStopsTheStream) {
  const std::string data = zpeer::random_bytes(2048, 21);
  ASSERT_TRUE(zpeer::write_file(area_ + "/i.bin", data));
  const std::string zcrcw = std::string("\x18") + "k";
  const int outcome = run_sz({"sz", "i.bin"}, [&] {
    until_hex(ZRQINIT);
    far_sends(zpeer::hex_header(1, zpeer::flags(0, 0, 0, 0x43)));
    until(zcrcw);  // ZFILE
    far_sends(zpeer::hex_header(9, zpeer::pos(0)));
    until(zcrcw);  // the first 1,024 bytes, then the sender waits
    pty().drain(PDCOMM_PORT, 100);  // the subpacket's CRC and XON
    raise(SIGINT);
    EXPECT_EQ("", pty().drain(PDCOMM_PORT, 300));
    far_sends(zpeer::hex_header(9, zpeer::pos(1024)));
    until(std::string("\x18") + "h");  // the rest, ended by ZCRCE
    pty().drain(PDCOMM_PORT, 200);  // ZEOF
    far_sends(zpeer::hex_header(1, zpeer::flags(0, 0, 0, 0x43)));
    until_hex(8);  // ZFIN
    far_sends(zpeer::hex_header(8, zpeer::pos(0)));
    EXPECT_NE(std::string::npos, until("OO").find("OO"));
  });
  EXPECT_EQ(SZ_OK, outcome);
  EXPECT_EQ(std::string::npos, szlog().find("caught signal")) << szlog();
  EXPECT_NE(std::string::npos, szlog().find("zsbhdr: ZDATA 400")) << szlog();
}

// "-c": ZRQINIT says a command follows; after the receiver's ZRINIT the command goes
// as ZCOMMAND with its NUL, and the receiver's ZCOMPL ends the run with the end
// exchange.
TEST_F(SzPeer, CommandModeSendsTheCommandAndEndsOnZcompl) {
  std::string wire;
  const int outcome = run_sz({"sz", "-c", "ls -l"}, [&] {
    const std::string start = until_hex(ZRQINIT);
    const auto frames = zpeer::hex_frames(start);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(zpeer::flags(0, 0, 0, ZCOMMAND), frames.back().four);
    far_sends(zpeer::hex_header(1, zpeer::flags(0, 0, 0, 0x43)));
    wire = until(std::string("\x18") + "k");
    far_sends(zpeer::hex_header(15, zpeer::pos(3)));
    until_hex(8);  // ZFIN
    far_sends(zpeer::hex_header(8, zpeer::pos(0)));
    until("OO");
  });
  EXPECT_EQ(SZ_OK, outcome);
  // The binary ZCOMMAND header, then "ls -l" and its NUL (escaped) in a ZCRCW subpacket.
  EXPECT_NE(std::string::npos, wire.find(std::string("*\x18") + "A")) << wire;
  EXPECT_NE(std::string::npos, wire.find(std::string("ls -l\x18@\x18k"))) << wire;
}

}  // namespace

}  // namespace QMX_UNITY_ID
