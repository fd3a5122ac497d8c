// Support of the configuration-life and console-input scenarios: record files written
// and read from their documented layout (not through the program's code), a console
// kept active by a keep-alive thread, and exact TSL 5.0 datagrams to look for.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_udp_display.h"

namespace e2e {

// ---- Record files ----

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR.
inline uint16_t crc16_arc(const uint8_t* data, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

inline void put16(std::string* out, unsigned value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Text bytes per record slot of the types these scenarios write.
inline size_t record_text_size(const std::string& mnemonic) {
  if (mnemonic == "DR") return 60;
  if (mnemonic == "SD") return 55;
  return 320;  // SC
}

// A version-3 record file of `mnemonic` holding `texts` (each a message without its
// mnemonic and ETX), all in use: the 16-byte header ("KM" and the mnemonic, version,
// used, unused, header CRC), then per record 8 zero bytes of key information, used 1,
// next and previous none, the text length, the CRC of the NUL-padded text area and the
// CRC of those five words, then the text area.
inline std::string record_file_image(const std::string& mnemonic, const std::vector<std::string>& texts) {
  const size_t area = record_text_size(mnemonic);
  std::string out = "KM" + mnemonic;
  out.resize(8, '\0');
  put16(&out, 3);
  put16(&out, static_cast<unsigned>(texts.size()));
  put16(&out, 0);
  put16(&out, crc16_arc(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
  for (const std::string& text : texts) {
    std::string padded = text;
    padded.resize(area, '\0');
    std::string words;
    put16(&words, 1);
    put16(&words, 0xFFFF);
    put16(&words, 0xFFFF);
    put16(&words, static_cast<unsigned>(text.size()));
    put16(&words, crc16_arc(reinterpret_cast<const uint8_t*>(padded.data()), padded.size()));
    put16(&words, crc16_arc(reinterpret_cast<const uint8_t*>(words.data()), words.size()));
    out += std::string(8, '\0') + words + padded;
  }
  return out;
}

// The texts (exactly their stated length) of the records in use in a version-3 record
// file image; `ok` FALSE when the image is not such a file of `mnemonic`.
struct RecordTexts {
  bool ok = false;
  std::vector<std::string> texts;
  bool holds(const std::string& needle) const {
    for (const std::string& t : texts)
      if (t.find(needle) != std::string::npos) return true;
    return false;
  }
};

inline RecordTexts record_texts(const std::string& image, const std::string& mnemonic) {
  RecordTexts r;
  const auto word = [&](size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(image[at]) | (static_cast<uint8_t>(image[at + 1]) << 8));
  };
  std::string name = "KM" + mnemonic;
  name.resize(8, '\0');
  if (image.size() < 16 || image.compare(0, 8, name) != 0 || word(8) != 3) return r;
  const size_t area = record_text_size(mnemonic);
  const size_t slot = 20 + area;
  const size_t slots = static_cast<size_t>(static_cast<int16_t>(word(10))) + static_cast<size_t>(static_cast<int16_t>(word(12)));
  if (image.size() < 16 + slots * slot) return r;
  for (size_t i = 0; i < slots; ++i) {
    const size_t at = 16 + i * slot;
    if (word(at + 8) != 1) continue;
    const size_t length = word(at + 14);
    if (length > area) return r;
    r.texts.push_back(image.substr(at + 20, length));
  }
  r.ok = true;
  return r;
}

// ---- A console kept active ----

// A configuration console on the unit's port 10015 that connects the moment the unit
// listens (so its first messages meet the unit while it still loads its stored
// configuration), and stays active: the unit closes a console connection after 10 s
// without traffic and queues reports only for an active console, so a thread sends
// "ZCONSOL1" every 2 s while the scenario waits.
class KeptConsole {
 public:
  KeptConsole() = default;
  ~KeptConsole() {
    stop();
    if (fd_ >= 0) close(fd_);
  }
  KeptConsole(const KeptConsole&) = delete;
  KeptConsole& operator=(const KeptConsole&) = delete;

  // Tries every 2 ms for up to 60 s, then announces the console ("ZCONSOL1").
  bool connect() {
    std::lock_guard<std::mutex> g(lock_);
    const auto start = Clock::now();
    while (fd_ < 0 && ms_since(start) < 60000) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(10015);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fd_ = fd;
        break;
      }
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd_ < 0 || !send_locked(std::string("ZCONSOL1") + '\x03')) return false;
    if (!thread_.joinable()) thread_ = std::thread([this] { keep(); });
    return true;
  }
  // One message (mnemonic and content), then ETX.
  bool send(const std::string& message) { return send_raw(message + '\x03'); }
  bool send_raw(const std::string& bytes) {
    std::lock_guard<std::mutex> g(lock_);
    return send_locked(bytes);
  }
  // Everything the unit has sent so far.
  std::string received() {
    std::lock_guard<std::mutex> g(lock_);
    drain_locked();
    return got_;
  }
  bool receives(const std::string& needle, long ms) {
    return wait_for([&] { return received().find(needle) != std::string::npos; }, ms);
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  bool send_locked(const std::string& bytes) {
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return fd_ >= 0;
  }
  void drain_locked() {
    if (fd_ < 0) return;
    pollfd p = {fd_, POLLIN, 0};
    while (poll(&p, 1, 0) == 1) {
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        close(fd_);
        fd_ = -1;
        return;
      }
      got_.append(buf, static_cast<size_t>(n));
    }
  }
  void keep() {
    while (!stop_) {
      for (int i = 0; i < 100 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (stop_) break;
      std::lock_guard<std::mutex> g(lock_);
      send_locked(std::string("ZCONSOL1") + '\x03');
      drain_locked();
    }
  }

  std::mutex lock_;
  int fd_ = -1;
  std::string got_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// ---- TSL 5.0 datagrams ----

// The exact datagram of one display message: PBC, version 0, flags 0, screen 0, the
// display's index, control (brightness 3 and the tallies), the text's length and text.
inline std::vector<uint8_t> tsl5_datagram(uint16_t index, const std::string& text, uint16_t control = 0xC0) {
  std::vector<uint8_t> d;
  const auto w = [&](unsigned v) {
    d.push_back(static_cast<uint8_t>(v & 0xFF));
    d.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  };
  w(static_cast<unsigned>(10 + text.size()));
  d.push_back(0);
  d.push_back(0);
  w(0);
  w(index);
  w(control);
  w(static_cast<unsigned>(text.size()));
  d.insert(d.end(), text.begin(), text.end());
  return d;
}

// The index of the first datagram at or after `from` that equals `want` byte for byte;
// -1 when none arrives within `ms`.
inline long datagram_at(qmxtest::FakeUdpDisplay& display, size_t from, const std::vector<uint8_t>& want, long ms) {
  long found = -1;
  wait_for([&] {
    const auto all = display.datagrams();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].bytes == want) {
        found = static_cast<long>(i);
        return true;
      }
    return false;
  }, ms);
  return found;
}

// The number of datagrams at or after `from` whose bytes hold `text`.
inline size_t datagrams_holding(qmxtest::FakeUdpDisplay& display, size_t from, const std::string& text) {
  size_t n = 0;
  const auto all = display.datagrams();
  for (size_t i = from; i < all.size(); ++i)
    if (std::string(all[i].bytes.begin(), all[i].bytes.end()).find(text) != std::string::npos) ++n;
  return n;
}

// The expression that shows which of two inputs the hub's output 1 selects.
inline std::string crosspoint_expression(const std::string& router, const std::string& label) {
  return "IF(EQ(XPT('" + router + "::001[1]'),'" + router + "::002[1]'),'" + label + " IN2','" + label + " IN1')";
}

}  // namespace e2e
