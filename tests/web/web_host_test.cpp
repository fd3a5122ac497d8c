// The names the web console answers to (DNS rebinding): which Host values are served,
// and what the web_hosts list takes.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "web/web_host.h"

namespace QMX_UNITY_ID {

TEST(WebHost, AddressesLocalhostAndListedNamesOnly) {
  size_t count = 0;
  // The names are given with mixed case and a final dot, and the table asks for them in other
  // forms, so the comparison has to ignore both. The list is state shared by the tests, so each
  // test that depends on it sets its own.
  ASSERT_TRUE(web_host_names_set("qmx1,QMX-Studio.station.lan.", &count));
  EXPECT_EQ(count, 2u);
  // 256 characters in all. It is a named string because the table holds only a pointer to its
  // text.
  const std::string too_long = "a" + std::string(255, 'b');
  const struct {
    const char* host;
    BOOL allowed;
  } cases[] = {
      {nullptr, TRUE},                     // no Host: an HTTP/1.0 tool
      {"", TRUE},                          // an empty one
      {"127.0.0.1", TRUE},                 // an address literal, with or without port
      {"127.0.0.2:80", TRUE},
      {"10.1.2.3:8080", TRUE},             // a relay's or NAT's address
      {"[::1]:80", TRUE},                  // an IPv6 literal
      {"[fe80::1]", TRUE},
      {"localhost", TRUE},
      {"LocalHost:8080", TRUE},
      {"localhost.", TRUE},
      {"qmx1", TRUE},                      // listed names: any case, final dot, any port
      {"QMX1:80", TRUE},
      {"qmx-studio.station.lan", TRUE},
      {"qmx-studio.STATION.lan.:8080", TRUE},
      {"evil.example", FALSE},             // anything else
      {"qmx1.evil.example", FALSE},
      {"qmx", FALSE},
      {"station.lan", FALSE},
      {"127.0.0.1.evil.example", FALSE},
      {"2130706433", FALSE},               // not a dotted address
      {"[::1", FALSE},
      {"[evil]", FALSE},
      {":80", FALSE},
      {too_long.c_str(), FALSE},
  };
  // A listed name has to match as a whole: with qmx1 listed, neither qmx nor qmx1.evil.example is
  // served.
  for (const auto& c : cases) EXPECT_EQ(web_host_allowed(c.host), c.allowed) << (c.host ? c.host : "none");
}

TEST(WebHost, TheListTakesOnlyHostNames) {
  size_t count = 0;
  ASSERT_TRUE(web_host_names_set("a,b-2,c.d.e,f,g,h,i,j", &count));
  // Eight names fill the list, at indexes 0 to 7. The refused list of nine below shows that eight
  // is the limit.
  EXPECT_EQ(count, 8u);
  EXPECT_STREQ(web_host_name(7), "j");
  EXPECT_EQ(web_host_name(8), nullptr);
  // One label of 63 letters is the longest accepted, the limit DNS sets; 64 letters are refused.
  const std::string name63(63, 'n'), name64(64, 'n');
  for (const std::string& bad : std::initializer_list<std::string>{"", ",", "a,", ",a", "a,,b", "a b", "a_b", "a/b", "a:80", "a,b,c,d,e,f,g,h,i",
                                name64, std::string("*")}) {
    EXPECT_FALSE(web_host_names_set(bad.c_str(), &count)) << bad;
    EXPECT_STREQ(web_host_name(0), "a") << "a refused list left the list as it was";
  }
  ASSERT_TRUE(web_host_names_set(name63.c_str(), &count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(web_host_allowed(name63.c_str()), TRUE);
  EXPECT_EQ(web_host_allowed("a"), FALSE) << "a new list replaces the old";
}

TEST(WebHost, APageIsTheUnitsOwnWhenItNamesTheHostTheRequestWasSentTo) {
  // The scheme takes 7 characters, so the table's offset of 7 leaves the bare 70-letter name as
  // the host. Both sides then name the same host, and the answer is still FALSE.
  const std::string long_name = "http://" + std::string(70, 'n');
  const struct {
    // The origin is a full URL, or the word null, and needs its scheme; the host is a bare name or
    // address with an optional port.
    const char *origin, *host;
    BOOL same;
  } cases[] = {
      {"http://127.0.0.2", "127.0.0.2", TRUE},
      {"http://127.0.0.2:8080", "127.0.0.2", TRUE},        // ports aside
      {"http://127.0.0.2/wlogin.html?x=1", "127.0.0.2:80", TRUE},  // a Referer
      {"https://QMX-Studio1", "qmx-studio1:80", TRUE},
      {"http://[::1]:80", "[::1]", TRUE},
      {"http://evil.example", "127.0.0.2", FALSE},
      {"http://127.0.0.3", "127.0.0.2", FALSE},
      {"http://127.0.0.2.evil.example", "127.0.0.2", FALSE},
      {"null", "127.0.0.2", FALSE},
      {"127.0.0.2", "127.0.0.2", FALSE},  // no scheme
      {"http://", "127.0.0.2", FALSE},
      {"http://[::1", "[::1]", FALSE},
      {long_name.c_str(), long_name.c_str() + 7, FALSE},
      {nullptr, "127.0.0.2", FALSE},
      {"http://127.0.0.2", nullptr, FALSE},
  };
  // A missing value on either side gives FALSE, unlike web_host_allowed, which accepts a request
  // without a Host. Letter case and ports do not matter, but the rest of the name must be equal.
  for (const auto& c : cases)
    EXPECT_EQ(web_same_host(c.origin, c.host), c.same) << (c.origin ? c.origin : "none") << " / "
                                                       << (c.host ? c.host : "none");
}

}  // namespace QMX_UNITY_ID
