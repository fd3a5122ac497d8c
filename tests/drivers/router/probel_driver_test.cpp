// The Pro-Bel driver above the byte layer: level arithmetic and offsets, the parameter
// text, the refresh cycle and its pacing, takes with the pending-take list through
// router output control, and the records of setup and removal.
#include <algorithm>
#include <functional>

#include "probel_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::probeltest;

namespace probeltest {
using namespace routertest;
using ::probeltest::NONE;
namespace {

class DriverTest : public ProbelTest {
 protected:
  static std::string variable(const char* name) {
    char value[64] = "";
    get_variable(static_cast<HASH_HDL>(-1), 2, name, value, sizeof value);
    return value;
  }
  // A status as the receive ring hands it over.
  static void tally(PROBEL_PORT& p, IOINT output, IOINT input, BYTE ml) { probel_status(p, output, input, ml, FALSE); }
};

TEST_F(DriverTest, LevelsFollowTheModelsOffsets) {
  const MEMIDX r = router("S2", {"006[2]", "006", "006[18]"});
  PROBEL_PORT* p = probel_attach(probelGRP, 4, RM_PROBSYS2, r);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->mtx_offset, 255);
  EXPECT_EQ(p->lvl_offset, 0);
  EXPECT_EQ(p->io_offset, 1);
  // Matrix 1, level 2, output byte 5, multiplier 0: 006[2] and 006.
  tally(*p, 5, 1, 0x12);
  EXPECT_EQ(source(r, "006[2]"), "002[2]");
  EXPECT_EQ(source(r, "006"), "002");
  // Matrix 0: "no level" (0 + 255), so only the plain name.
  tally(*p, 5, 3, 0x02);
  EXPECT_EQ(source(r, "006[2]"), "002[2]");
  EXPECT_EQ(source(r, "006"), "004");
  // A status while no take is pending reports nothing (the pending list is not
  // searched while empty).
  const std::string said = qmxtest::captured_stdout([&] { tally(*p, 5, 1, 0x12); });
  EXPECT_EQ(said.find("SOFTWARE"), std::string::npos) << said;
  // Numbers above 1023 are dropped.
  tally(*p, 1024, 3, 0x12);
  tally(*p, 5, 1024, 0x12);
  EXPECT_EQ(source(r, "006[2]"), "002[2]");
}

TEST_F(DriverTest, ModelOffsetsAsATable) {
  struct Case {
    WORD model;
    int mtx, lvl, io;
  };
  const Case cases[] = {{RM_PROBSYS3, 0, 1, 1}, {RM_PROBAUR, 0, 1, 1}, {RM_PROBFRW, 0, 1, 1},
                        {RM_PROBSYS2, 255, 0, 1}, {RM_PROBKX, 0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const MEMIDX r = router("M", {"001"});
    PROBEL_PORT* p = probel_attach(probelGRP, 5, c.model, r);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->mtx_offset, c.mtx);
    EXPECT_EQ(p->lvl_offset, c.lvl);
    EXPECT_EQ(p->io_offset, c.io);
    probel_detach(*p);
    router_destroy(r);
  }
}

TEST_F(DriverTest, TheParameterTextSetsOffsetsThatOutliveANewSetup) {
  const MEMIDX r = router("PT", {"006[2]"});
  PROBEL_PORT* p = probel_attach(probelGRP, 4, RM_PROBSYS2, r);
  ASSERT_NE(p, nullptr);
  probel_paramset(probelGRP, 4, "PRBL io_offset=0 lvl_offset=0");
  EXPECT_EQ(p->io_offset, 0);
  EXPECT_EQ(p->lvl_offset, 0);
  EXPECT_EQ(p->mtx_offset, 255);  // kept
  EXPECT_EQ(variable("PRBL_IOOFFSET(4)"), "0");
  EXPECT_EQ(variable("PRBL_LVLOFFSET(4)"), "0");
  EXPECT_EQ(variable("PRBL_MTXOFFSET(4)"), "");
  // A new setup of the port (another model) keeps them.
  ASSERT_EQ(probel_attach(probelGRP, 4, RM_PROBSYS3, r), p);
  EXPECT_EQ(p->io_offset, 0);
  EXPECT_EQ(p->lvl_offset, 0);
  EXPECT_EQ(p->mtx_offset, 255);
  // Keys in any case, signs, text between them passed over; a foreign prefix ignored.
  struct Case {
    const char* text;
    int io, lvl, mtx;
  };
  const Case cases[] = {
      {"prbl IO_OFFSET = -2; junk=7 Mtx_Offset=+3", -2, 0, 3},
      {"PRBL:lvl_offset==4;io_offset=1", 1, 4, 3},
      {"XPRBL io_offset=9", 1, 4, 3},
      {"PRBL", 1, 4, 3},
      {"PRBL what ever; mtx_offset=1", 1, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    probel_paramset(probelGRP, 4, c.text);
    EXPECT_EQ(p->io_offset, c.io);
    EXPECT_EQ(p->lvl_offset, c.lvl);
    EXPECT_EQ(p->mtx_offset, c.mtx);
  }
  EXPECT_EQ(variable("PRBL_MTXOFFSET(4)"), "1");
}

TEST_F(DriverTest, TheRs485BuildNamesLevelOneAndThePlainName) {
  const MEMIDX r = router("GS", {"006[1]", "006"});
  PROBEL_PORT* p = probel_attach(probelGSP, 6, RM_PRBLGSP, r);
  ASSERT_NE(p, nullptr);
  probel_paramset(probelGSP, 6, "PRBL io_offset=0 lvl_offset=0");
  EXPECT_EQ(variable("PRBL_IOOFFSET(6)"), "0");
  tally(*p, 6, 2, 0);
  EXPECT_EQ(source(r, "006[1]"), "002[1]");
  EXPECT_EQ(source(r, "006"), "002");
}

// Outputs are picked every third 100 ms pass until the cycle is back at its first
// output, then every fifth; nothing is picked while a take is held or an ACK awaited.
TEST_F(DriverTest, TheRefreshCycleSlowsDownAfterItsFirstRound) {
  const MEMIDX r = router("RF", {"001[17]", "002[17]", "003[17]"});
  PROBEL_PORT* p = probel_attach(probelGRP, 2, RM_PROBSYS3, r);
  ASSERT_NE(p, nullptr);
  std::vector<int> picked_at;
  for (int pass = 1; pass <= 40; ++pass) {
    probel_timer_pass(*p);
    if (p->refresh_bus.load() != -1) {
      picked_at.push_back(pass);
      p->refresh_bus.store(-1);
    }
  }
  // Three outputs at 3, 6, 9; the fourth pick (12) is the first output again, after
  // which the interval is 500 ms.
  EXPECT_EQ(picked_at, (std::vector<int>{3, 6, 9, 12, 17, 22, 27, 32, 37}));
  EXPECT_EQ(p->tx_period, 500);
  // A take's hold time or an awaited ACK reloads the timer: nothing is picked.
  for (int hold : {0, 1}) {
    if (hold)
      p->tx_take_timer.store(1000);
    else
      p->tx_timer.store(900000);
    for (int pass = 0; pass < 20; ++pass) probel_timer_pass(*p);
    EXPECT_EQ(p->refresh_bus.load(), -1);
    p->tx_take_timer.store(0);
    p->tx_timer.store(0);
  }
}

// An interrogate leaves at most once per 500 ms, and never while a take is held, an ACK
// awaited or an answer owed.
TEST_F(DriverTest, InterrogatesArePaced) {
  const MEMIDX r = router("IP", {"001[17]"});
  PROBEL_PORT* p = probel_attach(probelGRP, 2, RM_PROBSYS3, r);
  ASSERT_NE(p, nullptr);
  auto try_send = [&](LONG elapsed) {
    p->refresh_bus.store(1);
    p->refresh_matrix = 1;
    p->refresh_level = 1;
    const int before = p->tx_put1.load();
    probel_tx_service(*p, elapsed);
    const bool sent = p->tx_put1.load() != before;
    p->tx_timer.store(0);  // as if acknowledged
    p->tx_get1.store(p->tx_put1.load());
    return sent;
  };
  EXPECT_TRUE(try_send(0));
  EXPECT_FALSE(try_send(100));
  EXPECT_FALSE(try_send(300));
  EXPECT_TRUE(try_send(100));
  // An output whose number less the offset is outside 0-1023 is not asked for (000
  // would be masked into output 1023).
  create_router_output(r, "000[17]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  p->tx_bgnd = 0;
  p->refresh_bus.store(0);
  const int put = p->tx_put1.load();
  probel_tx_service(*p, 0);
  EXPECT_EQ(p->tx_put1.load(), put);
  EXPECT_EQ(p->refresh_bus.load(), -1);
  struct Block {
    const char* name;
    std::function<void()> set;
  };
  const Block blocks[] = {
      {"take hold", [&] { p->tx_take_timer.store(500); }},
      {"ACK awaited", [&] { p->tx_timer.store(500); }},
      {"ACK owed", [&] { p->tx_ack.store(PROBEL_ACK_OWED); }},
      {"NAK being sent", [&] { p->tx_ack.store(PROBEL_NAK_DLE_SENT); }},
  };
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.name);
    p->tx_bgnd = 0;
    b.set();
    p->refresh_bus.store(1);
    const int before = p->tx_put1.load();
    probel_tx_service(*p, 0);
    EXPECT_EQ(p->tx_put1.load(), before);
    p->tx_take_timer.store(0);
    p->tx_timer.store(0);
    p->tx_ack.store(0);
  }
}

// Takes through router output control: a take adds a pending entry that the next status
// of its output and level removes; while one is pending no other take goes out; an
// output changed meanwhile is still taken once the entry is gone.
class TakeTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    r_ = defined("PB", kModelV2);
    for (const char* in : {"001[17]", "002[17]", "003[17]"}) create_router_input(r_, in, 1, CM_CREATE_NEW, NONE);
    records_[0] = control("PB", "001[17]", "sv(*RE,ROC_TAKE)a");
    records_[1] = control("PB", "002[17]", "sv(*RE,ROC_TAKE)b");
    p_ = probel_attach(probelGRP, 2, RM_PROBSYS3, r_);
    ASSERT_NE(p_, nullptr);
  }
  // The wishes evaluated as the tally task does when an expression changes.
  void wish(const char* a, const char* b) {
    roc_results["a"] = a;
    roc_results["b"] = b;
    for (MEMIDX record : records_) roc_evaluate_single(record);
  }
  std::vector<Bytes> takes_sent() {
    std::vector<Bytes> frames;
    const Bytes all = all_written(*p_);
    for (size_t i = 0; i + 2 < all.size(); ++i)
      if (all[i] == 0x10 && all[i + 1] == 0x02 && all[i + 2] == 0x02) {
        size_t end = i + 3;
        while (end + 1 < all.size() && !(all[end] == 0x10 && all[end + 1] == 0x03)) end += all[end] == 0x10 ? 2 : 1;
        frames.emplace_back(all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(end) + 2);
      }
    return frames;
  }
  void acknowledged() {
    drain(*p_);
    feed(*p_, {0x10, 0x06});
  }
  MEMIDX r_ = NONE;
  MEMIDX records_[2] = {NONE, NONE};
  PROBEL_PORT* p_ = nullptr;
};

TEST_F(TakeTest, APendingTakeHoldsBackTheNextAndItIsStillTakenAfterwards) {
  wish("003[17]", "002[17]");
  ASSERT_TRUE(probel_take_check(*p_, 0));
  // 001 onto 003: output byte 0, input byte 2 (offset 1).
  ASSERT_EQ(takes_sent(), (std::vector<Bytes>{{0x10, 0x02, 0x02, 0x10, 0x10, 0x00, 0x00, 0x02, 0x05, 0xE7, 0x10, 0x03}}));
  EXPECT_EQ(probel_pending_takes(*p_), 1);
  // While the ACK is awaited nothing more is examined; after it the entry still holds.
  EXPECT_FALSE(probel_take_check(*p_, 0));
  acknowledged();
  EXPECT_TRUE(probel_take_check(*p_, 0));
  EXPECT_EQ(takes_sent().size(), 1u);
  // A status of another level leaves the entry; the status of 001[17] ends it.
  tally(*p_, 0, 0, 0x12);
  EXPECT_EQ(probel_pending_takes(*p_), 1);
  tally(*p_, 0, 2, 0x10);
  EXPECT_EQ(probel_pending_takes(*p_), 0);
  EXPECT_EQ(source(r_, "001[17]"), "003[17]");
  // 002 changed while 001 was pending: its take goes out now.
  EXPECT_TRUE(probel_take_check(*p_, 0));
  const std::vector<Bytes> frames = takes_sent();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], (Bytes{0x10, 0x02, 0x02, 0x10, 0x10, 0x00, 0x01, 0x01, 0x05, 0xE7, 0x10, 0x03}));
}

TEST_F(TakeTest, TakeNumbersAreOffsetAlwaysAndBounded) {
  create_router_output(r_, "1030[17]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  create_router_output(r_, "000[17]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  MEMIDX in1 = get_router_input_index(r_, "001[17]", 1);
  struct Case {
    const char* output;
    bool sent;
  };
  const Case cases[] = {{"1030[17]", false}, {"000[17]", false}, {"001[17]", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const int before = p_->tx_put1.load();
    const MEMIDX o = get_router_output_index(r_, c.output, 1);
    ASSERT_NE(o, NONE);
    EXPECT_TRUE(probel_take_execute(probelGRP, CTE_REQUEST, 2, r_, o, 1, &in1));
    EXPECT_EQ(p_->tx_put1.load() != before, c.sent);
    EXPECT_EQ(probel_pending_takes(*p_), c.sent ? 1 : 0);
  }
  // Output 001 onto input 001 with offset 1: output and input bytes 00, as the
  // interrogate of 001 sends it.
  EXPECT_EQ(last_frame(*p_), (Bytes{0x10, 0x02, 0x02, 0x10, 0x10, 0x00, 0x00, 0x00, 0x05, 0xE9, 0x10, 0x03}));
  // Without a record the take fails.
  EXPECT_FALSE(probel_take_execute(probelGRP, CTE_REQUEST, 7, r_, get_router_output_index(r_, "001[17]", 1), 1, &in1));
  // Names without a level send nothing.
  create_router_output(r_, "009", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  const int before = p_->tx_put1.load();
  EXPECT_TRUE(probel_take_execute(probelGRP, CTE_REQUEST, 2, r_, get_router_output_index(r_, "009", 1), 1, &in1));
  EXPECT_EQ(p_->tx_put1.load(), before);
}

TEST_F(DriverTest, RecordsAreTakenFromTheFreeListAndGivenBack) {
  std::vector<MEMIDX> routers;
  std::vector<PROBEL_PORT*> ports;
  for (LPORT l = 1; l <= 4; ++l) {
    routers.push_back(router(("R" + std::to_string(l)).c_str(), {"001"}));
    ports.push_back(probel_attach(probelGRP, l, RM_PROBSYS3, routers.back()));
    ASSERT_NE(ports.back(), nullptr);
    EXPECT_EQ(ports.back()->index, l - 1);
  }
  const MEMIDX fifth = router("R5", {"001"});
  EXPECT_EQ(probel_attach(probelGRP, 5, RM_PROBSYS3, fifth), nullptr);
  EXPECT_EQ(probel_port(probelGRP, 5), nullptr);
  probel_detach(*ports[1]);
  EXPECT_EQ(probel_port(probelGRP, 2), nullptr);
  PROBEL_PORT* again = probel_attach(probelGRP, 5, RM_PROBSYS3, fifth);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->index, 1);
  // The other build has records of its own.
  EXPECT_NE(probel_attach(probelGSP, 1, RM_PRBLGSP, routers[0]), nullptr);
}

// Set-up through the driver-table operation on a port that does not open holds
// nothing; a second router on a served port is refused and its removal leaves the
// first one served.
TEST_F(DriverTest, SetupAndRemovalKeepToTheServedRouter) {
  const MEMIDX first = router("F1", {"001[17]"});
  const MEMIDX second = router("F2", {"001[17]"});
  // serial_enable is off here: the port cannot be installed.
  EXPECT_FALSE(probelGRP_setup(3, 0, 0, "", RM_PROBSYS3, first, TRUE));
  EXPECT_EQ(probel_port(probelGRP, 3), nullptr);
  EXPECT_EQ(probelGRP.state->top, PROBEL_PORTS);
  // Every cursor of the router is free again: eight can be had.
  std::vector<WORD> users;
  for (int i = 0; i < 8; ++i) users.push_back(router_output_list_register(first));
  EXPECT_EQ(std::count(users.begin(), users.end(), PROBEL_CURSOR_NONE), 0);
  for (WORD u : users) router_output_list_unregister(u, first);

  PROBEL_PORT* p = probel_attach(probelGRP, 3, RM_PROBSYS3, first);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(probelGRP_setup(3, 0, 0, "", RM_PROBSYS3, second, FALSE));
  EXPECT_EQ(probel_port(probelGRP, 3), p);
  EXPECT_EQ(p->device_index, first);
  EXPECT_TRUE(probelGRP_remove(3, second, FALSE));
  ASSERT_EQ(probel_port(probelGRP, 3), p);
  EXPECT_EQ(p->device_index, first);
  EXPECT_LT(p->oplist_handle, PROBEL_CURSOR_NONE);
  EXPECT_LT(p->ctrl_oplist_handle, PROBEL_CURSOR_NONE);
  // The first is still polled.
  for (int pass = 0; pass < 3; ++pass) probel_timer_pass(*p);
  EXPECT_EQ(p->refresh_bus.load(), 1);
  EXPECT_TRUE(probelGRP_remove(3, first, TRUE));
  EXPECT_EQ(probel_port(probelGRP, 3), nullptr);
}

}  // namespace
}  // namespace probeltest

}  // namespace QMX_UNITY_ID
