// Shared fixture of the serial console's tests: the console set up on logical port 1
// over a pty, whose master plays the console program; the console task's passes run
// from the test with injected time.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "comm/serial/serial_test_util.h"
#include "config/console/console_hooks.h"
#include "config/console/console_options.h"
#include "config/console/qmxcona.h"
#include "config/console/qmxcona_report.h"
#include "config/console/qmxcona_setup.h"
#include "config/console/qmxcona_status.h"
#include "platform/bformat.h"
#include "platform/crc16.h"
#include "platform/version.h"

namespace consoletest {

using serialtest::wait_until;

constexpr WORD kPort = 1;

struct Executed {
  std::string message;
  WORD source;
  WORD priority;
};
inline std::vector<Executed> g_executed;
inline BOOL g_hold_console = FALSE;
inline BOOL g_activity = FALSE;

// Messages beginning with "SD" or "VC" are known.
inline BOOL fake_known(const char* message, WORD length) {
  return length >= 2 && (std::strncmp(message, "SD", 2) == 0 || std::strncmp(message, "VC", 2) == 0);
}
inline void fake_execute(const char* message, WORD length, WORD source, WORD priority) {
  g_executed.push_back({std::string(message, length), source, priority});
}
inline BOOL fake_hold() { return g_hold_console; }
inline BOOL fake_activity() { return g_activity; }

inline WORD crc_of(const std::string& s) {
  return _calculate_array_CRC(reinterpret_cast<const BYTE*>(s.data()), static_cast<int>(s.size()), __LINE__);
}

inline std::string hex(unsigned value, const char* format) {
  char text[16];
  MySnprintf(text, sizeof text, format, value);
  return text;
}

// The frame of an already escaped payload as the console program sends it.
inline std::string frame(const std::string& escaped, const char* crc_format = "%04x", int length = -1) {
  const std::string body = hex(length < 0 ? static_cast<unsigned>(escaped.size()) : static_cast<unsigned>(length),
                               "%03x") + escaped;
  return "$" + body + hex(crc_of(body), crc_format) + ";\r\n";
}

// The unit's acknowledgement of a frame carrying `crc`.
inline std::string ack_of(WORD crc) {
  const std::string body = "005@" + hex(crc, "%04x");
  return "$" + body + hex(crc_of(body), "%04x") + ";\r\n";
}

inline WORD frame_crc(const std::string& escaped) {
  return crc_of(hex(static_cast<unsigned>(escaped.size()), "%03x") + escaped);
}

// A frame the unit sends for an (escaped) payload.
inline std::string unit_frame(const std::string& payload) {
  const std::string body = hex(static_cast<unsigned>(payload.size()), "%03x") + payload;
  return "$" + body + hex(crc_of(body), "%x") + ";\r\n";
}

// The unescaped payload of one unit frame; "" when `bytes` is not one.
inline std::string payload_of(const std::string& bytes) {
  if (bytes.size() < 9 || bytes[0] != '$' || bytes.compare(bytes.size() - 3, 3, ";\r\n") != 0) return "";
  const size_t length = std::stoul(bytes.substr(1, 3), nullptr, 16);
  if (4 + length > bytes.size()) return "";
  const std::string escaped = bytes.substr(4, length);
  if (bytes != unit_frame(escaped)) return "";
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '/' && i + 2 < escaped.size()) {
      out += static_cast<char>(std::stoul(escaped.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += escaped[i];
    }
  }
  return out;
}

inline BYTE event(int index) {
  std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
  return QMXcona_event[index];
}

inline WORD free_tx() {
  std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
  return txbuftop;
}

class ConsoleTest : public serialtest::SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    if (HasFatalFailure()) return;
    g_executed.clear();
    g_hold_console = FALSE;
    g_activity = FALSE;
    saved_rdt_ = qmxcona_rdt_enable;
    saved_console1_ = console1_enable;
    qmxcona_rdt_enable = FALSE;
    console1_enable = TRUE;
    console_hooks = console_hooks_default;
    qmxcona_ops = {.known = fake_known, .execute = fake_execute, .hold_console = fake_hold,
                   .activity = fake_activity};
    serialtest::record_applied_settings();
    QMXcona_break_timer = 0;
    comled_wait_end();  // the port LEDs' start-up test is over
    QMXcona_rx_log_reset();
    QMXcona_ipr_request_init();
    ASSERT_TRUE(QMXcona_setup(kPort));
    banner_ = pty().receive(kPort, expected_banner().size());
    // The sent banner is freed by the next transmit pass once its last byte is out.
    ASSERT_TRUE(wait_until([] {
      QMXcona_transmit_task(0);
      return free_tx() == QMXCONA_TXBUF_COUNT;
    }));
  }
  void TearDown() override {
    QMXcona_comm_remove(kPort, 0, TRUE);
    QMXcona_uninit();
    qmxcona_ops = qmxcona_ops_system;
    console_hooks = console_hooks_default;
    qmxcona_rdt_enable = saved_rdt_;
    console1_enable = saved_console1_;
    SerialTest::TearDown();
  }

  static std::string expected_banner() {
    return std::string("### ") + QMX_1000_version + "\r\nReady for file transfer.\r\n";
  }

  // Sends bytes and waits until the serial callback has handled all of them.
  void send(const std::string& bytes) {
    const unsigned before = received_;
    pty().send(kPort, bytes);
    received_ += static_cast<unsigned>(bytes.size());
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
      return static_cast<BYTE>(QMXcona_event[69] - static_cast<BYTE>(before)) ==
             static_cast<BYTE>(bytes.size());
    })) << "bytes not all received";
  }

  // Sends bytes, lets them be received and runs one receive pass.
  void exchange(const std::string& bytes) {
    send(bytes);
    QMXcona_receive_task(0);
  }

  // The next frame the unit sends (up to its ";\r\n"), "" when none comes.
  std::string next_frame(int ms = 3000) {
    std::string out;
    while (out.size() < 3 || out.compare(out.size() - 3, 3, ";\r\n") != 0) {
      const std::string c = pty().receive(kPort, 1, ms);
      if (c.empty()) return out;
      out += c;
    }
    return out;
  }

  // Takes the console down and sets it up again, as around ZMODEM (the mnemonic
  // table, which a restart keeps, is not part of these tests).
  void restart_console() {
    QMXcona_comm_remove(kPort, 0, TRUE);
    QMXcona_uninit();
    ASSERT_TRUE(QMXcona_setup(kPort));
    received_ = 0;
    ASSERT_EQ(pty().receive(kPort, expected_banner().size()), expected_banner());
    ASSERT_TRUE(wait_until([] {
      QMXcona_transmit_task(0);
      return free_tx() == QMXCONA_TXBUF_COUNT;
    }));
  }

  // Makes the console online without a frame.
  void go_online() { send("\r"); }

  std::string banner_;
  unsigned received_ = 0;
  BOOL saved_rdt_ = FALSE;
  BOOL saved_console1_ = TRUE;
};

}  // namespace consoletest
