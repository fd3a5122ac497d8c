// The send chain of a network display port over loopback: one socket, every socket,
// one socket for null messages; offline sockets, sockets without a handle and the
// transmit buffer on every way out.
#include <gtest/gtest.h>

#include <functional>

#include "rdutslc_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using tslctest::FakeDisplay;
using tslctest::wait_until;

const UMD_NETPORT_TEXTS kTexts = {
    .tag = "TEST", .watchdog_name = "TEST", .send1_name = "s1", .send2_name = "s2", .send4_name = "s4"};

class RdutslcSend : public ::testing::Test {
 protected:
  void SetUp() override {
    umd_time.duration = [](DWORD ms) { return ms / 50; };
    umd_netport_init(&port_, &kTexts, 0);
    port_.device_model = 121;
    port_.comled_timeout = 3000;
  }
  void TearDown() override {
    for (size_t i = 0; i < port_.sockets.size(); ++i) {
      UMD_SOCKET* s = umd_socket_get(&port_, static_cast<WORD>(i));
      if (s == nullptr) continue;
      umd_uninstall(&port_, s);
      if (s->comled_handle != 0xFFFF) comled_unregister(s->comled_handle);
    }
    umd_time = umd_time_default;
  }
  // A socket for the listener, installed unless `install` is false.
  WORD add(const char* name, const FakeDisplay& d, bool install = true) {
    port_.ip_port = d.port();
    UMD_SOCKET s;
    s.ip_address = d.address();
    s.usage = 1;
    const WORD index = umd_socket_create(&port_, name, s);
    if (install) {
      EXPECT_TRUE(umd_install(&port_, umd_socket_get(&port_, index)));
    }
    return index;
  }
  void write(const char* text) {
    umd_buffer_write(&port_, reinterpret_cast<const BYTE*>(text), static_cast<int>(strlen(text)));
  }
  std::string got(FakeDisplay& d) {
    const auto b = d.bytes();
    return std::string(b.begin(), b.end());
  }
  UMD_NETPORT port_;
};

// A socket not installed takes nothing, and the sockets after it still get the
// message; the send succeeds because one took it.
TEST_F(RdutslcSend, AllSocketsSkipsOneWithoutHandle) {
  FakeDisplay a("127.0.0.2");
  FakeDisplay b("127.0.0.3", a.port());
  add("none", a, false);
  add("b", b);
  write("PROBE");
  EXPECT_EQ(umd_send2(&port_, 500, FALSE), COMERR_OK);
  EXPECT_EQ(port_._tx_put, 0);
  EXPECT_TRUE(wait_until([&] { return got(b) == "PROBE"; }));
  EXPECT_EQ(got(a), "");
}

TEST_F(RdutslcSend, AllSocketsFailsWhenNoneTakesIt) {
  FakeDisplay a("127.0.0.2");
  add("none", a, false);
  write("PROBE");
  EXPECT_EQ(umd_send2(&port_, 500, FALSE), UMD_SEND_NONE);
  EXPECT_EQ(port_._tx_put, 0);
  umd_socket_delete(&port_, 0);
  write("PROBE");
  EXPECT_EQ(umd_send2(&port_, 500, FALSE), UMD_SEND_NONE) << "a port without sockets";
  EXPECT_EQ(port_._tx_put, 0);
}

// A failed send makes only that socket offline and starts the port's count-down;
// the count-down closes it, then installs it again.
TEST_F(RdutslcSend, FailedSendTakesTheSocketOfflineUntilTheCountDown) {
  FakeDisplay a("127.0.0.2");
  FakeDisplay b("127.0.0.3", a.port());
  const WORD ia = add("a", a);
  const WORD ib = add("b", b);
  for (WORD i : {ia, ib}) {
    UMD_SOCKET* s = umd_socket_get(&port_, i);
    s->comled_handle = _comled_register4(121, 0, 15000, s->ip_address, 0, 0, "send_test", __LINE__);
  }
  b.stop();
  write("MSG");
  umd_send1(&port_, ib, 0, 200);
  EXPECT_TRUE(umd_socket_get(&port_, ib)->offline);
  EXPECT_GT(port_.offline, 0);
  // Its LED is given 1 ms (dark at once); the other's keeps its registration time.
  EXPECT_EQ(comled_debug_get_timer(umd_socket_get(&port_, ib)->comled_handle), 1u);
  EXPECT_EQ(comled_debug_get_timer(umd_socket_get(&port_, ia)->comled_handle), 15000u);
  write("MSG");
  umd_send1(&port_, ib, 0, 200);
  EXPECT_EQ(port_._tx_put, 0) << "an offline socket gets nothing, the buffer is emptied";
  write("MSG A");
  umd_send1(&port_, ia, 0, 500);
  EXPECT_TRUE(wait_until([&] { return got(a) == "MSG A"; }));
  EXPECT_EQ(comled_debug_get_timer(umd_socket_get(&port_, ia)->comled_handle), 3000u) << "a send lights it";

  // At the count-down's end the offline socket is closed ...
  EXPECT_TRUE(wait_until([&] { return umd_walk_offline(&port_) && port_.sockets[ib].socket == UMD_NO_HANDLE; }));
  EXPECT_TRUE(umd_socket_get(&port_, ib)->offline);
  // ... and at the next one installed again and back in use.
  b.start();
  EXPECT_TRUE(wait_until([&] { return umd_walk_offline(&port_) && !umd_socket_get(&port_, ib)->offline; }));
  write("BACK");
  umd_send1(&port_, ib, 0, 500);
  EXPECT_TRUE(wait_until([&] { return got(b) == "BACK"; }));
}

// One display's send tells its caller what became of it: only a send the socket took
// is success; an offline socket, one without a handle, one the peer refuses and an
// index without a socket are failures. The buffer is empty afterwards in every case.
TEST_F(RdutslcSend, OneSocketSendReportsItsFailures) {
  struct SendCase {
    const char* what;
    std::function<WORD(FakeDisplay&)> prepare;  // the socket index to send to
    bool sent;
    COMERR result;  // when not sent: the exact result, 0 for "any failure of the transport"
  };
  const SendCase cases[] = {
      {"normal send", [this](FakeDisplay& d) { return add("ok", d); }, true, COMERR_OK},
      {"offline socket",
       [this](FakeDisplay& d) {
         const WORD i = add("off", d);
         umd_socket_get(&port_, i)->offline = TRUE;
         return i;
       },
       false, UMD_SEND_NONE},
      {"no handle", [this](FakeDisplay& d) { return add("none", d, false); }, false, UMD_SEND_NONE},
      {"no socket", [](FakeDisplay&) { return UMD_NO_SOCKET; }, false, UMD_SEND_NONE},
      {"peer closed",
       [this](FakeDisplay& d) {
         const WORD i = add("closed", d);
         d.stop();
         return i;
       },
       false, 0},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDisplay d("127.0.0.2");
    const WORD socket = c.prepare(d);
    write("MSG");
    const COMERR result = umd_send1(&port_, socket, 0, 300);
    EXPECT_EQ(port_._tx_put, 0);
    if (c.sent) {
      EXPECT_EQ(result, COMERR_OK);
      EXPECT_TRUE(wait_until([&] { return got(d) == "MSG"; }));
    } else if (c.result != 0) {
      EXPECT_EQ(result, c.result);
    } else {
      EXPECT_NE(result, COMERR_OK);
      EXPECT_TRUE(umd_socket_get(&port_, socket)->offline) << "a failed send takes the socket offline";
    }
    if (!c.sent) {
      EXPECT_EQ(got(d), "");
    }
    // An empty buffer has nothing to send: that is no failure.
    EXPECT_EQ(umd_send1(&port_, socket, 0, 300), COMERR_OK);
    for (size_t i = 0; i < port_.sockets.size(); ++i) {
      UMD_SOCKET* s = umd_socket_get(&port_, static_cast<WORD>(i));
      if (s == nullptr) continue;
      umd_uninstall(&port_, s);
      umd_socket_delete(&port_, static_cast<WORD>(i));
    }
  }
}

TEST_F(RdutslcSend, CountDownWithNoGoodSocketAsksForAReset) {
  FakeDisplay a("127.0.0.2");
  const WORD ia = add("a", a);
  a.stop();
  write("MSG");
  umd_send1(&port_, ia, 0, 200);
  ASSERT_TRUE(umd_socket_get(&port_, ia)->offline);
  EXPECT_TRUE(wait_until([&] { return !umd_walk_offline(&port_); }));
}

// A null message for a socket that is offline or not installed is dropped: it never
// goes out in front of the next message, on another socket.
TEST_F(RdutslcSend, NullMessageHeldBackIsDropped) {
  FakeDisplay a("127.0.0.2");
  FakeDisplay b("127.0.0.3", a.port());
  const WORD ia = add("a", a);
  const WORD ib = add("b", b, false);
  write("NULL");
  EXPECT_EQ(umd_send4(&port_, ib, 0, 100), UMD_SEND_NONE);
  EXPECT_EQ(port_._tx_put, 0);
  umd_socket_get(&port_, ib)->offline = TRUE;
  write("NULL");
  EXPECT_EQ(umd_send4(&port_, ib, 0, 100), UMD_SEND_NONE);
  write("NEXT");
  umd_send1(&port_, ia, 0, 500);
  EXPECT_TRUE(wait_until([&] { return got(a) == "NEXT"; }));
  write("NULL");
  EXPECT_EQ(umd_send4(&port_, ia, 0, 100), COMERR_OK);
  EXPECT_TRUE(wait_until([&] { return got(a) == "NEXTNULL"; }));
}

TEST_F(RdutslcSend, BufferOverflowIsRefused) {
  std::vector<BYTE> big(1000, 'x');
  EXPECT_EQ(umd_buffer_write(&port_, big.data(), 1000), 1000);
  EXPECT_EQ(umd_buffer_write(&port_, big.data(), 23), 23);
  std::string out = qmxtest::captured_stdout([&] { EXPECT_EQ(umd_buffer_write(&port_, big.data(), 1), 0); });
  EXPECT_NE(out.find("TEST tx buffer overflow !"), std::string::npos);
  EXPECT_EQ(port_._tx_put, 1023);
  EXPECT_EQ(umd_buffer_write(&port_, big.data(), 0), 0);
}

TEST_F(RdutslcSend, SocketTableReusesFreedEntries) {
  const WORD a = umd_socket_create(&port_, "A", UMD_SOCKET{});
  const WORD b = umd_socket_create(&port_, "B", UMD_SOCKET{});
  EXPECT_EQ(umd_socket_find(&port_, "B"), b);
  umd_socket_delete(&port_, a);
  EXPECT_EQ(umd_socket_find(&port_, "A"), UMD_NO_SOCKET);
  EXPECT_EQ(umd_socket_get(&port_, a), nullptr);
  EXPECT_EQ(umd_socket_count(&port_), 1);
  EXPECT_EQ(umd_socket_next(&port_, 0), b);
  EXPECT_EQ(umd_socket_create(&port_, "C", UMD_SOCKET{}), a);
  EXPECT_EQ(umd_socket_next(&port_, static_cast<WORD>(b + 1)), a) << "the walk wraps";
}

}  // namespace

}  // namespace QMX_UNITY_ID
