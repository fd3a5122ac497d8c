// The video hub protocol without a connection: bytes fed through a port record's ring
// and the line parser, crosspoints and labels read back from the Router; the TCP
// ports chosen at set-up; the ring functions.
#include <cstring>

#include "iprouter_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::iprtest;

namespace iprtest {
namespace {

// Runs protocol text through the video hub parser on a scratch port record, then reads back what
// the router, the recorded label changes and the record itself hold. A test creates a router,
// calls attach() to bind the record to it with no block open and no query pending, and passes text
// to feed(). The parser keeps its state in the record between feeds, so a block may arrive in
// pieces. Numbers in the text count from 0 while router names count from 1: "0 5" puts input
// 006[1] on output 1.
class ParserTest : public ScratchPortTest<&bmvhe_driver> {
 protected:
  // Binds the scratch record to the router (info word 0) with a fresh parser.
  IPR_PORT& attach(MEMIDX router) {
    // Table tests attach a new router for each case, so the parser fields are set here and a case
    // does not depend on where the last one stopped. RXS_SOM makes the next line count as a
    // header; RQT_NULL means that no query waits for an answer.
    IPR_PORT& p = bind_scratch(router);
    p.skip_lf = FALSE;
    p.rx_state = RXS_SOM;
    p.request_type = RQT_NULL;
    p.response_timer = 0;
    p.request_timer = 0;
    return p;
  }
};

TEST_F(ParserTest, RoutingBlockSetsOutputsAndPostsOneEvaluationPerChange) {
  const MEMIDX r = router_with_outputs("HUB", {1, 2, 3});
  attach(r);
  EXPECT_EQ(NONE, get_router_input_index(r, "006[1]", 1));
  const UINT bits = feed("VIDEO OUTPUT ROUTING:\r0 5\r1 5\r\r");
  EXPECT_TRUE(bits & IPR_RX_STATUS);
  // The input is created by the report, under its device name.
  EXPECT_NE(NONE, get_router_input_index(r, "006[1]", 1));
  EXPECT_EQ("006[1]", selected(r, 1));
  EXPECT_EQ("006[1]", selected(r, 2));
  EXPECT_EQ("", selected(r, 3));
  // One post for output 1 and one for output 2; output 3 is not in the block. The count runs on
  // through the test, so the same 2 after the repeated block means no further post.
  EXPECT_EQ(2, tally_posts());
  EXPECT_EQ(RXS_SOM, port_->rx_state);
  EXPECT_EQ(0, port_->rx_ctrl.bytes_in_buffer);
  // The same report again changes nothing and posts nothing.
  feed("VIDEO OUTPUT ROUTING:\r0 5\r1 5\r\r");
  EXPECT_EQ(2, tally_posts());
}

struct BlockCase {
  const char* name;
  // Each chunk is a feed of its own, so a line, or a CR and its LF, can span two calls.
  std::vector<std::string> chunks;             // bytes as they arrive
  // Output numbers here count from 1: the line "999 1000" is expected as output 1000 on "1001[1]".
  std::vector<std::pair<int, const char*>> xpt;  // output -> selected input ("" none)
};

TEST_F(ParserTest, RoutingBlocksInTheirForms) {
  const BlockCase cases[] = {
      {"four digits from 1000 on", {"VIDEO OUTPUT ROUTING:\r999 1000\r\r"}, {{1000, "1001[1]"}}},
      {"CR LF ends are one end each",
       {"VIDEO OUTPUT ROUTING:\r\n0 5\r\n1 5\r\n\r\n"},
       {{1, "006[1]"}, {2, "006[1]"}}},
      {"CR LF split between reads", {"VIDEO OUTPUT ROUTING:\r", "\n0 5\r", "\n\r", "\n"}, {{1, "006[1]"}}},
      {"LF ends", {"VIDEO OUTPUT ROUTING:\n0 7\n\n"}, {{1, "008[1]"}}},
      {"a preamble block is skipped to its empty line",
       {"PROTOCOL PREAMBLE:\rVersion: 2.3\r0 7\r\rVIDEO OUTPUT ROUTING:\r1 8\r\r"},
       {{1, ""}, {2, "009[1]"}}},
      {"a lone number changes nothing", {"VIDEO OUTPUT ROUTING:\r5\r\r"}, {{1, ""}, {6, ""}}},
      {"a number past 16 bits does not wrap onto output 1", {"VIDEO OUTPUT ROUTING:\r65536 4\r4 65536\r\r"},
       {{1, ""}, {5, ""}}},
      {"an empty line outside a block changes nothing", {"\r\r\rVIDEO OUTPUT ROUTING:\r2 0\r\r"}, {{3, "001[1]"}}},
      {"a block cut into small reads", {"VIDEO OUT", "PUT ROUTING:\r0", " 1", "2\r", "\r"}, {{1, "013[1]"}}},
      {"an output the router does not have is ignored", {"VIDEO OUTPUT ROUTING:\r40 3\r0 3\r\r"}, {{1, "004[1]"}}},
  };
  int n = 0;
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The outputs are chosen so that a misread line would show. Cut to 16 bits, 65536 is 0, so
    // "65536 4" would reach output 1 and "4 65536" would put 001[1] on output 5. Output 6 is the
    // one a lone "5" would touch. Output 41 is left out for the line "40 3".
    const MEMIDX r = router_with_outputs(("B" + std::to_string(n++)).c_str(), {1, 2, 3, 5, 6, 1000});
    attach(r);
    for (const std::string& chunk : c.chunks) feed(chunk);
    for (const auto& [output, input] : c.xpt) EXPECT_EQ(input, selected(r, output)) << output;
    // The empty line must have closed the block, and nothing may stay in the ring, not even an LF
    // that arrives alone after the last CR.
    EXPECT_EQ(RXS_SOM, port_->rx_state);
    EXPECT_EQ(0, port_->rx_ctrl.bytes_in_buffer);
    router_destroy(r);
  }
}

TEST_F(ParserTest, LineResultsByState) {
  const MEMIDX r = router_with_outputs("HUB", {1});
  IPR_PORT& p = attach(r);
  // Masks out IPR_RX_BYTES, which leaves only what the line itself produced.
  auto line = [&](const std::string& text) {
    return iprframe_feed(p, text.data(), static_cast<UINT>(text.size())) & ~IPR_RX_BYTES;
  };
  // Headers and empty lines give 0; so a header alone does not answer a query.
  EXPECT_EQ(0u, line("VIDEO OUTPUT ROUTING:\r"));
  EXPECT_EQ(RXS_VOR_LINE, p.rx_state);
  EXPECT_EQ(IPR_RX_STATUS, line("0 3\r"));
  // A lone number in a routing block gives 0, whereas a label line without a label gives
  // IPR_RX_NOLABEL.
  EXPECT_EQ(0u, line("7\r"));
  EXPECT_EQ(0u, line("\r"));
  EXPECT_EQ(RXS_SOM, p.rx_state);
  EXPECT_EQ(0u, line("INPUT LABELS:\r"));
  EXPECT_EQ(RXS_IL_LINE, p.rx_state);
  EXPECT_EQ(IPR_RX_ILABEL, line("0 Cam\r"));
  EXPECT_EQ(IPR_RX_NOLABEL, line("0   \r"));
  EXPECT_EQ(IPR_RX_NOLABEL, line("Cam\r"));
  EXPECT_EQ(0u, line("\r"));
  EXPECT_EQ(0u, line("OUTPUT LABELS:\r"));
  EXPECT_EQ(RXS_OL_LINE, p.rx_state);
  EXPECT_EQ(IPR_RX_OLABEL, line("0 PGM\r"));
  EXPECT_EQ(0u, line("\r"));
  // An unknown header starts a block that is skipped: "0 3", a status line under the routing
  // header, gives 0 here until the empty line ends the block.
  EXPECT_EQ(0u, line("SOMETHING ELSE:\r"));
  EXPECT_EQ(RXS_EOM, p.rx_state);
  EXPECT_EQ(0u, line("0 3\r"));
  EXPECT_EQ(0u, line("\r"));
  EXPECT_EQ(RXS_SOM, p.rx_state);
}

struct LabelCase {
  const char* name;
  std::string block;
  BOOL output;
  const char* label;  // expected label of device 004[1]; null: unchanged
  // Tells how the line was parsed, not that a label was stored: input 41, which the router lacks,
  // still gives IPR_RX_ILABEL.
  UINT bits;
};

TEST_F(ParserTest, LabelLines) {
  const LabelCase cases[] = {
      {"input label, trailing blanks dropped", "INPUT LABELS:\r3 Camera 4   \r\r", FALSE, "Camera 4", IPR_RX_ILABEL},
      {"output label", "OUTPUT LABELS:\r3 Program out\r\r", TRUE, "Program out", IPR_RX_OLABEL},
      {"25 characters cut to 19", "INPUT LABELS:\r3 ABCDEFGHIJKLMNOPQRSTUVWXY\r\r", FALSE, "ABCDEFGHIJKLMNOPQRS",
       IPR_RX_ILABEL},
      {"CR LF end", "OUTPUT LABELS:\r\n3 Desk\r\n\r\n", TRUE, "Desk", IPR_RX_OLABEL},
      {"number and blanks only", "INPUT LABELS:\r3   \r\r", FALSE, nullptr, IPR_RX_NOLABEL},
      {"number only", "INPUT LABELS:\r3\r\r", FALSE, nullptr, IPR_RX_NOLABEL},
      {"no leading number labels nothing", "INPUT LABELS:\rCamera 1\r\r", FALSE, nullptr, IPR_RX_NOLABEL},
      {"an input the router lacks", "INPUT LABELS:\r40 Spare\r\r", FALSE, nullptr, IPR_RX_ILABEL},
  };
  int n = 0;
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MEMIDX r = router_with_outputs(("L" + std::to_string(n++)).c_str(), {1, 4});
    const MEMIDX in1 = add_input(r, 1);
    const MEMIDX in4 = add_input(r, 4);
    attach(r);
    {
      // Drops names recorded by earlier cases or during set-up, so that the count below covers
      // this block alone. The inner scope releases the lock before feed() runs.
      std::lock_guard<std::mutex> lock(rec.mx);
      rec.names.clear();
    }
    const UINT bits = feed(c.block) & ~IPR_RX_BYTES;
    EXPECT_EQ(c.bits, bits);
    const MEMIDX io = c.output ? get_router_output_index(r, "004[1]", 1) : in4;
    const auto [short_name, long_name] = labels(c.output, io);
    EXPECT_EQ(c.label ? c.label : "", short_name);
    EXPECT_EQ(c.label ? c.label : "", long_name);
    // Input 1 is where a line without a number would land if the missing number were read as 0.
    EXPECT_EQ("", labels(FALSE, in1).first);  // never 001[1] by default
    std::lock_guard<std::mutex> lock(rec.mx);
    // Has to be an ASSERT, because names[0] is read next and does not exist in an empty list.
    ASSERT_EQ(c.label ? 1u : 0u, rec.names.size());
    if (c.label) {
      EXPECT_EQ(c.output, rec.names[0].output);
      EXPECT_EQ(r, rec.names[0].router);
      EXPECT_EQ(io, rec.names[0].io);
      EXPECT_EQ(c.label, rec.names[0].short_name);
      EXPECT_EQ(c.label, rec.names[0].long_name);
    }
  }
}

TEST_F(ParserTest, TheQueriedOutputsLineClosesTheQuery) {
  const MEMIDX r = router_with_outputs("HUB", {1, 2, 3});
  IPR_PORT& p = attach(r);
  p.request_type = RQT_OUTPUT;
  // Counts from 1, so the line that answers this query starts with "2"; the "0 1" fed first is
  // about output 1.
  p.request_io = 3;
  p.request_lvl = 1;
  iprframe_arm_response(p);
  feed("VIDEO OUTPUT ROUTING:\r0 1\r");
  // A routing line clears the response time-out; only the queried output's line
  // answers the query.
  EXPECT_EQ(0, p.response_timer);
  EXPECT_EQ(RQT_OUTPUT, p.request_type);
  feed("2 1\r\r");
  EXPECT_EQ(RQT_NULL, p.request_type);
  // attach() set this timer to 0, so the 1000 comes from closing the query.
  EXPECT_EQ(1000, p.request_timer);
}

TEST_F(ParserTest, AnUnendedLineOverflowsAndTheNextBlockStillParses) {
  const MEMIDX r = router_with_outputs("HUB", {1});
  IPR_PORT& p = attach(r);
  const std::string out = routertest::captured([&] {
    feed(std::string(4000, 'x'));
    // The first CR ends the overlong line and the second is an empty line, which closes any block
    // that line may have opened. The routing header is then read as a header again.
    feed("\r\rVIDEO OUTPUT ROUTING:\r0 5\r\r");
  });
  // Exactly one report for the whole run of 4000 characters.
  EXPECT_EQ(1u, routertest::count_of(out, "Buffer Overflow")) << out;
  EXPECT_EQ("006[1]", selected(r, 1));
  EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
}

struct PortCase {
  const char* name;
  const char* format;
  // The format comes first: with ":9991:9992" the 9995 in the second variable is not used. A port
  // given by neither is expected to be 9990.
  const char* p1_variable;  // value of "_EQXP1:<router>" (null: none)
  const char* p2_variable;
  DWORD main;
  DWORD backup;
};

TEST_F(ParserTest, TcpPortsFromTheFormatOrThePortVariables) {
  const PortCase cases[] = {
      {"both from the format", ":9991:9992", nullptr, "9995", 9991, 9992},
      {"main from the format", ":9991", nullptr, nullptr, 9991, 9990},
      {"backup from the variable", "", nullptr, "9995", 9990, 9995},
      {"both from the variables", "", "9001", "9002", 9001, 9002},
      {"a format with other characters reads the variables", "x:1", "9003", nullptr, 9003, 9990},
      {"neither", "", nullptr, nullptr, 9990, 9990},
  };
  int n = 0;
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The variables are keyed by router name, so a new name per case keeps one case's ports out of
    // the next.
    const std::string name = "VH" + std::to_string(n++);
    const MEMIDX r = make_router(name.c_str());
    if (c.p1_variable) set_variable(0, 2, ("_EQXP1:" + name).c_str(), c.p1_variable);
    if (c.p2_variable) set_variable(0, 2, ("_EQXP2:" + name).c_str(), c.p2_variable);
    IPR_PORT& p = attach(r);
    // Overwrites the ports the previous case may have left in the record.
    p.ip_port[0] = p.ip_port[1] = BMVHE_IP_PORT;
    bmvhe_driver.set_ports(p, c.format);
    EXPECT_EQ(c.main, p.ip_port[0]);
    EXPECT_EQ(c.backup, p.ip_port[1]);
  }
}

TEST(IpRing, FunctionsWrapAtTheEnd) {
  IPR_RXBUF ring;
  rb_init(ring, 4096);
  EXPECT_EQ(4096, ring.size);
  // Put the text across the end of the ring.
  ring.put = ring.get1 = 4090;
  const char text[] = "ABCDEFGHIJ";
  EXPECT_EQ(10, rb_append(ring, text, 10));
  // 4090 + 10 - 4096 = 4: A to F fill offsets 4090 to 4095, and G to J fill 0 to 3.
  EXPECT_EQ(4, ring.put);
  EXPECT_EQ('F', rb_byte(ring, 4095));
  // Positions past the end are accepted and wrap: 4096 reads offset 0.
  EXPECT_EQ('G', rb_byte(ring, 4096));
  EXPECT_EQ(0x4847, rb_word(ring, 4096));       // "GH", low byte first
  EXPECT_EQ(0x4746, rb_word(ring, 4095));       // across the end
  EXPECT_EQ(0, rb_memcmp(ring, 4090, text, 10));
  // The result is the text's byte minus the ring's, cut to 8 bits: 16 here, and 249 rather than -7
  // on the next line. It is therefore never negative.
  EXPECT_EQ(('X' - 'H') & 0xFF, rb_memcmp(ring, 4090, "ABCDEFGX", 8));
  EXPECT_EQ(('A' - 'H') & 0xFF, rb_memcmp(ring, 4090, "ABCDEFGA", 8));
  EXPECT_EQ(0, rb_strcmp(ring, 4094, "EFGH"));
  EXPECT_NE(0, rb_strcmp(ring, 4094, "EFGX"));
  char out[11] = {};
  rb_read(ring, 4093, out, 5);
  EXPECT_STREQ("DEFGH", out);
  // A NUL in the ring ends the string comparison as equal.
  const char nul[] = {'A', '\0', 'Z'};
  rb_init(ring, 4096);
  rb_append(ring, nul, 3);
  EXPECT_EQ(0, rb_strcmp(ring, 0, "AB"));
  // Appends stop at the free space; a size that is no power of two is the largest.
  rb_init(ring, 16);
  // All 16 bytes can be used and "XYZ" is not taken. A full ring has put back at its starting
  // offset, so the offsets alone cannot tell full from empty.
  EXPECT_EQ(16, rb_append(ring, "0123456789abcdefXYZ", 19));
  rb_init(ring, 1000);
  EXPECT_EQ(IPR_RING_MAX, ring.size);
}

}  // namespace
}  // namespace iprtest

}  // namespace QMX_UNITY_ID
