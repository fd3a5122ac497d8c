// Test support: the devices of a whole unit played by the test, each in a mode that can
// change at any time. Serial lines are ptys (one per device of the unit's serial table,
// linked under the unit's root) that answer whatever the unit writes with noise, stay
// silent, or are closed (the device is gone: the program's side reads a hang-up; a line
// opened again is a new pty, linked where the old one was). Network peers live in a
// second network namespace at the equipment page's addresses (routers 192.168.10.20,
// other devices 192.168.10.30; the unit is 192.168.10.5 on its eth1): at every port a
// device of the page listens on they accept and send noise, accept and stay silent,
// refuse (nobody listens: the unit's connection is reset), or are absent (the address
// is gone: the unit's connection gets no answer at all); at the ports the unit listens
// on they dial in and send noise while in the noise mode. No program header here.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <stdio.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comm/tcpip/netns_util.h"
#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

// Bytes a confused or foreign device might send: framing characters of the usual
// protocols (STX, ETX, CR, LF, '*', ':') mixed with anything else.
inline std::string noise_bytes(std::mt19937& random) {
  static const char kFraming[] = {'\x02', '\x03', '\r', '\n', '*', ':', '\x10', '\xff', '\x00', '?'};
  std::string out(1 + random() % 48, '\0');
  for (char& c : out) c = (random() % 3 == 0) ? kFraming[random() % sizeof kFraming] : static_cast<char>(random() & 0xff);
  return out;
}

enum class LinePlay { kNoise, kSilent, kClosed };

inline const char* line_play_name(LinePlay p) {
  return p == LinePlay::kNoise ? "noise" : p == LinePlay::kSilent ? "silent" : "closed";
}

// Every serial device of a unit as a played line.
class PlayedLines {
 public:
  PlayedLines(const char* const* names, size_t count, uint32_t seed) : random_(seed) {
    for (size_t i = 0; i < count; ++i) {
      lines_.emplace_back();
      lines_.back().name = names[i];
      ok_ = open_line(lines_.back()) && ok_;
    }
    running_ = true;
    thread_ = peer_thread([this] { run(); });
  }
  ~PlayedLines() {
    running_ = false;
    thread_.join();
    for (Line& l : lines_) close_line(l);
  }
  PlayedLines(const PlayedLines&) = delete;
  PlayedLines& operator=(const PlayedLines&) = delete;

  bool ok() const { return ok_; }
  size_t count() const { return lines_.size(); }
  const std::string& name(size_t i) const { return lines_[i].name; }

  // Links every device under the unit's `dev` folder to its line (again after a line was
  // opened anew, so a later start finds it); FALSE when a link could not be made.
  bool link(const std::string& dev_folder) {
    std::lock_guard<std::mutex> g(lock_);
    dev_folder_ = dev_folder;
    bool ok = true;
    for (Line& l : lines_) ok = relink(l) && ok;
    return ok;
  }

  // Puts line `i` in mode `play`: a closed line loses both ends of its pty; a line
  // leaving the closed mode is a new pty, linked in place of the old one.
  bool set(size_t i, LinePlay play) {
    std::lock_guard<std::mutex> g(lock_);
    Line& l = lines_[i];
    if (play == LinePlay::kClosed) {
      close_line(l);
    } else if (l.master < 0) {
      if (!open_line(l) || !relink(l)) return false;
    }
    l.play = play;
    return true;
  }
  void set_all(LinePlay play) {
    for (size_t i = 0; i < lines_.size(); ++i) set(i, play);
  }
  // Bytes the unit wrote to line `i` so far (over every pty the line has had).
  size_t written(size_t i) {
    std::lock_guard<std::mutex> g(lock_);
    return lines_[i].written;
  }
  size_t written() {
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const Line& l : lines_) n += l.written;
    return n;
  }

 private:
  struct Line {
    std::string name;
    std::unique_ptr<PtyEnd> pty;  // none while the line is closed
    int master = -1;
    LinePlay play = LinePlay::kSilent;
    size_t written = 0;
    std::chrono::steady_clock::time_point next_burst{};
  };

  static bool open_line(Line& l) {
    l.pty = std::make_unique<PtyEnd>();
    if (!l.pty->open()) return false;
    l.master = l.pty->master;
    // Not inherited by the unit: a closed line must be closed for good.
    fcntl(l.pty->master, F_SETFD, FD_CLOEXEC);
    fcntl(l.pty->slave, F_SETFD, FD_CLOEXEC);
    return true;
  }
  static void close_line(Line& l) {
    l.pty.reset();
    l.master = -1;
  }
  // The device path points at the line's current pty: a new link renamed over the old.
  bool relink(const Line& l) const {
    if (dev_folder_.empty() || l.master < 0) return true;
    const std::string path = dev_folder_ + "/" + l.name;
    const std::string fresh = path + ".new";
    unlink(fresh.c_str());
    return symlink(l.pty->slave_path.c_str(), fresh.c_str()) == 0 && rename(fresh.c_str(), path.c_str()) == 0;
  }

  // Reads what the unit writes; a line in the noise mode answers each read with noise
  // and, besides, sends a burst of its own twice a second (devices that speak first).
  void run() {
    while (running_) {
      std::vector<pollfd> polls;
      {
        std::lock_guard<std::mutex> g(lock_);
        for (const Line& l : lines_) polls.push_back({l.master, POLLIN, 0});
      }
      if (poll(polls.data(), polls.size(), 20) < 0) continue;
      const auto now = std::chrono::steady_clock::now();
      std::lock_guard<std::mutex> g(lock_);
      for (size_t i = 0; i < lines_.size(); ++i) {
        Line& l = lines_[i];
        if (l.master < 0 || l.master != polls[i].fd) continue;  // closed or opened anew meanwhile
        bool answer = false;
        if (polls[i].revents & POLLIN) {
          char buffer[1024];
          const ssize_t n = read(l.master, buffer, sizeof buffer);
          if (n > 0) {
            l.written += static_cast<size_t>(n);
            answer = true;
          }
        }
        if (l.play != LinePlay::kNoise) continue;
        if (now >= l.next_burst) {
          answer = true;
          l.next_burst = now + std::chrono::milliseconds(500);
        }
        if (answer) {
          const std::string bytes = noise_bytes(random_);
          if (write(l.master, bytes.data(), bytes.size()) < 0) {
            // A full pty: the unit is not reading this line; the noise is dropped.
          }
        }
      }
    }
  }

  std::vector<Line> lines_;
  std::string dev_folder_;
  bool ok_ = true;
  std::mt19937 random_;
  std::mutex lock_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

enum class SitePlay { kNoise, kSilent, kRefused, kAbsent };

inline const char* site_play_name(SitePlay p) {
  return p == SitePlay::kNoise ? "noise" : p == SitePlay::kSilent ? "silent" : p == SitePlay::kRefused ? "refused" : "absent";
}

// A port the site serves (a device the unit reaches) or dials (one the unit listens on).
struct SitePort {
  std::string address;  // the device's address; for a port the unit listens on, the unit's
  int port = 0;
  bool udp = false;
  bool unit_listens = false;
};

// The network of the page's devices, joined to the calling process's namespace (the
// unit's) on its eth1; the caller makes that namespace first.
class PlayedSite {
 public:
  static constexpr const char* kUnitAddress = "192.168.10.5";
  static constexpr const char* kAddresses[] = {"192.168.10.20", "192.168.10.30"};

  PlayedSite(std::vector<SitePort> ports, uint32_t seed) : ports_(std::move(ports)), random_(seed) {
    ok_ = site_.join("eth1", std::string(kUnitAddress) + "/24", std::string(kAddresses[0]) + "/24") &&
          site_.sh_in_peer(std::string("ip addr add ") + kAddresses[1] + "/24 dev peer0");
    if (!ok_) return;
    served_.resize(ports_.size());
    running_ = true;
    thread_ = peer_thread([this] {
      if (setns(site_.fd(), CLONE_NEWNET) != 0) return;
      run();
    });
  }
  ~PlayedSite() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    for (Served& s : served_) close_all(s);
  }
  PlayedSite(const PlayedSite&) = delete;
  PlayedSite& operator=(const PlayedSite&) = delete;

  bool ok() const { return ok_; }

  // Every device of the site in mode `play`; the addresses go with the absent mode and
  // come back with any other.
  bool set(SitePlay play) {
    const bool was_absent = play_ == SitePlay::kAbsent;
    bool ok = true;
    if (play == SitePlay::kAbsent && !was_absent) {
      play_ = play;
      for (const char* a : kAddresses) ok = site_.sh_in_peer(std::string("ip addr del ") + a + "/24 dev peer0") && ok;
    } else if (play != SitePlay::kAbsent && was_absent) {
      for (const char* a : kAddresses) ok = site_.sh_in_peer(std::string("ip addr add ") + a + "/24 dev peer0") && ok;
    }
    play_ = play;
    return ok;
  }
  SitePlay play() const { return play_; }
  // Connections the unit made to the site and datagrams it sent there, so far: in all,
  // and to `port` (of any address).
  size_t reached() const { return reached_; }
  size_t reached(int port) {
    std::lock_guard<std::mutex> g(reached_lock_);
    return reached_at_[port];
  }

 private:
  struct Served {
    int fd = -1;                 // the listener, the UDP socket, or the dialled connection
    std::vector<int> accepted;   // connections the unit made to a listener
    std::chrono::steady_clock::time_point next_try{};
  };

  void count_reached(int port) {
    ++reached_;
    std::lock_guard<std::mutex> g(reached_lock_);
    ++reached_at_[port];
  }

  static void close_all(Served& s) {
    if (s.fd >= 0) close(s.fd);
    s.fd = -1;
    for (int c : s.accepted) close(c);
    s.accepted.clear();
  }

  static sockaddr_in address_of(const std::string& address, int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
  }

  // Brings port `i` to the site's mode: listening (or bound) while the devices are there
  // and answer, nothing while they refuse or are absent; a port the unit listens on is
  // dialled once a second in the noise mode.
  void reconcile(size_t i, SitePlay play, std::chrono::steady_clock::time_point now) {
    const SitePort& p = ports_[i];
    Served& s = served_[i];
    const bool serve = play == SitePlay::kNoise || play == SitePlay::kSilent;
    if (p.unit_listens) {
      if (play != SitePlay::kNoise) {
        close_all(s);
        return;
      }
      if (s.fd >= 0 || now < s.next_try) return;
      s.next_try = now + std::chrono::seconds(1);
      s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const sockaddr_in a = address_of(p.address, p.port);
      if (s.fd >= 0 && connect(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(s.fd);
        s.fd = -1;
      }
      return;
    }
    if (!serve) {
      close_all(s);
      return;
    }
    if (s.fd >= 0 || now < s.next_try) return;
    s.next_try = now + std::chrono::milliseconds(500);
    s.fd = socket(AF_INET, (p.udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = address_of(p.address, p.port);
    if (bind(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || (!p.udp && listen(s.fd, 16) != 0)) {
      close(s.fd);
      s.fd = -1;
    }
  }

  // One pass over the site's sockets after a poll: connections accepted, whatever the
  // unit sends read, noise sent back in the noise mode.
  void serve(size_t i, const pollfd* fds, size_t count, SitePlay play) {
    Served& s = served_[i];
    const SitePort& p = ports_[i];
    const bool noise = play == SitePlay::kNoise;
    for (size_t k = 0; k < count; ++k) {
      const int fd = fds[k].fd;
      const short ev = fds[k].revents;
      if (ev == 0) continue;
      if (fd == s.fd && !p.udp && !p.unit_listens) {
        const int c = accept4(s.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c >= 0) {
          s.accepted.push_back(c);
          count_reached(p.port);
        }
        continue;
      }
      char buffer[2048];
      if (p.udp) {
        sockaddr_in from = {};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n > 0) count_reached(p.port);
        if (n > 0 && noise) {
          const std::string bytes = noise_bytes(random_);
          sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
        continue;
      }
      const ssize_t n = (ev & (POLLIN | POLLHUP | POLLERR)) ? recv(fd, buffer, sizeof buffer, 0) : 1;
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        close(fd);
        if (fd == s.fd) s.fd = -1;
        for (size_t c = 0; c < s.accepted.size(); ++c)
          if (s.accepted[c] == fd) s.accepted.erase(s.accepted.begin() + static_cast<long>(c));
        continue;
      }
      if (noise && (ev & (POLLIN | POLLOUT))) {
        const std::string bytes = noise_bytes(random_);
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
    }
  }

  void run() {
    auto next_burst = std::chrono::steady_clock::now();
    while (running_) {
      const SitePlay play = play_;
      const auto now = std::chrono::steady_clock::now();
      for (size_t i = 0; i < ports_.size(); ++i) reconcile(i, play, now);
      // Every connection is written to (noise) twice a second, besides the answers to
      // what the unit sends: some devices speak first.
      const bool burst = now >= next_burst;
      if (burst) next_burst = now + std::chrono::milliseconds(500);
      std::vector<pollfd> fds;
      std::vector<size_t> owner;
      for (size_t i = 0; i < ports_.size(); ++i) {
        const Served& s = served_[i];
        if (s.fd >= 0) {
          fds.push_back({s.fd, static_cast<short>(POLLIN | (ports_[i].unit_listens && burst ? POLLOUT : 0)), 0});
          owner.push_back(i);
        }
        for (int c : s.accepted) {
          fds.push_back({c, static_cast<short>(POLLIN | (burst ? POLLOUT : 0)), 0});
          owner.push_back(i);
        }
      }
      if (fds.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (size_t k = 0; k < fds.size();) {
        size_t end = k;
        while (end < fds.size() && owner[end] == owner[k]) ++end;
        serve(owner[k], &fds[k], end - k, play);
        k = end;
      }
    }
  }

  nstest::PeerNamespace site_;
  std::vector<SitePort> ports_;
  std::vector<Served> served_;
  std::mt19937 random_;
  bool ok_ = false;
  std::atomic<SitePlay> play_{SitePlay::kNoise};
  std::atomic<size_t> reached_{0};
  std::mutex reached_lock_;
  std::map<int, size_t> reached_at_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace qmxtest
