// Standard colours on real devices, the dependency-refresh scans, re-registration of a
// device's tally dependencies, tally-queue unqueueing, time stamps and the
// evaluator's status-device unit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/timebase.h"
#include "statdev/stdcolor.h"
#include "statdev/statdev_update.h"
#include "statdev_registry_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sdvtest;

class Update : public RegistryTest {
 protected:
  // Creates a device and reports a failure without stopping, since a fatal assertion cannot be
  // used in a function that returns a value. A caller may therefore get SDVIDX_NULL after the
  // failure has been logged.
  SDVIDX device(const char* name, const char* key, SDTYPE type, WORD port_no = 2) {
    const SDVIDX index = make_device({.name = name, .key = key, .type = type, .port_no = port_no});
    EXPECT_NE(index, SDVIDX_NULL) << name;
    return index;
  }
  // Writes the expression text straight into the device, past the record handlers. A text too long
  // for the field is cut and still terminated.
  void set_text(SDVIDX index, const char* text) {
    STATDEV_WRITE(w, index);
    // Fatal assertions return from this helper alone; the calling test carries on.
    ASSERT_NE(w.sd, nullptr);
    std::snprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", text);
  }
  // Replaces the whole flag word, so flags that were set before are lost.
  void set_flags(SDVIDX index, WORD flags) {
    STATDEV_WRITE(w, index);
    ASSERT_NE(w.sd, nullptr);
    w.sd->flags = flags;
  }
};

// The expression's result through the status-device unit.
std::string evaluate(SDVIDX index, const char* text) {
  // One byte more than the longest expression text, for its NUL.
  char result[EXP_TEXT_SIZE + 1] = "";
  // Passing statdev_unit with the index lets device-dependent keywords such as AC() be resolved
  // for this one device.
  _GetResultTextSdv(result, text, index, &statdev_unit, nullptr, FALSE, FALSE, TOOBJ_UMD, __FILE__, __LINE__);
  return result;
}

TEST_F(Update, ColourWordsByDisplayType) {
  const SDVIDX three = device("C3", "12AAA1", SD_RDU_3COLOUR);
  const SDVIDX two_one = device("C2", "12BBB1", SD_RDU_2COLOUR);
  const SDVIDX two_s1 = device("C2A", "12CCC1", SD_RDU_2COLOUR);
  // Shares the address part "CCC" with C2A and is its second section.
  const SDVIDX two_s2 =
      make_device({.name = "C2B", .key = "12CCC2", .type = SD_RDU_2COLOUR, .section = 2});
  const SDVIDX zandar = device("Z1", "12DDD1", SD_RDU_ZANDAR);
  const SDVIDX kaleido = device("K1", "12EEE1", SD_RDU_KALEIDO);
  const SDVIDX rdu2110 = device("R1", "12F0421", SD_RDU_2110, 3);
  const SDVIDX rdu2110e = device("R2", "12G0431", SD_RDU_2110, 4);
  const SDVIDX tsl5u = device("T5", "12HHH1", SD_RDU_TSL5U);
  // Runs once both sections exist. The table below then expects 258 for "xX" on the first of two
  // sections, but 262 on the lone two-colour device.
  statdev_section_enumerate(two_s1);
  set_flags(rdu2110, 0);
  // The two 2110 devices are set up to differ in this flag, and the same word "xS" gives 3 without
  // it and 10 with it.
  set_flags(rdu2110e, SDFLAG_ID_4DIGIT);
  // The word is 'x' and a colour letter, and case counts: on the three-colour type "xG" gives 85
  // but "xg" gives 0. A missing letter, or one the type does not know, also gives 0.
  struct Case {
    SDVIDX index;
    const char* word;
    WORD code;
  } const cases[] = {
      {three, "xG", 85},   {three, "xX", 255},   {three, "xE", 255},  {three, "xO", 170}, {three, "x", 0},
      {three, "xg", 0},    {zandar, "xM", 0},    {zandar, "xG", 84},  {kaleido, "xX", 0}, {kaleido, "xS", 3},
      {two_one, "xX", 262}, {two_s1, "xX", 258}, {two_s2, "xG", 261}, {rdu2110, "xS", 3}, {rdu2110e, "xS", 10},
  };
  for (const Case& c : cases) EXPECT_EQ(set_stdcolour(c.index, c.word), c.code) << c.word << " " << name_of(c.index);
  // Starts as 1 so that the 0 expected for an unsupported type must come from the call.
  WORD code = 1;
  const std::string out = captured([&] { code = set_stdcolour(tsl5u, "xG"); });
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("AC(): Unknown UMD type"), std::string::npos) << out;
}

TEST_F(Update, AcKeywordTakesTheDevicesColours) {
  const SDVIDX zandar = device("Z1", "12DDD1", SD_RDU_ZANDAR);
  const SDVIDX kaleido = device("K1", "12EEE1", SD_RDU_KALEIDO);
  // Colour names inside AC() become the device's own codes: GI is 84 here, as "xG" is in the table
  // above, and AMBER has no code on this type and becomes 0. The keyword itself stays in the
  // result.
  EXPECT_EQ(evaluate(zandar, "AC(GI)AC(AMBER)"), "AC(84)AC(0)");
  EXPECT_EQ(evaluate(kaleido, "AC(BX)AC(RED)"), "AC(0)AC(3)");
  const SDVIDX three = device("C3", "12FFF1", SD_RDU_3COLOUR);
  // A number inside AC() passes through unchanged; a colour name is what gets translated.
  EXPECT_EQ(evaluate(three, "AC(RED)AC(2)"), "AC(255)AC(2)");
}

TEST_F(Update, UnitSlotsReadTheDevice) {
  // Port 5 differs from the helper's default of 2, so get_pport cannot pass by returning the usual
  // port.
  const SDVIDX d = device("CAM7", "12ABC1", SD_RDU_TSL, 5);
  char name[32] = "";
  EXPECT_EQ(statdev_unit.type, EXP_STATDEV);
  EXPECT_GT(statdev_unit.get_name(name, sizeof name, d), 0);
  EXPECT_STREQ(name, "CAM7");
  EXPECT_EQ(statdev_unit.get_model(d), SD_RDU_TSL);
  EXPECT_EQ(statdev_unit.get_pport(d), 5);
  EXPECT_EQ(statdev_unit.get_variable_handle(d), statdev_get_variable_handle(d));
}

TEST_F(Update, DependencyRefreshScanPasses) {
  constexpr int N = 5;
  for (int i = 0; i < N; ++i) {
    const std::string name = "D" + std::to_string(i);
    const std::string key = "12K" + std::to_string(i) + "01";
    device(name.c_str(), key.c_str(), SD_RDU_3COLOUR);
  }
  // Adds up the first event counter of all live devices; one re-registration raises a device's
  // counter by one.
  auto events = [] {
    int total = 0;
    for (SDVIDX i : live_devices()) {
      STATDEV_READ(r, i);
      total += r.sd->event[0];
    }
    return total;
  };
  // Done starts as TRUE, so the FALSE expected after the first pass shows that the start cleared
  // it.
  STATDEV_SCAN_CTRL scan{.statdev_index = 0, .sdvalloc_port_objidx = 0xFFFF, .done = TRUE};
  // The first pass begins with the start argument; the second just carries on, which shows that
  // the scan wraps to the first device by itself.
  for (int pass = 0; pass < 2; ++pass) {
    // With five devices, five calls return FALSE and the sixth returns TRUE without handling a
    // device. The event total is therefore 5 after the first pass and 10 after the second.
    for (int n = 0; n < N; ++n) EXPECT_FALSE(statdev_update_refresh_next(&scan, pass == 0 && n == 0)) << n;
    EXPECT_EQ(scan.done, pass == 0 ? FALSE : TRUE);  // cleared only by a start
    EXPECT_TRUE(statdev_update_refresh_next(&scan, FALSE));
    EXPECT_TRUE(scan.done);
    EXPECT_EQ(events(), N * (pass + 1));  // each device re-registered once per pass
  }
  // The second variant keeps its place at the end of a pass until restarted.
  STATDEV_SCAN_CTRL scan2{.statdev_index = 0, .sdvalloc_port_objidx = 0xFFFF, .done = FALSE};
  for (int n = 0; n < N; ++n) EXPECT_FALSE(statdev_update_refresh_next2(&scan2, n == 0));
  EXPECT_TRUE(statdev_update_refresh_next2(&scan2, FALSE));
  EXPECT_TRUE(scan2.done);
  // A restart returns FALSE, so a device was handled again, yet done keeps its old value. Callers
  // of this variant must go by the return value after a restart.
  EXPECT_FALSE(statdev_update_refresh_next2(&scan2, TRUE));
  EXPECT_TRUE(scan2.done);  // only a first-variant start clears it
}

TEST_F(Update, SingleUpdateEvaluatesThroughTheDeviceUnitAndKeepsNoResult) {
  const SDVIDX d = device("CAM1", "12ABC1", SD_RDU_3COLOUR);
  set_text(d, "LEN(abc)");
  BYTE events_before = 0;
  {
    // The block ends the write access before the update, which has to work on the same device.
    STATDEV_WRITE(w, d);
    events_before = w.sd->event[0];
    // A value other than idle is planted so that the later check for CMV_IDLE proves a reset.
    w.sd->cmdvar_reference = CMV_WRITE;  // the evaluation's start event resets it
  }
  statdev_single_update(d);
  char reply[32] = "";
  // Text 1 is the result; text 0 is the source expression, which must be unchanged at the end.
  statdev_get_text(1, reply, sizeof reply, d);
  EXPECT_STREQ(reply, "");  // the result is not kept
  STATDEV_READ(r, d);
  // The counter is a byte, so the expected value is cast as well and 255 + 1 compares as 0.
  EXPECT_EQ(r.sd->event[0], static_cast<BYTE>(events_before + 1));
  EXPECT_EQ(r.sd->cmdvar_reference, CMV_IDLE);
  EXPECT_STREQ(r.sd->text[0], "LEN(abc)");
}

TEST_F(Update, AllDeviceEvaluationRequests) {
  // One display and one GPI device, to show that the request goes out for both kinds and with the
  // same object type.
  std::vector<SDVIDX> made = {device("A", "12AAA1", SD_RDU_3COLOUR), device("B", "12BBB1", SD_5311, 3)};
  // Static because the service slot takes a plain function: a lambda that captures could not be
  // stored there, while a static can be used without capture. It outlives the test, hence the
  // clear before use.
  static std::vector<std::pair<SDVIDX, TALLY_OBJECT_TYPE>> requests;
  requests.clear();
  statdev_services.tally_queue_output_object_request_evaluate = [](SDVIDX s, TALLY_OBJECT_TYPE t) {
    requests.emplace_back(s, t);
  };
  statdev_tally_all_evaluate();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& [index, type] : requests) {
    // Checks membership, so the order in which the devices are visited is left open.
    EXPECT_NE(std::find(made.begin(), made.end(), index), made.end());
    EXPECT_EQ(type, TOOBJ_UMD);
  }
}

TEST_F(Update, TallyUnqueueTakesTheNewestFirst) {
  const SDVIDX d = device("CAM1", "12ABC1", SD_RDU_3COLOUR);
  // Recognisable values, so that a write to the outputs on an empty queue would show.
  MEMIDX object = 77;
  TALLY_OBJECT_TYPE type = 99;
  MEMIDX loc = 55;
  EXPECT_FALSE(status_device_tally_unqueue(d, &object, &type, &loc));
  EXPECT_EQ(object, 77);  // untouched on an empty queue
  EXPECT_EQ(loc, 55);
  {
    STATDEV_WRITE(w, d);
    // Each entry is appended after the current end, which gives the order 11, 12, 13; unqueueing
    // takes from the end and returns 13 first. The middle entry has another type, so a type paired
    // with the wrong object is noticed.
    for (DEVIDX i : {11u, 12u, 13u}) {
      TALLY_QUEUE entry{static_cast<TALLY_OBJECT_TYPE>(i == 12 ? TIOBJ_VAR : TIOBJ_ROP), i, 0};
      // Start and end are passed by address because the append moves them. The first entry goes
      // into an empty queue and has to set both.
      ASSERT_TRUE(_queueTally_after(&entry, w.sd->tally_queue.end, &w.sd->tally_queue.start, &w.sd->tally_queue.end,
                                    __FILE__, __LINE__));
    }
  }
  const struct {
    MEMIDX object;
    TALLY_OBJECT_TYPE type;
  } expected[] = {{13, TIOBJ_ROP}, {12, TIOBJ_VAR}, {11, TIOBJ_ROP}};
  for (const auto& e : expected) {
    ASSERT_TRUE(status_device_tally_unqueue(d, &object, &type, &loc));
    EXPECT_EQ(object, e.object);
    EXPECT_EQ(type, e.type);
    // The location is overwritten with 0xFFFF on success, unlike on an empty queue, where it keeps
    // its old value.
    EXPECT_EQ(loc, 0xFFFF);
  }
  EXPECT_FALSE(status_device_tally_unqueue(d, &object, &type, &loc));
  STATDEV_READ(r, d);
  // Taking the last entry must reset both ends to 0xFFFF, or a later append would link to an entry
  // that is gone.
  EXPECT_EQ(r.sd->tally_queue.start, 0xFFFF);
  EXPECT_EQ(r.sd->tally_queue.end, 0xFFFF);
}

TEST_F(Update, TimestampFillsTheFirstFourWords) {
  const SDVIDX d = device("LOG1", "12ABC1", SD_RDU_LOGGER);
  // Word 4 is the first one after the stamp, which takes words 0 to 3; a stamp that wrote too far
  // would overwrite this value.
  statdev_info_set(d, 4, 0x1234);
  dosdate_t before{};
  // The date is read before and after the stamp, so the year check also holds when the year
  // changes during the test. Month, hour and hundredths are checked for their range alone.
  get_date(&before);
  statdev_set_timestamp(d);
  dosdate_t after{};
  get_date(&after);
  STATDEV_READ(r, d);
  const auto& stamp = r.sd->device_info.time;
  EXPECT_GE(stamp.year, before.year);
  EXPECT_LE(stamp.year, after.year);
  EXPECT_GE(stamp.month, 1);
  EXPECT_LE(stamp.month, 12);
  EXPECT_LE(stamp.hour, 23);
  EXPECT_LE(stamp.hsecond, 99);
  EXPECT_EQ(r.sd->device_info.w[4], 0x1234);  // words beyond the stamp stay
}

}  // namespace

}  // namespace QMX_UNITY_ID
