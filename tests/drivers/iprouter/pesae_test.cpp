// The PERC2000 drivers' message frame and the named-router driver: frames built and
// judged in a port record's ring (no connection), status data applied to a router, then
// the port task against a fake control system on port 12000 inside a network namespace
// of the test's own.
#include <algorithm>
#include <cstring>

#include "pesa_test_util.h"
#include "support/fake_pesa.h"
#include "support/netns_rerun.h"

namespace QMX_UNITY_ID {
using namespace ::iprtest;

namespace iprtest {
namespace {

// The two frames below are written out as literal text, so the checksum is fixed independently of
// the helpers. It is the low byte, in two lower-case hex digits, of the sum of the characters
// after SOH up to and including the last comma. "P1N,0,C,URD," adds up to 0x2DD, hence "dd", and
// "P1N,0,C,UDN," to 0x2D9, hence "d9".
constexpr char NETNS[] = "QMX_IPROUTER_NETNS";
const std::string URD_FRAME = std::string("\x01") + "P1N,0,C,URD,dd\x04";
const std::string UDN_FRAME = std::string("\x01") + "P1N,0,C,UDN,d9\x04";

TEST(PesaFrame, CommandsAreFramedWithTheirChecksum) {
  struct Case {
    const char* command;
    const char* data;
    std::string frame;
  };
  // A null data pointer and an empty string must give the same frame, with no empty data field and
  // no extra comma. Data that is present is followed by a comma of its own before the checksum.
  const Case cases[] = {
      {"URD", nullptr, URD_FRAME},
      {"UDN", nullptr, UDN_FRAME},
      {"UDN", "", UDN_FRAME},
      {"UDO", "(D1)", qmxtest::pesa_frame("C", 0, "UDO", "(D1)")},
      {"IS", "(D1,,,S4)", qmxtest::pesa_frame("C", 0, "IS", "(D1,,,S4)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    char buffer[PESA_TX_SIZE];
    const WORD n = pesa_message_format(buffer, sizeof buffer, c.command, c.data);
    EXPECT_EQ(c.frame, std::string(buffer, n));
    std::string command, data;
    // The formatted bytes also go through the request parser that the scripted control system
    // uses, so both sides are known to agree before the port task tests rely on it.
    EXPECT_TRUE(qmxtest::pesa_request(std::string(buffer, n), &command, &data));
    EXPECT_EQ(c.command, command);
  }
  char small[12];
  // A frame that does not fit gives length 0, not a shortened frame. This one needs 21 bytes: SOH,
  // 12 of header, "(D1)", a comma, two checksum digits and EOT.
  EXPECT_EQ(0, pesa_message_format(small, sizeof small, "UDO", "(D1)"));
}

// Runs the scan and the parser on the scratch record, which has no task, so nothing else reads the
// ring between a test's steps.
class PesaeParserTest : public ScratchPortTest<&pesae_driver> {
 protected:
  // Puts bytes in the ring and judges the first complete message; FALSE when none.
  bool judge(const std::string& bytes, PESA_RXINFO& info) {
    // Bytes are added behind whatever the ring still holds, and only one message is taken per
    // call. A second message in `bytes` stays in the ring for the next scan.
    rb_append(port_->rx_ctrl, bytes.data(), static_cast<WORD>(bytes.size()));
    return pesa_scan(*port_, pesae_message_parse, info) != FALSE;
  }
};

// Each form of reply is judged on a fresh router and an emptied ring. The result has three parts:
// the command recognised (`mc`), the verdict (`mr`) and the count of packets still to come (`mp`).
TEST_F(PesaeParserTest, RepliesAreJudgedByForm) {
  std::string upper_data;
  for (const char* d : {"(G)", "(G) ", "(G)  ", "(G)1", "(G)12"}) {
    const std::string body = std::string("P1N,0,R,URD,") + d + ",";
    const std::string sum = qmxtest::pesa_sum_hex(body);
    // The upper-case case proves something only if the checksum contains a letter, since digits
    // look the same in both cases. "(G)" already qualifies: its body adds up to 0x3B0, which gives
    // "b0".
    if (sum.find_first_of("abcdef") != std::string::npos) {
      upper_data = d;
      break;
    }
  }
  ASSERT_FALSE(upper_data.empty());
  std::string bad_sum = qmxtest::pesa_reply("URD", "(G)");
  // The last byte is EOT, so the second from the end is the low checksum digit. Swapping it for
  // another valid digit ("b0" becomes "b1") keeps the form intact and makes only the value wrong.
  bad_sum[bad_sum.size() - 2] = bad_sum[bad_sum.size() - 2] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string bytes;
    PESA_MSC mc;
    RXRESULT mr;
    WORD mp;
    bool checksum_warning;
  };
  // The order of the checks shows in the results. A fault in SOH, "P1N" or the direction leaves
  // the command unknown and prints no checksum warning, even with "00" as the sum. A fault in the
  // checksum is found after the command is known, so `mc` stays MSC_URD. Only a readable but wrong
  // sum prints the warning. The same data can mean different things: "(E)" refuses a URD but not a
  // UDN.
  const Case cases[] = {
      {"URD good", qmxtest::pesa_reply("URD", "(G)"), MSC_URD, MSR_OK, 0, false},
      {"URD error", qmxtest::pesa_reply("URD", "(E)"), MSC_URD, MSR_MERR, 0, false},
      {"URD no", qmxtest::pesa_reply("URD", "(N)"), MSC_URD, MSR_MERR, 0, false},
      {"URD other", qmxtest::pesa_reply("URD", "(X)"), MSC_URD, MSR_UKWN, 0, false},
      {"URD without data is not judged", qmxtest::pesa_reply("URD", ""), MSC_URD, MSR_NONE, 0, false},
      {"UDN without data", qmxtest::pesa_reply("UDN", ""), MSC_UDN, MSR_OK, 0, false},
      {"UDN error", qmxtest::pesa_reply("UDN", "(E)"), MSC_UDN, MSR_OK, 0, false},
      {"UDN more packets", qmxtest::pesa_reply("UDN", "", 1), MSC_UDN, MSR_OK, 1, false},
      {"UDO without data", qmxtest::pesa_reply("UDO", ""), MSC_UDO, MSR_NONE, 0, false},
      {"IS good", qmxtest::pesa_reply("IS", "(G)"), MSC_IS, MSR_OK, 0, false},
      {"IS locked", qmxtest::pesa_reply("IS", "(L)"), MSC_IS, MSR_RERR, 0, false},
      {"IS busy", qmxtest::pesa_reply("IS", "(B)"), MSC_IS, MSR_RERR, 0, false},
      {"IS other", qmxtest::pesa_reply("IS", "(Q)"), MSC_IS, MSR_MERR, 0, false},
      {"unknown command", qmxtest::pesa_reply("XYZ", "(G)"), MSC_UKWN, MSR_UKWN, 0, false},
      {"upper-case checksum", qmxtest::pesa_frame("R", 0, "URD", upper_data, true), MSC_URD, MSR_OK, 0, false},
      {"wrong checksum", bad_sum, MSC_URD, MSR_MERR, 0, true},
      {"command direction", qmxtest::pesa_frame("C", 0, "URD", "(G)"), MSC_UKWN, MSR_MERR, 0, false},
      {"not P1N", std::string("\x01") + "P2N,0,R,URD,(G),00\x04", MSC_UKWN, MSR_MERR, 0, false},
      {"no SOH", "xP1N,0,R,URD,(G),00\x04", MSC_UKWN, MSR_MERR, 0, false},
      {"checksum not hex", std::string("\x01") + "P1N,0,R,URD,(G),zz\x04", MSC_URD, MSR_MERR, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The position in the table makes the router name unique: "PJ0", "PJ1" and so on.
    const MEMIDX r = make_router(("PJ" + std::to_string(&c - cases)).c_str());
    bind_scratch(r);
    PESA_RXINFO info = {};
    bool found = false;
    const std::string out = routertest::captured([&] { found = judge(c.bytes, info); });
    ASSERT_TRUE(found);
    EXPECT_EQ(c.mc, info.mc);
    EXPECT_EQ(c.mr, info.mr);
    EXPECT_EQ(c.mp, info.mp);
    EXPECT_EQ(c.checksum_warning, out.find("Pesa Checksum Error") != std::string::npos) << out;
    // A message is removed from the ring whatever the verdict. One left behind would be judged
    // again in front of the next reply.
    EXPECT_EQ(0, port_->rx_ctrl.bytes_in_buffer);
  }
}

TEST_F(PesaeParserTest, AReplySplitAcrossTheRingEndIsJudgedAsUnsplit) {
  const std::string reply = qmxtest::pesa_reply("UDN", "(D1,lbl,,S4,slbl,x)");
  // The reply is 36 bytes long. From 0 it lies in one piece; from 8190 only SOH and "P" come
  // before the ring's end; from 8161 (8192 - 36 + 5) the closing bracket, the comma, the checksum
  // and EOT wrap round to the start.
  for (WORD start : {WORD{0}, WORD{8190}, static_cast<WORD>(8192 - reply.size() + 5)}) {
    SCOPED_TRACE(start);
    const MEMIDX r = make_router(("PS" + std::to_string(start)).c_str());
    const MEMIDX d1 = output_on(r, 0, 1);
    ASSERT_NE(NONE, d1);
    ASSERT_NE(NONE, create_router_output(r, "D1[1]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE));
    IPR_PORT& p = bind_scratch(r);
    // Both positions move together after bind_scratch has cleared the ring, so it is still empty
    // but begins near its end. Moving them before the binding would be undone by rb_clear.
    p.rx_ctrl.put = p.rx_ctrl.get1 = start;
    PESA_RXINFO info = {};
    ASSERT_TRUE(judge(reply, info));
    EXPECT_EQ(MSC_UDN, info.mc);
    EXPECT_EQ(MSR_OK, info.mr);
    // The test creates no input, so "S4[1]" exists only because the status data named it. Its
    // level comes from the position of the source in the group.
    EXPECT_EQ("S4[1]", source_of(r, "D1[1]"));
    EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
  }
}

TEST_F(PesaeParserTest, TwoRepliesInOneReadAreJudgedOneAtATimeInOrder) {
  const MEMIDX r = make_router("PT");
  ASSERT_NE(NONE, create_router_output(r, "D1[1]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE));
  IPR_PORT& p = bind_scratch(r);
  PESA_RXINFO info = {};
  ASSERT_TRUE(judge(qmxtest::pesa_reply("UDN", "(D1,,,S1,,x)") + qmxtest::pesa_reply("UDO", "(D1,,,S2,,x)"), info));
  EXPECT_EQ(MSC_UDN, info.mc);
  EXPECT_EQ("S1[1]", source_of(r, "D1[1]"));
  // The second reply must still be in the ring, unapplied. The caller has to scan again to get it,
  // and a scan with nothing complete left returns FALSE.
  EXPECT_GT(p.rx_ctrl.bytes_in_buffer, 0);
  ASSERT_TRUE(pesa_scan(p, pesae_message_parse, info));
  EXPECT_EQ(MSC_UDO, info.mc);
  EXPECT_EQ("S2[1]", source_of(r, "D1[1]"));
  EXPECT_FALSE(pesa_scan(p, pesae_message_parse, info));
}

TEST_F(PesaeParserTest, StatusDataSetsCrosspointsAndLabels) {
  const MEMIDX r = make_router("PD");
  for (const char* o : {"D1[1]", "D2[1]", "D3[1]", "D3[2]"})
    ASSERT_NE(NONE, create_router_output(r, o, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE));
  IPR_PORT& p = bind_scratch(r);
  PESA_RXINFO info = {};
  // A group holds the destination, its label and a status, then three fields for each level,
  // starting with the source and its label. Here D1 has the label "lbl", an empty status, and S4
  // with the label "slbl" on level 1.
  ASSERT_TRUE(judge(qmxtest::pesa_reply("UDN", "(D1,lbl,,S4,slbl,x)"), info));
  EXPECT_EQ(MSR_OK, info.mr);
  EXPECT_EQ("S4[1]", source_of(r, "D1[1]"));
  const MEMIDX s4 = get_router_input_index(r, "S4[1]", 1);
  ASSERT_NE(NONE, s4);
  // The short label is the device name without its level, and the long label is the text from the
  // reply.
  EXPECT_EQ(std::make_pair(std::string("D1"), std::string("lbl")),
            labels(TRUE, get_router_output_index(r, "D1[1]", 1)));
  EXPECT_EQ(std::make_pair(std::string("S4"), std::string("slbl")), labels(FALSE, s4));

  // Two levels; a destination the router lacks changes nothing; the last group's
  // status makes the reply a refusal, after its crosspoints were applied.
  ASSERT_TRUE(judge(qmxtest::pesa_reply("UDO", "(D3,,,A,,x,B,,x)(D9,,,C,,x)(D2,,E,S6,,x)"), info));
  EXPECT_EQ(MSR_RERR, info.mr);
  // The group "(D3,,,A,,x,B,,x)" has two sets of three fields after its status, so A goes to level
  // 1 and B to level 2.
  EXPECT_EQ("A[1]", source_of(r, "D3[1]"));
  EXPECT_EQ("B[2]", source_of(r, "D3[2]"));
  // For the unknown destination D9 not even the source is created as an input, so a status dump
  // cannot fill the router with inputs no output uses.
  EXPECT_EQ(NONE, get_router_input_index(r, "C[1]", 1));
  EXPECT_EQ("S6[1]", source_of(r, "D2[1]"));
  // A status on an earlier group only: accepted.
  ASSERT_TRUE(judge(qmxtest::pesa_reply("UDN", "(D2,,E,S7,,x)(D1,,,S8,,x)"), info));
  EXPECT_EQ(MSR_OK, info.mr);
  EXPECT_EQ("S7[1]", source_of(r, "D2[1]"));
  // Fields longer than 20 characters are cut.
  ASSERT_TRUE(judge(qmxtest::pesa_reply("UDN", "(D1,,,S1,ABCDEFGHIJKLMNOPQRSTUVWXYZ,x)"), info));
  EXPECT_EQ("S1[1]", source_of(r, "D1[1]"));
  // Of the 26 letters the first 20, A to T, are kept.
  EXPECT_EQ(std::make_pair(std::string("S1"), std::string("ABCDEFGHIJKLMNOPQRST")),
            labels(FALSE, get_router_input_index(r, "S1[1]", 1)));
  // With nothing to process the answer is MSR_NONE, the verdict a UDO reply without data gets as
  // well.
  EXPECT_EQ(MSR_NONE, pesae_status_message_process(p, 0, 0));
}

// A take goes out only for an output whose device name carries a level from 1 to 32
// (the send seen on the debug output, nothing reaching the network).
TEST_F(PesaeParserTest, TakesGoOutOnlyForLevelsOneTo32) {
  const MEMIDX r = make_router("PT");
  const MEMIDX source = create_router_input(r, "S4[3]", 1, CM_CREATE_NEW, NONE);
  ASSERT_NE(NONE, source);
  // pesae_take_event is given a router, not a port record, and finds the record among the driver's
  // own ports. The scratch record would not be found, so the first real one is bound by hand.
  ASSERT_TRUE(pesae_init());
  IPR_PORT& p = pesae_ports.port_ctrl[0];
  ASSERT_EQ(NONE, p.router_index);
  p.router_index = r;
  // Info word 0 holds the port number plus one, so port 0 is stored as 1 and 0 is left to mean
  // that no port is bound.
  router_info_set(r, 0, static_cast<WORD>(p.port + 1));
  debug_flag[IPR_FLAG_SIMULATE] = TRUE;
  debug_flag[IPR_FLAG_ENET_TRAFFIC] = TRUE;
  const struct {
    const char* output;
    std::string sent;  // the data of the "IS" sent; "" nothing
  } cases[] = {
      {"D1[3]", "(D1,,,S4)"},
      {"D1[1]", "(D1,S4)"},
      {"D1[32]", "(D1" + std::string(32, ',') + "S4)"},
      {"D1[33]", ""},
      {"D1[0]", ""},
      {"D1[x]", ""},
      {"D1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    MEMIDX output = get_router_output_index(r, c.output, 1);
    if (output == NONE) output = create_router_output(r, c.output, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
    ASSERT_NE(NONE, output);
    MEMIDX inputs[1] = {source};
    // Cleared for each case, so that a value left by an earlier take cannot pass for this one. It
    // becomes 1000 only when an "IS" goes out.
    p.tx_take_timeout = 0;
    const std::string out = routertest::captured([&] { pesae_take_event(CTE_REQUEST, 0, r, output, 1, inputs); });
    if (c.sent.empty()) {
      EXPECT_EQ(std::string::npos, out.find(",IS,")) << out;
      EXPECT_EQ(0, p.tx_take_timeout);
    } else {
      EXPECT_NE(std::string::npos, out.find("P1N,0,C,IS," + c.sent + ",")) << out;
      EXPECT_EQ(1000, p.tx_take_timeout);
    }
  }
  debug_flag[IPR_FLAG_SIMULATE] = FALSE;
  // IpRouterTest::TearDown clears the simulate flag itself but does not list this one, so it is
  // reset here.
  debug_flag[IPR_FLAG_ENET_TRAFFIC] = FALSE;
  p.tx_take_timeout = 0;
  // The record was bound without pesae_setup, so it is released by hand as well. The next set-up
  // then finds it free, and the router no longer points to it.
  p.router_index = NONE;
  router_info_set(r, 0, 0);
}

// ---- Port task, in a namespace of its own (port 12000) ----

// A control system by script: every request's checksum is checked; "URD" gets "(G)",
// "UDN" the next queued reply (or none with no data), "UDO" and "IS" as given.
struct Script {
  // Guards the queues, which the test fills while the fake router's thread empties them. answer()
  // takes this lock from inside the hub's request parsing, so release it before calling the hub,
  // as the blocks in the tests do; holding both in the other order could deadlock.
  std::mutex mx;
  std::vector<std::string> udn;  // data of the coming UDN replies ("" none)
  std::vector<std::string> raw;  // bytes sent in place of the next UDN reply
  // Atomic because it is counted before the lock is taken and read by the tests without it.
  std::atomic<int> bad{0};
  std::string udo_data = "";
  void queue_udn(const std::string& data) {
    std::lock_guard<std::mutex> lock(mx);
    udn.push_back(data);
  }
  std::string answer(const std::string& request) {
    std::string command, data;
    if (!qmxtest::pesa_request(request, &command, &data)) {
      ++bad;
      // An empty answer makes FakeHub send nothing, so a bad request shows up both in `bad` and as
      // a missing reply.
      return "";
    }
    std::lock_guard<std::mutex> lock(mx);
    if (command == "URD") return qmxtest::pesa_reply("URD", "(G)");
    // With `udo_data` left empty the refresh gets a reply without data, so crosspoints in these
    // tests change only through UDN replies.
    if (command == "UDO") return qmxtest::pesa_reply("UDO", udo_data);
    if (command == "IS") return qmxtest::pesa_reply("IS", "(G)");
    if (command == "UDN") {
      // Raw bytes go before queued data and replace one reply exactly as they stand, which allows
      // split, cut-off or endless replies. The `udn` queue is not touched by that poll.
      if (!raw.empty()) {
        const std::string r = raw.front();
        raw.erase(raw.begin());
        return r;
      }
      std::string d;
      if (!udn.empty()) {
        d = udn.front();
        udn.erase(udn.begin());
      }
      return qmxtest::pesa_reply("UDN", d);
    }
    return "";
  }
};

// Turns a frame into short text for comparison, such as "URD" or "IS (D1,,,S4)". A request that
// fails the check becomes "?" and so matches no expected command.
std::string command_of(const std::string& request) {
  std::string command, data;
  if (!qmxtest::pesa_request(request, &command, &data)) return "?";
  return data.empty() ? command : command + " " + data;
}

class PesaeTaskTest : public IpRouterTest {
 protected:
  // The base fixture's port_of looks in bmvhe_ports, where these routers are not found.
  static IPR_PORT* pe_port(MEMIDX router) { return iprframe_port_of_router(pesae_ports, router); }
  // Works on a copy of the hub's log, taken under its lock. `from` skips requests made before a
  // mark, and a mark at the end of the log gives an empty list.
  static std::vector<std::string> commands(FakeHub& hub, size_t from = 0) {
    std::vector<std::string> out;
    const std::vector<std::string> r = hub.requests();
    for (size_t i = from; i < r.size(); ++i) out.push_back(command_of(r[i]));
    return out;
  }
  static bool saw(FakeHub& hub, const std::string& command, size_t from = 0, long ms = 5000) {
    // The whole text must match, data included. A refresh that carries data is therefore not found
    // by "UDO" alone, which is why the tests compare its beginning.
    return wait_until([&] {
      const std::vector<std::string> c = commands(hub, from);
      return std::find(c.begin(), c.end(), command) != c.end();
    }, ms);
  }
};

TEST_F(PesaeTaskTest, PollsRefreshesStatusAndTakesOnPort12000) {
  if (!qmxtest::in_own_netns(NETNS)) {
    // The full test name is passed as text and must be changed together with the TEST_F line. The
    // outer run only checks the result of the inner one and returns.
    EXPECT_EQ(0, qmxtest::run_alone_in_netns("PesaeTaskTest.PollsRefreshesStatusAndTakesOnPort12000", NETNS));
    return;
  }
  // Requests end with EOT here, not with the hub's default "\r\r". Set-up below is given no port
  // number, so reaching this listener also shows that the driver uses 12000 by itself.
  FakeHub hub("127.0.0.1", "\x04", 12000);
  ASSERT_EQ(12000, hub.port());
  Script script;
  hub.script([&](const std::string& r) { return script.answer(r); });
  const MEMIDX r = make_router("PE");
  for (const char* o : {"D1[1]", "D1[3]"})
    ASSERT_NE(NONE, create_router_output(r, o, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE));
  // S4[3] is created in advance because the take below needs its index, while the status data sent
  // before it names S4 only on level 1.
  ASSERT_NE(NONE, create_router_input(r, "S4[3]", 1, CM_CREATE_NEW, NONE));
  // The manual clock stands still unless something advances it. Without this thread the driver's
  // time-outs and pauses would never run out.
  AutoClock clock;
  ASSERT_TRUE(pesae_setup(0, LOOP1, 0, "", RM_PESAE, r, TRUE));
  router_register(0, r, TRUE, pesae_init_fnc);
  // The two rounds checked below fill entries 0 to 18: URD, eight polls, a refresh at 9, eight
  // polls, a refresh at 18. URD is not repeated in the second round.
  ASSERT_TRUE(wait_until([&] { return hub.request_count() >= 20; }, 20000)) << hub.received();
  // "URD" first, then eight polls and one refresh, again.
  const std::vector<std::string> first = commands(hub);
  EXPECT_EQ(URD_FRAME, hub.requests()[0]);
  EXPECT_EQ(UDN_FRAME, hub.requests()[1]);
  ASSERT_GE(first.size(), 20u);
  for (size_t i = 1; i <= 8; ++i) EXPECT_EQ("UDN", first[i]) << i;
  EXPECT_EQ(0u, first[9].rfind("UDO (D1)", 0)) << first[9];
  for (size_t i = 10; i <= 17; ++i) EXPECT_EQ("UDN", first[i]) << i;
  EXPECT_EQ(0u, first[18].rfind("UDO (D1)", 0)) << first[18];

  // A reply in two packets: the first keeps the task for the second.
  {
    std::lock_guard<std::mutex> lock(script.mx);
    // The first packet announces one more and puts S4 on level 1. The second replaces it with S5,
    // leaves level 2 empty and puts S2 on level 3. S4's label, checked below, is then the only
    // trace that the first packet was applied.
    script.raw.push_back(qmxtest::pesa_reply("UDN", "(D1,lbl,,S4,slbl,x)", 1) +
                         qmxtest::pesa_reply("UDN", "(D1,,,S5,,x,,,x,S2,,x)"));
  }
  ASSERT_TRUE(wait_until([&] { return source_of(r, "D1[3]") == "S2[3]"; }, 10000)) << hub.received();
  EXPECT_EQ("S5[1]", source_of(r, "D1[1]"));
  EXPECT_EQ(std::make_pair(std::string("S4"), std::string("slbl")),
            labels(FALSE, get_router_input_index(r, "S4[1]", 1)));

  // A take through router output control: D1[3] shows S2[3]; wish S4[3].
  wish.output = get_router_output_index(r, "D1[3]", 1);
  wish.wanted = get_router_input_index(r, "S4[3]", 1);
  wish.asked = 0;
  // Installed only after the wish is complete, because the port task can call it from its own
  // thread at once. The fixture puts the program's entry back afterwards.
  iprframe_output_update = wishing_update;
  const size_t before = hub.request_count();
  {
    std::lock_guard<std::mutex> lock(script.mx);
    // Reports the same crosspoints again. D1[3] still shows S2[3] and not the wished S4[3], so the
    // report triggers the take, and the counter keeps further reports from asking again.
    script.udn.push_back("(D1,,,S5,,x,,,x,S2,,x)");
  }
  ASSERT_TRUE(saw(hub, "IS (D1,,,S4)", before, 10000)) << hub.received();
  EXPECT_EQ(1, wish.asked.load());
  // The "(G)" restarts the count: eight polls before the next refresh.
  const std::vector<std::string> after = commands(hub, before);
  const auto is = std::find(after.begin(), after.end(), "IS (D1,,,S4)");
  // Ten entries are needed from the take onwards: the "IS" itself, eight polls and the refresh.
  // With "IS" at 4 the wait is for 14 entries, polls at 5 to 12 and the refresh at 13. The
  // position stays valid in the later copy because the log only grows.
  ASSERT_TRUE(wait_until([&] { return commands(hub, before).size() >= static_cast<size_t>(is - after.begin()) + 10; }));
  const std::vector<std::string> later = commands(hub, before);
  const size_t at = static_cast<size_t>(is - after.begin());
  for (size_t i = at + 1; i <= at + 8; ++i) EXPECT_EQ("UDN", later[i]) << i;
  EXPECT_EQ(0u, later[at + 9].rfind("UDO", 0)) << later[at + 9];

  EXPECT_EQ(0, script.bad.load());
}

TEST_F(PesaeTaskTest, APartialReplyOrAFullRingIsDroppedAndPollingGoesOn) {
  if (!qmxtest::in_own_netns(NETNS)) {
    EXPECT_EQ(0, qmxtest::run_alone_in_netns("PesaeTaskTest.APartialReplyOrAFullRingIsDroppedAndPollingGoesOn", NETNS));
    return;
  }
  FakeHub hub("127.0.0.1", "\x04", 12000);
  Script script;
  hub.script([&](const std::string& r) { return script.answer(r); });
  const MEMIDX r = make_router("PE");
  ASSERT_NE(NONE, create_router_output(r, "D1[1]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE));
  AutoClock clock;
  ASSERT_TRUE(pesae_setup(0, LOOP1, 0, "", RM_PESAE, r, TRUE));
  router_register(0, r, TRUE, pesae_init_fnc);
  ASSERT_TRUE(saw(hub, "UDN", 0, 20000)) << hub.received();
  // The end of a reply never comes: the partial reply is dropped and polling resumes.
  {
    std::lock_guard<std::mutex> lock(script.mx);
    // Neither checksum nor EOT follows, so no message is ever complete. If these bytes stayed in
    // the ring, the next reply would be joined to them and misjudged.
    script.raw.push_back(std::string("\x01") + "P1N,0,R,UDN,(D1,,,S9,,x),");
  }
  size_t mark = hub.request_count();
  // Of three further requests one may be a refresh, which does not draw the raw bytes, and one is
  // the poll that does. The third shows that the driver gave up waiting and went on.
  ASSERT_TRUE(wait_until([&] { return hub.request_count() >= mark + 3; }, 20000)) << hub.received();
  script.queue_udn("(D1,,,S1,,x)");
  ASSERT_TRUE(wait_until([&] { return source_of(r, "D1[1]") == "S1[1]"; }, 20000)) << hub.received();
  // 8,192 bytes without an EOT fill the ring: reported, emptied, polling goes on.
  const std::string out = routertest::captured([&] {
    {
      std::lock_guard<std::mutex> lock(script.mx);
      script.raw.push_back(std::string(8192, 'a'));
    }
    mark = hub.request_count();
    ASSERT_TRUE(wait_until([&] { return hub.request_count() >= mark + 3; }, 20000)) << hub.received();
  });
  EXPECT_NE(std::string::npos, out.find("Out of receive buffer space")) << out;
  // A source other than the S1 already shown, so the wait can end only through a reply parsed
  // after the ring was emptied.
  script.queue_udn("(D1,,,S2,,x)");
  ASSERT_TRUE(wait_until([&] { return source_of(r, "D1[1]") == "S2[1]"; }, 20000)) << hub.received();
  // Both faults are overcome on the same connection, without reconnecting.
  EXPECT_EQ(1, hub.connections());
  EXPECT_EQ(0, script.bad.load());
}

TEST_F(PesaeTaskTest, SetUpAndRemovalRoundsGiveEverythingBack) {
  AutoClock clock;
  const MEMIDX r = make_router("PR");
  ASSERT_NE(NONE, create_router_output(r, "D1[1]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE));
  // The driver takes four routers at most, as the last test shows, so a record that removal failed
  // to give back would make set-up fail by the fifth round.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(pesae_setup(0, 0, 0, "", RM_PESAE, r, TRUE));
    router_register(0, r, TRUE, pesae_init_fnc);
    IPR_PORT* p = pe_port(r);
    ASSERT_NE(nullptr, p);
    // The handles are registered by the port task some time after set-up returns. Removing the
    // port earlier would test a port that had nothing to give back.
    ASSERT_TRUE(wait_until([&] { return p->ctrl_oplist_handle < IPR_NOT_REGISTERED && p->oplist_handle < IPR_NOT_REGISTERED; }));
    ASSERT_TRUE(pesae_remove(0, r, TRUE));
    EXPECT_EQ(nullptr, pe_port(r));
    // The record belongs to the driver's fixed array, so `p` can still be read after the removal.
    EXPECT_EQ(IPR_NOT_REGISTERED, p->oplist_handle);
    EXPECT_EQ(IPR_NOT_REGISTERED, p->ctrl_oplist_handle);
  }
  std::lock_guard<std::mutex> lock(rec.mx);
  // Two recorded calls a round make 20. Ten must be "reg Pesa", which leaves ten for giving the
  // handles back.
  EXPECT_EQ(20u, rec.watchdogs.size());
  EXPECT_EQ(10, std::count_if(rec.watchdogs.begin(), rec.watchdogs.end(),
                              [](const std::string& w) { return w == "reg Pesa"; }));
}

TEST_F(PesaeTaskTest, AFifthRouterIsRefused) {
  const std::string out = routertest::captured([&] {
    // No I/O-event callback is registered here, so the limit is applied by set-up itself. The
    // ports still bound at the end are left to the fixture's TearDown, which goes through
    // pesae_ports too.
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(pesae_setup(0, 0, 0, "", RM_PESAE, make_router(("P" + std::to_string(i)).c_str()), TRUE));
    EXPECT_FALSE(pesae_setup(0, 0, 0, "", RM_PESAE, make_router("P4"), TRUE));
  });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
}

}  // namespace
}  // namespace iprtest

}  // namespace QMX_UNITY_ID
