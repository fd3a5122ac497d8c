// Failed logins slow down per client address and per account name, on a clock of the
// test's own: free failures, the doubling wait and its cap, the right password after
// the wait, the account's own workstation, forgetting, and full tables.
#include <gtest/gtest.h>

#include <string>

#include "web/web_login_limit.h"

namespace QMX_UNITY_ID {

namespace {

int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }

class WebLoginLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_now = 1000000;
    web_login_limit_ops = {.now_ms = fake_clock};
    web_login_limit_reset();
  }
  void TearDown() override {
    web_login_limit_reset();
    web_login_limit_ops = web_login_limit_ops_default;
  }
};

}  // namespace

TEST_F(WebLoginLimit, TheWaitGrowsAfterFiveFailuresUpToItsCap) {
  for (int i = 1; i < WEB_LOGIN_FREE_FAILURES; ++i) {
    EXPECT_EQ(web_login_wait("10.0.0.1", "op1"), 0) << i;
    EXPECT_EQ(web_login_failed("10.0.0.1", "op1"), 0) << i;
  }
  // The fifth failure closes for 2 s, each later one for twice as long, up to 60 s.
  const int waits[] = {2, 4, 8, 16, 32, 60, 60};
  for (int expected : waits) {
    ASSERT_EQ(web_login_wait("10.0.0.1", "op1"), 0);
    EXPECT_EQ(web_login_failed("10.0.0.1", "op1"), expected);
    EXPECT_EQ(web_login_wait("10.0.0.1", "op1"), expected);
    fake_now += 1;
    EXPECT_EQ(web_login_wait("10.0.0.1", "op1"), expected) << "rounded up";
    fake_now += expected * 1000 - 1;
  }
  // The wait is over: the right password logs in and clears the counts.
  EXPECT_EQ(web_login_wait("10.0.0.1", "op1"), 0);
  web_login_succeeded("10.0.0.1", "op1");
  EXPECT_EQ(web_login_failed("10.0.0.1", "op1"), 0);
}

TEST_F(WebLoginLimit, AnAddressWaitsForEveryNameAndANameForNewAddresses) {
  for (int i = 0; i < WEB_LOGIN_FREE_FAILURES; ++i) web_login_failed("10.0.0.1", ("user" + std::to_string(i)).c_str());
  EXPECT_EQ(web_login_wait("10.0.0.1", "anyone"), 2);
  EXPECT_EQ(web_login_wait("10.0.0.2", "user0"), 0) << "another address, a name with one failure";

  // op1 logged in from its desk; then five guessers fail once each as op1.
  web_login_succeeded("10.0.1.1", "op1");
  for (int i = 0; i < WEB_LOGIN_FREE_FAILURES; ++i)
    web_login_failed(("10.0.2." + std::to_string(i)).c_str(), "OP1");
  EXPECT_EQ(web_login_wait("10.0.3.1", "op1"), 2) << "a new address waits for the name";
  EXPECT_EQ(web_login_wait("10.0.1.1", "op1"), 0) << "the account's own desk does not";
  EXPECT_EQ(web_login_wait("10.0.1.1", "op2"), 0);
  // Its login leaves the name closed for the others.
  web_login_succeeded("10.0.1.1", "op1");
  EXPECT_EQ(web_login_wait("10.0.3.1", "op1"), 2);
  // No address or no name: only what is given counts.
  EXPECT_EQ(web_login_wait(nullptr, "op1"), 2);
  EXPECT_EQ(web_login_wait("", nullptr), 0);
  EXPECT_EQ(web_login_failed(nullptr, nullptr), 0);
}

TEST_F(WebLoginLimit, CountsAreForgottenAndFullTablesMakeRoom) {
  for (int i = 0; i < WEB_LOGIN_FREE_FAILURES - 1; ++i) web_login_failed("10.0.0.1", "op1");
  fake_now += WEB_LOGIN_FORGET_MS + 1;
  EXPECT_EQ(web_login_failed("10.0.0.1", "op1"), 0) << "old failures forgotten";
  // A guesser closes its own address, then sprays many addresses and names: the tables
  // make room from entries that are not closed, so the closed address stays closed.
  for (int i = 0; i < WEB_LOGIN_FREE_FAILURES; ++i) web_login_failed("10.9.9.9", nullptr);
  ASSERT_EQ(web_login_wait("10.9.9.9", nullptr), 2);
  for (int i = 0; i < 3 * WEB_LOGIN_ADDRESSES; ++i) {
    fake_now += 1;
    web_login_failed(("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)).c_str(),
                     ("name" + std::to_string(i)).c_str());
  }
  EXPECT_GE(web_login_wait("10.9.9.9", nullptr), 1);
  // A name longer than kept, an address of IPv6 length: bounded, still counted.
  const std::string long_name(200, 'n');
  const std::string v6 = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
  for (int i = 0; i < WEB_LOGIN_FREE_FAILURES; ++i) web_login_failed(v6.c_str(), long_name.c_str());
  EXPECT_EQ(web_login_wait(v6.c_str(), nullptr), 2);
  EXPECT_EQ(web_login_wait("10.7.7.7", long_name.c_str()), 2);
}

}  // namespace QMX_UNITY_ID
