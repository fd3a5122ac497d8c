// Kaleido-K2 / Alto wire protocol: the receiver and its framer over scripted reads,
// terminators, the messages to a node, frame addresses and tag texts; a node's release
// and its messages against a listener in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "drivers/umd/umd_test_env.h"
#include "kldk2_test_util.h"
#include "support/fake_peer.h"

namespace QMX_UNITY_ID {

namespace {

using kldk2test::Kldk2Test;
using kldk2test::wait_until;
using qmxtest::FakePeer;

// The reads the receiver gets, one per call; a time-out (26) once they are used up.
std::deque<std::string> wire_reads;

// Stands in for the network read. Each call uses up one scripted entry whole: if it is longer than
// the caller's buffer, the rest is dropped and not kept for the next call.
COMERR scripted_read(WORD, BYTE* buffer, WORD* size, DWORD) {
  if (wire_reads.empty()) {
    *size = 0;
    // The same code the captured_receive helper gives when its wait runs out. The receiver meets
    // it at the end of the script and has to stop there.
    return 26;
  }
  const std::string r = wire_reads.front();
  wire_reads.pop_front();
  const size_t n = std::min<size_t>(r.size(), *size);
  std::memcpy(buffer, r.data(), n);
  *size = static_cast<WORD>(n);
  return 0;
}

// Feeds the receiver from a script instead of a socket. One receive buffer serves all calls within
// a test, so whatever a call leaves in it is present at the next one.
class Kldk2Wire : public Kldk2Test {
 protected:
  void SetUp() override {
    Kldk2Test::SetUp();
    wire_reads.clear();
    // Must follow the base SetUp, and needs no undoing here because the base TearDown puts the
    // default seams back.
    kldk2_seams.receive = scripted_read;
    rx_ = std::make_unique<KLDRXBUFCTL>();
  }
  // One receive call over `reads`; its result, with the printed output.
  BOOL receive(const std::vector<std::string>& reads, std::string* out = nullptr) {
    wire_reads.assign(reads.begin(), reads.end());
    BOOL r = FALSE;
    const std::string text = captured([&] { r = _kldk2_receiver(TRUE, 0, 1, rx_.get(), 100, __LINE__); });
    if (out != nullptr) *out = text;
    return r;
  }
  // Uses the stored length and not the terminator, so a wrong length shows up in the comparison.
  std::string stored(WORD i) const {
    return std::string(reinterpret_cast<const char*>(rx_->select[i].ptr), rx_->select[i].length);
  }
  std::unique_ptr<KLDRXBUFCTL> rx_;
};

TEST_F(Kldk2Wire, ReceiverFramesMessagesByTheirTags) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    BOOL result;
    std::vector<std::string> messages;  // as stored, line ends included
    const char* printed;                // "" nothing in particular
    const char* not_printed;
  };
  // A line end after a complete message belongs to the next one, so the nack is stored as
  // "\r<nack/>". Left alone at the end, as after the single ack, it is not reported as a lost
  // segment. A "<" inside quotes opens no tag, and a message split over two reads is joined.
  // Silence in the middle of a message fails with a report, silence from the start fails without
  // one.
  const Case cases[] = {
      {"ack alone", {"<ack/>\r"}, TRUE, {"<ack/>"}, "", "Lost message segment"},
      {"quoted <", {"<a x=\"<\">b</a>"}, TRUE, {"<a x=\"<\">b</a>"}, "", "Lost"},
      {"two in one read", {"<a>1</a><b/>"}, TRUE, {"<a>1</a>", "<b/>"}, "", "Lost"},
      {"ack then nack", {"<ack/>\r<nack/>\r"}, TRUE, {"<ack/>", "\r<nack/>"}, "", "Lost"},
      {"split over reads", {"<a>x", "y</a>"}, TRUE, {"<a>xy</a>"}, "", "Lost"},
      {"half then silence", {"<a>half"}, FALSE, {}, "Lost message segment", "overrun"},
      {"nothing", {}, FALSE, {}, "", "Lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(receive(c.reads, &out), c.result);
    if (c.printed[0] != '\0') {
      EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
    EXPECT_EQ(out.find(c.not_printed), std::string::npos) << out;
    // After a failed call the stored messages are not looked at, since the call gives no promise
    // about them.
    if (!c.result) continue;
    ASSERT_EQ(rx_->put, c.messages.size());
    for (WORD i = 0; i < rx_->put; ++i) {
      EXPECT_EQ(stored(i), c.messages[i]);
      EXPECT_EQ(rx_->select[i].ptr[rx_->select[i].length], '\0') << "each message is NUL-terminated";
    }
  }
}

TEST_F(Kldk2Wire, AnAckOrNackAfterAnotherMessageIsRecognised) {
  // The second message is stored with the carriage return in front, so a plain comparison with
  // "<nack/>" would fail. Both kldk2_rx_is and kldk2_rx_message skip leading line ends.
  ASSERT_TRUE(receive({"<ack/>\r<nack/>\r"}));
  ASSERT_EQ(rx_->put, 2);
  EXPECT_TRUE(kldk2_rx_is(rx_.get(), 0, "<ack/>"));
  EXPECT_FALSE(kldk2_rx_is(rx_.get(), 0, "<nack/>"));
  EXPECT_TRUE(kldk2_rx_is(rx_.get(), 1, "<nack/>"));
  EXPECT_STREQ(kldk2_rx_message(rx_.get(), 1), "<nack/>");
  ASSERT_TRUE(receive({"<x/>\r\n<ack/>\r\n"}));
  EXPECT_TRUE(kldk2_rx_is(rx_.get(), 1, "<ack/>"));
  // Two messages are stored, so index 2 must be answered with FALSE and not with whatever lies in
  // the buffer.
  EXPECT_FALSE(kldk2_rx_is(rx_.get(), 2, "<ack/>")) << "past the stored messages";
}

TEST_F(Kldk2Wire, ALostSegmentDoesNotSpoilTheNextCall) {
  std::string out;
  // Leaves an open setKText element behind. If its text or its parse state survived into the next
  // call, the ack would count as nested in it and would not complete a message.
  EXPECT_FALSE(receive({"<setKText>part"}, &out));
  EXPECT_NE(out.find("Lost message segment"), std::string::npos) << out;
  EXPECT_TRUE(receive({"<ack/>\r"}));
  EXPECT_TRUE(kldk2_rx_is(rx_.get(), 0, "<ack/>"));
}

TEST_F(Kldk2Wire, ThirtyTwoMessagesKeepThirtyOne) {
  std::string burst;
  // The 32 messages take just 182 bytes, so it is the number of messages that runs out and not the
  // room for their text. The call still succeeds with m0 to m30, and the last one is dropped with
  // a report.
  for (int i = 0; i < 32; ++i) burst += "<m" + std::to_string(i) + "/>";
  std::string out;
  EXPECT_TRUE(receive({burst}, &out));
  EXPECT_NE(out.find("possible tcpip buffer overrun "), std::string::npos) << out;
  EXPECT_EQ(rx_->put, 31);
  EXPECT_EQ(stored(30), "<m30/>");
}

TEST_F(Kldk2Wire, AnUnfinishedMessagePastTheStoreIsAnOverrun) {
  // Together with its tag this read is exactly 4,096 bytes, like the two that follow. The element
  // is not closed in any of them, so no message can be handed out to make room.
  const std::string open = "<a>" + std::string(4093, 'x');
  std::string out;
  EXPECT_FALSE(receive({open, std::string(4096, 'y'), std::string(4096, 'z')}, &out));
  EXPECT_NE(out.find("possible tcpip buffer overrun (1) "), std::string::npos) << out;
}

TEST_F(Kldk2Wire, FramerTable) {
  struct Case {
    const char* text;
    int complete_at;  // index of the character that completes it; -1 never
  };
  // Counting starts at 0. In the second row the inner <b/> ends at 6 but the outer element at 10,
  // and in the third the quoted </a> does not count, so the end is at 16. A closing tag without an
  // opening one and a "<" inside a tag do not complete, while text outside a tag completes at
  // once.
  const Case cases[] = {
      {"<ack/>", 5},
      {"<a><b/></a>", 10},
      {"<a x=\"</a>\">t</a>", 16},
      {"</a>", -1},
      {"<a<b>", -1},
      {"x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XMLPARSE p{};
    int at = -1;
    // The last argument is TRUE for the first character alone, which starts a new message. Only
    // the first completion is kept in `at`.
    for (int i = 0; c.text[i] != '\0'; ++i)
      if (xml_parse(c.text[i], &p, i == 0) && at < 0) at = i;
    EXPECT_EQ(at, c.complete_at);
  }
  XMLPARSE p{};
  xml_parse('<', &p, TRUE);
  EXPECT_FALSE(xml_parse('\0', &p, FALSE)) << "a NUL changes nothing";
}

TEST_F(Kldk2Wire, AddressFromName) {
  struct Case {
    const char* name;
    const char* address;
  };
  // The address is the run of digits that ends the name, without leading zeros: "1st-007" gives 7,
  // and "Cam12b" gives nothing because a letter comes last. If there are only zeros, one is kept.
  // A run too long for the buffer keeps its first digits, so 12345 becomes 123 in four bytes.
  const Case cases[] = {{"1st-007", "7"},  {"Cam12b4", "4"}, {"Cam12b", ""},   {"12345", "123"},
                        {"Cam0000", "0"},  {"Wall", ""},     {"", ""},         {"A10", "10"}};
  for (const Case& c : cases) {
    // Filled beforehand so that an address left unwritten would show as "zzz" and not pass as
    // empty.
    char address[4] = "zzz";
    EXPECT_STREQ(kdlk2_address_from_name(address, sizeof address, c.name), c.address) << c.name;
  }
  char wide[29];
  EXPECT_STREQ(kdlk2_address_from_name(wide, sizeof wide, "x0012345"), "12345");
}

TEST_F(Kldk2Wire, TagContents) {
  char wide[32];
  // The tag is passed without its ">". The copy begins after the ">" that ends the tag and runs up
  // to the next one, so the start of the closing tag comes along and the result is "Cam 1</name".
  EXPECT_TRUE(get_tag_contents(wide, sizeof wide, "<r><name>Cam 1</name></r>", "<name"));
  EXPECT_STREQ(wide, "Cam 1</name");
  char dst[8];
  EXPECT_TRUE(get_tag_contents(dst, sizeof dst, "<n>abcdefghijkl", "<n"));
  EXPECT_STREQ(dst, "abcdefg") << "cut to the buffer";
  EXPECT_FALSE(get_tag_contents(dst, sizeof dst, "<r/>", "<name"));
  // The tag is found, but no ">" follows it, so there are no contents to copy.
  EXPECT_FALSE(get_tag_contents(dst, sizeof dst, "<name", "<name"));
}

TEST_F(Kldk2Wire, TerminatorFromTheNodesVariable) {
  ASSERT_TRUE(node("TN", kldk2test::address_of("127.0.0.9")));
  const WORD n = kldk2_node_of("TN");
  EXPECT_STREQ(kdlk2_msg_term(n), "\r") << "CR until one is chosen";
  struct Case {
    const char* value;
    const char* term;
  };
  // The order matters, because the node keeps its terminator between rows. "kx" comes last, after
  // a row that gave CR LF, so the CR it expects must have been set anew.
  const Case cases[] = {{"CrLf", "\r\n"}, {"crlf2", "\r\n"}, {"LF", "\n"}, {"lfcr", "\n\r"}, {"solo", "\r\n"},
                        {"kx", "\r"}};
  for (const Case& c : cases) {
    set_variable(0, 2, "KxMsgTerm_TN", c.value);
    // Setting the variable does not change the node by itself; this call reads it and stores the
    // choice that kdlk2_msg_term then returns.
    kdlk2_msg_term_check(n);
    EXPECT_STREQ(kdlk2_msg_term(n), c.term) << c.value;
  }
  char old[VAR_VALUE_MAX];
  destroy_variable(0, 2, "KxMsgTerm_TN", old);
}

TEST_F(Kldk2Wire, TextsInAttributesAreEscaped) {
  ASSERT_TRUE(node("ES", kldk2test::address_of("127.0.0.9")));
  const WORD n = kldk2_node_of("ES");
  char buffer[1000];
  kldk2_msg_dynamic_text_name(n, buffer, sizeof buffer, "7", "Cam \"A\"");
  EXPECT_STREQ(buffer, "<setKDynamicText>set address=\"7\" text=\"Cam &#34;A&#34;\"</setKDynamicText>\r");
  // "<" and "&" become numeric references like the quote above, while ">" stays as it is.
  kldk2_msg_set_ktext(n, buffer, sizeof buffer, "W<1>", "a&b");
  EXPECT_STREQ(buffer, "<setKText>set channelname=\"W&#60;1>\" level=\"1\" text=\"a&#38;b\"</setKText>\r");
  char tight[6];
  // The escaped quote needs 5 characters after "ab", which with the terminator makes 8 and does
  // not fit into 6. The copy ends there, and the "c" is dropped too although it would fit.
  EXPECT_STREQ(kldk2_attr_escape(tight, sizeof tight, "ab\"c"), "ab") << "a reference is never cut";
  char small[8];
  // The other messages of the catalogue.
  kldk2_use_kx_style_address = 1;
  // With this address style the id is padded to three digits, giving 007. The dynamic text below,
  // sent with the style off, carries a plain 7, while the combined message pads to 005 even then.
  kldk2_msg_status_id(n, buffer, sizeof buffer, 7, "OK");
  EXPECT_STREQ(buffer, "<setKStatusMessage>set id=\"007\" status=\"OK\" message=\"\"</setKStatusMessage>\r");
  kldk2_use_kx_style_address = 0;
  kldk2_msg_dynamic_text_id(n, buffer, sizeof buffer, 7, "t");
  EXPECT_STREQ(buffer, "<setKDynamicText>set address=\"7\" text=\"t\"</setKDynamicText>\r");
  kldk2_msg_dynamic_text_combined(n, buffer, sizeof buffer, 5, "t", "ERROR");
  EXPECT_STREQ(buffer, "<setKDynamicText>set address=\"005\" text=\"t;ERROR\"</setKDynamicText>\r");
  kldk2_msg_layout(n, buffer, 100, "L1");
  EXPECT_STREQ(buffer, "<setKCurrentLayout>set L1</setKCurrentLayout>\r");
  // The returned length counts the terminator of the node, here one CR after 17 characters, but
  // not the NUL.
  EXPECT_EQ(kldk2_msg_layout_list(n, buffer, 100), 18);
  EXPECT_STREQ(buffer, "<getKLayoutList/>\r");
  kldk2_msg_parameter_info(n, buffer, 100);
  EXPECT_STREQ(buffer, "<getParameterInfo key=\"kStatusMessage\"/>\r");
  // The result is the length stored and not the length wanted: 7 characters and a NUL in 8 bytes.
  EXPECT_EQ(kldk2_msg_set_ktext(n, small, sizeof small, "x", "y"), 7) << "cut to its buffer";
}

// Outside a private namespace the test starts itself again inside one, expects that run to end
// with 0, and returns. The name must therefore match the TEST_F name exactly, and the macro has to
// stand before any listener is opened.
#define KLDK2_IN_NETNS(name)                                      \
  if (!umdtest::in_own_netns()) {                                 \
    EXPECT_EQ(umdtest::run_alone_in_netns("Kldk2Wire." name), 0); \
    return;                                                       \
  }

// A node's socket, opened as the node connection opens it.
WORD kldk2_open(const char* address) {
  // 0xFFFF means no socket, the same value a released node shows.
  WORD socket = 0xFFFF;
  const std::string text = std::string(address) + ":" + std::to_string(KLDK2_IPPORT);
  EXPECT_EQ(_TCPIPInstall(0, text.c_str(), nullptr, 0, 0, &socket, 0, __FILE__, __LINE__), 0u);
  return socket;
}

TEST_F(Kldk2Wire, ReleaseClosesOnlyItsOwnNodesSocket) {
  KLDK2_IN_NETNS("ReleaseClosesOnlyItsOwnNodesSocket");
  // Both listeners must be up before the nodes' sockets are opened, or the connection would find
  // nobody at the port.
  auto peer1 = FakePeer::tcp_listener("127.0.0.3", KLDK2_IPPORT);
  auto peer2 = FakePeer::tcp_listener("127.0.0.4", KLDK2_IPPORT);
  SDVIDX d1 = SDVIDX_NULL, d2 = SDVIDX_NULL;
  ASSERT_TRUE(node("N1", kldk2test::address_of("127.0.0.3"), &d1));
  ASSERT_TRUE(node("N2", kldk2test::address_of("127.0.0.4"), &d2));
  const WORD n1 = kldk2_node_of("N1"), n2 = kldk2_node_of("N2");
  SDVIDX f1 = SDVIDX_NULL, f2 = SDVIDX_NULL;
  ASSERT_TRUE(frame("N1::1", &f1));
  ASSERT_TRUE(frame("N1::2", &f2));
  const WORD nodes[2] = {n1, n2};
  for (WORD n : nodes) {
    KLDSERVICENODE& node = kldk2_servicenode[n];
    node.socket = kldk2_open(n == n1 ? "127.0.0.3" : "127.0.0.4");
    // Sets the node's id before the open message is built, since the message carries it.
    kldk2_node_id_set(n);
    char message[KLDK2_ID_SIZE];
    const WORD length = kldk2_msg_open_id(n, message, sizeof message);
    EXPECT_EQ(kldk2_send_message(n, message, length, KLDK2_TX_TIMEOUT), 0u);
  }
  ASSERT_TRUE(peer1->wait_for("<openID>127.0.0.3_0_4_0_0</openID>\r"));
  ASSERT_TRUE(peer2->wait_for("<openID>127.0.0.4_0_4_0_0</openID>\r"));
  // Makes sure that peer1 was connected at all; otherwise the wait for its disconnection below
  // would prove nothing.
  EXPECT_TRUE(peer1->connected());

  ASSERT_TRUE(kldAltoNet_remove(0, d1, TRUE));
  EXPECT_TRUE(wait_until([&] { return !peer1->connected(); })) << "the peer sees the close";
  // The removal returns before the release is complete. The node's fields are looked at only after
  // this wait, and its number can be given out again only then.
  ASSERT_TRUE(wait_until([&] { return kldk2test::released(n1); }));
  EXPECT_EQ(kldk2_servicenode[n1].socket, 0xFFFF);
  EXPECT_TRUE(peer2->connected()) << "the other node stays connected";
  EXPECT_NE(kldk2_servicenode[n2].socket, 0xFFFF);
  // The detached frames are refused without a post.
  posts_clear();
  captured([&] { kldk2frm_remove(0, f1, FALSE); });
  EXPECT_EQ(posts_of(EXECMSG_DEVICE_DELETE), 0u);
  // The released node's number and frame numbers are free again.
  ASSERT_TRUE(node("N3", kldk2test::address_of("127.0.0.5")));
  // N2 still holds its own number, so the new node gets the one N1 gave back.
  ASSERT_EQ(kldk2_node_of("N3"), n1);
  SDVIDX f3 = SDVIDX_NULL;
  ASSERT_TRUE(frame("N3::1", &f3));
  // The new frame has number 0 although two frames were made under this node number before, so the
  // release has given back their numbers as well.
  EXPECT_EQ(statdev_info_get(f3, 5, nullptr), 0);
}

}  // namespace

#undef KLDK2_IN_NETNS

}  // namespace QMX_UNITY_ID
