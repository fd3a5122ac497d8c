// The status devices ask the communication area about driver-table rows (router,
// serial, GPI, screen device): every test of this program runs with the unit's own
// driver table installed, as the program does before its first device exists.
#include <gtest/gtest.h>

#include "comm/comm_model.h"
#include "comm_models.h"

namespace QMX_UNITY_ID {

namespace {

class CommTableEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { comm_models_install(comm_models_table, NUM_DEVICE_MODEL); }
};

const ::testing::Environment* const comm_table_environment =
    ::testing::AddGlobalTestEnvironment(new CommTableEnvironment);

}  // namespace

}  // namespace QMX_UNITY_ID
