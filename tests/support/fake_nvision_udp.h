// Test support: an NVISION router speaking the UDP message protocol from port 5194 of
// its own addresses. It lives in a network namespace of its own, joined to the
// caller's by a veth pair, because the unit's shared socket holds *:5194 in the
// caller's namespace. The caller's end gets `unit_cidr`; the router's end carries the
// main and backup addresses. Every datagram it receives is checked strictly (whole
// words, protocol 12, the length word, the command's own size and fixed fields); a
// datagram that breaks a rule counts as a protocol error and is not kept. The
// datagrams it keeps are recorded whether or not their address is muted.
// Needs CAP_NET_ADMIN in the caller's namespace (a namespace the test made). No test
// framework and no program header here.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qmxtest {

class FakeNvisionUdp {
 public:
  static constexpr uint16_t PORT = 5194;
  struct Datagram {
    int to;                       // 0 received on the main address, 1 on the backup
    uint32_t from;                // sender address, host order
    uint16_t from_port;
    std::vector<uint32_t> words;  // host order
  };

  // `link` names the veth pair (link + "a" the caller's end, link + "b" the router's);
  // addresses without a prefix length, `unit_cidr` with one ("10.77.0.10/24").
  FakeNvisionUdp(const std::string& link, const std::string& unit_cidr, const std::string& main_address,
                 const std::string& backup_address)
      : main_(main_address), backup_(backup_address) {
    running_ = true;
    thread_ = std::thread([this, link] { run(link); });
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [this] { return tid_ != 0 || failed_; });
    if (failed_) return;
    const std::string a = link + "a";
    const std::string b = link + "b";
    bool ok = sh("ip link add " + a + " type veth peer name " + b) &&
              sh("ip link set " + b + " netns /proc/" + std::to_string(tid_) + "/ns/net") &&
              sh("ip addr add " + unit_cidr + " dev " + a) && sh("ip link set " + a + " up");
    links_made_ = ok;
    cv_.notify_all();
    cv_.wait(g, [this] { return ready_ || failed_; });
  }
  ~FakeNvisionUdp() {
    {
      std::lock_guard<std::mutex> g(lock_);
      running_ = false;
      if (!links_made_) failed_ = true;
      cv_.notify_all();
    }
    thread_.join();
    for (int fd : fd_)
      if (fd >= 0) close(fd);
  }
  FakeNvisionUdp(const FakeNvisionUdp&) = delete;
  FakeNvisionUdp& operator=(const FakeNvisionUdp&) = delete;

  bool ready() {
    std::lock_guard<std::mutex> g(lock_);
    return ready_;
  }
  // While muted, an address neither answers requests nor sends (it still records).
  void mute(int which, bool on) { muted_[which] = on; }
  // Answer every destination request with a status naming `source` (0: no answer).
  void answer_with(uint32_t source) { answer_source_ = source; }

  std::vector<Datagram> received() {
    std::lock_guard<std::mutex> g(lock_);
    return received_;
  }
  int protocol_errors() const { return errors_; }
  // The bytes of the last datagram that broke a rule, in hex.
  std::string last_error() {
    std::lock_guard<std::mutex> g(lock_);
    return last_error_;
  }
  uint32_t last_sequence() const { return sequence_; }

  // Sends `words` (host order, written big-endian) from 5194 of the main (0) or
  // backup (1) address to `address`:`port`.
  bool send(int which, uint32_t address, uint16_t port, const std::vector<uint32_t>& words) {
    if (fd_[which] < 0 || muted_[which]) return false;
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
      for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(w >> s));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return sendto(fd_[which], bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  }
  // A destination status (0x8000005E) for `ndest` destinations from `destination`,
  // fed by `sources` in order (its own sequence number, flags 0).
  std::vector<uint32_t> dest_status(uint32_t level, uint32_t destination, uint32_t ndest,
                                    const std::vector<uint32_t>& sources) {
    std::vector<uint32_t> w = {12, ++sequence_, 0, 0x8000005E, 0, level, destination, ndest};
    for (uint32_t s : sources) {
      w.push_back(0);
      w.push_back(s);
    }
    w[2] = static_cast<uint32_t>(w.size());
    return w;
  }

  static uint32_t address_of(const std::string& dotted) { return ntohl(inet_addr(dotted.c_str())); }

 private:
  static bool sh(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

  static int bind_to(const std::string& address) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(PORT);
    a.sin_addr.s_addr = inet_addr(address.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // The strict reading of one datagram; false breaks a rule.
  static bool valid(const std::vector<uint32_t>& w, size_t bytes) {
    if (bytes % 4 != 0 || w.size() < 4 || w[0] != 12 || w[2] != w.size()) return false;
    if (w[3] == 0x5E) return w.size() == 7 && w[6] == 1;
    if (w[3] == 0x50) return w.size() == 9 && w[4] == 1 && w[6] == 0xF000;
    return false;
  }

  void run(const std::string& link) {
    if (unshare(CLONE_NEWNET) != 0) {
      std::lock_guard<std::mutex> g(lock_);
      failed_ = true;
      cv_.notify_all();
      return;
    }
    {
      std::unique_lock<std::mutex> g(lock_);
      tid_ = static_cast<long>(syscall(SYS_gettid));
      cv_.notify_all();
      cv_.wait(g, [this] { return links_made_ || failed_; });
      if (failed_) return;
    }
    const std::string b = link + "b";
    const bool ok = sh("ip link set lo up") && sh("ip addr add " + main_ + "/24 dev " + b) &&
                    sh("ip addr add " + backup_ + "/24 dev " + b) && sh("ip link set " + b + " up");
    fd_[0] = ok ? bind_to(main_) : -1;
    fd_[1] = ok ? bind_to(backup_) : -1;
    {
      std::lock_guard<std::mutex> g(lock_);
      ready_ = fd_[0] >= 0 && fd_[1] >= 0;
      if (!ready_) failed_ = true;
      cv_.notify_all();
    }
    while (running_ && ready_) {
      pollfd p[2] = {{fd_[0], POLLIN, 0}, {fd_[1], POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        uint8_t buf[9000];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd_[i], buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        Datagram d{i, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), {}};
        for (ssize_t k = 0; k + 4 <= n; k += 4)
          d.words.push_back(static_cast<uint32_t>(buf[k]) << 24 | static_cast<uint32_t>(buf[k + 1]) << 16 |
                            static_cast<uint32_t>(buf[k + 2]) << 8 | buf[k + 3]);
        if (!valid(d.words, static_cast<size_t>(n))) {
          std::lock_guard<std::mutex> g(lock_);
          ++errors_;
          last_error_.clear();
          for (ssize_t k = 0; k < n; ++k) {
            char hex[4];
            snprintf(hex, sizeof hex, "%02x", buf[k]);
            last_error_ += hex;
          }
          continue;
        }
        {
          std::lock_guard<std::mutex> g(lock_);
          received_.push_back(d);
        }
        if (d.words[3] == 0x5E && answer_source_ != 0 && !muted_[i])
          send(i, d.from, PORT, dest_status(d.words[4], d.words[5], 1, {answer_source_.load()}));
      }
    }
  }

  std::string main_;
  std::string backup_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable cv_;
  long tid_ = 0;
  bool links_made_ = false;
  bool ready_ = false;
  bool failed_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> muted_[2] = {false, false};
  std::atomic<uint32_t> answer_source_{0};
  std::atomic<uint32_t> sequence_{0};
  std::atomic<int> errors_{0};
  int fd_[2] = {-1, -1};
  std::vector<Datagram> received_;
  std::string last_error_;
};

}  // namespace qmxtest
