// Kaleido-K2 / Alto frame output, the transfers captured at the send seam and answered
// through the receive seam: the scan of the result text, the label, status and indicator
// messages in every text mode, address form and compression, the combined format, cut
// labels, and indicators over several transfers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kldk2_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using kldk2test::Kldk2Test;

// Builds one expected text message byte for byte, so the comparisons also cover the closing '\r'
// that ends each message.
std::string kldk2_dt(const std::string& address, const std::string& text) {
  return "<setKDynamicText>set address=\"" + address + "\" text=\"" + text + "\"</setKDynamicText>\r";
}
// The message attribute is expected to be empty whatever the status.
std::string kldk2_st(const std::string& id, const std::string& status) {
  return "<setKStatusMessage>set id=\"" + id + "\" status=\"" + status + "\" message=\"\"</setKStatusMessage>\r";
}

// Each test works on one node, CAM, and one frame, CAM::12; the 12 is the address expected in the
// messages unless ids or the combined format apply. The tests call the output themselves, then
// compare the captured transfers.
class Kldk2Output : public Kldk2Test {
 protected:
  void SetUp() override {
    Kldk2Test::SetUp();
    // Both seams are replaced before the node is set up, so its traffic meets the capture from the
    // start.
    kldk2_seams.send = kldk2test::captured_send;
    kldk2_seams.receive = kldk2test::captured_receive;
    ASSERT_TRUE(node("CAM", kldk2test::address_of("127.0.0.9")));
    // An unknown name gives KLDK2_NODES, one past the last node, so the check below must pass
    // before n_ serves as an array index.
    n_ = kldk2_node_of("CAM");
    ASSERT_LT(n_, KLDK2_NODES);
    ASSERT_TRUE(frame("CAM::12", &frame_));
    // An open connection as far as the output can tell.
    kldk2_servicenode[n_].socket = 1;
    // TearDown restores these by position, so the order here and there must match. The cast is
    // there because a braced list refuses a narrowing conversion.
    saved_ = {kldk2_tx_compress, kldk2_text_dynamic, kldk2_use_kx_style_address, static_cast<WORD>(kldk2_use_alto2)};
  }
  void TearDown() override {
    // The fixture opened no socket 1, so the faked value goes before the base class tears down.
    kldk2_servicenode[n_].socket = 0xFFFF;
    kldk2_tx_compress = saved_[0];
    kldk2_text_dynamic = saved_[1];
    kldk2_use_kx_style_address = saved_[2];
    kldk2_use_alto2 = saved_[3];
    Kldk2Test::TearDown();
  }
  // Writes the result straight into the frame's record, with no expression evaluated. The size
  // limits the label's length; the id becomes the address only when kldk2_use_alto2 is set.
  void result_set(const std::string& text, WORD size = 250, WORD id = 7) {
    record_set(frame_, [&](STATUS_DEVICE& sd) {
      snprintf(sd.text[1], sizeof sd.text[1], "%s", text.c_str());
      sd.size = size;
      sd.id = id;
    });
  }
  // One output; the transfers it made.
  std::vector<std::string> output(WORD* retcode = nullptr, std::string* printed = nullptr) {
    // Drops whatever earlier calls left, so that the returned list belongs to this output alone.
    kldk2test::transfers_taken();
    WORD bits = 0;
    BOOL r = FALSE;
    const std::string text = captured([&] { r = frame_message_output(n_, frame_, FALSE, &bits); });
    EXPECT_TRUE(r);
    if (retcode != nullptr) *retcode = bits;
    if (printed != nullptr) *printed = text;
    return kldk2test::transfers_taken();
  }
  WORD n_ = KLDK2_NODES;
  SDVIDX frame_ = SDVIDX_NULL;
  std::vector<WORD> saved_;
};

// Each element of transfers is one whole transfer; messages sent together are joined within one
// element.
struct Kldk2OutputRow {
  const char* name;
  std::string text;
  WORD compress;
  WORD dynamic;
  BOOL ids;
  WORD kx_style;
  std::vector<std::string> transfers;
};

// Colours and indicator values share one scale: 0 DISABLE, 1 ERROR, 2 OK, 3 WARNING. "AC(1)Camera
// 1" thus gives the label "Camera 1" and ERROR, in one transfer when compressed and in two when
// not. The Kaleido-X form pads id 7 to 007.
TEST_F(Kldk2Output, MessagesOfEachTextModeAddressFormAndCompression) {
  using V = std::vector<std::string>;
  const std::string cam = kldk2_dt("12", "Camera 1");
  const std::string err = kldk2_st("12", "ERROR");
  const Kldk2OutputRow rows[] = {
      {"one transfer", "AC(1)Camera 1", 1, K2DYN_UNKNOWN, FALSE, 0, V{cam + err}},
      {"uncompressed", "AC(1)Camera 1", 0, K2DYN_UNKNOWN, FALSE, 0, V{cam, err}},
      {"static", "AC(1)Camera 1", 1, K2DYN_FALSE, FALSE, 0,
       V{"<setKText>set channelname=\"12\" level=\"1\" text=\"Camera 1\"</setKText>\r" + err}},
      {"by id", "AC(1)Camera 1", 1, K2DYN_TRUE, TRUE, 0, V{kldk2_dt("7", "Camera 1") + kldk2_st("7", "ERROR")}},
      {"Kaleido-X ids", "AC(3)Camera 1", 1, K2DYN_TRUE, TRUE, 1,
       V{kldk2_dt("007", "Camera 1") + kldk2_st("007", "WARNING")}},
      {"indicator", "LIN(16)3=2", 1, K2DYN_UNKNOWN, FALSE, 0, V{kldk2_dt("12", "") + kldk2_st("3", "OK")}},
      {"indicators uncompressed", "xLIN(16)3=2 4=7", 0, K2DYN_UNKNOWN, FALSE, 0,
       V{kldk2_dt("12", "x"), kldk2_st("3", "OK"), kldk2_st("4", "DISABLE")}},
      {"blank after (", "ac( 2)x", 1, K2DYN_UNKNOWN, FALSE, 0, V{kldk2_dt("12", " x") + kldk2_st("12", "OK")}},
      {"AJ vanishes", "AJ(5)Cam", 1, K2DYN_UNKNOWN, FALSE, 0, V{kldk2_dt("12", "Cam")}},
      {"AF leaves x", "AF(12x)", 1, K2DYN_UNKNOWN, FALSE, 0, V{kldk2_dt("12", "x")}},
      {"AC2 is text", "AC2", 1, K2DYN_UNKNOWN, FALSE, 0, V{kldk2_dt("12", "AC2")}},
      {"colour 0", "AC(0)Off", 1, K2DYN_UNKNOWN, FALSE, 0, V{kldk2_dt("12", "Off") + kldk2_st("12", "DISABLE")}},
  };
  for (const Kldk2OutputRow& row : rows) {
    SCOPED_TRACE(row.name);
    // All four settings are assigned for every row, so no row depends on the one before it.
    kldk2_tx_compress = row.compress;
    kldk2_text_dynamic = row.dynamic;
    kldk2_use_alto2 = row.ids;
    kldk2_use_kx_style_address = row.kx_style;
    result_set(row.text);
    WORD bits = 0;
    EXPECT_EQ(output(&bits), row.transfers);
    EXPECT_EQ(bits & KLDK2_EVAL_ANSWERED, KLDK2_EVAL_ANSWERED) << "the node answered";
  }
}

// With id 0xFFFF the label "Cam" is not sent, yet the status still goes out under 65535, and
// indicator 4 with value 1 as ERROR.
TEST_F(Kldk2Output, ANullIdSendsOnlyStatusAndIndicators) {
  kldk2_use_alto2 = TRUE;
  result_set("AC(1)CamLIN(16)4=1", 250, 0xFFFF);
  std::string printed;
  EXPECT_EQ(output(nullptr, &printed), std::vector<std::string>{kldk2_st("65535", "ERROR") + kldk2_st("4", "ERROR")});
  EXPECT_NE(printed.find("KX Device ID is null"), std::string::npos) << printed;
}

TEST_F(Kldk2Output, ALabelOverTheDeviceSizeIsCut) {
  result_set("Camera 1", 4);
  EXPECT_EQ(output(), std::vector<std::string>{kldk2_dt("12", "Came")});
}

TEST_F(Kldk2Output, WithoutAnAnswerTheBitStaysClear) {
  {
    // The inner block releases the lock before output() runs the seams.
    std::lock_guard<std::mutex> g(kldk2test::wire_mx);
    kldk2test::wire_answer.clear();
  }
  result_set("Cam");
  WORD bits = 0;
  EXPECT_EQ(output(&bits).size(), 1u);
  EXPECT_EQ(bits, 0);
}

// The command variable "7,1" selects the combined format; its indicators go out in a
// transfer of their own.
TEST_F(Kldk2Output, TheCombinedFormatSendsItsIndicatorsToo) {
  expression_set(frame_, "SV(*DE,'7,1')'Cam'");
  {
    STATUS_DEVICE* sd = _sdvalloc_lock(frame_, TRUE, __FILE__, __LINE__);
    ASSERT_NE(sd, nullptr);
    // The text is copied and the record unlocked before it is compared, because a failing ASSERT
    // returns from the test at once and would leave the record locked.
    const std::string result = sd->text[1];
    _sdvalloc_unlock(frame_, __FILE__, __LINE__);
    ASSERT_EQ(result, "Cam");
  }
  // With no colour code the status part reads NORMAL, and the address is 007 instead of the
  // frame's 12.
  const std::string combined = "<setKDynamicText>set address=\"007\" text=\"Cam;NORMAL\"</setKDynamicText>\r";
  EXPECT_EQ(output(), std::vector<std::string>{combined});
  // Only the result text is replaced; the command variable stays set, so the format is still the
  // combined one. Colour 1 now turns NORMAL into ERROR.
  result_set("AC(1)CamLIN(16)5=3");
  WORD bits = 0;
  EXPECT_EQ(output(&bits),
            (std::vector<std::string>{"<setKDynamicText>set address=\"007\" text=\"Cam;ERROR\"</setKDynamicText>\r",
                                      kldk2_st("5", "WARNING")}));
  EXPECT_EQ(bits & KLDK2_EVAL_ANSWERED, KLDK2_EVAL_ANSWERED) << "the indicators' transfer is answered";
}

// Forty indicators need several transfers; each holds whole messages.
TEST_F(Kldk2Output, ManyIndicatorsGoOutAsWholeMessagesOverSeveralTransfers) {
  std::string text = "Cam LIN(16)";
  std::string expected = kldk2_dt("12", "Cam ");
  // The remainder is both the value sent and the index of its expected name: i = 6 adds "6=2 " and
  // expects OK. The finished text has 202 characters, below the device size of 250, so nothing is
  // cut.
  for (int i = 1; i <= 40; ++i) {
    text += std::to_string(i) + "=" + std::to_string(i % 4) + " ";
    expected += kldk2_st(std::to_string(i), std::vector<std::string>{"DISABLE", "ERROR", "OK", "WARNING"}[i % 4]);
  }
  result_set(text);
  const std::vector<std::string> sent = output();
  // The forty status messages alone come to 3,081 bytes, which cannot fit in two transfers of
  // 1,000.
  ASSERT_GE(sent.size(), 3u);
  std::string all;
  for (const std::string& t : sent) {
    EXPECT_LE(t.size(), 1000u);
    EXPECT_EQ(t.rfind("<setK", 0), 0u) << t;
    EXPECT_EQ(t.back(), '\r') << t;
    all += t;
  }
  // Joining the transfers shows that no message was lost, repeated or reordered at a transfer
  // boundary.
  EXPECT_EQ(all, expected);
}

struct Kldk2ScanRow {
  const char* text;
  const char* label;
  const char* indicators;
  int colour;  // -1 none
};

// The rows show that the last colour wins, that LIN(0) returns to label text, and that an
// unfinished "AC(" stays as text. Inside the brackets digits are consumed but other characters
// reach the label, as the x of "AF(12x)" does.
TEST(Kldk2Scan, LabelIndicatorsAndColour) {
  const Kldk2ScanRow rows[] = {
      {"AC(1)Camera 1", "Camera 1", "", 1},
      {"LIN(16)3=2", "", ":3=2", -1},
      {"ac( 2)x", " x", "", 2},
      {"AJ(5)", "", "", -1},
      {"AF(12x)", "x", "", -1},
      {"AC2", "AC2", "", -1},
      {"AC(1)AC(3)two", "two", "", 3},
      {"A LIN(16)1=1LIN(0)B", "A B", ":1=1", -1},
      {"AC(", "AC(", "", -1},
      {"AJ (1 )z", " z", "", -1},
  };
  for (const Kldk2ScanRow& row : rows) {
    KLDK2_SCAN scan;
    kldk2_frame_scan(row.text, &scan);
    EXPECT_EQ(scan.label, row.label) << row.text;
    EXPECT_EQ(scan.indicators, row.indicators) << row.text;
    // The colour is read only when one was seen; otherwise -1 stands in, which keeps "no colour"
    // apart from colour 0.
    EXPECT_EQ(scan.colour_seen ? static_cast<int>(scan.colour) : -1, row.colour) << row.text;
  }
  // The label stops at 299 characters.
  KLDK2_SCAN scan;
  kldk2_frame_scan(std::string(400, 'a').c_str(), &scan);
  EXPECT_EQ(scan.label.size(), 299u);
}

}  // namespace

}  // namespace QMX_UNITY_ID
