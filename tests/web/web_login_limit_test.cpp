// Failed logins slow down per client address and per account name, on a clock of the
// test's own: free failures, the doubling wait and its cap, the right password after
// the wait, the account's own workstation, forgetting, full tables, and the workstation
// cookie that keeps an account's operator in across a restart.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/paths.h"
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

namespace QMX_UNITY_ID {

namespace {

// The system folder of a cookie case: a temporary folder of its own.
class WebLoginCookie : public WebLoginLimit {
 protected:
  void SetUp() override {
    WebLoginLimit::SetUp();
    snprintf(saved_, sizeof saved_, "%s", fileuser_system_path);
    char folder[] = "/tmp/qmx_login_cookie_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    snprintf(fileuser_system_path, sizeof fileuser_system_path, "%s", folder);
    web_login_key_forget();
  }
  void TearDown() override {
    web_login_key_forget();
    remove(key_file().c_str());
    rmdir(folder_.c_str());
    snprintf(fileuser_system_path, sizeof fileuser_system_path, "%s", saved_);
    WebLoginLimit::TearDown();
  }
  std::string key_file() const { return folder_ + "/" + WEB_LOGIN_KEY_FILE; }
  static std::string cookie_for(const char* user) {
    char value[WEB_LOGIN_COOKIE_SIZE];
    return web_login_device_cookie(user, value, sizeof value) ? value : "";
  }
  std::string folder_;
  char saved_[QMX_PATH_MAX] = "";
};

}  // namespace

TEST_F(WebLoginCookie, AWorkstationCookieIsKnownForItsUserAcrossARestartAndNothingElseIs) {
  const std::string value = cookie_for("op1");
  ASSERT_FALSE(value.empty());
  EXPECT_EQ(value.size(), 16u + 1 + 6 + 1 + 40);
  const std::string header = std::string("theme=dark; ") + WEB_LOGIN_DEVICE_COOKIE + "=" + value + "; other=1";
  EXPECT_TRUE(web_login_device_known(header.c_str(), "op1"));
  EXPECT_TRUE(web_login_device_known(header.c_str(), "OP1")) << "names are case-blind";
  EXPECT_FALSE(web_login_device_known(header.c_str(), "boss"));
  EXPECT_FALSE(web_login_device_known(nullptr, "op1"));
  // Two cookies a browser made differ, and each is known.
  const std::string second = cookie_for("op1");
  EXPECT_NE(second, value);
  EXPECT_TRUE(web_login_device_known((std::string(WEB_LOGIN_DEVICE_COOKIE) + "=" + second).c_str(), "op1"));
  // Changed in any part, or named otherwise, it is nobody's.
  for (size_t at : {size_t{0}, size_t{17}, value.size() - 1}) {
    std::string changed = value;
    changed[at] = changed[at] == '0' ? '1' : '0';
    EXPECT_FALSE(web_login_device_known((std::string(WEB_LOGIN_DEVICE_COOKIE) + "=" + changed).c_str(), "op1")) << at;
  }
  EXPECT_FALSE(web_login_device_known(("xqmxdev=" + value).c_str(), "op1"));
  EXPECT_FALSE(web_login_device_known(("qmxdev=" + value.substr(0, value.size() - 1)).c_str(), "op1"));
  // A restart: the key is read back from its file.
  web_login_key_forget();
  EXPECT_TRUE(web_login_device_known(header.c_str(), "op1"));
  // The file removed (or not a key): a new key, and the old cookies are forgotten.
  for (const char* content : {static_cast<const char*>(nullptr), "not a key"}) {
    web_login_key_forget();
    remove(key_file().c_str());
    if (content) {
      FILE* f = fopen(key_file().c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs(content, f);
      fclose(f);
    }
    EXPECT_FALSE(web_login_device_known(header.c_str(), "op1"));
    EXPECT_TRUE(web_login_device_known((std::string(WEB_LOGIN_DEVICE_COOKIE) + "=" + cookie_for("op1")).c_str(), "op1"));
  }
}

TEST_F(WebLoginCookie, AKnownWorkstationIsNotHeldByTheAccountsCountOnlyByItsAddress) {
  // Guessers at op1 from many addresses close the name.
  for (int i = 0; i < WEB_LOGIN_FREE_FAILURES; ++i) web_login_failed(("10.0.2." + std::to_string(i)).c_str(), "op1");
  EXPECT_EQ(web_login_wait("10.0.3.1", "op1"), 2) << "a workstation without the cookie waits with the account";
  EXPECT_EQ(web_login_wait("10.0.3.1", "op1", TRUE), 0) << "the operator's workstation does not";
  // Its own failures still hold it, and do not hold it by the name's wait.
  for (int i = 1; i < WEB_LOGIN_FREE_FAILURES; ++i) EXPECT_EQ(web_login_failed("10.0.3.1", "op1", TRUE), 0) << i;
  EXPECT_EQ(web_login_failed("10.0.3.1", "op1", TRUE), 2);
  EXPECT_EQ(web_login_wait("10.0.3.1", "op1", TRUE), 2);
}

TEST_F(WebLoginCookie, AnOperatorsLoginGivesAGuesserNoFreshTries) {
  web_login_succeeded("10.0.1.1", "op1");  // the operator's desk
  for (int i = 0; i < WEB_LOGIN_FREE_FAILURES; ++i) web_login_failed(("10.0.2." + std::to_string(i)).c_str(), "op1");
  fake_now += 2000;  // the name's first wait is over
  // The operator logs in from its desk and from a known workstation: the guesser's
  // failures still count, so its next try closes the name for twice as long.
  web_login_succeeded("10.0.1.1", "op1");
  web_login_succeeded("10.0.4.1", "op1", TRUE);
  EXPECT_EQ(web_login_failed("10.0.2.9", "op1"), 4);
  // A login the name's count held (a new workstation, once the name is open) clears it.
  fake_now += 4000;
  web_login_succeeded("10.0.5.1", "op1");
  EXPECT_EQ(web_login_failed("10.0.2.10", "op1"), 0);
}

}  // namespace QMX_UNITY_ID
