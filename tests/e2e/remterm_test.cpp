// The engineer's two network views of a running unit: the text terminal on port 10001
// (VT100 start, console text, keys typed there reaching the keyboard console, at most
// eight terminals) and the remote log on port 10022 (start line, listings, debug lines)
// with the log in its debug mode.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e_unit.h"
#include "support/tcp_text_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::TcpTextClient;

const std::string kVt100Start = "\x1b" "c" "\x1b[2J" "\x1b[r" "\x1b[7h";

TEST(RemoteTerminal, TerminalAndRemoteLogOfARunningUnit) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    // The terminal's host is trusted: its Ctrl+A starts the guarded sequence below.
    Unit unit("remote_logger=DEBUG\ntrusted_hosts=127.0.0.1\n");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    // The remote log: start line, then the listings in their order.
    TcpTextClient log(10022);
    ASSERT_TRUE(log.connected()) << unit.log_tail();
    const std::string roq_end = "\r\n15 00000000 ";
    std::string got = log.read_until(roq_end, 20000);
    const size_t started = got.find("\r\nRMTLOG started at ");
    ASSERT_NE(started, std::string::npos) << got;
    const size_t outputs = got.find("\r\n\r\nROUTER OUTPUT NAMES: ", started);
    const size_t inputs = got.find("\r\n\r\nROUTER INPUT NAMES: ", outputs);
    const size_t devices = got.find("\r\n\r\nSTATUS DEVICE NAMES: ", inputs);
    const size_t roq = got.find("\r\n\r\nROQ DEVICES: ", devices);
    ASSERT_TRUE(outputs != std::string::npos && inputs != std::string::npos && devices != std::string::npos &&
                roq != std::string::npos)
        << got;
    for (int slot = 0; slot < 16; ++slot) {
      char line[24];
      snprintf(line, sizeof line, "\r\n%02d 00000000 ", slot);
      EXPECT_NE(got.find(line, roq), std::string::npos) << line;
    }
    const size_t listed = got.find(roq_end, roq) + roq_end.size();

    // The terminal: the VT100 start, then console text with CR LF line ends.
    TcpTextClient term(10001);
    ASSERT_TRUE(term.connected());
    got = term.read_until(kVt100Start, 10000);
    ASSERT_GE(got.size(), kVt100Start.size());
    EXPECT_EQ(got.substr(0, kVt100Start.size()), kVt100Start);
    got = term.read_until("\r\n", 10000, kVt100Start.size());
    EXPECT_NE(got.find("\r\n", kVt100Start.size()), std::string::npos) << got;

    // Ctrl+A typed at the terminal starts a guarded sequence at the keyboard console,
    // which says so on the console (so back on the terminal) and in the debug lines
    // the remote log copies.
    const size_t before = term.text().size();
    ASSERT_TRUE(term.send_text("\x01"));
    EXPECT_NE(term.read_until("debug_test_state 1", 10000, before).find("debug_test_state 1", before),
              std::string::npos)
        << term.text().substr(before);
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("debug_test_state 1") != std::string::npos; }, 5000));
    got = log.read_until("debug_test_state 1", 10000, listed);
    EXPECT_NE(got.find("debug_test_state 1", listed), std::string::npos) << got.substr(listed);

    // Seven more terminals fill the eight slots; a ninth is closed at once.
    std::vector<std::unique_ptr<TcpTextClient>> more;
    for (int i = 0; i < 7; ++i) {
      more.push_back(std::make_unique<TcpTextClient>(10001));
      ASSERT_TRUE(more.back()->connected());
      EXPECT_NE(more.back()->read_until(kVt100Start, 10000).find(kVt100Start), std::string::npos) << i;
    }
    TcpTextClient ninth(10001);
    ASSERT_TRUE(ninth.connected());
    EXPECT_TRUE(ninth.reads_eof(10000));
    EXPECT_EQ(ninth.text().find(kVt100Start), std::string::npos);
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("Too many sockets open") != std::string::npos; }, 5000));
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
