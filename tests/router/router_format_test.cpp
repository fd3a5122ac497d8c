// A router's new serial format reaches its logical port through the communication
// area's port-format service, with the port's override taking precedence.
#include <string>
#include <vector>

#include "comm/comm_model.h"
#include "comm/comm_param.h"
#include "comm_models.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

constexpr WORD kSerialRouterModel = 1;  // a serial router row of the application's table
constexpr WORD kLogicalPort = 4;

std::vector<std::pair<WORD, std::string>> g_formats;
void record_format(WORD port, const char* format) { g_formats.emplace_back(port, format ? format : "(null)"); }

class RouterFormatTest : public RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
    ASSERT_TRUE(comm_init());
    comm_format_ops.AsyncPortFormat = record_format;
    g_formats.clear();
  }
  void TearDown() override {
    comm_format_ops = comm_format_ops_default;
    comm_init();
    RouterTest::TearDown();
  }
};

TEST_F(RouterFormatTest, ChangedFormatIsAppliedToThePort) {
  const MEMIDX r = make_router("FMT");
  EXPECT_TRUE(router_format_change(kSerialRouterModel, kLogicalPort, r, "9600/8/n/1"));
  // The same format again, or a model whose format never changes: nothing applied.
  EXPECT_FALSE(router_format_change(kSerialRouterModel, kLogicalPort, r, "9600/8/n/1"));
  EXPECT_FALSE(router_format_change(28, kLogicalPort, r, "4800/8/n/1"));
  // An installer's override wins over the router's format.
  comm_variable_hdlr(SV_COMM_FORMAT, "4,38400/8/e/1");
  g_formats.clear();
  EXPECT_TRUE(router_format_change(kSerialRouterModel, kLogicalPort, r, "19200/8/n/1"));
  ASSERT_EQ(1u, g_formats.size());
  EXPECT_EQ(kLogicalPort, g_formats[0].first);
  EXPECT_EQ("38400/8/e/1", g_formats[0].second);
}

TEST_F(RouterFormatTest, FirstChangeReachesTheSerialLayer) {
  const MEMIDX r = make_router("FMT2");
  EXPECT_TRUE(router_format_change(kSerialRouterModel, kLogicalPort, r, "9600/8/n/1"));
  ASSERT_EQ(1u, g_formats.size());
  EXPECT_EQ(kLogicalPort, g_formats[0].first);
  EXPECT_EQ("9600/8/n/1", g_formats[0].second);
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
