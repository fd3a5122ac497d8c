// The command variable "DE", command-variable events, the tally engine's local-change
// test, device variables written by "VS", and their debug dump.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/report.h"
#include "statdev/statdev_cmdvar.h"
#include "statdev_registry_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sdvtest;

struct Registration {
  MEMIDX variable;
  SDVIDX device;
};
std::vector<Registration> registrations;
std::vector<MEMIDX> change_entries;

class Cmdvar : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    registrations.clear();
    change_entries.clear();
    statdev_services.tally_queue_statdev_object_insert = [](WORD length, MEMIDX i, TALLY_OBJECT_TYPE t, SDVIDX s) {
      EXPECT_EQ(length, 1);
      EXPECT_EQ(t, TIOBJ_VAR);
      registrations.push_back({i, s});
    };
    statdev_services.tally_queue_change_list_update2 = [](MEMIDX i, TALLY_OBJECT_TYPE t) {
      EXPECT_EQ(t, TIOBJ_VAR);
      change_entries.push_back(i);
    };
    saved_level_ = error_report_level;
    device_ = make_device({.name = "CAM1", .key = "12ABC1", .type = SD_RDU_AVENUE});
    ASSERT_NE(device_, SDVIDX_NULL);
  }
  void TearDown() override {
    error_report_level = saved_level_;
    RegistryTest::TearDown();
  }
  HASH_HDL table() const { return statdev_get_variable_handle(device_); }
  std::string variable(SDVIDX index, const char* name) {
    MEMIDX var = 0xFFFF;
    if (find_variable_index(statdev_get_variable_handle(index), 0, name, &var) != RETVAL_FOUND) return "<none>";
    char value[600] = "";
    get_variable_by_index(var, value, sizeof value);
    return value;
  }
  void set_type(DWORD type) {
    STATDEV_WRITE(w, device_);
    w.sd->type = static_cast<SDTYPE>(type);
  }
  SDVIDX device_ = SDVIDX_NULL;

 private:
  WORD saved_level_ = 0;
};

TEST_F(Cmdvar, CommandVariableCountsAsChangedOnceThenPerReaderBit) {
  EXPECT_TRUE(statdev_command_variable(device_, 1));  // made now: changed
  EXPECT_FALSE(statdev_command_variable(device_, 1));
  EXPECT_FALSE(statdev_command_variable(device_, 1));
  EXPECT_EQ(variable(device_, "DE"), "");
  set_variable(table(), 0, "DE", "LAYOUT 2");
  for (WORD bit : {1, 2, 4}) {
    EXPECT_TRUE(statdev_command_variable(device_, bit)) << bit;
    EXPECT_FALSE(statdev_command_variable(device_, bit)) << bit;
  }
  set_variable(table(), 0, "DE", "LAYOUT 2");  // the same text: no change
  EXPECT_FALSE(statdev_command_variable(device_, 2));
  char text[8];
  statdev_cmdvar_copy(device_, text, sizeof text);
  EXPECT_STREQ(text, "LAYOUT ");  // cut to the buffer
}

TEST_F(Cmdvar, CopyOfADeviceWithoutCommandVariableIsEmpty) {
  char text[16] = "stale";
  statdev_cmdvar_copy(device_, text, sizeof text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(variable(device_, "DE"), "<none>");  // copying creates nothing
}

TEST_F(Cmdvar, EventsSetTheReferenceBits) {
  const struct {
    WORD event;
    DWORD status;
  } steps[] = {{1, CMV_READ}, {2, CMV_READ | CMV_WRITE}, {3, CMV_READ | CMV_WRITE},
               {0, CMV_IDLE}, {2, CMV_WRITE},           {7, CMV_WRITE}, {0, CMV_IDLE}};
  for (const auto& s : steps) {
    statdev_cmdvar_event(device_, s.event);
    EXPECT_EQ(statdev_cmdvar_status(device_), s.status) << s.event;
  }
}

TEST_F(Cmdvar, LocalChangeFollowsTheTypeList) {
  const std::set<DWORD> commanded = {7, 8, 9, 13, 14, 15, 16, 17, 20, 21, 22, 38};
  for (DWORD t = 0; t <= 57; ++t) {
    SCOPED_TRACE(t);
    set_variable(table(), 0, "DE", ("text " + std::to_string(t)).c_str());
    set_type(t);
    BOOL changed = FALSE;
    const std::string out = captured([&] { changed = statdev_local_change(device_); });
    EXPECT_EQ(changed, commanded.count(t) ? TRUE : FALSE);
    const bool fatal = t == 10 || t == 12 || t > 55;
    EXPECT_EQ(count_of(out, "FATAL"), fatal ? 1u : 0u) << out;
  }
  set_type(SD_RDU_AVENUE);  // its ID is released by its own rule
}

TEST_F(Cmdvar, VariableWriteByNameStoresRegistersAndPosts) {
  // An empty text for a variable the device lacks: nothing.
  EXPECT_FALSE(statdev_variable_write("CAM1", nullptr, "mode", ""));
  EXPECT_EQ(variable(device_, "mode"), "<none>");
  EXPECT_TRUE(registrations.empty());
  // A new text: made, registered, one change-list entry.
  EXPECT_TRUE(statdev_variable_write("CAM1", nullptr, "mode", "live"));
  EXPECT_EQ(variable(device_, "mode"), "live");
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].device, device_);
  ASSERT_EQ(change_entries.size(), 1u);
  EXPECT_EQ(change_entries[0], registrations[0].variable);
  // The stored text: FALSE, but registered again as a tally input.
  EXPECT_FALSE(statdev_variable_write("CAM1", "", "mode", "live"));
  EXPECT_EQ(registrations.size(), 2u);
  EXPECT_EQ(change_entries.size(), 1u);
  // An empty text for an existing variable is a change.
  EXPECT_TRUE(statdev_variable_write("CAM1", nullptr, "mode", ""));
  EXPECT_EQ(variable(device_, "mode"), "");
  EXPECT_EQ(change_entries.size(), 2u);
}

TEST_F(Cmdvar, VariableWriteFindsTheDevice) {
  const SDVIDX other = make_device({.name = "CAM2", .key = "12XYZ1", .type = SD_RDU_3COLOUR});
  ASSERT_NE(other, SDVIDX_NULL);
  error_report_level = RPT_INFO;
  // Name and address agree.
  EXPECT_TRUE(statdev_variable_write("CAM1", "12ABC", "a", "1"));
  EXPECT_EQ(variable(device_, "a"), "1");
  // They disagree: the name wins, with a note.
  std::string out = captured([&] { EXPECT_TRUE(statdev_variable_write("CAM2", "12ABC", "b", "2")); });
  EXPECT_NE(out.find("Unaddressed dev varibl:found by device name"), std::string::npos) << out;
  EXPECT_EQ(variable(other, "b"), "2");
  EXPECT_EQ(variable(device_, "b"), "<none>");
  // An unknown name with an address is an orphan.
  out = captured([&] { EXPECT_FALSE(statdev_variable_write("NOSUCH", "12ABC", "c", "3")); });
  EXPECT_NE(out.find("Orphaned device variable ignored "), std::string::npos) << out;
  EXPECT_EQ(variable(device_, "c"), "<none>");
  // The address alone is a whole key.
  EXPECT_TRUE(statdev_variable_write(nullptr, "12XYZ1", "d", "4"));
  EXPECT_EQ(variable(other, "d"), "4");
  EXPECT_FALSE(statdev_variable_write(nullptr, "12XYZ", "e", "5"));
  // Neither: a caller fault.
  out = captured([&] { EXPECT_FALSE(statdev_variable_write(nullptr, nullptr, "f", "6")); });
  EXPECT_EQ(count_of(out, "FATAL"), 1u) << out;
}

TEST_F(Cmdvar, DumpListsTheDevicesVariables) {
  set_variable(table(), 0, "alpha", "one");
  set_variable(table(), 0, "beta", "two");
  const std::string out = captured([&] { statdev_dump_static_variables(device_); });
  EXPECT_NE(out.find("statvars: "), std::string::npos) << out;
  EXPECT_NE(out.find("alpha:one "), std::string::npos) << out;
  EXPECT_NE(out.find("beta:two "), std::string::npos) << out;
}

}  // namespace

}  // namespace QMX_UNITY_ID
