// File transfer over the serial console port of the real program, as an engineer with
// a PC on the port does it: the unit comes up with its configuration console on the
// port (banner), the PC stays quiet for more than 3 s, sends a line break, gets the
// prompt, answers "+++", types "rz" and sends a file with lrzsz sz, types "sz" and
// receives a file with lrzsz rz, then one by XMODEM with lrzsz rx, types "exit", and
// the port is the configuration console again: the banner comes back and a console
// frame is acknowledged.
//
// A pty carries no real line break: the serial layer's break-character mode reads a
// break as 0xFF 0x00 0x00, and its terminal setting would double a 0xFF written by the
// PC, so the test clears that setting on its own pty for the moment of the break.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "support/zmodem_peer.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

// Every serial device of the unit but the console port's (logical port 1 is ttyXR10).
const char* const kOtherDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3", "ttyXR4",  "ttyXR5",
                                     "ttyXR6", "ttyXR7", "ttyXR8", "ttyXR9", "ttyXR14", "ttyXR15"};

const std::string kPrompt = "\r\nPress +++ and ENTER to start terminal\r\n";
const std::string kBanner = "Ready for file transfer.\r\n";
// The receiver's ZRINIT as a hex header starts with these bytes.
const std::string kZrinit = std::string("**\x18") + "B01";

// CRC-16/ARC (reflected 0x8005, initial 0), the console frames' check.
uint16_t crc_arc(const std::string& s) {
  uint16_t crc = 0;
  for (unsigned char c : s) {
    crc = static_cast<uint16_t>(crc ^ c);
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}
std::string hex_of(unsigned v, const char* format) {
  char text[16];
  snprintf(text, sizeof text, format, v);
  return text;
}
// A console frame as the configuration program sends it: "$", the length in three hex
// digits, the payload, the CRC of both in four, ";\r\n".
std::string console_frame(const std::string& payload) {
  const std::string body = hex_of(static_cast<unsigned>(payload.size()), "%03x") + payload;
  return "$" + body + hex_of(crc_arc(body), "%04x") + ";\r\n";
}

// The PC's end of the console port.
class ConsolePort {
 public:
  ConsolePort() {
    char name[256] = {};
    ok_ = openpty(&master_, &slave_, name, nullptr, nullptr) == 0;
    path_ = name;
    termios t{};
    if (ok_ && tcgetattr(master_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(master_, TCSANOW, &t);
    }
  }
  ~ConsolePort() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  ConsolePort(const ConsolePort&) = delete;
  ConsolePort& operator=(const ConsolePort&) = delete;
  bool ok() const { return ok_; }
  int master() const { return master_; }
  const std::string& path() const { return path_; }
  bool send(const std::string& bytes) {
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Reads until `needle` has arrived (true) or `ms` passed; what was read is added to
  // `got`.
  bool until(const std::string& needle, std::string& got, long ms) {
    const auto start = e2e::Clock::now();
    while (got.find(needle) == std::string::npos) {
      const long left = ms - e2e::ms_since(start);
      if (left <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left < 100 ? left : 100)) > 0 && (p.revents & POLLIN)) {
        char b[512];
        const ssize_t n = read(master_, b, sizeof b);
        if (n > 0) got.append(b, static_cast<size_t>(n));
      }
    }
    return true;
  }
  // Everything that arrives within `ms`.
  std::string drain(long ms) {
    std::string got;
    until(std::string("\x01\x02\x03never", 7), got, ms);
    return got;
  }
  // A line break as the serial layer's break-character mode reads it, written with the
  // pty's doubling of 0xFF off for the moment.
  bool send_break() {
    termios t{};
    if (tcgetattr(slave_, &t) != 0) return false;
    const termios kept = t;
    t.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
    if (tcsetattr(slave_, TCSANOW, &t) != 0) return false;
    const bool sent = send(std::string("\xFF\x00\x00", 3));
    usleep(300000);
    return tcsetattr(slave_, TCSANOW, &kept) == 0 && sent;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  bool ok_ = false;
};

using zpeer::RelayedLrzsz;

// After a transfer the command line may hold bytes of the far end's protocol that reached
// the unit after its own side of the transfer had ended: on a loaded machine, a whole
// ZFIN header of lrzsz's, a second one, came after the unit's sender had answered the
// first and returned. The command line keeps such bytes, as it keeps whatever comes; its
// ring dropped what it had no room for, the header's carriage return ended it as a line
// that was ignored, and the command typed next followed the header's last byte (0x8A) on
// the line and was ignored too. An engineer at a terminal lets the stray characters
// come and clears the line with a carriage return; so does the case: it waits until the
// line is quiet for 300 ms, sends a carriage return, and is done when the echo of the
// return is all that came back; otherwise it starts again (at most five times).
bool clear_line(ConsolePort& port) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    for (int quiet = 0; quiet < 50 && !port.drain(300).empty(); ++quiet) {
    }
    std::string echoed;
    if (!port.send("\r") || !port.until("\r\n", echoed, 10000)) return false;
    if (echoed == "\r\n" && port.drain(300).empty()) return true;
  }
  return false;
}

TEST(Xfer, BreakPlusReceiveExitAndTheConsoleAnswersAgain) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines others(kOtherDevices);
    ConsolePort port;
    ASSERT_TRUE(others.ok() && port.ok());
    Unit unit("serial_enable=on\n");
    ASSERT_TRUE(others.link(unit));
    ASSERT_TRUE(unit.link_device("ttyXR10", port.path()));
    const std::string far = unit.root() + "/pc";
    ASSERT_EQ(mkdir(far.c_str(), 0755), 0);
    const std::string sent = zpeer::random_bytes(20000, 101);
    ASSERT_TRUE(zpeer::write_file(far + "/upload.bin", sent));
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    // The configuration console is up on the port: its banner.
    std::string line;
    ASSERT_TRUE(port.until(kBanner, line, 30000)) << line << unit.log_tail();
    const std::string frame = console_frame("SD0001");
    const std::string ack_body = "005@" + hex_of(crc_arc(frame.substr(1, frame.size() - 8)), "%04x");
    const std::string ack = "$" + ack_body + hex_of(crc_arc(ack_body), "%04x") + ";\r\n";
    // A console frame is acknowledged before the hand-over; a break right after that
    // traffic is not a log-on: no prompt.
    line.clear();
    ASSERT_TRUE(port.send(frame));
    EXPECT_TRUE(port.until(ack, line, 10000)) << line;
    ASSERT_TRUE(port.send_break());
    line = port.drain(1500);
    EXPECT_EQ(line.find(kPrompt), std::string::npos) << line;

    // More than 3 s of quiet, then a break: the prompt.
    usleep(3300000);
    ASSERT_TRUE(port.send_break());
    line.clear();
    ASSERT_TRUE(port.until(kPrompt, line, 10000)) << line << unit.log_tail();
    // The engineer reads the prompt before typing.
    usleep(300000);
    ASSERT_TRUE(port.send("+++"));
    line.clear();
    ASSERT_TRUE(port.until(std::string("\r\nZmodem installed\r\n") + '\0', line, 10000)) << line << unit.log_tail();

    // "rz" typed (echoed), the receiver starts and listens: lrzsz sz sends the file.
    line.clear();
    ASSERT_TRUE(port.send("rz\r"));
    ASSERT_TRUE(port.until(std::string("\r\nZmodem receiver starting\n\n") + '\0', line, 10000)) << line;
    EXPECT_EQ(line.find("rz\r\n"), 0u) << line;
    ASSERT_TRUE(port.until(kZrinit, line, 10000)) << line;
    {
      RelayedLrzsz peer(port.master(), far, {"sz", "-q", "upload.bin"});
      EXPECT_EQ(0, peer.wait());
      line = peer.from_unit();
    }
    // The receiver's closing handshake sends ZFIN up to three times, each waiting 10 s for
    // the sender's "OO": on a loaded machine the sender's ZFIN sent again can come first,
    // and the purge before the next try drops the "OO" that followed it, so the receiver
    // may end only after its last wait (three ZFINs in a row on the line show it).
    ASSERT_TRUE(port.until(std::string("\r\nZmodem receiver done\r\n") + '\0', line, 45000)) << line;
    // The file arrived byte for byte in the unit's file area.
    std::string found;
    EXPECT_TRUE(e2e::wait_for(
        [&] {
          FILE* f = popen(("find " + unit.root() + " -name upload.bin -not -path '" + far + "/*'").c_str(), "r");
          if (f == nullptr) return false;
          char path[1024] = {};
          const bool got = fgets(path, sizeof path, f) != nullptr;
          pclose(f);
          if (got) {
            found = path;
            if (!found.empty() && found.back() == '\n') found.pop_back();
          }
          return got;
        },
        5000))
        << unit.log_tail();
    if (!found.empty()) {
      EXPECT_TRUE(zpeer::read_file(found) == sent) << found;
    }

    // "sz" with a file of the unit's file area: the sender announces itself, sends the
    // start string and ZRQINIT, and lrzsz rz receives the file byte for byte.
    ASSERT_FALSE(found.empty());
    const std::string area = found.substr(0, found.rfind('/'));
    const std::string fetched = zpeer::random_bytes(30000, 202);
    ASSERT_TRUE(zpeer::write_file(area + "/down.bin", fetched));
    ASSERT_TRUE(clear_line(port)) << unit.log_tail();
    line.clear();
    ASSERT_TRUE(port.send("sz down.bin\r"));
    ASSERT_TRUE(port.until(std::string("\r\nZmodem transmitter starting\r\n") + '\0', line, 10000)) << line;
    EXPECT_EQ(line.find("sz down.bin\r\n"), 0u) << line;
    const std::string zrqinit = std::string("rz\r**\x18" "B00000000000000\r\x8a\x11");
    ASSERT_TRUE(port.until(zrqinit, line, 10000)) << line;
    {
      RelayedLrzsz peer(port.master(), far, {"rz", "-q"});
      EXPECT_EQ(0, peer.wait());
      line = peer.from_unit();
    }
    ASSERT_TRUE(port.until(std::string("\r\nZmodem transmitter done\r\n") + '\0', line, 20000)) << line;
    EXPECT_TRUE(zpeer::read_file(far + "/down.bin") == fetched);

    // "sz -X -k": plain XMODEM, no start string; lrzsz rx gets the 1,000-byte file as
    // one 1,024-byte block, the rest of it ^Z.
    const std::string plain = zpeer::random_bytes(1000, 303);
    ASSERT_TRUE(zpeer::write_file(area + "/plain.bin", plain));
    ASSERT_TRUE(clear_line(port)) << unit.log_tail();
    line.clear();
    // Typed as a person types, each piece once the last one is echoed: the command line
    // takes 15 unread bytes at most.
    ASSERT_TRUE(port.send("sz -X -k "));
    ASSERT_TRUE(port.until("sz -X -k ", line, 10000)) << line;
    ASSERT_TRUE(port.send("plain.bin\r"));
    ASSERT_TRUE(port.until(std::string("\r\nZmodem transmitter starting\r\n") + '\0', line, 10000)) << line;
    {
      RelayedLrzsz peer(port.master(), far, {"rx", "-q", "-c", "plain.bin"});
      EXPECT_EQ(0, peer.wait());
      line = peer.from_unit();
    }
    EXPECT_EQ(line.find("rz\r"), std::string::npos);
    ASSERT_TRUE(port.until(std::string("\r\nZmodem transmitter done\r\n") + '\0', line, 20000)) << line;
    EXPECT_TRUE(zpeer::read_file(far + "/plain.bin") == plain + std::string(24, '\x1a'));

    // "exit": the port goes back to the configuration console, which greets again and
    // answers a frame. The receiver's first request may have come before the unit
    // handed the line to the transfer; the line is cleared first, as before each
    // command that follows a transfer.
    ASSERT_TRUE(clear_line(port)) << unit.log_tail();
    line.clear();
    ASSERT_TRUE(port.send("exit\r"));
    ASSERT_TRUE(port.until(std::string("\r\nZmodem done\r\n") + '\0', line, 10000)) << line;
    ASSERT_TRUE(port.until(kBanner, line, 10000)) << line << unit.log_tail();
    line.clear();
    ASSERT_TRUE(port.send(frame));
    EXPECT_TRUE(port.until(ack, line, 10000)) << line << unit.log_tail();
    EXPECT_TRUE(unit.running());
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
