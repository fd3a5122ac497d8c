// Version texts: initial values and the banner version_setup builds.
#include "platform/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;

TEST(Version, TextsBeforeSetup) {
  auto r = run_in_child([] {
    const bool ok =
        std::string(QMX_1000_version) == "K.M.QMX V3.1.4.207.5.2k.1" && std::string(QMX_1000_model) == "VOD4000";
    _exit(ok ? 0 : 9);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
}

TEST(Version, ShortVersionAndTagsFillTheirArrays) {
  EXPECT_STREQ(QMX_short_version, "V3.1.4.207.5.2k.1");
  EXPECT_EQ(strlen(QMX_short_version) + 1, sizeof QMX_short_version);
  EXPECT_STREQ(version_tags, " KTRACE TASKCH LOCK5");
  EXPECT_EQ(strlen(version_tags) + 1, sizeof version_tags);
}

TEST(Version, SetupBuildsBannerAndModel) {
  auto r = run_in_child([] {
    version_setup();
    printf("[%s][%s]", QMX_1000_version, QMX_1000_model);
    // A second call gives the same texts (no appending).
    version_setup();
    printf("[%s][%s]", QMX_1000_version, QMX_1000_model);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  const std::string once = "[QMX-4000 V3.1.4.207.5.2k.1 KTRACE TASKCH LOCK5][QMX-4000]";
  EXPECT_EQ(r.output, once + once);
}

}  // namespace

}  // namespace QMX_UNITY_ID
