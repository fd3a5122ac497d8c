// Test support of the network display drivers: a display controller listening on a
// loopback address that keeps every byte it receives, and a bounded wait. No test
// framework here: the benchmarks use it too.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qmx_types.h"
#include "support/fake_tcp_display.h"

namespace tslctest {

template <typename F>
bool wait_until(F pred, long ms = 8000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A display controller listening on a loopback address: it accepts connections and
// keeps every byte received (the shared fake TCP display, in the program's types).
// stop() closes the listener and every connection (so a connect is refused); start()
// listens again on the same port.
class FakeDisplay : public qmxtest::FakeTcpDisplayServer {
 public:
  explicit FakeDisplay(const char* address, WORD port = 0) : FakeTcpDisplayServer(address, port), address_(address) {}

  DWORD address() const { return ntohl(inet_addr(address_.c_str())); }
  int accepted() { return static_cast<int>(connections()); }

  // The bytes cut into messages of `size` bytes.
  std::vector<std::vector<BYTE>> messages(size_t size = 22) {
    const std::vector<BYTE> all = bytes();
    std::vector<std::vector<BYTE>> out;
    for (size_t at = 0; at + size <= all.size(); at += size) out.emplace_back(all.begin() + at, all.begin() + at + size);
    return out;
  }

 private:
  std::string address_;
};

}  // namespace tslctest
