// Multiviewer windows on named and default layouts over a small fake layout table, and
// Avenue channel addresses.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_id.h"
#include "statdev/statdev_layout.h"
#include "statdev_registry_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sdvtest;

constexpr WORD CTRL = 1;
constexpr WORD DEFAULT_SLOT = 63;

// One controller's layout table: named slots, each with its queue of windows (queue
// nodes are numbered from 1 and never reused), and the default layout in slot 63.
struct FakeLayouts {
  std::map<std::string, WORD> slots;
  std::map<WORD, std::vector<std::pair<WORD, SDVIDX>>> queues;
  std::vector<std::string> calls;
  WORD next_node = 1;
  int locks = 0;
  void reset() { *this = FakeLayouts{}; }
  WORD slot_of(const std::string& name) const { return slots.count(name) ? slots.at(name) : WORD{64}; }
  std::vector<SDVIDX> members(WORD slot) const {
    std::vector<SDVIDX> out;
    if (queues.count(slot))
      for (const auto& [node, device] : queues.at(slot)) out.push_back(device);
    return out;
  }
  WORD queue(WORD slot, SDVIDX device) {
    queues[slot].emplace_back(next_node, device);
    return next_node++;
  }
  WORD unqueue(WORD slot, WORD node) {
    auto& q = queues[slot];
    std::erase_if(q, [&](const auto& e) { return e.first == node; });
    return q.empty() ? WORD{0xFFFF} : q.back().first;
  }
};
FakeLayouts fake;

void install_fake_layouts() {
  fake.reset();
  {
    auto lock = [](WORD p) {
      EXPECT_EQ(p, CTRL);
      ++fake.locks;
    };
    auto unlock = [](WORD) { --fake.locks; };
    auto insert = [](WORD, const char* name, WORD* slot) -> BOOL {
      if (!fake.slots.count(name)) {
        const WORD fresh = static_cast<WORD>(fake.slots.size());
        fake.slots[name] = fresh;
      }
      *slot = fake.slots[name];
      fake.calls.push_back(std::string("insert ") + name);
      return TRUE;
    };
    auto queue = [](WORD, WORD slot, SDVIDX d) -> WORD { return fake.queue(slot, d); };
    auto unqueue = [](WORD, WORD slot, WORD node) -> WORD {
      fake.calls.push_back("unqueue " + std::to_string(slot));
      return fake.unqueue(slot, node);
    };
    auto name_delete = [](WORD, WORD slot) {
      fake.calls.push_back("delete " + std::to_string(slot));
      std::erase_if(fake.slots, [&](const auto& e) { return e.second == slot; });
    };
    auto default_insert = [](WORD, SDVIDX d, WORD* slot, WORD* node) -> BOOL {
      *slot = DEFAULT_SLOT;
      *node = fake.queue(DEFAULT_SLOT, d);
      return TRUE;
    };
    auto default_delete = [](WORD, WORD node) -> WORD {
      fake.calls.push_back("default_delete");
      return fake.unqueue(DEFAULT_SLOT, node);
    };
    // Both families' slots: the recording fake with the fake layout table.
    static DRIVER_DESC kaleido_row{};
    static DRIVER_DESC zandar_row{};
    for (auto [row, type, fake_row] : {std::tuple{&kaleido_row, SD_RDU_KALEIDO, &dispatch_fake::kldo},
                                       std::tuple{&zandar_row, SD_RDU_ZANDAR, &dispatch_fake::zndr}}) {
      *row = *fake_row;
      row->ctrl_lockw = lock, row->ctrl_unlockw = unlock, row->layout_name_insert = insert;
      row->layout_queue = queue, row->layout_unqueue = unqueue, row->layout_name_delete = name_delete;
      row->default_display_insert = default_insert, row->default_display_delete = default_delete;
      dispatch_fake_set(type, row);
    }
  }
}

class Layout : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    install_fake_layouts();
  }

 public:
  SDVIDX window(const char* name, SDTYPE type, int n) {
    const std::string key = "12W" + std::to_string(n) + "1";
    const SDVIDX index = make_device({.name = name, .key = key.c_str(), .type = type});
    EXPECT_NE(index, SDVIDX_NULL) << name;
    return index;
  }
  struct Fields {
    WORD id, layout_index, layout_qindex, flags;
  };
  Fields fields(SDVIDX index) {
    STATDEV_READ(r, index);
    return {r.sd->id, r.sd->layout_index, r.sd->layout_qindex, r.sd->flags};
  }
};

struct NameCase {
  const char* name;
  WORD id;
  const char* layout;  // "" none, "*" the default layout
};

void check_cases(Layout* t, SDTYPE type, void (*assign)(WORD, SDVIDX), const std::vector<NameCase>& cases) {
  int n = 0;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SDVIDX d = t->window(c.name, type, n++);
    assign(CTRL, d);
    EXPECT_EQ(fake.locks, 0);
    STATDEV_READ(r, d);
    EXPECT_EQ(r.sd->id, c.id);
    const std::string layout = c.layout;
    if (layout.empty()) {
      EXPECT_GE(r.sd->layout_index, STATDEV_NO_LAYOUT);  // on no layout (a new device has 0xFFFF)
      EXPECT_EQ(r.sd->layout_qindex, 0xFFFF);
      for (const auto& [slot, queue] : fake.queues)
        for (const auto& [node, member] : queue) EXPECT_NE(member, d);
    } else if (layout == "*") {
      EXPECT_EQ(r.sd->layout_index, DEFAULT_SLOT);
      EXPECT_NE(r.sd->flags & SDFLAG_LAYOUT_DEFAULT, 0);
      EXPECT_EQ(fake.members(DEFAULT_SLOT).back(), d);
    } else {
      EXPECT_EQ(r.sd->layout_index, fake.slot_of(layout));
      EXPECT_EQ(r.sd->flags & SDFLAG_LAYOUT_DEFAULT, 0);
      EXPECT_EQ(fake.members(r.sd->layout_index).back(), d);
    }
  }
}

TEST_F(Layout, KaleidoNames) {
  check_cases(this, SD_RDU_KALEIDO, statdev_kaleido_layout_assign,
              {{"CAM::W3", 2, "CAM"},
               {"CAM::I1", 16, "CAM"},
               {"cam::i16", 31, "cam"},
               {"W16", 15, "*"},
               {"CAM::W17", 32, ""},
               {"CAM::W0", 32, ""},
               {"CAM::W", 0, ""},
               {"CAM", 0, ""},
               {"STUDIO:A::w2", 1, "STUDIO:A"}});
  EXPECT_EQ(fake.members(fake.slot_of("CAM")).size(), 2u);
}

TEST_F(Layout, ZandarNames) {
  check_cases(this, SD_RDU_ZANDAR, statdev_zandar_layout_assign,
              {{"LAYOUT1::4", 3, "LAYOUT1"}, {"4", 3, "*"}, {"LAYOUT1::17", 32, ""}, {"LAYOUT1::X", 0, ""}});
}

TEST_F(Layout, ReassignmentLeavesTheOldLayoutFirst) {
  const SDVIDX a = window("OLD::W1", SD_RDU_KALEIDO, 1);
  const SDVIDX b = window("OLD::W2", SD_RDU_KALEIDO, 2);
  statdev_kaleido_layout_assign(CTRL, a);
  statdev_kaleido_layout_assign(CTRL, b);
  const WORD old_slot = fake.slot_of("OLD");
  // Another member remains: the slot stays.
  fake.calls.clear();
  statdev_kaleido_layout_assign(CTRL, a);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"unqueue " + std::to_string(old_slot), "insert OLD"}));
  EXPECT_EQ(fake.members(old_slot).size(), 2u);
  // b renamed onto another layout: it was the last but a, so the old slot stays; a
  // renamed as well empties it and frees the slot.
  for (SDVIDX d : {b, a}) {
    ASSERT_TRUE(sname_delete_by_index(d));
    ASSERT_TRUE(sname_insert(d == a ? "NEW::W1" : "NEW::W2", d));
  }
  fake.calls.clear();
  statdev_kaleido_layout_assign(CTRL, b);
  statdev_kaleido_layout_assign(CTRL, a);
  const std::string slot = std::to_string(old_slot);
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"unqueue " + slot, "insert NEW", "unqueue " + slot, "delete " + slot, "insert NEW"}));
  EXPECT_EQ(fake.slot_of("OLD"), 64);
  EXPECT_EQ(fake.members(fake.slot_of("NEW")), (std::vector<SDVIDX>{b, a}));
}

// Regression: a window's number replaces the ID it drew from its port's pool; its
// destruction must still release the drawn ID, or the dead index stays in the pool.
TEST_F(Layout, DestroyedWindowReleasesTheIdItDrew) {
  const SDVIDX d = window("CAM::W3", SD_RDU_KALEIDO, 1);
  struct Probe {
    SDVIDX index;
    int slots;
  } probe{d, 0};
  auto count = [](void* context) {
    auto* p = static_cast<Probe*>(context);
    p->slots = 0;
    for (const auto& slot : statdev_id_ctrl[2].used) p->slots += slot[0] == p->index;
  };
  statdev_id_inspect(count, &probe);
  ASSERT_EQ(probe.slots, 1);
  statdev_kaleido_layout_assign(CTRL, d);
  ASSERT_EQ(fields(d).id, 2);
  ASSERT_TRUE(statdev_destroy(d));
  statdev_id_inspect(count, &probe);
  EXPECT_EQ(probe.slots, 0);
}

TEST_F(Layout, DeassignmentOfADefaultDisplay) {
  const SDVIDX d = window("W5", SD_RDU_KALEIDO, 1);
  statdev_kaleido_layout_assign(CTRL, d);
  ASSERT_EQ(fields(d).layout_index, DEFAULT_SLOT);
  statdev_kaleido_layout_deassign(CTRL, d);
  EXPECT_EQ(fake.calls.back(), "default_delete");
  EXPECT_TRUE(fake.members(DEFAULT_SLOT).empty());
  EXPECT_EQ(fields(d).layout_index, STATDEV_NO_LAYOUT);
  EXPECT_EQ(fields(d).layout_qindex, 0xFFFF);
}

TEST_F(Layout, AvenueAddresses) {
  struct Case {
    const char* name;
    BOOL ok;
    WORD w0, w1, w2;
  } const cases[] = {
      {"1.2.3", TRUE, 0, 1, 2},           {"3/2/1", TRUE, 2, 1, 0},          {"12 - 10 - 5", TRUE, 11, 9, 4},
      {"1.11.3", FALSE, 0xFFFF, 0xFFFF, 0}, {"0.2.3", FALSE, 0xFFFF, 0xFFFF, 0}, {"1.2.6", FALSE, 0xFFFF, 0xFFFF, 0},
      {"1.2", FALSE, 0xFFFF, 0xFFFF, 0},    {"A1.2.3", FALSE, 0xFFFF, 0xFFFF, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SDVIDX d = window(c.name, SD_RDU_AVENUE, n++);
    BOOL ok = !c.ok;
    const std::string out = captured([&] { ok = statdev_avenue_device_setup(d, 10, 5); });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(out.find("Invalid Avenue address") != std::string::npos, !c.ok) << out;
    EXPECT_EQ(statdev_info_get(d, 0, nullptr), c.w0);
    EXPECT_EQ(statdev_info_get(d, 1, nullptr), c.w1);
    if (c.ok) {
      EXPECT_EQ(statdev_info_get(d, 2, nullptr), c.w2);
    }
    WORD address = 0;
    BYTE slot = 0, channel = 0;
    EXPECT_EQ(statdev_avenue_device_address(d, &address, &slot, &channel), c.ok);
    EXPECT_EQ(address, c.w0);
    if (c.ok) {
      EXPECT_EQ(slot, c.w1);
      EXPECT_EQ(channel, c.w2);
    }
    EXPECT_TRUE(statdev_avenue_device_address(d, nullptr, &slot, nullptr));
  }
}

TEST_F(Layout, AvenueStatusWord) {
  const SDVIDX d = window("1.2.3", SD_RDU_AVENUE, 1);
  EXPECT_EQ(statdev_avenue_device_status_get(d), 0);
  EXPECT_EQ(statdev_avenue_device_status_set(d, 0x00FF, 0x0012), 0x0012);
  EXPECT_EQ(statdev_avenue_device_status_set(d, 0x000F, 0x0105), 0x0115);
  EXPECT_EQ(statdev_avenue_device_status_get(d), 0x0115);
  EXPECT_EQ(statdev_info_get(d, 4, nullptr), 0x0115);
}

}  // namespace

}  // namespace QMX_UNITY_ID
