// Test support of the Kaleido-K2 / Alto driver: the program environment its node tasks
// run on, gateway, node and frame devices made as the SD record makes them, a record of
// the posts to the node tasks, and a fixture that closes every node it made and waits
// until its task has ended.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/multiviewer/kldk2_internal.h"
#include "exec/exec.h"
#include "mv_program_start.h"
#include "platform/dbgout.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_registry_util.h"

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

inline std::vector<Post> posts_taken() {
  std::lock_guard<std::mutex> g(posts_mx);
  return posts;
}

// TRUE once the node's release has given its number back.
inline bool released(WORD n) {
  const KLDSERVICENODE& node = kldk2_servicenode[n];
  return node.name[0] == '\0' && node.task_no == KLDK2_NO_TASK && node.frmctl.frame == nullptr;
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
  }
  void TearDown() override {
    // Every node still named is closed by its task, highest number first, so that the
    // next test's nodes are numbered 0, 1, 2 ... again.
    for (int n = KLDK2_NODES - 1; n >= 0; --n) {
      KLDSERVICENODE& node = kldk2_servicenode[n];
      if (node.name[0] == '\0') continue;
      if (node.task_no == KLDK2_NO_TASK || node.task_no > KLDK2_NO_TASK) {
        kldk2net_remove_execute(static_cast<WORD>(n));
        continue;
      }
      kldk2_task_message_send(static_cast<WORD>(n), EXECMSG_PORT_REMOVE, 0, FALSE);
      EXPECT_TRUE(wait_until([&] { return released(static_cast<WORD>(n)); }, 20000))
          << "the task of node " << n << " did not end";
    }
    // Gateways stay for the program's run; each test starts without any.
    for (GATEWAY& g : kldk2_gateway) g = GATEWAY{0, SDVIDX_NULL, ""};
    kldk2_gateway_count = 0;
    kldk2_gateway_list[0] = '\0';
    kldk2_seams = kldk2_seams_default;
    debug_flag[47] = FALSE;
    sdvtest::RegistryTest::TearDown();
  }

  SDVIDX device(const char* name, SDTYPE type, DWORD address = 0) {
    char key[32];
    snprintf(key, sizeof key, "L%u", ++keys_);
    sdvtest::DeviceSpec spec{.name = name, .key = key, .type = type, .port_no = 0, .section = 1, .size = 16};
    spec.ipaddress = address;
    const SDVIDX index = sdvtest::make_device(spec);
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
};

}  // namespace kldk2test
