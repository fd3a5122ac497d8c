// A simulator of the devices on an RPP bus (RS-485 multidrop, the unit the master),
// played on the device side of a serial line (a pty master's file descriptor). It
// answers polls and confirms for scripted remote panels (types 0x11, 0x41) and Line 21
// decoders (0x82), takes memory writes (the address assignment to device 127: serial
// text at 128, then the bus address at 144) and memory reads, and records everything
// the unit sent, frame by frame. Written from the wire format alone: it shares no code
// with the unit.
//
// Wire (unit to devices): 0xF0 escape (next byte | 0x80 is data), 0xF2 poll + address,
// 0xF3 confirm + group mask, 0xF4 select + device, then 0xF6 output data (preset, mask,
// data of the masked groups 0-4) or 0xFA memory (0x10 m1 0xFA c a0 a1 a2 [data] [m] end,
// or 0x08 data for each further byte of a write). Device answers are raw bytes: the
// answer to a poll is the mask of the groups it has data for, then one byte per group
// of the confirmed mask (0-4 inputs, 5 status, 6 one memory byte, 7 the type).
//
// A device answers within the unit's answer window; the simulator's thread runs at the
// played peers' real-time priority so that it does too, but may still be held off (a
// crowded machine, a policy refused). The unit's window closes after 15 fillers (0xFF) in a
// row or when it polls again; an answer the unit has given up on would arrive while it
// waits on its next exchange and be taken for that one's. So the bytes of one read are
// taken one at a time, each answer written before the next byte is taken, and an
// answer whose window the bytes already read show to have passed is never written: the
// device is left as before the request (its news still pending, the memory byte put
// back in front of the read in progress), as a device whose answer was lost on the
// line would be asked again.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"

namespace rppsim {

using Bytes = std::vector<uint8_t>;

struct Device {
  std::string serial;          // decimal text the unit must write to be assigned
  uint8_t type = 0x41;
  int address = -1;            // bus address once assigned; -1 none
  bool silent = false;         // answers nothing
  uint8_t groups[8] = {};      // 0-4 inputs, 5 status
  uint8_t pending = 0;         // groups with news for the next answer
  uint8_t extra_answer = 0;    // bits ORed once into an answer while a read runs
  std::map<uint32_t, Bytes> memory;  // what a read from an address returns
  Bytes reading;               // bytes of the read in progress, still to send
};

inline Device make_device(const std::string& serial, uint8_t type) {
  Device d;
  d.serial = serial;
  d.type = type;
  return d;
}

class BusSim {
 public:
  explicit BusSim(int fd) : fd_(fd) {
    devices_.reserve(32);  // polled_ points into the table
    thread_ = qmxtest::peer_thread([this] { run(); }); }
  ~BusSim() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  BusSim(const BusSim&) = delete;
  BusSim& operator=(const BusSim&) = delete;

  // Adds a device; its index for later calls.
  size_t add(const Device& d) {
    std::lock_guard<std::mutex> hold(m_);
    devices_.push_back(d);
    return devices_.size() - 1;
  }
  template <class F>
  auto with(size_t i, F f) {
    std::lock_guard<std::mutex> hold(m_);
    return f(devices_[i]);
  }
  // Sets input k of a panel and flags its group for the next answer.
  void set_input(size_t i, int k, bool on) {
    std::lock_guard<std::mutex> hold(m_);
    Device& d = devices_[i];
    const uint8_t bit = static_cast<uint8_t>(1u << (k % 8));
    d.groups[k / 8] = on ? static_cast<uint8_t>(d.groups[k / 8] | bit) : static_cast<uint8_t>(d.groups[k / 8] & ~bit);
    d.pending = static_cast<uint8_t>(d.pending | (1u << (k / 8)));
  }
  int address(size_t i) {
    std::lock_guard<std::mutex> hold(m_);
    return devices_[i].address;
  }
  // Everything the unit sent so far.
  Bytes sent() {
    std::lock_guard<std::mutex> hold(m_);
    return sent_;
  }
  // The bytes written to device 127 at address 128 (the serial text), in order.
  Bytes assign_text() {
    std::lock_guard<std::mutex> hold(m_);
    return assign_text_;
  }
  // Polls seen per address.
  int polls(int address) {
    std::lock_guard<std::mutex> hold(m_);
    auto it = polls_.find(address);
    return it == polls_.end() ? 0 : it->second;
  }
  // Frames, each as the raw bytes the unit sent for it (control codes included).
  std::vector<Bytes> frames() {
    std::lock_guard<std::mutex> hold(m_);
    return frames_;
  }
  // True when `needle` occurs in what the unit sent.
  bool saw(const Bytes& needle) {
    const Bytes all = sent();
    return std::search(all.begin(), all.end(), needle.begin(), needle.end()) != all.end();
  }
  // True when the simulator has taken the first `unit_sent` bytes the unit wrote, every
  // reply to them is written, and the unit has read `unit_read` bytes, all there are: the
  // line waits on nothing but time. (A reply is counted before the bytes it answers.)
  bool settled(uint64_t unit_sent, uint64_t unit_read) const {
    return taken_.load() == unit_sent && written_.load() == unit_read;
  }
  // Bytes of the unit taken so far, answer bytes written, and answers dropped because
  // their window had passed.
  uint64_t taken() const { return taken_.load(); }
  uint64_t written() const { return written_.load(); }
  uint64_t late() const { return late_.load(); }
  // While held, the simulator reads nothing: what the unit writes waits on the line, as
  // it does for a starved thread. A hold returns once the simulator has stopped reading.
  void hold(bool on) {
    if (!on) parked_ = false;
    held_ = on;
    while (on && !parked_ && thread_.joinable()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // The unit's answer window: this many fillers in a row after a request.
  static constexpr int kAnswerWindow = 15;

 private:
  // Parser of the unit's stream.
  enum class St { kIdle, kPollAddress, kConfirm, kSelectDevice, kSelectKind, kOutput, kMemory, kNextByte };

  // What a dropped answer changed in its device, to be put back.
  struct Undo {
    Device* device = nullptr;
    uint8_t extra_answer = 0;
    uint8_t pending = 0;
    uint8_t status = 0;
    bool memory_byte = false;
    uint8_t memory = 0;
  };

  // Appends every byte waiting on the line to the bytes still to take.
  void fill() {
    uint8_t buf[256];
    for (;;) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      input_.insert(input_.end(), buf, buf + n);
    }
  }

  // True when the bytes the unit sent after a request show it no longer waits for the
  // answer: a poll of its next exchange, or a full window of fillers.
  bool window_passed() const {
    int fillers = 0;
    for (uint8_t b : input_) {
      if (b == 0xF2) return true;
      fillers = b == 0xFF ? fillers + 1 : 0;
      if (fillers >= kAnswerWindow) return true;
    }
    return false;
  }

  void run() {
    while (!stop_) {
      if (held_) {
        parked_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (input_.empty()) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        fill();
      }
      while (!input_.empty() && !stop_ && !held_) {
        const uint8_t raw = input_.front();
        input_.pop_front();
        Bytes reply;
        Undo undo;
        {
          std::lock_guard<std::mutex> hold(m_);
          take(raw, reply, undo);
        }
        if (!reply.empty()) {
          fill();
          if (window_passed()) {
            std::lock_guard<std::mutex> hold(m_);
            put_back(undo);
            ++late_;
          } else {
            const ssize_t w = write(fd_, reply.data(), reply.size());
            if (w > 0) written_ += static_cast<uint64_t>(w);
          }
        }
        ++taken_;
      }
    }
  }

  static void put_back(const Undo& u) {
    if (!u.device) return;
    u.device->extra_answer = u.extra_answer;
    u.device->pending = u.pending;
    u.device->groups[5] = u.status;
    if (u.memory_byte) u.device->reading.insert(u.device->reading.begin(), u.memory);
  }

  Device* at(int address) {
    for (Device& d : devices_)
      if (d.address == address && address >= 0) return &d;
    return nullptr;
  }

  void take(uint8_t raw, Bytes& reply, Undo& undo) {
    sent_.push_back(raw);
    if (raw == 0xF0) {
      if (!frames_.empty()) frames_.back().push_back(raw);
      escape_ = true;
      return;
    }
    uint8_t b = raw;
    bool control = false;
    if (escape_) {
      b = static_cast<uint8_t>(raw | 0x80);
      escape_ = false;
    } else if (raw > 0xF0) {
      control = true;
    }
    if (control) {
      frames_.push_back(Bytes{raw});
      switch (raw) {
        case 0xF2: st_ = St::kPollAddress; return;
        case 0xF3: st_ = St::kConfirm; return;
        case 0xF4: st_ = St::kSelectDevice; return;
        case 0xF6: st_ = St::kOutput; return;
        case 0xFA:
          if (st_ == St::kMemory) {
            mem_.push_back(0xFA);
          } else {
            st_ = St::kSelectKind;
          }
          return;
        default: st_ = St::kIdle; return;
      }
    }
    if (!frames_.empty()) frames_.back().push_back(raw);
    switch (st_) {
      case St::kPollAddress: {
        st_ = St::kIdle;
        ++polls_[b];
        polled_ = at(b);
        if (!polled_ || polled_->silent) {
          polled_ = nullptr;
          return;
        }
        undo.device = polled_;
        undo.extra_answer = polled_->extra_answer;
        undo.pending = polled_->pending;
        undo.status = polled_->groups[5];
        uint8_t answer = polled_->pending;
        if (!polled_->reading.empty()) {
          answer = static_cast<uint8_t>(answer | 0x40 | polled_->extra_answer);
          polled_->extra_answer = 0;
        }
        reply.push_back(answer);
        return;
      }
      case St::kConfirm: {
        st_ = St::kIdle;
        if (!polled_) return;
        undo.device = polled_;
        undo.extra_answer = polled_->extra_answer;
        undo.pending = polled_->pending;
        undo.status = polled_->groups[5];
        for (int g = 0; g < 8; ++g) {
          if (!(b & (1u << g))) continue;
          if (g == 6) {
            if (polled_->reading.empty()) {
              reply.push_back(0);
            } else {
              reply.push_back(polled_->reading.front());
              undo.memory_byte = true;
              undo.memory = polled_->reading.front();
              polled_->reading.erase(polled_->reading.begin());
            }
          } else if (g == 7) {
            reply.push_back(polled_->type);
          } else {
            reply.push_back(polled_->groups[g]);
          }
        }
        polled_->pending = static_cast<uint8_t>(polled_->pending & ~b);
        polled_->groups[5] = 0;  // a reset is reported once
        return;
      }
      case St::kSelectDevice:
        select_ = b;
        st_ = St::kIdle;
        return;
      case St::kSelectKind:
        if (b == 0x10) {
          st_ = St::kMemory;
          mem_.clear();
          mem_.push_back(b);
        } else if (b == 0x08) {
          st_ = St::kNextByte;
        } else {
          st_ = St::kIdle;
        }
        return;
      case St::kMemory:
        mem_.push_back(b);
        memory_command(reply);
        return;
      case St::kNextByte:
        write_byte(b);
        st_ = St::kIdle;
        return;
      default:
        return;
    }
  }

  // mem_: 0x10 m1 0xFA c a0 a1 a2 [data] [m] end.
  void memory_command(Bytes&) {
    if (mem_.size() < 4) return;
    const uint8_t c = mem_[3];
    const bool write = (c & 0x08) != 0;
    const size_t need = 7 + (write ? 1 : 0) + ((c & 0x10) ? 1 : 0) + 1;
    if (mem_.size() < need) return;
    st_ = St::kIdle;
    write_address_ = static_cast<uint32_t>(mem_[4] | (mem_[5] << 8) | (mem_[6] << 16));
    if (write) {
      write_byte(mem_[7]);
      return;
    }
    Device* d = at(select_);
    if (!d) return;
    auto it = d->memory.find(write_address_);
    d->reading = it == d->memory.end() ? Bytes{0} : it->second;
  }

  void write_byte(uint8_t b) {
    const uint32_t address = write_address_++;
    if (select_ != 127) return;
    if (address >= 128 && address < 144) {
      if (address == 128) assign_text_.clear();
      assign_text_.push_back(b);
      return;
    }
    if (address == 144) {
      const std::string text(assign_text_.begin(), assign_text_.end());
      for (Device& d : devices_) {
        if (d.address < 0 && std::string(text.c_str()) == d.serial) {
          d.address = b;
          d.pending = 0;
        }
      }
    }
  }

  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> taken_{0};    // bytes of the unit read and answered
  std::atomic<uint64_t> written_{0};  // reply bytes written to the unit
  std::atomic<uint64_t> late_{0};     // answers dropped: their window had passed
  std::atomic<bool> held_{false};
  std::atomic<bool> parked_{false};  // the thread has seen the hold and reads nothing
  std::deque<uint8_t> input_;         // bytes read from the line, not yet taken
  std::thread thread_;
  std::mutex m_;
  std::vector<Device> devices_;
  Bytes sent_;
  std::vector<Bytes> frames_;
  Bytes assign_text_;
  std::map<int, int> polls_;
  St st_ = St::kIdle;
  bool escape_ = false;
  Device* polled_ = nullptr;
  int select_ = -1;
  Bytes mem_;
  uint32_t write_address_ = 0;
};

}  // namespace rppsim
