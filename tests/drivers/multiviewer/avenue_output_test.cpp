// The Avenue frame driver's display output: a device's command variable and result
// text turned into values, the writes against the channel's cache, the read-back that
// queues a device again, the stop switch, the blanking of a removed channel, the
// output queue, the general evaluation and the console's text. The port is bound
// without a task: each case sends and processes the answers itself.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "avenue_test_util.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_cmdvar.h"
#include "statdev/statdev_internal.h"
#include "support/debug_capture.h"
#include "tally/tally_sdr.h"
#include "tally/variable.h"

namespace QMX_UNITY_ID {

namespace {

using avtest::AvenueTest;
using avtest::AVENUE_TEST_PORT;
using avtest::Bytes;
using avtest::FakeAvenue;

// The second byte is the frame's whole length and the last one brings the byte sum to a multiple
// of 256: here 0x0D for 13 bytes, and 0x0D + 0x02 + 0x01 + 0x16 + 0x01 + 0x01 = 0x28, which 0xD8
// completes to 0x100. A changed data byte in these constants therefore needs a new last byte as
// well.
const Bytes kSelect1 = {0x00, 0x0D, 0x02, 0x00, 0x01, 0x00, 0x16, 0x01, 0x00, 0x00, 0x01, 0x00, 0xD8};
const Bytes kTextColour1 = {0x00, 0x0D, 0x02, 0x00, 0x01, 0x00, 0x16, 0x01, 0x11, 0x00, 0x01, 0x00, 0xC7};
const Bytes kTextNews = {0x00, 0x0F, 0x02, 0x00, 0x01, 0x00, 0x28, 0x01, 0x01, 0x4E, 0x65, 0x77, 0x73, 0x00, 0x27};
const Bytes kBlank1 = {0x00, 0x0B, 0x02, 0x00, 0x01, 0x00, 0x28, 0x01, 0x01, 0x00, 0xC8};

// Expected text write for a channel of the same module as kTextNews. The terminator belongs to the
// data, so set_text(1, "News") gives the bytes of kTextNews.
Bytes set_text(uint8_t channel, const std::string& text) {
  Bytes data = {1, channel};
  data.insert(data.end(), text.begin(), text.end());
  data.push_back(0);
  return FakeAvenue::frame(2, 1, 40, data);
}

// Two neighbouring channels are made present, and the cases then play the port task's part by
// hand: set a result or command variable, call output(), and let read_back() or settle() bring the
// fake's state in. With no task sending in between, frame counts taken before and after a call can
// be compared exactly.
class AvenueOutputTest : public AvenueTest {
 protected:
  WORD idx_ = 0;
  SDVIDX a_ = 0, b_ = 0;
  void SetUp() override {
    AvenueTest::SetUp();
    a_ = device("1.1.1");
    b_ = device("1.1.2");
    idx_ = bind_receiver({a_, b_});
    for (WORD& user : avenue_ctrl[idx_].sdv_queue_user) user = queueSDV_user_alloc();
    // The chassis comes first because its arrival queues the modules in use, and the module's
    // arrival then takes it from that queue and starts the polling of its channels.
    chassis_online(idx_, 0);
    module_online(idx_, 0, 0);
    saved_queue_logic_ = tally_queue_logic_enable;
  }
  void TearDown() override {
    SDVIDX d = SDVIDX_NULL;
    // The queue is drained while its users are still allocated. A device left behind would also
    // keep avenue_busy() TRUE.
    while (avenue_changed_take(idx_, &d)) {
    }
    for (WORD& user : avenue_ctrl[idx_].sdv_queue_user) {
      if (user != QUEUESDV_NO_USER) queueSDV_user_free(user);
      user = QUEUESDV_NO_USER;
    }
    // The stop switch is one value shared by all ports, so a case that fails while it is set would
    // otherwise silence the cases after it.
    avenue_disable = 0xFFFF;
    tally_queue_logic_enable = saved_queue_logic_;
    AvenueTest::TearDown();
  }

  static void set_result(SDVIDX d, const std::string& text) {
    // snprintf cuts a long text without a word. The 299-character case therefore depends on
    // text[1] holding at least 300 bytes; a smaller field would turn it into a shorter text that
    // parses.
    STATDEV_WRITE(w, d);
    snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", text.c_str());
  }
  static std::string result_of(SDVIDX d) {
    STATUS_DEVICE* sd = _sdvalloc_lock(d, TRUE, __FILE__, __LINE__);
    if (!sd) return "<none>";
    const std::string text = sd->text[1];
    _sdvalloc_unlock(d, __FILE__, __LINE__);
    return text;
  }
  static void set_expression(SDVIDX d, const std::string& expression) {
    STATDEV_WRITE(w, d);
    // text[0] holds the expression and text[1] its result, so this changes nothing on a display
    // until an evaluation has run.
    snprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", expression.c_str());
  }
  // The command variable "DE" written by the device's last evaluation.
  static void set_cmdvar(SDVIDX d, const char* text) {
    statdev_command_variable(d, 1);
    set_variable(statdev_get_variable_handle(d), 0, "DE", text);
    statdev_cmdvar_event(d, 0);
    statdev_cmdvar_event(d, 2);
  }
  // TRUE does not mean that a frame went out: an unchanged state, a text that fails to parse and a
  // set stop switch return TRUE as well. The cases therefore check the fake's frames besides this
  // value. SDVIDX_NULL gives FALSE.
  static BOOL output(SDVIDX d) { return avenue::dspy_message_output(AVENUE_TEST_PORT, d, 3, FALSE); }
  // The six reads of the poll for the device's channel, then their answers processed.
  static void read_back(SDVIDX d) {
    avenue_read_text(AVENUE_TEST_PORT, d);
    avenue_read_text_colour(AVENUE_TEST_PORT, d, TRUE);
    avenue_read_tally(AVENUE_TEST_PORT, d, TRUE, TRUE);
    avenue_read_tally(AVENUE_TEST_PORT, d, FALSE, TRUE);
    avenue_read_tally_colour(AVENUE_TEST_PORT, d, TRUE, TRUE);
    avenue_read_tally_colour(AVENUE_TEST_PORT, d, FALSE, TRUE);
    // No task takes the answers in here, so without this call the reads above would never lead to
    // a queued device.
    avenue_message_check(AVENUE_TEST_PORT);
  }
  // Reads back and outputs whatever that queued until a read-back queues nothing; the
  // rounds that output something.
  int settle(SDVIDX d) {
    // One differing value gives 1: round 0 reads it, queues the device and outputs it, and round 1
    // finds nothing queued. A result of 0 means the display matched at once. Six noisy rounds give
    // -1, which fails the callers' EXPECT_GE(..., 1) as well as their comparison with 0.
    for (int round = 0; round < 6; ++round) {
      read_back(d);
      bool any = false;
      SDVIDX queued = SDVIDX_NULL;
      while (avenue_changed_take(idx_, &queued)) {
        any = true;
        output(queued);
      }
      if (!any) return round;
    }
    return -1;
  }
  // The driver's records count from 0 and the fake's from 1, so cache(0) and fake().channel(1, 1,
  // 1) are the same channel.
  const AVENUE_CHANNEL& cache(BYTE channel) const { return get_chassis(idx_, 0)->module[0].channel[channel]; }
  std::vector<Bytes> frames_from(size_t from) {
    std::vector<Bytes> out;
    const auto all = fake().frames();
    // The argument is a frame_count() taken earlier; if nothing was sent since, the list is empty.
    for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].bytes);
    return out;
  }

  BOOL saved_queue_logic_ = TRUE;
};

TEST_F(AvenueOutputTest, FirstOutputSelectsWritesTextColourAndTextAndTheReadBackBringsTheTallies) {
  // The code stands for text colour 1 and value 1 for both tallies, as the row for this text in
  // TextCodesTable shows, and only "News" is left to display.
  set_result(a_, "AC(37 )News");
  EXPECT_TRUE(output(a_));
  EXPECT_EQ(frames_from(0), (std::vector<Bytes>{kSelect1, kTextColour1, kTextNews})) << fake().wire();
  // The tallies went into the cache unsent; the read-back finds them off.
  EXPECT_GE(settle(a_), 1);
  const FakeAvenue::Channel shown{"News", 1, 3, 3, 1, 1};
  EXPECT_EQ(fake().channel(1, 1, 1), shown) << fake().wire();
  // The same state again sends nothing, and its read-back queues nothing.
  const size_t before = fake().frame_count();
  EXPECT_TRUE(output(a_));
  EXPECT_EQ(fake().frame_count(), before) << fake().wire();
  EXPECT_EQ(settle(a_), 0);
  EXPECT_EQ(fake().writes_since(before), 0u);
  EXPECT_EQ(fake().protocol_errors(), 0);
}

TEST_F(AvenueOutputTest, CommandVariableFieldsGiveTalliesAndTextColour) {
  // Fields are tally A, text colour and tally B, separated by semicolons. Characters other than
  // digits are skipped, so "x1y2" reads as 12, and a fourth field is ignored. A field without
  // digits counts as empty: 255 for a tally, which leaves it alone, but 0 for the text colour. A
  // text colour of 7 comes out as 3.
  const struct {
    const char* cmdvar;
    WORD tallyA, text_colour, tallyB;
  } rows[] = {
      {"1;2;8", 1, 2, 8},       {";3", 255, 3, 255},      {";;", 255, 0, 255},  {"", 255, 0, 255},
      {"x1y2;7;3;9", 12, 3, 3}, {"8;;0", 8, 0, 0},        {"5", 5, 0, 255},     {"4;a;b", 4, 0, 255},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.cmdvar);
    AVENUE_OUTPUT out;
    avenue_cmdvar_apply(r.cmdvar, a_, &out);
    EXPECT_EQ(out.tallyA, r.tallyA);
    EXPECT_EQ(out.text_colour, r.text_colour);
    EXPECT_EQ(out.tallyB, r.tallyB);
    EXPECT_EQ(avenue_disable.load(), 0xFFFF);
  }
}

TEST_F(AvenueOutputTest, CommandVariable128ShowsTallyAOnInColour1TextColour2AndTallyBOff) {
  set_cmdvar(a_, "1;2;8");
  set_result(a_, "Cam");
  EXPECT_TRUE(output(a_));
  EXPECT_GE(settle(a_), 1);
  // After the text and its colour come the status of tally A and B, then their colours. A tally
  // value of 1 shows as status 3 in colour 1, and 8 as status 0.
  const FakeAvenue::Channel shown{"Cam", 2, 3, 0, 1, 0};
  EXPECT_EQ(fake().channel(1, 1, 1), shown) << fake().wire();
  // Only the text colour: the tallies stay as they are.
  set_cmdvar(a_, ";3");
  const size_t before = fake().frame_count();
  EXPECT_TRUE(output(a_));
  // An empty tally field is 255, so no tally write follows. The frame is kTextColour1 with 3 in
  // place of the 1.
  EXPECT_EQ(frames_from(before), (std::vector<Bytes>{kSelect1, FakeAvenue::frame(2, 1, 22, {1, 17, 0, 3, 0})}))
      << fake().wire();
  // Codes in the text are read after the command variable and win.
  set_result(a_, "AC(1)Cam");
  // The command variable still holds ";3", so colour 1 can only come from the text's own code.
  EXPECT_TRUE(output(a_));
  EXPECT_EQ(fake().channel(1, 1, 1).text_colour, 1);
}

TEST_F(AvenueOutputTest, TextCodesTable) {
  const std::string s298(298, 'x');
  // A code needs its bracket, a digit and the closing bracket, otherwise it stays as text: "ACME",
  // "AC(A)" and "AC(2" come through whole. Case and a space before the bracket do not matter.
  // Other characters inside the brackets can survive as text, as the x of "AC(2x)" does. A space
  // after the number, as in "AC(37 )", sets the tallies too. AJ(7) falls back to justification 0.
  const struct {
    std::string src;
    std::string text;
    WORD text_colour, tallyA, tallyB, justification;
    bool error;
  } rows[] = {
      {"AC(2)News", "News", 2, 255, 255, 0, false},
      {"aC(2)News", "News", 2, 255, 255, 0, false},
      {"ACME", "ACME", 0, 255, 255, 0, false},
      {"AC( 2)", " ", 2, 255, 255, 0, false},
      {"AC(37)", "", 1, 255, 255, 0, false},
      {"AC(37 )News", "News", 1, 1, 1, 0, false},
      {"AJ(1)Studio", "Studio", 0, 255, 255, 1, false},
      {"AJ(7)Studio", "Studio", 0, 255, 255, 0, false},
      {"AC(2x)", "x", 2, 255, 255, 0, false},
      {"AC(2", "AC(2", 0, 255, 255, 0, false},
      {"AC (3)On", "On", 3, 255, 255, 0, false},
      {"AC(A)", "AC(A)", 0, 255, 255, 0, false},
      {std::string(299, 'x'), "", 0, 255, 255, 0, true},
      {s298, s298.substr(0, 60), 0, 255, 255, 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.src.substr(0, 20));
    AVENUE_OUTPUT out;
    // 60 is the longest text to keep. The source has a limit of its own, 298 characters: one more
    // is an error and leaves the text empty instead of cutting it.
    avenue_text_convert(r.src.c_str(), 60, &out);
    EXPECT_EQ(out.parse_error, r.error);
    EXPECT_EQ(std::string(out.text), r.text);
    EXPECT_EQ(out.text_colour, r.text_colour);
    EXPECT_EQ(out.tallyA, r.tallyA);
    EXPECT_EQ(out.tallyB, r.tallyB);
    EXPECT_EQ(out.justification, r.justification);
  }
}

TEST_F(AvenueOutputTest, A299CharacterTextIsAParseErrorAndSendsNothing) {
  set_result(a_, std::string(299, 'N'));
  BOOL r = FALSE;
  const std::string out = qmxtest::captured_stdout([&] { r = output(a_); });
  EXPECT_TRUE(r);
  EXPECT_EQ(qmxtest::count_of(out, "Parse error"), 1u) << out;
  EXPECT_EQ(fake().frame_count(), 0u) << fake().wire();
}

TEST_F(AvenueOutputTest, ATextLongerThanTheDeviceIsCutToItsSize) {
  const std::string text(80, 'L');
  set_result(a_, text);
  EXPECT_TRUE(output(a_));
  // Of the 80 characters 60 are written, with the terminator added after them.
  EXPECT_EQ(fake().count_of(set_text(1, text.substr(0, 60))), 1u) << fake().wire();
}

TEST_F(AvenueOutputTest, A45CharacterTextIsWrittenOnceAndItsReadBacksStayQuiet) {
  const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqr";
  ASSERT_EQ(text.size(), 45u);
  set_result(a_, text);
  EXPECT_TRUE(output(a_));
  EXPECT_EQ(settle(a_), 0);  // no codes: the read-back matches at once
  const size_t before = fake().frame_count();
  // Repeated reads show that the comparison itself leaves the cache unchanged, so a display that
  // matches is not written again on later polls.
  for (int i = 0; i < 3; ++i) {
    read_back(a_);
    SDVIDX queued = SDVIDX_NULL;
    EXPECT_FALSE(avenue_changed_take(idx_, &queued)) << i;
  }
  EXPECT_TRUE(output(a_));
  EXPECT_EQ(fake().writes_since(before), 0u) << fake().wire();
  EXPECT_EQ(fake().count_of(set_text(1, text)), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cache(0).text)), text);
}

TEST_F(AvenueOutputTest, AReadBackThatDiffersQueuesTheDeviceWithoutHoldOff) {
  set_result(a_, "News");
  EXPECT_TRUE(output(a_));
  settle(a_);
  // The fake is changed directly, so the driver's cache still says "News" and only a read can
  // reveal the difference.
  FakeAvenue::Channel changed = fake().channel(1, 1, 1);
  changed.text = "Other";
  fake().set_channel(1, 1, 1, changed);
  // Cleared first, so that a hold-off started by the read-back would show below as a value above
  // 0.
  avenue_ctrl[idx_].holdoff_time = 0;
  avenue_read_text(AVENUE_TEST_PORT, a_);
  avenue_message_check(AVENUE_TEST_PORT);
  EXPECT_TRUE(avenue_busy());
  EXPECT_EQ(avenue_ctrl[idx_].holdoff_time.load(), 0);
  SDVIDX queued = SDVIDX_NULL;
  ASSERT_TRUE(avenue_changed_take(idx_, &queued));
  EXPECT_EQ(queued, a_);
  EXPECT_TRUE(output(a_));
  EXPECT_EQ(fake().channel(1, 1, 1).text, "News");
}

TEST_F(AvenueOutputTest, StopSwitchSilencesEveryFrameUntilItsDeviceSaysOtherwise) {
  set_cmdvar(b_, "stop");
  EXPECT_TRUE(output(b_));
  // The switch holds the low 16 bits of the stopping device's index, and 0xFFFF stands for no
  // stop. The word is accepted in lower case too.
  EXPECT_EQ(avenue_disable.load(), static_cast<MEMIDX>(b_ & 0xFFFF));
  const size_t before = fake().frame_count();
  // Every exchange succeeds without a frame; the caches follow.
  set_result(a_, "News");
  EXPECT_TRUE(output(a_));
  EXPECT_EQ(avenue_write_sync(AVENUE_TEST_PORT), 0u);
  EXPECT_EQ(avenue_read_text(AVENUE_TEST_PORT, a_), 0u);
  EXPECT_EQ(fake().frame_count(), before) << fake().wire();
  // The cache now says "News" though the fake never received it. An output compared with the cache
  // would find nothing to write, so a read-back has to bring the text to the display after the
  // stop.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cache(0).text)), "News");
  // Another device cannot lift it, nor a second STOP take it over.
  set_cmdvar(a_, "GO");
  EXPECT_TRUE(output(a_));
  set_cmdvar(a_, "STOP");
  EXPECT_TRUE(output(a_));
  EXPECT_EQ(avenue_disable.load(), static_cast<MEMIDX>(b_ & 0xFFFF));
  EXPECT_EQ(fake().frame_count(), before);
  // Its own device, output with another value, lifts it.
  set_cmdvar(b_, "GO");
  EXPECT_TRUE(output(b_));
  EXPECT_EQ(avenue_disable.load(), 0xFFFF);
  EXPECT_EQ(avenue_write_sync(AVENUE_TEST_PORT), 0u);
  // The one new frame is the link check; the output that lifted the stop sent none.
  EXPECT_EQ(fake().frame_count(), before + 1) << fake().wire();
}

TEST_F(AvenueOutputTest, RemovingTheStoppingDeviceLiftsTheStop) {
  set_cmdvar(b_, "STOP");
  EXPECT_TRUE(output(b_));
  ASSERT_NE(avenue_disable.load(), 0xFFFF);
  // Another device's removal leaves it.
  const SDVIDX c = device("1.1.3");
  EXPECT_TRUE(avenue_remove(AVENUE_TEST_PORT, c, FALSE));
  EXPECT_NE(avenue_disable.load(), 0xFFFF);
  // `last` is FALSE, so it is the removal of the device itself and not the closing of the port
  // that lifts the stop.
  EXPECT_TRUE(avenue_remove(AVENUE_TEST_PORT, b_, FALSE));
  EXPECT_EQ(avenue_disable.load(), 0xFFFF);
  EXPECT_EQ(avenue_write_sync(AVENUE_TEST_PORT), 0u);
  EXPECT_EQ(fake().count_of({0x00, 0x05, 0x01, 0x01, 0xF9}), 1u) << fake().wire();
}

TEST_F(AvenueOutputTest, ARemovedDisplayIsBlanked) {
  set_result(a_, "News");
  EXPECT_TRUE(output(a_));
  EXPECT_EQ(fake().channel(1, 1, 1).text, "News");
  // Chassis, slot and channel count from 0 here. The cache follows with an empty text, not with
  // the mark for a text never set.
  EXPECT_EQ(avenue_write_removed_display(AVENUE_TEST_PORT, 0, 0, 0), 0u);
  EXPECT_EQ(fake().count_of(kBlank1), 1u) << fake().wire();
  EXPECT_EQ(fake().channel(1, 1, 1).text, "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cache(0).text)), "");
}

TEST_F(AvenueOutputTest, WritesAndReadsWithoutAddressOrPortSendNothing) {
  const SDVIDX bad = device("x.y");
  EXPECT_FALSE(statdev_avenue_device_setup(bad, AVENUE_SLOTS, AVENUE_CHANNELS));
  // A write that cannot be addressed has a code of its own, unlike one held back by the stop
  // switch, which returns 0 as a success. Port 7 below has no Avenue devices bound.
  EXPECT_EQ(avenue_write_text(AVENUE_TEST_PORT, bad, "A", TRUE), AVENUE_ERR_NOT_SENT);
  EXPECT_EQ(avenue_read_text(AVENUE_TEST_PORT, bad), AVENUE_ERR_NOT_SENT);
  EXPECT_EQ(avenue_write_tally(7, a_, TRUE, TRUE, TRUE, TRUE), AVENUE_ERR_NOT_SENT);
  EXPECT_EQ(avenue_read_tally(7, a_, TRUE, TRUE), AVENUE_ERR_NOT_SENT);
  BOOL r = TRUE;
  const std::string out = qmxtest::captured_stdout([&] { r = output(SDVIDX_NULL); });
  EXPECT_FALSE(r);
  EXPECT_EQ(qmxtest::count_of(out, "Invalid statdev index"), 1u) << out;
  EXPECT_EQ(fake().frame_count(), 0u);
}

TEST_F(AvenueOutputTest, ADevicePostedTwiceIsQueuedOnceAndBusyLastsUntilTheQueueIsDrained) {
  EXPECT_FALSE(avenue_busy());
  avenue_change_execute(idx_, a_, 3, TRUE);
  avenue_change_execute(idx_, a_, 3, TRUE);
  // Expected order is a_, then b_: the second posting of a_ neither adds an entry nor moves the
  // first one back.
  avenue_change_execute(idx_, b_, 3, FALSE);
  EXPECT_TRUE(avenue_busy());
  EXPECT_GT(avenue_ctrl[idx_].holdoff_time.load(), 0);
  SDVIDX d = SDVIDX_NULL;
  ASSERT_TRUE(avenue_changed_take(idx_, &d));
  EXPECT_EQ(d, a_);
  EXPECT_TRUE(avenue_busy());
  ASSERT_TRUE(avenue_changed_take(idx_, &d));
  EXPECT_EQ(d, b_);
  EXPECT_FALSE(avenue_busy());
  EXPECT_FALSE(avenue_changed_take(idx_, &d));
}

// While the queue logic is on, the tally queue evaluates each display: the general
// evaluation does nothing and, being no fault, reports nothing.
TEST_F(AvenueOutputTest, GeneralEvaluationDoesNothingQuietlyWhileTheQueueLogicIsOn) {
  avenue_ctrl[idx_].statdev_queue = {0xFFFF, 0xFFFF};
  const WORD user = avenue_ctrl[idx_].sdv_queue_user[3];
  // b_ is queued ahead of a_, the reverse of their creation, so the order checked further down can
  // only come from this queue.
  for (SDVIDX d : {b_, a_})
    queueSDV_after(user, d, avenue_ctrl[idx_].statdev_queue.end, &avenue_ctrl[idx_].statdev_queue.start,
                   &avenue_ctrl[idx_].statdev_queue.end);
  set_expression(a_, "'Alpha'");
  set_expression(b_, "'Beta'");
  tally_queue_logic_enable = TRUE;
  const std::string out = qmxtest::captured_stdout([&] { avenue_general_evaluation(AVENUE_TEST_PORT); });
  EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
  EXPECT_FALSE(avenue_busy());
  EXPECT_EQ(std::string(result_of(a_)), "");

  tally_queue_logic_enable = FALSE;
  avenue_ctrl[idx_].holdoff_time = 0;
  avenue_general_evaluation(AVENUE_TEST_PORT);
  EXPECT_EQ(std::string(result_of(a_)), "Alpha");
  EXPECT_EQ(std::string(result_of(b_)), "Beta");
  EXPECT_GT(avenue_ctrl[idx_].holdoff_time.load(), 0);
  // In the order of the port's device queue.
  SDVIDX d = SDVIDX_NULL;
  ASSERT_TRUE(avenue_changed_take(idx_, &d));
  EXPECT_EQ(d, b_);
  ASSERT_TRUE(avenue_changed_take(idx_, &d));
  EXPECT_EQ(d, a_);
  // Unchanged results queue nothing.
  avenue_general_evaluation(AVENUE_TEST_PORT);
  EXPECT_FALSE(avenue_changed_take(idx_, &d));
  // The links belong to `user`, which TearDown gives back, so the queue is emptied before the case
  // ends.
  while (avenue_ctrl[idx_].statdev_queue.start != 0xFFFF)
    unqueueSDV(user, nullptr, avenue_ctrl[idx_].statdev_queue.start, &avenue_ctrl[idx_].statdev_queue.start,
               &avenue_ctrl[idx_].statdev_queue.end);
}

// ---- The console's text ----

TEST(AvenueTextCopy, RenderingTable) {
  // The console numbers text colours the other way round: 1 shows as AC(3), 3 as AC(1) and 2
  // stays. The line opens with AJ(1) and the command variable's colour, or AC(2) without one;
  // colours in the text follow where they stand. Other codes are dropped with their brackets,
  // while words that merely begin like a code, such as "Again" or "Line", are kept.
  const struct {
    const char* cmdvar;
    const char* src;
    const char* shown;
  } rows[] = {
      {nullptr, "", "AJ(1)AC(2)"},
      {";1", "News", "AJ(1)AC(3)News"},
      {nullptr, "AC(3)Live", "AJ(1)AC(2)AC(1)Live"},
      {nullptr, "AJ(2)GC(4)Cam 1", "AJ(1)AC(2)Cam 1"},
      {nullptr, "Again", "AJ(1)AC(2)Again"},
      {nullptr, "Special", "AJ(1)AC(2)Special"},
      {nullptr, "Duration", "AJ(1)AC(2)Duration"},
      {nullptr, "Line", "AJ(1)AC(2)Line"},
      {nullptr, "SP (x)Cam", "AJ(1)AC(2)Cam"},
      {nullptr, "AC(37 )News", "AJ(1)AC(2)AC(3)News"},
      {"1;2;3", "AF(1)DUR(5)LIN(2)AT(0)X", "AJ(1)AC(2)X"},
      {";3", "AC( 2)Y", "AJ(1)AC(1) AC(2)Y"},
      {nullptr, "AC(9", "AJ(1)AC(2)AC(9"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.src);
    char dst[64];
    const WORD n = avenue_text_render(dst, r.src, sizeof dst, r.cmdvar);
    EXPECT_STREQ(dst, r.shown);
    EXPECT_EQ(n, std::strlen(r.shown));
  }
}

TEST(AvenueTextCopy, EveryDestinationLengthEndsWithATerminatorInside) {
  // The full rendering has 33 characters, so even the longest destination here has to cut it.
  for (WORD length = 1; length <= 30; ++length) {
    SCOPED_TRACE(length);
    // Exactly `length` bytes on the heap: a write past them is an ASan failure.
    std::unique_ptr<char[]> dst(new char[length]);
    const WORD n = avenue_text_render(dst.get(), "AC(3)Live AJ(1)Studio AC(12)X", length, ";2");
    EXPECT_LE(n, length);
    EXPECT_LT(std::strlen(dst.get()), static_cast<size_t>(length));
    const std::string full = "AJ(1)AC(2)AC(1)Live Studio AC(2)X";
    // The cut may fall earlier than the buffer requires, but what is there must be an unaltered
    // beginning of the full text.
    EXPECT_EQ(std::string(dst.get()), full.substr(0, std::strlen(dst.get())));
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
