// The ZMODEM frame layer, byte for byte on the console port's pty.
#include <gtest/gtest.h>

#include <string>

#include "diag/zmodem/zm_test_env.h"
#include "support/zmodem_peer.h"
#include "platform/crc16.h"

namespace QMX_UNITY_ID {

namespace {

using zmtest::LineTest;

// Both directions of the frame layer are checked against a far end on the other side of a pty. For
// sending, a test calls the unit's functions and compares the bytes that arrive; for receiving, it
// writes raw bytes and checks the codes the reader returns. The layer works through shared globals
// such as Txhdr, Rxhdr, Zctlesc, lastsent and Rxframeind, so a test sets those it depends on
// first. Table tests also read the line until it is empty between rows, since leftover bytes would
// be taken as the start of the next row.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

TEST(Crc1021, TableGivesTheXmodemCheckValueAndChecksToZeroOverItsOwnCrc) {
  const std::string text = "123456789";
  WORD crc = 0;
  for (unsigned char c : text) crc = crc1021_update(c, crc);
  EXPECT_EQ(0x31C3, crc);
  // Feeding a message's own CRC back in, high byte first, cancels the register: 0x31C3 followed by
  // 0x31 and 0xC3 leaves 0. A receiver can therefore test for zero instead of comparing two
  // values.
  crc = crc1021_update(0x31, crc);
  crc = crc1021_update(0xC3, crc);
  EXPECT_EQ(0, crc);
  // From 0xFFFF it is the CRC of frames that start there (CRC-16/IBM-3740).
  crc = 0xFFFF;
  for (unsigned char c : text) crc = crc1021_update(c, crc);
  EXPECT_EQ(0x29B1, crc);
}

TEST(Crc32, RunOverDataAndItsComplementedCrcLeavesTheResidue) {
  const std::string data = zpeer::random_bytes(300, 7);
  const uint32_t sent = zpeer::crc32(data);
  DWORD crc = 0xFFFFFFFFu;
  for (unsigned char c : data) crc = UPDC32(c, crc);
  // The peer returns the CRC as it is sent, complemented, while UPDC32 works on the bare register.
  EXPECT_EQ(sent, ~crc);
  // CRC-32 goes low byte first. Because the complement is sent, the register ends at a fixed
  // non-zero residue, whatever the data was.
  for (int i = 0; i < 4; ++i) crc = UPDC32(static_cast<int>((sent >> (8 * i)) & 0xFF), crc);
  EXPECT_EQ(0xDEBB20E3u, crc);
}

TEST_F(LineTest, HexZrinitGoesOutWithLowerCaseDigitsCrcAndXon) {
  stohdr(0);
  Txhdr[ZF0] = 0x23;
  zshhdr(ZRINIT, Txhdr);
  // The 21 bytes are 4 of lead-in, 10 hex digits for the type and four header bytes, 4 CRC digits,
  // then CR, line feed with the high bit set, and XON. The 23 comes last of the header digits,
  // which shows that ZF0 is the fourth header byte.
  EXPECT_EQ(bytes({0x2A, 0x2A, 0x18, 0x42}) + "0100000023" + "be50" + bytes({0x0D, 0x8A, 0x11}), unit_sent(21));
  EXPECT_EQ("", pty().drain(PDCOMM_PORT, 30));
}

TEST_F(LineTest, HexZfinAndZackEndAfterTheLineFeed) {
  for (int type : {ZFIN, ZACK}) {
    stohdr(0);
    zshhdr(type, Txhdr);
    const std::string wire = unit_sent(20);
    // One byte less than the ZRINIT header above: these two types go out without the closing XON.
    ASSERT_EQ(20u, wire.size()) << type;
    EXPECT_EQ('\x8a', wire.back()) << type;
    EXPECT_EQ("", pty().drain(PDCOMM_PORT, 30)) << type;
    const auto frames = zpeer::hex_frames(wire);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(type, frames[0].type);
  }
}

TEST_F(LineTest, EscapingSenderTable) {
  struct Case {
    const char* what;
    BOOL ctlesc;
    std::string in;
    std::string out;
  };
  // An escaped byte is sent as ZDLE and the byte XOR 0x40, so 0x0D becomes 0x4D and 0x91 becomes
  // 0xD1. The high bit survives, and the CR rule ignores it in both bytes: 0xC0 counts as @ and
  // 0x8D as CR.
  const Case cases[] = {
      {"CR after @ is escaped without Zctlesc", FALSE, "@\r", bytes({'@', 0x18, 0x4D})},
      {"CR after A is not", FALSE, "A\r", "A\r"},
      {"CR with the high bit after @ with the high bit", FALSE, bytes({0xC0, 0x8D}), bytes({0xC0, 0x18, 0xCD})},
      {"XON, XOFF, ZDLE and DLE always", FALSE, bytes({0x11, 0x13, 0x18, 0x10, 0x91, 0x93, 0x90}),
       bytes({0x18, 0x51, 0x18, 0x53, 0x18, 0x58, 0x18, 0x50, 0x18, 0xD1, 0x18, 0xD3, 0x18, 0xD0})},
      {"other control bytes plain without Zctlesc", FALSE, bytes({0x01, 0x0D, 0x81}), bytes({0x01, 0x0D, 0x81})},
      {"every control byte with Zctlesc", TRUE, bytes({0x01, 0x0D, 0x81}),
       bytes({0x18, 0x41, 0x18, 0x4D, 0x18, 0xC1})},
      {"bytes with bit 5 or 6 set are never escaped", TRUE, bytes({0x20, 0x40, 0x7F, 0xFF, 0xE0}),
       bytes({0x20, 0x40, 0x7F, 0xFF, 0xE0})},
  };
  for (const Case& c : cases) {
    Zctlesc = c.ctlesc;
    // The CR rule looks at the byte sent before, so the last byte of one row must not influence
    // the first of the next.
    lastsent = 0;
    for (unsigned char b : c.in) zsendline(b);
    EXPECT_EQ(c.out, unit_sent(c.out.size())) << c.what;
    // The read above stops at the expected length; only this check notices surplus bytes.
    EXPECT_EQ("", pty().drain(PDCOMM_PORT, 20)) << c.what;
  }
}

TEST_F(LineTest, UnescapingReaderTable) {
  struct Case {
    const char* what;
    BOOL ctlesc;
    std::string in;
    std::vector<int> out;
  };
  // Results are ints so that frame ends and errors stay distinct from data bytes. 0x18 is both
  // ZDLE and CAN, hence five in a row give one GOTCAN. 0x7A is a bad escape: it is none of the
  // letters h to m, and XOR 0x40 gives 0x3A, which is no control byte.
  const Case cases[] = {
      {"ZDLE l is DEL, ZDLE m is 0xFF", FALSE, bytes({0x18, 'l', 0x18, 'm'}), {0x7F, 0xFF}},
      {"an unescaped 0x01 is dropped with Zctlesc", TRUE, bytes({'a', 0x01, 'b'}), {'a', 'b'}},
      {"and kept without", FALSE, bytes({'a', 0x01, 'b'}), {'a', 0x01, 'b'}},
      {"XON and XOFF are skipped", FALSE, bytes({0x11, 'a', 0x93, 'b'}), {'a', 'b'}},
      {"an escaped byte is XOR 0x40", FALSE, bytes({0x18, 0x58, 0x18, 0x4D, 0x18, 0xD1}), {0x18, 0x0D, 0x91}},
      {"frame ends", FALSE, bytes({0x18, 'h', 0x18, 'k'}), {GOTCRCE, GOTCRCW}},
      {"five CAN", FALSE, bytes({0x18, 0x18, 0x18, 0x18, 0x18}), {GOTCAN}},
      {"a bad escape is an error", FALSE, bytes({0x18, 0x7A}), {ZM_ERROR}},
  };
  for (const Case& c : cases) {
    Zctlesc = c.ctlesc;
    far_end_sends(c.in);
    for (int want : c.out) EXPECT_EQ(want, zdlread()) << c.what;
    EXPECT_EQ(ZM_TIMEOUT, zdlread()) << c.what;
  }
}

TEST_F(LineTest, HeadersOfEachKindAreRead) {
  struct Case {
    const char* what;
    std::string wire;
    int frameind;
  };
  // The four bytes of 0x12345678 all differ, so a header read in the wrong byte order cannot pass.
  const Case cases[] = {
      {"hex", zpeer::hex_header(ZRPOS, zpeer::pos(0x12345678)), ZHEX},
      {"binary CRC-16", zpeer::bin16_header(ZRPOS, zpeer::pos(0x12345678)), ZBIN},
      {"binary CRC-32", zpeer::bin32_header(ZRPOS, zpeer::pos(0x12345678)), ZBIN32},
      {"after garbage and extra pads", "garbage**" + zpeer::hex_header(ZRPOS, zpeer::pos(0x12345678)), ZHEX},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so that the check below proves this header set the flag and not an
    // earlier one.
    zmodem_ = FALSE;
    far_end_sends(c.wire);
    EXPECT_EQ(ZRPOS, zgethdr(Rxhdr, 0)) << c.what;
    EXPECT_EQ(0x12345678L, Rxpos) << c.what;
    EXPECT_EQ(c.frameind, Rxframeind) << c.what;
    EXPECT_TRUE(zmodem_) << c.what;
    // The hex header's CR and line feed are consumed; its XON is left to the next read.
    if (c.frameind == ZHEX) {
      EXPECT_EQ(0x11, readline(2)) << c.what;
    }
    EXPECT_EQ(ZM_TIMEOUT, readline(2)) << c.what;
  }
}

TEST_F(LineTest, BadHeadersAreErrors) {
  std::string upper = zpeer::hex_header(ZRPOS, zpeer::pos(0xABCDEF));
  // Positions 4 to 17 are the 14 hex digits after the lead-in: 2 of type, 8 of position, 4 of CRC.
  // The position 0xABCDEF makes sure that there are letters to change.
  for (size_t i = 4; i < 18; ++i) upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(upper[i])));
  std::string bad_crc = zpeer::bin16_header(ZRPOS, zpeer::pos(5));
  // The CRC was computed before this bit is flipped, so it no longer matches the header.
  bad_crc[5] = static_cast<char>(bad_crc[5] ^ 0x01);
  for (const std::string& wire : {upper, bad_crc}) {
    far_end_sends(wire);
    EXPECT_EQ(ZM_ERROR, zgethdr(Rxhdr, 0));
    pty().drain(PDCOMM_PORT, 20);
    // The drain empties what the unit sent; this loop empties what it has yet to read. The rest of
    // a rejected header would otherwise run into the next one.
    while (readline(1) != ZM_TIMEOUT) {
    }
  }
  EXPECT_NE(std::string::npos, log_text().find("Bad CRC"));
}

TEST_F(LineTest, FourCanATimeOutAndAFifthCanGiveZcan) {
  far_end_sends(std::string(4, '\x18'));
  // The fifth CAN has to come from another thread, because this one is blocked in zgethdr. With
  // the fixture's 5 units of 10 ms the wait would be shorter than the 150 ms pause.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    far_end_sends("\x18");
  });
  rxtimeout_ = 100;  // a second, longer than the pause
  EXPECT_EQ(ZCAN, zgethdr(Rxhdr, 0));
  // A std::thread destroyed before it is joined ends the program, so nothing between its start and
  // this line may leave the test early.
  late.join();
  EXPECT_NE(std::string::npos, log_text().find("Got ZCAN"));
}

TEST_F(LineTest, CanThenTheEndOfAZcrcwSubpacketIsAnError) {
  // The k is no hex digit, so the escape ends at 0x18 and the string is two bytes.
  far_end_sends("\x18k");
  EXPECT_EQ(ZM_ERROR, zgethdr(Rxhdr, 0));
}

TEST_F(LineTest, GarbageUpToWindowPlusBaudIsSkippedAndOneMoreIsAnError) {
  rxtimeout_ = 100;
  const long limit = window_ + baud_;
  ASSERT_EQ(116600, limit);
  // The far end writes from its own thread: the pty holds only a few kilobytes. A pty
  // has no baud rate: the far end can run a whole ring ahead of a reader the machine
  // holds up, so a byte finding the ring full waits for room as long as it takes, as
  // on a line with flow control (the drop after the wait has a case of its own).
  pdcomm_full_wait_ms = 60000;
  // The limit itself must run first: log_text returns everything logged so far, so the message
  // from the longer run would break the check that it is absent.
  for (long garbage : {limit, limit + 1}) {
    std::thread far([&] {
      far_end_sends(std::string(static_cast<size_t>(garbage), 'x') + zpeer::hex_header(ZACK, zpeer::pos(9)));
    });
    const int got = zgethdr(Rxhdr, 0);
    far.join();
    while (readline(2) != ZM_TIMEOUT) {
    }
    if (garbage == limit) {
      EXPECT_EQ(ZACK, got);
      EXPECT_EQ(std::string::npos, log_text().find("Garbage count exceeded"));
    } else {
      EXPECT_EQ(ZM_ERROR, got);
      EXPECT_NE(std::string::npos, log_text().find("Garbage count exceeded"));
    }
  }
  // A single dropped byte would shift the count and blur the difference between the limit and one
  // more.
  EXPECT_EQ(0u, pdcomm.recDropped);
}

TEST_F(LineTest, AFullRingDropsTheNewByteAndCountsIt) {
  // Nobody reads: the ring keeps its first 1,999 bytes and counts the rest.
  std::string sent;
  for (int i = 0; i < 2004; ++i) sent += static_cast<char>('a' + i % 26);
  far_end_sends(sent);
  // Reading must wait until all five drops are counted. Taking bytes out earlier would make room
  // in the ring, and late bytes would be kept.
  ASSERT_TRUE(serialtest::wait_until([] { return pdcomm.recDropped == 5; }, 20000));
  std::string got;
  for (int c; (c = readline(0)) != ZM_TIMEOUT;) got += static_cast<char>(c);
  EXPECT_EQ(sent.substr(0, PDCOMM_RING_SIZE - 1), got);
}

TEST_F(LineTest, SubpacketsAreCheckedAndTheirLengthBounded) {
  struct Case {
    const char* what;
    size_t length;
    bool c32;
    bool corrupt;
    int want;
  };
  const Case cases[] = {
      {"CRC-16 ZCRCG", 1024, false, false, GOTCRCG},
      {"CRC-32 ZCRCW", 1024, true, false, GOTCRCW},
      {"one byte over the length is still taken", 1025, true, false, GOTCRCW},
      {"two over is too long", 1026, false, false, ZM_ERROR},
      {"bad CRC-32", 100, true, true, ZM_ERROR},
      {"bad CRC-16", 100, false, true, ZM_ERROR},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    const std::string data = zpeer::random_bytes(c.length, seed++);
    std::string wire = zpeer::subpacket(data, c.want == GOTCRCG ? 'i' : 'k', c.c32);
    // Picking b when the byte is already a guarantees a change, and the length of the wire data
    // stays the same.
    if (c.corrupt) wire[10] = static_cast<char>(wire[10] == 'a' ? 'b' : 'a');
    // No header is read here, so the test sets the frame kind from which zrdata knows the CRC
    // width.
    Rxframeind = c.c32 ? ZBIN32 : ZBIN;
    far_end_sends(wire);
    // zrdata is told 1024 but also takes a 1025th byte, so the buffer has to be larger than the
    // length passed.
    std::vector<char> buf(1026 + 8);
    EXPECT_EQ(c.want, zrdata(buf.data(), 1024)) << c.what;
    if (c.want > 0) {
      EXPECT_EQ(static_cast<int>(c.length), Rxcount) << c.what;
      EXPECT_EQ(data, std::string(buf.data(), c.length)) << c.what;
    }
    while (readline(2) != ZM_TIMEOUT) {
    }
  }
  const std::string log = log_text();
  EXPECT_NE(std::string::npos, log.find("Data subpacket too long"));
  EXPECT_NE(std::string::npos, log.find("Bad CRC"));
}

// The far end's reading of a binary frame: header kind, the unescaped bytes up to
// the subpacket end, the end letter and the CRC bytes after it.
struct FarFrame {
  char kind = 0;
  std::string header;  // type, four bytes, CRC
  std::string data;
  char end = 0;
  std::string crc;
};

// Decodes without using the unit's own reader, so an error shared by its sender and reader would
// still show. A stream that stops early gives a partly filled frame, which the caller notices by
// its sizes and end letter. The CRC length applies to the header and the subpacket alike.
FarFrame far_end_reads(const std::string& wire, size_t header_crc_len) {
  FarFrame f;
  size_t at = wire.find(std::string("*") + '\x18');
  if (at == std::string::npos || at + 2 >= wire.size()) return f;
  f.kind = wire[at + 2];
  at += 3;
  auto next = [&](bool* end) -> int {
    *end = false;
    if (at >= wire.size()) return -1;
    unsigned char c = static_cast<unsigned char>(wire[at++]);
    if (c != 0x18) return c;
    if (at >= wire.size()) return -1;
    c = static_cast<unsigned char>(wire[at++]);
    // This must be tested before the XOR: k would otherwise turn into 0x2B, a plus sign in the
    // data.
    if (c >= 'h' && c <= 'k') {
      *end = true;
      return c;
    }
    return c ^ 0x40;
  };
  bool end = false;
  // Counts unescaped bytes: 7 with CRC-16 and 9 with CRC-32, however many more the escapes take on
  // the wire.
  while (f.header.size() < 5 + header_crc_len) {
    const int c = next(&end);
    if (c < 0 || end) return f;
    f.header += static_cast<char>(c);
  }
  for (;;) {
    const int c = next(&end);
    if (c < 0) return f;
    if (end) {
      f.end = static_cast<char>(c);
      break;
    }
    f.data += static_cast<char>(c);
  }
  while (f.crc.size() < header_crc_len) {
    const int c = next(&end);
    if (c < 0) return f;
    f.crc += static_cast<char>(c);
  }
  return f;
}

TEST_F(LineTest, BinaryHeadersAndSubpacketsSentCheckAtTheFarEnd) {
  for (BOOL c32 : {FALSE, TRUE}) {
    Txfcs32 = c32;
    stohdr(0x01020304);
    zsbhdr(ZDATA, Txhdr);
    std::string data = zpeer::random_bytes(200, 3);
    // zsdata is given a writable pointer, so the comparison uses a copy it cannot touch.
    const std::string copy = data;
    zsdata(data.data(), static_cast<int>(data.size()), ZCRCW);
    const std::string wire = pty().drain(PDCOMM_PORT, 100);
    const size_t crc_len = c32 ? 4 : 2;
    const FarFrame f = far_end_reads(wire, crc_len);
    EXPECT_EQ(c32 ? 'C' : 'A', f.kind);
    ASSERT_EQ(5 + crc_len, f.header.size());
    EXPECT_EQ(std::string(1, static_cast<char>(ZDATA)) + zpeer::pos(0x01020304), f.header.substr(0, 5));
    EXPECT_EQ(copy, f.data);
    EXPECT_EQ('k', f.end);
    ASSERT_EQ(crc_len, f.crc.size());
    std::string header_crc, data_crc;
    if (c32) {
      const uint32_t h = zpeer::crc32(f.header.substr(0, 5));
      // The subpacket CRC covers the end letter as well as the data.
      const uint32_t d = zpeer::crc32(copy + "k");
      for (int i = 0; i < 4; ++i) {
        header_crc += static_cast<char>((h >> (8 * i)) & 0xFF);
        data_crc += static_cast<char>((d >> (8 * i)) & 0xFF);
      }
    } else {
      const uint16_t h = zpeer::crc16(f.header.substr(0, 5));
      const uint16_t d = zpeer::crc16(copy + "k");
      // CRC-16 goes high byte first, the reverse of the CRC-32 order above.
      header_crc = {static_cast<char>(h >> 8), static_cast<char>(h & 0xFF)};
      data_crc = {static_cast<char>(d >> 8), static_cast<char>(d & 0xFF)};
    }
    EXPECT_EQ(header_crc, f.header.substr(5));
    EXPECT_EQ(data_crc, f.crc);
    EXPECT_EQ('\x11', wire.back()) << "XON after a ZCRCW subpacket";
  }
  // The fixture does not reset this global; left on, it would make later binary headers go out
  // with CRC-32.
  Txfcs32 = FALSE;
}

}  // namespace

}  // namespace QMX_UNITY_ID
