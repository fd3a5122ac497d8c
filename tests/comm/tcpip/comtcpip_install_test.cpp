// TCP handle layer: install texts, refusals, queries, result names, front-panel
// events, the scan and the dump.
#include <cstring>
#include <string>

#include "tcpip_test_util.h"

namespace QMX_UNITY_ID {

using namespace tcptest;

namespace {

// port and host are compared only when result is COMERR_OK. Refused rows carry 0 and nullptr
// there, and no check reads them.
struct InstallCase {
  const char* name;
  std::string text;
  COMERR result;
  WORD port;         // when installed
  const char* host;  // when installed
};

// What is missing decides the code. Without a colon the text is refused with COMERR_BADPORT, even
// when it is a well-formed address. With a colon but an empty or blank host it is COMERR_BADHOST.
// Nothing after the colon is accepted and counts as port 0. The order of the rows matters, because
// the test looks one of them up by its index.
const InstallCase kInstallCases[] = {
    {"address and port", "127.0.0.1:5000", COMERR_OK, 5000, "127.0.0.1"},
    {"address alone", "127.0.0.1", COMERR_BADPORT, 0, nullptr},
    {"digits alone", "5000", COMERR_BADPORT, 0, nullptr},
    {"empty", "", COMERR_BADPORT, 0, nullptr},
    {"colon and port", ":5000", COMERR_BADHOST, 0, nullptr},
    {"blanks, colon and port", "  :5000", COMERR_BADHOST, 0, nullptr},
    {"no port after the colon", "127.0.0.1:", COMERR_OK, 0, "127.0.0.1"},
    {"blanks around the parts", "  10.1.2.3 :  80  ", COMERR_OK, 80, "10.1.2.3"},
    // Only the first 50 characters count: the trailing "123456789x" would make it a bad port.
    {"first 50 of 60 characters", std::string(44, ' ') + "h:5000" + "123456789x", COMERR_OK, 5000, "h"},
    {"host name", "router1:5000", COMERR_OK, 5000, "router1"},
};

class InstallText : public TcpipTest, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(InstallText, ResultPortAndHost) {
  const InstallCase& c = GetParam();
  // Row 8 is the cut-off case: 44 blanks, 6 characters of "h:5000" and 10 more make 60. A row
  // inserted above it, or other padding, stops the test here instead of quietly testing something
  // else; the index must then move along.
  ASSERT_EQ(60u, kInstallCases[8].text.size());
  // Starts out of range, so that the ASSERT_LT below proves the install wrote a handle number. A
  // refused install writes one too, which is what lets the else branch look at the slot.
  WORD h = COMTCPIP_HANDLES;
  const WORD used_before = comtcpip_used_socket;
  EXPECT_EQ(c.result, TCPIPInstall(0, c.text.c_str(), nullptr, 0, 0, &h, 0));
  ASSERT_LT(h, COMTCPIP_HANDLES);
  if (c.result == COMERR_OK) {
    EXPECT_EQ(c.port, TCPIPgetIPport(h));
    EXPECT_EQ(c.port, TCPIPgetHostPort(h));
    ASSERT_NE(nullptr, TCPIPgetHostname(h));
    EXPECT_STREQ(c.host, TCPIPgetHostname(h));
    EXPECT_EQ(used_before + 1, comtcpip_used_socket);
    TCPIPUninstall(h);
  } else {
    EXPECT_FALSE(sock[h].inuse) << "a refused install frees its handle";
    EXPECT_EQ(used_before, comtcpip_used_socket);
  }
  // Both ways end at the same count: an accepted text adds one and the uninstall takes it off
  // again, a refused one leaves it as it was.
  EXPECT_EQ(used_before, comtcpip_used_socket);
}

// gtest allows only letters, digits and underscores in a parameter name, so any other character
// becomes '_': "empty" stays, "address and port" becomes "address_and_port". The names must still
// differ after that.
INSTANTIATE_TEST_SUITE_P(Texts, InstallText, ::testing::ValuesIn(kInstallCases),
                         [](const ::testing::TestParamInfo<InstallCase>& info) {
                           std::string n;
                           // The cast is needed because isalnum is undefined for a negative char.
                           for (const char* p = info.param.name; *p; p++) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST(ComtcpipParse, LongPortDigitsAndLongHostStayBounded) {
  char host[COMTCPIP_HOSTNAME_SIZE];
  WORD port = 1;
  // Twenty digits overflow any port type. The value that results is not checked, only that the
  // call succeeds and the host beside it is intact.
  EXPECT_EQ(COMERR_OK, comtcpip_parse_address("h:99999999999999999999", host, &port));
  EXPECT_STREQ("h", host);
  // 49 characters and the colon make exactly the 50 that count, so this is the longest host a text
  // can carry.
  const std::string long_host(49, 'a');
  EXPECT_EQ(COMERR_OK, comtcpip_parse_address((long_host + ":").c_str(), host, &port));
  EXPECT_EQ(long_host, host);
  EXPECT_EQ(0, port);
}

TEST_F(TcpipTest, InstallRefusals) {
  WORD h = COMTCPIP_HANDLES;
  // The flag is checked ahead of the text, which is a valid one here. It must be TRUE again for
  // the second half, or COMERR_SOCKET would hide the refusal tested there.
  TCPIP_installed = FALSE;
  EXPECT_EQ(COMERR_SOCKET, TCPIPInstall(0, "127.0.0.1:5000", nullptr, 0, 0, &h, 0)) << "before the table exists";
  TCPIP_installed = TRUE;
  const WORD used = comtcpip_used_socket;
  // Only the first argument differs from a good install, so the code can come from nothing else.
  EXPECT_EQ(COMERR_HWPORT, TCPIPInstall(1, "127.0.0.1:5000", nullptr, 0, 0, &h, 0));
  ASSERT_LT(h, COMTCPIP_HANDLES);
  EXPECT_FALSE(sock[h].inuse);
  EXPECT_EQ(used, comtcpip_used_socket);
}

TEST_F(TcpipTest, HostNameFailsEveryTransferWithNoDns) {
  // The second text is numeric, but its value 0xFFFFFFFF is also what TCPIPgetIPaddr returns for
  // "no address", so it is handled like a name that cannot be looked up.
  for (const char* text : {"router1:5000", "255.255.255.255:5000"}) {
    const WORD h = client(text, 1);
    EXPECT_EQ(0xFFFFFFFFu, TCPIPgetIPaddr(h));
    BYTE buf[8];
    WORD size = sizeof buf;
    EXPECT_EQ(COMERR_NODNS, TCPIPReceiveBuffer(h, buf, &size, 0, FALSE)) << text;
    // size is both input and output, so it is set again after the receive.
    size = 4;
    EXPECT_EQ(COMERR_NODNS, TCPIPSendBuffer(h, buf, &size, 50, FALSE)) << text;
    // The wait has its own code for this: COMERR_NOTCONNECTED, not COMERR_NODNS.
    EXPECT_EQ(COMERR_NOTCONNECTED, TCPReceiveWait(h, 0)) << text;
    EXPECT_EQ(TCPIP_NOSOCKET, sock[h].state);
  }
}

// The name is chosen by the low byte alone: 0x11A is 0x100 + 26 and gives the same text as
// 0x200000 | 26, while 0x40000 has low byte 0 and gives "". 37 is the last code with a name, and
// from 38 on the fallback text is returned. The comparison is exact, trailing blanks included.
TEST(ComerrName, Table) {
  const struct {
    COMERR code;
    const char* name;
  } cases[] = {
      {0x11A, "RCVTIMEOUT"}, {38, "UKNOWN ERROR"},     {0x40000, ""},        {16, "NODNS"},
      {21, "HOSTNOTFOUND "}, {22, "ROUTEUNAVAIL "},    {37, "PORTFATAL"},    {1, ""},
      {0x200000 | 26, "RCVTIMEOUT"}, {0xFF, "UKNOWN ERROR"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.name, rx_comerr_name(c.code)) << c.code;
  // The index is the Winsock error number less 10000: WSAEWOULDBLOCK is 10035, hence entry 35.
  // Numbers without a name hold an empty string, not a null pointer.
  EXPECT_STREQ("WSAEWOULDBLOCK", comtcpip_error_string[35]);
  EXPECT_STREQ("WSAECONNREFUSED", comtcpip_error_string[61]);
  EXPECT_STREQ("WSAEREMOTE", comtcpip_error_string[71]);
  EXPECT_STREQ("", comtcpip_error_string[34]);
}

TEST_F(TcpipTest, QueriesOfBadAndFreeHandles) {
  // 256 lies past the table, 255 is a slot inside it that is not in use. Both must give the same
  // answers.
  for (WORD h : {static_cast<WORD>(256), static_cast<WORD>(255)}) {
    ASSERT_FALSE(h < COMTCPIP_HANDLES && sock[h].inuse);
    EXPECT_EQ(nullptr, TCPIPgetHostname(h));
    // The "no answer" value differs from query to query, 0 here and 0xFFFF for the host port, so a
    // caller cannot test them all alike.
    EXPECT_EQ(0, TCPIPgetIPport(h));
    EXPECT_EQ(0xFFFF, TCPIPgetHostPort(h));
    EXPECT_EQ(0xFFFFFFFFu, TCPIPgetIPaddr(h));
    EXPECT_EQ(0u, TCPIPgetTimeout(h));
    EXPECT_EQ(-1, TCPIPgetSocket(h));
    EXPECT_EQ(0, TCPIPgetState(h));
    EXPECT_FALSE(comtcpip_socket_connected(h));
  }
  EXPECT_EQ(nullptr, TCPIPgetHandle(256));
  // Only the range is checked: the slot is returned although this test installed nothing in it.
  EXPECT_EQ(&sock[7], TCPIPgetHandle(7));
  EXPECT_EQ(0xFFFF, comtcpip_get_raw_socket(256));
  BYTE buf[4];
  WORD size = 4;
  EXPECT_EQ(COMERR_BADHANDLE, TCPIPReceiveBuffer(256, buf, &size, 0, FALSE));
  EXPECT_EQ(COMERR_BADHANDLE, TCPIPSendBuffer(300, buf, &size, 0, FALSE));
  EXPECT_EQ(COMERR_BADHANDLE, TCPReceiveWait(256, 0));
  EXPECT_EQ(0u, comtcpip_event_flag(256));
}

TEST_F(TcpipTest, FrontPanelEventsOfInstallAndUninstall) {
  const WORD h = client("127.0.0.1:5000");
  auto added = zez_log.of(UIPDEVT_NEW_SOCKET);
  ASSERT_EQ(1u, added.size());
  EXPECT_EQ(0, added[0].port);
  EXPECT_EQ((std::vector<DWORD>{0, h, 0x7F000001u, 5000}), added[0].values);
  TCPIPUninstall(h);
  auto removed = zez_log.of(UIPDEVT_DEL_SOCKET);
  ASSERT_EQ(1u, removed.size());
  EXPECT_EQ((std::vector<DWORD>{0, h, 0x7F000001u, 5000}), removed[0].values);
  // A free handle is still reported, and nothing else changes.
  const WORD used = comtcpip_used_socket;
  TCPIPUninstall(h);
  EXPECT_EQ(2u, zez_log.of(UIPDEVT_DEL_SOCKET).size());
  EXPECT_EQ(used, comtcpip_used_socket);
  // The second form reports nothing.
  const WORD h2 = client("127.0.0.1:5001");
  TCPIPUninstall2(h2);
  EXPECT_EQ(2u, zez_log.of(UIPDEVT_DEL_SOCKET).size());
}

TEST_F(TcpipTest, AbortFreesWithoutReportAndClosesAtOnce) {
  RawListener far;
  const auto [h, peer] = connected_client(far);
  ASSERT_GE(peer, 0);
  const WORD used = comtcpip_used_socket;
  TCPIPAbort(h);
  EXPECT_FALSE(sock[h].inuse);
  EXPECT_EQ(used - 1, comtcpip_used_socket);
  EXPECT_TRUE(zez_log.of(UIPDEVT_DEL_SOCKET).empty());
  // Three bytes are asked for and two come, so the read ended with the close and not because it
  // had enough.
  EXPECT_EQ("hi", raw_read(peer, 3, 1000)) << "then the connection ends";
  close(peer);
  const WORD listener = server(free_port());
  // Aborting a listening handle must also end its server side, not just free the slot.
  TCPIPAbort(listener);
  EXPECT_EQ(SERVER_STOPPED, sock[listener].server_state);
  EXPECT_FALSE(sock[listener].inuse);
}

TEST_F(TcpipTest, ResetOfAClientWithoutSocketChangesNothing) {
  const WORD h = client("127.0.0.1:5000");
  TCPIPReset(h);
  EXPECT_TRUE(sock[h].inuse);
  EXPECT_EQ(TCPIP_NOSOCKET, sock[h].state);
  TCPIPReset(COMTCPIP_HANDLES);  // reported, nothing else
  WSADATA data = {};
  // Version 2.2 is asked for, but the answer is 257, which is 0x0101 or version 1.1.
  EXPECT_EQ(0, WSAStartup(0x0202, &data));
  EXPECT_EQ(257, data.wVersion);
}

TEST_F(TcpipTest, ScanSkipsListenersOnAnyAddress) {
  const WORD listener = server(free_port());
  const WORD a = client("10.0.0.1:1");
  const WORD b = client("10.0.0.2:2");
  std::vector<WORD> found;
  WORD h = 0;
  char host[COMTCPIP_HOSTNAME_SIZE];
  // TRUE starts the scan and FALSE goes on from h, so h is the cursor as well as the result and
  // must not be changed between calls.
  for (BOOL more = comtcpip_socket_scan(TRUE, &h, host, sizeof host); more;
       more = comtcpip_socket_scan(FALSE, &h, host, sizeof host))
    found.push_back(h);
  // The call that finds nothing more leaves h one past the last handle, so it must not be used as
  // an index after the loop.
  EXPECT_EQ(COMTCPIP_HANDLES, h);
  EXPECT_EQ((std::vector<WORD>{a, b}), found);
  EXPECT_NE(found.end(), std::find(found.begin(), found.end(), a));
  EXPECT_EQ(found.end(), std::find(found.begin(), found.end(), listener));
}

TEST_F(TcpipTest, DumpListsSocketsAndCounters) {
  const WORD listener = server(free_port());
  const std::string out = captured([] { comtcpip_dump(); });
  char line[64];
  snprintf(line, sizeof line, " %02d: 0.0.0.0:%05d hsock=", listener, sock[listener].ServerPort);
  EXPECT_NE(std::string::npos, out.find(line)) << out;
  EXPECT_NE(std::string::npos, out.find("tcpip_test_util.h-")) << out;
  EXPECT_NE(std::string::npos, out.find("sockets: used=")) << out;
  EXPECT_NE(std::string::npos, out.find("ServerSetupCalls: ")) << out;
  EXPECT_NE(std::string::npos, out.find("ServerRunLastErr: ")) << out;
}

}  // namespace

}  // namespace QMX_UNITY_ID
