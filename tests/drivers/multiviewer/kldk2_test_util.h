// Test support of the Kaleido-K2 / Alto driver: the program environment its node tasks
// run on, gateway, node and frame devices made as the SD record makes them, a record of
// the posts to the node tasks, and a fixture that closes every node it made and waits
// until its task has ended.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/multiviewer/kldk2_internal.h"
#include "drivers/multiviewer/multiviewer_hooks.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "exec/exec.h"
#include "mv_program_start.h"
#include "platform/dbgout.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_registry_util.h"
#include "tally/tally_sdr.h"

namespace kldk2test {

using mvtest::wait_until;

class Kldk2Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      mvtest::program_start_once();
      kldk2net_init();
    });
  }
};
inline ::testing::Environment* const kldk2_environment = ::testing::AddGlobalTestEnvironment(new Kldk2Environment);

inline DWORD address_of(const std::string& dotted) { return ntohl(inet_addr(dotted.c_str())); }

struct Post {
  TASKHDL task;
  WORD type;
  DWORD index;
};
inline std::mutex posts_mx;
inline std::vector<Post> posts;

// The node tasks' own waits run this many times faster (1: as nominal).
inline std::atomic<DWORD> time_divisor{1};

// Transfers the driver sent through the send seam (when a test captures them), and the
// answer each transfer gets from the receive seam ("" none).
inline std::mutex wire_mx;
inline std::vector<std::string> transfers;
inline std::string wire_answer;
inline bool wire_pending = false;

inline COMERR captured_send(WORD, const BYTE* buffer, WORD* size, DWORD) {
  std::lock_guard<std::mutex> g(wire_mx);
  transfers.emplace_back(reinterpret_cast<const char*>(buffer), *size);
  wire_pending = !wire_answer.empty();
  return 0;
}
inline COMERR captured_receive(WORD, BYTE* buffer, WORD* size, DWORD) {
  std::lock_guard<std::mutex> g(wire_mx);
  if (!wire_pending) {
    *size = 0;
    return 26;  // the wait ran out
  }
  wire_pending = false;
  const size_t n = std::min<size_t>(wire_answer.size(), *size);
  std::memcpy(buffer, wire_answer.data(), n);
  *size = static_cast<WORD>(n);
  return 0;
}
inline std::vector<std::string> transfers_taken() {
  std::lock_guard<std::mutex> g(wire_mx);
  std::vector<std::string> out;
  out.swap(transfers);
  return out;
}

inline std::vector<Post> posts_taken() {
  std::lock_guard<std::mutex> g(posts_mx);
  return posts;
}

// TRUE once the node's release has given its number back.
inline bool released(WORD n) {
  const KLDSERVICENODE& node = kldk2_servicenode[n];
  return node.name[0] == '\0' && node.task_no == KLDK2_NO_TASK && node.frmctl.frame == nullptr;
}

// TRUE while the node's number is taken: named, or removed (its name is free at once)
// with its release still to come.
inline bool in_use(WORD n) {
  const KLDSERVICENODE& node = kldk2_servicenode[n];
  return node.name[0] != '\0' || node.frmctl.frame != nullptr;
}

class Kldk2Test : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    sdvtest::RegistryTest::SetUp();
    {
      std::lock_guard<std::mutex> g(posts_mx);
      posts.clear();
    }
    // Every post is recorded, then delivered.
    kldk2_seams.post = [](TASKHDL task, WORD type, const void* body, WORD length) -> MEMIDX {
      DWORD index = 0;
      if (length >= sizeof index) std::memcpy(&index, body, sizeof index);
      {
        std::lock_guard<std::mutex> g(posts_mx);
        posts.push_back({task, type, index});
      }
      return kldk2_seams_default.post(task, type, body, length);
    };
    debug_flag[47] = FALSE;
    time_divisor = 1;
    saved_time_ = multiviewer_time;
    saved_hooks_ = multiviewer_hooks;
    multiviewer_time.duration = [](DWORD ms) { return ms / time_divisor; };
    {
      std::lock_guard<std::mutex> g(wire_mx);
      transfers.clear();
      wire_answer = "<ack/>\r";
      wire_pending = false;
    }
  }
  void TearDown() override {
    // Every node still in use is closed by its task, highest number first, so that the
    // next test's nodes are numbered 0, 1, 2 ... again. A node removed by the test (its
    // name already free) has its release on the way.
    for (int n = KLDK2_NODES - 1; n >= 0; --n) {
      KLDSERVICENODE& node = kldk2_servicenode[n];
      if (!in_use(static_cast<WORD>(n))) continue;
      if (node.task_no == KLDK2_NO_TASK || node.task_no > KLDK2_NO_TASK) {
        kldk2net_remove_execute(static_cast<WORD>(n));
        continue;
      }
      if (node.name[0] != '\0') kldk2_task_message_send(static_cast<WORD>(n), EXECMSG_PORT_REMOVE, 0, FALSE);
      EXPECT_TRUE(wait_until([&] { return released(static_cast<WORD>(n)); }, 20000))
          << "the task of node " << n << " did not end";
    }
    // Gateways stay for the program's run; each test starts without any.
    for (GATEWAY& g : kldk2_gateway) g = GATEWAY{0, SDVIDX_NULL, ""};
    kldk2_gateway_count = 0;
    kldk2_gateway_list[0] = '\0';
    kldk2_seams = kldk2_seams_default;
    multiviewer_time = saved_time_;
    multiviewer_hooks = saved_hooks_;
    debug_flag[47] = FALSE;
    sdvtest::RegistryTest::TearDown();
  }

  // A device as the SD record makes it: a node or gateway in the status-device port its
  // record's name field gives ("<address>:<port><name>"), so that a node and its frames
  // ("<node>::<frame>") share one port.
  SDVIDX device(const char* name, SDTYPE type, DWORD address = 0) {
    char key[32];
    snprintf(key, sizeof key, "L%u", ++keys_);
    char port_name[64];
    if (type == SD_RDU_KLDALTONET || type == SD_RDU_KLDK2NET)
      snprintf(port_name, sizeof port_name, "%08X:32C8%s", static_cast<unsigned>(address), name);
    else
      snprintf(port_name, sizeof port_name, "%s", name);
    const SDVIDX port =
        sdvalloc_port_create(port_name, 1, statdev_lookup[type].model, 0, sdvalloc_count);
    SDVIDX index = port == SDVIDX_NULL ? SDVIDX_NULL : sdvalloc_device_create(port);
    if (index != SDVIDX_NULL) {
      statdev_clear(index);
      if (!sname_insert(name, index) || !saddr_insert(key, index) ||
          !statdev_setup(index, 1, 0, address, 0, 1, 0, 16, type))
        index = SDVIDX_NULL;
      else
        statdev_section_enumerate(index);
    }
    EXPECT_NE(index, SDVIDX_NULL) << name;
    return index;
  }
  BOOL node(const char* name, DWORD address, SDVIDX* out = nullptr) {
    const SDVIDX index = device(name, SD_RDU_KLDALTONET, address);
    if (out != nullptr) *out = index;
    return kldAltoNet_setup(0, address, 0, "", KLDALTONET_MODEL, index, TRUE);
  }
  BOOL frame(const char* name, SDVIDX* out = nullptr) {
    const SDVIDX index = device(name, SD_RDU_KLDALTOFRM);
    if (out != nullptr) *out = index;
    return kldAltoFrm_setup(0, 0, 0, "", KLDALTOFRM_MODEL, index, FALSE);
  }
  BOOL gateway(const char* name, DWORD address, SDVIDX* out = nullptr) {
    const SDVIDX index = device(name, SD_RDU_KLDK2NET, address);
    if (out != nullptr) *out = index;
    return kldk2net_setup(0, address, 0, "", KLDK2NET_MODEL, index, TRUE);
  }
  // The device's expression (text line 0; a quoted text evaluates to itself), evaluated.
  static WORD expression_set(SDVIDX index, const std::string& expression) {
    STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
    if (sd == nullptr) return 0;
    snprintf(sd->text[0], sizeof sd->text[0], "%s", expression.c_str());
    _sdvalloc_unlock(index, __FILE__, __LINE__);
    return __tally_single(index, nullptr, __FILE__, __LINE__);
  }
  // Sets a field of the device's record.
  static void record_set(SDVIDX index, const std::function<void(STATUS_DEVICE&)>& f) {
    STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
    if (sd == nullptr) return;
    f(*sd);
    _sdvalloc_unlock(index, __FILE__, __LINE__);
  }
  static std::string captured(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
  }
  static size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  static size_t posts_of(WORD type) {
    size_t n = 0;
    for (const Post& p : posts_taken()) n += p.type == type;
    return n;
  }
  static void posts_clear() {
    std::lock_guard<std::mutex> g(posts_mx);
    posts.clear();
  }
  // Frames in the node's frame queue, in order.
  static std::vector<std::pair<SDVIDX, WORD>> frame_queue(WORD n, bool startup = false) {
    std::vector<std::pair<SDVIDX, WORD>> out;
    KLDSERVICENODE& node = kldk2_servicenode[n];
    std::lock_guard<std::recursive_mutex> g(node.rws_servicenode);
    const QUEUE_START& q = startup ? node.frmctl.frame_startup_queue : node.frmctl.frame_queue;
    for (WORD at = q.start; at != 0xFFFF;) {
      DDWORD entry = 0;
      const WORD next = queueDD_forward(&entry, at);
      out.emplace_back(static_cast<SDVIDX>(entry & 0xFFFFFFFF), static_cast<WORD>(entry >> 32));
      if (at == q.end) break;
      at = next;
    }
    return out;
  }
  unsigned keys_ = 0;
  MULTIVIEWER_TIME saved_time_{};
  MULTIVIEWER_HOOKS saved_hooks_{};
};

}  // namespace kldk2test
