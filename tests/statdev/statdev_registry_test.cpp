// Devices set up and destroyed through the registry: the record's fields, the
// getters, the shared name of a display's sections, the change test and the
// per-device counters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "statdev_registry_util.h"
#include "system/syscheck.h"

namespace QMX_UNITY_ID {

namespace {

using sdvtest::DeviceSpec;
using sdvtest::make_device;
using sdvtest::RegistryTest;

// Sets up two devices of different types and reads each back, one from its record and the other
// through the getters. A requested size is kept for the first type (20 stays 20) but overridden
// for the second (40 becomes 16).
TEST_F(RegistryTest, SetupFillsTheRecordByType) {
  const SDVIDX plain = make_device({.name = "CAM1", .key = "12ABC1", .type = SD_RDU_2110, .size = 20, .base = 3,
                                    .ipaddress = 0xC0A80114, .interface_no = 1});
  const SDVIDX fixed = make_device({.name = "TSL1", .key = "12T0011", .type = SD_RDU_TSL, .size = 40});
  ASSERT_NE(plain, SDVIDX_NULL);
  ASSERT_NE(fixed, SDVIDX_NULL);
  {
    // The block ends the record access before the getters below are called. The write block of the
    // info test is closed in the same way.
    STATDEV_READ(r, plain);
    ASSERT_NE(r.sd, nullptr);
    EXPECT_NE(r.sd->variable_handle, 0xFFFF);
    EXPECT_TRUE(r.sd->flags & SDFLAG_UPDATE);
    EXPECT_EQ(r.sd->model, 91);
    EXPECT_EQ(r.sd->size, 20);
    EXPECT_EQ(r.sd->base, 3);
    EXPECT_EQ(r.sd->ipaddress, 0xC0A80114u);
    EXPECT_EQ(r.sd->interface_no, 1);
    EXPECT_EQ(r.sd->physical_port, 2);
    EXPECT_EQ(r.sd->statdev_index, plain);
    EXPECT_EQ(r.sd->cmdvar_index, 0xFFFF);
    EXPECT_EQ(r.sd->clk.variable_next, 1);
    EXPECT_EQ(r.sd->clk.variable[63], 255);
    EXPECT_EQ(r.sd->sdrbuf[12], 0xFFFF);
  }
  EXPECT_EQ(statdev_get_model(fixed), 111);
  EXPECT_EQ(statdev_get_size(fixed), 16);  // the type's fixed size wins
  EXPECT_EQ(statdev_get_type(fixed), SD_RDU_TSL);
  // Nothing in this test registers a port itself, so the entry for port 2 under hardware 0 must
  // come from the device set-up.
  EXPECT_TRUE(statdev_port_registered(2, 0));
  EXPECT_EQ(statdev_get_id(fixed), 1);  // the TSL digits "001"
}

TEST_F(RegistryTest, TypeWithoutModelIsWarned) {
  const std::string out = sdvtest::captured([] {
    // The check inside the capture shows that the warning is not a refusal: set-up still succeeds
    // and a usable index comes back.
    EXPECT_NE(make_device({.name = "PRB1", .key = "12P1", .type = SD_RDU_PROBEL, .size = 0}), SDVIDX_NULL);
  });
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
}

// Three sections of one display share the name "CAM1"; the name goes only with its
// last section, and no lookup ever reaches a freed index.
TEST_F(RegistryTest, SectionsShareTheirNameUntilTheLastGoes) {
  // Names and keys of destroyed devices stay in these sets on purpose. The lookup check accepts a
  // miss, and fails only on a freed index or on a device that bears another name.
  const std::set<std::string> names{"CAM1", "CAM2"};
  const std::set<std::string> keys{"12ABC1", "12ABC2", "12ABC3", "13XYZ1"};
  const SDVIDX s1 = make_device({.name = "CAM1", .key = "12ABC1", .section = 1});
  const SDVIDX s2 = make_device({.name = "CAM1", .key = "12ABC2", .section = 2});
  const SDVIDX s3 = make_device({.name = "CAM1", .key = "12ABC3", .section = 3});
  // A bystander on another port; it must still be found by name and by key after all three
  // sections of the other display are gone.
  const SDVIDX other = make_device({.name = "CAM2", .key = "13XYZ1", .port_no = 3});
  ASSERT_TRUE(s1 != SDVIDX_NULL && s2 != SDVIDX_NULL && s3 != SDVIDX_NULL && other != SDVIDX_NULL);
  SDVIDX found = SDVIDX_NULL;
  ASSERT_TRUE(sname_get_index("CAM1", &found));
  EXPECT_EQ(found, s3);  // the entry carries the last section named
  EXPECT_TRUE(sdvtest::lookups_sound(names, keys));
  WORD count = 0;
  statdev_get_info(s1, SDINFO_SECTION_COUNT, &count);
  EXPECT_EQ(count, 3);

  // s3 is the index the name entry holds, so destroying it forces the entry over to a survivor.
  // Which one takes over is left open, hence the check for s1 or s2.
  ASSERT_TRUE(statdev_destroy(s3));
  EXPECT_TRUE(sdvtest::lookups_sound(names, keys));
  ASSERT_TRUE(sname_get_index("CAM1", &found));
  EXPECT_TRUE(found == s1 || found == s2);
  EXPECT_EQ(statdev_find_by_address("12ABC3"), SDVIDX_NULL);

  // Destroys whichever section took the entry over, so the second removal hits the payload again
  // and only one candidate is left for the name.
  ASSERT_TRUE(statdev_destroy(found));
  EXPECT_TRUE(sdvtest::lookups_sound(names, keys));
  const SDVIDX last = found == s1 ? s2 : s1;
  ASSERT_TRUE(sname_get_index("CAM1", &found));
  EXPECT_EQ(found, last);

  ASSERT_TRUE(statdev_destroy(last));
  EXPECT_TRUE(sdvtest::lookups_sound(names, keys));
  EXPECT_FALSE(sname_get_index("CAM1", &found));
  ASSERT_TRUE(sname_get_index("CAM2", &found));
  EXPECT_EQ(found, other);
  EXPECT_EQ(sdvtest::name_of(other), "CAM2");
  EXPECT_EQ(statdev_find_by_address("13XYZ1"), other);
}

// A section that is not the entry's payload leaves the entry as it is.
TEST_F(RegistryTest, DestroyingAnotherSectionKeepsThePayload) {
  // s1 is named first and s2 second, so the entry holds s2 and destroying s1 must not touch it.
  const SDVIDX s1 = make_device({.name = "CAM1", .key = "12ABC1", .section = 1});
  const SDVIDX s2 = make_device({.name = "CAM1", .key = "12ABC2", .section = 2});
  ASSERT_TRUE(statdev_destroy(s1));
  SDVIDX found = SDVIDX_NULL;
  ASSERT_TRUE(sname_get_index("CAM1", &found));
  EXPECT_EQ(found, s2);
  EXPECT_TRUE(sdvtest::lookups_sound({"CAM1"}, {"12ABC1", "12ABC2"}));
}

// One call of statdev_changed: the values to hold against the device, an old and a new name, and
// the expected answer.
struct ChangeCase {
  const char* what;
  SDTYPE type;
  WORD interface_no;
  DWORD ipaddress;
  WORD size;
  WORD base;
  const char* old_name;
  const char* new_name;
  BOOL changed;
};

TEST_F(RegistryTest, ChangedStopsAtTheFirstDifference) {
  const SDVIDX index = make_device({.name = "CAM1", .key = "12ABC1", .type = SD_RDU_2110, .size = 16, .base = 2,
                                    .ipaddress = 0xC0A80114, .interface_no = 1});
  ASSERT_NE(index, SDVIDX_NULL);
  // Each row after the first alters one thing against the device made above, for example size 17
  // against 16 or base 0 against 2. The null names would be read if the comparison went on past
  // that difference. In the last row all fields match, so the two names decide.
  const ChangeCase cases[] = {
      {"same", SD_RDU_2110, 1, 0xC0A80114, 16, 2, "CAM1", "CAM1", FALSE},
      // The names are not read once an earlier field differs.
      {"interface", SD_RDU_2110, 2, 0xC0A80114, 16, 2, nullptr, nullptr, TRUE},
      {"address", SD_RDU_2110, 1, 0xC0A80115, 16, 2, nullptr, nullptr, TRUE},
      {"type", SD_RDU_TSL, 1, 0xC0A80114, 16, 2, nullptr, nullptr, TRUE},
      {"size", SD_RDU_2110, 1, 0xC0A80114, 17, 2, nullptr, nullptr, TRUE},
      {"base", SD_RDU_2110, 1, 0xC0A80114, 16, 0, nullptr, nullptr, TRUE},
      {"name", SD_RDU_2110, 1, 0xC0A80114, 16, 2, "CAM1", "CAM9", TRUE},
  };
  for (const ChangeCase& c : cases)
    EXPECT_EQ(statdev_changed(index, c.type, c.interface_no, c.ipaddress, c.size, c.base, c.old_name, c.new_name),
              c.changed)
        << c.what;
}

// A selector with the number of bytes it may write to the caller's buffer. Callers must supply a
// destination of that width, since the call is given no buffer size.
struct InfoCase {
  STATDEV_INFO selector;
  size_t bytes;  // 0: not served
};

TEST_F(RegistryTest, InfoCopiesTheFieldsWidth) {
  const SDVIDX index = make_device({.name = "CAM1", .key = "12ABC1", .ipaddress = 0x0A000005});
  ASSERT_NE(index, SDVIDX_NULL);
  {
    STATDEV_WRITE(w, index);
    ASSERT_NE(w.sd, nullptr);
    // Three different values, so that a selector which copied a neighbouring field would show up
    // in the value checks at the end.
    w.sd->port_idx = 0x1234;
    w.sd->anchor[0] = 0x2345;
    w.sd->layout_index = 0x3456;
  }
  const InfoCase cases[] = {
      {SDINFO_SIZE, 2},          {SDINFO_BASE, 2},           {SDINFO_TYPE, 4},          {SDINFO_NAME_LOC, 2},
      {SDINFO_ADDR_LOC, 2},      {SDINFO_INTERFACE, 2},      {SDINFO_PHYSICAL_PORT, 2}, {SDINFO_PORT_IDX, 2},
      {SDINFO_SECTION, 2},       {SDINFO_ID, 2},             {SDINFO_ANCHOR, 2},        {SDINFO_CURSOR, 2},
      {SDINFO_VARIABLE_HANDLE, 2}, {SDINFO_TEXT_SOURCE, 0},  {SDINFO_TEXT_REPLY, 0},    {SDINFO_TEXT_PARSED, 0},
      {SDINFO_REPLY_LENGTH, 2},  {SDINFO_SDRBUF, 0},         {SDINFO_FLAGS, 2},         {SDINFO_MODEL, 2},
      {SDINFO_LAYOUT_INDEX, 2},  {SDINFO_IPADDRESS, 4},      {SDINFO_SECTION_COUNT, 2}, {static_cast<STATDEV_INFO>(23), 0},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.selector);
    // The destination starts at byte 4, which leaves 4 guard bytes before it and 12 bytes from it
    // to the end. An overrun in either direction changes the fill pattern without leaving the
    // array.
    unsigned char buffer[16];
    std::memset(buffer, 0xA5, sizeof buffer);
    const std::string out = sdvtest::captured([&] { statdev_get_info(index, c.selector, buffer + 4); });
    // Finds how far the call wrote: a two-byte field changes bytes 4 and 5, so the last change is
    // at 5 and 5 - 3 gives 2.
    size_t written = 0;
    for (size_t i = 0; i < sizeof buffer; ++i)
      if (buffer[i] != 0xA5) written = i - 3;  // last byte changed, counted from the destination
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], 0xA5);
    // An upper bound and not an equality, because a copied byte that happens to be 0xA5 looks
    // unchanged.
    EXPECT_LE(written, c.bytes);
    if (c.bytes == 0) {
      // The fixture turns the fatal switch off, so the report is printed and the call returns. The
      // bound above then also proves that an unserved selector writes nothing.
      EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
      for (size_t i = 4 + c.bytes; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xA5) << i;
    }
  }
  // The four-byte selectors need a DWORD as destination; a WORD would be overrun. The two-byte
  // ones below use w.
  DWORD dw = 0;
  statdev_get_info(index, SDINFO_IPADDRESS, &dw);
  EXPECT_EQ(dw, 0x0A000005u);
  statdev_get_info(index, SDINFO_TYPE, &dw);
  EXPECT_EQ(dw, static_cast<DWORD>(SD_RDU_2110));
  WORD w = 0;
  statdev_get_info(index, SDINFO_PORT_IDX, &w);
  EXPECT_EQ(w, 0x1234);
  statdev_get_info(index, SDINFO_ANCHOR, &w);
  EXPECT_EQ(w, 0x2345);
  statdev_get_info(index, SDINFO_LAYOUT_INDEX, &w);
  EXPECT_EQ(w, 0x3456);
  EXPECT_EQ(statdev_port_idx_get(index), 0x1234);
  // Unregistering puts 0xFFFF in place of the index, so that value stands for no port index.
  statdev_port_idx_unregister(index);
  EXPECT_EQ(statdev_port_idx_get(index), 0xFFFF);
}

TEST_F(RegistryTest, NameIsAlwaysTerminated) {
  const SDVIDX index = make_device({.name = "CAM1", .key = "12ABC1"});
  ASSERT_NE(index, SDVIDX_NULL);
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // The size passed counts the terminator: 4 cuts "CAM1" to three characters, while 5 holds all of
  // it. The returned length leaves the terminator out.
  EXPECT_EQ(statdev_get_name(buffer, 4, index), 3);  // the buffer full: 3 characters and a NUL
  EXPECT_STREQ(buffer, "CAM");
  EXPECT_EQ(buffer[4], 'x');
  EXPECT_EQ(statdev_get_name(buffer, 5, index), 4);
  EXPECT_STREQ(buffer, "CAM1");
  char address[4];
  EXPECT_EQ(statdev_get_address(address, sizeof address, index), 3);
  EXPECT_STREQ(address, "12A");
}

// Here the call returns 0 before it touches the buffer, so the old text stays. A caller must look
// at the length, as the buffer is not even emptied.
TEST_F(RegistryTest, NameOfNoPortTakesNoLock) {
  char buffer[8] = "keep";
  std::string out = sdvtest::captured([&] {
    EXPECT_EQ(statdev_get_name(buffer, sizeof buffer, 0x97FF0001), 0);  // port part 0x7FF
  });
  EXPECT_TRUE(out.empty()) << out;  // a lock of that index would have been reported
  EXPECT_STREQ(buffer, "keep");
}

TEST_F(RegistryTest, NoNameEntryIsReported) {
  const SDVIDX index = make_device({.name = "CAM1", .key = "12ABC1"});
  ASSERT_NE(index, SDVIDX_NULL);
  // Removes only the name entry and leaves the device alive, which makes the registry inconsistent
  // in the way the getter has to report.
  ASSERT_TRUE(sname_delete_by_index(index));
  char buffer[8];
  const std::string out = sdvtest::captured([&] { EXPECT_EQ(statdev_get_name(buffer, sizeof buffer, index), 0); });
  EXPECT_NE(out.find("statdev name loc error "), std::string::npos) << out;
  EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
  ASSERT_TRUE(statdev_destroy(index));  // a device without a name still goes
  EXPECT_FALSE(sdvtest::live_devices().count(index));
}

// A device type and key, the state of the console2 switch, and the address that replies should go
// to.
struct ReturnCase {
  SDTYPE type;
  const char* key;
  BOOL console2;
  const char* returned;
};

TEST_F(RegistryTest, ReturnAddressesByType) {
  // For SD_RDU_2170 a last digit of 4 to 6 drops by 3, so "12A005" gives "12A002", unless console2
  // is on. For SD_RDU_ULM4 the last digit becomes a letter followed by 1: "1200053" gives
  // "120005C1". The 5312 and VGPI types get D as their second character, and the remaining rows
  // return the key unchanged.
  const ReturnCase cases[] = {
      {SD_RDU_2170, "12A001", FALSE, "12A001"}, {SD_RDU_2170, "12A002", FALSE, "12A002"},
      {SD_RDU_2170, "12A003", FALSE, "12A003"}, {SD_RDU_2170, "12A004", FALSE, "12A001"},
      {SD_RDU_2170, "12A005", FALSE, "12A002"}, {SD_RDU_2170, "12A006", FALSE, "12A003"},
      {SD_RDU_2170, "12A005", TRUE, "12A005"},  {SD_RDU_ULM4, "1200053", FALSE, "120005C1"},
      {SD_RDU_ULM4, "1200051", FALSE, "120005A1"}, {SD_5312DEV, "1R0041", FALSE, "1D0041"},
      {SD_5312GPO, "1S0041", FALSE, "1D0041"},  {SD_VGPIDEV, "1V0041", FALSE, "1D0041"},
      {SD_VGPIOUT, "1W0041", FALSE, "1D0041"},  {SD_TCP5312DEV, "1T0041", FALSE, "1D0041"},
      {SD_TCP5312GPO, "1U0041", FALSE, "1D0041"}, {SD_5311, "120041", FALSE, "120041"},
      {SD_RDU_2110, "12ABC4", FALSE, "12ABC4"},
  };
  const BOOL saved = console2_enable;
  for (const ReturnCase& c : cases) {
    SCOPED_TRACE(c.key);
    const SDVIDX index = make_device({.name = "RET1", .key = c.key, .type = c.type});
    ASSERT_NE(index, SDVIDX_NULL);
    // The switch is global, so it is set just for the one call and put back before any check can
    // leave the test.
    console2_enable = c.console2;
    char address[32];
    const WORD length = statdev_get_return_address(address, sizeof address, index);
    console2_enable = saved;
    EXPECT_STREQ(address, c.returned);
    EXPECT_EQ(length, std::strlen(c.returned));
    // Each round reuses the name, and "12A005" occurs twice as a key, so the device must go before
    // the next one is made.
    ASSERT_TRUE(statdev_destroy(index));
  }
  // The quadrant form needs two more bytes than the key.
  const SDVIDX ulm = make_device({.name = "ULM1", .key = "1200053", .type = SD_RDU_ULM4});
  // "120005C1" needs 8 characters and a terminator, 9 bytes in all. With 8 the call reports the
  // shortage and still leaves a terminated string of 7 characters.
  char small[8];
  const std::string out = sdvtest::captured([&] { statdev_get_return_address(small, sizeof small, ulm); });
  EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
  EXPECT_EQ(std::strlen(small), 7u);
}

TEST_F(RegistryTest, SectionOfTheKey) {
  // The device is set up with the default section 1, yet 7 is expected: the getter takes the
  // section from the last character of the key.
  const SDVIDX index = make_device({.name = "CAM1", .key = "12ABC7"});
  WORD section = 0;
  ASSERT_TRUE(statdev_get_section(index, &section));
  EXPECT_EQ(section, 7);
}

TEST_F(RegistryTest, CountersAndFlags) {
  const SDVIDX a = make_device({.name = "CAM1", .key = "12ABC1"});
  const SDVIDX b = make_device({.name = "CAM2", .key = "13ABC1", .port_no = 3});
  ASSERT_TRUE(a != SDVIDX_NULL && b != SDVIDX_NULL);
  // Reading the count also advances it: a new device answers 1. A refresh request makes the next
  // reading 0, for all devices or for the one named.
  EXPECT_EQ(statdev_id_refresh_count(a), 1);
  statdev_id_global_refresh_request();
  EXPECT_EQ(statdev_id_refresh_count(a), 0);  // wraps from 0xFFFF
  EXPECT_EQ(statdev_id_refresh_count(b), 0);
  statdev_id_refresh_request(a);
  EXPECT_EQ(statdev_id_refresh_count(a), 0);

  // The call returns the flag and sets it in one step, so only the first caller after set-up or
  // after a clear sees FALSE.
  EXPECT_FALSE(statdev_id_init_flag(a));
  EXPECT_TRUE(statdev_id_init_flag(a));
  statdev_id_init_flag_clear(a);
  EXPECT_FALSE(statdev_id_init_flag(a));

  // TRUE marks the device and FALSE fetches the mark and drops it, so a pending update is reported
  // once.
  EXPECT_FALSE(statdev_sdr_update(a, TRUE));
  EXPECT_TRUE(statdev_sdr_update(a, FALSE));
  EXPECT_FALSE(statdev_sdr_update(a, FALSE));

  // Setting is checked on b and clearing on a, so neither direction can pass by reaching only one
  // of the devices.
  statdev_flag_global_update(SDFLAG_DIRECT_TEXT, TRUE);
  WORD flags = 0;
  statdev_get_info(b, SDINFO_FLAGS, &flags);
  EXPECT_TRUE(flags & SDFLAG_DIRECT_TEXT);
  statdev_flag_global_update(SDFLAG_DIRECT_TEXT, FALSE);
  statdev_get_info(a, SDINFO_FLAGS, &flags);
  EXPECT_FALSE(flags & SDFLAG_DIRECT_TEXT);

  // Drops the calls recorded so far, so that only posts caused by the refresh request are
  // collected.
  dispatch_calls_clear();
  statdev_text_global_refresh_request();
  // A set, so order and repeats do not matter, but a missing device or a stray index fails the
  // comparison.
  std::set<SDVIDX> posted;
  for (const DISPATCH_CALL& call : dispatch_calls())
    if (call.row == "rdu_msg_change_post") posted.insert(call.index);
  EXPECT_EQ(posted, (std::set<SDVIDX>{a, b}));
}

TEST_F(RegistryTest, ReferenceHooksKeepNothing) {
  const SDVIDX index = make_device({.name = "CAM1", .key = "12ABC1"});
  // The insert reports success although nothing is stored: both ends of the reference range still
  // read 0xFFFF afterwards. Callers cannot take TRUE as proof of an entry.
  EXPECT_TRUE(statdev_reference_insert(index, 4, 1));
  statdev_reference_delete(index, 4, 1);
  statdev_reference_cancel(index, 4, 1);
  STATDEV_READ(r, index);
  EXPECT_EQ(r.sd->reference.start, 0xFFFF);
  EXPECT_EQ(r.sd->reference.end, 0xFFFF);
}

}  // namespace

}  // namespace QMX_UNITY_ID
