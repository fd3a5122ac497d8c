// Test support of the display language and its transmit path: the program's start as
// far as the writers need it (the TSL drivers' environment and the clocks), made once
// per test program; a fixture whose ports
// have transmit buffers and no transmitter, so that a writer's message stays in the
// buffer to be read back; displays made as the SD record makes them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm_models.h"
#include "drivers/display/rdu_msge.h"
#include "drivers/umd/umd_time.h"
#include "memory/memmap.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "statdev/clock1.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"
#include "support/debug_capture.h"
#include "support/rdu_lang_decode.h"
#include "support/unit_root.h"
#include "system/option_globals.h"
#include "tally/variable.h"
#include "../umd/umd_test_env.h"
#include "../umd/tsl31_test_util.h"
#include "comm/comm_model.h"
#include "exec/exec.h"

namespace disptest {

namespace rm = rdu_msge;

// The program's start as far as the display drivers need it is the TSL drivers'
// environment (tsl31_test_util.h); the clocks are started once beside it.
inline void clocks_ready() {
  static bool done = false;
  if (done) return;
  qmxtest::captured_stdout([] { clock_init(); });
  done = true;
}

// What the port's buffer holds now.
inline std::string buffer_of(LPORT lport) {
  rm::RDU_MSG_CTRL& c = rm::rdu_msg_ctrl[lport];
  std::lock_guard<std::mutex> hold(c.cs_tx);
  if (c.txbuf_index >= rm::RDU_MSG_TXBUFFERS) return {};
  return std::string(reinterpret_cast<const char*>(rm::rdu_msg_txbuffer[c.txbuf_index]),
                     static_cast<size_t>(c._tx_put));
}

// A display with a name and address key of its own (the key "13" + a body + section
// 1 unless given).
// Displays made by make(), destroyed by their fixture's end (their address keys must
// not outlive them: a later display with the same body would count them as sections).
inline std::vector<SDVIDX> g_made_displays;

inline void destroy_made_displays() {
  for (SDVIDX d : g_made_displays) qmxtest::captured_stdout([d] { statdev_destroy(d); });
  g_made_displays.clear();
}

inline SDVIDX make(SDTYPE type, WORD id, const std::string& text, const char* key = nullptr) {
  static int serial = 0;
  ++serial;
  const std::string name = "DSP" + std::to_string(serial);
  const std::string own_key = key ? key : "13K" + std::to_string(serial) + "1";
  const SDVIDX d = umdtest::make_display(name.c_str(), own_key.c_str(), type, id,
                                         static_cast<WORD>(own_key.back() - '0'), text);
  EXPECT_NE(d, SDVIDX_NULL);
  if (d != SDVIDX_NULL) g_made_displays.push_back(d);
  return d;
}

inline int g_id_refresh_requests = 0;
inline void counting_id_refresh() { ++g_id_refresh_requests; }

// Ports with a buffer and no transmitter: a close frees the buffer again at once,
// leaving the message in it.
class ComposeTest : public ::testing::Test {
 protected:
  static constexpr LPORT kPort = 3;

  void SetUp() override {
    clocks_ready();
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    rm::rdu_msg_tx_init();
    ASSERT_TRUE(rm::rdu_msg_txbuffer_take(kPort));
    rm::rdu_msge_services.statdev_id_global_refresh_request = counting_id_refresh;
    g_id_refresh_requests = 0;
  }
  void TearDown() override {
    for (LPORT p = 0; p < rm::RDU_MSG_PORTS; ++p) rm::rdu_msg_txbuffer_release(p);
    destroy_made_displays();
    rm::rdu_msge_services = rm::rdu_msge_services_default;
    error_fatal = saved_fatal_;
  }

  static SDVIDX display(SDTYPE type, WORD id, const std::string& text, const char* key = nullptr) {
    return make(type, id, text, key);
  }
  static void set_flags(SDVIDX d, WORD flags) {
    STATDEV_WRITE(w, d);
    w.sd->flags = flags;
  }
  static void set_text(SDVIDX d, const std::string& text) {
    STATDEV_WRITE(w, d);
    const size_t n = std::min(text.size(), sizeof w.sd->text[1] - 1);
    std::memcpy(w.sd->text[1], text.data(), n);
    w.sd->text[1][n] = '\0';
  }
  // The message composed for d now, checked against the strict reader.
  std::string compose(SDVIDX d, BOOL sync = FALSE, LPORT lport = kPort) {
    const WORD n = rm::_rdu_message_output(lport, d, FALSE, sync, 0);
    const std::string out = n ? buffer_of(lport) : std::string();
    EXPECT_EQ(out.size(), n);
    const rdulang::Decoded dec = rdulang::decode(out, true);
    EXPECT_TRUE(dec.ok()) << dec.error << " at " << dec.error_at << ": " << rdulang::show(out);
    return out;
  }

  BOOL saved_fatal_ = TRUE;
};

}  // namespace disptest
