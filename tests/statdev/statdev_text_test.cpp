// SC, SA and XD records and the display intensity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_port.h"
#include "platform/dbgout.h"
#include "statdev/statdev_text.h"
#include "statdev_create_util.h"
#include "support/statdev_dispatch_fakes.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sdvtest;

// interface, port, address and NUL, then the rest as given.
std::vector<char> record(const std::string& address, const std::string& rest, char iface = '1', char port = '2') {
  // The braces build a two-element list; with parentheses the two characters would be taken as a
  // count and a fill value.
  std::vector<char> r = {iface, port};
  r.insert(r.end(), address.begin(), address.end());
  // The range copied from the string ends before its terminator, so the NUL is added by hand. For
  // "ABC1" the rest starts at byte 2 + 4 + 1 = 7.
  r.push_back('\0');
  r.insert(r.end(), rest.begin(), rest.end());
  return r;
}
// Appending the literal "\0" would add nothing, since it reads as an empty C string; a
// one-character string carries the NUL through.
std::string with_nul(const std::string& s) { return s + std::string(1, '\0'); }
// After the terminated text come two four-digit hex fields, 8 bytes with no NUL of their own. FFFF
// in both stands for no edit position, which matters because a record that has one is never
// treated as unchanged.
std::vector<char> sc(const std::string& text, const std::string& anchor = "FFFF", const std::string& cursor = "FFFF") {
  return record("ABC1", with_nul(text) + anchor + cursor);
}

using Handler = BOOL (*)(char*, WORD*, WORD, WORD, WORD);

// Gives each test one device whose key "12ABC1" is interface, port and address joined, so a record
// built with the default arguments and "ABC1" finds it.
class TextRecords : public CreateTest {
 protected:
  // The base set-up comes first because the fakes and recording services are laid over what it
  // prepares. A failed ASSERT here keeps the test body from running without a device.
  void SetUp() override {
    CreateTest::SetUp();
    dispatch_fakes_install();
    statdev_services = recording_services;
    service_calls().clear();
    device_ = make_device({.name = "CAM1", .key = "12ABC1", .type = SD_RDU_TSL});
    ASSERT_NE(device_, SDVIDX_NULL);
  }
  // Calls a handler on a heap copy of exactly the record's size, so a memory checker can notice a
  // read past the last byte. The copy is also needed because handlers take a writable pointer. An
  // empty record is allowed: it becomes a zero-length block.
  BOOL run(Handler h, const std::vector<char>& rec, WORD* length = nullptr) {
    auto copy = std::make_unique<char[]>(rec.size());
    std::copy(rec.begin(), rec.end(), copy.get());
    WORD used = 0;
    const BOOL r = h(copy.get(), &used, static_cast<WORD>(rec.size()), 2, 128);
    // No handler may claim more bytes than it was given, whatever it returns; this holds for
    // refused records too.
    EXPECT_LE(used, rec.size());
    if (length != nullptr) *length = used;
    return r;
  }
  // Returns a string of its own, copied while the read access is still in scope, so callers hold
  // no pointer into the device.
  std::string source_text() {
    STATDEV_READ(r, device_);
    return r.sd->text[0];
  }
  SDVIDX device_ = SDVIDX_NULL;
};

// The longest text taken is 299 characters, 300 bytes with its NUL. Here the whole record is 2 + 5
// + 300 + 8 = 315 bytes, and all of it must be reported as used.
TEST_F(TextRecords, ExpressionTextLengthLimit) {
  WORD length = 0;
  EXPECT_TRUE(run(sdvtext_create, sc(std::string(299, 'a')), &length));
  EXPECT_EQ(length, 2 + 5 + 300 + 8);
  EXPECT_EQ(source_text(), std::string(299, 'a'));
  // The refused text uses another letter, so even a partial copy over the old text would show in
  // the next check.
  EXPECT_FALSE(run(sdvtext_create, sc(std::string(300, 'b'))));
  EXPECT_EQ(source_text(), std::string(299, 'a'));
}

// An SC record that its record file could not keep (320 bytes of text) is refused:
// a 299-character text at an address of 10 characters makes 2 + 11 + 300 + 8 = 321.
TEST_F(TextRecords, RecordsLongerThanAStoredRecordAreRefused) {
  // The longer address is what pushes the record over the limit: the same 299-character text is
  // accepted at the four-character address.
  const SDVIDX device = make_device({.name = "CAM2", .key = "12ABCDEFGHI1", .type = SD_RDU_TSL});
  ASSERT_NE(device, SDVIDX_NULL);
  const auto long_one = record("ABCDEFGHI1", with_nul(std::string(299, 'a')) + "FFFFFFFF");
  ASSERT_EQ(long_one.size(), 321u);
  // Starts as TRUE so that the refusal has to come from the handler itself.
  BOOL result = TRUE;
  const std::string out = sdvtest::captured([&] { result = run(sdvtext_create, long_one); });
  EXPECT_FALSE(result);
  EXPECT_NE(out.find("status device text record longer than a stored record (discarded)"), std::string::npos) << out;
  EXPECT_EQ(count("store 11"), 0u);
  {
    // Read in a block of its own, so the read access has ended before the next record is run
    // against the same device.
    STATDEV_READ(r, device);
    EXPECT_STREQ(r.sd->text[0], "");
  }
  // One character less gives 2 + 11 + 299 + 8 = 320 bytes, exactly the limit, which is still
  // accepted and stored.
  const auto fits = record("ABCDEFGHI1", with_nul(std::string(298, 'a')) + "FFFFFFFF");
  EXPECT_TRUE(run(sdvtext_create, fits));
  EXPECT_EQ(count("store 11"), 1u);
}

TEST_F(TextRecords, ExpressionTextChanges) {
  // The device starts with an empty text, so this first record is a change and causes one store,
  // one calculation post and one evaluation.
  EXPECT_TRUE(run(sdvtext_create, sc("XPT(R::1)")));
  EXPECT_EQ(count("store 11"), 1u);
  EXPECT_EQ(count("calc_post 2"), 1u);
  EXPECT_EQ(count("evaluate s="), 1u);

  service_calls().clear();
  EXPECT_TRUE(run(sdvtext_create, sc("XPT(R::1)")));  // the same: nothing
  EXPECT_TRUE(service_calls().empty());

  // The second round sends a record identical to the first, which shows that the text comparison
  // alone does not decide.
  for (int round = 0; round < 2; ++round) {  // an edit position counts as a change every time
    SCOPED_TRACE(round);
    service_calls().clear();
    EXPECT_TRUE(run(sdvtext_create, sc("XPT(R::1)", "0003")));
    EXPECT_EQ(count("store 11"), 1u);
    EXPECT_EQ(count("evaluate s="), 1u);
    WORD flags = 0, anchor = 0;
    statdev_get_info(device_, SDINFO_FLAGS, &flags);
    statdev_get_info(device_, SDINFO_ANCHOR, &anchor);
    // The edit flag stays set after the handler returns, but the anchor reads back as 0xFFFF and
    // not as the 0003 that was sent.
    EXPECT_TRUE(flags & SDFLAG_EDIT);
    EXPECT_EQ(anchor, 0xFFFF);
  }

  service_calls().clear();
  // A comparison that stopped at the length of the new text would find these seven characters
  // equal and miss the change.
  EXPECT_TRUE(run(sdvtext_create, sc("XPT(R::")));  // a prefix of the old text
  EXPECT_EQ(count("store 11"), 1u);
  EXPECT_EQ(source_text(), "XPT(R::");
}

TEST_F(TextRecords, RecordsForOtherUnitsOrDevicesAreRefused) {
  // Two ways to miss: a known address on interface '3', and an unknown address on the right
  // interface. The attribute record below repeats the first.
  EXPECT_FALSE(run(sdvtext_create, record("ABC1", with_nul("A") + "FFFFFFFF", '3')));
  EXPECT_FALSE(run(sdvtext_create, record("ZZZ1", with_nul("A") + "FFFFFFFF")));
  EXPECT_FALSE(run(sdvattr_create, record("ABC1", "10" + with_nul("1 2 3 0 ROOM"), '3')));
  EXPECT_TRUE(service_calls().empty());
}

TEST_F(TextRecords, TruncatedRecordsAreRefused) {
  // One complete record for each handler, of 25, 26 and 13 bytes. Cutting them at every shorter
  // length gives 64 refused calls.
  const std::vector<std::pair<Handler, std::vector<char>>> whole = {
      {sdvtext_create, sc("XPT(R::1)", "0001", "0002")},
      {sdvattr_create, record("ABC1", "40" + with_nul("1 2 3 0 STUDIO A"))},
      {sdvtext_output, record("ABC1", with_nul("HELLO"))},
  };
  for (const auto& [handler, rec] : whole) {
    for (size_t n = 0; n < rec.size(); ++n) {
      SCOPED_TRACE(n);
      const std::vector<char> cut(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(n));
      WORD length = 0xFFFF;
      EXPECT_FALSE(run(handler, cut, &length));
      // A refused record counts as used up in full: the handler reports the n bytes it was given,
      // including 0 for an empty record.
      EXPECT_EQ(length, n);
    }
  }
  EXPECT_TRUE(service_calls().empty());
  EXPECT_TRUE(dispatch_calls().empty());
  EXPECT_EQ(source_text(), "");
}

TEST_F(TextRecords, AttributesIntensityAndLocation) {
  WORD length = 0;
  // The intensity is two hex digits, so "C8" is 200. The location text is 16 characters and a NUL,
  // which makes 26 bytes in all.
  EXPECT_TRUE(run(sdvattr_create, record("ABC1", "C8" + with_nul("1 2 3 0 STUDIO A")), &length));
  EXPECT_EQ(length, 2 + 5 + 2 + 17);
  EXPECT_EQ(rdu_global_intensity, 200);
  EXPECT_EQ(count("store 12"), 1u);
  EXPECT_EQ(count("calc_post 2"), 1u);
  {
    STATDEV_READ(r, device_);
    EXPECT_EQ(r.sd->intensity, 200);
    EXPECT_EQ(r.sd->location.rack, 1);
    EXPECT_EQ(r.sd->location.rack_unit, 2);
    EXPECT_EQ(r.sd->location.monitor_type, 3);
    EXPECT_STREQ(r.sd->location.room_name, "STUDIO A");
  }
  service_calls().clear();  // a new room only: stored, no notification
  EXPECT_TRUE(run(sdvattr_create, record("ABC1", "C8" + with_nul("1 2 3 0 STUDIO B"))));
  EXPECT_EQ(count("store 12"), 1u);
  EXPECT_EQ(count("calc_post"), 0u);

  service_calls().clear();  // no room name: location kept, intensity applied
  // "10" is hex and gives 16. The location text ends after three numbers, so the room stored by
  // the previous record must survive.
  EXPECT_TRUE(run(sdvattr_create, record("ABC1", "10" + with_nul("1 2 3"))));
  EXPECT_EQ(count("calc_post 2"), 1u);
  {
    STATDEV_READ(r, device_);
    EXPECT_EQ(r.sd->intensity, 0x10);
    EXPECT_STREQ(r.sd->location.room_name, "STUDIO B");
  }
  service_calls().clear();
  // The location text may hold 50 characters: "1 2 3 0 " takes 8, so a room of 43 gives 51 and is
  // refused, while 42 just fits.
  EXPECT_FALSE(run(sdvattr_create, record("ABC1", "20" + with_nul("1 2 3 0 " + std::string(43, 'R')))));  // 51
  EXPECT_TRUE(service_calls().empty());
  EXPECT_TRUE(run(sdvattr_create, record("ABC1", "20" + with_nul("1 2 3 0 " + std::string(42, 'R')))));  // 50
}

TEST_F(TextRecords, IntensityAfterLoad) {
  const SDVIDX b = make_device({.name = "CAM2", .key = "12ABC2", .type = SD_RDU_TSL});
  const SDVIDX c = make_device({.name = "CAM3", .key = "12ABC3", .type = SD_RDU_TSL});
  const SDVIDX devices[] = {device_, b, c};
  // The largest value stands in the middle, so taking the first or the last device would give 5 or
  // 0 and fail.
  const WORD values[] = {5, 200, 0};
  for (int i = 0; i < 3; ++i) {
    STATDEV_WRITE(w, devices[i]);
    w.sd->intensity = values[i];
  }
  statdev_intensity_init();
  EXPECT_EQ(rdu_global_intensity, 200);
  // With no devices left the global intensity must fall to 0 and not keep the 200 found before.
  for (SDVIDX d : live_devices()) statdev_destroy(d);
  statdev_intensity_init();
  EXPECT_EQ(rdu_global_intensity, 0);
  // The global outlives this test, so it is set to 255 again for those that run after it.
  rdu_global_intensity = 255;
}

TEST_F(TextRecords, IntensityEscapesByRoom) {
  SDTYPE serial = SD_NONE;
  // Picks the first matching type by model number; the same 91 is used below to form the logical
  // port, so the devices and the port belong together.
  for (DWORD t = 0; t < _SD_RDU_MAXTYPE && serial == SD_NONE; ++t)
    if (statdev_lookup[t].model == 91) serial = static_cast<SDTYPE>(t);
  ASSERT_NE(serial, SD_NONE);
  const SDVIDX a = make_device({.name = "MON3", .key = "12MON3", .type = serial});
  const SDVIDX b = make_device({.name = "MON7", .key = "12MON7", .type = serial});
  ASSERT_NE(a, SDVIDX_NULL);
  ASSERT_NE(b, SDVIDX_NULL);
  const std::pair<SDVIDX, WORD> ids[] = {{a, 3}, {b, 7}};
  for (const auto& [d, id] : ids) {
    STATDEV_WRITE(w, d);
    w.sd->id = id;
    // Both devices share one room, so a single update for "STUDIO A" marks them both.
    MySnprintf(w.sd->location.room_name, sizeof w.sd->location.room_name, "STUDIO A");
  }
  statdev_intensity_global_update("STUDIO A", 77);
  const WORD lport = _get_logical_port(91, 2, FALSE);
  char buffer[64];
  // The return value is the string's length: "%3D" and "%-7D" are 3 + 4 = 7 characters, carrying
  // the ids 3 and 7.
  EXPECT_EQ(statdev_intensity_id_string(lport, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "%3D%-7D");
  // The first call used up what was pending, so a second one returns 0 and must also clear the
  // buffer.
  EXPECT_EQ(statdev_intensity_id_string(lport, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  WORD flags_a = 0, flags_b = 0;
  statdev_get_info(a, SDINFO_FLAGS, &flags_a);
  statdev_get_info(b, SDINFO_FLAGS, &flags_b);
  // Together the two checks say that exactly one device carries the flag: the OR shows that at
  // least one does, the inequality that not both do.
  EXPECT_EQ((flags_a | flags_b) & SDFLAG_INTENSITY_1ST, SDFLAG_INTENSITY_1ST);
  EXPECT_NE((flags_a & SDFLAG_INTENSITY_1ST), (flags_b & SDFLAG_INTENSITY_1ST));
}

TEST_F(TextRecords, DirectText) {
  // Static because the dispatch fake is given its address. It copies the TSL driver and replaces
  // one slot with a function that logs the text and the device index.
  static const DRIVER_DESC texts = [] {
    DRIVER_DESC d = dispatch_fake::tsl_msg;
    d.direct_text_setup = [](SDVIDX i, WORD, const char* text) -> BOOL {
      dispatch_fake::record(text, EXP_NULL, 0, 0, i);
      return TRUE;
    };
    return d;
  }();
  dispatch_fake_set(SD_RDU_TSL, &texts);
  // Direct text is limited to 49 characters plus NUL; 50 are refused and reach no driver, so the
  // call count stays at 1.
  EXPECT_TRUE(run(sdvtext_output, record("ABC1", with_nul(std::string(49, 'd')))));
  ASSERT_EQ(dispatch_calls().size(), 1u);
  EXPECT_EQ(dispatch_calls()[0].row, std::string(49, 'd'));
  EXPECT_EQ(dispatch_calls()[0].index, device_);
  EXPECT_FALSE(run(sdvtext_output, record("ABC1", with_nul(std::string(50, 'd')))));
  EXPECT_EQ(dispatch_calls().size(), 1u);
  // Direct text goes to the driver and leaves the device's expression text alone.
  EXPECT_EQ(source_text(), "");

  const SDVIDX vip = make_device({.name = "VIP1", .key = "12VIP1", .type = SD_RDU_VIPNET});
  ASSERT_NE(vip, SDVIDX_NULL);
  dispatch_calls_clear();
  // For this type the record is accepted although no driver call follows, so TRUE does not prove
  // that a text was passed on.
  EXPECT_TRUE(run(sdvtext_output, record("VIP1", with_nul("HI"))));
  EXPECT_TRUE(dispatch_calls().empty());
}

TEST_F(TextRecords, MessageProcessingOff) {
  // With this flag off the handlers still return TRUE but change nothing. The flag is
  // process-wide, so it is put back before the checks; no fatal assertion stands between that
  // could leave it off.
  debug_flag[1] = FALSE;
  EXPECT_TRUE(run(sdvtext_create, sc("XPT(R::1)", "0003")));
  EXPECT_TRUE(run(sdvattr_create, record("ABC1", "C8" + with_nul("1 2 3 0 STUDIO A"))));
  EXPECT_TRUE(run(sdvtext_output, record("ABC1", with_nul("HI"))));
  debug_flag[1] = TRUE;
  EXPECT_TRUE(service_calls().empty());
  EXPECT_TRUE(dispatch_calls().empty());
  EXPECT_EQ(source_text(), "");
  STATDEV_READ(r, device_);
  // The attribute record carried C8, so an applied intensity would read 200 here.
  EXPECT_EQ(r.sd->intensity, 0);
}

}  // namespace

}  // namespace QMX_UNITY_ID
